/*
 * Tests the internal ThreadPool's lifetime rules. The destructor drains every queued task, a pool
 * asked for zero workers still has one, and a task's exception lands in its future while the
 * worker goes on. Enqueueing once stopping has begun throws.
 */
#include "tavlix/model/ThreadPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using Tavlix::Internal::ThreadPool;

TEST(ThreadPool, DestructorRunsEveryQueuedTask)
{
    std::atomic<int> done{0};
    std::atomic<bool> release{false};
    {
        ThreadPool pool(2);
        // Block both workers so that the rest of the queue is still waiting when the pool is destroyed.
        for (int i = 0; i < 2; ++i)
            pool.enqueue([&] {
                // Spinning on release holds each worker, so the 200 quick tasks stay queued.
                while (!release)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                ++done;
            });
        for (int i = 0; i < 200; ++i)
            pool.enqueue([&] { ++done; });
        // release is set just before the pool's scope ends; the destructor must still run every
        // queued task, giving 2 + 200 = 202.
        release = true;
    }
    EXPECT_EQ(done.load(), 202);
}

TEST(ThreadPool, ZeroWorkersStillRunsTasks)
{
    ThreadPool pool(0);
    // Zero workers are raised to one.
    EXPECT_EQ(pool.size(), 1u);
    std::atomic<int> done{0};
    auto future = pool.enqueue([&] { ++done; });
    // Ten seconds bounds the wait, so a pool with no worker fails instead of hanging.
    EXPECT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(done.load(), 1);
}

TEST(ThreadPool, TaskErrorIsKeptInItsFutureAndThePoolGoesOn)
{
    ThreadPool pool(1);
    auto failing = pool.enqueue([] { throw std::runtime_error("chunk failed"); });
    std::atomic<bool> ran{false};
    // On the single worker this runs only after the failing task, so it shows the worker survived
    // the throw.
    auto next = pool.enqueue([&] { ran = true; });
    try
    {
        failing.get();
        FAIL() << "expected the task's error";
    }
    catch (const std::runtime_error& error)
    {
        EXPECT_STREQ(error.what(), "chunk failed");
    }
    next.get();
    EXPECT_TRUE(ran);
}

TEST(ThreadPool, EnqueueWhileStoppingThrows)
{
    auto pool = std::make_unique<ThreadPool>(1);
    std::string message;
    ThreadPool* raw = pool.get();
    // The raw pointer lets the task reach the pool while pool.reset() is destroying it.
    pool->enqueue([raw, &message] {
        // Keeps queueing until the destructor has set stop.
        for (int i = 0; i < 20000; ++i)
        {
            try
            {
                raw->enqueue([] {});
            }
            catch (const std::runtime_error& error)
            {
                message = error.what();
                return;
            }
            // 20000 tries of 200 microseconds give the destructor about four seconds to set stop.
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    // Destroying the pool sets stop while this task is still running, so the task's next enqueue
    // throws.
    pool.reset();
    EXPECT_EQ(message, "enqueue on stopped ThreadPool");
}
