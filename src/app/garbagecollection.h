#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

// Releases memory nobody used for a while, each kind on its own period: textures of appearance types (a
// slice of one category every 2 s), cached textures (every 30 min) and Lua garbage (every 15 min). Runs on
// the logic thread, polled at the start of every logic turn.
class GarbageCollection
{
public:
    static constexpr int64_t THING_TYPE_INTERVAL = 2000;
    static constexpr int64_t TEXTURE_INTERVAL = 30 * 60 * 1000;
    static constexpr int64_t LUA_INTERVAL = 15 * 60 * 1000;
    static constexpr size_t THING_TYPES_PER_PASS = 500;
    static constexpr uint8_t THING_CATEGORY_COUNT = 4;
    // A type's textures are released when none of them was used for this long.
    static constexpr int64_t THING_TYPE_IDLE_TIME = 60000;
    // Cached textures only the texture manager holds are dropped when unused for this long.
    static constexpr int64_t TEXTURE_IDLE_TIME = 1500000;

    // The appearance types as the game layer exposes them: the number of types in a category, and the release
    // of one type's textures when they exist and were not used for more than the given milliseconds.
    struct ThingTypeSource
    {
        std::function<size_t(uint8_t category)> count;
        std::function<void(uint8_t category, size_t index, int64_t idleMillis)> releaseIfIdle;
    };
    using MillisSource = int64_t (*)();

    static void poll();

    static void thingType();
    static void texture();
    static void lua();

    static void setThingTypeSource(ThingTypeSource source);
    // Replaces the frame clock that the periods are measured with and restarts the periods.
    static void setMillisSource(MillisSource source);

    static uint8_t getCategory();
    static size_t getIndex();
};
