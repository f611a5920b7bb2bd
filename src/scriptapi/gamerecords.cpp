// Script tables of the game records: one push per record and, for the records that cross
// both ways, one reader.
#include "assets/declarations.h"
#include "assets/thingtypemanager.h"
#include "script/luainterface.h"
#include "session/game.h"
#include "session/records.h"
#include "world/outfit.h"
#include "world/position.h"

namespace {

// The outfit push and its reader both ask for the current feature state, so a table made while a
// feature was on and read while it is off has those keys ignored.
bool has(Zel::GameFeature feature) { return g_game.getFeature(feature); }

// Reads table[key] at an absolute index as popInteger does: numbers truncated, numeric
// strings converted, anything else 0.
int readInteger(int table, const char* key)
{
    g_lua.getField(key, table);
    return g_lua.popInteger();
}

// getField pushes one value and popString removes it, so the stack is as high afterwards as before
// and a caller can read several keys in a row.
std::string readString(int table, const char* key)
{
    g_lua.getField(key, table);
    return g_lua.popString();
}

// The value must lie directly above its table, because setField takes it off the top and stores it
// in the table below. Plain numbers have no argument-dependent lookup, so the push_luavalue
// overloads for them must be declared before this template.
template<typename T> void setInteger(const char* key, T value)
{
    push_luavalue(value);
    g_lua.setField(key);
}

void setString(const char* key, const std::string& value)
{
    g_lua.pushString(value);
    g_lua.setField(key);
}

// Turns an index counted from the top into one counted from the bottom, which stays right when
// more values are pushed. With five values on the stack, -1 becomes 5 and -2 becomes 4; positive
// indexes and pseudo-indexes from LUA_REGISTRYINDEX down pass through unchanged.
int absolute(int index) { return index < 0 && index > LUA_REGISTRYINDEX ? g_lua.getTop() + index + 1 : index; }

} // namespace

int push_luavalue(const Position& position)
{
    // An invalid position reaches scripts as nil. Handing that nil back makes the reader below
    // return false and leave its target untouched.
    if (!position.isValid()) {
        g_lua.pushNil();
        return 1;
    }
    g_lua.createTable(0, 3);
    setInteger("x", position.x);
    setInteger("y", position.y);
    setInteger("z", position.z);
    return 1;
}

bool luavalue_cast(int index, Position& position)
{
    // The type check comes before the first write, so after a false return the target still holds
    // its old value. The other readers keep this order too.
    if (!g_lua.isTable(index))
        return false;
    const int table = absolute(index);
    position.x = readInteger(table, "x");
    position.y = readInteger(table, "y");
    // Only the low eight bits survive the cast: 263 becomes 7 and -1 becomes 255.
    position.z = static_cast<uint8_t>(readInteger(table, "z"));
    return true;
}

int push_luavalue(const Outfit& outfit)
{
    g_lua.createTable(0, 13);
    setInteger("type", outfit.getId());
    setInteger("auxType", outfit.getAuxId());
    // The key of a disabled feature is left out, not set to 0, so a script sees nil. The 13 slots
    // reserved above are the count with every feature on.
    if (has(Zel::GameOutfitAddons))
        setInteger("addons", outfit.getAddons());
    setInteger("head", outfit.getHead());
    setInteger("body", outfit.getBody());
    setInteger("legs", outfit.getLegs());
    setInteger("feet", outfit.getFeet());
    if (has(Zel::GameMounts))
        setInteger("mount", outfit.getMount());
    if (has(Zel::GameFamiliars))
        setInteger("familiar", outfit.getFamiliar());
    if (has(Zel::GameOutfitExtensions)) {
        setInteger("wings", outfit.getWings());
        setInteger("effects", outfit.getEffects());
        setInteger("auras", outfit.getAuras());
        setString("shaders", outfit.getShader());
    }
    return 1;
}

