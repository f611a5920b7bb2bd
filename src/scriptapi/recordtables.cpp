// Script tables of the records that the server messages hand to the scripts: keys are the
// records' field names; lists become arrays from 1; pairs become small keyed tables.
#include "script/luainterface.h"
#include "session/game.h"
#include "session/records.h"
#include "world/item.h"

namespace {

// Fills the table on top of the stack, one key at a time.
class Table
{
public:
    // Pushes a new table and leaves it there: no destructor pops it, so it outlives the C++ object
    // and the caller must store it or return it. Both counts only reserve room, and a table that
    // receives more keys simply grows. The parameters are in the reverse order of createTable,
    // which takes the array size first.
    Table(int records = 8, int array = 0) { g_lua.createTable(array, records); }
    // Pushes the value, then setField pops it into the table just below. The object remembers no
    // stack position, so set works only while its own table is on top; a nested table has to be
    // stored before the outer one is written again. Returning *this allows chained calls.
    template<typename V> Table& set(const char* key, const V& value)
    {
        // The overload is picked by the value's type when the template is instantiated.
        // Argument-dependent lookup then also finds the record overloads defined further down, so
        // they need no forward declaration here. A value pushed as nil leaves the key absent,
        // because Lua tables hold no nil.
        push_luavalue(value);
        g_lua.setField(key);
        return *this;
    }
    // A non-template overload wins over the template on an equal match, so a real bool lands here
    // and becomes a Lua boolean. An integer matches the template better and does not, which
    // matters because 0 counts as true in Lua.
    Table& set(const char* key, bool value)
    {
        g_lua.pushBoolean(value);
        g_lua.setField(key);
        return *this;
    }
    // A list of pairs as an array of tables with the two given keys.
    template<typename A, typename B>
    Table& pairs(const char* key, const std::vector<std::pair<A, B>>& list, const char* first, const char* second)
    {
        // The finished array is on top of the stack here and setField moves it under the key. An
        // empty list still yields an empty table, so the key is present and scripts can loop over
        // it without a nil check.
        pushPairs(list, first, second);
        g_lua.setField(key);
        return *this;
    }
    // Leaves one array on the stack and touches nothing below it, hence static. With the keys tier
    // and price, the list (1, 500), (2, 800) becomes { {tier=1, price=500}, {tier=2, price=800} }.
    // An array keeps the order of the list and any repeated first values, which a table keyed by
    // the first value would lose.
    template<typename A, typename B>
    static void pushPairs(const std::vector<std::pair<A, B>>& list, const char* first, const char* second)
    {
        g_lua.createTable(static_cast<int>(list.size()), 0);
        int index = 0;
        for (const auto& [a, b] : list) {
            // The temporary dies at the end of the statement but its Lua table stays on top of the
            // stack, where rawSeti takes it into the array below. Index goes up before use, so the
            // first entry gets key 1.
            Table(2).set(first, a).set(second, b);
            g_lua.rawSeti(++index);
        }
    }
};

} // namespace

// The return value of every push_luavalue here is the number of values left on the stack, one
// table each time. The lists are built by hand while the outer table waits beneath them.
int push_luavalue(const BlessDialogData& v)
{
    Table t(13);
    t.set("totalBless", v.totalBless);
    g_lua.createTable(static_cast<int>(v.blesses.size()), 0);
    int i = 0;
    for (const auto& b : v.blesses) {
        Table(3).set("blessBitwise", b.blessBitwise).set("playerBlessCount", b.playerBlessCount).set("store", b.store);
        g_lua.rawSeti(++i);
    }
    // Must run before t is used again: until the blesses array is popped into the outer table,
    // t.set would write premium and the rest into that array.
    g_lua.setField("blesses");
    t.set("premium", v.premium).set("promotion", v.promotion).set("pvpMinXpLoss", v.pvpMinXpLoss)
        .set("pvpMaxXpLoss", v.pvpMaxXpLoss).set("pveExpLoss", v.pveExpLoss).set("equipPvpLoss", v.equipPvpLoss)
        .set("equipPveLoss", v.equipPveLoss).set("skull", v.skull).set("aol", v.aol);
    g_lua.createTable(static_cast<int>(v.logs.size()), 0);
    // The counter is shared by both lists. Without the reset, logs would begin after the last
    // bless: with 8 blesses, at key 9 instead of 1.
    i = 0;
    for (const auto& l : v.logs) {
        Table(3).set("timestamp", l.timestamp).set("colorMessage", l.colorMessage).set("historyMessage", l.historyMessage);
        g_lua.rawSeti(++i);
    }
    g_lua.setField("logs");
    return 1;
}

// The slots keep their own numbers instead of being packed, so scripts can tell which slot an
// entry belongs to.
int push_luavalue(const ImbuementTrackerItem& v)
{
    Table t(4);
    t.set("slot", v.slot).set("totalSlots", v.totalSlots).set("item", v.item);
    // Room is reserved for keyed entries rather than an array, since slot numbers may have gaps.
    g_lua.createTable(0, static_cast<int>(v.slots.size()));
    for (const auto& [index, s] : v.slots) {
        Table(5).set("id", s.id).set("name", s.name).set("iconId", s.iconId).set("duration", s.duration).set("state", s.state);
        // Slot numbers count from 0 and Lua keys from 1. With slots 0 and 2 present the table has
        // keys 1 and 3 and nothing at 2, so scripts should walk it with pairs and not rely on its
        // length.
        g_lua.rawSeti(index + 1);
    }
    g_lua.setField("slots");
    return 1;
}

