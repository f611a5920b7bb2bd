#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <system_error>
#include <vector>

#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>

#include "net/relayframe.h"
#include "net/relaytimings.h"

class Proxy;
class Session;
using ProxyPtr = std::shared_ptr<Proxy>;
using SessionPtr = std::shared_ptr<Session>;

// One game connection carried over relay links. Outgoing packets are numbered and sent over
// every link in use until acknowledged; incoming copies are put back in order and handed on
// once each. Every check it chooses its links anew by round trip and priority, and it ends
// when no data comes for too long. All but start, onPacket and terminate runs on the relay
// thread.
class Session : public std::enable_shared_from_this<Session>
{
public:
    using Packet = std::shared_ptr<std::vector<uint8_t>>;
    using PacketCallback = std::function<void(const Packet&)>;
    using EndCallback = std::function<void(const std::error_code&)>;

    // Packets held back for a missing one: past this many the session ends (no buffer space),
    // so that a link that never fills the gap cannot fill the memory instead.
    static constexpr size_t MAX_WAITING_PACKETS = 1024;

    Session(asio::io_context& context, uint32_t id, uint16_t port, PacketCallback onPacket, EndCallback onEnd, const RelayTimings& timings = {});
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // A new id from the clock; never 0 (the links' own frames).
    static uint32_t drawId();

    void start(int32_t maxProxies);
    // Sends one game frame; an empty or oversized one ends the session with end of file.
    void onPacket(const Packet& packet);
    void onProxyPacket(uint32_t packetId, uint32_t acknowledgement, const Packet& payload);
    void check(const std::error_code& error);
    void selectProxies();
    void terminate(const std::error_code& error);

    // Whether this session sent the link an open frame over its current connection.
    bool hasOpenedOn(const Proxy& proxy) const;

    uint32_t getId() const { return m_id; }
    bool isTerminated() const { return m_terminated; }
    // The links in use, in their set order.
    std::vector<ProxyPtr> getProxies() const;
    size_t getUnacknowledgedCount() const { return m_sentPackets.size(); }

private:
    void sendFrame(const relayframe::Frame& frame);
    void join(const ProxyPtr& proxy);

    asio::io_context& m_context;
    asio::steady_timer m_checkTimer;
    const uint32_t m_id;
    const uint16_t m_port;
    std::atomic<bool> m_terminated{ false };
    PacketCallback m_packetCallback;
    EndCallback m_endCallback;
    // Links in use, with the link's connection count when it joined: a link that reconnected
    // since then no longer knows this session.
    std::map<ProxyPtr, int32_t> m_proxies;
    // Every link this session sent an open frame to, with its connection count then.
    std::map<std::weak_ptr<Proxy>, int32_t, std::owner_less<>> m_openedOn;
    uint32_t m_maxProxies{ 1 };
    std::map<uint32_t, Packet> m_receivedPackets;
    std::map<uint32_t, relayframe::Frame> m_sentPackets;
    uint32_t m_nextIncoming{ 1 };
    uint32_t m_nextOutgoing{ 1 };
    RelayTimings::Clock::time_point m_lastIncoming{};
    const RelayTimings m_timings;
};
