#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include <absl/container/btree_set.h>

#include "runtime/event.h"
#include "runtime/stats.h"
#include "runtime/scheduledevent.h"
#include "runtime/spinlock.h"

// A queue of work for one consuming thread that any thread may feed without waiting for it.
// Producers append to the intake slot of their thread id (modulo the slot count) under that
// slot's spin lock; only the consumer calls poll(), which merges the slots and runs:
// events (next poll), scheduled and cyclic events (when due, equal due times in arrival order)
// and deferred events (end of the poll, including those deferred meanwhile).
// Posting order across threads is not kept.
class EventDispatcher
{
public:
    // Each poll is timed as "PollDispatcher" under this statistics type: 1 for the logic thread's
    // dispatcher, 2 for the others.
    explicit EventDispatcher(int pollStatType = 2);
    // Work still queued (a dispatcher not shut down, as at exit) is left undestroyed: its
    // callbacks own objects whose destructors use other singletons, which may be gone by then.
    // An abandoned dispatcher's intake slots are neither read nor freed.
    ~EventDispatcher();
    EventDispatcher(const EventDispatcher&) = delete;
    EventDispatcher& operator=(const EventDispatcher&) = delete;

    // Creates one intake slot per worker of the thread pool. Until then, and after shutdown(),
    // producers get inert handles whose events never run.
    void init();
    // Runs queued events until none are left (at most MAX_SHUTDOWN_ROUNDS rounds, then the rest is
    // dropped with a warning), drops scheduled and deferred ones, stops accepting work. Dropped
    // events are cancelled: their callbacks are released even where a handle to them lives on.
    void shutdown();
    static constexpr int MAX_SHUTDOWN_ROUNDS = 100;
    // For a process that ends without shutdown() (a fatal error): stops accepting work, runs and drops nothing, and
    // leaves what is queued, the intake slots included, to the end of the process, since producers on other threads
    // may still be at their slots while the static destructors run.
    void abandon();
    // Consumer only. Callback exceptions propagate to the caller; the dispatcher stays consistent.
    void poll();

    // Statistics type of event runs.
    static constexpr int STAT_TYPE = 3;

    EventPtr addEvent(EventCallback callback);
    // An event of the given reach; from any thread (the reach is set before the event can run).
    EventPtr addEventWithReach(EventCallback callback, Event::Reach reach);
    EventPtr addEventEx(std::string name, EventCallback callback);
    ScheduledEventPtr scheduleEvent(EventCallback callback, int delay);
    ScheduledEventPtr scheduleEventEx(std::string name, EventCallback callback, int delay);
    ScheduledEventPtr cycleEvent(EventCallback callback, int period);
    ScheduledEventPtr cycleEventEx(std::string name, EventCallback callback, int period);
    void deferEvent(EventCallback callback);
    void deferEventEx(std::string name, EventCallback callback);
    // How many deferred events the calling thread's intake slot has taken so far. Unchanged since
    // the value read right after a deferEvent, it tells that this event is still the last deferred
    // one queued there, so that work for it may join it without changing the order of runs.
    uint64_t deferredCount() const;
    // Consumer only: how many events (of every kind) ran so far.
    uint64_t getEventsRun() const { return m_eventsRun; }
    // The runs of events of one reach (consumer thread).
    uint64_t getEventsRun(Event::Reach reach) const { return m_eventsRunByReach[static_cast<size_t>(reach)]; }

    // Sleeping between polls. The consumer calls beginWait(), then waitMillis() (0: work is waiting,
    // -1: none, otherwise the milliseconds until the next scheduled event is due), sleeps at most that
    // long, and calls endWait(). Work added meanwhile from any thread calls the wake-up once; it must not
    // post to this dispatcher. Set the wake-up before producers start.
    using WakeUp = void (*)();
    void setWakeUp(WakeUp wakeUp) { m_wakeUp.store(wakeUp, std::memory_order_release); }
    void beginWait();
    int waitMillis() const;
    void endWait() { m_waiting.store(false, std::memory_order_relaxed); }
    // Calls the wake-up when the consumer is between beginWait() and endWait().
    void wakeUp();

private:
    // One intake buffer; two slots never share a cache line, and the lock has a line of its own.
    struct alignas(64) ThreadTask
    {
        enum Pending : uint8_t
        {
            PendingEvents = 1,
            PendingScheduled = 2,
            PendingDeferred = 4,
        };

        ThreadTask();
        // Callers hold the lock. Written only on a change, so that producers and consumer share the
        // flags' line until the consumer takes the slot's work.
        void markPending(uint8_t kind)
        {
            const uint8_t flags = pending.load(std::memory_order_relaxed);
            if ((flags & kind) != kind)
                pending.store(flags | kind, std::memory_order_relaxed);
        }
        void clearPending(uint8_t kind) { pending.store(pending.load(std::memory_order_relaxed) & ~kind, std::memory_order_relaxed); }
        // Read without the lock: the consumer skips idle slots without touching their locks.
        bool hasPending(uint8_t kind) const { return (pending.load(std::memory_order_relaxed) & kind) != 0; }

        std::vector<EventPtr> events;
        std::vector<Event> deferredEvents;
        std::vector<ScheduledEventPtr> scheduledEvents;
        alignas(64) SpinLock lock;
        alignas(64) std::atomic<uint8_t> pending{ 0 };
        // Written under the lock, read by the slot's producers.
        std::atomic<uint64_t> deferredQueued{ 0 };
    };

    ThreadTask* callerSlot() const;
    EventPtr queueEvent(std::string name, StatId statId, EventCallback callback, Event::Reach reach = Event::Reach::Anything);
    ScheduledEventPtr queueScheduled(std::string name, StatId statId, EventCallback callback, int delay, int maxCycles);
    void queueDeferred(std::string name, StatId statId, EventCallback callback);

    void mergeEvents();
    void mergeDeferredEvents();
    void executeEvents();
    void executeScheduledEvents();
    void executeDeferEvents();

    // Single place where every event run happens.
    void runEvent(Event& event)
    {
        ++m_eventsRun;
        ++m_eventsRunByReach[static_cast<size_t>(event.getReach())];
        AutoStat stat(event.statId());
        event.execute();
    }
    const int m_pollStatType;
    uint64_t m_eventsRun{ 0 }; // consumer only
    std::array<uint64_t, 3> m_eventsRunByReach{}; // consumer only

    std::atomic_bool m_disabled{ false };
    std::atomic_bool m_abandoned{ false };
    std::atomic_bool m_waiting{ false };
    std::atomic<WakeUp> m_wakeUp{ nullptr };
    // Made by init() and only read afterwards: producers find their slot without a lock. Freed by the destructor
    // alone, unless queued work or producers still need it.
    std::span<ThreadTask> m_threads;
    std::vector<EventPtr> m_eventList;
    std::vector<Event> m_deferredEventList;
    absl::btree_multiset<ScheduledEventPtr, ScheduledEvent::Compare> m_scheduledEventList;

    // Consumer-side spares swapped with a slot's lists, so that a slot stays locked for O(1).
    std::vector<EventPtr> m_eventSpare;
    std::vector<Event> m_deferredSpare;
    std::vector<ScheduledEventPtr> m_scheduledSpare;
};

extern EventDispatcher g_dispatcher;
extern EventDispatcher g_textDispatcher;
extern EventDispatcher g_mainDispatcher;
// Thread id (stdext::getThreadId) of the thread that ran static initialisation.
extern int16_t g_mainThreadId;
