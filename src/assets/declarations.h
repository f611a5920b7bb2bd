/*
 * Gives the asset code its common vocabulary: pointer aliases, category and attribute numbers,
 * flag bits and the small records that describe a thing's light, market entry and traders.
 * Attributes are numbered twice, as a plain number in ThingAttr and as a single bit in
 * ThingFlagAttr, and the two orders differ, so one cannot be computed from the other by a shift.
 * The function pairs at the end carry the records between C++ and script values.
 */
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// Names are enough for the shared_ptr aliases below; code that dereferences such a pointer needs
// the header with the full class.
class ThingType;
class ThingTypeManager;
class SpriteManager;
class SpriteAppearances;
class SpriteSheet;

using ThingTypePtr = std::shared_ptr<ThingType>;
using ThingTypeList = std::vector<ThingTypePtr>;
using SpriteSheetPtr = std::shared_ptr<SpriteSheet>;

// The categories run from 0 without gaps, so ThingLastCategory is both their count and the
// exclusive bound of a loop over them. ThingInvalidCategory has the same value 4, so a test for
// less than ThingLastCategory rejects it as well. A new category has to go before these two.
enum ThingCategory : uint8_t
{
    ThingCategoryItem = 0,
    ThingCategoryCreature = 1,
    ThingCategoryEffect = 2,
    ThingCategoryMissile = 3,
    ThingLastCategory = 4,
    ThingInvalidCategory = ThingLastCategory
};

// Frame groups of the legacy appearance file.
enum FrameGroupType : uint8_t
{
    FrameGroupIdle = 0,
    FrameGroupMoving = 1
};

// Attribute numbers of the legacy appearance file after the version remapping.
enum ThingAttr : uint8_t
{
    ThingAttrGround = 0,
    ThingAttrGroundBorder = 1,
    ThingAttrOnBottom = 2,
    ThingAttrOnTop = 3,
    ThingAttrContainer = 4,
    ThingAttrStackable = 5,
    ThingAttrForceUse = 6,
    ThingAttrMultiUse = 7,
    ThingAttrWritable = 8,
    ThingAttrWritableOnce = 9,
    ThingAttrFluidContainer = 10,
    ThingAttrSplash = 11,
    ThingAttrNotWalkable = 12,
    ThingAttrNotMoveable = 13,
    ThingAttrBlockProjectile = 14,
    ThingAttrNotPathable = 15,
    ThingAttrPickupable = 16,
    ThingAttrHangable = 17,
    ThingAttrHookSouth = 18,
    ThingAttrHookEast = 19,
    ThingAttrRotateable = 20,
    ThingAttrLight = 21,
    ThingAttrDontHide = 22,
    ThingAttrTranslucent = 23,
    ThingAttrDisplacement = 24,
    ThingAttrElevation = 25,
    ThingAttrLyingCorpse = 26,
    ThingAttrAnimateAlways = 27,
    ThingAttrMinimapColor = 28,
    ThingAttrLensHelp = 29,
    ThingAttrFullGround = 30,
    ThingAttrLook = 31,
    ThingAttrCloth = 32,
    ThingAttrMarket = 33,
    ThingAttrUsable = 34,
    ThingAttrWrapable = 35,
    ThingAttrUnwrapable = 36,
    ThingAttrTopEffect = 37,
    // The numbers jump from 37 to 39 here; 38 has no enumerator.
    ThingAttrWearOut = 39,
    ThingAttrClockExpire = 40,
    ThingAttrExpire = 41,
    ThingAttrExpireStop = 42,
    ThingAttrPodium = 43,
    ThingAttrDecoKit = 44,
    // These four stand apart from the run that ends at 44, directly below ThingLastAttr, which is
    // the largest value a uint8_t holds.
    ThingAttrDefaultAction = 251,
    ThingAttrFloorChange = 252,
    ThingAttrNoMoveAnimation = 253,
    ThingAttrChargeable = 254,
    ThingLastAttr = 255
};