// The price lists are always written, but two dust costs depend on hasConvergence. As that flag is
// itself always a key, scripts can test it before they read the two.
int push_luavalue(const ForgeConfigData& v)
{
    Table t(18);
    g_lua.createTable(static_cast<int>(v.classPrices.size()), 0);
    int i = 0;
    for (const auto& c : v.classPrices) {
        // The deepest nesting in this function: the outer table, the classPrices array, this
        // class's table, its tiers array, one pair table and the value being set, six stack
        // entries in all. Each level is popped into the one below, so only the class's table is
        // left for rawSeti.
        Table(2).set("classId", c.classId).pairs("tiers", c.tiers, "tier", "price");
        g_lua.rawSeti(++i);
    }
    g_lua.setField("classPrices");
    t.pairs("fusionGrades", v.fusionGrades, "tier", "exaltedCores")
        .pairs("convergenceFusionPrices", v.convergenceFusionPrices, "tier", "price")
        .pairs("convergenceTransferPrices", v.convergenceTransferPrices, "tier", "price")
        .set("dustPercent", v.dustPercent).set("dustToSliver", v.dustToSliver).set("sliverToCore", v.sliverToCore)
        .set("dustPercentUpgrade", v.dustPercentUpgrade).set("maxDustLevel", v.maxDustLevel).set("maxDustCap", v.maxDustCap)
        .set("normalDustFusion", v.normalDustFusion);
    // Without convergence the key is left out, so a script reads nil and not a cost of 0. The same
    // goes for convergenceDustTransfer below.
    if (v.hasConvergence)
        t.set("convergenceDustFusion", v.convergenceDustFusion);
    t.set("normalDustTransfer", v.normalDustTransfer);
    if (v.hasConvergence)
        t.set("convergenceDustTransfer", v.convergenceDustTransfer);
    t.set("fusionChanceBase", v.fusionChanceBase).set("fusionChanceImproved", v.fusionChanceImproved)
        .set("fusionReduceTierLoss", v.fusionReduceTierLoss).set("hasConvergence", v.hasConvergence);
    return 1;
}

// Leaves one small table for the caller to store. A list of these items is pushed one element at a
// time, so the overload must not leave anything else on the stack.
int push_luavalue(const ForgeItemInfo& v)
{
    Table(3).set("id", v.id).set("tier", v.tier).set("count", v.count);
    return 1;
}
// Both fields go through set, so the overload for their type builds the nested value on top of
// this table and setField then stores it.
int push_luavalue(const ForgeTransferData& v)
{
    Table(2).set("donors", v.donors).set("receivers", v.receivers);
    return 1;
}
// Combines plain items and transfer groups in one table. Changing the keys of ForgeItemInfo or
// ForgeTransferData therefore changes what scripts see wherever such a record is nested.
int push_luavalue(const ForgeOpenData& v)
{
    Table(5).set("fusionItems", v.fusionItems).set("convergenceFusion", v.convergenceFusion).set("transfers", v.transfers)
        .set("convergenceTransfers", v.convergenceTransfers).set("dustLevel", v.dustLevel);
    return 1;
}
// The same nine keys are written whatever actionType and success hold, so scripts must branch on
// those two values and cannot detect a failed attempt by a missing key.
int push_luavalue(const ForgeResultData& v)
{
    Table(9).set("actionType", v.actionType).set("convergence", v.convergence).set("success", v.success)
        .set("leftItemId", v.leftItemId).set("leftTier", v.leftTier).set("rightItemId", v.rightItemId)
        .set("rightTier", v.rightTier).set("bonus", v.bonus).set("coreCount", v.coreCount);
    return 1;
}
// One history line. createdAt and actionType are passed on as stored, so formatting and
// translating them is left to the scripts.
int push_luavalue(const ForgeHistory& v)
{
    Table(4).set("createdAt", v.createdAt).set("actionType", v.actionType).set("description", v.description).set("bonus", v.bonus);
    return 1;
}

