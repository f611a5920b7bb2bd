/*
 * Builds appearance and static data sets in memory, writes them under the test's file root, loads
 * them through g_things and compares what the registry then reports. A test fills a protobuf
 * message, often pins its serialized bytes in hex, and hands it to writeSet(), which puts it on
 * disk together with a catalogue. Loading reads that catalogue, picks the files it names and fills
 * g_things and g_spriteAppearances, both global, so a later load in the same test meets the state
 * left by the one before. Rewriting files therefore changes nothing until the next load call.
 * Failures are checked through the return value and the log line together.
 */
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <tuple>

#include "assets/proto/appearances.pb.h"
#include "assets/proto/staticdata.pb.h"
#include "assets/thingtype.h"
#include "support/gamefixture.h"

using namespace testsupport::assets;
namespace pb = vantorel::protobuf::appearances;

namespace {

// Fixture for sets of version 1340. Its static helpers build messages and read types back, while
// writeSet() is the step that touches the disk, so a test can go on changing a message and write
// it again.
class AppearancesTest : public testsupport::GameTest
{
protected:
    void SetUp() override
    {
        // The base fixture is set up before the version is chosen. LegacySpritesWithProtobufFlags
        // replaces that version at its start with 1098 and a feature of its own.
        GameTest::SetUp();
        useVersion(1340);
        g_game.setProtocolVersion(1340);
    }

    // Writes the set under /assets/: a catalogue naming the appearances, one 64 x 64 sheet
    // holding sprites 1..36, static data and any extra entries.
    void writeSet(const pb::Appearances& appearances, std::vector<CatalogEntry> extra = {})
    {
        // Extra entries go behind these three. Since the last entry of a type counts, an extra
        // "appearances" entry takes the place of appearances.dat. The sheet and staticdata.dat are
        // named here but not written; a test that needs their content writes them itself. The last
        // number of a sprite entry selects the sprite size: 3 is 64 x 64, 1 is 32 x 64 and 0 is 32
        // x 32.
        std::vector<CatalogEntry> entries = { { "appearances", "appearances.dat" },
                                              { "sprite", "sprites-1-36.bmp.lzma", 1, 36, 3 },
                                              { "staticdata", "staticdata.dat" } };
        entries.insert(entries.end(), extra.begin(), extra.end());
        write("assets/catalog-content.json", buildCatalog(entries));
        write("assets/appearances.dat", serialize(appearances));
    }

    // The reference points into the set and stays valid while more objects are added, because
    // protobuf allocates the elements of a repeated message field one by one. Tests rely on this
    // when they fill an object after adding others.
    static pb::Appearance& addObject(pb::Appearances& set, uint32_t id)
    {
        auto& appearance = *set.add_object();
        appearance.set_id(id);
        return appearance;
    }

    // Appends one frame group with pattern height and depth 1 and leaves the fixed frame group
    // unset. The sprite list is taken as it is, so it may be shorter than patternX * layers asks
    // for. The returned info lets the caller add what differs, such as opacity, a phase or another
    // pattern height.
    static pb::SpriteInfo& addGroup(pb::Appearance& appearance, std::vector<uint32_t> sprites, int patternX = 1, int layers = 1)
    {
        auto& info = *appearance.add_frame_group()->mutable_sprite_info();
        info.set_pattern_width(patternX);
        info.set_pattern_height(1);
        info.set_pattern_depth(1);
        info.set_layers(layers);
        for (const uint32_t id : sprites)
            info.add_sprite_id(id);
        return info;
    }

    // Dereferences the registry's answer at once, so the load has to be asserted before this is
    // called.
    static const ThingType& type(uint16_t id, ThingCategory category = ThingCategoryItem)
    {
        return *g_things.getThingType(id, category);
    }
};

// The 64-bit one matters: the rows below go up to bit 52, and shifting a plain int by 32 or more
// is undefined.
uint64_t bit(int n) { return 1ULL << n; }

// Bytes as lower-case hex pairs separated by spaces.
std::string hexOf(std::string_view bytes)
{
    std::string text;
    // The cast to uint8_t comes first because char may be signed: byte 0xff would otherwise be
    // formatted as a negative number instead of "ff". The separator is left out while the text is
    // empty, so the result has no leading space.
    for (const char c : bytes)
        text += fmt::format("{}{:02x}", text.empty() ? "" : " ", static_cast<uint8_t>(c));
    return text;
}

} // namespace

