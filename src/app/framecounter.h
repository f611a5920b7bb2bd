#pragma once

#include <atomic>
#include <cstdint>

// Counts frames per second and paces a loop to a target or maximum rate. The rates and the count
// are atomic: the render thread sets the logic loop's target while that loop reads it.
class AdaptativeFrameCounter
{
public:
    AdaptativeFrameCounter();

    // Sleeps until the next frame is due, counts the frame; true when a new second began.
    bool update();
    void restartLastFrame();
    // Ends the current second while no frame is drawn, so the rate reads 0 rather than the last busy second;
    // true when a new second began. The time is passed so tests can drive it.
    bool rollIdleSecond(uint32_t nowMillis);

    uint16_t getFps() const { return m_fps.load(std::memory_order_relaxed); }
    // Sets the measured rate until the next second is counted; lets tests drive the rules that read it.
    void setFps(uint16_t fps) { m_fps.store(fps, std::memory_order_relaxed); }
    uint16_t getMaxFps() const { return m_maxFps.load(std::memory_order_relaxed); }
    uint16_t getTargetFps() const { return m_targetFps.load(std::memory_order_relaxed); }
    void setMaxFps(uint16_t max) { m_maxFps.store(max, std::memory_order_relaxed); }
    void setTargetFps(uint16_t target) { m_targetFps.store(target, std::memory_order_relaxed); }
    void resetTargetFps() { m_targetFps.store(0, std::memory_order_relaxed); }
    // The rate kept when neither a target nor a maximum is set (0: none).
    uint16_t getFallbackFps() const { return m_fallbackFps.load(std::memory_order_relaxed); }
    void setFallbackFps(uint16_t fps) { m_fallbackFps.store(fps, std::memory_order_relaxed); }
    // The rate update() keeps: the target, else the maximum, else the fallback; 0 for none.
    uint16_t getLimit() const;

    // Microseconds the next update would sleep at the given time; exposed for tests.
    int64_t computeWait(int64_t nowMicros) const;

private:
    std::atomic<uint16_t> m_maxFps{ 0 };
    std::atomic<uint16_t> m_targetFps{ 60 };
    std::atomic<uint16_t> m_fallbackFps{ 0 };
    std::atomic<uint16_t> m_fps{ 0 };
    uint16_t m_frameCount{ 0 };
    uint32_t m_secondStart;
    int64_t m_lastFrame;
};
