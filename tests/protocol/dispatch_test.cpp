#include <algorithm>
#include <array>
#include <fstream>
#include <iterator>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "protocol/messagemodes.h"
#include "support/protocolharness.h"

using testsupport::MessageBuilder;

namespace {

class DispatchTest : public testsupport::ProtocolTest
{};

TEST(MessageModes, TranslatesByVersionBand)
{
    struct Case
    {
        int version;
        int mode;
        int server;
    };
    const Case cases[] = {
        { 739, 1, 255 }, { 760, 4, 4 },   { 760, 6, 255 },  { 1036, 10, 10 }, { 1036, 11, 12 }, { 1041, 38, 49 },
        { 1041, 51, 10 }, { 1041, 41, 255 }, { 1100, 50, 20 }, { 1100, 19, 21 }, { 1100, 57, 255 }, { 1523, 56, 52 },
        // Each band's lower bound against the version just below it.
        { 740, 7, 5 },    { 839, 4, 4 },    { 840, 4, 6 },    { 840, 51, 5 },   { 860, 8, 15 },   { 861, 8, 12 },
        { 861, 10, 5 },   { 899, 9, 255 },  { 900, 9, 9 },    { 1035, 11, 11 }, { 1040, 10, 10 }, { 1041, 10, 11 },
        { 1041, 40, 41 }, { 1054, 19, 20 }, { 1055, 19, 21 }, { 1055, 42, 44 }, { 1055, 52, 48 },
        // The odd entries of the later bands.
        { 1041, 39, 40 }, { 1055, 51, 10 }, { 1055, 50, 20 },
    };
    for (const auto& c : cases) {
        Proto::buildMessageModesMap(c.version);
        EXPECT_EQ(Proto::translateMessageModeToServer(static_cast<Zel::MessageMode>(c.mode)), c.server)
            << "version " << c.version << " mode " << c.mode;
    }
    // The number of modes each band maps.
    for (const auto& [version, entries] : { std::pair{ 739, 0 }, { 740, 25 }, { 840, 28 }, { 861, 25 }, { 900, 43 }, { 1036, 43 },
                                            { 1041, 42 }, { 1055, 50 } }) {
        Proto::buildMessageModesMap(version);
        int mapped = 0;
        for (int mode = 0; mode <= 56; ++mode)
            mapped += Proto::translateMessageModeToServer(static_cast<Zel::MessageMode>(mode)) != 255;
        EXPECT_EQ(mapped, entries) << "version " << version;
    }
    Proto::buildMessageModesMap(1055);
    EXPECT_EQ(Proto::translateMessageModeFromServer(52), 56) << "the last mode is found too";
    Proto::buildMessageModesMap(1036);
    EXPECT_EQ(Proto::translateMessageModeFromServer(11), 255);
    Proto::buildMessageModesMap(1100);
    for (int server : { 45, 46, 47 })
        EXPECT_EQ(Proto::translateMessageModeFromServer(static_cast<uint8_t>(server)), 255);
    Proto::buildMessageModesMap(760);
    Proto::buildMessageModesMap(1100);
    EXPECT_EQ(Proto::translateMessageModeFromServer(21), 19);
    EXPECT_EQ(Proto::translateMessageModeToServer(static_cast<Zel::MessageMode>(47)), 255) << "760's entries are gone";
    // 760 leaves modes without an entry; no mode answers to the byte 255.
    Proto::buildMessageModesMap(760);
    EXPECT_EQ(Proto::translateMessageModeFromServer(255), 255);
}

// The three bands that are not a shift of the client modes, mode by mode (-1: no entry), both ways.
TEST(MessageModes, OldBandsTranslateEveryModeBothWays)
{
    struct Band
    {
        int version;
        std::array<int, 57> server;
    };
    const Band bands[] = {
        { 740, { 0,  1,  2,  3,  4,  4,  -1, 5,  12, -1, -1, -1, 9,  10, 11, 11, 20, 18, 19, 23, 22, -1, -1, -1, -1, -1, -1, -1, 21,
                 -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 17, 16, 25, 24, 6,  7,  8,  -1, -1, -1, -1, -1, -1, -1 } },
        { 840, { 0,  1,  2,  3,  6,  6,  8,  7,  15, -1, -1, 4,  12, 13, 14, 14, 23, 21, 22, 26, 25, -1, -1, -1, -1, -1, -1, -1, 24,
                 -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 20, 19, 18, 27, 9,  10, 11, -1, 5,  -1, -1, -1, -1, -1 } },
        { 861, { 0,  1,  2,  3,  6,  6,  8,  7,  12, -1, 5,  4,  9,  10, 11, 11, 17, 15, 16, 20, 19, -1, -1, -1, -1, -1, -1, -1, 18,
                 -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 14, 13, 22, 21, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1 } },
    };
    for (const Band& band : bands) {
        Proto::buildMessageModesMap(band.version);
        for (int mode = 0; mode <= 56; ++mode) {
            SCOPED_TRACE(fmt::format("version {} mode {}", band.version, mode));
            const int server = band.server[static_cast<size_t>(mode)];
            EXPECT_EQ(Proto::translateMessageModeToServer(static_cast<Zel::MessageMode>(mode)), server < 0 ? 255 : server);
            if (server < 0)
                continue;
            // Modes 4 and 5, and 14 and 15, share a byte: it comes back as one of the two.
            const int back = Proto::translateMessageModeFromServer(static_cast<uint8_t>(server));
            ASSERT_LE(back, 56);
            EXPECT_EQ(band.server[static_cast<size_t>(back)], server);
            if (std::count(band.server.begin(), band.server.end(), server) == 1) {
                EXPECT_EQ(back, mode);
            }
        }
    }
}

TEST_F(DispatchTest, LoginMessageIsConsumedInEveryBranch)
{
    expectConsumed(MessageBuilder().u8(0x17).u32(0x10000001).u16(50).u8(1));
    EXPECT_EQ(m_player->getId(), 0x10000001u);

    useVersion(1281, { Zel::GameSpeedFormula, Zel::GameStoreInitOnLogin, Zel::GameExtraCoinBalance });
    g_gameConfig.setLastSupportedVersion(1523);
    startSession();
    expectConsumed(MessageBuilder()
                       .u8(0x17)
                       .u32(7)
                       .u16(40)
                       .dbl(3, 857360)
                       .dbl(3, 261290)
                       .dbl(3, -4795010)
                       .u8(0)
                       .u8(0)
                       .u8(0)
                       .str("store")
                       .u16(25)
                       .u8(1)
                       .u8(0));
    EXPECT_EQ(g_game.getServerBeat(), 40);
    EXPECT_TRUE(g_game.canExivaOptions());
    EXPECT_NEAR(Creature::speedA, 857.36, 1e-9);
}

TEST_F(DispatchTest, VersionBoundariesDecideTheLengthOfSessionMessages)
{
    const auto login = [](int extraBytes) {
        MessageBuilder message = MessageBuilder().u8(0x17).u32(0x10000001).u16(50).u8(1);
        for (int i = 0; i < extraBytes; ++i)
            message.u8(0);
        return message;
    };
    const struct
    {
        uint16_t version;
        MessageBuilder message;
    } cases[] = {
        // Gamemaster flags: 32 up to 839, 23 up to 849, 20 below 1200, then one string.
        { 839, MessageBuilder().u8(0x0B).raw(std::string(32, '\1')) },
        { 840, MessageBuilder().u8(0x0B).raw(std::string(23, '\1')) },
        { 849, MessageBuilder().u8(0x0B).raw(std::string(23, '\1')) },
        { 850, MessageBuilder().u8(0x0B).raw(std::string(20, '\1')) },
        { 1199, MessageBuilder().u8(0x0B).raw(std::string(20, '\1')) },
        { 1200, MessageBuilder().u8(0x0B).str("gm") },
        // 0x84: an animated text (position, colour, text) below 1320, then the removal of an effect.
        { 1319, MessageBuilder().u8(0x84).pos(100, 100, 7).u8(1).str("hi") },
        { 1320, MessageBuilder().u8(0x84).pos(100, 100, 7).u8(1) },
        // Login: one unused byte from 1054, a second from 1058.
        { 1053, login(0) },
        { 1054, login(1) },
        { 1058, login(2) },
        // Login error: a trailing byte from 1523.
        { 1522, MessageBuilder().u8(0x14).str("no") },
        { 1523, MessageBuilder().u8(0x14).str("no").u8(4) },
        // From 1281 0x86 holds the item classes, 0x87 opens the forge, 0x8A carries the forge's result.
        { 1281, MessageBuilder().u8(0x86).u8(0).raw(std::string(11, '\0')) },
        { 1281, MessageBuilder().u8(0x87).u16(0).u16(0).u8(0).u8(0).u16(5) },
        { 1281, MessageBuilder().u8(0x8A).u8(1).u8(0).u8(1).u16(100).u8(0).u16(200).u8(0).u8(0) },
        { 1280, MessageBuilder().u8(0x8A) },
        // The client check: a u32 count of bytes.
        { 1281, MessageBuilder().u8(0x63).u32(2).u8(9).u8(9) },
    };
    g_gameConfig.setLastSupportedVersion(1523);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.version);
        if (g_game.isOnline())
            g_game.processGameEnd();
        useVersion(c.version);
        startSession();
        expectConsumed(c.message);
    }
}

