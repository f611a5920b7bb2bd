/*
 * Turns plain descriptions of game assets into the bytes of the matching files, in memory. Binary
 * fields are appended through Bytes, low byte first whatever the host, and formats with address
 * tables work out their offsets while the payloads are gathered. PNG and LZMA coding is left to
 * libpng and liblzma, with coding failures turned into exceptions. Sizes and counts are cast to
 * the width of their field without a check, so callers must keep them in range. Only writeFile
 * touches the disk.
 */
#include "support/assetgen.h"

#include <fstream>
#include <stdexcept>

#include <google/protobuf/message_lite.h>
#include <lzma.h>
#include <nlohmann/json.hpp>
#include <png.h>

namespace testsupport::assets {

Bytes& Bytes::u8(uint8_t v)
{
    m_data.push_back(static_cast<char>(v));
    return *this;
}

// Low byte first: 0x0102 is written as 02 01. u32 builds on this in the same order.
Bytes& Bytes::u16(uint16_t v) { return u8(static_cast<uint8_t>(v)).u8(static_cast<uint8_t>(v >> 8)); }

Bytes& Bytes::u32(uint32_t v) { return u16(static_cast<uint16_t>(v)).u16(static_cast<uint16_t>(v >> 16)); }

Bytes& Bytes::str(std::string_view text)
{
    // The text must fit a 16-bit length, because raw() appends all of it whatever the prefix says.
    u16(static_cast<uint16_t>(text.size()));
    return raw(text);
}

Bytes& Bytes::raw(std::string_view bytes)
{
    m_data.append(bytes);
    return *this;
}

std::string buildDat(const DatFile& file, const DatLayout& layout)
{
    Bytes out;
    out.u32(file.signature);
    for (size_t category = 0; category < 4; ++category) {
        const uint16_t firstId = category == 0 ? 100 : 1;
        // The header holds the highest id and not the number of things: three items give 100 + 3 -
        // 1 = 102, and an empty list gives 99 for items or 0 elsewhere.
        const auto defaultCount = static_cast<uint16_t>(firstId + file.things[category].size() - 1);
        // Explicit counts are written as they are, so a header can disagree with the things that
        // follow.
        out.u16(file.counts ? (*file.counts)[category] : defaultCount);
    }

    // Runs on through the whole file, so sprite ids filled in automatically do not start over with
    // each thing or category.
    uint32_t nextSprite = 1;
    for (size_t category = 0; category < 4; ++category) {
        for (const auto& thing : file.things[category]) {
            out.raw(thing.attributes);
            if (thing.terminated)
                out.u8(255);
            // Only category 1 can carry a group count and group types. Anywhere else the groups
            // are written back to back with nothing to tell a reader how many there are, so such
            // things should have exactly one.
            const bool groups = layout.frameGroups && category == 1;
            if (groups)
                out.u8(static_cast<uint8_t>(thing.groups.size()));
            for (const auto& group : thing.groups) {
                if (groups)
                    out.u8(group.type);
                out.u8(group.width).u8(group.height);
                // Present only when the group is larger than 1 x 1.
                if (group.width > 1 || group.height > 1)
                    out.u8(group.realSize);
                out.u8(group.layers).u8(group.patternX).u8(group.patternY);
                if (layout.patternZ)
                    out.u8(group.patternZ);
                out.u8(group.phases);
                if (layout.animations && group.phases > 1) {
                    out.u8(group.animation.mode).i32(group.animation.loopCount).i8(group.animation.startPhase);
                    for (int p = 0; p < group.phases; ++p) {
                        // Phases past the end of the given list get (100, 100), so a short list is
                        // allowed.
                        const auto duration = p < static_cast<int>(group.animation.durations.size()) ? group.animation.durations[p]
                                                                                                      : std::pair<uint32_t, uint32_t>(100, 100);
                        out.u32(duration.first).u32(duration.second);
                    }
                }
                // One id for each combination of position, layer, pattern and phase. A patternZ
                // that the layout leaves out must count as 1, or more ids would follow than the
                // written dimensions announce.
                const size_t count = static_cast<size_t>(group.width) * group.height * group.layers * group.patternX *
                                     group.patternY * (layout.patternZ ? group.patternZ : 1) * group.phases;
                for (size_t i = 0; i < count; ++i) {
                    // Listed ids come first and the counter fills the rest: four slots with ids 9
                    // and 9 become 9, 9, 1, 2 if nothing was numbered before.
                    const uint32_t id = i < group.sprites.size() ? group.sprites[i] : nextSprite++;
                    if (layout.spriteIdsU32)
                        out.u32(id);
                    else
                        out.u16(static_cast<uint16_t>(id));
                }
            }
        }
    }
    return out.data();
}

// Each run is a transparent count, a coloured count and the coloured pixels. A 2 x 2 picture with
// two clear and then two opaque pixels gives 2, 2 and two colours. The picture must hold size *
// size RGBA pixels.
std::string encodeSpriteRuns(const std::vector<uint8_t>& rgba, int size, bool alphaChannel)
{
    Bytes out;
    const size_t pixels = static_cast<size_t>(size) * size;
    size_t i = 0;
    while (i < pixels) {
        // A longer coloured stretch goes on in a further run with 0 transparent pixels: 5000
        // opaque ones become (0, 4096) and (0, 904).
        uint16_t transparent = 0;
        while (i < pixels && rgba[i * 4 + 3] == 0) {
            ++transparent;
            ++i;
        }
        std::string colours;
        uint16_t coloured = 0;
        // A run carries at most 4096 coloured pixels.
        while (i < pixels && rgba[i * 4 + 3] != 0 && coloured < 4096) {
            colours.append(reinterpret_cast<const char*>(&rgba[i * 4]), alphaChannel ? 4 : 3);
            ++coloured;
            ++i;
        }
        // Clear pixels at the end are dropped, so a fully transparent picture gives an empty
        // string.
        if (coloured == 0 && i == pixels)
            break;
        out.u16(transparent).u16(coloured).raw(colours);
    }
    return out.data();
}

std::string buildSpr(uint32_t signature, const std::vector<std::optional<std::string>>& sprites, bool countU32)
{
    Bytes header;
    header.u32(signature);
    if (countU32)
        header.u32(static_cast<uint32_t>(sprites.size()));
    else
        header.u16(static_cast<uint16_t>(sprites.size()));

    // Addresses count from the start of the file, so the table's own size comes first. With a
    // 16-bit count and two sprites, the first record lies at 6 + 8 = 14.
    const size_t tableEnd = header.data().size() + sprites.size() * 4;
    Bytes table;
    Bytes records;
    for (const auto& sprite : sprites) {
        // A missing sprite gets address 0 and no record, while an empty string still gets a
        // record, with length 0.
        if (!sprite) {
            table.u32(0);
            continue;
        }
        table.u32(static_cast<uint32_t>(tableEnd + records.data().size()));
        records.u8(255).u8(0).u8(255).u16(static_cast<uint16_t>(sprite->size())).raw(*sprite);
    }
    return header.data() + table.data() + records.data();
}

std::string encodePng(const std::vector<uint8_t>& rgba, int width, int height)
{
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    std::string out;
    // libpng reports errors by jumping back to this point, where both structures are freed before
    // the exception leaves.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        throw std::runtime_error("PNG encoding failed");
    }
    // Output goes straight into the string, which needs no flushing, hence the null flush
    // callback.
    png_set_write_fn(
        png, &out,
        [](png_structp p, png_bytep data, png_size_t length) {
            static_cast<std::string*>(png_get_io_ptr(p))->append(reinterpret_cast<const char*>(data), length);
        },
        nullptr);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8, PNG_COLOR_TYPE_RGBA,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < height; ++y)
        png_write_row(png, const_cast<png_bytep>(&rgba[static_cast<size_t>(y) * width * 4]));
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

