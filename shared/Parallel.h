#pragma once

#include <tbb/parallel_for.h>

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif

#include <cstddef>
#include <iterator>
#include <utility>

// The one parallel for-each of the system. Runs fn(i) for i in [0, count) on the
// oneTBB pool; the first exception thrown by a task cancels the rest and is
// rethrown here, in the caller.
template <typename Fn>
void parallelForEach(std::size_t count, Fn&& fn)
{
    if (count == 0)
        return;
#if defined(__SANITIZE_THREAD__)
    // The pool hands tasks over inside the uninstrumented oneTBB library; tell the
    // race detector what parallel_for guarantees: the call happens before every task,
    // every task happens before the return. Tasks stay unordered among themselves.
    char started = 0, finished = 0;
    struct Finish
    {
        char* sync;
        ~Finish() { __tsan_release(sync); }
    };
    struct Collect
    {
        char* sync;
        ~Collect() { __tsan_acquire(sync); }
    } collect{&finished};
    __tsan_release(&started);
    tbb::parallel_for(std::size_t{0}, count, [&fn, &started, &finished](std::size_t i) {
        __tsan_acquire(&started);
        Finish finish{&finished};
        fn(i);
    });
#else
    tbb::parallel_for(std::size_t{0}, count, [&fn](std::size_t i) { fn(i); });
#endif
}

// Runs fn(element) for every element of a random-access range.
template <typename Range, typename Fn>
void parallelForEachItem(Range&& range, Fn&& fn)
{
    auto first = std::begin(range);
    const std::size_t count = static_cast<std::size_t>(std::distance(first, std::end(range)));
    parallelForEach(count, [&](std::size_t i) { fn(first[i]); });
}
