/*
 * Drives Protocol end to end and compares the frames it sends, the bodies it delivers and the
 * errors it reports. Two transports are used: FakeRelay, which keeps frames in memory, and
 * LoopbackPeer, which talks over a socket on 127.0.0.1. A test sets the version, creates and
 * configures a protocol, connects it, then sends bodies or feeds it frames and polls until
 * TestProtocol has recorded a body or an error. The version and world name are variables read
 * through GameSessionInfo, so the version must be set before connecting. The options given to the
 * protocol must match those used to build the peer's frames.
 */
#include <random>

#include <gtest/gtest.h>

#include "loopback.h"
#include "net/gamesessioninfo.h"
#include "net/neterror.h"
#include "net/relaygateway.h"
#include "scriptapi/network.h"

using namespace nettest;

namespace {

// Read through the callbacks installed in SetUp. The version selects the framing and the world
// name makes up the preamble, so a test assigns the version before it connects.
uint16_t g_version = 1098;
std::string g_world = "Quelra";

// A relay layer in memory: frames sent are kept, frames "received" are handed to the session.
class FakeRelay : public RelayGateway
{
public:
    bool isActive() override { return active; }
    uint32_t addSession(uint16_t port, PacketCallback onPacket, EndCallback onEnd) override
    {
        lastPort = port;
        packetCallback = std::move(onPacket);
        endCallback = std::move(onEnd);
        // Ids start at 1, so lastId == 0 means that no session was ever opened.
        return ++lastId;
    }
    // Records the id and keeps the callbacks, so a test can see which session the protocol gave
    // up.
    void removeSession(uint32_t id) override { removed.push_back(id); }
    // The session id is ignored: frames of all sessions end up in one list, in the order they were
    // sent. The bytes are copied, so they stay available whatever happens to the packet.
    void send(uint32_t, const Packet& frame) override { sent.emplace_back(frame->begin(), frame->end()); }

    // Calls the callback stored by addSession, so a session has to exist first. With several
    // sessions the most recent one receives the frame.
    void deliver(const std::string& frame) { packetCallback(std::make_shared<std::vector<uint8_t>>(frame.begin(), frame.end())); }

    bool active{ false };
    uint32_t lastId{ 0 };
    uint16_t lastPort{ 0 };
    PacketCallback packetCallback;
    EndCallback endCallback;
    std::vector<uint32_t> removed;
    std::vector<std::string> sent;
};

class ProtocolTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        g_version = 1098;
        GameSessionInfo::install([] { return g_version; }, [] { return g_world; });
        RelayGateway::install(&relay);
    }
    void TearDown() override
    {
        // The relay is a member of this fixture and is destroyed with it, so the global pointer to
        // it has to be cleared first.
        RelayGateway::install(nullptr);
        GameSessionInfo::uninstall();
        // The timeout is shared by all connections; a test that shortens it would otherwise affect
        // those that run later.
        Connection::setTimeout(Connection::DEFAULT_TIMEOUT);
    }

    // Applies the options that Protocol has switches for. The fields newer and sequence are not
    // applied: the newer framing follows from g_version, and the sequence number is used by
    // frame() when it builds the peer's side.
    static void configure(Protocol& protocol, const FrameOptions& o)
    {
        if (o.checksum)
            protocol.enableChecksum();
        if (o.sequenced)
            protocol.enabledSequencedPackets();
        if (o.xtea) {
            protocol.enableXteaEncryption();
            protocol.setXteaKey(o.key[0], o.key[1], o.key[2], o.key[3]);
        }
    }

    // A protocol on the in-memory relay.
    std::shared_ptr<TestProtocol> relayProtocol(const FrameOptions& o)
    {
        auto protocol = TestProtocol::make();
        configure(*protocol, o);
        // Connecting through the relay completes inside this call, so the returned protocol can
        // send at once.
        protocol->connect("proxy", 7172);
        relay.sent.clear(); // the preamble of newer versions
        return protocol;
    }

    FakeRelay relay;
};

// One body and the exact frame for it. The frame is used in both directions: as the expected
// output and as the input that must yield the body again.
struct GoldenCase
{
    const char* name;
    uint16_t version;
    FrameOptions options;
    std::string body;
    std::string frame; // hexadecimal
};

