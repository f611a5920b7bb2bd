#include "net/proxy.h"

#include <fmt/format.h>

#include <asio/error.hpp>
#include <asio/post.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>

#include "net/proxymanager.h"
#include "net/session.h"

Proxy::Proxy(asio::io_context& context, std::string host, uint16_t port, int32_t priority, const RelayTimings& timings)
    : m_context(context)
    , m_checkTimer(context)
    , m_socket(context)
    , m_host(std::move(host))
    , m_port(port)
    , m_priority(priority)
    , m_timings(timings)
{}

Proxy::~Proxy() = default;

void Proxy::start()
{
    asio::post(m_context, [self = shared_from_this()] {
        g_proxies.insert(self);
        self->check({});
    });
}

void Proxy::terminate()
{
    if (m_terminated.exchange(true))
        return;
    asio::post(m_context, [self = shared_from_this()] {
        g_proxies.erase(self);
        self->disconnect();
        self->m_checkTimer.cancel();
    });
}

int64_t Proxy::millisSinceLastPing() const
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(m_timings.now() - m_lastPing).count();
}

void Proxy::check(const std::error_code& error)
{
    if (error || m_terminated)
        return;

    const int64_t elapsed = millisSinceLastPing();
    switch (m_state) {
        case Connected:
        case Active:
            if (m_waitingForPong) {
                const auto limit = m_state == Connected ? m_timings.firstPongTimeout : m_timings.pongTimeout;
                if (elapsed > limit.count())
                    disconnect();
            } else if (m_state == Active) {
                ping();
            }
            break;
        case Connecting:
            if (elapsed >= m_timings.connectTimeout.count())
                disconnect();
            break;
        case Idle:
            connect();
            break;
    }
    armTimer();
}

void Proxy::armTimer()
{
    m_checkTimer.expires_after(m_timings.linkCheck);
    m_checkTimer.async_wait([self = shared_from_this()](const std::error_code& error) { self->check(error); });
}

void Proxy::connect()
{
    m_sendQueue.clear();
    m_waitingForPong = false;
    m_state = Connecting;
    ++m_connections;
    m_sessions = 0;
    const uint32_t attempt = ++m_attempt;

    // A lookup still pending on the old resolver is abandoned; its completion sees a newer attempt.
    m_resolver = std::make_unique<asio::ip::tcp::resolver>(m_context);
    m_resolver->async_resolve(m_host, "http",
                              [self = shared_from_this(), attempt](const std::error_code& error, const asio::ip::tcp::resolver::results_type& results) {
                                  self->onResolve(attempt, error, results);
                              });
}

void Proxy::onResolve(uint32_t attempt, const std::error_code& error, const asio::ip::tcp::resolver::results_type& results)
{
    if (attempt != m_attempt || m_terminated)
        return;

    asio::ip::tcp::endpoint target;
    if (error || results.empty()) {
        std::error_code parseError;
        const auto address = asio::ip::make_address_v4(m_host, parseError);
        if (parseError) {
            m_state = Idle;
            return;
        }
        target = { address, m_port };
    } else {
        target = results.begin()->endpoint();
        target.port(m_port);
    }
    setResolvedAddress(target.address().to_string());

    m_socket = asio::ip::tcp::socket(m_context);
    m_lastPing = m_timings.now();
    std::error_code openError;
    m_socket.open(target.protocol(), openError);
    m_socket.async_connect(target, [self = shared_from_this(), attempt](const std::error_code& connectError) { self->onConnect(attempt, connectError); });
}

void Proxy::onConnect(uint32_t attempt, const std::error_code& error)
{
    if (attempt != m_attempt || m_terminated)
        return;
    if (error) {
        m_state = Idle;
        return;
    }

    std::error_code ignored;
    m_socket.set_option(asio::ip::tcp::no_delay(true), ignored);
    m_socket.set_option(asio::socket_base::send_buffer_size(SOCKET_BUFFER_SIZE), ignored);
    m_socket.set_option(asio::socket_base::receive_buffer_size(SOCKET_BUFFER_SIZE), ignored);
    m_state = Connected;
    readHeader();
    ping();
}

void Proxy::disconnect()
{
    ++m_attempt;
    std::error_code ignored;
    m_socket.close(ignored);
    if (m_resolver)
        m_resolver->cancel();
    m_state = Idle;
    m_roundTrip = DROPPED_ROUND_TRIP;
}

void Proxy::ping()
{
    m_lastPing = m_timings.now();
    m_waitingForPong = true;
    send(relayframe::ping(UID, m_roundTrip));
}

