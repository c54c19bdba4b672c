#include "core/foundation/Logger.h"
#include "shared/Parallel.h"

#include <gtest/gtest.h>

#include <tbb/global_control.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace
{
// Every line the logger delivers, in order.
class Recorder : public LogObserver
{
public:
    void update(LogEntry entry) override
    {
        std::lock_guard lock(m_Mutex);
        const auto at = entry.line.find("[Test]");
        lines.push_back(at == std::string::npos ? entry.line : entry.line.substr(at + 6));
        lines.back().erase(0, lines.back().find_first_not_of(' '));
    }
    std::vector<std::string> lines;

private:
    std::mutex m_Mutex;
};

class ParallelInOrderTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Logger::getInstance().threshold = 3; // nothing printed, observers see all
        Logger::getInstance().addObserver(recorder);
    }
    void TearDown() override
    {
        Logger::getInstance().removeObserver(recorder);
        Logger::getInstance().threshold = -1;
    }
    std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
};
} // namespace

// Later items finish first; their lines (also from nested parallel loops) and their
// results still come out in item order.
TEST_F(ParallelInOrderTest, OutputAndResultsFollowTheItemOrder)
{
    const size_t count = 6;
    std::vector<size_t> consumed;
    parallelInOrder<size_t>(
        count, std::vector<uint64_t>(count, 1), count,
        [](size_t i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10 * (6 - i)));
            Logger::getInstance().log(LogLevel::Info, "Test", "item {} begins", i);
            parallelForEach(3, [i](size_t k) {
                std::this_thread::sleep_for(std::chrono::milliseconds(k));
                if (k == 1)
                    Logger::getInstance().log(LogLevel::Info, "Test", "item {} inner", i);
            });
            Logger::getInstance().log(LogLevel::Warning, "Test", "item {} ends", i);
            return i * 10;
        },
        [&](size_t i, size_t result) {
            Logger::getInstance().log(LogLevel::Info, "Test", "consume {}", i);
            consumed.push_back(result);
        });

    std::vector<std::string> expected;
    for (size_t i = 0; i < count; ++i)
        for (const char* what : {"begins", "inner", "ends", "consume"})
            expected.push_back(what == std::string("consume") ? "consume " + std::to_string(i)
                                                              : "item " + std::to_string(i) + " " + what);
    EXPECT_EQ(recorder->lines, expected);
    EXPECT_EQ(consumed, (std::vector<size_t>{0, 10, 20, 30, 40, 50}));
}

// An item's error comes after every earlier item and after the item's own lines
// (its Error line included); nothing of later items is consumed or printed.
TEST_F(ParallelInOrderTest, AnErrorArrivesInItsTurn)
{
    Logger::getInstance().threshold = 2; // Errors print and throw
    std::vector<size_t> consumed;
    EXPECT_THROW(parallelInOrder<size_t>(
                     5, std::vector<uint64_t>(5, 1), 5,
                     [](size_t i) {
                         Logger::getInstance().log(LogLevel::Warning, "Test", "item {}", i);
                         if (i == 2)
                             Logger::getInstance().log(LogLevel::Error, "Test", "item {} fails", i);
                         return i;
                     },
                     [&](size_t i, size_t) { consumed.push_back(i); }),
                 std::runtime_error);
    EXPECT_EQ(consumed, (std::vector<size_t>{0, 1}));
    EXPECT_EQ(recorder->lines, (std::vector<std::string>{"item 0", "item 1", "item 2", "item 2 fails"}));
}

// Items in flight never weigh more than the budget, except one item alone.
TEST_F(ParallelInOrderTest, WeightsInFlightStayWithinTheBudget)
{
    const std::vector<uint64_t> weights = {3, 3, 3, 9, 1, 1, 1, 1};
    std::atomic<uint64_t> inFlight{0}, most{0};
    std::atomic<int> alone{0};
    parallelInOrder<int>(
        weights.size(), weights, 6,
        [&](size_t i) {
            const uint64_t now = inFlight += weights[i];
            uint64_t seen = most.load();
            while (now > seen && !most.compare_exchange_weak(seen, now))
                ;
            if (weights[i] > 6 && now == weights[i])
                ++alone;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            inFlight -= weights[i];
            return 0;
        },
        [](size_t, int) {});
    EXPECT_LE(most.load(), 9u);
    EXPECT_EQ(alone.load(), 1); // the item of 9 ran by itself
}

