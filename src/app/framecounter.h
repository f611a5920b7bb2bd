#pragma once

#include <cstdint>

// Counts frames per second and paces a loop to a target or maximum rate.
class AdaptativeFrameCounter
{
public:
    AdaptativeFrameCounter();

    // Sleeps until the next frame is due, counts the frame; true when a new second began.
    bool update();
    void restartLastFrame();

    uint16_t getFps() const { return m_fps; }
    uint16_t getMaxFps() const { return m_maxFps; }
    uint16_t getTargetFps() const { return m_targetFps; }
    void setMaxFps(uint16_t max) { m_maxFps = max; }
    void setTargetFps(uint16_t target) { m_targetFps = target; }
    void resetTargetFps() { m_targetFps = 0; }

    // Microseconds the next update would sleep at the given time; exposed for tests.
    int64_t computeWait(int64_t nowMicros) const;

private:
    uint16_t m_maxFps{ 0 };
    uint16_t m_targetFps{ 60 };
    uint16_t m_fps{ 0 };
    uint16_t m_frameCount{ 0 };
    uint32_t m_secondStart;
    int64_t m_lastFrame;
};
