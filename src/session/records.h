/*
 * Defines the data that passes from server messages to scripts, with no behaviour beyond one
 * comparison. Small records are nested by value in lists and maps inside larger ones, so copying
 * an outer record copies its whole tree, except for items, which are held through pointers. The
 * overloads at the end hand records to Lua, chosen at compile time by the record's type. GemData
 * is the one record with a declared conversion back from Lua. Fields that belong together, such as
 * a total and its parts or a count and a list, are stored independently, and nothing here keeps
 * them consistent.
 */
#pragma once

// Plain records that the server messages fill and the scripts receive as tables: every
// number starts at 0, every flag false, every text and list empty; a message sets only the
// fields it carries. Their table conversions are in scriptapi/recordtables.cpp.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "world/declarations.h"
#include "world/outfit.h"

// --- player state ---------------------------------------------------------------------------
struct BlessData
{
    uint16_t blessBitwise{ 0 };
    uint8_t playerBlessCount{ 0 };
    uint8_t store{ 0 };
};
struct LogData
{
    uint32_t timestamp{ 0 };
    uint8_t colorMessage{ 0 };
    std::string historyMessage;
};
// The premium, promotion and similar fields are bytes, not flags, so they keep values above 1 and
// should not be compared with true.
struct BlessDialogData
{
    uint8_t totalBless{ 0 };
    std::vector<BlessData> blesses;
    uint8_t premium{ 0 }, promotion{ 0 }, pvpMinXpLoss{ 0 }, pvpMaxXpLoss{ 0 }, pveExpLoss{ 0 }, equipPvpLoss{ 0 },
        equipPveLoss{ 0 }, skull{ 0 }, aol{ 0 };
    std::vector<LogData> logs;
};
struct ImbuementSlot
{
    uint8_t id{ 0 };
    std::string name;
    uint16_t iconId{ 0 };
    uint32_t duration{ 0 };
    bool state{ false };
};
// totalSlots is stored apart from the map below, so the map may hold fewer entries than that
// number; do not derive one from the other.
struct ImbuementTrackerItem
{
    uint8_t slot{ 0 };
    uint8_t totalSlots{ 0 };
    // Empty until set, so test it before use. Copies of the record point to the same item.
    ItemPtr item;
    // Walked in ascending key order. Use find to look up a slot, because operator[] would add an
    // empty slot for a missing key.
    std::map<uint8_t, ImbuementSlot> slots;
};

