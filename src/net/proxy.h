#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>

#include "net/relayframe.h"
#include "net/relaytimings.h"

class Proxy;
using ProxyPtr = std::shared_ptr<Proxy>;

// One TCP link to a relay server. It connects by itself, measures its round trip with pings,
// reconnects when the relay stops answering, writes the frames sessions hand to it one after
// another and routes the relay's frames to the sessions. Everything but construction, start,
// terminate and the getters runs on the relay thread.
class Proxy : public std::enable_shared_from_this<Proxy>
{
public:
    enum State : int32_t
    {
        Idle = 0,
        Connecting = 1,
        Connected = 2,
        Active = 3,
    };

    static constexpr uint32_t DROPPED_ROUND_TRIP = 5000;
    static constexpr size_t SOCKET_BUFFER_SIZE = 65536;

    Proxy(asio::io_context& context, std::string host, uint16_t port, int32_t priority, const RelayTimings& timings = {});
    virtual ~Proxy();
    Proxy(const Proxy&) = delete;
    Proxy& operator=(const Proxy&) = delete;

    void start();
    void terminate();

    // Queues one frame; frames are written in the order they come and never interleave.
    virtual void send(const relayframe::Frame& frame);
    void addSession(uint32_t sessionId, uint16_t port);
    void removeSession(uint32_t sessionId);

    void check(const std::error_code& error);

    const std::string& getHost() const { return m_host; }
    uint16_t getPort() const { return m_port; }
    int32_t getPriority() const { return m_priority; }
    State getState() const { return m_state; }
    // Connection attempts so far: a session tells a link that reconnected from the one it joined.
    int32_t getConnectionCount() const { return m_connections; }
    uint32_t getRoundTrip() const { return m_roundTrip; }
    // Round trip plus priority, as sessions rank links (lower is better).
    uint32_t getScore() const { return m_roundTrip + static_cast<uint32_t>(m_priority); }
    bool isTerminated() const { return m_terminated; }
    // The status line; safe on any thread.
    std::string getDebugInfo() const;

protected:
    // Stand-in links of tests set these on the relay thread.
    void setState(State state) { m_state = state; }
    void setRoundTrip(uint32_t roundTrip) { m_roundTrip = roundTrip; }
    void setConnectionCount(int32_t count) { m_connections = count; }

private:
    void connect();
    void disconnect();
    void ping();
    void onPing();
    void onResolve(uint32_t attempt, const std::error_code& error, const asio::ip::tcp::resolver::results_type& results);
    void onConnect(uint32_t attempt, const std::error_code& error);
    void writeFront();
    void onSent(uint32_t attempt, const std::error_code& error, size_t size);
    void readHeader();
    void onHeader(uint32_t attempt, const std::error_code& error, size_t size);
    void onPacket(uint32_t attempt, const std::error_code& error, size_t size);
    void armTimer();
    int64_t millisSinceLastPing() const;
    void setResolvedAddress(std::string address);

    asio::io_context& m_context;
    asio::steady_timer m_checkTimer;
    asio::ip::tcp::socket m_socket;
    std::unique_ptr<asio::ip::tcp::resolver> m_resolver;
    State m_state{ Idle };
    const std::string m_host;
    const uint16_t m_port;
    std::atomic<bool> m_terminated{ false };
    std::array<uint8_t, 65536> m_recvBuffer;
    std::deque<relayframe::Frame> m_sendQueue;
    bool m_waitingForPong{ false };
    std::atomic<uint32_t> m_roundTrip{ 0 };
    const int32_t m_priority;
    RelayTimings::Clock::time_point m_lastPing{};
    std::atomic<int32_t> m_framesIn{ 0 };
    std::atomic<int32_t> m_framesOut{ 0 };
    std::atomic<int32_t> m_bytesIn{ 0 };
    std::atomic<int32_t> m_bytesOut{ 0 };
    std::atomic<int32_t> m_connections{ 0 };
    std::atomic<int32_t> m_sessions{ 0 };
    mutable std::mutex m_addressMutex;
    std::string m_resolvedAddress;

    const RelayTimings m_timings;
    // Numbers the connection attempts: completions of an abandoned attempt are ignored.
    uint32_t m_attempt{ 0 };
};