// Both item lists are written whatever redeemMode says. A list with no entries arrives as an empty
// table, so scripts can loop over either without a nil check.
int push_luavalue(const DailyRewardDay& v)
{
    Table t(4);
    t.set("redeemMode", v.redeemMode).set("itemsToSelect", v.itemsToSelect);
    g_lua.createTable(static_cast<int>(v.selectableItems.size()), 0);
    int i = 0;
    for (const auto& item : v.selectableItems) {
        Table(3).set("itemId", item.itemId).set("name", item.name).set("weight", item.weight);
        g_lua.rawSeti(++i);
    }
    // Stores the first list so that the outer table is on top again. Only then may the second list
    // be created, or bundleItems would end up inside selectableItems.
    g_lua.setField("selectableItems");
    g_lua.createTable(static_cast<int>(v.bundleItems.size()), 0);
    i = 0;
    for (const auto& b : v.bundleItems) {
        Table(4).set("bundleType", b.bundleType).set("itemId", b.itemId).set("name", b.name).set("count", b.count);
        g_lua.rawSeti(++i);
    }
    g_lua.setField("bundleItems");
    return 1;
}
// The days go through set, with the table of a single day built by the overload above, while the
// bonuses are put together in a local loop.
int push_luavalue(const DailyRewardData& v)
{
    Table t(5);
    t.set("days", v.days).set("freeRewards", v.freeRewards).set("premiumRewards", v.premiumRewards);
    g_lua.createTable(static_cast<int>(v.bonuses.size()), 0);
    int i = 0;
    for (const auto& b : v.bonuses) {
        Table(2).set("name", b.name).set("id", b.id);
        g_lua.rawSeti(++i);
    }
    g_lua.setField("bonuses");
    // The bonuses array has been popped by now, so this key goes into the outer table.
    t.set("maxUnlockableDragons", v.maxUnlockableDragons);
    return 1;
}
// All three bonus fields are written for every gem, whatever its gemType, so a script has to
// decide from the type which of them count.
int push_luavalue(const GemData& v)
{
    Table(7).set("gemID", v.gemID).set("locked", v.locked).set("gemDomain", v.gemDomain).set("gemType", v.gemType)
        .set("lesserBonus", v.lesserBonus).set("regularBonus", v.regularBonus).set("supremeBonus", v.supremeBonus);
    return 1;
}

// The sources become an array of tables with the keys item and description, in the order of the
// record. The item half is pushed by the overload for its own type.
int push_luavalue(const Imbuement& v)
{
    Table t(11);
    t.set("id", v.id).set("name", v.name).set("description", v.description).set("group", v.group)
        .set("imageId", v.imageId).set("duration", v.duration).set("premiumOnly", v.premiumOnly)
        .pairs("sources", v.sources, "item", "description")
        .set("cost", v.cost).set("successRate", v.successRate).set("protectionCost", v.protectionCost);
    return 1;
}

// --- store ------------------------------------------------------------------------------------
int push_luavalue(const StoreCategory& v)
{
    // An empty parent marks a top-level category, and the table differs by that: only a child has
    // the parent key, and only a top-level category hands over its list of subcategories.
    Table t(5);
    t.set("name", v.name);
    if (!v.parent.empty())
        t.set("parent", v.parent);
    t.set("state", v.state).set("icons", v.icons);
    // A child still gets a subCategories key, but always an empty table, whatever its record
    // holds. Scripts can treat both kinds alike and the nesting stops at one level.
    if (!v.parent.empty()) {
        g_lua.createTable(0, 0);
        g_lua.setField("subCategories");
    } else {
        t.set("subCategories", v.subCategories);
    }
    return 1;
}

