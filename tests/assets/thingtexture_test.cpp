// Phase textures of appearance types: the cell layout, best dimensions, exact sizes, builds on
// the thread pool and the release of idle textures; the override file.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>

#include "app/garbagecollection.h"
#include "app/graphicalapplication.h"
#include "assets/proto/appearances.pb.h"
#include "assets/thingtype.h"
#include "map/lightview.h"
#include "render/coordsbuffer.h"
#include "render/drawpool.h"
#include "render/drawpoolmanager.h"
#include "render/image.h"
#include "render/texture.h"
#include "runtime/clock.h"
#include "runtime/threadpool.h"
#include "support/gamefixture.h"
#include "support/vertexbounds.h"
#include "world/item.h"

using namespace testsupport;
using namespace testsupport::assets;

namespace {

constexpr int SpriteSide = 32;

class ThingTextureTest : public GameTest
{
protected:
    void SetUp() override
    {
        GameTest::SetUp();
        useVersion(860);
        g_clock.setMillis(1'000'000);
    }
    void TearDown() override
    {
        g_app.setLoadingAsyncTexture(false);
        g_asyncDispatcher.wait();
        GameTest::TearDown();
    }

    // Sprite id i + 1 is a solid square of colour (i + 1, 0, 0); sprite `transparentId` is fully transparent.
    void loadSprites(int count, int transparentId = 0)
    {
        std::vector<std::optional<std::string>> sprites;
        for (int i = 0; i < count; ++i) {
            const uint8_t alpha = i + 1 == transparentId ? 0 : 255;
            sprites.emplace_back(encodeSpriteRuns(solid(SpriteSide * SpriteSide, { static_cast<uint8_t>(i + 1), 0, 0, alpha }), SpriteSide, false));
        }
        write("things/Quelra.spr", buildSpr(1, sprites, false));
        ASSERT_TRUE(g_sprites.loadSpr("/things/Quelra"));
    }

    // One item (id 100) and one creature (id 1) with the given frame groups.
    void loadTypes(const DatFrameGroup& item, const DatFrameGroup& creature = DatFrameGroup{})
    {
        DatFile file;
        file.things[0].push_back(DatThing{ "", true, { item } });
        file.things[1].push_back(DatThing{ "", true, { creature } });
        write("things/types.dat", buildDat(file, {}));
        ASSERT_TRUE(g_things.loadDat("/things/types"));
    }

    static uint8_t redAt(const ImagePtr& image, int x, int y) { return image->getPixelData()[(static_cast<size_t>(y) * image->getWidth() + x) * 4]; }

    // A sprite of colour (red, 0, 0) inked from (left, top) to its bottom-right corner, transparent elsewhere.
    static std::string inkedSprite(uint8_t red, int left, int top)
    {
        std::vector<uint8_t> pixels(static_cast<size_t>(SpriteSide) * SpriteSide * 4, 0);
        for (int y = top; y < SpriteSide; ++y)
            for (int x = left; x < SpriteSide; ++x)
                fill(pixels, SpriteSide, x, y, { red, 0, 0, 255 });
        return encodeSpriteRuns(pixels, SpriteSide, false);
    }