// Messages whose length hangs on the version or a feature, each checked at the end of a packet or
// before the next message.
TEST_F(DispatchTest, SessionMessagesReadWhatTheServerSent)
{
    g_gameConfig.setLastSupportedVersion(1523);
    // The login error's trailing byte is read only when there is one.
    useVersion(1523);
    startSession();
    clearLines();
    feed(MessageBuilder().u8(0x14).str("no"));
    EXPECT_TRUE(lines().empty()) << lines().front();

    // From 1405 the login challenge carries one more byte (here an opcode nothing handles).
    for (const uint16_t version : { 1404, 1405 }) {
        SCOPED_TRACE(version);
        useVersion(version);
        startSession();
        m_protocol->sendLoginPacket(0, 0);
        g_game.setCanReportBugs(false);
        MessageBuilder challenge = MessageBuilder().u8(0x1F).u32(0x01020304).u8(9);
        if (version >= 1405)
            challenge.u8(0x0C);
        feed(challenge.add(sentinel()));
        EXPECT_TRUE(g_game.canReportBugs()) << "the sentinel after the challenge was not parsed";
    }

    (void)lines(); // the logins' warnings arrive through the dispatcher
    clearLines();

    // The login keeps its bug-report flag; with feature 111 it has none.
    useVersion(860);
    startSession();
    g_game.setCanReportBugs(false);
    feed(MessageBuilder().u8(0x17).u32(0x10000001).u16(50).u8(2));
    EXPECT_TRUE(g_game.canReportBugs()) << "any non-zero flag allows reports";
    useVersion(860, { Zel::GameNoBugReportFlag });
    startSession();
    expectConsumed(MessageBuilder().u8(0x17).u32(0x10000001).u16(50));
    EXPECT_EQ(m_player->getId(), 0x10000001u);

    // The bug-report message: any non-zero byte allows reports.
    useVersion(860);
    startSession();
    g_game.setCanReportBugs(false);
    feed(MessageBuilder().u8(0x1A).u8(2));
    EXPECT_TRUE(g_game.canReportBugs());

    // The store's address and package size reach the script in that order.
    lua("g_game.onStoreInit = function(a, b) store = tostring(a) .. ' ' .. tostring(b) end return 0");
    useVersion(1100, { Zel::GameStoreInitOnLogin });
    startSession();
    expectConsumed(MessageBuilder().u8(0x17).u32(7).u16(50).u8(1).u8(0).u8(0).str("https://store").u16(25));
    EXPECT_EQ(lua("return store"), "https://store 25");
}

