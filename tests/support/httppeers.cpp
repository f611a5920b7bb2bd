/*
 * Runs the loopback peers that HTTP and WebSocket tests talk to, with each class hiding its
 * library objects behind an Impl. The HTTP server answers fixed routes from its library's threads,
 * while the test thread reads counters and recorded logins or sets replies through the same Impl,
 * guarded by its mutex. The echo server accepts on one thread and gives each connection a blocking
 * session thread. Both servers start in their constructor and join their threads in their
 * destructor, so the raw Impl pointers those threads hold stay valid. The blocking client runs
 * entirely on its caller's thread.
 */
#include "support/httppeers.h"

#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <thread>

#include <sys/socket.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <httplib.h>

#include "render/pngfixtures.h"

namespace testsupport {

namespace beast = boost::beast;
namespace net = boost::asio;

// The mutex guards slowReleased and the three login members, which handlers and the test thread
// both touch. The server pointer, secure and port are set before the thread starts, so they need
// no lock.
struct HttpTestServer::Impl
{
    std::unique_ptr<httplib::Server> server;
    bool secure{ false };
    int port{ 0 };
    std::thread thread;
    std::atomic<int> requests{ 0 };

    std::mutex mutex;
    std::condition_variable released;
    bool slowReleased{ false };
    LoginReply loginReply;
    std::vector<std::string> loginBodies;
    std::vector<httplib::Headers> loginHeaders;

