#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace Tavlix::Internal
{
// Fixed-size pool with a first-in, first-out queue. A stopping pool still runs
// every task already queued before its workers end.
class ThreadPool
{
public:
    // Starts numThreads workers; 0 is taken as one, so a pool always runs its tasks. When the
    // system refuses a thread, the pool runs with those that started (raises ThreadStartFailed
    // when none did).
    explicit ThreadPool(uint64_t numThreads);
    ~ThreadPool();

    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    // Queues fn; the future is ready once fn has run and holds what it threw.
    template <typename Fn>
    std::future<void> enqueue(Fn&& fn)
    {
        auto task = std::make_shared<std::packaged_task<void()>>(std::forward<Fn>(fn));
        std::future<void> result = task->get_future();
        {
            std::lock_guard lock(m_Mutex);
            if (m_Stop)
                throw std::runtime_error("enqueue on stopped ThreadPool");
            m_Tasks.emplace_back([task]() { (*task)(); });
        }
        m_Condition.notify_one();
        return result;
    }

    std::size_t size() const { return m_Workers.size(); }

private:
    void workerLoop();
    void stopAndJoin();

    std::vector<std::thread> m_Workers;
    std::deque<std::function<void()>> m_Tasks;
    std::mutex m_Mutex;
    std::condition_variable m_Condition;
    bool m_Stop = false;
};
} // namespace Tavlix::Internal
