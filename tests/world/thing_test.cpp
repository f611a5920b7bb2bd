/*
 * Checks what a Thing answers about itself, from three sources: the flags and sizes of its type,
 * its position, and state set on the thing such as scale, marks and attached effects. Most tests
 * create items from the fixture's catalogue and compare the answers with a table of cases. Two
 * small subclasses replace getThingType, so a thing can be given a chosen type or none at all.
 * Where the catalogue lacks a needed shape or flag, the test writes its own dat file, loads it,
 * and finds the types again by id, counting from 100. Time-dependent answers are checked by moving
 * the fixture's clock between reads.
 */
#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "assets/proto/appearances.pb.h"
#include "assets/thingtype.h"

#include "session/container.h"
#include "support/worldfixture.h"
#include "world/creature.h"
#include "world/item.h"

using namespace testsupport;

namespace {

using ThingTest = WorldTest;

// A thing without an appearance type that counts its position changes.
class TypelessThing : public Thing
{
public:
    ThingType* getThingType() const override { return nullptr; }
    // The new position comes first and the old one second, and the pairs are stored in that order,
    // so first is where the thing went.
    void onPositionChange(const Position& to, const Position& from) override { moves.emplace_back(to, from); }
    std::vector<std::pair<Position, Position>> moves;
};

// The creature gets its type through the outfit id, so the id must exist in the loaded catalogue;
// the caller asserts that the type is not null before using it.
CreaturePtr creatureWearing(uint16_t outfitId)
{
    auto creature = std::make_shared<Creature>();
    Outfit outfit;
    outfit.setId(outfitId);
    creature->setOutfit(outfit, false);
    return creature;
}

// With a null type the getters must fall back to a fixed answer instead of reading through the
// pointer. The values below are that contract.
TEST_F(ThingTest, WithoutATypeEveryQuestionHasItsDefault)
{
    TypelessThing thing;
    EXPECT_FALSE(thing.isGround());
    EXPECT_FALSE(thing.isStackable());
    EXPECT_FALSE(thing.isNotMoveable());
    // isMoveable is not simply the negation of isNotMoveable: without a type both are false. Code
    // that needs to tell the cases apart cannot derive one from the other.
    EXPECT_FALSE(thing.isMoveable()) << "not moveable without a type either";
    EXPECT_FALSE(thing.hasLight());
    EXPECT_FALSE(thing.isContainer());
    EXPECT_FALSE(thing.isTall(false));
    EXPECT_FALSE(thing.isTall(true));
    EXPECT_FALSE(thing.isSingleDimension());
    // The missing size is (-1, -1), while the width on its own is 0, so the two defaults do not
    // agree and callers must not mix them.
    EXPECT_EQ(thing.getSize(), Size(-1, -1));
    EXPECT_EQ(thing.getWidth(), 0);
    EXPECT_EQ(thing.getGroundSpeed(), 0);
    EXPECT_EQ(thing.getLight().intensity, 0);
    EXPECT_EQ(thing.getLight().color, 215);
    EXPECT_EQ(thing.getMarketData().requiredLevel, 0);
    EXPECT_TRUE(thing.getMarketData().name.empty());
    EXPECT_TRUE(thing.getNpcSaleData().empty());
    EXPECT_TRUE(thing.getRestrictVocation().empty());
    EXPECT_EQ(thing.getAnimationPhases(), 0);
    EXPECT_EQ(thing.getExactSize(), 0);
    EXPECT_EQ(thing.getDisplacement(), Point(0, 0));
    EXPECT_FALSE(thing.canDraw());
    // These are the largest values of two 16-bit numbers and one 8-bit number, and they mark a
    // thing that was never placed.
    EXPECT_EQ(thing.getPosition(), Position(65535, 65535, 255));
    EXPECT_FALSE(thing.isMarked());
    EXPECT_FALSE(thing.isHighlighted());
    EXPECT_FLOAT_EQ(thing.getScaleFactor(), 1.0f);

    // Moving to the same place is no move.
    thing.setPosition(Position(100, 100, 7));
    thing.setPosition(Position(100, 100, 7));
    thing.setPosition(Position(100, 100, 6));
    // Three calls leave two records: from the unset position to floor 7, then from floor 7 to
    // floor 6. The repeated call in between adds none. The size is asserted because moves[1] is
    // read next.
    ASSERT_EQ(thing.moves.size(), 2u);
    EXPECT_EQ(thing.moves[1].first, Position(100, 100, 6));
    EXPECT_EQ(thing.moves[1].second, Position(100, 100, 7));
}

// The priorities run ground 0, border 1, bottom item 2, top item 3, creature 4, everything else 5.
// isCommon is expected to be true just for the items of priority 5.
TEST_F(ThingTest, StackPriorityFollowsTheTypeAndTheClientVersion)
{
    struct Case
    {
        uint16_t item;
        int priority;
        bool common;
    };
    for (const Case& c : { Case{ kind::Ground, 0, false }, Case{ kind::Border, 1, false }, Case{ kind::Wall, 2, false },
                           Case{ kind::Top, 3, false }, Case{ kind::Common, 5, true }, Case{ kind::Puddle, 5, true } }) {
        const auto item = Item::create(c.item);
        EXPECT_EQ(item->getStackPriority(), c.priority) << c.item;
        EXPECT_EQ(item->isCommon(), c.common) << c.item;
    }

    // A creature whose outfit carries the ground flag is still a creature.
    const auto creature = creatureWearing(3);
    // An assert, because the next line dereferences the type.
    ASSERT_NE(creature->getThingType(), nullptr);
    EXPECT_TRUE(creature->getThingType()->isGround());
    // The type says ground, yet the creature says no. If the creature passed the type's answer on,
    // it would get priority 0 and sort with the floor instead of 4.
    EXPECT_FALSE(creature->isGround());
    EXPECT_FALSE(creature->isSingleGround());
    EXPECT_FALSE(creature->isCommon());
    EXPECT_EQ(creature->getStackPriority(), 4);

    // Up to client version 800 a splash lies with the ground.
    useVersion(800);
    // The version is read when the question is asked or the item is made, so a new item is created
    // after each switch. 800 is the last version with the old order and 801 the first with the new
    // one; the common item shows that nothing but the splash changes.
    EXPECT_EQ(Item::create(kind::Puddle)->getStackPriority(), 0);
    EXPECT_EQ(Item::create(kind::Common)->getStackPriority(), 5);
    useVersion(801);
    EXPECT_EQ(Item::create(kind::Puddle)->getStackPriority(), 5);
}

// The argument of isTall picks the measure: false asks by tiles, true by pixels. The thing must
// agree with its type on both.
TEST_F(ThingTest, ShapeQuestionsReadTheTypeSize)
{
    struct Case
    {
        uint16_t item;
        bool single, tall, tallByPixels, singleGround;
    };
    // Big is 2 x 2 tiles (64 pixels), Bench 2 x 1 (32 pixels), Ground and Common 1 x 1.
    for (const Case& c : { Case{ kind::Big, false, true, true, false }, Case{ kind::Bench, false, false, false, false },
                           Case{ kind::Ground, true, false, false, true }, Case{ kind::Common, true, false, false, false } }) {
        const auto item = Item::create(c.item);
        EXPECT_EQ(item->isSingleDimension(), c.single) << c.item;
        EXPECT_EQ(item->isTall(false), c.tall) << c.item;
        EXPECT_EQ(item->isTall(true), c.tallByPixels) << c.item;
        EXPECT_EQ(item->getThingType()->isTall(false), c.tall) << c.item;
        EXPECT_EQ(item->getThingType()->isTall(true), c.tallByPixels) << c.item;
        // A single ground needs both the ground flag and a size of 1 x 1. Common is 1 x 1 but no
        // ground, so it answers false.
        EXPECT_EQ(item->isSingleGround(), c.singleGround) << c.item;
        // Big is 2 x 2 and still no top ground, because it lacks the ground flag.
        EXPECT_FALSE(item->isTopGround()) << c.item;
    }
    EXPECT_EQ(Item::create(kind::Torch)->getAnimationPhases(), 3);
    EXPECT_TRUE(Item::create(kind::Torch)->hasAnimationPhases());
    EXPECT_FALSE(Item::create(kind::Common)->hasAnimationPhases());

    // Grounds and borders of other sizes: 2 x 2 is a top ground, 1 x 1 a single one, 1 x 2 neither.
    struct Shape
    {
        // Attribute 0 makes the thing a ground and 1 makes it a border.
        uint8_t attribute, width, height;
        bool top, single;
    };
    const Shape shapes[] = { { 0, 2, 2, true, false }, { 0, 1, 1, false, true }, { 0, 1, 2, false, false },
                             { 1, 2, 2, true, false }, { 1, 1, 1, false, true }, { 1, 2, 1, false, false } };
    assets::DatFile file;
    for (const Shape& s : shapes) {
        assets::DatFrameGroup group;
        group.width = s.width;
        group.height = s.height;
        // The real size follows the longer side: 2 x 2 and 1 x 2 both give 64, 1 x 1 gives 32.
        group.realSize = static_cast<uint8_t>(32 * std::max(s.width, s.height));
        // The ground attribute is followed by a 16-bit value, the border attribute by nothing.
        // Both branches are converted to std::string so that the conditional has one type.
        const std::string attributes = s.attribute == 0 ? std::string(assets::Bytes().u8(0).u16(100)) : std::string(assets::Bytes().u8(1));
        file.things[ThingCategoryItem].push_back(assets::DatThing{ attributes, true, { group } });
    }
    write("things/shapes.dat", assets::buildDat(file, {}));
    // The ids used below refer to this file, so the test stops here if it does not load.
    ASSERT_TRUE(g_things.loadDat("/things/shapes"));
    for (size_t i = 0; i < std::size(shapes); ++i) {
        const Shape& s = shapes[i];
        // Item ids start at 100 and follow the order in the file, so shapes[3], the 2 x 2 border,
        // is item 103. The order of the table must stay the order of push_back.
        const auto item = Item::create(static_cast<uint16_t>(100 + i));
        const bool ground = s.attribute == 0;
        EXPECT_EQ(item->isTopGround(), ground && s.top) << i;
        EXPECT_EQ(item->isSingleGround(), ground && s.single) << i;
        EXPECT_EQ(item->isTopGroundBorder(), !ground && s.top) << i;
        EXPECT_EQ(item->isSingleGroundBorder(), !ground && s.single) << i;
        // The flag plays no part here: a 1 x 1 border is as much single as a 1 x 1 ground.
        EXPECT_EQ(item->isSingleDimension(), s.single) << i;
    }
}

TEST_F(ThingTest, StackPositionsAndParentContainers)
{
    // An item in a container slot answers its slot, whatever its stored stack position.
    const auto carried = Item::create(kind::Common);
    // An x of 65535 means the position is not on the map. A y of 64 or more then names a
    // container, here 64 + 3 for container 3, and z is the slot, here 5.
    carried->setPosition(Position(65535, 64 + 3, 5));
    EXPECT_EQ(carried->getStackPos(), 5);
    TypelessThing slotless;
    // The same position on a plain Thing: the stored stack position counts, not the slot.
    slotless.setPosition(Position(65535, 64 + 3, 5));
    slotless.setStackPos(0);
    EXPECT_EQ(slotless.getStackPos(), 0) << "only items answer their slot";
    // Checked before -1 is set, since 0 is a valid position and must not cause the log line looked
    // for below.
    EXPECT_FALSE(logged("invalid stackpos"));
    slotless.setStackPos(-1);
    // The invalid value is logged but handed back unchanged, not clamped to 0.
    EXPECT_EQ(slotless.getStackPos(), -1);
    EXPECT_TRUE(logged("got a thing with invalid stackpos"));

    // The carried item is never handed to this container. Its position alone names container 3,
    // and that is enough for the lookup once the container is open.
    g_game.processOpenContainer(3, Item::create(kind::Common), "bag", 8, false, {}, true, false, 0, 0);
    // Checked on its own, because the comparison below would also hold if both sides were null.
    EXPECT_NE(carried->getParentContainer(), nullptr);
    EXPECT_EQ(carried->getParentContainer(), g_game.getContainer(3));
    const auto worn = Item::create(kind::Common);
    worn->setPosition(Position(65535, 3, 0)); // an inventory slot
    EXPECT_EQ(worn->getParentContainer(), nullptr);
    const auto onMap = Item::create(kind::Common);
    // One less than 65535 in x makes this a map position, so the same y of 67 no longer names a
    // container.
    onMap->setPosition(Position(65534, 64 + 3, 7));
    EXPECT_EQ(onMap->getParentContainer(), nullptr);
    // g_game is a global, so the container opened above is closed again rather than left to
    // whatever runs next.
    g_game.processCloseContainer(3);
}

TEST_F(ThingTest, ScaleGrowsOverItsDuration)
{
    const auto item = Item::create(kind::Common);
    // A duration of 0 sets the scale at once, with no growth.
    item->setScaleFactor(2.0f, 0);
    EXPECT_FLOAT_EQ(item->getScaleFactor(), 2.0f);
    // 0.999 times 100 is 99.9, which is kept as 99. Rounding would give 1.0 instead.
    item->setScaleFactor(0.999f, 0);
    EXPECT_FLOAT_EQ(item->getScaleFactor(), 0.99f) << "kept in whole hundredths, truncated";

    // Growth starts from 0, not from the scale the item had before, which was 0.99.
    item->setScaleFactor(2.0f, 500);
    EXPECT_FLOAT_EQ(item->getScaleFactor(), 0.0f);
    // Half of the 500 ms has passed, so the scale is half of the target: 250 / 500 * 2.0 = 1.0.
    advance(250);
    EXPECT_FLOAT_EQ(item->getScaleFactor(), 1.0f);
    advance(250);
    EXPECT_FLOAT_EQ(item->getScaleFactor(), 2.0f);
    // 1000 ms have now passed since the start. Without a limit the same sum would give 4.0.
    advance(500);
    EXPECT_FLOAT_EQ(item->getScaleFactor(), 2.0f) << "it stays at its target";

    // A target of 1.0 skips the growth even though a duration is given; otherwise the item would
    // read 0 here, as it did above.
    item->setScaleFactor(1.0f, 500);
    EXPECT_FLOAT_EQ(item->getScaleFactor(), 1.0f) << "natural size at once";
}

TEST_F(ThingTest, MarkingPulsesOnceASecond)
{
    const auto item = Item::create(kind::Common);
    // White stands for no mark, which is why setting white further down clears it.
    EXPECT_EQ(item->getMarkedColor().rgba(), Color::white.rgba());
    item->lua_setMarked("#ff0000");
    item->lua_setHighlight("#00ff00");
    EXPECT_TRUE(item->isMarked());
    EXPECT_TRUE(item->isHighlighted());
    struct Case
    {
        int64_t millis;
        float alpha;
    };
    // The alpha is 0.1 plus the distance of the current millisecond from 500, divided by 1000. At
    // 250 that is 0.1 + 0.25 = 0.35, at 500 it is the lowest, 0.1, and at 900 it is 0.1 + 0.4 =
    // 0.5. The phase comes from the clock, not from the moment of marking, so the mark and the
    // highlight pulse together.
    for (const Case& c : { Case{ 2'000'000, 0.6f }, Case{ 2'000'250, 0.35f }, Case{ 2'000'500, 0.1f }, Case{ 2'000'900, 0.5f } }) {
        g_clock.setMillis(c.millis);
        EXPECT_NEAR(item->getMarkedColor().aF(), c.alpha, 0.001) << c.millis;
        EXPECT_NEAR(item->getHighlightColor().aF(), c.alpha, 0.001) << c.millis;
        // The pulse touches the alpha alone; the colour itself stays at full strength.
        EXPECT_EQ(item->getMarkedColor().r(), 255);
        EXPECT_EQ(item->getHighlightColor().g(), 255);
    }
    // Puts the clock back to the fixture's own time after the jumps above.
    g_clock.setMillis(m_now);
    item->lua_setMarked("white");
    EXPECT_FALSE(item->isMarked());
    // The mark and the highlight are separate states, so clearing one leaves the other.
    EXPECT_TRUE(item->isHighlighted());
}

TEST_F(ThingTest, DrawabilityNeedsAnIdASwitchAndAVisibleColour)
{
    const auto item = Item::create(kind::Common);
    EXPECT_TRUE(item->canDraw());
    EXPECT_FALSE(item->canDraw(Color(255, 255, 255, 0))) << "alpha 0";
    // The limit is one step of 255: 0.004 * 255 = 1.02 reaches it, while 0.003 * 255 = 0.765 is
    // cut to 0 and counts as invisible.
    EXPECT_TRUE(item->canDraw(Color(1.0f, 1.0f, 1.0f, 0.004f)));
    EXPECT_FALSE(item->canDraw(Color(1.0f, 1.0f, 1.0f, 0.003f)));
    // The switch wins over the colour, which is the visible default here.
    item->setCanDraw(false);
    EXPECT_FALSE(item->canDraw());
    // An id that is not in the catalogue still gives an item, not a null pointer, but one that
    // cannot be drawn.
    EXPECT_FALSE(Item::create(5000)->canDraw()) << "client id 0";
}

// A thing showing a given type.
class ThingOfType : public Thing
{
public:
    // The pointer is borrowed, so whoever holds the type must keep it alive for as long as this
    // thing is used.
    explicit ThingOfType(ThingType* type) : m_type(type) {}
    ThingType* getThingType() const override { return m_type; }

private:
    ThingType* m_type;
};

// Only a type whose sprites are known to be opaque makes its things opaque: not one known to
// be transparent, nor one not yet looked at.
TEST_F(ThingTest, OpaqueOnlyWhenTheTypeSaysSo)
{
    namespace pb = vantorel::protobuf::appearances;
    // Builds a type from an appearance with a single 1 x 1 x 1 pattern, one layer and one sprite.
    // An empty argument leaves the opaque field unset, which differs from setting it to false.
    const auto typeMarked = [](std::optional<bool> opaque) {
        pb::Appearance appearance;
        auto* info = appearance.add_frame_group()->mutable_sprite_info();
        info->set_pattern_width(1);
        info->set_pattern_height(1);
        info->set_pattern_depth(1);
        info->set_layers(1);
        info->add_sprite_id(1);
        if (opaque)
            info->set_is_opaque(*opaque);
        auto type = std::make_shared<ThingType>();
        type->unserializeAppearance(100, ThingCategoryItem, appearance);
        return type;
    };
    const auto opaque = typeMarked(true);
    const auto transparent = typeMarked(false);
    const auto unknown = std::make_shared<ThingType>();
    ASSERT_EQ(opaque->getOpaque(), 1);
    ASSERT_EQ(transparent->getOpaque(), 0);
    // 255 means not yet known. It is not zero, so a plain truth test on getOpaque would count such
    // a type as opaque; the check has to be for exactly 1.
    ASSERT_EQ(unknown->getOpaque(), 255);
    EXPECT_TRUE(ThingOfType(opaque.get()).isOpaque());
    EXPECT_FALSE(ThingOfType(transparent.get()).isOpaque());
    EXPECT_FALSE(ThingOfType(unknown.get()).isOpaque());
    EXPECT_FALSE(TypelessThing().isOpaque());
}

// Effects that show an outfit or a missile turn with their thing; magic effects and items do not.
TEST_F(ThingTest, AttachedOutfitsAndMissilesTakeTheThingsDirection)
{
    const auto item = Item::create(kind::Common);
    struct Case
    {
        ThingCategory category;
        uint16_t id;
        bool turns;
    };
    // Ids are counted within a category, so the three entries with id 1 are three different types.
    const Case cases[] = { { ThingCategoryCreature, 1, true }, { ThingCategoryMissile, 1, true }, { ThingCategoryEffect, 1, false },
                           { ThingCategoryItem, kind::Common, false } };
    // Filled in the order of cases, so effects[i] belongs to cases[i], and the pointers let the
    // directions be read after attaching.
    std::vector<AttachedEffectPtr> effects;
    for (const Case& c : cases) {
        effects.push_back(AttachedEffect::create(c.id, c.category));
        ASSERT_TRUE(effects.back()) << static_cast<int>(c.category);
        item->attachEffect(effects.back());
    }
    // One call on the item, made after attaching, has to reach the attached effects. Those that do
    // not turn are expected to be left at North.
    item->setAttachedEffectDirection(Zel::South);
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(effects[i]->getDirection(), cases[i].turns ? Zel::South : Zel::North) << static_cast<int>(cases[i].category);
}

// Each flag question reads its own bit, on the type and on a thing of the type.
TEST_F(ThingTest, EachFlagQuestionReadsItsBit)
{
    // The member pointers let one loop ask all the questions. A null pointer means that side has
    // no such question, and the loop skips it.
    struct Question
    {
        const char* name;
        int bit;
        bool (ThingType::*ofType)() const;
        bool (Thing::*ofThing)() const;
    };
    const Question questions[] = {
        { "ground", 0, &ThingType::isGround, &Thing::isGround },
        { "groundBorder", 1, &ThingType::isGroundBorder, &Thing::isGroundBorder },
        { "onBottom", 2, &ThingType::isOnBottom, &Thing::isOnBottom },
        { "onTop", 3, &ThingType::isOnTop, &Thing::isOnTop },
        { "container", 4, &ThingType::isContainer, &Thing::isContainer },
        { "stackable", 5, &ThingType::isStackable, &Thing::isStackable },
        { "forceUse", 6, &ThingType::isForceUse, &Thing::isForceUse },
        { "multiUse", 7, &ThingType::isMultiUse, &Thing::isMultiUse },
        { "writable", 8, &ThingType::isWritable, &Thing::isWritable },
        { "chargeable", 9, &ThingType::isChargeable, &Thing::isChargeable },
        { "writableOnce", 10, &ThingType::isWritableOnce, &Thing::isWritableOnce },
        { "fluidContainer", 11, &ThingType::isFluidContainer, &Thing::isFluidContainer },
        { "splash", 12, &ThingType::isSplash, &Thing::isSplash },
        { "notWalkable", 13, &ThingType::isNotWalkable, &Thing::isNotWalkable },
        { "notMoveable", 14, &ThingType::isNotMoveable, &Thing::isNotMoveable },
        { "blockProjectile", 15, &ThingType::blockProjectile, &Thing::blockProjectile },
        { "notPathable", 16, &ThingType::isNotPathable, &Thing::isNotPathable },
        { "pickupable", 17, &ThingType::isPickupable, &Thing::isPickupable },
        { "hangable", 18, &ThingType::isHangable, &Thing::isHangable },
        { "hookSouth", 19, &ThingType::isHookSouth, &Thing::isHookSouth },
        { "hookEast", 20, &ThingType::isHookEast, &Thing::isHookEast },
        { "rotateable", 21, &ThingType::isRotateable, &Thing::isRotateable },
        { "light", 22, &ThingType::hasLight, &Thing::hasLight },
        { "dontHide", 23, &ThingType::isDontHide, &Thing::isDontHide },
        { "translucent", 24, &ThingType::isTranslucent, &Thing::isTranslucent },
        { "displacement", 25, &ThingType::hasDisplacement, &Thing::hasDisplacement },
        { "elevation", 26, &ThingType::hasElevation, &Thing::hasElevation },
        { "lyingCorpse", 27, &ThingType::isLyingCorpse, &Thing::isLyingCorpse },
        { "animateAlways", 28, &ThingType::isAnimateAlways, &Thing::isAnimateAlways },
        { "minimapColor", 29, &ThingType::hasMiniMapColor, &Thing::hasMiniMapColor },
        { "lensHelp", 30, &ThingType::hasLensHelp, &Thing::hasLensHelp },
        { "fullGround", 31, &ThingType::isFullGround, &Thing::isFullGround },
        { "ignoreLook", 32, &ThingType::isIgnoreLook, &Thing::isIgnoreLook },
        { "cloth", 33, &ThingType::isCloth, &Thing::isCloth },
        { "market", 34, &ThingType::isMarketable, &Thing::isMarketable },
        { "usable", 35, &ThingType::isUsable, &Thing::isUsable },
        { "wrapable", 36, &ThingType::isWrapable, &Thing::isWrapable },
        { "unwrapable", 37, &ThingType::isUnwrapable, &Thing::isUnwrapable },
        { "wearOut", 38, &ThingType::hasWearOut, &Thing::hasWearOut },
        { "clockExpire", 39, &ThingType::hasClockExpire, &Thing::hasClockExpire },
        { "expire", 40, &ThingType::hasExpire, &Thing::hasExpire },
        { "expireStop", 41, &ThingType::hasExpireStop, &Thing::hasExpireStop },
        { "podium", 42, &ThingType::isPodium, &Thing::isPodium },
        { "topEffect", 43, &ThingType::isTopEffect, &Thing::isTopEffect },
        { "defaultAction", 44, nullptr, &Thing::hasAction },
        { "decoKit", 45, nullptr, &Thing::isDecoKit },
        { "ammo", 47, &ThingType::isAmmo, &Thing::isAmmo },
        { "floorChange", 48, &ThingType::hasFloorChange, &Thing::hasFloorChange },
        { "dualWield", 49, &ThingType::isDualWield, &Thing::isDualWield },
        { "skillWheelGem", 50, &ThingType::hasSkillWheelGem, nullptr },
    };

    // One type per bit: the legacy attributes of version 860 (with their payloads) and, for
    // the bits only the protobuf appearances set, their flags.
    const std::pair<int, std::string> legacy[] = {
        { 0, assets::Bytes().u8(0).u16(150) }, { 8, assets::Bytes().u8(8).u16(10) }, { 9, assets::Bytes().u8(9).u16(10) },
        { 21, assets::Bytes().u8(21).u16(2).u16(215) }, { 24, assets::Bytes().u8(24).u16(1).u16(1) }, { 25, assets::Bytes().u8(25).u16(8) },
        { 28, assets::Bytes().u8(28).u16(5) }, { 29, assets::Bytes().u8(29).u16(1100) }, { 32, assets::Bytes().u8(32).u16(1) },
        { 33, assets::Bytes().u8(33).u16(1).u16(1).u16(1).str("x").u16(0).u16(0) }, { 251, assets::Bytes().u8(251).u16(2) },
    };
    assets::DatFile file;
    std::vector<int> attributes;
    for (int attr = 0; attr <= 44; ++attr)
        attributes.push_back(attr);
    attributes.insert(attributes.end(), { 251, 252, 254 });
    // These are attribute numbers of the file, not flag bits: 251, 252 and 254 could not be bits
    // of a 64-bit value. The loader translates them, and the test relies on the flags it produces.
    for (const int attr : attributes) {
        if (attr == 38)
            continue; // no flag
        // An attribute without a payload is just its number. The ones listed in legacy need their
        // payload too, or the reader would take the bytes that follow as their values and lose its
        // place.
        std::string bytes = assets::Bytes().u8(static_cast<uint8_t>(attr));
        for (const auto& [a, withPayload] : legacy)
            if (a == attr)
                bytes = withPayload;
        file.things[ThingCategoryItem].push_back(assets::DatThing{ bytes });
    }
    write("things/flags.dat", assets::buildDat(file, {}));
    ASSERT_TRUE(g_things.loadDat("/things/flags"));

    std::vector<std::shared_ptr<ThingType>> types;
    // Items begin at id 100 and the list is indexed by id, so this picks up exactly the types just
    // loaded.
    for (size_t id = 100; id < g_things.getThingTypes(ThingCategoryItem).size(); ++id)
        types.push_back(g_things.getThingType(static_cast<uint16_t>(id), ThingCategoryItem));
    namespace pb = vantorel::protobuf::appearances;
    const std::function<void(pb::AppearanceFlags&)> protobufOnly[] = {
        [](pb::AppearanceFlags& f) { f.set_ammo(true); },
        [](pb::AppearanceFlags& f) { f.set_dual_wielding(true); },
        [](pb::AppearanceFlags& f) { f.mutable_skillwheel_gem()->set_gem_quality_id(1); },
    };
    for (const auto& set : protobufOnly) {
        pb::AppearanceFlags flags;
        set(flags);
        // These types never enter g_things; the vector is what keeps them alive while the things
        // below point at them.
        auto type = std::make_shared<ThingType>();
        type->applyAppearanceFlags(flags);
        types.push_back(type);
    }

    for (const auto& type : types) {
        const uint64_t flags = type->getFlags();
        // Subtracting 1 and masking removes the lowest set bit, so the result is 0 when at most
        // one bit is set: 8 & 7 = 0, but 10 & 9 = 8. With two bits set, two rows would have to
        // answer true and the comparison below would not fit.
        ASSERT_EQ(flags & (flags - 1), 0u) << "one bit per type";
        ThingOfType thing(type.get());
        for (const Question& q : questions) {
            // 1ULL is needed because the bits go up to 50, and shifting a plain int that far is
            // undefined. Each type is asked all the questions, so a question reading a neighbour's
            // bit fails twice: on its own type and on the neighbour's.
            const bool set = flags == (1ULL << q.bit);
            if (q.ofType) {
                EXPECT_EQ(((*type).*q.ofType)(), set) << q.name << " on a type with flags " << flags;
            }
            if (q.ofThing) {
                EXPECT_EQ((thing.*q.ofThing)(), set) << q.name << " on a thing with flags " << flags;
            }
        }
        // Once there is a type, isMoveable is the exact opposite of bit 14, unlike the thing
        // without a type, where both answers are false.
        EXPECT_EQ(thing.isMoveable(), flags != (1ULL << 14));
    }
}

} // namespace
