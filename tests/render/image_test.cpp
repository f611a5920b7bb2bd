/*
 * Builds PNG and APNG files in memory, runs them through the decoder, the Image class and the PNG
 * writer, and compares the resulting RGBA bytes with expected ones. Input bytes come from the
 * pngfixtures builders, or are damaged afterwards by locating a chunk and altering it. One test
 * hands the same animations to external command line tools and takes their output as the
 * reference. The tests share the global logger, dispatcher and resource manager: the dispatcher
 * must be initialised before a log is read, and the file tests set up and release the resources
 * around themselves.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "render/apngloader.h"
#include "render/image.h"
#include "resources/resourcemanager.h"
#include "runtime/eventdispatcher.h"
#include "runtime/exception.h"
#include "runtime/logger.h"

#include "pngfixtures.h"
#include "support/subprocess.h"

#include <qrcodegen/qrcodegen.hpp>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include <unistd.h>

using namespace pngfixtures;
using ::testing::HasSubstr;

namespace {

using Bytes = std::vector<uint8_t>;

// Joins the pixels into one flat row-major buffer, so an expected image can be written pixel by
// pixel and compared with decoder output directly.
Bytes rgba(std::initializer_list<std::array<uint8_t, 4>> pixels)
{
    Bytes out;
    for (const auto& p : pixels)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Decodes from memory and lets the decoder's stdext::exception through; decodeError below turns
// that exception into text.
DecodedPng decode(const std::string& png)
{
    return decode_apng(reinterpret_cast<const uint8_t*>(png.data()), png.size());
}

// Cuts one frame out of the pixel buffer, where the frames lie back to back. For a 4x1 canvas a
// frame takes 16 bytes, so index 2 covers bytes 32 to 47. A hidden default image counts as index
// 0. The index is not checked, so it must be below framesCount.
Bytes frameOf(const DecodedPng& decoded, uint32_t index)
{
    const auto begin = decoded.pixels.begin() + ptrdiff_t(index * decoded.frameBytes());
    return Bytes(begin, begin + ptrdiff_t(decoded.frameBytes()));
}

// Gives the message of a failed decode. Success yields the word "decoded", so a test expecting an
// error fails with readable text; exceptions of other types pass through and fail the test
// themselves.
std::string decodeError(const std::string& png)
{
    try {
        decode(png);
    } catch (const stdext::exception& e) {
        return e.what();
    }
    return "decoded";
}

// Shorthand for an animation frame whose defaults are the plain case: at the origin, dispose 0
// (leave the canvas) and blend 0 (replace). Dispose 1 clears the frame's area, 2 restores what was
// there before, and blend 1 composes over the canvas. The delay fields are left for the caller to
// set.
Frame frame(uint32_t width, uint32_t height, Bytes pixels, uint32_t x = 0, uint32_t y = 0, uint8_t dispose = 0, uint8_t blend = 0)
{
    Frame f;
    f.width = width;
    f.height = height;
    f.x = x;
    f.y = y;
    f.dispose = dispose;
    f.blend = blend;
    f.rgba = std::move(pixels);
    return f;
}

// Offset of the n-th chunk of the given type.
size_t findChunk(const std::string& png, const char* type, int n = 0)
{
    // The chunks start after the 8-byte PNG signature.
    size_t pos = 8;
    // A chunk takes at least 12 bytes: length, type and CRC of 4 bytes apiece around the payload.
    while (pos + 12 <= png.size()) {
        const auto* p = reinterpret_cast<const uint8_t*>(png.data() + pos);
        const uint32_t length = uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
        // The counter drops only when the type matches, because the right side of && is skipped
        // otherwise. With n = 1 the first match lowers it to 0 and the second one is returned.
        if (png.compare(pos + 4, 4, type) == 0 && n-- == 0) return pos;
        // Widened before the addition, since a damaged length near the 32-bit maximum would wrap
        // in 32-bit arithmetic and move the scan by too little.
        pos += size_t(length) + 12;
    }
    throw std::runtime_error(std::string("no chunk ") + type);
}

// Rewrites a chunk's payload byte and fixes its CRC.
std::string patchChunk(std::string png, const char* type, size_t offset, uint8_t value)
{
    // Works on the first chunk of the type. The offset counts from the start of the payload and
    // must stay below its length, or the write would land in the CRC or beyond.
    const size_t pos = findChunk(png, type);
    const auto* p = reinterpret_cast<const uint8_t*>(png.data() + pos);
    const uint32_t length = uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
    png[pos + 8 + offset] = char(value);
    // A PNG CRC covers the type and the payload but not the length field, hence the start at pos +
    // 4 and the 4 extra bytes. With a matching CRC the decoder gets past the checksum and has to
    // judge the changed value itself.
    const uint32_t crc = uint32_t(crc32(0, reinterpret_cast<const Bytef*>(png.data() + pos + 4), length + 4));
    std::string crcBytes;
    appendU32(crcBytes, crc);
    png.replace(pos + 8 + length, 4, crcBytes);
    return png;
}

// Error lines of the logger; its callback runs on the logic thread's dispatcher.
class ImageErrorLog
{
public:
    // The callback holds a pointer to this object, so the destructor has to take it off the logger
    // before m_lines goes away.
    ImageErrorLog()
    {
        g_logger.setOnLog([this](Fw::LogLevel level, std::string_view message, int64_t) {
            if (level >= Fw::LogError) m_lines.emplace_back(message);
        });
    }
    ~ImageErrorLog() { g_logger.setOnLog(nullptr); }

    // Runs the dispatcher's pending events first; without that, errors logged just before the call
    // would not be in the list yet. The reference is to the live list, which a later call may
    // extend.
    const std::vector<std::string>& lines()
    {
        g_dispatcher.poll();
        return m_lines;
    }

private:
    std::vector<std::string> m_lines;
};

// Starts the dispatcher before the first test and shuts it down after the last one, so the logs
// can poll it in between.
class ImageDispatcherEnvironment : public ::testing::Environment
{
public:
    void SetUp() override { g_dispatcher.init(); }
    void TearDown() override { g_dispatcher.shutdown(); }
};

// The variable exists so that the registration runs during static initialisation, ahead of
// RUN_ALL_TESTS. GoogleTest takes ownership of the environment and deletes it.
const auto* const g_imageEnvironment = ::testing::AddGlobalTestEnvironment(new ImageDispatcherEnvironment);

// Three 2x2 frames over a hidden default image.
ApngBuilder hiddenDefaultAnimation()
{
    // The canvas is 2x2, so a frame is 16 bytes and the whole animation is small enough to damage
    // byte by byte. The default image has a colour of its own (9, 9, 9), which shows at once if it
    // slips into the animation.
    ApngBuilder apng;
    apng.width = 2;
    apng.height = 2;
    apng.numPlays = 2;
    apng.hiddenDefault = solid(2, 2, 9, 9, 9, 255);
    apng.frames
        = {frame(2, 2, solid(2, 2, 255, 0, 0, 255)), frame(2, 2, solid(2, 2, 0, 255, 0, 255)), frame(2, 2, solid(2, 2, 0, 0, 255, 255))};
    // The three delays take different paths: 1/10 s is 100 ms, a denominator of 0 counts as 100
    // and gives 10 ms, and a numerator of 0 gives 0 ms.
    apng.frames[0].delayNum = 1;
    apng.frames[0].delayDen = 10;
    apng.frames[1].delayNum = 1;
    apng.frames[1].delayDen = 0;
    apng.frames[2].delayNum = 0;
    apng.frames[2].delayDen = 5;
    return apng;
}

// Opaque, translucent and fully transparent pixels of varied colours.
Bytes mixedPixels(uint32_t width, uint32_t height, uint32_t seed)
{
    // Ten alphas against a picture 7 pixels wide shift the pattern from row to row, so overlapping
    // sub-frames meet many pairings of opaque, translucent and transparent pixels.
    static constexpr uint8_t alphas[] = {255, 128, 0, 64, 200, 1, 255, 30, 0, 254};
    Bytes out(size_t {width} * height * 4);
    for (size_t i = 0; i < out.size() / 4; ++i) {
        // The same seed gives the same picture on every run. Seeds lie 1000 steps apart and the
        // pictures here have at most 48 pixels, so two seeds do not share a stretch of the
        // sequence. The unsigned product wraps by definition.
        uint32_t h = (uint32_t(i) + seed * 1000u + 1) * 2654435761u;
        h ^= h >> 15;
        out[i * 4] = uint8_t(h >> 8);
        out[i * 4 + 1] = uint8_t(h >> 16);
        out[i * 4 + 2] = uint8_t(h >> 24);
        out[i * 4 + 3] = alphas[(i + seed) % std::size(alphas)];
    }
    return out;
}

// Binary mode keeps the bytes unchanged. A file that cannot be opened reads as an empty string.
std::string readFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The temporary stream is closed at the end of the statement, so the file is complete before a
// tool started next reads it.
void writeFile(const std::filesystem::path& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

// Runs a program found on PATH in the given directory; throws with its output when it fails.
void runTool(const std::string& name, const std::vector<std::string>& args, const std::filesystem::path& dir)
{
    std::string exe;
    // An unset PATH is read as an empty one, because a stream cannot be built from a null pointer;
    // the search then finds nothing and the function throws.
    std::stringstream path(std::getenv("PATH") ? std::getenv("PATH") : "");
    // Stops at the first directory holding an executable of that name, as a shell would. Empty
    // entries are skipped.
    for (std::string entry; exe.empty() && std::getline(path, entry, ':');)
        if (!entry.empty() && ::access((std::filesystem::path(entry) / name).c_str(), X_OK) == 0) exe = entry + "/" + name;
    if (exe.empty()) throw std::runtime_error(name + " is not installed (scripts/install-deps.sh installs it)");
    // The tool runs inside dir, so the callers can pass bare file names.
    testsupport::Subprocess tool(exe, args, dir);
    if (tool.wait() != 0) throw std::runtime_error(name + " failed: " + tool.output());
}

// The first pixel where two frames differ by more than 1 in a channel, skipping pixels transparent in both.
std::string firstMismatch(const Bytes& actual, const Bytes& expected, uint32_t width)
{
    // Checked first because the loop indexes both buffers with the same offset.
    if (actual.size() != expected.size()) return "different sizes";
    for (size_t i = 0; i < actual.size(); i += 4) {
        // Where both alphas are 0 the colour is invisible, and two decoders may rightly leave
        // different values there.
        if (actual[i + 3] == 0 && expected[i + 3] == 0) continue;
        for (size_t c = 0; c < 4; ++c) {
            // A difference of 1 is allowed because blending translucent pixels can round
            // differently in two implementations.
            if (std::abs(int(actual[i + c]) - int(expected[i + c])) <= 1) continue;
            const auto pixel = [&](const Bytes& p) {
                return "(" + std::to_string(p[i]) + ", " + std::to_string(p[i + 1]) + ", " + std::to_string(p[i + 2]) + ", "
                    + std::to_string(p[i + 3]) + ")";
            };
            // Turns the byte offset into coordinates: at width 7, offset 40 is pixel 10, reported
            // as 3,1.
            const size_t index = i / 4;
            return "pixel " + std::to_string(index % width) + "," + std::to_string(index / width) + ": " + pixel(actual) + " instead of "
                + pixel(expected);
        }
    }
    // An empty string means the frames match, so callers compare the result with "".
    return {};
}

} // namespace

TEST(PngDecoding, ConvertsEveryColourTypeToRgba)
{
    // Two entries, red at index 0 and green at index 1. The length is given because the literal
    // contains zero bytes, at which a plain string would end.
    const std::string palette = chunk("PLTE", std::string("\xff\x00\x00\x00\xff\x00", 6));
    struct Case
    {
        const char* name;
        std::string png;
        Bytes expected;
    };
    // Samples below 8 bits are packed from the high bit: 0xa0 starts with bits 1, 0, 1 and reads
    // green, red, green, while 0x1b holds 0, 1, 2, 3 and scales to 0, 85, 170, 255. A tRNS chunk
    // shorter than the palette leaves the remaining entries opaque; for grey it names the one
    // value that becomes transparent. Samples of 16 bits keep their high byte, so 0x1234 gives
    // 0x12.
    const Case cases[] = {
        {"palette with tRNS", rawPng(2, 1, 8, 3, std::string("\x00\x01", 2), palette + chunk("tRNS", "\x80")),
            rgba({{255, 0, 0, 128}, {0, 255, 0, 255}})},
        {"palette 1-bit", rawPng(3, 1, 1, 3, "\xa0", palette), rgba({{0, 255, 0, 255}, {255, 0, 0, 255}, {0, 255, 0, 255}})},
        {"grey 8-bit", rawPng(2, 1, 8, 0, std::string("\x00\xc8", 2)), rgba({{0, 0, 0, 255}, {200, 200, 200, 255}})},
        {"grey 2-bit", rawPng(4, 1, 2, 0, "\x1b"), rgba({{0, 0, 0, 255}, {85, 85, 85, 255}, {170, 170, 170, 255}, {255, 255, 255, 255}})},
        {"grey with tRNS", rawPng(2, 1, 8, 0, std::string("\x00\xc8", 2), chunk("tRNS", std::string("\x00\xc8", 2))),
            rgba({{0, 0, 0, 255}, {200, 200, 200, 0}})},
        {"grey alpha", rawPng(1, 1, 8, 4, "\x32\x64"), rgba({{50, 50, 50, 100}})},
        {"rgb", rawPng(1, 2, 8, 2, "\x01\x02\x03\x04\x05\x06"), rgba({{1, 2, 3, 255}, {4, 5, 6, 255}})},
        {"rgb 16-bit", rawPng(1, 1, 16, 2, "\x12\x34\x56\x78\x9a\xbc"), rgba({{0x12, 0x56, 0x9a, 255}})},
        {"rgba 16-bit", rawPng(1, 1, 16, 6, "\x12\x34\x56\x78\x9a\xbc\xde\xf0"), rgba({{0x12, 0x56, 0x9a, 0xde}})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const DecodedPng decoded = decode(c.png);
        EXPECT_EQ(decoded.pixels, c.expected);
        // The same bytes go through Image as well, which must deliver four channels whatever the
        // file's colour type was.
        const ImagePtr image = Image::loadPNG(c.png.data(), c.png.size());
        ASSERT_TRUE(image);
        EXPECT_EQ(image->getBpp(), 4);
        EXPECT_EQ(image->getPixels(), c.expected);
    }
}

TEST(PngDecoding, StillImageRecord)
{
    Bytes pixels;
    for (int i = 0; i < 13 * 7 * 4; ++i)
        pixels.push_back(uint8_t(i * 7));
    const std::string png = encodeRgba(13, 7, pixels);

    // The record interface reads from a stream, unlike the decoder call used above.
    std::stringstream in(png);
    apng_data record;
    ASSERT_EQ(load_apng(in, &record), 0);
    EXPECT_EQ(record.width, 13u);
    EXPECT_EQ(record.height, 7u);
    EXPECT_EQ(record.frames_count, 1u);
    EXPECT_EQ(record.first_frame, 0u);
    EXPECT_EQ(record.num_frames, 1u);
    EXPECT_EQ(record.num_plays, 0u);
    // A still picture counts as one frame but has no delay list, so users of the record must check
    // the pointer before reading delays.
    EXPECT_EQ(record.frames_delay, nullptr);
    EXPECT_EQ(record.bpp, 4);
    EXPECT_EQ(record.coltype, 6);
    EXPECT_EQ(Bytes(record.pdata, record.pdata + pixels.size()), pixels);
    // Frees what load_apng allocated, so the pixels had to be compared before this.
    free_apng(&record);

    const ImagePtr image = Image::loadPNG(png.data(), png.size());
    ASSERT_TRUE(image);
    EXPECT_EQ(image->getSize(), Size(13, 7));
    EXPECT_EQ(image->getPixels(), pixels);
    EXPECT_FALSE(image->isAnimated());

    // The last argument asks for interlacing, which changes the order of pixels in the file but
    // must not change the decoded result.
    const std::string interlaced = encodeRgba(13, 7, pixels, true);
    EXPECT_EQ(decode(interlaced).pixels, pixels);
}

TEST(PngDecoding, HiddenDefaultImageIsNotPartOfTheAnimation)
{
    const ApngBuilder apng = hiddenDefaultAnimation();
    const std::string png = apng.build();

    std::stringstream in(png);
    apng_data record;
    ASSERT_EQ(load_apng(in, &record), 0);
    // Four pictures are stored but three are animated: the default image is number 0 and
    // first_frame points past it.
    EXPECT_EQ(record.frames_count, 4u);
    EXPECT_EQ(record.first_frame, 1u);
    EXPECT_EQ(record.num_frames, 3u);
    EXPECT_EQ(record.num_plays, 2u);
    ASSERT_NE(record.frames_delay, nullptr);
    // A 2x2 RGBA frame takes 16 bytes. The default image fills the first 16, and animation frame i
    // follows at (i + 1) * 16.
    EXPECT_EQ(Bytes(record.pdata, record.pdata + 16), apng.hiddenDefault);
    for (uint32_t i = 0; i < 3; ++i)
        EXPECT_EQ(Bytes(record.pdata + (i + 1) * 16, record.pdata + (i + 2) * 16), apng.frames[i].rgba);
    free_apng(&record);

    const ImagePtr image = Image::loadPNG(png.data(), png.size());
    ASSERT_TRUE(image);
    // The image's own pixels are those of the first animation frame, not of the hidden default
    // image.
    EXPECT_EQ(image->getPixels(), apng.frames[0].rgba);
    ASSERT_EQ(image->getAnimationFrames().size(), 3u);
    const uint16_t delays[] = {100, 10, 0};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(image->getAnimationFrames()[i].delay, delays[i]);
        EXPECT_EQ(image->getAnimationFrames()[i].image->getPixels(), apng.frames[i].rgba);
        EXPECT_EQ(image->getAnimationFrames()[i].image->getSize(), Size(2, 2));
    }
}

TEST(PngDecoding, FrameDelays)
{
    ApngBuilder apng;
    apng.width = 1;
    apng.height = 1;
    // Delays are fractions of a second, turned into milliseconds. 100/1 would be 100000 ms, which
    // does not fit 16 bits and is capped at 65535; 3/1000 gives 3.
    const std::pair<uint16_t, uint16_t> fractions[] = {{1, 10}, {1, 0}, {0, 7}, {100, 1}, {3, 1000}};
    for (const auto& [num, den] : fractions) {
        Frame f = frame(1, 1, solid(1, 1, 1, 2, 3, 255));
        f.delayNum = num;
        f.delayDen = den;
        apng.frames.push_back(f);
    }
    const DecodedPng decoded = decode(apng.build());
    EXPECT_EQ(decoded.firstFrame, 0u);
    EXPECT_EQ(decoded.framesCount, 5u);
    EXPECT_EQ(decoded.delays, (std::vector<uint16_t> {100, 10, 0, 65535, 3}));
}

TEST(PngDecoding, BlendAndDisposeOperations)
{
    const std::array<uint8_t, 4> a = {10, 20, 30, 255};
    const std::array<uint8_t, 4> none = {0, 0, 0, 0};
    ApngBuilder apng;
    apng.width = 4;
    apng.height = 1;
    apng.frames = {
        frame(4, 1, rgba({a, a, a, a})),
        // Over the canvas at x 1: opaque red replaces, half-transparent blue mixes; then cleared to transparent.
        frame(2, 1, rgba({{200, 0, 0, 255}, {0, 0, 200, 128}}), 1, 0, 1, 1),
        // Source at x 0, then back to the canvas as it was before this frame.
        frame(1, 1, rgba({{0, 255, 0, 255}}), 0, 0, 2, 0),
        // A fully transparent pixel blended over leaves the canvas.
        frame(1, 1, rgba({{1, 2, 3, 0}}), 3, 0, 0, 1),
        // The same pixel as source replaces it.
        frame(1, 1, rgba({{1, 2, 3, 0}}), 3, 0, 0, 0),
    };
    const DecodedPng decoded = decode(apng.build());
    ASSERT_EQ(decoded.framesCount, 5u);
    EXPECT_EQ(frameOf(decoded, 0), rgba({a, a, a, a}));
    // The blue pixel has alpha 128 over an opaque canvas: red is 10 * 127 / 255 = 4.98 and becomes
    // 4, green 9.96 becomes 9, and blue 100.4 + 14.9 becomes 115. The fraction is cut off, not
    // rounded.
    EXPECT_EQ(frameOf(decoded, 1), rgba({a, {200, 0, 0, 255}, {4, 9, 115, 255}, a}));
    // The two transparent pixels are what frame 1 left when its area was cleared after being
    // shown.
    EXPECT_EQ(frameOf(decoded, 2), rgba({{0, 255, 0, 255}, none, none, a}));
    // The green pixel at x 0 is gone again, since frame 2 restored the canvas; the cleared pixels
    // stay because they were already there before frame 2.
    EXPECT_EQ(frameOf(decoded, 3), rgba({a, none, none, a}));
    // Replacing copies the colour too, so 1, 2, 3 remains under an alpha of 0.
    EXPECT_EQ(frameOf(decoded, 4), rgba({a, none, none, {1, 2, 3, 0}}));
}

TEST(PngDecoding, FirstAnimationFrameIsSourceAndNeverRestoresThePrevious)
{
    ApngBuilder apng;
    apng.width = 2;
    apng.height = 1;
    apng.hiddenDefault = solid(2, 1, 9, 9, 9, 255);
    apng.frames
        = {frame(2, 1, solid(2, 1, 0, 0, 200, 128), 0, 0, /*previous*/ 2, /*over*/ 1), frame(1, 1, rgba({{255, 0, 0, 255}}), 0, 0, 0, 1)};
    const DecodedPng decoded = decode(apng.build());
    ASSERT_EQ(decoded.framesCount, 3u);
    // Not blended over the default image, and disposed to transparent instead of back to the default image.
    EXPECT_EQ(frameOf(decoded, 1), solid(2, 1, 0, 0, 200, 128));
    // This frame covers x 0 alone, so x 1 shows how the first frame was disposed: transparent,
    // where restoring would have brought back the 9, 9, 9 of the default image.
    EXPECT_EQ(frameOf(decoded, 2), rgba({{255, 0, 0, 255}, {0, 0, 0, 0}}));
}

