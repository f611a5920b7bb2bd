#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "runtime/exception.h"
#include "script/luaobject.h"

class OutputMessage;
using OutputMessagePtr = std::shared_ptr<OutputMessage>;

// One outgoing packet in a fixed buffer. The body is appended behind a header room into
// which the framing fields are written afterwards, without moving the body.
class OutputMessage : public LuaObject
{
public:
    static constexpr uint32_t BUFFER_MAXSIZE = 65536;

    OutputMessage();
    OutputMessage(const OutputMessage&) = delete;
    OutputMessage& operator=(const OutputMessage&) = delete;

    static OutputMessagePtr create() { return std::make_shared<OutputMessage>(); }

    void reset();
    void setBuffer(std::string_view bytes);
    std::string getBuffer() const;

    void addU8(uint8_t value)
    {
        checkWrite(1);
        m_buffer[m_writePos] = value;
        m_writePos += 1;
        m_messageSize += 1;
    }
    void addU16(uint16_t value) { append(value); }
    void addU32(uint32_t value) { append(value); }
    void addU64(uint64_t value) { append(value); }
    void addString(std::string_view text);
    void addBytes(std::string_view bytes);
    void addPaddingBytes(int bytes, uint8_t byte = 0);

    void encryptRsa();

    // Positions are kept in 32 bits: a full buffer puts the write position at 65536.
    uint32_t getMessageSize() const { return m_messageSize; }
    uint32_t getWritePos() const { return m_writePos; }
    // Both refuse a value that would put the message or the next write outside the buffer.
    void setMessageSize(int64_t size);
    void setWritePos(int64_t position);

    // Room for the bytes at the write position, and for the message to grow by them.
    bool canWrite(int bytes) const
    {
        return bytes >= 0 && uint64_t(m_writePos) + uint64_t(bytes) <= BUFFER_MAXSIZE &&
               uint64_t(m_headerPos) + m_messageSize + uint64_t(bytes) <= BUFFER_MAXSIZE;
    }
    // Throws unless the message lies inside the buffer; called before its bytes are read.
    void checkBounds() const;
    void checkWrite(int bytes) const
    {
        if (!canWrite(bytes))
            throw stdext::exception("OutputMessage max buffer size reached");
    }

    // Framing fields written in front of the body.
    void writeChecksum();
    void writeSequence(uint32_t sequence);
    void writeMessageSize();
    void writePaddingAmount();
    void writeHeaderSize();
    void prependU8(uint8_t value);
    void prependU16(uint16_t value);

    uint8_t getHeaderRoom() const { return m_headerRoom; }
    uint32_t getHeaderPos() const { return m_headerPos; }
    uint8_t* getHeaderBuffer() { return m_buffer + m_headerPos; }
    const uint8_t* getHeaderBuffer() const { return m_buffer + m_headerPos; }
    // Start of the region the XTEA step encrypts.
    uint8_t* getXteaEncryptionBuffer();
    const uint8_t* getBufferEnd() const { return m_buffer + BUFFER_MAXSIZE; }

private:
    template<typename T>
    static void store(uint8_t* at, T value)
    {
        if constexpr (std::endian::native == std::endian::big) {
            for (size_t i = 0; i < sizeof(T); ++i)
                at[i] = static_cast<uint8_t>(value >> (8 * i));
        } else {
            std::memcpy(at, &value, sizeof(T));
        }
    }

    template<typename T>
    void append(T value)
    {
        checkWrite(sizeof(T));
        store(m_buffer + m_writePos, value);
        m_writePos += sizeof(T);
        m_messageSize += sizeof(T);
    }

    template<typename T>
    void prepend(T value)
    {
        if (m_headerPos < sizeof(T))
            throw stdext::exception("OutputMessage header room exhausted");
        m_headerPos -= sizeof(T);
        store(m_buffer + m_headerPos, value);
        m_messageSize += sizeof(T);
    }

    uint8_t m_headerRoom{ 0 };
    uint32_t m_headerPos{ 0 };
    uint32_t m_writePos{ 0 };
    uint32_t m_messageSize{ 0 };
    uint8_t m_buffer[BUFFER_MAXSIZE];
};
