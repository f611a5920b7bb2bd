/*
 * Moves positions over the map and turns pairs of them into angles and directions. The floor and
 * diagonal moves compute the target first and write it only when it is allowed, so a false result
 * leaves the position unchanged. Directions are found by taking the angle between two positions
 * and sorting it into one of eight sectors.
 */
#include "world/position.h"

#include <cmath>
#include <numbers>
#include <utility>

#include <fmt/format.h>

#include "session/gameconfig.h"

namespace {

// Floors are computed in a byte, so going up from 0 wraps to 255; read as signed that is -1 and is
// refused.
bool isFloorAllowed(uint8_t floor) { return static_cast<int8_t>(floor) >= 0 && floor <= g_gameConfig.getMapMaxZ(); }

// One unsigned comparison covers both ends, as -1 becomes a huge value. Unlike isMapPosition, it
// lets 65535 through.
bool isCoordinateInRange(int32_t value) { return static_cast<uint32_t>(value) <= 65535u; }

// 180 / acos(-1) computed in single precision (acos(-1) in single precision is pi rounded to it), widened.
constexpr double DegreesPerRadian = static_cast<double>(180.0f / static_cast<float>(std::numbers::pi));
// Two pi rounded to single precision.
constexpr double TwoPi = 6.2831854820251465;

} // namespace

bool Position::isMapPosition() const
{
    return x >= 0 && y >= 0 && x <= 65534 && y <= 65534 && z <= g_gameConfig.getMapMaxZ();
}

bool Position::up(int8_t n)
{
    // A negative n moves the other way, under the same floor check.
    const auto floor = static_cast<uint8_t>(z - n);
    if (!isFloorAllowed(floor))
        return false;
    z = floor;
    return true;
}

bool Position::down(int8_t n)
{
    const auto floor = static_cast<uint8_t>(z + n);
    if (!isFloorAllowed(floor))
        return false;
    z = floor;
    return true;
}

bool Position::coveredUp(int8_t n)
{
    const int32_t nx = x + n;
    const int32_t ny = y + n;
    const auto floor = static_cast<uint8_t>(z - n);
    // Everything is checked before the first write, so x and y cannot move without the floor.
    if (!isCoordinateInRange(nx) || !isCoordinateInRange(ny) || !isFloorAllowed(floor))
        return false;
    x = nx;
    y = ny;
    z = floor;
    return true;
}

bool Position::coveredDown(int8_t n)
{
    const int32_t nx = x - n;
    const int32_t ny = y - n;
    const auto floor = static_cast<uint8_t>(z + n);
    if (!isCoordinateInRange(nx) || !isCoordinateInRange(ny) || !isFloorAllowed(floor))
        return false;
    x = nx;
    y = ny;
    z = floor;
    return true;
}

Position Position::translatedBy(Zel::Direction direction) const
{
    // Both tables follow the order of the direction values: the four straight ones, then the
    // diagonals from north-east clockwise. The result is not range checked; west of x = 0 is -1.
    static constexpr int8_t stepX[] = { 0, 1, 0, -1, 1, 1, -1, -1 };
    static constexpr int8_t stepY[] = { -1, 0, 1, 0, -1, 1, 1, -1 };
    if (direction > Zel::NorthWest)
        return *this;
    return Position(x + stepX[direction], y + stepY[direction], z);
}

// fmt prints the 8-bit floor as a number, not as a character.
std::string Position::toString() const { return fmt::format("{},{},{}", x, y, z); }

double Position::getAngleFromPositions(const Position& from, const Position& to)
{
    if (from.x == to.x && from.y == to.y)
        return -1.0;
    // The y difference is reversed because y grows southwards: a target one step north gives
    // atan2(1, 0), a quarter turn.
    double angle = std::atan2(static_cast<double>(from.y - to.y), static_cast<double>(to.x - from.x));
    // atan2 answers negative angles for the southern half: south is -pi/2 and becomes 3 pi/2.
    if (angle < 0)
        angle += TwoPi;
    return angle;
}

Zel::Direction Position::getDirectionFromAngle(double radians)
{
    // Sectors of 45 degrees centred on the directions, counter-clockwise from east.
    static constexpr std::pair<double, Zel::Direction> Sectors[] = {
        { 67.5, Zel::NorthEast }, { 112.5, Zel::North }, { 157.5, Zel::NorthWest }, { 202.5, Zel::West },
        { 247.5, Zel::SouthWest }, { 292.5, Zel::South }, { 337.5, Zel::SouthEast },
    };
    const double a = radians * DegreesPerRadian;
    // East spans the wrap at 0 degrees, so it is tested before the table. The -1 given for equal x
    // and y, about -57 degrees, also lands here and yields East.
    if (a >= 337.5 || a < 22.5)
        return Zel::East;
    // The first upper limit above the angle wins, so the entries must stay in ascending order: 90
    // degrees passes 67.5 and stops at 112.5, North.
    for (const auto& [upper, direction] : Sectors) {
        if (a < upper)
            return direction;
    }
    // Not a number.
    return Zel::InvalidDirection;
}

Zel::Direction Position::getDirectionFromPositions(const Position& from, const Position& to)
{
    return getDirectionFromAngle(getAngleFromPositions(from, to));
}
