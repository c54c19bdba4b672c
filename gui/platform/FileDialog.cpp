/*
 * Shows file and folder choosers and questions by running zenity as a child process with an
 * argument list, reading its standard output through a pipe and mapping its exit status to Okay,
 * Cancel or Error. Init must come first: run refuses while g_Initialised is false, and each
 * failure stores a message that GetError returns until the next failure or Init. The public
 * dialogs build arguments and go through run. SaveDialogU8 may add two steps: a format question
 * from chooseExtension when the typed name lacks a filter's extension, then confirmReplace when
 * the completed name already exists.
 */
#include "gui/platform/FileDialog.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// The parent's environment, passed unchanged to the spawned program.
extern char** environ;

namespace GUI::FileDialog
{
    namespace
    {
        // Looked up on PATH by posix_spawnp; every dialog here is this program with different
        // options.
        constexpr const char* kProgram = "zenity";

        // Set by Init and cleared by Quit; run checks it before spawning anything.
        bool g_Initialised = false;
        // Only fail writes it, so a later success leaves the last message in place.
        std::string g_Error;

        Result fail(std::string message)
        {
            g_Error = std::move(message);
            return Result::Error;
        }

        // Splits a comma list into trimmed extensions and drops empty pieces: " exr, png ,," gives
        // exr and png, and "" gives none.
        std::vector<std::string> extensionsOf(const std::string& spec)
        {
            std::vector<std::string> extensions;
            std::string current;
            // The added comma makes the last piece flush like the others.
            for (char c : spec + ",")
            {
                if (c == ',')
                {
                    const size_t first = current.find_first_not_of(" \t");
                    const size_t last = current.find_last_not_of(" \t");
                    // first is npos only for a piece of blanks or nothing; otherwise the substring
                    // runs from first to last inclusive.
                    if (first != std::string::npos)
                        extensions.push_back(current.substr(first, last - first + 1));
                    current.clear();
                }
                else
                    current += c;
            }
            return extensions;
        }

        // One --file-filter option per filter with at least one extension: name Images with spec
        // "exr, png" gives "--file-filter=Images | *.exr *.png". A filter whose spec yields
        // nothing is left out.
        void addFilters(std::vector<std::string>& arguments, std::span<const FilterItem> filters)
        {
            for (const FilterItem& filter : filters)
            {
                std::string patterns;
                for (const std::string& extension : extensionsOf(filter.spec))
                    patterns += (patterns.empty() ? "*." : " *.") + extension;
                if (!patterns.empty())
                    arguments.push_back("--file-filter=" + filter.name + " | " + patterns);
            }
        }

        // Runs the program with `arguments` (no shell) and maps its exit status. A dialog that
        // answers with its exit status alone (a question) passes `needsAnswer` false.
        Result run(const std::vector<std::string>& arguments, std::string& chosen, bool needsAnswer = true)
        {
            if (!g_Initialised)
                return fail("File dialogs are not initialised");

            int pipeFds[2];
            // Both ends close on exec, so the child keeps only the write end that is duplicated
            // onto its standard output.
            if (pipe2(pipeFds, O_CLOEXEC) != 0)
                return fail(fmt::format("Unable to open a pipe for {}: {}", kProgram, std::strerror(errno)));

            posix_spawn_file_actions_t actions;
            posix_spawn_file_actions_init(&actions);
            posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
            std::vector<char*> argv;
            for (const std::string& argument : arguments)
                argv.push_back(const_cast<char*>(argument.c_str()));
            argv.push_back(nullptr);
            pid_t pid = -1;
            // posix_spawnp returns an error number instead of setting errno, hence
            // strerror(spawned) below.
            const int spawned = posix_spawnp(&pid, kProgram, &actions, nullptr, argv.data(), environ);
            posix_spawn_file_actions_destroy(&actions);
            // The parent's write end is closed before the spawn result is checked, so it is closed
            // on every path and read sees end of file once the child exits.
            close(pipeFds[1]);
            if (spawned != 0)
            {
                close(pipeFds[0]);
                return fail(fmt::format("Unable to run {}: {}", kProgram, std::strerror(spawned)));
            }

            std::string output;
            char buffer[4096];
            // Reads to end of file; a read interrupted by a signal is retried, and any other error
            // stops with what was read so far.
            for (;;)
            {
                const ssize_t count = read(pipeFds[0], buffer, sizeof(buffer));
                if (count > 0)
                    output.append(buffer, static_cast<size_t>(count));
                else if (count == 0 || errno != EINTR)
                    break;
            }
            close(pipeFds[0]);

            int status = 0;
            // Retries on EINTR so the child is still reaped after an interrupted wait.
            while (waitpid(pid, &status, 0) < 0)
                if (errno != EINTR)
                    return fail(fmt::format("Unable to wait for {}: {}", kProgram, std::strerror(errno)));

            if (WIFSIGNALED(status))
                return fail(fmt::format("{} ended by signal {}", kProgram, WTERMSIG(status)));
            // -1 stands for a status that is neither an exit nor a signal, so it falls to the
            // failure below.
            const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            // Exit status 1 is taken as the user cancelling; any other non-zero status is a
            // failure.
            if (code == 1)
                return Result::Cancel;
            if (code != 0)
                return fail(fmt::format("{} failed with exit status {}", kProgram, code));
            // Only one trailing newline is removed: "/a/b.exr\n" becomes "/a/b.exr".
            if (!output.empty() && output.back() == '\n')
                output.pop_back();
            // A question answers by its status alone, so empty output is a failure only when
            // needsAnswer is true.
            if (output.empty() && needsAnswer)
                return fail(fmt::format("{} returned no path", kProgram));
            chosen = std::move(output);
            return Result::Okay;
        }

