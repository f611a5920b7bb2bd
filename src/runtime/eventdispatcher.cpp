#include "runtime/eventdispatcher.h"

#include <algorithm>
#include <mutex>
#include <utility>

#include "runtime/initorder.h"
#include "runtime/logger.h"
#include "runtime/stdext_thread.h"
#include "runtime/threadpool.h"

VANTOREL_INIT_QUEUES EventDispatcher g_dispatcher(1);
EventDispatcher g_textDispatcher;
VANTOREL_INIT_QUEUES EventDispatcher g_mainDispatcher;
int16_t g_mainThreadId = stdext::getThreadId();

namespace {

constexpr size_t SLOT_RESERVE = 2000;

// Runs a cleanup when the scope ends, also by an exception.
template<typename F>
class ScopeExit
{
public:
    explicit ScopeExit(F f) : m_f(std::move(f)) {}
    ~ScopeExit() { m_f(); }
    ScopeExit(const ScopeExit&) = delete;
    ScopeExit& operator=(const ScopeExit&) = delete;

private:
    F m_f;
};

// Appends `from` to `to` and empties it. When `from` is the larger, the lists are swapped first so
// that the larger storage stays in place and only the smaller list is moved; the incoming items
// then come before those already there.
template<typename T>
void mergeInto(std::vector<T>& to, std::vector<T>& from)
{
    if (to.size() < from.size())
        to.swap(from);
    for (auto& item : from)
        to.emplace_back(std::move(item));
    from.clear();
}

// The statistics entries of the default event names, made at first use.
StatId defaultStat(const char* name)
{
    return g_stats.id(EventDispatcher::STAT_TYPE, name);
}
StatId eventStat()
{
    static const StatId id = defaultStat("Event");
    return id;
}
StatId scheduledEventStat()
{
    static const StatId id = defaultStat("ScheduledEvent");
    return id;
}
StatId cycleEventStat()
{
    static const StatId id = defaultStat("CycleEvent");
    return id;
}
StatId deferEventStat()
{
    static const StatId id = defaultStat("DeferEvent");
    return id;
}

} // namespace

EventDispatcher::ThreadTask::ThreadTask()
{
    events.reserve(SLOT_RESERVE);
    scheduledEvents.reserve(SLOT_RESERVE);
}

EventDispatcher::EventDispatcher(int pollStatType) : m_pollStatType(pollStatType) {}

EventDispatcher::~EventDispatcher()
{
    // Producers may still be at the slots of an abandoned dispatcher: they are left as they are, unread.
    const bool abandoned = m_abandoned.load(std::memory_order_acquire);
    const bool queued = abandoned || !m_eventList.empty() || !m_deferredEventList.empty() || !m_scheduledEventList.empty()
        || std::any_of(m_threads.begin(), m_threads.end(), [](const ThreadTask& slot) {
               return !slot.events.empty() || !slot.deferredEvents.empty() || !slot.scheduledEvents.empty();
           });
    if (!queued) {
        delete[] m_threads.data();
        return;
    }
    // Kept reachable from a static list and never destroyed.
    struct Leftovers
    {
        ThreadTask* threads;
        std::vector<EventPtr> events;
        std::vector<Event> deferredEvents;
        absl::btree_multiset<ScheduledEventPtr, ScheduledEvent::Compare> scheduledEvents;
    };
    static auto* const leftovers = new std::vector<Leftovers*>();
    leftovers->push_back(new Leftovers{ m_threads.data(), std::move(m_eventList), std::move(m_deferredEventList),
                                        std::move(m_scheduledEventList) });
}

void EventDispatcher::init()
{
    if (!m_threads.empty())
        return;

    const size_t count = std::max<size_t>(g_asyncDispatcher.get_thread_count(), 1);
    m_threads = std::span<ThreadTask>(new ThreadTask[count], count);
    m_eventSpare.reserve(SLOT_RESERVE);
    m_scheduledSpare.reserve(SLOT_RESERVE);
}

