/*
 * Fills the shared time snapshot in microseconds, milliseconds and seconds from one monotonic
 * reading plus the offset collected by shift(), while realMicros() and realMillis() bypass both
 * snapshot and offset.
 */
#include "runtime/clock.h"

#include "runtime/initorder.h"
#include "runtime/stdext_time.h"

VANTOREL_INIT_BASE Clock g_clock;

void Clock::update()
{
    const int64_t now = stdext::micros() + m_shiftMicros.load(std::memory_order_relaxed);
    m_currentMicros.store(now, std::memory_order_relaxed);
    m_currentMillis.store(now / 1000, std::memory_order_relaxed);
    m_currentSeconds.store(static_cast<float>(now) / 1000000.f, std::memory_order_relaxed);
}

void Clock::shift(int64_t micros)
{
    // Offsets add up: two calls of shift(2000000) put later snapshots 4000 ms ahead of the
    // monotonic time.
    m_shiftMicros.fetch_add(micros, std::memory_order_relaxed);
    update();
}

void Clock::setMillis(int64_t millis)
{
    m_currentMicros.store(millis * 1000, std::memory_order_relaxed);
    m_currentMillis.store(millis, std::memory_order_relaxed);
    m_currentSeconds.store(static_cast<float>(millis) / 1000.f, std::memory_order_relaxed);
}

int64_t Clock::realMicros() const { return stdext::micros(); }

int64_t Clock::realMillis() const { return stdext::millis(); }