        // True when the name ends in an extension of one of the filters (in any case: the name
        // is the user's and whatever refuses it says why). A dot elsewhere, as in "shot010_v2.5"
        // or "comp.v003", is part of the name.
        bool hasFilterExtension(const std::string& path, std::span<const FilterItem> filters)
        {
            // extension() is the text from the last dot of the filename: ".v003" for "comp.v003",
            // "" for "comp", "." for "comp.". Fewer than two characters therefore means no
            // extension.
            const std::string extension = std::filesystem::path(path).filename().extension().string();
            if (extension.size() < 2)
                return false;
            // Case-insensitive: "A.EXR" matches spec "exr". Each character goes through unsigned
            // char because tolower on a negative char is undefined.
            auto same = [](const std::string& a, std::string_view b) {
                return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
                           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
                       });
            };
            for (const FilterItem& filter : filters)
                for (const std::string& candidate : extensionsOf(filter.spec))
                    if (same(candidate, std::string_view(extension).substr(1)))
                        return true;
            return false;
        }

        // What the format question says about the name typed: that it has no extension, or that
        // the one it has ("comp.v003") is none of the filters'.
        std::string formatQuestionText(const std::string& chosen, const std::vector<const FilterItem*>& offered)
        {
            const std::string extension = std::filesystem::path(chosen).filename().extension().string();
            if (extension.size() < 2)
                return "The name has no extension. Save the file as:";
            std::string documents;
            // Joins the first extension of each offered filter: specs starting with exr, png and
            // jpg give ".exr, .png or .jpg", and two give ".exr or .png".
            for (std::size_t i = 0; i < offered.size(); ++i)
            {
                if (i > 0)
                    documents += i + 1 == offered.size() ? " or " : ", ";
                documents += "." + extensionsOf(offered[i]->spec).front();
            }
            return fmt::format("'{}' is not {}. Save the file as:", extension, documents);
        }

        // The extension for a name typed without one of the filters': the first of the filter the
        // user picks. The file chooser does not tell which filter it showed, so a list asks when
        // there is more than one, starting on `preferred` (an index into `filters`); a single
        // filter needs no question. Empty when no filter has one.
        Result chooseExtension(const std::string& chosen, std::span<const FilterItem> filters, std::size_t preferred,
                               std::string& extension)
        {
            // Only filters with at least one extension can complete the name, which also keeps
            // every front() below on a non-empty list.
            std::vector<const FilterItem*> offered;
            for (const FilterItem& filter : filters)
                if (!extensionsOf(filter.spec).empty())
                    offered.push_back(&filter);
            // Zero or one candidate needs no question and runs no child: the extension is empty or
            // that filter's first.
            if (offered.size() < 2)
            {
                extension = offered.empty() ? std::string() : extensionsOf(offered.front()->spec).front();
                return Result::Okay;
            }
            // A radio list with a hidden header whose answer is the second column, the format's
            // name.
            std::vector<std::string> arguments{kProgram,
                                               "--list",
                                               "--radiolist",
                                               "--title=File format",
                                               "--text=" + formatQuestionText(chosen, offered),
                                               "--hide-header",
                                               "--column=Pick",
                                               "--column=Format",
                                               "--print-column=2"};
            // The preset row is `preferred` when it indexes a filter with an extension, otherwise
            // the first offered; preferred 5 with three filters falls back.
            const FilterItem* start = preferred < filters.size() && !extensionsOf(filters[preferred].spec).empty()
                                          ? &filters[preferred]
                                          : offered.front();
            // Each row is a Pick cell (TRUE only for the preset) followed by the filter's name.
            for (const FilterItem* filter : offered)
            {
                arguments.push_back(filter == start ? "TRUE" : "FALSE");
                arguments.push_back(filter->name);
            }
            std::string picked;
            const Result result = run(arguments, picked);
            if (result != Result::Okay)
                return result;
            // The answer is matched back by name; when two filters share a name, the first in
            // order wins.
            for (const FilterItem* filter : offered)
                if (filter->name == picked)
                {
                    extension = extensionsOf(filter->spec).front();
                    return Result::Okay;
                }
            return fail(fmt::format("{} returned a format that was not offered: {}", kProgram, picked));
        }

        // Okay when the user agrees to replace the existing file at `path`, Cancel when not.
        Result confirmReplace(const std::string& path)
        {
            // Only the last path component is shown; --no-markup keeps characters such as < or &
            // in the name from being read as markup.
            const std::string name = std::filesystem::path(path).filename().string();
            std::string unused;
            // needsAnswer is false: the question prints nothing, and run maps its exit status to
            // Okay or Cancel.
            return run({kProgram, "--question", "--no-markup", "--title=Replace file",
                        "--text='" + name + "' already exists. Replace it?", "--ok-label=Replace",
                        "--cancel-label=Cancel"},
                       unused, false);
        }
    }

    // Always succeeds, and clears a message left by an earlier failure.
    Result Init()
    {
        g_Initialised = true;
        g_Error.clear();
        return Result::Okay;
    }

    void Quit()
    {
        g_Initialised = false;
    }

    Result PickFolderU8(std::string& outPath, const std::string& defaultPath)
    {
        std::vector<std::string> arguments{kProgram, "--file-selection", "--directory"};
        // Appending an empty component ends the folder with a separator: "/shots" becomes
        // "/shots/".
        if (!defaultPath.empty())
            arguments.push_back("--filename=" + (std::filesystem::path(defaultPath) / "").string());
        return run(arguments, outPath);
    }

    Result OpenDialogU8(std::string& outPath, std::span<const FilterItem> filters, const std::string& defaultPath)
    {
        std::vector<std::string> arguments{kProgram, "--file-selection"};
        if (!defaultPath.empty())
            arguments.push_back("--filename=" + (std::filesystem::path(defaultPath) / "").string());
        addFilters(arguments, filters);
        return run(arguments, outPath);
    }

    Result SaveDialogU8(std::string& outPath, std::span<const FilterItem> filters, const std::string& defaultPath,
                        const std::string& defaultName, std::size_t preferredFilter)
    {
        // The chooser asks before overwriting only the name as typed.
        std::vector<std::string> arguments{kProgram, "--file-selection", "--save", "--confirm-overwrite"};
        if (!defaultPath.empty() || !defaultName.empty())
        {
            // Either part may be empty: with only defaultName the filename is that name alone, and
            // with only defaultPath it ends in a separator.
            const std::filesystem::path folder = defaultPath.empty() ? std::filesystem::path() : std::filesystem::path(defaultPath) / "";
            arguments.push_back("--filename=" + (folder / defaultName).string());
        }
        addFilters(arguments, filters);
        std::string chosen;
        Result result = run(arguments, chosen);
        // The chooser's result is returned unchanged when it is not Okay, when there are no
        // filters to complete the name from, or when the name already ends in a filter's
        // extension.
        if (result != Result::Okay || filters.empty() || hasFilterExtension(chosen, filters))
        {
            if (result == Result::Okay)
                outPath = chosen;
            return result;
        }
        std::string extension;
        result = chooseExtension(chosen, filters, preferredFilter, extension);
        if (result != Result::Okay)
            return result;
        // An empty extension, when no filter has one, keeps the name as typed.
        const std::string path = extension.empty() ? chosen : chosen + "." + extension;
        // The chooser confirmed only the name as typed: the full name asks again when it exists.
        std::error_code error;
        // exists fills `error` instead of throwing and reports false then, so no question is
        // asked.
        if (path != chosen && std::filesystem::exists(path, error))
        {
            result = confirmReplace(path);
            if (result != Result::Okay)
                return result;
        }
        outPath = path;
        return Result::Okay;
    }

    const std::string& GetError()
    {
        return g_Error;
    }
}
