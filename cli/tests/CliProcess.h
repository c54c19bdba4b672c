#pragma once

#include <filesystem>
#include <string>
#include <vector>

// Runs the built PelloraCLI as a child process and collects what it printed.
struct CliRun
{
    int status = -1;     // exit status; -1 when it did not exit normally
    std::string output;  // standard output
    std::vector<std::string> lines() const;
    bool hasLine(std::string_view text) const; // some line contains `text`
};

// The child runs in `workingDirectory` when one is given, else in the test's own.
CliRun runCli(const std::vector<std::string>& args, const std::filesystem::path& workingDirectory = {});
