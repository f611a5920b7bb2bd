#pragma once

#include <cstdint>
#include <fstream>
#include <memory>
#include <string_view>

#include "script/luaobject.h"

class InputMessage;
class OutputMessage;
class PacketRecorder;
using PacketRecorderPtr = std::shared_ptr<PacketRecorder>;

// Writes the packet bodies a protocol sends and receives to a record file, one line each:
// direction ("<" received, ">" sent), milliseconds since recording started, the body in
// lower-case hexadecimal. Nothing sent before and including the login packet (the first
// framed packet, which carries the password) is stored.
class PacketRecorder : public LuaObject
{
public:
    explicit PacketRecorder(std::string_view name);
    ~PacketRecorder();
    PacketRecorder(const PacketRecorder&) = delete;
    PacketRecorder& operator=(const PacketRecorder&) = delete;

    void addInputPacket(const InputMessage& message);
    // raw: sent as it is, without framing (the connection preamble).
    void addOutputPacket(const OutputMessage& message, bool raw = false);

    bool isOpen() const { return m_stream.is_open(); }

private:
    void writeLine(char direction, const uint8_t* data, size_t size);

    int64_t m_startTime;
    std::ofstream m_stream;
    bool m_beforeLogin{ true };
};