TEST_F(ProtocolTest, GoldenFramesBothWays)
{
    // The frames start with a 16-bit size. In the older framing it counts bytes: 05 00 is four
    // bytes of checksum or sequence plus one of body, and 0c 00 is four plus one encrypted block
    // of eight. In the newer framing it counts blocks of eight and leaves the sequence out, hence
    // 01 00.
    const GoldenCase cases[] = {
        { "older, plain", 1098, {}, str({ 0x14 }), "010014" },
        { "older, checksum", 1098, { .checksum = true }, str({ 0x14 }), "05001500150014" },
        { "older, sequenced", 1098, { .sequenced = true }, str({ 0x14 }), "05000000000014" },
        { "older, xtea and checksum", 1098, { .checksum = true, .xtea = true }, str({ 0x14 }), "0c00b403540f96842548388fc89d" },
        { "newer, xtea and sequence", 1405, { .newer = true, .sequenced = true, .xtea = true }, str({ 0x14 }), "0100000000008bd4c6a1d466cd6e" },
        // padding count 6, the body, six zero bytes: one block in clear; received without them
        { "newer, sequence, no xtea", 1405, { .newer = true, .sequenced = true }, str({ 0x14 }), "0100000000000614000000000000" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        g_version = c.version;
        relay.sent.clear();
        const auto protocol = relayProtocol(c.options);
        protocol->sendBody(c.body);
        ASSERT_EQ(relay.sent.size(), 1u);
        EXPECT_EQ(hex(relay.sent[0]), c.frame);

        // The frame just sent is handed back as if it were the peer's. This works because both
        // directions use the same layout and key, and the number 0 is accepted on the first
        // received frame.
        relay.deliver(relay.sent[0]);
        ASSERT_TRUE(pollUntil([&] { return !protocol->bodies.empty(); }));
        EXPECT_EQ(protocol->bodies[0], c.body);
        if (!c.options.xtea && !c.options.newer) {
            EXPECT_EQ(hex(protocol->messages[0]), c.frame) << "a received message keeps its framing fields";
        }
        EXPECT_TRUE(protocol->errors.empty());
        protocol->disconnect();
    }
}

TEST_F(ProtocolTest, NewerFramingPaddingAndBlockCount)
{
    g_version = 1405;
    const FrameOptions o{ .newer = true, .sequenced = true, .xtea = true };
    const auto protocol = relayProtocol(o);
    struct Case
    {
        size_t size;
        int blocks;
        uint8_t padding;
    };
    uint32_t sequence = 0;
    // One count byte, the body and the padding fill whole blocks. Size 7 fits one block exactly,
    // size 8 spills into a second with 7 bytes of padding, and 300 needs 301 + 3 = 304 bytes,
    // which is 38 blocks.
    for (const Case& c : { Case{ 7, 1, 0 }, Case{ 8, 2, 7 }, Case{ 1, 1, 6 }, Case{ 300, 38, 3 } }) {
        relay.sent.clear();
        const std::string body(c.size, 'b');
        protocol->sendBody(body);
        const std::string& f = relay.sent.at(0);
        FrameOptions numbered = o;
        // The protocol numbers its frames from 0, so the reference frame has to carry the same
        // running number or the comparison fails from the second body on.
        numbered.sequence = sequence++;
        EXPECT_EQ(f, frame(body, numbered)) << c.size;
        EXPECT_EQ(uint8_t(f[0]) | uint8_t(f[1]) << 8, c.blocks) << c.size;
        // Cuts off the two size bytes and the four sequence bytes, which are not encrypted. The
        // first byte after decryption is the padding count.
        std::string clear = f.substr(6);
        xtea::decrypt(reinterpret_cast<uint8_t*>(clear.data()), clear.size(), o.key);
        EXPECT_EQ(uint8_t(clear[0]), c.padding) << c.size;
    }
}

TEST_F(ProtocolTest, SequenceNumbersCountFramedPacketsOnly)
{
    g_version = 1200;
    const auto protocol = TestProtocol::make();
    // Version 1200 sends the world name and a line feed on connecting and switches sequencing on
    // by itself; the test never calls configure.
    protocol->connect("proxy", 7172);
    // the preamble went out raw, and sequencing is on from then on
    ASSERT_EQ(relay.sent.size(), 1u);
    EXPECT_EQ(relay.sent[0], "Quelra\n");
    EXPECT_TRUE(protocol->isSequencedPackets());
    protocol->sendBody("a");
    // A raw body is sent without any framing and must not use up a number: the frames around it
    // carry 0 and 1.
    protocol->sendBody("raw", true);
    protocol->sendBody("b");
    ASSERT_EQ(relay.sent.size(), 4u);
    EXPECT_EQ(hex(relay.sent[1]), "050000000000" + hex("a"));
    EXPECT_EQ(relay.sent[2], "raw");
    EXPECT_EQ(hex(relay.sent[3]), "050001000000" + hex("b"));
}

TEST_F(ProtocolTest, CompressedPayloadsInBothInflateModes)
{
    // A body with a long run, a short one and one of 20000 bytes, so compressed pieces of quite
    // different lengths pass through the same protocol.
    const std::string bodies[] = { std::string(1000, 'x') + "end", "second body", std::string(20000, 'q') };
    for (const bool continuous : { false, true }) {
        SCOPED_TRACE(continuous ? "continuous stream" : "stream per message");
        g_version = 1098;
        // The top bit of the sequence number marks the payload as compressed. The low bits hold 5
        // to show that they do not disturb the detection.
        const FrameOptions o{ .sequenced = true, .xtea = true, .sequence = 0x80000005u };
        const auto protocol = relayProtocol(o);
        Deflater deflater;
        for (const auto& body : bodies) {
            // Z_FINISH ends a complete stream for each body. Z_SYNC_FLUSH leaves the stream open,
            // so a later piece may refer back to earlier data and the receiver has to keep its
            // inflater between messages.
            std::string payload = deflater.chunk(body, continuous ? Z_SYNC_FLUSH : Z_FINISH);
            // Drops the trailing 00 00 FF FF from pieces of even length, so marked and unmarked
            // pieces can occur within one stream.
            if (continuous && payload.size() % 2 == 0)
                payload.resize(payload.size() - 4); // the marker is optional; it is added back
            relay.deliver(frame(payload, o));
        }
        ASSERT_TRUE(pollUntil([&] { return protocol->bodies.size() == 3 || !protocol->errors.empty(); }));
        ASSERT_TRUE(protocol->errors.empty()) << protocol->errors[0].message();
        EXPECT_EQ(protocol->bodies[0], bodies[0]);
        EXPECT_EQ(protocol->bodies[1], bodies[1]);
        EXPECT_EQ(protocol->bodies[2], bodies[2]);
        // The protocol is never told the mode. It has to work it out from the data it receives.
        EXPECT_EQ(protocol->getInflateMode(), continuous ? Protocol::InflateMode::Continuous : Protocol::InflateMode::PerMessage);
    }
}

// A compressed body must fit the message behind its framing fields, and the whole message must
// fit its 16-bit size: 65528 bytes behind the older framing's 6 bytes of size and sequence,
// 65527 behind its 8 with XTEA, 65528 behind the newer framing's 7. At the limit the message
// arrives and its size accessors read what it holds; one byte more is reported as too large
// with both sizes, whichever inflate mode the protocol is in or settles on.
TEST_F(ProtocolTest, ABodyLargerThanTheMessageOnceInflatedIsReportedWithBothSizes)
{
    struct Framing
    {
        const char* name;
        uint16_t version;
        FrameOptions options;
        // Largest inflated body that is still accepted; the log message must quote this same
        // number.
        size_t limit;
    };
    const Framing framings[] = {
        { "older, sequenced", 1098, { .sequenced = true, .sequence = 0x80000000u }, 65528 },
        { "older, sequenced and XTEA", 1098, { .sequenced = true, .xtea = true, .sequence = 0x80000000u }, 65527 },
        { "newer", 1405, { .newer = true, .sequenced = true, .xtea = true, .sequence = 0x80000000u }, 65528 },
    };
    struct Case
    {
        const char* name;
        // When false, the large message is also the one from which the mode is worked out, so the
        // limit is tested while the protocol is still undecided.
        bool earlierMessage; // a small compressed message first settles the mode
        bool continuous;
        size_t overLimit;    // the body's size less the limit
    };
    const Case cases[] = {
        { "first message, a stream of its own, at the limit", false, false, 0 },
        { "first message, a stream of its own, one byte over", false, false, 1 },
        { "first message of a continuous stream, one byte over", false, true, 1 },
        { "streams per message, at the limit", true, false, 0 },
        { "streams per message, one byte over", true, false, 1 },
        { "continuous stream, at the limit", true, true, 0 },
        { "continuous stream, one byte over", true, true, 1 },
        { "continuous stream, far over", true, true, 600000 },
    };
    for (const auto& f : framings) {
        for (const auto& c : cases) {
            SCOPED_TRACE(fmt::format("{}: {}", f.name, c.name));
            g_version = f.version;
            LogCapture log;
            const auto protocol = relayProtocol(f.options);
            Deflater deflater;
            // The flush value alone makes the peer's data a stream per message or one continuous
            // stream; the rest of the case is the same for both.
            const int flush = c.continuous ? Z_SYNC_FLUSH : Z_FINISH;
            if (c.earlierMessage) {
                relay.deliver(frame(deflater.chunk(std::string(300, 'e'), flush), f.options));
                ASSERT_TRUE(pollUntil([&] { return !protocol->bodies.empty(); }));
            }
            const size_t size = f.limit + c.overLimit;
            std::string body;
            // The numbers 0 to 96 with their spaces form a pattern of 281 bytes that repeats. It
            // deflates to a small frame, so the limit is met by the inflated size and not by the
            // size of the frame.
            for (size_t i = 0; body.size() < size; ++i)
                body += std::to_string(i % 97) + ' ';
            body.resize(size);
            relay.deliver(frame(deflater.chunk(body, flush), f.options));
            // Counts the earlier message too, if there was one. Errors also end the wait, so a
            // refused message does not have to run into the polling limit.
            ASSERT_TRUE(pollUntil([&] { return protocol->bodies.size() == (c.earlierMessage ? 2u : 1u) || !protocol->errors.empty(); }));
            if (c.overLimit == 0) {
                ASSERT_TRUE(protocol->errors.empty()) << protocol->errors[0].message() << log.all();
                EXPECT_EQ(protocol->bodies.back(), body);
                const auto& sizes = protocol->sizes.back();
                EXPECT_EQ(sizes.message, protocol->messages.back().size()) << "the size accessor reads what the message holds";
                // The framing fields count as read and the inflated body as unread, and together
                // they must account for the whole message. A size that wrapped at 16 bits would
                // break this.
                EXPECT_EQ(sizes.read + sizes.unread, sizes.message);
                EXPECT_EQ(sizes.unread, body.size());
                continue;
            }
            ASSERT_FALSE(protocol->errors.empty());
            EXPECT_EQ(protocol->errors[0], make_error_code(NetError::MessageTooLarge)) << protocol->errors[0].message();
            // The log gives the full inflated size, not just the point where the room ran out. For
            // 600000 bytes over a limit of 65528 it has to say 665528, so counting goes on after
            // the buffer is full.
            EXPECT_TRUE(log.contains(fmt::format("message too large: it decompresses to {} bytes, more than the limit of {} bytes", size, f.limit)))
                << log.all();
            // One refused message must produce a single error line.
            EXPECT_EQ(log.errors.size(), 1u) << log.all();
        }
    }
}

// The newer framing's largest frame, 8191 blocks, carries a body of 65527 bytes and arrives whole;
// a body one byte longer needs 8192 blocks, and the frame is refused by its size field.
TEST_F(ProtocolTest, NewerFramingDeliversItsLargestFrameAndRefusesOneByteMore)
{
    g_version = 1405;
    const FrameOptions o{ .newer = true, .sequenced = true, .xtea = true };
    // 1 + 65527 = 65528 bytes are 8191 blocks without padding. One byte more needs 7 bytes of
    // padding and makes 8192 blocks.
    for (const size_t size : { 65527u, 65528u }) {
        SCOPED_TRACE(size);
        LogCapture log;
        const auto peer = LoopbackPeer::start(LoopbackPeer::Mode::Manual);
        const auto protocol = TestProtocol::make();
        configure(*protocol, o);
        protocol->connect("127.0.0.1", peer->port());
        std::string body(size, 'b');
        // Distinct first and last bytes show up a body that is shifted or cut by one, which a run
        // of equal bytes could hide at its ends.
        body.front() = 'f';
        body.back() = 'l';
        peer->send(frame(body, o));
        ASSERT_TRUE(pollUntil([&] { return !protocol->bodies.empty() || !protocol->errors.empty(); }));
        if (size == 65527u) {
            ASSERT_TRUE(protocol->errors.empty()) << protocol->errors[0].message() << log.all();
            EXPECT_EQ(protocol->bodies[0], body);
            EXPECT_EQ(protocol->sizes[0].message, protocol->messages[0].size());
            EXPECT_EQ(protocol->sizes[0].unread, size);
        } else {
            EXPECT_EQ(protocol->errors[0], make_error_code(NetError::InvalidPacketSize)) << protocol->errors[0].message();
            // The reported size is 8192 * 8 + 4 = 65540: the blocks plus the sequence number. The
            // 16-bit field can still hold 8192, so the check has to be made on the computed size.
            EXPECT_TRUE(log.contains("invalid packet size = 65540")) << log.all();
            EXPECT_TRUE(protocol->bodies.empty());
        }
        protocol->disconnect();
    }
}

// A continuous stream's piece may come without its sync-flush marker; the marker is fed to the
// inflater on its own, so a piece that fills the message to its end still arrives.
TEST_F(ProtocolTest, AnUnmarkedPieceThatFillsTheMessageInflates)
{
    struct Case
    {
        const char* name;
        uint16_t version;
        FrameOptions options;
        // In the older framing 65526 bytes end at 2 + 4 + 2 + 65526 = 65534, counting size,
        // sequence and inner length. Four marker bytes appended there would reach 65538, past the
        // 65536 bytes of the buffer. The newer framing has a one-byte count instead, so its piece
        // can be one byte longer.
        size_t piece; // the compressed piece without its marker
    };
    const Case cases[] = {
        { "older, XTEA", 1098, { .sequenced = true, .xtea = true, .sequence = 0x80000000u }, 65525 },
        { "older, XTEA, largest frame", 1098, { .sequenced = true, .xtea = true, .sequence = 0x80000000u }, 65526 },
        { "newer", 1523, { .newer = true, .sequenced = true, .xtea = true, .sequence = 0x80000000u }, 65526 },
        { "newer, largest frame", 1523, { .newer = true, .sequenced = true, .xtea = true, .sequence = 0x80000000u }, 65527 },
    };
    // A fixed seed gives the same noise on every run. The 70000 bytes are more than the largest
    // body cut from them below.
    std::mt19937 random(66);
    std::string noise(70000, '\0');
    for (char& c : noise)
        c = static_cast<char>(random());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        g_version = c.version;
        LogCapture log;
        const auto peer = LoopbackPeer::start(LoopbackPeer::Mode::Manual);
        const auto protocol = TestProtocol::make();
        configure(*protocol, c.options);
        protocol->connect("127.0.0.1", peer->port());

        // Stored blocks: the piece is the body plus a few bytes of block headers.
        std::unique_ptr<Deflater> deflater;
        std::string body;
        std::string piece;
        // The number of header bytes is not computed but searched for: the body grows from 64
        // bytes below the target until the piece has exactly the wanted length. The assertion
        // stops the search if the body alone would reach it.
        for (size_t size = c.piece - 64; piece.size() != c.piece; ++size) {
            ASSERT_LT(size, c.piece);
            // A new deflater for each attempt, because a used one would continue the stream of the
            // previous attempt. The last one is kept for the second piece.
            deflater = std::make_unique<Deflater>(Z_NO_COMPRESSION);
            body = noise.substr(0, size);
            piece = deflater->chunk(body, Z_SYNC_FLUSH);
            // A sync flush ends with these four bytes. The check makes sure that the marker is
            // what gets cut off, not part of the data.
            ASSERT_EQ(hex(piece.substr(piece.size() - 4)), "0000ffff");
            piece.resize(piece.size() - 4);
        }
        // Continues the same stream. It inflates correctly only if the first piece left the
        // inflater in the right state, its missing marker included.
        std::string second = deflater->chunk("and on", Z_SYNC_FLUSH);
        second.resize(second.size() - 4);

        // Both frames go out in one send, so the second has to be picked up right behind the
        // first.
        peer->send(frame(piece, c.options) + frame(second, c.options));
        ASSERT_TRUE(pollUntil([&] { return protocol->bodies.size() == 2 || !protocol->errors.empty(); }));
        ASSERT_TRUE(protocol->errors.empty()) << protocol->errors[0].message() << log.all();
        EXPECT_EQ(protocol->bodies[0], body);
        EXPECT_EQ(protocol->bodies[1], "and on");
        EXPECT_EQ(protocol->getInflateMode(), Protocol::InflateMode::Continuous);
        protocol->disconnect();
    }
}

