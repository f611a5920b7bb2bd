#include "net/packetrecorder.h"

#include <filesystem>

#include "net/inputmessage.h"
#include "net/outputmessage.h"
#include "net/recordfiles.h"
#include "runtime/clock.h"

PacketRecorder::PacketRecorder(std::string_view name) : m_startTime(g_clock.millis())
{
    const auto path = RecordFiles::resolve(name);
    if (!path)
        return;
    std::error_code ignored;
    std::filesystem::create_directories(path->parent_path(), ignored);
    m_stream.open(*path, std::ios::out | std::ios::binary | std::ios::trunc);
}

PacketRecorder::~PacketRecorder()
{
    if (m_stream.is_open())
        m_stream.close();
}

void PacketRecorder::addInputPacket(const InputMessage& message)
{
    writeLine('<', message.getDataBuffer(), message.getBodySize());
}

void PacketRecorder::addOutputPacket(const OutputMessage& message, bool raw)
{
    if (m_beforeLogin) {
        if (!raw)
            m_beforeLogin = false;
        return;
    }
    writeLine('>', message.getHeaderBuffer(), message.getMessageSize());
}

void PacketRecorder::writeLine(char direction, const uint8_t* data, size_t size)
{
    if (!m_stream.is_open())
        return;

    static constexpr char Digits[] = "0123456789abcdef";
    std::string line = fmt::format("{} {} ", direction, g_clock.millis() - m_startTime);
    const size_t prefix = line.size();
    line.resize(prefix + 2 * size + 1);
    char* out = line.data() + prefix;
    for (size_t i = 0; i < size; ++i) {
        *out++ = Digits[data[i] >> 4];
        *out++ = Digits[data[i] & 0x0F];
    }
    *out = '\n';
    m_stream.write(line.data(), static_cast<std::streamsize>(line.size()));
}
