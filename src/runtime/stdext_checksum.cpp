#include "runtime/stdext_checksum.h"

#include <algorithm>

#include <zlib.h>

namespace stdext {

uint32_t computeChecksum(std::span<const uint8_t> data)
{
    uLong checksum = adler32(0L, nullptr, 0);
    // zlib takes a 32-bit length; feed large spans in pieces.
    constexpr size_t chunk = 1u << 30;
    for (size_t offset = 0; offset < data.size(); offset += chunk) {
        const size_t length = std::min(chunk, data.size() - offset);
        checksum = adler32(checksum, data.data() + offset, static_cast<uInt>(length));
    }
    return static_cast<uint32_t>(checksum);
}

} // namespace stdext
