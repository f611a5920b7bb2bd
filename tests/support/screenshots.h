#pragma once

// Screenshots that a client run wrote into its work directory, decoded for pixel checks.

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>

#include "render/apngloader.h"
#include "support/testfiles.h"

namespace testsupport {

// The decoded image; 0 x 0 when the file is missing or empty (a broken PNG throws).
inline DecodedPng readPng(const std::filesystem::path& path)
{
    const std::string bytes = readFile(path);
    if (bytes.empty())
        return {};
    return decode_apng(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

// Red, green and blue of a pixel, y from the top.
inline std::array<int, 3> rgbAt(const DecodedPng& image, int x, int y)
{
    const uint8_t* p = &image.pixels[(size_t(y) * image.width + size_t(x)) * 4];
    return { p[0], p[1], p[2] };
}

} // namespace testsupport
