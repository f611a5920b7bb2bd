#pragma once

#include <cstdint>

#include "runtime/timer.h"
#include "world/thing.h"

// A magic effect: a short animation of the effect category on one tile. Times itself from
// its appearance on the map and removes itself from the map when its animation has run.
class Effect : public Thing
{
public:
    // Ids of 0 or outside the effect list leave the id as it was.
    void setId(uint32_t id) override;
    // Ignored while the id is 0; picks the patterns from the position.
    void setPosition(const Position& position, uint8_t stackPos = 0) override;
    bool isEffect() const override { return true; }
    // Starts the timer and schedules the removal from the map.
    void onAppear() override;
    ThingType* getThingType() const override;
    void draw(const Point& dest, bool drawThings = true, LightView* lightView = nullptr) override;

    // Whether this effect, about to join a tile that shows `other`, waits for it (waitTime set)
    // instead of being taken as the same burst (false).
    bool waitFor(const EffectPtr& other);

    // The phase to draw now; -1 when nothing is drawn. An idle animator restarts the timer once
    // it has run past the whole animation, so looping effects play again.
    int getAnimationPhase();
    // The pattern cell from the offset to the map's central position.
    Point getDrawPatterns() const;

    void setPermanent(bool permanent) { m_permanent = permanent; }
    bool isPermanent() const { return m_permanent; }
    uint16_t getDuration() const { return m_duration; }
    uint16_t getWaitTime() const { return m_waitTime; }
    bool isWaiting() const { return m_timer.ticksElapsed() < m_waitTime; }
    void setAlphaSource(uint8_t source) { m_alphaSource = source; }
    uint8_t getAlphaSource() const { return m_alphaSource; }
    const Timer& getTimer() const { return m_timer; }

private:
    // Ticks per phase without the animator: the setup's effect ticks, four times for effect 33.
    int ticksPerFrame() const;
    // Whether the phases come from the type's idle animator (game feature 59 and one exists).
    Animator* timingAnimator() const;

    Timer m_timer;
    uint16_t m_duration{ 0 };
    uint16_t m_waitTime{ 0 };
    uint8_t m_alphaSource{ 0 };
    bool m_permanent{ false };
};
