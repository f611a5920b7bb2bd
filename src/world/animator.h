#pragma once

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "resources/declarations.h"
#include "runtime/spinlock.h"

class Timer;

namespace vantorel::protobuf::appearances {
class SpriteAnimation;
}

// Timing of the animation phases of one frame group of an appearance type: phase durations,
// start phase, loops (endless, counted or ping-pong), synchronous or independent running.
// The running state is shared by every thing of the type and may be advanced from any thread
// that records a frame: getPhase, setPhase and resetAnimation hold the animator's own lock.
class Animator
{
public:
    // Reads the legacy block (6 + 8 x phases bytes) of a frame group whose phase count the
    // caller has read.
    void unserialize(int animationPhases, const FileStreamPtr& fin);
    void serialize(const FileStreamPtr& fin) const;
    void unserializeAppearance(const vantorel::protobuf::appearances::SpriteAnimation& animation);

    // Advances the shared state to the clock and answers the phase.
    int getPhase();
    // The phase the caller's timer has reached when every phase lasts its maximum divided by
    // speed; restarts the timer once it has run past the whole animation.
    int getPhaseAt(Timer& timer, float speed = 1.0f) const;
    void setPhase(int phase);
    void resetAnimation();

    // The start phase, or a random phase when it is negative.
    int getStartPhase() const;
    // The phase's minimum when it equals its maximum, else a random value between them.
    int getPhaseDuration(int phase) const;
    // Sum of the maximum durations times the loop count when it is 2 or more, in 16 bits.
    uint16_t getTotalDuration() const;

    int getAnimationPhases() const { return m_phaseCount; }
    int8_t getLoopCount() const { return m_loopCount; }
    int32_t getLoopType() const { return m_loopType; }
    uint16_t getMinDuration() const { return m_minDuration; }
    bool isAsync() const { return m_asynchronous; }
    bool isComplete() const;
    const std::vector<std::pair<uint16_t, uint16_t>>& getPhaseDurations() const { return m_durations; }

private:
    // Both run with the lock held.
    void calculateSynchronous();
    void restartAt(int phase);
    int randomPhase() const;

    int8_t m_startPhase{ 0 };
    int8_t m_loopCount{ 0 };
    int32_t m_loopType{ 0 };
    uint8_t m_loopsDone{ 0 };
    uint8_t m_phase{ 0 };
    uint16_t m_minDuration{ 0 };
    uint16_t m_timeLeft{ 0 };
    uint16_t m_phaseCount{ 0 };
    bool m_finished{ false };
    bool m_asynchronous{ false };
    std::vector<std::pair<uint16_t, uint16_t>> m_durations;
    bool m_reversed{ false };
    int64_t m_lastUpdate{ 0 };
    mutable SpinLock m_lock;
};

using AnimatorPtr = std::unique_ptr<Animator>;
