#include "net/beast/websocket.h"

#include <array>
#include <deque>

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/beast/websocket/stream.hpp>

#include "net/beast/httpservice.h"

namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;

// Named, not anonymous: the session class below keeps these types in its fields.
namespace websocket_transport {

// Close reasons are limited to 123 bytes by the protocol.
constexpr size_t MAX_CLOSE_REASON = 123;

using TransferHandler = net::any_completion_handler<void(beast::error_code, size_t)>;
using StepHandler = net::any_completion_handler<void(beast::error_code)>;

// The first buffers of a sequence in one fixed type; a partial read or write may cover
// fewer buffers than it was handed.
template<class Buffer>
class BufferList
{
public:
    template<class Sequence>
    explicit BufferList(const Sequence& buffers)
    {
        for (auto it = net::buffer_sequence_begin(buffers); it != net::buffer_sequence_end(buffers) && m_count < m_buffers.size(); ++it)
            if (Buffer buffer(*it); buffer.size() > 0)
                m_buffers[m_count++] = buffer;
    }
    const Buffer* begin() const { return m_buffers.data(); }
    const Buffer* end() const { return m_buffers.data() + m_count; }

private:
    std::array<Buffer, 16> m_buffers;
    size_t m_count{ 0 };
};

// A plain callable over an erased step handler: the teardown operations post to their
// handler's own executor, which the erased handler's executor type cannot be asked to do.
inline auto finishing(StepHandler handler)
{
    return [handler = std::move(handler)](beast::error_code error) mutable { std::move(handler)(error); };
}

// The bytes under a WebSocket: plain TCP or TLS over TCP.
class Transport
{
public:
    virtual ~Transport() = default;
    virtual tcp::socket& socket() = 0;
    virtual void readSome(BufferList<net::mutable_buffer> buffers, TransferHandler handler) = 0;
    virtual void writeSome(BufferList<net::const_buffer> buffers, TransferHandler handler) = 0;
    virtual void teardown(beast::role_type role, StepHandler handler) = 0;
};

class TcpTransport final : public Transport
{
public:
    explicit TcpTransport(net::io_context& context) : m_socket(context) {}
    tcp::socket& socket() override { return m_socket; }
    void readSome(BufferList<net::mutable_buffer> buffers, TransferHandler handler) override { m_socket.async_read_some(buffers, std::move(handler)); }
    void writeSome(BufferList<net::const_buffer> buffers, TransferHandler handler) override { m_socket.async_write_some(buffers, std::move(handler)); }
    void teardown(beast::role_type role, StepHandler handler) override { websocket::async_teardown(role, m_socket, finishing(std::move(handler))); }

private:
    tcp::socket m_socket;
};

class TlsTransport final : public Transport
{
public:
    TlsTransport(net::io_context& context, net::ssl::context& tls) : m_stream(context, tls) {}
    tcp::socket& socket() override { return m_stream.next_layer(); }
    beast::ssl_stream<tcp::socket>& stream() { return m_stream; }
    void readSome(BufferList<net::mutable_buffer> buffers, TransferHandler handler) override { m_stream.async_read_some(buffers, std::move(handler)); }
    void writeSome(BufferList<net::const_buffer> buffers, TransferHandler handler) override { m_stream.async_write_some(buffers, std::move(handler)); }
    void teardown(beast::role_type role, StepHandler handler) override { beast::async_teardown(role, m_stream, finishing(std::move(handler))); }

private:
    beast::ssl_stream<tcp::socket> m_stream;
};

// The WebSocket's next layer: one type over either transport, so that the WebSocket
// operations are compiled once.
class TransportStream
{
public:
    using executor_type = net::any_io_executor;

    explicit TransportStream(std::unique_ptr<Transport> transport) : m_transport(std::move(transport)) {}

    Transport& transport() { return *m_transport; }
    executor_type get_executor() { return m_transport->socket().get_executor(); }