// Gives each flag an object of its own and checks it twice: its serialized form before the load,
// and the loaded type after it. A wrong schema thus shows up apart from a wrong mapping.
TEST_F(AppearancesTest, FlagsMapOntoTheType)
{
    using Flags = pb::AppearanceFlags;
    // One case: a name, a function that fills the flags, the complete mask expected and an
    // optional check of the value that came along. The name is also the key into the wire table
    // below, so the two must be spelled alike.
    struct Row
    {
        const char* what;
        std::function<void(Flags&)> set;
        uint64_t flags;
        std::function<void(const ThingType&)> check;
    };
    // A row's index gives its object id, 100 + index. A mask of 0 means the field sets no bit,
    // although it may still store a value, as default_action does. Some fields count by value and
    // others by presence: "clip false" yields no bit, whereas "bottom false" yields bit 2. The
    // "market category 32" row parses raw bytes because 32 is no declared enum value; protobuf
    // keeps it as an unknown field, so it is still there when serialized.
    const Row rows[] = {
        { "bank", [](Flags& f) { f.mutable_bank()->set_waypoints(120); }, bit(0), [](const ThingType& t) { EXPECT_EQ(t.getGroundSpeed(), 120); } },
        { "clip", [](Flags& f) { f.set_clip(true); }, bit(1), nullptr },
        { "clip false", [](Flags& f) { f.set_clip(false); }, 0, nullptr },
        { "bottom false", [](Flags& f) { f.set_bottom(false); }, bit(2), nullptr },
        { "top", [](Flags& f) { f.set_top(true); }, bit(3), nullptr },
        { "container", [](Flags& f) { f.set_container(true); }, bit(4), nullptr },
        { "cumulative", [](Flags& f) { f.set_cumulative(true); }, bit(5), nullptr },
        { "forceuse", [](Flags& f) { f.set_forceuse(true); }, bit(6), nullptr },
        { "multiuse", [](Flags& f) { f.set_multiuse(true); }, bit(7), nullptr },
        { "write", [](Flags& f) { f.mutable_write()->set_max_text_length(50); }, bit(8), [](const ThingType& t) { EXPECT_EQ(t.getMaxTextLength(), 50); } },
        { "write_once", [](Flags& f) { f.mutable_write_once()->set_max_text_length_once(60); }, bit(10),
          [](const ThingType& t) { EXPECT_EQ(t.getMaxTextLength(), 60); } },
        { "liquidcontainer", [](Flags& f) { f.set_liquidcontainer(true); }, bit(11), nullptr },
        { "liquidpool", [](Flags& f) { f.set_liquidpool(true); }, bit(12), nullptr },
        { "unpass", [](Flags& f) { f.set_unpass(true); }, bit(13), nullptr },
        { "unmove", [](Flags& f) { f.set_unmove(true); }, bit(14), nullptr },
        { "unsight", [](Flags& f) { f.set_unsight(true); }, bit(15), nullptr },
        { "avoid", [](Flags& f) { f.set_avoid(true); }, bit(16), nullptr },
        { "take", [](Flags& f) { f.set_take(true); }, bit(17), nullptr },
        { "hang", [](Flags& f) { f.set_hang(true); }, bit(18), nullptr },
        { "hook: east holding south", [](Flags& f) { f.mutable_hook()->set_east(pb::HOOK_TYPE_SOUTH); }, bit(19), nullptr },
        { "hook: south holding east", [](Flags& f) { f.mutable_hook()->set_south(pb::HOOK_TYPE_EAST); }, bit(20), nullptr },
        { "rotate", [](Flags& f) { f.set_rotate(true); }, bit(21), nullptr },
        { "light", [](Flags& f) { f.mutable_light()->set_brightness(300); f.mutable_light()->set_color(215); }, bit(22),
          [](const ThingType& t) {
              // Brightness 300 does not fit into 8 bits; what is left is 300 - 256 = 44. The
              // colour, 215, fits and arrives unchanged.
              EXPECT_EQ(t.getLight().intensity, 44);
              EXPECT_EQ(t.getLight().color, 215);
          } },
        { "dont_hide", [](Flags& f) { f.set_dont_hide(true); }, bit(23), nullptr },
        { "translucent", [](Flags& f) { f.set_translucent(true); }, bit(24), nullptr },
        { "shift", [](Flags& f) { f.mutable_shift()->set_x(3); f.mutable_shift()->set_y(5); }, bit(25),
          [](const ThingType& t) { EXPECT_EQ(t.getDisplacement(), Point(3, 5)); } },
        { "height", [](Flags& f) { f.mutable_height()->set_elevation(8); }, bit(26), [](const ThingType& t) { EXPECT_EQ(t.getElevation(), 8); } },
        { "lying_object", [](Flags& f) { f.set_lying_object(true); }, bit(27), nullptr },
        { "animate_always", [](Flags& f) { f.set_animate_always(true); }, bit(28), nullptr },
        { "automap", [](Flags& f) { f.mutable_automap()->set_color(120); }, bit(29), [](const ThingType& t) { EXPECT_EQ(t.getMinimapColor(), 120); } },
        { "lenshelp", [](Flags& f) { f.mutable_lenshelp()->set_id(1101); }, bit(30), [](const ThingType& t) { EXPECT_EQ(t.getLensHelp(), 77); } },
        { "fullbank", [](Flags& f) { f.set_fullbank(true); }, bit(31), nullptr },
        { "ignore_look", [](Flags& f) { f.set_ignore_look(true); }, bit(32), nullptr },
        { "clothes", [](Flags& f) { f.mutable_clothes()->set_slot(4); }, bit(33), [](const ThingType& t) { EXPECT_EQ(t.getClothSlot(), 4); } },
        { "market",
          [](Flags& f) {
              auto* market = f.mutable_market();
              market->set_category(pb::ITEM_CATEGORY_AMULETS);
              market->set_trade_as_object_id(10);
              market->set_show_as_object_id(11);
              market->set_minimum_level(20);
              // This name has to lose: the loop below names each appearance "market", and that is
              // the name the loaded market data must show.
              market->set_name("not used");
              // The professions become a mask with bit n - 1 for value n: knight (1) gives 1 and
              // sorcerer (3) gives 4, together 5. The value 0 for no profession adds nothing.
              market->add_restrict_to_profession(pb::PLAYER_PROFESSION_KNIGHT);
              market->add_restrict_to_profession(pb::PLAYER_PROFESSION_SORCERER);
              market->add_restrict_to_profession(pb::PLAYER_PROFESSION_NONE);
          },
          bit(34),
          [](const ThingType& t) {
              const MarketData& m = t.getMarketData();
              EXPECT_EQ(m.category, 2);
              EXPECT_EQ(m.tradeAs, 10);
              EXPECT_EQ(m.showAs, 11);
              EXPECT_EQ(m.requiredLevel, 20);
              EXPECT_EQ(m.restrictVocation, 5);
              EXPECT_EQ(m.name, "market");
          } },
        { "usable", [](Flags& f) { f.set_usable(true); }, bit(35), nullptr },
        { "wrap", [](Flags& f) { f.set_wrap(true); }, bit(36), nullptr },
        { "unwrap", [](Flags& f) { f.set_unwrap(true); }, bit(37), nullptr },
        { "wearout", [](Flags& f) { f.set_wearout(true); }, bit(38), nullptr },
        { "clockexpire", [](Flags& f) { f.set_clockexpire(true); }, bit(39), nullptr },
        { "expire", [](Flags& f) { f.set_expire(true); }, bit(40), nullptr },
        { "expirestop", [](Flags& f) { f.set_expirestop(true); }, bit(41), nullptr },
        { "show_off_socket", [](Flags& f) { f.set_show_off_socket(true); }, bit(42), nullptr },
        { "topeffect", [](Flags& f) { f.set_topeffect(true); }, bit(43), nullptr },
        { "default_action", [](Flags& f) { f.mutable_default_action()->set_action(pb::PLAYER_ACTION_USE); }, 0,
          [](const ThingType& t) { EXPECT_EQ(t.getDefaultAction(), PLAYER_ACTION_USE); } },
        { "deco_kit", [](Flags& f) { f.set_deco_kit(true); }, bit(45), nullptr },
        { "npcsaledata",
          [](Flags& f) {
              // Two offers make two elements of the repeated field, and their prices have an odd
              // sum, so that the mean has to be rounded.
              for (const uint32_t price : { 10u, 21u }) {
                  auto* npc = f.add_npcsaledata();
                  npc->set_name("Trader");
                  npc->set_location("Town");
                  npc->set_buy_price(price);
                  npc->set_currency_object_type_id(3031);
              }
          },
          bit(46),
          [](const ThingType& t) {
              // An assertion, since element 0 is read next. It leaves this lambda only; the loop
              // goes on with the next row.
              ASSERT_EQ(t.getNpcSaleData().size(), 2u);
              EXPECT_EQ(t.getNpcSaleData()[0].location, "Town");
              // (10 + 21) / 2 in whole numbers: 15.
              EXPECT_EQ(t.getMeanPrice(), 15u);
          } },
        { "ammo", [](Flags& f) { f.set_ammo(true); }, bit(47), nullptr },
        { "dual_wielding", [](Flags& f) { f.set_dual_wielding(true); }, bit(49), nullptr },
        { "skillwheel_gem", [](Flags& f) { f.mutable_skillwheel_gem()->set_gem_quality_id(2); f.mutable_skillwheel_gem()->set_vocation_id(4); },
          bit(50),
          [](const ThingType& t) {
              EXPECT_EQ(t.getSkillWheelGemQualityId(), 2u);
              EXPECT_EQ(t.getSkillWheelGemVocationId(), 4u);
          } },
        { "proficiency without feature 135", [](Flags& f) { f.mutable_proficiency()->set_proficiency_id(5); }, 0,
          [](const ThingType& t) { EXPECT_EQ(t.getProficiencyId(), 0u); } },
        { "imbueable", [](Flags& f) { f.mutable_imbueable()->set_slot_count(3); }, bit(52), [](const ThingType& t) { EXPECT_EQ(t.getImbueSlots(), 3u); } },
        { "cyclopediaitem", [](Flags& f) { f.mutable_cyclopediaitem()->set_cyclopedia_type(9); }, 0,
          [](const ThingType& t) { EXPECT_EQ(t.getCyclopediaType(), 9u); } },
        { "upgradeclassification", [](Flags& f) { f.mutable_upgradeclassification()->set_upgrade_classification(3); }, 0,
          [](const ThingType& t) { EXPECT_EQ(t.getClassification(), 3); } },
        { "restrict_to_vocation", [](Flags& f) { f.add_restrict_to_vocation(pb::PLAYER_PROFESSION_KNIGHT); f.add_restrict_to_vocation(pb::PLAYER_PROFESSION_PROMOTED); }, 0,
          [](const ThingType& t) { EXPECT_EQ(t.getRestrictVocation(), (std::vector<uint32_t>{ 1, 10 })); } },
        { "minimum_level", [](Flags& f) { f.set_minimum_level(50); }, 0, [](const ThingType& t) { EXPECT_EQ(t.getMinimumLevel(), 50u); } },
        { "weapon_type crossbow", [](Flags& f) { f.set_weapon_type(pb::WEAPON_TYPE_CROSSBOW); }, 0, [](const ThingType& t) { EXPECT_EQ(t.getWeaponType(), 19u); } },
        { "weapon_type sword", [](Flags& f) { f.set_weapon_type(pb::WEAPON_TYPE_SWORD); }, 0, [](const ThingType& t) { EXPECT_EQ(t.getWeaponType(), 20u); } },
        { "weapon_type none", [](Flags& f) { f.set_weapon_type(pb::WEAPON_TYPE_NOWEAPON); }, 0, [](const ThingType& t) { EXPECT_EQ(t.getWeaponType(), 0u); } },
        { "weapon_type axe", [](Flags& f) { f.set_weapon_type(pb::WEAPON_TYPE_AXE); }, 0, [](const ThingType& t) { EXPECT_EQ(t.getWeaponType(), 17u); } },
        { "weapon_type club", [](Flags& f) { f.set_weapon_type(pb::WEAPON_TYPE_CLUB); }, 0, [](const ThingType& t) { EXPECT_EQ(t.getWeaponType(), 18u); } },
        { "weapon_type fist", [](Flags& f) { f.set_weapon_type(pb::WEAPON_TYPE_FIST); }, 0, [](const ThingType& t) { EXPECT_EQ(t.getWeaponType(), 27u); } },
        { "weapon_type wand", [](Flags& f) { f.set_weapon_type(pb::WEAPON_TYPE_WAND_ROD); }, 0, [](const ThingType& t) { EXPECT_EQ(t.getWeaponType(), 21u); } },
        { "unused fields", [](Flags& f) { f.set_no_movement_animation(true); f.set_corpse(true); f.set_hook_south(true); f.mutable_transparencylevel()->set_level(3); }, 0, nullptr },
        { "market without category", [](Flags& f) { f.mutable_market()->set_trade_as_object_id(10); }, bit(34),
          [](const ThingType& t) { EXPECT_EQ(t.getMarketData().category, 1) << "the first category declared"; } },
        { "market category 32", [](Flags& f) { ASSERT_TRUE(f.mutable_market()->ParseFromString(std::string("\x08\x20", 2))); }, bit(34),
          [](const ThingType& t) { EXPECT_EQ(t.getMarketData().category, 1) << "an undeclared category reads as absent"; } },
    };

    // The flags as they lie in the file: field numbers, wire types, enum values, one tag per
    // repeated element.
    const std::map<std::string_view, std::string_view> wire = {
        { "bank", "0a 02 08 78" },
        { "clip", "10 01" },
        { "clip false", "10 00" },
        { "bottom false", "18 00" },
        { "top", "20 01" },
        { "container", "28 01" },
        { "cumulative", "30 01" },
        { "forceuse", "40 01" },
        { "multiuse", "48 01" },
        { "write", "52 02 08 32" },
        { "write_once", "5a 02 08 3c" },
        { "liquidcontainer", "98 01 01" },
        { "liquidpool", "60 01" },
        { "unpass", "68 01" },
        { "unmove", "70 01" },
        { "unsight", "78 01" },
        { "avoid", "80 01 01" },
        { "take", "90 01 01" },
        { "hang", "a0 01 01" },
        { "hook: east holding south", "aa 01 02 10 01" },
        { "hook: south holding east", "aa 01 02 08 02" },
        { "rotate", "b0 01 01" },
        { "light", "ba 01 06 08 ac 02 10 d7 01" },
        { "dont_hide", "c0 01 01" },
        { "translucent", "c8 01 01" },
        { "shift", "d2 01 04 08 03 10 05" },
        { "height", "da 01 02 08 08" },
        { "lying_object", "e0 01 01" },
        { "animate_always", "e8 01 01" },
        { "automap", "f2 01 02 08 78" },
        { "lenshelp", "fa 01 03 08 cd 08" },
        { "fullbank", "80 02 01" },
        { "ignore_look", "88 02 01" },
        { "clothes", "92 02 02 08 04" },
        { "market", "a2 02 18 08 02 10 0a 18 0b 22 08 6e 6f 74 20 75 73 65 64 28 01 28 03 28 00 30 14" },
        { "usable", "38 01" },
        { "wrap", "a8 02 01" },
        { "unwrap", "b0 02 01" },
        { "wearout", "a8 03 01" },
        { "clockexpire", "b0 03 01" },
        { "expire", "b8 03 01" },
        { "expirestop", "c0 03 01" },
        { "show_off_socket", "f0 02 01" },
        { "topeffect", "b8 02 01" },
        { "default_action", "9a 02 02 08 02" },
        { "deco_kit", "c8 03 01" },
        { "npcsaledata", "c2 02 13 0a 06 54 72 61 64 65 72 12 04 54 6f 77 6e 20 0a 28 d7 17 "
                         "c2 02 13 0a 06 54 72 61 64 65 72 12 04 54 6f 77 6e 20 15 28 d7 17" },
        { "ammo", "e8 02 01" },
        { "dual_wielding", "d8 03 01" },
        { "skillwheel_gem", "d2 03 04 08 02 10 04" },
        { "proficiency without feature 135", "ea 03 02 08 05" },
        { "imbueable", "e2 03 02 08 03" },
        { "cyclopediaitem", "e2 02 02 08 09" },
        { "upgradeclassification", "82 03 02 08 03" },
        { "restrict_to_vocation", "f0 03 01 f0 03 0a" },
        { "minimum_level", "f8 03 32" },
        { "weapon_type crossbow", "80 04 06" },
        { "weapon_type sword", "80 04 01" },
        { "weapon_type none", "80 04 00" },
        { "weapon_type axe", "80 04 02" },
        { "weapon_type club", "80 04 03" },
        { "weapon_type fist", "80 04 04" },
        { "weapon_type wand", "80 04 07" },
        { "unused fields", "88 01 01 d0 02 01 b0 04 01 c2 04 02 08 03" },
        { "market without category", "a2 02 02 10 0a" },
        { "market category 32", "a2 02 02 08 20" },
    };

    pb::Appearances set;
    for (size_t i = 0; i < std::size(rows); ++i) {
        auto& appearance = addObject(set, static_cast<uint32_t>(100 + i));
        // The same name for all rows; the market row compares against it.
        appearance.set_name("market");
        rows[i].set(*appearance.mutable_flags());
        // The bytes are checked before the load. For "bank", 0a is field 1 with a length, 02 the
        // length, 08 the inner field 1 and 78 the value 120. From field 16 on a tag takes two
        // bytes: 98 01 is 152 = 19 * 8, field 19 with a plain number. A row without an entry in
        // the table makes at() throw.
        EXPECT_EQ(hexOf(appearance.flags().SerializeAsString()), wire.at(rows[i].what)) << rows[i].what;
    }
    writeSet(set);
    // Asserted because type() dereferences the types below; the last log line tells why a load
    // failed.
    ASSERT_TRUE(g_things.loadAppearances("/assets/")) << lines().back();
    for (size_t i = 0; i < std::size(rows); ++i) {
        const ThingType& t = type(static_cast<uint16_t>(100 + i));
        // Compares the whole mask, so a bit set by mistake fails the row just as a missing one
        // does.
        EXPECT_EQ(t.getFlags(), rows[i].flags) << rows[i].what;
        // Rows with nullptr hold an empty std::function, and calling that would throw.
        if (rows[i].check)
            rows[i].check(t);
    }
}

