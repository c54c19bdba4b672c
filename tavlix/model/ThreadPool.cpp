#include "tavlix/model/ThreadPool.h"

#include "shared/ThreadStart.h"

#include <algorithm>
#include <system_error>

namespace Tavlix::Internal
{
ThreadPool::ThreadPool(uint64_t numThreads)
{
    // Zero workers would never run a task.
    numThreads = std::max<uint64_t>(numThreads, 1);
    m_Workers.reserve(numThreads);
    try
    {
        for (uint64_t i = 0; i < numThreads; ++i)
        {
            try
            {
                m_Workers.emplace_back([this]() { workerLoop(); });
            }
            catch (const std::system_error&)
            {
                // Under a memory or process limit the system may refuse more threads: the
                // workers that started run every task.
                if (m_Workers.empty())
                    rethrowNamingThreadStart();
                break;
            }
        }
    }
    catch (...)
    {
        // Never leave started workers running unjoined.
        stopAndJoin();
        throw;
    }
}

ThreadPool::~ThreadPool()
{
    stopAndJoin();
}

void ThreadPool::stopAndJoin()
{
    {
        std::lock_guard lock(m_Mutex);
        m_Stop = true;
    }
    m_Condition.notify_all();
    for (std::thread& worker : m_Workers)
        if (worker.joinable())
            worker.join();
}

void ThreadPool::workerLoop()
{
    std::unique_lock lock(m_Mutex);
    while (true)
    {
        m_Condition.wait(lock, [this]() { return m_Stop || !m_Tasks.empty(); });
        if (m_Stop && m_Tasks.empty())
            return;
        std::function<void()> task = std::move(m_Tasks.front());
        m_Tasks.pop_front();
        lock.unlock();
        // A packaged task keeps what it throws in its future.
        task();
        task = nullptr;
        lock.lock();
    }
}
} // namespace Tavlix::Internal