void Proxy::onPing()
{
    if (m_state == Connected)
        m_state = Active;
    m_waitingForPong = false;
    m_roundTrip = static_cast<uint32_t>(millisSinceLastPing());
}

void Proxy::send(const relayframe::Frame& frame)
{
    // A link without a connection writes nothing: its queue is emptied by the next attempt.
    // Starting a write then would fail and drop the attempt in progress.
    if (m_state != Connected && m_state != Active)
        return;
    m_sendQueue.push_back(frame);
    if (m_sendQueue.size() == 1)
        writeFront();
}

void Proxy::writeFront()
{
    const auto& frame = m_sendQueue.front();
    asio::async_write(m_socket, asio::buffer(*frame),
                      [self = shared_from_this(), frame, attempt = m_attempt](const std::error_code& error, size_t size) {
                          self->onSent(attempt, error, size);
                      });
}

void Proxy::onSent(uint32_t attempt, const std::error_code& error, size_t size)
{
    if (attempt != m_attempt)
        return;
    if (error) {
        disconnect();
        return;
    }
    ++m_framesOut;
    m_bytesOut += static_cast<int32_t>(size);
    m_sendQueue.pop_front();
    if (!m_sendQueue.empty())
        writeFront();
}

void Proxy::addSession(uint32_t sessionId, uint16_t port)
{
    send(relayframe::open(sessionId, port));
    ++m_sessions;
}

void Proxy::removeSession(uint32_t sessionId)
{
    send(relayframe::close(sessionId));
    --m_sessions;
}

void Proxy::readHeader()
{
    asio::async_read(m_socket, asio::buffer(m_recvBuffer.data(), 2),
                     [self = shared_from_this(), attempt = m_attempt](const std::error_code& error, size_t size) {
                         self->onHeader(attempt, error, size);
                     });
}

void Proxy::onHeader(uint32_t attempt, const std::error_code& error, size_t size)
{
    if (attempt != m_attempt)
        return;
    if (error || size != 2) {
        disconnect();
        return;
    }
    ++m_framesIn;
    m_bytesIn += 2;

    const uint16_t frameSize = relayframe::readU16(m_recvBuffer.data());
    if (frameSize < relayframe::MIN_SIZE_FIELD) {
        disconnect();
        return;
    }
    asio::async_read(m_socket, asio::buffer(m_recvBuffer.data(), frameSize),
                     [self = shared_from_this(), attempt](const std::error_code& readError, size_t readSize) {
                         self->onPacket(attempt, readError, readSize);
                     });
}

void Proxy::onPacket(uint32_t attempt, const std::error_code& error, size_t size)
{
    if (attempt != m_attempt)
        return;
    if (error || size < relayframe::MIN_SIZE_FIELD) {
        disconnect();
        return;
    }
    m_bytesIn += static_cast<int32_t>(size);

    const uint8_t* body = m_recvBuffer.data();
    const uint32_t sessionId = relayframe::readU32(body);
    if (sessionId == relayframe::LINK_SESSION) {
        readHeader();
        onPing();
        return;
    }

    // A session takes frames only from links it opened itself on: session ids come from the clock,
    // and any relay could otherwise feed or end sessions it was never given.
    SessionPtr session;
    if (const auto it = g_sessions.find(sessionId); it != g_sessions.end())
        session = it->second.lock();
    if (session && !session->hasOpenedOn(*this))
        session = nullptr;

    const uint32_t packetId = relayframe::readU32(body + 4);
    if (session) {
        if (packetId == relayframe::CLOSE_PACKET) {
            session->terminate(asio::error::eof);
        } else {
            const uint32_t acknowledgement = relayframe::readU32(body + 8);
            auto payload = std::make_shared<std::vector<uint8_t>>(body + relayframe::MIN_SIZE_FIELD, body + size);
            session->onProxyPacket(packetId, acknowledgement, payload);
        }
    }
    readHeader();
}

void Proxy::setResolvedAddress(std::string address)
{
    std::lock_guard lock(m_addressMutex);
    m_resolvedAddress = std::move(address);
}

std::string Proxy::getDebugInfo() const
{
    std::string address;
    {
        std::lock_guard lock(m_addressMutex);
        address = m_resolvedAddress;
    }
    const uint32_t roundTrip = m_roundTrip;
    return fmt::format("P: {} RP: {} In: {} ({})  Out: {} ({}) Conns: {} Sess: {} R: {}", roundTrip + static_cast<uint32_t>(m_priority), roundTrip,
                       m_framesIn.load(), m_bytesIn.load(), m_framesOut.load(), m_bytesOut.load(), m_connections.load(), m_sessions.load(),
                       address);
}
