/*
 * Launches a built command-line program as a child process with fork and execve and captures its
 * standard output into a CliRun through a close-on-exec pipe. The same file also holds helpers
 * that split that output into lines, build preload environment entries, copy the program with its
 * resource folders, and pick a user to run it as. runProgram builds argv and the merged
 * environment in the parent before forking, because between fork and exec the child makes only
 * async-signal-safe calls. The child then changes directory, lowers limits, ignores signals, sets
 * an alarm and drops its user in a fixed order, ending with its own status if a step fails. The
 * parent reads the pipe to end of file, sends the configured signal once the wanted text appears,
 * then reaps the child and records its exit status or the signal that ended it.
 */
#include "CliProcess.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <cerrno>
#include <cstdlib>
#include <csignal>
#include <stdexcept>
#include <system_error>

// Splits output at each '\n': a final line without a newline still counts, and a trailing newline
// adds no empty last entry. Example: "a\nb\n" gives {"a","b"}, "a\n\nb" gives {"a","","b"}, and
// empty output gives no lines.
std::vector<std::string> CliRun::lines() const
{
    std::vector<std::string> result;
    size_t start = 0;
    while (start < output.size())
    {
        size_t end = output.find('\n', start);
        if (end == std::string::npos)
            end = output.size();
        result.push_back(output.substr(start, end - start));
        start = end + 1;
    }
    return result;
}

// Searches the whole output at once rather than line by line, so a text holding '\n' can match
// across lines, and an empty text always matches.
bool CliRun::hasLine(std::string_view text) const
{
    return output.find(text) != std::string::npos;
}

// Under AddressSanitizer builds the test's own ASAN_OPTIONS are kept and the link-order check is
// appended after a ':' separator, or stands alone when those options are unset or empty. Example:
// ASAN_OPTIONS=detect_leaks=0 becomes ASAN_OPTIONS=detect_leaks=0:verify_asan_link_order=0.
std::vector<std::string> preloading(const std::string& library)
{
    std::vector<std::string> entries = {"LD_PRELOAD=" + library};
#if defined(__SANITIZE_ADDRESS__)
    const char* options = std::getenv("ASAN_OPTIONS");
    entries.push_back(std::string("ASAN_OPTIONS=") + (options && *options ? std::string(options) + ":" : "") +
                      "verify_asan_link_order=0");
#endif
    return entries;
}