// --- forge ----------------------------------------------------------------------------------
struct ForgeClassTierPrices
{
    uint8_t classId{ 0 };
    // A list of pairs rather than a map: the order of arrival is kept, repeated keys are possible
    // and a lookup has to scan. The second number has 64 bits, so it can exceed 4294967295.
    std::vector<std::pair<uint8_t, uint64_t>> tiers;
};
struct ForgeConfigData
{
    std::vector<ForgeClassTierPrices> classPrices;
    std::vector<std::pair<uint8_t, uint8_t>> fusionGrades;
    std::vector<std::pair<uint8_t, uint64_t>> convergenceFusionPrices;
    std::vector<std::pair<uint8_t, uint64_t>> convergenceTransferPrices;
    // Each of these is a single byte, so 255 is the largest value it can hold; the dust limits
    // below have 16 bits.
    uint8_t dustPercent{ 0 }, dustToSliver{ 0 }, sliverToCore{ 0 }, dustPercentUpgrade{ 0 };
    uint16_t maxDustLevel{ 0 }, maxDustCap{ 0 };
    uint8_t normalDustFusion{ 0 }, convergenceDustFusion{ 0 }, normalDustTransfer{ 0 }, convergenceDustTransfer{ 0 };
    uint8_t fusionChanceBase{ 0 }, fusionChanceImproved{ 0 }, fusionReduceTierLoss{ 0 };
    bool hasConvergence{ false };
};
// The id and the tier together tell entries apart: two entries with the same id but tiers 1 and 2
// are separate, each with its own count.
struct ForgeItemInfo
{
    uint16_t id{ 0 };
    uint8_t tier{ 0 };
    uint16_t count{ 0 };
};
// The two lists are independent and may differ in length; an index in one says nothing about the
// same index in the other.
struct ForgeTransferData
{
    std::vector<ForgeItemInfo> donors;
    std::vector<ForgeItemInfo> receivers;
};
struct ForgeOpenData
{
    std::vector<ForgeItemInfo> fusionItems;
    // Items come in groups, one inner list for each. Two groups of 2 and 1 items give an outer
    // size of 2 but 3 items in total.
    std::vector<std::vector<ForgeItemInfo>> convergenceFusion;
    std::vector<ForgeTransferData> transfers;
    std::vector<ForgeTransferData> convergenceTransfers;
    uint16_t dustLevel{ 0 };
};
// A record that was never filled reads the same as a failed attempt, since success starts false.
// Keep track elsewhere of whether a result has arrived.
struct ForgeResultData
{
    uint8_t actionType{ 0 };
    bool convergence{ false };
    bool success{ false };
    uint16_t leftItemId{ 0 };
    uint8_t leftTier{ 0 };
    uint16_t rightItemId{ 0 };
    uint8_t rightTier{ 0 };
    uint8_t bonus{ 0 };
    uint8_t coreCount{ 0 };
};
struct ForgeHistory
{
    uint32_t createdAt{ 0 };
    uint8_t actionType{ 0 };
    std::string description;
    uint8_t bonus{ 0 };
};

// --- daily reward and wheel -----------------------------------------------------------------
struct DailyRewardItem
{
    uint16_t itemId{ 0 };
    std::string name;
    uint32_t weight{ 0 };
};
struct DailyRewardBundle
{
    uint8_t bundleType{ 0 };
    uint16_t itemId{ 0 };
    std::string name;
    uint8_t count{ 0 };
};
// Both lists exist whatever redeemMode holds, and the one that was not filled is simply empty.
// Loop over each list by its own size.
struct DailyRewardDay
{
    uint8_t redeemMode{ 0 };
    uint8_t itemsToSelect{ 0 };
    std::vector<DailyRewardItem> selectableItems;
    std::vector<DailyRewardBundle> bundleItems;
};
struct DailyRewardBonus
{
    std::string name;
    uint8_t id{ 0 };
};
// days is not tied to the sizes of the two reward lists. Check an index against the list being
// read, since a day number within days can still be past its end.
struct DailyRewardData
{
    uint8_t days{ 0 };
    std::vector<DailyRewardDay> freeRewards;
    std::vector<DailyRewardDay> premiumRewards;
    std::vector<DailyRewardBonus> bonuses;
    uint8_t maxUnlockableDragons{ 0 };
};
struct GemData
{
    // Compares every field, so two gems with the same gemID are unequal if one has locked 0 and
    // the other 1. A field added later joins the comparison by itself; to match by identity alone,
    // compare gemID directly.
    bool operator==(const GemData&) const = default;
    uint16_t gemID{ 0 };
    uint8_t locked{ 0 }, gemDomain{ 0 }, gemType{ 0 }, lesserBonus{ 0 }, regularBonus{ 0 }, supremeBonus{ 0 };
};

// --- prey and imbuement ---------------------------------------------------------------------
struct PreyMonster
{
    std::string name;
    Outfit outfit;
};
struct Imbuement
{
    uint32_t id{ 0 };
    std::string name;
    std::string description;
    std::string group;
    uint16_t imageId{ 0 };
    uint32_t duration{ 0 };
    bool premiumOnly{ false };
    // Each entry pairs an item with a text. The item is a pointer, so check it before reading from
    // it.
    std::vector<std::pair<ItemPtr, std::string>> sources;
    uint32_t cost{ 0 };
    uint8_t successRate{ 0 };
    uint32_t protectionCost{ 0 };
};