namespace {
// Leaves the sub-offer's table on the stack for pushStoreOffer to store. Some keys are
// conditional, so scripts must expect nil for the disabled reason, the sale data and the texts.
void pushSubOffer(const SubOffer& v)
{
    Table t(14);
    t.set("id", v.id).set("count", v.count).set("price", v.price).set("coinType", v.coinType).set("disabled", v.disabled);
    // The reason is sent as a text and as an id, both only for a disabled sub-offer; otherwise
    // neither key exists.
    if (v.disabled)
        t.set("disabledReason", v.disabledReason).set("reasonIdDisable", v.reasonIdDisable);
    t.set("state", v.state);
    // Only state 2 has an end time and a base price to compare with. In other states both keys are
    // missing, so a script should check state before doing arithmetic with them.
    if (v.state == 2)
        t.set("validUntil", v.validUntil).set("basePrice", v.basePrice);
    // Up to version 1309 a sub-offer carries its own name, description, icons and parent. This
    // limit and the < 1310 test in pushStoreOffer split the versions at the same point, so they
    // must be moved together.
    if (g_game.getClientVersion() <= 1309)
        t.set("name", v.name).set("description", v.description).set("icons", v.icons).set("parent", v.parent);
}

// Two things shape the table: the client version decides which general keys are there, and type
// decides which keys describe the look of the product.
void pushStoreOffer(const StoreOffer& v)
{
    Table t(24);
    t.set("name", v.name);
    g_lua.createTable(static_cast<int>(v.subOffers.size()), 0);
    int i = 0;
    for (const auto& s : v.subOffers) {
        pushSubOffer(s);
        g_lua.rawSeti(++i);
    }
    // Closes the list before the version test, as the keys that follow belong to the offer and not
    // to its subOffers.
    g_lua.setField("subOffers");
    // Before version 1310 the offer itself has id, price and state; from 1310 on those are found
    // in its subOffers only and configurable is added. A client at 1309 gets the first form, one
    // at 1310 the second.
    if (g_game.getClientVersion() < 1310) {
        t.set("description", v.description).set("id", v.id).set("price", v.price).set("state", v.state)
            .set("stateNewUntil", v.stateNewUntil).set("basePrice", v.basePrice).set("disabled", v.disabled);
        // The offer gives the id of the reason only; unlike a sub-offer it carries no
        // disabledReason text.
        if (v.disabled)
            t.set("reasonIdDisable", v.reasonIdDisable);
    } else {
        t.set("configurable", v.configurable);
    }
    t.set("type", v.type);
    // Type selects which look keys exist: 0 an icon, 1 a mount, 2 an outfit with its colours, 3 an
    // item, 4 an outfit for either sex. Any other type adds none, so scripts need a fallback for
    // it.
    switch (v.type) {
        case 0: t.set("icon", v.icon); break;
        case 1: t.set("mountId", v.mountId); break;
        case 2:
            t.set("outfitId", v.outfitId).set("outfitHead", v.outfitHead).set("outfitBody", v.outfitBody)
                .set("outfitLegs", v.outfitLegs).set("outfitFeet", v.outfitFeet);
            break;
        case 3: t.set("itemId", v.itemId); break;
        case 4:
            // The colours the message carries for a male-and-female offer stay in the record: its
            // table has the sex and the two look types only, no outfitHead to outfitFeet.
            t.set("sex", v.sex).set("maleOutfitId", v.maleOutfitId).set("femaleOutfitId", v.femaleOutfitId);
            break;
        default: break;
    }
    // Written for every version and type. For clients before 1310 stateNewUntil was already set
    // above, and this stores the same value again.
    t.set("tryOnType", v.tryOnType).set("collection", v.collection).set("popularityScore", v.popularityScore)
        .set("stateNewUntil", v.stateNewUntil).set("productsCapacity", v.productsCapacity);
}

// Offers of the home page use other key names than pushStoreOffer: a mount is mountClientId
// instead of mountId and an item is itemType instead of itemId. A script that shows both kinds has
// to handle each.
void pushHomeOffer(const HomeOffer& v)
{
    Table t(20);
    t.set("name", v.name).set("unknownByte", v.unknownByte).set("id", v.id).set("unknownU16", v.unknownU16)
        .set("price", v.price).set("coinType", v.coinType).set("disabledReasonIndex", v.disabledReasonIndex)
        .set("unknownByte2", v.unknownByte2).set("type", v.type);
    switch (v.type) {
        case 0: t.set("icon", v.icon); break;
        case 1: t.set("mountClientId", v.mountClientId); break;
        case 2:
            t.set("sexId", v.sexId);
            // The colours go into a nested table, whereas pushStoreOffer writes them flat as
            // outfitHead to outfitFeet. The new table sits on top of the stack until setField
            // stores it, so the shared keys after the switch reach the offer again.
            Table(4).set("lookHead", v.lookHead).set("lookBody", v.lookBody).set("lookLegs", v.lookLegs).set("lookFeet", v.lookFeet);
            g_lua.setField("outfit");
            break;
        case 3: t.set("itemType", v.itemType); break;
        default: break;
    }
    t.set("tryOnType", v.tryOnType).set("collection", v.collection).set("popularityScore", v.popularityScore)
        .set("stateNewUntil", v.stateNewUntil).set("userConfiguration", v.userConfiguration)
        .set("productsCapacity", v.productsCapacity);
}
} // namespace

// The category name decides the form of the result. Scripts find the entries under offers in
// either case, but the entries of the home page have a different set of keys.
int push_luavalue(const StoreData& v)
{
    Table t(9);
    t.set("categoryName", v.categoryName).set("redirectId", v.redirectId).set("menuFilter", v.menuFilter)
        .set("disableReasons", v.disableReasons);
    // An exact, case-sensitive comparison: any other spelling takes the branch for ordinary
    // offers, and the banners are then left out.
    const bool home = v.categoryName == "Home";
    int i = 0;
    // Only one of the two lists is read. Entries in storeOffers are ignored for the home page, and
    // entries in homeOffers for every other category.
    if (home) {
        g_lua.createTable(static_cast<int>(v.homeOffers.size()), 0);
        for (const auto& o : v.homeOffers) {
            pushHomeOffer(o);
            g_lua.rawSeti(++i);
        }
    } else {
        g_lua.createTable(static_cast<int>(v.storeOffers.size()), 0);
        for (const auto& o : v.storeOffers) {
            pushStoreOffer(o);
            g_lua.rawSeti(++i);
        }
    }
    // Serves both branches, each of which leaves exactly one array on the stack. An extra or
    // missing push in either would shift everything written after it.
    g_lua.setField("offers");
    if (home) {
        g_lua.createTable(static_cast<int>(v.banners.size()), 0);
        // The counter still holds the number of offers. With 12 of them the first banner would
        // otherwise get key 13.
        i = 0;
        for (const auto& b : v.banners) {
            Table(5).set("image", b.image).set("bannerType", b.bannerType).set("offerId", b.offerId)
                .set("unknownByte1", b.unknownByte1).set("unknownByte2", b.unknownByte2);
            g_lua.rawSeti(++i);
        }
        g_lua.setField("banners");
        t.set("bannerDelay", v.bannerDelay);
    }
    // Search results use the ordinary offer form, as the name is not Home. The key exists for this
    // category alone and reads as nil, hence false in a condition, everywhere else.
    if (v.categoryName == "Search")
        t.set("tooManyResults", v.tooManyResults);
    return 1;
}

