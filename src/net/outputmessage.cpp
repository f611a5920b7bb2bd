/*
 * Builds one outgoing packet in place. Body bytes go in at the write position, which moves up, and
 * framing fields go in front at the header position, which moves down; both enlarge the message
 * size. A framing call covers only what the message holds at that moment, so the order of calls
 * decides what a size or checksum includes.
 */
#include "net/outputmessage.h"

#include "net/gamesessioninfo.h"
#include "runtime/crypt.h"
#include "runtime/stdext_checksum.h"

OutputMessage::OutputMessage() { reset(); }

void OutputMessage::reset()
{
    // Read from the session at each reset; a later change there does not move a message already
    // begun.
    m_headerRoom = GameSessionInfo::getHeaderRoom();
    m_headerPos = m_headerRoom;
    m_writePos = m_headerRoom;
    m_messageSize = 0;
}

void OutputMessage::setBuffer(std::string_view bytes)
{
    reset();
    if (m_headerRoom + bytes.size() > BUFFER_MAXSIZE)
        throw stdext::exception("OutputMessage max buffer size reached");
    std::memcpy(m_buffer + m_headerRoom, bytes.data(), bytes.size());
    m_writePos = static_cast<uint32_t>(m_headerRoom + bytes.size());
    m_messageSize = static_cast<uint32_t>(bytes.size());
}

std::string OutputMessage::getBuffer() const
{
    checkBounds();
    return { reinterpret_cast<const char*>(m_buffer + m_headerPos), m_messageSize };
}

void OutputMessage::setMessageSize(int64_t size)
{
    if (size < 0 || m_headerPos + size > BUFFER_MAXSIZE)
        throw stdext::exception("OutputMessage size {} does not fit the buffer", size);
    m_messageSize = static_cast<uint32_t>(size);
}

void OutputMessage::setWritePos(int64_t position)
{
    if (position < 0 || position > BUFFER_MAXSIZE)
        throw stdext::exception("OutputMessage write position {} is outside the buffer", position);
    // The message size stays as it is, so bytes written over earlier ones still count as growth.
    m_writePos = static_cast<uint32_t>(position);
}

void OutputMessage::checkBounds() const
{
    if (uint64_t(m_headerPos) + m_messageSize > BUFFER_MAXSIZE)
        throw stdext::exception("OutputMessage size {} does not fit the buffer", m_messageSize);
}

void OutputMessage::addString(std::string_view text)
{
    if (text.size() > BUFFER_MAXSIZE)
        throw stdext::exception("string length > {}", BUFFER_MAXSIZE);
    // Checks prefix and text together, so a refused text leaves no stray length behind. At most
    // 65534 characters pass, which the 16-bit length can hold.
    checkWrite(static_cast<int>(text.size()) + 2);
    addU16(static_cast<uint16_t>(text.size()));
    addBytes(text);
}

void OutputMessage::addBytes(std::string_view bytes)
{
    if (bytes.size() > BUFFER_MAXSIZE)
        throw stdext::exception("OutputMessage max buffer size reached");
    checkWrite(static_cast<int>(bytes.size()));
    std::memcpy(m_buffer + m_writePos, bytes.data(), bytes.size());
    m_writePos += static_cast<uint32_t>(bytes.size());
    m_messageSize += static_cast<uint32_t>(bytes.size());
}

void OutputMessage::addPaddingBytes(int bytes, uint8_t byte)
{
    if (bytes < 1)
        return;
    checkWrite(bytes);
    std::memset(m_buffer + m_writePos, byte, bytes);
    m_writePos += static_cast<uint32_t>(bytes);
    m_messageSize += static_cast<uint32_t>(bytes);
}

void OutputMessage::encryptRsa()
{
    // Hands over the last `size` bytes before the write position: with a size of 128 and a
    // position of 300, bytes 172 to 299. The block must therefore be filled up beforehand.
    const int size = g_crypt.rsaGetSize();
    if (size > 0 && (uint32_t(size) > m_messageSize || uint32_t(size) > m_writePos))
        throw stdext::exception("insufficient bytes in buffer to encrypt");
    if (size <= 0 || !g_crypt.rsaEncrypt(m_buffer + m_writePos - size, size))
        throw stdext::exception("rsa encryption failed");
}

void OutputMessage::writeChecksum()
{
    checkBounds();
    const uint32_t checksum = stdext::computeChecksum({ m_buffer + m_headerPos, m_messageSize });
    prepend<uint32_t>(checksum);
}

void OutputMessage::writeSequence(uint32_t sequence) { prepend<uint32_t>(sequence); }

// The size is taken before the field is added, so it does not count itself: a message of 10 bytes
// stores 10 and becomes 12.
void OutputMessage::writeMessageSize() { prepend<uint16_t>(static_cast<uint16_t>(m_messageSize)); }

void OutputMessage::writePaddingAmount()
{
    // Leaves space for the amount byte itself: 10 bytes get 5 of padding and 1 amount, making 16;
    // 15 bytes get none and still reach 16.
    const uint8_t padding = 7 - (m_messageSize % 8);
    addPaddingBytes(padding, 0);
    prepend<uint8_t>(padding);
}

void OutputMessage::writeHeaderSize()
{
    // Counts blocks of 8 after leaving out 4 bytes: a message of 36 gives 4.
    const auto blocks = static_cast<uint16_t>((static_cast<int>(m_messageSize) - 4) / 8);
    prepend<uint16_t>(blocks);
}

void OutputMessage::prependU8(uint8_t value) { prepend<uint8_t>(value); }

void OutputMessage::prependU16(uint16_t value) { prepend<uint16_t>(value); }

uint8_t* OutputMessage::getXteaEncryptionBuffer()
{
    // Here the region follows the fields prepended so far; below, it starts two bytes before the
    // body whatever was prepended.
    if (GameSessionInfo::getClientVersion() >= 1405)
        return m_buffer + m_headerPos;
    return m_buffer + m_headerRoom - 2;
}
