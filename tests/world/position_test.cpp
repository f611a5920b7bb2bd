/*
 * Pins the arithmetic of Position: which coordinates lie on the map, how floor moves change them,
 * and how offsets turn into angles and eight-way directions. The move methods edit the position in
 * place and report success, so both the returned flag and the resulting coordinates are checked.
 * Most checks run over tables and use EXPECT, so one failing row does not hide the rows after it.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <unordered_set>

#include "world/position.h"

TEST(Position, FloorMovesAndMapBounds)
{
    // A default position is 65535,65535,255. Changing z alone to 7 makes it valid, although x and
    // y are still off the map, so valid is a weaker condition than being a map position.
    EXPECT_FALSE(Position().isValid());
    EXPECT_TRUE(Position(65535, 65535, 7).isValid());
    EXPECT_TRUE(Position(65534, 65534, 15).isMapPosition());
    // Each entry breaks a single bound: x and y must stay within 0 to 65534, and z may not exceed
    // 15.
    for (const Position& outside : { Position(65535, 10, 7), Position(10, 65535, 7), Position(-1, 10, 7), Position(10, -1, 7), Position(10, 10, 16) })
        EXPECT_FALSE(outside.isMapPosition()) << outside.toString();

    // Going up lowers z. At either end of the floor range the move is refused; at the top the
    // position is also checked to be unchanged.
    Position top(100, 100, 0);
    EXPECT_FALSE(top.up());
    EXPECT_EQ(top, Position(100, 100, 0));
    Position bottom(100, 100, 15);
    EXPECT_FALSE(bottom.down());
    EXPECT_TRUE(bottom.up());
    EXPECT_EQ(bottom.z, 14);
    Position middle(100, 100, 7);
    EXPECT_TRUE(middle.down());
    EXPECT_EQ(middle, Position(100, 100, 8));

    struct Case
    {
        Position from;
        bool up;
        bool moves;
        Position to;
    };
    // A covered move shifts x and y along with the floor: up from 10,10,7 gives 11,11,6, down
    // gives 9,9,8. If any coordinate would leave its range, the whole move is refused and nothing
    // changes.
    const Case cases[] = {
        { Position(10, 10, 7), true, true, Position(11, 11, 6) },
        { Position(10, 10, 7), false, true, Position(9, 9, 8) },
        { Position(65535, 10, 7), true, false, Position(65535, 10, 7) },
        { Position(10, 65535, 7), true, false, Position(10, 65535, 7) },
        { Position(10, 0, 7), false, false, Position(10, 0, 7) },
        { Position(0, 10, 7), false, false, Position(0, 10, 7) },
        { Position(10, 10, 0), true, false, Position(10, 10, 0) },
    };
    for (const auto& c : cases) {
        // Work on a copy, because the call modifies its object and the table is const.
        Position p = c.from;
        EXPECT_EQ(c.up ? p.coveredUp() : p.coveredDown(), c.moves) << c.from.toString();
        EXPECT_EQ(p, c.to) << c.from.toString();
    }
}

TEST(Position, TextHashAndSteps)
{
    EXPECT_EQ(Position(32000, 31000, 7).toString(), "32000,31000,7");
    EXPECT_EQ(Position().toString(), "65535,65535,255");
    EXPECT_EQ(Position::Hasher{}(Position(1, 0, 0)), 131072u);
    // 23 is 1 * 16 + 7, with y counting 16 and z counting 1.
    EXPECT_EQ(Position::Hasher{}(Position(0, 1, 7)), 23u);

    const Position p(100, 100, 7);
    // y grows southwards, so north subtracts from it. An invalid direction leaves the position as
    // it was.
    const std::pair<Zel::Direction, Position> steps[] = {
        { Zel::North, Position(100, 99, 7) },     { Zel::East, Position(101, 100, 7) },
        { Zel::South, Position(100, 101, 7) },    { Zel::West, Position(99, 100, 7) },
        { Zel::NorthEast, Position(101, 99, 7) }, { Zel::SouthEast, Position(101, 101, 7) },
        { Zel::SouthWest, Position(99, 101, 7) }, { Zel::NorthWest, Position(99, 99, 7) },
        { Zel::InvalidDirection, p },
    };
    for (const auto& [direction, to] : steps)
        EXPECT_EQ(p.translatedBy(direction), to) << static_cast<int>(direction);
}

TEST(Position, AnglesAndDirections)
{
    const Position from(100, 100, 7);
    struct Case
    {
        Position to;
        Zel::Direction direction;
    };
    // The third entry differs only in floor: with no horizontal offset the direction falls to
    // East.
    const Case cases[] = {
        { Position(101, 99, 7), Zel::NorthEast }, { Position(100, 101, 7), Zel::South }, { Position(100, 100, 3), Zel::East },
        { Position(100, 99, 7), Zel::North },     { Position(101, 101, 7), Zel::SouthEast }, { Position(99, 100, 7), Zel::West },
        { Position(99, 99, 7), Zel::NorthWest },  { Position(99, 101, 7), Zel::SouthWest }, { Position(101, 100, 7), Zel::East },
    };
    for (const auto& c : cases)
        EXPECT_EQ(Position::getDirectionFromPositions(from, c.to), c.direction) << c.to.toString();

    // -1 marks the lack of a horizontal offset; it cannot be mistaken for a real angle, since
    // negative ones are lifted.
    EXPECT_EQ(Position::getAngleFromPositions(from, Position(100, 100, 3)), -1.0);
    EXPECT_DOUBLE_EQ(Position::getAngleFromPositions(from, Position(100, 99, 7)), std::acos(-1.0) / 2);
    // Negative angles are lifted by two pi rounded to single precision.
    EXPECT_DOUBLE_EQ(Position::getAngleFromPositions(from, Position(101, 101, 7)), -std::acos(-1.0) / 4 + 6.2831854820251465);
    // NaN compares false with every sector bound, so it must end up as no direction.
    EXPECT_EQ(Position::getDirectionFromAngle(std::nan("")), Zel::InvalidDirection);
}

// Degrees are radians times 180 / acos(-1) computed in single precision, 57.2957763671875: far positions
// whose angle lies a hundred-thousandth of a degree below a sector edge stay in the lower sector (the
// rounded 180 / pi, 57.29578018, would lift each over the edge).
TEST(Position, DirectionsNearASectorEdgeUseTheSinglePrecisionFactor)
{
    struct Case
    {
        Position from, to;
        double degrees; // by the single-precision factor
        Zel::Direction direction;
    };
    const Position from(5000, 5000, 7);
    // Sector edges lie at 22.5 degrees plus multiples of 45. For the second row, 1393 east and
    // 3363 north give 67.499999, just under 67.5, hence still NorthEast.
    const Case cases[] = {
        { Position(100, 100, 7), Position(2478, 1085, 7), 337.499988, Zel::SouthEast },
        { from, Position(6393, 1637, 7), 67.499999, Zel::NorthEast },
        { from, Position(4015, 2622, 7), 112.499997, Zel::North },
        { from, Position(1637, 3607, 7), 157.499994, Zel::NorthWest },
        { from, Position(1637, 6393, 7), 202.499996, Zel::West },
        { from, Position(4015, 7378, 7), 247.499993, Zel::SouthWest },
        { from, Position(5985, 7378, 7), 292.499997, Zel::South },
    };
    for (const auto& c : cases) {
        // The tolerance is half a unit of the table's sixth decimal, finer than the smallest gap
        // to an edge, 0.000001.
        EXPECT_NEAR(Position::getAngleFromPositions(c.from, c.to) * 57.2957763671875, c.degrees, 5e-7) << c.to.toString();
        EXPECT_EQ(Position::getDirectionFromPositions(c.from, c.to), c.direction) << c.to.toString();
    }
}