namespace
{
// Polls `ready` until it holds or the time-out passes.
bool waitFor(const std::function<bool()>& ready, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!ready())
    {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::yield();
    }
    return true;
}
} // namespace

// Once an item fails or the caller asks to stop, items after it that run stop at their
// next unit, queued ones never start, and nothing of them is consumed or printed.
TEST_F(ParallelInOrderTest, AFailureOrAStopEndsTheItemsAfterIt)
{
    Logger::getInstance().threshold = 2; // Errors print and throw
    struct Case
    {
        std::string name;
        bool itemFails; // else the caller asks to stop while it consumes item 2
        std::vector<std::string> lines;
    };
    const std::vector<Case> cases = {
        {"an item fails", true, {"item 0", "item 1", "item 2", "item 3", "item 3 fails"}},
        {"the caller stops", false, {"item 0", "item 1", "item 2"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        recorder->lines.clear();
        const size_t count = 64;
        std::atomic<bool> triggered{false};
        std::atomic<int> started{0}, ranOut{0};
        std::vector<size_t> consumed;
        const StopScope caller([&] { return !c.itemFails && triggered.load(); });
        auto run = [&] {
            parallelInOrder<size_t>(
                count, std::vector<uint64_t>(count, 1), count,
                [&](size_t i) {
                    Logger::getInstance().log(LogLevel::Warning, "Test", "item {}", i);
                    if (i < 3)
                        return i;
                    if (i == 3 && c.itemFails)
                    {
                        triggered = true;
                        Logger::getInstance().log(LogLevel::Error, "Test", "item {} fails", i);
                    }
                    ++started;
                    waitFor([&] { return triggered.load(); }, std::chrono::seconds(5));
                    // Units of work until the item is stopped, for a while at most.
                    if (waitFor(
                            [] {
                                throwIfStopped();
                                return false;
                            },
                            std::chrono::seconds(1)))
                        return i;
                    ++ranOut;
                    return i;
                },
                [&](size_t i, size_t) {
                    consumed.push_back(i);
                    if (i == 2 && !c.itemFails)
                        triggered = true;
                });
        };
        if (c.itemFails)
            EXPECT_THROW(run(), std::runtime_error);
        else
            EXPECT_THROW(run(), TaskCancelled);
        EXPECT_EQ(consumed, (std::vector<size_t>{0, 1, 2}));
        EXPECT_EQ(recorder->lines, c.lines);
        EXPECT_EQ(ranOut.load(), 0) << "items ran on after the stop";
        EXPECT_LE(started.load(), tbb::this_task_arena::max_concurrency()) << "queued items were started";
    }
}

// The items end when oneTBB has a single thread, or when every thread of a small arena
// waits in a call of its own; a call that does not end fails the test and the program.
TEST_F(ParallelInOrderTest, EndsWithOneThreadAndInsideASmallArena)
{
    auto ordered = [] {
        std::vector<size_t> consumed;
        parallelInOrder<size_t>(
            8, std::vector<uint64_t>(8, 1), 8,
            [](size_t i) {
                std::atomic<size_t> sum{0};
                parallelForEach(4, [&](size_t k) { sum += k; });
                return i + sum.load();
            },
            [&](size_t, size_t result) { consumed.push_back(result); });
        return consumed == std::vector<size_t>{6, 7, 8, 9, 10, 11, 12, 13};
    };
    const std::vector<std::pair<std::string, std::function<bool()>>> cases = {
        {"one thread in all",
         [&] {
             tbb::global_control one(tbb::global_control::max_allowed_parallelism, 1);
             return ordered();
         }},
        {"two calls in an arena of two",
         [&] {
             tbb::task_arena arena(2);
             std::atomic<int> good{0};
             arena.execute([&] { parallelForEach(2, [&](size_t) { good += ordered() ? 1 : 0; }); });
             return good.load() == 2;
         }},
    };
    for (const auto& [name, scenario] : cases)
    {
        SCOPED_TRACE(name);
        auto result = std::async(std::launch::async, scenario);
        if (result.wait_for(std::chrono::seconds(60)) != std::future_status::ready)
        {
            ADD_FAILURE() << name << ": parallelInOrder did not end";
            std::fflush(nullptr);
            std::_Exit(1);
        }
        EXPECT_TRUE(result.get());
    }
}
