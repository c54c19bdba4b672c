#include "gui/platform/FileDialog.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace GUI::FileDialog
{
    namespace
    {
        constexpr const char* kProgram = "zenity";

        bool g_Initialised = false;
        std::string g_Error;

        Result fail(std::string message)
        {
            g_Error = std::move(message);
            return Result::Error;
        }

        std::vector<std::string> extensionsOf(const std::string& spec)
        {
            std::vector<std::string> extensions;
            std::string current;
            for (char c : spec + ",")
            {
                if (c == ',')
                {
                    const size_t first = current.find_first_not_of(" \t");
                    const size_t last = current.find_last_not_of(" \t");
                    if (first != std::string::npos)
                        extensions.push_back(current.substr(first, last - first + 1));
                    current.clear();
                }
                else
                    current += c;
            }
            return extensions;
        }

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

        // Runs the program with `arguments` (no shell) and maps its exit status.
        Result run(const std::vector<std::string>& arguments, std::string& chosen)
        {
            if (!g_Initialised)
                return fail("File dialogs are not initialised");

            int pipeFds[2];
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
            const int spawned = posix_spawnp(&pid, kProgram, &actions, nullptr, argv.data(), environ);
            posix_spawn_file_actions_destroy(&actions);
            close(pipeFds[1]);
            if (spawned != 0)
            {
                close(pipeFds[0]);
                return fail(fmt::format("Unable to run {}: {}", kProgram, std::strerror(spawned)));
            }

            std::string output;
            char buffer[4096];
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
            while (waitpid(pid, &status, 0) < 0)
                if (errno != EINTR)
                    return fail(fmt::format("Unable to wait for {}: {}", kProgram, std::strerror(errno)));

            if (WIFSIGNALED(status))
                return fail(fmt::format("{} ended by signal {}", kProgram, WTERMSIG(status)));
            const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            if (code == 1)
                return Result::Cancel;
            if (code != 0)
                return fail(fmt::format("{} failed with exit status {}", kProgram, code));
            if (!output.empty() && output.back() == '\n')
                output.pop_back();
            if (output.empty())
                return fail(fmt::format("{} returned no path", kProgram));
            chosen = std::move(output);
            return Result::Okay;
        }

        std::string withDefaultExtension(const std::string& path, std::span<const FilterItem> filters)
        {
            if (filters.empty() || std::filesystem::path(path).filename().has_extension())
                return path;
            const std::vector<std::string> extensions = extensionsOf(filters.front().spec);
            if (extensions.empty())
                return path;
            return path + "." + extensions.front();
        }
    }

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
                        const std::string& defaultName)
    {
        std::vector<std::string> arguments{kProgram, "--file-selection", "--save", "--confirm-overwrite"};
        if (!defaultPath.empty() || !defaultName.empty())
        {
            const std::filesystem::path folder = defaultPath.empty() ? std::filesystem::path() : std::filesystem::path(defaultPath) / "";
            arguments.push_back("--filename=" + (folder / defaultName).string());
        }
        addFilters(arguments, filters);
        std::string chosen;
        const Result result = run(arguments, chosen);
        if (result == Result::Okay)
            outPath = withDefaultExtension(chosen, filters);
        return result;
    }

    const std::string& GetError()
    {
        return g_Error;
    }
}