TEST_F(ProtocolTest, TopBitAloneMarksCompression)
{
    // The sequence number is not zero but its top bit is clear, so the payload must arrive as it
    // is instead of going to the inflater.
    const FrameOptions o{ .sequenced = true, .sequence = 5 };
    const auto protocol = relayProtocol(o);
    relay.deliver(frame("plain", o));
    ASSERT_TRUE(pollUntil([&] { return !protocol->bodies.empty(); }));
    EXPECT_EQ(protocol->bodies[0], "plain");
}

// A frame around clear text that is already laid out (inner length or padding count first):
// encrypted with the key 1, 2, 3, 4; checksummed (older) or with sequence number 0 (newer).
std::string encryptedFrame(std::string clear, bool newer)
{
    // Works on the parameter's own copy. The length must be a multiple of eight, as XTEA handles
    // whole blocks, and callers pass exactly one.
    xtea::encrypt(reinterpret_cast<uint8_t*>(clear.data()), clear.size(), { 1, 2, 3, 4 });
    std::string out;
    // For one block of eight bytes the newer size field is 1, and the older one is 8 + 4 = 12
    // because it includes the checksum.
    putLE(out, static_cast<uint32_t>(newer ? clear.size() / 8 : clear.size() + 4), 2);
    // The checksum is taken over the encrypted bytes, so it is valid and the receiver gets as far
    // as the bad length inside.
    putLE(out, newer ? 0 : static_cast<uint32_t>(adler32(1, reinterpret_cast<const Bytef*>(clear.data()), static_cast<uInt>(clear.size()))), 4);
    return out + clear;
}

