#include "core/foundation/ThreadLimits.h"

#include "core/foundation/Logger.h"
#include "core/foundation/Platform.h"

#include <OpenImageIO/imageio.h>
#include <tbb/global_control.h>

#include <algorithm>
#include <memory>
#include <system_error>
#include <thread>

void fitThreadsToMemoryLimits()
{
    const auto room = Platform::addressSpaceRoom();
    if (!room)
        return;
    const unsigned hardware = std::max(std::thread::hardware_concurrency(), 1u);
    const Platform::ThreadPlan plan = Platform::planThreads(room, hardware);
    // The image library starts a thread per core before it takes its size: without room for
    // those it cannot read at all (and waits forever on the threads it did start).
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
    try
    {
        // Pools start here: -1 keeps the EXR reader's work in the calling thread.
        OIIO::attribute("threads", static_cast<int>(plan.threads));
        OIIO::attribute("exr_threads", plan.threads > 1 ? static_cast<int>(plan.threads) : -1);
    }
    catch (const std::system_error& e)
    {
        // The run goes on; whatever cannot start later ends it with its Error.
        Logger::getInstance().log(LogLevel::Warning, "Pellora", "Unable to start the threads of the image library: {}",
                                  e.what());
    }
    Logger::getInstance().log(LogLevel::Debug, "Pellora",
                              "Memory limit: {:.0f} MB of address space left, {} threads per pool",
                              static_cast<double>(*room) / 1024.0 / 1024.0, plan.threads);
}
