/*
 * Feeds hand-built server messages to the protocol reader and compares what comes out: script
 * callbacks written down as text, values kept by the local player, the containers and the session,
 * or lines in the log. Most tests are tables of rows, and a row's client version and features
 * decide which fields its bytes must contain. The usual path is to switch the version, enable
 * features, start a session, install the recorder, feed the message and compare. Features come
 * after the version because switching it turns them off. Item types, effects and creatures are
 * loaded from small generated asset files in the tests whose messages depend on them.
 */
#include <algorithm>
#include <ctime>
#include <functional>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "assets/proto/appearances.pb.h"
#include "assets/proto/staticdata.pb.h"

#include "session/container.h"
#include "session/gameconfig.h"
#include "world/item.h"
#include "support/luarecorder.h"
#include "support/assetgen.h"
#include "support/protocolharness.h"

using testsupport::MessageBuilder;
using F = Zel::GameFeature;
namespace pb = vantorel::protobuf::appearances;

namespace {

// One line of a table for check(). The rows are filled by position, so a new field belongs at the
// end with a default value, as protocolVersion has; otherwise the existing tables would put their
// values into the wrong members.
struct Row
{
    const char* name;
    int version;
    // Enabled after the version switch and before the session starts. The rows list just the
    // features their message depends on, so an empty list means the plain layout of that version.
    std::vector<F> features;
    // The complete bytes including the opcode. A row may hold several messages back to back, such
    // as 0x7E, 0x7F and 0x7C in the trade table; a wrong length in one of them then shifts the
    // start of the next.
    MessageBuilder message;
    // The recorded calls in the order they were made, joined by "; ". Tables are written with
    // their keys sorted and with consecutive list entries without keys, so {40,[4]=70} has values
    // at 1 and 4. An empty string means that no recorded callback ran; the row then checks the
    // length of the message.
    std::string expected;
    // The protocol version when it differs from the client version; 0 means the same. The prey
    // table uses it with client 1300 and protocol 1229 to show that the reroll price message
    // follows the protocol number.
    int protocolVersion{ 0 };
};

// Fixture for the tables and the single tests below. It can switch versions in the middle of a
// test, run a table of rows and load item types with chosen flags.
class ServerMessagesTest : public testsupport::ProtocolTest
{
protected:
    void SetUp() override
    {
        ProtocolTest::SetUp();
        // Applied after the base set-up. The highest client version used in these tests is 1521,
        // which lies within 1523.
        g_gameConfig.setLastSupportedVersion(1523);
    }

    // Ends the session and switches the client version (features off).
    static void setVersion(int client)
    {
        // The running session is ended before the version changes. No new one is started here:
        // callers that need features enable them between this call and startSession().
        g_game.cancelLogin();
        g_game.resetGameStates();
        // Going through 0 makes the next call a real change even if the wanted version is already
        // set, as happens with two table rows in a row at 1300. Features of the previous row would
        // otherwise be in danger of staying on.
        g_game.setClientVersion(0);
        g_game.setClientVersion(static_cast<uint16_t>(client));
    }

    // Ends the session, switches versions and features, starts a fresh session.
    void version(int client, const std::vector<F>& features = {}, int protocol = 0)
    {
        setVersion(client);
        // The version switch just above leaves the features off, so they are set after it. They
        // are also set before the session starts, so that the session sees the same layout from
        // its first message on.
        for (const F feature : features)
            g_game.enableFeature(feature);
        // A protocol of 0 stands for "same as the client". For example version(1300) sets both to
        // 1300, while version(1281, {}, 1220) keeps the client at 1281 and lowers the protocol to
        // 1220.
        g_game.setProtocolVersion(static_cast<uint16_t>(protocol ? protocol : client));
        startSession();
    }

    // Runs each row through a fresh session: the message must be consumed exactly and its
    // callbacks must match.
    void check(const std::vector<Row>& rows, std::initializer_list<const char*> callbacks = kCallbacks)
    {
        // Rows are independent: each one switches the version, starts a session and empties the
        // record at its end. A row can therefore be added, moved or removed without touching its
        // neighbours.
        for (const auto& row : rows) {
            SCOPED_TRACE(row.name);
            version(row.version, row.features, row.protocolVersion);
            // Installed after version(), so the record for this row begins with the row's own
            // message rather than with the session start.
            testsupport::recordGameCallbacks(callbacks);
            expectConsumed(row.message);
            // Taking the record also clears it. The comparison covers the whole text, so an extra
            // call, a missing call and a changed order all fail, but only for callbacks named in
            // the list.
            EXPECT_EQ(testsupport::takeRecorded(), row.expected);
        }
    }

    // Item types 104 and 105; 105 has classification 2.
    void loadClassifiedItem()
    {
        // Builds a set of object types in memory, writes it as an asset file and loads it through
        // the normal loader. Type 104 stays without a classification, so the pair shows the
        // difference between items that carry a tier byte in a message and items that do not. The
        // tests call this after the version switch, and again after a second switch.
        pb::Appearances set;
        for (const uint32_t id : { 104u, 105u }) {
            auto& appearance = *set.add_object();
            appearance.set_id(id);
            // Both types get a frame group with one sprite id, flagged or not, so the
            // classification is the one thing in which 104 and 105 differ.
            appearance.add_frame_group()->mutable_sprite_info()->add_sprite_id(1);
            if (id == 105)
                appearance.mutable_flags()->mutable_upgradeclassification()->set_upgrade_classification(2);
        }
        // The catalog names appearances.dat, so the two files belong together. All files are
        // written before the load, which gets the directory and not a file name.
        write("assets/catalog-content.json", testsupport::assets::buildCatalog({ { "appearances", "appearances.dat" } }));
        write("assets/appearances.dat", testsupport::assets::serialize(set));
        write("assets/assets.json.sha256", std::string(64, 'a'));
        // A failed ASSERT returns from the function it stands in, which is why this helper returns
        // void. The test that called it goes on, so the first reported failure is the one to look
        // at.
        ASSERT_TRUE(g_things.loadAppearances("/assets/"));
    }

    // Item types 104 to 113 with one flag each (see ItemRecordsReadWhatTheirTypeCallsFor) and effect 252.
    void loadItemTypes()
    {
        // Each flag makes the item reader expect other bytes after the id. Ids 104, 110 and 111
        // fall into the default case and carry none of the flags; 104 serves as the plain item in
        // the rows.
        pb::Appearances set;
        for (uint32_t id = 104; id <= 113; ++id) {
            auto& appearance = *set.add_object();
            appearance.set_id(id);
            appearance.add_frame_group()->mutable_sprite_info()->add_sprite_id(1);
            auto& flags = *appearance.mutable_flags();
            // The pairs of id and flag are repeated in the rows that use them: 107 for the tier,
            // 108 for the duration, 109 for the charges, 112 for the kit and 113 for the podium.
            // Changing a flag here changes how many bytes those records must have.
            switch (id) {
                case 105: flags.set_cumulative(true); break;
                case 106: flags.set_container(true); break;
                case 107: flags.mutable_upgradeclassification()->set_upgrade_classification(1); break;
                case 108: flags.set_clockexpire(true); break;
                case 109: flags.set_wearout(true); break;
                case 112: flags.set_deco_kit(true); break;
                case 113: flags.set_show_off_socket(true); break;
                default: break;
            }
        }
        // Container kind 4 attaches this effect to the item, and the row for it expects "252
        // permanent/4". The effect has to be among the loaded types for that.
        auto& effect = *set.add_effect();
        effect.set_id(252);
        effect.add_frame_group()->mutable_sprite_info()->add_sprite_id(1);
        write("assets/catalog-content.json", testsupport::assets::buildCatalog({ { "appearances", "appearances.dat" } }));
        write("assets/appearances.dat", testsupport::assets::serialize(set));
        write("assets/assets.json.sha256", std::string(64, 'a'));
        ASSERT_TRUE(g_things.loadAppearances("/assets/"));
    }

    // The names recorded when a table passes no list of its own. A callback that is not named here
    // leaves no trace: onResourcesBalanceChange is absent, so the resource rows of the player
    // state table expect an empty record. The member may be used as a default argument above its
    // declaration because default arguments are compiled with the whole class known.
    static constexpr std::initializer_list<const char*> kCallbacks = {
        "forgeData", "forgeResultData", "onBossCooldown", "onBountyPreferredData", "onBountyTaskData", "onBrowseForgeHistory",
        "onChangeWorldTime", "onClientEvent", "onCloseForgeCloseWindows", "onCloseImbuementWindow", "onCloseNpcTrade",
        "onCloseTrade", "onCounterTrade", "onCyclopediaCharacterDefenceStats", "onCyclopediaCharacterMiscStats",
        "onCyclopediaCharacterOffenceStats", "onCyclopediaCharacterRecentDeaths", "onCyclopediaCharacterRecentKills",
        "onDailyReward", "onDailyRewardCollectionState", "onDestinyWheel", "onImbuementItem", "onImbuementScroll",
        "onImpactTracker", "onInspectionState", "onItemInfo", "onKillTracker", "onLootStats", "onMarketBrowse",
        "onMarketDetail", "onMarketEnter", "onMarketReadOffer", "onMultiUseCooldown", "onOpenForge", "onOpenImbuementWindow",
        "onOpenNpcTrade", "onOpenRewardWall", "onOwnTrade", "onParseBestiaryOverview", "onParseBestiaryRaces",
        "onParseBosstiarySlots", "onParseCharacterInspection", "onParseCyclopediaCharacterAppearances",
        "onParseCyclopediaCharacterBadges", "onParseCyclopediaCharacterCombatStats",
        "onParseCyclopediaCharacterGeneralStats", "onParseCyclopediaCharacterInspection", "onParseCyclopediaStoreSummary",
        "onParseCyclopediaTracker", "onParseItemDetail", "onParseSendBosstiary", "onParseStoreCreateHome",
        "onParseStoreCreateProducts", "onParseStoreError", "onParseStoreGetCategories", "onParseStoreGetCoin",
        "onParseStoreGetHistory", "onParseStoreGetPurchaseStatus", "onPartyAnalyzer", "onPassiveData", "onPlayerGoods",
        "onPreyActive", "onPreyFreeRerolls", "onPreyInactive", "onPreyListSelection", "onPreyLocked", "onPreyRerollPrice",
        "onPreySelection", "onPreySelectionChangeMonster", "onPreyTimeLeft", "onPreyWildcardSelection",
        "onProcessHighscores", "onQuestTracker", "onQuickLootContainers", "onReceiveExivaOptions", "onRestingAreaState",
        "onRewardHistory", "onSoulsealsData", "onSpellCooldown", "onSpellGroupCooldown", "onSupplyStashEnter",
        "onSupplyTracker", "onTaskHuntingShopData", "onUpdateBestiaryCharmsData", "onUpdateBestiaryMonsterData",
        "onUpdateBlessDialog", "onUpdateCyclopediaCharacterItemSummary", "onUpdateImbuementTracker",
        "onUpdateQuestTracker", "onWeaponProficiency", "onWeaponProficiencyExperience", "onWeeklyTaskData",
        "updateInventoryItems", "onDeath", "onFightModeChange", "onChaseModeChange", "onSafeFightChange", "onPVPModeChange",
        "onUnjustifiedPointsChange", "onOpenPvpSituationsChange",
    };
};

// Returns a new empty builder by value, so the chains in the tables do not share bytes.
MessageBuilder m() { return MessageBuilder(); }

// Covers death, fight modes, cooldowns, resources, blessings and imbuement tracking. The same
// opcode appears with different versions and features, so that both the fields that are read and
// the values reported for absent fields are pinned down.
TEST_F(ServerMessagesTest, PlayerStateMessages)
{
    // A death reports type and penalty: without the penalty byte the penalty is 100, without the
    // type byte the type is 0. With feature 136 the bytes 1, 0, 2 are chase, safe and pvp, and the
    // fight mode remains 2. In the imbuement tracker the slot ids count from 0 but the table keys
    // from 1: three slots with an empty middle one give ids 0 and 2 at keys 1 and 3.
    check({
        { "death type 1 carries no penalty", 1100, { F::GameDeathTypeByte, F::GameDeathPenaltyByte }, m().u8(0x28).u8(1), "onDeath(1 100)" },
        { "death penalty byte with feature 4", 1100, { F::GameDeathPenaltyByte }, m().u8(0x28).u8(30), "onDeath(0 30)" },
        { "death from 1281 has a trailing byte", 1281, { F::GameDeathTypeByte }, m().u8(0x28).u8(2).u8(9), "onDeath(2 100)" },
        { "modes with feature 136 keep the fight mode", 1400, { F::GameNoFightModeField }, m().u8(0xA7).u8(1).u8(0).u8(2),
          "onFightModeChange(2); onChaseModeChange(1); onSafeFightChange(false); onPVPModeChange(2)" },
        { "modes without the pvp field", 860, {}, m().u8(0xA7).u8(3).u8(0).u8(1),
          "onFightModeChange(3); onChaseModeChange(0); onSafeFightChange(true); onPVPModeChange(0)" },
        { "spell cooldown u8 id", 860, {}, m().u8(0xA4).u8(7).u32(1500), "onSpellCooldown(7 1500)" },
        { "passive data kind 0", 1400, {}, m().u8(0x5E).u8(0).u8(0).u32(5).u32(6).u8(1), "onPassiveData(5 6 true)" },
        { "passive data kind 1 and 9", 1400, {}, m().u8(0x5E).u8(0).u8(1).u8(1).u8(2).u8(0x5E).u8(0).u8(9), "" },
        { "resource 30 is u32, 34 is u64", 1400, {}, m().u8(0xEE).u8(30).u32(7).u8(0xEE).u8(34).u64(1ull << 40), "" },
        { "world time", 1400, {}, m().u8(0xEF).u8(12).u8(30), "onChangeWorldTime(12 30)" },
        { "resting area", 1400, {}, m().u8(0xA9).u8(1).u8(0).str("zone"), "onRestingAreaState(1 0 zone)" },
        { "proficiency of item 0 has market category 32", 1400, {}, m().u8(0xC4).u16(0).u32(50).u8(1).u8(3).u8(4),
          "onWeaponProficiency(0 50 {{3,4}} 32)" },
        { "imbuement tracker skips an empty middle slot", 1400, {},
          m().u8(0x5D).u8(1).u8(2).u16(104).u8(3).u8(1).str("a").u16(5).u32(60).u8(1).u8(0).u8(1).str("c").u16(6).u32(0).u8(0),
          "onUpdateImbuementTracker({{item=item:104,slot=2,slots={{duration=60,iconId=5,id=0,name=a,state=true},[3]={duration=0,iconId=6,id=2,name=c,state=false}},totalSlots=3}})" },
        { "imbuement tracker: an item without imbuements has an empty slot table", 1400, {}, m().u8(0x5D).u8(1).u8(5).u16(104).u8(0),
          "onUpdateImbuementTracker({{item=item:104,slot=5,slots={},totalSlots=0}})" },
        { "bless dialog", 1400, {},
          m().u8(0x9B).u8(1).u16(4).u8(1).u8(0).u8(1).u8(2).u8(3).u8(4).u8(5).u8(6).u8(7).u8(8).u8(9).u8(1).u32(100).u8(2).str("x"),
          "onUpdateBlessDialog({aol=9,blesses={{blessBitwise=4,playerBlessCount=1,store=0}},equipPveLoss=7,equipPvpLoss=6,logs={{colorMessage=2,historyMessage=x,timestamp=100}},premium=1,promotion=2,pveExpLoss=5,pvpMaxXpLoss=4,pvpMinXpLoss=3,skull=8,totalBless=1})" },
        { "experience tracker from 1200", 1200, {}, m().u8(0xAF).u64(1).u64(2), "" },
        { "premium trigger below 1097", 1000, {}, m().u8(0x9E).u8(2).u8(1).u8(2).u8(0), "" },
        { "unjustified points", 1100, {}, m().u8(0xB7).u8(1).u8(2).u8(3).u8(4).u8(5).u8(6).u8(7), "" },
    });

    // The session keeps the four modes (none of them the start value) for the player's own actions.
    version(1100, { F::GamePvpModeField });
    // The bytes are fight, chase, safe and pvp. The feature enabled above brings the fourth byte;
    // the row at 860 without it sends three and reports pvp mode 0. Here the values are read back
    // through the getters instead of the callbacks.
    expectConsumed(m().u8(0xA7).u8(3).u8(1).u8(0).u8(2));
    EXPECT_EQ(g_game.getFightMode(), 3);
    EXPECT_EQ(g_game.getChaseMode(), 1);
    EXPECT_FALSE(g_game.isSafeFight());
    EXPECT_EQ(g_game.getPVPMode(), 2);
}

// Values that reach the local player's own script fields: experience rates by version, the
// blessing byte from 1200, spell id width, condition bits below 1281 and the u32 resource types.
TEST_F(ServerMessagesTest, PlayerValuesReachThePlayerScripts)
{
    // Builds the start of a statistics message up to the experience rates. The argument is the
    // number of rates to append; the rows add the fields that follow, because those depend on the
    // version.
    const auto rates = [](int precisionOrKinds) {
        MessageBuilder b = m().u8(0xA0).u16(150).u16(200).u16(500).u32(1000).u8(8).u8(50);
        // The rates count up from 100, so a value tells its place in the message. At 1281 the four
        // rates 100 to 103 arrive as kinds 0, 2, 3 and 4: the second value sent is kind 2, since
        // kind 1 is not sent any more.
        for (int kind = 0; kind < precisionOrKinds; ++kind)
            b.u16(100 + kind);
        return b;
    };
    // Skills at 1281 with the combat block: absorb values for element 3, then 1, then 3 again.
    const auto combat = [] {
        // Everything before the absorb list is filler, but it has to have the exact length: one
        // field too few and the list would be read from the wrong place.
        MessageBuilder b = m().u8(0xA1).u16(40).u16(38).u16(0).u16(100);
        // One block for each of the skills 0 to 6. Without the feature for wide skill levels the
        // level is a single byte, followed by two u16.
        for (int i = 0; i < 7; ++i)
            b.u8(10).u16(0).u16(0);
        b.u32(100).u32(100).u16(0).u16(0).u8(0).dbl(0, 0).u8(0);
        for (int i = 0; i < 5; ++i)
            b.dbl(0, 0);
        b.u16(0).u16(0).dbl(0, 0).dbl(0, 0).u16(0);
        // The count 3 and then pairs of element and value. The first argument of dbl is the number
        // of decimals, so (1, 5) is 0.5 and (2, 25) is 0.25. Element 3 comes first with 0.5 and
        // last with 0.25, and the expected table keeps 0.25.
        b.u8(3).u8(3).dbl(1, 5).u8(1).dbl(1, 1).u8(3).dbl(2, 25);
        return b.dbl(0, 0).dbl(0, 0).dbl(0, 0);
    };
    // The expected texts show how the raw fields arrive: 0x1234 is reported as 4660 and 0x34 as
    // 52, each with the old value 0. The resource row sends 1 shifted left by 40, which is
    // 1099511627776 and fits no u32, so it passes only if type 88 is read as u64.
    const std::vector<Row> rows = {
        { "a rate double of 1.5 up to 1096 is 150", 1096, { F::GameExperienceRates },
          m().u8(0xA0).u16(150).u16(200).u16(500).u32(1000).u8(8).u8(50).dbl(1, 15).u16(30).u16(40).u8(3).u8(20),
          "onExperienceRateChange(0 150)" },
        { "five rates up to 1280", 1280, { F::GameExperienceRates }, rates(5).u16(30).u16(40).u8(3).u8(20).u16(0).u8(0),
          "onExperienceRateChange(0 100); onExperienceRateChange(1 101); onExperienceRateChange(2 102); "
          "onExperienceRateChange(3 103); onExperienceRateChange(4 104)" },
        { "no rate kind 1 from 1281", 1281, { F::GameExperienceRates }, rates(4).u16(30).u16(40).u16(0).u8(0).u16(0).u16(0),
          "onExperienceRateChange(0 100); onExperienceRateChange(2 101); onExperienceRateChange(3 102); "
          "onExperienceRateChange(4 103)" },
        { "blessings without the extra byte at 1199", 1199, {}, m().u8(0x9C).u16(5), "onBlessingsChange(5 0 0)" },
        { "blessings with the extra byte at 1200", 1200, {}, m().u8(0x9C).u16(5).u8(2), "onBlessingsChange(5 0 2)" },
        { "u16 spell ids with feature 91", 1100, { F::GameSpellIdsU16 }, m().u8(0x9F).u8(1).u8(2).u16(2).u16(300).u16(7),
          "onSpellsChange({300,7} {})" },
        { "u8 spell ids without", 1100, {}, m().u8(0x9F).u8(1).u8(2).u16(2).u8(30).u8(7), "onSpellsChange({30,7} {})" },
        { "u16 condition bits with feature 48 below 1281", 1280, { F::GameStateIconsU16 }, m().u8(0xA2).u16(0x1234),
          "onStatesChange(4660 0)" },
        { "u8 condition bits without", 1280, {}, m().u8(0xA2).u8(0x34), "onStatesChange(52 0)" },
        { "a later absorb value of an element replaces the earlier one", 1281, { F::GameCombatStatsBlock }, combat(),
          "onCombatAbsorbValuesChange({0.1,[3]=0.25})" },
        { "resource types 33, 86 and 87 are u32, 88 is u64", 1400, {},
          m().u8(0xEE).u8(33).u32(5).u8(0xEE).u8(86).u32(6).u8(0xEE).u8(87).u32(7).u8(0xEE).u8(88).u64(1ull << 40),
          "onResourcesBalanceChange(5 0 33); onResourcesBalanceChange(6 0 86); onResourcesBalanceChange(7 0 87); "
          "onResourcesBalanceChange(1099511627776 0 88)" },
    };
    // The same steps as check(), written out because the callbacks of interest are fields of the
    // local player and not of g_game, which the shared helper does not record.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        version(row.version, row.features, row.protocolVersion);
        testsupport::recordGameCallbacks({ "onResourcesBalanceChange" });
        // Installed again for each row, once its session has started. The closure drops self and
        // writes the other arguments; select('#', ...) counts nil arguments too, and the extra
        // parentheses around select cut its result down to the one argument wanted.
        testsupport::luaResult("local p = g_game.getLocalPlayer() "
                               "for _, n in ipairs({ 'onExperienceRateChange', 'onBlessingsChange', 'onSpellsChange', "
                               "'onStatesChange', 'onCombatAbsorbValuesChange' }) do p[n] = function(self, ...) local parts = {} "
                               "for i = 1, select('#', ...) do parts[i] = recorderSerialize((select(i, ...))) end "
                               "recorderLog[#recorderLog + 1] = n .. '(' .. table.concat(parts, ' ') .. ')' end end return 0");
        expectConsumed(row.message);
        EXPECT_EQ(testsupport::takeRecorded(), row.expected);
    }
}