TEST(PngDecoding, InterlacedAndSplitFrameDataDecodeAlike)
{
    // Neither side is a multiple of the 8x8 interlacing block, so some passes end in partial
    // blocks.
    ApngBuilder apng;
    apng.width = 9;
    apng.height = 11;
    Bytes noise(9 * 11 * 4);
    for (size_t i = 0; i < noise.size(); ++i)
        noise[i] = uint8_t((i * 2654435761u) >> 13);
    Bytes small(5 * 6 * 4);
    for (size_t i = 0; i < small.size(); ++i)
        small[i] = uint8_t((i * 40503u) >> 3);
    // The last sub-frame ends at 4 + 5 = 9 and 5 + 6 = 11, exactly on the right and bottom edge of
    // the canvas.
    apng.frames = {frame(9, 11, noise), frame(5, 6, small, 3, 4, 1, 1), frame(5, 6, small, 4, 5, 0, 0)};
    const DecodedPng plain = decode(apng.build());

    // The plain file's decoded pixels are the reference; storage order and the splitting of frame
    // data must leave no trace in them.
    apng.interlaced = true;
    apng.fdatSplit = 3;
    EXPECT_EQ(decode(apng.build()).pixels, plain.pixels);
}

// Each file decodes to the frames the reference disassembler extracts from it. The generated files cover blend
// source and over with each dispose operation; translucent sub-frames at offsets land on translucent and
// transparent canvas pixels, and a last full frame blended over shows the canvas each dispose left.
TEST(PngDecoding, FramesMatchTheReferenceDisassembler)
{
    testsupport::TempDir dir;
    std::vector<std::pair<std::string, std::string>> files; // name, APNG bytes
    constexpr uint32_t width = 7;
    constexpr uint32_t height = 6;
    for (uint8_t blend = 0; blend <= 1; ++blend) {
        for (uint8_t dispose = 0; dispose <= 2; ++dispose) {
            // Runs from 0 to 5 over the six combinations. The frames add tens to it, so no two
            // pictures in these files use the same seed.
            const uint32_t seed = blend * 3u + dispose;
            ApngBuilder apng;
            apng.width = width;
            apng.height = height;
            // Adds the hidden default image to the two files that restore the previous canvas,
            // where a decoder could wrongly restore it into the animation.
            if (dispose == 2) apng.hiddenDefault = mixedPixels(width, height, seed + 90);
            // The sub-frames overlap one another and stay within 7x6; the third, for example, ends
            // exactly at 4 + 3 = 7 and 2 + 4 = 6.
            apng.frames = {
                frame(width, height, mixedPixels(width, height, seed), 0, 0, dispose, blend),
                frame(4, 3, mixedPixels(4, 3, seed + 10), 2, 1, dispose, blend),
                frame(3, 4, mixedPixels(3, 4, seed + 20), 4, 2, dispose, blend),
                frame(5, 2, mixedPixels(5, 2, seed + 30), 1, 3, dispose, blend),
                frame(width, height, mixedPixels(width, height, seed + 40), 0, 0, 0, 1),
            };
            files.emplace_back("blend" + std::to_string(blend) + "-dispose" + std::to_string(dispose), apng.build());
        }
    }

    // Opaque strokes over a translucent picture, the last frame back to the second: the reference assembler picks
    // sub-frames with blend over and dispose previous.
    {
        const std::filesystem::path assembled = dir.path() / "assembled";
        std::filesystem::create_directory(assembled);
        std::vector<Bytes> frames = {mixedPixels(8, 6, 50)};
        for (uint32_t i = 1; i < 3; ++i) {
            frames.push_back(frames.back());
            for (uint32_t k = 0; k < 4; ++k) {
                // A diagonal of four pixels, moved one column to the right in the second round.
                // For i = 1 and k = 0 this is row 1, column 1, so pixel 9 and byte 36.
                uint8_t* p = &frames.back()[((1 + k) * 8 + k + i) * 4];
                p[0] = uint8_t(90 * i);
                p[1] = uint8_t(60 * k);
                p[2] = 200;
                p[3] = 255;
            }
        }
        // Repeats the second picture, which gives four inputs: base, one stroke, both strokes, one
        // stroke again.
        frames.push_back(frames[1]);
        std::vector<std::string> args = {"anim.png"};
        for (size_t i = 0; i < frames.size(); ++i) {
            args.push_back("in" + std::to_string(i) + ".png");
            writeFile(assembled / args.back(), encodeRgba(8, 6, frames[i]));
        }
        args.push_back("-z0");
        runTool("apngasm", args, assembled);
        files.emplace_back("assembled", readFile(assembled / "anim.png"));
    }

    for (const auto& [name, bytes] : files) {
        SCOPED_TRACE(name);
        // A directory per case keeps the extracted frames of one file apart from those of the
        // others. For "assembled" it exists already, which create_directories accepts.
        const std::filesystem::path caseDir = dir.path() / name;
        std::filesystem::create_directories(caseDir);
        writeFile(caseDir / "anim.png", bytes);
        runTool("apngdis", {"anim.png", "out"}, caseDir);

        // Directory entries come in no fixed order, and sorted as text a frame 10 would come
        // before frame 2, so the numbers are the keys.
        std::map<int, std::string> reference; // by frame number
        for (const auto& entry : std::filesystem::directory_iterator(caseDir)) {
            const std::string file = entry.path().filename().string();
            if (file.rfind("out", 0) == 0 && entry.path().extension() == ".png")
                reference[std::stoi(file.substr(3))] = readFile(entry.path());
        }
        const DecodedPng decoded = decode(bytes);
        // Must stop the test on a mismatch, because frameOf below does not check its index.
        ASSERT_EQ(decoded.framesCount, reference.size());
        // Counts by position, so the comparison does not depend on the number at which the tool
        // starts.
        uint32_t index = 0;
        for (const auto& [number, png] : reference) {
            const DecodedPng expected = decode(png);
            ASSERT_EQ(expected.width, decoded.width);
            ASSERT_EQ(expected.height, decoded.height);
            EXPECT_EQ(firstMismatch(frameOf(decoded, index), expected.pixels, decoded.width), "") << "frame " << index;
            ++index;
        }
    }
}

