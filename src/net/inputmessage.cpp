/*
 * Holds the bounds of one packet inside a fixed buffer and reads values out of it. The message
 * starts at the header position, its size counts from there, and the read position advances over
 * it, while the header room marks where the body starts. Reads check against both the message end
 * and the buffer end, and throw when too little is left. setHeaderSize puts the read position back
 * on the message start, so it belongs before the reads.
 */
#include "net/inputmessage.h"

#include <cmath>

#include "net/gamesessioninfo.h"
#include "runtime/crypt.h"
#include "runtime/stdext_checksum.h"

InputMessage::InputMessage() { reset(); }

void InputMessage::reset()
{
    // Old bytes stay in the buffer; a message size of 0 is what makes them unreadable.
    m_headerRoom = GameSessionInfo::getHeaderRoom();
    m_headerPos = m_headerRoom;
    m_readPos = m_headerRoom;
    m_messageSize = 0;
}

void InputMessage::setBuffer(std::string_view bytes)
{
    reset();
    if (bytes.size() > BUFFER_MAXSIZE - m_headerRoom)
        throw stdext::exception("InputMessage max buffer size reached");
    std::memcpy(m_buffer + m_headerRoom, bytes.data(), bytes.size());
    m_messageSize = static_cast<uint32_t>(bytes.size());
}

std::string InputMessage::getBuffer() const
{
    return { reinterpret_cast<const char*>(m_buffer + m_headerPos), m_messageSize };
}

std::string InputMessage::getString()
{
    const uint16_t length = getU16();
    // The length prefix is already consumed here, so a text cut short throws with the read
    // position two bytes further on.
    checkRead(length);
    std::string text(reinterpret_cast<const char*>(m_buffer + m_readPos), length);
    m_readPos += length;
    return text;
}

double InputMessage::getDouble()
{
    // One precision byte and four value bytes, checked together so that a short message throws
    // before either is consumed.
    checkRead(5);
    const uint8_t precision = getU8();
    // The value travels shifted up by 0x7FFFFFFF. With precision 2, 0x800004D1 gives 1234 and the
    // result is 12.34.
    const auto value = static_cast<int32_t>(getU32() - 0x7FFFFFFFu);
    return value / std::pow(10.0, precision);
}

std::vector<uint8_t> InputMessage::peekBytes(int count) const
{
    const uint32_t unread = unreadSize();
    if (count < 0 || unread == 0)
        return {};
    const uint32_t n = std::min<uint32_t>(static_cast<uint32_t>(count), unread);
    return { m_buffer + m_readPos, m_buffer + m_readPos + n };
}

bool InputMessage::decryptRsa(int size)
{
    checkRead(size);
    g_crypt.rsaDecrypt(m_buffer + m_readPos, size);
    // The decrypted block replaces the encrypted one in place. Its first byte must be 0, and it is
    // consumed whatever the answer.
    return getU8() == 0;
}

uint32_t InputMessage::getUnreadCapacity() const
{
    const uint32_t read = readSize();
    const uint32_t bySize = MAX_MESSAGE_SIZE > read ? MAX_MESSAGE_SIZE - read : 0;
    const uint32_t byBuffer = BUFFER_MAXSIZE > m_readPos ? BUFFER_MAXSIZE - m_readPos : 0;
    return std::min(bySize, byBuffer);
}

void InputMessage::fillBuffer(const uint8_t* bytes, uint32_t size)
{
    // The message grows at its end whatever the read position: bytes written before the end still
    // move the end, which must stay inside the buffer.
    if (uint64_t(m_readPos) + size > BUFFER_MAXSIZE || uint64_t(m_messageSize) + size > MAX_MESSAGE_SIZE
        || uint64_t(m_headerPos) + m_messageSize + size > BUFFER_MAXSIZE)
        throw stdext::exception("InputMessage max buffer size reached");
    std::memcpy(m_buffer + m_readPos, bytes, size);
    m_messageSize += size;
}

void InputMessage::setHeaderSize(uint16_t size)
{
    if (size > m_headerRoom)
        throw stdext::exception("InputMessage header size {} exceeds the header room {}", size, m_headerRoom);
    // A smaller header moves the message's start, and with it its end, towards the buffer's end.
    if (uint32_t(m_headerRoom - size) + m_messageSize > BUFFER_MAXSIZE)
        throw stdext::exception("InputMessage max buffer size reached");
    m_headerPos = m_headerRoom - size;
    m_readPos = m_headerPos;
}

bool InputMessage::readChecksum()
{
    const uint32_t received = getU32();
    // getU32 has moved past the checksum, so the sum covers just the bytes behind it.
    const uint32_t computed = stdext::computeChecksum({ m_buffer + m_readPos, unreadSize() });
    return received == computed;
}

uint32_t InputMessage::getBodySize() const
{
    // With a header room of 8, a header position of 2 and 20 message bytes, the end is 22 and the
    // body has 14.
    const uint32_t end = m_headerPos + m_messageSize;
    return end > m_headerRoom ? end - m_headerRoom : 0;
}

void InputMessage::setUnreadSize(uint32_t size)
{
    // Past the message end the bytes behind the read position were never received: extending the
    // message from there would take them in.
    if (readSize() > m_messageSize)
        throw stdext::exception("InputMessage read position {} is past the message end {}", readSize(), m_messageSize);
    if (size > getUnreadCapacity())
        throw stdext::exception("InputMessage max buffer size reached");
    m_messageSize = readSize() + size;
}