bool luavalue_cast(int index, Outfit& outfit)
{
    if (!g_lua.isTable(index))
        return false;
    const int table = absolute(index);
    outfit.setId(static_cast<uint16_t>(readInteger(table, "type")));
    outfit.setAuxId(static_cast<uint16_t>(readInteger(table, "auxType")));
    // With the feature off the setter is skipped and the outfit keeps the addons it had; the other
    // gated fields below behave alike. An ungated key that is missing reads as 0 and overwrites
    // the old value.
    if (has(Zel::GameOutfitAddons))
        outfit.setAddons(static_cast<uint8_t>(readInteger(table, "addons")));
    outfit.setHead(static_cast<uint8_t>(readInteger(table, "head")));
    outfit.setBody(static_cast<uint8_t>(readInteger(table, "body")));
    outfit.setLegs(static_cast<uint8_t>(readInteger(table, "legs")));
    outfit.setFeet(static_cast<uint8_t>(readInteger(table, "feet")));
    if (has(Zel::GameMounts))
        outfit.setMount(static_cast<uint16_t>(readInteger(table, "mount")));
    if (has(Zel::GameFamiliars))
        outfit.setFamiliar(static_cast<uint16_t>(readInteger(table, "familiar")));
    if (has(Zel::GameOutfitExtensions)) {
        outfit.setWings(static_cast<uint16_t>(readInteger(table, "wings")));
        outfit.setEffects(static_cast<uint16_t>(readInteger(table, "effects")));
        outfit.setAuras(static_cast<uint16_t>(readInteger(table, "auras")));
        outfit.setShader(readString(table, "shaders"));
    }
    return true;
}

int push_luavalue(const Light& light)
{
    g_lua.createTable(0, 2);
    setInteger("color", light.color);
    setInteger("intensity", light.intensity);
    return 1;
}

bool luavalue_cast(int index, Light& light)
{
    if (!g_lua.isTable(index))
        return false;
    const int table = absolute(index);
    // A table with just one of the two keys still succeeds, and the other field becomes 0. An
    // intensity of 300 wraps to 44.
    light.color = static_cast<uint8_t>(readInteger(table, "color"));
    light.intensity = static_cast<uint8_t>(readInteger(table, "intensity"));
    return true;
}

int push_luavalue(const MarketData& data)
{
    g_lua.createTable(0, 6);
    setInteger("category", data.category);
    setString("name", data.name);
    setInteger("requiredLevel", data.requiredLevel);
    setInteger("restrictVocation", data.restrictVocation);
    setInteger("showAs", data.showAs);
    setInteger("tradeAs", data.tradeAs);
    return 1;
}

bool luavalue_cast(int index, MarketData& data)
{
    if (!g_lua.isTable(index))
        return false;
    const int table = absolute(index);
    // The category keeps eight bits and the other numbers sixteen, so a tradeAs of 65537 arrives
    // as 1.
    data.category = static_cast<uint8_t>(readInteger(table, "category"));
    data.name = readString(table, "name");
    data.requiredLevel = static_cast<uint16_t>(readInteger(table, "requiredLevel"));
    data.restrictVocation = static_cast<uint16_t>(readInteger(table, "restrictVocation"));
    data.showAs = static_cast<uint16_t>(readInteger(table, "showAs"));
    data.tradeAs = static_cast<uint16_t>(readInteger(table, "tradeAs"));
    return true;
}

int push_luavalue(const std::vector<NPCData>& list)
{
    g_lua.createTable(static_cast<int>(list.size()), 0);
    int i = 1;
    for (const auto& npc : list) {
        g_lua.createTable(0, 6);
        setString("name", npc.name);
        setString("location", npc.location);
        setInteger("salePrice", npc.salePrice);
        setInteger("buyPrice", npc.buyPrice);
        setInteger("currencyObjectTypeId", npc.currencyObjectTypeId);
        setString("currencyQuestFlagDisplayName", npc.currencyQuestFlagDisplayName);
        // Moves the finished entry off the stack into slot i, which puts the outer list back on
        // top for the next one. An empty vector gives an empty table, not nil.
        g_lua.rawSeti(i++);
    }
    return 1;
}

// Appends to whatever the vector already holds. Entries come in the order Lua's next visits them,
// which the language does not promise to be 1, 2, 3.
bool luavalue_cast(int index, std::vector<NPCData>& list)
{
    if (!g_lua.isTable(index))
        return false;
    const int table = absolute(index);
    // A nil key asks next for the first pair; later steps use up the old key and push the
    // following key with its value on top.
    g_lua.pushNil();
    while (g_lua.next(table)) {
        if (g_lua.isTable(-1)) {
            const int entry = g_lua.getTop();
            NPCData npc;
            npc.name = readString(entry, "name");
            npc.location = readString(entry, "location");
            npc.salePrice = static_cast<uint32_t>(readInteger(entry, "salePrice"));
            npc.buyPrice = static_cast<uint32_t>(readInteger(entry, "buyPrice"));
            npc.currencyObjectTypeId = static_cast<uint32_t>(readInteger(entry, "currencyObjectTypeId"));
            npc.currencyQuestFlagDisplayName = readString(entry, "currencyQuestFlagDisplayName");
            list.push_back(std::move(npc));
        }
        // Drops the value but keeps the key, which next needs to find the following pair. Values
        // that are not tables also come through here, so they are skipped with the stack in order.
        g_lua.pop();
    }
    return true;
}

