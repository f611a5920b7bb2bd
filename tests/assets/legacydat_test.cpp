/*
 * Builds DAT files in memory, loads them through g_things and checks the resulting thing types,
 * limits and log lines. A test first chooses client version and features with useVersion, since
 * these decide how the reader interprets the bytes; the DatLayout given to load must describe the
 * same format, because the file does not say which one it uses. Reading a wrong number of bytes
 * shows up in the sprite ids, which end a record, or in the records after it. The registry is
 * global and refilled by each load, so thing types are looked up again after loading.
 */
#include <gtest/gtest.h>

#include <functional>

#include "assets/thingtype.h"
#include "support/gamefixture.h"

using namespace testsupport::assets;

namespace {

class LegacyDatTest : public testsupport::GameTest
{
protected:
    bool load(const DatFile& file, const DatLayout& layout)
    {
        write("things/Quelra.dat", buildDat(file, layout));
        // The name goes in without its extension, and the log names the file with .dat added; a
        // name that already ends in .dat is accepted too.
        return g_things.loadDat("/things/Quelra");
    }

    // One item (id 100) with these attribute bytes.
    bool loadItem(const std::string& attributes, const DatLayout& layout = {})
    {
        DatFile file;
        // The thing gets the default frame group, which is one square with the single sprite id 1.
        file.things[ThingCategoryItem].push_back(DatThing{ attributes });
        return load(file, layout);
    }

    static const ThingType& item(uint16_t id = 100) { return *g_things.getThingType(id, ThingCategoryItem); }
};

// Builds the expected flag mask: bits({ 0, 5 }) is 1 + 32 = 33.
uint64_t bits(std::initializer_list<int> numbers)
{
    uint64_t mask = 0;
    // The shifted 1 must be 64 bits wide, because numbers such as 48 do not fit in an int.
    for (const int n : numbers)
        mask |= 1ULL << n;
    return mask;
}

} // namespace