// The bytes a peer sends, with the log text and the error code they must lead to. The bytes come
// from a function, so a case can build a compressed or altered frame in several steps.
struct HostileCase
{
    const char* name;
    uint16_t version;
    FrameOptions options;
    std::function<std::string()> bytes;
    std::string log;
    NetError error;
};

TEST_F(ProtocolTest, HostileFramesAreLoggedAndReported)
{
    const FrameOptions xteaChecksum{ .checksum = true, .xtea = true };
    const FrameOptions newer{ .newer = true, .sequenced = true, .xtea = true };
    const FrameOptions compressed{ .sequenced = true, .sequence = 0x80000000u };
    // The cases fail at successive stages: the size field, the checksum, decryption, the length
    // inside the clear text, then inflating. The block count 00 20 is 8192, so the size comes to
    // 8192 * 8 + 4 = 65540. An inner length of 7 asks for one byte more than the 6 behind it in
    // the block, and a padding count of 8 for one more than the 7 behind it.
    const HostileCase cases[] = {
        { "size zero", 1098, {}, [] { return str({ 0, 0 }); }, "invalid packet size = 0", NetError::InvalidPacketSize },
        { "size past the buffer", 1098, {}, [] { return str({ 0xFF, 0xFF }); }, "invalid packet size = 65535", NetError::InvalidPacketSize },
        { "block count past the buffer", 1405, newer, [] { return str({ 0x00, 0x20 }); }, "invalid packet size = 65540", NetError::InvalidPacketSize },
        { "checksum mismatch", 1098, { .checksum = true },
          [] {
              std::string f = frame("hello", { .checksum = true });
              // Flips the lowest bit of the checksum's first byte, 0x15, which turns it into the
              // 14 seen in the logged header. The logged size of 11 is the two size bytes plus the
              // 09 they announce.
              f[2] ^= 1;
              return f;
          },
          "got a network message with invalid checksum, header: 09 00 14 02 2C 06 , size: 11", NetError::InvalidChecksum },
        { "frame shorter than its checksum", 1098, { .checksum = true }, [] { return str({ 2, 0, 1, 2 }); }, "eof reached", NetError::MalformedMessage },
        { "xtea data not a multiple of 8", 1098, { .xtea = true }, [] { return str({ 5, 0, 1, 2, 3, 4, 5 }); }, "invalid encrypted network message",
          NetError::DecryptionFailed },
        // one byte more than the block holds behind the length field
        { "inner length past the data", 1098, xteaChecksum, [] { return encryptedFrame(str({ 7, 0, 'a', 'b', 'c', 0, 0, 0 }), false); },
          "invalid decrypted network message", NetError::DecryptionFailed },
        // one byte more than the block holds behind the count
        { "padding count past the data", 1405, newer, [] { return encryptedFrame(str({ 8, 'a', 0, 0, 0, 0, 0, 0 }), true); },
          "invalid decrypted network message", NetError::DecryptionFailed },
        { "corrupt deflate stream", 1098, compressed, [] { return frame(str({ 0xFF, 0xFF, 0xFF, 0xFF, 0x01 }), { .sequenced = true, .sequence = 0x80000000u }); },
          "failed to decompress message - ", NetError::DecompressionFailed },
        // a complete stream that holds nothing is no per-message payload; as a sync-flushed piece it is empty
        { "empty deflate stream", 1098, compressed,
          [] {
              Deflater deflater;
              return frame(deflater.chunk("", Z_FINISH), { .sequenced = true, .sequence = 0x80000000u });
          },
          "invalid size of decompressed message - 0", NetError::DecompressionFailed },
        // the limit: the buffer behind the header room of the older framing
        { "deflate output past the buffer", 1098, compressed,
          [] {
              Deflater deflater;
              // The zeros shrink to a small frame that passes the size check, so the failure
              // arises only when the payload is inflated.
              return frame(deflater.chunk(std::string(200000, '\0'), Z_FINISH), { .sequenced = true, .sequence = 0x80000000u });
          },
          "message too large: it decompresses to 200000 bytes, more than the limit of 65528 bytes", NetError::MessageTooLarge },
    };

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        g_version = c.version;
        // A new capture for each case, so a line logged by the previous case cannot satisfy the
        // check.
        LogCapture log;
        const auto peer = LoopbackPeer::start(LoopbackPeer::Mode::Manual);
        const auto protocol = TestProtocol::make();
        configure(*protocol, c.options);
        protocol->connect("127.0.0.1", peer->port());
        // Sent without waiting for the connect callback; the bytes wait in the socket until the
        // protocol starts reading.
        peer->send(c.bytes());
        ASSERT_TRUE(pollUntil([&] { return !protocol->errors.empty(); }));
        EXPECT_EQ(protocol->errors[0], make_error_code(c.error)) << protocol->errors[0].message();
        EXPECT_TRUE(log.contains(c.log)) << log.all();
        EXPECT_TRUE(protocol->bodies.empty());
        EXPECT_FALSE(protocol->isConnected());
        // The peer notices the closing on its own side and possibly later than the error is
        // reported, so this has to be polled as well.
        EXPECT_TRUE(pollUntil([&] { return peer->closedByClient; })) << "the transport is closed";
    }
}

