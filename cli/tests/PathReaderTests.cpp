/*
 * Tests how the command line reads its paths and options. Each case calls parseInOutPaths or
 * parseArguments on an ArgumentList inside capture, which gathers the returned paths, the text of
 * any raised error and everything printed. The fixture gives each test a temporary folder holding
 * the directories "shot" and "out" and a plain file "pass.exr", so a path can be valid, missing,
 * or a file where a folder is expected. TearDown puts the logger threshold back to -1 after tests
 * that change it. ArgumentsAreReadInOrder reads its results from the Preferences singleton, which
 * parseArguments updates.
 */
#include "cli/Arguments.h"

#include "core/foundation/Logger.h"
#include "core/preferences/Preferences.h"
#include "fixtures/FixtureWriter.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <fmt/ranges.h>

#include <fstream>

namespace fs = std::filesystem;

namespace
{
struct Outcome
{
    std::string printed;   // everything logged
    std::string error;     // text of the raised error, empty when none
    // Stays default-constructed when the call throws, so a refused case is judged by error and
    // printed only.
    InOutPaths paths;
};

template <typename Fn>
Outcome capture(Fn&& fn)
{
    Outcome outcome;
    // The capture is ended after the try block, so output logged before a throw is kept as well.
    testing::internal::CaptureStdout();
    try
    {
        outcome.paths = fn();
    }
    catch (const std::exception& e)
    {
        outcome.error = e.what();
    }
    outcome.printed = testing::internal::GetCapturedStdout();
    return outcome;
}

class PathReaders : public testing::Test
{
protected:
    void SetUp() override
    {
        fs::create_directories(m_Dir.path() / "shot");
        fs::create_directories(m_Dir.path() / "out");
        // A regular file whose text is neither an image nor JSON: it serves as an existing path
        // that is no directory, and as a config file that cannot be parsed.
        std::ofstream(m_Dir.path() / "pass.exr") << "not an image";
    }
    void TearDown() override { Logger::getInstance().threshold = -1; }

    // Absolute paths under the temporary folder, so expected values match what the parser builds
    // from the same strings.
    std::string p(const std::string& name) const { return (m_Dir.path() / name).string(); }

    PelloraTest::TempDir m_Dir;
};
} // namespace