int push_luavalue(const RaceType& race)
{
    g_lua.createTable(0, 6);
    setInteger("raceId", race.raceId);
    setString("name", race.name);
    // The outfit table is built on top of the race table, and the setField after it moves it
    // inside. Its set of keys depends on the enabled features.
    push_luavalue(race.outfit);
    g_lua.setField("outfit");
    // Written even when hasCategory is false, so a script has to test that flag before it relies
    // on the number.
    setInteger("category", race.category);
    g_lua.pushBoolean(race.hasCategory);
    g_lua.setField("hasCategory");
    g_lua.pushBoolean(race.boss);
    g_lua.setField("boss");
    return 1;
}

int push_luavalue(const UnjustifiedPoints& points)
{
    g_lua.createTable(0, 7);
    setInteger("killsDay", points.killsDay);
    setInteger("killsDayRemaining", points.killsDayRemaining);
    setInteger("killsWeek", points.killsWeek);
    setInteger("killsWeekRemaining", points.killsWeekRemaining);
    setInteger("killsMonth", points.killsMonth);
    setInteger("killsMonthRemaining", points.killsMonthRemaining);
    setInteger("skullTime", points.skullTime);
    return 1;
}

bool luavalue_cast(int index, UnjustifiedPoints& points)
{
    if (!g_lua.isTable(index))
        return false;
    const int table = absolute(index);
    // Keeps the low byte of each value, so 255 is the largest count that survives and 256 reads as
    // 0.
    const auto field = [table](const char* key) { return static_cast<uint8_t>(readInteger(table, key)); };
    points.killsDay = field("killsDay");
    points.killsDayRemaining = field("killsDayRemaining");
    points.killsWeek = field("killsWeek");
    points.killsWeekRemaining = field("killsWeekRemaining");
    points.killsMonth = field("killsMonth");
    points.killsMonthRemaining = field("killsMonthRemaining");
    points.skullTime = field("skullTime");
    return true;
}

bool luavalue_cast(int index, GemData& gem)
{
    if (!g_lua.isTable(index))
        return false;
    const int table = absolute(index);
    const auto field = [table](const char* key) { return static_cast<uint8_t>(readInteger(table, key)); };
    gem.gemID = static_cast<uint16_t>(readInteger(table, "gemID"));
    // This goes through the integer reader, so a script has to pass a number such as 1; a Lua
    // boolean reads as 0.
    gem.locked = field("locked");
    gem.gemDomain = field("gemDomain");
    gem.gemType = field("gemType");
    gem.lesserBonus = field("lesserBonus");
    gem.regularBonus = field("regularBonus");
    gem.supremeBonus = field("supremeBonus");
    return true;
}

int push_luavalue(const Vip& vip)
{
    g_lua.createTable(0, 6);
    setString("name", vip.name);
    setInteger("status", vip.status);
    setString("description", vip.description);
    setInteger("iconId", vip.iconId);
    g_lua.pushBoolean(vip.notifyLogin);
    g_lua.setField("notifyLogin");
    push_luavalue(vip.groups);
    g_lua.setField("groups");
    return 1;
}

int push_luavalue(const NpcChatWindowData& data)
{
    g_lua.createTable(0, 2);
    push_luavalue(data.npcIds);
    g_lua.setField("npcIds");
    // Up to three tables are now stacked: window, button list and button. Each rawSeti removes a
    // button and the last setField removes the list, so only the window table remains, matching
    // the returned 1.
    g_lua.createTable(static_cast<int>(data.buttons.size()), 0);
    int index = 1;
    for (const NpcButton& button : data.buttons) {
        g_lua.createTable(0, 2);
        setInteger("id", button.id);
        setString("text", button.text);
        g_lua.rawSeti(index++);
    }
    g_lua.setField("buttons");
    return 1;
}
