#pragma once

#include <cstdint>

// Millisecond stopwatch over the g_clock snapshot.
class Timer
{
public:
    Timer() = default;

    // Starts the timer as if it had been started `shift` milliseconds ago.
    void restart(int shift = 0);
    void stop() { m_stopped = true; }

    // Milliseconds since the start; the stopped flag does not affect it.
    int64_t ticksElapsed() const;
    bool running() const { return !m_stopped; }

private:
    int64_t m_startTicks{ 0 };
    bool m_stopped{ false };
};
