#pragma once

#include <cstdint>

#include "runtime/event.h"

// An event with a due time in g_clock milliseconds: runs once after a delay, or repeatedly with
// `delay` as its period (max cycles 0 means unlimited).
class ScheduledEvent : public Event
{
public:
    ScheduledEvent(std::string name, EventCallback callback, int delay, int maxCycles);
    ScheduledEvent(std::string name, StatId statId, EventCallback callback, int delay, int maxCycles);

    void execute() override;
    // After a run: whether the event goes back into the schedule. Advances the due time by one
    // period from the previous due time, so late runs do not shift the grid.
    bool nextCycle();
    // Restarts the period from now. Not for an event that sits in a dispatcher's schedule.
    void postpone();

    // Due time minus now on the low 32 bits; 0 or less means due.
    int remainingTicks() const;
    // Low 32 bits of the due time.
    int ticks() const { return static_cast<int32_t>(m_ticks); }
    int delay() const { return m_delay; }
    int maxCycles() const { return m_maxCycles; }
    int cyclesExecuted() const { return m_cyclesExecuted; }

    // Schedule order: earliest due time first, on the full 64-bit due time. Not on the low 32 bits
    // that ticks() gives: they wrap after 24.8 days of running, and a schedule ordered by them would
    // put the events due after the wrap in front of those due before it, which then wait behind them.
    struct Compare
    {
        bool operator()(const ScheduledEventPtr& a, const ScheduledEventPtr& b) const { return a->m_ticks < b->m_ticks; }
    };

private:
    int64_t m_ticks;
    int32_t m_delay;
    int32_t m_maxCycles;
    int32_t m_cyclesExecuted{ 0 };
};