// Bits of an appearance type's flag set.
enum ThingFlagAttr : uint64_t
{
    ThingFlagAttrNone = 0,
    ThingFlagAttrGround = 1ULL << 0,
    ThingFlagAttrGroundBorder = 1ULL << 1,
    ThingFlagAttrOnBottom = 1ULL << 2,
    ThingFlagAttrOnTop = 1ULL << 3,
    ThingFlagAttrContainer = 1ULL << 4,
    ThingFlagAttrStackable = 1ULL << 5,
    ThingFlagAttrForceUse = 1ULL << 6,
    ThingFlagAttrMultiUse = 1ULL << 7,
    ThingFlagAttrWritable = 1ULL << 8,
    // From here on the bit position no longer equals the ThingAttr number: ThingAttrWritableOnce
    // is 9, its flag is bit 10. Shifting 1 by the attribute number gives the right flag only from
    // Ground (0) to Writable (8); the others need an explicit mapping.
    ThingFlagAttrChargeable = 1ULL << 9,
    ThingFlagAttrWritableOnce = 1ULL << 10,
    ThingFlagAttrFluidContainer = 1ULL << 11,
    ThingFlagAttrSplash = 1ULL << 12,
    ThingFlagAttrNotWalkable = 1ULL << 13,
    ThingFlagAttrNotMoveable = 1ULL << 14,
    ThingFlagAttrBlockProjectile = 1ULL << 15,
    ThingFlagAttrNotPathable = 1ULL << 16,
    ThingFlagAttrPickupable = 1ULL << 17,
    ThingFlagAttrHangable = 1ULL << 18,
    ThingFlagAttrHookSouth = 1ULL << 19,
    ThingFlagAttrHookEast = 1ULL << 20,
    ThingFlagAttrRotateable = 1ULL << 21,
    ThingFlagAttrLight = 1ULL << 22,
    ThingFlagAttrDontHide = 1ULL << 23,
    ThingFlagAttrTranslucent = 1ULL << 24,
    ThingFlagAttrDisplacement = 1ULL << 25,
    ThingFlagAttrElevation = 1ULL << 26,
    ThingFlagAttrLyingCorpse = 1ULL << 27,
    ThingFlagAttrAnimateAlways = 1ULL << 28,
    ThingFlagAttrMinimapColor = 1ULL << 29,
    ThingFlagAttrLensHelp = 1ULL << 30,
    ThingFlagAttrFullGround = 1ULL << 31,
    // This bit and those after it lie beyond 32 bits, so a variable that holds the set must be 64
    // bits wide.
    ThingFlagAttrLook = 1ULL << 32,
    ThingFlagAttrCloth = 1ULL << 33,
    ThingFlagAttrMarket = 1ULL << 34,
    ThingFlagAttrUsable = 1ULL << 35,
    ThingFlagAttrWrapable = 1ULL << 36,
    ThingFlagAttrUnwrapable = 1ULL << 37,
    ThingFlagAttrWearOut = 1ULL << 38,
    ThingFlagAttrClockExpire = 1ULL << 39,
    ThingFlagAttrExpire = 1ULL << 40,
    ThingFlagAttrExpireStop = 1ULL << 41,
    ThingFlagAttrPodium = 1ULL << 42,
    ThingFlagAttrTopEffect = 1ULL << 43,
    ThingFlagAttrDefaultAction = 1ULL << 44,
    ThingFlagAttrDecoKit = 1ULL << 45,
    // NpcSaleData, Ammo, DualWield, SkillWheelGem, Proficiency and ImbueSlots have no counterpart
    // in ThingAttr. FloorChange, in their midst, does: number 252.
    ThingFlagAttrNpcSaleData = 1ULL << 46,
    ThingFlagAttrAmmo = 1ULL << 47,
    ThingFlagAttrFloorChange = 1ULL << 48,
    ThingFlagAttrDualWield = 1ULL << 49,
    ThingFlagAttrSkillWheelGem = 1ULL << 50,
    ThingFlagAttrProficiency = 1ULL << 51,
    // The highest bit in use; a new flag can take bit 53 or above without moving the existing
    // ones.
    ThingFlagAttrImbueSlots = 1ULL << 52
};

// Action of a plain click on an item (the appearance schema's PLAYER_ACTION).
enum PLAYER_ACTION : uint8_t
{
    PLAYER_ACTION_NONE = 0,
    PLAYER_ACTION_LOOK = 1,
    PLAYER_ACTION_USE = 2,
    PLAYER_ACTION_OPEN = 3,
    PLAYER_ACTION_AUTOWALK_HIGHLIGHT = 4
};

// Light emitted by a thing: intensity (0 = none) and an index into the 216-colour palette.
struct Light
{
    uint8_t intensity{ 0 };
    // The last index of the palette (0 to 215). With the default intensity of 0 it has no visible
    // effect.
    uint8_t color{ 215 };
};

// The 16 bits of restrictVocation have room for vocations 1 to 16. Vocations 1 and 4 together set
// bits 0 and 3, which is the value 9.
struct MarketData
{
    std::string name;
    uint8_t category{ 0 };
    uint16_t requiredLevel{ 0 };
    // Bit v - 1 set for vocation v.
    uint16_t restrictVocation{ 0 };
    uint16_t showAs{ 0 };
    uint16_t tradeAs{ 0 };
};

// One NPC that trades an item.
struct NPCData
{
    std::string name;
    std::string location;
    uint32_t salePrice{ 0 };
    uint32_t buyPrice{ 0 };
    uint32_t currencyObjectTypeId{ 0 };
    std::string currencyQuestFlagDisplayName;
};

// Script tables of the records (scriptapi/gamerecords.cpp).
int push_luavalue(const Light& light);
bool luavalue_cast(int index, Light& light);
int push_luavalue(const MarketData& data);
bool luavalue_cast(int index, MarketData& data);
// This pair works on a whole list of traders; a single NPCData has no overload here.
int push_luavalue(const std::vector<NPCData>& list);
bool luavalue_cast(int index, std::vector<NPCData>& list);