std::string buildCwm(uint16_t spritesCount, const std::vector<CwmEntry>& entries, uint8_t version, std::optional<uint32_t> entryCount)
{
    Bytes out;
    out.u8(version).u16(spritesCount).u32(entryCount ? *entryCount : static_cast<uint32_t>(entries.size()));
    // Offsets count from the start of the PNG data and not of the file: pictures of 100 and 50
    // bytes get 0 and 100. The data must therefore follow in the same order as the table.
    uint32_t offset = 0;
    for (const auto& entry : entries) {
        out.u32(offset).u32(static_cast<uint32_t>(entry.png.size())).str(entry.name);
        offset += static_cast<uint32_t>(entry.png.size());
    }
    for (const auto& entry : entries)
        out.raw(entry.png);
    return out.data();
}

std::string sheetBitmap(const std::vector<uint8_t>& rgba, uint32_t pixelOffset)
{
    Bytes header;
    header.raw("BM").u32(0).u32(0).u32(pixelOffset);
    std::string bitmap = header.data();
    // Fills the gap up to the pixels with zeros. The fields above take 14 bytes, so a smaller
    // offset would cut them off.
    bitmap.resize(pixelOffset, '\0');
    bitmap.reserve(pixelOffset + static_cast<size_t>(SheetSide) * SheetSide * 4);
    // Rows are stored from the bottom up, and each pixel as blue, green, red, alpha.
    for (int row = SheetSide - 1; row >= 0; --row) {
        for (int x = 0; x < SheetSide; ++x) {
            const uint8_t* p = &rgba[(static_cast<size_t>(row) * SheetSide + x) * 4];
            bitmap.push_back(static_cast<char>(p[2]));
            bitmap.push_back(static_cast<char>(p[1]));
            bitmap.push_back(static_cast<char>(p[0]));
            bitmap.push_back(static_cast<char>(p[3]));
        }
    }
    return bitmap;
}