// Covers how frame groups of unequal shape are merged into one sprite list, how phases choose the
// animators, how sizes follow from the catalogue, and the limit on sprites per type. One set holds
// all the cases and is loaded once; the limit then needs two more loads.
TEST_F(AppearancesTest, FrameGroupsPatternsAndSprites)
{
    write("assets/sprites-1-36.bmp.lzma", buildSheet(sheetBitmap(solid(SheetSide * SheetSide, { 1, 2, 3, 255 }))));
    pb::Appearances set;
    auto& plain = addObject(set, 100);
    // Two patterns of two layers use exactly the four sprites given, so nothing is repeated or
    // filled up.
    addGroup(plain, { 1, 2, 3, 4 }, 2, 2).set_is_opaque(true);

    auto& widened = addObject(set, 101);
    addGroup(widened, { 1, 2, 3, 4 }, 4);
    // One pattern against the first group's four: sprite 9 is expected four times in the merged
    // list.
    addGroup(widened, { 9 }, 1);

    // A group with fewer patterns repeats its last one.
    auto& repeated = addObject(set, 103);
    addGroup(repeated, { 1, 2, 3, 4 }, 4);
    addGroup(repeated, { 9, 10 }, 2);
    // A group with fewer layers repeats its last one in every pattern.
    auto& layered = addObject(set, 106);
    addGroup(layered, { 1, 2, 3, 4 }, 2, 2);
    // The layer runs faster than the pattern in the list. One layer for two patterns therefore
    // becomes 9, 9, 10, 10 and not 9, 10, 9, 10.
    addGroup(layered, { 9, 10 }, 2, 1);
    // Sprite 37 lies on a sheet of 32 x 64 sprites.
    addGroup(addObject(set, 104), { 37 });
    // An object's initial group with two phases animates as the idle group.
    auto& initial = addObject(set, 105);
    // Built by hand because addGroup() leaves the fixed frame group unset, and the kind of group
    // is what matters here.
    auto* initialGroup = initial.add_frame_group();
    initialGroup->set_fixed_frame_group(pb::FIXED_FRAME_GROUP_OBJECT_INITIAL);
    for (const uint32_t id : { 5u, 6u }) {
        initialGroup->mutable_sprite_info()->add_sprite_id(id);
        initialGroup->mutable_sprite_info()->mutable_animation()->add_sprite_phase()->set_duration_max(100);
    }
    auto* initialInfo = initialGroup->mutable_sprite_info();
    initialInfo->set_pattern_width(1);
    initialInfo->set_pattern_height(1);
    initialInfo->set_pattern_depth(1);
    initialInfo->set_layers(1);

    // Added after 106 although its id is lower: objects need not come in the order of their ids.
    auto& shortList = addObject(set, 102);
    shortList.set_name("short");
    shortList.set_description("d");
    // Four patterns need four sprites and one is listed, so three zeros are expected behind it,
    // along with a log line.
    addGroup(shortList, { 1000 }, 4);

    auto& outfit = *set.add_outfit();
    outfit.set_id(3);
    // The idle group has 2 phases and the moving group 8, so the phase counts alone tell which
    // group was used for what.
    for (const int phases : { 2, 8 }) {
        auto* group = outfit.add_frame_group();
        group->set_fixed_frame_group(phases == 8 ? pb::FIXED_FRAME_GROUP_OUTFIT_MOVING : pb::FIXED_FRAME_GROUP_OUTFIT_IDLE);
        auto* info = group->mutable_sprite_info();
        info->set_pattern_width(4);
        info->set_pattern_height(1);
        info->set_pattern_depth(1);
        info->set_layers(1);
        for (int p = 0; p < phases; ++p) {
            info->mutable_animation()->add_sprite_phase()->set_duration_max(100);
            // Ids run on from phase to phase: phase 1 begins at 1 * 4 + 0 + 1 = 5, and the eighth
            // phase ends at 32, within the first sheet's 1..36.
            for (int x = 0; x < 4; ++x)
                info->add_sprite_id(static_cast<uint32_t>(p * 4 + x + 1));
        }
    }
    auto& effect = *set.add_effect();
    effect.set_id(5);
    // The phase stays empty, without a duration, which gives the closing "32 00" in the bytes
    // below.
    addGroup(effect, { 30 }).mutable_animation()->add_sprite_phase();

    // The messages as they lie in the file, by field number.
    const std::string bytes = hexOf(set.SerializeAsString());
    // Protobuf writes fields in the order of their numbers, so the first object opens the message
    // and the effect closes it. These two ends are pinned here, and two of the messages in between
    // by the next checks.
    EXPECT_TRUE(bytes.starts_with("0a 18 08 64 12 14 1a 12 08 02 10 01 18 01 20 02 28 01 28 02 28 03 28 04 40 01 ")) << bytes;
    EXPECT_TRUE(bytes.ends_with(" 1a 14 08 05 12 10 1a 0e 08 01 10 01 18 01 20 01 28 1e 32 02 32 00")) << bytes;
    // The id 1000 takes two bytes, e8 07: 104 + 7 * 128.
    EXPECT_EQ(hexOf(shortList.SerializeAsString()), "08 66 12 0d 1a 0b 08 04 10 01 18 01 20 01 28 e8 07 22 05 73 68 6f 72 74 2a 01 64");
    EXPECT_EQ(hexOf(outfit.frame_group(0).SerializeAsString()), "08 00 1a 22 08 04 10 01 18 01 20 01 28 01 28 02 28 03 28 04 28 05 28 06 "
                                                                "28 07 28 08 32 08 32 02 10 64 32 02 10 64");

    // No file tall.bmp.lzma is written. The load and the size of type 104 need nothing but this
    // entry.
    writeSet(set, { { "sprite", "tall.bmp.lzma", 37, 40, 1 } });
    ASSERT_TRUE(g_things.loadAppearances("/assets/")) << lines().back();

    const ThingType& first = type(100);
    EXPECT_EQ(first.getAnimationPhases(), 1);
    EXPECT_EQ(first.getAnimator(), nullptr);
    EXPECT_EQ(first.getSprites(), (std::vector<uint32_t>{ 1, 2, 3, 4 }));
    // Sizes count in sprite units: 64 / 32 = 2 each way. Type 104, on the 32 x 64 sheet, has 1 by
    // 2.
    EXPECT_EQ(first.getSize(), Size(2, 2)) << "the sheet's 64 x 64 sprites at sprite size 32";
    EXPECT_EQ(first.getOpaque(), 1);

    EXPECT_EQ(type(101).getNumPatternX(), 4);
    EXPECT_EQ(type(101).getOpaque(), 0) << "not marked opaque";
    EXPECT_EQ(type(101).getSprites(), (std::vector<uint32_t>{ 1, 2, 3, 4, 9, 9, 9, 9 }));
    EXPECT_EQ(type(103).getSprites(), (std::vector<uint32_t>{ 1, 2, 3, 4, 9, 10, 10, 10 }));
    EXPECT_EQ(type(106).getSprites(), (std::vector<uint32_t>{ 1, 2, 3, 4, 9, 9, 10, 10 }));
    EXPECT_EQ(type(106).getLayers(), 2);
    EXPECT_EQ(type(104).getSize(), Size(1, 2));
    // The animator belongs to the idle side alone; the phase count still includes its two phases.
    EXPECT_NE(type(105).getIdleAnimator(), nullptr);
    EXPECT_EQ(type(105).getAnimator(), nullptr);
    EXPECT_EQ(type(105).getAnimationPhases(), 2);

    EXPECT_EQ(type(102).getSprites(), (std::vector<uint32_t>{ 1000, 0, 0, 0 }));
    EXPECT_EQ(type(102).getName(), "short");
    EXPECT_EQ(type(102).getDescription(), "d");
    EXPECT_TRUE(logged("Appearance 102 'short' (category 0) lists 1 of its 4 sprite ids; the missing ones are 0"));
    // An id outside the catalogue's ranges does not fail the load; the size stays at -1 by -1.
    EXPECT_EQ(type(102).getSize(), Size(-1, -1)) << "sprite 1000 is in no sheet";

    const ThingType& walker = type(3, ThingCategoryCreature);
    EXPECT_EQ(walker.getAnimationPhases(), 8);
    EXPECT_EQ(walker.getIdleAnimationPhases(), 2);
    ASSERT_NE(walker.getAnimator(), nullptr);
    ASSERT_NE(walker.getIdleAnimator(), nullptr);
    // (2 + 8) phases * 4 patterns = 40. The phase count reported is the moving group's 8, not the
    // sum of 10.
    EXPECT_EQ(walker.getSprites().size(), 40u);

    EXPECT_EQ(type(5, ThingCategoryEffect).getAnimationPhases(), 1) << "one phase listed";
    EXPECT_EQ(type(5, ThingCategoryEffect).getIdleAnimator(), nullptr) << "one phase needs no animator";
    EXPECT_EQ(g_things.getThingTypes(ThingCategoryMissile).size(), 1u) << "an empty list gives one slot";
    // The list is indexed by id: 106 is the highest, so with slot 0 there are 107.
    EXPECT_EQ(g_things.getThingTypes(ThingCategoryItem).size(), 107u);

    // 4096 sprites are the most a type may have; one more fails the whole set.
    addGroup(addObject(set, 199), {}, 16, 16).set_pattern_height(16);
    // 16 patterns * 16 layers * height 16 is 4096, exactly the limit. The group lists no sprite at
    // all, so the size follows from the pattern numbers and not from the list.
    writeSet(set);
    ASSERT_TRUE(g_things.loadAppearances("/assets/")) << lines().back();
    EXPECT_EQ(type(199).getSprites().size(), 4096u);
    auto& huge = addObject(set, 200);
    // 17 * 241 = 4097, one above the limit.
    addGroup(huge, {}, 17).set_pattern_height(241);
    writeSet(set);
    EXPECT_FALSE(g_things.loadAppearances("/assets/"));
    EXPECT_TRUE(logged("Failed to load '/assets/' (Appearances): a thing type has more than 4096 sprites"));
}