// --- market ---------------------------------------------------------------------------------
struct MarketOffer
{
    uint32_t timestamp{ 0 };
    uint16_t counter{ 0 };
    uint8_t action{ 0 };
    uint16_t itemId{ 0 };
    uint16_t amount{ 0 };
    // Multiplying by amount is done in 64 bits because this field has them: 1000 pieces at 5000000
    // each give 5000000000, which would not fit in 32 bits. Keep the result in a 64-bit variable.
    uint64_t price{ 0 };
    std::string playerName;
    uint8_t state{ 0 };
    uint16_t browseValue{ 0 };
    uint8_t tier{ 0 };
};

// --- store ----------------------------------------------------------------------------------
struct StoreCategory
{
    std::string name;
    // A category can hold categories of its own type because a standard vector accepts a type that
    // is still being defined. A plain member of type StoreCategory would not compile.
    std::vector<StoreCategory> subCategories;
    uint8_t state{ 0 };
    std::vector<std::string> icons;
    // Text rather than a pointer, so the link survives copying, moving and sorting of the tree;
    // following it takes a search.
    std::string parent;
};
struct SubOffer
{
    uint32_t id{ 0 };
    uint16_t count{ 0 };
    uint32_t price{ 0 };
    uint8_t coinType{ 0 };
    bool disabled{ false };
    uint16_t disabledReason{ 0 };
    // A number here, while StoreOffer has a text field of the same name. Code that handles both
    // records has to treat them differently.
    uint16_t reasonIdDisable{ 0 };
    uint8_t state{ 0 };
    uint32_t validUntil{ 0 };
    uint32_t basePrice{ 0 };
    std::string name;
    std::string description;
    std::vector<std::string> icons;
    std::string parent;
};
// One record serves offers of different kinds, so the mount, item and outfit ids stand side by
// side and those that do not apply stay 0. The alternatives for one offer are in subOffers, each
// with its own id, price and state.
struct StoreOffer
{
    std::string name;
    std::vector<SubOffer> subOffers;
    uint32_t id{ 0 };
    std::string description;
    uint32_t price{ 0 };
    uint8_t state{ 0 };
    uint32_t basePrice{ 0 };
    bool disabled{ false };
    std::string reasonIdDisable;
    uint8_t type{ 0 };
    std::string icon;
    uint16_t mountId{ 0 };
    uint16_t itemId{ 0 };
    uint16_t outfitId{ 0 };
    uint8_t outfitHead{ 0 }, outfitBody{ 0 }, outfitLegs{ 0 }, outfitFeet{ 0 };
    uint8_t sex{ 0 };
    uint16_t maleOutfitId{ 0 };
    uint16_t femaleOutfitId{ 0 };
    uint8_t tryOnType{ 0 };
    uint16_t collection{ 0 };
    uint16_t popularityScore{ 0 };
    uint32_t stateNewUntil{ 0 };
    bool configurable{ false };
    uint16_t productsCapacity{ 0 };
};
// Resembles StoreOffer but is a separate type with its own field names and no sub-offers, such as
// mountClientId beside mountId there. Code written for one does not work on the other without
// mapping the fields.
struct HomeOffer
{
    std::string name;
    uint8_t unknownByte{ 0 };
    uint32_t id{ 0 };
    uint16_t unknownU16{ 0 };
    uint32_t price{ 0 };
    uint8_t coinType{ 0 };
    // 0 is also the starting value, so this field alone cannot tell a first entry from a reason
    // that was never set.
    uint16_t disabledReasonIndex{ 0 };
    uint8_t unknownByte2{ 0 };
    uint8_t type{ 0 };
    std::string icon;
    uint16_t mountClientId{ 0 };
    uint16_t itemType{ 0 };
    uint16_t sexId{ 0 };
    uint8_t lookHead{ 0 }, lookBody{ 0 }, lookLegs{ 0 }, lookFeet{ 0 };
    uint8_t tryOnType{ 0 };
    uint16_t collection{ 0 };
    uint16_t popularityScore{ 0 };
    uint32_t stateNewUntil{ 0 };
    uint8_t userConfiguration{ 0 };
    uint16_t productsCapacity{ 0 };
};
struct Banner
{
    std::string image;
    uint8_t bannerType{ 0 };
    uint32_t offerId{ 0 };
    uint8_t unknownByte1{ 0 };
    uint8_t unknownByte2{ 0 };
};
// Offers are kept in two lists of different types, and either may be empty. Check both before
// concluding that there is nothing to show.
struct StoreData
{
    std::string categoryName;
    uint32_t redirectId{ 0 };
    std::vector<std::string> disableReasons;
    std::vector<HomeOffer> homeOffers;
    std::vector<StoreOffer> storeOffers;
    std::vector<Banner> banners;
    uint8_t bannerDelay{ 0 };
    bool tooManyResults{ false };
    std::vector<std::string> menuFilter;
};

