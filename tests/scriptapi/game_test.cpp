/*
 * Checks how session and world data cross between C++ and Lua, and how the bound functions behave
 * when scripts call them. Records are pushed onto the Lua stack and read as tables, or Lua tables
 * are cast back into C++ records, so key names, missing values and refused types are each pinned
 * down. Which outfit keys exist depends on the game features enabled at that moment, so tests
 * switch features between pushes. The fixtures start a new script engine for every test, but the
 * game, configuration and client singletons live on and have to be put back. The last test loads a
 * small appearance set written to files and queries its flags through several classes.
 */
#include <gtest/gtest.h>

#include "assets/declarations.h"
#include "assets/proto/appearances.pb.h"
#include "runtime/eventdispatcher.h"
#include "script/luainterface.h"
#include "scriptapi/luaeval.h"
#include "scriptapi/game.h"
#include "session/client.h"
#include "session/game.h"
#include "session/gameconfig.h"
#include "session/localplayer.h"
#include "session/records.h"
#include "support/gamefixture.h"
#include "world/creature.h"
#include "world/effect.h"
#include "world/item.h"
#include "world/missile.h"
#include "world/outfit.h"
#include "world/paperdoll.h"
#include "world/position.h"

namespace {

// Gives each test a new Lua state with the game API registered and client version 1340 set. Stack
// use follows one pattern in the tests: push or evaluate a value, cast it at index -1, then pop
// it, since the cast leaves it in place.
class GameApiTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        g_dispatcher.init();
        g_lua.init();
        scriptapi::registerGame();
        // Has to precede the version change: setClientVersion refuses a version above the last
        // supported one, and 1340 lies beyond the 740 that TearDown leaves behind.
        g_gameConfig.setLastSupportedVersion(1412);
        // Passing through 0 makes 1340 a real change whatever version was set before. A version
        // change also drops features that were enabled by hand, so none carry over from another
        // test.
        g_game.setClientVersion(0);
        g_game.setClientVersion(1340);
    }
    // The engine goes last because setClientVersion reports the change to the script callback
    // onClientVersionChange, which needs a live Lua state.
    void TearDown() override
    {
        g_game.setClientVersion(0);
        g_gameConfig.setLastSupportedVersion(740);
        g_lua.terminate();
    }

    static std::string eval(const std::string& code) { return luaeval::eval(code); }

    // The sorted keys of the table a chunk returns.
    static std::string keysOf(const std::string& code)
    {
        // The chunk is wrapped in a function so that it can use its own return statement. Its
        // table needs keys of one comparable type, as table.sort raises an error on a mix of
        // numbers and strings.
        return eval("local t = (function() " + code + " end)() local keys = {} for k in pairs(t) do keys[#keys + 1] = k end "
                    "table.sort(keys) return table.concat(keys, ',')");
    }
};

} // namespace

