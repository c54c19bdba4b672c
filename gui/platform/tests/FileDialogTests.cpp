// The file dialogs against stub "zenity" programs put first on PATH.

#include "gui/platform/FileDialog.h"

#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace
{
    namespace fs = std::filesystem;
    using GUI::FileDialog::FilterItem;
    using GUI::FileDialog::Result;

    // Each test gets its own temporary folder holding a bin folder. SetUp saves PATH so that
    // TearDown can put it back after stub() has put the bin folder first.
    class FileDialogTest : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            // getenv gives null when PATH is unset, and that case is saved as an empty string.
            // Init has to run before any dialog works; DialogsBeforeInitOrAfterQuitFail depends on
            // this.
            const char* path = std::getenv("PATH");
            m_OldPath = path ? path : "";
            GUI::FileDialog::Init();
        }

        void TearDown() override
        {
            // Quit pairs with the Init of SetUp; a test that calls Quit itself calls Init again
            // before it ends.
            GUI::FileDialog::Quit();
            setenv("PATH", m_OldPath.c_str(), 1);
        }

        // A stub zenity whose body is `script`; it records its arguments one per line.
        void stub(const std::string& script)
        {
            // Every call rewrites the same file, so each loop case replaces the stub of the one
            // before.
            const fs::path program = m_Bin / "zenity";
            // The script first overwrites the arguments file with one argument per line and then
            // runs `script`. An argument holding a newline therefore spans several lines in
            // arguments(). The file's path is quoted with single quotes, so it must contain none.
            std::ofstream(program) << "#!/bin/sh\n"
                                   << "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '"
                                   << (m_Dir / "arguments").string() << "'\n"
                                   << script << "\n";
            // owner_all sets read, write and execute for the owner and clears the other bits;
            // without execute the PATH lookup cannot run the stub.
            fs::permissions(program, fs::perms::owner_all);
            // The bin folder goes before the saved PATH rather than the current one, so repeated
            // stub() calls do not stack copies.
            setenv("PATH", (m_Bin.string() + ":" + m_OldPath).c_str(), 1);
        }

        // Reads the arguments of the stub's last run only, since each run overwrites the file. The
        // vector is empty when the file is missing, meaning the stub never ran.
        std::vector<std::string> arguments() const
        {
            std::ifstream file(m_Dir / "arguments");
            std::vector<std::string> lines;
            for (std::string line; std::getline(file, line);)
                lines.push_back(line);
            return lines;
        }

        // Declared before m_Bin on purpose: members initialise in declaration order, and m_Bin's
        // initialiser uses m_Dir.
        PelloraTest::TempDir m_Dir{"pellora-dialog"};
        fs::path m_Bin = [this] {
            fs::create_directories(m_Dir / "bin");
            return m_Dir / "bin";
        }();
        std::string m_OldPath;
    };

    TEST_F(FileDialogTest, ExitStatusGivesPathCancelOrError)
    {
        struct Case
        {
            const char* script;
            Result result;
            std::string path;  // expected out path ("" leaves it unchanged)
            const char* error; // part of GetError() on Error
        };
        // A path is the output up to its final newline; an inner newline stays part of it. Exit 1
        // cancels. Any other non-zero status is an error even when a path was printed. Exit 0 with
        // no output is "no path". A kill reports the signal.
        const std::vector<Case> cases{
            {"printf '/home/user/renders\\n'; exit 0", Result::Okay, "/home/user/renders", ""},
            {"printf '/tmp/with space/and\\nnewline\\n'; exit 0", Result::Okay, "/tmp/with space/and\nnewline", ""},
            {"exit 1", Result::Cancel, "", ""},
            {"printf '/tmp/half\\n'; exit 5", Result::Error, "", "exit status 5"},
            {"exit 0", Result::Error, "", "no path"},
            {"kill -9 $$", Result::Error, "", "signal 9"},
        };
        for (const Case& c : cases)
        {
            SCOPED_TRACE(c.script);
            stub(c.script);
            // The sentinel shows whether a non-Okay result wrote to `out`.
            std::string out = "unchanged";
            EXPECT_EQ(GUI::FileDialog::PickFolderU8(out), c.result);
            EXPECT_EQ(out, c.path.empty() ? "unchanged" : c.path);
            if (c.result == Result::Error)
            {
                EXPECT_NE(GUI::FileDialog::GetError().find(c.error), std::string::npos) << GUI::FileDialog::GetError();
            }
        }
    }

    // stub() is not called here, so no zenity exists anywhere on PATH.
    TEST_F(FileDialogTest, MissingProgramIsAnError)
    {
        // Only an empty folder on PATH.
        setenv("PATH", m_Bin.string().c_str(), 1);
        std::string out;
        EXPECT_EQ(GUI::FileDialog::PickFolderU8(out), Result::Error);
        EXPECT_EQ(GUI::FileDialog::SaveDialogU8(out), Result::Error);
        EXPECT_NE(GUI::FileDialog::GetError().find("zenity"), std::string::npos);
        // Neither failed dialog wrote to `out`.
        EXPECT_TRUE(out.empty());
    }

    TEST_F(FileDialogTest, DialogsBeforeInitOrAfterQuitFail)
    {
        stub("printf '/tmp/x\\n'");
        // The dialog runs after Quit. TearDown's Quit later balances the Init called below.
        GUI::FileDialog::Quit();
        std::string out;
        EXPECT_EQ(GUI::FileDialog::PickFolderU8(out), Result::Error);
        // The stub overwrites this file on every run, so its absence proves no process was
        // started.
        EXPECT_FALSE(fs::exists(m_Dir / "arguments")); // the program never ran
        GUI::FileDialog::Init();
        EXPECT_EQ(GUI::FileDialog::PickFolderU8(out), Result::Okay);
    }

    TEST_F(FileDialogTest, SaveNameWithoutExtensionGetsThePickedFiltersExtension)
    {
        const std::vector<FilterItem> filters{{"Photoshop PSB File", "psb"}, {"Photoshop PSD File", "psd"}};
        fs::create_directories(m_Dir / "out");
        // An existing taken.psd makes the full name "taken.psd" trigger the replace question.
        std::ofstream(m_Dir / "out" / "taken.psd") << "x";
        const std::string out = (m_Dir / "out").string();
        struct Case
        {
            std::string chosen;
            const char* format;  // the list's answer; null cancels it
            const char* replace; // the question's exit status
            Result result;
            std::string expected;
            std::vector<std::string> dialogs; // first argument of each call after the chooser
        };
        // Trace of the first case: the chooser gives "stack" with no extension. The list is asked,
        // answers PSD, and ".psd" is appended. A list answer that names no filter, such as TIFF,
        // is an error. A typed filter extension is matched in any letter case (".PSB") and skips
        // the list.
        const std::vector<Case> cases{
            {out + "/stack", "Photoshop PSD File", "1", Result::Okay, out + "/stack.psd", {"--list"}},
            {out + "/stack", "Photoshop PSB File", "1", Result::Okay, out + "/stack.psb", {"--list"}},
            {out + "/stack", nullptr, "1", Result::Cancel, "", {"--list"}},
            {out + "/stack", "Photoshop TIFF File", "1", Result::Error, "", {"--list"}},
            // The chooser confirmed the bare name only: the full name asks before it replaces a file.
            {out + "/taken", "Photoshop PSD File", "0", Result::Okay, out + "/taken.psd", {"--list", "--question"}},
            {out + "/taken", "Photoshop PSD File", "1", Result::Cancel, "", {"--list", "--question"}},
            // A typed extension of the filters is the user's choice, confirmed by the chooser itself.
            {out + "/stack.psd", nullptr, "1", Result::Okay, out + "/stack.psd", {}},
            {out + "/stack.PSB", nullptr, "1", Result::Okay, out + "/stack.PSB", {}},
            // Any other last dot is part of the name, as versioned names have it.
            {out + "/shot010_v2.5", "Photoshop PSD File", "1", Result::Okay, out + "/shot010_v2.5.psd", {"--list"}},
            {out + "/comp.v003", "Photoshop PSB File", "1", Result::Okay, out + "/comp.v003.psb", {"--list"}},
            {out + "/archive.tar", "Photoshop PSD File", "1", Result::Okay, out + "/archive.tar.psd", {"--list"}},
            {out + "/v1.2/stack", "Photoshop PSB File", "1", Result::Okay, out + "/v1.2/stack.psb", {"--list"}},
        };
        for (const Case& c : cases)
        {
            SCOPED_TRACE(c.chosen + " " + (c.format ? c.format : "cancel"));
            // The stub appends its first argument to this file on each run, so it is removed to
            // start each case empty.
            fs::remove(m_Dir / "calls");
            // For the list, the stub prints the format and exits 0, or exits 1 to cancel.
            const std::string list = c.format ? std::string("printf '%s\\n' '") + c.format + "'; exit 0" : "exit 1";
            // The stub dispatches on its first argument: --list gives the format, --question exits
            // with the replace status, and any other call (the chooser) prints the chosen name.
            stub("echo \"$1\" >> '" + (m_Dir / "calls").string() + "'\n" + "case \"$1\" in\n" + "  --list) " + list +
                 " ;;\n" + "  --question) exit " + c.replace + " ;;\n" + "  *) printf '%s\\n' '" + c.chosen + "' ;;\n" +
                 "esac");
            std::string path = "unchanged";
            EXPECT_EQ(GUI::FileDialog::SaveDialogU8(path, filters), c.result);
            // A non-Okay result leaves the caller's path untouched.
            EXPECT_EQ(path, c.result == Result::Okay ? c.expected : "unchanged");
            std::vector<std::string> calls;
            std::ifstream file(m_Dir / "calls");
            for (std::string line; std::getline(file, line);)
                calls.push_back(line);
            ASSERT_FALSE(calls.empty());
            // The chooser always runs first. The remaining entries are the follow-up dialogs, in
            // order.
            EXPECT_EQ(calls.front(), "--file-selection");
            EXPECT_EQ(std::vector<std::string>(calls.begin() + 1, calls.end()), c.dialogs);
        }
        // The dialogs only pick a name; the existing file keeps its one byte whatever the
        // question's answer.
        EXPECT_EQ(std::ifstream(m_Dir / "out" / "taken.psd").get(), 'x');

        // The list offers the filters in order, starting on the preferred one (the first when
        // none is, or one past the list).
        stub("case \"$1\" in --list) printf 'Photoshop PSD File\\n' ;; *) printf '/out/stack\\n' ;; esac");
        std::string path;
        // The last four arguments are the radio list's rows, a TRUE/FALSE column and then the
        // filter name. Preferred 2 is one past the two filters and falls back to the first.
        const std::pair<std::size_t, std::vector<std::string>> starts[] = {
            {0, {"TRUE", "Photoshop PSB File", "FALSE", "Photoshop PSD File"}},
            {1, {"FALSE", "Photoshop PSB File", "TRUE", "Photoshop PSD File"}},
            {2, {"TRUE", "Photoshop PSB File", "FALSE", "Photoshop PSD File"}},
        };
        for (const auto& [preferred, expected] : starts)
        {
            SCOPED_TRACE(preferred);
            ASSERT_EQ(GUI::FileDialog::SaveDialogU8(path, filters, {}, {}, preferred), Result::Okay);
            // The list runs after the chooser, so the arguments file now holds the list's
            // arguments.
            const std::vector<std::string> last = arguments();
            ASSERT_GE(last.size(), 4u);
            EXPECT_EQ(std::vector<std::string>(last.end() - 4, last.end()), expected);
        }

        // One filter, several extensions: its first one, without asking; no filters: nothing appended.
        stub("case \"$1\" in --list) exit 5 ;; *) printf '/out/stack\\n' ;; esac");
        EXPECT_EQ(GUI::FileDialog::SaveDialogU8(path, std::vector<FilterItem>{{"Documents", " psd , psb"}}), Result::Okay);
        EXPECT_EQ(path, "/out/stack.psd");
        EXPECT_EQ(GUI::FileDialog::SaveDialogU8(path), Result::Okay);
        EXPECT_EQ(path, "/out/stack");
    }

    // The format question says why it asks: a bare name has no extension, a dotted one has an
    // extension that is not a document's.
    TEST_F(FileDialogTest, TheFormatQuestionSaysWhatTheNameEndsIn)
    {
        const std::vector<FilterItem> filters{{"Photoshop PSB File", "psb"}, {"Photoshop PSD File", "psd"}};
        // A trailing dot ("stack."), a leading dot (".hidden") and a dot in a folder name all
        // count as no extension. A foreign extension is quoted, and the filters' extensions are
        // listed in filter order.
        const std::pair<const char*, const char*> cases[] = {
            {"/out/stack", "The name has no extension. Save the file as:"},
            {"/out/stack.", "The name has no extension. Save the file as:"},
            {"/out/.hidden", "The name has no extension. Save the file as:"},
            {"/out/v1.2/stack", "The name has no extension. Save the file as:"},
            {"/out/comp.v003", "'.v003' is not .psb or .psd. Save the file as:"},
            {"/out/shot010_v2.5", "'.5' is not .psb or .psd. Save the file as:"},
        };
        for (const auto& [chosen, text] : cases)
        {
            SCOPED_TRACE(chosen);
            stub(std::string("case \"$1\" in --list) printf 'Photoshop PSD File\\n' ;; *) printf '") + chosen +
                 "\\n' ;; esac");
            std::string path;
            ASSERT_EQ(GUI::FileDialog::SaveDialogU8(path, filters), Result::Okay);
            // ".psd" is appended to the name as chosen, so "/out/stack." becomes
            // "/out/stack..psd".
            EXPECT_EQ(path, std::string(chosen) + ".psd");
            const std::vector<std::string> list = arguments();
            ASSERT_FALSE(list.empty());
            EXPECT_EQ(list.front(), "--list");
            // The joined arguments only serve the failure message.
            std::string asked;
            for (const std::string& argument : list)
                asked += argument + "\n";
            // The question text must arrive as a single "--text=" argument.
            EXPECT_NE(std::find(list.begin(), list.end(), std::string("--text=") + text), list.end())
                << "the list was asked with:\n" << asked;
        }
    }

    TEST_F(FileDialogTest, ArgumentsReachTheProgramVerbatimWithoutAShell)
    {
        stub("printf '/out/x.psb\\n'");
        const std::vector<FilterItem> filters{{"Photoshop PSB File", "psb"}, {"Photoshop PSD File", "psd"}};
        // The name contains spaces, a semicolon, $( ) and backquotes. If a shell parsed the
        // command line, the touch commands would create these files.
        const std::string hostileName = "a b; touch pwned $(touch pwned2) `touch pwned3`";
        std::string out;
        // The folder and the name are joined into the --filename argument.
        ASSERT_EQ(GUI::FileDialog::SaveDialogU8(out, filters, (m_Dir / "dir").string(), hostileName), Result::Okay);
        // The comparison is exact and ordered. Each filter becomes "name | *.ext", and the name
        // reaches the program as a single argument.
        const std::vector<std::string> expected{
            "--file-selection",
            "--save",
            "--confirm-overwrite",
            "--filename=" + (m_Dir / "dir" / hostileName).string(),
            "--file-filter=Photoshop PSB File | *.psb",
            "--file-filter=Photoshop PSD File | *.psd",
        };
        EXPECT_EQ(arguments(), expected);
        for (const char* name : {"pwned", "pwned2", "pwned3"})
        {
            // Both the temporary folder and the working directory are checked, since either could
            // be the directory a shell would run in.
            EXPECT_FALSE(fs::exists(m_Dir / name));
            EXPECT_FALSE(fs::exists(fs::current_path() / name));
        }

        ASSERT_EQ(GUI::FileDialog::PickFolderU8(out, "/data/renders"), Result::Okay);
        // A folder picker's start folder is passed with a trailing slash.
        EXPECT_EQ(arguments(), (std::vector<std::string>{"--file-selection", "--directory", "--filename=/data/renders/"}));

        ASSERT_EQ(GUI::FileDialog::OpenDialogU8(out, std::vector<FilterItem>{{"OCIO config", "ocio"}}), Result::Okay);
        // An open dialog passes neither --save nor --confirm-overwrite.
        EXPECT_EQ(arguments(), (std::vector<std::string>{"--file-selection", "--file-filter=OCIO config | *.ocio"}));
    }
}