// --- cyclopedia and inspection --------------------------------------------------------------
using DescriptionPairs = std::vector<std::pair<std::string, std::string>>;

// Partly overlaps the values kept by LocalPlayer, but as a separate copy: changing this record
// does not change the player.
struct CyclopediaCharacterGeneralStats
{
    uint64_t experience{ 0 };
    uint16_t level{ 0 }, levelPercent{ 0 }, baseExpGain{ 0 }, lowLevelExpBonus{ 0 }, XpBoostPercent{ 0 },
        staminaExpBonus{ 0 }, XpBoostBonusRemainingTime{ 0 };
    uint8_t canBuyXpBoost{ 0 };
    uint32_t health{ 0 }, maxHealth{ 0 }, mana{ 0 }, maxMana{ 0 };
    uint8_t soul{ 0 };
    uint16_t staminaMinutes{ 0 }, regenerationCondition{ 0 }, offlineTrainingTime{ 0 }, speed{ 0 }, baseSpeed{ 0 };
    uint32_t capacity{ 0 }, baseCapacity{ 0 }, freeCapacity{ 0 };
    uint16_t magicLevel{ 0 }, baseMagicLevel{ 0 }, loyaltyMagicLevel{ 0 }, magicLevelPercent{ 0 };
};
struct CyclopediaCharacterCombatStats
{
    uint8_t weaponElement{ 0 };
    uint16_t weaponMaxHitChance{ 0 };
    uint8_t weaponElementDamage{ 0 };
    uint8_t weaponElementType{ 0 };
    uint16_t defense{ 0 };
    uint16_t armor{ 0 };
    uint8_t haveBlessings{ 0 };
};
struct RecentDeathEntry
{
    uint32_t timestamp{ 0 };
    std::string cause;
};
struct CyclopediaCharacterRecentDeaths
{
    std::vector<RecentDeathEntry> entries;
};
struct RecentPvPKillEntry
{
    uint32_t timestamp{ 0 };
    std::string description;
    uint8_t status{ 0 };
};
struct CyclopediaCharacterRecentPvPKills
{
    std::vector<RecentPvPKillEntry> entries;
};
struct ItemSummary
{
    uint16_t itemId{ 0 };
    uint8_t tier{ 0 };
    uint32_t amount{ 0 };
};
// The five lists share one entry type and are not merged. The same item and tier can appear in
// several of them, so 3 in depot and 2 in inbox have to be added to get 5.
struct CyclopediaCharacterItemSummary
{
    std::vector<ItemSummary> inventory, store, stash, depot, inbox;
};
struct OutfitColorStruct
{
    uint8_t lookHead{ 0 }, lookBody{ 0 }, lookLegs{ 0 }, lookFeet{ 0 }, lookMountHead{ 0 }, lookMountBody{ 0 },
        lookMountLegs{ 0 }, lookMountFeet{ 0 };
};
struct CharacterInfoOutfits
{
    uint16_t lookType{ 0 };
    std::string name;
    uint8_t addons{ 0 };
    uint8_t type{ 0 };
    // A 32-bit number, not a flag. Test it for being non-zero, because comparing it with true
    // would match only the value 1.
    uint32_t isCurrent{ 0 };
};
struct CharacterInfoMounts
{
    uint16_t mountId{ 0 };
    std::string name;
    uint8_t type{ 0 };
    uint32_t isCurrent{ 0 };
};
struct CharacterInfoFamiliar
{
    uint16_t lookType{ 0 };
    std::string name;
    uint8_t type{ 0 };
    uint32_t isCurrent{ 0 };
};
struct InspectionInventoryItem
{
    uint8_t slot{ 0 };
    std::string name;
    ItemPtr item;
    std::vector<uint16_t> imbuements;
    // A list of text pairs keeps the order in which lines were added and allows repeated first
    // texts; a map would sort them and drop repeats.
    DescriptionPairs descriptions;
};
struct CyclopediaCharacterInspection
{
    // Starts at 3, unlike the other numbers of these records, which start at 0. Resetting it to 0
    // by hand would differ from a fresh record.
    uint8_t inspectionType{ 3 };
    uint32_t creatureId{ 0 };
    std::vector<InspectionInventoryItem> inventoryItems;
    std::string playerName;
    Outfit outfit;
    DescriptionPairs playerDescriptions;
};
// Describes one item on its own, so it has no slot; InspectionInventoryItem carries a slot because
// it is one of several in a list.
struct ItemInspectionData
{
    uint8_t inspectionType{ 0 };
    uint32_t creatureId{ 0 };
    std::string name;
    ItemPtr item;
    std::vector<uint16_t> imbuements;
    DescriptionPairs descriptions;
};
using ElementValues = std::vector<std::pair<uint8_t, double>>;
// Totals are stored beside their parts and nothing here recomputes them. After changing a part,
// the total still has its old value until it is set as well.
struct CyclopediaCharacterOffenceStats
{
    struct TargetBonus
    {
        std::string name;
        double value{ 0 };
    };
    struct SkillBonus
    {
        uint8_t skillId{ 0 };
        double valueA{ 0 };
        double valueB{ 0 };
    };
    double critChanceTotal{ 0 }, critChanceFlat{ 0 }, critChanceEquipament{ 0 }, critChanceImbuement{ 0 },
        critChanceWheel{ 0 }, critChanceConcoction{ 0 }, critDamageTotal{ 0 }, critDamageFlat{ 0 },
        critDamageEquipament{ 0 }, critDamageImbuement{ 0 }, critDamageWheel{ 0 }, critDamageConcoction{ 0 },
        lifeLeechTotal{ 0 }, lifeLeechEquipament{ 0 }, lifeLeechImbuement{ 0 }, lifeLeechWheel{ 0 },
        lifeLeechEventBonus{ 0 }, manaLeechTotal{ 0 }, manaLeechEquipament{ 0 }, manaLeechImbuement{ 0 },
        manaLeechWheel{ 0 }, manaLeechEventBonus{ 0 }, onslaught{ 0 }, onslaughtBase{ 0 }, onslaughtBonus{ 0 },
        onslaughtEventBonus{ 0 }, cleavePercent{ 0 };
    std::vector<uint16_t> perfectShotDamage;
    uint16_t flatDamage{ 0 }, flatDamageBase{ 0 }, flatDamageWheel{ 0 }, weaponAttack{ 0 }, weaponFlatModifier{ 0 },
        weaponDamage{ 0 };
    uint8_t weaponSkillType{ 0 };
    uint16_t weaponSkillLevel{ 0 }, weaponSkillModifier{ 0 };
    uint8_t weaponElement{ 0 };
    // A fraction here but a single byte in CyclopediaCharacterCombatStats, so copying 12.5 across
    // would leave 12.
    double weaponElementDamage{ 0 };
    uint8_t weaponElementType{ 0 };
    // The same type as ElementValues though written out, so a function that takes one also accepts
    // the other and the compiler will not catch a mix-up.
    std::vector<std::pair<uint8_t, double>> weaponAccuracy;
    double damagePowerfulFoes{ 0 };
    std::vector<TargetBonus> damageSpecificTargets;
    // Only the listed numbers have a value, and a missing one is not the same as an entry of 0.
    // Finding one means scanning the list.
    ElementValues damageElements;
    double offensiveRuneDamage{ 0 }, autoAttackDamage{ 0 };
    ElementValues critDamageElements;
    double critDamageOffensiveRunes{ 0 }, critDamageAutoAttack{ 0 };
    uint16_t lifeGainHit{ 0 }, manaGainHit{ 0 }, lifeGainKill{ 0 }, manaGainKill{ 0 };
    std::vector<SkillBonus> extraDamageSkills, extraDamageSpells, extraHealingSpells;
    double damageHighHp{ 0 }, damageLowHp{ 0 }, armorPenetration{ 0 };
    ElementValues elementalPierce;
};
// The dodge values also occur in CyclopediaCharacterMiscStats. They are separate copies, so a
// change in one record does not reach the other.
struct CyclopediaCharacterDefenceStats
{
    double dodgeTotal{ 0 }, dodgeBase{ 0 }, dodgeBonus{ 0 }, dodgeWheel{ 0 };
    uint32_t magicShieldCapacity{ 0 };
    uint16_t magicShieldCapacityFlat{ 0 };
    double magicShieldCapacityPercent{ 0 };
    uint16_t reflectPhysical{ 0 }, armor{ 0 }, defense{ 0 }, defenseEquipment{ 0 };
    uint8_t defenseSkillType{ 0 };
    uint16_t shieldingSkill{ 0 }, defenseWheel{ 0 };
    double mitigation{ 0 }, mitigationBase{ 0 }, mitigationEquipment{ 0 }, mitigationShield{ 0 }, mitigationWheel{ 0 },
        mitigationCombatTactics{ 0 };
    ElementValues resistances;
};
struct CyclopediaCharacterMiscStats
{
    struct Augment
    {
        uint16_t spellId{ 0 };
        uint8_t type{ 0 };
        double value{ 0 };
    };
    double momentumTotal{ 0 }, momentumBase{ 0 }, momentumBonus{ 0 }, momentumWheel{ 0 }, dodgeTotal{ 0 }, dodgeBase{ 0 },
        dodgeBonus{ 0 }, dodgeWheel{ 0 }, damageReflectionTotal{ 0 }, damageReflectionBase{ 0 }, damageReflectionBonus{ 0 };
    uint8_t haveBlesses{ 0 };
    uint8_t totalBlesses{ 0 };
    // Both lists pair a 16-bit number with a 32-bit one; assigning the second to a 16-bit variable
    // would cut off anything above 65535.
    std::vector<std::pair<uint16_t, uint32_t>> concoctions, activeFoods;
    std::vector<Augment> weaponProficiencyAugments, wheelAugments, equippedAugments;
};

