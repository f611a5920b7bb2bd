#pragma once

#include <cstddef>
#include <cstdint>
#include <sstream>
#include <stdexcept>
#include <vector>

// Result of load_apng. Both arrays come from the C allocator; release them with free_apng.
struct apng_data
{
    uint8_t* pdata {nullptr}; // frames_count frames of width * height * 4 bytes, composed onto the canvas
    uint32_t width {0};
    uint32_t height {0};
    uint32_t first_frame {0}; // 1 when the default image is not part of the animation
    uint32_t frames_count {0}; // frames in pdata, the hidden default image included
    uint8_t bpp {0}; // always 4
    uint8_t coltype {0}; // always 6 (RGBA)
    uint32_t num_frames {0}; // animation frames; 1 for a still image
    uint32_t num_plays {0}; // 0 plays forever
    uint16_t* frames_delay {nullptr}; // num_frames delays in milliseconds; null for a still image
};

// Raised by the libpng callbacks and the checks of the PNG reader and writer.
class PngError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// A decoded PNG or APNG held in standard containers.
struct DecodedPng
{
    std::vector<uint8_t> pixels; // framesCount frames of width * height * 4 bytes (RGBA)
    uint32_t width {0};
    uint32_t height {0};
    uint32_t firstFrame {0}; // 1 when the default image is not part of the animation
    uint32_t framesCount {0};
    uint32_t numFrames {1};
    uint32_t numPlays {0};
    std::vector<uint16_t> delays; // numFrames delays in milliseconds; empty for a still image

    size_t frameBytes() const { return size_t {width} * height * 4; }
    bool isAnimated() const { return !delays.empty(); }
};

// Most pixels a decoded image may hold, all frames together (64 MiB of RGBA): far above any picture
// a game draws, and small enough to decode in about a second. The header is checked against it
// before anything is decoded.
constexpr uint64_t MAX_PNG_PIXELS = uint64_t {4096} * 4096;

// Decodes a PNG or APNG held in memory. Throws stdext::exception "failed to decode PNG: {}" naming what failed.
DecodedPng decode_apng(const uint8_t* data, size_t size);

// Decodes the whole stream; 0 on success, -1 (record zeroed) on failure.
int load_apng(std::stringstream& in, apng_data* out);
void free_apng(const apng_data* apng);

// Encodes 8-bit pixels with 1 to 4 channels as PNG. Throws stdext::exception "failed to save PNG: {}".
void save_png(std::stringstream& out, unsigned width, unsigned height, int channels, const uint8_t* pixels);