void EventDispatcher::abandon()
{
    m_abandoned.store(true, std::memory_order_release);
    m_disabled.store(true, std::memory_order_release);
}

EventDispatcher::ThreadTask* EventDispatcher::callerSlot() const
{
    if (m_disabled.load(std::memory_order_acquire) || m_threads.empty())
        return nullptr;
    // Unsigned: ids past 32767 wrap negative.
    const auto id = static_cast<uint16_t>(stdext::getThreadId());
    return &m_threads[id % m_threads.size()];
}

EventPtr EventDispatcher::addEvent(EventCallback callback) { return queueEvent("Event", eventStat(), std::move(callback)); }

EventPtr EventDispatcher::addEventWithReach(EventCallback callback, Event::Reach reach)
{
    return queueEvent("Event", eventStat(), std::move(callback), reach);
}

EventPtr EventDispatcher::addEventEx(std::string name, EventCallback callback)
{
    const StatId statId = g_stats.id(STAT_TYPE, name);
    return queueEvent(std::move(name), statId, std::move(callback));
}

EventPtr EventDispatcher::queueEvent(std::string name, StatId statId, EventCallback callback, Event::Reach reach)
{
    if (m_disabled.load(std::memory_order_acquire))
        return std::make_shared<Event>(nullptr, std::move(name), statId);

    if (this == &g_mainDispatcher && stdext::getThreadId() == g_mainThreadId) {
        if (callback)
            callback();
        return std::make_shared<Event>(nullptr, std::move(name), statId);
    }

    ThreadTask* slot = callerSlot();
    if (!slot)
        return std::make_shared<Event>(nullptr, std::move(name), statId);

    auto event = std::make_shared<Event>(std::move(callback), std::move(name), statId);
    event->setReach(reach);
    EventPtr queued = event; // the reference count changes outside the lock
    bool added = false;
    {
        std::lock_guard lock(slot->lock);
        // Checked again under the lock: shutdown() empties the slots after disabling.
        if (!m_disabled.load(std::memory_order_relaxed)) {
            slot->events.push_back(std::move(queued));
            slot->markPending(ThreadTask::PendingEvents);
            added = true;
        }
    }
    if (added) {
        wakeUp();
        return event;
    }
    return std::make_shared<Event>(nullptr, event->getName(), statId);
}

ScheduledEventPtr EventDispatcher::queueScheduled(std::string name, StatId statId, EventCallback callback, int delay, int maxCycles)
{
    ThreadTask* slot = callerSlot();
    if (!slot)
        return std::make_shared<ScheduledEvent>(std::move(name), statId, nullptr, delay, maxCycles);

    auto event = std::make_shared<ScheduledEvent>(std::move(name), statId, std::move(callback), delay, maxCycles);
    ScheduledEventPtr queued = event;
    bool added = false;
    {
        std::lock_guard lock(slot->lock);
        if (!m_disabled.load(std::memory_order_relaxed)) {
            slot->scheduledEvents.push_back(std::move(queued));
            slot->markPending(ThreadTask::PendingScheduled);
            added = true;
        }
    }
    if (added) {
        wakeUp();
        return event;
    }
    return std::make_shared<ScheduledEvent>(event->getName(), statId, nullptr, delay, maxCycles);
}

ScheduledEventPtr EventDispatcher::scheduleEvent(EventCallback callback, int delay)
{
    return queueScheduled("ScheduledEvent", scheduledEventStat(), std::move(callback), delay, 1);
}

ScheduledEventPtr EventDispatcher::scheduleEventEx(std::string name, EventCallback callback, int delay)
{
    const StatId statId = g_stats.id(STAT_TYPE, name);
    return queueScheduled(std::move(name), statId, std::move(callback), delay, 1);
}

