#pragma once

#include <cstdint>

#include "runtime/timer.h"
#include "world/thing.h"

// A projectile flying from one position to another: moves from its source towards its
// destination over its flight time, picks its sprite by flight direction and removes itself
// from the map when the flight ends. The map keeps it in a list of its floor, not on a tile.
class Missile : public Thing
{
public:
    // Ids outside the missile list become 0.
    void setId(uint32_t id) override;
    bool isMissile() const override { return true; }
    ThingType* getThingType() const override;
    void draw(const Point& dest, bool drawThings = true, LightView* lightView = nullptr) override;

    void setDirection(Zel::Direction direction);
    Zel::Direction getDirection() const { return m_direction; }
    // Places the missile at the source and starts its flight.
    void setPath(const Position& source, const Position& destination);

    // Pixels travelled from the source at sprite size: the share of the flight time elapsed,
    // not clamped.
    Point getFlightOffset() const;

    float getDuration() const { return m_duration; }
    const Point& getDelta() const { return m_delta; }
    void setAlphaSource(uint8_t source) { m_alphaSource = source; }
    uint8_t getAlphaSource() const { return m_alphaSource; }

private:
    Timer m_timer;
    Point m_delta;
    float m_duration{ 0 };
    Zel::Direction m_direction{ Zel::InvalidDirection };
    uint8_t m_alphaSource{ 0 };
};
