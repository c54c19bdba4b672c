#include "core/foundation/Platform.h"
#include "core/foundation/PlatformTestHook.h"

#include <fcntl.h>
#include <malloc.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/resource.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <clocale>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <string_view>
#include <tuple>

namespace Platform
{
namespace
{
std::mutex g_OverrideMutex;
std::optional<uint64_t> g_AvailableOverride;
std::optional<uint64_t> g_AddressSpaceOverride;

// Reads "<key>: <n> kB" from a /proc file; nullopt when absent.
std::optional<uint64_t> readKilobytes(const char* file, std::string_view key)
{
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line))
    {
        if (line.compare(0, key.size(), key) == 0 && line.size() > key.size() && line[key.size()] == ':')
        {
            std::istringstream fields(line.substr(key.size() + 1));
            uint64_t kb = 0;
            if (fields >> kb)
                return kb * 1024;
            return std::nullopt;
        }
    }
    return std::nullopt;
}

// The kind of a file from the mode stat gives.
std::filesystem::file_type typeOfMode(mode_t mode)
{
    using std::filesystem::file_type;
    if (S_ISREG(mode))
        return file_type::regular;
    if (S_ISDIR(mode))
        return file_type::directory;
    if (S_ISFIFO(mode))
        return file_type::fifo;
    if (S_ISCHR(mode))
        return file_type::character;
    if (S_ISBLK(mode))
        return file_type::block;
    if (S_ISSOCK(mode))
        return file_type::socket;
    if (S_ISLNK(mode))
        return file_type::symlink;
    return file_type::unknown;
}

// Why a file of mode `mode` is not a regular file; nullopt when it is.
std::optional<std::string> notRegularReason(mode_t mode)
{
    const std::filesystem::file_type type = typeOfMode(mode);
    if (type == std::filesystem::file_type::regular)
        return std::nullopt;
    return "it is " + std::string(fileKind(type)) + ", not a regular file";
}

std::string systemReason(int error)
{
    return error == ENOENT ? std::string("it does not exist") : std::string(std::strerror(error));
}

// Closes a descriptor when it leaves scope.
struct FileDescriptor
{
    int fd = -1;
    ~FileDescriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

// Opens `path` with `flags` without blocking on a FIFO, then checks that the opened file is a
// regular file: the check before opening alone would leave room for a swap.
std::optional<std::string> openRegular(const std::filesystem::path& path, int flags, FileDescriptor& file,
                                       bool mustExist = true)
{
    if (mustExist)
        if (auto reason = notRegularFileReason(path))
            return reason;
    file.fd = ::open(path.c_str(), flags | O_NONBLOCK | O_CLOEXEC, 0666);
    // A file to be made is missing for want of its folder: the system's words say that better.
    if (file.fd < 0)
        return mustExist ? systemReason(errno) : std::string(std::strerror(errno));
    struct stat status{};
    if (::fstat(file.fd, &status) != 0)
        return systemReason(errno);
    if (auto reason = notRegularReason(status.st_mode))
        return reason;
    // Reads and writes of a regular file block as usual.
    const int current = ::fcntl(file.fd, F_GETFL);
    if (current < 0 || ::fcntl(file.fd, F_SETFL, current & ~O_NONBLOCK) != 0)
        return systemReason(errno);
    return std::nullopt;
}
} // namespace

std::string_view fileKind(std::filesystem::file_type type)
{
    using std::filesystem::file_type;
    switch (type)
    {
    case file_type::regular:
        return "a regular file";
    case file_type::directory:
        return "a folder";
    case file_type::fifo:
        return "a FIFO";
    case file_type::socket:
        return "a socket";
    case file_type::block:
    case file_type::character:
        return "a device";
    case file_type::symlink:
        return "a symbolic link";
    default:
        return "a file of an unknown kind";
    }
}

std::optional<std::string> notRegularFileReason(const std::filesystem::path& path)
{
    struct stat status{};
    if (::stat(path.c_str(), &status) != 0)
        return systemReason(errno);
    return notRegularReason(status.st_mode);
}