// Palette indices 133 and 1000 answer the same white as index 0, so an index past the end is no
// error. The minimap's lower zoom limit is set through setMixZoom, and a script finds nil under
// setMinZoom.
TEST_F(GameApiTest, GlobalFunctions)
{
    struct Case
    {
        const char* code;
        const char* expected;
    };
    // Directions: 0 is towards smaller y, 3 towards smaller x, 5 towards larger x and y. When only
    // the floor differs the angle is -1 and the direction falls back to 1. The step of 2378 by 985
    // tests the border between straight and diagonal: 985 / 2378 is 0.41421362, just above
    // tan(22.5 degrees) = 0.41421356, so it still counts as diagonal. Straight up is pi / 2, since
    // y grows downwards.
    const Case cases[] = {
        { "local c = getOutfitColor(0) return c.r .. ',' .. c.g .. ',' .. c.b .. ',' .. c.a", "255,255,255,255" },
        { "local c = getOutfitColor(1) return c.r .. ',' .. c.g .. ',' .. c.b", "255,212,191" },
        { "local c = getOutfitColor(19) return c.r .. ',' .. c.g .. ',' .. c.b", "218,218,218" },
        { "local c = getOutfitColor(91) return c.r .. ',' .. c.g .. ',' .. c.b", "254,0,255" },
        { "local c = getOutfitColor(133) return c.r .. ',' .. c.g .. ',' .. c.b", "255,255,255" },
        { "local c = getOutfitColor(1000) return c.r .. ',' .. c.g .. ',' .. c.b", "255,255,255" },
        { "return getDirectionFromPos({x = 100, y = 100, z = 7}, {x = 99, y = 100, z = 7})", "3" },
        { "return getAngleFromPos({x = 100, y = 100, z = 7}, {x = 100, y = 100, z = 3})", "-1" },
        { "return getDirectionFromPos({x = 100, y = 100, z = 7}, {x = 100, y = 100, z = 3})", "1" },
        { "return getDirectionFromPos({x = 100, y = 100, z = 7}, {x = 100, y = 99, z = 7})", "0" },
        { "return getDirectionFromPos({x = 100, y = 100, z = 7}, {x = 101, y = 101, z = 7})", "5" },
        { "return getDirectionFromPos({x = 100, y = 100, z = 7}, {x = 2478, y = 1085, z = 7})", "5" },
        { "return string.format('%.6f', getAngleFromPos({x = 100, y = 100, z = 7}, {x = 100, y = 99, z = 7}))", "1.570796" },
        { "local m = UIMinimap.create() m:setMixZoom(-3) return m:getMinZoom() .. ' ' .. m:getMaxZoom()", "-3 5" },
        { "return type(UIMinimap.create().setMinZoom) .. ' ' .. type(UIMap.create(1))", "nil userdata" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(eval(c.code), c.expected) << c.code;
    // A bound function refuses an argument of the wrong type with an error naming both types,
    // instead of going on with a default position.
    EXPECT_NE(eval("return getAngleFromPos(1, 2)").find("attempt to cast a 'number' lua value to 'Position'"), std::string::npos);
}

TEST_F(GameApiTest, OutfitTablesFollowTheFeatures)
{
    // Pushes a new outfit on every call, because the keys are chosen from the enabled features
    // when the table is built; a table pushed earlier would not change. setGlobal takes the value
    // off the stack again.
    const auto push = [] {
        Outfit outfit;
        outfit.setId(128);
        g_lua.polymorphicPush(outfit);
        g_lua.setGlobal("sample");
        return keysOf("return sample");
    };
    // The baseline at version 1340 before this test enables anything: no addons, mount, familiar
    // or extension keys.
    EXPECT_EQ(push(), "auxType,body,feet,head,legs,type");
    g_game.enableFeature(Zel::GameOutfitExtensions);
    EXPECT_EQ(push(), "auras,auxType,body,effects,feet,head,legs,shaders,type,wings");
    // Switched off again so that the following expectations show the other features without the
    // four extension keys.
    g_game.disableFeature(Zel::GameOutfitExtensions);
    g_game.enableFeature(Zel::GameFamiliars);
    EXPECT_EQ(push(), "auxType,body,familiar,feet,head,legs,type");
    g_game.enableFeature(Zel::GameMounts);
    g_game.enableFeature(Zel::GameOutfitAddons);
    // Features add up: the familiar key from the step before stays beside the two new ones.
    EXPECT_EQ(push(), "addons,auxType,body,familiar,feet,head,legs,mount,type");

    g_lua.evaluateExpression("{type = 128, head = 300, wings = 5}");
    Outfit read;
    // Set to a value the table does not mention, to show below that reading an outfit leaves the
    // category alone.
    read.setCategory(ThingCategoryEffect);
    ASSERT_TRUE(luavalue_cast(-1, read));
    g_lua.pop();
    EXPECT_EQ(read.getId(), 128);
    // The colour index is kept in 8 bits, so 300 becomes 300 - 256 = 44, and the colour itself
    // must be the one of the stored index.
    EXPECT_EQ(read.getHead(), 44);
    EXPECT_EQ(read.getHeadColor(), Outfit::getColor(44));
    EXPECT_EQ(read.getWings(), 0) << "feature 118 is off";
    EXPECT_EQ(read.getCategory(), ThingCategoryEffect);

    // Keys of features that are off are neither read nor changed.
    g_game.disableFeature(Zel::GameOutfitAddons);
    // Addons and mounts were enabled further up, so both have to go off before the table with
    // those keys is read.
    g_game.disableFeature(Zel::GameMounts);
    g_lua.evaluateExpression("{type = 128, addons = 1, mount = 2}");
    // Starts with values that differ from those in the table (3 against 1, 9 against 2), so a key
    // read by mistake would show.
    Outfit kept;
    kept.setAddons(3);
    kept.setMount(9);
    ASSERT_TRUE(luavalue_cast(-1, kept));
    g_lua.pop();
    EXPECT_EQ(kept.getAddons(), 3);
    EXPECT_EQ(kept.getMount(), 9);

    // Each extension key carries its own field.
    g_game.enableFeature(Zel::GameOutfitExtensions);
    // Four different values, so two keys that swapped their fields could not pass. The shader name
    // travels under the key "shaders".
    Outfit dressed;
    dressed.setWings(1);
    dressed.setEffects(2);
    dressed.setAuras(3);
    dressed.setShader("glow");
    g_lua.polymorphicPush(dressed);
    g_lua.setGlobal("dressed");
    EXPECT_EQ(eval("return dressed.wings .. ' ' .. dressed.effects .. ' ' .. dressed.auras .. ' ' .. dressed.shaders"), "1 2 3 glow");
}

TEST_F(GameApiTest, PositionLightMarketAndShopRecords)
{
    // The default position stands for no position and reaches scripts as nil. The next push
    // differs from it, so it stays a table even with both coordinates at 65535.
    g_lua.polymorphicPush(Position());
    EXPECT_TRUE(g_lua.isNil());
    g_lua.pop();
    g_lua.polymorphicPush(Position(65535, 65535, 7));
    EXPECT_TRUE(g_lua.isTable());
    g_lua.pop();

    // Numeric text is converted, a fraction is cut (200.9 gives 200) and the missing z becomes 0.
    g_lua.evaluateExpression("{x = '100', y = 200.9}");
    Position position;
    ASSERT_TRUE(luavalue_cast(-1, position));
    g_lua.pop();
    EXPECT_EQ(position, Position(100, 200, 0));

    Light light;
    g_lua.evaluateExpression("{color = 30, intensity = 4}");
    ASSERT_TRUE(luavalue_cast(-1, light));
    g_lua.pop();
    EXPECT_EQ(light.color, 30);
    EXPECT_EQ(light.intensity, 4);
    // A number is not a light record: the cast answers false, but the value is still on the stack
    // and has to be popped.
    g_lua.evaluateExpression("5");
    EXPECT_FALSE(luavalue_cast(-1, light));
    g_lua.pop();

    // Filled by position, so the order of the struct's fields matters: name, category, required
    // level, vocation, then showAs and tradeAs. The numbers all differ, to tell the fields apart.
    MarketData market{ "sword", 3, 20, 5, 7, 8 };
    g_lua.polymorphicPush(market);
    MarketData back;
    ASSERT_TRUE(luavalue_cast(-1, back));
    g_lua.pop();
    EXPECT_EQ(back.name, "sword");
    EXPECT_EQ(back.category, 3);
    EXPECT_EQ(back.requiredLevel, 20);
    EXPECT_EQ(back.restrictVocation, 5);
    EXPECT_EQ(back.showAs, 7);
    EXPECT_EQ(back.tradeAs, 8);

    // Begins with one entry to show that the cast replaces the list's contents: the size
    // afterwards is 3, not 4.
    std::vector<NPCData> list{ NPCData{ "old", "", 0, 0, 0, "" } };
    // The 5 in the middle is not a record, yet it keeps its place, so 'b' is found at index 2 and
    // the cast as a whole succeeds.
    g_lua.evaluateExpression("{{name = 'a', buyPrice = 7}, 5, {name = 'b'}}");
    ASSERT_TRUE(luavalue_cast(-1, list));
    g_lua.pop();
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[1].name, "a");
    EXPECT_EQ(list[1].buyPrice, 7u);
    EXPECT_EQ(list[2].name, "b");

    // Pushed, each entry keeps its own prices and the list its order.
    g_lua.polymorphicPush(std::vector<NPCData>{ NPCData{ "Tom", "Port", 12, 34, 3031, "coins" }, NPCData{ "Ann", "", 5, 0, 0, "" } });
    // Reads the pushed list back through the same cast. Sale price 12 comes before buy price 34 in
    // the record, which makes an exchange of the two visible.
    std::vector<NPCData> pushed;
    ASSERT_TRUE(luavalue_cast(-1, pushed));
    g_lua.pop();
    ASSERT_EQ(pushed.size(), 2u);
    EXPECT_EQ(pushed[0].name, "Tom");
    EXPECT_EQ(pushed[0].location, "Port");
    EXPECT_EQ(pushed[0].salePrice, 12u);
    EXPECT_EQ(pushed[0].buyPrice, 34u);
    EXPECT_EQ(pushed[0].currencyObjectTypeId, 3031u);
    EXPECT_EQ(pushed[0].currencyQuestFlagDisplayName, "coins");
    EXPECT_EQ(pushed[1].name, "Ann");
}

// A race of the static data, and the category tree: a category with a parent lists no
// sub-categories, whatever it holds, so the nesting stops below the top level.
TEST_F(GameApiTest, RaceAndStoreCategoryTables)
{
    RaceType race;
    race.raceId = 7;
    race.category = 2;
    race.name = "rat";
    race.outfit.setId(21);
    race.hasCategory = true;
    g_lua.polymorphicPush(race);
    g_lua.setGlobal("race");
    // "boss" is listed although the test never sets it: an unset flag reaches scripts as false,
    // not as a missing key.
    EXPECT_EQ(keysOf("return race"), "boss,category,hasCategory,name,outfit,raceId");
    // The nested outfit follows the same feature rule as one pushed alone, so "wings" is nil while
    // the extensions are off.
    EXPECT_EQ(eval("return race.raceId .. ' ' .. race.category .. ' ' .. race.name .. ' ' .. race.outfit.type .. ' ' .. "
                   "tostring(race.hasCategory) .. ' ' .. tostring(race.boss) .. ' ' .. tostring(race.outfit.wings)"),
              "7 2 rat 21 true false nil");

    // Built from the bottom up because each list holds copies: "leaf" has to be complete before it
    // goes into "sub", and "sub" before it goes into "top". A change made afterwards would not
    // reach the copy.
    StoreCategory leaf;
    leaf.name = "Leaf";
    leaf.parent = "Sub";
    StoreCategory sub;
    sub.name = "Sub";
    sub.parent = "Top";
    sub.subCategories = { leaf };
    StoreCategory top;
    top.name = "Top";
    top.subCategories = { sub };
    g_lua.polymorphicPush(top);
    g_lua.setGlobal("top");
    // A category without a parent has no "parent" key at all, whereas "sub" below answers its
    // parent's name.
    EXPECT_EQ(keysOf("return top"), "icons,name,state,subCategories");
    // "sub" does hold "leaf" in C++, but it has a parent, so its pushed list is empty and
    // #s.subCategories is 0.
    EXPECT_EQ(eval("local s = top.subCategories[1] return #top.subCategories .. ' ' .. s.name .. ' ' .. s.parent .. ' ' .. #s.subCategories"),
              "1 Sub Top 0");
}

// Each key of a two-way record carries its own field, under the name scripts read; a round trip
// alone would not notice a key misspelt or two fields crossed alike both ways.
TEST_F(GameApiTest, TwoWayRecordsPushEachFieldUnderItsOwnKey)
{
    // Writes the table out as sorted key=value pairs, so a misspelt key, an extra one or a crossed
    // field changes the text. "path" picks the table to list, for example record[1] for the first
    // entry of a pushed vector.
    const auto pushed = [](const auto& record, const char* path) {
        g_lua.polymorphicPush(record);
        g_lua.setGlobal("record");
        return eval(std::string("local t = ") + path + " local out = {} for k, v in pairs(t) do out[#out + 1] = k .. '=' .. tostring(v) end "
                    "table.sort(out) return table.concat(out, ',')");
    };
    EXPECT_EQ(pushed(MarketData{ "sword", 3, 20, 5, 7, 8 }, "record"),
              "category=3,name=sword,requiredLevel=20,restrictVocation=5,showAs=7,tradeAs=8");
    // The struct holds the intensity first and the colour second, so { 4, 30 } must come out as
    // color=30 and intensity=4.
    EXPECT_EQ(pushed(Light{ 4, 30 }, "record"), "color=30,intensity=4");
    // The initialisers run day, week, month, each followed by its remaining count, with the skull
    // time last. The text is sorted by name, which puts month (5, 6) before week (3, 4).
    EXPECT_EQ(pushed(UnjustifiedPoints{ 1, 2, 3, 4, 5, 6, 7 }, "record"),
              "killsDay=1,killsDayRemaining=2,killsMonth=5,killsMonthRemaining=6,killsWeek=3,killsWeekRemaining=4,skullTime=7");
    EXPECT_EQ(pushed(GemData{ 600, 1, 2, 3, 4, 5, 6 }, "record"),
              "gemDomain=2,gemID=600,gemType=3,lesserBonus=4,locked=1,regularBonus=5,supremeBonus=6");
    EXPECT_EQ(pushed(std::vector<NPCData>{ NPCData{ "Tom", "Port", 12, 34, 3031, "coins" } }, "record[1]"),
              "buyPrice=34,currencyObjectTypeId=3031,currencyQuestFlagDisplayName=coins,location=Port,name=Tom,salePrice=12");
    // The negative y shows that coordinates are pushed as signed numbers and do not wrap.
    EXPECT_EQ(pushed(Position(5, -6, 7), "record"), "x=5,y=-6,z=7");
}

TEST_F(GameApiTest, TwoWayRecordsRoundTripAndRefuseWhatIsNotATable)
{
    // Every field has its own value, so the comparison after the round trip fails if one is lost
    // or lands in another.
    const UnjustifiedPoints points{ 1, 2, 3, 4, 5, 6, 7 };
    g_lua.polymorphicPush(points);
    UnjustifiedPoints pointsBack;
    ASSERT_TRUE(luavalue_cast(-1, pointsBack));
    g_lua.pop();
    EXPECT_EQ(pointsBack, points);
    const GemData gem{ 600, 1, 2, 3, 4, 5, 6 };
    g_lua.polymorphicPush(gem);
    GemData gemBack;
    ASSERT_TRUE(luavalue_cast(-1, gemBack));
    g_lua.pop();
    EXPECT_EQ(gemBack, gem);

    // Readers give zeros for an empty table and leave the record alone for anything else.
    g_lua.evaluateExpression("{}");
    // Starts away from zero, so that the zeros expected afterwards can only come from the cast.
    Position origin(5, 5, 5);
    ASSERT_TRUE(luavalue_cast(-1, origin));
    // One empty table serves both casts: read as a position it gives zeros, read as a list it
    // gives no entries.
    std::vector<NPCData> none;
    ASSERT_TRUE(luavalue_cast(-1, none));
    g_lua.pop();
    EXPECT_EQ(origin, Position(0, 0, 0));
    EXPECT_TRUE(none.empty());
    g_lua.evaluateExpression("'red'");
    // A copy of the filled record, to show that the refused cast writes nothing into it before it
    // answers false.
    GemData untouched = gem;
    EXPECT_FALSE(luavalue_cast(-1, untouched));
    EXPECT_FALSE(luavalue_cast(-1, none));
    g_lua.pop();
    EXPECT_EQ(untouched, gem);

    // Through bound functions a value that is not a table is a clear script error.
    struct Case
    {
        const char* code;
        const char* error;
    };
    const Case cases[] = {
        { "Creature.create():setOutfit(5)", "attempt to cast a 'number' lua value to 'Outfit'" },
        { "g_game.changeOutfit('red')", "attempt to cast a 'string' lua value to 'Outfit'" },
        { "return getDirectionFromPos(nil, {x = 1, y = 1, z = 7})", "attempt to cast a 'nil' lua value to 'Position'" },
    };
    // The failure text calls eval again, so on a mismatch the chunk runs a second time. Cases
    // added here should give the same answer when repeated.
    for (const auto& c : cases)
        EXPECT_NE(eval(c.code).find(c.error), std::string::npos) << c.code << ": " << eval(c.code);
    // An empty table is still a table: it is accepted, and the missing keys read as 0.
    EXPECT_EQ(eval("local c = Creature.create() c:setOutfit({}) return c:getOutfit().type .. ' ' .. c:getOutfit().head"), "0 0");
}

// The character statistics keep their fractions, and their lists are tables even when empty.
TEST_F(GameApiTest, CyclopediaStatisticsKeepFractionsAndEmptyLists)
{
    CyclopediaCharacterOffenceStats offence;
    // 0.125, like the 2.5 and 0.75 used below, has an exact binary form, so its text has no
    // rounding in it and would show a cut to a whole number.
    offence.critChanceTotal = 0.125;
    g_lua.polymorphicPush(offence);
    g_lua.setGlobal("offence");
    EXPECT_EQ(eval("return offence.critChanceTotal"), "0.125");
    // Counts the keys that hold a table with nothing in it. next returns nil for an empty table,
    // and a list pushed as nil would fail the type check and lower the count below 9.
    EXPECT_EQ(eval("local n = 0 for _, key in ipairs({'perfectShotDamage', 'weaponAccuracy', 'damageSpecificTargets', 'damageElements', "
                   "'critDamageElements', 'extraDamageSkills', 'extraDamageSpells', 'extraHealingSpells', 'elementalPierce'}) do "
                   "if type(offence[key]) == 'table' and next(offence[key]) == nil then n = n + 1 end end return n"),
              "9");

    CyclopediaCharacterDefenceStats defence;
    defence.magicShieldCapacityPercent = 2.5;
    g_lua.polymorphicPush(defence);
    g_lua.setGlobal("defence");
    EXPECT_EQ(eval("return defence.magicShieldCapacityPercent .. ' ' .. type(defence.resistances)"), "2.5 table");

    CyclopediaCharacterMiscStats misc;
    // The initialiser gives spell id, type and value in that order. The three lists left unset
    // still answer #, which would be an error on nil.
    misc.wheelAugments = { { 5, 2, 0.75 } };
    g_lua.polymorphicPush(misc);
    g_lua.setGlobal("misc");
    EXPECT_EQ(eval("local a = misc.wheelAugments[1] return a.spellId .. ' ' .. a.type .. ' ' .. a.value .. ' ' .. "
                   "#misc.weaponProficiencyAugments .. ' ' .. #misc.equippedAugments .. ' ' .. #misc.concoctions"),
              "5 2 0.75 0 0 0");
}

TEST_F(GameApiTest, SessionAndThingTypeFunctions)
{
    // Lowers the limit that the fixture raised, so that the first attempt at version 760 is
    // refused.
    g_gameConfig.setLastSupportedVersion(740);
    g_game.setClientVersion(0);
    // Installed after the switch to version 0, so the list records only changes that the following
    // chunks cause.
    g_lua.runBuffer("changes = {} g_game.onClientVersionChange = function(v) changes[#changes + 1] = v end", "setup");
    EXPECT_NE(eval("g_game.setClientVersion(760)").find("Client version 760 not supported"), std::string::npos);
    // The same version succeeds once the limit is 1340. Feature 18, enabled just before, is off
    // again because a version change resets the features. The single entry in "changes" also shows
    // that the refused attempt reported nothing.
    EXPECT_EQ(eval("g_gameConfig.setLastSupportedVersion(1340) g_game.enableFeature(18) g_game.setClientVersion(760) "
                   "return g_game.getClientVersion() .. ' ' .. tostring(g_game.getFeature(18)) .. ' ' .. #changes .. ' ' .. changes[1]"),
              "760 false 1 760");
    // Setting the protocol version it already has is not a change, so the second call does not
    // reach the callback.
    EXPECT_EQ(eval("protocols = {} g_game.onProtocolVersionChange = function(v) protocols[#protocols + 1] = v end "
                   "g_game.setProtocolVersion(760) g_game.setProtocolVersion(760) return #protocols .. ' ' .. protocols[1]"),
              "1 760");
    // Feature number 137 lies past the end of the feature set; the bitset's range check surfaces
    // as a script error instead of reading outside it.
    EXPECT_NE(eval("return g_game.getFeature(137)").find("bitset test argument out of range"), std::string::npos);
    EXPECT_EQ(eval("return g_game.getOs()"), "10");
    EXPECT_EQ(eval("g_game.enableTileThingLuaCallback(true) return g_game.isTileThingLuaCallbackEnabled()"), "true");
    EXPECT_EQ(eval("return g_gameConfig.getSpriteSize()"), "32");

    // Pins the defaults of a type made by a script without loaded data, such as a width of -1 and
    // an empty sprite list.
    EXPECT_EQ(eval("local t = ThingType.create() return t:getCategory() .. ' ' .. t:getSize().width .. ' ' .. t:getLight().color .. ' ' .. "
                   "tostring(t:isGround()) .. ' ' .. #t:getSprites() .. ' ' .. t:getMarketData().requiredLevel"),
              "4 -1 215 false 0 0");
    // The setter takes the opposite sense of the stored flag: setPathable(false) switches on
    // attribute 15, which isNotPathable reads.
    EXPECT_EQ(eval("local t = ThingType.create() t:setPathable(false) return tostring(t:isNotPathable()) .. tostring(t:hasAttribute(15))"),
              "truetrue");
    // A number outside the parameter's range is a script error naming the value, never a wrap.
    const std::pair<const char*, const char*> outOfRange[] = {
        { "return g_things.getThingType(70000, 0)", "failed to cast value 70000 to 'unsigned short'" },
        { "return Item.create(-5)", "failed to cast value -5 to 'unsigned short'" },
        { "g_game.setProtocolVersion(760) g_game.loginWorld('1', 'p', 'w', '127.0.0.1', 65536 + 7171, 'c', '', '', '')",
          "world port 72707 is outside 0 to 65535" },
        { "g_game.loginWorld('1', 'p', 'w', '127.0.0.1', -1, 'c', '', '', '')", "world port -1 is outside 0 to 65535" },
    };
    // The port 65536 + 7171 = 72707 would become 7171 if cut to 16 bits, so the error has to name
    // the full number.
    for (const auto& [code, error] : outOfRange)
        EXPECT_NE(eval(code).find(error), std::string::npos) << code << ": " << eval(code);
    // Both logins must fail before a protocol object is created, otherwise a connection would
    // outlast the test.
    EXPECT_FALSE(g_game.getProtocolGame()) << "no session was started";
    // The fixture puts the client version back by itself; the protocol version set here is reset
    // by the test.
    g_game.setProtocolVersion(0);

    // "register" makes a paperdoll under its id; a second one under the same id is refused.
    EXPECT_EQ(eval("local p = g_paperdolls.register(7, 100) return p:getId() .. ' ' .. tostring(g_paperdolls.register(7, 101))"), "7 nil");
    // The registry is a global object that outlives the test, so id 7 would otherwise stay taken.
    g_paperdolls.clear();
}

// Each transparency setter of "g_client" stores into its own setting.
TEST_F(GameApiTest, ClientAlphaSettersStoreTheirOwnSetting)
{
    // Six different values, so a setter that writes into its neighbour's slot is noticed. The -2
    // must be kept as given, not raised to 0. A chunk without a return statement answers "nil".
    EXPECT_EQ(eval("g_client.setEffectAlpha(0.125) g_client.setOwnSpellEffectAlpha(0.25) g_client.setOtherPlayerSpellEffectAlpha(0.375) "
                   "g_client.setCreatureSpellEffectAlpha(0.5) g_client.setBossAreaCreatureEffectAlpha(0.625) g_client.setMissileAlpha(-2)"),
              "nil");
    // In the order of the indices that getAlpha takes. The values are exact in binary, so
    // comparing floats for equality is sound here.
    const float expected[] = { 0.125f, 0.25f, 0.375f, 0.5f, 0.625f, -2.0f };
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(g_client.getAlpha(i), expected[i]) << i;
    }
    // g_client outlives the test, so each of the settings changed above is set to 1 again through
    // the C++ setters.
    for (const auto setter : { &Client::setEffectAlpha, &Client::setOwnSpellEffectAlpha, &Client::setOtherPlayerSpellEffectAlpha,
                               &Client::setCreatureSpellEffectAlpha, &Client::setBossAreaCreatureEffectAlpha, &Client::setMissileAlpha })
        (g_client.*setter)(1.0f);
}