TEST(PngDecoding, DamagedFilesNameWhatFailed)
{
    const std::string good = hiddenDefaultAnimation().build();
    std::string badCrc = good;
    // Skips the length, type and sequence number, 4 bytes apiece, to flip a bit in the compressed
    // data. The CRC is left as it was, so the checksum is what fails.
    badCrc[findChunk(good, "fdAT", 1) + 12] ^= 0x40;
    std::string hugeLength = good;
    // Sets the top byte of the length, making it at least 2147483648, one more than PNG allows.
    hugeLength[findChunk(good, "fcTL", 1)] = char(0x80);
    ApngBuilder offCanvas = hiddenDefaultAnimation();
    // The frame is 2 wide on a canvas 2 wide, so starting at x 1 it would end at 3.
    offCanvas.frames[1].x = 1;
    ApngBuilder tooManyFrames = hiddenDefaultAnimation();
    // The header then announces four frames while the file holds three.
    tooManyFrames.numFramesDelta = 1;
    const std::string still = encodeRgba(16, 16, solid(16, 16, 1, 2, 3, 4));
    const std::string hugeCanvas
        = signature() + ihdr(1000000, 1000000, 8, 0) + chunk("IDAT", deflate(std::string(2, '\0'))) + chunk("IEND", "");

    struct Case
    {
        const char* name;
        std::string png;
        const char* message;
    };
    // Damage made with patchChunk carries a valid CRC, so the named check itself must catch it.
    // Byte 3 of fcTL is the low byte of the sequence number and byte 24 the dispose operation,
    // which ends at 2. Cutting 20 bytes removes the 12-byte IEND and 8 bytes of the chunk before
    // it. The tEXt case ends after that complete 15-byte chunk, with no IEND following. Clearing
    // byte 0 of IDAT spoils the zlib header.
    const Case cases[] = {
        {"empty", "", "no data"},
        {"not a png", "GIF89a.....", "not a PNG file"},
        {"fdAT crc", badCrc, "CRC error in chunk 'fdAT'"},
        {"sequence", patchChunk(good, "fcTL", 3, 7), "out-of-order sequence number in chunk 'fcTL'"},
        {"chunk length", hugeLength, "invalid length of chunk 'fcTL'"},
        {"frame outside canvas", offCanvas.build(), "invalid frame dimensions"},
        {"dispose op", patchChunk(good, "fcTL", 24, 3), "invalid frame control chunk"},
        {"missing frames", tooManyFrames.build(), "missing animation frames (3 of 4)"},
        {"huge canvas", hugeCanvas, "image too large"},
        {"image data too short", signature() + ihdr(4000, 4000, 8, 6) + chunk("IDAT", deflate(std::string(100, '\0'))) + chunk("IEND", ""),
            "not enough image data"},
        {"truncated animation", good.substr(0, good.size() - 20), "truncated chunk"},
        {"truncated still", still.substr(0, still.size() - 20), "truncated chunk 'IDAT'"},
        {"truncated after the image data",
            (still.substr(0, still.size() - 12) + chunk("tEXt", std::string("a\0b", 3))).substr(0, still.size() + 3), "png reader failure"},
        {"corrupt image data", patchChunk(still, "IDAT", 0, 0), "failed to decode PNG:"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string& png = c.png;
        const std::string error = decodeError(png);
        EXPECT_THAT(error, HasSubstr("failed to decode PNG: "));
        EXPECT_THAT(error, HasSubstr(c.message));
        EXPECT_EQ(Image::loadPNG(png.data(), png.size()), nullptr);

        std::stringstream in(png);
        apng_data record;
        // A value put there beforehand shows that a failed load resets the record instead of
        // leaving old contents for the caller.
        record.width = 77;
        EXPECT_EQ(load_apng(in, &record), -1);
        EXPECT_EQ(record.pdata, nullptr);
        EXPECT_EQ(record.width, 0u);
        EXPECT_EQ(record.frames_count, 0u);
    }
    // The file is a good one here, so the missing record alone accounts for the failure.
    std::stringstream in(good);
    EXPECT_EQ(load_apng(in, nullptr), -1);
}

// A picture of more pixels than the limit is refused from its header, before a row is decoded,
// even when its data would fill it: a bomb of a few kilobytes declaring millions of pixels.
TEST(PngDecoding, ImagesOverThePixelLimitAreRefusedFromTheirHeader)
{
    // The number of rows supplied is separate from the height declared, so a file can be complete
    // or fall short of its header.
    const auto grey = [](uint32_t width, uint32_t height, size_t rows) {
        // Zero rows (filter byte and samples) deflate about a thousand to one.
        return signature() + ihdr(width, height, 8, 0) + chunk("IDAT", deflate(std::string(rows * (width + 1), '\0'), 9))
            + chunk("IEND", "");
    };
    // 4097 x 4096 is 16781312 pixels, 4096 over the limit. The data is complete, so a lack of rows
    // cannot be the reason for the refusal.
    const std::string bomb = grey(4097, 4096, 4096);
    EXPECT_LT(bomb.size(), 20000u);
    EXPECT_THAT(decodeError(bomb), HasSubstr("failed to decode PNG: image too large: 4097x4096 pixels in 1 frame(s), more than the "
                                             "limit of 16777216 pixels"));
    EXPECT_EQ(Image::loadPNG(bomb.data(), bomb.size()), nullptr);

    // At the limit the header passes; this one then lacks the data.
    EXPECT_THAT(decodeError(grey(4096, 4096, 1)), HasSubstr("not enough image data"));
}

TEST(PngDecoding, EveryTruncationFailsAndNoDamageCrashes)
{
    ApngBuilder apng = hiddenDefaultAnimation();
    // Swaps in a sub-frame that blends and restores the previous canvas, so the damage also
    // reaches those steps.
    apng.frames[1] = frame(1, 2, rgba({{1, 2, 3, 4}, {5, 6, 7, 8}}), 1, 0, 2, 1);
    const std::string good = apng.build();
    for (size_t length = 0; length < good.size(); ++length)
        EXPECT_THROW(decode(good.substr(0, length)), stdext::exception) << length;

    // Flipped bits may land in places that do not matter; what decodes must be whole.
    for (size_t pos = 0; pos < good.size(); ++pos) {
        // The lowest and the highest bit: a small change of value and a large one.
        for (const uint8_t mask : {0x01, 0x80}) {
            std::string damaged = good;
            damaged[pos] = char(damaged[pos] ^ mask);
            const ImagePtr image = Image::loadPNG(damaged.data(), damaged.size());
            if (image) {
                // A flip in the header may change the dimensions, so the buffer is measured
                // against the size the image itself reports.
                EXPECT_EQ(image->getPixels().size(), size_t(image->getWidth()) * image->getHeight() * 4);
            }
        }
    }
}

TEST(Image, TransparencyHintNeedsFourZeroBytes)
{
    // The two files differ in a single byte, the red of the second pixel, which brings the zero
    // bytes from three to four. Each alpha is 255, so the hint counts zero bytes and does not
    // prove that a pixel is transparent.
    const std::string three = encodeRgba(2, 1, rgba({{0, 0, 0, 255}, {9, 9, 9, 255}}));
    const std::string four = encodeRgba(2, 1, rgba({{0, 0, 0, 255}, {0, 9, 9, 255}}));
    EXPECT_FALSE(Image::loadPNG(three.data(), three.size())->hasTransparentPixel());
    EXPECT_TRUE(Image::loadPNG(four.data(), four.size())->hasTransparentPixel());
    EXPECT_FALSE(Image(Size(4, 4)).hasTransparentPixel());
}

TEST(Image, ConstructionAndSetPixel)
{
    const uint8_t source[] = {1, 2, 3, 4, 5, 6};
    Image rgb(Size(2, 1), 3, source);
    EXPECT_EQ(rgb.getPixels(), Bytes(source, source + 6));
    // A negative side gives an image without pixels instead of a huge allocation.
    EXPECT_EQ(Image(Size(-3, 2)).getPixels().size(), 0u);

    // With three channels the alpha of 40 has no place and is dropped; the next pixel's bytes are
    // not touched.
    rgb.setPixel(1, 0, Color(10, 20, 30, 40));
    EXPECT_EQ(rgb.getPixels(), (Bytes {1, 2, 3, 10, 20, 30}));
    // Offsets outside the pixels are ignored, negative ones included.
    rgb.setPixel(2, 0, Color::red);
    rgb.setPixel(0, 1, Color::red);
    rgb.setPixel(-1, 0, Color::red);
    rgb.setPixel(0, -5, Color::red);
    EXPECT_EQ(rgb.getPixels(), (Bytes {1, 2, 3, 10, 20, 30}));

    Image image(Size(2, 2));
    image.setPixel(1, 1, Color(0.5f, 0.25f, 1.0f, 1.0f));
    // Pixel 1,1 is the fourth one, at byte 12. Colour parts are cut, not rounded: 0.5 * 255 =
    // 127.5 gives 127 and 63.75 gives 63.
    EXPECT_EQ(Bytes(image.getPixels().begin() + 12, image.getPixels().end()), (Bytes {127, 63, 255, 255}));
}

TEST(Image, PixelOperations)
{
    const Bytes start = rgba({{255, 0, 0, 255}, {0, 0, 0, 0}, {1, 2, 3, 4}, {255, 0, 0, 255}});

    Image masked(Size(2, 2), 4, start.data());
    // Pixels equal to the first colour take the second, and the others take the third, including
    // the faint 1, 2, 3, 4.
    masked.overwriteMask(Color::red, Color::white, Color::alpha);
    EXPECT_EQ(masked.getPixels(), rgba({{255, 255, 255, 255}, {0, 0, 0, 0}, {0, 0, 0, 0}, {255, 255, 255, 255}}));

    Image overwritten(Size(2, 2), 4, start.data());
    // The empty pixel stays as it is, while the one with alpha 4 becomes fully opaque blue: its
    // old alpha is not kept.
    overwritten.overwrite(Color::blue);
    EXPECT_EQ(overwritten.getPixels(), rgba({{0, 0, 255, 255}, {0, 0, 0, 0}, {0, 0, 255, 255}, {0, 0, 255, 255}}));

    Image faded(Size(2, 2), 4, start.data());
    // Sets the alpha of each pixel to 7 without scaling, so the transparent pixel becomes faintly
    // visible.
    faded.setOpacity(7);
    EXPECT_EQ(faded.getPixels(), rgba({{255, 0, 0, 7}, {0, 0, 0, 7}, {1, 2, 3, 7}, {255, 0, 0, 7}}));

    Image bgr(Size(2, 1), 3, Bytes {1, 2, 3, 4, 5, 6}.data());
    bgr.reverseChannels();
    EXPECT_EQ(bgr.getPixels(), (Bytes {3, 2, 1, 6, 5, 4}));
}

TEST(Image, BlitAndPasteStayInside)
{
    const auto sprite = std::make_shared<Image>(Size(2, 2), 4, rgba({{1, 1, 1, 255}, {2, 2, 2, 0}, {3, 3, 3, 9}, {4, 4, 4, 255}}).data());
    const Bytes base = solid(3, 3, 50, 50, 50, 255);
    const std::array<uint8_t, 4> b = {50, 50, 50, 255};

    Image blitted(Size(3, 3), 4, base.data());
    // The sprite pixel with alpha 0 leaves the base showing. The one with alpha 9 is copied as it
    // is, not mixed by its alpha.
    blitted.blit(Point(1, 1), sprite);
    EXPECT_EQ(blitted.getPixels(), rgba({b, b, b, b, {1, 1, 1, 255}, b, b, {3, 3, 3, 9}, {4, 4, 4, 255}}));

    // Parts outside the destination are dropped instead of written past the pixels.
    Image clipped(Size(3, 3), 4, base.data());
    // At 2,-1 just the lower left sprite pixel falls inside, at 2,0. At -1,2 it is the upper right
    // one, whose alpha is 0, so the base stays unchanged there.
    clipped.blit(Point(2, -1), sprite);
    clipped.blit(Point(-1, 2), sprite);
    clipped.blit(Point(100, 100), sprite);
    clipped.blit(Point(0, 0), nullptr);
    EXPECT_EQ(clipped.getPixels(), rgba({b, b, {3, 3, 3, 9}, b, b, b, b, b, b}));

    Image pasted(Size(3, 3), 4, base.data());
    // Unlike blit, paste also copies the transparent pixel, and it starts at the top left corner.
    pasted.paste(sprite);
    EXPECT_EQ(pasted.getPixels(), rgba({{1, 1, 1, 255}, {2, 2, 2, 0}, b, {3, 3, 3, 9}, {4, 4, 4, 255}, b, b, b, b}));
    Image small(Size(1, 1), 4, base.data());
    small.paste(sprite);
    EXPECT_EQ(small.getPixels(), rgba({{1, 1, 1, 255}}));
}

TEST(Image, FlipVertically)
{
    // Covers no rows, a single row, and odd heights, whose middle row must stay in place.
    for (int height : {0, 1, 2, 3, 4}) {
        Bytes pixels;
        for (int r = 0; r < height; ++r)
            for (int c = 0; c < 2 * 4; ++c)
                pixels.push_back(uint8_t(r));
        Image image(Size(2, height), 4, pixels.data());
        image.flipVertically();
        // Row r was filled with the value r, so after the flip it holds height - 1 - r. Byte 5
        // lies in the second pixel, which shows that more than the first pixel was moved.
        for (int r = 0; r < height; ++r)
            EXPECT_EQ(image.getPixels()[size_t(r) * 8 + 5], height - 1 - r) << height;
    }
}

TEST(Image, NextMipmap)
{
    struct Case
    {
        Size from;
        Size to;
    };
    // Sides are halved and rounded down but stay at least 1: 5x3 gives 2x1, and 1x5 gives 1x2.
    for (const Case& c :
        {Case {Size(5, 3), Size(2, 1)}, Case {Size(2, 2), Size(1, 1)}, Case {Size(1, 5), Size(1, 2)}, Case {Size(8, 2), Size(4, 1)}}) {
        Image image(c.from);
        EXPECT_TRUE(image.nextMipmap());
        EXPECT_EQ(image.getSize(), c.to);
        EXPECT_EQ(image.getPixels().size(), size_t(c.to.width() * c.to.height() * 4));
    }
    // A single pixel cannot shrink further and an empty image has nothing to shrink; both return
    // false, which can end a loop that builds levels.
    Image single(Size(1, 1));
    EXPECT_FALSE(single.nextMipmap());
    Image empty(Size(0, 0));
    EXPECT_FALSE(empty.nextMipmap());

    // Pixels with alpha up to 15 do not count for the colour; the alpha is the sum of counted alphas / 4.
    Image image(Size(2, 2), 4, rgba({{100, 0, 0, 200}, {0, 100, 50, 100}, {255, 255, 255, 15}, {200, 0, 10, 16}}).data());
    ASSERT_TRUE(image.nextMipmap());
    EXPECT_EQ(image.getPixels(), rgba({{100, 33, 20, 79}}));
    // A level one pixel wide or high is all 255.
    Image thin(Size(1, 4), 4, solid(1, 4, 1, 2, 3, 4).data());
    ASSERT_TRUE(thin.nextMipmap());
    EXPECT_EQ(thin.getPixels(), solid(1, 2, 255, 255, 255, 255));
}

TEST(Image, QrCodeWithWhiteBorder)
{
    const ImagePtr image = Image::fromQRCode("abc", 2);
    ASSERT_TRUE(image);
    // Encodes the same text directly with the library. The correction level must match the one
    // Image uses, or the modules would differ.
    const auto code = qrcodegen::QrCode::encodeText("abc", qrcodegen::QrCode::Ecc::MEDIUM);
    // The border of 2 lies on both sides, which adds 4 to the code's size.
    const int side = code.getSize() + 4;
    ASSERT_EQ(image->getSize(), Size(side, side));
    for (int y = 0; y < side; ++y) {
        for (int x = 0; x < side; ++x) {
            const bool border = x < 2 || y < 2 || x >= side - 2 || y >= side - 2;
            const bool dark = !border && code.getModule(x - 2, y - 2);
            const uint8_t* p = &image->getPixels()[(size_t(y) * side + x) * 4];
            EXPECT_EQ(Bytes(p, p + 4), dark ? (Bytes {0, 0, 0, 255}) : (Bytes {255, 255, 255, 255})) << x << "," << y;
        }
    }

    ImageErrorLog log;
    // At medium correction the largest QR code holds 2331 bytes, so 2400 cannot be encoded. The
    // result is null and one logged error, not an exception.
    EXPECT_EQ(Image::fromQRCode(std::string(2400, 'x'), 1), nullptr);
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_THAT(log.lines()[0], HasSubstr("Failed to encode qr-code: 'xxx"));
}

TEST(PngEncoding, RoundTripsEveryChannelCount)
{
    // Twelve bytes make three pixels of four channels; with fewer channels the writer uses just
    // the beginning.
    const Bytes source = {10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120};
    // Indexed by channel count minus one. One channel is grey, two are grey with alpha, and the
    // missing alpha reads back as 255.
    const Bytes expected[] = {
        rgba({{10, 10, 10, 255}, {20, 20, 20, 255}, {30, 30, 30, 255}}),
        rgba({{10, 10, 10, 20}, {30, 30, 30, 40}, {50, 50, 50, 60}}),
        rgba({{10, 20, 30, 255}, {40, 50, 60, 255}, {70, 80, 90, 255}}),
        rgba({{10, 20, 30, 40}, {50, 60, 70, 80}, {90, 100, 110, 120}}),
    };
    for (int channels = 1; channels <= 4; ++channels) {
        std::stringstream out;
        save_png(out, 3, 1, channels, source.data());
        EXPECT_EQ(decode(out.str()).pixels, expected[channels - 1]) << channels;
    }
}

TEST(PngEncoding, Failures)
{
    // Exactly enough for 4x4 with four channels. Five would need 80 bytes, so that case has to be
    // refused before the pixels are read.
    const Bytes pixels(64, 1);
    struct Case
    {
        unsigned width, height;
        int channels;
        const uint8_t* pixels;
        const char* message;
    };
    const Case cases[] = {
        {0, 4, 4, pixels.data(), "failed to save PNG: invalid image"},
        {4, 0, 4, pixels.data(), "failed to save PNG: invalid image"},
        {4, 4, 4, nullptr, "failed to save PNG: invalid image"},
        {4, 4, 5, pixels.data(), "failed to save PNG: unsupported channel count"},
        {4, 4, 0, pixels.data(), "failed to save PNG: unsupported channel count"},
    };
    for (const Case& c : cases) {
        std::stringstream out;
        try {
            save_png(out, c.width, c.height, c.channels, c.pixels);
            // Reached only when the call did not throw, which would otherwise pass unnoticed.
            ADD_FAILURE() << c.message;
        } catch (const stdext::exception& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }

    std::stringstream broken;
    // The image is valid here; the stream in its failed state accepts no bytes, so the error comes
    // from writing.
    broken.setstate(std::ios::badbit);
    try {
        save_png(broken, 4, 4, 4, pixels.data());
        ADD_FAILURE();
    } catch (const stdext::exception& e) {
        EXPECT_STREQ(e.what(), "failed to save PNG: png writer failure");
    }
}

class ImageFiles : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The process id keeps test processes running at the same time out of each other's files.
        m_dir = std::filesystem::temp_directory_path() / ("image_test_" + std::to_string(::getpid()));
        std::filesystem::create_directories(m_dir);
        g_resources.init("image_test");
        ASSERT_TRUE(g_resources.setWriteDir(m_dir.string()));
    }

    void TearDown() override
    {
        // The resource manager lets go of the directory before it is deleted.
        g_resources.terminate();
        std::filesystem::remove_all(m_dir);
    }

    std::filesystem::path m_dir;
    ImageErrorLog m_log;
};

