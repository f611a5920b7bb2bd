/*
 * Writes small .spr and .cwm files, loads them through g_sprites and compares the decoded sprites
 * with pictures built by hand. The format options given to the file builders have to agree with
 * the version and features set before loading, and a .cwm also needs a sprite size of 64 or more
 * in g_gameConfig. Further tests cover files that are refused, the switch between the loaded file
 * and the sprite sheets, and reloading. Sprite ids start at 1, so entry i of a list becomes id i +
 * 1.
 */
#include <gtest/gtest.h>

#include "app/graphicalapplication.h"
#include "render/image.h"
#include "support/gamefixture.h"

using namespace testsupport::assets;

namespace {

constexpr int S = 32;
constexpr std::array<uint8_t, 4> Clear{ 0, 0, 0, 0 };

class SpriteStoreTest : public testsupport::GameTest
{
protected:
    // The sprite size is kept in the global g_gameConfig, so the 64 set by PngContainer would
    // otherwise reach later tests. The reset writes a file and therefore comes before the base
    // class tears down.
    void TearDown() override
    {
        useSpriteSize(32);
        GameTest::TearDown();
    }

    void useSpriteSize(int size)
    {
        // The size takes effect only when init reads the file again, so the write has to come
        // first.
        write("data/setup.vova", fmt::format("game\n  sprite-size: {}\n", size));
        g_gameConfig.init();
    }

    static std::shared_ptr<Image> sprite(int id, bool* retryOut = nullptr)
    {
        bool retry = false;
        auto image = g_sprites.getSpriteImage(id, retry);
        if (retryOut)
            *retryOut = retry;
        return image;
    }

    // An S x S picture: `colours` from pixel `from` on, the rest transparent.
    static std::vector<uint8_t> picture(size_t from, const std::vector<std::array<uint8_t, 4>>& colours)
    {
        std::vector<uint8_t> pixels = solid(S * S, Clear);
        // Stops at the last pixel, so surplus colours are dropped. Pixel number 1022 lands at x =
        // 1022 % 32 = 30, y = 1022 / 32 = 31.
        for (size_t i = 0; i < colours.size() && from + i < S * S; ++i)
            fill(pixels, S, static_cast<int>((from + i) % S), static_cast<int>((from + i) / S), colours[i]);
        return pixels;
    }
};

} // namespace

TEST_F(SpriteStoreTest, RunLengthSpritesDecodePixelExact)
{
    useVersion(860);
    const std::array<uint8_t, 4> red{ 200, 10, 20, 255 };
    // One run: the transparent count, the coloured count, then three bytes for each coloured
    // pixel, which makes 4 + 3 * coloured bytes.
    const auto opaqueRun = [](uint16_t transparent, uint16_t coloured) {
        Bytes run;
        run.u16(transparent).u16(coloured);
        for (int i = 0; i < coloured; ++i)
            run.u8(200).u8(10).u8(20);
        return run.data();
    };
    struct Case
    {
        const char* what;
        std::string data;
        std::vector<uint8_t> expected;
        bool transparentFlag;
    };
    // The flag changes between four and five transparent pixels. In the sixth case the second run
    // is cut to 40 bytes, enough for (40 - 4) / 3 = 12 of its 100 colours, yet none of them is
    // drawn: a run with missing colour bytes is dropped whole. The last case claims 5000 colours
    // but brings bytes for 4096, so it decodes only because the count is capped; the 1024 pixels
    // of the image are then full.
    const Case cases[] = {
        { "4 transparent pixels, the rest opaque", opaqueRun(4, S * S - 4),
          picture(4, std::vector<std::array<uint8_t, 4>>(S * S - 4, red)), false },
        { "5 transparent pixels", opaqueRun(5, S * S - 5), picture(5, std::vector<std::array<uint8_t, 4>>(S * S - 5, red)), true },
        { "less than 4 bytes of data", "\x01\x00", solid(S * S, Clear), true },
        { "a transparent run past the image ends the decoding", opaqueRun(0, 10) + opaqueRun(2000, 3),
          picture(0, std::vector<std::array<uint8_t, 4>>(10, red)), true },
        { "colours past the image are dropped", opaqueRun(S * S - 2, 6) + opaqueRun(0, 1),
          picture(S * S - 2, { red, red }), true },
        { "colour bytes past the data keep the transparent part", opaqueRun(0, 2) + opaqueRun(7, 100).substr(0, 40),
          picture(0, { red, red }), true },
        { "a run counts at most 4096 colours", opaqueRun(0, 5000).substr(0, 4 + 4096 * 3),
          std::vector<uint8_t>(picture(0, std::vector<std::array<uint8_t, 4>>(S * S, red))), false },
    };

    std::vector<std::optional<std::string>> sprites;
    for (const auto& c : cases)
        sprites.emplace_back(c.data);
    // Comes last, so its id equals the sprite count, 8: seven cases and this one.
    sprites.emplace_back(std::nullopt);
    write("things/Quelra.spr", buildSpr(0xABCD0001, sprites, false));
    ASSERT_TRUE(g_sprites.loadSpr("/things/Quelra"));
    EXPECT_TRUE(g_sprites.isLoaded());
    EXPECT_EQ(g_sprites.getSignature(), 0xABCD0001u);
    EXPECT_EQ(g_sprites.getSpritesCount(), static_cast<int>(sprites.size()));

    for (size_t i = 0; i < std::size(cases); ++i) {
        const auto image = sprite(static_cast<int>(i) + 1);
        ASSERT_TRUE(image) << cases[i].what;
        EXPECT_EQ(image->getSize(), Size(S, S));
        EXPECT_TRUE(image->getPixels() == cases[i].expected) << cases[i].what;
        EXPECT_EQ(image->hasTransparentPixel(), cases[i].transparentFlag) << cases[i].what;
    }
    EXPECT_EQ(sprite(0), nullptr);
    EXPECT_EQ(sprite(static_cast<int>(sprites.size())), nullptr) << "an address of 0";
    // The message is evaluated only when the check fails, so front() is not reached on an empty
    // list. Id 0 and a sprite without an address give null without a report.
    EXPECT_TRUE(lines().empty()) << lines().front();

    // An id beyond the count reads its address where the table would have it.
    EXPECT_EQ(sprite(5000), nullptr);
    EXPECT_TRUE(logged("Failed to get sprite id 5000: "));

    g_sprites.unload();
    EXPECT_EQ(g_sprites.getSpritesCount(), 0);
    EXPECT_EQ(sprite(1), nullptr);
}

