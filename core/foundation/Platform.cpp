#include "core/foundation/Platform.h"
#include "core/foundation/PlatformTestHook.h"

#include <signal.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#include <atomic>
#include <clocale>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string_view>

namespace Platform
{
namespace
{
std::mutex g_OverrideMutex;
std::optional<uint64_t> g_AvailableOverride;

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
} // namespace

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

uint64_t totalPhysicalMemory()
{
    struct sysinfo info{};
    if (sysinfo(&info) != 0)
        return 0;
    return static_cast<uint64_t>(info.totalram) * info.mem_unit;
}

void TestHook::setAvailablePhysicalMemory(std::optional<uint64_t> bytes)
{
    std::lock_guard lock(g_OverrideMutex);
    g_AvailableOverride = bytes;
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