// Checks the numbers kept by the player after statistics and skill messages. The main concerns are
// which message supplies the total capacity, the division by 100 of capacities and percents, and
// the skills that come and go with versions and features.
TEST_F(ServerMessagesTest, StatisticsAndSkills)
{
    // One statistics message and the two capacities it must leave behind.
    struct Case
    {
        int version;
        std::vector<F> features;
        MessageBuilder message;
        // In whole units. The wire value is kept as it is at 772, where 12345 stays 12345, and is
        // divided by 100 above, where 12345 becomes 123 at 860.
        uint32_t freeCapacity;
        // Stays 0 unless the message has the field. In the 1100 case 12399 becomes 123, so the
        // division cuts off and does not round.
        uint32_t totalCapacity;
    };
    // Statistics at 772 and 860 (free capacity divided above 772), with total capacity.
    const auto stats = [](int capacity) {
        // The same bytes serve for 772 and 860, so the different results come from the version
        // alone.
        return m().u8(0xA0).u16(150).u16(200).u16(capacity).u32(1000).u8(8).u8(50).u16(30).u16(40).u8(3).u8(20);
    };
    // The 1100 case puts a u32 for the total capacity between the u16 free capacity and the
    // experience. The free capacity of 500 becomes 5 there.
    const Case cases[] = {
        { 772, {}, stats(12345), 12345, 0 },
        { 860, {}, stats(12345), 123, 0 },
        { 1100, { F::GameTotalCapacityField }, m().u8(0xA0).u16(1).u16(2).u16(500).u32(12399).u32(7).u8(1).u8(0).u16(3).u16(4).u8(5).u8(6).u16(9).u8(0), 5, 123 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.version);
        // setVersion() and not version(), since features and session start follow by hand. The
        // protocol version is not set here, unlike in the table helper.
        setVersion(static_cast<uint16_t>(c.version));
        for (const F f : c.features)
            g_game.enableFeature(f);
        startSession();
        expectConsumed(c.message);
        EXPECT_EQ(m_player->getFreeCapacity(), c.freeCapacity) << c.version;
        EXPECT_EQ(m_player->getTotalCapacity(), c.totalCapacity) << c.version;
    }
    // Both values come from the last case, 1100: its message has magic level 5 and a boost time of
    // 9 near its end, behind the added capacity field. They would be wrong if that field had been
    // read with another width.
    EXPECT_EQ(m_player->getMagicLevel(), 5);
    EXPECT_EQ(m_player->getStoreExpBoostTime(), 9);

    // From 1281 the statistics carry no total capacity: the skills' value stays.
    setVersion(1281);
    // These features widen health, mana and skill levels, add base values and bring the skills 7
    // to 9 and 13 upwards. The one for skills 10 to 12 is left out on purpose of this block: 11 is
    // still sent, 10 and 12 are not.
    for (const F f : { F::GameHealthManaU32, F::GameSkillLevelU16, F::GameBaseStatValues, F::GameBaseSkillU16,
                       F::GameSkillsSevenToNine, F::GameSkillsThirteenUp })
        g_game.enableFeature(f);
    startSession();
    MessageBuilder skills = m().u8(0xA1).u16(40).u16(38).u16(0).u16(9999);
    // With the wide layout a skill takes four u16: the level, the base value, a third value and
    // the percent in hundredths. The percent 4550 must come out as 45.
    for (int i = 0; i < 7; ++i)
        skills.u16(10 + i).u16(10).u16(0).u16(4550);
    for (int i = 7; i <= 9; ++i)
        skills.u16(i).u16(i);
    // Skill 11 stands alone between 9 and 13. It does not depend on the feature that adds 10 and
    // 12.
    skills.u16(11).u16(11);
    for (int i = 13; i <= 15; ++i)
        skills.u16(i).u16(i);
    // The total capacity closes the list of skills, so reading one skill too many or too few would
    // take 4200 from the wrong bytes.
    skills.u32(4200).u32(0);
    expectConsumed(skills);
    // The message gives 9999 hundredths. The expected 99 shows that the fraction is cut off, so a
    // percent of 100 is not reached early by rounding.
    EXPECT_EQ(m_player->getMagicLevelPercent(), 99);
    EXPECT_EQ(m_player->getSkillLevelPercent(0), 45);
    EXPECT_EQ(m_player->getSkillLevel(11), 11);
    EXPECT_EQ(m_player->getSkillLevel(10), 0);
    EXPECT_EQ(m_player->getTotalCapacity(), 4200u);
    // A statistics message in the 1281 layout, without a total capacity. It is sent after the
    // skills to show that it leaves the 4200 from there alone, while its own free capacity of 5000
    // becomes 50.
    expectConsumed(m().u8(0xA0).u32(100).u32(100).u16(5000).u32(1).u8(8).u8(0).u32(10).u32(10).u16(220).u16(0).u8(0).u32(0).u32(0));
    EXPECT_EQ(m_player->getTotalCapacity(), 4200u) << "a statistics message without the field keeps the total";
    EXPECT_EQ(m_player->getFreeCapacity(), 50u);

    // Skills 10 and 12 come with feature 109 (after 9 and 11); skill 16 only above 1331.
    struct SkillCase
    {
        int version;
        // Turns the feature for skills 10 and 12 on or off. Without it the two values must stay 0
        // even though their neighbour 11 is sent.
        bool tenAndTwelve;
        bool sixteen;
    };
    // Three combinations: 1281 with skills 10 and 12, and the two versions on either side of the
    // change that adds skill 16. The last two leave the feature off, so each difference is seen on
    // its own.
    for (const SkillCase c : { SkillCase{ 1281, true, false }, SkillCase{ 1331, false, false }, SkillCase{ 1332, false, true } }) {
        SCOPED_TRACE(c.version);
        setVersion(c.version);
        for (const F f : { F::GameSkillsSevenToNine, F::GameSkillsThirteenUp })
            g_game.enableFeature(f);
        if (c.tenAndTwelve)
            g_game.enableFeature(F::GameSkillsTenToTwelve);
        startSession();
        MessageBuilder b = m().u8(0xA1).u16(40).u16(38).u16(0).u16(100);
        for (int i = 0; i < 7; ++i)
            b.u8(10 + i).u16(0).u16(0);
        // Appends the pairs in the order of their numbers. With the feature that is 7, 8, 9, 10,
        // 11, 12, without it 7, 8, 9, 11.
        for (int i = 7; i <= 12; ++i) {
            if (c.tenAndTwelve || (i != 10 && i != 12))
                b.u16(i).u16(i);
        }
        // At 1332 this sends 13 to 16, one pair of four bytes more than at 1331. If the reader
        // took the wrong number of pairs, the total capacity behind them would not be 4200, which
        // is why it is checked again below.
        for (int i = 13; i <= (c.sixteen ? 16 : 15); ++i)
            b.u16(i).u16(i);
        b.u32(4200).u32(0);
        expectConsumed(b);
        EXPECT_EQ(m_player->getSkillLevel(10), c.tenAndTwelve ? 10 : 0);
        EXPECT_EQ(m_player->getSkillLevel(11), 11);
        EXPECT_EQ(m_player->getSkillLevel(12), c.tenAndTwelve ? 12 : 0);
        EXPECT_EQ(m_player->getSkillLevel(16), c.sixteen ? 16 : 0);
        EXPECT_EQ(m_player->getTotalCapacity(), 4200u);
    }

    // Condition bits: 32 bits at 1404, 64 at 1405.
    setVersion(1404);
    startSession();
    // Sets the lowest and the highest of the 32 bits. The result must be 0x80000001 without sign
    // extension into the upper half of a wider value.
    expectConsumed(m().u8(0xA2).u32(0x80000001));
    EXPECT_EQ(m_player->getStates(), 0x80000001u);
    setVersion(1405);
    startSession();
    // Bit 32 is the first one beyond a u32. It survives only if all eight bytes are read and kept
    // in a 64 bit value.
    expectConsumed(m().u8(0xA2).u64(0x100000000ull));
    EXPECT_EQ(m_player->getStates(), 0x100000000ull);
}

// Follows the counts that the server sends for the player's items: the compact and the plain
// encoding, adding up of equal keys, the upper limit, an oversized list, and the treatment of
// tiers.
TEST_F(ServerMessagesTest, InventoryCountCache)
{
    struct Case
    {
        // The raw bytes of one compact count. They may contain zero bytes, so the pointer cannot
        // tell the length; the array of sizes below holds it.
        const char* bytes;
        uint32_t count;
    };
    // Compact counts above protocol 1499.
    const Case cases[] = { { "\x3F", 63 }, { "\x40\x00", 0 }, { "\x7F\xFF", 16383 }, { std::string_view("\x80\x01\x00\x00", 4).data(), 65536 } };
    // The first version with the compact form. A lead byte below 0x40 is the count itself, one
    // from 0x40 to 0x7F starts a two byte form with 14 bits, and a higher one starts four bytes of
    // which the last three are the count: 0x80 0x01 0x00 0x00 gives 0x010000, or 65536.
    version(1500);
    testsupport::recordGameCallbacks({ "updateInventoryItems" });
    // Runs parallel to the cases and must be kept in the same order and length. Taking strlen
    // instead would cut "\x40\x00" down to one byte.
    const size_t sizes[] = { 1, 2, 2, 4 };
    for (size_t i = 0; i < std::size(cases); ++i) {
        // One entry: the item id, the tier and the count. The string_view is built with an
        // explicit size so that zero bytes are sent as well.
        expectConsumed(m().u8(0xF5).u16(1).u16(104).u8(0).raw(std::string_view(cases[i].bytes, sizes[i])));
        // The count is replaced by each message and not added to the one before: after 63 the
        // second message brings it down to 0.
        EXPECT_EQ(m_player->getInventoryCount(104), cases[i].count) << i;
    }
    EXPECT_EQ(testsupport::takeRecorded(), "updateInventoryItems(); updateInventoryItems(); updateInventoryItems(); updateInventoryItems()");

    // Equal keys add up; tier 3 of an unclassified item counts as tier 0.
    expectConsumed(m().u8(0xF5).u16(2).u16(104).u8(3).u8(0x3F).u16(104).u8(0).raw(std::string("\xFF\xFF\xFF\xFF", 4)));
    // The first entry has tier 3 and 63 pieces, the second tier 0 and 0xFFFFFF, the highest count
    // of the four byte form. Type 104 has no classification, so both belong to the same key and
    // give 16777278.
    EXPECT_EQ(m_player->getInventoryCount(104), 63u + 0xFFFFFFu);
    EXPECT_EQ(m_player->getInventoryCount(104, 3), 0u) << "tier 3 was folded into tier 0";
    // 300 maximal counts saturate.
    MessageBuilder many = m().u8(0xF5).u16(300);
    // 300 times 16777215 is 5033164500, more than a u32 can hold. The sum passes the limit with
    // the 257th entry and must stay at 4294967295 instead of wrapping round to a small number.
    for (int i = 0; i < 300; ++i)
        many.u16(104).u8(0).raw(std::string("\x80\xFF\xFF\xFF", 4));
    expectConsumed(many);
    EXPECT_EQ(m_player->getInventoryCount(104), 0xFFFFFFFFu);

    // At 1499 the count is a u16.
    version(1499);
    // Above 1499 the leading bits of a count select its length; here 0x4001 is an ordinary number,
    // 16385. It also serves as the known value for the oversized list that follows.
    expectConsumed(m().u8(0xF5).u16(1).u16(104).u8(0).u16(0x4001));
    EXPECT_EQ(m_player->getInventoryCount(104), 0x4001u);

    // More than 10000 entries: the warning, then the rest of the packet is dropped.
    clearLines();
    // The list announces 10001 entries but holds only one id. feed() is used because this message
    // is not meant to be read to its end; the size alone must stop the reader before it looks for
    // entries.
    feed(m().u8(0xF5).u16(10001).u16(104).add(sentinel()));
    EXPECT_TRUE(logged("[game_actionBar][parsePlayerInventory]: inventory size 10001 exceeds maximum allowed 10000"));
    EXPECT_TRUE(logged("ProtocolGame parse message exception"));
    g_game.setCanReportBugs(false);
    // The count from the last good message is still there, so a refused list does not clear or
    // overwrite the cache.
    EXPECT_EQ(m_player->getInventoryCount(104), 0x4001u);

    // An item type with a classification keeps the tier of its entries.
    loadClassifiedItem();
    // Both entries are sent with tier 3. Type 105 is classified and keeps the key with tier 3, so
    // asking for tier 0 gives 0; type 104 is counted under tier 0. The counts are plain u16
    // because the session still runs at 1499.
    expectConsumed(m().u8(0xF5).u16(2).u16(105).u8(3).u16(5).u16(104).u8(3).u16(6));
    EXPECT_EQ(m_player->getInventoryCount(105, 3), 5u);
    EXPECT_EQ(m_player->getInventoryCount(105, 0), 0u);
    EXPECT_EQ(m_player->getInventoryCount(104, 0), 6u);
}

// The player's own values: a setter fires on a change only (health also when only the maximum
// changes), harmony always; counts, ids, equipment and sight follow the cache, the tiers and the
// aware range.
TEST_F(ServerMessagesTest, LocalPlayerValuesFireOnChangesAndAnswerCounts)
{
    // g_game records the resource callback, while health, harmony and inventory changes are fields
    // of the player and get closures of their own that write to the same log. The log therefore
    // shows the order across both kinds.
    testsupport::recordGameCallbacks({ "onResourcesBalanceChange" });
    testsupport::luaResult("local p = g_game.getLocalPlayer() "
                           "for _, n in ipairs({ 'onHealthChange', 'onHarmonyChange', 'onInventoryChange' }) do "
                           "p[n] = function(self, ...) local parts = {} "
                           "for i = 1, select('#', ...) do parts[i] = recorderSerialize((select(i, ...))) end "
                           "recorderLog[#recorderLog + 1] = n .. '(' .. table.concat(parts, ' ') .. ')' end end return 0");
    // The first call changes 0 of 0 to 100 of 200, the second changes nothing, and the third
    // changes the maximum only. Two calls are expected, with the new pair first and the old pair
    // after it.
    m_player->setHealth(100, 200);
    m_player->setHealth(100, 200);
    m_player->setHealth(100, 250);
    m_player->setHarmony(3);
    m_player->setHarmony(3);
    // The arguments are type and value. Setting type 5 to 0 matches its start value and fires
    // nothing, and so does the second call for type 1.
    m_player->setResourceBalance(5, 0);
    m_player->setResourceBalance(0, 7);
    m_player->setResourceBalance(1, 8);
    m_player->setResourceBalance(1, 8);
    EXPECT_EQ(testsupport::takeRecorded(), "onHealthChange(100 200 0 0); onHealthChange(100 250 100 200); onHarmonyChange(3 0); "
                                           "onHarmonyChange(3 3); onResourcesBalanceChange(7 0 0); onResourcesBalanceChange(8 0 1)");
    // The sum of the balances of types 0 and 1: 7 and 8.
    EXPECT_EQ(m_player->getTotalMoney(), 15u);

    // At 0 % health walking is locked for 250 ms.
    m_player->setHealthPercent(0);
    // The percent is already 0 when the health arrives, and the health itself changes from 100 to
    // 0. The callback still reports the old pair, 100 of 250.
    m_player->setHealth(0, 250);
    EXPECT_EQ(testsupport::takeRecorded(), "onHealthChange(0 250 100 250)");
    // Moves the test clock to the last millisecond of the lock and then over its end. The lock
    // must hold at 249 ms and be gone at 250 ms.
    advance(249);
    EXPECT_TRUE(m_player->isWalkLocked());
    advance(1);
    EXPECT_FALSE(m_player->isWalkLocked());

    // With feature 131 the level percent is kept in hundredths.
    m_player->setLevel(10, 5050);
    // Without the feature the stored number is returned as it is. Enabling the feature afterwards
    // changes the getter and not the stored value: 5050 then reads as 50.
    EXPECT_EQ(m_player->getLevelPercent(), 5050);
    g_game.enableFeature(F::GameLevelPercentU16);
    EXPECT_EQ(m_player->getLevelPercent(), 50);

    // Skills 0 to 16; 17 is refused.
    clearLines();
    m_player->setSkill(16, 5, 1);
    m_player->setSkill(17, 5, 1);
    EXPECT_EQ(m_player->getSkillLevel(16), 5);
    EXPECT_TRUE(logged("invalid skill"));

    // Without a cache entry the inventory and the open containers are counted: a stackable item
    // by its count, another as 1, only of the asked tier.
    const auto item = [](uint16_t id, int count, uint8_t tier) {
        // The count is set for any type, stackable or not. The checks below depend on a plain item
        // with a count of 9 or 4 still counting as one piece.
        const ItemPtr made = Item::create(id);
        made->setCountOrSubType(count);
        made->setTier(tier);
        return made;
    };
    // Kept in a variable because the same object is put into slot 1 twice. The second time nothing
    // changes, and the log below has a single entry for that slot.
    const ItemPtr coins = item(105, 5, 0);
    m_player->setInventoryItem(1, coins);
    m_player->setInventoryItem(1, coins);
    // Slots 2 and 3 hold the same type with tiers 0 and 2, so a count or an equipment check that
    // ignored the tier would give a different number.
    m_player->setInventoryItem(2, item(104, 9, 0));
    m_player->setInventoryItem(3, item(104, 9, 2));
    // An open container whose own item is a 104 and which holds a stack of three 105 and one 104.
    // The container item itself is not part of the expected counts.
    g_game.processOpenContainer(0, item(104, 1, 0), "bag", 8, false, { item(105, 3, 0), item(104, 4, 0) }, true, false, 2, 0);
    // The arguments are the slot, the new item and the old one. Opening the container adds no
    // entry.
    EXPECT_EQ(testsupport::takeRecorded(), "onInventoryChange(1 item:105 nil); onInventoryChange(2 item:104 nil); "
                                           "onInventoryChange(3 item:104 nil)");
    // Five pieces in slot 1 and three in the container.
    EXPECT_EQ(m_player->getInventoryCount(105), 8u);
    // One from slot 2 and one from the container. The counts 9 and 4 set on them do not matter,
    // and the item in slot 3 is left out because of its tier.
    EXPECT_EQ(m_player->getInventoryCount(104), 2u);
    EXPECT_EQ(m_player->getInventoryCount(104, 2), 1u);
    EXPECT_TRUE(m_player->hasEquippedItemId(104, 2));
    EXPECT_FALSE(m_player->hasEquippedItemId(105, 2));
    // A cached count wins over what is held; ids come once, without the empty entries.
    LocalPlayer::InventoryCountCache cache{ { { 104, 0 }, 1 }, { { 104, 2 }, 3 }, { { 105, 0 }, 0 }, { { 107, 1 }, 2 } };
    // From here on the cache answers. It gives 1 for item 104 although two are held, and item 105
    // disappears from the list of ids because its entry is 0, even though eight pieces are held.
    // Item 104 has entries for tiers 0 and 2 but is listed once.
    m_player->setInventoryCountCache(cache);
    EXPECT_EQ(m_player->getInventoryCount(104), 1u);
    EXPECT_EQ(m_player->getInventoryItemIds(), (std::vector<uint16_t>{ 104, 107 }));

    // Sight reaches one square less than the aware range (left 8, top 6).
    m_player->setPosition(Position(100, 100, 7));
    // With 8 squares to the left and 6 to the top, sight ends 7 squares aside and 5 squares up or
    // down. The first two positions lie exactly on that limit in opposite corners, the next two
    // are one square beyond it on one axis, and the last differs in the floor only.
    EXPECT_TRUE(m_player->hasSight(Position(107, 95, 7)));
    EXPECT_TRUE(m_player->hasSight(Position(93, 105, 7)));
    EXPECT_FALSE(m_player->hasSight(Position(108, 100, 7)));
    EXPECT_FALSE(m_player->hasSight(Position(100, 94, 7)));
    EXPECT_FALSE(m_player->hasSight(Position(100, 100, 6)));
}

// Every setter of the player's values fires its own callback with its own arguments: set to a
// value, set to it again (nothing, except harmony and serenity, which fire always), then to another.
TEST_F(ServerMessagesTest, PlayerValueSettersFireTheirCallbackWithTheirArguments)
{
    // No callback of g_game is recorded. The cases install their own on the player and write to
    // the same log.
    testsupport::recordGameCallbacks({});
    LocalPlayer& p = *m_player;
    // A table of setters. The number v passed to a setter is scaled in most lambdas so that each
    // argument gets a value of its own and swapped arguments show up. For onLevelChange the calls
    // with 1, 1 and 2 give (10 1 0 0) and (20 2 10 1): new values first, old ones after them,
    // nothing for the repeated call. Some callbacks, such as onBaseCapacityChange, pass the new
    // value alone.
    const struct
    {
        const char* callback;
        // Captures the player by reference. The table and the reference live in the same test, so
        // the lambdas do not outlast it.
        std::function<void(int)> set;
        const char* expected;
    } cases[] = {
        { "onStatesChange", [&](int v) { p.setStates(v * 64); }, "(64 0); (128 64)" },
        { "onSkillChange", [&](int v) { p.setSkill(3, v * 10, v); }, "(3 10 1 0 0); (3 20 2 10 1)" },
        { "onBaseSkillChange", [&](int v) { p.setBaseSkill(3, v * 10); }, "(3 10 0); (3 20 10)" },
        { "onFreeCapacityChange", [&](int v) { p.setFreeCapacity(v * 100); }, "(100 0); (200 100)" },
        { "onTotalCapacityChange", [&](int v) { p.setTotalCapacity(v * 100); }, "(100 0); (200 100)" },
        { "onBaseCapacityChange", [&](int v) { p.setBaseCapacity(v * 100); }, "(100); (200)" },
        { "onExperienceChange", [&](int v) { p.setExperience(v * 1000000000000ull); }, "(1000000000000 0); (2000000000000 1000000000000)" },
        { "onLevelChange", [&](int v) { p.setLevel(v * 10, v); }, "(10 1 0 0); (20 2 10 1)" },
        { "onManaChange", [&](int v) { p.setMana(v * 10, v * 20); }, "(10 20 0 0); (20 40 10 20)" },
        { "onManaShieldChange", [&](int v) { p.setManaShield(v * 10, v * 20); }, "(10 20 0 0); (20 40 10 20)" },
        { "onMagicLevelChange", [&](int v) { p.setMagicLevel(v * 10, v); }, "(10 1 0 0); (20 2 10 1)" },
        { "onBaseMagicLevelChange", [&](int v) { p.setBaseMagicLevel(v * 10); }, "(10 0); (20 10)" },
        { "onSoulChange", [&](int v) { p.setSoul(v * 10); }, "(10 0); (20 10)" },
        { "onStaminaChange", [&](int v) { p.setStamina(v * 60); }, "(60 0); (120 60)" },
        { "onPremiumChange", [&](int v) { p.setPremium(v == 1); }, "(true); (false)" },
        { "onRegenerationChange", [&](int v) { p.setRegenerationTime(v * 10); }, "(10 0); (20 10)" },
        { "onOfflineTrainingChange", [&](int v) { p.setOfflineTrainingTime(v * 10); }, "(10 0); (20 10)" },
        { "onSpellsChange", [&](int v) { p.setSpells({ static_cast<uint16_t>(v), 7 }); }, "({1,7} {}); ({2,7} {1,7})" },
        { "onBlessingsChange", [&](int v) { p.setBlessings(v * 4, v); }, "(4 0 1); (8 4 2)" },
        { "onFlatDamageHealingChange", [&](int v) { p.setFlatDamageHealing(v * 10); }, "(10); (20)" },
        { "onAttackInfoChange", [&](int v) { p.setAttackInfo(v * 10, v); }, "(10 1); (20 2)" },
        { "onConvertedDamageChange", [&](int v) { p.setConvertedDamage(v * 0.5, v); }, "(0.5 1); (1 2)" },
        { "onImbuementsChange", [&](int v) { p.setImbuements(v, 0, 0, 0, 0.25); }, "(1 0 0 0 0.25); (2 0 0 0 0.25)" },
        { "onDefenseInfoChange", [&](int v) { p.setDefenseInfo(v, 2, 3, 0.5, 0.25, 6); }, "(1 2 3 0.5 0.25 6); (2 2 3 0.5 0.25 6)" },
        { "onForgeBonusesChange", [&](int v) { p.setForgeBonuses(v * 0.5, 0, 0.25); }, "(0.5 0 0.25); (1 0 0.25)" },
        { "onStoreExpBoostTimeChange", [&](int v) { p.setStoreExpBoostTime(v * 10); }, "(10); (20)" },
        { "onHarmonyChange", [&](int v) { p.setHarmony(v); }, "(1 0); (1 1); (2 1)" },
        { "onSereneChange", [&](int v) { p.setSerene(v == 1); }, "(true false); (true true); (false true)" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.callback);
        // The closure writes only the arguments, since the trace already names the callback.
        // Closures from earlier cases stay on the player, so a setter that also fired one of those
        // would add an entry and fail its case.
        testsupport::luaResult(std::string("g_game.getLocalPlayer().") + c.callback +
                               " = function(self, ...) local parts = {} "
                               "for i = 1, select('#', ...) do parts[i] = recorderSerialize((select(i, ...))) end "
                               "recorderLog[#recorderLog + 1] = '(' .. table.concat(parts, ' ') .. ')' end return 0");
        // A change, a repetition and a second change. The repetition is what separates callbacks
        // that fire on changes from harmony and serenity, which show three entries.
        c.set(1);
        c.set(1);
        c.set(2);
        EXPECT_EQ(testsupport::takeRecorded(), c.expected);
    }

    // A slot beyond the last is refused and fires nothing.
    testsupport::luaResult("g_game.getLocalPlayer().onInventoryChange = function() recorderLog[#recorderLog + 1] = 'x' end return 0");
    clearLines();
    // LastInventorySlot is one past the highest usable slot. Reading it afterwards gives a null
    // item instead of an element beyond the slots.
    p.setInventoryItem(Zel::LastInventorySlot, Item::create(104));
    EXPECT_TRUE(logged("invalid slot"));
    EXPECT_EQ(p.getInventoryItem(Zel::LastInventorySlot), nullptr);
    EXPECT_EQ(testsupport::takeRecorded(), "");
}