ScheduledEventPtr EventDispatcher::cycleEvent(EventCallback callback, int period)
{
    return queueScheduled("CycleEvent", cycleEventStat(), std::move(callback), period, 0);
}

ScheduledEventPtr EventDispatcher::cycleEventEx(std::string name, EventCallback callback, int period)
{
    const StatId statId = g_stats.id(STAT_TYPE, name);
    return queueScheduled(std::move(name), statId, std::move(callback), period, 0);
}

void EventDispatcher::deferEvent(EventCallback callback) { queueDeferred("DeferEvent", deferEventStat(), std::move(callback)); }

void EventDispatcher::deferEventEx(std::string name, EventCallback callback)
{
    const StatId statId = g_stats.id(STAT_TYPE, name);
    queueDeferred(std::move(name), statId, std::move(callback));
}

void EventDispatcher::queueDeferred(std::string name, StatId statId, EventCallback callback)
{
    ThreadTask* slot = callerSlot();
    if (!slot)
        return;

    Event event(std::move(callback), std::move(name), statId);
    {
        std::lock_guard lock(slot->lock);
        if (m_disabled.load(std::memory_order_relaxed))
            return;
        slot->deferredEvents.emplace_back(std::move(event));
        slot->markPending(ThreadTask::PendingDeferred);
        slot->deferredQueued.store(slot->deferredQueued.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    }
    wakeUp();
}

uint64_t EventDispatcher::deferredCount() const
{
    const ThreadTask* slot = callerSlot();
    return slot ? slot->deferredQueued.load(std::memory_order_relaxed) : 0;
}

void EventDispatcher::wakeUp()
{
    // Pairs with the fence in beginWait(): either the consumer sees the new work in waitMillis(), or
    // this sees it waiting.
    std::atomic_thread_fence(std::memory_order_seq_cst);
    if (!m_waiting.load(std::memory_order_relaxed) || !m_waiting.exchange(false, std::memory_order_relaxed))
        return;
    if (const WakeUp wake = m_wakeUp.load(std::memory_order_acquire))
        wake();
}

void EventDispatcher::beginWait()
{
    m_waiting.store(true, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_seq_cst);
}

int EventDispatcher::waitMillis() const
{
    if (!m_eventList.empty() || !m_deferredEventList.empty())
        return 0;
    for (auto& slot : m_threads) {
        if (slot.hasPending(ThreadTask::PendingEvents | ThreadTask::PendingScheduled | ThreadTask::PendingDeferred))
            return 0;
    }
    if (m_scheduledEventList.empty())
        return -1;
    return std::max((*m_scheduledEventList.begin())->remainingTicks(), 0);
}

void EventDispatcher::poll()
{
    AutoStat stat(m_pollStatType == 1 ? statId<1, "PollDispatcher">() : statId<2, "PollDispatcher">());
    mergeEvents();
    executeEvents();
    executeScheduledEvents();
    executeDeferEvents();
}

void EventDispatcher::mergeEvents()
{
    for (auto& slot : m_threads) {
        if (!slot.hasPending(ThreadTask::PendingEvents | ThreadTask::PendingScheduled))
            continue;
        {
            std::lock_guard lock(slot.lock);
            slot.events.swap(m_eventSpare);
            slot.scheduledEvents.swap(m_scheduledSpare);
            slot.clearPending(ThreadTask::PendingEvents | ThreadTask::PendingScheduled);
        }
        mergeInto(m_eventList, m_eventSpare);

        // Inserted at the end of its run of equal due times: equal due times keep arrival order.
        for (auto& event : m_scheduledSpare)
            m_scheduledEventList.insert(std::move(event));
        m_scheduledSpare.clear();
    }
}

void EventDispatcher::mergeDeferredEvents()
{
    for (auto& slot : m_threads) {
        if (!slot.hasPending(ThreadTask::PendingDeferred))
            continue;
        {
            std::lock_guard lock(slot.lock);
            slot.deferredEvents.swap(m_deferredSpare);
            slot.clearPending(ThreadTask::PendingDeferred);
        }
        mergeInto(m_deferredEventList, m_deferredSpare);
    }
}

void EventDispatcher::executeEvents()
{
    // Events posted meanwhile land in the slots and run at the next poll. When a callback throws,
    // the list stays: events that had their turn (the throwing one included) hold no callback any
    // more, so the next poll only runs the rest.
    for (const auto& event : m_eventList)
        runEvent(*event);
    m_eventList.clear();
}

void EventDispatcher::executeScheduledEvents()
{
    auto it = m_scheduledEventList.begin();
    // The walked prefix is erased in one step, also when a callback throws (the throwing event
    // stays, unchanged, and is due again at the next poll).
    ScopeExit erase([&] { m_scheduledEventList.erase(m_scheduledEventList.begin(), it); });

    ThreadTask* requeueSlot = nullptr;
    for (; it != m_scheduledEventList.end() && (*it)->remainingTicks() <= 0; ++it) {
        const ScheduledEventPtr& event = *it;
        runEvent(*event);
        if (event->nextCycle()) {
            // Back through the consumer's own slot: into the schedule at the next merge, never
            // twice in one poll.
            if (!requeueSlot)
                requeueSlot = callerSlot();
            if (requeueSlot) {
                ScheduledEventPtr queued = event;
                std::lock_guard lock(requeueSlot->lock);
                requeueSlot->scheduledEvents.push_back(std::move(queued));
                requeueSlot->markPending(ThreadTask::PendingScheduled);
            }
        }
    }
}

void EventDispatcher::executeDeferEvents()
{
    // As in executeEvents, a throwing callback leaves the list for the next poll.
    do {
        for (auto& event : m_deferredEventList)
            runEvent(event);
        m_deferredEventList.clear();
        mergeDeferredEvents();
    } while (!m_deferredEventList.empty());
}

void EventDispatcher::shutdown()
{
    // Events that keep posting new ones would hold the drain forever: it ends after a bounded
    // number of rounds, and what is still queued then is dropped.
    int rounds = 0;
    do {
        executeEvents();
        mergeEvents();
        ++rounds;
    } while (!m_eventList.empty() && rounds < MAX_SHUTDOWN_ROUNDS);

    m_disabled.store(true, std::memory_order_release);
    size_t dropped = m_eventList.size();

    // Dropped events are cancelled, which releases their callbacks: a callback that holds the owner
    // of its own handle would otherwise keep both alive for good. Taken out under each lock,
    // cancelled outside it: a destroyed callback may post again.
    for (auto& slot : m_threads) {
        std::vector<EventPtr> events;
        std::vector<Event> deferredEvents;
        std::vector<ScheduledEventPtr> scheduledEvents;
        {
            std::lock_guard lock(slot.lock);
            events.swap(slot.events);
            deferredEvents.swap(slot.deferredEvents);
            scheduledEvents.swap(slot.scheduledEvents);
            slot.clearPending(ThreadTask::PendingEvents | ThreadTask::PendingScheduled | ThreadTask::PendingDeferred);
        }
        dropped += events.size();
        for (const auto& event : events)
            event->cancel();
        for (const auto& event : scheduledEvents)
            event->cancel();
    }

    for (const auto& event : m_eventList)
        event->cancel();
    for (const auto& event : m_scheduledEventList)
        event->cancel();
    m_scheduledEventList.clear();
    std::vector<Event>().swap(m_deferredEventList);
    std::vector<EventPtr>().swap(m_eventList);
    std::vector<EventPtr>().swap(m_eventSpare);
    std::vector<Event>().swap(m_deferredSpare);
    std::vector<ScheduledEventPtr>().swap(m_scheduledSpare);

    if (dropped > 0)
        g_logger.warning("Event dispatcher shutdown dropped {} queued events after {} rounds", dropped, rounds);
}
