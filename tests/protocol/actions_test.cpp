/*
 * Runs the player's actions in a started game and compares the packets they send, byte for byte,
 * with packets built by hand. Each test calls start to choose a protocol version and features,
 * then acts through g_game or its Lua functions and reads the result with takeSent, which also
 * empties the record. What the server would say is either passed to the process functions directly
 * or fed in as a message. The game, the map and the script state are globals, so the order of
 * calls within a test matters.
 */
#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <initializer_list>

#include "session/container.h"
#include "support/protocolharness.h"
#include "world/creature.h"
#include "world/item.h"

using testsupport::MessageBuilder;
namespace kind = testsupport::kind;

namespace {

// The player acting in a running game: the protocol counts as connected and the game started.
class ActionTest : public testsupport::ProtocolTest
{
protected:
    void SetUp() override
    {
        ProtocolTest::SetUp();
        // The highest version started in these tests is 1523, so the limit has to reach that far
        // before start is called.
        g_gameConfig.setLastSupportedVersion(1523);
    }

    // Versions change only outside the game: choose them, then start.
    void start(uint16_t version = 860, std::initializer_list<Zel::GameFeature> features = {})
    {
        // Some tests call start several times to compare versions. The game of the earlier call is
        // still online then and would block the version change.
        if (g_game.isOnline())
            g_game.processGameEnd();
        useVersion(version, features);
        g_game.setProtocolVersion(version);
        startSession();
        // No real connection exists, so the flag is set by hand. With it unset the actions would
        // be dropped silently, as the first test shows.
        m_protocol->m_connected = true;
        g_game.processGameStart();
        // The count of an earlier game outlives the session's reset; it changes only in a game.
        g_game.setOpenPvpSituations(0);
        // Starting the session and the game may leave packets and log lines behind. They are
        // dropped so that a test's first takeSent holds nothing but its own actions.
        m_protocol->m_sent.clear();
        clearLines();
    }

    // Returns the packets sent since the last call, each as hex bytes closed by a bar: two
    // one-byte packets 65 and 66 read "65 | 66 | ". No packets give an empty string, which is how
    // tests check that nothing was sent.
    std::string takeSent()
    {
        std::string text;
        for (const auto& packet : sent()) {
            // The cast to an unsigned byte is needed because char may be signed: 0x8C would
            // otherwise be formatted as a negative number.
            for (const char c : packet)
                text += fmt::format("{:02X} ", static_cast<uint8_t>(c));
            text += "| ";
        }
        m_protocol->m_sent.clear();
        return text;
    }
    // Writes an expected packet in the same form as takeSent, closing bar included, so several
    // expected packets can simply be joined with +. An empty message gives "| " and not an empty
    // string.
    static std::string hex(const MessageBuilder& message)
    {
        std::string text;
        for (const char c : message.bytes())
            text += fmt::format("{:02X} ", static_cast<uint8_t>(c));
        return text + "| ";
    }

