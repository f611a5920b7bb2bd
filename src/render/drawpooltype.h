#pragma once

#include <cstdint>

// The five draw pools, recorded by the logic side and drawn by the render thread.
enum class DrawPoolType : uint8_t
{
    MAP = 0,
    CREATURE_INFORMATION = 1,
    LIGHT = 2,
    FOREGROUND_MAP = 3,
    FOREGROUND = 4,
    LAST = 5
};