TEST_F(LegacyDatTest, AttributesAreRemappedByClientVersion)
{
    struct Case
    {
        uint16_t version;
        // Switched on in addition to what the version itself brings.
        std::vector<Zel::GameFeature> features;
        std::string attributes;
        // Numbers here are those after remapping, not the bytes in the file: byte 24 gives bit 25
        // in version 860, and byte 23 gives bit 48 in 772.
        uint64_t flags;
        // May be null when the flags alone are enough, as in the 772 case.
        std::function<void(const ThingType&)> check;
    };
    // The 1000 case has two attributes but one flag, since the default action is kept as a value
    // without a bit. The two displacement cases hold the same bytes: read as unsigned, -4 becomes
    // 65536 - 4 = 65532, and with the signed feature it stays -4.
    const Case cases[] = {
        { 860, {}, Bytes().u8(0).u16(150).u8(5), bits({ 0, 5 }), [](const ThingType& t) { EXPECT_EQ(t.getGroundSpeed(), 150); } },
        { 1098, {}, Bytes().u8(16).u8(17).u8(35).u16(3).u8(254), bits({ 17, 44, 35 }),
          [](const ThingType& t) { EXPECT_EQ(t.getDefaultAction(), 3); } },
        { 1000, {}, Bytes().u8(16).u8(35).u16(2), bits({ 44 }), [](const ThingType& t) { EXPECT_EQ(t.getDefaultAction(), 2); } },
        { 800, {}, Bytes().u8(8).u8(9).u16(40), bits({ 9, 8 }), [](const ThingType& t) { EXPECT_EQ(t.getMaxTextLength(), 40); } },
        { 780, {}, Bytes().u8(8).u8(9).u16(40), bits({ 9, 8 }), [](const ThingType& t) { EXPECT_EQ(t.getMaxTextLength(), 40); } },
        { 755, {}, Bytes().u8(23).u8(24).u16(3).u16(4), bits({ 48, 25 }),
          [](const ThingType& t) { EXPECT_EQ(t.getDisplacement(), Point(3, 4)); } },
        { 750, {}, Bytes().u8(16).u16(7).u16(215).u8(20).u8(5).u8(6), bits({ 22, 25, 7, 6 }),
          [](const ThingType& t) {
              EXPECT_EQ(t.getLight().intensity, 7);
              EXPECT_EQ(t.getLight().color, 215);
              // The 750 record has no bytes for a displacement, so the reader fills in 8, 8 by
              // itself.
              EXPECT_EQ(t.getDisplacement(), Point(8, 8));
          } },
        { 740, {}, Bytes().u8(1).u8(15).u8(18).u8(19).u16(300).u8(22).u16(99).u8(25).u8(28).u8(17).u8(23).u8(24).u8(26).u8(27),
          bits({ 2, 17, 31, 26, 29, 18, 28, 48, 21, 27, 19, 20 }),
          [](const ThingType& t) {
              // The record says 300, and 300 - 256 leaves 44.
              EXPECT_EQ(t.getElevation(), 44) << "kept in 8 bits";
              EXPECT_EQ(t.getMinimapColor(), 99);
          } },
        { 772, {}, Bytes().u8(23), bits({ 48 }), nullptr },
        { 860, {}, Bytes().u8(24).i16(-4).i16(-6), bits({ 25 }),
          [](const ThingType& t) { EXPECT_EQ(t.getDisplacement(), Point(65532, 65530)); } },
        { 860, { Zel::GameSignedDisplacement }, Bytes().u8(24).i16(-4).i16(-6), bits({ 25 }),
          [](const ThingType& t) { EXPECT_EQ(t.getDisplacement(), Point(-4, -6)); } },
        { 860, {}, Bytes().u8(33).u16(7).u16(3031).u16(3032).str("gold coin").u16(5).u16(20), bits({ 34 }),
          [](const ThingType& t) {
              // The name stands between the numbers with a length of its own, so the last two
              // values are right only if the whole string was consumed.
              const MarketData& market = t.getMarketData();
              EXPECT_EQ(market.category, 7);
              EXPECT_EQ(market.tradeAs, 3031);
              EXPECT_EQ(market.showAs, 3032);
              EXPECT_EQ(market.name, "gold coin");
              EXPECT_EQ(market.restrictVocation, 5);
              EXPECT_EQ(market.requiredLevel, 20);
          } },
    };
    for (const auto& c : cases) {
        // Chosen anew for each case, before loading, because the reader consults the version while
        // it parses.
        useVersion(c.version);
        for (const auto feature : c.features)
            g_game.enableFeature(feature);
        // Files before 755 have no byte for the Z pattern, so the layout leaves it out for 750 and
        // 740.
        ASSERT_TRUE(loadItem(c.attributes, DatLayout{ .patternZ = c.version >= 755 })) << c.version << ": " << lines().back();
        EXPECT_EQ(item().getFlags(), c.flags) << c.version;
        EXPECT_EQ(item().getSprites(), std::vector<uint32_t>{ 1 }) << c.version << ": the record is read to its end";
        EXPECT_EQ(item().getId(), 100);
        EXPECT_EQ(item().getCategory(), ThingCategoryItem);
        if (c.check)
            c.check(item());
    }
    EXPECT_TRUE(lines().empty()) << lines().front();
}

