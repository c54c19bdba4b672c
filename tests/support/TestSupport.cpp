/*
 * Implements the test helpers declared in TestSupport.h: temporary folders, a cap on the address
 * space, a FIFO with a watchdog thread, file attribute marks, and snapshots of a folder tree. Each
 * class does its work in its constructor and undoes or stops it in its destructor, so a failing
 * assertion still leaves the process and file system as they were. A FIFO's watchdog thread shares
 * the stop and released flags with its owner.
 */
#include "tests/support/TestSupport.h"

#include <fcntl.h>
#include <signal.h>
#include <linux/fs.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

namespace PelloraTest
{

namespace fs = std::filesystem;

TempDir::TempDir(const std::string& prefix)
{
    // mkdtemp replaces the six trailing X's in place, so the pattern has to be a writable buffer.
    std::string pattern = (fs::temp_directory_path() / (prefix + "-XXXXXX")).string();
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("Could not create a temporary folder " + pattern + ": " + std::strerror(errno));
    m_Path = pattern;
}

TempDir::~TempDir()
{
    // The error_code overloads keep the destructor from throwing; rights come back first, or
    // remove_all could fail on a folder a test locked.
    std::error_code ec;
    fs::permissions(m_Path, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(m_Path, ec);
}

AddressSpaceLimit::AddressSpaceLimit(std::uint64_t room)
{
    rlimit limit{};
    // Under a sanitizer, or when the limit can't be read, m_Active stays false and nothing is
    // limited.
    if (kSanitized || getrlimit(RLIMIT_AS, &limit) != 0)
        return;
    std::ifstream status("/proc/self/status");
    std::string line;
    std::uint64_t mapped = 0;
    while (std::getline(status, line))
        if (line.rfind("VmSize:", 0) == 0)
            mapped = std::stoull(line.substr(7)) * 1024;
    // The soft limit may not exceed the hard one, so if it can't fit, or VmSize was missing,
    // nothing is changed.
    if (mapped == 0 || (limit.rlim_max != RLIM_INFINITY && mapped + room > limit.rlim_max))
        return;
    m_Soft = limit.rlim_cur;
    limit.rlim_cur = static_cast<rlim_t>(mapped + room);
    m_Active = setrlimit(RLIMIT_AS, &limit) == 0;
}

AddressSpaceLimit::~AddressSpaceLimit()
{
    rlimit limit{};
    if (m_Active && getrlimit(RLIMIT_AS, &limit) == 0)
    {
        // Only the soft limit is put back; the hard limit is the one just read.
        limit.rlim_cur = static_cast<rlim_t>(m_Soft);
        setrlimit(RLIMIT_AS, &limit);
    }
}

Fifo::Fifo(std::filesystem::path path, std::chrono::milliseconds patience) : m_Path(std::move(path))
{
    // mkfifo fails if anything already exists at the path.
    if (::mkfifo(m_Path.c_str(), 0644) != 0)
        throw std::runtime_error("Could not make the FIFO " + m_Path.string() + ": " + std::strerror(errno));
    ::signal(SIGPIPE, SIG_IGN);
    // The thread captures this, so the destructor must join it before the members go.
    m_Watch = std::thread([this, patience] {
        const auto deadline = std::chrono::steady_clock::now() + patience;
        while (!m_Stop.load())
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            // Until the deadline the thread only checks the stop flag every 20 ms.
            if (std::chrono::steady_clock::now() < deadline)
                continue;
            // Opened for reading and writing, a FIFO never blocks, and it releases an opener of either end.
            const int fd = ::open(m_Path.c_str(), O_RDWR | O_NONBLOCK);
            if (fd < 0)
                continue;
            struct stat status{};
            // A code under test that replaced the FIFO by a file is not waiting on it.
            if (::fstat(fd, &status) == 0 && S_ISFIFO(status.st_mode))
            {
                m_Released.store(true);
                // Holding both ends open a little longer gives the released opener time to get
                // past its open.
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            ::close(fd);
        }
    });
}

Fifo::~Fifo()
{
    m_Stop.store(true);
    m_Watch.join();
}

FileMark::FileMark(std::filesystem::path path, Kind kind)
    : m_Path(std::move(path)), m_Flag(kind == Kind::Immutable ? FS_IMMUTABLE_FL : FS_APPEND_FL)
{
    m_Active = setMark(true);
}

FileMark::~FileMark()
{
    if (m_Active)
        setMark(false);
}

bool FileMark::setMark(bool on) const
{
    // O_NONBLOCK keeps the open from hanging when the path is a FIFO.
    const int fd = ::open(m_Path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    int flags = 0;
    bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (done)
    {
        // Only m_Flag's bit is set or cleared; the other attribute bits stay as read.
        flags = on ? (flags | m_Flag) : (flags & ~m_Flag);
        done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return done;
}

std::set<std::filesystem::path> entriesBelow(const std::filesystem::path& root)
{
    std::set<std::filesystem::path> entries;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root))
        entries.insert(entry.path());
    return entries;
}

std::vector<std::filesystem::path> changesBelow(const std::filesystem::path& root,
                                                const std::set<std::filesystem::path>& before)
{
    const std::set<std::filesystem::path> after = entriesBelow(root);
    std::vector<std::filesystem::path> changes;
    // Both sets are sorted, so one pass yields added and removed paths: before {a, b} and after
    // {b, c} give {a, c}.
    std::set_symmetric_difference(before.begin(), before.end(), after.begin(), after.end(),
                                  std::back_inserter(changes));
    return changes;
}

} // namespace PelloraTest