// Covers trade windows, the supply stash, quick loot, item information and the forge settings. The
// rows mostly come in pairs around a version or a feature that changes the width of one field.
TEST_F(ServerMessagesTest, ContainerAndTradeMessages)
{
    // A price of 0xFFFFFFFF in the npc trade is reported as 0. Goods carry the player's money up
    // to the older layout, as in the row with 77, and none at 1334, where 0 is reported. In the
    // forge row without feature 93 the price 5000000000 needs a u64, and the 15 bytes after it are
    // skipped, so the dust and chance values all come out as 0.
    check({
        { "npc trade: all-bits price becomes 0", 860, {},
          m().u8(0x7A).u8(1).u16(104).u8(1).str("axe").u32(300).u32(0xFFFFFFFF).u32(25),
          "onOpenNpcTrade({{item:104,axe,300,0,25}})" },
        { "goods from 1334: u16 count, money from the player", 1334, {}, m().u8(0x7B).u16(2).u16(104).u8(3).u16(105).u8(1),
          "onPlayerGoods(0 {{item:104,3},{item:105,1}})" },
        { "goods below 1281: u32 money", 860, {}, m().u8(0x7B).u32(77).u8(0), "onPlayerGoods(77 {})" },
        { "own trade", 860, {}, m().u8(0x7D).str("bob").u8(1).u16(104), "onOwnTrade(bob {item:104})" },
        { "counter and close", 860, {}, m().u8(0x7E).str("x").u8(0).u8(0x7F).u8(0x7C), "onCounterTrade(x {}); onCloseTrade(); onCloseNpcTrade()" },
        { "supply stash below 1410", 1400, {}, m().u8(0x29).u16(1).u16(104).u32(9).u16(0), "onSupplyStashEnter({{104,9}})" },
        { "quick loot below 1332", 1300, {}, m().u8(0xC0).u8(1).u8(1).u8(2).u16(104), "onQuickLootContainers(true {{2,104,0}})" },
        { "items price at 1281", 1281, {}, m().u8(0xCD).u16(1).u16(104).u64(5), "" },
        { "item info", 860, {}, m().u8(0xF4).u8(1).u16(104).u8(1).str("d"), "onItemInfo({{item:104,d}})" },
        { "item info: u16 count with feature 104", 860, { F::GameItemCountU16 }, m().u8(0xF4).u8(1).u16(104).u16(300).str("d"),
          "onItemInfo({{item:104,d}})" },
        { "npc trade: u16 count from 900", 900, {}, m().u8(0x7A).u16(1).u16(104).u8(1).str("axe").u32(300).u32(5).u32(25),
          "onOpenNpcTrade({{item:104,axe,300,5,25}})" },
        { "goods: u16 counts with feature 39", 860, { F::GameNpcTradeCountU16 }, m().u8(0x7B).u32(77).u8(1).u16(104).u16(300),
          "onPlayerGoods(77 {{item:104,300}})" },
        { "supply stash from 1410 ends after the entries", 1410, {}, m().u8(0x29).u16(1).u16(104).u32(9), "onSupplyStashEnter({{104,9}})" },
        { "trade names in title case", 860, { F::GameTitleCaseCreatureNames }, m().u8(0x7D).str("sir bob").u8(0).u8(0x7E).str("ann").u8(0),
          "onOwnTrade(Sir Bob {}); onCounterTrade(Ann {})" },
        { "forge: u16 dust limits from 1316", 1316, { F::GameItemClassList },
          m().u8(0x86).u8(0).u8(0).u8(1).u8(2).u8(3).u8(4).u16(300).u16(400).u8(7).u8(8).u8(9).u8(10).u8(11),
          "forgeData({classPrices={},convergenceFusionPrices={},convergenceTransferPrices={},dustPercent=1,dustPercentUpgrade=4,dustToSliver=2,fusionChanceBase=9,fusionChanceImproved=10,fusionGrades={},fusionReduceTierLoss=11,hasConvergence=false,maxDustCap=400,maxDustLevel=300,normalDustFusion=7,normalDustTransfer=8,sliverToCore=3})" },
        { "forge without feature 93 skips 13 + 2 bytes", 1316, { F::GameItemClassExtraBytes },
          m().u8(0x86).u8(1).u8(1).u8(1).u8(1).u64(5000000000).raw(std::string(15, '\0')),
          "forgeData({classPrices={{classId=1,tiers={{price=5000000000,tier=1}}}},convergenceDustFusion=0,convergenceDustTransfer=0,convergenceFusionPrices={},convergenceTransferPrices={},dustPercent=0,dustPercentUpgrade=0,dustToSliver=0,fusionChanceBase=0,fusionChanceImproved=0,fusionGrades={},fusionReduceTierLoss=0,hasConvergence=true,maxDustCap=0,maxDustLevel=0,normalDustFusion=0,normalDustTransfer=0,sliverToCore=0})" },
        { "forge with feature 93 below 1316", 1300, { F::GameItemClassList },
          m().u8(0x86).u8(0).u8(1).u8(2).u8(3).u8(1).u8(2).u8(3).u8(4).u8(5).u8(6).u8(7).u8(8).u8(9).u8(10).u8(11),
          "forgeData({classPrices={},convergenceFusionPrices={},convergenceTransferPrices={},dustPercent=1,dustPercentUpgrade=4,dustToSliver=2,fusionChanceBase=9,fusionChanceImproved=10,fusionGrades={{exaltedCores=3,tier=2}},fusionReduceTierLoss=11,hasConvergence=false,maxDustCap=6,maxDustLevel=5,normalDustFusion=7,normalDustTransfer=8,sliverToCore=3})" },
    });
}

// Opens, fills, changes and closes containers and looks at the objects kept by the session rather
// than at callbacks. It goes from the layout without pages to the one with feature 40, inside the
// same session.
TEST_F(ServerMessagesTest, ContainersReachTheSession)
{
    setVersion(1281);
    startSession();
    // Without feature 40: unlocked, no pages, the count follows the ignored byte.
    expectConsumed(m().u8(0x6E).u8(2).u16(104).str("bag").u8(8).u8(0).u8(0).u8(2).u16(104).u16(105).u8(1));
    // The byte after the opcode is the container's id and also the key for asking for it later.
    const ContainerPtr container = g_game.getContainer(2);
    ASSERT_TRUE(container);
    EXPECT_TRUE(container->isUnlocked());
    EXPECT_FALSE(container->hasPages());
    EXPECT_EQ(container->getItemsCount(), 2u);
    // Adds an item without naming a slot. It goes to the front, so index 0 is the new 106 and the
    // older items move back by one.
    expectConsumed(m().u8(0x70).u8(2).u16(106).u8(1));
    EXPECT_EQ(container->getItem(0)->getId(), 106);
    // Two messages in one packet: slot 0 is removed, then the container is closed. The slot is a
    // u8 here; with feature 40 it becomes a u16.
    expectConsumed(m().u8(0x72).u8(2).u8(0).u8(0x6F).u8(2));
    EXPECT_FALSE(g_game.getContainer(2));

    // The closed container leaves an empty entry in the table; counting the player's items
    // passes it by and counts the open ones.
    expectConsumed(m().u8(0x6E).u8(3).u16(104).str("box").u8(8).u8(0).u8(0).u8(1).u16(105).u8(7));
    // Two entries although one container is open. Code that walks this table has to expect a null
    // entry, as the count of items on the next line does.
    EXPECT_EQ(g_game.getContainers().size(), 2u);
    EXPECT_EQ(m_player->getInventoryCount(105), 7u);

    // With feature 40: the lock, page and size fields; a removal names the item sliding in, id 0 none.
    g_game.enableFeature(F::GameContainerPages);
    // After the usual header come the lock byte 0, the page byte 1, a size of 30 and the index of
    // the first item. The size describes the whole container, while the message itself lists two
    // items.
    expectConsumed(m().u8(0x6E).u8(4).u16(104).str("pack").u8(8).u8(0).u8(0).u8(0).u8(1).u16(30).u16(0).u8(2).u16(104).u16(106).u8(0));
    const ContainerPtr paged = g_game.getContainer(4);
    ASSERT_TRUE(paged);
    EXPECT_FALSE(paged->isUnlocked());
    EXPECT_TRUE(paged->hasPages());
    EXPECT_EQ(paged->getSize(), 30);
    // Removes slot 0 and names item 105 with a count of 3. The remaining 106 moves to index 0 and
    // the named item is put at the end, so the page stays full.
    expectConsumed(m().u8(0x72).u8(4).u16(0).u16(105).u8(3));
    ASSERT_EQ(paged->getItemsCount(), 2u);
    EXPECT_EQ(paged->getItem(0)->getId(), 106);
    EXPECT_EQ(paged->getItem(1)->getId(), 105);
    // Item id 0 says that nothing slides in. No count follows it, and the container shrinks to one
    // item.
    expectConsumed(m().u8(0x72).u8(4).u16(0).u16(0));
    ASSERT_EQ(paged->getItemsCount(), 1u);
    EXPECT_EQ(paged->getItem(0)->getId(), 105);

    // The supply stash flag follows the byte; from protocol 1220 a second byte follows.
    version(1281, {}, 1220);
    // With protocol 1220 the message has two bytes, and the first alone decides. The two messages
    // use opposite values in both places, so a reader that took the second byte would fail both
    // checks.
    expectConsumed(m().u8(0x2A).u8(1).u8(0));
    EXPECT_TRUE(m_player->isSupplyStashAvailable());
    expectConsumed(m().u8(0x2A).u8(0).u8(1));
    EXPECT_FALSE(m_player->isSupplyStashAvailable());
}

// An item record carries the fields that its type and the session's features call for. Each
// record here is the item of an opened container; the sentinel after the message shows that the
// record was read to its end.
TEST_F(ServerMessagesTest, ItemRecordsReadWhatTheirTypeCallsFor)
{
    // Like Row, but it compares the fields of one item instead of the recorded callbacks.
    struct ItemRow
    {
        const char* name;
        int version;
        std::vector<F> features;
        // Only the item's bytes, beginning with its id. The runner puts them into the middle of a
        // container message, where the name and the capacity follow directly.
        MessageBuilder record;
        const char* expected; // id, count or subtype (0 when none is read), tier, charges, duration, tooltip, attached effects
    };
    // Turns an item into one line of text so that a row compares all its fields at once. A field
    // that should not have been read shows up as a value other than the default.
    const auto describe = [](const ItemPtr& item) {
        std::string effects;
        // An attached effect is written as its id, the word "permanent" where it applies, and the
        // draw order after a slash, as in "252 permanent/4".
        for (const auto& effect : item->getAttachedEffects())
            effects += fmt::format("{}{}{}/{}", effects.empty() ? "" : " ", effect->getThingId(), effect->isPermanent() ? " permanent" : "",
                                   effect->getDrawOrder());
        return fmt::format("{} x{} tier {} charges {} duration {} '{}' [{}]", item->getId(), item->getCountOrSubType(),
                           static_cast<int>(item->getTier()), item->getCharges(), item->getDurationTime(), item->getTooltip(), effects);
    };
    // Runs one set of rows. The flag decides where the item types come from: false keeps the types
    // of the test set, true loads the flagged ones.
    const auto run = [&](const std::vector<ItemRow>& rows, bool appearances) {
        for (const auto& row : rows) {
            SCOPED_TRACE(row.name);
            version(row.version, row.features);
            // Loaded after version() and for each row, so a row does not depend on what the one
            // before it left in the registry.
            if (appearances)
                loadItemTypes();
            // The record stands where the container's own item belongs. If it were read too short
            // or too long, the name after it would begin at the wrong byte and the rest of the
            // message would no longer fit.
            MessageBuilder open = m().u8(0x6E).u8(1).add(row.record).str("bag").u8(8).u8(0);
            // From 1281 the header has one more byte between the parent flag and the item count.
            if (row.version >= 1281)
                open.u8(0);
            // No items follow, so the container's item is the only item record in the message.
            expectConsumed(open.u8(0));
            const ContainerPtr container = g_game.getContainer(1);
            ASSERT_TRUE(container);
            EXPECT_EQ(describe(container->getContainerItem()), row.expected);
        }
    };
    using kind = std::vector<F>;
    // The test set: 104 plain, 105 stackable, 106 fluid container, 110 splash, 119 three phases.
    run({
        { "stackable: byte count", 860, {}, m().u16(105).u8(7), "105 x7 tier 0 charges 0 duration 0 '' []" },
        { "stackable: u16 count with feature 104", 860, kind{ F::GameItemCountU16 }, m().u16(105).u16(300),
          "105 x300 tier 0 charges 0 duration 0 '' []" },
        { "fluid container: subtype", 860, {}, m().u16(106).u8(3), "106 x3 tier 0 charges 0 duration 0 '' []" },
        { "splash: subtype", 860, {}, m().u16(110).u8(5), "110 x5 tier 0 charges 0 duration 0 '' []" },
        { "plain item: no count", 860, {}, m().u16(104), "104 x0 tier 0 charges 0 duration 0 '' []" },
        { "animation byte for three phases", 860, kind{ F::GameItemAnimationPhaseByte }, m().u16(119).u8(2),
          "119 x0 tier 0 charges 0 duration 0 '' []" },
        { "no animation byte for one phase", 860, kind{ F::GameItemAnimationPhaseByte }, m().u16(104),
          "104 x0 tier 0 charges 0 duration 0 '' []" },
        { "mark byte with feature 41 up to 1280", 1280, kind{ F::GameCreatureTypeAndMark }, m().u16(105).u8(9).u8(4),
          "105 x4 tier 0 charges 0 duration 0 '' []" },
        { "no mark byte from 1281", 1281, kind{ F::GameCreatureTypeAndMark }, m().u16(105).u8(4), "105 x4 tier 0 charges 0 duration 0 '' []" },
        { "tooltip with feature 117", 860, kind{ F::GameItemTooltips }, m().u16(104).str("sharp"),
          "104 x0 tier 0 charges 0 duration 0 'sharp' []" },
        { "shader name with feature 101", 860, kind{ F::GameItemShaders }, m().u16(104).str("glow"),
          "104 x0 tier 0 charges 0 duration 0 '' []" },
    }, false);

    // Appearances: 106 container, 107 classified, 108 clock expiry, 109 wears out, 112 decoration
    // kit, 113 podium.
    const kind typed{ F::GameTypedContainerInfo };
    // The container kinds differ in the number of u32 that follow: kind 9 has one at 1331 and two
    // at 1332, kind 11 two and then three. A podium with look type 5 is followed by five bytes and
    // its mount 7 by four; with look type 0 and feature 89 a u16 for an item look follows instead,
    // and a mount of 0 brings no colours. Most of these values are read and not kept, so the rows
    // chiefly check lengths.
    run({
        { "container kind 1: one u32", 1300, typed, m().u16(106).u8(1).u32(5), "106 x0 tier 0 charges 0 duration 0 '' []" },
        { "container kind 3: two u32", 1300, typed, m().u16(106).u8(3).u32(5).u32(6), "106 x0 tier 0 charges 0 duration 0 '' []" },
        { "container kind 8: one u32", 1300, typed, m().u16(106).u8(8).u32(5), "106 x0 tier 0 charges 0 duration 0 '' []" },
        { "container kind 9 at 1331: one u32", 1331, typed, m().u16(106).u8(9).u32(5), "106 x0 tier 0 charges 0 duration 0 '' []" },
        { "container kind 9 at 1332: two u32", 1332, typed, m().u16(106).u8(9).u32(5).u32(0x7777), "106 x0 tier 0 charges 0 duration 0 '' []" },
        { "container kind 11 at 1331: two u32", 1331, typed, m().u16(106).u8(11).u32(5).u32(6), "106 x0 tier 0 charges 0 duration 0 '' []" },
        { "container kind 11 at 1332: three u32", 1332, typed, m().u16(106).u8(11).u32(5).u32(6).u32(0x7777),
          "106 x0 tier 0 charges 0 duration 0 '' []" },
        { "container kind 5: nothing", 1300, typed, m().u16(106).u8(5), "106 x0 tier 0 charges 0 duration 0 '' []" },
        { "container kind 4: the permanent effect 252", 1300, typed, m().u16(106).u8(4), "106 x0 tier 0 charges 0 duration 0 '' [252 permanent/4]" },
        { "container flags of features 83 and 84", 1300, kind{ F::GameQuickLoot, F::GameContainerExtraValue },
          m().u16(106).u8(1).u32(5).u8(0), "106 x0 tier 0 charges 0 duration 0 '' []" },
        { "container flags: the second set", 1300, kind{ F::GameQuickLoot, F::GameContainerExtraValue }, m().u16(106).u8(0).u8(2).u32(5),
          "106 x0 tier 0 charges 0 duration 0 '' []" },
        { "podium with an outfit", 1300, kind{ F::GamePodiumOutfits, F::GamePodiumItemLook },
          m().u16(113).u16(5).raw(std::string(5, '\1')).u16(7).raw(std::string(4, '\1')).u8(1).u8(1), "113 x0 tier 0 charges 0 duration 0 '' []" },
        { "podium with an item look and no mount", 1300, kind{ F::GamePodiumOutfits, F::GamePodiumItemLook },
          m().u16(113).u16(0).u16(33).u16(0).u8(1).u8(1), "113 x0 tier 0 charges 0 duration 0 '' []" },
        { "podium without feature 89", 1300, kind{ F::GamePodiumOutfits }, m().u16(113).u16(0).u16(0).u8(1).u8(1),
          "113 x0 tier 0 charges 0 duration 0 '' []" },
        { "tier of a classified item", 1300, kind{ F::GameItemTiers }, m().u16(107).u8(3), "107 x0 tier 3 charges 0 duration 0 '' []" },
        { "no tier without a classification", 1300, kind{ F::GameItemTiers }, m().u16(104), "104 x0 tier 0 charges 0 duration 0 '' []" },
        { "duration of an expiring item", 1300, kind{ F::GameItemDurations }, m().u16(108).u32(60).u8(1),
          "108 x0 tier 0 charges 0 duration 60 '' []" },
        { "charges of an item that wears out", 1300, kind{ F::GameItemCharges }, m().u16(109).u32(12).u8(1),
          "109 x0 tier 0 charges 12 duration 0 '' []" },
        { "decoration kit: one u16", 1300, kind{ F::GameDecoKitField }, m().u16(112).u16(5), "112 x0 tier 0 charges 0 duration 0 '' []" },
    }, true);
}