// --- bestiary and bosstiary -----------------------------------------------------------------
struct CyclopediaBestiaryRace
{
    uint8_t race{ 0 };
    std::string bestClass;
    uint16_t count{ 0 };
    // For a percentage, check that count is not 0 and multiply before dividing: 5 * 100 / 20 gives
    // 25, while 5 / 20 * 100 gives 0 in whole numbers.
    uint16_t unlockedCount{ 0 };
};
struct BestiaryOverviewMonsters
{
    uint16_t id{ 0 };
    uint8_t currentLevel{ 0 };
    uint8_t occurrence{ 0 };
    uint16_t creatureAnimusMasteryBonus{ 0 };
};
struct LootItem
{
    uint16_t itemId{ 0 };
    uint8_t diffculty{ 0 };
    uint8_t specialEvent{ 0 };
    std::string name;
    uint8_t amount{ 0 };
};
struct BestiaryMonsterData
{
    uint16_t id{ 0 };
    std::string bestClass;
    uint8_t currentLevel{ 0 };
    uint16_t AnimusMasteryBonus{ 0 };
    uint16_t AnimusMasteryPoints{ 0 };
    uint32_t killCounter{ 0 };
    uint16_t thirdDifficulty{ 0 }, secondUnlock{ 0 }, lastProgressKillCount{ 0 };
    uint8_t difficulty{ 0 };
    uint8_t ocorrence{ 0 };
    std::vector<LootItem> loot;
    uint16_t charmValue{ 0 };
    uint8_t attackMode{ 0 };
    uint32_t maxHealth{ 0 };
    uint32_t experience{ 0 };
    uint16_t speed{ 0 };
    uint16_t armor{ 0 };
    double mitigation{ 0 };
    // Ordered by its byte key. On a const record operator[] does not compile, so read with find or
    // at.
    std::map<uint8_t, uint16_t> combat;
    std::string location;
};
struct CharmData
{
    uint8_t id{ 0 };
    std::string name;
    std::string description;
    uint16_t unlockPrice{ 0 };
    bool unlocked{ false };
    bool asignedStatus{ false };
    // Starts at 0 while asignedStatus starts false, so read the flag as well instead of judging by
    // this number alone.
    uint16_t raceId{ 0 };
    uint32_t removeRuneCost{ 0 };
    uint8_t availableCharmSlots{ 0 };
    uint8_t tier{ 0 };
};
// availableCharmSlots exists both here and in each CharmData, as separate values; name the record
// clearly when passing one on.
struct BestiaryCharmsData
{
    uint64_t resetAllCharmsCost{ 0 };
    uint8_t availableCharmSlots{ 0 };
    uint32_t points{ 0 };
    std::vector<CharmData> charms;
    std::vector<uint16_t> finishedMonsters;
};
struct BosstiaryData
{
    uint32_t raceId{ 0 };
    uint8_t category{ 0 };
    uint32_t kills{ 0 };
    uint8_t isTrackerActived{ 0 };
};
struct BosstiarySlot
{
    uint8_t bossRace{ 0 };
    uint32_t killCount{ 0 };
    uint16_t lootBonus{ 0 };
    uint8_t killBonus{ 0 };
    uint8_t bossRaceRepeat{ 0 };
    uint32_t removePrice{ 0 };
    uint8_t inactive{ 0 };
};
struct BossUnlocked
{
    uint32_t bossId{ 0 };
    uint8_t bossRace{ 0 };
};
// Each of the three slots has an unlocked flag, a boss id and optional details, all set
// independently. An unlocked slot may therefore have no details, and the optional must be tested
// before it is read.
struct BosstiarySlotsData
{
    uint32_t playerPoints{ 0 };
    // Unsigned, so check the order before subtracting: 100 - 120 would give 4294967276 rather than
    // a negative number.
    uint32_t totalPointsNextBonus{ 0 };
    uint16_t currentBonus{ 0 };
    uint16_t nextBonus{ 0 };
    bool isSlotOneUnlocked{ false };
    uint32_t bossIdSlotOne{ 0 };
    // Optional so that missing details differ from details whose numbers are all 0.
    std::optional<BosstiarySlot> slotOneData;
    bool isSlotTwoUnlocked{ false };
    uint32_t bossIdSlotTwo{ 0 };
    std::optional<BosstiarySlot> slotTwoData;
    bool isTodaySlotUnlocked{ false };
    uint32_t boostedBossId{ 0 };
    std::optional<BosstiarySlot> todaySlotData;
    bool bossesUnlocked{ false };
    std::vector<BossUnlocked> bossesUnlockedData;
};
struct BossCooldownData
{
    uint32_t bossRaceId{ 0 };
    uint64_t cooldownTime{ 0 };
};

