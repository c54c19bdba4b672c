#pragma once

#include <functional>
#include <mutex>
#include <utility>
#include <vector>

// Output held back for a task that runs beside others, given out later in the
// order the tasks would have run one after another. While a thread works for such
// a task, the loggers hand their lines here instead of printing them; the parallel
// helper carries the task's output into every task it starts on the task's behalf.
class DeferredOutput
{
public:
    void add(std::function<void()> emit)
    {
        std::lock_guard lock(m_Mutex);
        m_Emits.push_back(std::move(emit));
    }

    // Gives out everything held, in the order it came; nothing is held afterwards.
    void replay()
    {
        std::vector<std::function<void()>> emits;
        {
            std::lock_guard lock(m_Mutex);
            emits.swap(m_Emits);
        }
        for (auto& emit : emits)
            emit();
    }

    // The output this thread works for, or null when it prints directly.
    static DeferredOutput*& current()
    {
        thread_local DeferredOutput* output = nullptr;
        return output;
    }

private:
    std::mutex m_Mutex;
    std::vector<std::function<void()>> m_Emits;
};

// Makes `output` this thread's deferred output for the scope (null: print directly).
class DeferredOutputScope
{
public:
    explicit DeferredOutputScope(DeferredOutput* output) : m_Previous(DeferredOutput::current())
    {
        DeferredOutput::current() = output;
    }
    ~DeferredOutputScope() { DeferredOutput::current() = m_Previous; }
    DeferredOutputScope(const DeferredOutputScope&) = delete;
    DeferredOutputScope& operator=(const DeferredOutputScope&) = delete;

private:
    DeferredOutput* m_Previous;
};
