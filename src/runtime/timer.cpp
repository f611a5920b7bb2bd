#include "runtime/timer.h"

#include "runtime/clock.h"

void Timer::restart(int shift)
{
    m_startTicks = g_clock.millis() - shift;
    m_stopped = false;
}

int64_t Timer::ticksElapsed() const { return g_clock.millis() - m_startTicks; }
