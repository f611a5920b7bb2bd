#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "world/gameconst.h"

// World coordinate: x grows eastwards, y southwards, z is the floor (0 highest). The default
// is the invalid position (65535, 65535, 255); x 65535 also encodes container and inventory slots.
class Position
{
public:
    Position() = default;
    Position(int32_t x, int32_t y, uint8_t z) : x(x), y(y), z(z) {}

    bool isValid() const { return !(x == 65535 && y == 65535 && z == 255); }
    // x and y in 0..65534 and z not above the setup's "max-z".
    bool isMapPosition() const;

    bool up(int8_t n = 1);
    bool down(int8_t n = 1);
    // Along the view diagonal: (x + n, y + n, z - n) and its inverse; all or nothing.
    bool coveredUp(int8_t n = 1);
    bool coveredDown(int8_t n = 1);

    // A copy moved one step; InvalidDirection and unknown values leave it unchanged.
    Position translatedBy(Zel::Direction direction) const;
    Position translated(int dx, int dy, int dz = 0) const
    {
        return Position(x + dx, y + dy, static_cast<uint8_t>(z + dz));
    }

    // "x,y,z".
    std::string toString() const;

    // Radians in [0, 2 pi), east 0, counter-clockwise; -1 for equal x and y.
    static double getAngleFromPositions(const Position& from, const Position& to);
    static Zel::Direction getDirectionFromPositions(const Position& from, const Position& to);
    // The sector of an angle in radians, as getDirectionFromPositions uses it.
    static Zel::Direction getDirectionFromAngle(double radians);

    bool operator==(const Position& other) const { return x == other.x && y == other.y && z == other.z; }
    bool operator!=(const Position& other) const { return !(*this == other); }

    struct Hasher
    {
        size_t operator()(const Position& p) const
        {
            // ((x * 8192 + y) * 16) wrapped to signed 32 bits, widened with its sign.
            const auto packed = static_cast<int32_t>((static_cast<uint32_t>(p.x) * 8192u + static_cast<uint32_t>(p.y)) * 16u);
            return static_cast<size_t>(static_cast<int64_t>(packed)) + p.z;
        }
    };

    int32_t x{ 65535 };
    int32_t y{ 65535 };
    uint8_t z{ 255 };
};

// Script tables {x, y, z}; the invalid position crosses as nil (scriptapi/gamerecords.cpp).
int push_luavalue(const Position& position);
bool luavalue_cast(int index, Position& position);