TEST_F(ProtocolTest, BadRelayFrameEndsTheSession)
{
    LogCapture log;
    const auto protocol = relayProtocol({ .checksum = true });
    // The size is right, four checksum bytes plus one of body, but 01 02 03 04 is not the checksum
    // of 05.
    relay.deliver(str({ 5, 0, 1, 2, 3, 4, 5 }));
    ASSERT_TRUE(pollUntil([&] { return !protocol->errors.empty(); }));
    EXPECT_EQ(protocol->errors[0], make_error_code(NetError::InvalidChecksum));
    // The protocol has to give the session back exactly once, or the relay would go on holding
    // callbacks for it.
    EXPECT_EQ(relay.removed, std::vector<uint32_t>{ relay.lastId });
    EXPECT_FALSE(protocol->isConnected());
}

TEST_F(ProtocolTest, PeerClosingMidFrameReportsTheError)
{
    const auto peer = LoopbackPeer::start(LoopbackPeer::Mode::Manual);
    const auto protocol = TestProtocol::make();
    protocol->connect("127.0.0.1", peer->port());
    // The size announces 10 bytes and two follow, so the protocol is still waiting for the rest
    // when the connection closes.
    peer->send(str({ 10, 0, 'a', 'b' })); // a body shorter than its size
    peer->closeAfterSend();
    ASSERT_TRUE(pollUntil([&] { return !protocol->errors.empty(); }));
    // The transport's own error is passed on unchanged, and the two bytes that did arrive must not
    // be delivered as a body.
    EXPECT_EQ(protocol->errors[0], asio::error::eof);
    EXPECT_TRUE(protocol->bodies.empty());
    EXPECT_FALSE(protocol->isConnected());
}

