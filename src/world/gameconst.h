#pragma once

#include <cstdint>

// Enumerations of the game world shared by the world objects, the map and the protocol.
namespace Zel {

// Eight-way compass: straight directions clockwise from north, then the diagonals clockwise
// from north-east; InvalidDirection means none.
enum Direction : uint8_t
{
    North = 0,
    East = 1,
    South = 2,
    West = 3,
    NorthEast = 4,
    SouthEast = 5,
    SouthWest = 6,
    NorthWest = 7,
    InvalidDirection = 8
};

} // namespace Zel
