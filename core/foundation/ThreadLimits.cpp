#include "core/foundation/ThreadLimits.h"

#include "core/foundation/Logger.h"
#include "core/foundation/Platform.h"

#include "shared/Parallel.h"
#include "shared/ThreadStart.h"

#include <OpenEXR/ImfThreading.h>
#include <OpenImageIO/imageio.h>
#include <OpenImageIO/thread.h>
#include <tbb/global_control.h>
#include <tbb/task_group.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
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

// Ends the process after a refused thread start where the run cannot end by unwinding: the
// Error once, any write's temporary file removed, and no destructor of the process run under
// threads that still run (or under a library pool left half started).
[[noreturn]] void endRunForRefusedStart(const std::string& text)
{
    // Several threads may be refused at once: one ends the process, the others wait for it.
    if (g_Ending.exchange(true))
        for (;;)
            ::pause();
    try
    {
        // Printed now, not held for a task's turn that never comes.
        const DeferredOutputScope direct(nullptr);
        Logger::getInstance().log(LogLevel::Error, "Pellora", "{}", text);
    }
    catch (...)
    {
        // An Error is raised once it is out.
    }
    Platform::runWriteCleanup();
    std::cout.flush();
    std::fflush(nullptr);
    std::_Exit(1);
}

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
    endRunForRefusedStart(*text);
}

// Starts every worker of oneTBB's pool now, while nothing else runs. oneTBB starts its workers
// when work is handed to it, and one the system refuses there leaves it unusable: every later
// hand-over of work, in any thread, waits for ever. Started here, the pool never starts a thread
// again (its workers stay for the life of the process), so a refused start can only end the
// run here, in order. Each worker takes one task that holds it until all have come.
void startPoolWorkers()
{
    const std::size_t workers = std::max<std::size_t>(parallelThreads(), 1) - 1;
    if (workers == 0)
        return;
    struct Gathering
    {
        std::mutex mutex;
        std::condition_variable changed;
        std::size_t arrived = 0;
        bool released = false;
    };
    // Kept when a start is refused: the tasks already handed over may still run then, and the
    // group cannot be waited for.
    auto* gathering = new Gathering;
    auto* group = new tbb::task_group;
    const auto release = [gathering] {
        {
            std::lock_guard lock(gathering->mutex);
            gathering->released = true;
        }
        gathering->changed.notify_all();
    };
    try
    {
        startingThreads([&] {
            for (std::size_t i = 0; i < workers; ++i)
                group->run([gathering] {
                    std::unique_lock lock(gathering->mutex);
                    ++gathering->arrived;
                    gathering->changed.notify_all();
                    gathering->changed.wait(lock, [gathering] { return gathering->released; });
                });
        });
    }
    catch (...)
    {
        release();
        throw;
    }
    {
        // The calling thread takes no task: only workers can gather. A pool that does not give
        // all of them (a machine too busy to start them soon) is let go; its workers come later.
        std::unique_lock lock(gathering->mutex);
        gathering->changed.wait_for(lock, std::chrono::seconds(20),
                                    [&] { return gathering->arrived == workers; });
    }
    release();
    group->wait();
    delete group;
    delete gathering;
}
// The pools of the image library, its EXR reader and the parallel loops, whole.
void startPools()
{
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
    startPoolWorkers();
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
    try
    {
        startPools();
    }
    catch (const std::exception& error)
    {
        // A pool left half started may not even be taken down at the process's end.
        if (isThreadStartFailure(error))
            endRunForRefusedStart(errorText(error));
        throw;
    }
    const std::size_t threads = parallelThreads();
    Logger::getInstance().log(LogLevel::Debug, "Pellora", "The image library reads in the calling threads, its EXR "
                                                          "reader with {} threads",
                              threads > 1 ? threads : 0);
}