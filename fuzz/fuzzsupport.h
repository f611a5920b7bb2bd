#pragma once

// Shared set-up of the fuzz targets: quiet logs, a scratch folder mounted as the root of the
// virtual file system, and a reader that hands out the fuzzer's bytes piece by piece.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

class Protocol;

namespace fuzz {

// Errors are expected on every other input: only fatal lines are written (a fatal line ends
// the process, which the fuzzer reports).
void quietLogs();

// Starts the file system once, with a fresh scratch folder as its write directory and as the
// first search path; answers the folder.
const std::filesystem::path& fileSystem();

// Writes bytes to a file of the scratch folder; `relative` is its path in the file system.
void writeFile(std::string_view relative, std::string_view bytes);

// Starts Lua, the dispatcher and the widget manager with the framework's script API once, and
// declares the widget styles and the font of the sample's HTML page: the widgets of a document are
// built from them, as in the client.
void startHtmlWidgets();

// The framing switches of the frames target: bit 0 checksum, 1 sequence numbers, 2 XTEA (with
// a fixed key); bit 3, the newer layout, goes with the client version.
void configureFraming(Protocol& protocol, uint8_t switches);

// Splits the input: fixed-size values from the front, length-prefixed pieces, the rest.
class Input
{
public:
    Input(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}

    bool empty() const { return m_pos >= m_size; }
    size_t remaining() const { return m_size - m_pos; }

    uint8_t u8() { return m_pos < m_size ? m_data[m_pos++] : 0; }
    uint16_t u16() { return static_cast<uint16_t>(u8() | u8() << 8); }
    uint32_t u32() { return uint32_t(u16()) | uint32_t(u16()) << 16; }
    // A piece whose length is a u16 in front of it (cut at the end of the input).
    std::string_view piece()
    {
        const size_t n = std::min<size_t>(u16(), remaining());
        return take(n);
    }
    std::string_view take(size_t n)
    {
        n = std::min(n, remaining());
        const std::string_view out(reinterpret_cast<const char*>(m_data + m_pos), n);
        m_pos += n;
        return out;
    }
    std::string_view rest() { return take(remaining()); }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_pos = 0;
};

} // namespace fuzz
