/*
 * Runs a callback when its due time comes, once or repeatedly. A run is execute() followed by
 * nextCycle(): the first counts the cycle, the second reads that count to decide whether the due
 * time moves on by one period. An empty callback marks an event that is finished.
 */
#include "runtime/scheduledevent.h"

#include <utility>

#include "runtime/clock.h"

ScheduledEvent::ScheduledEvent(std::string name, EventCallback callback, int delay, int maxCycles)
    : Event(std::move(callback), std::move(name)), m_ticks(g_clock.millis() + delay), m_delay(delay), m_maxCycles(maxCycles)
{}

ScheduledEvent::ScheduledEvent(std::string name, StatId statId, EventCallback callback, int delay, int maxCycles)
    : Event(std::move(callback), std::move(name), statId), m_ticks(g_clock.millis() + delay), m_delay(delay), m_maxCycles(maxCycles)
{}

void ScheduledEvent::execute()
{
    // Counted in every case, also when the callback throws.
    struct CycleCounter
    {
        int32_t& cycles;
        ~CycleCounter() { ++cycles; }
    } counter{ m_cyclesExecuted };

    if (m_canceled) {
        m_callback = nullptr;
        return;
    }
    if (!m_callback)
        return;
    if (m_maxCycles != 0 && m_cyclesExecuted >= m_maxCycles) {
        m_callback = nullptr;
        return;
    }

    // Run from a local so that cancel() inside the callback cannot destroy it mid-run; put it back
    // afterwards unless the event was cancelled meanwhile.
    struct CallbackKeeper
    {
        ScheduledEvent& event;
        EventCallback callback;
        ~CallbackKeeper()
        {
            // Also runs when the callback throws, so a repeating event keeps its callback.
            if (!event.m_canceled && !event.m_callback)
                event.m_callback = std::move(callback);
        }
    } keeper{ *this, std::exchange(m_callback, nullptr) };

    keeper.callback();
    // Skipped when the callback throws, though the cycle still counts.
    m_executed = true;
}

bool ScheduledEvent::nextCycle()
{
    if (!m_callback)
        return false;

    if (!m_canceled && (m_maxCycles == 0 || m_cyclesExecuted < m_maxCycles)) {
        // Due at 1000 with a delay of 100 and run at 1030, the event is next due at 1100.
        m_ticks += m_delay;
        return true;
    }

    m_callback = nullptr;
    return false;
}

void ScheduledEvent::postpone() { m_ticks = g_clock.millis() + m_delay; }

int ScheduledEvent::remainingTicks() const
{
    // Unsigned subtraction wraps, so a due time of 5 and a clock at 0xFFFFFFFB still give 10.
    return static_cast<int32_t>(static_cast<uint32_t>(m_ticks) - static_cast<uint32_t>(g_clock.millis()));
}