struct ExchangeCase
{
    const char* name;
    uint16_t version;
    FrameOptions options;
};

TEST_F(ProtocolTest, ExchangesFramesWithAnEchoPeerInEveryMode)
{
    const ExchangeCase cases[] = {
        { "older, plain", 1098, {} },
        { "older, checksum", 1098, { .checksum = true } },
        { "older, sequenced without checksum", 1098, { .sequenced = true } },
        { "older, xtea", 1098, { .xtea = true } },
        { "older, xtea and checksum", 1098, { .checksum = true, .xtea = true } },
        { "older, xtea and sequenced", 1098, { .sequenced = true, .xtea = true } },
        { "newer, xtea and checksum", 1405, { .newer = true, .checksum = true, .xtea = true } },
        { "newer, xtea and sequenced", 1405, { .newer = true, .sequenced = true, .xtea = true } },
    };
    // 7 and 8 lie on both sides of a block boundary: with the newer count byte, 7 fills one block
    // exactly and 8 needs a second. The longer bodies cover many blocks.
    const std::string bodies[] = { "a", std::string(7, 'b'), std::string(8, 'c'), std::string(1024, 'd'), std::string(16384, 'e') };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        g_version = c.version;
        const auto peer = LoopbackPeer::start(LoopbackPeer::Mode::Echo);
        // From version 1200 the first bytes are the world name line and not a frame. Echoed back,
        // they would be read as a size field, so the peer has to leave them out. This is set
        // before connecting, while nothing has been received.
        peer->skipPreamble = c.version >= 1200;
        const auto protocol = TestProtocol::make();
        configure(*protocol, c.options);
        protocol->connect("127.0.0.1", peer->port());
        ASSERT_TRUE(pollUntil([&] { return protocol->connects == 1; }));
        EXPECT_TRUE(protocol->isConnected());
        // All bodies are sent without waiting for an echo, so several frames can be under way at
        // once and must still come back whole and in order.
        for (const auto& body : bodies)
            protocol->sendBody(body);
        ASSERT_TRUE(pollUntil([&] { return protocol->bodies.size() == std::size(bodies) || !protocol->errors.empty(); }));
        ASSERT_TRUE(protocol->errors.empty()) << protocol->errors[0].message();
        for (size_t i = 0; i < std::size(bodies); ++i)
            EXPECT_EQ(protocol->bodies[i], bodies[i]) << i;
        // Something has been read by now, so the value is a real time span and not the -1 returned
        // when there is none.
        EXPECT_GE(protocol->getElapsedTicksSinceLastRead(), 0);
        protocol->disconnect();
    }
}

TEST_F(ProtocolTest, DeflatingPeerInBothInflateModes)
{
    for (const bool continuous : { false, true }) {
        SCOPED_TRACE(continuous ? "continuous stream" : "stream per message");
        g_version = 1405;
        const FrameOptions o{ .newer = true, .sequenced = true, .xtea = true, .sequence = 0x80000000u };
        const auto peer = LoopbackPeer::start(LoopbackPeer::Mode::Manual);
        const auto protocol = TestProtocol::make();
        configure(*protocol, o);
        protocol->connect("127.0.0.1", peer->port());
        Deflater deflater;
        std::vector<std::string> sent;
        for (int i = 0; i < 5; ++i) {
            // Bodies of 10, 510, 1010, 1510 and 2010 bytes. The common beginning gives a
            // continuous stream something to refer back to, which a receiver that lost its earlier
            // data could not resolve.
            sent.push_back(fmt::format("message {} ", i) + std::string(500 * i, char('a' + i)));
            peer->send(frame(deflater.chunk(sent.back(), continuous ? Z_SYNC_FLUSH : Z_FINISH), o));
        }
        ASSERT_TRUE(pollUntil([&] { return protocol->bodies.size() == sent.size() || !protocol->errors.empty(); }));
        ASSERT_TRUE(protocol->errors.empty()) << protocol->errors[0].message();
        // Compares the whole list, so order and number of the messages count as well as their
        // contents.
        EXPECT_EQ(protocol->bodies, sent);
        protocol->disconnect();
    }
}

TEST_F(ProtocolTest, PreambleGoesFirstOnANewConnection)
{
    g_version = 1200;
    const auto peer = LoopbackPeer::start(LoopbackPeer::Mode::Silent);
    const auto protocol = TestProtocol::make();
    protocol->connect("127.0.0.1", peer->port());
    ASSERT_TRUE(pollUntil([&] { return protocol->connects == 1; }));
    protocol->sendBody(str({ 0x14 }));
    // Seven bytes of preamble, then a frame of 2 + 4 + 1 = 7 bytes.
    ASSERT_TRUE(pollUntil([&] { return peer->received.size() >= 14; }));
    EXPECT_EQ(hex(peer->received), hex("Quelra\n") + "05000000000014");
    protocol->disconnect();
}