std::optional<std::string> readRegularFile(const std::filesystem::path& path, std::string& text, size_t limit)
{
    text.clear();
    FileDescriptor file;
    if (auto reason = openRegular(path, O_RDONLY, file))
        return reason;
    char buffer[65536];
    while (text.size() < limit)
    {
        const size_t wanted = std::min(sizeof(buffer), limit - text.size());
        const ssize_t got = ::read(file.fd, buffer, wanted);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return systemReason(errno);
        if (got == 0)
            break;
        text.append(buffer, static_cast<size_t>(got));
    }
    return std::nullopt;
}

std::optional<std::string> writeRegularFile(const std::filesystem::path& path, std::string_view text)
{
    // A folder is left to the open below, whose reason ("Is a directory") the callers report.
    struct stat status{};
    if (::stat(path.c_str(), &status) == 0 && !S_ISDIR(status.st_mode))
        if (auto reason = notRegularReason(status.st_mode))
            return reason;
    FileDescriptor file;
    if (auto reason = openRegular(path, O_WRONLY | O_CREAT, file, false))
        return reason;
    // Truncated only once it is known to be a regular file.
    if (::ftruncate(file.fd, 0) != 0)
        return systemReason(errno);
    while (!text.empty())
    {
        const ssize_t written = ::write(file.fd, text.data(), text.size());
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0)
            return systemReason(errno);
        text.remove_prefix(static_cast<size_t>(written));
    }
    const int fd = file.fd;
    file.fd = -1;
    if (::close(fd) != 0)
        return systemReason(errno);
    return std::nullopt;
}

std::filesystem::path executablePath()
{
    std::error_code ec;
    auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec)
        return {};
    return path;
}

std::optional<uint64_t> processPrivateBytes()
{
    const auto anon = readKilobytes("/proc/self/status", "RssAnon");
    if (!anon)
        return std::nullopt;
    return *anon + readKilobytes("/proc/self/status", "VmSwap").value_or(0);
}

uint64_t availablePhysicalMemory()
{
    {
        std::lock_guard lock(g_OverrideMutex);
        if (g_AvailableOverride)
            return *g_AvailableOverride;
    }
    if (const auto available = readKilobytes("/proc/meminfo", "MemAvailable"); available && *available > 0)
        return *available;
    struct sysinfo info{};
    if (sysinfo(&info) != 0)
        return 0;
    return static_cast<uint64_t>(info.freeram) * info.mem_unit;
}

void releaseFreedMemory()
{
    // Under a sanitizer the heap is the sanitizer's: glibc's trim would walk arenas it keeps
    // for nothing, while other threads use them (the race detector crashes in it).
#if defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    malloc_trim(0);
#endif
}

uint64_t totalPhysicalMemory()
{
    struct sysinfo info{};
    if (sysinfo(&info) != 0)
        return 0;
    return static_cast<uint64_t>(info.totalram) * info.mem_unit;
}

