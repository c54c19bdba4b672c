/*
 * Checks LayerCompressor, which runs a callback once per named layer and lets the caller wait on
 * each layer by index. The tests read the shared ProgressCallback during and after the work. They
 * make the first layer finish last to show that waitFor(i) returns only once layer i's callback is
 * done. They also throw from one callback to show that the error comes out of waitFor. Each
 * compressor lives in an inner block, so its destructor has run before the last checks.
 */
#include "tavlix/file/LayerCompressor.h"
#include "tavlix/file/tests/TestHelpers.h"

#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

using Tavlix::ProgressCallback;
using Tavlix::Internal::LayerCompressor;

TEST(LayerCompressor, OneLayerReportsCompressingThenCompressed)
{
    WriterTest::QuietLogger quiet;
    ProgressCallback progress;
    progress.setMax(3);
    std::string duringWork;
    // Starts at 99, so the later check for 0 proves the callback ran and read the count while the
    // layer was still uncounted.
    uint64_t countDuringWork = 99;
    {
        LayerCompressor compressor({"Beauty"}, progress, [&](size_t) {
            duringWork = progress.getTask();
            countDuringWork = progress.getCount();
        });
        compressor.waitFor(0);
        EXPECT_EQ(progress.getTask(), "Compressed Layer: Beauty");
        EXPECT_EQ(progress.getCount(), 1u);
    }
    EXPECT_EQ(duringWork, "Compressing Layer: Beauty");
    EXPECT_EQ(countDuringWork, 0u);
}

// The first layer finishes last: the writer still gets every layer in order, and
// only once that layer's work is done.
TEST(LayerCompressor, HandsOutLayersInOrderOnceEachIsDone)
{
    WriterTest::QuietLogger quiet;
    constexpr size_t kLayers = 6;
    ProgressCallback progress;
    progress.setMax(kLayers);
    // One flag per layer, atomic because callbacks may run on pool threads while this thread reads
    // the flags after each waitFor.
    std::vector<std::atomic<bool>> done(kLayers);
    std::atomic<size_t> finishedOthers{0};
    std::vector<size_t> seenDone;
    {
        LayerCompressor compressor({"a", "b", "c", "d", "e", "f"}, progress, [&](size_t i) {
            if (i == 0)
            {
                // Wait for the others, but never forever on a pool that runs tasks one by one.
                const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
                while (finishedOthers.load() < kLayers - 1 && std::chrono::steady_clock::now() < until)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            else
                ++finishedOthers;
            done[i].store(true);
        });
        for (size_t i = 0; i < kLayers; ++i)
        {
            compressor.waitFor(i);
            EXPECT_TRUE(done[i].load()) << i;
        }
    }
    EXPECT_EQ(progress.getCount(), kLayers);
    EXPECT_EQ(progress.getTask().rfind("Compressed Layer: ", 0), 0u) << progress.getTask();
}

TEST(LayerCompressor, AnErrorInOneLayerReachesTheWriter)
{
    WriterTest::QuietLogger quiet;
    ProgressCallback progress;
    progress.setMax(4);
    std::string message;
    {
        LayerCompressor compressor({"a", "b", "c", "d"}, progress, [&](size_t i) {
            if (i == 2)
                throw std::runtime_error("layer 2 failed");
        });
        message = PelloraTest::errorOf<std::runtime_error>([&] {
            for (size_t i = 0; i < 4; ++i)
                compressor.waitFor(i);
        });
    }
    EXPECT_EQ(message, "layer 2 failed");
    // The layer that threw is not counted as compressed, so the count stays below the 4 set as
    // max.
    EXPECT_LT(progress.getCount(), 4u);
}
