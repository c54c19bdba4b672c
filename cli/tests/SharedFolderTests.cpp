// Two writers sharing an output folder from different pid namespaces (containers, or machines
// sharing the folder) never take each other's temporary file; a document written again keeps
// what the folder's users rely on.
#include "CliProcess.h"
#include "StackFixture.h"

#include "fixtures/RenderStack.h"
#include "tavlix/file/File.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <optional>
#include <string>
#include <thread>

namespace fs = std::filesystem;

namespace
{
// The temporary file of a write in `folder`, if one is there.
std::optional<fs::path> temporaryFileIn(const fs::path& folder)
{
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
    {
        const std::string name = it->path().filename().string();
        if (name.starts_with(".tavlix-") && name.ends_with(".tmp"))
            return it->path();
    }
    return std::nullopt;
}

// Runs `command` in a process group of its own, its output dropped. Returns the group's leader.
pid_t spawnGroup(const std::vector<std::string>& command)
{
    std::vector<std::string> text = command;
    std::vector<char*> argv;
    for (std::string& argument : text)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0)
    {
        setpgid(0, 0);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
        execv(argv[0], argv.data());
        _exit(127);
    }
    if (pid > 0)
        setpgid(pid, pid);
    return pid;
}

int exitStatusOf(pid_t pid)
{
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR)
    {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The state letter of a /proc stat line: the field after the command, which may hold blanks.
char stateOf(const fs::path& stat, pid_t* group = nullptr)
{
    std::ifstream in(stat);
    std::string line;
    std::getline(in, line);
    const size_t close = line.rfind(')');
    if (close == std::string::npos || close + 2 >= line.size())
        return '?';
    std::istringstream rest(line.substr(close + 2));
    char state = '?';
    pid_t parent = 0;
    pid_t pgrp = 0;
    rest >> state >> parent >> pgrp;
    if (group)
        *group = pgrp;
    return state;
}

// A SIGSTOP is taken by each thread in its own time: waits until every thread of every process of
// `group` has stopped. False when they have not within the time given.
bool allStopped(pid_t group, std::chrono::seconds within)
{
    const auto deadline = std::chrono::steady_clock::now() + within;
    while (std::chrono::steady_clock::now() < deadline)
    {
        bool stopped = true;
        std::error_code ec;
        for (fs::directory_iterator it("/proc", ec); stopped && !ec && it != fs::directory_iterator(); it.increment(ec))
        {
            pid_t pgrp = 0;
            if (stateOf(it->path() / "stat", &pgrp) == '?' || pgrp != group)
                continue;
            std::error_code taskError;
            for (fs::directory_iterator task(it->path() / "task", taskError);
                 stopped && !taskError && task != fs::directory_iterator(); task.increment(taskError))
            {
                const char state = stateOf(task->path() / "stat");
                stopped = state == 'T' || state == 't' || state == 'Z' || state == 'X' || state == '?';
            }
        }
        if (stopped)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

const char* const kUnshare = "/usr/bin/unshare";
} // namespace

// A write runs in a pid namespace of its own (a container) and is held while its temporary file
// is there; a second write into the same folder from this namespace, where the first writer's
// pid means nothing, sweeps the folder. The held write then finishes its document.
TEST(SharedFolder, AWriteInAnotherPidNamespaceKeepsItsTemporaryFile)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root may make a pid namespace";
    if (access(kUnshare, X_OK) != 0 ||
        exitStatusOf(spawnGroup({kUnshare, "--pid", "--fork", "--mount-proc", "/bin/true"})) != 0)
        GTEST_SKIP() << "no pid namespace can be made here";
    const PelloraTest::TempDir dir("shared-folder");
    // Large enough that the write takes a while to be caught in.
    Fixtures::RenderStack stack = Fixtures::shotStack("shot", {"Diffuse", "Reflect"});
    stack.width = 1024;
    stack.height = 1024;
    Fixtures::writeStack(dir / "a", stack);
    stack.width = 32;
    stack.height = 16;
    Fixtures::writeStack(dir / "b", stack);
    const fs::path out = dir / "out";
    fs::create_directories(out);
    // A pid no process has here: the held writer gets it in its own namespace, so that only the
    // namespace in its file's name tells the sweep that it still runs.
    const pid_t gone = fork();
    ASSERT_GE(gone, 0);
    if (gone == 0)
        _exit(0);
    ASSERT_EQ(waitpid(gone, nullptr, 0), gone);
    const Tavlix::WriterPlace here = Tavlix::writerPlace();
    const std::string ourPrefix = fmt::format(".tavlix-{}-{}-", here.host, here.pidNamespace);

    // The held write is caught while its temporary file is there; a write that ends first is
    // run again.
    for (int attempt = 0; attempt < 5; ++attempt)
    {
        SCOPED_TRACE(fmt::format("attempt {}", attempt));
        fs::remove(out / "a.psd");
        const pid_t first = spawnGroup(
            {kUnshare, "--pid", "--fork", "--mount-proc", "--kill-child", "/bin/sh", "-c",
             fmt::format("echo {} > /proc/sys/kernel/ns_last_pid && \"$@\"; status=$?; exit $status", gone - 1), "sh",
             PELLORA_CLI_PATH, (dir / "a").string(), (out / "a.psd").string()});
        ASSERT_GT(first, 0);
        std::optional<fs::path> held;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (!held && std::chrono::steady_clock::now() < deadline)
        {
            if (waitpid(first, nullptr, WNOHANG) == first)
                break;
            if (const auto found = temporaryFileIn(out))
            {
                kill(-first, SIGSTOP);
                // Until the writer has stopped it may still move its file into place.
                if (allStopped(first, std::chrono::seconds(30)) && fs::exists(*found))
                    held = found;
                else
                    kill(-first, SIGCONT);
            }
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        if (!held)
        {
            kill(-first, SIGKILL);
            waitpid(first, nullptr, 0);
            continue;
        }
        // The held file is the other namespace's, by a pid that runs nowhere here.
        EXPECT_FALSE(held->filename().string().starts_with(ourPrefix)) << *held;
        EXPECT_NE(held->filename().string().find(fmt::format("-{}-", gone)), std::string::npos) << *held;

        const auto second = runCli({(dir / "b").string(), (out / "b.psd").string()}, dir.path());
        const bool kept = fs::exists(*held);
        kill(-first, SIGCONT);
        const int firstStatus = exitStatusOf(first);
        EXPECT_EQ(second.status, 0) << second.output;
        EXPECT_TRUE(fs::exists(out / "b.psd"));
        EXPECT_TRUE(kept) << "the second write removed " << *held << "\n" << second.output;
        EXPECT_EQ(firstStatus, 0);
        EXPECT_TRUE(fs::exists(out / "a.psd"));
        EXPECT_FALSE(temporaryFileIn(out));
        return;
    }
    FAIL() << "the first write was never caught with its temporary file";
}

// Run again over a document of a shared folder, the program keeps what colleagues rely on: the
// document's permission bits and group. A user who may not give a file that group (not one of
// theirs) still writes the document, as their group, which gets no more than a new document
// gives it. A new document follows the umask.
TEST(SharedFolder, ARunAgainOverADocumentKeepsItsModeAndGroup)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root may give a file a group the test can name and run the program as another user";
    const group* users = ::getgrnam("users");
    const std::optional<CliUser> nobody = nobodyUser();
    if (!users || !nobody || nobody->gid == users->gr_gid)
        GTEST_SKIP() << "no group 'users' and user 'nobody' of another group here";
    const gid_t usersGroup = users->gr_gid;
    const PelloraTest::TempDir dir("shared-mode");
    CliTest::writeStack(dir / "shot", "shot");
    const fs::path out = dir / "out";
    fs::create_directories(out);
    // The program's user owns the folders, as in a folder shared by a team.
    for (const auto& entry : fs::recursive_directory_iterator(dir.path()))
        ASSERT_EQ(::chown(entry.path().c_str(), nobody->uid, nobody->gid), 0) << entry.path();
    ASSERT_EQ(::chown(dir.path().c_str(), nobody->uid, nobody->gid), 0);
    const mode_t savedMask = ::umask(022);
    auto statOf = [](const fs::path& path) {
        struct stat status{};
        EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
        return status;
    };
    const fs::path document = out / "doc.psd";
    const std::vector<std::string> args = {(dir / "shot").string(), document.string()};

    const CliRun first = runCli(args, dir.path(), std::nullopt, {}, std::nullopt, {}, nobody);
    ASSERT_EQ(first.status, 0) << first.output;
    EXPECT_EQ(statOf(document).st_mode & 07777, 0644u);
    EXPECT_EQ(statOf(document).st_gid, nobody->gid);

    struct Case
    {
        mode_t mode;
        bool asNobody;
        mode_t expected;
        gid_t group;
    };
    const std::vector<Case> cases = {
        {0664, false, 0664, usersGroup},
        {0660, false, 0660, usersGroup},
        {0600, false, 0600, usersGroup},
        // Not a group of "nobody": the document is theirs, readable by their group as a new one.
        {0660, true, 0640, nobody->gid},
        {0600, true, 0600, nobody->gid},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(fmt::format("{:04o} {}", c.mode, c.asNobody ? "as nobody" : "as root"));
        ASSERT_EQ(::chown(document.c_str(), 0, usersGroup), 0);
        ASSERT_EQ(::chmod(document.c_str(), c.mode), 0);
        const ino_t before = statOf(document).st_ino;
        const CliRun run = runCli(args, dir.path(), std::nullopt, {}, std::nullopt, {},
                                  c.asNobody ? nobody : std::nullopt);
        EXPECT_EQ(run.status, 0) << run.output;
        EXPECT_FALSE(run.hasLine("ERROR")) << run.output;
        const struct stat written = statOf(document);
        EXPECT_NE(written.st_ino, before) << "the document was not replaced";
        EXPECT_EQ(written.st_mode & 07777, c.expected);
        EXPECT_EQ(written.st_gid, c.group);
        EXPECT_EQ(written.st_uid, c.asNobody ? nobody->uid : 0u);
    }
    ::umask(savedMask);
}

// In a sticky folder (/tmp and the like) only a file's owner, the folder's owner or root may
// replace it: a run over another user's document there is refused before the load, and leaves
// the document as it was. The owner's own run, and root's, replace it.
TEST(SharedFolder, AnotherUsersDocumentInAStickyFolderIsRefusedBeforeTheLoad)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root may run the program as another user";
    const std::optional<CliUser> nobody = nobodyUser();
    if (!nobody)
        GTEST_SKIP() << "no user 'nobody' here";
    const PelloraTest::TempDir dir("sticky");
    CliTest::writeStack(dir / "shot", "shot");
    for (const auto& entry : fs::recursive_directory_iterator(dir.path()))
        ASSERT_EQ(::chown(entry.path().c_str(), nobody->uid, nobody->gid), 0) << entry.path();
    ASSERT_EQ(::chown(dir.path().c_str(), nobody->uid, nobody->gid), 0);
    // Root's folder, open to all, sticky.
    const fs::path out = dir / "out";
    fs::create_directories(out);
    ASSERT_EQ(::chown(out.c_str(), 0, 0), 0);
    ASSERT_EQ(::chmod(out.c_str(), 01777), 0);
    const fs::path document = out / "doc.psd";

    struct Case
    {
        const char* label;
        uid_t owner;
        bool asNobody;
        bool replaced;
    };
    const std::vector<Case> cases = {
        {"root's document, run as nobody", 0, true, false},
        {"nobody's document, run as nobody", nobody->uid, true, true},
        {"nobody's document, run as root", nobody->uid, false, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.label);
        fs::remove(document);
        std::ofstream(document) << "a colleague's document";
        ASSERT_EQ(::chown(document.c_str(), c.owner, c.owner == 0 ? 0 : nobody->gid), 0);
        ASSERT_EQ(::chmod(document.c_str(), 0644), 0);
        struct stat before{};
        ASSERT_EQ(::stat(document.c_str(), &before), 0);
        const CliRun run = runCli({(dir / "shot").string(), document.string()}, dir.path(), std::nullopt, {},
                                  std::nullopt, {}, c.asNobody ? nobody : std::nullopt);
        struct stat after{};
        ASSERT_EQ(::stat(document.c_str(), &after), 0);
        if (c.replaced)
        {
            EXPECT_EQ(run.status, 0) << run.output;
            EXPECT_NE(after.st_ino, before.st_ino) << "the document was not replaced";
            continue;
        }
        EXPECT_EQ(run.status, 1) << run.output;
        EXPECT_TRUE(run.hasLine(fmt::format("Cannot replace '{}': it belongs to another user (uid 0), and in the "
                                            "folder '{}' (sticky, as /tmp is) only a file's owner may replace it",
                                            document.string(), out.string())))
            << run.output;
        EXPECT_FALSE(run.hasLine("Generating Matches")) << "refused only after the load\n" << run.output;
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_size, before.st_size);
    }
}