// --- tasks, trackers and analyzers ----------------------------------------------------------
struct TaskBoardSoulsealEntryData
{
    std::string name;
    uint16_t raceId{ 0 };
    uint16_t soulsealPoints{ 0 };
    uint8_t category{ 0 };
    bool done{ false };
    Outfit outfit;
};
struct TaskBoardShopItemData
{
    uint8_t id{ 0 };
    uint8_t offerType{ 0 };
    std::string title;
    std::string description;
    uint32_t price{ 0 };
    uint8_t bought{ 0 };
    // Has 32 bits, while lookType in CharacterInfoOutfits has 16; a value above 65535 would be cut
    // when copied there.
    uint32_t lookType{ 0 };
    uint8_t lookAddons{ 0 };
    uint32_t itemId{ 0 };
    uint16_t maxPurchases{ 0 };
    uint16_t currentPurchases{ 0 };
    uint32_t nextCost{ 0 };
};
// Carries no name: PartyMemberName holds it under the same kind of memberID, so the two lists are
// joined by that number and not by position.
struct PartyMemberData
{
    uint32_t memberID{ 0 };
    uint8_t highlight{ 0 };
    // Unsigned totals. For a balance, convert to signed before subtracting, since loot 100 and
    // supply 150 should give -50 and not a huge number.
    uint64_t loot{ 0 }, supply{ 0 }, damage{ 0 }, healing{ 0 };
};
struct PartyMemberName
{
    uint32_t memberID{ 0 };
    std::string memberName;
};

