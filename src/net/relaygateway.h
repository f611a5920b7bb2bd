#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <system_error>
#include <vector>

// What the packet protocol needs of the relay-proxy layer. The relay layer installs its
// implementation; with none installed every host goes over a direct TCP connection.
// The two session callbacks are called on the relay thread.
class RelayGateway
{
public:
    using Packet = std::shared_ptr<std::vector<uint8_t>>;
    using PacketCallback = std::function<void(const Packet&)>;
    using EndCallback = std::function<void(const std::error_code&)>;

    virtual ~RelayGateway() = default;

    virtual bool isActive() = 0;
    // Opens a session to the game server port; answers its id (nonzero).
    virtual uint32_t addSession(uint16_t port, PacketCallback onPacket, EndCallback onEnd) = 0;
    virtual void removeSession(uint32_t sessionId) = 0;
    // One whole frame, beginning with its size field.
    virtual void send(uint32_t sessionId, const Packet& frame) = 0;

    static void install(RelayGateway* gateway);
    static RelayGateway* get();
};