// --- cyclopedia ---------------------------------------------------------------------------------
int push_luavalue(const CyclopediaCharacterGeneralStats& v)
{
    // One flat table of values as stored. Totals and their bases stand side by side, such as speed
    // and baseSpeed, and no difference is computed, so a script that shows a bonus has to
    // subtract.
    Table(26).set("xperiencee", v.experience).set("level", v.level).set("levelPercent", v.levelPercent)
        .set("baseExpGain", v.baseExpGain).set("lowLevelExpBonus", v.lowLevelExpBonus).set("XpBoostPercent", v.XpBoostPercent)
        .set("staminaExpBonus", v.staminaExpBonus).set("XpBoostBonusRemainingTime", v.XpBoostBonusRemainingTime)
        .set("canBuyXpBoost", v.canBuyXpBoost).set("health", v.health).set("maxHealth", v.maxHealth).set("mana", v.mana)
        .set("maxMana", v.maxMana).set("soul", v.soul).set("staminaMinutes", v.staminaMinutes)
        .set("regenerationCondition", v.regenerationCondition).set("offlineTrainingTime", v.offlineTrainingTime)
        .set("speed", v.speed).set("baseSpeed", v.baseSpeed).set("capacity", v.capacity).set("baseCapacity", v.baseCapacity)
        .set("freeCapacity", v.freeCapacity).set("magicLevel", v.magicLevel).set("baseMagicLevel", v.baseMagicLevel)
        .set("loyaltyMagicLevel", v.loyaltyMagicLevel).set("magicLevelPercent", v.magicLevelPercent);
    return 1;
}
// All keys are written even when there is no elemental damage to report, so a script should look
// at the values and not at whether the key exists.
int push_luavalue(const CyclopediaCharacterCombatStats& v)
{
    Table(7).set("weaponElement", v.weaponElement).set("weaponMaxHitChance", v.weaponMaxHitChance)
        .set("weaponElementDamage", v.weaponElementDamage).set("weaponElementType", v.weaponElementType)
        .set("defense", v.defense).set("armor", v.armor).set("haveBlessings", v.haveBlessings);
    return 1;
}
// The result is the array itself, with no table around it: a script reads the first death as
// data[1].timestamp. Without deaths it gets an empty table, not nil.
int push_luavalue(const CyclopediaCharacterRecentDeaths& v)
{
    g_lua.createTable(static_cast<int>(v.entries.size()), 0);
    int i = 0;
    for (const auto& e : v.entries) {
        Table(2).set("timestamp", e.timestamp).set("cause", e.cause);
        g_lua.rawSeti(++i);
    }
    return 1;
}
// A bare array like that of the recent deaths, but the text is under description instead of cause
// and each entry also has a status.
int push_luavalue(const CyclopediaCharacterRecentPvPKills& v)
{
    g_lua.createTable(static_cast<int>(v.entries.size()), 0);
    int i = 0;
    for (const auto& e : v.entries) {
        Table(3).set("timestamp", e.timestamp).set("description", e.description).set("status", e.status);
        g_lua.rawSeti(++i);
    }
    return 1;
}
// The small item record behind the inventory lists: the tier is a key of its own, so the same
// itemId can appear in several entries.
int push_luavalue(const ItemSummary& v)
{
    Table(3).set("itemId", v.itemId).set("tier", v.tier).set("amount", v.amount);
    return 1;
}
// Keeps the five places apart. Nothing is added up across them, so a script that wants the total
// for an item has to sum the amounts itself.
int push_luavalue(const CyclopediaCharacterItemSummary& v)
{
    Table(5).set("inventory", v.inventory).set("store", v.store).set("stash", v.stash).set("depot", v.depot).set("inbox", v.inbox);
    return 1;
}
// Holds colours only: no look type is included, so a script has to take that from another record
// to draw the outfit.
int push_luavalue(const OutfitColorStruct& v)
{
    Table(8).set("lookHead", v.lookHead).set("lookBody", v.lookBody).set("lookLegs", v.lookLegs).set("lookFeet", v.lookFeet)
        .set("lookMountHead", v.lookMountHead).set("lookMountBody", v.lookMountBody).set("lookMountLegs", v.lookMountLegs)
        .set("lookMountFeet", v.lookMountFeet);
    return 1;
}
// The outfit, mount and familiar tables share name, type and isCurrent but differ in the id:
// outfits and familiars use lookType, mounts use mountId. Only outfits have addons.
int push_luavalue(const CharacterInfoOutfits& v)
{
    Table(5).set("lookType", v.lookType).set("name", v.name).set("addons", v.addons).set("type", v.type).set("isCurrent", v.isCurrent);
    return 1;
}
int push_luavalue(const CharacterInfoMounts& v)
{
    Table(4).set("mountId", v.mountId).set("name", v.name).set("type", v.type).set("isCurrent", v.isCurrent);
    return 1;
}
int push_luavalue(const CharacterInfoFamiliar& v)
{
    Table(4).set("lookType", v.lookType).set("name", v.name).set("type", v.type).set("isCurrent", v.isCurrent);
    return 1;
}
// The descriptions are an array of key and value tables and not a table indexed by key, so a
// script loops over them and sees them in the record's order, repeated keys included.
int push_luavalue(const InspectionInventoryItem& v)
{
    Table(5).set("slot", v.slot).set("name", v.name).set("item", v.item).set("imbuements", v.imbuements)
        .pairs("descriptions", v.descriptions, "key", "value");
    return 1;
}
// The descriptions of the character are under playerDescriptions, while each entry in
// inventoryItems has descriptions of its own.
int push_luavalue(const CyclopediaCharacterInspection& v)
{
    Table(6).set("inspectionType", v.inspectionType).set("creatureId", v.creatureId).set("inventoryItems", v.inventoryItems)
        .set("playerName", v.playerName).set("outfit", v.outfit).pairs("playerDescriptions", v.playerDescriptions, "key", "value");
    return 1;
}
// The counterpart for a single inspected item: name, item and descriptions stand directly in the
// outer table instead of in a list of inventory items.
int push_luavalue(const ItemInspectionData& v)
{
    Table(6).set("inspectionType", v.inspectionType).set("creatureId", v.creatureId).set("name", v.name).set("item", v.item)
        .set("imbuements", v.imbuements).pairs("descriptions", v.descriptions, "key", "value");
    return 1;
}
// Kept apart from SkillBonus because the entries are identified differently: here by name, there
// by skillId with two values.
int push_luavalue(const CyclopediaCharacterOffenceStats::TargetBonus& v)
{
    Table(2).set("name", v.name).set("value", v.value);
    return 1;
}
int push_luavalue(const CyclopediaCharacterOffenceStats::SkillBonus& v)
{
    Table(3).set("skillId", v.skillId).set("valueA", v.valueA).set("valueB", v.valueB);
    return 1;
}
// One flat table, apart from the lists. The parts of a value, such as its equipment, wheel and
// event shares, are passed on next to the total and are not added up here, so the total is
// whatever the record holds.
int push_luavalue(const CyclopediaCharacterOffenceStats& v)
{
    // The number reserves space ahead: the chain writes 60 keys, and 64 entries hold them without
    // the table being rebuilt while it is filled.
    Table(64).set("critChanceTotal", v.critChanceTotal).set("critChanceEquipament", v.critChanceEquipament)
        .set("critChanceFlat", v.critChanceFlat).set("critChanceImbuement", v.critChanceImbuement)
        .set("critChanceWheel", v.critChanceWheel).set("critChanceConcoction", v.critChanceConcoction)
        .set("critDamageTotal", v.critDamageTotal).set("critDamageEquipament", v.critDamageEquipament)
        .set("critDamageFlat", v.critDamageFlat).set("critDamageImbuement", v.critDamageImbuement)
        .set("critDamageWheel", v.critDamageWheel).set("critDamageConcoction", v.critDamageConcoction)
        .set("lifeLeechTotal", v.lifeLeechTotal).set("lifeLeechEquipament", v.lifeLeechEquipament)
        .set("lifeLeechImbuement", v.lifeLeechImbuement).set("lifeLeechWheel", v.lifeLeechWheel)
        .set("lifeLeechEventBonus", v.lifeLeechEventBonus).set("manaLeechTotal", v.manaLeechTotal)
        .set("manaLeechEquipament", v.manaLeechEquipament).set("manaLeechImbuement", v.manaLeechImbuement)
        .set("manaLeechWheel", v.manaLeechWheel).set("manaLeechEventBonus", v.manaLeechEventBonus)
        .set("onslaught", v.onslaught).set("onslaughtBase", v.onslaughtBase).set("onslaughtBonus", v.onslaughtBonus)
        .set("onslaughtEventBonus", v.onslaughtEventBonus).set("cleavePercent", v.cleavePercent)
        .set("perfectShotDamage", v.perfectShotDamage).set("flatDamage", v.flatDamage).set("flatDamageBase", v.flatDamageBase)
        .set("flatDamageWheel", v.flatDamageWheel).set("weaponAttack", v.weaponAttack)
        .set("weaponFlatModifier", v.weaponFlatModifier).set("weaponDamage", v.weaponDamage)
        .set("weaponSkillType", v.weaponSkillType).set("weaponSkillLevel", v.weaponSkillLevel)
        .set("weaponSkillModifier", v.weaponSkillModifier).set("weaponElement", v.weaponElement)
        .set("weaponElementDamage", v.weaponElementDamage).set("weaponElementType", v.weaponElementType)
        .pairs("weaponAccuracy", v.weaponAccuracy, "range", "chance").set("damagePowerfulFoes", v.damagePowerfulFoes)
        .set("damageSpecificTargets", v.damageSpecificTargets).pairs("damageElements", v.damageElements, "element", "value")
        .set("offensiveRuneDamage", v.offensiveRuneDamage).set("autoAttackDamage", v.autoAttackDamage)
        .pairs("critDamageElements", v.critDamageElements, "element", "value")
        .set("critDamageOffensiveRunes", v.critDamageOffensiveRunes).set("critDamageAutoAttack", v.critDamageAutoAttack)
        .set("lifeGainHit", v.lifeGainHit).set("manaGainHit", v.manaGainHit).set("lifeGainKill", v.lifeGainKill)
        .set("manaGainKill", v.manaGainKill).set("extraDamageSkills", v.extraDamageSkills)
        .set("extraDamageSpells", v.extraDamageSpells).set("extraHealingSpells", v.extraHealingSpells)
        .set("damageHighHp", v.damageHighHp).set("damageLowHp", v.damageLowHp).set("armorPenetration", v.armorPenetration)
        .pairs("elementalPierce", v.elementalPierce, "element", "value");
    return 1;
}
// Same pattern as the offence table. The resistances become an array of element and value tables,
// so the element has to be read from each entry and not from its position.
int push_luavalue(const CyclopediaCharacterDefenceStats& v)
{
    Table(22).set("dodgeTotal", v.dodgeTotal).set("dodgeBase", v.dodgeBase).set("dodgeBonus", v.dodgeBonus)
        .set("dodgeWheel", v.dodgeWheel).set("magicShieldCapacity", v.magicShieldCapacity)
        .set("magicShieldCapacityFlat", v.magicShieldCapacityFlat).set("magicShieldCapacityPercent", v.magicShieldCapacityPercent)
        .set("reflectPhysical", v.reflectPhysical).set("armor", v.armor).set("defense", v.defense)
        .set("defenseEquipment", v.defenseEquipment).set("defenseSkillType", v.defenseSkillType)
        .set("shieldingSkill", v.shieldingSkill).set("defenseWheel", v.defenseWheel).set("mitigation", v.mitigation)
        .set("mitigationBase", v.mitigationBase).set("mitigationEquipment", v.mitigationEquipment)
        .set("mitigationShield", v.mitigationShield).set("mitigationWheel", v.mitigationWheel)
        .set("mitigationCombatTactics", v.mitigationCombatTactics).pairs("resistances", v.resistances, "element", "value");
    return 1;
}
// The value's meaning depends on type, so scripts need both, together with the spell they apply
// to.
int push_luavalue(const CyclopediaCharacterMiscStats::Augment& v)
{
    Table(3).set("spellId", v.spellId).set("type", v.type).set("value", v.value);
    return 1;
}
// Concoctions and activeFoods are arrays of id and duration tables. The augments stay in three
// separate lists by where they come from, so a spell may occur in more than one.
int push_luavalue(const CyclopediaCharacterMiscStats& v)
{
    Table(18).set("momentumTotal", v.momentumTotal).set("momentumBase", v.momentumBase).set("momentumBonus", v.momentumBonus)
        .set("momentumWheel", v.momentumWheel).set("dodgeTotal", v.dodgeTotal).set("dodgeBase", v.dodgeBase)
        .set("dodgeBonus", v.dodgeBonus).set("dodgeWheel", v.dodgeWheel).set("damageReflectionTotal", v.damageReflectionTotal)
        .set("damageReflectionBase", v.damageReflectionBase).set("damageReflectionBonus", v.damageReflectionBonus)
        .set("haveBlesses", v.haveBlesses).set("totalBlesses", v.totalBlesses)
        .pairs("concoctions", v.concoctions, "id", "duration").pairs("activeFoods", v.activeFoods, "id", "duration")
        .set("weaponProficiencyAugments", v.weaponProficiencyAugments).set("wheelAugments", v.wheelAugments)
        .set("equippedAugments", v.equippedAugments);
    return 1;
}