    template<class Buffers, class Handler>
    void async_read_some(const Buffers& buffers, Handler&& handler)
    {
        m_transport->readSome(BufferList<net::mutable_buffer>(buffers), TransferHandler(std::forward<Handler>(handler)));
    }
    template<class Buffers, class Handler>
    void async_write_some(const Buffers& buffers, Handler&& handler)
    {
        m_transport->writeSome(BufferList<net::const_buffer>(buffers), TransferHandler(std::forward<Handler>(handler)));
    }

    friend void beast_close_socket(TransportStream& stream)
    {
        beast::error_code ignored;
        stream.m_transport->socket().close(ignored);
    }
    template<class Handler>
    friend void async_teardown(beast::role_type role, TransportStream& stream, Handler&& handler)
    {
        stream.m_transport->teardown(role, StepHandler(std::forward<Handler>(handler)));
    }

private:
    std::unique_ptr<Transport> m_transport;
};

} // namespace websocket_transport

// The connection behind a WebSocket; lives as long as its pending operations. Every
// member function runs on the client's thread.
class WebSocketSession final : public HttpAbortable, public std::enable_shared_from_this<WebSocketSession>
{
public:
    WebSocketSession(HttpService& service, Url url, int handshakeTimeout, int pingInterval, HttpHeaders headers,
                     WebSocket::MessageCallback callback)
        : m_service(service)
        , m_url(std::move(url))
        , m_handshakeTimeout(handshakeTimeout)
        , m_pingInterval(pingInterval)
        , m_headers(std::move(headers))
        , m_callback(std::move(callback))
        , m_resolver(service.context())
        , m_timer(service.context())
        , m_ws(makeTransport(service, m_url.scheme == "wss"))
    {
        if (m_url.scheme == "wss")
            m_tls = &static_cast<websocket_transport::TlsTransport&>(m_ws.next_layer().transport()).stream();
    }

    // Ends the connection without reporting it.
    void silence()
    {
        m_silenced = true;
        abort();
    }

    void start()
    {
        m_service.track(shared_from_this());
        if (m_silenced)
            return finish();
        m_timer.arm(m_handshakeTimeout, [self = shared_from_this()] {
            self->m_timedOut = true;
            self->closeSocket();
        });
        m_resolver.async_resolve(m_url.host, std::to_string(m_url.port),
                                 [self = shared_from_this()](const beast::error_code& error, const tcp::resolver::results_type& results) {
                                     if (error)
                                         return self->fail(httpdetail::describeStep("cannot resolve", self->m_url, error));
                                     self->connect(results);
                                 });
    }

    void queueSend(std::string data, bool binary)
    {
        if (m_state == State::Closing || m_state == State::Closed)
            return;
        m_outbox.push_back({ std::move(data), binary });
        writeNext();
    }

    void close(uint16_t code, std::string reason)
    {
        if (m_state == State::Connecting) {
            m_closeRequested = true;
            closeSocket();
        } else if (m_state == State::Open) {
            m_state = State::Closing;
            if (reason.size() > websocket_transport::MAX_CLOSE_REASON)
                reason.resize(websocket_transport::MAX_CLOSE_REASON);
            m_timer.arm(m_handshakeTimeout, [self = shared_from_this()] { self->abandonClose(); });
            m_ws.async_close(websocket::close_reason(static_cast<websocket::close_code>(code), reason),
                             net::bind_cancellation_slot(m_closeCancel.slot(), [self = shared_from_this()](const beast::error_code& error) {
                                 if (error)
                                     self->closeSocket();
                             }));
        }
    }

    void abort() override
    {
        closeSocket();
        // Operations parked inside the stream (a close handshake the peer broke, see
        // abandonClose) hold the session until they end: they end now.
        m_readCancel.emit(net::cancellation_type::terminal);
        m_closeCancel.emit(net::cancellation_type::terminal);
    }

private:
    enum class State
    {
        Connecting,
        Open,
        Closing,
        Closed,
    };