TEST_F(LegacyDatTest, AttributeAndSpriteLimits)
{
    useVersion(860);
    // The reader takes at most 255 attribute bytes, end mark included: 254 attributes and the mark
    // just fit, while with 255 the mark comes too late.
    EXPECT_TRUE(loadItem(std::string(254, '\x05')));
    EXPECT_FALSE(loadItem(std::string(255, '\x05'), {}));
    EXPECT_TRUE(logged("Failed to read dat '/things/Quelra.dat': corrupt data (id: 100, category: 0, count: 255, lastAttr: 5)'"));
    EXPECT_FALSE(g_things.isDatLoaded());

    DatFile file;
    // One square with 4 * 4 * 4 * 4 * 16 = 4096 sprites, which is exactly the limit.
    DatFrameGroup group{ .layers = 4, .patternX = 4, .patternY = 4, .patternZ = 4, .phases = 16 };
    file.things[ThingCategoryItem].push_back(DatThing{ "", true, { group } });
    ASSERT_TRUE(load(file, {}));
    EXPECT_EQ(item().getSprites().size(), 4096u);
    // Without a sprite list the ids are numbered from 1, so the last one equals the count.
    EXPECT_EQ(item().getSprites().back(), 4096u);

    // One square wide and two tall: the real size is read.
    file.things[ThingCategoryItem][0].groups[0] = DatFrameGroup{ .height = 2, .realSize = 64, .sprites = { 5, 6 } };
    ASSERT_TRUE(load(file, {}));
    EXPECT_EQ(item().getRealSize(), 64);
    EXPECT_EQ(item().getSprites(), (std::vector<uint32_t>{ 5, 6 }));

    // 17 * 241 = 4097, one more than allowed.
    file.things[ThingCategoryItem][0].groups[0] = DatFrameGroup{ .patternX = 17, .patternY = 241 };
    EXPECT_FALSE(load(file, {}));
    EXPECT_TRUE(logged("a thing type has more than 4096 sprites"));
}