    void addRoutes()
    {
        httplib::Server& s = *server;
        // Counts before routing, so unknown paths and each followed redirect count too. Unhandled
        // lets the normal route lookup go on.
        s.set_pre_routing_handler([this](const httplib::Request&, httplib::Response&) {
            ++requests;
            return httplib::Server::HandlerResponse::Unhandled;
        });
        s.Get("/ok", [](const httplib::Request&, httplib::Response& res) { res.set_content("hello", "text/plain"); });
        s.Get("/empty", [](const httplib::Request&, httplib::Response& res) { res.status = 204; });
        s.Get("/missing", [](const httplib::Request&, httplib::Response& res) {
            res.status = 404;
            res.set_content("not here", "text/plain");
        });
        const auto echo = [](const httplib::Request& req, httplib::Response& res) {
            std::string out;
            for (const auto& [name, value] : req.headers) {
                std::string lower = name;
                // The cast to unsigned char matters because tolower is undefined for negative char
                // values.
                for (char& c : lower)
                    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                out += lower + "=" + value + "\n";
            }
            out += "method=" + req.method + "\nbody=" + req.body;
            res.set_content(out, "text/plain");
        };
        s.Get("/echo", echo);
        s.Post("/echo", echo);
        // Following /redirect/3 visits /redirect/2, /redirect/1, /redirect/0 and then /ok, five
        // requests in all. The step from 2 sends the bare reference "1", which resolves against
        // /redirect/2 to /redirect/1; a chain that starts below 2 has no relative step.
        s.Get(R"(/redirect/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
            const int left = std::stoi(req.matches[1]);
            // Absolute paths and one relative reference along the chain.
            res.set_redirect(left == 0 ? "/ok" : left == 2 ? "1" : "/redirect/" + std::to_string(left - 1), 302);
        });
        s.Get("/loop", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/loop", 302); });
        s.Get("/to", [](const httplib::Request& req, httplib::Response& res) { res.set_redirect(req.get_param_value("url"), 302); });
        s.Post("/see-other", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/echo", 303); });
        s.Get("/slow", [this](const httplib::Request&, httplib::Response& res) {
            std::unique_lock lock(mutex);
            // The wait gives up the mutex, so logins and releaseSlow still get through meanwhile.
            // The predicate lets a request that arrives after the release pass at once; a timeout
            // sends the same "late" body.
            released.wait_for(lock, std::chrono::seconds(10), [this] { return slowReleased; });
            res.set_content("late", "text/plain");
        });
        s.Get("/pic.png", [](const httplib::Request&, httplib::Response& res) {
            // 2 x 2 pixels of 4 channels make the 16 bytes, each 200.
            res.set_content(pngfixtures::encodeRgba(2, 2, std::vector<uint8_t>(16, 200)), "image/png");
        });
        s.Get("/big", [](const httplib::Request& req, httplib::Response& res) {
            res.set_content(std::string(std::stoul(req.get_param_value("size")), 'x'), "application/octet-stream");
        });
        s.Post("/login", [this](const httplib::Request& req, httplib::Response& res) {
            // One lock covers both records and the reply, so the body and headers of a login share
            // an index, and a reply being replaced is never read half written.
            std::lock_guard lock(mutex);
            loginBodies.push_back(req.body);
            loginHeaders.push_back(req.headers);
            res.status = loginReply.status;
            res.set_content(loginReply.body, "application/json");
        });
    }
};

HttpTestServer::HttpTestServer(const std::filesystem::path& certificateStem) : m_impl(std::make_unique<Impl>())
{
    if (certificateStem.empty()) {
        m_impl->server = std::make_unique<httplib::Server>();
    } else {
        const std::string cert = certificateStem.string() + ".crt";
        const std::string key = certificateStem.string() + ".key";
        m_impl->server = std::make_unique<httplib::SSLServer>(cert.c_str(), key.c_str());
        m_impl->secure = true;
    }
    m_impl->addRoutes();
    m_impl->server->set_keep_alive_timeout(1);
    // Binding before the thread starts makes the port known by the time the constructor returns.
    m_impl->port = m_impl->server->bind_to_any_port("127.0.0.1");
    m_impl->thread = std::thread([impl = m_impl.get()] { impl->server->listen_after_bind(); });
    // Waits until the server runs, so that a stop() from an early destructor finds a running
    // server to end and the join can return.
    while (!m_impl->server->is_running())
        std::this_thread::yield();
}

HttpTestServer::~HttpTestServer()
{
    // Must come first: a handler still held in /slow would otherwise delay the shutdown for up to
    // its 10 seconds.
    releaseSlow();
    m_impl->server->stop();
    m_impl->thread.join();
}

int HttpTestServer::port() const { return m_impl->port; }

// The path is appended as it stands, so it needs its leading slash.
std::string HttpTestServer::url(const std::string& path) const
{
    return (m_impl->secure ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(m_impl->port) + path;
}

int HttpTestServer::requests() const { return m_impl->requests.load(); }

void HttpTestServer::releaseSlow()
{
    std::lock_guard lock(m_impl->mutex);
    // The flag is never reset: after the first release, later /slow requests answer without
    // waiting.
    m_impl->slowReleased = true;
    m_impl->released.notify_all();
}

void HttpTestServer::setLoginReply(LoginReply reply)
{
    std::lock_guard lock(m_impl->mutex);
    // The reply stays in force for all later logins until it is replaced.
    m_impl->loginReply = std::move(reply);
}

std::vector<std::string> HttpTestServer::loginBodies() const
{
    std::lock_guard lock(m_impl->mutex);
    return m_impl->loginBodies;
}

std::vector<std::string> HttpTestServer::loginHeader(const std::string& name) const
{
    std::lock_guard lock(m_impl->mutex);
    std::vector<std::string> values;
    for (const auto& headers : m_impl->loginHeaders) {
        std::string joined;
        // The header map compares names without regard to case, and equal_range finds repeated
        // ones: values "x" and "y" give "x, y".
        const auto [first, last] = headers.equal_range(name);
        for (auto it = first; it != last; ++it)
            joined += (joined.empty() ? "" : ", ") + it->second;
        values.push_back(joined.empty() && first == last ? "<none>" : joined);
    }
    return values;
}

// Blocking Beast, a thread per connection: far fewer instantiations to compile than the
// asynchronous operations. Stopping shuts the listening and the open sockets down, which
// ends every blocked call.
struct WsEchoServer::Impl
{
    // Never run, since all operations block; it is here because the sockets and the acceptor need
    // one, and it must be declared before the acceptor.
    net::io_context context;
    // Filled before the accept thread starts and not changed afterwards, so sessions read it
    // without the lock. Unset means plain ws.
    std::optional<net::ssl::context> tls;
    // Port 0 lets the system choose. The acceptor already listens once constructed, so clients may
    // connect before the accept thread gets going.
    net::ip::tcp::acceptor acceptor{ context, { net::ip::make_address("127.0.0.1"), 0 } };
    std::thread acceptThread;
    std::vector<std::thread> sessions;
    mutable std::mutex mutex;
    bool stopping{ false };
    std::set<int> openSockets;
    std::string userAgent;
    std::atomic<int> handshakes{ 0 };
    // 't' or 'b' per message read, and the code and reason of the last close a client sent.
    std::string messageKinds;
    std::optional<std::string> closeReason;
    std::condition_variable closed;

    // Keeps a socket known to the stop while a session may block on it; declared after the
    // stream, so that it is forgotten before the stream closes it.
    class OpenSocket
    {
    public:
        OpenSocket(Impl& server, int fd) : m_server(server), m_fd(fd)
        {
            // Checking the flag and inserting under one lock leaves no gap: either stop() finds
            // the socket in the set, or the session sees the flag and ends through the exception.
            std::lock_guard lock(m_server.mutex);
            if (m_server.stopping)
                throw std::runtime_error("stopping");
            m_server.openSockets.insert(m_fd);
        }
        ~OpenSocket()
        {
            // Once the descriptor is closed the system may reuse its number, and a stale entry
            // would make stop() shut down an unrelated socket.
            std::lock_guard lock(m_server.mutex);
            m_server.openSockets.erase(m_fd);
        }

    private:
        Impl& m_server;
        int m_fd;
    };

    void acceptLoop()
    {
        for (;;) {
            net::ip::tcp::socket socket(context);
            beast::error_code error;
            acceptor.accept(socket, error);
            if (error)
                return;
            // With the flag checked under the lock, no session is added after stop() has set it.
            std::lock_guard lock(mutex);
            if (stopping)
                return;
            sessions.emplace_back([this, socket = std::move(socket)]() mutable { serve(std::move(socket)); });
        }
    }

    void serve(net::ip::tcp::socket socket)
    {
        // Taken before the move, which leaves this socket without its handle.
        const int fd = socket.native_handle();
        try {
            if (tls) {
                beast::websocket::stream<net::ssl::stream<net::ip::tcp::socket>> ws(std::move(socket), *tls);
                OpenSocket open(*this, fd);
                // The TLS handshake comes after registration, so that stop() can also break off a
                // client that stalls in it.
                ws.next_layer().handshake(net::ssl::stream_base::server);
                echo(ws);
            } else {
                beast::websocket::stream<net::ip::tcp::socket> ws(std::move(socket));
                OpenSocket open(*this, fd);
                echo(ws);
            }
        } catch (const std::exception&) {
            // The peer went away or the server stops.
        }
    }

    template<class NextLayer>
    void echo(beast::websocket::stream<NextLayer>& ws)
    {
        beast::flat_buffer buffer;
        beast::http::request<beast::http::empty_body> request;
        // The upgrade request is read here rather than by accept(), which makes its User-Agent
        // available. Agent and count are stored before the reply, so a client whose handshake has
        // returned can already query them.
        beast::http::read(ws.next_layer(), buffer, request);
        {
            std::lock_guard lock(mutex);
            userAgent = std::string(request[beast::http::field::user_agent]);
        }
        ++handshakes;
        ws.accept(request);
        for (;;) {
            buffer.clear();
            beast::error_code readError;
            ws.read(buffer, readError);
            if (readError == beast::websocket::error::closed) {
                std::lock_guard lock(mutex);
                // A normal close without a reason is stored as "1000 ", with the trailing space. A
                // connection that drops without a close frame leaves this value untouched.
                closeReason = std::to_string(ws.reason().code) + " " + std::string(ws.reason().reason.data(), ws.reason().reason.size());
                closed.notify_all();
            }
            if (readError)
                return;
            {
                // Recorded before the echo, so a client holding its reply finds its letter already
                // there. The "close4000" message is counted as well.
                std::lock_guard lock(mutex);
                messageKinds += ws.got_text() ? 't' : 'b';
            }
            if (ws.got_text() && beast::buffers_to_string(buffer.data()) == "close4000") {
                // A close begun here does not set closeReason, so waitForClose() does not report
                // it.
                ws.close(beast::websocket::close_reason(static_cast<beast::websocket::close_code>(4000), "bye"));
                return;
            }
            // The reply keeps the message's kind, text or binary.
            ws.text(ws.got_text());
            ws.write(buffer.data());
        }
    }

    void stop()
    {
        {
            // The lock must be dropped before the joins, because ending sessions take it to
            // unregister their sockets.
            std::lock_guard lock(mutex);
            stopping = true;
            for (const int fd : openSockets)
                ::shutdown(fd, SHUT_RDWR);
        }
        ::shutdown(acceptor.native_handle(), SHUT_RDWR);
        // The accept thread is joined first; after that the session list can't grow and is walked
        // without the lock.
        acceptThread.join();
        for (auto& session : sessions)
            session.join();
    }
};

WsEchoServer::WsEchoServer(const std::filesystem::path& certificateStem) : m_impl(std::make_unique<Impl>())
{
    // TLS must be set up before the accept thread starts, as the sessions choose their stream type
    // by it.
    if (!certificateStem.empty()) {
        m_impl->tls.emplace(net::ssl::context::tls_server);
        m_impl->tls->use_certificate_chain_file(certificateStem.string() + ".crt");
        m_impl->tls->use_private_key_file(certificateStem.string() + ".key", net::ssl::context::pem);
    }
    m_impl->acceptThread = std::thread([impl = m_impl.get()] { impl->acceptLoop(); });
}

WsEchoServer::~WsEchoServer() { m_impl->stop(); }

int WsEchoServer::port() const { return m_impl->acceptor.local_endpoint().port(); }

std::string WsEchoServer::url() const
{
    return (m_impl->tls ? "wss://127.0.0.1:" : "ws://127.0.0.1:") + std::to_string(port()) + "/";
}

int WsEchoServer::handshakes() const { return m_impl->handshakes.load(); }

std::string WsEchoServer::lastUserAgent() const
{
    std::lock_guard lock(m_impl->mutex);
    return m_impl->userAgent;
}

std::string WsEchoServer::messageKinds() const
{
    std::lock_guard lock(m_impl->mutex);
    return m_impl->messageKinds;
}

std::string WsEchoServer::waitForClose(std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(m_impl->mutex);
    // Returns at once if a close was recorded earlier, even on a previous connection, since the
    // value is never cleared.
    m_impl->closed.wait_for(lock, timeout, [&] { return m_impl->closeReason.has_value(); });
    return m_impl->closeReason.value_or("<no close>");
}

struct WsBlockingClient::Impl
{
    net::io_context context;
    beast::websocket::stream<beast::tcp_stream> ws{ context };
    beast::flat_buffer buffer;
};

WsBlockingClient::WsBlockingClient(int port) : m_impl(std::make_unique<Impl>())
{
    // The TCP connection must stand before the upgrade. Failures in either throw out of the
    // constructor.
    beast::get_lowest_layer(m_impl->ws).connect(net::ip::tcp::endpoint(net::ip::make_address("127.0.0.1"), static_cast<uint16_t>(port)));
    m_impl->ws.handshake("127.0.0.1", "/");
    m_impl->ws.text(true);
}

// Sends no close frame; call close() first for an orderly end.
WsBlockingClient::~WsBlockingClient() = default;

void WsBlockingClient::roundTrip(const std::string& message)
{
    m_impl->ws.write(net::buffer(message));
    m_impl->ws.read(m_impl->buffer);
    // read() appends to the buffer, so it is emptied for the next reply. The reply's content is
    // not compared with the message.
    m_impl->buffer.clear();
}

void WsBlockingClient::close() { m_impl->ws.close(beast::websocket::close_code::normal); }

} // namespace testsupport