    struct Outgoing
    {
        std::string data;
        bool binary;
    };

    static std::unique_ptr<websocket_transport::Transport> makeTransport(HttpService& service, bool secure)
    {
        if (secure)
            return std::make_unique<websocket_transport::TlsTransport>(service.context(), service.tls());
        return std::make_unique<websocket_transport::TcpTransport>(service.context());
    }

    tcp::socket& socket() { return m_ws.next_layer().transport().socket(); }

    void connect(const tcp::resolver::results_type& results)
    {
        net::async_connect(socket(), results, [self = shared_from_this()](const beast::error_code& error, const tcp::endpoint&) {
            if (error)
                return self->fail(httpdetail::describeStep("cannot connect to", self->m_url, error));
            if (self->m_tls)
                self->secure();
            else
                self->handshake();
        });
    }

    void secure()
    {
        if (const auto error = httpdetail::prepareTls(*m_tls, m_url))
            return fail(httpdetail::describeStep("TLS setup for", m_url, error));
        m_tls->async_handshake(net::ssl::stream_base::client, [self = shared_from_this()](const beast::error_code& error) {
            if (error)
                return self->fail(httpdetail::describeStep("TLS handshake with", self->m_url, error));
            self->handshake();
        });
    }

    void handshake()
    {
        for (const auto& [name, value] : m_headers)
            if (httpdetail::isUnsafeHeader(name, value))
                return fail(fmt::format("invalid header '{}'", name));
        m_ws.set_option(websocket::stream_base::decorator([headers = m_headers](websocket::request_type& request) {
            for (const auto& [name, value] : headers)
                request.set(name, value);
        }));
        m_ws.async_handshake(m_url.hostHeader(), m_url.target, [self = shared_from_this()](const beast::error_code& error) {
            if (error)
                return self->fail(httpdetail::describeStep("WebSocket handshake with", self->m_url, error));
            self->open();
        });
    }

    void open()
    {
        m_timer.disarm();
        if (m_closeRequested)
            return finish();
        m_state = State::Open;
        websocket::stream_base::timeout timeout;
        timeout.handshake_timeout = std::chrono::seconds(m_handshakeTimeout > 0 ? m_handshakeTimeout : 1);
        timeout.idle_timeout = std::chrono::seconds(2 * std::max(m_pingInterval, 1));
        timeout.keep_alive_pings = true;
        m_ws.set_option(timeout);
        report(WebSocketMessage(WebSocketMessageType::Open));
        read();
        writeNext();
    }

    void read()
    {
        m_ws.async_read(m_readBuffer, net::bind_cancellation_slot(m_readCancel.slot(), [self = shared_from_this()](const beast::error_code& error, size_t) {
            if (error)
                return self->finish();
            WebSocketMessage message{ WebSocketMessageType::Message };
            message.str = beast::buffers_to_string(self->m_readBuffer.data());
            message.binary = !self->m_ws.got_text();
            self->m_readBuffer.clear();
            self->report(message);
            self->read();
        }));
    }

    // A close handshake that did not end in time: the peer never answered, or the peer broke
    // the protocol while the close waited for the read side, and the two operations now wait
    // on each other. Both are cancelled (they are parked, not waiting on the socket) and the
    // end is reported.
    void abandonClose()
    {
        m_readCancel.emit(net::cancellation_type::terminal);
        m_closeCancel.emit(net::cancellation_type::terminal);
        finish();
    }

    void writeNext()
    {
        if (m_writing || m_outbox.empty() || m_state != State::Open)
            return;
        m_writing = true;
        m_ws.text(!m_outbox.front().binary);
        m_ws.async_write(net::buffer(m_outbox.front().data), [self = shared_from_this()](const beast::error_code& error, size_t) {
            self->m_writing = false;
            if (error)
                return; // the read side reports the end
            self->m_outbox.pop_front();
            self->writeNext();
        });
    }

