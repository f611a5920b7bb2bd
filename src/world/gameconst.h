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

// How a text was spoken (say, whisper, yell, channel and server texts); the numbers come from
// the wire.
enum MessageMode : uint8_t
{
    MessageNone = 0
};

// The kind of a map change told to the map views.
enum Operation : uint8_t
{
    OperationAdd = 0,
    OperationRemove = 1,
    OperationClean = 2
};

// Outcome of a path search; the numbers reach scripts.
enum class PathFindResult : uint8_t
{
    Found = 0,
    SamePosition = 1,
    OtherFloor = 2,
    TooComplex = 3,
    NoPath = 4
};

// Bits of Map::findPath's flags.
enum PathFindFlags : uint32_t
{
    AllowUnseen = 1,
    AllowCreatures = 2,
    IgnoreNonPathable = 4,
    IgnoreNonWalkable = 8,
    IgnoreCreatures = 16
};

} // namespace Zel