// Covers the store: balances, categories, offer pages, the home page, purchases and the history.
// Its layouts change at many versions, so the rows sit on both sides of those steps, for example
// at 1096 and 1097 or at 1299, 1300, 1309, 1310 and 1311.
TEST_F(ServerMessagesTest, StoreMessages)
{
    // Three categories: one at the top, one below it and one whose parent is not in the list. The
    // expected result has Sub twice, inside Top and beside it, and does not contain Orphan.
    MessageBuilder categories = m().u8(0xFB).u16(3);
    categories.str("Top").u8(1).u8(1).str("top.png").str("");
    categories.str("Sub").u8(0).u8(0).str("Top");
    categories.str("Orphan").u8(0).u8(0).str("Nobody");
    // One offer of a 1310 search page whose type byte and type fields are given.
    const auto offerOfType = [](const MessageBuilder& type) {
        // A page with one disable reason and one offer. The offer has one sub-offer that is
        // disabled with the two reason ids 7 and 8. The given type bytes come next, and behind
        // them the fields shared by the types, closed by the byte for too many results.
        return m().u8(0xFC).str("Search").u32(1).u8(0).u8(0).u16(0).u16(1).str("r")
            .u16(1).str("o").u8(1).u32(5).u16(1).u32(10).u8(0).u8(1).u8(2).u16(7).u16(8).u8(0)
            .add(type).u8(0).str("x").u16(2).u32(0).u8(1).u16(0).u8(1);
    };
    // The part of the expected text that the outfit rows share. Of the two reason ids 7 and 8 the
    // last one is kept, as reasonIdDisable.
    const std::string subOffer = "subOffers={{coinType=0,count=1,disabled=true,disabledReason=0,id=5,price=10,reasonIdDisable=8,state=0}}";
    // One offer of the home page whose type byte and type fields are given.
    const auto homeOffer = [](const char* name, const MessageBuilder& type) {
        // Id 1 and price 2 are the only numbers here that are not 0. The type bytes sit in the
        // middle, so a type read with the wrong length would disturb the fields after it.
        return m().str(name).u8(0).u32(1).u16(0).u32(2).u8(0).u8(0).u8(0).add(type).u8(0).u16(0).u16(0).u32(0).u8(0).u16(0);
    };
    // The recorder sorts keys by name, and a type's own keys fall between the shared ones: icon,
    // id, itemType and outfit come after this part, sexId after the next. That is why the shared
    // keys are split into three pieces.
    const std::string homeOfferKeys = "coinType=0,collection=0,disabledReasonIndex=0,";
    const std::string homeOfferTail = "popularityScore=0,price=2,productsCapacity=0,";
    const std::string homeOfferEnd = "stateNewUntil=0,tryOnType=0,";
    // Old offers may list several icons, and the last one is kept: "a" and "b" give icon=b. A
    // history amount of 0xFFFFFFFF is reported as -1, since the field is signed. The home layout
    // depends on both version and name: the page called "home" at 1309 is delivered as an ordinary
    // product page, while "Home" at 1299 and 1300 goes to the home callback.
    check({
        { "coin balance with flag 0 is one byte", 1300, {}, m().u8(0xDF).u8(0), "" },
        { "coin balance: two balances at 1280", 1280, {}, m().u8(0xDF).u8(1).u32(5).u32(6), "" },
        { "coin balance: three balances at 1281", 1281, {}, m().u8(0xDF).u8(1).u32(5).u32(6).u32(7), "" },
        { "updating at 1290 is the flag only", 1290, {}, m().u8(0xF2).u8(1), "" },
        { "updating with flag 0 at 1291", 1291, {}, m().u8(0xF2).u8(0), "" },
        { "updating at 1291", 1291, {}, m().u8(0xF2).u8(1).u8(0).u8(0).u32(50).u32(20).u32(0), "onParseStoreGetCoin(50 20)" },
        { "categories: children twice", 1300, { F::GameStoreCategoryState }, categories,
          "onParseStoreGetCategories({{icons={top.png},name=Top,state=1,subCategories={{icons={},name=Sub,parent=Top,state=0,subCategories={}}}},{icons={},name=Sub,parent=Top,state=0,subCategories={}}})" },
        { "error", 1300, {}, m().u8(0xE0).u8(3).str("no"), "onParseStoreError(no 3)" },
        { "old offers: last icon, type 0", 1100, {},
          m().u8(0xFC).str("Cat").u16(1).u32(9).str("n").str("d").u32(100).u8(0).u8(0).u8(2).str("a").str("b").u16(0),
          "onParseStoreCreateProducts({categoryName=Cat,disableReasons={},menuFilter={},offers={{basePrice=0,collection=0,description=d,disabled=false,icon=b,id=9,name=n,popularityScore=0,price=100,productsCapacity=0,state=0,stateNewUntil=0,subOffers={},tryOnType=0,type=0}},redirectId=0})" },
        { "1310 search: disable reasons, string in place of collection, last reason id", 1310, {},
          m().u8(0xFC).str("Search").u32(1).u8(0).u8(0).u16(0).u16(1).str("r")
              .u16(1).str("o").u8(1).u32(5).u16(1).u32(10).u8(0).u8(1).u8(2).u16(7).u16(8).u8(0)
              .u8(3).u16(104).u8(0).str("x").u16(2).u32(0).u8(1).u16(0).u8(1),
          "onParseStoreCreateProducts({categoryName=Search,disableReasons={r},menuFilter={},offers={{collection=0,configurable=true,itemId=104,name=o,popularityScore=2,productsCapacity=0,stateNewUntil=0,subOffers={{coinType=0,count=1,disabled=true,disabledReason=0,id=5,price=10,reasonIdDisable=8,state=0}},tryOnType=0,type=3}},redirectId=1,tooManyResults=true})" },
        { "1310 outfit offer: the look type and its colours", 1310, {}, offerOfType(m().u8(2).u16(128).u8(1).u8(2).u8(3).u8(4)),
          "onParseStoreCreateProducts({categoryName=Search,disableReasons={r},menuFilter={},offers={{collection=0,configurable=true,name=o,outfitBody=2,outfitFeet=4,outfitHead=1,outfitId=128,outfitLegs=3,popularityScore=2,productsCapacity=0,stateNewUntil=0," + subOffer + ",tryOnType=0,type=2}},redirectId=1,tooManyResults=true})" },
        { "1310 offer of two outfits: no colour keys", 1310, {},
          offerOfType(m().u8(4).u8(1).u16(128).u16(136).u8(1).u8(2).u8(3).u8(4)),
          "onParseStoreCreateProducts({categoryName=Search,disableReasons={r},menuFilter={},offers={{collection=0,configurable=true,femaleOutfitId=136,maleOutfitId=128,name=o,popularityScore=2,productsCapacity=0,sex=1,stateNewUntil=0," + subOffer + ",tryOnType=0,type=4}},redirectId=1,tooManyResults=true})" },
        { "home page", 1320, {},
          m().u8(0xFC).str("Home").u32(0).u8(0).u8(0).u16(0).u16(0).u16(1).str("h").u8(1).u32(2).u16(3).u32(4).u8(5).u8(0).u8(6)
              .u8(1).u16(7).u8(0).u16(8).u16(9).u32(10).u8(0).u16(0).u8(1).str("img").u8(1).u32(2).u8(3).u8(4).u8(5),
          "onParseStoreCreateHome({bannerDelay=5,banners={{bannerType=1,image=img,offerId=2,unknownByte1=3,unknownByte2=4}},categoryName=Home,disableReasons={},menuFilter={},offers={{coinType=5,collection=8,disabledReasonIndex=0,id=2,mountClientId=7,name=h,popularityScore=9,price=4,productsCapacity=0,stateNewUntil=10,tryOnType=0,type=1,unknownByte=1,unknownByte2=6,unknownU16=3,userConfiguration=0}},redirectId=0})" },
        { "1309 page named home: store offers, sub-offer names, a sale and no reasons", 1309, {},
          m().u8(0xFC).str("home").u32(0).u8(0).u8(0).u16(0).u16(1).str("o").u8(2)
              .u32(5).u16(1).u32(10).u8(0).u8(0).u8(2).u32(100).u32(20)
              .u32(6).u16(2).u32(11).u8(1).u8(0).u8(1)
              .u8(1).u16(300).u8(0).str("x").u16(2).u32(0).u8(0).u16(0),
          "onParseStoreCreateProducts({categoryName=home,disableReasons={},menuFilter={},offers={{basePrice=0,collection=0,description=,disabled=false,id=0,mountId=300,name=o,popularityScore=2,price=0,productsCapacity=0,state=0,stateNewUntil=0,"
          "subOffers={{basePrice=20,coinType=0,count=1,description=,disabled=false,icons={},id=5,name=,parent=,price=10,state=2,validUntil=100},"
          "{coinType=1,count=2,description=,disabled=false,icons={},id=6,name=,parent=,price=11,state=1}},tryOnType=0,type=1}},redirectId=0})" },
        { "home offers of an icon, an outfit and an item", 1320, {},
          m().u8(0xFC).str("Home").u32(0).u8(0).u8(0).u16(0).u16(0).u16(3).add(homeOffer("i", m().u8(0).str("gem.png")))
              .add(homeOffer("o", m().u8(2).u16(1).u8(1).u8(2).u8(3).u8(4))).add(homeOffer("t", m().u8(3).u16(104))).u8(0).u8(0),
          "onParseStoreCreateHome({bannerDelay=0,banners={},categoryName=Home,disableReasons={},menuFilter={},offers={"
          "{" + homeOfferKeys + "icon=gem.png,id=1,name=i," + homeOfferTail + homeOfferEnd + "type=0,unknownByte=0,unknownByte2=0,unknownU16=0,userConfiguration=0},"
          "{" + homeOfferKeys + "id=1,name=o,outfit={lookBody=2,lookFeet=4,lookHead=1,lookLegs=3}," + homeOfferTail + "sexId=1," + homeOfferEnd + "type=2,unknownByte=0,unknownByte2=0,unknownU16=0,userConfiguration=0},"
          "{" + homeOfferKeys + "id=1,itemType=104,name=t," + homeOfferTail + homeOfferEnd + "type=3,unknownByte=0,unknownByte2=0,unknownU16=0,userConfiguration=0}},redirectId=0})" },
        { "history amounts are signed; the newer entries from 1291", 1291, {},
          m().u8(0xFD).u32(1).u32(2).u8(1).u32(0).u32(99).u8(1).u32(0xFFFFFFFF).u8(0).str("buy").u8(0),
          "onParseStoreGetHistory(1 2 {{99,1,-1,0,buy}})" },
        { "purchase below 1291", 1100, {}, m().u8(0xFE).u8(0).str("ok").u32(5).u32(6), "onParseStoreGetCoin(5 6); onParseStoreGetPurchaseStatus(ok)" },
        { "purchase at 1291", 1291, {}, m().u8(0xFE).u8(0).str("ok"), "onParseStoreGetPurchaseStatus(ok)" },
        { "updating with feature 92", 1291, { F::GameExtraCoinBalance },
          m().u8(0xF2).u8(1).u8(0).u8(0).u32(50).u32(20).u32(0).u32(0), "onParseStoreGetCoin(50 20)" },
        { "button indicators and purchase data are read and dropped", 1300, {}, m().u8(0x19).u8(1).u8(2).u8(0xE1).u32(1).u8(2), "" },
        { "categories at 1100 start with a coin balance", 1100, {}, m().u8(0xFB).u8(1).u32(5).u32(6).u16(1).str("A").str("x").u8(0).str(""),
          "onParseStoreGetCategories({{icons={},name=A,state=0,subCategories={}}})" },
        { "categories at 1101 without it", 1101, {}, m().u8(0xFB).u16(1).str("A").str("x").u8(0).str(""),
          "onParseStoreGetCategories({{icons={},name=A,state=0,subCategories={}}})" },
        { "categories at 1290: a second string, no state without feature 74", 1290, {},
          m().u8(0xFB).u16(1).str("A").str("x").u8(1).str("i").str(""),
          "onParseStoreGetCategories({{icons={i},name=A,state=0,subCategories={}}})" },
        { "categories at 1332 end with two bytes", 1332, { F::GameStoreCategoryState },
          m().u8(0xFB).u16(1).str("A").u8(3).u8(0).str("").u8(0).u8(0),
          "onParseStoreGetCategories({{icons={},name=A,state=3,subCategories={}}})" },
        { "old offers at 1097: new-until and base price of state 2, reason of a disabled offer, sub-offers", 1097,
          { F::GameStoreCategoryState },
          m().u8(0xFC).str("Cat").u16(1).u32(9).str("n").str("d").u32(100).u8(2).u32(50).u32(150).u8(1).str("why").u8(1).str("a")
              .u16(1).str("sn").str("sd").u8(1).str("si").str("sp"),
          "onParseStoreCreateProducts({categoryName=Cat,disableReasons={},menuFilter={},offers={{basePrice=150,collection=0,description=d,disabled=true,icon=a,id=9,name=n,popularityScore=0,price=100,productsCapacity=0,reasonIdDisable=why,state=2,stateNewUntil=50,subOffers={{coinType=0,count=0,description=sd,disabled=false,icons={si},id=0,name=sn,parent=sp,price=0,state=0}},tryOnType=0,type=0}},redirectId=0})" },
        { "old offers at 1096: state 2 carries nothing more", 1096, { F::GameStoreCategoryState },
          m().u8(0xFC).str("Cat").u16(1).u32(9).str("n").str("d").u32(100).u8(2).u8(0).u8(0).u16(0),
          "onParseStoreCreateProducts({categoryName=Cat,disableReasons={},menuFilter={},offers={{basePrice=0,collection=0,description=d,disabled=false,icon=,id=9,name=n,popularityScore=0,price=100,productsCapacity=0,state=2,stateNewUntil=0,subOffers={},tryOnType=0,type=0}},redirectId=0})" },
        { "old offers without feature 74: a disabled offer has no reason", 1100, {},
          m().u8(0xFC).str("Cat").u16(1).u32(9).str("n").str("d").u32(100).u8(0).u8(1).u8(0).u16(0),
          "onParseStoreCreateProducts({categoryName=Cat,disableReasons={},menuFilter={},offers={{basePrice=0,collection=0,description=d,disabled=true,icon=,id=9,name=n,popularityScore=0,price=100,productsCapacity=0,reasonIdDisable=,state=0,stateNewUntil=0,subOffers={},tryOnType=0,type=0}},redirectId=0})" },
        { "new layout at 1291", 1291, {}, m().u8(0xFC).str("Cat").u32(0).u8(0).u8(0).u16(0).u16(0),
          "onParseStoreCreateProducts({categoryName=Cat,disableReasons={},menuFilter={},offers={},redirectId=0})" },
        { "1311: a collection, a sub-offer of state 2, a mount, products", 1311, {},
          m().u8(0xFC).str("Cat").u32(0).u8(0).u8(1).str("f").u16(2).u8(9).u8(9).u16(0).u16(1)
              .str("o").u8(2).u32(5).u16(1).u32(10).u8(1).u8(0).u8(2).u32(77).u32(88).u32(6).u16(2).u32(20).u8(0).u8(0).u8(3)
              .u8(1).u16(368).u8(1).u16(12).u16(2).u32(3).u8(2).u16(1).str("p").u8(1).u16(2),
          "onParseStoreCreateProducts({categoryName=Cat,disableReasons={},menuFilter={f},offers={{collection=12,configurable=false,mountId=368,name=o,popularityScore=2,productsCapacity=1,stateNewUntil=3,subOffers={{basePrice=88,coinType=1,count=1,disabled=false,id=5,price=10,state=2,validUntil=77},{coinType=0,count=2,disabled=false,id=6,price=20,state=3}},tryOnType=1,type=1}},redirectId=0})" },
        { "1299: reason strings; a search byte of 2 is not too many", 1299, {},
          m().u8(0xFC).str("Search").u32(0).u8(0).u8(0).u16(0).u16(1)
              .str("o").u8(1).u32(5).u16(1).u32(10).u8(0).u8(1).u8(2).str("r1").str("r2").u8(0)
              .u8(0).str("icon.png").u8(0).str("x").u16(2).u32(3).u8(1).u16(0).u8(2),
          "onParseStoreCreateProducts({categoryName=Search,disableReasons={},menuFilter={},offers={{basePrice=0,collection=0,description=,disabled=false,icon=icon.png,id=0,name=o,popularityScore=2,price=0,productsCapacity=0,state=0,stateNewUntil=3,subOffers={{coinType=0,count=1,description=,disabled=true,disabledReason=0,icons={},id=5,name=,parent=,price=10,reasonIdDisable=0,state=0}},tryOnType=0,type=0}},redirectId=0,tooManyResults=false})" },
        { "home at 1300: a disabled offer's reason index, an outfit", 1300, {},
          m().u8(0xFC).str("Home").u32(0).u8(0).u8(0).u16(0).u16(1)
              .str("h").u8(1).u32(2).u16(3).u32(4).u8(5).u8(1).u8(9).u16(7).u8(6).u8(2).u16(1).u8(10).u8(11).u8(12).u8(13)
              .u8(0).u16(8).u16(9).u32(10).u8(1).u16(0).u8(0).u8(5),
          "onParseStoreCreateHome({bannerDelay=5,banners={},categoryName=Home,disableReasons={},menuFilter={},offers={{coinType=5,collection=8,disabledReasonIndex=7,id=2,name=h,outfit={lookBody=11,lookFeet=13,lookHead=10,lookLegs=12},popularityScore=9,price=4,productsCapacity=0,sexId=1,stateNewUntil=10,tryOnType=0,type=2,unknownByte=1,unknownByte2=6,unknownU16=3,userConfiguration=1}},redirectId=0})" },
        { "home at 1299: a disabled offer's reason string, an item", 1299, {},
          m().u8(0xFC).str("Home").u32(0).u8(0).u8(0).u16(0).u16(1)
              .str("h").u8(1).u32(2).u16(3).u32(4).u8(5).u8(1).u8(9).str("why").u8(6).u8(3).u16(104)
              .u8(0).u16(8).u16(9).u32(10).u8(1).u16(0).u8(0).u8(5),
          "onParseStoreCreateHome({bannerDelay=5,banners={},categoryName=Home,disableReasons={},menuFilter={},offers={{coinType=5,collection=8,disabledReasonIndex=0,id=2,itemType=104,name=h,popularityScore=9,price=4,productsCapacity=0,stateNewUntil=10,tryOnType=0,type=3,unknownByte=1,unknownByte2=6,unknownU16=3,userConfiguration=1}},redirectId=0})" },
        { "history at 1096: the short header", 1096, {}, m().u8(0xFD).u16(3).u8(4).u8(1).u32(99).u8(1).u32(5).str("old"), "onParseStoreGetHistory(3 4 {{99,1,5,1,old}})" },
        { "history at 1290: coin type 1", 1290, {}, m().u8(0xFD).u32(1).u32(2).u8(1).u32(99).u8(1).u32(5).str("b"), "onParseStoreGetHistory(1 2 {{99,1,5,1,b}})" },
    });

    // The balances go to the player's resources 90 to 93; flag 0 changes none.
    version(1281, { F::GameExtraCoinBalance });
    // Feature 92 adds the fourth balance; without it the same version sends three, as the table
    // above shows. The values 5 to 8 are all different, so a swap between the four resources would
    // be seen.
    expectConsumed(m().u8(0xDF).u8(1).u32(5).u32(6).u32(7).u32(8));
    // A flag of 0 ends the message. It must not be taken as four balances of 0, which the checks
    // below would show.
    expectConsumed(m().u8(0xDF).u8(0));
    EXPECT_EQ(m_player->getResourceBalance(90), 5u);
    EXPECT_EQ(m_player->getResourceBalance(91), 6u);
    EXPECT_EQ(m_player->getResourceBalance(92), 7u);
    EXPECT_EQ(m_player->getResourceBalance(93), 8u);
    version(1280);
    // At 1280 there are two balances. Resource 92 reads 0 although it was set to 7 a moment ago,
    // so version() leaves no balances over from the session before.
    expectConsumed(m().u8(0xDF).u8(1).u32(5).u32(6));
    EXPECT_EQ(m_player->getResourceBalance(90), 5u);
    EXPECT_EQ(m_player->getResourceBalance(92), 0u);
}

// Talk, texts, channels, VIP, marks, quests and dialogs: the fields each feature and version adds,
// names formatted where a speaker is named, and flags true for any byte but 0.
TEST_F(ServerMessagesTest, ChatChannelVipAndQuestMessages)
{
    // Passes its own list of callbacks, as the names here are not in the default one. A message
    // mode on the wire is not the number that scripts get: byte 26 becomes 24, 35 becomes 33, 18
    // becomes 17 and, for talk at 860, 9 becomes 47. The modal dialog sends its two closing button
    // values as 3 and 4 and reports them as 4 and 3. An edited text carries an item id at 1009 and
    // from 1010 a whole item, so the stackable 105 then has a count byte.
    check(
        {
            { "talk with the speaker's level, name formatted", 1300, { F::GameSpeakerLevels, F::GameTitleCaseCreatureNames },
              m().u8(0xAA).str("rat cub").u16(300).u8(1).pos(100, 200, 7).str("hi"), "onTalk(Rat Cub 300 1 hi 0 {x=100,y=200,z=7})" },
            { "talk in mode 47 carries a u32", 860, {}, m().u8(0xAA).str("al").u8(9).u32(5).str("x"), "onTalk(al 0 47 x 0 nil)" },
            { "text mode 24 at 1331: a u32 value", 1331, {}, m().u8(0xB4).u8(26).pos(100, 200, 7).u32(5).u8(1).str("t"), "onTextMessage(24 t)" },
            { "text mode 24 at 1332: a u64 value", 1332, {}, m().u8(0xB4).u8(26).pos(100, 200, 7).u64(5).u8(1).str("t"), "onTextMessage(24 t)" },
            { "text mode 33 skips a channel id", 1300, {}, m().u8(0xB4).u8(35).u16(9).str("t"), "onTextMessage(33 t)" },
            { "text mode 17 is the text alone", 1300, {}, m().u8(0xB4).u8(18).str("t"), "onTextMessage(17 t)" },
            { "channel list", 1300, {}, m().u8(0xAB).u8(2).u16(1).str("a").u16(2).str("b"), "onChannelList({{1,a},{2,b}})" },
            { "open channel with member lists", 1300, { F::GameChannelMemberLists },
              m().u8(0xAC).u16(5).str("Trade").u16(1).str("al").u16(2).str("bo").str("cy"), "onOpenChannel(5 Trade)" },
            { "own channel with member lists", 1300, { F::GameChannelMemberLists },
              m().u8(0xB2).u16(6).str("Mine").u16(0).u16(1).str("bo"), "onOpenOwnPrivateChannel(6 Mine)" },
            { "private channel: name formatted", 1300, { F::GameTitleCaseCreatureNames }, m().u8(0xAD).str("bob"), "onOpenPrivateChannel(Bob)" },
            { "channel event: name as sent", 1300, { F::GameTitleCaseCreatureNames }, m().u8(0xF3).u16(3).str("bob").u8(1),
              "onChannelEvent(3 bob 1)" },
            { "npc window closes on any flag but 0", 1300, {}, m().u8(0x1C).u8(2), "onNpcChatWindowClose()" },
            { "edit text at 1009: an item id", 1009, {}, m().u8(0x96).u32(4).u16(105).u16(50).str("t").str("w"), "onEditText(4 105 50 t w )" },
            { "edit text at 1010: a whole item", 1010, {}, m().u8(0x96).u32(4).u16(105).u8(3).u16(50).str("t").str("w"), "onEditText(4 105 50 t w )" },
            { "VIP with details, name formatted", 1300, { F::GameVipDetails, F::GameTitleCaseCreatureNames },
              m().u8(0xD2).u32(9).str("bob").str("d").u32(2).u8(2).u8(1), "onAddVip(9 Bob 1 d 2 true {})" },
            { "VIP groups", 1300, { F::GameVipGroups }, m().u8(0xD4).u8(2).u8(1).str("g").u8(2).u8(3).str("h").u8(0).u8(4), "onVipGroupChange({{1,g,true},{3,h,false}} 4)" },
            { "mark removed on any flag but 0", 1300, { F::GameAutomapFlagRemoval },
              m().u8(0xDD).u8(0).pos(100, 200, 7).u8(1).str("m").u8(2), "onRemoveAutomapFlag({x=100,y=200,z=7} 1 m)" },
            { "mark added on flag 0", 1300, { F::GameAutomapFlagRemoval }, m().u8(0xDD).u8(0).pos(100, 200, 7).u8(1).str("m").u8(0),
              "onAddAutomapFlag({x=100,y=200,z=7} 1 m)" },
            { "quest log: completed on any byte but 0", 1300, {}, m().u8(0xF0).u16(2).u16(3).str("q").u8(2).u16(4).str("r").u8(0), "onQuestLog({{3,q,true},{4,r,false}})" },
            { "modal dialog: priority on any byte but 0", 1300, {},
              m().u8(0xFA).u32(1).str("t").str("m").u8(0).u8(1).str("c").u8(5).u8(3).u8(4).u8(2), "onModalDialog(1 t m {} 4 3 {{5,c}} true)" },
            { "rule violation removal below 1200", 1199, {}, m().u8(0xAF).str("bob"), "onRuleViolationRemove(bob)" },
            { "rule violation lock below 1310", 1309, {}, m().u8(0xB1), "onRuleViolationLock()" },
            { "rule violation channel and cancel", 1300, {}, m().u8(0xAE).u16(6).u8(0xB0).str("bob"),
              "onRuleViolationChannel(6); onRuleViolationCancel(bob)" },
            { "close channel", 1300, {}, m().u8(0xB3).u16(5), "onCloseChannel(5)" },
            { "tutorial hint", 1300, {}, m().u8(0xDC).u8(3), "onTutorialHint(3)" },
        },
        { "onTalk", "onTextMessage", "onChannelList", "onOpenChannel", "onOpenPrivateChannel", "onOpenOwnPrivateChannel",
          "onChannelEvent", "onNpcChatWindowClose", "onNpcChatWindow", "onEditText", "onAddVip", "onVipGroupChange",
          "onAddAutomapFlag", "onRemoveAutomapFlag", "onQuestLog", "onModalDialog", "onRuleViolationRemove",
          "onRuleViolationLock", "onRuleViolationChannel", "onRuleViolationCancel", "onCloseChannel", "onTutorialHint" });
}

// Covers opening the market, the details of an item and browsing offers, with the older and newer
// widths of balance and price.
TEST_F(ServerMessagesTest, MarketMessages)
{
    // The two builders differ by field 16 and by one more text at the end. They are filled in
    // loops so that the position of each text stays visible.
    MessageBuilder detail1281 = m().u8(0xF8).u16(104);
    MessageBuilder detail1282 = m().u8(0xF8).u16(104);
    // Sends texts 1 to 22 without 16, which makes 21 strings. The sixteenth string on the wire is
    // field 17 and must be reported under key 17. Empty texts leave no entry in the table.
    for (int i = 1; i <= 22; ++i) {
        if (i != 16)
            detail1281.str(i == 17 ? "seventeen" : "");
    }
    // With feature 16 of the details enabled nothing is left out, and there is a text 23. Marking
    // just the last one shows that all 23 were read.
    for (int i = 1; i <= 23; ++i)
        detail1282.str(i == 23 ? "last" : "");
    // Two counts of 0: no statistics for purchases and none for sales.
    detail1281.u8(0).u8(0);
    detail1282.u8(0).u8(0);
    // An offer is reported as action, amount, counter, item, name, price, state, timestamp, the
    // browsed id and the tier. A browse by item takes the item from the header and a name from
    // each offer, while the request 65535 has an item and a state in each offer and no name. The
    // balance 1 shifted left by 33 is 8589934592 and needs the u64 that begins at 981.
    check({
        { "enter from 1281", 1281, {}, m().u8(0xF6).u8(2).u16(1).u16(104).u16(7), "onMarketEnter({{104,0,7}} 2 -1 -1)" },
        { "old enter below 950", 900, {}, m().u8(0xF6).u32(500).u8(3).u8(1).u16(0), "onMarketEnter({} 1 500 3)" },
        { "old enter at 980: u32 balance", 980, {}, m().u8(0xF6).u32(500).u8(1).u16(0), "onMarketEnter({} 1 500 0)" },
        { "old enter at 981: u64 balance", 981, {}, m().u8(0xF6).u64(1ull << 33).u8(1).u16(0), "onMarketEnter({} 1 8589934592 0)" },
        { "detail at 1281 without field 16", 1281, {}, detail1281, "onMarketDetail(104 {[17]=seventeen} {} {} 0)" },
        { "detail at 1282 carries 23 texts", 1282, { F::GameMarketDetailField16 }, detail1282, "onMarketDetail(104 {[23]=last} {} {} 0)" },
        { "browse by item: no item field, a name", 1281, {},
          m().u8(0xF9).u8(3).u16(104).u32(1).u32(10).u16(2).u16(5).u64(300).str("al").u32(0),
          "onMarketReadOffer(0 5 2 104 al 300 0 10 104 0); onMarketBrowse({{0,5,2,104,300,0,10,104,0}} {al})" },
        { "own offers carry item and state", 900, {},
          m().u8(0xF9).u16(65535).u32(0).u32(1).u32(10).u16(2).u16(104).u16(5).u32(300).u8(2),
          "onMarketReadOffer(1 5 2 104  300 2 10 65535 0); onMarketBrowse({{1,5,2,104,300,2,10,65535,0}} {})" },
    });
}