TEST_F(ProtocolTest, TimeOutReachesOnError)
{
    // Set before connecting so that it applies to this connection; TearDown restores the default.
    Connection::setTimeout(std::chrono::milliseconds(100));
    const auto peer = LoopbackPeer::start(LoopbackPeer::Mode::Silent);
    const auto protocol = TestProtocol::make();
    protocol->connect("127.0.0.1", peer->port());
    ASSERT_TRUE(pollUntil([&] { return !protocol->errors.empty(); }));
    // The connection itself succeeded. What times out is the wait for data from a peer that never
    // sends.
    EXPECT_EQ(protocol->connects, 1);
    EXPECT_EQ(protocol->errors[0], asio::error::timed_out);
    EXPECT_FALSE(protocol->isConnected());
    // Nothing was ever received, so there is no last read to measure from.
    EXPECT_EQ(protocol->getElapsedTicksSinceLastRead(), -1);
}

TEST_F(ProtocolTest, ReconnectAfterDisconnect)
{
    const auto protocol = TestProtocol::make();
    EXPECT_EQ(protocol->getElapsedTicksSinceLastRead(), -1);
    // The same protocol object is used twice, while its counters keep running: round 2 expects two
    // connects and two bodies in total.
    for (int round = 1; round <= 2; ++round) {
        const auto peer = LoopbackPeer::start(LoopbackPeer::Mode::Echo);
        protocol->connect("127.0.0.1", peer->port());
        EXPECT_TRUE(protocol->isConnecting());
        ASSERT_TRUE(pollUntil([&] { return protocol->connects == round; })) << "round " << round;
        protocol->sendBody("ping");
        ASSERT_TRUE(pollUntil([&] { return protocol->bodies.size() == size_t(round); }));
        protocol->disconnect();
        EXPECT_FALSE(protocol->isConnected());
    }
}

TEST_F(ProtocolTest, ReconnectWithoutDisconnectKeepsTheNewLink)
{
    const auto first = LoopbackPeer::start(LoopbackPeer::Mode::Manual);
    const auto protocol = TestProtocol::make();
    protocol->connect("127.0.0.1", first->port());
    ASSERT_TRUE(pollUntil([&] { return protocol->connects == 1 && first->accepted; })); // a read is pending

    const auto second = LoopbackPeer::start(LoopbackPeer::Mode::Echo);
    // Replaces a live connection without disconnect() in between. The read pending on the first
    // link must not report its end to the protocol afterwards, as that would look like a failure
    // of the new link.
    protocol->connect("127.0.0.1", second->port());
    ASSERT_TRUE(pollUntil([&] { return protocol->connects == 2; }));
    // The old link ends now; its end of file belongs to no one any more.
    first->close();
    // Seen from the peer, the protocol must have let go of the old socket.
    EXPECT_TRUE(pollUntil([&] { return first->closedByClient; }));

    protocol->sendBody("still here");
    ASSERT_TRUE(pollUntil([&] { return !protocol->bodies.empty(); })) << (protocol->errors.empty() ? "" : protocol->errors[0].message());
    EXPECT_EQ(protocol->bodies[0], "still here");
    // An end of file from the first link would show up here, as errors are recorded whichever link
    // they come from.
    EXPECT_TRUE(protocol->errors.empty());
    EXPECT_TRUE(protocol->isConnected());
}

TEST_F(ProtocolTest, ScriptSizesCannotTakeAMessagePastItsBuffer)
{
    scriptapi::registerNetworkClasses();
    // Each script has to fail. With the body at position 8, a size of 65535 would end at 65543,
    // and a 16-bit value at 65535 needs one byte too many. A size of 65528 ends exactly at 65536,
    // so there the added byte is what fails.
    const char* const scripts[] = {
        "local m = OutputMessage.create() m:setMessageSize(65535) return m:getBuffer()",
        "local m = OutputMessage.create() m:setMessageSize(-1)",
        "local m = OutputMessage.create() m:setWritePos(70000)",
        "local m = OutputMessage.create() m:setWritePos(65535) m:addU16(1)",
        "local m = OutputMessage.create() m:setMessageSize(65528) m:addU8(1)",
    };
    for (const char* script : scripts) {
        // pcall turns the error into a first result of false. One result is requested, so that
        // status is the value popped below.
        g_lua.loadBuffer(std::string("return pcall(function() ") + script + " end)", "sizes");
        g_lua.safeCall(0, 1);
        EXPECT_FALSE(g_lua.popBoolean()) << script;
    }

    // Framing a message whose size a script stretched to the end of the buffer: the encryption
    // would run past it. Refused, and nothing leaves.
    const auto peer = LoopbackPeer::start(LoopbackPeer::Mode::Silent);
    const auto protocol = TestProtocol::make();
    configure(*protocol, FrameOptions{ .checksum = true, .xtea = true });
    protocol->connect("127.0.0.1", peer->port());
    ASSERT_TRUE(pollUntil([&] { return protocol->connects == 1 && peer->accepted; }));
    const auto message = OutputMessage::create();
    // The message ends exactly where the buffer does, which leaves no room for the padding that
    // encryption needs.
    message->setMessageSize(OutputMessage::BUFFER_MAXSIZE - message->getHeaderPos());
    EXPECT_THROW(protocol->send(message), stdext::exception);
    protocol->sendBody("after");
    ASSERT_TRUE(pollUntil([&] { return !peer->received.empty(); }));
    // Gives stray bytes of the refused message time to arrive before the exact comparison.
    pollFor(std::chrono::milliseconds(20));
    // Equality over everything received shows that no part of the refused message went out ahead
    // of the valid frame.
    EXPECT_EQ(peer->received, frame("after", FrameOptions{ .checksum = true, .xtea = true }));
}

