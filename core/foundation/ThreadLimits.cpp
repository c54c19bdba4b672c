#include "core/foundation/ThreadLimits.h"

#include "core/foundation/Logger.h"
#include "core/foundation/Platform.h"

#include "shared/Parallel.h"
#include "shared/ThreadStart.h"

#include <OpenEXR/ImfThreading.h>
#include <OpenImageIO/imageio.h>
#include <OpenImageIO/thread.h>
#include <tbb/global_control.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace
{
std::terminate_handler g_PreviousTerminate = nullptr;
std::atomic<bool> g_Ending{false};

// A library thread that starts others (oneTBB's workers wake each other) cannot pass a refused
// start on to anyone: it ends the process instead. The run ends as any refused start ends it.
[[noreturn]] void endOnRefusedThreadStart()
{
    std::optional<std::string> text;
    if (const std::exception_ptr current = std::current_exception())
    {
        try
        {
            std::rethrow_exception(current);
        }
        catch (const std::exception& error)
        {
            if (isThreadStartFailure(error))
                text = errorText(error);
        }
        catch (...)
        {
        }
    }
    if (!text)
    {
        if (g_PreviousTerminate)
            g_PreviousTerminate();
        std::abort();
    }
    // Several threads may be refused at once: one ends the process, the others wait for it.
    if (g_Ending.exchange(true))
        for (;;)
            ::pause();
    try
    {
        // Printed now, not held for a task's turn that never comes.
        const DeferredOutputScope direct(nullptr);
        Logger::getInstance().log(LogLevel::Error, "Pellora", "{}", *text);
    }
    catch (...)
    {
        // An Error is raised once it is out.
    }
    Platform::runWriteCleanup();
    std::cout.flush();
    std::fflush(nullptr);
    // Other threads still run: no destructor of the process may run under them.
    std::_Exit(1);
}
} // namespace

void fitThreadsToMemoryLimits()
{
    const auto room = Platform::addressSpaceRoom();
    if (!room)
        return;
    const unsigned hardware = std::max(std::thread::hardware_concurrency(), 1u);
    const Platform::ThreadPlan plan = Platform::planThreads(room, hardware);
    // Without room for the stacks of a thread per core besides the images, nothing can be read.
    const uint64_t needed = hardware * plan.stackBytes + (uint64_t{16} << 20);
    if (*room < needed)
        Logger::getInstance().log(LogLevel::Error, "Pellora",
                                  "Not enough memory to start, {}: {:.0f} MB of address space are left, at least "
                                  "{:.0f} MB are needed",
                                  Platform::memoryLimitText(), static_cast<double>(*room) / 1024.0 / 1024.0,
                                  static_cast<double>(needed) / 1024.0 / 1024.0);
    Platform::limitThreadResources(plan.heapArenas, plan.stackBytes);
    // The controls hold for as long as they live: to the end of the program.
    static const auto threads =
        std::make_unique<tbb::global_control>(tbb::global_control::max_allowed_parallelism, plan.threads);
    static const auto stack =
        std::make_unique<tbb::global_control>(tbb::global_control::thread_stack_size, plan.stackBytes);
    Logger::getInstance().log(LogLevel::Debug, "Pellora",
                              "Memory limit: {:.0f} MB of address space left, {} threads per pool",
                              static_cast<double>(*room) / 1024.0 / 1024.0, plan.threads);
}

void startLibraryThreads()
{
    static std::once_flag installed;
    std::call_once(installed, [] { g_PreviousTerminate = std::set_terminate(endOnRefusedThreadStart); });
    const int threads = static_cast<int>(std::max<std::size_t>(parallelThreads(), 1));
    startingThreads([&] {
        // The image library's pool starts a worker per core when first used (a TIFF read uses
        // it, whatever the thread count asked for), and one that the system refuses leaves it
        // waiting for ever on those that started. Made here with the single worker it starts
        // at least, it either starts whole or not at all; then its work stays in the calling
        // threads, which our own pool runs in parallel.
        static std::once_flag made;
        std::call_once(made, [] {
            const char* given = std::getenv("OPENIMAGEIO_THREADS");
            const std::optional<std::string> kept = given ? std::optional<std::string>(given) : std::nullopt;
            ::setenv("OPENIMAGEIO_THREADS", "1", 1);
            struct Restore
            {
                const std::optional<std::string>& kept;
                ~Restore()
                {
                    if (kept)
                        ::setenv("OPENIMAGEIO_THREADS", kept->c_str(), 1);
                    else
                        ::unsetenv("OPENIMAGEIO_THREADS");
                }
            } restore{kept};
            OIIO::default_thread_pool();
        });
        OIIO::attribute("threads", 1);
        // The EXR reader's pool is started whole here; the library only asks it for the same
        // size later, which starts nothing. -1 keeps its work in the calling thread.
        OIIO::attribute("exr_threads", threads > 1 ? threads : -1);
        Imf::setGlobalThreadCount(threads > 1 ? threads : 0);
    });
    Logger::getInstance().log(LogLevel::Debug, "Pellora", "The image library reads in the calling threads, its EXR "
                                                          "reader with {} threads",
                              threads > 1 ? threads : 0);
}
