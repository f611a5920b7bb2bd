// Server events of trade, inspection, the cyclopedia, the bestiary, the bosstiary and the
// highscores: each hands its values straight to the scripts' g_game table.
#include "script/luainterface.h"
#include "session/game.h"
#include "session/records.h"
#include "world/item.h"

// The callback is looked up by its text at run time, so a changed name still compiles while
// handlers written for the old one are no longer reached. The same holds for each event below.
void Game::processOpenNpcTrade(const NpcTradeList& items) { g_lua.callGlobalField("g_game", "onOpenNpcTrade", items); }

// The money total goes ahead of the goods, and each goods entry pairs an item with a 16-bit
// number. Lua binds arguments by position, so a swap here has to be matched in the handler.
void Game::processPlayerGoods(uint64_t money, const std::vector<std::tuple<ItemPtr, uint16_t>>& goods)
{
    g_lua.callGlobalField("g_game", "onPlayerGoods", money, goods);
}

void Game::processCloseNpcTrade() { g_lua.callGlobalField("g_game", "onCloseNpcTrade"); }

// Has the same parameters as processCounterTrade; the callback name alone tells scripts which side
// of the trade the items belong to.
void Game::processOwnTrade(const std::string& name, const std::vector<ItemPtr>& items)
{
    g_lua.callGlobalField("g_game", "onOwnTrade", name, items);
}

void Game::processCounterTrade(const std::string& name, const std::vector<ItemPtr>& items)
{
    g_lua.callGlobalField("g_game", "onCounterTrade", name, items);
}

// Carries no arguments and has a callback of its own, apart from onCloseNpcTrade, so a handler for
// one kind of trade is not run for the other.
void Game::processCloseTrade() { g_lua.callGlobalField("g_game", "onCloseTrade"); }

// The script name has "Parse" in it although the method name does not; search for the callback
// text when looking for its handler.
void Game::processItemDetail(const ItemInspectionData& data) { g_lua.callGlobalField("g_game", "onParseItemDetail", data); }

void Game::processInspectionState(uint32_t playerId, uint8_t state)
{
    g_lua.callGlobalField("g_game", "onInspectionState", playerId, state);
}

void Game::processCyclopediaCharacterGeneralStats(const CyclopediaCharacterGeneralStats& stats,
                                                  const std::vector<std::vector<uint16_t>>& skills,
                                                  const std::vector<std::tuple<uint8_t, uint16_t>>& list)
{
    g_lua.callGlobalField("g_game", "onParseCyclopediaCharacterGeneralStats", stats, skills, list);
}

// listA and listB have the same type, so exchanging them would compile and give scripts the wrong
// table. listD and listE differ only in the width of the first tuple value.
void Game::processCyclopediaCharacterCombatStats(const CyclopediaCharacterCombatStats& stats, double value,
                                                 const std::vector<std::vector<uint16_t>>& listA,
                                                 const std::vector<std::vector<uint16_t>>& listB,
                                                 const std::vector<uint16_t>& listC,
                                                 const std::vector<std::tuple<uint8_t, uint16_t>>& listD,
                                                 const std::vector<std::tuple<uint16_t, uint16_t>>& listE)
{
    g_lua.callGlobalField("g_game", "onParseCyclopediaCharacterCombatStats", stats, value, listA, listB, listC, listD, listE);
}

// Three byte values in a row are told apart by position alone. The callback name leaves out the
// "GeneralStats" part of the method name.
void Game::processCyclopediaCharacterGeneralStatsBadge(uint8_t a, uint8_t b, uint8_t c, const std::string& text,
                                                       const std::vector<std::tuple<uint32_t, std::string>>& badges)
{
    g_lua.callGlobalField("g_game", "onParseCyclopediaCharacterBadges", a, b, c, text, badges);
}

void Game::processCyclopediaCharacterInspection(const CyclopediaCharacterInspection& inspection)
{
    g_lua.callGlobalField("g_game", "onParseCyclopediaCharacterInspection", inspection);
}

// Scripts hear this one under an "onUpdate" name, unlike the "onParse" names of the character
// events just before it.
void Game::processCyclopediaCharacterItemSummary(const CyclopediaCharacterItemSummary& summary)
{
    g_lua.callGlobalField("g_game", "onUpdateCyclopediaCharacterItemSummary", summary);
}

