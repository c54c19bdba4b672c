#pragma once

#include "shared/Cancellation.h"
#include "shared/DeferredOutput.h"
#include "shared/ThreadStart.h"

#include <tbb/global_control.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>
#include <tbb/task_group.h>

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <iterator>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace parallelDetail
{
// Hand-offs the race detector cannot see inside oneTBB; nothing in other builds.
inline void release(void* sync)
{
#if defined(__SANITIZE_THREAD__)
    __tsan_release(sync);
#else
    (void)sync;
#endif
}

inline void acquire(void* sync)
{
#if defined(__SANITIZE_THREAD__)
    __tsan_acquire(sync);
#else
    (void)sync;
#endif
}

// The place a task body is kept in. oneTBB copies a body into task memory of its own, runs
// it on another thread and reuses that memory for later bodies, all inside the library: the
// place orders whatever ended there before each body made in it.
class HandOverPlace
{
protected:
    HandOverPlace() { acquire(this); }
    HandOverPlace(const HandOverPlace&) { acquire(this); }
    HandOverPlace& operator=(const HandOverPlace&) = delete;
    ~HandOverPlace() { release(this); }

    // The body is made: its run sees it whole, with all the maker did before.
    void handOver() { release(this); }
    // The run begins.
    void takeOver() const { acquire(const_cast<HandOverPlace*>(this)); }
};

// A task body for oneTBB: making it happens before every run of it, its end before the next
// body made in the same memory. Races inside the body itself stay visible.
template <typename Fn>
class HandedOver : private HandOverPlace
{
public:
    explicit HandedOver(Fn fn) : m_Fn(std::move(fn)) { handOver(); }
    HandedOver(const HandedOver& other) : HandOverPlace(), m_Fn(other.m_Fn) { handOver(); }
    HandedOver(HandedOver&& other) noexcept : HandOverPlace(), m_Fn(std::move(other.m_Fn)) { handOver(); }
    HandedOver& operator=(const HandedOver&) = delete;
    HandedOver& operator=(HandedOver&&) = delete;

    template <typename... Args>
    void operator()(Args&&... args) const
    {
        takeOver();
        m_Fn(std::forward<Args>(args)...);
    }

private:
    Fn m_Fn;
};
} // namespace parallelDetail

// Threads a pool of the system may use: the hardware's, or fewer where the program has limited
// its parallelism (to fit a memory limit).
inline std::size_t parallelThreads()
{
    return tbb::global_control::active_value(tbb::global_control::max_allowed_parallelism);
}

// Ends a loop that ran inside a parallel task whose group failed: its remaining tasks were
// skipped, so whatever the caller would do with its results must not happen. The failure of
// the group is what reaches the group's caller; this exception never gets that far.
class ParallelWorkAbandoned : public std::exception
{
public:
    const char* what() const noexcept override { return "Parallel work cut short by a failure around it"; }
};

// The one parallel for-each of the system. Runs fn(i) for i in [0, count) on the
// oneTBB pool; the first exception thrown by a task cancels the rest and is
// rethrown here, in the caller. Each task works for the caller's deferred output and
// under the caller's stop scope. A pool thread that cannot start raises ThreadStartFailed.
// Called from a task of an outer loop that fails meanwhile, it skips what has not started and
// raises ParallelWorkAbandoned instead of returning.
template <typename Fn>
void parallelForEach(std::size_t count, Fn&& fn)
{
    if (count == 0)
        return;
    DeferredOutput* const output = DeferredOutput::current();
    const StopScope* const stop = StopScope::current();
    // The pool hands tasks over inside the uninstrumented oneTBB library: the body is made
    // before every task (HandedOver), every task ends before the return. Tasks stay
    // unordered among themselves.
    char finished = 0;
    struct Collect
    {
        char* sync;
        ~Collect() { parallelDetail::acquire(sync); }
    } collect{&finished};
    const parallelDetail::HandedOver body([&fn, &finished, output, stop](std::size_t i) {
        struct Finish
        {
            char* sync;
            ~Finish() { parallelDetail::release(sync); }
        } finish{&finished};
        DeferredOutputScope scope(output);
        StopScopeCarrier carrier(stop);
        fn(i);
    });
    // The pool starts its threads when first asked for work: one it cannot start ends the loop.
    startingThreads([&] { tbb::parallel_for(std::size_t{0}, count, body); });
    // Cancelled from outside, oneTBB returns as if every task had run.
    if (tbb::is_current_task_group_canceling())
        throw ParallelWorkAbandoned();
}