TEST_F(SpriteStoreTest, AlphaChannelAndWideCount)
{
    useVersion(1098, { Zel::GameSpriteAlphaChannel, Zel::GameSpriteIdsU32 });
    std::vector<uint8_t> opaque = solid(S * S, { 1, 2, 3, 255 });
    std::vector<uint8_t> translucent = opaque;
    // With an alpha channel this single half-transparent pixel is enough to set the flag; the runs
    // without alpha needed five clear ones.
    fill(translucent, S, 7, 3, { 9, 8, 7, 128 });
    write("things/Quelra.spr", buildSpr(7, { encodeSpriteRuns(opaque, S, true), encodeSpriteRuns(translucent, S, true) }, true));
    ASSERT_TRUE(g_sprites.loadSpr("/things/Quelra.spr"));
    EXPECT_EQ(g_sprites.getSpritesCount(), 2);
    EXPECT_FALSE(sprite(1)->hasTransparentPixel());
    const auto image = sprite(2);
    EXPECT_TRUE(image->hasTransparentPixel());
    EXPECT_TRUE(image->getPixels() == translucent);
}

TEST_F(SpriteStoreTest, PngContainer)
{
    useVersion(860);
    useSpriteSize(64);
    const auto pixels = solid(64 * 64, { 10, 20, 30, 255 });
    const std::string png = encodePng(pixels, 64, 64);

    // Of two entries with one id the later one counts.
    write("things/Quelra.cwm", buildCwm(40, { { "12", "not a png" }, { "012", png }, { " 7a", png }, { "9", "not a png" } }));
    // Names are read as numbers: "012" is id 12 and " 7a" is id 7. Had the first "12" counted,
    // sprite 12 would be null like sprite 9.
    ASSERT_TRUE(g_sprites.loadSpr("/things/Quelra"));
    // The count comes from the container's header and not from its four entries, so id 13 is in
    // range but has no picture.
    EXPECT_EQ(g_sprites.getSpritesCount(), 40);
    EXPECT_EQ(g_sprites.getSignature(), 0u);
    ASSERT_TRUE(sprite(12));
    EXPECT_TRUE(sprite(12)->getPixels() == pixels);
    EXPECT_TRUE(sprite(7));
    EXPECT_EQ(sprite(13), nullptr);
    // An entry that is no PNG is an empty sprite, and nothing is logged for it.
    EXPECT_EQ(sprite(9), nullptr);
    EXPECT_EQ(sprite(9), nullptr);
    EXPECT_TRUE(lines().empty()) << lines().front();

    struct Case
    {
        std::string file;
        std::string message;
    };
    // Wrong versions, a count of zero, a name that is no number, an index of 0x40000000 =
    // 1073741824 entries, and a file cut off after 12 bytes.
    const Case failures[] = {
        { buildCwm(40, { { "1", png } }, 2), "Invalid CWM file version - /things/Bad.cwm" },
        { buildCwm(40, { { "1", png } }, 0), "Invalid CWM file version - /things/Bad.cwm" },
        { buildCwm(0, { { "1", png } }), "Failed to load sprites from '/things/Bad.cwm' - no sprites" },
        { buildCwm(4, { { "x1", png } }), "Failed to load sprites from '/things/Bad.cwm': sprite entry name 'x1' is not a number" },
        { buildCwm(4, { { "1", png } }, 1, 0x40000000u), "Failed to load sprites from '/things/Bad.cwm': the index claims 1073741824 entries" },
        { buildCwm(4, { { "1", png } }).substr(0, 12), "Failed to load sprites from '/things/Bad.cwm': " },
    };
    for (const auto& c : failures) {
        clearLines();
        write("things/Bad.cwm", c.file);
        EXPECT_FALSE(g_sprites.loadSpr("/things/Bad")) << c.message;
        // A failed load also drops what was loaded before: on the first pass that is the good
        // container from above.
        EXPECT_FALSE(g_sprites.isLoaded());
        EXPECT_TRUE(logged(c.message)) << c.message << " / " << (lines().empty() ? "" : lines().front());
    }

    // An entry whose size runs past the end of the file is refused before its buffer is made.
    std::string oversized = buildCwm(40, { { "3", png } });
    // Overwrites the size of the only entry, lowest byte first: 0xfffffff0 is 4294967280. Loading
    // still succeeds, and the error shows only when the sprite is fetched.
    oversized.replace(11, 4, "\xf0\xff\xff\xff", 4);
    write("things/Big.cwm", oversized);
    ASSERT_TRUE(g_sprites.loadSpr("/things/Big"));
    clearLines();
    EXPECT_EQ(sprite(3), nullptr);
    EXPECT_TRUE(logged("Failed to get sprite id 3: unexpected end of file reading 4294967280 bytes of PNG data"));

    // With the default sprite size the container is refused and the .spr beside it not tried.
    useSpriteSize(32);
    clearLines();
    write("things/Quelra.spr", buildSpr(1, { std::nullopt }, false));
    EXPECT_FALSE(g_sprites.loadSpr("/things/Quelra"));
    EXPECT_TRUE(logged("Change your sprite size to 64x64 or larger for CWM support '/things/Quelra.cwm'"));
    EXPECT_FALSE(g_sprites.loadSpr("/things/Missing"));
}