// The world object classes as scripts see them: each kind answers its own kind queries and those of
// its bases, methods of a base reach the derived classes, and a few functions belong to some classes only.
TEST_F(GameApiTest, WorldObjectClassesAnswerByKind)
{
    // The variable names become Lua globals used by the chunks below. The order matters as well:
    // the vocation is set through index 4, which has to stay the local player for the cast to
    // Player to hold.
    const std::pair<const char*, ThingPtr> things[] = {
        { "creature", std::make_shared<Creature>() }, { "player", std::make_shared<Player>() },
        { "npc", std::make_shared<Npc>() },           { "monster", std::make_shared<Monster>() },
        { "localPlayer", std::make_shared<LocalPlayer>() }, { "item", Item::create(0) },
        { "effect", std::make_shared<Effect>() },     { "missile", std::make_shared<Missile>() },
    };
    for (const auto& [name, thing] : things) {
        ASSERT_TRUE(thing) << name;
        g_lua.pushObject(thing);
        g_lua.setGlobal(name);
    }
    // A player keeps a vocation of its own beside the creature's.
    std::static_pointer_cast<Player>(things[4].second)->setVocation(5);
    // Asks every object all eight kind queries and collects one letter for each yes. pairs visits
    // the queries in no fixed order, so the letters are sorted: the local player answers creature,
    // local player and player, giving "clp".
    const std::string kinds = eval(R"(
        local out = {}
        for _, name in ipairs({ 'creature', 'player', 'npc', 'monster', 'localPlayer', 'item', 'effect', 'missile' }) do
          local t = _G[name]
          local flags = ''
          for letter, query in pairs({ c = 'isCreature', p = 'isPlayer', n = 'isNpc', m = 'isMonster', l = 'isLocalPlayer',
                                       i = 'isItem', e = 'isEffect', s = 'isMissile' }) do
            if t[query](t) then flags = flags .. letter end
          end
          local sorted = {}
          for letter in flags:gmatch('.') do sorted[#sorted + 1] = letter end
          table.sort(sorted)
          out[#out + 1] = name .. ':' .. table.concat(sorted)
        end
        return table.concat(out, ' '))");
    EXPECT_EQ(kinds, "creature:c player:cp npc:cn monster:cm localPlayer:clp item:i effect:e missile:s");

    // Calls such as Creature.getVocation(localPlayer) name the class to reach the base's function,
    // where the colon form would find the derived one. The script's setVocation(3) therefore
    // changes the creature's value, while the player's own stays at the 5 set in C++. The id
    // 3000000000 is above 2147483647, so it would turn negative if it passed through a signed
    // 32-bit number.
    const std::pair<const char*, const char*> cases[] = {
        // Creature methods reach the creature kinds; Creature.create drops its arguments and makes a
        // creature that is not on the map.
        { "player:setId(7) return player:getId() .. '|' .. player:getName() .. '|' .. npc:getId() .. '|' .. localPlayer:getName()", "7||0|" },
        { "local c = Creature.create(1, 2) return tostring(c:isCreature()) .. tostring(c:isRemoved())", "truetrue" },
        { "local c = Creature.create() local before = c:getNameShader() c:setNameShader('outline') "
          "return '[' .. before .. ']' .. c:getNameShader()",
          "[]outline" },
        // Without a creature the name-shader functions touch nothing and answer the empty text.
        { "Creature.setNameShader(nil, 'outline') return '[' .. Creature.getNameShader(nil) .. ']'", "[]" },
        { "return type(creature.isDualWield) .. ' ' .. type(item.isDualWield) .. ' ' .. type(item.hasWearOut) .. ' ' .. "
          "type(item.hasWearout) .. ' ' .. type(effect.hasWearOut)",
          "nil function function function nil" },
        { "return tostring(Effect.create(1):isEffect()) .. tostring(Missile.create(2):isMissile())", "truetrue" },
        { "item:setMarked('#ff0000') return tostring(item:isMarked()) .. tostring(item:isHighlighted())", "truefalse" },
        // LocalPlayer.getVocation answers the player's vocation, Creature.getVocation the creature's.
        { "localPlayer:setVocation(3) return localPlayer:getVocation() .. ' ' .. Creature.getVocation(localPlayer)", "5 3" },
        // Thing.getId answers a creature with the creature's own id.
        { "creature:setId(3000000000) return Thing.getId(creature)", "3000000000" },
    };
    for (const auto& [code, expected] : cases)
        EXPECT_EQ(eval(code), expected) << code;
}

namespace {

// The script API over a loaded appearance set.
class ThingFlagsApiTest : public testsupport::GameTest
{
protected:
    // The base fixture goes first and the version is chosen last, once the engine and the game API
    // are ready.
    void SetUp() override
    {
        GameTest::SetUp();
        g_lua.init();
        scriptapi::registerGame();
        useVersion(1340);
    }
    // Undoes SetUp in reverse: the script engine ends before the base fixture clears up beneath
    // it.
    void TearDown() override
    {
        g_lua.terminate();
        GameTest::TearDown();
    }
};

} // namespace

// Each flag query answers its own appearance flag, through Thing, Item and ThingType alike; the
// expire and clock-expire flags of item 103 are none of them.
TEST_F(ThingFlagsApiTest, ItemsAnswerTheWearExpireAndAmmunitionFlagsOfTheirAppearance)
{
    namespace pb = vantorel::protobuf::appearances;
    pb::Appearances set;
    // Adds an appearance with one frame group and one sprite, and returns its flags for the caller
    // to set. The reference points into "set", which owns the message and has to outlive it.
    const auto flagsOf = [&set](uint32_t id) -> pb::AppearanceFlags& {
        auto& appearance = *set.add_object();
        appearance.set_id(id);
        appearance.add_frame_group()->mutable_sprite_info()->add_sprite_id(1);
        return *appearance.mutable_flags();
    };
    flagsOf(100).set_ammo(true);
    flagsOf(101).set_wearout(true);
    flagsOf(102).set_expirestop(true);
    // Carries related flags only, so a query that confused expire with expire-stop would put a
    // letter after "103:", where none is expected.
    auto& other = flagsOf(103);
    other.set_expire(true);
    other.set_clockexpire(true);
    other.set_dual_wielding(true);
    // The files must exist before loadAppearances runs; the catalogue entry is what names
    // appearances.dat as the file holding the set.
    write("assets/catalog-content.json", testsupport::assets::buildCatalog({ { "appearances", "appearances.dat" } }));
    write("assets/appearances.dat", testsupport::assets::serialize(set));
    write("assets/assets.json.sha256", std::string(64, 'a'));
    // Fatal on failure, because the checks below depend on the loaded set. Item 101, for example,
    // has only the wear-out flag and must answer w through Thing, W through Item and 2 through its
    // ThingType, giving "101:wW2".
    ASSERT_TRUE(g_things.loadAppearances("/assets/"));

    // Letters: a ammunition, w wear-out, s expire-stop; upper case through Item, digits through ThingType.
    EXPECT_EQ(luaeval::eval(R"(
        local out = {}
        for id = 100, 103 do
          local i = Item.create(id)
          local t = g_things.getThingType(id, 0)
          local function f(answer, letter) return answer and letter or '' end
          out[#out + 1] = id .. ':' .. f(Thing.isAmmo(i), 'a') .. f(Thing.hasWearout(i), 'w') .. f(Thing.hasExpireStop(i), 's')
            .. f(Item.hasWearOut(i), 'W') .. f(Item.hasExpireStop(i), 'S')
            .. f(t:isAmmo(), '1') .. f(t:hasWearOut(), '2') .. f(t:hasExpireStop(), '3')
        end
        return table.concat(out, ' '))"),
              "100:a1 101:wW2 102:sS3 103:");
    // Item.create makes an item of the given appearance; an id outside the set gives the empty id.
    EXPECT_EQ(luaeval::eval("return Item.create(102):getId() .. ' ' .. Item.create(104):getId()"), "102 0");
}
