// Phase textures of appearance types: the cell layout, best dimensions, exact sizes, builds on
// the thread pool and the release of idle textures; the override file.

#include <gtest/gtest.h>

#include "app/garbagecollection.h"
#include "app/graphicalapplication.h"
#include "assets/thingtype.h"
#include "render/image.h"
#include "render/texture.h"
#include "runtime/clock.h"
#include "runtime/threadpool.h"
#include "support/gamefixture.h"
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
    EXPECT_EQ(type->getOpaque(), 0) << "a transparent sprite";
    // Direction 0's base layer is sprite 1, fully transparent: an inverted box and an exact size of 1.
    const auto& empty = data->pos[0];
    EXPECT_GT(empty.rect.left(), empty.rect.right());
    EXPECT_EQ(type->getExactSize(0, 0, 0, 0, 0), 1);
    // Direction 1's base layer is sprite 3: the whole cell is visible.
    EXPECT_EQ(type->getExactSize(0, 1, 0, 0, 0), SpriteSide);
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
                           Case{ "items\n  500\n    opacity: 0.1\n", "thing not found" } }) {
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

} // namespace