// Goes through what a catalogue may name and how the loader takes broken files. The steps build on
// each other: files written early are still there for later loads, and the registry is restarted
// in between.
TEST_F(AppearancesTest, CatalogueEntriesAndSheets)
{
    pb::Appearances set;
    addObject(set, 100);
    // The five entries behind sheet-b.lzma leave the directory or could do so on some platform: a
    // parent step, an absolute path, a backslash, a drive letter. They are skipped one by one and
    // the load goes on. The last is an "appearances" entry, which would replace appearances.dat if
    // it were taken. The first claims sprites up to 500, more than its sheet can hold.
    writeSet(set, { { "sprite", "sheet-b.lzma", 37, 500, 0 },
                    { "sprite", "../outside.lzma", 600, 700, 0 },
                    { "sprite", "/abs.lzma", 800, 900, 0 },
                    { "sprite", "dir\\sheet.lzma", 1000, 1100, 0 },
                    { "sprite", "c:sheet.lzma", 1200, 1300, 0 },
                    { "appearances", "../../etc/appearances.dat" } });
    ASSERT_TRUE(g_things.loadAppearances("/assets/")) << lines().back();
    EXPECT_TRUE(logged("Cannot load asset hash identifier from assets.json.sha256: "));
    // Without the hash file a fixed text stands in for the identifier, and the load still
    // succeeds.
    EXPECT_EQ(g_things.getAssetHashIdentifier(), "appearancesHash");
    for (const char* file : { "../outside.lzma", "/abs.lzma", "dir\\sheet.lzma", "c:sheet.lzma", "../../etc/appearances.dat" })
        EXPECT_TRUE(logged(fmt::format("Skipping catalog entry '{}'", file))) << file;
    // 37 + 144 - 1: the highest id a 32 x 32 sheet can hold.
    EXPECT_EQ(g_spriteAppearances.getSpritesCount(), 181);
    bool retry = false;
    const auto sheet = g_spriteAppearances.getSheetBySpriteId(180, retry, false);
    // The sheet is found by its highest id, 180. Its lastId has been cut down from the 500 in the
    // catalogue, and the count of 181 includes id 0.
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->lastId, 180);
    // 600 lies in the range of a skipped entry, so no sheet was registered for it.
    EXPECT_EQ(g_spriteAppearances.getSheetBySpriteId(600, retry, false), nullptr);

    write("assets/assets.json.sha256", "0123abcd");
    clearLines();
    ASSERT_TRUE(g_things.loadAppearances("/assets/"));
    EXPECT_EQ(g_things.getAssetHashIdentifier(), "0123abcd");

    // Field 1 announces a length, but both bytes of that length say that more follow, so parsing
    // ends in the middle of a number.
    write("assets/appearances.dat", "\x0a\xff\xff");
    EXPECT_FALSE(g_things.loadAppearances("/assets/"));
    EXPECT_TRUE(logged("Failed to load '/assets/' (Appearances): Couldn't parse appearances lib."));
    write("other/catalog-content.json", "[{\"type\": ");
    EXPECT_FALSE(g_things.loadAppearances("/other/"));
    // Checks just the beginning of the message; what follows it for cut-off JSON is left open.
    EXPECT_TRUE(logged("Failed to load '/other/' (Appearances): "));
    // The brackets are balanced, so the text is valid JSON and its depth alone is the reason to
    // refuse it.
    std::string deep(100000, '[');
    deep.append(100000, ']');
    write("other/catalog-content.json", "[" + deep + "]");
    EXPECT_FALSE(g_things.loadAppearances("/other/"));
    EXPECT_TRUE(logged("Failed to load '/other/' (Appearances): '/other/catalog-content.json' nests deeper than 512 levels"));

    // Of two entries of one type the last counts; a registry started again reads the catalogue anew.
    pb::Appearances newer;
    addObject(newer, 101);
    write("assets/newer.dat", serialize(newer));
    // The catalogue is kept between loads, so the entry for newer.dat would not be seen without
    // this restart.
    g_things.terminate();
    g_things.init();
    writeSet(set, { { "appearances", "newer.dat" } });
    ASSERT_TRUE(g_things.loadAppearances("/assets/")) << lines().back();
    // Object 101 exists only in newer.dat and 100 only in appearances.dat, which shows that one
    // file replaced the other and the two were not merged.
    EXPECT_FALSE(type(101).isNull());
    EXPECT_TRUE(type(100).isNull());
    g_spriteAppearances.unload();
    EXPECT_EQ(g_spriteAppearances.getSpritesCount(), 0);
    EXPECT_EQ(g_spriteAppearances.getSheetBySpriteId(37, retry, false), nullptr);

    // Client ids are 16-bit: a larger id fails the set rather than sizing a list for it.
    pb::Appearances beyond;
    addObject(beyond, 70000);
    writeSet(beyond);
    // The catalogue on disk no longer names newer.dat, but the kept one does. Without clearing it
    // the load would take newer.dat again and never meet id 70000.
    g_things.clearCatalogContent();
    EXPECT_FALSE(g_things.loadAppearances("/assets/"));
    EXPECT_TRUE(logged("Failed to load '/assets/' (Appearances): appearance id 70000 in category 0 is above 65535"));
}

