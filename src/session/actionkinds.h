#pragma once

// Kinds that the player's actions hand to the client packets: each travels as one byte, so
// scripts may pass any value; the named ones are those the packets tell apart.

#include <cstdint>

namespace Zel {

enum InspectObjectTypes : uint8_t
{
    InspectionNormalObject = 0,
    InspectionNpcTrade = 1,
    InspectionPlayerTrade = 2,
    InspectionCyclopedia = 3,
    InspectionProficiency = 4
};

enum CyclopediaCharacterInfoType_t : uint8_t
{
    CharacterInfoBaseInformation = 0,
    CharacterInfoGeneralStats = 1,
    CharacterInfoCombatStats = 2,
    CharacterInfoRecentDeaths = 3,
    CharacterInfoRecentPvpKills = 4,
    CharacterInfoAchievements = 5,
    CharacterInfoItemSummary = 6,
    CharacterInfoOutfitsMounts = 7,
    CharacterInfoStoreSummary = 8,
    CharacterInfoInspection = 9,
    CharacterInfoBadges = 10,
    CharacterInfoTitles = 11,
    CharacterInfoWheel = 12,
    CharacterInfoOffenceStats = 13,
    CharacterInfoDefenceStats = 14,
    CharacterInfoMiscStats = 15
};

enum CyclopediaHouseAuctionType_t : uint8_t
{
    HouseAuctionList = 0,
    HouseAuctionBid = 1,
    HouseAuctionMoveOut = 2,
    HouseAuctionTransfer = 3,
    HouseAuctionCancelMoveOut = 4,
    HouseAuctionCancelTransfer = 5,
    HouseAuctionAcceptTransfer = 6,
    HouseAuctionRejectTransfer = 7
};

enum ForgeAction_t : uint8_t
{
    ForgeActionFusion = 0,
    ForgeActionTransfer = 1,
    ForgeActionDustToSlivers = 2,
    ForgeActionSliversToCores = 3,
    ForgeActionIncreaseLimit = 4
};

enum GroupsEditInfoType_t : uint8_t
{
    VipGroupAdd = 1,
    VipGroupEdit = 2,
    VipGroupRemove = 3
};

} // namespace Zel
