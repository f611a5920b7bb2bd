/*
 * Checks how InputMessage and OutputMessage lay bytes out in a fixed 65536-byte buffer:
 * little-endian fields, framing fields in front of the body, size limits, checksums and RSA
 * blocks. Most tests fill a message from literal bytes or write into one, then compare values,
 * sizes and error texts. The room kept in front of the body depends on the protocol version, which
 * the messages obtain through GameSessionInfo. The fixture therefore installs that source before a
 * test creates a message and removes it afterwards. Refused operations are also checked for what
 * they leave behind, such as an unchanged position or size.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/gamesessioninfo.h"
#include "net/inputmessage.h"
#include "net/outputmessage.h"
#include "runtime/crypt.h"

namespace {

// The callback installed in SetUp reads this variable when it is called, so a test can switch
// versions in the middle by assigning to it.
uint16_t g_messageVersion = 1098;

class MessageTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Tests assign other versions, so the value is put back to 1098 here; without this a test
        // would depend on which one ran before it.
        g_messageVersion = 1098;
        GameSessionInfo::install([] { return g_messageVersion; }, [] { return std::string(); });
    }
    void TearDown() override { GameSessionInfo::uninstall(); }
};

// Takes ints so that values such as 0xFE can be listed without a narrowing error; the cast then
// keeps the low eight bits.
std::string bytes(std::initializer_list<int> values)
{
    std::string out;
    for (int v : values)
        out.push_back(static_cast<char>(v));
    return out;
}

// Turns a throw into a comparable text. An empty result means that nothing was thrown, which some
// tests expect explicitly; exceptions of other types pass through and fail the test.
template<typename F>
std::string errorOf(F&& f)
{
    try {
        f();
    } catch (const stdext::exception& e) {
        return e.what();
    }
    return {};
}

TEST_F(MessageTest, NewInputMessageIsAtEof)
{
    const auto msg = InputMessage::create();
    EXPECT_TRUE(msg->eof());
    EXPECT_EQ(msg->getUnreadSize(), 0);
    EXPECT_EQ(errorOf([&] { msg->getU8(); }), "InputMessage eof reached");
}

TEST_F(MessageTest, InputReadsLittleEndianAndKeepsPositionOnFailure)
{
    const auto msg = InputMessage::create();
    // The layout is one byte, a 16-bit value, a 32-bit value, then a string as a 16-bit length 3
    // and its characters: 1 + 2 + 4 = 7 bytes before the string and 12 in total. Peeks must return
    // the same value as the read that follows them.
    msg->setBuffer(bytes({ 0x61, 0x34, 0x12, 0x78, 0x56, 0x34, 0x12, 0x03, 0x00, 'a', 'b', 'c' }));
    EXPECT_FALSE(msg->eof());
    EXPECT_EQ(msg->peekU8(), 0x61);
    EXPECT_EQ(msg->getU8(), 0x61);
    EXPECT_EQ(msg->peekU16(), 0x1234);
    EXPECT_EQ(msg->getU16(), 0x1234);
    EXPECT_EQ(msg->peekU32(), 0x12345678u);
    EXPECT_EQ(msg->getU32(), 0x12345678u);
    EXPECT_EQ(msg->getReadSize(), 7);
    EXPECT_EQ(msg->getString(), "abc");
    EXPECT_TRUE(msg->eof());
    EXPECT_EQ(errorOf([&] { msg->getU64(); }), "InputMessage eof reached");
    EXPECT_EQ(msg->getReadSize(), 12);

    msg->setBuffer(bytes({ 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF }));
    EXPECT_EQ(msg->get64(), -2) << "signed, all eight bytes";

    msg->setBuffer("abc");
    EXPECT_EQ(msg->getBuffer(), "abc");
    // Three bytes are left and four are needed. The read must fail as a whole instead of consuming
    // what is there.
    EXPECT_EQ(errorOf([&] { msg->getU32(); }), "InputMessage eof reached");
    EXPECT_EQ(msg->getU8(), 'a') << "a failed read leaves the position where it was";
}

// Unlike a failed number read, a failed string read moves the position: the length 5 is consumed
// before the missing characters are noticed, so the two bytes 'a' and 'b' remain unread.
TEST_F(MessageTest, StringRunningPastTheEndConsumesItsLength)
{
    const auto msg = InputMessage::create();
    msg->setBuffer(bytes({ 0x05, 0x00, 'a', 'b' }));
    EXPECT_EQ(errorOf([&] { msg->getString(); }), "InputMessage eof reached");
    EXPECT_EQ(msg->getUnreadSize(), 2);
}

TEST_F(MessageTest, SkipPastTheEndAndPeekBytes)
{
    const auto msg = InputMessage::create();
    msg->setBuffer("xyz");
    // Peeking is clamped to what is unread, so 100 yields three bytes and a negative count yields
    // none, without an error.
    EXPECT_EQ(msg->peekBytes(100), (std::vector<uint8_t>{ 'x', 'y', 'z' }));
    EXPECT_TRUE(msg->peekBytes(-1).empty());
    // Skipping is not refused at the end as reads are. The position may pass the message end, and
    // the unread size must then read 0 instead of wrapping around to a large unsigned value.
    msg->skipBytes(10);
    EXPECT_TRUE(msg->eof());
    EXPECT_EQ(msg->getUnreadSize(), 0);
    EXPECT_TRUE(msg->peekBytes(5).empty());
    EXPECT_EQ(errorOf([&] { msg->getU8(); }), "InputMessage eof reached");
    // A skip cannot carry reads beyond the buffer.
    msg->skipBytes(65535);
    msg->skipBytes(65535);
    EXPECT_FALSE(msg->canRead(1));
}

// A scaled decimal is one byte with the number of decimal places and a 32-bit value offset by
// 0x7FFFFFFF. With 2 places, 0x7FFFFFFF + 1234 gives 1234 / 100 = 12.34, and the offset itself
// gives 0.
TEST_F(MessageTest, ScaledDecimal)
{
    struct Case
    {
        uint32_t raw;
        uint8_t places;
        double expected;
    };
    for (const Case& c : { Case{ 0x7FFFFFFFu + 1234, 2, 12.34 }, Case{ 0x7FFFFFFFu - 1234, 2, -12.34 }, Case{ 0x7FFFFFFFu, 3, 0.0 } }) {
        const auto msg = InputMessage::create();
        std::string data(1, static_cast<char>(c.places));
        // Appends the raw value from its lowest byte up, the order in which the message reads it.
        for (int i = 0; i < 4; ++i)
            data.push_back(static_cast<char>(c.raw >> (8 * i)));
        msg->setBuffer(data);
        EXPECT_DOUBLE_EQ(msg->getDouble(), c.expected) << c.raw;
    }
}

TEST_F(MessageTest, InputBufferLimits)
{
    const auto msg = InputMessage::create();
    // At version 1098 eight bytes are reserved in front of the body, so 65536 - 8 = 65528 bytes
    // fit and 65529 are refused.
    EXPECT_EQ(errorOf([&] { msg->setBuffer(std::string(65536 - 7, 'x')); }), "InputMessage max buffer size reached");
    EXPECT_EQ(errorOf([&] { msg->setBuffer(std::string(65535 - 8, 'x') + 'z'); }), "");
    // The last byte of the buffer is readable.
    msg->skipBytes(65535 - 8);
    EXPECT_EQ(msg->getU8(), 'z');
    EXPECT_TRUE(msg->eof());
    msg->reset();
    // fillBuffer has to respect the same limit as setBuffer, and a refused fill must leave the
    // message empty.
    std::vector<uint8_t> big(65529, 1);
    EXPECT_EQ(errorOf([&] { msg->fillBuffer(big.data(), static_cast<uint32_t>(big.size())); }), "InputMessage max buffer size reached");
    EXPECT_EQ(msg->getMessageSize(), 0);
    // Nine header bytes would start the message one byte before the buffer, since the room is
    // eight.
    EXPECT_ANY_THROW(msg->setHeaderSize(9));
}

// With its framing fields in the whole header room a received message would reach the end of the
// buffer at 65536 bytes, a size its 16-bit accessors read as 0: it holds at most 65535.
TEST_F(MessageTest, AReceivedMessageHoldsNoMoreThanItsSizeCanSay)
{
    for (const uint16_t version : { uint16_t(1098), uint16_t(1405) }) {
        SCOPED_TRACE(version);
        g_messageVersion = version;
        const auto msg = InputMessage::create();
        // A header as large as the whole room puts the message start at the first byte of the
        // buffer. The 16-bit size is then the tighter limit, not the buffer end.
        const uint8_t room = msg->getHeaderRoom();
        const std::vector<uint8_t> bytes(65536, 1);
        msg->setHeaderSize(room);
        EXPECT_EQ(errorOf([&] { msg->fillBuffer(bytes.data(), 65536); }), "InputMessage max buffer size reached");
        msg->fillBuffer(bytes.data(), 65535);
        EXPECT_EQ(msg->getMessageSize(), 65535);
        EXPECT_EQ(msg->getUnreadSize(), 65535);
        EXPECT_EQ(errorOf([&] { msg->fillBuffer(bytes.data(), 1); }), "InputMessage max buffer size reached");
        EXPECT_EQ(msg->getMessageSize(), 65535);

        // The framing fields read, the body may not grow past the same size.
        msg->skipBytes(room);
        // The read position is now at room, so this unread size would make the message room +
        // 65536 - room = 65536 bytes long.
        EXPECT_EQ(errorOf([&] { msg->setUnreadSize(65536 - room); }), "InputMessage max buffer size reached");
        msg->setUnreadSize(65535 - room);
        EXPECT_EQ(msg->getMessageSize(), 65535);
        EXPECT_EQ(msg->getReadSize() + msg->getUnreadSize(), 65535);
    }
}

// Bytes filled in before the message end still grow the message, and a smaller header moves its
// start forward: neither may carry the message's end past the end of the buffer.
TEST_F(MessageTest, TheMessageEndStaysInsideTheBuffer)
{
    const std::vector<uint8_t> bytes(65536, 1);
    const auto msg = InputMessage::create();
    ASSERT_EQ(msg->getHeaderRoom(), 8);

    // Starting one byte before the body, the message may hold 65529 bytes.
    msg->setHeaderSize(1);
    msg->fillBuffer(bytes.data(), 10);
    msg->fillBuffer(bytes.data(), 10);
    // Stretches the message from 20 to 65400 bytes while the fill position stays at 20. The next
    // fill lands inside the message, yet still has to count against its size: 65400 + 130 = 65530
    // is one too many, 129 more is exactly 65529.
    msg->setUnreadSize(65400);
    EXPECT_EQ(errorOf([&] { msg->fillBuffer(bytes.data(), 130); }), "InputMessage max buffer size reached");
    EXPECT_EQ(msg->getMessageSize(), 65400);
    msg->fillBuffer(bytes.data(), 129);
    EXPECT_EQ(msg->getMessageSize(), 65529);
    EXPECT_EQ(msg->getBuffer().size(), 65529u);
    EXPECT_EQ(msg->getBodySize(), 65528u);

    // From the buffer's start 65535 bytes fit; the header may then move forward by one byte only.
    msg->reset();
    msg->setHeaderSize(8);
    msg->fillBuffer(bytes.data(), 65535);
    // Header 6 would start the message at offset 2 and end it at 2 + 65535 = 65537, past the
    // buffer; header 0 would start it at 8. Both refusals must leave body size and unread size as
    // they were.
    for (const uint16_t header : { 0, 6 }) {
        SCOPED_TRACE(header);
        EXPECT_EQ(errorOf([&] { msg->setHeaderSize(header); }), "InputMessage max buffer size reached");
        EXPECT_EQ(msg->getBodySize(), 65527u);
        EXPECT_EQ(msg->getUnreadSize(), 65535);
    }
    // Header 7 starts the message at offset 1, so it ends at exactly 65536.
    msg->setHeaderSize(7);
    EXPECT_EQ(msg->getBodySize(), 65528u);
}

// A read position past the message end (skipped bytes) or past the buffer end stays refused: the
// message never grows over bytes that were not received.
TEST_F(MessageTest, UnreadSizeIsRefusedFromBehindTheMessageEnd)
{
    const auto msg = InputMessage::create();
    msg->setBuffer(bytes({ 1, 2, 3 }));
    msg->skipBytes(5);
    // Size 0 is tried as well, because even that would set the message end to position 5 and take
    // in two bytes that never arrived.
    for (const uint32_t size : { 0u, 1u }) {
        EXPECT_EQ(errorOf([&] { msg->setUnreadSize(size); }), "InputMessage read position 5 is past the message end 3");
        EXPECT_EQ(msg->getMessageSize(), 3);
    }
    msg->skipBytes(65535);
    msg->skipBytes(65535);
    EXPECT_NE(errorOf([&] { msg->setUnreadSize(0); }), "");
    EXPECT_EQ(msg->getMessageSize(), 3);
}

TEST_F(MessageTest, ChecksumCoversTheBytesBehindIt)
{
    const auto msg = InputMessage::create();
    // The first four bytes are the Adler-32 of the rest. For the single byte 0x14 both halves are
    // 1 + 0x14 = 0x15, giving 0x00150015, stored from the low byte up.
    msg->setBuffer(bytes({ 0x15, 0x00, 0x15, 0x00, 0x14 }));
    EXPECT_TRUE(msg->readChecksum());
    EXPECT_EQ(msg->getU8(), 0x14);
    msg->setBuffer(bytes({ 0x16, 0x00, 0x15, 0x00, 0x14 }));
    EXPECT_FALSE(msg->readChecksum());
}

TEST_F(MessageTest, OutputAppendsLittleEndian)
{
    const auto msg = OutputMessage::create();
    msg->addU8(0x01);
    msg->addU16(0x1234);
    msg->addU32(0xAABBCCDD);
    msg->addU64(0x0102030405060708ull);
    msg->addString("");
    msg->addString("hi");
    msg->addBytes("xy");
    msg->addPaddingBytes(0, 0x55);
    msg->addPaddingBytes(2, 0x55);
    // The empty string still contributes its two length bytes, and the padding of count 0
    // contributes nothing.
    EXPECT_EQ(msg->getBuffer(), bytes({ 0x01, 0x34, 0x12, 0xDD, 0xCC, 0xBB, 0xAA, 8, 7, 6, 5, 4, 3, 2, 1, 0, 0, 2, 0, 'h', 'i', 'x', 'y', 0x55, 0x55 }));
    EXPECT_EQ(msg->getWritePos(), msg->getHeaderPos() + msg->getMessageSize());
}

TEST_F(MessageTest, RsaBlocksAreTransformedInPlaceAndTheCheckByteIsConsumed)
{
    // n = 61 * 53, e = 17, d = 2753: the block 00 41 encrypts to 0A E6, 01 00 to 06 FF.
    g_crypt.rsaSetPublicKey("3233", "17");
    g_crypt.rsaSetPrivateKey("61", "53", "2753");

    const auto out = OutputMessage::create();
    out->addU8(0x7E);
    // The modulus 3233 takes two bytes, so a block is two bytes long and the single byte written
    // so far is not enough.
    EXPECT_EQ(errorOf([&] { out->encryptRsa(); }), "insufficient bytes in buffer to encrypt");
    out->addU8(0x00);
    out->addU8(0x41);
    out->encryptRsa(); // the block is the last two bytes written
    EXPECT_EQ(out->getBuffer(), bytes({ 0x7E, 0x0A, 0xE6 }));
    EXPECT_EQ(out->getMessageSize(), 3);
    // A block at or above the modulus cannot be transformed without padding.
    out->addU8(0xFF);
    out->addU8(0xFF);
    EXPECT_EQ(errorOf([&] { out->encryptRsa(); }), "rsa encryption failed");
    EXPECT_EQ(out->getMessageSize(), 5);

    const auto in = InputMessage::create();
    // The first block decrypts to 00 41 and the second to 01 00. The single byte after them is too
    // short for a third.
    in->setBuffer(bytes({ 0x0A, 0xE6, 0x06, 0xFF, 0x5A }));
    EXPECT_TRUE(in->decryptRsa(2));
    EXPECT_EQ(in->getU8(), 0x41) << "the zero check byte is read";
    // The check byte is 1 here, so the result is false, but it is consumed all the same and the
    // next read returns the second byte of the block.
    EXPECT_FALSE(in->decryptRsa(2));
    EXPECT_EQ(in->getU8(), 0x00);
    EXPECT_EQ(errorOf([&] { in->decryptRsa(2); }), "InputMessage eof reached");
    EXPECT_EQ(in->getU8(), 0x5A);
}

TEST_F(MessageTest, OutputLimits)
{
    const auto msg = OutputMessage::create();
    EXPECT_EQ(errorOf([&] { msg->addString(std::string(65537, 'x')); }), "string length > 65536");
    // This length passes the check on strings but not the one on the buffer. The size stays 0, so
    // no length field is left behind without its text.
    EXPECT_EQ(errorOf([&] { msg->addString(std::string(65536, 'x')); }), "OutputMessage max buffer size reached");
    EXPECT_EQ(msg->getMessageSize(), 0);
    EXPECT_EQ(errorOf([&] { msg->setBuffer(std::string(65536 - 7, 'x')); }), "OutputMessage max buffer size reached");
    // 8 + 65527 = 65535 leaves exactly one byte free.
    msg->setBuffer(std::string(65536 - 9, 'x'));
    EXPECT_EQ(errorOf([&] { msg->addU8(1); }), "") << "the last byte of the buffer can be written";
    EXPECT_EQ(errorOf([&] { msg->addU8(1); }), "OutputMessage max buffer size reached");
    EXPECT_EQ(errorOf([&] { msg->writePaddingAmount(); }), "OutputMessage max buffer size reached");
}

TEST_F(MessageTest, FramingFieldsGoInFrontOfTheBody)
{
    struct Case
    {
        int bodySize;
        uint8_t padding;
        uint16_t size;
    };
    // The count byte, the body and the padding together fill whole blocks of eight: 1 + 8 + 7 = 16
    // for a body of 8 bytes. An empty body still takes one block.
    for (const Case& c : { Case{ 7, 0, 8 }, Case{ 0, 7, 8 }, Case{ 8, 7, 16 } }) {
        g_messageVersion = 1405;
        const auto msg = OutputMessage::create();
        msg->addPaddingBytes(c.bodySize, 0xAB);
        msg->writePaddingAmount();
        EXPECT_EQ(msg->getMessageSize(), c.size) << c.bodySize;
        EXPECT_EQ(msg->getHeaderBuffer()[0], c.padding) << c.bodySize;
        EXPECT_EQ(msg->getWritePos(), msg->getHeaderPos() + msg->getMessageSize());
    }

    g_messageVersion = 1098;
    const auto msg = OutputMessage::create();
    msg->addPaddingBytes(16, 1);
    // Fields are written from the body outwards, so the sequence goes in before the size. The size
    // field leaves the four sequence bytes out and counts 16 / 8 = 2 blocks.
    msg->writeSequence(0x01020304);
    msg->writeHeaderSize(); // (20 - 4) / 8
    EXPECT_EQ(msg->getBuffer().substr(0, 6), bytes({ 2, 0, 4, 3, 2, 1 }));
    EXPECT_EQ(msg->getWritePos(), msg->getHeaderPos() + msg->getMessageSize());

    const auto small = OutputMessage::create();
    small->addU8(0x14);
    small->writeChecksum();
    // Here the size field counts bytes, checksum included: 4 + 1 = 5. The two fields take six of
    // the eight reserved bytes, which leaves the header at position 2.
    small->writeMessageSize();
    EXPECT_EQ(small->getBuffer(), bytes({ 0x05, 0x00, 0x15, 0x00, 0x15, 0x00, 0x14 }));
    EXPECT_EQ(small->getHeaderPos(), 2);
}

TEST_F(MessageTest, HeaderRoomFollowsTheVersionAtBuildOrReset)
{
    g_messageVersion = 1404;
    const auto out = OutputMessage::create();
    const auto in = InputMessage::create();
    g_messageVersion = 1405;
    EXPECT_EQ(out->getHeaderRoom(), 8);
    EXPECT_EQ(in->getHeaderRoom(), 8);
    // Changing the version does not move the start of a message that already exists. The new room
    // of seven bytes applies once the message is reset or, for an input message, given a new
    // buffer.
    out->reset();
    in->setBuffer("a");
    EXPECT_EQ(out->getHeaderRoom(), 7);
    EXPECT_EQ(in->getHeaderRoom(), 7);
    EXPECT_EQ(out->getXteaEncryptionBuffer(), out->getHeaderBuffer());
}

} // namespace
