/*
 * Checks how satellite and minimap chunks are indexed by file name, which level of detail a scale
 * selects, and how chunk bytes become images. The indexing tests write small files through the
 * fixture, load their directory and query the map by floor. The decoding tests need no map object:
 * they build bitmaps and LZMA chunks in memory and hand them to static functions of SatelliteMap.
 * One set of RGBA rows is encoded in several bitmap layouts, so that differences in the decoded
 * pixels can only come from the layout. Damaged input must give a null image or an empty string,
 * in some cases with a logged warning.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "map/satellitemap.h"
#include "render/image.h"
#include "support/gamefixture.h"
#include "support/lzmachunk.h"

using namespace testsupport;

namespace {

class SatelliteMapTest : public GameTest
{
};

// A BMP file of `width` x `rows` pixels given top row first as RGBA; stored bottom-up unless `topDown`.
// With `masks` (red, green, blue) it is a 32-bit bit-field file whose pixels are written as red << 16 | green << 8 | blue.
std::string bmpFile(int width, const std::vector<std::vector<std::array<uint8_t, 4>>>& rows, int bpp, bool topDown,
                    const std::array<uint32_t, 3>* masks = nullptr)
{
    const int height = static_cast<int>(rows.size());
    const int bytesPerPixel = bpp / 8;
    // Rows are padded to a multiple of four bytes: three 24-bit pixels take 9 bytes and are stored
    // in 12, one pixel takes 3 and is stored in 4.
    const int rowSize = (width * bytesPerPixel + 3) / 4 * 4;
    // The pixels follow 14 bytes of file header and 40 of info header, plus 12 for the three masks
    // when there are any.
    const uint32_t offset = masks ? 66 : 54;
    // The filler is deliberately not zero: row padding and header fields that are not set below
    // hold 0x77, so a reader that took padding for pixels would give wrong colours.
    std::string out(offset + static_cast<size_t>(rowSize) * height, '\x77');
    // Copies the value in the host's byte order, which matches the file format on a little-endian
    // machine only.
    const auto put32 = [&out](size_t at, uint32_t v) { std::memcpy(&out[at], &v, 4); };
    out[0] = 'B';
    out[1] = 'M';
    put32(10, offset);
    put32(18, static_cast<uint32_t>(width));
    put32(22, static_cast<uint32_t>(topDown ? -height : height));
    out[28] = static_cast<char>(bpp);
    // The bit count is a 16-bit field, so its high byte has to be cleared of the filler.
    out[29] = 0;
    put32(30, masks ? 3 : 0);
    if (masks)
        for (int i = 0; i < 3; ++i)
            put32(54 + 4 * i, (*masks)[i]);
    for (int r = 0; r < height; ++r) {
        // In a bottom-up file of two rows, the first given row lands in file row 1 and the second
        // in file row 0.
        const int fileRow = topDown ? r : height - 1 - r;
        char* at = &out[offset + static_cast<size_t>(fileRow) * rowSize];
        for (int x = 0; x < width; ++x, at += bytesPerPixel) {
            const auto& p = rows[r][x];
            if (masks) {
                const uint32_t v = uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
                // Writes four bytes whatever `bpp` says, so masks must be combined with 32 bits
                // per pixel; the top byte is zero and the given alpha is dropped.
                std::memcpy(at, &v, 4);
            } else {
                at[0] = static_cast<char>(p[2]);
                at[1] = static_cast<char>(p[1]);
                at[2] = static_cast<char>(p[0]);
                if (bytesPerPixel == 4)
                    at[3] = static_cast<char>(p[3]);
            }
        }
    }
    return out;
}


// Copies the pixels out, four bytes each, so the result can be compared as a whole and outlives
// the image.
std::vector<uint8_t> pixelsOf(const Image& image)
{
    const uint8_t* data = image.getPixelData();
    return { data, data + static_cast<size_t>(image.getWidth()) * image.getHeight() * 4 };
}

TEST_F(SatelliteMapTest, ChunkFilesAreIndexedByKindLevelAndFloor)
{
    struct Case
    {
        const char* name;
        int satelliteFloor; // -1: not a satellite chunk
        int minimapFloor;   // -1: not a minimap chunk
    };
    // The refused names use floors that no accepted name uses, such as 6, 5, 4, 8 and 9, so one
    // that was indexed by mistake shows up in the floor loop as well as in the count.
    const Case cases[] = {
        { "satellite-32-10-20-7-a.bmp.lzma", 7, -1 },
        { "satellite-16-0-0-0-a.bmp.lzma", 0, -1 },
        { "satellite-64-0-0-15-a.bmp.lzma", 15, -1 },
        { "minimap-64-1-2-3-x.bmp.lzma", -1, 3 },
        { "satellite-24-10-20-6-a.bmp.lzma", -1, -1 },
        { "satellite-32-10-20-16-a.bmp.lzma", -1, -1 },
        { "satellite-32-0-0--1-a.bmp.lzma", -1, -1 },
        { "Satellite-32-10-20-5-a.bmp.lzma", -1, -1 },
        { "surface-32-10-20-4-a.bmp.lzma", -1, -1 },
        { "satellite-32-10-20-8-a.png", -1, -1 },
        { "satellite-32-x-20-9-a.bmp.lzma", -1, -1 },
    };
    int indexed = 0;
    for (const auto& c : cases) {
        // The content is no valid LZMA stream: indexing has to work from the name alone, without
        // decoding the file.
        write(std::string("sat/") + c.name, "chunk");
        indexed += (c.satelliteFloor >= 0) + (c.minimapFloor >= 0);
    }
    // Level 32, position 10, 20 and floor 7 are those of the first case; only the suffix differs,
    // so the count must stay at four.
    write("sat/satellite-32-10-20-7-b.bmp.lzma", "the same key again");
    SatelliteMap map;
    EXPECT_EQ(map.loadDirectory("/sat"), indexed) << "a key is indexed once";
    for (int z = 0; z <= 16; ++z) {
        EXPECT_EQ(map.hasChunksForFloor(z), z == 0 || z == 7 || z == 15) << "floor " << z;
        EXPECT_EQ(map.hasMinimapChunksForFloor(z), z == 3) << "floor " << z;
    }
}

// Loading floors of the same directory adds to the index; another directory starts it afresh.
TEST_F(SatelliteMapTest, FloorRangesAddUpAndAnotherDirectoryReplacesTheIndex)
{
    for (const char* name : { "satellite-32-0-0-5-a.bmp.lzma", "satellite-32-1-0-5-a.bmp.lzma", "satellite-32-0-0-6-a.bmp.lzma",
                              "satellite-32-0-0-8-a.bmp.lzma", "minimap-32-0-0-6-a.bmp.lzma", "satellite-32-0-0-16-a.bmp.lzma",
                              "satellite-32-0-0--1-a.bmp.lzma" })
        write(std::string("one/") + name, "chunk");
    write("two/satellite-64-0-0-2-a.bmp.lzma", "chunk");

    SatelliteMap map;
    EXPECT_EQ(map.loadFloors("/one", 6, 7), 2) << "floor 6: one satellite and one minimap chunk";
    EXPECT_FALSE(map.hasChunksForFloor(5));
    EXPECT_TRUE(map.hasChunksForFloor(6));
    // The two new chunks are those of floor 5; the two of floor 6 lie in the range again but are
    // not counted twice.
    EXPECT_EQ(map.loadFloors("/one", 5, 6), 2) << "floor 6 is known already";
    EXPECT_TRUE(map.hasChunksForFloor(5));

    // The view from a floor shows the surface floors from it down to 7, never from below.
    EXPECT_TRUE(map.hasChunksForView(4));
    // Floor 8 is loaded only now, after the check of the view from floor 4, so that the next
    // checks can tell having chunks on a floor from showing them in a view.
    EXPECT_EQ(map.loadFloors("/one", 8, 8), 1);
    EXPECT_TRUE(map.hasChunksForFloor(8));
    EXPECT_FALSE(map.hasChunksForView(7)) << "floor 8 lies below the surface";
    EXPECT_FALSE(map.hasChunksForView(8));
    // The range also spans floors 5, 6 and 8, whose chunks are all indexed by now, so 0 means that
    // nothing was counted again either.
    EXPECT_EQ(map.loadFloors("/one", -1, 16), 0) << "floors -1 and 16 are no chunk floors";
    EXPECT_FALSE(map.hasChunksForFloor(16));

    EXPECT_EQ(map.loadFloors("/two", 0, 15), 1);
    EXPECT_FALSE(map.hasChunksForFloor(6));
    EXPECT_FALSE(map.hasMinimapChunksForFloor(6));
    EXPECT_TRUE(map.hasChunksForFloor(2));
    map.clear();
    EXPECT_FALSE(map.hasChunksForFloor(2));
    // Without the reset by clear() the chunk would count as known and the answer would be 0.
    EXPECT_EQ(map.loadFloors("/two", 0, 15), 1) << "cleared: the directory is scanned again";
}

TEST_F(SatelliteMapTest, TheLevelOfDetailFollowsPixelsPerPosition)
{
    // Each threshold belongs to the finer level: exactly 2.0 gives 16 and exactly 1.0 gives 32,
    // while values just below fall to the next coarser one.
    const std::pair<float, int> cases[] = { { 4.0f, 16 }, { 2.0f, 16 }, { 1.99f, 32 }, { 1.0f, 32 }, { 0.99f, 64 }, { 0.25f, 64 } };
    for (const auto& [scale, lod] : cases)
        EXPECT_EQ(SatelliteMap::pickLod(scale), lod) << "scale " << scale;
}

TEST_F(SatelliteMapTest, BitmapsOfEveryLayoutGiveTheSameImage)
{
    const std::vector<std::vector<std::array<uint8_t, 4>>> rows = { { { 255, 0, 0, 255 }, { 0, 255, 0, 128 }, { 0, 0, 255, 0 } },
                                                                    { { 10, 20, 30, 255 }, { 40, 50, 60, 255 }, { 70, 80, 90, 255 } } };
    // The second and third pixels have alpha 128 and 0 in the rows but 255 here, since a 24-bit
    // file has no room for alpha.
    const std::vector<uint8_t> expected = { 255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 10, 20, 30, 255, 40, 50, 60, 255, 70, 80, 90, 255 };
    // 24 bits: three pixels of three bytes padded to a row of twelve.
    for (const bool topDown : { false, true }) {
        const auto image = SatelliteMap::parseBmp(bmpFile(3, rows, 24, topDown));
        ASSERT_TRUE(image) << "top-down " << topDown;
        EXPECT_EQ(image->getSize(), Size(3, 2));
        EXPECT_EQ(pixelsOf(*image), expected) << "top-down " << topDown;
    }
    // 32 bits keep their alpha.
    auto withAlpha = expected;
    // Bytes 7 and 11 are the alpha of the second and third pixels, the only ones in the rows that
    // are not opaque.
    withAlpha[7] = 128;
    withAlpha[11] = 0;
    const auto plain32 = SatelliteMap::parseBmp(bmpFile(3, rows, 32, false));
    ASSERT_TRUE(plain32);
    EXPECT_EQ(pixelsOf(*plain32), withAlpha);
    // Bit fields: each channel through its mask and shift; masks that cover all 32 bits leave alpha opaque.
    const std::array<uint32_t, 3> masks{ 0x00ff0000u, 0x0000ff00u, 0x000000ffu };
    const auto fields = SatelliteMap::parseBmp(bmpFile(3, rows, 32, true, &masks));
    ASSERT_TRUE(fields);
    auto fieldPixels = expected;
    for (size_t i = 3; i < fieldPixels.size(); i += 4)
        fieldPixels[i] = 0; // the alpha mask 0xff000000 reads the zero top byte
    EXPECT_EQ(pixelsOf(*fields), fieldPixels);
    const std::array<uint32_t, 3> wide{ 0xffff0000u, 0x0000ff00u, 0x000000ffu };
    const auto opaque = SatelliteMap::parseBmp(bmpFile(3, rows, 32, true, &wide));
    ASSERT_TRUE(opaque);
    EXPECT_EQ(pixelsOf(*opaque)[3], 255) << "no alpha mask";
    // The first pixel is stored as 0x00ff0000; masked and shifted down by 16 it gives 0x00ff,
    // which is 255. Scaling the 16-bit range down to 8 bits would give almost nothing instead.
    EXPECT_EQ(pixelsOf(*opaque)[0], 255) << "red through a 16-bit mask";
}

TEST_F(SatelliteMapTest, MalformedBitmapsAreRefused)
{
    const std::vector<std::vector<std::array<uint8_t, 4>>> one = { { { 1, 2, 3, 255 } } };
    // One pixel makes the smallest file: 54 bytes of headers and a padded row of 4, 58 in all. It
    // has to parse, or the refusals below would prove nothing.
    const std::string good = bmpFile(1, one, 24, false);
    ASSERT_TRUE(SatelliteMap::parseBmp(good));
    // Patches a copy, so each case differs from the good file in one field; `bytes` is 2 for
    // 16-bit fields, which keeps the neighbouring field intact.
    const auto changed = [&](size_t at, uint32_t value, size_t bytes = 4) {
        std::string bmp = good;
        std::memcpy(&bmp[at], &value, bytes);
        return bmp;
    };
    struct Case
    {
        const char* what;
        std::string bytes;
        // Null means that the log is not checked for this case, not that it must be silent.
        const char* warning;
    };
    const Case cases[] = {
        { "no BM", changed(0, 'B' | 'N' << 8, 2), nullptr },
        { "width 0", changed(18, 0), nullptr },
        { "width 4097", changed(18, 4097), nullptr },
        { "height 0", changed(22, 0), nullptr },
        { "height -4097", changed(22, static_cast<uint32_t>(-4097)), nullptr },
        { "16 bits", changed(28, 16, 2), nullptr },
        { "run-length", changed(30, 1), "SatelliteMap: unsupported BMP compression 1" },
        { "24-bit fields", changed(30, 3), "SatelliteMap: BI_BITFIELDS only supported for 32-bpp" },
        { "short rows", good.substr(0, good.size() - 1), nullptr },
        { "pixels past the end", changed(10, static_cast<uint32_t>(good.size())), nullptr },
    };
    for (const auto& c : cases) {
        // Drops earlier lines, so that a warning from one case cannot satisfy the next.
        clearLines();
        EXPECT_FALSE(SatelliteMap::parseBmp(c.bytes)) << c.what;
        if (c.warning) {
            EXPECT_TRUE(logged(c.warning)) << c.what;
        }
    }
    // At most 4096 pixels each way, whichever way up.
    const std::array<uint8_t, 4> grey{ 9, 9, 9, 255 };
    for (const int side : { 4096, 4097 }) {
        const std::vector<std::vector<std::array<uint8_t, 4>>> row = { std::vector<std::array<uint8_t, 4>>(size_t(side), grey) };
        const std::vector<std::vector<std::array<uint8_t, 4>>> column(size_t(side), { grey });
        EXPECT_EQ(SatelliteMap::parseBmp(bmpFile(side, row, 24, false)) != nullptr, side == 4096) << "width " << side;
        EXPECT_EQ(SatelliteMap::parseBmp(bmpFile(1, column, 24, true)) != nullptr, side == 4096) << "top-down height " << side;
        EXPECT_EQ(SatelliteMap::parseBmp(bmpFile(1, column, 24, false)) != nullptr, side == 4096) << "height " << side;
    }
}

TEST_F(SatelliteMapTest, ChunkStreamsDecodeWhateverSizeTheirHeaderClaims)
{
    // At 70000 bytes the output needs a second step for the last 4464.
    const std::string content(70000, 'q');
    std::string chunk = testsupport::lzmaChunk(content, '\x01');
    EXPECT_EQ(SatelliteMap::decompressLzma(chunk), content) << "beyond one 65536-byte step";
    // The header's size field (bytes 5..12 of the stream) is not trusted.
    const uint64_t wrongSize = 3;
    // The stream starts after a 32-byte prefix, and its size field follows one properties byte and
    // four of dictionary size. A decoder that believed the 3 would stop after three characters.
    std::memcpy(&chunk[32 + 5], &wrongSize, 8);
    EXPECT_EQ(SatelliteMap::decompressLzma(chunk), content);

    clearLines();
    // 45 bytes are just the prefix and the 13-byte stream header, with no compressed data behind
    // them.
    EXPECT_TRUE(SatelliteMap::decompressLzma(std::string(45, '\0')).empty());
    EXPECT_FALSE(logged("SatelliteMap")) << "too short to try";
    std::string damaged = testsupport::lzmaChunk(content, '\x01');
    damaged.resize(damaged.size() / 2);
    clearLines();
    // Half a stream must give nothing at all, not the part that could be decoded.
    EXPECT_TRUE(SatelliteMap::decompressLzma(damaged).empty());
    std::string garbage = testsupport::lzmaChunk(content, '\x01');
    // Starts behind the stream header, so the decoder is set up normally and fails on the data
    // itself.
    for (size_t i = 32 + 13; i < garbage.size(); ++i)
        garbage[i] = static_cast<char>(garbage[i] ^ 0x5a);
    EXPECT_TRUE(SatelliteMap::decompressLzma(garbage).empty());
    EXPECT_TRUE(logged("SatelliteMap: LZMA decompression error (")) << "a damaged stream is reported";
}

} // namespace
