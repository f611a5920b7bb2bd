/*
 * Checks the values a ThingType holds before anything is loaded, the mapping from attribute
 * numbers to flag bits, and the mean price taken from an appearance's NPC sale data. The first two
 * tests work on local objects alone. The price test also switches a feature on the global g_game,
 * which has to be on before unserializeAppearance runs and off again at the end.
 */
#include <gtest/gtest.h>

#include "assets/proto/appearances.pb.h"
#include "assets/thingtype.h"
#include "session/game.h"

TEST(ThingType, EmptyTypeDefaults)
{
    const ThingType type;
    EXPECT_TRUE(type.isNull());
    EXPECT_EQ(type.getCategory(), ThingInvalidCategory);
    // Not every default is zero: size is -1 by -1, opacity 1 and light colour 215, so zero-filling
    // the object would fail here.
    EXPECT_EQ(type.getSize(), Size(-1, -1));
    EXPECT_EQ(type.getFlags(), 0u);
    EXPECT_EQ(type.getLayers(), 0);
    EXPECT_EQ(type.getNumPatternX(), 0);
    EXPECT_EQ(type.getOpacity(), 1.0f);
    EXPECT_EQ(type.getLight().intensity, 0);
    EXPECT_EQ(type.getLight().color, 215);
    EXPECT_EQ(type.getAnimationPhases(), 0);
    EXPECT_EQ(type.getIdleAnimationPhases(), 0);
    EXPECT_EQ(type.getMeanPrice(), 0u);
}

TEST(ThingType, AttributeMasks)
{
    struct Case
    {
        int attr;
        uint64_t mask;
    };
    // Numbers without a flag must give 0, including those between mapped neighbours: 38 lies
    // between 37 and 39, 253 between 252 and 254.
    const Case cases[] = {
        { 0, ThingFlagAttrGround },        { 9, ThingFlagAttrWritableOnce }, { 31, ThingFlagAttrLook },
        { 37, ThingFlagAttrTopEffect },    { 38, 0 },                        { 39, ThingFlagAttrWearOut },
        { 44, ThingFlagAttrDecoKit },      { 45, 0 },                        { 250, 0 },
        { 251, ThingFlagAttrDefaultAction }, { 252, ThingFlagAttrFloorChange }, { 253, 0 },
        { 254, ThingFlagAttrChargeable },  { 255, 0 },
    };
    for (const auto& c : cases)
        EXPECT_EQ(ThingType::thingAttrToThingFlagAttr(static_cast<ThingAttr>(c.attr)), c.mask) << c.attr;

    ThingType type;
    // The setter is the inverse of the stored attribute: false sets ThingAttrNotPathable, true
    // clears it.
    type.setPathable(false);
    EXPECT_TRUE(type.isNotPathable());
    EXPECT_TRUE(type.hasAttr(ThingAttrNotPathable));
    type.setPathable(true);
    EXPECT_FALSE(type.isNotPathable());
}

TEST(ThingType, MeanPrice)
{
    vantorel::protobuf::appearances::Appearance appearance;
    appearance.set_id(500);
    for (const uint32_t price : { 10u, 21u })
        appearance.mutable_flags()->add_npcsaledata()->set_buy_price(price);
    g_game.enableFeature(Zel::GameSingleFileAppearances);

    // With single-file appearances only the flags are read: the frame groups stay the legacy file's.
    auto* info = appearance.add_frame_group()->mutable_sprite_info();
    // The group is complete and has a sprite, so the empty getSprites() below shows it was
    // skipped.
    info->set_pattern_width(1);
    info->set_pattern_height(1);
    info->set_pattern_depth(1);
    info->set_layers(1);
    info->add_sprite_id(7);
    ThingType sold;
    sold.unserializeAppearance(500, ThingCategoryItem, appearance);
    // The mean is rounded down: (10 + 21) / 2 = 15.5 gives 15.
    EXPECT_EQ(sold.getMeanPrice(), 15u);
    EXPECT_TRUE(sold.hasFlag(ThingFlagAttrNpcSaleData));
    EXPECT_TRUE(sold.getSprites().empty());
    EXPECT_EQ(sold.getAnimationPhases(), 0);

    // These three ids keep fixed prices, although the same sale data gave item 500 a mean of 15.
    for (const auto& [id, price] : { std::pair{ 3031, 1u }, std::pair{ 3035, 100u }, std::pair{ 3043, 10000u } }) {
        ThingType coin;
        coin.unserializeAppearance(static_cast<uint16_t>(id), ThingCategoryItem, appearance);
        EXPECT_EQ(coin.getMeanPrice(), price) << id;
    }
    // The checks above are EXPECTs, which do not return on failure, so this line still runs and
    // later tests do not inherit the feature.
    g_game.disableFeature(Zel::GameSingleFileAppearances);
}