// The number of description texts by client version, and the tier bytes of a classified item.
TEST_F(ServerMessagesTest, MarketDescriptionCountsAndTiers)
{
    // Pairs of client version and number of the last text, taken just before and at each change:
    // 1099 and 1100, 1269 and 1270, 1499 and 1500, 1509 and 1510. Field 16 is not sent in any of
    // them, so 1500 with 25 as its last number sends 24 strings.
    const std::pair<int, int> lastIndex[] = { { 1099, 15 }, { 1100, 17 }, { 1269, 17 }, { 1270, 22 }, { 1499, 23 },
                                              { 1500, 25 }, { 1509, 25 }, { 1510, 26 } };
    std::vector<Row> rows;
    for (const auto& [client, last] : lastIndex) {
        MessageBuilder detail = m().u8(0xF8).u16(104);
        // Only the last text has content. Its key in the result then gives the number of texts
        // that were read, and a reader that expected more would run into the two zero counts
        // behind them.
        for (int i = 1; i <= last; ++i) {
            if (i != 16)
                detail.str(i == last ? "last" : "");
        }
        detail.u8(0).u8(0);
        // The key in the expected table is built from the same number as the message, for example
        // [15]=last for 1099. The rows share a name, so the version has to be found through the
        // key when one fails.
        rows.push_back({ "descriptions", client, {}, detail, "onMarketDetail(104 {[" + std::to_string(last) + "]=last} {} {} 0)" });
    }
    check(rows);

    version(1281);
    loadClassifiedItem();
    testsupport::recordGameCallbacks({ "onMarketEnter", "onMarketDetail", "onMarketReadOffer", "onMarketBrowse" });
    // Item 105 is followed by its tier 3 and then the count 7. Item 104 has its count directly
    // after the id and is reported with tier 0.
    expectConsumed(m().u8(0xF6).u8(2).u16(2).u16(105).u8(3).u16(7).u16(104).u16(8));
    // The classified item has a tier byte between its id and the texts, and this tier becomes the
    // last argument of the callback. The texts start one byte later than for a plain item.
    MessageBuilder detail = m().u8(0xF8).u16(105).u8(4);
    for (int i = 1; i <= 22; ++i) {
        if (i != 16)
            detail.str("");
    }
    expectConsumed(detail.u8(0).u8(0));
    // A browse of a classified item skips its tier; an own-item browse reads each offer's tier.
    expectConsumed(m().u8(0xF9).u8(3).u16(105).u8(9).u32(0).u32(1).u32(1).u16(2).u16(5).u64(300).str("al"));
    // Here the item is given in the offer, with its tier 4 right behind the id. The name is empty
    // since the request is not for an item, and the browsed value is reported as 2.
    expectConsumed(m().u8(0xF9).u8(2).u32(1).u32(1).u16(2).u16(105).u8(4).u16(5).u64(300).u32(0));
    EXPECT_EQ(testsupport::takeRecorded(),
              "onMarketEnter({{105,3,7},{104,0,8}} 2 -1 -1); onMarketDetail(105 {} {} {} 4); "
              "onMarketReadOffer(1 5 2 105 al 300 0 1 105 0); onMarketBrowse({{1,5,2,105,300,0,1,105,0}} {al}); "
              "onMarketReadOffer(0 5 2 105  300 0 1 2 4); onMarketBrowse({{0,5,2,105,300,0,1,2,4}} {})");

    // Before 1281 neither the detail nor an offer carries a tier.
    version(1280);
    loadClassifiedItem();
    // Names two callbacks, yet onMarketBrowse is expected as well: it was installed by the call
    // further up and goes on recording after the new session has started.
    testsupport::recordGameCallbacks({ "onMarketDetail", "onMarketReadOffer" });
    MessageBuilder old = m().u8(0xF8).u16(105);
    for (int i = 1; i <= 22; ++i) {
        if (i != 16)
            old.str("");
    }
    expectConsumed(old.u8(0).u8(0));
    // At 1280 the same kind of offer has no tier byte and a u32 price. The request is a u16, and
    // the result carries it as 65534.
    expectConsumed(m().u8(0xF9).u16(65534).u32(1).u32(1).u16(2).u16(105).u16(5).u32(300).u32(0));
    EXPECT_EQ(testsupport::takeRecorded(),
              "onMarketDetail(105 {} {} {} 0); onMarketReadOffer(0 5 2 105  300 0 1 65534 0); "
              "onMarketBrowse({{0,5,2,105,300,0,1,65534,0}} {})");

    // From 950 the vocation is the player's.
    version(950);
    // Set after version(), because a new session starts there. At 950 the message has no vocation
    // byte, so the 5 in the result can only come from the player.
    m_player->setVocation(5);
    testsupport::recordGameCallbacks({ "onMarketEnter" });
    expectConsumed(m().u8(0xF6).u32(500).u8(1).u16(1).u16(104).u16(3));
    EXPECT_EQ(testsupport::takeRecorded(), "onMarketEnter({{104,3}} 1 500 5)");
}

// Looks at the statistics of an item, which the tables above leave empty. The callback stores its
// arguments in a Lua global so that single fields can be read afterwards.
TEST_F(ServerMessagesTest, MarketDetailDescriptionsAndStatistics)
{
    testsupport::luaResult("return 0");
    setVersion(1100);
    startSession();
    // Keeps the five arguments in one table: id, descriptions, purchases, sales and tier. In the
    // checks below detail[3] is therefore the list of purchases and detail[4] the list of sales.
    testsupport::luaResult("g_game.onMarketDetail = function(id, d, p, s, t) detail = {id, d, p, s, t} end return 0");
    MessageBuilder message = m().u8(0xF8).u16(104);
    for (int i = 1; i <= 17; ++i) {
        if (i != 16)
            message.str(i == 17 ? "x" : "");
    }
    // One day of purchases and one day of sales. Each is a count of 1 followed by the number of
    // transactions and three prices; the values differ between the two blocks so that a mix-up
    // shows.
    message.u8(1).u32(4).u32(10).u32(20).u32(30).u8(1).u32(5).u32(11).u32(21).u32(31);
    expectConsumed(message);
    // Field 2 of a row tells purchases (0) from sales (1), and field 6 is the last price. Field 16
    // was not sent and must be nil, not an empty text.
    EXPECT_EQ(testsupport::luaResult("return detail[2][17] .. ' ' .. tostring(detail[2][16]) .. ' ' .. detail[3][1][2] .. ' ' .. detail[3][1][6]"),
              "x nil 0 30");
    // The same number of seconds is added to both sides, so this requires the purchase and the
    // sale row to have equal timestamps. If they differ the expression gives false and not the
    // joined text, and the comparison fails.
    EXPECT_EQ(testsupport::luaResult("local r = detail[4][1] return r[1] + 86400 == detail[3][1][1] + 86400 and "
                                     "r[2] .. ' ' .. r[3] .. ' ' .. r[4] .. ' ' .. r[5] .. ' ' .. r[6]"),
              "1 5 11 21 31");
    // From 1281 the prices are u64.
    setVersion(1281);
    startSession();
    testsupport::luaResult("g_game.onMarketDetail = function(id, d, p, s, t) detail = {id, d, p, s, t} end return 0");
    MessageBuilder wide = m().u8(0xF8).u16(104);
    for (int i = 1; i <= 22; ++i) {
        if (i != 16)
            wide.str("");
    }
    // The number of transactions remains a u32, and the three prices after it are u64. The second
    // list is empty.
    wide.u8(1).u32(4).u64(1ull << 40).u64(2).u64(3).u8(0);
    expectConsumed(wide);
    // Field 4 is the first price. 1 shifted left by 40 would be cut to 0 by a u32.
    EXPECT_EQ(testsupport::luaResult("return string.format('%d', detail[3][1][4])"), "1099511627776");
}

// Covers the character pages of the cyclopedia and the inspection of items and characters. Opcode
// 0xDA carries a page type and an error byte before the page itself, and an error other than 0
// ends the message there.
TEST_F(ServerMessagesTest, CyclopediaMessages)
{
    // Nearly all values are different, so the long expected text shows where each field goes. The
    // level percent is a u16 in hundredths because of feature 131: 4599 becomes 45.
    MessageBuilder general = m().u8(0xDA).u8(1).u8(0).u64(500).u16(20).u16(4599).u16(100);
    general.u16(1).u16(2).u16(3).u16(4).u8(1).u32(100).u32(200).u32(30).u32(40).u8(5).u16(6).u16(7).u16(8).u16(9).u16(10);
    general.u32(11).u32(12).u32(13).u8(0).u8(0).u16(14).u16(15).u16(16).u16(17);
    // The number of the skill is sent first but not reported. Level, base value and percent arrive
    // as {10,9,50}, the percent of 5050 being cut to 50; the u16 before the percent is skipped.
    for (int i = 0; i < 7; ++i)
        general.u8(i).u16(10).u16(9).u16(0).u16(5050);
    general.u8(1).u8(2).u16(3);
    MessageBuilder summary = m().u8(0xDA).u8(6).u8(0);
    // Five lists of one entry each, told apart by their amounts: inventory 0, store 1, stash 2,
    // depot 3 and inbox 4. No type 60000 is loaded, so no tier byte follows the id.
    for (int i = 0; i < 5; ++i)
        summary.u16(1).u16(60000).u32(static_cast<uint32_t>(i));
    // Feature 92 adds a u32 after the base gain; without feature 131 the level percent is one byte.
    MessageBuilder general92 = m().u8(0xDA).u8(1).u8(0).u64(1).u16(2).u8(45).u16(3).u32(0xFFFFFFFF);
    general92.u16(0).u16(0).u16(0).u16(0).u8(0).u32(0).u32(0).u32(0).u32(0).u8(0).u16(0).u16(0).u16(0).u16(0).u16(0);
    general92.u32(0).u32(0).u32(0).u8(0).u8(0).u16(0).u16(0).u16(0).u16(0);
    for (int i = 0; i < 7; ++i)
        general92.u8(i).u16(i).u16(0).u16(0).u16(0);
    general92.u8(0);
    // Appends the body of the miscellaneous page to a given header. The builder is taken by value
    // and returned, so the caller's chain can be used directly.
    const auto misc = [](MessageBuilder b) {
        // The twelve values equal their position. Momentum takes 1 to 4, dodge 6 to 9 and damage
        // reflection 10 to 12; the fifth is read but does not appear in the result.
        for (int i = 1; i <= 12; ++i)
            b.dbl(0, i);
        b.u8(1).u8(2);
        // One concoction and one food. Between the id and the duration there are two bytes, here 9
        // and 9, that are not reported.
        b.u8(1).u16(30).u8(9).u8(9).u32(31).u8(1).u16(40).u8(9).u8(9).u32(41);
        // Three lists of augments: an empty one for weapon proficiency, then one entry each for
        // the wheel and the equipment. An entry is a spell id, a type and a value.
        b.u8(0).u8(1).u16(50).u8(2).dbl(0, 51).u8(1).u16(60).u8(3).dbl(0, 61);
        return b;
    };
    // An equipment record of one item, with the outfit extensions when asked for.
    const auto equipment = [](MessageBuilder b, bool extensions) {
        // One item in slot 2 with one imbuement and one description, followed by the player's name
        // and the outfit with its colours in the order head, body, legs and feet.
        b.u8(1).u8(2).str("sword").u16(104).u8(1).u16(7).u8(1).str("a").str("b").str("Al").u16(2).u8(1).u8(2).u8(3).u8(4);
        // Feature 118 adds wings, auras, effects and a shader name directly after the colours. The
        // count of player descriptions comes after them in both forms.
        if (extensions)
            b.u16(5).u16(6).u16(7).str("sh");
        return b.u8(0);
    };
    // The store summary reports the house items 5 and 7 as 1005 and 1007. In the defence list an
    // entry of kind 3 is a single byte and is dropped, while kind 4 has an element and a value, so
    // two entries in the message give one resistance. An item detail of kind 1 is reported with
    // inspection type 3 although the message says 9; kind 0 keeps the sent value 4.
    check({
        { "error byte ends the message", 1300, {}, m().u8(0xDA).u8(3).u8(1), "" },
        { "type 16 delivers nothing", 1300, {}, m().u8(0xDA).u8(16).u8(0), "" },
        { "general stats with feature 131", 1300, { F::GameLevelPercentU16 }, general,
          "onParseCyclopediaCharacterGeneralStats({XpBoostBonusRemainingTime=4,XpBoostPercent=2,baseCapacity=12,baseExpGain=100,baseMagicLevel=15,baseSpeed=10,canBuyXpBoost=1,capacity=11,freeCapacity=13,health=100,level=20,levelPercent=45,lowLevelExpBonus=1,loyaltyMagicLevel=16,magicLevel=14,magicLevelPercent=17,mana=30,maxHealth=200,maxMana=40,offlineTrainingTime=8,regenerationCondition=7,soul=5,speed=9,staminaExpBonus=3,staminaMinutes=6,xperiencee=500} {{10,9,50},{10,9,50},{10,9,50},{10,9,50},{10,9,50},{10,9,50},{10,9,50}} {{2,3}})" },
        { "item summary: unknown ids carry no tier", 1300, {}, summary,
          "onUpdateCyclopediaCharacterItemSummary({depot={{amount=3,itemId=60000,tier=0}},inbox={{amount=4,itemId=60000,tier=0}},inventory={{amount=0,itemId=60000,tier=0}},stash={{amount=2,itemId=60000,tier=0}},store={{amount=1,itemId=60000,tier=0}}})" },
        { "appearances: empty outfit list has no colours", 1300, {},
          m().u8(0xDA).u8(7).u8(0).u16(0).u16(1).u16(5).str("m").u8(1).u32(1).u8(1).u8(2).u8(3).u8(4).u16(0),
          "onParseCyclopediaCharacterAppearances({lookBody=0,lookFeet=0,lookHead=0,lookLegs=0,lookMountBody=2,lookMountFeet=4,lookMountHead=1,lookMountLegs=3} {} {{isCurrent=1,mountId=5,name=m,type=1}} {})" },
        { "store summary adds 1000", 1300, {},
          m().u8(0xDA).u8(8).u8(0).u32(1).u32(2).u8(0).u8(3).u8(4).u8(5).u8(1).u8(6).u8(2).u8(5).u8(7).u8(1).u8(9).u16(0),
          "onParseCyclopediaStoreSummary(1 2 {} 3 4 false 5 true 6 {1005,1007} {})" },
        { "defence: a kind-3 entry is one byte", 1300, {},
          m().u8(0xDA).u8(14).u8(0).dbl(0, 1).dbl(0, 2).dbl(0, 3).dbl(0, 0).dbl(0, 4).u32(5).u16(6).dbl(0, 7).u16(8).u16(9)
              .u16(10).u16(11).u8(12).u16(13).u16(14).u16(0).dbl(0, 1).dbl(0, 2).dbl(0, 3).dbl(0, 4).dbl(0, 5).dbl(0, 6)
              .u8(2).u8(3).u8(4).u8(1).dbl(0, 25),
          "onCyclopediaCharacterDefenceStats({armor=9,defense=10,defenseEquipment=11,defenseSkillType=12,defenseWheel=14,dodgeBase=2,dodgeBonus=3,dodgeTotal=1,dodgeWheel=4,magicShieldCapacity=5,magicShieldCapacityFlat=6,magicShieldCapacityPercent=7,mitigation=1,mitigationBase=2,mitigationCombatTactics=6,mitigationEquipment=3,mitigationShield=4,mitigationWheel=5,reflectPhysical=8,resistances={{element=1,value=25}},shieldingSkill=13})" },
        { "base information", 1300, { F::GameLookTypeU16 },
          m().u8(0xDA).u8(0).u8(0).str("n").str("v").u16(3).u16(2).u8(1).u8(2).u8(3).u8(4).u8(5).str("g"), "" },
        { "base information with feature 92", 1300, { F::GameLookTypeU16, F::GameExtraCoinBalance },
          m().u8(0xDA).u8(0).u8(0).str("n").str("v").u16(3).u16(2).u8(1).u8(2).u8(3).u8(4).u8(5).u8(6).str("g"), "" },
        { "general stats with feature 92", 1300, { F::GameExtraCoinBalance }, general92,
          "onParseCyclopediaCharacterGeneralStats({XpBoostBonusRemainingTime=0,XpBoostPercent=0,baseCapacity=0,baseExpGain=3,baseMagicLevel=0,baseSpeed=0,canBuyXpBoost=0,capacity=0,freeCapacity=0,health=0,level=2,levelPercent=45,lowLevelExpBonus=0,loyaltyMagicLevel=0,magicLevel=0,magicLevelPercent=0,mana=0,maxHealth=0,maxMana=0,offlineTrainingTime=0,regenerationCondition=0,soul=0,speed=0,staminaExpBonus=0,staminaMinutes=0,xperiencee=1} {{0,0,0},{1,0,0},{2,0,0},{3,0,0},{4,0,0},{5,0,0},{6,0,0}} {})" },
        { "recent deaths", 1300, {}, m().u8(0xDA).u8(3).u8(0).u16(9).u16(9).u16(2).u32(10).str("rat").u32(20).str("orc"),
          "onCyclopediaCharacterRecentDeaths({{cause=rat,timestamp=10},{cause=orc,timestamp=20}})" },
        { "recent kills", 1300, {}, m().u8(0xDA).u8(4).u8(0).u16(9).u16(9).u16(1).u32(5).str("Al").u8(2), "onCyclopediaCharacterRecentKills({{description=Al,status=2,timestamp=5}})" },
        { "types 5 and 12 carry nothing", 1300, {}, m().u8(0xDA).u8(5).u8(0).u8(0xDA).u8(12).u8(0), "" },
        { "titles are read and dropped", 1300, {}, m().u8(0xDA).u8(11).u8(0).u8(1).u8(2).str("a").str("b").u8(1).u8(2).str("c").str("d").u8(3).u8(4), "" },
        { "badges", 1300, {}, m().u8(0xDA).u8(10).u8(0).u8(1).u8(0).u8(2).str("t").u8(1).u32(9).str("b"), "onParseCyclopediaCharacterBadges(1 0 2 t {{9,b}})" },
        { "equipment inspection", 1300, { F::GameLookTypeU16 }, equipment(m().u8(0xDA).u8(9).u8(0), false),
          "onParseCyclopediaCharacterInspection({creatureId=0,inspectionType=3,inventoryItems={{descriptions={{key=a,value=b}},imbuements={7},item=item:104,name=sword,slot=2}},outfit={auxType=0,body=2,feet=4,head=1,legs=3,type=2},playerDescriptions={},playerName=Al})" },
        { "equipment inspection with feature 118", 1300, { F::GameLookTypeU16, F::GameOutfitExtensions },
          equipment(m().u8(0xDA).u8(9).u8(0), true),
          "onParseCyclopediaCharacterInspection({creatureId=0,inspectionType=3,inventoryItems={{descriptions={{key=a,value=b}},imbuements={7},item=item:104,name=sword,slot=2}},outfit={auras=6,auxType=0,body=2,effects=7,feet=4,head=1,legs=3,shaders=sh,type=2,wings=5},playerDescriptions={},playerName=Al})" },
        { "store summary with feature 134", 1300, { F::GameNewerTaskAndPreyLayouts },
          m().u8(0xDA).u8(8).u8(0).u32(1).u32(2).u8(1).str("b").u8(4).u8(3).u8(4).u8(2).u8(5).u8(0).u8(6).u8(0).u8(2).u8(8).u8(8)
              .u16(1).u16(9).str("i").u8(1),
          "onParseCyclopediaStoreSummary(1 2 {{b,4}} 3 4 true 5 false 6 {} {{9,i,1}})" },
        { "defence with feature 130", 1300, { F::GameHarmonyData },
          m().u8(0xDA).u8(14).u8(0).dbl(0, 1).dbl(0, 2).dbl(0, 3).dbl(0, 0).dbl(0, 4).u32(5).u16(6).dbl(0, 7).u16(8).u16(9)
              .u16(99).u16(10).u16(11).u8(12).u16(13).u16(14).u16(0).dbl(0, 1).dbl(0, 2).dbl(0, 3).dbl(0, 4).dbl(0, 5).dbl(0, 6)
              .u8(0),
          "onCyclopediaCharacterDefenceStats({armor=9,defense=10,defenseEquipment=11,defenseSkillType=12,defenseWheel=14,dodgeBase=2,dodgeBonus=3,dodgeTotal=1,dodgeWheel=4,magicShieldCapacity=5,magicShieldCapacityFlat=6,magicShieldCapacityPercent=7,mitigation=1,mitigationBase=2,mitigationCombatTactics=6,mitigationEquipment=3,mitigationShield=4,mitigationWheel=5,reflectPhysical=8,resistances={},shieldingSkill=13})" },
        { "miscellaneous stats", 1300, {}, misc(m().u8(0xDA).u8(15).u8(0)),
          "onCyclopediaCharacterMiscStats({activeFoods={{duration=41,id=40}},concoctions={{duration=31,id=30}},damageReflectionBase=11,damageReflectionBonus=12,damageReflectionTotal=10,dodgeBase=7,dodgeBonus=8,dodgeTotal=6,dodgeWheel=9,equippedAugments={{spellId=60,type=3,value=61}},haveBlesses=1,momentumBase=2,momentumBonus=3,momentumTotal=1,momentumWheel=4,totalBlesses=2,weaponProficiencyAugments={},wheelAugments={{spellId=50,type=2,value=51}}})" },
        { "item detail of kind 1 has inspection type 3; description lines keep their order", 1300, { F::GameLookTypeU16 },
          m().u8(0x76).u8(1).u8(9).u32(77).u8(1).u8(2).str("axe").u16(104).u8(1).u16(9).u8(2).str("Weight").str("5").str("Armor").str("2")
              .str("Bob").u16(2).u8(1).u8(2).u8(3).u8(4).u8(2).str("k").str("v").str("k2").str("v2"),
          "onParseCharacterInspection({creatureId=77,inspectionType=3,inventoryItems={{descriptions={{key=Weight,value=5},{key=Armor,value=2}},imbuements={9},item=item:104,name=axe,slot=2}},outfit={auxType=0,body=2,feet=4,head=1,legs=3,type=2},playerDescriptions={{key=k,value=v},{key=k2,value=v2}},playerName=Bob})" },
        { "item detail of one item", 1300, {},
          m().u8(0x76).u8(0).u8(4).u32(0).u8(0).str("axe").u16(104).u8(1).u16(9).u8(2).str("Weight").str("5").str("Armor").str("2"),
          "onParseItemDetail({creatureId=0,descriptions={{key=Weight,value=5},{key=Armor,value=2}},imbuements={9},inspectionType=4,item=item:104,name=axe})" },
        { "recent deaths in order", 1300, {}, m().u8(0xDA).u8(3).u8(0).u16(0).u16(0).u16(2).u32(100).str("rat").u32(200).str("wolf"),
          "onCyclopediaCharacterRecentDeaths({{cause=rat,timestamp=100},{cause=wolf,timestamp=200}})" },
        { "no recent kills is an empty table", 1300, {}, m().u8(0xDA).u8(4).u8(0).u16(0).u16(0).u16(0), "onCyclopediaCharacterRecentKills({})" },
        { "no recent deaths is an empty table", 1300, {}, m().u8(0xDA).u8(3).u8(0).u16(0).u16(0).u16(0), "onCyclopediaCharacterRecentDeaths({})" },
        { "recent kill", 1300, {}, m().u8(0xDA).u8(4).u8(0).u16(0).u16(0).u16(1).u32(5).str("x").u8(2),
          "onCyclopediaCharacterRecentKills({{description=x,status=2,timestamp=5}})" },
        { "appearances: an outfit and a familiar, current values are numbers", 1300, {},
          m().u8(0xDA).u8(7).u8(0).u16(1).u16(128).str("c").u8(3).u8(1).u32(1).u8(5).u8(6).u8(7).u8(8).u16(0).u16(1).u16(900).str("f").u8(2).u32(0),
          "onParseCyclopediaCharacterAppearances({lookBody=6,lookFeet=8,lookHead=5,lookLegs=7,lookMountBody=0,lookMountFeet=0,lookMountHead=0,lookMountLegs=0} {{addons=3,isCurrent=1,lookType=128,name=c,type=1}} {} {{isCurrent=0,lookType=900,name=f,type=2}})" },
        { "inspection state", 1300, {}, m().u8(0x77).u32(5).u8(1), "onInspectionState(5 1)" },
    });

    // A classified item carries its tier byte in every list; a plain one does not.
    version(1300);
    loadClassifiedItem();
    testsupport::recordGameCallbacks({ "onUpdateCyclopediaCharacterItemSummary" });
    MessageBuilder tiers = m().u8(0xDA).u8(6).u8(0);
    // The tier is the number of the list, so the result also confirms the order inventory, store,
    // stash, depot and inbox with tiers 1 to 5. The plain 104 follows in each list without a tier
    // byte, which would break the reading if one were expected.
    for (int i = 0; i < 5; ++i)
        tiers.u16(2).u16(105).u8(i + 1).u32(10).u16(104).u32(20);
    expectConsumed(tiers);
    EXPECT_EQ(testsupport::takeRecorded(),
              "onUpdateCyclopediaCharacterItemSummary({depot={{amount=10,itemId=105,tier=4},{amount=20,itemId=104,tier=0}},"
              "inbox={{amount=10,itemId=105,tier=5},{amount=20,itemId=104,tier=0}},inventory={{amount=10,itemId=105,tier=1},"
              "{amount=20,itemId=104,tier=0}},stash={{amount=10,itemId=105,tier=3},{amount=20,itemId=104,tier=0}},"
              "store={{amount=10,itemId=105,tier=2},{amount=20,itemId=104,tier=0}}})");
}