// Runs fn(element) for every element of a random-access range.
template <typename Range, typename Fn>
void parallelForEachItem(Range&& range, Fn&& fn)
{
    auto first = std::begin(range);
    const std::size_t count = static_cast<std::size_t>(std::distance(first, std::end(range)));
    parallelForEach(count, [&](std::size_t i) { fn(first[i]); });
}

// Runs produce(i) for i in [0, count) concurrently and consume(i, result) in index
// order on the calling thread, as soon as item i and every item before it are done.
// Items start in index order while the weights of the items in flight stay within
// `budget` (one item always runs). Whatever an item logs is held back and given out
// just before it is consumed, so the output reads as if the items ran one after
// another. An item's exception reaches the caller in its turn, after its output and
// after every earlier item was consumed; later items are not started, and those that
// run stop at their next unit of work (throwIfStopped). Once the caller's stop scope
// asks to stop, nothing more starts or is consumed and the call ends with TaskCancelled.
//
// The calling thread runs every item that no worker has taken up by its turn, so the
// items end even when the pool has no thread to spare (one thread in all, or a small
// arena whose threads all wait).
template <typename Result, typename Produce, typename Consume>
void parallelInOrder(std::size_t count, const std::vector<std::uint64_t>& weights, std::uint64_t budget,
                     Produce&& produce, Consume&& consume)
{
    struct Item
    {
        std::optional<Result> result;
        std::exception_ptr error;
        DeferredOutput output;
        std::atomic<bool> taken{false};
        bool done = false;
    };
    std::vector<Item> items(count);
    std::mutex mutex;
    std::condition_variable finished;
    // The lowest index of an item that failed: every later item stops.
    std::atomic<std::size_t> firstFailed{count};
    // The call is left (an error, a refused thread start, a stop): every item stops.
    std::atomic<bool> leaving{false};
    const StopScope* const callerStop = StopScope::current();
    // Tasks are handed over inside the uninstrumented oneTBB library: as in
    // parallelForEach, making a task happens before it runs (HandedOver), and every
    // task ends before the items go away.
    char ended = 0;
    tbb::task_group group;
    // Every started task ends before the items go away, on every way out. What still runs
    // then is stopped at its next unit, and no item starts any more: a queued task the wait
    // would run finds its item taken (after a refused thread start, an item begun here
    // would start more threads, and oneTBB may never return from it).
    struct Join
    {
        tbb::task_group& group;
        std::vector<Item>& items;
        std::atomic<bool>& leaving;
        char* ended;
        ~Join()
        {
            leaving = true;
            for (Item& item : items)
                item.taken.exchange(true);
            group.wait();
            parallelDetail::acquire(ended);
        }
    } join{group, items, leaving, &ended};

    auto run = [&](std::size_t index) {
        Item& item = items[index];
        {
            DeferredOutputScope scope(&item.output);
            const StopScope stop([&firstFailed, &leaving, index] { return leaving.load() || firstFailed.load() < index; },
                                 callerStop);
            try
            {
                throwIfStopped();
                item.result.emplace(produce(index));
            }
            catch (...)
            {
                item.error = std::current_exception();
                std::size_t failed = firstFailed.load();
                while (index < failed && !firstFailed.compare_exchange_weak(failed, index))
                {
                }
            }
        }
        {
            std::lock_guard lock(mutex);
            item.done = true;
        }
        finished.notify_all();
    };

    std::size_t next = 0;
    std::uint64_t inFlight = 0;
    for (std::size_t i = 0; i < count; ++i)
    {
        // Asked to stop: nothing more is started or consumed.
        if (callerStop && callerStop->stopRequested())
            throw TaskCancelled();
        while (next < count && (next == i || inFlight + weights[next] <= budget))
        {
            inFlight += weights[next];
            const std::size_t index = next++;
            startingThreads([&] {
                group.run(parallelDetail::HandedOver([&, index] {
                    if (!items[index].taken.exchange(true))
                        run(index);
                    parallelDetail::release(&ended);
                }));
            });
        }
        if (!items[i].taken.exchange(true))
            run(i);
        {
            std::unique_lock lock(mutex);
            finished.wait(lock, [&] { return items[i].done; });
        }
        inFlight -= weights[i];
        items[i].output.replay();
        if (items[i].error)
        {
            // Nothing new starts; what runs stops in the guard, and its output is dropped.
            std::rethrow_exception(items[i].error);
        }
        consume(i, std::move(*items[i].result));
        items[i].result.reset();
    }
}
