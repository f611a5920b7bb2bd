#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <future>
#include <mutex>
#include <queue>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include <absl/functional/any_invocable.h>

// Order of queued pool tasks: higher runs first; equal priorities run in the order queued.
enum class TaskPriority : int8_t
{
    Lowest = -128,
    Low = -64,
    Normal = 0,
    High = 64,
    Highest = 127,
};

// Worker count of the program's pool: hardware threads - 1, at least 2, at most 12.
size_t getThreadCount(unsigned hardwareThreads);
size_t getThreadCount();

// Fixed-size pool of worker threads running move-only tasks by priority.
// An exception escaping a detached task is logged and the worker goes on; submit() hands it to the
// future instead. Destruction (or shutdown()) waits for every queued task; afterwards tasks are refused.
class ThreadPool
{
public:
    using Task = absl::AnyInvocable<void()>;

    explicit ThreadPool(size_t threadCount = getThreadCount());
    ~ThreadPool();
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    void detach_task(Task task, TaskPriority priority = TaskPriority::Normal);

    template<typename F, typename R = std::invoke_result_t<std::decay_t<F>&>>
    std::future<R> submit(F&& fn, TaskPriority priority = TaskPriority::Normal)
    {
        std::packaged_task<R()> task(std::forward<F>(fn));
        std::future<R> future = task.get_future();
        detach_task([task = std::move(task)]() mutable { task(); }, priority);
        return future;
    }

    // Blocks until no task is queued or running. Called from a worker, its own task does not count.
    void wait();
    // Waits for the queued tasks and joins the workers.
    void shutdown();

    size_t get_thread_count() const { return m_threadCount; }

private:
    struct QueuedTask
    {
        int8_t priority;
        uint64_t sequence;
        mutable Task task;

        bool operator<(const QueuedTask& other) const
        {
            if (priority != other.priority)
                return priority < other.priority;
            return sequence > other.sequence;
        }
    };

    void workerLoop();
    bool isOwnWorker() const;

    const size_t m_threadCount;
    std::mutex m_mutex;
    std::condition_variable m_taskAvailable;
    std::condition_variable m_idle;
    std::priority_queue<QueuedTask> m_queue;
    uint64_t m_nextSequence{ 0 };
    size_t m_running{ 0 };
    size_t m_waitingWorkers{ 0 };
    bool m_stopping{ false };
    std::vector<std::thread> m_workers;
};

// The program's thread pool: the logic loop, per-frame drawing tasks and background work. Stopped by
// shutdown(); the object lives until the process ends.
extern ThreadPool& g_asyncDispatcher;