// Checks how the combat and offence pages grow with the client version. The older results must
// leave the newer fields at empty or 0 and not drop them from the table.
TEST_F(ServerMessagesTest, CyclopediaCombatAndOffenceVersions)
{
    // Builds a combat page with a given number of skill entries. The entries have the values 100,
    // 101 and so on, which shows to which skill each one was assigned.
    const auto combat = [](int entries) {
        MessageBuilder b = m().u8(0xDA).u8(2).u8(0);
        for (int i = 0; i < entries; ++i)
            b.u16(100 + i).u16(0);
        b.raw(std::string(6, '\0')).u16(1).u16(2).u16(3).u16(4).u16(5).u16(0);
        // Blessings 1, then a skipped byte, hit chance 7 and the weapon values 2, 3 and 4, armour
        // 5, defence 6 and the mitigation 9. The last two bytes are the counts of two empty lists.
        b.u8(1).u8(0).u16(7).u8(2).u8(3).u8(4).u16(5).u16(6).dbl(0, 9).u8(0).u8(0);
        return b;
    };
    setVersion(1331);
    g_game.enableFeature(F::GameSkillsSevenToNine);
    g_game.enableFeature(F::GameSkillsThirteenUp);
    startSession();
    testsupport::recordGameCallbacks({ "onParseCyclopediaCharacterCombatStats", "onCyclopediaCharacterOffenceStats" });
    // Four entries for the skills 7, 8, 9 and 11 and three for 13 to 15. Skills 10 and 12 need
    // their own feature, so 11 gets the value 103 directly after 9.
    expectConsumed(combat(4 + 3));
    EXPECT_EQ(testsupport::takeRecorded(),
              "onParseCyclopediaCharacterCombatStats({armor=5,defense=6,haveBlessings=1,weaponElement=2,weaponElementDamage=3,"
              "weaponElementType=4,weaponMaxHitChance=7} 9 {{7,100},{8,101},{9,102},{11,103}} {{13,104},{14,105},{15,106}} "
              "{1,2,3,4,5} {} {})");
    setVersion(1332);
    g_game.enableFeature(F::GameSkillsSevenToNine);
    g_game.enableFeature(F::GameSkillsTenToTwelve);
    g_game.enableFeature(F::GameSkillsThirteenUp);
    startSession();
    // Now all of 7 to 12 are sent, which is six entries, and 13 to 16 follow. That moves skill 13
    // to the value 106. Only this part of the result is compared, as the rest matches the case
    // above.
    expectConsumed(combat(6 + 4));
    EXPECT_NE(testsupport::takeRecorded().find("{{13,106},{14,107},{15,108},{16,109}}"), std::string::npos);

    // Offence statistics: 1509 ends after the accuracy list; 1510 has seven perfect shots.
    const auto offence = [](bool newer, bool pierce = false) {
        // Three layouts in one builder: the older one, the one from 1510 and, with pierce set, the
        // additional block from 1521. The last one is meant to be used together with newer.
        MessageBuilder b = m().u8(0xDA).u8(13).u8(0);
        const int doubles = newer ? 27 : 25;
        // The doubles count up from 100, so a value is its position plus 100. The longer layout
        // has 27 of them instead of 25.
        for (int i = 0; i < doubles; ++i)
            b.dbl(0, 100 + i);
        // The perfect shot damage per distance: five values, or seven from 1510. They equal their
        // index and come back as {0,1,2,3,4} or {0,1,2,3,4,5,6}.
        for (int i = 0; i < (newer ? 7 : 5); ++i)
            b.u16(i);
        b.u16(1).u16(2).u16(3).u16(4).u16(5).u16(6).u8(7).u16(8).u16(9).u8(10).dbl(0, 11).u8(12).u8(1).u8(2).dbl(0, 50);
        if (newer) {
            b.dbl(0, 1).u16(1).str("rat").dbl(0, 2).u8(0).dbl(0, 3).dbl(0, 4).u8(0).dbl(0, 5).dbl(0, 6);
            b.u16(1).u16(2).u16(3).u16(4).u8(1).u8(5).dbl(0, 6).dbl(0, 7).u8(0).u8(0);
        }
        // High and low health damage, armour penetration, and then a list with one element and its
        // value.
        if (pierce)
            b.dbl(0, 21).dbl(0, 22).dbl(0, 23).u8(1).u8(3).dbl(0, 24);
        return b;
    };
    setVersion(1509);
    startSession();
    expectConsumed(offence(false));
    const std::string older = testsupport::takeRecorded();
    EXPECT_NE(older.find("perfectShotDamage={0,1,2,3,4}"), std::string::npos);
    // The older layout has no flat critical chance, so it is reported as 0 and the third double,
    // 102, is the imbuement value.
    EXPECT_NE(older.find("critChanceEquipament=101,critChanceFlat=0,critChanceImbuement=102"), std::string::npos) << older;
    setVersion(1510);
    startSession();
    expectConsumed(offence(true));
    const std::string newer = testsupport::takeRecorded();
    EXPECT_NE(newer.find("perfectShotDamage={0,1,2,3,4,5,6}"), std::string::npos);
    EXPECT_NE(newer.find("damageSpecificTargets={{name=rat,value=2}}"), std::string::npos);
    EXPECT_NE(newer.find("extraDamageSkills={{skillId=5,valueA=6,valueB=7}}"), std::string::npos);
    // At 1510 the pierce block is not part of the message. The keys are still there, with an empty
    // list and 0, so scripts can read them at any of these versions.
    EXPECT_NE(newer.find("elementalPierce={}"), std::string::npos);
    EXPECT_NE(newer.find("damageHighHp=0"), std::string::npos);
    // In the newer layout the flat value takes the third place and pushes the imbuement value to
    // the fourth: 102 and 103 instead of 0 and 102.
    EXPECT_NE(newer.find("critChanceEquipament=101,critChanceFlat=102,critChanceImbuement=103"), std::string::npos) << newer;
    // From 1521 the high/low-HP damage, armour penetration and elemental pierce follow.
    setVersion(1521);
    startSession();
    expectConsumed(offence(true, true));
    const std::string pierce = testsupport::takeRecorded();
    EXPECT_NE(pierce.find("armorPenetration=23"), std::string::npos) << pierce;
    EXPECT_NE(pierce.find("damageHighHp=21,damageLowHp=22"), std::string::npos) << pierce;
    EXPECT_NE(pierce.find("elementalPierce={{element=3,value=24}}"), std::string::npos) << pierce;
}

// Covers the states of a prey slot and the imbuement windows, which changed their form at 1500 and
// again at 1510.
TEST_F(ServerMessagesTest, PreyAndImbuementMessages)
{
    // Appends one complete imbuement in the form of 1500 to a builder passed by reference. The
    // group is a text here; from 1510 a number takes its place, and the success rate and the
    // protection cost are not sent.
    const auto imbuement1500 = [](MessageBuilder& b) {
        b.u32(1).str("n").str("d").str("grp").u16(2).u32(3).u8(1).u8(1).u16(104).str("src").u16(2).u32(4).u8(90).u32(5);
    };
    // Item 104 with three slots, whose markers are 0, 1 and 2. Only marker 1 is followed by an
    // imbuement and its two numbers; the other two are a single byte.
    MessageBuilder window1500 = m().u8(0xEB).u16(104).u8(3).u8(0).u8(1);
    imbuement1500(window1500);
    // Finishes slot two with the values 7 and 8, adds the marker of slot three, an empty list of
    // available imbuements and one needed item, 105 with a count of 3.
    window1500.u32(7).u32(8).u8(2).u16(0).u32(1).u16(105).u16(3);
    // In the scroll windows of 1510 the group number 1 is named Intricate, 2 Powerful and 3
    // Unknown. The success rate is reported as 100 and the protection cost as 0, since the message
    // lacks both. The prey inactive row at 1100 has a u16 and reports 0 for the price option, and
    // the wildcard state has three values before its list that are read and not passed on.
    check({
        { "prey active at 1150", 1150, { F::GameLookTypeU16 }, m().u8(0xE8).u8(1).u8(2).str("rat").u16(2).u8(1).u8(2).u8(3).u8(4).u8(5).u16(6).u8(7).u16(8).u32(9).u8(10),
          "onPreyActive(1 rat {auxType=0,body=2,feet=4,head=1,legs=3,type=2} 5 6 7 8 9 0 10)" },
        { "prey inactive below 1150", 1100, {}, m().u8(0xE8).u8(0).u8(1).u16(300), "onPreyInactive(0 300 0)" },
        { "prey wildcard skips three values", 1300, {}, m().u8(0xE8).u8(2).u8(6).u8(1).u16(2).u8(3).u16(1).u16(44).u32(1).u8(2),
          "onPreyWildcardSelection(2 {44} 1 2)" },
        { "prey list of no races", 1300, {}, m().u8(0xE8).u8(2).u8(5).u16(0).u32(1).u8(2), "onPreyListSelection(2 {} 1 2)" },
        { "free rerolls with feature 97 is four bytes", 1300, { F::GameFreeRerollsDropped }, m().u8(0xE6).u32(1), "" },
        { "free rerolls", 1300, {}, m().u8(0xE6).u8(1).u16(2), "onPreyFreeRerolls(1 2)" },
        { "reroll price at 1229", 1229, {}, m().u8(0xE9).u32(10), "onPreyRerollPrice(10 0 0)" },
        { "reroll price at 1230", 1230, {}, m().u8(0xE9).u32(10).u8(1).u8(2).u32(0).u32(0).u8(0).u8(0), "onPreyRerollPrice(10 1 2)" },
        { "reroll price with feature 134", 1230, { F::GameNewerTaskAndPreyLayouts }, m().u8(0xE9).u32(10).u8(1).u8(2), "onPreyRerollPrice(10 1 2)" },
        { "imbuement window at 1500 skips markers 0 and 2", 1500, {}, window1500,
          "onImbuementItem(104 0 3 {{{cost=4,description=d,duration=3,group=grp,id=1,imageId=2,name=n,premiumOnly=true,protectionCost=5,sources={{description=src,item=item:104}},successRate=90},7,8}} {} {item:105})" },
        { "window type 0 at 1510", 1510, {}, m().u8(0xEB).u8(0).u8(0).u16(3).u32(4), "onOpenImbuementWindow(3 4)" },
        { "scroll window: group index 3 is Unknown", 1510, {},
          m().u8(0xEB).u8(2).u8(0).u8(0).u8(0).u16(1).u32(1).str("n").str("d").u8(3).u16(2).u32(3).u8(0).u32(4).u32(0),
          "onImbuementScroll({{cost=4,description=d,duration=3,group=Unknown,id=1,imageId=2,name=n,premiumOnly=false,protectionCost=0,sources={},successRate=100}} {})" },
        { "close", 1300, {}, m().u8(0xEC), "onCloseImbuementWindow()" },
        { "prey locked", 1300, {}, m().u8(0xE8).u8(1).u8(0).u8(3).u32(4).u8(5), "onPreyLocked(1 3 4 5)" },
        { "prey selection: names and outfits in wire order", 1300, { F::GameLookTypeU16 },
          m().u8(0xE8).u8(2).u8(3).u8(2).str("rat").u16(2).u8(1).u8(2).u8(3).u8(4).str("bat").u16(1).u8(5).u8(6).u8(7).u8(8)
              .u32(9).u8(10),
          "onPreySelection(2 {rat,bat} {{auxType=0,body=2,feet=4,head=1,legs=3,type=2},{auxType=0,body=6,feet=8,head=5,legs=7,type=1}} 9 10)" },
        { "prey selection with a change: values before the list", 1300, { F::GameLookTypeU16 },
          m().u8(0xE8).u8(0).u8(4).u8(1).u16(2).u8(3).u8(1).str("rat").u16(2).u8(1).u8(2).u8(3).u8(4).u32(9).u8(10),
          "onPreySelectionChangeMonster(0 {rat} {{auxType=0,body=2,feet=4,head=1,legs=3,type=2}} 1 2 3 9 10)" },
        { "prey time left", 1300, {}, m().u8(0xE7).u8(1).u16(300), "onPreyTimeLeft(1 300)" },
        { "reroll price follows the protocol version", 1300, {}, m().u8(0xE9).u32(10), "onPreyRerollPrice(10 0 0)", 1229 },
        { "groups 1 and 2 at 1510", 1510, {},
          m().u8(0xEB).u8(2).u8(0).u8(0).u8(0).u16(2).u32(1).str("a").str("d").u8(1).u16(2).u32(3).u8(0).u32(4)
              .u32(5).str("b").str("e").u8(2).u16(2).u32(3).u8(0).u32(4).u32(0),
          "onImbuementScroll({{cost=4,description=d,duration=3,group=Intricate,id=1,imageId=2,name=a,premiumOnly=false,protectionCost=0,sources={},successRate=100},{cost=4,description=e,duration=3,group=Powerful,id=5,imageId=2,name=b,premiumOnly=false,protectionCost=0,sources={},successRate=100}} {})" },
        { "premium byte 2 at 1500", 1500, {},
          m().u8(0xEB).u16(104).u8(0).u16(1).u32(1).str("n").str("d").str("grp").u16(2).u32(3).u8(2).u8(0).u32(4).u8(90).u32(5).u32(0),
          "onImbuementItem(104 0 0 {} {{cost=4,description=d,duration=3,group=grp,id=1,imageId=2,name=n,premiumOnly=true,protectionCost=5,sources={},successRate=90}} {})" },
        { "item window at 1510 skips a byte after type 1", 1510, {}, m().u8(0xEB).u8(1).u8(7).u16(104).u8(0).u16(0).u32(0), "onImbuementItem(104 0 0 {} {} {})" },
    });

    // An id the registry does not hold is logged there and has the empty type: no tier byte, and
    // the window opens with the rest of the packet read.
    version(1510);
    testsupport::recordGameCallbacks(kCallbacks);
    // The sentinel raises this flag when it is parsed. Lowering it first means that a true value
    // afterwards can only come from the bytes behind the message.
    g_game.setCanReportBugs(false);
    clearLines();
    feed(m().u8(0xEB).u8(1).u8(0).u16(60000).u8(0).u16(0).u32(0).add(sentinel()));
    EXPECT_EQ(testsupport::takeRecorded(), "onImbuementItem(60000 0 0 {} {} {})");
    EXPECT_TRUE(g_game.canReportBugs()) << "the sentinel after the message was not parsed";
    // The whole log is compared, so the unknown id may be reported once and nothing else may be
    // written.
    EXPECT_EQ(lines(), std::vector<std::string>{ "Invalid thing type client id 60000 in category 0" });

    // A source item and a needed item keep their counts; a classified item carries its tier.
    version(1500);
    loadClassifiedItem();
    // Reads the counts from the item objects themselves, as the recorder writes only their ids.
    // The result has the form "id tier source-count needed-count".
    testsupport::luaResult("g_game.onImbuementItem = function(id, tier, slots, active, list, needed) "
                           "got = id .. ' ' .. tier .. ' ' .. list[1].sources[1].item:getCountOrSubType() .. ' ' .. needed[1]:getCountOrSubType() end "
                           "return 0");
    // The window's own item 105 has a tier byte because it is classified. The source and the
    // needed item of the same type have none: their ids are followed by a text or directly by the
    // count, 7 and 9.
    expectConsumed(m().u8(0xEB).u16(105).u8(3).u8(0).u16(1).u32(1).str("n").str("d").str("grp").u16(2).u32(3).u8(0).u8(1).u16(105)
                       .str("src").u16(7).u32(4).u8(90).u32(5).u32(1).u16(105).u16(9));
    EXPECT_EQ(testsupport::luaResult("return got"), "105 3 7 9");
}

// Covers messages whose remaining length cannot be known, for example because of an unknown type.
// Such a message must log its warning once and give up the whole packet, since reading on would
// take its leftover bytes for new messages.
TEST_F(ServerMessagesTest, HandlersThatCannotGoOnDropThePacket)
{
    struct Case
    {
        int version;
        MessageBuilder message;
        const char* warning;
        // Set for the case in which the reader cannot look up the item type, without which it
        // cannot tell whether a tier byte follows.
        bool withoutTypes = false;
    };
    // Most of the messages end with 0x1A and 1, the bytes of the sentinel. If the reader went on
    // after the warning it would parse them and raise the flag that the last check of the loop
    // expects to be down.
    const Case cases[] = {
        { 1300, m().u8(0xE8).u8(1).u8(7).u8(0x1A).u8(1), "unknown prey state 7" },
        { 1510, m().u8(0xEB).u8(3).u8(0x1A).u8(1), "ProtocolGame::parseImbuementWindow: unexpected windowType 3" },
        { 1521, m().u8(0x75).u8(14).u8(0x1A).u8(1), "[ProtocolGame::parseClientEvent] Unknown event type 14" },
        { 1521, m().u8(0x75).u8(0).u8(0x1A).u8(1), "[ProtocolGame::parseClientEvent] Unknown event type 0" },
        { 1300, m().u8(0x5B).u8(3), "[ProtocolGame::parseTaskBoardData] Unknown subtype 3" },
        { 1300, m().u8(0xB4).u8(254).u8(0x1A).u8(1), "ProtocolGame::parseTextMessage: unknown message mode 254" },
        { 1510, m().u8(0xEB).u8(1).u8(0).u16(104).u8(0x1A).u8(1),
          "ProtocolGame::parseImbuementWindow: unable to resolve thing type for item id 104", true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.version);
        setVersion(static_cast<uint16_t>(c.version));
        startSession();
        g_game.setCanReportBugs(false);
        clearLines();
        // A registry that was never loaded, or has been released, yields no type at all.
        if (c.withoutTypes)
            g_things.terminate();
        // feed() and not expectConsumed(), since these messages are not supposed to be read to
        // their end.
        feed(c.message);
        // Brings the registry back right after the message, before any check, so that a failure
        // does not leave the following tests without types.
        if (c.withoutTypes)
            g_things.init();
        const auto& all = lines();
        // Requires exactly one matching line. A search for the text alone would also accept a
        // warning that is repeated for each remaining byte.
        EXPECT_EQ(std::count_if(all.begin(), all.end(), [&](const std::string& line) { return line.find(c.warning) != std::string::npos; }), 1)
            << c.warning;
        EXPECT_TRUE(logged("ProtocolGame parse message exception")) << c.warning;
        EXPECT_FALSE(g_game.canReportBugs()) << "the bytes after the message were read as a message: " << c.warning;
    }
}

