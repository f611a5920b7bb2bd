#pragma once

// Synthetic game asset files for tests and benchmarks, built from the documented byte layouts.
// Every builder answers the file's bytes as a std::string; write them with writeFile.
//
//   Bytes                 little-endian writer: u8/u16/u32/i8/i32, str (u16 length + bytes), raw
//   DatFile / DatThing    legacy appearance file (.dat): buildDat(file, layout); items start at
//                         id 100, the other categories at 1; DatThing::attributes holds raw
//                         attribute bytes with their payloads (the end byte 255 is added unless
//                         `terminated` is false); a frame group without sprite ids gets 1, 2, 3...
//   DatLayout             which optional parts the reader expects: pattern z (version >= 755),
//                         frame groups of outfits (feature 71), animation blocks (feature 59),
//                         32-bit sprite ids (feature 18)
//   encodeSpriteRuns      an S x S RGBA picture as .spr runs (3- or 4-byte pixels)
//   buildSpr              .spr file from run data per sprite id (nullopt: address 0)
//   encodePng, buildCwm   PNG bytes of an RGBA picture, and a PNG sprite container
//   sheetBitmap           the decompressed content of a sprite sheet (header + BGRA rows bottom-up)
//   buildSheet            a sheet file: padding, skipped header, LZMA1 raw stream of a bitmap
//   buildCatalog          catalog-content.json from its entries
//   serialize             bytes of any protobuf message (appearances, static data)
//   fill / solid          RGBA pixel helpers
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace google::protobuf {
class MessageLite;
}

namespace testsupport::assets {

class Bytes
{
public:
    Bytes& u8(uint8_t v);
    Bytes& u16(uint16_t v);
    Bytes& u32(uint32_t v);
    Bytes& i8(int8_t v) { return u8(static_cast<uint8_t>(v)); }
    Bytes& i16(int16_t v) { return u16(static_cast<uint16_t>(v)); }
    Bytes& i32(int32_t v) { return u32(static_cast<uint32_t>(v)); }
    Bytes& str(std::string_view text);
    Bytes& raw(std::string_view bytes);

    const std::string& data() const { return m_data; }
    operator const std::string&() const { return m_data; }

private:
    std::string m_data;
};

struct DatAnimation
{
    uint8_t mode{ 0 };
    int32_t loopCount{ 0 };
    int8_t startPhase{ 0 };
    // (min, max) per phase; empty means (100, 100) for each.
    std::vector<std::pair<uint32_t, uint32_t>> durations;
};

struct DatFrameGroup
{
    uint8_t type{ 0 };
    uint8_t width{ 1 };
    uint8_t height{ 1 };
    uint8_t realSize{ 32 };
    uint8_t layers{ 1 };
    uint8_t patternX{ 1 };
    uint8_t patternY{ 1 };
    uint8_t patternZ{ 1 };
    uint8_t phases{ 1 };
    DatAnimation animation;
    std::vector<uint32_t> sprites;
};

struct DatThing
{
    std::string attributes;
    bool terminated{ true };
    std::vector<DatFrameGroup> groups{ DatFrameGroup{} };
};

struct DatLayout
{
    bool patternZ{ true };
    bool frameGroups{ false };
    bool animations{ false };
    bool spriteIdsU32{ false };
};

struct DatFile
{
    uint32_t signature{ 0x4A10C0DE };
    // Items, creatures, effects, missiles.
    std::array<std::vector<DatThing>, 4> things;
    // Header counts; by default the highest id each list reaches.
    std::optional<std::array<uint16_t, 4>> counts;
};

std::string buildDat(const DatFile& file, const DatLayout& layout);

// Transparent runs for alpha 0, coloured runs for the rest.
std::string encodeSpriteRuns(const std::vector<uint8_t>& rgba, int size, bool alphaChannel);
// Index i holds the run data of sprite id i + 1.
std::string buildSpr(uint32_t signature, const std::vector<std::optional<std::string>>& sprites, bool countU32);

std::string encodePng(const std::vector<uint8_t>& rgba, int width, int height);
struct CwmEntry
{
    std::string name;
    std::string png;
};
std::string buildCwm(uint16_t spritesCount, const std::vector<CwmEntry>& entries, uint8_t version = 1,
                     std::optional<uint32_t> entryCount = std::nullopt);

constexpr int SheetSide = 384;
std::string sheetBitmap(const std::vector<uint8_t>& rgba, uint32_t pixelOffset = 122);
std::string buildSheet(const std::string& bitmap);

struct CatalogEntry
{
    std::string type;
    std::string file;
    int firstSpriteId{ 0 };
    int lastSpriteId{ 0 };
    int spriteType{ 0 };
};
std::string buildCatalog(const std::vector<CatalogEntry>& entries);

std::string serialize(const google::protobuf::MessageLite& message);

// `count` RGBA pixels of one colour.
std::vector<uint8_t> solid(size_t count, std::array<uint8_t, 4> rgba);
// Writes the pixel at (x, y) of an RGBA picture `width` pixels wide.
void fill(std::vector<uint8_t>& rgba, int width, int x, int y, std::array<uint8_t, 4> colour);

void writeFile(const std::filesystem::path& path, std::string_view bytes);

} // namespace testsupport::assets
