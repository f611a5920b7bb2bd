/*
 * Runs a missile's flight from launch to removal. setPath places it at the source, derives
 * direction, duration and pixel distance, starts the timer and schedules the removal from the map.
 * getFlightOffset then turns the elapsed time into the current displacement, so it means something
 * only after setPath.
 */
#include "world/missile.h"

#include <array>
#include <cmath>

#include "assets/thingtypemanager.h"
#include "map/map.h"
#include "runtime/eventdispatcher.h"
#include "session/gameconfig.h"

namespace {
// Sprite cell of the type's 3 x 3 grid of flight directions, by direction; 8 is the middle.
constexpr std::array<std::array<uint8_t, 2>, 9> DirectionPatterns{ { { 1, 0 }, { 2, 1 }, { 1, 2 }, { 0, 1 }, { 2, 0 }, { 2, 2 }, { 0, 2 }, { 0, 0 }, { 1, 1 } } };
}

void Missile::setId(uint32_t id)
{
    const auto clientId = static_cast<uint16_t>(id);
    m_clientId = g_things.isValidId(clientId, ThingCategoryMissile) ? clientId : 0;
}

ThingType* Missile::getThingType() const
{
    return g_things.findThingType(m_clientId, ThingCategoryMissile);
}

void Missile::setDirection(Zel::Direction direction)
{
    m_direction = direction;
    // InvalidDirection and other values past the table are held to the last entry, the middle
    // cell.
    const auto& cell = DirectionPatterns[std::min<size_t>(direction, 8)];
    m_numPatternX = cell[0];
    m_numPatternY = cell[1];
}

void Missile::setPath(const Position& source, const Position& destination)
{
    m_position = source;

    const int32_t dx = destination.x - source.x;
    const int32_t dy = destination.y - source.y;
    // Positions are 16 bits wide: the square of a long path does not fit 32 bits.
    const int64_t distanceSquared = int64_t{ dx } * dx + int64_t{ dy } * dy;
    // Only x and y count, so a path that merely changes floor ends here too. The removal is
    // queued, not done inside this call.
    if (distanceSquared == 0) {
        const auto self = static_self_cast<Missile>();
        g_dispatcher.addEvent([self] { g_map.removeThing(self); })->setReach(Event::Reach::World);
        return;
    }

    setDirection(Position::getDirectionFromPositions(source, destination));
    const float distance = std::sqrt(static_cast<float>(distanceSquared));
    // Time grows with the square root of the distance, so long shots fly faster: 4 tiles take
    // twice as long as 1, not four times.
    m_duration = std::sqrt(distance) * (2.0f * static_cast<float>(g_gameConfig.getMissileTicksPerFrame()));
    const int size = g_gameConfig.getSpriteSize();
    m_delta = Point(dx * size, dy * size);
    m_timer.restart();

    const auto self = static_self_cast<Missile>();
    g_dispatcher.scheduleEvent([self] { g_map.removeThing(self); }, static_cast<int>(m_duration))->setReach(Event::Reach::World);
}

Point Missile::getFlightOffset() const
{
    // A zero duration counts as a finished flight, which avoids dividing by zero.
    const float fraction = m_duration > 0 ? static_cast<float>(m_timer.ticksElapsed()) / m_duration : 1.0f;
    return Point(static_cast<int>(fraction * static_cast<float>(m_delta.x)), static_cast<int>(fraction * static_cast<float>(m_delta.y)));
}