std::string buildSheet(const std::string& bitmap)
{
    lzma_options_lzma options;
    lzma_lzma_preset(&options, 1);
    // A raw LZMA1 stream has no header of its own, so the properties and dictionary size must be
    // written separately below for a reader to decode it.
    const lzma_filter filters[] = { { LZMA_FILTER_LZMA1, &options }, { LZMA_VLI_UNKNOWN, nullptr } };
    lzma_stream stream = LZMA_STREAM_INIT;
    if (lzma_raw_encoder(&stream, filters) != LZMA_OK)
        throw std::runtime_error("lzma encoder");

    // Room for input that does not compress. If it still ran out, lzma_code would end with an
    // error instead of looping on.
    std::string compressed(bitmap.size() + bitmap.size() / 2 + 4096, '\0');
    stream.next_in = reinterpret_cast<const uint8_t*>(bitmap.data());
    stream.avail_in = bitmap.size();
    stream.next_out = reinterpret_cast<uint8_t*>(compressed.data());
    stream.avail_out = compressed.size();
    lzma_ret result;
    do {
        result = lzma_code(&stream, LZMA_FINISH);
    } while (result == LZMA_OK);
    compressed.resize(stream.total_out);
    // Freed before the result is checked, so a failure does not leak the encoder.
    lzma_end(&stream);
    if (result != LZMA_STREAM_END)
        throw std::runtime_error("lzma encoding failed");

    Bytes out;
    out.u8(0).u8(0).u8(0).u8(0x70); // padding, ended by its first non-zero byte
    out.u32(0xCAFEBABE); // four skipped bytes
    out.u8(0x85).u8(0x93).u8(0x01); // a variable-length integer
    // Packs the three LZMA parameters into one byte: with lc 3, lp 0 and pb 2 it is (2 * 5 + 0) *
    // 9 + 3 = 93.
    out.u8(static_cast<uint8_t>((options.pb * 5 + options.lp) * 9 + options.lc)).u32(options.dict_size);
    // Together these form a 64-bit size of the uncompressed data, low half first.
    out.u32(static_cast<uint32_t>(bitmap.size())).u32(0);
    out.raw(compressed);
    return out.data();
}

std::string buildCatalog(const std::vector<CatalogEntry>& entries)
{
    nlohmann::json catalog = nlohmann::json::array();
    for (const auto& entry : entries) {
        nlohmann::json object = { { "type", entry.type }, { "file", entry.file } };
        // Other entry types leave out the sprite keys altogether, so their id fields are ignored.
        if (entry.type == "sprite") {
            object["firstspriteid"] = entry.firstSpriteId;
            object["lastspriteid"] = entry.lastSpriteId;
            object["spritetype"] = entry.spriteType;
        }
        catalog.push_back(std::move(object));
    }
    return catalog.dump(2);
}

std::string serialize(const google::protobuf::MessageLite& message) { return message.SerializeAsString(); }

std::vector<uint8_t> solid(size_t count, std::array<uint8_t, 4> rgba)
{
    std::vector<uint8_t> pixels(count * 4);
    for (size_t i = 0; i < count; ++i)
        std::copy(rgba.begin(), rgba.end(), pixels.begin() + static_cast<std::ptrdiff_t>(i * 4));
    return pixels;
}

void fill(std::vector<uint8_t>& rgba, int width, int x, int y, std::array<uint8_t, 4> colour)
{
    // Nothing is checked: an x beyond the width lands in the next row, and the pixel must lie
    // inside the picture.
    std::copy(colour.begin(), colour.end(), rgba.begin() + static_cast<std::ptrdiff_t>((static_cast<size_t>(y) * width + x) * 4));
}

void writeFile(const std::filesystem::path& path, std::string_view bytes)
{
    std::filesystem::create_directories(path.parent_path());
    // Binary mode keeps newline bytes unchanged on Windows, and an existing file is replaced.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

} // namespace testsupport::assets
