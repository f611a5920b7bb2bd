#include <gtest/gtest.h>

#include <fmt/format.h>

#include "app/graphicalapplication.h"
#include "assets/thingtypemanager.h"
#include "map/map.h"
#include "map/tile.h"
#include "runtime/crypt.h"
#include "session/gameconfig.h"
#include "session/container.h"
#include "support/luarecorder.h"
#include "support/protocolharness.h"
#include "world/item.h"

using testsupport::MessageBuilder;
namespace kind = testsupport::kind;

namespace {

using SessionTest = testsupport::ProtocolTest;

std::string hexOf(const std::string& bytes)
{
    std::string text;
    for (const char c : bytes)
        text += fmt::format("{:02X} ", static_cast<uint8_t>(c));
    return text;
}

TEST_F(SessionTest, MapDescriptionPlacesAndBindsThePlayer)
{
    g_game.enableFeature(Zel::GameTitleCaseCreatureNames);
    m_player->setName("Hero");
    expectConsumed(MessageBuilder().u8(0x33).u8(3).u8(3));
    expectConsumed(mapDescription(100, 100, 7));

    EXPECT_EQ(m_player->getId(), 0x10000001u) << "the record with the player's name binds the local player";
    EXPECT_TRUE(m_player->isKnown());
    EXPECT_EQ(g_map.getCreatureById(0x10000001), m_player);
    EXPECT_EQ(g_map.getCentralPosition(), Position(100, 100, 7));
    const TilePtr& ground = g_map.getTile(Position(99, 99, 7));
    ASSERT_TRUE(ground);
    EXPECT_EQ(ground->getThing(0)->getId(), kind::Ground);
    EXPECT_TRUE(g_game.isOnline()) << "the first message from 0x33 on starts the game without feature 35";
    ASSERT_FALSE(sent().empty());
    EXPECT_EQ(static_cast<uint8_t>(sent().front()[0]), 0xA0) << "the game start sends the fight modes";
}

TEST_F(SessionTest, TextMessageAndBadMessages)
{
    lua("received = {} g_game.onTextMessage = function(mode, text) received[#received + 1] = mode .. ':' .. text end return 0");
    // 860: server byte 19 is the client mode 44.
    expectConsumed(MessageBuilder().u8(0xB4).u8(19).str("welcome"));
    EXPECT_EQ(lua("return received[1]"), "44:welcome");

    // A cut message: logged, the rest dropped, the next packet parses.
    clearLines();
    feed(MessageBuilder().u8(0xB4).u8(19).u16(50).raw("short"));
    EXPECT_TRUE(logged("ProtocolGame parse message exception (9 bytes, 5 unread at pos 12"));
    expectConsumed(MessageBuilder().u8(0xB4).u8(19).str("again"));

    clearLines();
    feed(MessageBuilder().u8(0x43).u16(1).u8(200).u8(1));
    EXPECT_TRUE(logged("feature 200 is outside the feature set"));
}

// The server closes the connection: a running game ends, a login it answered ends with that
// answer, and a login it left unanswered reaches the scripts as a connection error.
TEST_F(SessionTest, AConnectionClosedDuringTheLoginIsAConnectionError)
{
    const auto eof = asio::error::make_error_code(asio::error::eof);
    struct Case
    {
        const char* name;
        MessageBuilder before;
        std::error_code error;
        const char* expected;
    };
    const Case cases[] = {
        { "nothing answered", {}, eof, "onConnectionError(End of file 2)" },
        { "a login error", MessageBuilder().u8(0x14).str("Wrong"), eof, "onLoginError(Wrong)" },
        { "a login wait", MessageBuilder().u8(0x16).str("Busy").u8(5), eof, "onLoginWait(Busy 5)" },
        { "a running game", MessageBuilder().u8(0x33).u8(3).u8(3), eof, "onGameEnd()" },
        { "a reset during the login", {}, asio::error::make_error_code(asio::error::connection_reset),
          "onConnectionError(Connection reset by peer 104)" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        startSession();
        testsupport::recordGameCallbacks({ "onConnectionError", "onLoginError", "onLoginWait", "onGameEnd" });
        if (c.before.size())
            feed(c.before);
        g_game.processConnectionError(c.error);
        EXPECT_EQ(testsupport::takeRecorded(), c.expected);
    }
}

// A login while a session is logging or online, or without a protocol version, is refused with
// its reason; a login makes a local player that gets "onCreate" and the character's name.
TEST_F(SessionTest, LoginIsRefusedWhileLoggingOrWithoutAProtocolVersion)
{
    const auto login = [] { g_game.loginWorld("1", "p", "World", "127.0.0.1", 1, "Hero", "", "", ""); };
    const std::string busy = "Unable to login into a world while already online or logging.";
    EXPECT_EQ(testsupport::errorOf(login), busy);
    g_game.cancelLogin();
    g_game.setProtocolVersion(0);
    EXPECT_EQ(testsupport::errorOf(login), "Must set a valid game protocol version before logging.");
    EXPECT_FALSE(g_game.getProtocolGame());

    g_game.setProtocolVersion(860);
    recordCallbacks("LocalPlayer", { "onCreate" });
    login();
    EXPECT_EQ(takeLog(), "onCreate");
    ASSERT_TRUE(g_game.getLocalPlayer());
    EXPECT_EQ(g_game.getLocalPlayer()->getName(), "Hero");
    EXPECT_EQ(g_game.getWorldName(), "World");
    EXPECT_TRUE(g_game.isLogging());
    EXPECT_EQ(testsupport::errorOf(login), busy) << "refused before the first connection is made";
    // The end of the game clears both names.
    g_game.processGameStart();
    g_game.forceLogout();
    EXPECT_EQ(g_game.getCharacterName(), "");
    EXPECT_EQ(g_game.getWorldName(), "");
    EXPECT_FALSE(g_game.getProtocolGame());
}

// Each way out of a session acts in its own states: a cancel also abandons a login and tells the
// server; a forced logout ends a running game at once; a safe one only asks the server; none acts
// offline. The game's start lifts the frame-rate target, its end sets 60.
TEST_F(SessionTest, LogoutsActInTheirOwnStatesOnly)
{
    using Logout = void (*)();
    const Logout cancel = [] { g_game.cancelLogin(); };
    const Logout force = [] { g_game.forceLogout(); };
    const Logout safe = [] { g_game.safeLogout(); };
    struct Case
    {
        const char* name;
        bool online;
        Logout logout;
        bool logoutSent;
        bool sessionKept;
        const char* callbacks;
    };
    const Case cases[] = {
        { "cancel while logging", false, cancel, true, false, "" },
        { "force while logging", false, force, false, true, "" },
        { "safe while logging", false, safe, false, true, "" },
        { "cancel online", true, cancel, true, false, "onGameEnd()" },
        { "force online", true, force, true, false, "onGameEnd()" },
        { "safe online", true, safe, true, true, "" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        startSession();
        g_app.setTargetFps(30);
        if (c.online) {
            g_game.processGameStart();
            EXPECT_EQ(g_app.getTargetFps(), 0);
        }
        m_protocol->m_sent.clear();
        testsupport::recordGameCallbacks({ "onGameEnd" });
        c.logout();
        EXPECT_EQ(sent(), c.logoutSent ? std::vector<std::string>{ "\x14" } : std::vector<std::string>{});
        EXPECT_EQ(g_game.getProtocolGame() != nullptr, c.sessionKept);
        EXPECT_EQ(g_game.isOnline(), c.online && c.sessionKept);
        EXPECT_EQ(testsupport::takeRecorded(), c.callbacks);
        EXPECT_EQ(g_app.getTargetFps(), c.online && !c.sessionKept ? 60 : (c.online ? 0 : 30));
    }

    // Offline nothing is sent and nothing is called.
    g_game.cancelLogin();
    m_protocol->m_sent.clear();
    testsupport::takeRecorded();
    for (const Logout logout : { cancel, force, safe })
        logout();
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(testsupport::takeRecorded(), "");
}

// The game's end resets what belongs to the game (ping, VIPs, the map's aware range and creatures)
// and keeps the versions and the features.
TEST_F(SessionTest, TheGameEndResetsTheGameAndKeepsVersionsAndFeatures)
{
    g_game.enableFeature(Zel::GameClientPing);
    m_protocol->m_connected = true;
    g_game.processGameStart();
    g_game.ping();
    g_game.processPingBack();
    ASSERT_GE(g_game.getPing(), 0);
    g_game.processVipAdd(7, "Ann", 1, "", 0, false, {});
    g_map.setAwareRange({ 3, 3, 4, 4 });
    const auto monster = std::make_shared<Monster>();
    monster->setId(0x40000001);
    g_map.addCreature(monster);
    g_map.addThing(monster, Position(100, 100, 7), -1);

    g_game.processGameEnd();
    EXPECT_FALSE(g_map.getCreatureById(0x40000001)) << "the map's creatures and tiles go";
    EXPECT_FALSE(g_map.getTile(Position(100, 100, 7)));
    EXPECT_EQ(g_game.getPing(), -1);
    EXPECT_TRUE(g_game.getVips().empty());
    EXPECT_EQ(g_map.getAwareRange(), (AwareRange{ 8, 6, 9, 7 })) << "the default of a viewport of 8 by 6";
    EXPECT_EQ(g_game.getProtocolVersion(), 860);
    EXPECT_TRUE(g_game.getFeature(Zel::GameClientPing));
    g_game.disableFeature(Zel::GameClientPing);
}

// With feature 22 a name's first letter and each letter after a space are made upper case.
TEST_F(SessionTest, CreatureNamesAreTitleCasedWordByWord)
{
    const std::pair<const char*, const char*> names[] = {
        { "rat king", "Rat King" }, { "rat-king of old", "Rat-king Of Old" }, { "", "" }, { "a  b", "A  B" }, { "Xy 7z", "Xy 7z" },
    };
    for (const auto& [name, shown] : names) {
        g_game.disableFeature(Zel::GameTitleCaseCreatureNames);
        EXPECT_EQ(g_game.formatCreatureName(name), name);
        g_game.enableFeature(Zel::GameTitleCaseCreatureNames);
        EXPECT_EQ(g_game.formatCreatureName(name), shown);
    }
}

// Online, setting the current client version again is no change; another version is refused.
TEST_F(SessionTest, VersionsChangeOnlyOffline)
{
    g_gameConfig.setLastSupportedVersion(1100);
    expectConsumed(MessageBuilder().u8(0x33).u8(3).u8(3));
    ASSERT_TRUE(g_game.isOnline());
    EXPECT_EQ(testsupport::errorOf([] { g_game.setClientVersion(860); }), "");
    EXPECT_EQ(testsupport::errorOf([] { g_game.setClientVersion(1100); }), "Unable to change client version while online");
    EXPECT_EQ(testsupport::errorOf([] { g_game.setProtocolVersion(1100); }), "Unable to change protocol version while online");
    EXPECT_EQ(g_game.getClientVersion(), 860);
    EXPECT_EQ(g_game.getProtocolVersion(), 860);
    g_gameConfig.setLastSupportedVersion(740);
}

// With features 24 and 35 the server's ping (0x1D) is answered and the pending-game message is
// answered by entering the game; the GM actions (20 bytes at 860) are kept.
TEST_F(SessionTest, PingsPendingGameAndGmActionsAreAnswered)
{
    g_game.enableFeature(Zel::GameClientPing);
    g_game.enableFeature(Zel::GameExplicitGameEntry);
    startSession();
    expectConsumed(MessageBuilder().u8(0x1D));
    expectConsumed(MessageBuilder().u8(0x0A));
    ASSERT_EQ(sent().size(), 2u);
    EXPECT_EQ(sent()[0], std::string("\x1E", 1));
    EXPECT_EQ(sent()[1], std::string("\x0F", 1));

    EXPECT_FALSE(g_game.isGM());
    MessageBuilder gm = MessageBuilder().u8(0x0B);
    for (int i = 0; i < 20; ++i)
        gm.u8(i == 4 ? 1 : 0);
    expectConsumed(gm);
    EXPECT_TRUE(g_game.isGM());
    ASSERT_EQ(g_game.getGMActions().size(), 20u);
    EXPECT_EQ(g_game.getGMActions()[4], 1);
}

TEST_F(SessionTest, ServerFeaturesStayUntilTheClientVersionChanges)
{
    g_game.enableFeature(Zel::GameXteaSession);
    feed(MessageBuilder().u8(0x43).u16(2).u8(63).u8(0).u8(1).u8(1));
    EXPECT_FALSE(g_game.getFeature(Zel::GameXteaSession));
    EXPECT_TRUE(g_game.getFeature(Zel::GamePacketChecksum));
    g_game.cancelLogin();
    g_game.resetGameStates();
    EXPECT_FALSE(g_game.getFeature(Zel::GameXteaSession)) << "the session's end keeps what the server switched";
    EXPECT_TRUE(g_game.getFeature(Zel::GamePacketChecksum));
    useVersion(860);
    EXPECT_FALSE(g_game.getFeature(Zel::GamePacketChecksum)) << "a new client version clears every feature";
}

TEST_F(SessionTest, PagedContainerCallbackOrders)
{
    lua("calls = {} return 0");
    std::deque<ItemPtr> items;
    for (int i = 0; i < 8; ++i)
        items.push_back(Item::create(kind::Common));
    g_game.processOpenContainer(3, Item::create(kind::Common), "bag", 8, false, items, true, true, 30, 16);
    const ContainerPtr container = g_game.getContainer(3);
    ASSERT_TRUE(container);
    lua(R"(
        local c = g_game.getContainer(3)
        function c:onSizeChange(size) calls[#calls + 1] = 'size' .. size end
        function c:onAddItem(slot) calls[#calls + 1] = 'add' .. slot end
        function c:onRemoveItem(slot) calls[#calls + 1] = 'remove' .. slot end
        return 0)");
    g_game.processContainerAddItem(3, Item::create(kind::Common), 25);
    g_game.processContainerAddItem(3, Item::create(kind::Common), 16);
    g_game.processContainerAddItem(3, Item::create(kind::Common), 24); // rel 8 = capacity: another page
    g_game.processContainerRemoveItem(3, 40, nullptr);
    EXPECT_EQ(lua("return table.concat(calls, ',')"),
              "size31,size30,remove7,size32,add0,size33,size32");
    EXPECT_EQ(container->getItemsCount(), 8);
    for (int i = 0; i < container->getItemsCount(); ++i)
        EXPECT_EQ(container->getItem(i)->getPosition(), Position(65535, 64 | 3, static_cast<uint8_t>(i)));

    // Unpaged: a size never goes below 0; an add past the list is refused.
    g_game.processOpenContainer(4, Item::create(kind::Common), "box", 2, false, {}, true, false, 0, 0);
    g_game.processContainerRemoveItem(4, 0, nullptr);
    g_game.processContainerAddItem(4, Item::create(kind::Common), 5);
    EXPECT_TRUE(logged("slot not found"));
    EXPECT_EQ(g_game.getContainer(4)->getSize(), 0);
    EXPECT_EQ(g_game.getContainer(4)->getItemsCount(), 0);

    // Unpaged and full, opened with two items: an add pushes the last one out and counts once;
    // removals beyond the adds read 0 and are made good by later adds.
    g_game.processOpenContainer(4, Item::create(kind::Common), "box", 2, false, { Item::create(kind::Common), Item::create(kind::Vial) },
                                true, false, 0, 0);
    lua(R"(
        calls = {}
        local c = g_game.getContainer(4)
        function c:onSizeChange(size) calls[#calls + 1] = 'size' .. size end
        function c:onAddItem(slot) calls[#calls + 1] = 'add' .. slot end
        function c:onRemoveItem(slot) calls[#calls + 1] = 'remove' .. slot end
        return 0)");
    g_game.processContainerAddItem(4, Item::create(kind::Coins), 0);
    EXPECT_EQ(lua("return table.concat(calls, ',')"), "size0,remove1,size1,add0");
    EXPECT_EQ(g_game.getContainer(4)->getSize(), 1);
    g_game.processContainerRemoveItem(4, 0, nullptr);
    g_game.processContainerRemoveItem(4, 0, nullptr);
    EXPECT_EQ(g_game.getContainer(4)->getSize(), 0);
    g_game.processContainerAddItem(4, Item::create(kind::Coins), 0);
    EXPECT_EQ(g_game.getContainer(4)->getSize(), 0) << "one add against two removes since the first add";
    g_game.processContainerAddItem(4, Item::create(kind::Coins), 0);
    EXPECT_EQ(g_game.getContainer(4)->getSize(), 1);
}

// A replacing open, a close, an update and a removal with a sliding-in item.
TEST_F(SessionTest, ContainersAreReplacedClosedUpdatedAndSearched)
{
    lua("calls = {} return 0");
    g_game.processOpenContainer(3, Item::create(kind::Common), "bag", 8, false, {}, true, false, 0, 0);
    const ContainerPtr old = g_game.getContainer(3);
    // The old container's close hooks an "onOpen" onto the new one: it must have run already.
    lua(R"(
        local c = g_game.getContainer(3)
        function c:onClose()
            calls[#calls + 1] = 'close ' .. tostring(self:isClosed())
            local n = g_game.getContainer(3)
            function n:onOpen() calls[#calls + 1] = 'open after close' end
        end
        return 0)");
    g_game.processOpenContainer(3, Item::create(kind::Common), "box", 8, false, {}, true, false, 0, 0);
    EXPECT_EQ(lua("return table.concat(calls, ',')"), "close true");
    EXPECT_TRUE(old->isClosed());
    const ContainerPtr box = g_game.getContainer(3);
    ASSERT_TRUE(box);
    EXPECT_EQ(box->getName(), "box");
    g_game.processCloseContainer(3);
    EXPECT_TRUE(box->isClosed());
    EXPECT_FALSE(g_game.getContainer(3));

    // Update: the new item takes the slot's position; the script sees new and old.
    const ItemPtr coins = Item::create(kind::Coins);
    coins->setTier(2);
    g_game.processOpenContainer(5, Item::create(kind::Common), "bag", 8, false, { Item::create(kind::Common), coins }, true, false, 0, 0);
    lua(R"(
        calls = {}
        local c = g_game.getContainer(5)
        function c:onUpdateItem(slot, new, old) calls[#calls + 1] = slot .. ':' .. new:getId() .. '<' .. old:getId() end
        return 0)");
    const ItemPtr vial = Item::create(kind::Vial);
    g_game.processContainerUpdateItem(5, 0, vial);
    EXPECT_EQ(lua("return table.concat(calls, ',')"), "0:106<104");
    EXPECT_EQ(vial->getPosition(), Position(65535, 64 | 5, 0));
    // The tier is always compared.
    const ContainerPtr bag = g_game.getContainer(5);
    EXPECT_FALSE(bag->findItemById(kind::Coins, -1, 0));
    EXPECT_EQ(bag->findItemById(kind::Coins, -1, 2), coins);

    // Paged, capacity 2 of 5: a removal with the next page's item keeps two items, size 4.
    g_game.processOpenContainer(6, Item::create(kind::Common), "pack", 2, false, { Item::create(kind::Common), Item::create(kind::Vial) },
                                true, true, 5, 0);
    g_game.processContainerRemoveItem(6, 0, Item::create(kind::Coins));
    const ContainerPtr pack = g_game.getContainer(6);
    ASSERT_EQ(pack->getItemsCount(), 2);
    EXPECT_EQ(pack->getItem(1)->getId(), kind::Coins);
    EXPECT_EQ(pack->getSize(), 4);
}

// A removal hands its item to the script; searches take the first match in list order and compare
// the subtype unless it is -1.
TEST_F(SessionTest, RemovalsCarryTheirItemAndSearchesTakeTheFirstMatch)
{
    const auto vial = [](int subtype) {
        const ItemPtr item = Item::create(kind::Vial);
        item->setCountOrSubType(subtype);
        return item;
    };
    const ItemPtr red = vial(5);
    const ItemPtr blue = vial(3);
    const ItemPtr other = vial(3);
    g_game.processOpenContainer(7, Item::create(kind::Common), "bag", 8, false, { red, blue, other }, true, false, 0, 0);
    const ContainerPtr bag = g_game.getContainer(7);
    ASSERT_TRUE(bag);
    EXPECT_EQ(bag->getSize(), 0) << "an unpaged size counts changes only";
    EXPECT_EQ(blue->getPosition(), Position(65535, 64 | 7, 1)) << "the items opened with it sit in their slots";
    EXPECT_EQ(bag->findItemById(kind::Vial, -1, 0), red);
    EXPECT_EQ(bag->findItemById(kind::Vial, 3, 0), blue);
    EXPECT_EQ(bag->findItemById(kind::Vial, 4, 0), nullptr);
    EXPECT_EQ(bag->getItem(-1), nullptr);
    EXPECT_EQ(bag->getItem(3), nullptr);

    lua(R"(
        calls = {}
        local c = g_game.getContainer(7)
        function c:onRemoveItem(slot, item) calls[#calls + 1] = 'remove ' .. slot .. ':' .. item:getCountOrSubType() end
        return 0)");
    g_game.processContainerRemoveItem(7, 1, nullptr);
    EXPECT_EQ(lua("return table.concat(calls, ',')"), "remove 1:3");
    EXPECT_EQ(other->getPosition(), Position(65535, 64 | 7, 1)) << "the items after it move up";
}

TEST_F(SessionTest, TheGameStartsOnceAtTheFirstMessageFrom0x33)
{
    // Extended opcode 0x32 is still before the game.
    feed(MessageBuilder().u8(0x32).u8(5).str(""));
    EXPECT_FALSE(g_game.isOnline());
    EXPECT_TRUE(sent().empty());
    feed(MessageBuilder().u8(0x33).u8(3).u8(3));
    EXPECT_TRUE(g_game.isOnline());
    ASSERT_EQ(sent().size(), 1u) << "the game start sends the fight modes";
    feed(MessageBuilder().u8(0x0F).u8(0x82).u8(250).u8(215));
    EXPECT_EQ(sent().size(), 1u) << "the enter-game message does not start it again";

    // With explicit game entry only the enter-game message starts it.
    g_game.processGameEnd();
    g_game.enableFeature(Zel::GameExplicitGameEntry);
    startSession();
    feed(MessageBuilder().u8(0x33).u8(3).u8(3).u8(0x82).u8(250).u8(215));
    EXPECT_FALSE(g_game.isOnline());
    feed(MessageBuilder().u8(0x0F));
    EXPECT_TRUE(g_game.isOnline());

    // Without it, a first message from 0x33 on starts the game even when nothing handles it.
    g_game.processGameEnd();
    g_game.disableFeature(Zel::GameExplicitGameEntry);
    startSession();
    feed(MessageBuilder().u8(0x39).u8(1));
    EXPECT_TRUE(g_game.isOnline());
}

TEST_F(SessionTest, LoginChallengeIsAnsweredOnceBeforeTheLoginOnly)
{
    const auto challenge = MessageBuilder().u8(0x1F).u32(0x01020304).u8(9);
    // Without the challenge feature the login goes at once; a later challenge is ignored.
    m_protocol->sendLoginPacket(0, 0);
    ASSERT_EQ(sent().size(), 1u);
    clearLines();
    feed(challenge);
    EXPECT_EQ(sent().size(), 1u) << "a second login would go without credentials and under a new key";
    EXPECT_TRUE(logged("Ignoring a login challenge from the server: the login was already sent"));

    // With it, the first challenge is answered with its two values, later ones are ignored.
    g_game.enableFeature(Zel::GameLoginChallenge);
    startSession();
    feed(challenge);
    ASSERT_EQ(sent().size(), 1u);
    const std::string& login = sent().front();
    EXPECT_NE(login.find(std::string("\x04\x03\x02\x01\x09", 5)), std::string::npos) << "the challenge's values close the login";
    feed(challenge);
    EXPECT_EQ(sent().size(), 1u);
}

TEST_F(SessionTest, APlayerOffTheMapIsPutAtTheNewViewCentre)
{
    m_player->setName("hero");
    expectConsumed(MessageBuilder().u8(0x33).u8(3).u8(3));
    expectConsumed(mapDescription(100, 100, 7));
    poll();
    EXPECT_EQ(m_player->getPosition(), Position(99, 99, 7)) << "a player on its own square stays where the server put it";
    setGlobal("player", m_player);
    recordCallbacks("player", { "onDisappear", "onAppear" });

    // The server takes the player off its square and moves the view north without moving it.
    feed(MessageBuilder().u8(0x6C).pos(99, 99, 7).u8(1).u8(0x65).u16(0xFF00 + 3 * 8 - 1));
    EXPECT_EQ(g_map.getCentralPosition(), Position(100, 99, 7));
    poll();
    EXPECT_EQ(m_player->getPosition(), Position(100, 99, 7));
    EXPECT_EQ(takeLog(), "onDisappear; onAppear");
}

TEST_F(SessionTest, LoginMessageFieldsFollowTheVersionAndFeatures)
{
    using F = Zel::GameFeature;
    g_gameConfig.setLastSupportedVersion(1523);
    g_game.setCustomOs(10);
    const uint16_t revision = g_things.getContentRevision();
    const std::string digest = g_things.getAssetHashIdentifier();
    const auto credentials = [](uint32_t account) { return MessageBuilder().u32(account).str("Hero").str("pw"); };
    struct Row
    {
        const char* name;
        uint16_t version;
        std::initializer_list<F> features;
        const char* account;
        const char* extended; // what the script's getLoginExtendedData returns
        MessageBuilder expected;
    };
    const Row rows[] = {
        { "1300: u32 version, version text, content revision", 1300, { F::GameLoginClientVersion, F::GameLoginContentRevision },
          "12345", "",
          MessageBuilder().u8(0x0A).u16(10).u16(1300).u32(1300).str("1300").u16(revision).u8(0).add(credentials(12345)) },
        { "1281: version text, no digest", 1281, {}, "12345", "",
          MessageBuilder().u8(0x0A).u16(10).u16(1281).str("1281").u8(0).add(credentials(12345)) },
        { "1334: the digest replaces the content revision", 1334, { F::GameLoginContentRevision }, "12345", "",
          MessageBuilder().u8(0x0A).u16(10).u16(1334).str("1334").str(digest).u8(0).add(credentials(12345)) },
        { "1280: neither text", 1280, {}, "12345", "", MessageBuilder().u8(0x0A).u16(10).u16(1280).u8(0).add(credentials(12345)) },
        { "preamble byte, account as text, token, challenge", 860,
          { F::GameLoginPreambleByte, F::GameAccountNameAsText, F::GameAuthenticatorToken, F::GameLoginChallenge }, "12345", "",
          MessageBuilder().u8(0x0A).u16(10).u16(860).u8(0).u8(0).str("12345").str("Hero").str("pw").str("tok").u32(0x01020304).u8(9) },
        { "session key replaces account, password and token", 1100, { F::GameSessionKeyLogin, F::GameAuthenticatorToken }, "12345",
          "", MessageBuilder().u8(0x0A).u16(10).u16(1100).u8(0).str("key").str("Hero") },
        { "account with leading blanks", 860, {}, "  42", "", MessageBuilder().u8(0x0A).u16(10).u16(860).u8(0).add(credentials(42)) },
        { "account with trailing letters", 860, {}, "42a", "", MessageBuilder().u8(0x0A).u16(10).u16(860).u8(0).add(credentials(0)) },
        { "empty account", 860, {}, "", "", MessageBuilder().u8(0x0A).u16(10).u16(860).u8(0).add(credentials(0)) },
        { "account past 32 bits", 860, {}, "4294967296", "", MessageBuilder().u8(0x0A).u16(10).u16(860).u8(0).add(credentials(0)) },
        { "extended login data", 860, {}, "7", "ext", MessageBuilder().u8(0x0A).u16(10).u16(860).u8(0).add(credentials(7)).str("ext") },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        useVersion(row.version, row.features);
        g_game.setProtocolVersion(row.version);
        startSession();
        setGlobal("protocol", m_protocol);
        lua(std::string("protocol.getLoginExtendedData = function() return '") + row.extended + "' end return 0");
        m_protocol->login(row.account, "pw", "127.0.0.1", 1, "Hero", "tok", "key");
        m_protocol->sendLoginPacket(0x01020304, 9);
        ASSERT_EQ(sent().size(), 1u);
        EXPECT_EQ(hexOf(sent().front()), hexOf(row.expected.bytes()));
    }

    // The block from the byte before the credentials is padded with zeros to the RSA key size (32 bytes here).
    g_crypt.rsaSetPublicKey(fmt::format("1{}", std::string(77, '0')), "3");
    useVersion(860);
    g_game.setProtocolVersion(860);
    startSession();
    m_protocol->login("7", "pw", "127.0.0.1", 1, "Hero", "", "");
    m_protocol->sendLoginPacket(0, 0);
    g_crypt.rsaSetPublicKey("0", "0");
    ASSERT_EQ(sent().size(), 1u);
    EXPECT_EQ(hexOf(sent().front()), hexOf(MessageBuilder().u8(0x0A).u16(10).u16(860).u8(0).add(credentials(7)).raw(std::string(17, '\0')).bytes()));

    // After the login: checksum with feature 1, sequence numbers with 90; without 63 no encryption,
    // which the log tells.
    useVersion(860, { F::GamePacketChecksum, F::GameSequencedPackets });
    startSession();
    m_protocol->login("7", "pw", "127.0.0.1", 1, "Hero", "", "");
    ASSERT_FALSE(m_protocol->isSequencedPackets());
    clearLines();
    m_protocol->sendLoginPacket(0, 0);
    EXPECT_TRUE(logged("The login message goes in clear: the XTEA session feature is off"));
    EXPECT_TRUE(m_protocol->isChecksumEnabled());
    EXPECT_TRUE(m_protocol->isSequencedPackets());
    EXPECT_FALSE(m_protocol->isXteaEncryptionEnabled());
    g_game.setCustomOs(0);
}

TEST_F(SessionTest, ExtendedOpcodesOpenWithZeroAndAnswerPingsWithTwo)
{
    g_game.enableFeature(Zel::GameExtendedOpcodePing);
    startSession();
    setGlobal("protocol", m_protocol);
    lua("got = {} protocol.onExtendedOpcode = function(...) local a = {...} got[#got + 1] = a[#a - 1] .. ':' .. a[#a] end "
        "return 0");
    clearLines();
    m_protocol->sendPing();
    EXPECT_TRUE(sent().empty());
    EXPECT_TRUE(logged("Unable to send extended opcode 2, extended opcodes are not enabled"));

    feed(MessageBuilder().u8(0x32).u8(1).str("a").u8(0x32).u8(0).str("x").u8(0x32).u8(3).str(""));
    EXPECT_EQ(lua("return table.concat(got, ',')"), "1:a,3:") << "opcode 0 opens the channel and goes to no script";
    m_protocol->sendPing();
    ASSERT_EQ(sent().size(), 1u);
    EXPECT_EQ(sent().front(), std::string("\x32\x02\x00\x00", 4));

    // Opcode 2 is a ping answer (none is outstanding here), never a script's.
    clearLines();
    feed(MessageBuilder().u8(0x32).u8(2).str("p"));
    EXPECT_TRUE(logged("Got an invalid ping from server"));
    EXPECT_EQ(lua("return table.concat(got, ',')"), "1:a,3:");
}

} // namespace