TEST_F(ImageFiles, SaveAndLoadThroughTheFileSystem)
{
    Image image(Size(3, 2), 4, solid(3, 2, 1, 2, 3, 4).data());
    image.savePNG("saved.png");
    // The path has no extension, so this also checks that ".png" is added, and that files written
    // to the write directory can be found again.
    const ImagePtr loaded = Image::load("/saved");
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->getPixels(), image.getPixels());

    // An image without alpha is written with its own three channels, not read past its pixels as four.
    const Bytes rgb = {10, 20, 30, 40, 50, 60};
    Image(Size(2, 1), 3, rgb.data()).savePNG("rgb.png");
    const ImagePtr reloaded = Image::load("/rgb.png");
    ASSERT_TRUE(reloaded);
    EXPECT_EQ(reloaded->getBpp(), 4);
    EXPECT_EQ(reloaded->getPixels(), rgba({{10, 20, 30, 255}, {40, 50, 60, 255}}));
    EXPECT_TRUE(m_log.lines().empty());
}

TEST_F(ImageFiles, FailuresToReadAndWrite)
{
    std::ofstream(m_dir / "empty.png").close();
    EXPECT_EQ(Image::load("/empty"), nullptr);
    EXPECT_TRUE(m_log.lines().empty()) << "an empty file is no image, without a message";

    // The signature is correct but no valid chunk follows, so the failure lies in decoding, which
    // gives null without an error line.
    std::ofstream(m_dir / "broken.png") << "\x89PNG\r\n\x1a\n garbage";
    EXPECT_EQ(Image::load("/broken.png"), nullptr);
    EXPECT_TRUE(m_log.lines().empty());

    EXPECT_EQ(Image::load("/missing"), nullptr);
    // A file that cannot be read is logged, unlike one that reads but holds no image. The message
    // shows the path with the added extension.
    ASSERT_EQ(m_log.lines().size(), 1u);
    EXPECT_THAT(m_log.lines()[0], HasSubstr("Unable to load image '/missing.png': "));

    Image image(Size(1, 1));
    try {
        image.savePNG("no/such/folder/x.png");
        ADD_FAILURE();
    } catch (const stdext::exception& e) {
        EXPECT_THAT(e.what(), HasSubstr("failed to create file 'no/such/folder/x.png'"));
    }

    // A save that fails half way (an empty image cannot be encoded) keeps what the file held and
    // leaves nothing new: a reader waiting for the file never sees it unfinished.
    std::ofstream(m_dir / "kept.png") << "old";
    EXPECT_THROW(Image(Size(0, 0)).savePNG("kept.png"), stdext::exception);
    EXPECT_THROW(Image(Size(0, 0)).savePNG("new.png"), stdext::exception);
    EXPECT_EQ(readFile(m_dir / "kept.png"), "old");
    // The full listing also exposes leftovers under names the test does not know, such as an
    // unfinished temporary file.
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(m_dir))
        names.push_back(entry.path().filename().string());
    // Directory order is unspecified, so the names are sorted before the comparison.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{ "broken.png", "empty.png", "kept.png" }));
}
