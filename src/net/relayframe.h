#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

// Frames of the relay links, both directions: u16 size (the bytes after it), u32 session id,
// u32 packet id, u32 argument, payload; little-endian.
namespace relayframe {

using Frame = std::shared_ptr<std::vector<uint8_t>>;

constexpr size_t HEADER_SIZE = 14;
// The smallest size field: session id, packet id and argument.
constexpr uint16_t MIN_SIZE_FIELD = 12;
constexpr uint32_t LINK_SESSION = 0;
constexpr uint32_t OPEN_PACKET = 0;
constexpr uint32_t CLOSE_PACKET = 0xFFFFFFFF;
// The largest data payload: the whole frame, size field included, fits in 65535 bytes.
constexpr size_t MAX_PAYLOAD = 65535 - HEADER_SIZE;

Frame make(uint32_t session, uint32_t packet, uint32_t argument, const uint8_t* payload, size_t payloadSize);
Frame ping(uint32_t clientId, uint32_t roundTrip);
Frame open(uint32_t session, uint16_t port);
Frame close(uint32_t session);
Frame data(uint32_t session, uint32_t packet, uint32_t acknowledgement, const std::vector<uint8_t>& payload);

inline uint16_t readU16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
inline uint32_t readU32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

} // namespace relayframe