// Covers the results, lists and history of the forge, the reward wall with its daily rewards, and
// the wheel. The wheel is fed outside the table, as it is not followed by further messages in its
// packet.
TEST_F(ServerMessagesTest, ForgeRewardAndWheelMessages)
{
    // One day with a free and a premium reward. The first byte of a reward is its mode: 1 lists
    // items to choose from, 2 lists fixed bundles.
    MessageBuilder reward = m().u8(0xE4).u8(1);
    reward.u8(1).u8(2).u8(1).u16(104).str("i").u32(5);                      // free day: selectable items
    // Bundle type 1 has an item, a name and a count, type 2 only a count and type 3 a u16. Types 2
    // and 3 have no name in the message; the result shows "Prey Wildcards" and "XP Boost".
    reward.u8(2).u8(3).u8(1).u16(104).str("b").u8(2).u8(2).u8(9).u8(3).u16(60);  // premium day: three bundles
    reward.u8(1).str("bonus").u8(4).u8(7);
    // The part that all wheel versions share: the player id 1, the flag that the wheel may be
    // viewed, and four more values. With a flag of 0 the message would end there, as a row below
    // shows.
    MessageBuilder wheel = m().u8(0x5F).u32(1).u8(1).u8(0).u8(2).u16(3).u16(4);
    // Points for 36 slices. Only the first is set, and the expected text lists all 36, so a wrong
    // number of slices is seen at once.
    for (int i = 0; i < 36; ++i)
        wheel.u16(i == 0 ? 5 : 0);
    // The copies are taken here, while the builder holds just the shared part. The three versions
    // get their own endings below, so these two lines have to stay above the one that extends
    // wheel itself.
    MessageBuilder wheel1500 = wheel;
    MessageBuilder wheel1510 = wheel;
    wheel1500.u16(1).u16(8).u8(0x63).u8(1)   // from 1500 each scroll carries an extra-points byte
        .u16(2).u16(1).u16(9).u8(0).u8(1).u8(1).u8(2).u8(1).u8(1).u8(3).u8(1).u8(2).u8(4).u8(5).u8(6).u8(7);
    // At 1510 with features 130 and 134: a monk-quest byte, a u16, gems of types 0 and 2, a repeated
    // upgrade position and the achievements byte.
    wheel1510.u16(1).u16(8).u8(0x63).u8(0x63).u16(0x6363).u8(0).u16(2).u16(9).u8(0).u8(1).u8(0).u8(2).u16(10).u8(1).u8(0).u8(2)
        .u8(3).u8(4).u8(5).u8(2).u8(3).u8(1).u8(3).u8(2).u8(0).u8(0x63);
    // The form before 1500: one scroll, one active gem, one revealed gem and two lists of
    // upgrades. The gem of type 1 has two bonuses, sent as lesser 2 and regular 1. The upgrades
    // are pairs of position and grade, giving {[3]=1} and {[4]=5,[6]=7}.
    wheel.u16(1).u16(8).u8(1).u16(2).u16(1).u16(9).u8(0).u8(1).u8(1).u8(2).u8(1).u8(1).u8(3).u8(1).u8(2).u8(4).u8(5).u8(6).u8(7);
    // A forge result treats only the byte 1 as true, so 2 for convergence or success gives false.
    // The last byte is the bonus: 2 is followed by a core count, while 4, 5 and 8 are followed by
    // an item and a tier that replace the left ones, as 9 and 8 do in the rows; 3 and 9 have
    // nothing more.
    check({
        { "forge result with action 1 ignores the bonus", 1300, {}, m().u8(0x8A).u8(1).u8(1).u8(0).u16(1).u8(2).u16(3).u8(4).u8(2),
          "forgeResultData({actionType=1,bonus=0,convergence=true,coreCount=0,leftItemId=1,leftTier=2,rightItemId=3,rightTier=4,success=false})" },
        { "forge result: convergence and success only for 1, bonus 2 carries the core count", 1300, {},
          m().u8(0x8A).u8(0).u8(2).u8(2).u16(1).u8(2).u16(3).u8(4).u8(2).u8(6),
          "forgeResultData({actionType=0,bonus=2,convergence=false,coreCount=6,leftItemId=1,leftTier=2,rightItemId=3,rightTier=4,success=false})" },
        { "forge result bonus 4 replaces the left item", 1300, {}, m().u8(0x8A).u8(0).u8(0).u8(1).u16(1).u8(2).u16(3).u8(4).u8(4).u16(9).u8(8),
          "forgeResultData({actionType=0,bonus=4,convergence=false,coreCount=0,leftItemId=9,leftTier=8,rightItemId=3,rightTier=4,success=true})" },
        { "forge result bonus 8 replaces the left item", 1300, {}, m().u8(0x8A).u8(0).u8(0).u8(1).u16(1).u8(2).u16(3).u8(4).u8(8).u16(9).u8(8),
          "forgeResultData({actionType=0,bonus=8,convergence=false,coreCount=0,leftItemId=9,leftTier=8,rightItemId=3,rightTier=4,success=true})" },
        { "forge result bonus 3 and 9 carry nothing more", 1300, {},
          m().u8(0x8A).u8(0).u8(0).u8(1).u16(1).u8(2).u16(3).u8(4).u8(3).u8(0x8A).u8(0).u8(0).u8(1).u16(1).u8(2).u16(3).u8(4).u8(9),
          "forgeResultData({actionType=0,bonus=3,convergence=false,coreCount=0,leftItemId=1,leftTier=2,rightItemId=3,rightTier=4,success=true}); "
          "forgeResultData({actionType=0,bonus=9,convergence=false,coreCount=0,leftItemId=1,leftTier=2,rightItemId=3,rightTier=4,success=true})" },
        { "forge result bonus 5 replaces the left item", 1300, {}, m().u8(0x8A).u8(0).u8(0).u8(1).u16(1).u8(2).u16(3).u8(4).u8(5).u16(9).u8(8),
          "forgeResultData({actionType=0,bonus=5,convergence=false,coreCount=0,leftItemId=9,leftTier=8,rightItemId=3,rightTier=4,success=true})" },
        { "0x8A below 1281 has no fields", 1100, {}, m().u8(0x8A), "" },
        { "open forge", 1300, {},
          m().u8(0x87).u16(1).u8(0).u16(104).u8(1).u16(2).u16(0).u8(1).u16(1).u16(105).u8(2).u16(1).u16(1).u16(106).u16(4).u8(0).u16(50),
          "onOpenForge({convergenceFusion={},convergenceTransfers={},dustLevel=50,fusionItems={{count=2,id=104,tier=1}},transfers={{donors={{count=1,id=105,tier=2}},receivers={{count=4,id=106,tier=0}}}}})" },
        { "open forge convergence lists", 1300, {},
          m().u8(0x87).u16(0).u16(1).u8(2).u16(107).u8(1).u16(3).u16(108).u8(2).u16(4).u8(0).u8(1).u16(1).u16(109).u8(3).u16(5).u16(1)
              .u16(110).u16(6).u16(7),
          "onOpenForge({convergenceFusion={{{count=3,id=107,tier=1},{count=4,id=108,tier=2}}},convergenceTransfers={{donors={{count=5,id=109,tier=3}},receivers={{count=6,id=110,tier=0}}}},dustLevel=7,fusionItems={},transfers={}})" },
        { "forge history", 1300, {}, m().u8(0x88).u16(1).u16(2).u8(1).u32(3).u8(4).str("h").u8(5),
          "onBrowseForgeHistory(1 2 1 {{actionType=4,bonus=5,createdAt=3,description=h}})" },
        { "reward wall with D = 0", 1300, {}, m().u8(0xE2).u8(1).u32(2).u8(3).u8(0).u8(0).u32(7).u16(6).u16(8), "onOpenRewardWall(1 2 3 0  6 7 8)" },
        { "reward wall with D = 1 and no F", 1300, {}, m().u8(0xE2).u8(1).u32(2).u8(3).u8(1).str("e").u8(0).u16(8), "onOpenRewardWall(1 2 3 1 e 0 0 8)" },
        { "reward wall with D = 2 and F", 1300, {}, m().u8(0xE2).u8(1).u32(2).u8(3).u8(2).str("e").u8(1).u16(5).u16(8), "onOpenRewardWall(1 2 3 2 e 5 0 8)" },
        { "daily reward bundles", 1300, {}, reward,
          "onDailyReward({bonuses={{id=4,name=bonus}},days=1,freeRewards={{bundleItems={},itemsToSelect=2,redeemMode=1,selectableItems={{itemId=104,name=i,weight=5}}}},maxUnlockableDragons=7,premiumRewards={{bundleItems={{bundleType=1,count=2,itemId=104,name=b},{bundleType=2,count=9,itemId=0,name=Prey Wildcards},{bundleType=3,count=0,itemId=60,name=XP Boost}},itemsToSelect=0,redeemMode=2,selectableItems={}}}})" },
        { "daily reward with no days", 1300, {}, m().u8(0xE4).u8(0).u8(0).u8(3),
          "onDailyReward({bonuses={},days=0,freeRewards={},maxUnlockableDragons=3,premiumRewards={}})" },
        { "daily reward of redeem mode 3 and bundle type 4", 1300, {}, m().u8(0xE4).u8(1).u8(3).u8(2).u8(1).u8(4).u8(0).u8(5),
          "onDailyReward({bonuses={},days=1,freeRewards={{bundleItems={},itemsToSelect=0,redeemMode=3,selectableItems={}}},maxUnlockableDragons=5,premiumRewards={{bundleItems={{bundleType=4,count=0,itemId=0,name=}},itemsToSelect=0,redeemMode=2,selectableItems={}}}})" },
        { "wheel that cannot be viewed", 1300, {}, m().u8(0x5F).u32(9).u8(0), "onDestinyWheel(9 0 0 0 0 0 {} {} {} {} {} {} 0)" },
        { "reward history", 1300, {}, m().u8(0xE5).u8(2).u32(1).u8(2).str("s").u16(2).u32(3).u8(0).str("t").u16(4),
          "onRewardHistory({{1,true,s,2},{3,false,t,4}})" },
    });
    // The wheel takes the whole rest of the message; gem sizes by type.
    setVersion(1400);
    startSession();
    testsupport::recordGameCallbacks({ "onDestinyWheel" });
    // The result must be the same as for the 1500 message below, which has one more byte per
    // scroll. The comparison therefore shows that the added byte is skipped and not taken as the
    // count of active gems.
    feed(wheel);
    EXPECT_EQ(testsupport::takeRecorded(),
              "onDestinyWheel(1 1 0 2 3 4 {5,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0} {8} {2} "
              "{{gemDomain=1,gemID=9,gemType=1,lesserBonus=2,locked=0,regularBonus=1,supremeBonus=0}} {[3]=1} {[4]=5,[6]=7} 0)");
    version(1500);
    testsupport::recordGameCallbacks({ "onDestinyWheel" });
    feed(wheel1500);
    EXPECT_EQ(testsupport::takeRecorded(),
              "onDestinyWheel(1 1 0 2 3 4 {5,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0} {8} {2} "
              "{{gemDomain=1,gemID=9,gemType=1,lesserBonus=2,locked=0,regularBonus=1,supremeBonus=0}} {[3]=1} {[4]=5,[6]=7} 0)");
    // The wheel consumes the rest of the packet: the message after it is dropped and its bytes logged.
    version(1510, { F::GameHarmonyData, F::GameNewerTaskAndPreyLayouts });
    testsupport::recordGameCallbacks({ "onDestinyWheel" });
    g_game.setCanReportBugs(false);
    clearLines();
    // A copy of the builder, so that the sentinel is not appended to wheel1510 itself.
    feed(MessageBuilder(wheel1510).add(sentinel()));
    // A gem of type 0 has one bonus and one of type 2 has three; those not sent are reported as 0.
    // Position 3 is sent twice with the grades 1 and 2, and the later one stays.
    EXPECT_EQ(testsupport::takeRecorded(),
              "onDestinyWheel(1 1 0 2 3 4 {5,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0} {8} {} "
              "{{gemDomain=1,gemID=9,gemType=0,lesserBonus=2,locked=0,regularBonus=0,supremeBonus=0},"
              "{gemDomain=0,gemID=10,gemType=2,lesserBonus=3,locked=1,regularBonus=4,supremeBonus=5}} {[3]=2} {} 0)");
    EXPECT_FALSE(g_game.canReportBugs());
    // One line says how many bytes were dropped, the next shows them in hex. The two bytes are
    // exactly the sentinel, so the wheel's own reading ended where its last field ended.
    ASSERT_EQ(lines().size(), 2u);
    EXPECT_NE(lines()[0].find(" 2 bytes left after the wheel message are discarded"), std::string::npos) << lines()[0];
    // Compares the text after the first ": ", which leaves out whatever the log puts before the
    // bytes.
    EXPECT_EQ(lines()[1].substr(lines()[1].find(": ") + 2), "1a 01 ");
}

// Covers opcode 0x5B with its bounty, weekly and shop parts, and the older hunting task and
// soulseal messages. Some numbers are calculated by the reader from a level or a date, so the
// inputs are chosen at the points where the calculation changes.
TEST_F(ServerMessagesTest, TaskBoardMessages)
{
    // A single task: race 10 with 5 of 20 kills and 300 experience. It is in state 0, which is
    // reported as not active.
    MessageBuilder bounty = m().u8(0x5B).u8(0).u8(1).u8(0).u16(10).u16(20).u32(300).u8(4).u16(5).u8(3).u8(7);
    bounty.u8(6).u8(1).u8(255);
    // Each upgrade sends a level, two flags and a cost, and the reader works out the value. The
    // values expected for this curve fit 50 a level up to 26 and 25 from there: 3 gives 350, 26
    // gives 1500, 27 gives 1525, 165 gives 4975, and 5000 is reached at 166.
    bounty.u8(26).u8(0).u8(1).u16(5);    // first curve at 26
    bounty.u8(166).u8(0).u8(0).u16(5);   // first curve at 166
    // With a cost of 0 no next value is given, although level 3 is far from the end of the curve.
    bounty.u8(3).u8(0).u8(0).u16(0);     // no upgrade cost
    // The fourth upgrade follows another curve. Its expected values fit 1000 plus 50 a level: 20
    // gives 2000 with 2050 as the next, 179 gives 9950, and the end is 10000.
    bounty.u8(20).u8(0).u8(0).u16(1);    // second curve at 20
    bounty.u8(1).u8(0).u16(11).u16(12);
    MessageBuilder shop = m().u8(0x5B).u8(2).u8(1).u8(4).u16(0).u32(0).u8(0);
    // Tasks in states 1 and 2; talismans at 165 and 200 of the first curve, at 179 and 200 of the second.
    MessageBuilder active = m().u8(0x5B).u8(0).u8(2).u8(1).u16(11).u16(20).u32(1).u8(1).u16(2).u8(1).u8(1);
    active.u8(2).u16(12).u16(20).u32(1).u8(1).u16(2).u8(2).u8(0).u8(0).u8(0).u8(3);
    // Level 165 still has 5000 ahead of it, while 200 is past the end of the curve and is reported
    // as 5000 with a next value of 0. Level 179 of the last upgrade gives 9950 and then 10000.
    active.u8(165).u8(0).u8(0).u16(1).u8(200).u8(0).u8(0).u16(1).u8(27).u8(0).u8(1).u16(0).u8(179).u8(0).u8(0).u16(1).u8(0);
    MessageBuilder capped = m().u8(0x5B).u8(0).u8(0).u8(0).u8(1).u8(0);
    // Three upgrades at level 0, which gives 0 and not the start of the curve, and the fourth at
    // 200, held at 10000. This message has no tasks and is used again below for the preferred
    // races.
    capped.u8(0).u8(0).u8(0).u16(0).u8(0).u8(0).u8(0).u16(0).u8(0).u8(0).u8(0).u16(0).u8(200).u8(0).u8(0).u16(0).u8(0);
    // Taken once for the whole table. The end date built from it lies far enough ahead that the
    // seconds spent on the rows make no difference.
    const uint32_t now = static_cast<uint32_t>(std::time(nullptr));
    MessageBuilder finished = m().u8(0x5B).u8(1).u16(0).u16(0).u8(0).u8(0).u8(2).u32(0).u32(0).u8(0).u8(0).u8(1).u8(0);
    // An end 300 days ahead would be reported as 300; the result is held at 255.
    finished.u32(now + 300 * 86400).u8(0).u32(0).u32(0);
    // One offer of each type. Types 1 and 2 have a look type, the second with addons, and type 3
    // an item with a u32 behind it, here 77, that is not reported. Their prices are 50, 60 and 70.
    MessageBuilder shopTypes = m().u8(0x5B).u8(2).u8(4).u8(1).str("t").str("d").u32(130).u32(50).u8(4);
    shopTypes.u8(2).str("t2").str("d2").u32(131).u8(3).u32(60).u8(1);
    shopTypes.u8(3).str("t3").str("d3").u32(3031).u32(77).u32(70).u8(4);
    // Type 4 has no title or description. It sends a 3 and is reported with 2 purchases and a next
    // cost of 9; the offer in the other shop message sends 0 for both and is reported as 0
    // purchases and bought.
    shopTypes.u8(4).u16(3).u32(9).u8(0);
    // Five messages in a row, one for each state. They fire no callback, so the check is that each
    // state is read with its own length; otherwise the next 0xBB would not be found where it
    // stands.
    MessageBuilder hunting = m().u8(0xBB).u8(0).u8(1).u32(0);
    hunting.u8(0xBB).u8(0).u8(2).u16(2).u16(1).u8(1).u16(2).u8(2).u32(0);
    hunting.u8(0xBB).u8(0).u8(3).u16(1).u16(1).u8(1).u32(0);
    hunting.u8(0xBB).u8(0).u8(4).raw(std::string(8, '\x63')).u32(0);
    hunting.u8(0xBB).u8(0).u8(9).u32(0);
    // The soulseal row sends the races 0 and 900: 0 is left out, and 900, which no creature list
    // knows, is reported with its number as the name. Hunting state 5 shows the version step by
    // length alone, with seven bytes at 1284 and eight at 1285 before the closing u32.
    check({
        { "bounty tasks", 1300, {}, bounty,
          "onBountyTaskData({claimDaily=0,difficulty=1,rerollPoints=6} {{currentKills=5,isActive=0,isCompleted=1,raceId=10,rarity=2,rewardPoints=4,rewardReroll=1,rewardXp=300,taskIndex=0,totalKills=20}} "
          "{{currentValue=1500,isActiveUpgrade=1,nextValue=1525,upgradeCost=5},{currentValue=5000,isActiveUpgrade=0,nextValue=0,upgradeCost=5},{currentValue=350,isActiveUpgrade=0,nextValue=0,upgradeCost=0},{currentValue=2000,isActiveUpgrade=0,nextValue=2050,upgradeCost=1}}); "
          "onBountyPreferredData({{locked=1,preferred=11,price=0,slot=1,unwanted=12}} 0 {})" },
        { "bounty: states 1 and 2 are active; next values up to the last level", 1300, {}, active,
          "onBountyTaskData({claimDaily=1,difficulty=4,rerollPoints=0} "
          "{{currentKills=2,isActive=1,isCompleted=0,raceId=11,rarity=1,rewardPoints=1,rewardReroll=1,rewardXp=1,taskIndex=1,totalKills=20},"
          "{currentKills=2,isActive=1,isCompleted=0,raceId=12,rarity=0,rewardPoints=1,rewardReroll=1,rewardXp=1,taskIndex=2,totalKills=20}} "
          "{{currentValue=4975,isActiveUpgrade=0,nextValue=5000,upgradeCost=1},{currentValue=5000,isActiveUpgrade=0,nextValue=0,upgradeCost=1},"
          "{currentValue=1525,isActiveUpgrade=1,nextValue=0,upgradeCost=0},{currentValue=9950,isActiveUpgrade=0,nextValue=10000,upgradeCost=1}}); "
          "onBountyPreferredData({} 0 {})" },
        { "bounty: the second curve stops at 10000", 1300, {}, capped,
          "onBountyTaskData({claimDaily=0,difficulty=1,rerollPoints=0} {} "
          "{{currentValue=0,isActiveUpgrade=0,nextValue=0,upgradeCost=0},{currentValue=0,isActiveUpgrade=0,nextValue=0,upgradeCost=0},"
          "{currentValue=0,isActiveUpgrade=0,nextValue=0,upgradeCost=0},{currentValue=10000,isActiveUpgrade=0,nextValue=0,upgradeCost=0}}); "
          "onBountyPreferredData({} 0 {})" },
        { "weekly with only the progress finished keeps its difficulty; days at most 255", 1300, {}, finished,
          "onWeeklyTaskData({completedDeliveryTasks=0,completedKillTasks=0,currentPlayerLevel=0,difficulty=3,extraSlot=0,maxDeliveryExperience=0,maxExperience=0,pointsEarned=0,remainingDays=255,soulsealsEarned=0,totalTaskSlots=6,unlockedDifficulty=1,weeklyProgressFinished=1} {} {})" },
        { "shop offers of types 1 to 4", 1300, {}, shopTypes,
          "onTaskHuntingShopData({{bought=1,currentPurchases=0,description=d,id=0,itemId=0,lookAddons=0,lookType=130,maxPurchases=0,nextCost=0,offerType=1,price=50,title=t},"
          "{bought=0,currentPurchases=0,description=d2,id=1,itemId=0,lookAddons=3,lookType=131,maxPurchases=0,nextCost=0,offerType=2,price=60,title=t2},"
          "{bought=1,currentPurchases=0,description=d3,id=2,itemId=3031,lookAddons=0,lookType=0,maxPurchases=0,nextCost=0,offerType=3,price=70,title=t3},"
          "{bought=0,currentPurchases=2,description=,id=3,itemId=0,lookAddons=0,lookType=0,maxPurchases=0,nextCost=9,offerType=4,price=9,title=}})" },
        { "hunting task states 1, 2, 3, 4 and 9", 1300, {}, hunting, "" },
        { "shop offer of type 4", 1300, {}, shop,
          "onTaskHuntingShopData({{bought=1,currentPurchases=0,description=,id=0,itemId=0,lookAddons=0,lookType=0,maxPurchases=0,nextCost=0,offerType=4,price=0,title=}})" },
        { "weekly with nothing reports difficulty 0", 1300, {},
          m().u8(0x5B).u8(1).u16(0).u16(0).u8(0).u8(0).u8(3).u32(1).u32(2).u8(0).u8(0).u8(0).u8(2).u32(0).u8(1).u32(5).u32(6),
          "onWeeklyTaskData({completedDeliveryTasks=0,completedKillTasks=0,currentPlayerLevel=0,difficulty=0,extraSlot=1,maxDeliveryExperience=2,maxExperience=1,pointsEarned=5,remainingDays=0,soulsealsEarned=6,totalTaskSlots=9,unlockedDifficulty=3,weeklyProgressFinished=0} {} {})" },
        { "soulseals of an unknown race", 1300, { F::GameNewerTaskAndPreyLayouts }, m().u8(0xBA).u16(2).u16(0).u16(900),
          "onSoulsealsData({{category=0,done=true,name=900,outfit={auxType=0,body=0,feet=0,head=0,legs=0,type=0},raceId=900,soulsealPoints=0}})" },
        { "old soulseal layout is read only", 1300, {}, m().u8(0xBA).u16(1).u16(1).u8(2).u8(1).raw(std::string(10, '\0')), "" },
        { "hunting task state 0", 1300, {}, m().u8(0xBB).u8(0).u8(0).u8(1).u32(0), "" },
        { "hunting task state 5 at 1284", 1284, {}, m().u8(0xBB).u8(0).u8(5).raw(std::string(7, '\0')).u32(0), "" },
        { "hunting task state 5 at 1285", 1285, {}, m().u8(0xBB).u8(0).u8(5).raw(std::string(8, '\0')).u32(0), "" },
    });

    // Kill and delivery states, the level of the player and the days left (a day and a half: 2).
    version(1300);
    // The level is not part of the weekly message. The result takes it from the player, so it is
    // set once the session has started.
    m_player->setLevel(42, 0);
    testsupport::recordGameCallbacks({ "onWeeklyTaskData" });
    // The first pair is the task for any creature, reported as race 0 with 3 kills. Then come two
    // races: 5 with 4 of 10 kills is open, 6 with 3 of 2 is done and gets state 1.
    MessageBuilder weekly = m().u8(0x5B).u8(1).u16(0).u16(3).u8(2).u16(5).u16(10).u16(4).u16(6).u16(2).u16(3);
    // Two deliveries. The first is claimed and therefore has state 1 even though none of its five
    // items counts as delivered; the second needs 0 of 0 and still stays at state 0.
    weekly.u8(2).u8(0).u16(104).u8(0).u8(0).u32(5).u32(0).u8(1).u8(1).u16(105).u8(0).u8(0).u32(0).u32(0).u8(0);
    // The numbers of finished tasks, 1 and 2, come from the message and are not counted from the
    // lists, where one delivery is done. 129600 seconds are a day and a half, which is reported as
    // 2 days.
    weekly.u8(1).u32(7).u32(8).u8(1).u8(2).u8(0).u8(255).u32(static_cast<uint32_t>(std::time(nullptr)) + 129600).u8(0).u32(9).u32(10);
    expectConsumed(weekly);
    EXPECT_EQ(testsupport::takeRecorded(),
              "onWeeklyTaskData({completedDeliveryTasks=2,completedKillTasks=1,currentPlayerLevel=42,difficulty=2,extraSlot=0,maxDeliveryExperience=8,maxExperience=7,pointsEarned=9,remainingDays=2,soulsealsEarned=10,totalTaskSlots=6,unlockedDifficulty=1,weeklyProgressFinished=0} "
              "{{current=3,raceId=0,state=0,total=0},{current=4,raceId=5,state=0,total=10},{current=3,raceId=6,state=1,total=2}} "
              "{{claimed=1,current=0,itemId=104,slotIndex=0,state=1,total=5},{claimed=0,current=0,itemId=105,slotIndex=1,state=0,total=0}})");
    // Days left round up: a whole day is 1, a day and a second 2 (one second more, for the one
    // that may pass while the message is read).
    for (const auto& [ahead, days] : { std::pair{ 86400u, "remainingDays=1," }, std::pair{ 86402u, "remainingDays=2," } }) {
        SCOPED_TRACE(days);
        // The time is read anew for each message, so the earlier steps of the test do not use up
        // part of the second that separates the two cases.
        expectConsumed(m().u8(0x5B).u8(1).u16(0).u16(0).u8(0).u8(0).u8(3).u32(1).u32(2).u8(0).u8(0).u8(0).u8(2)
                           .u32(static_cast<uint32_t>(std::time(nullptr)) + ahead).u8(1).u32(5).u32(6));
        EXPECT_NE(testsupport::takeRecorded().find(days), std::string::npos);
    }

    // With a creature bank: the preferred races leave out bosses and ids outside 1..65535, sorted; the
    // soulseals list the races that have a category, in the bank's order, then the unknown ids.
    version(1300, { F::GameNewerTaskAndPreyLayouts });
    vantorel::protobuf::staticdata::Staticdata bank;
    // Adds one creature to the bank. A negative category leaves the field unset, which is not the
    // same as category 0: the soulseal list leaves out the first and includes the second.
    const auto race = [](vantorel::protobuf::staticdata::Creature* creature, uint32_t id, const char* name, int category) {
        creature->set_raceid(id);
        creature->set_name(name);
        if (category >= 0)
            creature->set_category(static_cast<uint32_t>(category));
        creature->mutable_outfit()->set_looktype(7);
    };
    // The ids are deliberately not in ascending order. The preferred races must come out sorted as
    // 12, 30, 46, while the soulseals keep the order of the bank.
    race(bank.add_monsters(), 30, "Rat", 3);
    // Has no category, so it is among the preferred races but not among the soulseals.
    race(bank.add_monsters(), 12, "Bat", -1);
    // Has no name, and the soulseal entry shows its id, 46, in that place.
    race(bank.add_monsters(), 46, "", 0);
    // One above the highest u16. It must be left out and not wrap round to race 0.
    race(bank.add_monsters(), 65536, "Big", 1);
    // A boss has an id in the normal range and a category, and still appears in neither list.
    race(bank.add_bosses(), 20, "King", 2);
    write("assets/catalog-content.json", testsupport::assets::buildCatalog({ { "staticdata", "staticdata.dat" } }));
    write("assets/staticdata.dat", testsupport::assets::serialize(bank));
    ASSERT_TRUE(g_things.loadStaticData("/assets/"));
    testsupport::recordGameCallbacks({ "onBountyPreferredData", "onSoulsealsData" });
    expectConsumed(capped);
    // Three ids are sent as done: 30 is known, 0 is passed over and 500 is not in the bank. Race
    // 46 is listed although it was not sent, with done=false.
    expectConsumed(m().u8(0xBA).u16(3).u16(30).u16(0).u16(500));
    const char* outfit = "outfit={auxType=0,body=0,feet=0,head=0,legs=0,type=7}";
    const std::string recorded = testsupport::takeRecorded();
    // Cuts off what was recorded before the preferred races. The bounty message also reports its
    // tasks, and the callbacks installed by the table above are still active. The points follow
    // the category, 40 for 3 and 10 for 0, and an unknown race gets 0. Doubled braces are single
    // ones in the format string.
    EXPECT_EQ(recorded.substr(recorded.find("onBountyPreferredData")),
              fmt::format("onBountyPreferredData({{}} 0 {{12,30,46}}); onSoulsealsData({{{{category=3,done=true,name=Rat,{},raceId=30,soulsealPoints=40}},"
                          "{{category=0,done=false,name=46,{},raceId=46,soulsealPoints=10}},"
                          "{{category=0,done=true,name=500,outfit={{auxType=0,body=0,feet=0,head=0,legs=0,type=0}},raceId=500,soulsealPoints=0}}}})",
                          outfit, outfit));
}