TEST_F(LegacyDatTest, OutfitFrameGroupsAreNormalised)
{
    // The three features correspond to the three layout switches passed to load below; changing
    // one side alone breaks the reading.
    useVersion(1098, { Zel::GameOutfitFrameGroups, Zel::GameAnimatorPhases, Zel::GameSpriteIdsU32 });
    DatFile file;
    // 70000 does not fit in 16 bits, so it survives only with 32-bit sprite ids.
    DatFrameGroup idle{ .type = FrameGroupIdle, .sprites = { 70000 } };
    DatFrameGroup moving{ .type = FrameGroupMoving, .width = 2, .height = 2, .realSize = 64, .phases = 2 };
    moving.animation.durations = { { 100, 120 }, { 150, 150 } };
    // Two by two squares in two phases need eight ids.
    moving.sprites = { 11, 12, 13, 14, 15, 16, 17, 18 };
    file.things[ThingCategoryCreature].push_back(DatThing{ "", true, { idle, moving } });
    ASSERT_TRUE(load(file, { .frameGroups = true, .animations = true, .spriteIdsU32 = true })) << lines().back();

    const ThingType& outfit = *g_things.getThingType(1, ThingCategoryCreature);
    // The idle group is one square, but the outfit takes the larger size of its groups.
    EXPECT_EQ(outfit.getSize(), Size(2, 2));
    EXPECT_EQ(outfit.getRealSize(), 64);
    EXPECT_EQ(outfit.getAnimationPhases(), 2) << "the moving animator's phases";
    EXPECT_EQ(outfit.getIdleAnimationPhases(), 1);
    ASSERT_NE(outfit.getAnimator(), nullptr);
    // The idle group has a single phase and so gets no animator.
    EXPECT_EQ(outfit.getIdleAnimator(), nullptr);
    EXPECT_EQ(outfit.getAnimator()->getPhaseDurations()[0], (std::pair<uint16_t, uint16_t>(100, 120)));
    // The idle sprite is spread over the four squares of the common size, with 0 in the three it
    // lacks, followed by the eight moving ids: 12 in all.
    EXPECT_EQ(outfit.getSprites(), (std::vector<uint32_t>{ 70000, 0, 0, 0, 11, 12, 13, 14, 15, 16, 17, 18 }));

    // A group two squares wide spreads column by column; the larger real size of the groups is kept.
    DatFrameGroup wideIdle{ .type = FrameGroupIdle, .width = 2, .realSize = 64, .sprites = { 1, 2 } };
    DatFrameGroup smallerMoving = moving;
    // Smaller than the 64 of the group before it, so taking simply the last value would be
    // noticed.
    smallerMoving.realSize = 48;
    file.things[ThingCategoryCreature][0].groups = { wideIdle, smallerMoving };
    ASSERT_TRUE(load(file, { .frameGroups = true, .animations = true, .spriteIdsU32 = true }));
    const ThingType& wide = *g_things.getThingType(1, ThingCategoryCreature);
    EXPECT_EQ(wide.getRealSize(), 64);
    // Column 1, row 0 lands at 1 * 2 + 0 = 2, which puts sprite 2 in the third place; the missing
    // second row is filled with 0.
    EXPECT_EQ(wide.getSprites(), (std::vector<uint32_t>{ 1, 0, 2, 0, 11, 12, 13, 14, 15, 16, 17, 18 }));

    // An animator of another group type is dropped; the idle phases are the rest.
    DatFrameGroup other{ .type = 2, .phases = 2 };
    DatFrameGroup walking{ .type = FrameGroupMoving, .phases = 3 };
    file.things[ThingCategoryCreature][0].groups = { other, walking };
    ASSERT_TRUE(load(file, { .frameGroups = true, .animations = true, .spriteIdsU32 = true }));
    const ThingType& mixed = *g_things.getThingType(1, ThingCategoryCreature);
    EXPECT_EQ(mixed.getAnimationPhases(), 3);
    // The groups have 2 + 3 = 5 phases together; the moving animator accounts for 3, which leaves
    // 2.
    EXPECT_EQ(mixed.getIdleAnimationPhases(), 2);
    EXPECT_EQ(mixed.getIdleAnimator(), nullptr);

    // The idle group's animator times the idle phases, the moving group's the moving ones.
    DatFrameGroup standing{ .type = FrameGroupIdle, .phases = 2 };
    file.things[ThingCategoryCreature][0].groups = { standing, walking };
    ASSERT_TRUE(load(file, { .frameGroups = true, .animations = true, .spriteIdsU32 = true }));
    const ThingType& both = *g_things.getThingType(1, ThingCategoryCreature);
    ASSERT_NE(both.getIdleAnimator(), nullptr);
    ASSERT_NE(both.getAnimator(), nullptr);
    EXPECT_EQ(both.getIdleAnimator()->getAnimationPhases(), 2);
    EXPECT_EQ(both.getAnimator()->getAnimationPhases(), 3);

    // A group count of 0 ends the record: the next outfit's record follows at once.
    file.things[ThingCategoryCreature] = { DatThing{ "", true, {} }, DatThing{ "", true, { walking } } };
    // The second outfit is there to prove the position: it loads correctly only if the reader
    // stopped right after the first one's zero count.
    ASSERT_TRUE(load(file, { .frameGroups = true, .animations = true, .spriteIdsU32 = true })) << lines().back();
    const ThingType& bare = *g_things.getThingType(1, ThingCategoryCreature);
    EXPECT_FALSE(bare.isNull());
    EXPECT_EQ(bare.getAnimationPhases(), 0);
    EXPECT_TRUE(bare.getSprites().empty());
    EXPECT_EQ(g_things.getThingType(2, ThingCategoryCreature)->getAnimationPhases(), 3);
    // One square in three phases, hence three sprites.
    EXPECT_EQ(g_things.getThingType(2, ThingCategoryCreature)->getSprites().size(), 3u);
    file.things[ThingCategoryCreature] = { DatThing{ "", true, { walking } } };

    // Without feature 71 an outfit has one group and no group bytes.
    useVersion(1098);
    file.things[ThingCategoryCreature][0].groups = { moving };
    // The default layout writes neither group bytes nor timings, so the durations set on moving
    // never reach the file and no animator is expected.
    ASSERT_TRUE(load(file, {}));
    EXPECT_EQ(g_things.getThingType(1, ThingCategoryCreature)->getSprites().size(), 8u);
    EXPECT_EQ(g_things.getThingType(1, ThingCategoryCreature)->getAnimator(), nullptr);
}

