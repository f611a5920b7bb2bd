/*
 * Builds compressed sprite sheets from a known colour gradient, registers each under a range of
 * ids and checks what g_spriteAppearances cuts from them. A sheet's file is read only when one of
 * its sprites is asked for, so a sheet can be registered before its file exists. A pixel's colour
 * tells its place in the sheet, so the expected values show which square was cut and which way up.
 */
#include <gtest/gtest.h>

#include "render/image.h"
#include "support/gamefixture.h"

using namespace testsupport::assets;

namespace {

// A sheet whose pixel (x, y) is (x / 2, y / 2, 7, 255), with marked corners.
std::vector<uint8_t> sheetPixels()
{
    std::vector<uint8_t> pixels(static_cast<size_t>(SheetSide) * SheetSide * 4);
    // Halving keeps a coordinate within one byte: the largest, 383, becomes 191. Each 2 x 2 block
    // of pixels therefore shares a colour.
    for (int y = 0; y < SheetSide; ++y)
        for (int x = 0; x < SheetSide; ++x)
            fill(pixels, SheetSide, x, y, { static_cast<uint8_t>(x / 2), static_cast<uint8_t>(y / 2), 7, 255 });
    fill(pixels, SheetSide, 0, 0, { 255, 0, 255, 255 }); // magenta: transparent
    fill(pixels, SheetSide, 1, 0, { 255, 0, 255, 17 }); // magenta whatever its alpha
    fill(pixels, SheetSide, 2, 0, { 255, 0, 254, 255 }); // not magenta
    return pixels;
}

// Rows follow each other without padding: in a 32-wide image pixel (5, 31) starts at byte (31 * 32
// + 5) * 4 = 3988. The coordinates are not checked and must lie inside the image.
std::array<uint8_t, 4> pixelAt(const Image& image, int x, int y)
{
    const uint8_t* p = image.getPixelData() + (static_cast<size_t>(y) * image.getWidth() + x) * 4;
    return { p[0], p[1], p[2], p[3] };
}

class SpriteSheetTest : public testsupport::GameTest
{
protected:
    void SetUp() override
    {
        GameTest::SetUp();
        useVersion(1098);
        g_game.setProtocolVersion(1281);
        g_spriteAppearances.setPath("/assets/");
    }

    SpriteSheetPtr addSheet(const std::string& file, int first, int last, int type)
    {
        auto sheet = std::make_shared<SpriteSheet>(first, last, type, file);
        g_spriteAppearances.addSpriteSheet(sheet);
        return sheet;
    }

    static std::shared_ptr<Image> sprite(int id, bool& retry)
    {
        // Cleared first, so a flag that is true afterwards was set by this call and not by an
        // earlier one.
        retry = false;
        return g_spriteAppearances.getSpriteImage(id, retry);
    }
};

} // namespace

TEST_F(SpriteSheetTest, SpritesAreCutFromTheDecodedSheet)
{
    write("assets/small.bmp.lzma", buildSheet(sheetBitmap(sheetPixels())));
    write("assets/large.bmp.lzma", buildSheet(sheetBitmap(sheetPixels())));
    const auto small = addSheet("small.bmp.lzma", 100, 243, 0);
    // Type 3 has room for 6 * 6 = 36 sprites, but the range holds 37 ids: 336 belongs to this
    // sheet by its id and still has no square in it.
    addSheet("large.bmp.lzma", 300, 336, 3);

    bool retry = false;
    const auto first = sprite(100, retry);
    ASSERT_TRUE(first) << (lines().empty() ? "" : lines().front());
    EXPECT_EQ(small->state.load(), 2);
    EXPECT_EQ(first->getSize(), Size(32, 32));
    EXPECT_EQ(pixelAt(*first, 0, 0), (std::array<uint8_t, 4>{ 0, 0, 0, 0 }));
    EXPECT_EQ(pixelAt(*first, 1, 0), (std::array<uint8_t, 4>{ 0, 0, 0, 0 }));
    EXPECT_EQ(pixelAt(*first, 2, 0), (std::array<uint8_t, 4>{ 255, 0, 254, 255 }));
    // Sheet pixel (5, 31) gives 5 / 2 = 2 and 31 / 2 = 15; in an upside-down sheet green would be
    // 352 / 2 = 176.
    EXPECT_EQ(pixelAt(*first, 5, 31), (std::array<uint8_t, 4>{ 2, 15, 7, 255 })) << "top row first";
    EXPECT_FALSE(first->hasTransparentPixel()) << "two transparent pixels";

    // Sprite 13 of a 32 x 32 sheet: row 1, column 1.
    EXPECT_EQ(pixelAt(*sprite(113, retry), 0, 0), (std::array<uint8_t, 4>{ 16, 16, 7, 255 }));

    // 64 x 64: six by six sprites; first + 6 is row 1, column 0; first + 36 is outside.
    const auto large = sprite(306, retry);
    ASSERT_TRUE(large);
    EXPECT_EQ(large->getSize(), Size(64, 64));
    // Sprite 306 starts at sheet pixel (0, 64), so its (3, 1) is (3, 65) there: 3 / 2 = 1 and 65 /
    // 2 = 32.
    EXPECT_EQ(pixelAt(*large, 3, 1), (std::array<uint8_t, 4>{ 1, 32, 7, 255 }));
    EXPECT_EQ(sprite(336, retry), nullptr);
    EXPECT_TRUE(logged("Sprite id 336 is out of bounds for sheet large.bmp.lzma (offset 36, max 36)"));
    EXPECT_EQ(sprite(0, retry), nullptr);
    EXPECT_EQ(sprite(299, retry), nullptr);
    EXPECT_FALSE(retry);

    // Types 40 and -1 fall back to 32 x 32. Type 35 does not: it has one sprite per sheet, where
    // the fallback would give 144.
    for (const int type : { 40, -1 })
        EXPECT_EQ(SpriteSheet(1, 1, type, "x").getSpriteSize(), Size(32, 32));
    EXPECT_EQ(SpriteSheet(1, 1, 35, "x").getSpritesPerSheet(), 1);
}

