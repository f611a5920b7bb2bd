/*
 * Paces a loop by sleeping out the rest of each frame's period, and measures its rate by counting
 * frames into seconds. update() runs once per frame, while rollIdleSecond() closes seconds in
 * which nothing is drawn. Both change the same frame count and second start, which are not atomic
 * and so belong to the looping thread.
 */
#include "app/framecounter.h"

#include <algorithm>
#include <thread>

#include "runtime/stdext.h"

AdaptativeFrameCounter::AdaptativeFrameCounter()
    : m_secondStart(static_cast<uint32_t>(stdext::millis())), m_lastFrame(static_cast<int64_t>(stdext::micros()))
{}

void AdaptativeFrameCounter::restartLastFrame() { m_lastFrame = static_cast<int64_t>(stdext::micros()); }

uint16_t AdaptativeFrameCounter::getLimit() const
{
    if (const uint16_t target = getTargetFps(); target != 0)
        return target;
    if (const uint16_t max = getMaxFps(); max != 0)
        return max;
    return getFallbackFps();
}

int64_t AdaptativeFrameCounter::computeWait(int64_t nowMicros) const
{
    const uint16_t limit = getLimit();
    if (limit == 0)
        return 0;
    // With a limit of 60 and 5000 us since the last frame: 16666 - 5000 - 1000 = 10666. A late
    // frame gives a negative result, which update() takes as no sleep.
    return 1000000 / limit + m_lastFrame - nowMicros - 1000;
}

bool AdaptativeFrameCounter::update()
{
    const int64_t wait = computeWait(static_cast<int64_t>(stdext::micros()));
    if (wait >= 1)
        std::this_thread::sleep_for(std::chrono::microseconds(std::min<int64_t>(wait, 1000000)));

    // Read after the sleep, so a late wake-up shifts the next due time instead of being made up by
    // shorter frames.
    m_lastFrame = static_cast<int64_t>(stdext::micros());
    ++m_frameCount;

    const auto nowMillis = static_cast<uint32_t>(stdext::millis());
    if (m_frameCount != getFps() && nowMillis - m_secondStart > 1000) {
        m_fps.store(m_frameCount, std::memory_order_relaxed);
        m_frameCount = 0;
        m_secondStart = nowMillis;
        return true;
    }
    return false;
}

bool AdaptativeFrameCounter::rollIdleSecond(uint32_t nowMillis)
{
    // Unsigned subtraction stays right when the 32-bit milliseconds wrap: from 4294967000 to 500
    // is 796.
    if (nowMillis - m_secondStart <= 1000)
        return false;
    const bool changed = m_frameCount != getFps();
    m_fps.store(m_frameCount, std::memory_order_relaxed);
    m_frameCount = 0;
    m_secondStart = nowMillis;
    // Idle seconds in a row report once: 60 to 0 is a change, 0 to 0 is not.
    return changed;
}
