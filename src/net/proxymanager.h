#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>

#include "net/proxy.h"
#include "net/relaygateway.h"
#include "net/relaytimings.h"
#include "net/session.h"

// The front of the relay layer: the links scripts configure, the sessions the packet protocol
// opens, and the relay thread that runs them all on its own I/O context. Its operations are
// called on the logic thread, init and terminate on the main thread.
class ProxyManager final : public RelayGateway
{
public:
    ProxyManager();
    ~ProxyManager() override;
    ProxyManager(const ProxyManager&) = delete;
    ProxyManager& operator=(const ProxyManager&) = delete;

    void init();
    void terminate();
    void clear();

    bool isActive() override;
    void addProxy(const std::string& host, uint16_t port, int32_t priority);
    void removeProxy(const std::string& host, uint16_t port);
    uint32_t addSession(uint16_t port, PacketCallback onPacket, EndCallback onEnd) override;
    void removeSession(uint32_t sessionId) override;
    void send(uint32_t sessionId, const Packet& packet) override;

    // Keyed "host:port": the round trip in milliseconds, or the link's status line.
    std::map<std::string, uint32_t> getProxies();
    std::map<std::string, std::string> getProxiesDebugInfo();
    // The smallest non-zero round trip of the links; 0 without one.
    int32_t getPing();
    // For sessions opened from now on; below 2 means 1.
    void setMaxActiveProxies(int32_t count) { m_maxActiveProxies = count < 2 ? 1 : count; }
    int32_t getMaxActiveProxies() const { return m_maxActiveProxies; }

    // For links and sessions made from now on.
    void setTimings(const RelayTimings& timings) { m_timings = timings; }
    bool isStarted() const { return m_started; }

private:
    std::unique_ptr<asio::io_context> m_context;
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> m_workGuard;
    bool m_started{ false };
    std::thread m_thread;
    int32_t m_maxActiveProxies{ 2 };
    std::vector<std::weak_ptr<Proxy>> m_proxies;
    std::vector<std::weak_ptr<Session>> m_sessions;
    RelayTimings m_timings;
};

extern ProxyManager g_proxy;
// The sessions by id, for routing incoming frames; relay thread only.
extern std::map<uint32_t, std::weak_ptr<Session>> g_sessions;
// Every running link, ordered by identity; relay thread only.
extern std::set<ProxyPtr> g_proxies;
// The client id sent in every ping.
extern const uint32_t UID;
