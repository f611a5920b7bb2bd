#include "support/httppeers.h"

#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <httplib.h>

#include "render/pngfixtures.h"

namespace testsupport {

namespace beast = boost::beast;
namespace net = boost::asio;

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

    void addRoutes()
    {
        httplib::Server& s = *server;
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
                for (char& c : lower)
                    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                out += lower + "=" + value + "\n";
            }
            out += "method=" + req.method + "\nbody=" + req.body;
            res.set_content(out, "text/plain");
        };
        s.Get("/echo", echo);
        s.Post("/echo", echo);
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
            released.wait_for(lock, std::chrono::seconds(10), [this] { return slowReleased; });
            res.set_content("late", "text/plain");
        });
        s.Get("/pic.png", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(pngfixtures::encodeRgba(2, 2, std::vector<uint8_t>(16, 200)), "image/png");
        });
        s.Get("/big", [](const httplib::Request& req, httplib::Response& res) {
            res.set_content(std::string(std::stoul(req.get_param_value("size")), 'x'), "application/octet-stream");
        });
        s.Post("/login", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard lock(mutex);
            loginBodies.push_back(req.body);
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
    m_impl->port = m_impl->server->bind_to_any_port("127.0.0.1");
    m_impl->thread = std::thread([impl = m_impl.get()] { impl->server->listen_after_bind(); });
    while (!m_impl->server->is_running())
        std::this_thread::yield();
}

HttpTestServer::~HttpTestServer()
{
    releaseSlow();
    m_impl->server->stop();
    m_impl->thread.join();
}

int HttpTestServer::port() const { return m_impl->port; }

std::string HttpTestServer::url(const std::string& path) const
{
    return (m_impl->secure ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(m_impl->port) + path;
}

int HttpTestServer::requests() const { return m_impl->requests.load(); }

void HttpTestServer::releaseSlow()
{
    std::lock_guard lock(m_impl->mutex);
    m_impl->slowReleased = true;
    m_impl->released.notify_all();
}

void HttpTestServer::setLoginReply(LoginReply reply)
{
    std::lock_guard lock(m_impl->mutex);
    m_impl->loginReply = std::move(reply);
}

std::vector<std::string> HttpTestServer::loginBodies() const
{
    std::lock_guard lock(m_impl->mutex);
    return m_impl->loginBodies;
}

struct WsEchoServer::Impl
{
    net::io_context context;
    std::optional<net::ssl::context> tls;
    net::ip::tcp::acceptor acceptor{ context, { net::ip::make_address("127.0.0.1"), 0 } };
    std::thread thread;
    mutable std::mutex mutex;
    std::string userAgent;
    std::atomic<int> handshakes{ 0 };

    template<class NextLayer>
    class Session : public std::enable_shared_from_this<Session<NextLayer>>
    {
    public:
        template<class... Args>
        explicit Session(Impl& server, Args&&... args) : m_server(server), m_ws(std::forward<Args>(args)...)
        {}

        void run()
        {
            if constexpr (std::is_same_v<NextLayer, beast::tcp_stream>) {
                readRequest();
            } else {
                m_ws.next_layer().async_handshake(net::ssl::stream_base::server, [self = this->shared_from_this()](const beast::error_code& error) {
                    if (!error)
                        self->readRequest();
                });
            }
        }

    private:
        void readRequest()
        {
            beast::http::async_read(m_ws.next_layer(), m_buffer, m_request, [self = this->shared_from_this()](const beast::error_code& error, size_t) {
                if (error)
                    return;
                {
                    std::lock_guard lock(self->m_server.mutex);
                    self->m_server.userAgent = std::string(self->m_request[beast::http::field::user_agent]);
                }
                ++self->m_server.handshakes;
                self->m_ws.async_accept(self->m_request, [self](const beast::error_code& error) {
                    if (!error)
                        self->read();
                });
            });
        }

        void read()
        {
            m_buffer.clear();
            m_ws.async_read(m_buffer, [self = this->shared_from_this()](const beast::error_code& error, size_t) {
                if (error)
                    return;
                if (self->m_ws.got_text() && beast::buffers_to_string(self->m_buffer.data()) == "close4000") {
                    const beast::websocket::close_reason reason(static_cast<beast::websocket::close_code>(4000), "bye");
                    self->m_ws.async_close(reason, [self](const beast::error_code&) {});
                    return;
                }
                self->m_ws.text(self->m_ws.got_text());
                self->m_ws.async_write(self->m_buffer.data(), [self](const beast::error_code& error, size_t) {
                    if (!error)
                        self->read();
                });
            });
        }

        Impl& m_server;
        beast::websocket::stream<NextLayer> m_ws;
        beast::flat_buffer m_buffer;
        beast::http::request<beast::http::empty_body> m_request;
    };

    void accept()
    {
        acceptor.async_accept([this](const beast::error_code& error, net::ip::tcp::socket socket) {
            if (error)
                return;
            if (tls)
                std::make_shared<Session<beast::ssl_stream<beast::tcp_stream>>>(*this, std::move(socket), *tls)->run();
            else
                std::make_shared<Session<beast::tcp_stream>>(*this, std::move(socket))->run();
            accept();
        });
    }
};

WsEchoServer::WsEchoServer(const std::filesystem::path& certificateStem) : m_impl(std::make_unique<Impl>())
{
    if (!certificateStem.empty()) {
        m_impl->tls.emplace(net::ssl::context::tls_server);
        m_impl->tls->use_certificate_chain_file(certificateStem.string() + ".crt");
        m_impl->tls->use_private_key_file(certificateStem.string() + ".key", net::ssl::context::pem);
    }
    m_impl->accept();
    m_impl->thread = std::thread([impl = m_impl.get()] { impl->context.run(); });
}

WsEchoServer::~WsEchoServer()
{
    net::post(m_impl->context, [impl = m_impl.get()] { impl->context.stop(); });
    m_impl->thread.join();
}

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

struct WsBlockingClient::Impl
{
    net::io_context context;
    beast::websocket::stream<beast::tcp_stream> ws{ context };
    beast::flat_buffer buffer;
};

WsBlockingClient::WsBlockingClient(int port) : m_impl(std::make_unique<Impl>())
{
    beast::get_lowest_layer(m_impl->ws).connect(net::ip::tcp::endpoint(net::ip::make_address("127.0.0.1"), static_cast<uint16_t>(port)));
    m_impl->ws.handshake("127.0.0.1", "/");
    m_impl->ws.text(true);
}

WsBlockingClient::~WsBlockingClient() = default;

void WsBlockingClient::roundTrip(const std::string& message)
{
    m_impl->ws.write(net::buffer(message));
    m_impl->ws.read(m_impl->buffer);
    m_impl->buffer.clear();
}

void WsBlockingClient::close() { m_impl->ws.close(beast::websocket::close_code::normal); }

} // namespace testsupport