TEST_F(PathReaders, AcceptedFormsGiveTheirPaths)
{
    struct Case
    {
        std::vector<std::string> args;
        std::string format;
        std::string input;
        std::string output;
    };
    // With no output given, the output goes inside the input folder and is named after it: shot
    // becomes shot/shot.psb, or shot/shot.psd when the case's format is "psd".
    const std::vector<Case> cases = {
        {{p("shot")}, "", p("shot"), p("shot/shot.psb")},
        {{p("shot"), "-psd"}, "psd", p("shot"), p("shot/shot.psd")},
        {{p("shot"), p("out/doc.psd")}, "", p("shot"), p("out/doc.psd")},
        // A known option in second place is no output path.
        {{p("shot"), "-b"}, "", p("shot"), p("shot/shot.psb")},
        {{"-i", p("shot"), "-o", p("out/doc.psb")}, "", p("shot"), p("out/doc.psb")},
        {{"--in", p("shot"), "--out", p("out/doc.psb")}, "", p("shot"), p("out/doc.psb")},
        // The keyword form ignores a bare path after the input.
        {{"-i", p("shot"), p("out/doc.psd")}, "", p("shot"), p("shot/shot.psb")},
        // The first occurrence counts.
        {{"-i", p("shot"), "-i", p("out")}, "", p("shot"), p("shot/shot.psb")},
        {{"-b", "-i", p("shot")}, "", p("shot"), p("shot/shot.psb")},
        // The output's parent must exist, not be a folder.
        {{p("shot"), p("pass.exr/doc.psd")}, "", p("shot"), p("pass.exr/doc.psd")},
        // A bare name goes into the working directory, whose path is empty; a backslash is an
        // ordinary character.
        {{p("shot"), "doc.psd"}, "", p("shot"), "doc.psd"},
        {{"-i", p("shot"), "-o", "doc.psb"}, "", p("shot"), "doc.psb"},
        {{p("shot"), "out\\doc.psd"}, "", p("shot"), "out\\doc.psd"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(fmt::format("{}", fmt::join(c.args, " ")));
        // The format is handed in by the case, as parseArguments would have read it from "-psd";
        // parseInOutPaths does not read it from the list.
        const auto outcome = capture([&] { return parseInOutPaths(ArgumentList(c.args), c.format); });
        // ASSERT ends the loop at the first refused case, since its paths would only be defaults.
        ASSERT_EQ(outcome.error, "");
        EXPECT_EQ(outcome.paths.first, fs::path(c.input));
        EXPECT_EQ(outcome.paths.second, fs::path(c.output));
    }
}

TEST_F(PathReaders, RefusalsCarryTheirMessages)
{
    const std::string mixing =
        "Invalid arg combination passed to commandline, cannot mix positional and keyword arguments for --in and "
        "--out.\nPlease provide either 'PelloraCLI --in [in_path] --out [out_path]' or 'PelloraCLI [in_path] "
        "[out_path]";
    // A trailing "-o" with no value gives an empty output path, quoted as '' in the refusal. A
    // bare name with an existing parent is accepted instead.
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{}, "Input path must be a valid directory."},
        {{p("missing")}, "Input path must be a valid directory."},
        {{p("pass.exr")}, "Input path must be a valid directory."},
        {{"-b", p("shot")}, "PelloraCLI must be invoked with at least an input path"},
        {{"-bd", "16", p("shot")}, "PelloraCLI must be invoked with at least an input path"},
        {{p("shot"), "-o", p("out/doc.psd")}, mixing},
        {{p("shot"), p("out/doc.psd"), "--in", p("shot")}, mixing},
        {{"-i", p("shot"), "-o"}, "Output paths' parent does not exist, cannot write out this file: ''"},
        {{p("shot"), p("nowhere/doc.psd")},
         fmt::format("Output paths' parent does not exist, cannot write out this file: '{}'", p("nowhere/doc.psd"))},
        {{p("shot"), "nowhere/doc.psd"}, "Output paths' parent does not exist, cannot write out this file: 'nowhere/doc.psd'"},
    };
    for (const auto& [args, message] : cases)
    {
        SCOPED_TRACE(fmt::format("{}", fmt::join(args, " ")));
        const auto outcome = capture([&] { return parseInOutPaths(ArgumentList(args), ""); });
        // Each refusal is prefixed "[CLI]" and is also printed before it is raised, which is what
        // the third check finds.
        EXPECT_NE(outcome.error.find("[CLI]"), std::string::npos) << outcome.error;
        EXPECT_NE(outcome.error.find(message), std::string::npos) << outcome.error;
        EXPECT_NE(outcome.printed.find(message), std::string::npos);
    }
}

TEST_F(PathReaders, DefaultOutputIsLoggedBeforeTheInputIsChecked)
{
    // Runs twice, once with no arguments and once with a missing folder; both reach the
    // default-output step.
    for (const std::vector<std::string>& args : {std::vector<std::string>{}, std::vector<std::string>{p("missing")}})
    {
        const auto outcome = capture([&] { return parseInOutPaths(ArgumentList(args), ""); });
        const auto generated = outcome.printed.find("Generated default output path: ");
        const auto refused = outcome.printed.find("Input path must be a valid directory.");
        ASSERT_NE(generated, std::string::npos) << outcome.printed;
        ASSERT_NE(refused, std::string::npos);
        // The default output is built and logged before the input folder is checked.
        EXPECT_LT(generated, refused);
    }
}

