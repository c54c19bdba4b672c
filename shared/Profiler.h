#pragma once

#include <chrono>
#include <cstdint>
#include <fstream>
#include <mutex>
#include <ostream>
#include <string>

struct TraceEvent
{
    std::string name;
    int64_t start = 0; // microseconds
    int64_t end = 0;   // microseconds
    uint32_t thread = 0;
};

// Low 32 bits of the FNV-1a hash of the current thread's identifier.
uint32_t currentThreadNumber();

// Renders one event as compact trace-event JSON (double quotes in the name become apostrophes).
std::string formatTraceEvent(const TraceEvent& event);

// One profiler per tag: the core's and the document library's share no state.
template <typename Tag>
class BasicProfiler
{
public:
    static BasicProfiler& getInstance()
    {
        static BasicProfiler instance;
        return instance;
    }

    void writeProfile(const TraceEvent& event)
    {
        std::lock_guard lock(m_Mutex);
        std::ostream& out = m_Sink ? *m_Sink : m_Output;
        if (eventCount > 0)
            out << ",";
        ++eventCount;
        out << formatTraceEvent(event);
        out.flush();
    }

    // Nothing in the programs opens a trace sink; tests redirect it here.
    void setSinkForTesting(std::ostream* sink)
    {
        std::lock_guard lock(m_Mutex);
        m_Sink = sink;
        eventCount = 0;
    }

private:
    BasicProfiler() = default;
    int eventCount = 0;
    std::ofstream m_Output; // never opened: events are counted and dropped
    std::ostream* m_Sink = nullptr;
    mutable std::mutex m_Mutex;
};

template <typename Tag>
class BasicProfileScope
{
public:
    explicit BasicProfileScope(const char* scopeName)
        : name(scopeName),
          start(std::chrono::duration_cast<std::chrono::nanoseconds>(
                    std::chrono::steady_clock::now().time_since_epoch())
                    .count())
    {
    }
    BasicProfileScope(const BasicProfileScope&) = delete;
    BasicProfileScope& operator=(const BasicProfileScope&) = delete;

    ~BasicProfileScope()
    {
        if (!stopped)
            stop();
    }

    void stop()
    {
        const int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                std::chrono::steady_clock::now().time_since_epoch())
                                .count();
        BasicProfiler<Tag>::getInstance().writeProfile(TraceEvent{name, start / 1000, now / 1000, currentThreadNumber()});
        stopped = true;
    }

    const char* name;
    int64_t start;
    bool stopped = false;
};