void Game::processCyclopediaCharacterAppearances(const OutfitColorStruct& colors, const std::vector<CharacterInfoOutfits>& outfits,
                                                 const std::vector<CharacterInfoMounts>& mounts,
                                                 const std::vector<CharacterInfoFamiliar>& familiars)
{
    g_lua.callGlobalField("g_game", "onParseCyclopediaCharacterAppearances", colors, outfits, mounts, familiars);
}

// From here to the miscellaneous statistics the callbacks start with "onCyclopediaCharacter", with
// neither "Parse" nor "Update" in front.
void Game::processCyclopediaCharacterRecentDeaths(const CyclopediaCharacterRecentDeaths& deaths)
{
    g_lua.callGlobalField("g_game", "onCyclopediaCharacterRecentDeaths", deaths);
}

// The callback is named RecentKills, without the "Pvp" of the method.
void Game::processCyclopediaCharacterRecentPvpKills(const CyclopediaCharacterRecentPvPKills& kills)
{
    g_lua.callGlobalField("g_game", "onCyclopediaCharacterRecentKills", kills);
}

void Game::processCyclopediaCharacterOffenceStats(const CyclopediaCharacterOffenceStats& stats)
{
    g_lua.callGlobalField("g_game", "onCyclopediaCharacterOffenceStats", stats);
}

void Game::processCyclopediaCharacterDefenceStats(const CyclopediaCharacterDefenceStats& stats)
{
    g_lua.callGlobalField("g_game", "onCyclopediaCharacterDefenceStats", stats);
}

void Game::processCyclopediaCharacterMiscStats(const CyclopediaCharacterMiscStats& stats)
{
    g_lua.callGlobalField("g_game", "onCyclopediaCharacterMiscStats", stats);
}

// The text "onParseSendBosstiary" follows neither the method name nor the pattern of the slots
// event below, so it cannot be derived from either.
void Game::processBosstiaryInfo(const std::vector<BosstiaryData>& bosses)
{
    g_lua.callGlobalField("g_game", "onParseSendBosstiary", bosses);
}

void Game::processBosstiarySlots(const BosstiarySlotsData& slots) { g_lua.callGlobalField("g_game", "onParseBosstiarySlots", slots); }

void Game::processParseBestiaryRaces(const std::vector<CyclopediaBestiaryRace>& races)
{
    g_lua.callGlobalField("g_game", "onParseBestiaryRaces", races);
}

// The class name leads and the points close the argument list, with the monsters between them.
void Game::processParseBestiaryOverview(const std::string& className, const std::vector<BestiaryOverviewMonsters>& monsters,
                                        uint16_t animusMasteryPoints)
{
    g_lua.callGlobalField("g_game", "onParseBestiaryOverview", className, monsters, animusMasteryPoints);
}

// Both bestiary data events use "onUpdate" names, while the race list and the class view above use
// "onParse".
void Game::processUpdateBestiaryMonsterData(const BestiaryMonsterData& data)
{
    g_lua.callGlobalField("g_game", "onUpdateBestiaryMonsterData", data);
}

void Game::processUpdateBestiaryCharmsData(const BestiaryCharmsData& data)
{
    g_lua.callGlobalField("g_game", "onUpdateBestiaryCharmsData", data);
}

// Several neighbours share a type: serverName with world, worldType with battlEye, and page with
// totalPages. The compiler accepts any of these pairs swapped, so callers and the forwarding call
// must keep this exact order.
void Game::processHighscore(const std::string& serverName, const std::string& world, uint8_t worldType, uint8_t battlEye,
                            const std::vector<std::tuple<uint32_t, std::string>>& vocations,
                            const std::vector<std::tuple<uint8_t, std::string>>& categories, uint16_t page,
                            uint16_t totalPages, const std::vector<HighscoreEntry>& highscores, uint32_t entriesTs)
{
    g_lua.callGlobalField("g_game", "onProcessHighscores", serverName, world, worldType, battlEye, vocations, categories, page,
                          totalPages, highscores, entriesTs);
}
