/*
 * Carries one ordered packet stream over several relay links at once. Outgoing packets are
 * numbered, sent on every joined link and kept until acknowledged, so a link that joins later can
 * be given what is still open. Incoming packets are put back in order and stripped of repeats
 * before the owner's callback sees them. A repeating timer check ends a silent session and picks
 * the links. The state belongs to the relay thread, so start, onPacket and terminate post their
 * work there.
 */
#include "net/session.h"

#include <asio/error.hpp>
#include <asio/post.hpp>

#include "net/proxy.h"
#include "net/proxymanager.h"
#include "runtime/logger.h"

Session::Session(asio::io_context& context, uint32_t id, uint16_t port, PacketCallback onPacket, EndCallback onEnd, const RelayTimings& timings)
    : m_context(context)
    , m_checkTimer(context)
    , m_id(id)
    , m_port(port)
    , m_packetCallback(std::move(onPacket))
    , m_endCallback(std::move(onEnd))
    , m_timings(timings)
{}

uint32_t Session::drawId()
{
    const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
    const auto id = static_cast<uint32_t>(nanos);
    // Id 0 is reserved for the link itself, so it becomes 1. Uniqueness is left to the caller.
    return id <= 1 ? 1 : id;
}

void Session::start(int32_t maxProxies)
{
    m_maxProxies = static_cast<uint32_t>(std::max(maxProxies, 1));
    asio::post(m_context, [self = shared_from_this()] {
        g_sessions[self->m_id] = self;
        // Set before the first check, which would otherwise measure the silence from an unset
        // time.
        self->m_lastIncoming = self->m_timings.now();
        self->check({});
    });
}

void Session::onPacket(const Packet& packet)
{
    if (!packet || packet->empty() || packet->size() > relayframe::MAX_PAYLOAD) {
        terminate(asio::error::eof);
        return;
    }
    asio::post(m_context, [self = shared_from_this(), packet] {
        // Packets posted before terminate but not yet run are dropped here.
        if (self->m_terminated)
            return;
        const uint32_t packetId = self->m_nextOutgoing++;
        // Acknowledges the last packet received in order: while 5 is awaited, this sends 4.
        auto frame = relayframe::data(self->m_id, packetId, self->m_nextIncoming - 1, *packet);
        self->m_sentPackets.emplace(packetId, frame);
        self->sendFrame(frame);
    });
}

void Session::sendFrame(const relayframe::Frame& frame)
{
    for (const auto& [proxy, connection] : m_proxies)
        proxy->send(frame);
}

void Session::onProxyPacket(uint32_t packetId, uint32_t acknowledgement, const Packet& payload)
{
    // A repeat of a delivered packet, normal when several links carry the stream, stops here and
    // does not count against the silence limit.
    if (packetId < m_nextIncoming)
        return;

    // The acknowledgement is cumulative.
    m_sentPackets.erase(m_sentPackets.begin(), m_sentPackets.upper_bound(acknowledgement));
    m_lastIncoming = m_timings.now();

    // The common case, next in line with nothing waiting, bypasses the map.
    if (packetId == m_nextIncoming && m_receivedPackets.empty()) {
        ++m_nextIncoming;
        if (m_packetCallback)
            m_packetCallback(payload);
        return;
    }

    // The awaited packet is let in even when the map is full, because it is the one that empties
    // it.
    if (packetId != m_nextIncoming && m_receivedPackets.size() >= MAX_WAITING_PACKETS && !m_receivedPackets.contains(packetId)) {
        g_logger.error("relay session {}: more than {} packets wait for packet {}, closing it", m_id, MAX_WAITING_PACKETS, m_nextIncoming);
        terminate(asio::error::no_buffer_space);
        return;
    }
    if (!m_receivedPackets.emplace(packetId, payload).second || packetId != m_nextIncoming)
        return;

    // If 6 came while 5 was awaited, it waits in the map; when 5 arrives, both are delivered and 7
    // is next.
    while (!m_receivedPackets.empty() && m_receivedPackets.begin()->first == m_nextIncoming) {
        const Packet next = std::move(m_receivedPackets.begin()->second);
        m_receivedPackets.erase(m_receivedPackets.begin());
        ++m_nextIncoming;
        if (m_packetCallback)
            m_packetCallback(next);
    }
}

