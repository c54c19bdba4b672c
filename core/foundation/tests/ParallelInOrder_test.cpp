#include "core/foundation/Logger.h"
#include "shared/Parallel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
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
        Logger::getInstance().observers.push_back(recorder);
    }
    void TearDown() override
    {
        auto& observers = Logger::getInstance().observers;
        observers.erase(std::remove(observers.begin(), observers.end(), recorder), observers.end());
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
