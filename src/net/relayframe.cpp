/*
 * Builds each outgoing frame as one shared buffer, so the same bytes can be queued on several
 * links without copying. All the frame kinds go through make, which writes the header byte by byte
 * and so does not depend on the host's byte order.
 */
#include "net/relayframe.h"

#include <cstring>

namespace relayframe {

namespace {

void writeU32(uint8_t* p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}

} // namespace

Frame make(uint32_t session, uint32_t packet, uint32_t argument, const uint8_t* payload, size_t payloadSize)
{
    auto frame = std::make_shared<std::vector<uint8_t>>(HEADER_SIZE + payloadSize);
    uint8_t* p = frame->data();
    // A payload of 5 bytes gives a size field of 17 in a 19-byte frame. Callers must keep payloads
    // within MAX_PAYLOAD, or the cast cuts the size.
    const auto size = static_cast<uint16_t>(MIN_SIZE_FIELD + payloadSize);
    p[0] = static_cast<uint8_t>(size);
    p[1] = static_cast<uint8_t>(size >> 8);
    writeU32(p + 2, session);
    writeU32(p + 6, packet);
    writeU32(p + 10, argument);
    // open and close pass a null payload, which memcpy must not be given.
    if (payloadSize)
        std::memcpy(p + HEADER_SIZE, payload, payloadSize);
    return frame;
}

Frame ping(uint32_t clientId, uint32_t roundTrip)
{
    uint8_t payload[4];
    writeU32(payload, roundTrip);
    return make(LINK_SESSION, 0, clientId, payload, sizeof(payload));
}

Frame open(uint32_t session, uint16_t port) { return make(session, OPEN_PACKET, port, nullptr, 0); }

Frame close(uint32_t session) { return make(session, CLOSE_PACKET, 0, nullptr, 0); }

Frame data(uint32_t session, uint32_t packet, uint32_t acknowledgement, const std::vector<uint8_t>& payload)
{
    return make(session, packet, acknowledgement, payload.data(), payload.size());
}

} // namespace relayframe