// Covers the bestiary pages and charms, the boss lists and slots, the house messages and the
// highscores. A monster page grows with the level reached and with the version, so both are
// varied.
TEST_F(ServerMessagesTest, BestiaryBosstiaryHouseAndHighscoreMessages)
{
    MessageBuilder page = m().u8(0xD7).u16(5).str("Rats").u8(4).u16(0).u16(0).u32(1).u16(2).u16(3).u16(4).u8(1).u8(2);
    // Two loot entries. The first has item id 0, which stands for loot not yet known, and has no
    // name or amount; the second is complete.
    page.u8(2).u16(0).u8(1).u8(0).u16(104).u8(1).u8(0).str("axe").u8(3);
    // The combat entry with number 1 is reported under key 2, as Lua lists start at 1. After the
    // empty location comes the part that only level 4 has at 1409: a flag of 1 with a byte and a
    // u32 behind it, none of which is reported.
    page.u16(6).u8(7).u8(0).u32(8).u32(9).u16(10).u16(11).dbl(0, 12).u8(1).u8(1).u16(50).u16(0).u8(1).u8(2).u32(3);
    // A level 2 page at 1300: no loot, the charm group; the level 3 page adds combat and location.
    const auto lowPage = [](uint8_t level) {
        // The page as it is up to level 2. For level 3 the row appends the combat list and the
        // location to the same bytes, so the difference between the levels is visible in the
        // table.
        return m().u8(0xD7).u16(5).str("Rats").u8(level).u32(1).u16(2).u16(3).u16(4).u8(1).u8(2).u8(0)
            .u16(6).u8(7).u8(0).u32(8).u32(9).u16(10).u16(11).dbl(0, 12);
    };
    // The expected text is put together from pieces because the keys are sorted: combat and
    // currentLevel fall between these two parts, and location after them.
    const std::string lowPageKeys = "armor=11,attackMode=7,charmValue=6,class=Rats,";
    const std::string lowPageTail = "difficulty=1,experience=9,id=5,killCounter=1,lastProgressKillCount=4,";
    MessageBuilder slots = m().u8(0x62).u32(1).u32(2).u16(3).u16(4);
    // An unlocked slot without a boss. No details follow a boss id of 0, so the next byte already
    // belongs to the second slot.
    slots.u8(1).u32(0);
    // Boss 7 with its details: race 1, 2 kills, loot bonus 3, kill bonus 4, repeat 5, price 6 and
    // the last byte 7. The slot for today's boss has the same form with other values.
    slots.u8(1).u32(7).u8(1).u32(2).u16(3).u8(4).u8(5).u32(6).u8(7);
    // Behind the details of boss 9 there is a flag for the list of unlocked bosses, then its count
    // and one entry with boss 10 of race 2.
    slots.u8(1).u32(9).u8(2).u32(3).u16(4).u8(5).u8(6).u32(7).u8(1).u8(1).u16(1).u32(10).u8(2);
    // The first list has one pair, "All" with the number 0. It is read and not passed on, so the
    // result shows an empty list there.
    MessageBuilder highscores = m().u8(0xB1).u8(0).u8(0).str("srv").str("w").u8(1).u8(2).u8(1).u32(0).str("All").u32(0);
    highscores.u8(1).u8(3).str("cat").u8(0).u16(1).u16(2).u8(1).u32(1).str("n").str("t").u8(4).str("w").u16(100).u8(0).u64(999);
    // Three bytes are skipped before the final u32, which is reported as the last argument, 42.
    highscores.raw(std::string(3, '\0')).u32(42);
    // Every state with its optional fields present.
    MessageBuilder houses = m().u8(0xC7).u16(5).u32(1).u8(0).u8(0).str("x").u8(1).u8(0).u32(2).u64(3).u64(4);
    // State 2 has its own optional part, the two bytes behind the flag of 1. No callback is
    // expected for houses, so the whole message tests only that the optional parts have the right
    // lengths.
    houses.u32(2).u8(0).u8(2).str("y").u32(5).u8(1).u8(6).u8(7);
    houses.u32(3).u8(0).u8(3).str("o").u32(4).u8(1).u8(8).u8(9).u32(5).str("b").u8(0).u64(6).u8(1).u8(1).u8(2).u8(3);
    // State 4 is sent twice, here with its flag set and then with 0. The second form leaves out
    // the fields that depend on the flag but keeps the closing u32.
    houses.u32(4).u8(0).u8(4).str("z").u32(6).u8(1).u8(1).u8(2).u32(7).u8(8);
    houses.u32(5).u8(0).u8(4).str("z").u32(6).u8(0).u32(9);
    // First-list counts 0 and 2: one pair is skipped either way.
    const auto ranking = [](int count) {
        // The pair "All" is written whatever the count says, and "Knight" only for a count of 2.
        // With a count of 0 the reader still has to step over one pair, otherwise the category
        // list would begin at the wrong byte.
        MessageBuilder b = m().u8(0xB1).u8(0).u8(0).str("srv").str("w").u8(1).u8(2).u8(static_cast<uint8_t>(count)).u32(0).str("All");
        if (count >= 2)
            b.u32(7).str("Knight");
        return b.u32(0).u8(0).u8(0).u16(1).u16(2).u8(0).raw(std::string(3, '\0')).u32(42);
    };
    // Finished monsters are kept as u16, so the id 70000 at 1410 comes out as 4464, which is 70000
    // minus 65536. Level 4 pages have the additional flag at 1409 and lose it at 1410. When all
    // boss slots are locked, the detail tables are missing from the result, but the list of
    // unlocked bosses is still there and empty.
    check({
        { "classes count from 0", 1300, {}, m().u8(0xD5).u16(2).str("a").u16(1).u16(0).str("b").u16(2).u16(1),
          "onParseBestiaryRaces({{bestClass=a,count=1,race=0,unlockedCount=0},{bestClass=b,count=2,race=1,unlockedCount=1}})" },
        { "overview level 0 has no occurrence", 1339, {}, m().u8(0xD6).str("c").u16(1).u16(5).u8(0),
          "onParseBestiaryOverview(c {{creatureAnimusMasteryBonus=0,currentLevel=0,id=5,occurrence=0}} 0)" },
        { "overview at 1340 carries the mastery bonus and the points", 1340, {},
          m().u8(0xD6).str("c").u16(2).u16(5).u8(0).u16(7).u16(6).u8(2).u8(3).u16(8).u16(9),
          "onParseBestiaryOverview(c {{creatureAnimusMasteryBonus=7,currentLevel=0,id=5,occurrence=0},{creatureAnimusMasteryBonus=8,currentLevel=2,id=6,occurrence=3}} 9)" },
        { "monster page at 1339 level 1 ends after the loot", 1339, {},
          m().u8(0xD7).u16(5).str("R").u8(1).u32(1).u16(2).u16(3).u16(4).u8(1).u8(2).u8(0),
          "onUpdateBestiaryMonsterData({AnimusMasteryBonus=0,AnimusMasteryPoints=0,class=R,currentLevel=1,difficulty=1,id=5,killCounter=1,lastProgressKillCount=4,loot={},ocorrence=2,secondUnlock=3,thirdDifficulty=2})" },
        { "monster page at 1340 level 1 has the mastery values", 1340, {},
          m().u8(0xD7).u16(5).str("R").u8(1).u16(7).u16(8).u32(1).u16(2).u16(3).u16(4).u8(1).u8(2).u8(0),
          "onUpdateBestiaryMonsterData({AnimusMasteryBonus=7,AnimusMasteryPoints=8,class=R,currentLevel=1,difficulty=1,id=5,killCounter=1,lastProgressKillCount=4,loot={},ocorrence=2,secondUnlock=3,thirdDifficulty=2})" },
        { "monster page at 1409 level 3 has no flag", 1409, {},
          m().u8(0xD7).u16(5).str("R").u8(3).u16(0).u16(0).u32(1).u16(2).u16(3).u16(4).u8(1).u8(2).u8(0)
              .u16(6).u8(7).u8(0).u32(8).u32(9).u16(10).u16(11).dbl(0, 12).u8(2).u8(1).u16(50).u8(1).u16(60).u16(1).str("cave"),
          "onUpdateBestiaryMonsterData({AnimusMasteryBonus=0,AnimusMasteryPoints=0,armor=11,attackMode=7,charmValue=6,class=R,combat={[2]=60},currentLevel=3,difficulty=1,experience=9,id=5,killCounter=1,lastProgressKillCount=4,location=cave,loot={},maxHealth=8,mitigation=12,ocorrence=2,secondUnlock=3,speed=10,thirdDifficulty=2})" },
        { "monster page at 1409 level 4, flag 0", 1409, {},
          m().u8(0xD7).u16(5).str("R").u8(4).u16(0).u16(0).u32(1).u16(2).u16(3).u16(4).u8(1).u8(2).u8(0)
              .u16(6).u8(7).u8(0).u32(8).u32(9).u16(10).u16(11).dbl(0, 12).u8(0).u16(0).u8(0).u8(5),
          "onUpdateBestiaryMonsterData({AnimusMasteryBonus=0,AnimusMasteryPoints=0,armor=11,attackMode=7,charmValue=6,class=R,combat={},currentLevel=4,difficulty=1,experience=9,id=5,killCounter=1,lastProgressKillCount=4,location=,loot={},maxHealth=8,mitigation=12,ocorrence=2,secondUnlock=3,speed=10,thirdDifficulty=2})" },
        { "monster page at 1410 level 4 has no flag", 1410, {},
          m().u8(0xD7).u16(5).str("R").u8(4).u16(0).u16(0).u32(1).u16(2).u16(3).u16(4).u8(1).u8(2).u8(0)
              .u16(6).u8(7).u8(0).u32(8).u32(9).u16(10).u16(11).dbl(0, 12).u8(0).u16(0),
          "onUpdateBestiaryMonsterData({AnimusMasteryBonus=0,AnimusMasteryPoints=0,armor=11,attackMode=7,charmValue=6,class=R,combat={},currentLevel=4,difficulty=1,experience=9,id=5,killCounter=1,lastProgressKillCount=4,location=,loot={},maxHealth=8,mitigation=12,ocorrence=2,secondUnlock=3,speed=10,thirdDifficulty=2})" },
        { "charms at 1409", 1409, {},
          m().u8(0xD8).u32(77).u8(3).u8(1).str("a").str("d").u8(0).u16(100).u8(1).u8(1).u16(5).u32(6)
              .u8(2).str("b").str("e").u8(0).u16(200).u8(1).u8(0).u8(3).str("c").str("f").u8(0).u16(300).u8(2).u8(0)
              .u8(9).u16(1).u16(4464),
          "onUpdateBestiaryCharmsData({availableCharmSlots=0,charms={{asignedStatus=true,availableCharmSlots=0,description=d,id=1,name=a,raceId=5,removeRuneCost=6,tier=1,unlockPrice=100,unlocked=true},{asignedStatus=false,availableCharmSlots=0,description=e,id=2,name=b,raceId=0,removeRuneCost=0,tier=1,unlockPrice=200,unlocked=true},{asignedStatus=false,availableCharmSlots=0,description=f,id=3,name=c,raceId=0,removeRuneCost=0,tier=0,unlockPrice=300,unlocked=false}},finishedMonsters={4464},points=77,resetAllCharmsCost=0})" },
        { "entry changed is one u16", 1300, {}, m().u8(0xD9).u16(1), "" },
        { "tracker at 1320 has its type", 1320, {}, m().u8(0xB9).u8(1).u8(1).u16(1).u32(2).u16(3).u16(4).u16(5).u8(6),
          "onParseCyclopediaTracker(1 {{1,2,3,4,5,6}})" },
        { "bosstiary list at 1320 has the tracker flag", 1320, {}, m().u8(0x73).u16(1).u32(1).u8(2).u32(3).u8(0).u8(1),
          "onParseSendBosstiary({{category=2,isTrackerActived=1,kills=3,raceId=1}})" },
        { "monster page at 1409 level 4", 1409, {}, page,
          "onUpdateBestiaryMonsterData({AnimusMasteryBonus=0,AnimusMasteryPoints=0,armor=11,attackMode=7,charmValue=6,class=Rats,combat={[2]=50},currentLevel=4,difficulty=1,experience=9,id=5,killCounter=1,lastProgressKillCount=4,location=,loot={{amount=0,diffculty=1,itemId=0,name=,specialEvent=0},{amount=3,diffculty=1,itemId=104,name=axe,specialEvent=0}},maxHealth=8,mitigation=12,ocorrence=2,secondUnlock=3,speed=10,thirdDifficulty=2})" },
        { "monster page at level 1 has the first twelve keys only", 1300, {},
          m().u8(0xD7).u16(5).str("Rats").u8(1).u32(1).u16(2).u16(3).u16(4).u8(1).u8(2).u8(0),
          "onUpdateBestiaryMonsterData({AnimusMasteryBonus=0,AnimusMasteryPoints=0,class=Rats,currentLevel=1,difficulty=1,id=5,killCounter=1,"
          "lastProgressKillCount=4,loot={},ocorrence=2,secondUnlock=3,thirdDifficulty=2})" },
        { "monster page at level 2 has the charm group only", 1300, {}, lowPage(2),
          "onUpdateBestiaryMonsterData({AnimusMasteryBonus=0,AnimusMasteryPoints=0," + lowPageKeys + "currentLevel=2," + lowPageTail +
              "loot={},maxHealth=8,mitigation=12,ocorrence=2,secondUnlock=3,speed=10,thirdDifficulty=2})" },
        { "monster page at level 3: combat entries 0 and 3 at keys 1 and 4", 1300, {},
          lowPage(3).u8(2).u8(0).u16(40).u8(3).u16(70).u16(1).str("cave"),
          "onUpdateBestiaryMonsterData({AnimusMasteryBonus=0,AnimusMasteryPoints=0," + lowPageKeys + "combat={40,[4]=70},currentLevel=3," + lowPageTail +
              "location=cave,loot={},maxHealth=8,mitigation=12,ocorrence=2,secondUnlock=3,speed=10,thirdDifficulty=2})" },
        { "charms at 1410: a locked charm is three bytes, 70000 keeps 4464", 1410, {},
          m().u8(0xD8).u64(5).u8(2).u8(1).u8(0).u8(0).u8(2).u8(1).u8(2).u8(3).u16(1).u32(70000),
          "onUpdateBestiaryCharmsData({availableCharmSlots=3,charms={{asignedStatus=false,availableCharmSlots=0,description=,id=1,name=,raceId=0,removeRuneCost=0,tier=0,unlockPrice=0,unlocked=false},{asignedStatus=false,availableCharmSlots=0,description=,id=2,name=,raceId=0,removeRuneCost=0,tier=1,unlockPrice=0,unlocked=false}},finishedMonsters={4464},points=0,resetAllCharmsCost=5})" },
        { "tracker below 1320 has no type", 1319, {}, m().u8(0xB9).u8(1).u16(1).u32(2).u16(3).u16(4).u16(5).u8(6),
          "onParseCyclopediaTracker(0 {{1,2,3,4,5,6}})" },
        { "boss slots", 1300, {}, slots,
          "onParseBosstiarySlots({boostedBossId=9,bossIdSlotOne=0,bossIdSlotTwo=7,bossesUnlocked=true,bossesUnlockedData={{bossId=10,bossRace=2}},currentBonus=3,isSlotOneUnlocked=true,isSlotTwoUnlocked=true,isTodaySlotUnlocked=true,nextBonus=4,playerPoints=1,slotTwoData={bossRace=1,bossRaceRepeat=5,inactive=7,killBonus=4,killCount=2,lootBonus=3,removePrice=6},"
          "todaySlotData={bossRace=2,bossRaceRepeat=6,inactive=1,killBonus=5,killCount=3,lootBonus=4,removePrice=7},totalPointsNextBonus=2})" },
        { "boss slots all locked: no details, the unlocked list still set", 1300, {},
          m().u8(0x62).u32(1).u32(2).u16(3).u16(4).u8(0).u32(0).u8(0).u32(0).u8(0).u32(0).u8(0),
          "onParseBosstiarySlots({boostedBossId=0,bossIdSlotOne=0,bossIdSlotTwo=0,bossesUnlocked=false,bossesUnlockedData={},currentBonus=3,"
          "isSlotOneUnlocked=false,isSlotTwoUnlocked=false,isTodaySlotUnlocked=false,nextBonus=4,playerPoints=1,totalPointsNextBonus=2})" },
        { "bosstiary list below 1320", 1300, {}, m().u8(0x73).u16(1).u32(1).u8(2).u32(3).u8(0),
          "onParseSendBosstiary({{category=2,isTrackerActived=0,kills=3,raceId=1}})" },
        { "boss cooldowns and bosstiary data", 1300, {}, m().u8(0xBD).u16(1).u32(1).u64(2).u8(0x61).raw(std::string(36, '\0')),
          "onBossCooldown({{bossRaceId=1,cooldownTime=2}})" },
        { "house list states 0, 1 and 3", 1300, {},
          m().u8(0xC7).u16(3).u32(1).u8(0).u8(0).str("").u8(1).u8(0).u32(2).u8(0).u8(1).u32(3).u8(0).u8(3).str("o").u32(4).u8(0)
              .u32(5).str("b").u8(0).u64(6).u8(0),
          "" },
        { "houses summary", 1300, {}, m().u8(0xC6).u32(1).raw(std::string(7, '\x63')).u32(2).u16(2).u32(3).u32(4), "" },
        { "house list states 0, 2, 3 and 4 with their optional fields", 1300, {}, houses, "" },
        { "auction results of type 1 and 2", 1300, {}, m().u8(0xC3).u32(1).u8(1).u8(0).u8(0).u8(0xC3).u32(1).u8(2).u8(0), "" },
        { "highscores: first list drops its first pair", 1310, {}, highscores,
          "onProcessHighscores(srv w 1 2 {} {{3,cat}} 1 2 {{1,n,t,4,w,100,0,999}} 42)" },
        { "highscores: a first-list count of 0 still skips a pair", 1310, {}, ranking(0),
          "onProcessHighscores(srv w 1 2 {} {} 1 2 {} 42)" },
        { "highscores: a first-list count of 2 gives one pair", 1310, {}, ranking(2),
          "onProcessHighscores(srv w 1 2 {{7,Knight}} {} 1 2 {} 42)" },
        { "highscores with an error byte", 1310, {}, m().u8(0xB1).u8(1), "" },
    });
}

// Covers the client events and the trackers for impact, supplies, loot, quests and kills, together
// with the exiva options.
TEST_F(ServerMessagesTest, TrackerMessages)
{
    // The event kinds in one packet, each with its own fields. Kinds 1 and 9 have rows of their
    // own, and the 70000 of kind 13 does not fit a u16, so that field must be read as a u32.
    MessageBuilder events = m().u8(0x75).u8(2).str("a").u8(0x75).u8(3).str("b").u8(0x75).u8(4).u16(300).u8(0x75).u8(5).u8(7).u16(301);
    events.u8(0x75).u8(6).u16(302).u8(8).u8(0x75).u8(7).u16(303).u8(9).u8(0x75).u8(8).str("c").u8(10);
    events.u8(0x75).u8(10).u16(304).str("d").u8(0x75).u8(11).u16(305).u8(0x75).u8(12).u16(306).u8(0x75).u8(13).u32(70000);
    // Below 1521 the event is one byte, whatever its value. A quest tracker entry at 1410 has one
    // more u16 and a further text; in the list the added number is sent second but reported first,
    // as in {8,7,a,b,c}. For the exiva options a byte of 2 counts as true, and the empty third
    // list stays in its place as {}.
    check({
        { "client event below 1521 is one byte", 1520, {}, m().u8(0x75).u8(200), "" },
        { "client event kind 1 code 9", 1521, {}, m().u8(0x75).u8(1).u8(9), "onClientEvent(1 9)" },
        { "client event kind 9", 1521, {}, m().u8(0x75).u8(9).u16(1).str("s").u8(2), "onClientEvent(9 1 s 2)" },
        { "client events of the other kinds", 1521, {}, events,
          "onClientEvent(2 a); onClientEvent(3 b); onClientEvent(4 300); onClientEvent(5 7 301); onClientEvent(6 302 8); "
          "onClientEvent(7 303 9); onClientEvent(8 c 10); onClientEvent(10 304 d); onClientEvent(11 305); onClientEvent(12 306); "
          "onClientEvent(13 70000)" },
        { "impact tracker of kind 0 is five bytes", 1300, {}, m().u8(0xCC).u8(0).u32(7), "onImpactTracker(0 7 0 )" },
        { "impact tracker of kinds 1 and 2", 1300, {}, m().u8(0xCC).u8(1).u32(7).u8(3).u8(0xCC).u8(2).u32(8).u8(4).str("src"),
          "onImpactTracker(1 7 3 ); onImpactTracker(2 8 4 src)" },
        { "supply and loot", 1300, {}, m().u8(0xCE).u16(5).u8(0xCF).u16(104).str("x"), "onSupplyTracker(5); onLootStats(item:104 x)" },
        { "quest tracker list below 1410", 1400, {}, m().u8(0xD0).u8(1).u8(2).u8(1).u16(7).str("a").str("b").str("c"),
          "onQuestTracker(2 {{0,7,a,b,c}})" },
        { "quest tracker entry at 1410", 1410, {}, m().u8(0xD0).u8(0).u16(1).u16(2).str("a").str("b").str("c"),
          "onUpdateQuestTracker(1 2 a b c)" },
        { "quest tracker list at 1410: the added u16 follows Q", 1410, {}, m().u8(0xD0).u8(1).u8(2).u8(1).u16(7).u16(8).str("a").str("b").str("c"),
          "onQuestTracker(2 {{8,7,a,b,c}})" },
        { "quest tracker entry below 1410", 1409, {}, m().u8(0xD0).u8(0).u16(2).str("b").str("c"), "onUpdateQuestTracker(0 2  b c)" },
        { "quest tracker of kind 2 reads nothing more", 1410, {}, m().u8(0xD0).u8(2), "" },
        { "kill tracker", 1300, { F::GameLookTypeU16 }, m().u8(0xD1).str("rat").u16(2).u8(1).u8(2).u8(3).u8(4).u8(1).u16(104),
          "onKillTracker(rat {auxType=0,body=2,feet=4,head=1,legs=3,type=2} {item:104})" },
        { "exiva options", 1300, {},
          m().u8(0xCA).u8(2).u8(0).u8(0).u8(0).u8(0).u8(1).u16(1).str("a").u16(2).str("b").str("c").u16(0).u16(1).str("d"),
          "onReceiveExivaOptions(true false false false false true {a} {b,c} {} {d})" },
    });
}

// Event kind 1 with code 8 goes to the player's onTakeScreenshot. It is not reported through
// onClientEvent, unlike code 9 in the table above.
TEST_F(ServerMessagesTest, ScreenshotRequestsOnlyTellTheScripts)
{
    setVersion(1521);
    startSession();
    testsupport::recordGameCallbacks({ "onClientEvent" });
    // Makes the player reachable from Lua under the name used by the next line, where the callback
    // is put on this very object.
    setGlobal("player", m_player);
    lua("shots = {} player.onTakeScreenshot = function(self, kind) shots[#shots + 1] = kind end return 0");
    expectConsumed(m().u8(0x75).u8(1).u8(8));
    EXPECT_EQ(lua("return table.concat(shots, ',')"), "8");
    // The empty record is the second half of the check: the event must reach one receiver and not
    // both.
    EXPECT_EQ(testsupport::takeRecorded(), "");
}

// Sends four analyzer messages at 0, 400, 1000 and 2000 ms and expects three calls. The message at
// 400 ms is read in full but not passed on.
TEST_F(ServerMessagesTest, PartyAnalyzerDeliversAtMostOncePerSecond)
{
    setVersion(1300);
    startSession();
    testsupport::recordGameCallbacks({ "onPartyAnalyzer" });
    // One member with id 9 and highlight 1, loot of 8589934592, which needs a u64, then supply 2,
    // damage 3 and healing 4. The flag after that announces the list of names with one entry.
    const MessageBuilder message =
        m().u8(0x2B).u32(1).u32(2).u8(0).u8(1).u32(9).u8(1).u64(1ull << 33).u64(2).u64(3).u64(4).u8(1).u8(1).u32(9).str("Ann");
    expectConsumed(message);
    advance(400);
    expectConsumed(message);
    // Brings the time to exactly 1000 ms after the first message. The limit counts from the last
    // delivered call, and a full second is enough for the next one.
    advance(600);
    expectConsumed(message);
    advance(1000);
    // No members this time, and the flag for the names is 2 instead of 1. The name list is still
    // read, and the lower case "ann" is passed on as it was sent, since no feature for formatting
    // names is enabled.
    expectConsumed(m().u8(0x2B).u32(1).u32(2).u8(0).u8(0).u8(2).u8(1).u32(9).str("ann"));
    EXPECT_EQ(testsupport::takeRecorded(),
              "onPartyAnalyzer(1 2 0 {{damage=3,healing=4,highlight=1,loot=8589934592,memberID=9,supply=2}} {{memberID=9,memberName=Ann}}); "
              "onPartyAnalyzer(1 2 0 {{damage=3,healing=4,highlight=1,loot=8589934592,memberID=9,supply=2}} {{memberID=9,memberName=Ann}}); "
              "onPartyAnalyzer(1 2 0 {} {{memberID=9,memberName=ann}})");
}

} // namespace
