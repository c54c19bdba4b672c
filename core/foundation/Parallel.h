#pragma once

#include <tbb/parallel_for.h>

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
    tbb::parallel_for(std::size_t{0}, count, [&fn](std::size_t i) { fn(i); });
}

// Runs fn(element) for every element of a random-access range.
template <typename Range, typename Fn>
void parallelForEachItem(Range&& range, Fn&& fn)
{
    auto first = std::begin(range);
    const std::size_t count = static_cast<std::size_t>(std::distance(first, std::end(range)));
    parallelForEach(count, [&](std::size_t i) { fn(first[i]); });
}
