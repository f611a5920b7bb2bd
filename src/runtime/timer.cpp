#include "runtime/timer.h"

#include "runtime/clock.h"

void Timer::restart(int shift)
{
    // A start stamp is no read of the time: what depends on the time reads ticksElapsed.
    m_startTicks = g_clock.peekMillis() - shift;
    m_stopped = false;
}

int64_t Timer::ticksElapsed() const { return g_clock.millis() - m_startTicks; }
