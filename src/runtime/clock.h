#pragma once

#include <atomic>
#include <cstdint>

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

    int64_t micros() const { return m_currentMicros.load(std::memory_order_relaxed); }
    int64_t millis() const { return m_currentMillis.load(std::memory_order_relaxed); }
    float seconds() const { return m_currentSeconds.load(std::memory_order_relaxed); }

    // Live clock, not the snapshot.
    int64_t realMicros() const;
    int64_t realMillis() const;

private:
    std::atomic<int64_t> m_shiftMicros{ 0 };
    std::atomic<int64_t> m_currentMicros{ 0 };
    std::atomic<int64_t> m_currentMillis{ 0 };
    std::atomic<float> m_currentSeconds{ 0.f };
};

extern Clock g_clock;
