#pragma once

// Fixtures for the game protocol's tests: a builder of server messages, a protocol whose
// packets are fed straight to its receive path and whose sends are captured, and a fixture
// that checks a message is consumed exactly (a sentinel message follows it and must parse).
//
//   ProtocolTest: feed(MessageBuilder().u8(0x82).u8(light).u8(color)) runs one packet;
//   expectConsumed(message) runs message + sentinel and checks both parsed without a log line;
//   sent() lists the client packets (opcode first, no framing).

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "net/inputmessage.h"
#include "net/outputmessage.h"
#include "protocol/protocolgame.h"
#include "session/game.h"
#include "session/localplayer.h"
#include "support/worldfixture.h"

namespace testsupport {

// The bytes of one or more server messages, little-endian like the wire.
class MessageBuilder
{
public:
    MessageBuilder& u8(int value)
    {
        m_bytes.push_back(static_cast<char>(value & 0xFF));
        return *this;
    }
    MessageBuilder& u16(int value) { return u8(value).u8(value >> 8); }
    MessageBuilder& u32(uint32_t value) { return u16(static_cast<int>(value & 0xFFFF)).u16(static_cast<int>(value >> 16)); }
    MessageBuilder& u64(uint64_t value) { return u32(static_cast<uint32_t>(value)).u32(static_cast<uint32_t>(value >> 32)); }
    MessageBuilder& str(std::string_view text)
    {
        u16(static_cast<int>(text.size()));
        m_bytes.append(text);
        return *this;
    }
    MessageBuilder& pos(int x, int y, int z) { return u16(x).u16(y).u8(z); }
    // A wire double: precision, then the value scaled and offset by 2^31 - 1.
    MessageBuilder& dbl(int precision, int64_t scaled) { return u8(precision).u32(static_cast<uint32_t>(scaled + 2147483647)); }
    MessageBuilder& raw(std::string_view bytes)
    {
        m_bytes.append(bytes);
        return *this;
    }
    MessageBuilder& add(const MessageBuilder& other) { return raw(other.bytes()); }
    const std::string& bytes() const { return m_bytes; }
    size_t size() const { return m_bytes.size(); }

private:
    std::string m_bytes;
};

// A protocol without a transport: packets go straight to onRecv, sends are kept.
class TestProtocolGame : public ProtocolGame
{
public:
    void send(const OutputMessagePtr& message, bool) override { m_sent.push_back(message->getBuffer()); }
    void recv() override { ++m_recvRequests; }
    // "Connected" and the time since the last read follow the test's clock.
    bool isConnected() override { return m_connected; }
    int64_t getElapsedTicksSinceLastRead() override { return m_connected ? g_clock.millis() - m_lastFeedMillis : -1; }

    void feed(const std::string& bytes)
    {
        m_lastFeedMillis = g_clock.millis();
        const auto message = InputMessage::create();
        message->setBuffer(bytes);
        onRecv(message);
    }

    std::vector<std::string> m_sent;
    int m_recvRequests{ 0 };
    bool m_connected{ false };
    int64_t m_lastFeedMillis{ 0 };
};

class ProtocolTest : public WorldTest
{
protected:
    void SetUp() override
    {
        WorldTest::SetUp();
        g_lua.registerClass<TestProtocolGame, ProtocolGame>();
        g_game.setProtocolVersion(860);
        startSession();
    }

    void TearDown() override
    {
        g_game.cancelLogin();
        g_game.resetGameStates();
        // What a session's reset keeps goes back to its starting value for the next test.
        g_game.setWalkMaxSteps(1);
        g_game.setCustomOs(0);
        m_protocol.reset();
        m_player.reset();
        g_game.setProtocolVersion(0);
        WorldTest::TearDown();
    }

    // A fresh session over a fresh protocol (versions and features stay).
    void startSession()
    {
        if (g_game.getProtocolGame())
            g_game.cancelLogin();
        m_protocol = std::make_shared<TestProtocolGame>();
        m_player = std::make_shared<LocalPlayer>();
        g_game.attachSession(m_protocol, m_player);
        m_protocol->setLocalPlayer(m_player);
        // The first packet's size word (feature 61) is not part of these tests.
        m_protocol->feed({});
        m_protocol->m_sent.clear();
    }

    void feed(const MessageBuilder& message) { m_protocol->feed(message.bytes()); }

    // A creature record of client version 860 (type from the id) with outfit 1.
    static MessageBuilder creature(uint32_t id, std::string_view name)
    {
        return MessageBuilder().u16(0x61).u32(0).u32(id).str(name).u8(100).u8(2).u8(1).u8(0).u8(0).u8(0).u8(0).u8(0).u8(215)
            .u16(220).u8(0).u8(0).u8(0);
    }

    // A 3 x 3 view around (x, y, z) at 860; its first square (x - 1, y - 1) holds ground and the
    // player, the rest of the 8 floors is empty.
    static MessageBuilder mapDescription(int x, int y, int z)
    {
        return MessageBuilder().u8(0x64).pos(x, y, z).u16(kind::Ground).add(creature(0x10000001, "hero")).u16(0xFF00 + 71);
    }

    // The sentinel: a bug-report flag message that sets a value nothing else touches.
    static MessageBuilder sentinel() { return MessageBuilder().u8(0x1A).u8(1); }

    // Runs the message and a sentinel in one packet: the message must leave the sentinel
    // intact, and nothing may be logged.
    void expectConsumed(const MessageBuilder& message)
    {
        g_game.setCanReportBugs(false);
        clearLines();
        feed(MessageBuilder().add(message).add(sentinel()));
        EXPECT_TRUE(g_game.canReportBugs()) << "the sentinel after the message was not parsed";
        EXPECT_TRUE(lines().empty()) << (lines().empty() ? "" : lines().front());
    }

    const std::vector<std::string>& sent() const { return m_protocol->m_sent; }

    std::shared_ptr<TestProtocolGame> m_protocol;
    LocalPlayerPtr m_player;
};

} // namespace testsupport
