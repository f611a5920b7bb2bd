#pragma once

// The screen or texture rectangle a run of recorded vertices covers.

#include <algorithm>
#include <cstddef>

#include "render/coordsbuffer.h"
#include "runtime/geometry.h"

namespace testsupport {

// The smallest rect holding the (x, y) pairs of values [first, end) of the array (to its end by default).
inline Rect vertexBounds(const FloatArray& v, size_t first = 0, size_t end = static_cast<size_t>(-1))
{
    end = std::min(end, v.size());
    if (first + 1 >= end)
        return {};
    float left = v[first], top = v[first + 1], right = left, bottom = top;
    for (size_t i = first; i + 1 < end; i += 2) {
        left = std::min(left, v[i]);
        right = std::max(right, v[i]);
        top = std::min(top, v[i + 1]);
        bottom = std::max(bottom, v[i + 1]);
    }
    return Rect(Point(int(left), int(top)), Point(int(right) - 1, int(bottom) - 1));
}

} // namespace testsupport