TEST_F(PathReaders, ArgumentsAreReadInOrder)
{
    // "-bd" overrides the file's bit depth; an invalid one is the preferences' refusal.
    Preferences config;
    config.loadDefaults();
    config.settings.setBitDepth(32);
    const fs::path file = m_Dir.path() / "Settings.json";
    // The write goes through capture only to keep its log out of the test output; the lambda
    // returns an empty InOutPaths because capture needs one.
    capture([&] {
        config.write(file);
        return InOutPaths{};
    });

    std::string format;
    // "-c" loads 32 from the file and the later "-bd 8" overrides it, so options apply in the
    // order given.
    auto outcome = capture([&] { return parseArguments(ArgumentList({p("shot"), "-c", file.string(), "-bd", "8"}), format); });
    ASSERT_EQ(outcome.error, "");
    EXPECT_EQ(Preferences::getInstance().settings.OutBitDepth, 8);

    // Without "-bd" the file's 32 returns, so the 8 from the previous call does not carry over.
    outcome = capture([&] { return parseArguments(ArgumentList({p("shot"), "-c", file.string()}), format); });
    EXPECT_EQ(Preferences::getInstance().settings.OutBitDepth, 32);

    outcome = capture([&] { return parseArguments(ArgumentList({p("shot"), "-bd", "24", "-psb"}), format); });
    EXPECT_NE(outcome.error.find("[Preferences]"), std::string::npos) << outcome.error;
    EXPECT_NE(outcome.error.find("Bitdepth: '24' is not valid"), std::string::npos) << outcome.error;
    // The format is still read, although the rejected "-bd 24" comes before "-psb".
    EXPECT_EQ(format, "psb");

    // The verbosity applies last: the path line still prints, a bad name waits for the paths.
    Logger::getInstance().threshold = 0;
    outcome = capture([&] { return parseArguments(ArgumentList({p("shot"), "-v", "Errors"}), format); });
    EXPECT_NE(outcome.printed.find("Generated default output path: "), std::string::npos);
    // "Errors" sets the threshold to 2 only after the default-path line has printed at threshold
    // 0.
    EXPECT_EQ(Logger::getInstance().threshold, 2);

    Logger::getInstance().threshold = 0;
    outcome = capture([&] { return parseArguments(ArgumentList({p("missing"), "-v", "Loud"}), format); });
    // With both input and verbosity bad, the input refusal is the one raised, because the paths
    // are checked first.
    EXPECT_NE(outcome.error.find("Input path must be a valid directory."), std::string::npos) << outcome.error;
    outcome = capture([&] { return parseArguments(ArgumentList({p("shot"), "-v", "Loud"}), format); });
    EXPECT_NE(outcome.error.find("Invalid verbosity override 'Loud'"), std::string::npos) << outcome.error;
    // A rejected verbosity name leaves the threshold as it was.
    EXPECT_EQ(Logger::getInstance().threshold, 0);
}

// The user asked for that file: the run never goes on at other settings.
TEST_F(PathReaders, ConfigThatCannotBeUsedRefusesTheCommandLine)
{
    // A bare "-c" reads from an empty path; "pass.exr" exists but does not parse as JSON.
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{p("shot"), "-c"}, "Unable to use preferences file '': Unable to read 'Settings.json' from ''. Was the file "
                             "moved?"},
        {{p("shot"), "--config", p("pass.exr")},
         fmt::format("Unable to use preferences file '{}': File is not a valid json: '{}'", p("pass.exr"), p("pass.exr"))},
    };
    for (const auto& [args, message] : cases)
    {
        SCOPED_TRACE(fmt::format("{}", fmt::join(args, " ")));
        std::string format;
        const auto outcome = capture([&] { return parseArguments(ArgumentList(args), format); });
        EXPECT_NE(outcome.error.find(message), std::string::npos) << outcome.error;
        // No fallback to the default preferences is logged for a config that cannot be used.
        EXPECT_EQ(outcome.printed.find("reverting to defaults"), std::string::npos) << outcome.printed;
        // One line: the reason is not said again on a line of its own.
        const std::string_view printed = outcome.printed;
        // find and rfind agree only when "[Preferences]" occurs at most once; when it is absent,
        // both return npos.
        EXPECT_EQ(printed.find("[Preferences]"), printed.rfind("[Preferences]")) << outcome.printed;
    }
}