TEST_F(SpriteStoreTest, ProtobufSessionsAskTheSheets)
{
    useVersion(1098);
    write("things/Quelra.spr", buildSpr(1, { encodeSpriteRuns(solid(S * S, { 1, 1, 1, 255 }), S, false) }, false));
    ASSERT_TRUE(g_sprites.loadSpr("/things/Quelra"));
    g_game.setProtocolVersion(1280);
    EXPECT_TRUE(sprite(1));
    // From 1281 on the sheets are asked instead of the loaded .spr. None is registered here, so id
    // 1 is null although the file still holds it; the feature below turns the lookup back to the
    // file without a new load.
    g_game.setProtocolVersion(1281);
    EXPECT_EQ(sprite(1), nullptr) << "no sheet holds the id";
    g_game.enableFeature(Zel::GameSingleFileAppearances);
    EXPECT_TRUE(sprite(1));
}

TEST_F(SpriteStoreTest, ReloadReplacesSlotsInUse)
{
    useVersion(860);
    write("things/Quelra.spr", buildSpr(1, { encodeSpriteRuns(solid(S * S, { 1, 1, 1, 255 }), S, false) }, false));
    ASSERT_TRUE(g_sprites.loadSpr("/things/Quelra"));
    g_app.setLoadingAsyncTexture(true);
    // Takes no file name, so loadSpr has to come first. Sprite 1 must be there after a reload with
    // background loading on and again with it off.
    g_sprites.reload();
    EXPECT_TRUE(sprite(1));
    g_app.setLoadingAsyncTexture(false);
    g_sprites.reload();
    EXPECT_TRUE(sprite(1));
}