// Here appearances are laid over types that a .dat file has already defined. They add flags and
// fill gaps, while legacy flags, names and frame groups stay.
TEST_F(AppearancesTest, LegacySpritesWithProtobufFlags)
{
    useVersion(1098, { Zel::GameSingleFileAppearances });
    DatFile dat;
    // The first item brings a market entry with a name, the second no attributes at all; they
    // become ids 100 and 101.
    dat.things[ThingCategoryItem].push_back(DatThing{ Bytes().u8(5).u8(34).u16(1).u16(0).u16(0).str("legacy name").u16(0).u16(0) });
    dat.things[ThingCategoryItem].push_back(DatThing{});
    write("things/Quelra.dat", buildDat(dat, {}));
    // Has to come before loadAppearances(), which in this mode changes existing types and creates
    // none.
    ASSERT_TRUE(g_things.loadDat("/things/Quelra"));

    pb::Appearances set;
    // 300 has no legacy type. It is logged and passed over, and the load still succeeds.
    for (const uint32_t id : { 100u, 101u, 300u }) {
        auto& flags = *addObject(set, id).mutable_flags();
        flags.set_take(true);
        flags.mutable_market()->set_name("protobuf name");
    }
    write("things/appearances.dat", serialize(set));
    // The path names the file without its extension, not a directory, and no catalogue is
    // involved.
    ASSERT_TRUE(g_things.loadAppearances("/things/appearances"));
    EXPECT_TRUE(type(100).isPickupable());
    EXPECT_TRUE(type(100).isStackable()) << "the legacy flags stay";
    // Both sources carry a market name for 100 and the legacy one is kept; 101 has none, so the
    // protobuf name is used there.
    EXPECT_EQ(type(100).getMarketData().name, "legacy name");
    EXPECT_EQ(g_things.getCyclopediaItemName(100), "legacy name");
    EXPECT_EQ(type(101).getMarketData().name, "protobuf name");
    EXPECT_EQ(type(101).getSprites().size(), 1u) << "the legacy frame groups stay";
    EXPECT_EQ(type(101).getAnimationPhases(), 1);
    EXPECT_TRUE(logged("Invalid thing type client id 300 in category 0"));

    write("things/appearances.dat", "\x0a\xff\xff");
    EXPECT_FALSE(g_things.loadAppearances("/things/appearances"));
    EXPECT_TRUE(logged("Failed to load '/things/appearances' (Appearances): Couldn't parse appearances.dat."));
}

