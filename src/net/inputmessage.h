#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/exception.h"
#include "script/luaobject.h"

class InputMessage;
using InputMessagePtr = std::shared_ptr<InputMessage>;

// One received packet in a fixed buffer. The header room in front of the body takes the
// framing fields of a received frame; multi-byte values are little-endian.
class InputMessage : public LuaObject
{
public:
    static constexpr uint32_t BUFFER_MAXSIZE = 65536;
    // The message size is a 16-bit number: a message, framing fields included, holds at most
    // this many bytes, one less than the buffer.
    static constexpr uint32_t MAX_MESSAGE_SIZE = 65535;

    InputMessage();
    InputMessage(const InputMessage&) = delete;
    InputMessage& operator=(const InputMessage&) = delete;

    static InputMessagePtr create() { return std::make_shared<InputMessage>(); }

    void reset();
    void setBuffer(std::string_view bytes);
    std::string getBuffer() const;

    // No check; the position saturates past the end of the buffer, where every read fails.
    void skipBytes(uint16_t bytes) { m_readPos = std::min<uint32_t>(m_readPos + bytes, BUFFER_MAXSIZE + 1); }

    uint8_t getU8()
    {
        checkRead(1);
        return m_buffer[m_readPos++];
    }
    uint16_t getU16() { return read<uint16_t>(); }
    uint32_t getU32() { return read<uint32_t>(); }
    uint64_t getU64() { return read<uint64_t>(); }
    int64_t get64() { return static_cast<int64_t>(read<uint64_t>()); }
    std::string getString();
    double getDouble();

    uint8_t peekU8()
    {
        checkRead(1);
        return m_buffer[m_readPos];
    }
    uint16_t peekU16() { return peek<uint16_t>(); }
    uint32_t peekU32() { return peek<uint32_t>(); }
    uint64_t peekU64() { return peek<uint64_t>(); }
    std::vector<uint8_t> peekBytes(int count) const;

    bool decryptRsa(int size);

    uint16_t getReadSize() const { return static_cast<uint16_t>(readSize()); }
    uint16_t getUnreadSize() const { return static_cast<uint16_t>(unreadSize()); }
    uint16_t getMessageSize() const { return static_cast<uint16_t>(m_messageSize); }
    bool eof() const { return readSize() >= m_messageSize; }

    bool canRead(int bytes) const
    {
        const auto n = static_cast<uint64_t>(bytes);
        return bytes >= 0 && m_readPos + n <= BUFFER_MAXSIZE && uint64_t(readSize()) + n <= m_messageSize;
    }
    void checkRead(int bytes) const
    {
        if (!canRead(bytes))
            throw stdext::exception("InputMessage eof reached");
    }
    void checkWrite(int bytes) const
    {
        if (bytes < 0 || static_cast<uint32_t>(bytes) > BUFFER_MAXSIZE)
            throw stdext::exception("InputMessage max buffer size reached");
    }

    // The most bytes that may stand unread behind the read position: the message stays within
    // the buffer and within MAX_MESSAGE_SIZE.
    uint32_t getUnreadCapacity() const;
    // Appends bytes at the read position; the read position does not move.
    void fillBuffer(const uint8_t* bytes, uint32_t size);
    // Header position and read position move to `size` bytes before the body start.
    void setHeaderSize(uint16_t size);
    // Reads a 32-bit checksum and compares it with the Adler-32 of the unread bytes behind it.
    bool readChecksum();

    // Framing support for the packet protocol.
    uint8_t getHeaderRoom() const { return m_headerRoom; }
    uint32_t getReadPos() const { return m_readPos; }
    // Back to a position taken from getReadPos (undoes reads).
    void setReadPos(uint32_t position) { m_readPos = std::min<uint32_t>(position, BUFFER_MAXSIZE); }
    uint8_t* getReadBuffer() { return m_buffer + m_readPos; }
    uint8_t* getHeaderBuffer() { return m_buffer + m_headerPos; }
    const uint8_t* getDataBuffer() const { return m_buffer + m_headerRoom; }
    // Bytes from the body start to the end of the message.
    uint32_t getBodySize() const;
    // Cuts or extends the message so that exactly `size` bytes remain unread; throws when the read
    // position is past the message end or the new end would pass the buffer or the size limit.
    void setUnreadSize(uint32_t size);

private:
    uint32_t readSize() const { return m_readPos - m_headerPos; }
    uint32_t unreadSize() const { return m_messageSize > readSize() ? m_messageSize - readSize() : 0; }

    template<typename T>
    T peek() const
    {
        checkRead(sizeof(T));
        T value;
        std::memcpy(&value, m_buffer + m_readPos, sizeof(T));
        if constexpr (std::endian::native == std::endian::big) {
            T swapped = 0;
            for (size_t i = 0; i < sizeof(T); ++i)
                swapped = static_cast<T>(swapped << 8 | ((value >> (8 * i)) & 0xFF));
            value = swapped;
        }
        return value;
    }

    template<typename T>
    T read()
    {
        T value = peek<T>();
        m_readPos += sizeof(T);
        return value;
    }

    uint8_t m_headerRoom{ 0 };
    uint32_t m_headerPos{ 0 };
    uint32_t m_readPos{ 0 };
    uint32_t m_messageSize{ 0 };
    uint8_t m_buffer[BUFFER_MAXSIZE]{};
};
