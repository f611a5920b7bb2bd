/*
 * Runs the relay layer on one background thread. Callers' operations work on the manager's own
 * lists of weak references, while links and sessions do their work on the I/O context that init
 * starts running. A new link or session is kept alive by its own pending work, not by those lists,
 * so each use locks the reference first. init installs the manager as the gateway; terminate
 * undoes this and leaves a fresh context for another init.
 */
#include "net/proxymanager.h"

#include <asio/error.hpp>

#include "runtime/logger.h"

namespace {

// The cast keeps the low 32 bits, so the value wraps about every 4.3 seconds: a count of
// 4294967301 gives 5.
uint32_t clockLowBits()
{
    return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count());
}

} // namespace

// The relay thread's indexes are built before the manager, so the manager's destructor, which
// joins that thread, runs while they still exist.
std::map<uint32_t, std::weak_ptr<Session>> g_sessions;
std::set<ProxyPtr> g_proxies;
ProxyManager g_proxy;
const uint32_t UID = clockLowBits();

// The work guard keeps run() from returning while no link or session has anything pending.
ProxyManager::ProxyManager()
    : m_context(std::make_unique<asio::io_context>())
    , m_workGuard(asio::make_work_guard(*m_context))
{}

ProxyManager::~ProxyManager()
{
    // Sessions destroyed later (at exit, by statics) no longer find a relay that is gone.
    if (RelayGateway::get() == this)
        RelayGateway::install(nullptr);
    // After terminate the thread is already joined. Otherwise it must be joined here, because
    // destroying a joinable std::thread ends the process.
    if (!m_started)
        return;
    m_context->stop();
    if (m_thread.joinable())
        m_thread.join();
}

void ProxyManager::init()
{
    if (m_started)
        return;
    m_started = true;
    try {
        m_thread = std::thread([context = m_context.get()] {
            for (;;) {
                // An exception from a handler leaves run(), so it is logged and run() is entered
                // again; the other links and sessions keep going. A normal return means the
                // context was stopped or ran out of work.
                try {
                    context->run();
                    return;
                } catch (const std::exception& e) {
                    g_logger.error("relay thread: {}", e.what());
                }
            }
        });
    } catch (const std::system_error& e) {
        throw std::system_error(e.code(), "thread constructor failed");
    }
    // Installed last, so a failed thread start leaves no gateway behind.
    RelayGateway::install(this);
}

void ProxyManager::terminate()
{
    if (!m_started)
        return;
    m_started = false;
    // Withdrawn before the teardown, so that get() stops handing out this manager while its
    // sessions are being ended.
    if (RelayGateway::get() == this)
        RelayGateway::install(nullptr);

    clear();
    m_workGuard.reset();
    // The posted terminations run now: close frames queued, sockets closed, sessions told.
    std::this_thread::sleep_for(m_timings.shutdownGrace);
    m_context->stop();
    if (m_thread.joinable())
        m_thread.join();

    // Work that never ran (a pending lookup or connect, a timer) is dropped here, on this
    // thread, with the links and sessions it holds; the manager is then as new.
    g_proxies.clear();
    g_sessions.clear();
    // Links hold sockets and timers bound to the old context, so the indexes are emptied first. A
    // new context is needed because run() on a stopped one returns at once.
    m_context = std::make_unique<asio::io_context>();
    m_workGuard.emplace(asio::make_work_guard(*m_context));
}

void ProxyManager::clear()
{
    // Sessions go before links, because a closing session still calls removeSession on the links
    // it uses.
    for (const auto& weak : m_sessions) {
        if (const auto session = weak.lock())
            session->terminate(asio::error::eof);
    }
    m_sessions.clear();
    for (const auto& weak : m_proxies) {
        if (const auto proxy = weak.lock())
            proxy->terminate();
    }
    m_proxies.clear();
}

// A configured link counts even while it is not connected.
bool ProxyManager::isActive() { return !m_proxies.empty(); }

