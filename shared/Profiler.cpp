/*
 * Gives each thread a 32-bit number for trace events and renders one event as a trace-event JSON
 * object, which BasicProfiler joins with commas.
 */
#include "shared/Profiler.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <unistd.h>

uint32_t currentThreadNumber()
{
    // Hash the 4 bytes of the kernel thread id, least significant first.
    const uint32_t low = static_cast<uint32_t>(gettid());
    // FNV-1a over 64 bits with its standard offset basis and prime, cut to the low 32 bits on
    // return.
    uint64_t hash = 0xcbf29ce484222325ull;
    for (int i = 0; i < 4; ++i)
    {
        hash ^= (low >> (8 * i)) & 0xffu;
        hash *= 0x100000001b3ull;
    }
    return static_cast<uint32_t>(hash);
}

std::string formatTraceEvent(const TraceEvent& event)
{
    std::string name = event.name;
    // Swapping quotes keeps the name from ending the JSON string early.
    std::replace(name.begin(), name.end(), '"', '\'');
    // dur is end minus start, both in microseconds; doubled braces are fmt's literal braces.
    return fmt::format(R"({{"cat":"function","dur":{},"name":"{}","ph":"X","pid":0,"tid":{},"ts":{}}})",
                       event.end - event.start, name, event.thread, event.start);
}
