/*
 * Runs the thread pool through its public calls and checks pool sizing, queue order, delivery of
 * results and exceptions, and what waiting, shutdown and destruction promise. Most tests build a
 * ThreadPool of their own to fix the worker count; the sizing and result tests use the shared
 * g_asyncDispatcher. Tasks write to locals captured by reference, so a test lets the pool finish
 * them before it reads those locals.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "runtime/logger.h"
#include "runtime/threadpool.h"

namespace {

using namespace std::chrono_literals;

// Matches by substring, so whatever the logger puts around the text does not matter.
bool historyContains(std::string_view text)
{
    const auto history = g_logger.getHistory();
    return std::any_of(history.begin(), history.end(), [&](const LogMessage& m) { return m.message.find(text) != std::string::npos; });
}

} // namespace

TEST(ThreadPool, ProgramPoolSize)
{
    // hardware threads -> workers
    const std::pair<unsigned, size_t> cases[] = { { 0, 2 }, { 1, 2 }, { 2, 2 }, { 3, 2 }, { 4, 3 }, { 8, 7 }, { 12, 11 }, { 13, 12 }, { 14, 12 }, { 64, 12 } };
    // One worker fewer than hardware threads, held between 2 and 12: 8 gives 7, 3 gives 2, 14
    // would give 13 but is cut to 12. Zero must give 2 too, not wrap around in unsigned
    // arithmetic.
    for (const auto& [hardware, workers] : cases)
        EXPECT_EQ(getThreadCount(hardware), workers) << hardware;
    EXPECT_EQ(g_asyncDispatcher.get_thread_count(), getThreadCount());
}

TEST(ThreadPool, PrioritiesThenQueueOrder)
{
    // With a single worker, the order tasks finish in is the order they leave the queue. The first
    // task holds that worker at the gate until the rest are queued.
    ThreadPool pool(1);
    std::promise<void> gate;
    std::shared_future<void> opened = gate.get_future().share();
    pool.detach_task([opened] { opened.wait(); });

    std::mutex mutex;
    std::vector<std::string> order;
    // The inner lambda copies name, since the parameter is gone by the time the task runs.
    auto task = [&](std::string name) {
        return [&, name] {
            std::lock_guard lock(mutex);
            order.push_back(name);
        };
    };
    pool.detach_task(task("normal 1"));
    pool.detach_task(task("low"), TaskPriority::Low);
    pool.detach_task(task("highest"), TaskPriority::Highest);
    pool.detach_task(task("lowest"), TaskPriority::Lowest);
    pool.detach_task(task("normal 2"), TaskPriority::Normal);
    pool.detach_task(task("high"), TaskPriority::High);
    // Queued after "high" with the same priority, so it must come third: submit and detach_task
    // share one order.
    auto last = pool.submit(task("submitted high"), TaskPriority::High);
    gate.set_value();
    pool.wait();

    EXPECT_EQ(order, (std::vector<std::string>{ "highest", "high", "submitted high", "normal 1", "normal 2", "low", "lowest" }));
    EXPECT_EQ(last.wait_for(0s), std::future_status::ready);
}

TEST(ThreadPool, SubmitDeliversResultsAndExceptions)
{
    auto value = g_asyncDispatcher.submit([] { return 6 * 7; });
    // A closure owning a unique_ptr cannot be copied, so submit has to move it all the way to the
    // worker.
    auto moveOnly = g_asyncDispatcher.submit([p = std::make_unique<int>(5)] { return *p; });
    // Shared: this thread keeps the task's state, and the exception in it, until it has read it. A
    // plain future lets the worker drop the last reference afterwards, ordered after the read only
    // through the C++ runtime's own (uninstrumented) exception count, which a race detector cannot see.
    auto failure = g_asyncDispatcher.submit([]() -> int { throw std::runtime_error("task failed"); }).share();
    EXPECT_EQ(value.get(), 42);
    EXPECT_EQ(moveOnly.get(), 5);
    try {
        failure.get();
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "task failed");
    }
}

TEST(ThreadPool, DetachedTaskExceptionIsLoggedAndWorkersCarryOn)
{
    ThreadPool pool(2);
    pool.detach_task([] { throw std::runtime_error("detached failure 7431"); });
    // An int is no std::exception, so it needs its own handling. Two throwing tasks could end both
    // workers, and the ten that follow would then never run.
    pool.detach_task([] { throw 5; });
    std::atomic<int> done = 0;
    for (int i = 0; i < 10; ++i)
        pool.detach_task([&] { ++done; });
    pool.wait();
    EXPECT_EQ(done, 10);
    EXPECT_TRUE(historyContains("detached failure 7431"));
}

TEST(ThreadPool, WaitCoversQueuedAndRunningTasks)
{
    ThreadPool pool(3);
    std::atomic<int> done = 0;
    for (int i = 0; i < 200; ++i)
        pool.detach_task([&] {
            std::this_thread::yield();
            ++done;
        });
    pool.wait();
    EXPECT_EQ(done, 200);
}

TEST(ThreadPool, WaitFromAWorkerDoesNotCountItself)
{
    ThreadPool pool(2);
    std::atomic<int> children = 0;
    // The parent is itself a running task; a wait that counted it would never return.
    auto parent = pool.submit([&] {
        for (int i = 0; i < 20; ++i)
            pool.detach_task([&] { ++children; });
        pool.wait();
        return children.load();
    });
    // The time limit reports such a hang here, before get could block on it.
    ASSERT_EQ(parent.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(parent.get(), 20);
}

TEST(ThreadPool, ShutdownRunsQueuedTasksThenRefusesNewOnes)
{
    std::atomic<int> done = 0;
    auto pool = std::make_unique<ThreadPool>(2);
    for (int i = 0; i < 100; ++i)
        pool->detach_task([&] {
            std::this_thread::yield();
            ++done;
        });
    // Follow-up work queued by a running task during the shutdown still runs.
    pool->detach_task([&, p = pool.get()] { p->detach_task([&] { ++done; }); });
    pool->shutdown();
    // 100 from the loop plus 1 from the follow-up; the task that queues it adds nothing itself.
    EXPECT_EQ(done, 101);

    pool->detach_task([&] { ++done; });
    auto refused = pool->submit([] { return 1; });
    // A refused task is dropped with its promise, so the future throws instead of blocking.
    EXPECT_THROW(refused.get(), std::future_error);
    pool.reset();
    EXPECT_EQ(done, 101);
}

TEST(ThreadPool, DestructionWaitsForQueuedTasks)
{
    // Declared outside the block to outlive the pool, whose destructor alone does the waiting.
    std::atomic<int> done = 0;
    {
        ThreadPool pool(2);
        for (int i = 0; i < 50; ++i)
            pool.detach_task([&] { ++done; });
    }
    EXPECT_EQ(done, 50);
}
