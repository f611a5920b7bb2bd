/*
 * Assembles PNG and animated PNG files in memory as byte strings. chunk() frames a payload with
 * its length, type and CRC, and the file builders join the signature, IHDR, any extra chunks, the
 * image data and IEND. rawPng() compresses scanlines itself, so it works for any bit depth or
 * colour type. ApngBuilder instead lets libpng encode each RGBA image, takes the compressed data
 * back out with imageData() and wraps it in its own IDAT and fdAT chunks.
 */
#pragma once

// Builders of small PNG and APNG files for the image tests and benchmarks.

#include <png.h>
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace pngfixtures {

// PNG integers are big-endian, and char() keeps the low byte of each shift: 0x01020304 is appended
// as 01 02 03 04.
inline void appendU32(std::string& out, uint32_t v)
{
    out += char(v >> 24);
    out += char(v >> 16);
    out += char(v >> 8);
    out += char(v);
}

inline void appendU16(std::string& out, uint16_t v)
{
    out += char(v >> 8);
    out += char(v);
}

// `type` must point to at least four characters. The length field counts the data alone, while the
// CRC covers type and data, which is why the two are joined first. Empty data still gives a
// 12-byte chunk, as for IEND.
inline std::string chunk(const char* type, const std::string& data)
{
    std::string out;
    appendU32(out, uint32_t(data.size()));
    std::string body = std::string(type, 4) + data;
    out += body;
    appendU32(out, uint32_t(crc32(0, reinterpret_cast<const Bytef*>(body.data()), uInt(body.size()))));
    return out;
}

inline std::string signature()
{
    return std::string("\x89PNG\r\n\x1a\n", 8);
}

inline std::string ihdr(uint32_t width, uint32_t height, uint8_t bitDepth, uint8_t colorType, uint8_t interlace = 0)
{
    std::string data;
    appendU32(data, width);
    appendU32(data, height);
    data += char(bitDepth);
    data += char(colorType);
    // Compression method and filter method; zero is the only value PNG defines for either.
    data += '\0';
    data += '\0';
    data += char(interlace);
    return chunk("IHDR", data);
}

inline std::string deflate(const std::string& raw, int level = Z_DEFAULT_COMPRESSION)
{
    // compressBound() is the worst case, so the buffer cannot be too small. compress2() replaces
    // `length` with the size really used, and the string is cut to that afterwards.
    uLongf length = compressBound(uLong(raw.size()));
    std::string out(length, '\0');
    if (compress2(reinterpret_cast<Bytef*>(out.data()), &length, reinterpret_cast<const Bytef*>(raw.data()), uLong(raw.size()), level)
        != Z_OK)
        throw std::runtime_error("compress2 failed");
    out.resize(length);
    return out;
}

// A non-interlaced PNG from packed scanlines (filter type 0 is added to every row).
inline std::string rawPng(
    uint32_t width, uint32_t height, uint8_t bitDepth, uint8_t colorType, const std::string& rows, const std::string& extraChunks = {})
{
    // `height` must not be zero, and `rows` must hold equally long rows, each padded to whole
    // bytes. Three rows of ten 1-bit pixels take 2 bytes each, so 6 / 3 gives a stride of 2.
    const size_t stride = rows.size() / height;
    std::string filtered;
    for (uint32_t r = 0; r < height; ++r) {
        filtered += '\0';
        filtered += rows.substr(r * stride, stride);
    }
    return signature() + ihdr(width, height, bitDepth, colorType) + extraChunks + chunk("IDAT", deflate(filtered)) + chunk("IEND", "");
}

// libpng calls this many times per image, so it appends; the io pointer is the string given to
// png_set_write_fn().
inline void writeToString(png_structp png, png_bytep data, size_t length)
{
    static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<const char*>(data), length);
}