TEST_F(ProtocolTest, ReleasedProtocolClosesItsPendingConnection)
{
    const auto peer = LoopbackPeer::start(LoopbackPeer::Mode::Silent);
    std::weak_ptr<TestProtocol> weak;
    {
        const auto protocol = TestProtocol::make();
        protocol->connect("127.0.0.1", peer->port());
        weak = protocol;
    }
    // The pending connect must not own the protocol: once the last outside reference is gone it is
    // released at once, without any polling.
    EXPECT_TRUE(weak.expired());
    pollFor(std::chrono::milliseconds(50)); // the cancelled completions find nothing to call
}

// A protocol that nobody keeps after it started reading still gets its frames, and is released
// once its connection ends, however it ends.
TEST_F(ProtocolTest, AReadingProtocolLivesUntilItsConnectionEnds)
{
    enum class End
    {
        PeerCloses,
        Disconnect,
    };
    for (const End end : { End::PeerCloses, End::Disconnect }) {
        SCOPED_TRACE(static_cast<int>(end));
        const auto peer = LoopbackPeer::start(LoopbackPeer::Mode::Manual);
        std::weak_ptr<TestProtocol> weak;
        {
            const auto protocol = TestProtocol::make();
            protocol->connect("127.0.0.1", peer->port());
            ASSERT_TRUE(pollUntil([&] { return protocol->connects == 1 && peer->accepted; }));
            // The only reference outside the connection ends with this block; from here on the
            // pending read has to keep the protocol alive.
            weak = protocol;
        }
        peer->send(frame("hello", {}));
        // Tests expired() first so that lock() is not dereferenced after a release. An early
        // release then ends the wait and is reported by the assertion below.
        ASSERT_TRUE(pollUntil([&] { return weak.expired() || weak.lock()->bodies.size() == 1; }));
        ASSERT_FALSE(weak.expired()) << "released while it was reading";
        EXPECT_EQ(weak.lock()->bodies[0], "hello");

        if (end == End::PeerCloses)
            peer->close();
        else
            weak.lock()->disconnect();
        // Polled, since the reference goes away when the ended read completes and not necessarily
        // within disconnect().
        EXPECT_TRUE(pollUntil([&] { return weak.expired(); })) << "the ended connection still holds the protocol";
    }
}

TEST_F(ProtocolTest, RelayPathSelection)
{
    // "127.0.0.1" takes the relay only while it is active
    relay.active = false;
    const auto peer = LoopbackPeer::start(LoopbackPeer::Mode::Silent);
    const auto direct = TestProtocol::make();
    direct->connect("127.0.0.1", peer->port());
    // Still 0, so addSession was not called and the connection went directly to the socket.
    EXPECT_EQ(relay.lastId, 0u);
    EXPECT_TRUE(direct->isConnecting());

    relay.active = true;
    const auto relayed = TestProtocol::make();
    relayed->connect("127.0.0.1", 7172);
    // Checked without polling on purpose. Over a socket, the other tests have to wait for this
    // callback.
    EXPECT_EQ(relayed->connects, 1) << "onConnect runs before connect returns";
    EXPECT_EQ(relay.lastPort, 7172);
    EXPECT_TRUE(relayed->isConnected());
    EXPECT_FALSE(relayed->isConnecting());
    EXPECT_EQ(relayed->getElapsedTicksSinceLastRead(), -1);

    // Ends the session from the relay's side. The error is polled for afterwards, so the test does
    // not rely on it being reported within this call.
    relay.endCallback(asio::error::make_error_code(asio::error::eof));
    ASSERT_TRUE(pollUntil([&] { return !relayed->errors.empty(); }));
    EXPECT_EQ(relayed->errors[0], asio::error::eof);
    EXPECT_FALSE(relayed->isConnected());
    direct->disconnect();
}

TEST_F(ProtocolTest, ScriptCallbacksReceiveTheirArguments)
{
    // Binds the two methods that the script callbacks below call on their arguments.
    g_lua.bindClassMemberFunction<Protocol>("recv", &Protocol::recv);
    g_lua.bindClassMemberFunction<InputMessage>("getUnreadSize", &InputMessage::getUnreadSize);
    // Evaluates the code to a function and stores it as a field of the protocol's script object,
    // where the callbacks are looked up by name.
    const auto setField = [](Protocol& protocol, std::string_view name, std::string_view code) {
        g_lua.evaluateExpression(code);
        protocol.luaSetField(name);
    };
    // An unset variable has to read as an empty string, since the polls below wait for a text that
    // is not empty.
    const auto global = [](std::string_view name) {
        g_lua.getGlobal(name);
        return g_lua.popString();
    };

    // The script state is shared between tests, so values left over from an earlier run are
    // cleared before they can satisfy a check.
    g_lua.runBuffer("connected, received, failure = nil, nil, nil", "reset");
    const auto protocol = Protocol::create();
    // The callback asks for the first message with self:recv(). It runs before connect() returns,
    // so the frame can be delivered right after that.
    setField(*protocol, "onConnect", "function(self) connected = 'yes'; self:recv() end");
    setField(*protocol, "onRecv", "function(self, msg) received = tostring(msg:getUnreadSize()) end");
    setField(*protocol, "onError", "function(self, text, code) failure = text .. ' ' .. code end");

    protocol->connect("proxy", 7172);
    EXPECT_EQ(global("connected"), "yes");
    // A size of 3 and three bytes of body. The callback sees 3 unread bytes, so the size field has
    // already been consumed.
    relay.deliver(str({ 3, 0, 'a', 'b', 'c' }));
    ASSERT_TRUE(pollUntil([&] { return !global("received").empty(); }));
    EXPECT_EQ(global("received"), "3");

    relay.endCallback(asio::error::make_error_code(asio::error::eof));
    ASSERT_TRUE(pollUntil([&] { return !global("failure").empty(); }));
    // The script gets the error as its text and its number; asio's end-of-file error has the value
    // 2.
    EXPECT_EQ(global("failure"), "End of file 2");
    EXPECT_FALSE(protocol->isConnected());
}

} // namespace