    // The item only carries its position and stack position; it is not put on the map. That is
    // enough for actions that copy both values into the packet.
    static ItemPtr item(uint16_t id, const Position& position, int stackpos)
    {
        const ItemPtr thing = Item::create(id);
        thing->setPosition(position);
        thing->setStackPos(static_cast<int8_t>(stackpos));
        return thing;
    }
    // Like item, this creature just knows where it claims to be. Tests in which the map has to
    // find or remove the creature use placed instead.
    static CreaturePtr creature(uint32_t id, const Position& position)
    {
        const auto thing = std::make_shared<Creature>();
        thing->setId(id);
        thing->setPosition(position);
        thing->setStackPos(1);
        return thing;
    }
    // A monster standing on the map (a creature is removed until it is placed).
    static CreaturePtr placed(uint32_t id, const Position& position)
    {
        const auto monster = std::make_shared<Monster>();
        monster->setId(id);
        g_map.addCreature(monster);
        g_map.addThing(monster, position, -1);
        return monster;
    }
    // Opens the container as if the server had announced it. The id counts as taken from then on,
    // which the tests of free container ids rely on.
    static void open(uint8_t id, std::deque<ItemPtr> items = {})
    {
        g_game.processOpenContainer(id, Item::create(kind::Common), "bag", 8, false, items, true, false, 0, 0);
    }
};

// The same actions are tried in three states: before a game, in a game with the connection lost,
// and after death. In each one they must send nothing, and open must return -1 instead of a
// container id.
TEST_F(ActionTest, NothingWithoutAGameOrAConnectionAndAfterDeath)
{
    const auto tryAll = [] {
        g_game.use(Item::create(kind::Common));
        g_game.talk("hi");
        g_game.setFightMode(Zel::FightOffensive);
        g_game.requestChannels();
        g_game.bountyTaskAction(9, 0);
        EXPECT_EQ(g_game.open(Item::create(kind::Common), nullptr), -1);
    };
    tryAll();
    EXPECT_TRUE(sent().empty());
    // This packet stays in the record, so the checks after it depend on start emptying it.
    g_game.debugReport("a", "b", "c", "d");
    EXPECT_EQ(sent().size(), 1u) << "a debug report needs only a protocol";

    start();
    m_protocol->m_connected = false;
    tryAll();
    EXPECT_EQ(takeSent(), "") << "in the game over a lost connection";
    // The connection is put back first, so that the death alone is left as the reason for the
    // refusals that follow.
    m_protocol->m_connected = true;
    g_game.processDeath(0, 0);
    tryAll();
    EXPECT_EQ(takeSent(), "");
    EXPECT_TRUE(lines().empty()) << "refusals are silent";
}

// An empty text, name or receiver and a zero id where one is needed send nothing; the same call
// with the value given does send.
TEST_F(ActionTest, EmptyTextsNamesAndZeroIdsSendNothing)
{
    start();
    const std::pair<std::function<void(bool)>, const char*> cases[] = {
        { [](bool given) { g_game.talk(given ? "hi" : ""); }, "talk" },
        { [](bool given) { g_game.talkChannel(Zel::MessageMode(5), 7, given ? "hi" : ""); }, "talkChannel" },
        { [](bool given) { g_game.talkPrivate(Zel::MessageMode(5), "Bob", given ? "hi" : ""); }, "talkPrivate text" },
        { [](bool given) { g_game.talkPrivate(Zel::MessageMode(5), given ? "Bob" : "", "hi"); }, "talkPrivate receiver" },
        { [](bool given) { g_game.openPrivateChannel(given ? "Bob" : ""); }, "openPrivateChannel" },
        { [](bool given) { g_game.inviteToOwnChannel(given ? "Bob" : ""); }, "inviteToOwnChannel" },
        { [](bool given) { g_game.excludeFromOwnChannel(given ? "Bob" : ""); }, "excludeFromOwnChannel" },
        { [](bool given) { g_game.addVip(given ? "Bob" : ""); }, "addVip" },
        { [](bool given) { g_game.inspectCharacter(given ? 5 : 0, 1); }, "inspectCharacter" },
        { [](bool given) { g_game.soulsealFightAction(given ? 5 : 0); }, "soulsealFightAction" },
    };
    for (const auto& [call, name] : cases) {
        SCOPED_TRACE(name);
        call(false);
        EXPECT_TRUE(sent().empty());
        call(true);
        EXPECT_EQ(sent().size(), 1u);
        // Empties the record; otherwise the next row's first check would find this row's packet
        // and fail.
        takeSent();
    }
    EXPECT_TRUE(lines().empty()) << "refusals are silent";
}

// A change of one mode sends the whole set again, in the order fight, chase, safe. At this
// version, without feature 50, no PvP byte follows.
TEST_F(ActionTest, FightModesSendAllFourOnAChangeOnly)
{
    start(760);
    lua("changes = {} g_game.onFightModeChange = function(mode) changes[#changes + 1] = mode end return 0");
    lua("g_game.setFightMode(1) return 0");
    // Fight mode 1, chase mode 0 and safe fight on. The later changes each alter one byte: the
    // chase mode gives 01 01 01, then safe fight off gives 01 01 00.
    EXPECT_EQ(takeSent(), "A0 01 00 01 | ");
    EXPECT_EQ(lua("return table.concat(changes, ',')"), "1");
    lua("g_game.setFightMode(1) return 0");
    EXPECT_EQ(takeSent(), "") << "the current mode sends nothing";
    // The script handler is tied to the change just as the packet is: the repeated call did not
    // reach it.
    EXPECT_EQ(lua("return #changes"), "1");

    g_game.setPVPMode(Zel::RedFist);
    EXPECT_EQ(takeSent(), "") << "the PvP mode needs feature 50";
    g_game.setChaseMode(Zel::ChaseOpponent);
    g_game.setSafeFight(false);
    EXPECT_EQ(takeSent(), "A0 01 01 01 | A0 01 01 00 | ");
}

TEST_F(ActionTest, LookMoveUseAndContainerIds)
{
    start(1100);
    const Position ground(100, 200, 7);
    const ItemPtr coins = item(kind::Coins, ground, 2);
    const CreaturePtr monster = creature(0x40000001, ground);

    // The second argument asks for a look through the battle list. It turns the creature's packet
    // from position into id, but has no effect on an item. A creature addressed by position goes
    // out with the item id 99.
    g_game.look(monster, false);
    g_game.look(monster, true);
    g_game.look(coins, true);
    EXPECT_EQ(takeSent(), hex(MessageBuilder().u8(0x8C).pos(100, 200, 7).u16(99).u8(1)) +
                              hex(MessageBuilder().u8(0x8D).u32(0x40000001)) +
                              hex(MessageBuilder().u8(0x8C).pos(100, 200, 7).u16(kind::Coins).u8(2)));

    // A count of 0 is raised to 1. A move to the item's own position and a move of 0 items to the
    // parent container send nothing, so four calls leave two packets.
    g_game.move(coins, Position(101, 200, 7), 0);
    g_game.move(coins, ground, 5);
    g_game.moveToParentContainer(coins, 0);
    g_game.move(monster, Position(101, 200, 7), 1);
    EXPECT_EQ(takeSent(), hex(MessageBuilder().u8(0x78).pos(100, 200, 7).u16(kind::Coins).u8(2).pos(101, 200, 7).u8(1)) +
                              hex(MessageBuilder().u8(0x78).pos(100, 200, 7).u16(99).u8(1).pos(101, 200, 7).u8(1)));

    // An item without a position is used from the inventory position (its stack position is its
    // position's floor). Containers 0 and 1 open: the next use opens as 2; with 0 closed again, as 0.
    lua("used = {} g_game.onUse = function(pos, id, stackpos, index) used[#used + 1] = pos.x .. ',' .. pos.y .. ',' .. pos.z .. ' ' "
        ".. id .. ' ' .. stackpos .. ' ' .. index end return 0");
    open(0);
    open(1);
    const ItemPtr loose = Item::create(kind::Common);
    g_game.use(loose);
    g_game.processCloseContainer(0);
    g_game.use(coins);
    EXPECT_EQ(takeSent(), hex(MessageBuilder().u8(0x82).pos(65535, 0, 0).u16(kind::Common).u8(255).u8(2)) +
                              hex(MessageBuilder().u8(0x82).pos(100, 200, 7).u16(kind::Coins).u8(2).u8(0)));
    // The handler gets the same position, id and stack position as the packet. Its last value is 0
    // both times although the packets end in 2 and 0, so it is not the container id.
    EXPECT_EQ(lua("return table.concat(used, ';')"), "65535,0,0 104 255 0;100,200,7 105 2 0");

    EXPECT_EQ(g_game.open(coins, g_game.getContainer(1)), 1) << "a previous container's id is reused";
    // Without a previous container the lowest free id is taken. Container 0 was closed above and 1
    // is still open, so the answer is 0.
    EXPECT_EQ(g_game.open(coins, nullptr), 0);
    takeSent();

    g_game.sendQuickLoot(1, loose);
    // A null item is allowed here and goes out with id 0 and stack position 0, whereas the loose
    // item sends its own id and 255.
    g_game.sendQuickLoot(1, nullptr);
    EXPECT_EQ(takeSent(), hex(MessageBuilder().u8(0x8F).pos(0, 0, 0).u16(kind::Common).u8(255)) +
                              hex(MessageBuilder().u8(0x8F).pos(0, 0, 0).u16(0).u8(0)));

    lua("withs = {} g_game.onUseWith = function(pos, id, target, stackpos) withs[#withs + 1] = id .. ' ' .. target:getId() .. ' ' "
        ".. stackpos end return 0");
    // The kind of target picks the packet: a creature is named by its id under 0x84, an item by
    // position, item id and stack position under 0x83. The unset position of the loose target is
    // sent as it is, not replaced by the inventory position as it is for the item being used.
    g_game.useWith(coins, monster);
    g_game.useWith(coins, loose);
    EXPECT_EQ(takeSent(), hex(MessageBuilder().u8(0x84).pos(100, 200, 7).u16(kind::Coins).u8(2).u32(0x40000001)) +
                              hex(MessageBuilder().u8(0x83).pos(100, 200, 7).u16(kind::Coins).u8(2).pos(65535, 65535, 255)
                                      .u16(kind::Common).u8(255)));
    // The handler is called for both kinds of target, with the creature's id 0x40000001 in
    // decimal.
    EXPECT_EQ(lua("return table.concat(withs, ';')"), "105 1073741825 2;105 104 2");

    g_game.useInventoryItem(0);
    g_game.useInventoryItem(500);
    EXPECT_EQ(takeSent(), "") << "ids outside the item types do nothing";

    // The battle list looks at a creature by its id from protocol version 961 on.
    start(960);
    g_game.look(creature(0x40000002, ground), true);
    // Only the opcode matters: at 960 the look falls back to the packet by position even though
    // the battle list was asked for.
    EXPECT_EQ(takeSent().substr(0, 3), "8C ");
    start(961);
    g_game.look(creature(0x40000003, ground), true);
    EXPECT_EQ(takeSent(), hex(MessageBuilder().u8(0x8D).u32(0x40000003)));

    // With feature 86 an item type without a classification still sends its count, not its tier.
    start(1100, { Zel::GameItemTiers });
    const ItemPtr stack = item(kind::Coins, ground, 2);
    // The count 7 and the tier 2 differ on purpose, so the packet shows which of them was sent.
    // Equipping by id with the same number must give an identical packet.
    stack->setCountOrSubType(7);
    stack->setTier(2);
    g_game.equipItem(stack);
    g_game.equipItemId(kind::Coins, 7);
    EXPECT_EQ(takeSent(), hex(MessageBuilder().u8(0x77).u16(kind::Coins).u8(7)) + hex(MessageBuilder().u8(0x77).u16(kind::Coins).u8(7)));
}

// Trade and move actions take their values from the item: the count only of a stackable item, the
// subtype only of a fluid; a move to the parent container goes to floor 254 of the item's position.
TEST_F(ActionTest, TradeAndParentMovesTakeTheItemsOwnValues)
{
    start(1100);
    const Position ground(100, 200, 7);
    const ItemPtr coins = item(kind::Coins, ground, 2);
    // The count is larger than a byte can hold. 0x0107 goes out as its low byte, 7, in the inspect
    // and buy packets below.
    coins->setCountOrSubType(0x0107);
    const ItemPtr vial = item(kind::Vial, ground, 1);
    vial->setCountOrSubType(5);
    const ItemPtr plain = item(kind::Common, ground, 1);
    // The item is not stackable, so its stored 4 must not show up; the packet says 1.
    plain->setCountOrSubType(4);

    g_game.inspectNpcTrade(coins);
    g_game.inspectNpcTrade(plain);
    EXPECT_EQ(takeSent(), hex(MessageBuilder().u8(0x79).u16(kind::Coins).u8(7)) + hex(MessageBuilder().u8(0x79).u16(kind::Common).u8(1)));
    g_game.buyItem(coins, 2, true, false);
    // Buying sent the count 7 for the same coins, while selling sends 0 because coins are no
    // fluid. The vial is one, so its subtype 5 is sent.
    g_game.sellItem(coins, 2, true);
    g_game.sellItem(vial, 2, false);
    EXPECT_EQ(takeSent(), hex(MessageBuilder().u8(0x7A).u16(kind::Coins).u8(7).u8(2).u8(1).u8(0)) +
                              hex(MessageBuilder().u8(0x7B).u16(kind::Coins).u8(0).u8(2).u8(1)) +
                              hex(MessageBuilder().u8(0x7B).u16(kind::Vial).u8(5).u8(2).u8(0)));

    g_game.moveToParentContainer(coins, 3);
    EXPECT_EQ(takeSent(), hex(MessageBuilder().u8(0x78).pos(100, 200, 7).u16(kind::Coins).u8(2).pos(100, 200, 254).u8(3)));

    // The last item type of the set can be used from the inventory; the id after it cannot.
    g_game.useInventoryItem(kind::LastItem);
    // Sends nothing, so the packet checked next has to come from the valid id alone. Together the
    // two calls pin the upper limit exactly.
    g_game.useInventoryItem(kind::LastItem + 1);
    EXPECT_EQ(takeSent(), hex(MessageBuilder().u8(0x82).pos(65535, 0, 0).u16(kind::LastItem).u8(0).u8(0)));

    lua("left = 0 g_game.onMarketLeave = function() left = left + 1 end return 0");
    g_game.leaveMarket();
    EXPECT_EQ(takeSent(), hex(MessageBuilder().u8(0xF4)));
    // The handler runs along with the packet, once per call, without waiting for an answer from
    // the server.
    EXPECT_EQ(lua("return left"), "1");
}

TEST_F(ActionTest, InventoryItemUseWithByVersion)
{
    const CreaturePtr target = creature(7, Position(100, 200, 7));
    // The two versions lie on either side of a limit. At 779 the packet names the slot where the
    // item was found, 65535,3,0; from 780 on it names the general inventory position 65535,0,0.
    for (const uint16_t version : { 779, 780 }) {
        SCOPED_TRACE(version);
        start(version);
        const ItemPtr rune = item(kind::Common, Position(65535, 3, 0), 0);
        m_player->setInventoryItem(3, rune);
        g_game.useInventoryItemWith(kind::Common, target);
        const Position from = version == 779 ? Position(65535, 3, 0) : Position(65535, 0, 0);
        EXPECT_EQ(takeSent(), hex(MessageBuilder().u8(0x84).pos(from.x, from.y, from.z).u16(kind::Common).u8(0).u32(7)));
    }
    // Neither in the inventory nor in a container: the inventory position.
    start(779);
    // The slot holds a different item type, so the search fails. The action is sent all the same,
    // because the server can look for the item itself at the inventory position.
    g_game.useInventoryItemWith(kind::Coins, target);
    EXPECT_EQ(takeSent(), hex(MessageBuilder().u8(0x84).pos(65535, 0, 0).u16(kind::Coins).u8(0).u32(7)));
}

TEST_F(ActionTest, FindItemInContainersMatchesTheTier)
{
    start();
    const ItemPtr plain = Item::create(kind::Common);
    const ItemPtr tiered = Item::create(kind::Common);
    tiered->setTier(2);
    // The tiered item comes first, so a search that ignored the tier would return it for tier 0
    // and fail the first check.
    open(5, { tiered, plain });
    EXPECT_EQ(g_game.findItemInContainers(kind::Common, -1, 0), plain);
    EXPECT_EQ(g_game.findItemInContainers(kind::Common, -1, 2), tiered);
    // There is no fallback to another tier: if none matches, the result is null.
    EXPECT_EQ(g_game.findItemInContainers(kind::Common, -1, 3), nullptr);
    // Ids are filled from the bottom, so an open container 5 leaves 0 free.
    EXPECT_EQ(g_game.findEmptyContainerId(), 0);
}

TEST_F(ActionTest, VipEditsAndRemovals)
{
    start(1100);
    g_game.processVipAdd(9, "bob", 1, "old", 2, false, { 4 });
    g_game.editVip(9, "new", 3, true, { 1, 2 });
    EXPECT_EQ(takeSent(), "") << "without feature 52 only the record changes";
    // Taken as a copy, so the edits further down cannot change what is checked here. The name
    // stays as it was, because an edit does not carry one.
    const Vip vip = g_game.getVips().at(9);
    EXPECT_EQ(vip.name, "bob");
    EXPECT_EQ(vip.description, "new");
    EXPECT_EQ(vip.iconId, 3u);
    EXPECT_EQ(vip.groups, (std::vector<uint8_t>{ 1, 2 }));

    g_game.setFeature(Zel::GameVipDetails, true);
    g_game.editVip(9, "d", 3, true, { 1, 2 });
    // Without the groups feature the packet ends after the notify flag, although groups were
    // passed in.
    EXPECT_EQ(takeSent(), hex(MessageBuilder().u8(0xDE).u32(9).str("d").u32(3).u8(1)));
    g_game.setFeature(Zel::GameVipGroups, true);
    g_game.editVip(9, "d", 3, true, { 1, 2 });
    // Id 10 is not on the list, so this edit sends nothing. The one before it now ends with the
    // number of groups, 2, and the groups 1 and 2.
    g_game.editVip(10, "d", 3, true, { 1, 2 });
    EXPECT_EQ(takeSent(), hex(MessageBuilder().u8(0xDE).u32(9).str("d").u32(3).u8(1).u8(2).u8(1).u8(2)));

    g_game.removeVip(10);
    g_game.removeVip(9);
    // The entry is gone after the first removal, so the second one finds nothing to remove. Of the
    // three calls only one sends a packet.
    g_game.removeVip(9);
    EXPECT_EQ(takeSent(), hex(MessageBuilder().u8(0xDD).u32(9)));
    EXPECT_TRUE(g_game.getVips().empty());
}

TEST_F(ActionTest, TaskBoardActionCodes)
{
    start(1300);
    // A row passes only if both the packet and the log agree. The warning is a part of the logged
    // text; null demands that nothing was logged at all, so an unexpected warning fails the row.
    struct Row
    {
        std::function<void()> action;
        MessageBuilder expected; // empty: nothing sent
        const char* warning;
    };
    // Task board packets share one opcode and are told apart by the code after it. That code
    // differs from the type given to the function: bounty type 0 goes out as code 3.
    const auto code = [](int action) { return MessageBuilder().u8(0x5F).u8(action); };
    // Values out of range are treated differently by action. A difficulty of 0 is reported and
    // sent as 1, 7 becomes 3 silently, and a weekly index of 300 is cut to 255. An unknown type or
    // a path index of 4 sends nothing and logs. Preferred actions with a zero id where one is
    // needed send nothing and stay silent.
    const Row rows[] = {
        { [] { g_game.bountyTaskAction(0, 9); }, code(3), nullptr },
        { [] { g_game.bountyTaskAction(1, 9); }, code(5).u8(9), nullptr },
        { [] { g_game.bountyTaskAction(2, 9); }, code(6), nullptr },
        { [] { g_game.bountyTaskAction(3, 0); }, code(2).u8(1), "ToServerDifficulty received invalid UI difficulty 0" },
        { [] { g_game.bountyTaskAction(3, 2); }, code(2).u8(1), nullptr },
        { [] { g_game.bountyTaskAction(3, 7); }, code(2).u8(3), nullptr },
        { [] { g_game.bountyTaskAction(4, 9); }, code(0), nullptr },
        { [] { g_game.bountyTaskAction(5, 9); }, code(4), nullptr },
        { [] { g_game.bountyTaskAction(6, 9); }, {}, "Unknown bounty task action type 6" },
        { [] { g_game.weeklyTaskAction(0, 3); }, code(9).u8(2), nullptr },
        { [] { g_game.weeklyTaskAction(1, 300); }, code(8).u8(255), nullptr },
        { [] { g_game.weeklyTaskAction(2, 3); }, code(1), nullptr },
        { [] { g_game.weeklyTaskAction(3, 3); }, {}, "Unknown weekly task action type 3" },
        { [] { g_game.bountyTalismanUpgrade(3); }, code(7).u8(3), nullptr },
        { [] { g_game.bountyTalismanUpgrade(4); }, {}, "BountyTalismanUpgrade: invalid pathIndex 4" },
        { [] { g_game.taskHuntingShopRequest(); }, code(10), nullptr },
        { [] { g_game.taskHuntingShopPurchase(4); }, code(11).u8(4).u8(0), nullptr },
        { [] { g_game.bountyPreferredAction(0, 0, 0); }, code(0), nullptr },
        { [] { g_game.bountyPreferredAction(1, 300, 0); }, code(12).u16(300), nullptr },
        { [] { g_game.bountyPreferredAction(4, 300, 0); }, code(13).u16(300), nullptr },
        { [] { g_game.bountyPreferredAction(5, 300, 0); }, code(14).u16(300), nullptr },
        { [] { g_game.bountyPreferredAction(2, 300, 7); }, code(15).u16(300).u16(7), nullptr },
        { [] { g_game.bountyPreferredAction(3, 300, 7); }, code(16).u16(300).u16(7), nullptr },
        { [] { g_game.bountyPreferredAction(1, 0, 7); }, {}, nullptr },
        { [] { g_game.bountyPreferredAction(3, 300, 0); }, {}, nullptr },
        { [] { g_game.bountyPreferredAction(6, 1, 1); }, {}, "Unknown bounty preferred action type 6" },
    };
    for (size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE(i);
        // The log is emptied for each row; otherwise a warning from an earlier row would satisfy
        // or spoil this one.
        clearLines();
        rows[i].action();
        // An empty message cannot go through hex, which would still add the closing bar, so rows
        // without a packet are compared with an empty string.
        EXPECT_EQ(takeSent(), rows[i].expected.size() ? hex(rows[i].expected) : "");
        if (rows[i].warning) {
            EXPECT_TRUE(logged(rows[i].warning));
        } else {
            // The part after << is evaluated only when the check fails, that is when there is at
            // least one line, so front is not called on an empty list.
            EXPECT_TRUE(lines().empty()) << lines().front();
        }
    }
}

TEST_F(ActionTest, ScriptFunctionsOfGGame)
{
    start(1523);
    // Every function of the table, by name; a capital B for the charm rune.
    EXPECT_EQ(lua("local n = 0 for _, f in pairs(g_game) do if type(f) == 'function' then n = n + 1 end end return n"), "198");
    // The answers are joined without a separator, so the expected text is read as six words:
    // function, nil, function, function, nil, nil.
    EXPECT_EQ(lua("return type(g_game.BuyCharmRune) .. type(g_game.buyCharmRune) .. type(g_game.requestCharacterInfo) .. "
                  "type(g_game.sendCyclopediaHouseAuction) .. type(g_game.findPlayerItem) .. type(g_game.setUnjustifiedPoints)"),
              "functionnilfunctionfunctionnilnil");

    lua("g_game.talkChannel(7, 5, 'hi') g_game.BuyCharmRune(1, 2, 300) g_game.requestGetRewardDaily(1, {[300] = 2, [20] = 1}) "
        "g_game.sendApplyWheelPoints({}, 65535, 65535, 65535, 65535) g_game.requestCharacterInfo(9, 3, 5, 1) return 0");
    EXPECT_EQ(sent().size(), 5u);
    EXPECT_EQ(hex(MessageBuilder().raw(sent()[0])), hex(MessageBuilder().u8(0x96).u8(7).u16(5).str("hi")));
    EXPECT_EQ(hex(MessageBuilder().raw(sent()[1])), hex(MessageBuilder().u8(0xE4).u8(1).u8(2).u16(300)));
    // The rewards were written with 300 first but go out with 20 first. Lua gives table entries in
    // no fixed order, so the packet needs a sorted one to be predictable.
    EXPECT_EQ(hex(MessageBuilder().raw(sent()[2])), hex(MessageBuilder().u8(0xDA).u8(1).u8(2).u16(20).u8(1).u16(300).u8(2)));
    // The empty table of points does not shorten the packet; it still has its 78 bytes.
    EXPECT_EQ(sent()[3].size(), 78u);
    takeSent();

    g_game.processVipAdd(9, "bob", 1, "desc", 2, true, { 4, 5 });
    EXPECT_EQ(lua("local v = g_game.getVips()[9] return v.name .. v.status .. v.description .. v.iconId .. tostring(v.notifyLogin) "
                  ".. #v.groups"),
              "bob1desc2true2");
    open(3);
    // The table is keyed by container id and holds only key 3, so the length operator would not
    // give a reliable count; the loop does.
    EXPECT_EQ(lua("local n = 0 for id, c in pairs(g_game.getContainers()) do n = n + 1 end return n .. ' ' .. "
                  "g_game.getContainers()[3]:getId()"),
              "1 3");
    EXPECT_EQ(lua("local p = g_game.getUnjustifiedPoints() return p.killsDay .. p.skullTime"), "00");
    // The container's own item is opened in place of that container, so its id 3 is returned
    // again.
    EXPECT_EQ(lua("return g_game.open(g_game.getContainers()[3]:getContainerItem(), g_game.getContainers()[3])"), "3");
}

// Values reported by the server reach the scripts only when they differ from the stored ones. Each
// setter is called twice with the same value, and the second call must stay silent. Neither of
// them sends a packet.
TEST_F(ActionTest, ServerReportedPointsFireOnChange)
{
    start(1100, { Zel::GameUnjustifiedPointsTracking });
    lua("points = {} g_game.onUnjustifiedPointsChange = function(p) points[#points + 1] = p.killsWeek .. '/' .. p.skullTime end "
        "g_game.onOpenPvpSituationsChange = function(n) points[#points + 1] = 'pvp' .. n end return 0");
    UnjustifiedPoints value;
    value.killsWeek = 3;
    value.skullTime = 9;
    g_game.setUnjustifiedPoints(value);
    g_game.setUnjustifiedPoints(value);
    // This counts as a change only because start set the number to 0; a 2 left from an earlier
    // game would make the first call silent too.
    g_game.setOpenPvpSituations(2);
    g_game.setOpenPvpSituations(2);
    EXPECT_EQ(lua("return table.concat(points, ',')"), "3/9,pvp2");
    EXPECT_EQ(g_game.getUnjustifiedPoints(), value);
    EXPECT_TRUE(sent().empty());
}

TEST_F(ActionTest, AttackAndFollowToggleExcludeEachOtherAndNumberTheirRequests)
{
    const auto attack = [](uint32_t id, uint32_t sequence) { return hex(MessageBuilder().u8(0xA1).u32(id).u32(sequence)); };
    const auto follow = [](uint32_t id, uint32_t sequence) { return hex(MessageBuilder().u8(0xA2).u32(id).u32(sequence)); };
    constexpr uint32_t RatId = 0x40000001;
    constexpr uint32_t WolfId = 0x40000002;

    // Below protocol version 963 every request takes the next number.
    start(860, { Zel::GameAttackSequence });
    const CreaturePtr rat = placed(RatId, Position(100, 200, 7));
    const CreaturePtr wolf = placed(WolfId, Position(101, 200, 7));
    // Choosing the current target again works as a switch and sends id 0. Ending one action in
    // favour of the other is a request too and takes a number, so these four calls use up five.
    g_game.attack(rat);
    g_game.attack(rat);
    g_game.follow(wolf);
    g_game.attack(rat);
    EXPECT_EQ(takeSent(), attack(RatId, 1) + attack(0, 2) + follow(WolfId, 3) + follow(0, 4) + attack(RatId, 5))
        << "the same target again ends the attack; an attack ends the following first";
    EXPECT_EQ(g_game.getAttackingCreature(), rat);
    EXPECT_FALSE(g_game.getFollowingCreature());
    g_game.attack(m_player);
    EXPECT_EQ(takeSent(), "") << "the player does not attack itself";

    // The server's cancel ends the attack only with 0 or the number of the last request.
    g_game.processAttackCancel(4);
    // The last request had the number 5. A cancel for 4 answers an older request and must not end
    // the newer attack.
    EXPECT_EQ(g_game.getAttackingCreature(), rat);
    g_game.processAttackCancel(5);
    EXPECT_FALSE(g_game.getAttackingCreature());
    // The accepted cancel is answered with a request of its own, which takes the next number, 6.
    EXPECT_EQ(takeSent(), attack(0, 6));

    // From 963 the number is the target's id, kept while no target is chosen.
    start(1100, { Zel::GameAttackSequence });
    g_game.attack(rat);
    g_game.attack(rat);
    g_game.follow(wolf);
    g_game.follow(nullptr);
    // Ending an attack or a following has no target of its own, so it goes out with the number of
    // the target just given up.
    EXPECT_EQ(takeSent(), attack(RatId, RatId) + attack(0, RatId) + follow(WolfId, WolfId) + follow(0, WolfId));
    g_game.attack(rat);
    // A cancel with 0 ends the attack whatever the last number was, which here is the rat's id.
    g_game.processAttackCancel(0);
    EXPECT_FALSE(g_game.getAttackingCreature());
}

TEST_F(ActionTest, ATargetThatLeavesTheMapIsNoLongerAttackedOrFollowed)
{
    // The game is started already: with explicit entry no map message starts it again.
    start(860, { Zel::GameExplicitGameEntry });
    const Position square(100, 200, 7);
    const CreaturePtr rat = placed(0x40000001, square);
    g_game.attack(rat);
    takeSent();
    // The server removes the rat from its square; it is gone at the next poll.
    feed(MessageBuilder().u8(0x6C).pos(100, 200, 7).u8(0));
    // The removal is not acted on while the message is being read. Ending the attack at once would
    // also end it on each step the target takes, since a step removes the creature before placing
    // it again.
    EXPECT_EQ(g_game.getAttackingCreature(), rat) << "a removal and a placement in one poll are a move";
    poll();
    EXPECT_FALSE(g_game.getAttackingCreature());
    // The packet ends after the id, because this game runs without the feature that numbers the
    // requests.
    EXPECT_EQ(takeSent(), hex(MessageBuilder().u8(0xA1).u32(0)));

    // The same creature object goes back to the same square, so that following can be tested from
    // the same starting point as the attack.
    g_map.addThing(rat, square, -1);
    g_game.follow(rat);
    takeSent();
    feed(MessageBuilder().u8(0x6C).pos(100, 200, 7).u8(0));
    poll();
    EXPECT_FALSE(g_game.getFollowingCreature());
    EXPECT_EQ(takeSent(), hex(MessageBuilder().u8(0xA2).u32(0)));

    // A move (removal and placement in the same packet) keeps the target.
    g_map.addThing(rat, square, -1);
    g_game.attack(rat);
    takeSent();
    feed(MessageBuilder().u8(0x6D).pos(100, 200, 7).u8(0).pos(101, 200, 7));
    poll();
    EXPECT_EQ(g_game.getAttackingCreature(), rat);
    // Keeping the target must also be invisible to the server: no request to end the attack and no
    // new one.
    EXPECT_EQ(takeSent(), "");
}

TEST_F(ActionTest, WalkTurnStopAndAutoWalkPackets)
{
    start(860);
    // Both handlers write to one list, so the check at the end covers the order of single steps
    // and automatic walks together.
    lua("walks = {} g_game.onWalk = function(d) walks[#walks + 1] = d end "
        "g_game.onAutoWalk = function(player, dirs) walks[#walks + 1] = 'auto' .. #dirs end return 0");
    for (int direction = 0; direction <= 8; ++direction)
        EXPECT_EQ(g_game.walk(static_cast<Zel::Direction>(direction)), direction != Zel::InvalidDirection) << direction;
    // Directions 0 to 3 are straight and use 65 to 68; 4 to 7 are diagonal and use 6A to 6D. The
    // code in between, 69, is the stop. Direction 8 is the invalid one: walk returns false and
    // sends nothing.
    EXPECT_EQ(takeSent(), "65 | 66 | 67 | 68 | 6A | 6B | 6C | 6D | ");
    for (int direction = 0; direction <= 8; ++direction)
        g_game.turn(static_cast<Zel::Direction>(direction));
    EXPECT_EQ(takeSent(), "6F | 70 | 71 | 72 | ") << "diagonal and invalid directions do not turn";

    const CreaturePtr rat = placed(0x40000001, Position(100, 200, 7));
    g_game.follow(rat);
    takeSent();
    g_game.stop();
    EXPECT_EQ(takeSent(), "A2 00 00 00 00 | 69 | ") << "stopping ends the following first";

    using D = Zel::Direction;
    // The path uses its own codes, which run counterclockwise from east: east 1, north-east 2,
    // north 3, and so on to south-east 8. The byte before them is the number of steps.
    g_game.autoWalk({ D::North, D::East, D::South, D::West, D::NorthEast, D::SouthEast, D::SouthWest, D::NorthWest },
                    m_player->getPosition());
    EXPECT_EQ(takeSent(), "64 08 03 01 07 05 02 08 06 04 | ");
    g_game.autoWalk(std::vector<Zel::Direction>(127, D::East), m_player->getPosition());
    EXPECT_EQ(sent().size(), 1u);
    // 127 steps are the longest path accepted: the opcode, the count and one byte per step make
    // 129 bytes.
    EXPECT_EQ(sent().front().size(), 129u);
    takeSent();
    g_game.autoWalk(std::vector<Zel::Direction>(128, D::East), m_player->getPosition());
    EXPECT_EQ(takeSent(), "");
    EXPECT_TRUE(logged("Auto walk path too great"));
    // The refused direction 8 and the refused path of 128 steps are missing, so handlers are
    // called for accepted walks only. Turning and stopping leave no entry either.
    EXPECT_EQ(lua("return table.concat(walks, ',')"), "0,1,2,3,4,5,6,7,auto8,auto127");
}

} // namespace