// --- bestiary and bosstiary -----------------------------------------------------------------------
int push_luavalue(const CyclopediaBestiaryRace& v)
{
    // The class name is under bestClass here, while the table of a single monster uses the key
    // class for its own bestClass field.
    Table(4).set("race", v.race).set("bestClass", v.bestClass).set("count", v.count).set("unlockedCount", v.unlockedCount);
    return 1;
}
// A short form for lists: it has the id and the level but none of the stats, which come with
// BestiaryMonsterData.
int push_luavalue(const BestiaryOverviewMonsters& v)
{
    Table(4).set("id", v.id).set("currentLevel", v.currentLevel).set("occurrence", v.occurrence)
        .set("creatureAnimusMasteryBonus", v.creatureAnimusMasteryBonus);
    return 1;
}
// The keys match the field names letter for letter, diffculty included, so renaming the field does
// not change what scripts have to read.
int push_luavalue(const LootItem& v)
{
    Table(5).set("itemId", v.itemId).set("diffculty", v.diffculty).set("specialEvent", v.specialEvent).set("name", v.name)
        .set("amount", v.amount);
    return 1;
}
// The table grows with currentLevel. At level 1 it has the basic keys and the loot, at 2 also the
// stats and charmValue, and from 3 on combat and location as well. Keys above the reached level
// are missing, so scripts must check the level or nil.
int push_luavalue(const BestiaryMonsterData& v)
{
    Table t(21);
    t.set("id", v.id).set("class", v.bestClass).set("currentLevel", v.currentLevel)
        .set("AnimusMasteryPoints", v.AnimusMasteryPoints).set("AnimusMasteryBonus", v.AnimusMasteryBonus)
        .set("killCounter", v.killCounter).set("thirdDifficulty", v.thirdDifficulty).set("secondUnlock", v.secondUnlock)
        .set("lastProgressKillCount", v.lastProgressKillCount).set("difficulty", v.difficulty).set("ocorrence", v.ocorrence)
        .set("loot", v.loot);
    if (v.currentLevel > 1)
        t.set("charmValue", v.charmValue).set("attackMode", v.attackMode).set("maxHealth", v.maxHealth)
            .set("experience", v.experience).set("speed", v.speed).set("armor", v.armor).set("mitigation", v.mitigation);
    // A level of 3 or more passes the test above as well, so whenever combat is present the stats
    // are too.
    if (v.currentLevel >= 3) {
        // Element e at key e + 1.
        g_lua.createTable(static_cast<int>(v.combat.size()), 0);
        for (const auto& [element, value] : v.combat) {
            // Pushed directly because set takes only string keys, while this entry needs a number.
            // Element 0 is stored at key 1 and element 4 at key 5; a script subtracts 1 to get the
            // element back.
            push_luavalue(value);
            g_lua.rawSeti(element + 1);
        }
        g_lua.setField("combat");
        t.set("location", v.location);
    }
    return 1;
}
// All keys are present for a locked charm too, so raceId and removeRuneCost have to be read
// together with unlocked and asignedStatus.
int push_luavalue(const CharmData& v)
{
    Table(10).set("id", v.id).set("name", v.name).set("description", v.description).set("unlockPrice", v.unlockPrice)
        .set("unlocked", v.unlocked).set("asignedStatus", v.asignedStatus).set("raceId", v.raceId)
        .set("removeRuneCost", v.removeRuneCost).set("availableCharmSlots", v.availableCharmSlots).set("tier", v.tier);
    return 1;
}
// The number of free slots is given for the whole set here, and each charm's table has an
// availableCharmSlots of its own; the two are separate fields.
int push_luavalue(const BestiaryCharmsData& v)
{
    Table(5).set("points", v.points).set("resetAllCharmsCost", v.resetAllCharmsCost)
        .set("availableCharmSlots", v.availableCharmSlots).set("charms", v.charms).set("finishedMonsters", v.finishedMonsters);
    return 1;
}
// One boss in the overview list. The tracker flag travels with the entry, so a script can show it
// without a second request.
int push_luavalue(const BosstiaryData& v)
{
    Table(4).set("raceId", v.raceId).set("category", v.category).set("kills", v.kills).set("isTrackerActived", v.isTrackerActived);
    return 1;
}
// The details of one boss slot. BosstiarySlotsData includes such a table only for the slots that
// have data.
int push_luavalue(const BosstiarySlot& v)
{
    Table(7).set("bossRace", v.bossRace).set("killCount", v.killCount).set("lootBonus", v.lootBonus).set("killBonus", v.killBonus)
        .set("bossRaceRepeat", v.bossRaceRepeat).set("removePrice", v.removePrice).set("inactive", v.inactive);
    return 1;
}
// The minimum a script needs to offer a boss for choice: its id, and bossRace, the key that
// BosstiarySlot uses too.
int push_luavalue(const BossUnlocked& v)
{
    Table(2).set("bossId", v.bossId).set("bossRace", v.bossRace);
    return 1;
}
// Whether a slot is unlocked, which boss it holds and its details are three separate things. The
// first two are always written, the details only when the record has them, so an unlocked slot may
// still lack its data key.
int push_luavalue(const BosstiarySlotsData& v)
{
    Table t(16);
    t.set("playerPoints", v.playerPoints).set("totalPointsNextBonus", v.totalPointsNextBonus)
        .set("currentBonus", v.currentBonus).set("nextBonus", v.nextBonus).set("isSlotOneUnlocked", v.isSlotOneUnlocked)
        .set("bossIdSlotOne", v.bossIdSlotOne);
    // The check has to come before the dereference, as reading an empty slot is undefined
    // behaviour. With no data the key is left out and scripts read nil. The other two slots are
    // handled in the same way.
    if (v.slotOneData)
        t.set("slotOneData", *v.slotOneData);
    t.set("isSlotTwoUnlocked", v.isSlotTwoUnlocked).set("bossIdSlotTwo", v.bossIdSlotTwo);
    if (v.slotTwoData)
        t.set("slotTwoData", *v.slotTwoData);
    t.set("isTodaySlotUnlocked", v.isTodaySlotUnlocked).set("boostedBossId", v.boostedBossId);
    if (v.todaySlotData)
        t.set("todaySlotData", *v.todaySlotData);
    // The flag and the list are both written, so scripts get the list even when the flag is false.
    t.set("bossesUnlocked", v.bossesUnlocked).set("bossesUnlockedData", v.bossesUnlockedData);
    return 1;
}
// The cooldown is passed on as the stored number; turning it into a remaining time is up to the
// script.
int push_luavalue(const BossCooldownData& v)
{
    Table(2).set("bossRaceId", v.bossRaceId).set("cooldownTime", v.cooldownTime);
    return 1;
}

// --- tasks and analyzers ------------------------------------------------------------------------
int push_luavalue(const TaskBoardSoulsealEntryData& v)
{
    // The outfit is pushed by the overload for its type, while the points, category and done flag
    // stand directly in the entry's table.
    Table(6).set("name", v.name).set("raceId", v.raceId).set("soulsealPoints", v.soulsealPoints).set("category", v.category)
        .set("done", v.done).set("outfit", v.outfit);
    return 1;
}
// Identifies the member by memberID only and has no name. Scripts match it with the
// PartyMemberName entry that has the same memberID.
int push_luavalue(const PartyMemberData& v)
{
    Table(6).set("memberID", v.memberID).set("highlight", v.highlight).set("loot", v.loot).set("supply", v.supply)
        .set("damage", v.damage).set("healing", v.healing);
    return 1;
}
// The other half of that match: names come as a separate record, so a script has to cope with
// figures whose name it has not received.
int push_luavalue(const PartyMemberName& v)
{
    Table(2).set("memberID", v.memberID).set("memberName", v.memberName);
    return 1;
}