// Follows races from staticdata.dat into the registry, then the proficiency file and the things
// that refer to it, which depend on a feature being on.
TEST_F(AppearancesTest, StaticDataRacesAndProficiencies)
{
    vantorel::protobuf::staticdata::Staticdata data;
    auto* rat = data.add_monsters();
    rat->set_raceid(21);
    rat->set_name("Rat");
    rat->set_category(3);
    rat->mutable_outfit()->set_looktype(21);
    rat->mutable_outfit()->set_lookaddons(1);
    rat->mutable_outfit()->mutable_colors()->set_head(19);
    rat->mutable_outfit()->mutable_colors()->set_body(20);
    rat->mutable_outfit()->mutable_colors()->set_legs(30);
    rat->mutable_outfit()->mutable_colors()->set_feet(40);
    // This one has no category, so that an unset category can be told from a set one, and it has
    // both a look type and a look item.
    auto* sword = data.add_monsters();
    sword->set_raceid(22);
    sword->set_name("Living Sword");
    sword->mutable_outfit()->set_looktype(9);
    sword->mutable_outfit()->set_lookitem(3264);
    // Left without an outfit on purpose, to see what a boss gets in its place.
    auto* boss = data.add_bosses();
    boss->set_raceid(900);
    boss->set_name("Rat King");
    // The file as the game's tools write it, by field number.
    EXPECT_EQ(hexOf(data.SerializeAsString()), "0a 19 08 15 12 03 52 61 74 1a 0e 08 15 12 08 08 13 10 14 18 1e 20 28 18 01 20 03 "
                                               "0a 17 08 16 12 0c 4c 69 76 69 6e 67 20 53 77 6f 72 64 1a 05 08 09 20 c0 19 "
                                               "22 0d 08 84 07 12 08 52 61 74 20 4b 69 6e 67");

    pb::Appearances set;
    addObject(set, 100).mutable_flags()->mutable_proficiency()->set_proficiency_id(7);
    addObject(set, 101);
    writeSet(set, { { "proficiencies", "proficiencies.json" } });
    write("assets/staticdata.dat", serialize(data));

    ASSERT_TRUE(g_things.loadStaticData("/assets/")) << lines().back();
    // Monsters and bosses share one list: 2 + 1.
    ASSERT_EQ(g_things.getRaces().size(), 3u);
    const RaceType& first = g_things.getRaceData(21);
    EXPECT_EQ(first.name, "Rat");
    EXPECT_TRUE(first.hasCategory);
    EXPECT_FALSE(first.boss);
    EXPECT_EQ(first.outfit.getId(), 21);
    EXPECT_EQ(first.outfit.getAddons(), 1);
    EXPECT_EQ(first.outfit.getHead(), 19);
    EXPECT_EQ(first.outfit.getBody(), 20);
    EXPECT_EQ(first.outfit.getLegs(), 30);
    EXPECT_EQ(first.outfit.getFeet(), 40);
    EXPECT_EQ(g_things.getRaceData(22).outfit.getAuxId(), 3264);
    // The look item wins: its number becomes the auxiliary id, and the look type 9 is dropped.
    EXPECT_EQ(g_things.getRaceData(22).outfit.getId(), 0);
    EXPECT_FALSE(g_things.getRaceData(22).hasCategory);
    // Without an outfit the creature has the empty one.
    const Outfit& bossOutfit = g_things.getRaceData(900).outfit;
    EXPECT_TRUE(g_things.getRaceData(900).boss);
    EXPECT_EQ(std::tuple(bossOutfit.getId(), bossOutfit.getAuxId(), bossOutfit.getAddons(), bossOutfit.getHead(), bossOutfit.getBody(),
                         bossOutfit.getLegs(), bossOutfit.getFeet()),
              std::tuple(0, 0, 0, 0, 0, 0, 0));
    // An unknown race id yields an entry with raceId 0, so callers can test for that.
    EXPECT_EQ(g_things.getRaceData(5).raceId, 0u);
    EXPECT_EQ(g_things.getRacesByName("").size(), 3u);
    // The search matches part of a name, so "Rat" also finds "Rat King". It heeds case, as the
    // next check shows.
    EXPECT_EQ(g_things.getRacesByName("Rat").size(), 2u);
    EXPECT_TRUE(g_things.getRacesByName("rat").empty());

    // Proficiencies only with feature 135.
    write("assets/proficiencies.json", "{}");
    // The file exists and the catalogue may name it, yet it is refused while the feature is off.
    // Hence the feature is enabled before the same call is made again.
    EXPECT_FALSE(g_things.resolveProficienciesFile("/assets/"));
    EXPECT_EQ(g_things.getProficienciesFile(), "");
    g_game.enableFeature(Zel::GameWeaponProficiency);
    EXPECT_TRUE(g_things.resolveProficienciesFile("/assets/"));
    EXPECT_EQ(g_things.getProficienciesFile(), "/assets/proficiencies.json");
    ASSERT_TRUE(g_things.loadAppearances("/assets/"));
    // Object 101 has no proficiency yet, so 100 is alone in the list.
    ASSERT_EQ(g_things.getProficiencyThings().size(), 1u);
    EXPECT_EQ(g_things.getProficiencyThings()[0]->getId(), 100);
    // A new set is looked at again.
    set.mutable_object(1)->mutable_flags()->mutable_proficiency()->set_proficiency_id(8);
    writeSet(set, { { "proficiencies", "proficiencies.json" } });
    ASSERT_TRUE(g_things.loadAppearances("/assets/"));
    // Index 1 of the set is object 101, which has just been given an id. The list must be built
    // again after a load, or it would still hold one thing.
    EXPECT_EQ(g_things.getProficiencyThings().size(), 2u);
    g_game.disableFeature(Zel::GameWeaponProficiency);
    EXPECT_EQ(g_things.getProficienciesFile(), "");

    // The outfit numbers are signed: a negative look type as the tools write it (ten bytes) reads back negative.
    vantorel::protobuf::staticdata::Staticdata negative;
    // The length 15 is passed because the bytes are raw data. 0a 0d opens a monster of 13 bytes,
    // 1a 0b its outfit of 11, and 08 the look type, whose ten bytes encode -2.
    ASSERT_TRUE(negative.ParseFromString(std::string("\x0a\x0d\x1a\x0b\x08\xfe\xff\xff\xff\xff\xff\xff\xff\xff\x01", 15)));
    // Widened to 64 bits before comparing: an unsigned 32-bit field would give 4294967294 here
    // instead of -2.
    EXPECT_EQ(static_cast<int64_t>(negative.monsters(0).outfit().looktype()), -2);

    write("assets/staticdata.dat", "\x0a\xff");
    EXPECT_FALSE(g_things.loadStaticData("/assets/"));
    EXPECT_TRUE(logged("Failed to load '/assets/' (StaticData): Couldn't parse staticdata lib."));
}