TEST_F(LegacyDatTest, CountsDecideTheIdsAndLookups)
{
    useVersion(860);
    // Before anything is loaded, id 0 gives the null type and logs nothing, unlike an id beyond
    // the end.
    EXPECT_EQ(g_things.getThingType(0, ThingCategoryItem), g_things.getNullThingType());
    EXPECT_TRUE(lines().empty());

    DatFile file;
    file.signature = 0x5A6B1234;
    // Items count from 100, so six of them take the ids 100 to 105, while the two creatures take 1
    // and 2.
    file.things[ThingCategoryItem].resize(6, DatThing{ Bytes().u8(5) });
    file.things[ThingCategoryCreature].resize(2);
    ASSERT_TRUE(load(file, {}));
    EXPECT_TRUE(g_things.isDatLoaded());
    EXPECT_EQ(g_things.getDatSignature(), 0x5A6B1234u);
    // The low 16 bits of the signature 0x5A6B1234.
    EXPECT_EQ(g_things.getContentRevision(), 0x1234);
    // The lists are indexed by id: 105 is the last item, so there are 106 entries. A category
    // without things still has the entry for id 0.
    EXPECT_EQ(g_things.getThingTypes(ThingCategoryItem).size(), 106u);
    EXPECT_EQ(g_things.getThingTypes(ThingCategoryCreature).size(), 3u);
    EXPECT_EQ(g_things.getThingTypes(ThingCategoryEffect).size(), 1u);
    EXPECT_FALSE(item(105).isNull());
    EXPECT_FALSE(g_things.getThingType(1, ThingCategoryCreature)->isNull());
    // Ids below 100 lie inside the list and hold the null type, so looking one up is not logged as
    // an error.
    EXPECT_TRUE(g_things.getThingType(99, ThingCategoryItem)->isNull());
    EXPECT_TRUE(lines().empty());

    // One past the last id: the caller gets the null type rather than a null pointer, and the
    // lookup is logged.
    const auto& missing = g_things.getThingType(106, ThingCategoryItem);
    EXPECT_EQ(missing->getCategory(), ThingInvalidCategory);
    EXPECT_TRUE(logged("Invalid thing type client id 106 in category 0"));
    // The raw lookup returns a null pointer for the same kind of mistake, so its callers have to
    // check the result.
    EXPECT_EQ(g_things.getRawThingType(1, ThingInvalidCategory), nullptr);
    EXPECT_TRUE(logged("Invalid thing type client id 1 in category 4"));
    EXPECT_EQ(testsupport::errorOf([] { g_things.getThingTypes(ThingInvalidCategory); }), "invalid thing type category 4");

    const auto stackable = g_things.findThingTypeByAttr(ThingAttrStackable, ThingCategoryItem);
    EXPECT_EQ(stackable.size(), 6u);
    // An attribute that no item has gives an empty list, not an error.
    EXPECT_TRUE(g_things.findThingTypeByAttr(static_cast<ThingAttr>(38), ThingCategoryItem).empty());

    // A file that ends early fails; what was read before stays.
    write("things/Short.dat", buildDat(file, {}).substr(0, 40));
    // The file is cut off at 40 bytes, before the records its counts announce are complete.
    EXPECT_FALSE(g_things.loadDat("/things/Short.dat"));
    EXPECT_TRUE(logged("Failed to read dat '/things/Short.dat': "));
    EXPECT_FALSE(item(100).isNull());

    g_things.terminate();
    EXPECT_TRUE(g_things.getThingTypes(ThingCategoryItem).empty());
    // Terminating drops the null type as well, so lookups have nothing to fall back on until init
    // runs again.
    EXPECT_EQ(g_things.getNullThingType(), nullptr);
    // The registry is shared with whatever runs afterwards, so it is not left terminated.
    g_things.init();
}