    void closeSocket()
    {
        m_resolver.cancel();
        beast::error_code ignored;
        socket().shutdown(tcp::socket::shutdown_both, ignored);
        socket().close(ignored);
    }

    // A failure before the connection opened.
    void fail(std::string reason)
    {
        if (m_state != State::Connecting)
            return;
        m_errorReason = m_timedOut ? fmt::format("connecting to {}:{} timed out", m_url.host, m_url.port) : std::move(reason);
        finish();
    }

    void finish()
    {
        if (m_state == State::Closed)
            return;
        const bool failed = m_state == State::Connecting && !m_closeRequested;
        m_state = State::Closed;
        m_timer.disarm();
        closeSocket();
        m_outbox.clear();
        m_service.untrack(this);
        if (failed) {
            WebSocketMessage message{ WebSocketMessageType::Error };
            message.errorReason = m_errorReason.empty() ? std::string("connection failed") : m_errorReason;
            report(message);
        } else {
            WebSocketMessage message{ WebSocketMessageType::Close };
            message.closeCode = m_ws.reason().code;
            message.closeReason = std::string(m_ws.reason().reason.data(), m_ws.reason().reason.size());
            report(message);
        }
    }

    void report(const WebSocketMessage& message)
    {
        if (!m_silenced && !m_service.isStopping() && m_callback)
            m_callback(message);
    }

    HttpService& m_service;
    Url m_url;
    int m_handshakeTimeout;
    int m_pingInterval;
    HttpHeaders m_headers;
    WebSocket::MessageCallback m_callback;
    tcp::resolver m_resolver;
    httpdetail::StepTimer m_timer;
    websocket::stream<websocket_transport::TransportStream> m_ws;
    beast::ssl_stream<tcp::socket>* m_tls{ nullptr }; // the TLS layer of m_ws, for wss
    beast::flat_buffer m_readBuffer;
    net::cancellation_signal m_readCancel;
    net::cancellation_signal m_closeCancel;
    std::deque<Outgoing> m_outbox;
    std::string m_errorReason;
    State m_state{ State::Connecting };
    bool m_silenced{ false };
    bool m_writing{ false };
    bool m_timedOut{ false };
    bool m_closeRequested{ false };
};


WebSocket::WebSocket(const HttpClient& client) : m_service(client.getService()) {}

WebSocket::~WebSocket()
{
    const auto session = m_session.lock();
    const auto service = m_service.lock();
    if (session && service)
        net::post(service->context(), [session] { session->silence(); });
}

void WebSocket::start()
{
    const auto service = m_service.lock();
    if (!service || m_started)
        return;
    m_started = true;
    const auto url = Url::parse(m_url);
    if (!url || (url->scheme != "ws" && url->scheme != "wss")) {
        // Reported from the client's thread like every other outcome.
        net::post(service->context(), [callback = m_callback, text = m_url, service = std::weak_ptr<HttpService>(service)] {
            const auto owner = service.lock();
            if (!callback || !owner || owner->isStopping())
                return;
            WebSocketMessage message{ WebSocketMessageType::Error };
            message.errorReason = fmt::format("invalid URL '{}'", text);
            callback(message);
        });
        return;
    }
    const auto session = std::make_shared<WebSocketSession>(*service, *url, m_handshakeTimeout, m_pingInterval, m_extraHeaders, m_callback);
    m_session = session;
    net::post(service->context(), [session] { session->start(); });
}

bool WebSocket::send(const std::string& data, bool binary)
{
    const auto session = m_session.lock();
    const auto service = m_service.lock();
    if (!session || !service)
        return false;
    net::post(service->context(), [session, data, binary] { session->queueSend(data, binary); });
    return true;
}

void WebSocket::close(uint16_t code, std::string_view reason)
{
    const auto session = m_session.lock();
    const auto service = m_service.lock();
    if (session && service)
        net::post(service->context(), [session, code, reason = std::string(reason)] { session->close(code, reason); });
}