// RGBA pixels encoded by libpng, optionally interlaced.
inline std::string encodeRgba(
    uint32_t width, uint32_t height, const std::vector<uint8_t>& pixels, bool interlaced = false, int level = Z_DEFAULT_COMPRESSION)
{
    std::string out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // With no error callback set, libpng reports an error by jumping back here, and setjmp() then
    // returns nonzero. The structs are freed before the exception leaves.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        throw std::runtime_error("png encoding failed");
    }
    png_set_write_fn(png, &out, writeToString, nullptr);
    png_set_compression_level(png, level);
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGBA, interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
        PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    std::vector<png_bytep> rows(height);
    // The row pointers refer straight into `pixels`, which must hold width * height * 4 bytes. The
    // cast is needed because png_write_image() takes non-const rows.
    for (uint32_t r = 0; r < height; ++r)
        rows[r] = const_cast<png_bytep>(pixels.data() + size_t(r) * width * 4);
    png_write_image(png, rows.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

// The concatenated IDAT payloads of a PNG file.
inline std::string imageData(const std::string& png)
{
    std::string data;
    // Skips the 8-byte signature. A chunk has 12 bytes besides its payload, so after the 25-byte
    // IHDR a chunk at 33 with a 10-byte payload has its data at 41, and the next chunk starts at
    // 55.
    size_t pos = 8;
    while (pos + 12 <= png.size()) {
        const auto* p = reinterpret_cast<const uint8_t*>(png.data() + pos);
        const uint32_t length = uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
        if (png.compare(pos + 4, 4, "IDAT") == 0) data += png.substr(pos + 8, length);
        pos += size_t(length) + 12;
    }
    return data;
}

struct Frame
{
    uint32_t width {0};
    uint32_t height {0};
    uint32_t x {0};
    uint32_t y {0};
    // The delay is a fraction of a second, 1/10 by default.
    uint16_t delayNum {1};
    uint16_t delayDen {10};
    uint8_t dispose {0};
    uint8_t blend {0};
    std::vector<uint8_t> rgba; // width * height * 4
};

// An animated PNG. With a hidden default image, `hiddenDefault` (canvas sized) is stored as the default image and
// every frame goes into fdAT; otherwise frames[0] (canvas sized) is the default image.
struct ApngBuilder
{
    uint32_t width {0};
    uint32_t height {0};
    uint32_t numPlays {0};
    std::vector<Frame> frames;
    std::vector<uint8_t> hiddenDefault;
    bool interlaced {false};
    int level {Z_DEFAULT_COMPRESSION};
    int fdatSplit {1}; // fdAT chunks per frame
    int numFramesDelta {0}; // added to the acTL frame count

    static std::string frameControl(uint32_t sequence, const Frame& f)
    {
        std::string data;
        appendU32(data, sequence);
        appendU32(data, f.width);
        appendU32(data, f.height);
        appendU32(data, f.x);
        appendU32(data, f.y);
        appendU16(data, f.delayNum);
        appendU16(data, f.delayDen);
        data += char(f.dispose);
        data += char(f.blend);
        return chunk("fcTL", data);
    }

    std::string build() const
    {
        std::string out = signature() + ihdr(width, height, 8, 6, interlaced ? 1 : 0);
        std::string actl;
        // The sum is made in int so that a negative delta works: three frames with -1 are
        // announced as 2.
        appendU32(actl, uint32_t(int(frames.size()) + numFramesDelta));
        appendU32(actl, numPlays);
        out += chunk("acTL", actl);

        // fcTL and fdAT share one sequence, while IDAT carries no number. Two frames with
        // fdatSplit 2 give fcTL 0, IDAT, fcTL 1, fdAT 2, fdAT 3.
        uint32_t sequence = 0;
        size_t next = 0;
        // Without a hidden image there must be at least one frame. Its pixels are encoded at
        // canvas size, whatever its own width and height say.
        if (hiddenDefault.empty()) {
            out += frameControl(sequence++, frames[0]);
            out += chunk("IDAT", imageData(encodeRgba(width, height, frames[0].rgba, interlaced, level)));
            next = 1;
        } else {
            out += chunk("IDAT", imageData(encodeRgba(width, height, hiddenDefault, interlaced, level)));
        }
        for (; next < frames.size(); ++next) {
            const Frame& f = frames[next];
            out += frameControl(sequence++, f);
            const std::string data = imageData(encodeRgba(f.width, f.height, f.rgba, interlaced, level));
            // Rounds up so that no bytes are left over: 10 bytes in 3 parts become 4, 4 and 2.
            // Short data may need fewer parts than asked, as 4 bytes in 3 parts become 2 and 2.
            // fdatSplit must be at least 1.
            const size_t part = (data.size() + fdatSplit - 1) / fdatSplit;
            for (size_t pos = 0; pos < data.size(); pos += part) {
                std::string fdat;
                appendU32(fdat, sequence++);
                fdat += data.substr(pos, part);
                out += chunk("fdAT", fdat);
            }
        }
        return out + chunk("IEND", "");
    }
};

// width x height pixels of one RGBA colour.
inline std::vector<uint8_t> solid(uint32_t width, uint32_t height, uint8_t r, uint8_t g, uint8_t b, uint8_t a)
{
    std::vector<uint8_t> pixels(size_t(width) * height * 4);
    for (size_t i = 0; i < pixels.size(); i += 4) {
        pixels[i] = r;
        pixels[i + 1] = g;
        pixels[i + 2] = b;
        pixels[i + 3] = a;
    }
    return pixels;
}

} // namespace pngfixtures
