#pragma once

#include <atomic>
#include <cstdint>
#include <limits>

// What a piece of work on one thread made of the clock snapshot: whether it read it, and the earliest time it
// said its result would change (the largest value: never). Work whose result depends on the time either
// reads the snapshot (its result may change at any time) or reads it with millisUntil and names its next
// change.
struct ClockTimeUse
{
    bool read{ false };
    int64_t changesAt{ std::numeric_limits<int64_t>::max() };
};

// One snapshot of the monotonic time per loop turn, so that everything run in a turn sees the same "now".
// Fields are atomic: the render thread and the logic thread both update and read them.
class Clock
{
public:
    void update();
    // Moves the clock forward by `micros`, now and in every later update; tests run timed
    // work with it instead of waiting.
    void shift(int64_t micros);
    // Sets the snapshot to a given time: a clock driven by tests and tools, until the next update().
    void setMillis(int64_t millis);

    int64_t micros() const
    {
        noteRead();
        return m_currentMicros.load(std::memory_order_relaxed);
    }
    int64_t millis() const
    {
        noteRead();
        return m_currentMillis.load(std::memory_order_relaxed);
    }
    float seconds() const
    {
        noteRead();
        return m_currentSeconds.load(std::memory_order_relaxed);
    }

    using TimeUse = ClockTimeUse;
    // Starts watching the calling thread's reads; watches do not nest.
    static void beginWatch()
    {
        t_watching = true;
        t_use = TimeUse{};
    }
    static TimeUse endWatch()
    {
        t_watching = false;
        return t_use;
    }
    // The snapshot's milliseconds, for work whose result stays the same until the snapshot reaches changesAt
    // (taken as-is when it is not later than now: the result changes with the next look).
    int64_t millisUntil(int64_t changesAt) const
    {
        if (t_watching && changesAt < t_use.changesAt)
            t_use.changesAt = changesAt;
        return m_currentMillis.load(std::memory_order_relaxed);
    }
    // The snapshot's milliseconds without counting as a read: the caller names its next change itself.
    int64_t peekMillis() const { return m_currentMillis.load(std::memory_order_relaxed); }

    // Live clock, not the snapshot.
    int64_t realMicros() const;
    int64_t realMillis() const;

private:
    static void noteRead()
    {
        if (t_watching)
            t_use.read = true;
    }

    static inline thread_local bool t_watching{ false };
    static inline thread_local TimeUse t_use{};

    std::atomic<int64_t> m_shiftMicros{ 0 };
    std::atomic<int64_t> m_currentMicros{ 0 };
    std::atomic<int64_t> m_currentMillis{ 0 };
    std::atomic<float> m_currentSeconds{ 0.f };
};

extern Clock g_clock;