TEST_F(SpriteSheetTest, TransparentPixelsAreCounted)
{
    // Four transparent pixels leave the flag off, a fifth sets it. The two magenta pixels count
    // already, so the inner loop adds clear - 2 pixels of alpha 0: two for the first sheet, three
    // for the second.
    for (const int clear : { 4, 5 }) {
        auto pixels = sheetPixels();
        fill(pixels, SheetSide, 2, 0, { 9, 9, 9, 255 });
        for (int i = 0; i < clear - 2; ++i)
            fill(pixels, SheetSide, 10 + i, 5, { 9, 9, 9, 0 });
        const std::string file = fmt::format("clear{}.lzma", clear);
        write("assets/" + file, buildSheet(sheetBitmap(pixels)));
        addSheet(file, clear * 1000, clear * 1000 + 143, 0);
        bool retry = false;
        const auto image = sprite(clear * 1000, retry);
        ASSERT_TRUE(image);
        EXPECT_EQ(image->hasTransparentPixel(), clear == 5) << clear;
    }
}

TEST_F(SpriteSheetTest, BrokenSheetsAreReportedOnceAndNotDecodedAgain)
{
    const std::string bitmap = sheetBitmap(sheetPixels());
    std::string damaged = buildSheet(bitmap);
    // Two neighbouring bytes change in the middle of the file, so its beginning stays whole and
    // the decoder fails further in.
    damaged[damaged.size() / 2] ^= 0x5A;
    damaged[damaged.size() / 2 + 1] ^= 0x33;
    struct Case
    {
        std::string file;
        std::string bytes;
        std::string message;
    };
    // The first two bitmaps are cut before packing, the last two files are spoilt after it. For
    // the last one only the prefix with the file name is checked, not the cause.
    const Case cases[] = {
        { "short.lzma", buildSheet(bitmap.substr(0, bitmap.size() - 1)), "LZMA decompression failed" },
        { "offset.lzma", buildSheet(sheetBitmap(sheetPixels(), 200).substr(0, 1000)), "sprite sheet image offset out of bounds" },
        { "damaged.lzma", damaged, "LZMA decompression failed" },
        { "header.lzma", buildSheet(bitmap).substr(0, 10), "Failed to load single sprite sheet 'header.lzma': " },
    };
    int first = 1;
    for (const auto& c : cases) {
        write("assets/" + c.file, c.bytes);
        addSheet(c.file, first, first + 10, 0);
        clearLines();
        bool retry = true;
        EXPECT_EQ(sprite(first, retry), nullptr) << c.file;
        EXPECT_FALSE(retry);
        EXPECT_TRUE(logged(fmt::format("Failed to load single sprite sheet '{}': ", c.file))) << c.file;
        EXPECT_TRUE(logged(c.message)) << c.file;

        // Every later draw finds the failure remembered: no report, no decoding, even of a
        // file that has been mended since.
        write("assets/" + c.file, buildSheet(bitmap));
        // The id first + 1 has not been asked for before: a failure belongs to the whole sheet,
        // not to one sprite.
        for (const int id : { first, first + 1, first })
            EXPECT_EQ(sprite(id, retry), nullptr) << c.file;
        EXPECT_FALSE(retry);
        // Counted since clearLines, so four requests gave one line, which holds both the prefix
        // and the cause.
        EXPECT_EQ(lines().size(), 1u) << c.file;
        first += 100;
    }

    // A missing file is no error and is looked for again.
    clearLines();
    const auto missing = addSheet("later.lzma", 5000, 5143, 0);
    bool retry = true;
    EXPECT_EQ(sprite(5000, retry), nullptr);
    EXPECT_FALSE(retry);
    EXPECT_TRUE(lines().empty());
    write("assets/later.lzma", buildSheet(bitmap));
    EXPECT_TRUE(sprite(5000, retry));
    EXPECT_EQ(missing->state.load(), 2);
}

TEST_F(SpriteSheetTest, SavedSpriteShowsTheDecodedPicture)
{
    ASSERT_TRUE(g_resources.setWriteDir(folder().string()));
    write("assets/sheet.lzma", buildSheet(sheetBitmap(sheetPixels())));
    addSheet("sheet.lzma", 1, 144, 0);

    g_spriteAppearances.saveSpriteToFile(1, "/saved.png");
    const auto saved = Image::loadPNG("/saved.png");
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->getSize(), Size(32, 32));
    EXPECT_EQ(pixelAt(*saved, 0, 0), (std::array<uint8_t, 4>{ 0, 0, 0, 0 }));
    EXPECT_EQ(pixelAt(*saved, 2, 0), (std::array<uint8_t, 4>{ 255, 0, 254, 255 }));
    EXPECT_EQ(pixelAt(*saved, 4, 30), (std::array<uint8_t, 4>{ 2, 15, 7, 255 }));

    // Id 144 only picks the sheet: the whole picture is saved, not that sprite. Its last pixel is
    // 383 / 2 = 191 in red and green.
    g_spriteAppearances.saveSheetToFileBySprite(144, "/sheet.png");
    const auto sheet = Image::loadPNG("/sheet.png");
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->getSize(), Size(384, 384));
    EXPECT_EQ(pixelAt(*sheet, 383, 383), (std::array<uint8_t, 4>{ 191, 191, 7, 255 }));
}