void ProxyManager::addProxy(const std::string& host, uint16_t port, int32_t priority)
{
    // The host is compared as text, and a second add with another priority keeps the existing link
    // unchanged.
    for (const auto& weak : m_proxies) {
        const auto proxy = weak.lock();
        if (proxy && proxy->getHost() == host && proxy->getPort() == port)
            return;
    }
    const auto proxy = std::make_shared<Proxy>(*m_context, host, port, priority, m_timings);
    proxy->start();
    m_proxies.push_back(proxy);
}

void ProxyManager::removeProxy(const std::string& host, uint16_t port)
{
    // Entries whose link is already gone are swept out in the same pass.
    std::erase_if(m_proxies, [&](const std::weak_ptr<Proxy>& weak) {
        const auto proxy = weak.lock();
        if (!proxy)
            return true;
        if (proxy->getHost() != host || proxy->getPort() != port)
            return false;
        proxy->terminate();
        return true;
    });
}

uint32_t ProxyManager::addSession(uint16_t port, PacketCallback onPacket, EndCallback onEnd)
{
    // Ids come from the clock and can repeat, so drawing goes on until no living session has the
    // id.
    const auto inUse = [this](uint32_t id) {
        return std::any_of(m_sessions.begin(), m_sessions.end(), [id](const std::weak_ptr<Session>& weak) {
            const auto session = weak.lock();
            return session && session->getId() == id;
        });
    };
    uint32_t id = Session::drawId();
    while (inUse(id))
        id = Session::drawId();

    const auto session = std::make_shared<Session>(*m_context, id, port, std::move(onPacket), std::move(onEnd), m_timings);
    // From here the relay thread drives the session, so a callback may run before the caller has
    // received the id.
    session->start(m_maxActiveProxies);
    m_sessions.push_back(session);
    return id;
}

void ProxyManager::removeSession(uint32_t sessionId)
{
    std::erase_if(m_sessions, [sessionId](const std::weak_ptr<Session>& weak) {
        const auto session = weak.lock();
        if (!session)
            return true;
        if (session->getId() != sessionId)
            return false;
        // The owner's end callback still runs for a removal it asked for, with eof, later on the
        // relay thread.
        session->terminate(asio::error::eof);
        return true;
    });
}

void ProxyManager::send(uint32_t sessionId, const Packet& packet)
{
    // A packet for an unknown or vanished session is dropped silently.
    for (const auto& weak : m_sessions) {
        const auto session = weak.lock();
        if (session && session->getId() == sessionId) {
            session->onPacket(packet);
            return;
        }
    }
}

std::map<std::string, uint32_t> ProxyManager::getProxies()
{
    std::map<std::string, uint32_t> result;
    for (const auto& weak : m_proxies) {
        if (const auto proxy = weak.lock())
            result[fmt::format("{}:{}", proxy->getHost(), proxy->getPort())] = proxy->getRoundTrip();
    }
    return result;
}

std::map<std::string, std::string> ProxyManager::getProxiesDebugInfo()
{
    std::map<std::string, std::string> result;
    for (const auto& weak : m_proxies) {
        if (const auto proxy = weak.lock())
            result[fmt::format("{}:{}", proxy->getHost(), proxy->getPort())] = proxy->getDebugInfo();
    }
    return result;
}

int32_t ProxyManager::getPing()
{
    uint32_t ping = 0;
    for (const auto& weak : m_proxies) {
        const auto proxy = weak.lock();
        if (!proxy)
            continue;
        const uint32_t roundTrip = proxy->getRoundTrip();
        // Zero means not measured yet and is skipped: round trips of 0, 80 and 35 take ping
        // through 0, 80 and 35.
        if (roundTrip != 0 && (ping == 0 || roundTrip < ping))
            ping = roundTrip;
    }
    return static_cast<int32_t>(ping);
}
