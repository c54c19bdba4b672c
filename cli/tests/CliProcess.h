#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// Runs the built PelloraCLI as a child process and collects what it printed.
struct CliRun
{
    int status = -1;     // exit status; -1 when it did not exit normally
    int signal = 0;      // the signal that ended it; 0 when it exited
    std::string output;  // standard output
    std::vector<std::string> lines() const;
    bool hasLine(std::string_view text) const; // some line contains `text`
};

// Signals the child starts with ignored (as a background job of a script starts with SIGINT
// and SIGQUIT ignored), and a signal sent to it once its output holds the text `sendAfter`.
struct CliSignals
{
    std::vector<int> ignored;
    int send = 0;
    std::string sendAfter;
    // Seconds after which SIGALRM ends the child: a time-out for a run that might hang (0: none).
    unsigned timeLimit = 0;
};

// A user the child runs as, its groups dropped (for a run that must meet permissions root would
// pass over).
struct CliUser
{
    uid_t uid = 0;
    gid_t gid = 0;
};

// A user id of no account and no running process, for a child whose process limit must count
// its own processes alone (other tests run programs as "nobody" at the same time); none when
// none is found.
std::optional<CliUser> idleUser();

// The user "nobody", for a child that root runs without its rights; none when there is no such user.
std::optional<CliUser> nobodyUser();

// The environment entries that preload `library` (a test's shim) into the child. Behind a
// preloaded library AddressSanitizer's runtime refuses to start, though it works there (the shim
// passes its calls on to the runtime's): that check is turned off, the other options kept.
std::vector<std::string> preloading(const std::string& library);

// The child runs in `workingDirectory` when one is given, else in the test's own, under a
// file-size limit of `fileSizeLimit` bytes and an address-space limit of `addressSpaceLimit`
// bytes (as `ulimit -v` sets it) when they are given, with the test's environment and the
// "NAME=value" entries of `environment` (LD_PRELOAD, say), as `user` when one is given, under a
// limit of `processLimit` processes and threads of that user (as `ulimit -u` sets it) when given,
// and under a limit of `descriptorLimit` open files (as `ulimit -n` sets it) when given.
CliRun runCli(const std::vector<std::string>& args, const std::filesystem::path& workingDirectory = {},
              std::optional<uint64_t> fileSizeLimit = std::nullopt, const CliSignals& signals = {},
              std::optional<uint64_t> addressSpaceLimit = std::nullopt,
              const std::vector<std::string>& environment = {}, std::optional<CliUser> user = std::nullopt,
              std::optional<uint64_t> processLimit = std::nullopt,
              std::optional<uint64_t> descriptorLimit = std::nullopt);

// A copy of the built PelloraCLI in `folder` with the resources it reads beside it (its
// preferences, colour management), for a run whose install a test changes; its path.
std::filesystem::path copyOfCli(const std::filesystem::path& folder);
// Runs such a copy as runCli runs the built program.
CliRun runCliCopy(const std::filesystem::path& program, const std::vector<std::string>& args,
                  const std::filesystem::path& workingDirectory = {});
