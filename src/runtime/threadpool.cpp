/*
 * Runs queued tasks on a fixed set of threads. detach_task pushes under m_mutex and wakes one
 * worker; workerLoop pops the highest task, runs it unlocked and signals m_idle once nothing is
 * left but workers that are themselves waiting. shutdown() drains the queue through wait() before
 * it sets m_stopping and joins.
 */
#include "runtime/threadpool.h"

#include <algorithm>
#include <exception>

#include "runtime/logger.h"

// Never destroyed: Application::terminate stops it, and a process that ends on a fatal line must not wait
// for a task that never ends (the logic loop that logged it).
ThreadPool& g_asyncDispatcher = *new ThreadPool;

namespace {

thread_local const ThreadPool* t_currentPool = nullptr;

} // namespace

size_t getThreadCount(unsigned hardwareThreads)
{
    // Subtracting as int keeps a reported 0 from wrapping: it becomes -1 and clamps to 2, while 8
    // gives 7.
    return static_cast<size_t>(std::clamp(static_cast<int>(hardwareThreads) - 1, 2, 12));
}

size_t getThreadCount() { return getThreadCount(std::thread::hardware_concurrency()); }

ThreadPool::ThreadPool(size_t threadCount) : m_threadCount(std::max<size_t>(threadCount, 1))
{
    m_workers.reserve(m_threadCount);
    for (size_t i = 0; i < m_threadCount; ++i)
        m_workers.emplace_back([this] { workerLoop(); });
}

ThreadPool::~ThreadPool() { shutdown(); }

void ThreadPool::detach_task(Task task, TaskPriority priority)
{
    {
        std::lock_guard lock(m_mutex);
        if (!m_stopping) {
            m_queue.push(QueuedTask{ static_cast<int8_t>(priority), m_nextSequence++, std::move(task) });
            m_taskAvailable.notify_one();
            return;
        }
    }
    // Refused: the task (and a submit() promise with it) is dropped outside the lock.
    g_logger.warning("thread pool is stopped, task dropped");
}

bool ThreadPool::isOwnWorker() const { return t_currentPool == this; }

void ThreadPool::wait()
{
    std::unique_lock lock(m_mutex);
    const bool worker = isOwnWorker();
    if (worker) {
        ++m_waitingWorkers;
        // Counting this worker as waiting may complete the condition for other waiters.
        m_idle.notify_all();
    }
    m_idle.wait(lock, [this] { return m_queue.empty() && m_running == m_waitingWorkers; });
    if (worker)
        --m_waitingWorkers;
}

void ThreadPool::shutdown()
{
    // A worker that joined itself would never return.
    if (isOwnWorker()) {
        g_logger.error("thread pool cannot be stopped from one of its own workers");
        return;
    }

    // Tasks queued between this wait and the flag still run, since workers leave on an empty
    // queue.
    wait();
    {
        std::lock_guard lock(m_mutex);
        if (m_stopping)
            return;
        m_stopping = true;
    }
    m_taskAvailable.notify_all();
    for (auto& worker : m_workers)
        worker.join();
    m_workers.clear();
}

void ThreadPool::workerLoop()
{
    t_currentPool = this;
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_taskAvailable.wait(lock, [this] { return !m_queue.empty() || m_stopping; });
        if (m_queue.empty())
            return;

        // top() is const; the mutable task can be moved out because the ordering does not use it.
        Task task = std::move(m_queue.top().task);
        m_queue.pop();
        ++m_running;
        lock.unlock();

        try {
            task();
        } catch (const std::exception& e) {
            g_logger.error("unhandled exception in thread pool task: {}", e.what());
        } catch (...) {
            g_logger.error("unhandled exception in thread pool task");
        }
        // Destroys the captures unlocked and before the task counts as finished.
        task = nullptr;

        lock.lock();
        --m_running;
        if (m_queue.empty() && m_running == m_waitingWorkers)
            m_idle.notify_all();
    }
}