// Without feature 24 the server pings with 0x1E and the client answers.
TEST_F(DispatchTest, WithoutClientPingsTheServerPingsWith0x1E)
{
    expectConsumed(MessageBuilder().u8(0x1E));
    ASSERT_EQ(sent().size(), 1u);
    EXPECT_EQ(sent()[0], std::string("\x1E", 1));
}

// A message cut short goes to packet.log in the write directory.
TEST_F(DispatchTest, AParseFailureIsWrittenToThePacketLog)
{
    ASSERT_TRUE(g_resources.setWriteDir(folder().string()));
    feed(MessageBuilder().u8(0x1A));
    std::ifstream in(folder() / "packet.log");
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text.rfind("[EXCEPTION] 0 unread bytes at pos: 9, protocol: 860, current: 0x1A (26), prev: 0x-1 (-1), error: ", 0), 0u)
        << text;
}

// The session rebuilds the mode table whenever its protocol version is set, also to the same one.
TEST_F(DispatchTest, SettingTheProtocolVersionRebuildsTheModeTable)
{
    Proto::buildMessageModesMap(1100);
    g_game.setProtocolVersion(860);
    EXPECT_EQ(Proto::translateMessageModeToServer(static_cast<Zel::MessageMode>(8)), 15);
    EXPECT_EQ(Proto::translateMessageModeFromServer(8), 6);
}