namespace
{
CliRun runProgram(const std::filesystem::path& program, const std::vector<std::string>& args,
                  const std::filesystem::path& workingDirectory, std::optional<uint64_t> fileSizeLimit,
                  const CliSignals& signals, std::optional<uint64_t> addressSpaceLimit,
                  const std::vector<std::string>& environment, std::optional<CliUser> user,
                  std::optional<uint64_t> processLimit, std::optional<uint64_t> descriptorLimit)
{
    // argv[0] is the program path, which execve below also takes as the file to run; the char
    // pointers point into argvText, so argvText must outlive that call.
    std::vector<std::string> argvText = {program.string()};
    argvText.insert(argvText.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argvText)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    // Made before the fork: the child may only call async-signal-safe functions.
    // A given entry replaces the test's own of that name.
    std::vector<std::string> environmentText = environment;
    // Given entries come first, then each inherited entry whose name, meaning the text up to and
    // including '=', no given entry shares. Example: with PATH=/x given, the inherited PATH is
    // left out while HOME is kept.
    std::vector<char*> envp;
    for (auto& entry : environmentText)
        envp.push_back(entry.data());
    for (char** entry = environ; *entry; ++entry)
    {
        const std::string_view text(*entry);
        const bool replaced = std::any_of(environment.begin(), environment.end(), [&](const std::string& given) {
            return text.substr(0, text.find('=') + 1) == given.substr(0, given.find('=') + 1);
        });
        if (!replaced)
            envp.push_back(*entry);
    }
    envp.push_back(nullptr);

    int pipeFds[2];
    // Both ends close on exec, and dup2 gives the child a descriptor 1 without that flag, so the
    // program holds only its stdout; the parent must still close its own write end before reading,
    // or end of file never comes.
    if (pipe2(pipeFds, O_CLOEXEC) != 0)
        throw std::system_error(errno, std::generic_category(), "pipe");

    const pid_t pid = fork();
    if (pid < 0)
        throw std::system_error(errno, std::generic_category(), "fork");
    if (pid == 0)
    {
        // Child: only async-signal-safe calls until exec.
        dup2(pipeFds[1], STDOUT_FILENO);
        // An unusable working directory ends the child with 126 before any limit or user change is
        // made.
        if (!workingDirectory.empty() && chdir(workingDirectory.c_str()) != 0)
            _exit(126);
        // Lowers a soft limit, or ends the child with `failure`.
        auto lower = [](int resource, std::optional<uint64_t> value, int failure) {
            // Only the soft limit is changed and the hard limit read back is passed on unchanged,
            // so setrlimit fails, and the child ends with `failure`, when the requested value
            // exceeds the hard limit.
            rlimit limit{};
            getrlimit(resource, &limit);
            limit.rlim_cur = static_cast<rlim_t>(*value);
            if (setrlimit(resource, &limit) != 0)
                _exit(failure);
        };
        if (fileSizeLimit)
            lower(RLIMIT_FSIZE, fileSizeLimit, 125);
        // Ignored dispositions are kept across execve, so the program starts with these signals
        // already ignored.
        for (const int ignored : signals.ignored)
            if (::signal(ignored, SIG_IGN) == SIG_ERR)
                _exit(124);
        if (addressSpaceLimit)
            lower(RLIMIT_AS, addressSpaceLimit, 123);
        if (signals.timeLimit > 0)
            alarm(signals.timeLimit); // kept across exec
        // The group first: once the user is dropped it may not be changed.
        if (user && (setgroups(0, nullptr) != 0 || setgid(user->gid) != 0 || setuid(user->uid) != 0))
            _exit(122);
        // After the user is dropped: the limit counts that user's processes.
        if (processLimit)
            lower(RLIMIT_NPROC, processLimit, 121);
        if (descriptorLimit)
            lower(RLIMIT_NOFILE, descriptorLimit, 120);
        // execve returns only when it fails, which the next line turns into status 127.
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    // With the parent's write end closed, read returns 0 once every process holding the child's
    // stdout has closed it.
    close(pipeFds[1]);

    CliRun run;
    // sent starts true when no signal is configured (send is 0), so the text search below never
    // runs; an empty sendAfter matches at once and sends the signal after the first read.
    bool sent = signals.send == 0;
    char buffer[4096];
    for (;;)
    {
        // Loops until end of file or a read error other than EINTR; an interrupted read appends
        // nothing, checks for the text and retries, and the signal goes at most once.
        const ssize_t n = read(pipeFds[0], buffer, sizeof(buffer));
        if (n > 0)
            run.output.append(buffer, static_cast<size_t>(n));
        else if (n == 0 || errno != EINTR)
            break;
        // The child has not been reaped, so its pid cannot name another process yet.
        if (!sent && run.output.find(signals.sendAfter) != std::string::npos)
        {
            kill(pid, signals.send);
            sent = true;
        }
    }
    close(pipeFds[0]);

    int wstatus = 0;
    // waitpid is retried each time a signal interrupts it.
    while (waitpid(pid, &wstatus, 0) < 0 && errno == EINTR)
    {
    }
    // Without WUNTRACED the child can only have exited or been killed: an exit gives a status of 0
    // to 255 with signal 0, and death by a signal gives status -1 with that signal's number.
    run.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
    run.signal = WIFSIGNALED(wstatus) ? WTERMSIG(wstatus) : 0;
    return run;
}
} // namespace

CliRun runCli(const std::vector<std::string>& args, const std::filesystem::path& workingDirectory,
              std::optional<uint64_t> fileSizeLimit, const CliSignals& signals,
              std::optional<uint64_t> addressSpaceLimit, const std::vector<std::string>& environment,
              std::optional<CliUser> user, std::optional<uint64_t> processLimit,
              std::optional<uint64_t> descriptorLimit)
{
    return runProgram(PELLORA_CLI_PATH, args, workingDirectory, fileSizeLimit, signals, addressSpaceLimit,
                      environment, user, processLimit, descriptorLimit);
}

std::filesystem::path copyOfCli(const std::filesystem::path& folder)
{
    namespace fs = std::filesystem;
    // A hard link is tried first; when it fails, for example across file systems, the file is
    // copied instead, and copy_file throws if that copy fails too.
    const fs::path program = folder / "PelloraCLI";
    fs::create_directories(folder);
    std::error_code linked;
    fs::create_hard_link(PELLORA_CLI_PATH, program, linked);
    if (linked)
        fs::copy_file(PELLORA_CLI_PATH, program);
    // The resource folders come from beside the built program and are copied recursively, so the
    // copy finds them beside itself.
    const fs::path built = fs::path(PELLORA_CLI_PATH).parent_path();
    for (const char* resources : {"Preferences", "colormanagement"})
        fs::copy(built / resources, folder / resources, fs::copy_options::recursive);
    return program;
}

CliRun runCliCopy(const std::filesystem::path& program, const std::vector<std::string>& args,
                  const std::filesystem::path& workingDirectory)
{
    // Runs without limits, signals, extra environment or user change, so only the program path
    // differs from a plain runCli.
    return runProgram(program, args, workingDirectory, std::nullopt, {}, std::nullopt, {}, std::nullopt,
                      std::nullopt, std::nullopt);
}

// Scans 64 ids from a start that depends on the process id and returns the first id that names no
// user or group and owns no entry of /proc. Example: pid 4321 gives 4321 % 2000 = 321, so ids
// 61321 to 61384 are tried.
std::optional<CliUser> idleUser()
{
    namespace fs = std::filesystem;
    // Where several test runs share a machine, each tries its own ids first.
    const uid_t first = 61000 + static_cast<uid_t>(::getpid() % 2000);
    for (uid_t uid = first; uid < first + 64; ++uid)
    {
        if (::getpwuid(uid) || ::getgrgid(uid))
            continue;
        bool running = false;
        std::error_code ec;
        // The error code keeps a failure to open /proc from throwing; the iterator is then at its
        // end and no process counts as running.
        for (const auto& entry : fs::directory_iterator("/proc", ec))
        {
            // An entry of /proc owned by this uid shows that some process runs as that user, so
            // the id is passed over.
            struct stat info{};
            if (::stat(entry.path().c_str(), &info) == 0 && info.st_uid == uid)
            {
                running = true;
                break;
            }
        }
        if (!running)
            return CliUser{uid, static_cast<gid_t>(uid)};
    }
    return std::nullopt;
}

std::optional<CliUser> nobodyUser()
{
    // Both ids are copied out of the passwd entry at once, since getpwnam returns storage that a
    // later lookup may overwrite.
    const passwd* nobody = ::getpwnam("nobody");
    if (!nobody)
        return std::nullopt;
    return CliUser{nobody->pw_uid, nobody->pw_gid};
}
