/*
 * Tests ProgressCallback's counter: increments past the maximum are refused with a Progress
 * warning, destroying an unfinished counter logs its count, maximum and last task, and increments
 * from many threads are all counted.
 */
#include "tavlix/model/ProgressCallback.h"
#include "tavlix/model/tests/TestHelpers.h"

#include <gtest/gtest.h>

#include <optional>
#include <thread>
#include <vector>

using Tavlix::ProgressCallback;
using namespace TavlixTest;

TEST(ProgressCallback, IncrementStopsAtMaximumWithWarning)
{
    ThresholdGuard guard(-1);
    ProgressCallback progress;
    progress.setMax(2);
    // setMax with the count below it leaves the counter in progress.
    EXPECT_TRUE(progress.isInProgress());
    progress.increment();
    progress.increment();
    // The third increment would make 3 of 2, so it is ignored and only the warning is printed.
    const std::string out = capturedOutput([&] { progress.increment(); });
    EXPECT_EQ(progress.getCount(), 2u);
    EXPECT_NE(out.find("[Progress]     Incrementing the counter would exceed the maximum value of 2, ignoring this "
                       "increment"),
              std::string::npos)
        << out;
}

TEST(ProgressCallback, FreshCounterDestroyedWarnsWithItsState)
{
    ThresholdGuard guard(-1);
    // A counter never touched reports 0 of a default maximum of 1, with an empty task.
    const std::string fresh = capturedOutput([] { ProgressCallback progress; });
    EXPECT_NE(fresh.find("only managed to reach 0/1. Stopped on task: ''"), std::string::npos) << fresh;

    const std::string named = capturedOutput([] {
        ProgressCallback progress;
        progress.setMax(3);
        progress.increment();
        progress.setTask("Compressing Layer: Beauty");
    });
    EXPECT_NE(named.find("only managed to reach 1/3. Stopped on task: 'Compressing Layer: Beauty'"), std::string::npos)
        << named;

    // One increment reaches the default maximum, so destruction prints nothing.
    const std::string complete = capturedOutput([] {
        ProgressCallback progress;
        progress.increment();
    });
    EXPECT_EQ(complete, "");
}

TEST(ProgressCallback, ConcurrentIncrementsAreCounted)
{
    ProgressCallback progress;
    progress.setMax(8000);
    std::vector<std::thread> threads;
    // 8 threads times 1000 increments must give exactly 8000, with setTask racing alongside.
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 1000; ++i)
            {
                progress.setTask("task");
                progress.increment();
            }
        });
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(progress.getCount(), 8000u);
    progress.resetCount();
    EXPECT_EQ(progress.getCount(), 0u);
    // A maximum of 0 equals the reset count of 0, as in the complete case, instead of leaving
    // 0/8000 for the destructor.
    progress.setMax(0);
}