// Every packet counts, empty or not, and the next one is asked for.
TEST_F(DispatchTest, EveryPacketIsCountedAndTheNextOneRequested)
{
    const uint32_t packets = g_game.getRecivedPacketsCount();
    const uint32_t bytes = g_game.getRecivedPacketsSize();
    const int requests = m_protocol->m_recvRequests;
    feed(MessageBuilder());
    feed(MessageBuilder().add(sentinel()).add(sentinel()));
    EXPECT_EQ(g_game.getRecivedPacketsCount(), packets + 2);
    EXPECT_EQ(g_game.getRecivedPacketsSize(), bytes + 4);
    EXPECT_EQ(m_protocol->m_recvRequests, requests + 2);
}

// A script sees each message first: a true answer consumes it (its handler does not run and it
// is no previous opcode), any other answer hands the message to its handler from its first field.
TEST_F(DispatchTest, ScriptsMayTakeOverAMessage)
{
    g_lua.registerClass<InputMessage>();
    g_lua.bindClassMemberFunction<InputMessage>("getU8", &InputMessage::getU8);
    setGlobal("protocol", std::static_pointer_cast<ProtocolGame>(m_protocol));
    lua("protocol.onOpcode = function(self, opcode, msg) return opcode == 0x1A and msg:getU8() == 7 end return 0");
    g_game.setCanReportBugs(false);
    clearLines();
    feed(MessageBuilder().u8(0x1A).u8(7).u8(0x0C).u8(0xAB));
    EXPECT_FALSE(g_game.canReportBugs()) << "the consumed message reached its handler";
    ASSERT_EQ(lines().size(), 1u);
    EXPECT_EQ(lines()[0], "[860] Unhandled opcode 0x0C (12) with 1 unread bytes; previous opcode: 0x-1 (-1); next bytes: AB ");
    // The script reads the flag and answers false: the handler reads it again.
    expectConsumed(MessageBuilder());
}

// A first packet that carries a size word (feature 61) is parsed only when the word matches
// what follows it; a mismatch stops the connection. Later packets carry no size word.
TEST_F(DispatchTest, TheFirstPacketsSizeWordMustMatch)
{
    useVersion(860, { Zel::GameFirstPacketSize });
    for (const auto& [size, parsed] : { std::pair{ 3, false }, { 2, true } }) {
        SCOPED_TRACE(size);
        g_game.cancelLogin();
        m_protocol = std::make_shared<testsupport::TestProtocolGame>();
        g_game.attachSession(m_protocol, m_player);
        m_protocol->setLocalPlayer(m_player);
        g_game.setCanReportBugs(false);
        feed(MessageBuilder().u16(size).add(sentinel()));
        EXPECT_EQ(g_game.canReportBugs(), parsed);
        EXPECT_EQ(m_protocol->m_recvRequests, parsed ? 1 : 0);
    }
    // The next packet has no size word.
    g_game.setCanReportBugs(false);
    feed(sentinel());
    EXPECT_TRUE(g_game.canReportBugs());
}

TEST_F(DispatchTest, UnhandledOpcodeLogsAndDropsTheRest)
{
    feed(MessageBuilder().u8(0x0C).u8(0xAB).u8(0xCD).add(sentinel()));
    ASSERT_EQ(lines().size(), 1u);
    EXPECT_EQ(lines()[0], "[860] Unhandled opcode 0x0C (12) with 4 unread bytes; previous opcode: 0x-1 (-1); next "
                          "bytes: AB CD 1A 01 ");

    // After a handled message: that opcode is the previous one; at most 32 bytes are shown. A new
    // session, as its log sums up further lines of the same shape.
    startSession();
    clearLines();
    std::string next;
    for (int i = 0; i < 40; ++i)
        next.push_back(static_cast<char>(i));
    feed(MessageBuilder().add(sentinel()).u8(0x0C).raw(next));
    ASSERT_EQ(lines().size(), 1u);
    EXPECT_EQ(lines()[0], "[860] Unhandled opcode 0x0C (12) with 40 unread bytes; previous opcode: 0x1A (26); next bytes: "
                          "00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10 11 12 13 14 15 16 17 18 19 1A 1B 1C 1D 1E 1F ");
}
}
