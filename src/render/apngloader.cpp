/*
 * Turns PNG bytes into RGBA frames and writes pixels back out as PNG. decode_apng scans the chunks
 * first: a still image goes to libpng as it is, while an animated one is sorted into a layout of
 * chunk pointers, and each frame is then rebuilt as a stream, decoded and composed onto the canvas
 * left by the frame before. The layout only points into the caller's bytes, so they must outlive
 * the decode. Inner failures are PngErrors, which decode_apng and save_png rethrow as
 * stdext::exception, and load_apng reports as -1. The blocks load_apng hands out are released with
 * free_apng.
 */
#include "render/apngloader.h"

#include "runtime/exception.h"

#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

// The system libpng has no animation support: the animation chunks (acTL, fcTL, fdAT) are read here and every
// frame is handed to libpng as a PNG of its own (the header with the frame's size, the ancillary chunks of the
// file, the frame's data as IDAT and IEND).

namespace {

constexpr uint8_t PNG_SIGNATURE[8] = {137, 80, 78, 71, 13, 10, 26, 10};
// PNG limits its four-byte integers to 2^31 - 1. The same bound is applied to chunk lengths, frame
// and play counts, and frame sizes and offsets.
constexpr uint32_t MAX_CHUNK_LENGTH = 0x7fffffff;

// Packs the letters with the first one in the highest byte, the order readU32 gives for the type
// field of a file, so tags compare as plain integers: "IHDR" becomes 0x49484452. The parameter
// type admits only four letters and the terminator.
constexpr uint32_t chunkTag(const char (&name)[5])
{
    return uint32_t(uint8_t(name[0])) << 24 | uint32_t(uint8_t(name[1])) << 16 | uint32_t(uint8_t(name[2])) << 8 | uint8_t(name[3]);
}

constexpr uint32_t TAG_IHDR = chunkTag("IHDR");
constexpr uint32_t TAG_IDAT = chunkTag("IDAT");
constexpr uint32_t TAG_IEND = chunkTag("IEND");
constexpr uint32_t TAG_acTL = chunkTag("acTL");
constexpr uint32_t TAG_fcTL = chunkTag("fcTL");
constexpr uint32_t TAG_fdAT = chunkTag("fdAT");
// Chunks that do not affect the pixels and are not repeated in the per-frame streams.
constexpr uint32_t SKIPPED_IN_FRAMES[]
    = {chunkTag("iCCP"), chunkTag("tEXt"), chunkTag("zTXt"), chunkTag("iTXt"), chunkTag("tIME"), chunkTag("eXIf")};

// Assembles the big-endian value byte by byte, so it depends neither on the host's byte order nor
// on the alignment of p. The caller guarantees four readable bytes.
uint32_t readU32(const uint8_t* p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}
uint16_t readU16(const uint8_t* p)
{
    return uint16_t(p[0] << 8 | p[1]);
}

void appendU32(std::vector<uint8_t>& out, uint32_t value)
{
    const uint8_t bytes[4] = {uint8_t(value >> 24), uint8_t(value >> 16), uint8_t(value >> 8), uint8_t(value)};
    out.insert(out.end(), bytes, bytes + 4);
}

// For error texts. The tag comes from the file and can hold any bytes, so everything but ASCII
// letters is shown as '?': 0x00444154 reads "?DAT".
std::string chunkName(uint32_t tag)
{
    std::string name;
    for (int shift = 24; shift >= 0; shift -= 8) {
        const char c = char((tag >> shift) & 0xff);
        name += (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ? c : '?';
    }
    return name;
}

// A view of one chunk inside the file's bytes; it owns nothing. ChunkReader::next() has checked
// that the whole chunk lies within the data, which is what payload() and crcMatches() rely on.
struct Chunk
{
    uint32_t tag {0};
    uint32_t length {0};
    const uint8_t* begin {nullptr}; // the length field; the payload starts 8 bytes later

    const uint8_t* payload() const { return begin + 8; }
    // The 12 bytes around the payload are the length, the tag and the CRC, four each; an IHDR with
    // 13 bytes of payload takes 25.
    size_t totalSize() const { return size_t {length} + 12; }
    bool crcMatches() const
    {
        // The CRC covers the tag and the payload but not the length field, hence the start at
        // begin + 4. It is stored right after the payload.
        const uint32_t crc = uint32_t(crc32(crc32(0, begin + 4, 4), payload(), length));
        return crc == readU32(payload() + length);
    }
};

// Walks the chunks of a PNG file, checking every length against the data.
class ChunkReader
{
public:
    // checkSignature() must have passed first: reading starts behind the 8 signature bytes, and
    // next() subtracts m_pos from m_size without a sign, so m_pos may never exceed m_size.
    ChunkReader(const uint8_t* data, size_t size)
        : m_data(data)
        , m_size(size)
        , m_pos(sizeof(PNG_SIGNATURE))
    {
    }

    bool atEnd() const { return m_pos >= m_size; }

    // Returns the chunk at the current position and moves behind it. Call it only while atEnd() is
    // false or where a throw for missing data is wanted. The CRC is not checked here.
    Chunk next()
    {
        if (m_size - m_pos < 12) throw PngError("truncated chunk header");
        Chunk chunk;
        chunk.begin = m_data + m_pos;
        chunk.length = readU32(chunk.begin);
        chunk.tag = readU32(chunk.begin + 4);
        if (chunk.length > MAX_CHUNK_LENGTH) throw PngError("invalid length of chunk '" + chunkName(chunk.tag) + "'");
        // Compares with what is left instead of adding to the position, so a huge length cannot
        // overflow. With 30 bytes left, a payload of up to 18 fits.
        if (m_size - m_pos - 12 < chunk.length) throw PngError("truncated chunk '" + chunkName(chunk.tag) + "'");
        m_pos += chunk.totalSize();
        return chunk;
    }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_pos;
};

// The fields of an fcTL chunk. The defaults mean no delay, keep the frame on the canvas and
// replace pixels; decodeAnimation relies on them for a default image without an fcTL and fills in
// only the size.
struct FrameControl
{
    uint32_t width {0};
    uint32_t height {0};
    uint32_t x {0};
    uint32_t y {0};
    uint16_t delayNum {0};
    uint16_t delayDen {100};
    uint8_t dispose {0};
    uint8_t blend {0};
};

// The value without a constant, 0, leaves the frame on the canvas for the next one.
// parseFrameControl uses the highest dispose and blend values as its upper limits, so adding a
// value means changing those checks too.
constexpr uint8_t DISPOSE_BACKGROUND = 1;
constexpr uint8_t DISPOSE_PREVIOUS = 2;
constexpr uint8_t BLEND_SOURCE = 0;
constexpr uint8_t BLEND_OVER = 1;

struct AnimationFrameSource
{
    FrameControl control;
    // Each payload still begins with its four-byte sequence number; buildFrameStream drops it.
    std::vector<Chunk> data; // fdAT chunks
};

// The chunk layout of an animated PNG.
struct AnimationLayout
{
    Chunk header;
    std::vector<Chunk> ancillary; // chunks before the image data that the frame streams repeat
    std::vector<Chunk> imageData; // IDAT chunks of the default image
    // The count the acTL states. readAnimationLayout makes sure that at least this many frames
    // exist; the file may hold more, and those are not decoded.
    uint32_t numFrames {0};
    uint32_t numPlays {0};
    // True when an fcTL stood before the image data, which makes the default image the first
    // animation frame. Otherwise it is decoded but hidden, and the animation starts with
    // frames[0].
    bool defaultImageHasControl {false};
    FrameControl defaultImageControl;
    std::vector<AnimationFrameSource> frames; // frames after the default image
};

void checkSignature(const uint8_t* data, size_t size)
{
    if (size < sizeof(PNG_SIGNATURE) || std::memcmp(data, PNG_SIGNATURE, sizeof(PNG_SIGNATURE)) != 0) throw PngError("not a PNG file");
}

// What a first pass over the chunks up to the end of the image data tells.
struct ChunkScan
{
    bool animated {false};
    uint32_t numFrames {0};
    uint32_t numPlays {0};
    uint64_t imageDataBytes {0}; // IDAT payload of the default image
};

// A valid acTL before the first IDAT makes the file animated; an invalid one is ignored.
ChunkScan scanChunks(const uint8_t* data, size_t size)
{
    ChunkScan scan;
    // Only the first acTL counts: when it is broken, a later valid one does not make the file
    // animated.
    bool acTLSeen = false;
    ChunkReader reader(data, size);
    while (!reader.atEnd()) {
        const Chunk chunk = reader.next();
        if (chunk.tag == TAG_IDAT) {
            scan.imageDataBytes += chunk.length;
            continue;
        }
        // The first other chunk behind the image data ends the scan, so the byte sum covers one
        // unbroken run of IDAT chunks and nothing after it is looked at.
        if (scan.imageDataBytes > 0 || chunk.tag == TAG_IEND) break;
        if (chunk.tag != TAG_acTL || acTLSeen) continue;
        acTLSeen = true;
        if (chunk.length != 8 || !chunk.crcMatches()) continue;
        const uint32_t numFrames = readU32(chunk.payload());
        const uint32_t numPlays = readU32(chunk.payload() + 4);
        if (numFrames > 0 && numFrames <= MAX_CHUNK_LENGTH && numPlays <= MAX_CHUNK_LENGTH) {
            scan.animated = true;
            scan.numFrames = numFrames;
            scan.numPlays = numPlays;
        }
    }
    return scan;
}

// Deflate expands at most about 1032 times; image data far too short for the size the header claims is refused
// before any pixel memory is allocated.
void checkImageDataAmount(uint64_t compressedBytes, uint64_t width, uint64_t height, int bitDepth, int colorType)
{
    // Indexed by PNG colour type. A palette image (3) stores one index per pixel, and the types
    // PNG does not define have 0, which the row size below counts as one channel.
    static constexpr int channelsByColorType[7] = {1, 0, 3, 1, 2, 0, 4};
    const int channels = colorType >= 0 && colorType < 7 ? channelsByColorType[colorType] : 0;
    // Rounds up to whole bytes, as PNG packs pixels below 8 bits: 10 grey pixels of 1 bit take (10
    // + 7) / 8 = 2 bytes. The filter byte of each row is left out, which only makes the check
    // milder.
    const uint64_t rowBytes = (width * uint64_t(std::max(channels, 1)) * uint64_t(std::max(bitDepth, 1)) + 7) / 8;
    constexpr uint64_t maxRatio = 1040;
    constexpr uint64_t slack = 4096;
    // For 1000x1000 pixels of 8-bit RGBA, 4,000,000 bytes are needed: 3842 compressed bytes allow
    // 3,999,776 and are refused, 3843 allow 4,000,816 and pass. The slack lets tiny images
    // through.
    if (compressedBytes * maxRatio + slack < rowBytes * height) throw PngError("not enough image data");
}

// Payload bytes 0 to 3 are the sequence number, which checkSequence has already compared, so the
// fields start at offset 4. Only limits that need no canvas are checked here; zero sizes and
// frames reaching outside the canvas are refused in decodeAnimation.
FrameControl parseFrameControl(const Chunk& chunk)
{
    if (chunk.length != 26) throw PngError("invalid length of chunk 'fcTL'");
    const uint8_t* p = chunk.payload();
    FrameControl control;
    control.width = readU32(p + 4);
    control.height = readU32(p + 8);
    control.x = readU32(p + 12);
    control.y = readU32(p + 16);
    control.delayNum = readU16(p + 20);
    control.delayDen = readU16(p + 22);
    control.dispose = p[24];
    control.blend = p[25];
    if (control.width > MAX_CHUNK_LENGTH || control.height > MAX_CHUNK_LENGTH || control.x > MAX_CHUNK_LENGTH
        || control.y > MAX_CHUNK_LENGTH || control.dispose > DISPOSE_PREVIOUS || control.blend > BLEND_OVER)
        throw PngError("invalid frame control chunk");
    return control;
}

// Second pass, for files scanChunks found animated; the counts are its results. It sorts the
// chunks up to IEND into the layout without copying their bytes, and enforces their order.
// Whatever follows IEND is ignored.
AnimationLayout readAnimationLayout(const uint8_t* data, size_t size, uint32_t numFrames, uint32_t numPlays)
{
    AnimationLayout layout;
    layout.numFrames = numFrames;
    layout.numPlays = numPlays;

    // Moves forward only: the first IDAT starts InImageData, and the next chunk of another kind
    // ends it for good, so a later IDAT is an error.
    enum
    {
        BeforeImageData,
        InImageData,
        AfterImageData
    } stage
        = BeforeImageData;
    // fcTL and fdAT share one counter that starts at 0. An animation may run fcTL 0, then IDAT,
    // fcTL 1, fdAT 2, fdAT 3, fcTL 4; a gap or a repeat is refused.
    uint32_t sequence = 0;
    auto checkSequence = [&](const Chunk& chunk) {
        if (chunk.length < 4) throw PngError("invalid length of chunk '" + chunkName(chunk.tag) + "'");
        // The CRC has to be checked here because buildFrameStream computes a new one for the data
        // it takes from an fdAT, so libpng could not notice the damage any more.
        if (!chunk.crcMatches()) throw PngError("CRC error in chunk '" + chunkName(chunk.tag) + "'");
        if (readU32(chunk.payload()) != sequence) throw PngError("out-of-order sequence number in chunk '" + chunkName(chunk.tag) + "'");
        ++sequence;
    };

    ChunkReader reader(data, size);
    const Chunk first = reader.next();
    // Later code depends on the length of 13: buildFrameStream copies tag and payload as 17 bytes,
    // and decodeAnimation reads the size, bit depth and colour type at fixed offsets.
    if (first.tag != TAG_IHDR || first.length != 13) throw PngError("missing IHDR chunk");
    layout.header = first;

    while (true) {
        if (reader.atEnd()) throw PngError("missing IEND chunk (data truncated)");
        const Chunk chunk = reader.next();
        if (chunk.tag == TAG_IEND) break;

        if (chunk.tag == TAG_IDAT) {
            if (stage == AfterImageData) throw PngError("unexpected chunk 'IDAT' after the animation frames");
            stage = InImageData;
            layout.imageData.push_back(chunk);
            continue;
        }
        if (stage == InImageData) stage = AfterImageData;

        if (chunk.tag == TAG_fcTL) {
            checkSequence(chunk);
            const FrameControl control = parseFrameControl(chunk);
            // The position decides the meaning: before the image data an fcTL describes the
            // default image and may appear once, after it each fcTL opens a new frame.
            if (stage == BeforeImageData) {
                if (layout.defaultImageHasControl) throw PngError("duplicate chunk 'fcTL' before the image data");
                layout.defaultImageHasControl = true;
                layout.defaultImageControl = control;
            } else {
                layout.frames.push_back({control, {}});
            }
        } else if (chunk.tag == TAG_fdAT) {
            checkSequence(chunk);
            // An fdAT always continues the frame opened by the latest fcTL, so a frame's data may
            // be split over several chunks, which are kept in file order.
            if (stage != AfterImageData || layout.frames.empty()) throw PngError("chunk 'fdAT' without a frame control chunk");
            layout.frames.back().data.push_back(chunk);
        } else if (stage == BeforeImageData && chunk.tag != TAG_acTL
            && std::find(std::begin(SKIPPED_IN_FRAMES), std::end(SKIPPED_IN_FRAMES), chunk.tag) == std::end(SKIPPED_IN_FRAMES)) {
            // Palette and transparency chunks land here, and without them the frame streams could
            // not be decoded to the right colours. The acTL is left out because the streams are
            // still images.
            layout.ancillary.push_back(chunk);
        }
    }

    if (layout.imageData.empty()) throw PngError("missing IDAT chunk");
    // A default image without an fcTL is no animation frame and does not count. With one, four
    // further fcTL chunks satisfy an acTL that states five frames.
    const size_t available = layout.frames.size() + (layout.defaultImageHasControl ? 1 : 0);
    if (available < numFrames)
        throw PngError("missing animation frames (" + std::to_string(available) + " of " + std::to_string(numFrames) + ")");
    return layout;
}

// libpng reading from memory. libpng reports errors by longjmp; the functions that call into libpng under
// setjmp keep no objects with destructors, and the error text is turned into a PngError by their callers.

struct PngReader
{
    // libpng holds the address of this object as its error pointer and its read pointer, so the
    // object must stay where it was built; this is why copying is deleted. The bytes belong to the
    // caller.
    png_structp png {nullptr};
    png_infop info {nullptr};
    const uint8_t* data {nullptr};
    size_t size {0};
    size_t pos {0};
    // Filled by onReadError just before the jump, as no exception may be thrown through libpng's C
    // frames. fail() throws it once control is back in C++ code.
    char message[256] {};

    PngReader(const uint8_t* bytes, size_t length);
    ~PngReader() { png_destroy_read_struct(&png, &info, nullptr); }
    PngReader(const PngReader&) = delete;
    PngReader& operator=(const PngReader&) = delete;

    [[noreturn]] void fail() const { throw PngError(message[0] ? message : "libpng error"); }
};

// Cuts the text to 255 characters. strncpy writes no terminator when the source fills the space,
// so the last byte is set by hand.
void storeMessage(char (&buffer)[256], png_const_charp message)
{
    const char* text = message && *message ? message : "libpng error";
    std::strncpy(buffer, text, sizeof(buffer) - 1);
    buffer[sizeof(buffer) - 1] = '\0';
}

// libpng requires that an error handler does not return. The text is copied first because the jump
// leaves the frames it may live in; control then continues at the setjmp of readHeader or
// readRows, which return false.
void onReadError(png_structp png, png_const_charp message)
{
    if (auto* reader = static_cast<PngReader*>(png_get_error_ptr(png))) storeMessage(reader->message, message);
    png_longjmp(png, 1);
}

// Installed so that warnings are dropped; with a null handler libpng would print them itself.
void onWarning(png_structp, png_const_charp) { }

void onRead(png_structp png, png_bytep out, size_t count)
{
    auto* reader = static_cast<PngReader*>(png_get_io_ptr(png));
    if (count > size_t(std::numeric_limits<ptrdiff_t>::max())) png_error(png, "png reader overflow");
    // pos never exceeds size, so the subtraction cannot wrap, and a request beyond the end becomes
    // a libpng error instead of a short read.
    if (!reader || reader->size - reader->pos < count) png_error(png, "png reader failure (data truncated)");
    std::memcpy(out, reader->data + reader->pos, count);
    reader->pos += count;
}

PngReader::PngReader(const uint8_t* bytes, size_t length)
    : data(bytes)
    , size(length)
{
    png = png_create_read_struct(PNG_LIBPNG_VER_STRING, this, onReadError, onWarning);
    if (!png) throw PngError("failed to create png reader");
    info = png_create_info_struct(png);
    if (!info) {
        // A constructor that throws does not run the destructor, so the read struct has to be
        // released here.
        png_destroy_read_struct(&png, nullptr, nullptr);
        throw PngError("failed to create png info");
    }
    png_set_read_fn(png, this, onRead);
}

struct PngHeader
{
    png_uint_32 width {0};
    png_uint_32 height {0};
    // Bit depth and colour type are kept as stored, since checkImageDataAmount compares with the
    // file's own pixel format; channels is the count after the conversion and has to be 4.
    int bitDepth {0}; // as stored in the file
    int colorType {0};
    int channels {0};
};

// Reads the header and sets up the conversion of every colour type and bit depth to 8-bit RGBA.
bool readHeader(PngReader& reader, PngHeader& header)
{
    // setjmp returns 0 on the direct call and 1 when onReadError jumps back. The locals of this
    // function are plain values and pointers, as the jump runs no destructors.
    if (setjmp(png_jmpbuf(reader.png))) return false;
    png_structp png = reader.png;
    png_infop info = reader.info;
    png_read_info(png, info);
    header.width = png_get_image_width(png, info);
    header.height = png_get_image_height(png, info);
    const int colorType = png_get_color_type(png, info);
    const int bitDepth = png_get_bit_depth(png, info);
    header.colorType = colorType;
    header.bitDepth = bitDepth;
    if (bitDepth == 16) png_set_strip_16(png);
    if (colorType == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
    if (colorType == PNG_COLOR_TYPE_GRAY && bitDepth < 8) png_set_expand_gray_1_2_4_to_8(png);
    // Alpha comes from one of three sources: a tRNS chunk, the image's own alpha channel, or a
    // filler of 255 behind each pixel. Together with the grey and palette conversions this always
    // yields four channels.
    if (png_get_valid(png, info, PNG_INFO_tRNS))
        png_set_tRNS_to_alpha(png);
    else if (!(colorType & PNG_COLOR_MASK_ALPHA))
        png_set_filler(png, 0xff, PNG_FILLER_AFTER);
    if (colorType == PNG_COLOR_TYPE_GRAY || colorType == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png);
    // Like the other settings it must come before png_read_update_info, which fixes the layout of
    // the output rows.
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    header.channels = png_get_channels(png, info);
    return true;
}

// Call it after readHeader has succeeded, with one pointer per image row. It needs a setjmp of its
// own, because the one in readHeader is void once that function has returned. png_read_end reads
// on to IEND, so a stream cut off behind its pixels fails too.
bool readRows(PngReader& reader, png_bytepp rows)
{
    if (setjmp(png_jmpbuf(reader.png))) return false;
    png_read_image(reader.png, rows);
    png_read_end(reader.png, nullptr);
    return true;
}

// A stride larger than the image's row lets libpng write a small frame straight into a wider
// canvas: for a 10-pixel frame on a 100-pixel canvas, 40 bytes are written per row and the rows
// start 400 bytes apart. The vector is reused between frames.
void pointRows(std::vector<png_bytep>& rows, uint32_t height, uint8_t* out, size_t stride)
{
    rows.resize(height);
    for (uint32_t r = 0; r < height; ++r)
        rows[r] = out + r * stride;
}

// Decodes one PNG stream as RGBA rows of `stride` bytes at `out`; the image must be width x height.
void decodeStream(
    const uint8_t* data, size_t size, uint32_t width, uint32_t height, uint8_t* out, size_t stride, std::vector<png_bytep>& rows)
{
    PngReader reader(data, size);
    PngHeader header;
    if (!readHeader(reader, header)) reader.fail();
    if (header.channels != 4) throw PngError("unexpected channel count");
    // Must come before any row is read: the row pointers cover only the size the caller expects,
    // while libpng writes as much as the stream's header states.
    if (header.width != width || header.height != height) throw PngError("unexpected frame size");
    pointRows(rows, height, out, stride);
    if (!readRows(reader, rows.data())) reader.fail();
}

void checkImageSize(uint64_t width, uint64_t height, uint64_t frames)
{
    if (width == 0 || height == 0) throw PngError("invalid image dimensions");
    const uint64_t pixels = width * height;
    // The division avoids the overflow that pixels * frames could cause, and pixels is not zero at
    // this point. With a limit of 100, a 5x5 image could have 100 / 25 = 4 frames.
    if (pixels > MAX_PNG_PIXELS || frames > MAX_PNG_PIXELS / pixels) {
        throw PngError(fmt::format(
            "image too large: {}x{} pixels in {} frame(s), more than the limit of {} pixels", width, height, frames, MAX_PNG_PIXELS));
    }
}

DecodedPng decodeStill(const uint8_t* data, size_t size, uint64_t imageDataBytes)
{
    PngReader reader(data, size);
    PngHeader header;
    if (!readHeader(reader, header)) reader.fail();
    if (header.channels != 4) throw PngError("unexpected channel count");
    // Both checks run between reading the header and allocating the pixels, so a small file that
    // claims a huge size is refused before it costs memory.
    checkImageSize(header.width, header.height, 1);
    checkImageDataAmount(imageDataBytes, header.width, header.height, header.bitDepth, header.colorType);

    DecodedPng result;
    result.width = header.width;
    result.height = header.height;
    result.framesCount = 1;
    result.pixels.resize(result.frameBytes());
    std::vector<png_bytep> rows;
    // Still images are packed without gaps, four bytes per pixel. The delays stay empty, which
    // load_apng takes as "no delay table".
    pointRows(rows, result.height, result.pixels.data(), size_t {result.width} * 4);
    if (!readRows(reader, rows.data())) reader.fail();
    return result;
}

// Builds the PNG stream of one frame: signature, header with the frame's size, ancillary chunks, data, IEND.
void buildFrameStream(
    const AnimationLayout& layout, uint32_t width, uint32_t height, const AnimationFrameSource* frame, std::vector<uint8_t>& out)
{
    // Replaces the stream of the previous frame while keeping the buffer's capacity, so most
    // frames need no new allocation.
    out.assign(std::begin(PNG_SIGNATURE), std::end(PNG_SIGNATURE));

    uint8_t header[17];
    // The 17 bytes are the tag and the 13 header bytes. Width and height, at offsets 4 and 8, are
    // overwritten with the frame's size; bit depth, colour type and interlacing stay those of the
    // file. The CRC covers these bytes and is therefore computed anew.
    std::memcpy(header, layout.header.begin + 4, 17);
    const uint8_t size[8] = {uint8_t(width >> 24), uint8_t(width >> 16), uint8_t(width >> 8), uint8_t(width), uint8_t(height >> 24),
        uint8_t(height >> 16), uint8_t(height >> 8), uint8_t(height)};
    std::memcpy(header + 4, size, sizeof(size));
    appendU32(out, 13);
    out.insert(out.end(), header, header + 17);
    appendU32(out, uint32_t(crc32(0, header, 17)));

    for (const Chunk& chunk : layout.ancillary)
        out.insert(out.end(), chunk.begin, chunk.begin + chunk.totalSize());

    // No frame means the default image, whose IDAT chunks are copied whole, with their own CRCs
    // for libpng to check.
    if (!frame) {
        for (const Chunk& chunk : layout.imageData)
            out.insert(out.end(), chunk.begin, chunk.begin + chunk.totalSize());
    } else {
        static constexpr uint8_t idatTag[4] = {'I', 'D', 'A', 'T'};
        for (const Chunk& chunk : frame->data) {
            // Cannot wrap, as checkSequence refused chunks below 4 bytes. An fdAT of 104 bytes
            // becomes an IDAT of 100, with a new length, tag and CRC.
            const uint32_t length = chunk.length - 4;
            const uint8_t* bytes = chunk.payload() + 4;
            appendU32(out, length);
            out.insert(out.end(), idatTag, idatTag + 4);
            out.insert(out.end(), bytes, bytes + length);
            appendU32(out, uint32_t(crc32(crc32(0, idatTag, 4), bytes, length)));
        }
    }

    // IEND has no payload, so the entire chunk, CRC included, is constant.
    static constexpr uint8_t iend[12] = {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xae, 0x42, 0x60, 0x82};
    out.insert(out.end(), std::begin(iend), std::end(iend));
}

// Converts the fraction of a second to whole milliseconds, rounding down, with a denominator of 0
// read as 100: 1/30 gives 33, 5/0 gives 50, and 100/1 is capped from 100000 to 65535.
uint16_t frameDelay(const FrameControl& control)
{
    if (control.delayNum == 0) return 0;
    const uint32_t den = control.delayDen == 0 ? 100 : control.delayDen;
    return uint16_t(std::min<uint32_t>(uint32_t {control.delayNum} * 1000 / den, 65535));
}

// Blends non-premultiplied RGBA pixels over the canvas, weighting each colour by its alpha. Results round down, so
// over an opaque canvas this is (source × a + canvas × (255 − a)) / 255.
void composeOver(uint8_t* canvas, size_t canvasStride, const uint8_t* frame, uint32_t width, uint32_t height)
{
    for (uint32_t r = 0; r < height; ++r) {
        uint8_t* dst = canvas + r * canvasStride;
        const uint8_t* src = frame + size_t {r} * width * 4;
        for (uint32_t c = 0; c < width; ++c, dst += 4, src += 4) {
            const uint32_t a = src[3];
            // A fully transparent pixel leaves the canvas alone. Skipping it also keeps total
            // above zero for the divisions below.
            if (a == 0) continue;
            if (a == 255) {
                std::memcpy(dst, src, 4);
                continue;
            }
            // The weights are alphas scaled by 255. Colour 200 with alpha 128 over an opaque 100
            // gives weights 32640 and 32385, total 65025, colour 150 and alpha 255. Over a
            // transparent canvas the canvas weight is 0, so the source colour and its alpha of 128
            // come out unchanged.
            const uint32_t sourceWeight = a * 255;
            const uint32_t canvasWeight = (255 - a) * dst[3];
            const uint32_t total = sourceWeight + canvasWeight;
            dst[0] = uint8_t((src[0] * sourceWeight + dst[0] * canvasWeight) / total);
            dst[1] = uint8_t((src[1] * sourceWeight + dst[1] * canvasWeight) / total);
            dst[2] = uint8_t((src[2] * sourceWeight + dst[2] * canvasWeight) / total);
            dst[3] = uint8_t(total / 255);
        }
    }
}

// Runs in three steps: read the layout, check the sizes and data amounts of all images, then
// decode and compose them in order. Each result frame is a full canvas, so a user can show any of
// them without the ones before.
DecodedPng decodeAnimation(const uint8_t* data, size_t size, uint32_t numFrames, uint32_t numPlays)
{
    const AnimationLayout layout = readAnimationLayout(data, size, numFrames, numPlays);
    const uint32_t width = readU32(layout.header.payload());
    const uint32_t height = readU32(layout.header.payload() + 4);
    const bool firstHidden = !layout.defaultImageHasControl;
    // The hidden default image takes a slot of its own: an acTL with 5 frames and no fcTL before
    // the image data gives 6 images, of which firstFrame = 1 starts the animation.
    const uint64_t total = uint64_t {numFrames} + (firstHidden ? 1 : 0);
    checkImageSize(width, height, total);

    const int bitDepth = layout.header.payload()[8];
    const int colorType = layout.header.payload()[9];
    // Checks every image before the buffer for all of them is allocated. Image 0 is always the
    // default image and image i uses frames[i - 1], which exists because readAnimationLayout
    // compared the counts.
    for (uint32_t i = 0; i < total; ++i) {
        uint64_t bytes = 0;
        if (i == 0) {
            for (const Chunk& chunk : layout.imageData)
                bytes += chunk.length;
            checkImageDataAmount(bytes, width, height, bitDepth, colorType);
        } else {
            const AnimationFrameSource& frame = layout.frames[i - 1];
            for (const Chunk& chunk : frame.data)
                bytes += chunk.length - 4;
            checkImageDataAmount(bytes, frame.control.width, frame.control.height, bitDepth, colorType);
        }
    }

    DecodedPng result;
    result.width = width;
    result.height = height;
    result.firstFrame = firstHidden ? 1 : 0;
    result.framesCount = uint32_t(total);
    result.numFrames = numFrames;
    result.numPlays = numPlays;
    const size_t frameBytes = result.frameBytes();
    const size_t canvasStride = size_t {width} * 4;
    // Holds all frames one after another and must not be resized again, since canvas points into
    // it during the loop. The zero bytes it is filled with serve as the background while canvas is
    // null.
    result.pixels.resize(frameBytes * total);
    result.delays.reserve(numFrames);

    std::vector<uint8_t> stream;
    std::vector<uint8_t> frameBuffer;
    std::vector<uint8_t> disposed; // canvas after a "background" dispose
    std::vector<png_bytep> rows;
    // What the next frame is drawn on. It points either at a finished frame in result.pixels or at
    // disposed, and owns neither.
    const uint8_t* canvas = nullptr; // null: transparent black

    for (uint32_t i = 0; i < total; ++i) {
        const AnimationFrameSource* source = i == 0 ? nullptr : &layout.frames[i - 1];
        FrameControl control;
        control.width = width;
        control.height = height;
        if (source)
            control = source->control;
        else if (layout.defaultImageHasControl)
            control = layout.defaultImageControl;

        // The sums are 64 bits wide, so an offset plus a size cannot wrap. The pointer arithmetic
        // for frameOrigin and the clearing below depend on this check.
        if (control.width == 0 || control.height == 0 || uint64_t {control.x} + control.width > width
            || uint64_t {control.y} + control.height > height)
            throw PngError("invalid frame dimensions");
        if (uint64_t {control.width} * control.height >= (uint64_t {1} << 62)) throw PngError("frame too large");
        // The default image's data always has the size of the canvas.
        if (!source && (control.x != 0 || control.y != 0 || control.width != width || control.height != height))
            throw PngError("invalid frame control chunk for the default image");

        const bool animationFrame = !(i == 0 && firstHidden);
        // delays gets an entry per animation frame, so it is empty exactly at the first one. That
        // frame has no earlier animation frame to blend with or to return to, so it replaces
        // pixels, and "previous" is handled as "background".
        if (animationFrame && result.delays.empty()) {
            control.blend = BLEND_SOURCE;
            if (control.dispose == DISPOSE_PREVIOUS) control.dispose = DISPOSE_BACKGROUND;
        }

        buildFrameStream(layout, control.width, control.height, source, stream);
        uint8_t* composed = result.pixels.data() + size_t {i} * frameBytes;
        const bool wholeCanvas = control.width == width && control.height == height;
        // Address of the frame's top left pixel. On a canvas 100 pixels wide, x = 10 and y = 20
        // give 20 * 400 + 10 * 4 = 8040 bytes.
        uint8_t* frameOrigin = composed + size_t {control.y} * canvasStride + size_t {control.x} * 4;

        // A frame that replaces every pixel needs no copy of the canvas first. A frame of the
        // canvas's size has offset 0, by the check above.
        if (wholeCanvas && control.blend == BLEND_SOURCE) {
            decodeStream(stream.data(), stream.size(), control.width, control.height, composed, canvasStride, rows);
        } else {
            if (canvas) std::memcpy(composed, canvas, frameBytes);
            // Replacing takes the frame's alpha too, so libpng can write straight over the copied
            // canvas; the canvas stride leaves the pixels beside the frame untouched.
            if (control.blend == BLEND_SOURCE) {
                decodeStream(stream.data(), stream.size(), control.width, control.height, frameOrigin, canvasStride, rows);
            } else {
                // Blending needs the canvas pixels as input, so the frame is decoded into a buffer
                // of its own first.
                frameBuffer.resize(size_t {control.width} * control.height * 4);
                decodeStream(
                    stream.data(), stream.size(), control.width, control.height, frameBuffer.data(), size_t {control.width} * 4, rows);
                composeOver(frameOrigin, canvasStride, frameBuffer.data(), control.width, control.height);
            }
        }

        if (animationFrame && result.delays.size() < numFrames) result.delays.push_back(frameDelay(control));

        // "Previous" keeps canvas as it was, so the next frame is drawn on what this one was drawn
        // on.
        if (control.dispose == DISPOSE_PREVIOUS) continue;
        if (control.dispose == DISPOSE_BACKGROUND) {
            // The clearing is done on a copy, because composed is a result frame and has to keep
            // its pixels. Only the frame's rectangle becomes transparent; the rest carries over.
            disposed.resize(frameBytes);
            std::memcpy(disposed.data(), composed, frameBytes);
            uint8_t* cleared = disposed.data() + size_t {control.y} * canvasStride + size_t {control.x} * 4;
            for (uint32_t r = 0; r < control.height; ++r)
                std::memset(cleared + r * canvasStride, 0, size_t {control.width} * 4);
            canvas = disposed.data();
        } else {
            // No copy is needed: the next frame only reads this one and is written to its own
            // slot.
            canvas = composed;
        }
    }

    result.delays.resize(numFrames, 0);
    return result;
}

// libpng writing into a stream.

struct PngWriter
{
    // As with PngReader, libpng holds the object's address, so it must not move. The stream
    // belongs to the caller and has to outlive the writer.
    png_structp png {nullptr};
    png_infop info {nullptr};
    std::stringstream* stream {nullptr};
    char message[256] {};

    explicit PngWriter(std::stringstream& out);
    ~PngWriter() { png_destroy_write_struct(&png, &info); }
    PngWriter(const PngWriter&) = delete;
    PngWriter& operator=(const PngWriter&) = delete;
};

// Counterpart of onReadError; the jump lands in writeImage.
void onWriteError(png_structp png, png_const_charp message)
{
    if (auto* writer = static_cast<PngWriter*>(png_get_error_ptr(png))) storeMessage(writer->message, message);
    png_longjmp(png, 1);
}

void onWrite(png_structp png, png_bytep data, size_t count)
{
    auto* writer = static_cast<PngWriter*>(png_get_io_ptr(png));
    if (!writer || !writer->stream) png_error(png, "png writer failure");
    writer->stream->write(reinterpret_cast<const char*>(data), std::streamsize(count));
    // Turns a failed stream into a libpng error, so that writing stops and save_png throws instead
    // of leaving a cut-off file unnoticed.
    if (writer->stream->fail()) png_error(png, "png writer failure");
}

void onFlush(png_structp png)
{
    if (auto* writer = static_cast<PngWriter*>(png_get_io_ptr(png)); writer && writer->stream) writer->stream->flush();
}

PngWriter::PngWriter(std::stringstream& out)
    : stream(&out)
{
    png = png_create_write_struct(PNG_LIBPNG_VER_STRING, this, onWriteError, onWarning);
    if (!png) throw PngError("failed to create png writer");
    info = png_create_info_struct(png);
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        throw PngError("failed to create png info");
    }
    png_set_write_fn(png, this, onWrite, onFlush);
}

// Returns false after a libpng error, with the reason in writer.message. By then the stream may
// already hold part of the file.
bool writeImage(PngWriter& writer, unsigned width, unsigned height, int colorType, png_bytepp rows)
{
    if (setjmp(png_jmpbuf(writer.png))) return false;
    png_set_IHDR(
        writer.png, writer.info, width, height, 8, colorType, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(writer.png, writer.info);
    png_write_image(writer.png, rows);
    png_write_end(writer.png, nullptr);
    return true;
}

} // namespace

DecodedPng decode_apng(const uint8_t* data, size_t size)
{
    try {
        if (!data || size == 0) throw PngError("no data");
        checkSignature(data, size);
        const ChunkScan scan = scanChunks(data, size);
        if (scan.animated) return decodeAnimation(data, size, scan.numFrames, scan.numPlays);
        return decodeStill(data, size, scan.imageDataBytes);
    } catch (const std::bad_alloc&) {
        // Has its own handler ahead of the general one, as std::bad_alloc derives from
        // std::exception and its what() would say little.
        throw stdext::exception("failed to decode PNG: out of memory");
    } catch (const std::exception& e) {
        throw stdext::exception("failed to decode PNG: {}", e.what());
    }
}

// Returns 0 on success and -1 on any failure, without passing on the reason. *out is reset before
// anything can fail, so pointers it held earlier are lost and must have been freed.
int load_apng(std::stringstream& in, apng_data* out)
{
    if (!out) return -1;
    *out = apng_data {};

    // Drops an end-of-file or error state left by earlier use, which could make the seeks fail.
    // The whole stream is then read from its start, wherever it stood before.
    in.clear();
    in.seekg(0, std::ios::end);
    const std::streamoff length = in.tellg();
    if (length <= 0) return -1;
    in.seekg(0, std::ios::beg);
    if (in.fail()) return -1;

    try {
        std::string bytes(size_t(length), '\0');
        in.read(bytes.data(), length);
        if (in.gcount() != length) return -1;

        const DecodedPng decoded = decode_apng(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
        apng_data result;
        // Allocated with malloc because free_apng releases it with free. The struct is built
        // locally and reaches *out only when complete.
        result.pdata = static_cast<uint8_t*>(std::malloc(decoded.pixels.size()));
        if (!result.pdata) return -1;
        std::memcpy(result.pdata, decoded.pixels.data(), decoded.pixels.size());
        if (!decoded.delays.empty()) {
            result.frames_delay = static_cast<uint16_t*>(std::malloc(decoded.delays.size() * sizeof(uint16_t)));
            if (!result.frames_delay) {
                free_apng(&result);
                return -1;
            }
            std::memcpy(result.frames_delay, decoded.delays.data(), decoded.delays.size() * sizeof(uint16_t));
        }
        result.width = decoded.width;
        result.height = decoded.height;
        result.first_frame = decoded.firstFrame;
        result.frames_count = decoded.framesCount;
        result.bpp = 4;
        result.coltype = PNG_COLOR_TYPE_RGBA;
        result.num_frames = decoded.numFrames;
        result.num_plays = decoded.numPlays;
        *out = result;
        return 0;
    } catch (const std::exception&) {
        *out = apng_data {};
        return -1;
    }
}

// Frees the two blocks but not the struct, and leaves its pointers as they are, so the same
// contents must not be passed twice. Null is accepted, as is a struct without a delay table.
void free_apng(const apng_data* apng)
{
    if (!apng) return;
    std::free(apng->pdata);
    std::free(apng->frames_delay);
}

// Expects 8-bit channels in rows without padding, top row first: 10 pixels with 3 channels take 30
// bytes per row. It writes at the stream's current position, and after an exception the stream may
// hold a partial image.
void save_png(std::stringstream& out, unsigned width, unsigned height, int channels, const uint8_t* pixels)
{
    try {
        if (width == 0 || height == 0 || !pixels) throw PngError("invalid image");
        PngWriter writer(out);
        // Indexed by channels - 1, so 2 channels mean grey with alpha; the range check below has
        // to come before the lookup.
        static constexpr int colorTypes[] = {PNG_COLOR_TYPE_GRAY, PNG_COLOR_TYPE_GRAY_ALPHA, PNG_COLOR_TYPE_RGB, PNG_COLOR_TYPE_RGBA};
        if (channels < 1 || channels > 4) throw PngError("unsupported channel count");

        const size_t stride = size_t {width} * size_t(channels);
        std::vector<png_bytep> rows(height);
        // The cast only satisfies libpng's parameter type; writing does not change the caller's
        // pixels.
        for (unsigned r = 0; r < height; ++r)
            rows[r] = const_cast<png_bytep>(pixels + r * stride);
        if (!writeImage(writer, width, height, colorTypes[channels - 1], rows.data()))
            throw PngError(writer.message[0] ? writer.message : "libpng error");
    } catch (const std::bad_alloc&) {
        throw stdext::exception("failed to save PNG: out of memory");
    } catch (const std::exception& e) {
        throw stdext::exception("failed to save PNG: {}", e.what());
    }
}