void Session::check(const std::error_code& error)
{
    if (error || m_terminated)
        return;

    // Whole milliseconds: 30000.4 ms of silence is still 30000.
    if (std::chrono::duration_cast<RelayTimings::Ms>(m_timings.now() - m_lastIncoming) > m_timings.silence) {
        terminate(asio::error::timed_out);
        return;
    }

    selectProxies();

    m_checkTimer.expires_after(m_timings.sessionCheck);
    // The pending wait owns the session, as the indexes hold only weak references. Once a check
    // returns early, nothing renews that hold.
    m_checkTimer.async_wait([self = shared_from_this()](const std::error_code& waitError) { self->check(waitError); });
}

void Session::selectProxies()
{
    // Links removed from the manager or reconnected since they joined no longer carry this session.
    std::erase_if(m_proxies, [](const auto& entry) {
        return !g_proxies.contains(entry.first) || entry.first->getConnectionCount() != entry.second;
    });

    ProxyPtr bestUsed;
    ProxyPtr worstUsed;
    ProxyPtr bestFree;
    for (const auto& proxy : g_proxies) {
        const auto used = m_proxies.find(proxy);
        // A link that is no longer active is dropped without a close; it can be joined again once
        // it recovers.
        if (proxy->getState() != Proxy::Active) {
            if (used != m_proxies.end())
                m_proxies.erase(used);
            continue;
        }
        const uint32_t score = proxy->getScore();
        if (used != m_proxies.end()) {
            if (!bestUsed || score < bestUsed->getScore())
                bestUsed = proxy;
            if (!worstUsed || score > worstUsed->getScore())
                worstUsed = proxy;
        } else if (!bestFree || score < bestFree->getScore()) {
            bestFree = proxy;
        }
    }
    if (!bestFree)
        return;

    // The margin of 20 stops links with similar scores from swapping back and forth: against a
    // free link at 120, a used one at 150 is replaced and one at 135 stays. A single used link is
    // both best and worst, so it is not swapped.
    const bool swapDue = worstUsed && worstUsed != bestUsed && worstUsed->getScore() > bestFree->getScore() + 20;
    // At most one link joins per check, so a session allowed two reaches them over two checks.
    if (m_proxies.size() != m_maxProxies || swapDue)
        join(bestFree);

    // The new link joined first, so a swap never leaves the session without a link.
    if (m_proxies.size() > m_maxProxies && worstUsed) {
        worstUsed->removeSession(m_id);
        m_proxies.erase(worstUsed);
    }
}

void Session::join(const ProxyPtr& proxy)
{
    // The session is opened on the link before the unacknowledged frames are sent again over it.
    proxy->addSession(m_id, m_port);
    m_proxies[proxy] = proxy->getConnectionCount();
    m_openedOn[proxy] = proxy->getConnectionCount();
    for (const auto& [packetId, frame] : m_sentPackets)
        proxy->send(frame);
}

void Session::terminate(const std::error_code& error)
{
    // Only the first call counts, so the end callback gets the first error and runs once.
    if (m_terminated.exchange(true))
        return;
    asio::post(m_context, [self = shared_from_this(), error] {
        // The entry is erased only if it still refers to this session, not to another one under
        // the same id.
        if (const auto it = g_sessions.find(self->m_id); it != g_sessions.end() && it->second.lock() == self)
            g_sessions.erase(it);
        if (self->m_endCallback)
            self->m_endCallback(error);
        for (const auto& [proxy, connection] : self->m_proxies)
            proxy->removeSession(self->m_id);
        self->m_proxies.clear();
        // The owner's callbacks go now: whatever they hold is released by the owner's own
        // posted work, not by this session's last timer run.
        self->m_packetCallback = nullptr;
        self->m_endCallback = nullptr;
    });
}

bool Session::hasOpenedOn(const Proxy& proxy) const
{
    const auto it = m_openedOn.find(proxy.weak_from_this());
    // A link that reconnected has a higher count, so a session opened on connection 2 does not
    // count as opened on connection 3.
    return it != m_openedOn.end() && it->second == proxy.getConnectionCount();
}

std::vector<ProxyPtr> Session::getProxies() const
{
    std::vector<ProxyPtr> proxies;
    for (const auto& [proxy, connection] : m_proxies)
        proxies.push_back(proxy);
    return proxies;
}