namespace
{
std::optional<uint64_t> readNumber(const std::filesystem::path& file)
{
    std::ifstream in(file);
    uint64_t value = 0;
    if (in >> value)
        return value;
    return std::nullopt;
}

// A "<key> <value>" line of a cgroup's memory.stat.
std::optional<uint64_t> readStat(const std::filesystem::path& file, std::string_view key)
{
    std::ifstream in(file);
    std::string name;
    uint64_t value = 0;
    while (in >> name >> value)
        if (name == key)
            return value;
    return std::nullopt;
}

// Room under one cgroup's limit; nullopt for "max", a missing file or a limit so large that it
// stands for none. The usage counts the page cache, of which the inactive part is given back
// on demand, so that part is room too.
std::optional<uint64_t> roomUnder(const std::filesystem::path& folder, const char* limitFile, const char* usageFile,
                                  std::string_view inactiveKey)
{
    const auto limit = readNumber(folder / limitFile);
    if (!limit || *limit >= (uint64_t{1} << 62))
        return std::nullopt;
    uint64_t usage = readNumber(folder / usageFile).value_or(0);
    usage -= std::min(usage, readStat(folder / "memory.stat", inactiveKey).value_or(0));
    return *limit > usage ? *limit - usage : 0;
}

// The smallest room of a cgroup folder and the folders above it, up to `top`.
std::optional<uint64_t> smallestRoom(const std::filesystem::path& top, const std::string& path, const char* limitFile,
                                     const char* usageFile, std::string_view inactiveKey)
{
    std::optional<uint64_t> smallest;
    std::filesystem::path relative = std::filesystem::path(path).relative_path().lexically_normal();
    for (;;)
    {
        if (!relative.empty() && *relative.begin() == "..")
            return smallest; // a path outside the hierarchy names no folder of it
        if (const auto room = roomUnder(top / relative, limitFile, usageFile, inactiveKey))
            smallest = std::min(smallest.value_or(*room), *room);
        if (relative.empty() || relative == ".")
            return smallest;
        relative = relative.parent_path();
    }
}

// Room under a finite soft limit of `resource`, given what the process uses of it.
std::optional<uint64_t> rlimitRoom(int resource, const char* statusKey)
{
    rlimit limit{};
    if (getrlimit(resource, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return std::nullopt;
    const uint64_t used = readKilobytes("/proc/self/status", statusKey).value_or(0);
    const uint64_t cap = static_cast<uint64_t>(limit.rlim_cur);
    return cap > used ? cap - used : 0;
}
} // namespace

std::optional<uint64_t> cgroupMemoryRoom(std::string_view membership, const std::filesystem::path& hierarchy)
{
    std::optional<uint64_t> smallest;
    auto take = [&](std::optional<uint64_t> room) {
        if (room)
            smallest = std::min(smallest.value_or(*room), *room);
    };
    std::istringstream lines{std::string(membership)};
    std::string line;
    while (std::getline(lines, line))
    {
        // "<id>:<controllers>:<path>"; the path may hold colons itself.
        const size_t first = line.find(':');
        const size_t second = first == std::string::npos ? first : line.find(':', first + 1);
        if (second == std::string::npos)
            continue;
        const std::string id = line.substr(0, first);
        const std::string controllers = line.substr(first + 1, second - first - 1);
        const std::string path = line.substr(second + 1);
        if (id == "0" && controllers.empty())
            take(smallestRoom(hierarchy, path, "memory.max", "memory.current", "inactive_file"));
        else
        {
            std::istringstream names(controllers);
            std::string name;
            while (std::getline(names, name, ','))
                if (name == "memory")
                    take(smallestRoom(hierarchy / "memory", path, "memory.limit_in_bytes", "memory.usage_in_bytes",
                                      "total_inactive_file"));
        }
    }
    return smallest;
}

std::optional<uint64_t> addressSpaceRoom()
{
    {
        std::lock_guard lock(g_OverrideMutex);
        if (g_AddressSpaceOverride)
            return g_AddressSpaceOverride;
    }
    std::optional<uint64_t> room = rlimitRoom(RLIMIT_AS, "VmSize");
    if (const auto data = rlimitRoom(RLIMIT_DATA, "VmData"))
        room = std::min(room.value_or(*data), *data);
    return room;
}

ThreadPlan planThreads(std::optional<uint64_t> room, unsigned hardwareThreads)
{
    const unsigned hardware = std::max(hardwareThreads, 1u);
    if (!room)
        return {hardware, 8 * hardware, 0};
    constexpr uint64_t kRoomPerThread = uint64_t{256} << 20;
    constexpr uint64_t kRoomPerArena = uint64_t{1} << 30;
    ThreadPlan plan;
    plan.threads = static_cast<unsigned>(std::clamp<uint64_t>(*room / kRoomPerThread, 1, hardware));
    plan.heapArenas = static_cast<unsigned>(std::clamp<uint64_t>(*room / kRoomPerArena, 1, plan.threads));
    plan.stackBytes = std::clamp<uint64_t>(*room / 256, uint64_t{1} << 20, uint64_t{4} << 20);
    return plan;
}

void limitThreadResources(unsigned arenas, uint64_t stackBytes)
{
#if defined(__GLIBC__)
    mallopt(M_ARENA_MAX, static_cast<int>(std::max(arenas, 1u)));
    pthread_attr_t attributes;
    if (stackBytes > 0 && pthread_getattr_default_np(&attributes) == 0)
    {
        if (pthread_attr_setstacksize(&attributes, static_cast<size_t>(stackBytes)) == 0)
            pthread_setattr_default_np(&attributes);
        pthread_attr_destroy(&attributes);
    }
#else
    (void)arenas;
    (void)stackBytes;
#endif
}

uint64_t physicalMemoryRoom()
{
    uint64_t available = availablePhysicalMemory();
    if (available == 0)
        available = totalPhysicalMemory();
    std::ifstream file("/proc/self/cgroup");
    const std::string membership{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    if (const auto room = cgroupMemoryRoom(membership, "/sys/fs/cgroup"))
        available = std::min(available, *room);
    return available;
}

uint64_t availableMemory()
{
    const uint64_t physical = physicalMemoryRoom();
    const auto room = addressSpaceRoom();
    return room ? std::min(physical, *room) : physical;
}

std::string memoryLimitText()
{
    const auto megabytes = [](uint64_t bytes) { return std::to_string((bytes + (uint64_t{1} << 19)) >> 20); };
    // A limit that leaves more room than the machine has is not what an allocation ran into.
    const uint64_t physical = physicalMemoryRoom();
    const auto room = addressSpaceRoom();
    if (room && *room <= physical)
        for (const auto& [resource, name, option] : {std::tuple{RLIMIT_AS, "address-space", "-v"},
                                                      std::tuple{RLIMIT_DATA, "data-size", "-d"}})
        {
            rlimit limit{};
            if (getrlimit(resource, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
                return std::string("under the ") + name + " limit of " + megabytes(limit.rlim_cur) + " MB (ulimit " +
                       option + " " + std::to_string(limit.rlim_cur / 1024) + ")";
        }
    return "with " + megabytes(room ? std::min(*room, physical) : physical) + " MB of memory available";
}

void TestHook::setAvailablePhysicalMemory(std::optional<uint64_t> bytes)
{
    std::lock_guard lock(g_OverrideMutex);
    g_AvailableOverride = bytes;
}

void TestHook::setAddressSpaceRoom(std::optional<uint64_t> bytes)
{
    std::lock_guard lock(g_OverrideMutex);
    g_AddressSpaceOverride = bytes;
}

namespace
{
std::atomic<void (*)() noexcept> g_SignalCleanup{nullptr};

// Interrupt, termination, a closed terminal and quit from the keyboard.
constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

extern "C" void endOnSignal(int signal)
{
    if (auto cleanup = g_SignalCleanup.load())
        cleanup();
    // The default action ends the process, so its status tells which signal it was.
    struct sigaction standard{};
    standard.sa_handler = SIG_DFL;
    sigemptyset(&standard.sa_mask);
    sigaction(signal, &standard, nullptr);
    raise(signal);
}
} // namespace

void installWriteSignalHandling(void (*cleanup)() noexcept)
{
    g_SignalCleanup.store(cleanup);
    struct sigaction ignore{};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGXFSZ, &ignore, nullptr);

    struct sigaction handler{};
    handler.sa_handler = endOnSignal;
    sigemptyset(&handler.sa_mask);
    // One cleanup at a time: the other signals wait until the process has ended.
    for (const int signal : kEndingSignals)
        sigaddset(&handler.sa_mask, signal);
    for (const int signal : kEndingSignals)
    {
        // A signal the parent ignores (nohup, a background job of a script) stays ignored.
        struct sigaction inherited{};
        if (sigaction(signal, nullptr, &inherited) == 0 && inherited.sa_handler == SIG_IGN)
            continue;
        sigaction(signal, &handler, nullptr);
    }
}

void runWriteCleanup() noexcept
{
    if (auto cleanup = g_SignalCleanup.load())
        cleanup();
}

std::string formatLocalTime(std::time_t time, const char* format)
{
    std::tm local{};
    localtime_r(&time, &local);
    // strftime follows LC_TIME; the C++ locale here is the classic one unless a
    // program changes the C locale, which none of ours does.
    char buffer[128];
    const size_t n = std::strftime(buffer, sizeof(buffer), format, &local);
    return std::string(buffer, n);
}
} // namespace Platform