// Each overload takes its record by const reference, so pushing does not alter it. A new record
// that scripts receive directly needs an overload declared here, visible where it is pushed.
int push_luavalue(const BlessDialogData& v);
int push_luavalue(const ImbuementTrackerItem& v);
int push_luavalue(const ForgeConfigData& v);
int push_luavalue(const ForgeItemInfo& v);
int push_luavalue(const ForgeTransferData& v);
int push_luavalue(const ForgeOpenData& v);
int push_luavalue(const ForgeResultData& v);
int push_luavalue(const ForgeHistory& v);
int push_luavalue(const DailyRewardData& v);
int push_luavalue(const DailyRewardDay& v);
int push_luavalue(const GemData& v);
// The opposite direction: reads the Lua value at the given stack index into v and reports through
// the result. Check that result before using v. A new GemData field has to be handled in both
// conversions.
bool luavalue_cast(int index, GemData& v);
int push_luavalue(const Imbuement& v);
int push_luavalue(const StoreCategory& v);
int push_luavalue(const StoreData& v);
int push_luavalue(const CyclopediaCharacterGeneralStats& v);
int push_luavalue(const CyclopediaCharacterCombatStats& v);
int push_luavalue(const CyclopediaCharacterRecentDeaths& v);
int push_luavalue(const CyclopediaCharacterRecentPvPKills& v);
int push_luavalue(const CyclopediaCharacterItemSummary& v);
int push_luavalue(const OutfitColorStruct& v);
int push_luavalue(const CharacterInfoOutfits& v);
int push_luavalue(const CharacterInfoMounts& v);
int push_luavalue(const CharacterInfoFamiliar& v);
int push_luavalue(const CyclopediaCharacterInspection& v);
int push_luavalue(const ItemInspectionData& v);
int push_luavalue(const CyclopediaCharacterOffenceStats& v);
int push_luavalue(const CyclopediaCharacterDefenceStats& v);
int push_luavalue(const CyclopediaCharacterMiscStats& v);
int push_luavalue(const CyclopediaBestiaryRace& v);
int push_luavalue(const BestiaryOverviewMonsters& v);
int push_luavalue(const BestiaryMonsterData& v);
int push_luavalue(const BestiaryCharmsData& v);
int push_luavalue(const BosstiaryData& v);
int push_luavalue(const BosstiarySlotsData& v);
int push_luavalue(const BossCooldownData& v);
int push_luavalue(const TaskBoardSoulsealEntryData& v);
int push_luavalue(const PartyMemberData& v);
int push_luavalue(const PartyMemberName& v);