    struct Drawn
    {
        Rect screen, source;
        Color color;
        TexturePtr texture;
    };
    // What one recording of the foreground pool at the given scale holds, in draw order.
    static std::vector<Drawn> record(float scale, const std::function<void()>& draw)
    {
        g_drawPool.preDraw(
            DrawPoolType::FOREGROUND,
            [&] {
                g_drawPool.getCurrentPool()->setScaleFactor(scale);
                draw();
                g_drawPool.getCurrentPool()->setScaleFactor(1.f);
            },
            nullptr, Rect(), Rect());
        DrawPool* pool = g_drawPool.get(DrawPoolType::FOREGROUND);
        pool->takeFrame();
        std::vector<Drawn> drawn;
        for (const auto& object : pool->getDrawingObjects()) {
            if (object.coords && !object.coords->isEmpty())
                drawn.push_back({ bounds(object.coords->getVertices()), bounds(object.coords->getTextureCoords()), object.state.color, object.state.texture });
        }
        return drawn;
    }
    static Rect bounds(const FloatArray& v) { return testsupport::vertexBounds(v); }
};

TEST_F(ThingTextureTest, BestDimensionsAndSpriteIndices)
{
    struct Case
    {
        int width, height, count, expectedWidth, expectedHeight;
    };
    for (const Case c : { Case{ 1, 1, 1, 1, 1 }, Case{ 2, 2, 3, 4, 4 }, Case{ 64, 1, 1, 32, 32 }, Case{ 1, 1, 20, 4, 8 } }) {
        const Size best = ThingType::getBestTextureDimension(c.width, c.height, c.count);
        EXPECT_EQ(best, Size(c.expectedWidth, c.expectedHeight)) << c.width << "x" << c.height << " count " << c.count;
    }

    DatFrameGroup group;
    group.layers = 2;
    group.phases = 4;
    loadTypes(group);
    const auto& type = g_things.getThingType(100, ThingCategoryItem);
    EXPECT_EQ(type->getSpriteIndex(-1, -1, 1, 0, 0, 0, 7), 7);
}

TEST_F(ThingTextureTest, LegacySpritesFillTheCellFromItsBottomRight)
{
    loadSprites(4);
    DatFrameGroup group;
    group.width = group.height = 2;
    group.realSize = 64;
    loadTypes(group);
    const auto& type = g_things.getThingType(100, ThingCategoryItem);

    const auto texture = type->getTexture(0);
    ASSERT_TRUE(texture);
    ASSERT_EQ(texture->getSize(), Size(64, 64));
    const auto data = type->getTextureData(0);
    ASSERT_TRUE(data && data->source);
    // Sprite index (w, h): (0,0) -> id 1, (1,0) -> id 2, (0,1) -> id 3, (1,1) -> id 4.
    const ImagePtr image = texture->getPendingImage();
    ASSERT_TRUE(image);
    EXPECT_EQ(redAt(image, 32, 32), 1);
    EXPECT_EQ(redAt(image, 0, 32), 2);
    EXPECT_EQ(redAt(image, 32, 0), 3);
    EXPECT_EQ(redAt(image, 0, 0), 4);
    EXPECT_EQ(type->getExactSize(), 64);
    EXPECT_EQ(type->getOpaque(), 1) << "no transparent pixel";
}

TEST_F(ThingTextureTest, OutfitsGetFiveLayerSlotsAndEmptyCellsStayInverted)
{
    loadSprites(8, 1);
    DatFrameGroup outfit;
    outfit.layers = 2;
    outfit.patternX = 4;
    outfit.sprites = { 1, 2, 3, 4, 5, 6, 7, 8 };
    loadTypes(DatFrameGroup{}, outfit);
    const auto& type = g_things.getThingType(1, ThingCategoryCreature);

    type->getTexture(0);
    const auto data = type->getTextureData(0);
    ASSERT_TRUE(data && data->source);
    EXPECT_EQ(data->pos.size(), 20u);
    EXPECT_EQ(type->getTextureIndex(3, 2, 0, 0), 14);
    // 4 x 8 squares, filled row by row: cell 14 is the third of the fourth row.
    EXPECT_EQ(data->pos[14].originRect, Rect(64, 96, 32, 32));
    EXPECT_EQ(type->getOpaque(), 0) << "a transparent sprite";
    // Direction 0's base layer is sprite 1, fully transparent: an inverted box and an exact size of 1.
    const auto& empty = data->pos[0];
    EXPECT_GT(empty.rect.left(), empty.rect.right());
    EXPECT_EQ(type->getExactSize(0, 0, 0, 0, 0), 1);
    // Direction 1's base layer is sprite 3: the whole cell is visible.
    EXPECT_EQ(type->getExactSize(0, 1, 0, 0, 0), SpriteSide);
}

// The colour template of an outfit becomes four masks: slot 1 white where it is red, 2 green,
// 3 blue, 4 yellow, transparent elsewhere.
TEST_F(ThingTextureTest, TheOutfitTemplateGivesOneMaskPerColour)
{
    constexpr int Half = SpriteSide / 2;
    std::vector<uint8_t> template_(static_cast<size_t>(SpriteSide) * SpriteSide * 4);
    const std::array<std::array<uint8_t, 4>, 4> quarters = { { { 255, 0, 0, 255 }, { 0, 255, 0, 255 }, { 0, 0, 255, 255 }, { 255, 255, 0, 255 } } };
    for (int y = 0; y < SpriteSide; ++y)
        for (int x = 0; x < SpriteSide; ++x)
            fill(template_, SpriteSide, x, y, quarters[static_cast<size_t>((y / Half) * 2 + x / Half)]);
    write("things/Quelra.spr", buildSpr(1, { encodeSpriteRuns(solid(SpriteSide * SpriteSide, { 9, 9, 9, 255 }), SpriteSide, false),
                                             encodeSpriteRuns(template_, SpriteSide, false) },
                                        false));
    ASSERT_TRUE(g_sprites.loadSpr("/things/Quelra"));
    DatFrameGroup outfit;
    outfit.layers = 2;
    outfit.sprites = { 1, 2 };
    loadTypes(DatFrameGroup{}, outfit);
    const auto& type = g_things.getThingType(1, ThingCategoryCreature);

    const auto texture = type->getTexture(0);
    const auto data = type->getTextureData(0);
    ASSERT_TRUE(data && data->source && texture);
    ASSERT_EQ(data->pos.size(), 5u);
    const ImagePtr image = texture->getPendingImage();
    ASSERT_TRUE(image);
    const auto at = [&](const Point& p) {
        const uint8_t* pixel = image->getPixelData() + (static_cast<size_t>(p.y) * image->getWidth() + p.x) * 4;
        return std::array<uint8_t, 4>{ pixel[0], pixel[1], pixel[2], pixel[3] };
    };
    for (int slot = 1; slot <= 4; ++slot) {
        const Point cell = data->pos[static_cast<size_t>(slot)].originRect.topLeft();
        for (int quarter = 0; quarter < 4; ++quarter) {
            const Point middle = cell + Point((quarter % 2) * Half + Half / 2, (quarter / 2) * Half + Half / 2);
            const auto expected = quarter == slot - 1 ? std::array<uint8_t, 4>{ 255, 255, 255, 255 } : std::array<uint8_t, 4>{ 0, 0, 0, 0 };
            EXPECT_EQ(at(middle), expected) << "slot " << slot << ", quarter " << quarter;
        }
    }
    EXPECT_EQ(at(data->pos[0].originRect.topLeft()), (std::array<uint8_t, 4>{ 9, 9, 9, 255 })) << "slot 0 is the base layer";
}

TEST_F(ThingTextureTest, BackgroundBuildsPublishOnceAndIdleTexturesAreReleased)
{
    loadSprites(1);
    loadTypes(DatFrameGroup{});
    const auto& type = g_things.getThingType(100, ThingCategoryItem);

    g_app.setLoadingAsyncTexture(true);
    EXPECT_EQ(type->getTexture(0), ThingType::getEmptyTexture());
    // While the build runs a second request answers the empty texture and queues nothing.
    if (type->isLoading()) {
        EXPECT_EQ(type->getTexture(0), ThingType::getEmptyTexture());
    }
    g_asyncDispatcher.wait();
    EXPECT_FALSE(type->isLoading());
    const auto built = type->getTexture(0);
    ASSERT_NE(built, ThingType::getEmptyTexture());
    const int height = type->getExactHeight();
    EXPECT_GT(height, 0);

    EXPECT_FALSE(type->releaseTexturesIfIdle(GarbageCollection::THING_TYPE_IDLE_TIME));
    // Every request counts as a use: idle means more than 60000 ms since the last one.
    g_clock.setMillis(1'000'000 + 30'000);
    type->getTexture(0);
    g_clock.setMillis(1'000'000 + 60'001);
    EXPECT_FALSE(type->releaseTexturesIfIdle(GarbageCollection::THING_TYPE_IDLE_TIME));
    g_clock.setMillis(1'000'000 + 90'000);
    EXPECT_FALSE(type->releaseTexturesIfIdle(GarbageCollection::THING_TYPE_IDLE_TIME));
    g_clock.setMillis(1'000'000 + 90'001);
    EXPECT_TRUE(type->releaseTexturesIfIdle(GarbageCollection::THING_TYPE_IDLE_TIME));
    const auto cells = type->getTextureData(0);
    ASSERT_TRUE(cells);
    EXPECT_FALSE(cells->source);
    EXPECT_EQ(cells->pos.size(), 1u);
    EXPECT_EQ(type->getExactHeight(), height) << "kept while the texture is built again";
}

TEST_F(ThingTextureTest, OverrideFileSetsOpacityImageAndFullGround)
{
    loadTypes(DatFrameGroup{});
    write("things/override.vova", "items\n  100\n    opacity: 0.5\n    full-ground: true\n    image: /things/picture\n");
    EXPECT_TRUE(g_things.loadVova("/things/override"));
    const auto& type = g_things.getThingType(100, ThingCategoryItem);
    EXPECT_FLOAT_EQ(type->getOpacity(), 0.5f);
    EXPECT_TRUE(type->isFullGround());
    EXPECT_EQ(type->getCustomImage(), "/things/picture");
    // A faded type counts as not opaque once built, though its sprite has no transparent pixel.
    loadSprites(1);
    type->setCustomImage("");
    type->getTexture(0);
    EXPECT_EQ(type->getOpaque(), 0);
    write("things/plain.vova", "creatures\n  1\n    opacity: 0.75\nitems\n  100\n    full-ground: false\n");
    EXPECT_TRUE(g_things.loadVova("/things/plain"));
    EXPECT_FLOAT_EQ(g_things.getThingType(1, ThingCategoryCreature)->getOpacity(), 0.75f);
    EXPECT_FALSE(type->isFullGround());
    // A thing stays drawable down to an opacity of 0.003.
    for (const auto& [opacity, drawable] : { std::pair{ "0.004", true }, std::pair{ "0.002", false } }) {
        write("things/faint.vova", std::string("items\n  100\n    opacity: ") + opacity + "\n");
        ASSERT_TRUE(g_things.loadVova("/things/faint"));
        EXPECT_EQ(Item::create(100)->canDraw(), drawable) << opacity;
    }

    struct Case
    {
        std::string text;
        std::string message;
    };
    for (const Case& c : { Case{ "items\n  100\n    opacity: 0.25\nbanners\n  1\n", "not a valid thing category" },
                           Case{ "items\n  500\n    opacity: 0.1\n", "thing not found" },
                           // Ids a 16-bit number cannot hold: -65436 would wrap round to item 100.
                           Case{ "items\n  -65436\n    opacity: 0.1\n", "failed to cast value" },
                           Case{ "items\n  65636\n    opacity: 0.1\n", "failed to cast value" } }) {
        clearLines();
        write("things/bad.vova", c.text);
        EXPECT_FALSE(g_things.loadVova("/things/bad"));
        ASSERT_FALSE(lines().empty());
        EXPECT_NE(lines().back().find(c.message), std::string::npos) << lines().back();
    }
    EXPECT_TRUE(logged("Failed to read dat qvml '/things/bad.vova': "));
    // Entries before the failure stay applied; the shared empty type is never changed.
    EXPECT_FLOAT_EQ(type->getOpacity(), 0.25f);
    EXPECT_FLOAT_EQ(g_things.getNullThingType()->getOpacity(), 1.0f);
}

// Only the visible part of a cell is drawn, from the top-left of the thing's bottom-right square moved
// by that part's place in the cell and up-left by the displacement, all scaled by the pool; its light
// goes to the middle of the picture, also when the sprites are not drawn.
TEST_F(ThingTextureTest, DrawPlacesTheVisiblePartOfTheCellAndItsLight)
{
    g_drawPool.init(0);
    // Sprite 1 is inked from (4, 10): 28 x 22; sprite 2 from (10, 4): 22 x 28; sprite 3 solid.
    write("things/Quelra.spr", buildSpr(1, { inkedSprite(1, 4, 10), inkedSprite(2, 10, 4), encodeSpriteRuns(solid(SpriteSide * SpriteSide, { 3, 0, 0, 255 }), SpriteSide, false) }, false));
    ASSERT_TRUE(g_sprites.loadSpr("/things/Quelra"));
    DatFile file;
    // 100: two squares by two, only its bottom-right square inked, displaced by (8, 4), a light.
    DatFrameGroup big;
    big.width = big.height = 2;
    big.realSize = 64;
    big.sprites = { 1, 0, 0, 0 };
    file.things[0].push_back(DatThing{ Bytes().u8(21).u16(3).u16(215).u8(24).u16(8).u16(4), true, { big } });
    // 101: one square inked taller than wide; 102: two phases of the solid sprite; 103: two squares by
    // two, solid but for one inked square that is not its bottom-right one.
    DatFrameGroup tall;
    tall.sprites = { 2 };
    file.things[0].push_back(DatThing{ "", true, { tall } });
    DatFrameGroup phases;
    phases.phases = 2;
    phases.sprites = { 3, 3 };
    file.things[0].push_back(DatThing{ "", true, { phases } });
    big.sprites = { 3, 1, 3, 3 };
    file.things[0].push_back(DatThing{ "", true, { big } });
    write("things/types.dat", buildDat(file, {}));
    ASSERT_TRUE(g_things.loadDat("/things/types"));
    const auto& type = g_things.getThingType(100, ThingCategoryItem);
    type->getTexture(0);

    // The larger of the width and the height left after the leading transparent columns and rows.
    EXPECT_EQ(type->getExactSize(), 28) << "wider than tall";
    EXPECT_EQ(g_things.getThingType(101, ThingCategoryItem)->getExactSize(), 28) << "taller than wide";
    EXPECT_EQ(type->getExactHeight(), 22);
    // Only the bottom-right square's sprite tells whether the thing has transparent pixels.
    EXPECT_EQ(type->getOpaque(), 0);
    g_things.getThingType(103, ThingCategoryItem)->getTexture(0);
    EXPECT_EQ(g_things.getThingType(103, ThingCategoryItem)->getOpaque(), 1);

    struct Case
    {
        float scale;
        Rect screen;
        Point light;
    };
    for (const Case& c : { Case{ 1.f, Rect(96, 106, 28, 22), Point(109, 116) }, Case{ 2.f, Rect(92, 112, 56, 44), Point(119, 133) } }) {
        LightView light(Size(1, 1));
        light.setDark(true);
        const auto drawn = record(c.scale, [&] { type->draw(Point(100, 100), 0, 0, 0, 0, 0, Color::green, true, &light); });
        ASSERT_EQ(drawn.size(), 1u) << c.scale;
        EXPECT_EQ(drawn[0].screen, c.screen) << c.scale;
        EXPECT_EQ(drawn[0].source, Rect(36, 42, 28, 22)) << "the inked part of the cell";
        EXPECT_EQ(drawn[0].color, Color::green);
        ASSERT_EQ(light.getLightData().lights.size(), 1u);
        EXPECT_EQ(light.getLightData().lights[0].pos, c.light) << c.scale;
        EXPECT_EQ(light.getLightData().lights[0].intensity, 3);
    }

    LightView light(Size(1, 1));
    light.setDark(true);
    EXPECT_TRUE(record(1.f, [&] { type->draw(Point(100, 100), 0, 0, 0, 0, 0, Color::white, false, &light); }).empty());
    ASSERT_EQ(light.getLightData().lights.size(), 1u) << "the light without the sprites";
    EXPECT_EQ(light.getLightData().lights[0].pos, Point(109, 116));
    light.clearLights();
    EXPECT_TRUE(record(1.f, [&] { type->draw(Point(100, 100), 0, 1, 0, 0, 0, Color::white, true, &light); }).empty()) << "no such pattern";
    EXPECT_TRUE(light.getLightData().lights.empty());

    // A faded type takes its opacity as the alpha of the colour it is given.
    type->setOpacity(0.5f);
    auto drawn = record(1.f, [&] { type->draw(Point(100, 100), 0, 0, 0, 0, 0, Color::green, true, nullptr); });
    ASSERT_EQ(drawn.size(), 1u);
    EXPECT_EQ(drawn[0].color.g(), 255);
    EXPECT_NEAR(drawn[0].color.aF(), 0.5f, 0.01f);

    // A custom image stands for phase 0 only; a phase beyond the last wraps around.
    const auto& animated = g_things.getThingType(102, ThingCategoryItem);
    write("things/picture.png", encodePng(solid(SpriteSide * SpriteSide, { 0, 200, 0, 255 }), SpriteSide, SpriteSide));
    animated->setCustomImage("/things/picture.png");
    const auto green = animated->getTexture(0)->getPendingImage();
    const auto red = animated->getTexture(1)->getPendingImage();
    ASSERT_TRUE(green && red);
    EXPECT_EQ(green->getPixelData()[1], 200);
    EXPECT_EQ(redAt(red, 0, 0), 3) << "phase 1 from its sprite";
    drawn = record(1.f, [&] { animated->draw(Point(0, 0), 0, 0, 0, 0, 2, Color::white, true, nullptr); });
    ASSERT_EQ(drawn.size(), 1u);
    EXPECT_EQ(drawn[0].texture, animated->getTexture(0));
    g_drawPool.terminate();
}

// With sprite sheets one sprite covers a whole layer of the thing; a smaller one lies in the cell's
// bottom-right corner. All layers of an item land in the same cell, each over the one before.
TEST_F(ThingTextureTest, SheetSpritesFillTheCellFromItsBottomRight)
{
    namespace pb = vantorel::protobuf::appearances;
    useVersion(1340);
    g_game.setProtocolVersion(1340);
    // Sheet 1 holds 64 x 64 sprites, sprite 1 fully transparent (magenta); sheet 2 32 x 32 sprites, sprite 100 red.
    std::vector<uint8_t> clear(static_cast<size_t>(SheetSide) * SheetSide * 4, 0);
    for (int y = 0; y < SheetSide; ++y)
        for (int x = 0; x < SheetSide; ++x)
            fill(clear, SheetSide, x, y, { 255, 0, 255, 255 });
    write("assets/large.bmp.lzma", buildSheet(sheetBitmap(clear)));
    write("assets/small.bmp.lzma", buildSheet(sheetBitmap(solid(static_cast<size_t>(SheetSide) * SheetSide, { 200, 0, 0, 255 }))));
    pb::Appearances set;
    auto& appearance = *set.add_object();
    appearance.set_id(100);
    auto& info = *appearance.add_frame_group()->mutable_sprite_info();
    info.set_pattern_width(1);
    info.set_pattern_height(1);
    info.set_pattern_depth(1);
    info.set_layers(2);
    info.add_sprite_id(1);
    info.add_sprite_id(100);
    // Outfit 1: a body (sprite 100) and a colour template of pure red (sprite 300).
    write("assets/template.bmp.lzma", buildSheet(sheetBitmap(solid(static_cast<size_t>(SheetSide) * SheetSide, { 255, 0, 0, 255 }))));
    auto& outfit = *set.add_outfit();
    outfit.set_id(1);
    auto& outfitInfo = *outfit.add_frame_group()->mutable_sprite_info();
    outfitInfo.set_pattern_width(1);
    outfitInfo.set_pattern_height(1);
    outfitInfo.set_pattern_depth(1);
    outfitInfo.set_layers(2);
    outfitInfo.add_sprite_id(100);
    outfitInfo.add_sprite_id(300);
    write("assets/appearances.dat", serialize(set));
    write("assets/catalog-content.json", buildCatalog({ { "appearances", "appearances.dat" }, { "sprite", "large.bmp.lzma", 1, 36, 3 },
                                                        { "sprite", "small.bmp.lzma", 100, 243, 0 }, { "sprite", "template.bmp.lzma", 300, 443, 0 } }));
    ASSERT_TRUE(g_things.loadAppearances("/assets/"));
    const auto& type = g_things.getThingType(100, ThingCategoryItem);
    ASSERT_EQ(type->getWidth(), 2);

    // Drawn in the widget pool, a type of sprite sheets is built at once, also with background loading on.
    g_drawPool.init(0);
    g_app.setLoadingAsyncTexture(true);
    TexturePtr texture;
    g_drawPool.preDraw(DrawPoolType::FOREGROUND, [&] { texture = type->getTexture(0); }, nullptr, Rect(), Rect());
    g_drawPool.terminate();
    g_app.setLoadingAsyncTexture(false);
    ASSERT_NE(texture, ThingType::getEmptyTexture());
    const ImagePtr image = texture->getPendingImage();
    ASSERT_TRUE(image);
    EXPECT_EQ(image->getSize(), Size(64, 64));
    EXPECT_EQ(redAt(image, 32, 32), 200);
    EXPECT_EQ(redAt(image, 63, 63), 200);
    EXPECT_EQ(image->getPixelData()[(31 * 64 + 31) * 4 + 3], 0) << "the top-left stays clear";
    const auto data = type->getTextureData(0);
    ASSERT_EQ(data->pos.size(), 1u);
    EXPECT_EQ(data->pos[0].rect, Rect(32, 32, 32, 32));

    // The outfit's template is masked per colour slot: white in the red slot, nothing in the other three.
    const auto& outfitType = g_things.getThingType(1, ThingCategoryCreature);
    const TexturePtr masked = outfitType->getTexture(0);
    ASSERT_NE(masked, ThingType::getEmptyTexture());
    const auto cells = outfitType->getTextureData(0);
    ASSERT_EQ(cells->pos.size(), 5u);
    const Rect red = cells->pos[1].originRect;
    EXPECT_EQ(cells->pos[1].rect, red);
    const uint8_t* pixel = masked->getPendingImage()->getPixelData() + (static_cast<size_t>(red.top()) * masked->getWidth() + red.left()) * 4;
    EXPECT_EQ(std::vector<uint8_t>(pixel, pixel + 4), (std::vector<uint8_t>{ 255, 255, 255, 255 }));
    for (int slot = 2; slot <= 4; ++slot)
        EXPECT_FALSE(cells->pos[static_cast<size_t>(slot)].rect.isValid()) << "slot " << slot;
}

// A sheet sprite that cannot be fetched (no sheet claims its id, or its sheet's file is gone) abandons
// the build with an error naming the sprite, the thing and where in the thing it was asked for; the
// next request tries again.
TEST_F(ThingTextureTest, ASheetSpriteThatCannotBeFetchedAbandonsTheBuild)
{
    namespace pb = vantorel::protobuf::appearances;
    useVersion(1340);
    g_game.setProtocolVersion(1340);
    write("assets/small.bmp.lzma", buildSheet(sheetBitmap(solid(static_cast<size_t>(SheetSide) * SheetSide, { 200, 0, 0, 255 }))));
    pb::Appearances set;
    // Item 101: 2 layers, patterns 4 x 3 x 1, 5 phases, 120 sprites from the small sheet; the last one
    // (layer 1, pattern 3 x 2 x 0, phase 4) is 999, which no sheet claims.
    auto& lamp = *set.add_object();
    lamp.set_id(101);
    lamp.set_name("Lamp");
    auto& lampInfo = *lamp.add_frame_group()->mutable_sprite_info();
    lampInfo.set_pattern_width(4);
    lampInfo.set_pattern_height(3);
    lampInfo.set_pattern_depth(1);
    lampInfo.set_layers(2);
    for (int phase = 0; phase < 5; ++phase)
        lampInfo.mutable_animation()->add_sprite_phase()->set_duration_max(100);
    for (int i = 0; i < 119; ++i)
        lampInfo.add_sprite_id(static_cast<uint32_t>(100 + i));
    lampInfo.add_sprite_id(999);
    // Effect 3: one sprite from a sheet whose file is missing.
    auto& spark = *set.add_effect();
    spark.set_id(3);
    spark.set_name("Spark");
    auto& sparkInfo = *spark.add_frame_group()->mutable_sprite_info();
    sparkInfo.set_pattern_width(1);
    sparkInfo.set_pattern_height(1);
    sparkInfo.set_pattern_depth(1);
    sparkInfo.set_layers(1);
    sparkInfo.add_sprite_id(300);
    write("assets/appearances.dat", serialize(set));
    write("assets/catalog-content.json", buildCatalog({ { "appearances", "appearances.dat" }, { "sprite", "small.bmp.lzma", 100, 243, 0 },
                                                        { "sprite", "gone.bmp.lzma", 300, 443, 0 } }));
    ASSERT_TRUE(g_things.loadAppearances("/assets/"));

    struct Case
    {
        uint16_t id;
        ThingCategory category;
        int phase;
        const char* error;
    };
    const Case cases[] = {
        { 101, ThingCategoryItem, 4, "Failed to fetch sprite id 999 for thing Lamp (101, item), layer 1, pattern 3x2x0, frame 4" },
        { 3, ThingCategoryEffect, 0, "Failed to fetch sprite id 300 for thing Spark (3, effect), layer 0, pattern 0x0x0, frame 0" },
    };
    for (const auto& c : cases) {
        const auto& type = g_things.getThingType(c.id, c.category);
        ASSERT_EQ(type->getWidth(), 1) << c.error;
        for (int attempt = 0; attempt < 2; ++attempt) {
            clearLines();
            EXPECT_EQ(type->getTexture(c.phase), ThingType::getEmptyTexture()) << c.error;
            const auto data = type->getTextureData(c.phase);
            EXPECT_FALSE(data && data->source) << c.error;
            EXPECT_EQ(std::count(lines().begin(), lines().end(), std::string(c.error)), 1) << c.error << ", attempt " << attempt;
        }
    }
    EXPECT_NE(g_things.getThingType(101, ThingCategoryItem)->getTexture(0), ThingType::getEmptyTexture()) << "the other phases build";
}

// A container sprite whose bytes run past the end of the file is an empty tile of the texture, built at
// once and in the background alike; the sprite after it is read through the same stream.
TEST_F(ThingTextureTest, AContainerSpriteThatCannotBeReadLeavesItsTileEmpty)
{
    const auto useSpriteSize = [this](int size) {
        write("data/setup.vova", fmt::format("game\n  sprite-size: {}\n", size));
        g_gameConfig.init();
    };
    useSpriteSize(64);
    const struct Restore
    {
        std::function<void()> restore;
        ~Restore() { restore(); }
    } restore{ [&] { useSpriteSize(32); } };

    // Sprite 2 comes first in the file and claims more bytes than the file holds.
    const std::string png = encodePng(solid(64 * 64, { 9, 0, 0, 255 }), 64, 64);
    std::string container = buildCwm(2, { { "2", png }, { "1", png } });
    container.replace(11, 4, "\xf0\xff\xff\xff", 4);
    write("things/Quelra.cwm", container);
    ASSERT_TRUE(g_sprites.loadSpr("/things/Quelra"));
    DatFrameGroup group;
    group.width = 2;
    group.realSize = 128;
    group.sprites = { 2, 1 };
    loadTypes(group);
    const auto& type = g_things.getThingType(100, ThingCategoryItem);

    for (const bool background : { false, true }) {
        SCOPED_TRACE(background ? "in the background" : "at once");
        clearLines();
        type->releaseTexturesIfIdle(-1);
        g_app.setLoadingAsyncTexture(background);
        g_sprites.reload();
        type->getTexture(0);
        g_asyncDispatcher.wait();
        EXPECT_FALSE(type->isLoading());
        const auto texture = type->getTexture(0);
        ASSERT_NE(texture, ThingType::getEmptyTexture());
        const ImagePtr image = texture->getPendingImage();
        ASSERT_TRUE(image);
        // Tile (0, 0), sprite 2, lies on the right and stays transparent; tile (1, 0), sprite 1, is
        // read after it.
        EXPECT_EQ(image->getPixelData()[(64 * 4) + 3], 0);
        EXPECT_EQ(redAt(image, 0, 0), 9);
        EXPECT_TRUE(logged("Failed to get sprite id 2: unexpected end of file reading 4294967280 bytes of PNG data"));
    }
}

} // namespace
