#pragma once

// A WebSocket echo server on Beast (ws://, or wss:// with a certificate) on its own thread.
// A text message "close4000" makes it close with code 4000 and the reason "bye".

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

namespace httptest {

class WsEchoServer
{
public:
    explicit WsEchoServer(const std::filesystem::path& certificateStem = {})
        : m_acceptor(m_context, { boost::asio::ip::make_address("127.0.0.1"), 0 })
    {
        if (!certificateStem.empty()) {
            m_tls.emplace(boost::asio::ssl::context::tls_server);
            m_tls->use_certificate_chain_file(certificateStem.string() + ".crt");
            m_tls->use_private_key_file(certificateStem.string() + ".key", boost::asio::ssl::context::pem);
        }
        accept();
        m_thread = std::thread([this] { m_context.run(); });
    }

    ~WsEchoServer()
    {
        boost::asio::post(m_context, [this] { m_context.stop(); });
        m_thread.join();
    }

    int port() const { return m_acceptor.local_endpoint().port(); }
    std::string url() const { return (m_tls ? "wss://127.0.0.1:" : "ws://127.0.0.1:") + std::to_string(port()) + "/"; }
    int handshakes() const { return m_handshakes.load(); }
    std::string lastUserAgent()
    {
        std::lock_guard lock(m_mutex);
        return m_userAgent;
    }

private:
    template<class NextLayer>
    class Session : public std::enable_shared_from_this<Session<NextLayer>>
    {
    public:
        template<class... Args>
        Session(WsEchoServer& server, Args&&... args) : m_server(server), m_ws(std::forward<Args>(args)...)
        {}

        void run()
        {
            if constexpr (std::is_same_v<NextLayer, boost::beast::tcp_stream>) {
                readRequest();
            } else {
                m_ws.next_layer().async_handshake(boost::asio::ssl::stream_base::server,
                                                  [self = this->shared_from_this()](const boost::beast::error_code& error) {
                                                      if (!error)
                                                          self->readRequest();
                                                  });
            }
        }

    private:
        void readRequest()
        {
            boost::beast::http::async_read(m_ws.next_layer(), m_buffer, m_request,
                                           [self = this->shared_from_this()](const boost::beast::error_code& error, size_t) {
                                               if (error)
                                                   return;
                                               {
                                                   std::lock_guard lock(self->m_server.m_mutex);
                                                   self->m_server.m_userAgent = std::string(self->m_request[boost::beast::http::field::user_agent]);
                                               }
                                               ++self->m_server.m_handshakes;
                                               self->m_ws.async_accept(self->m_request, [self](const boost::beast::error_code& error) {
                                                   if (!error)
                                                       self->read();
                                               });
                                           });
        }

        void read()
        {
            m_buffer.clear();
            m_ws.async_read(m_buffer, [self = this->shared_from_this()](const boost::beast::error_code& error, size_t) {
                if (error)
                    return;
                if (self->m_ws.got_text() && boost::beast::buffers_to_string(self->m_buffer.data()) == "close4000") {
                    self->m_ws.async_close(boost::beast::websocket::close_reason(static_cast<boost::beast::websocket::close_code>(4000), "bye"), [self](const boost::beast::error_code&) {});
                    return;
                }
                self->m_ws.text(self->m_ws.got_text());
                self->m_ws.async_write(self->m_buffer.data(), [self](const boost::beast::error_code& error, size_t) {
                    if (!error)
                        self->read();
                });
            });
        }

        WsEchoServer& m_server;
        boost::beast::websocket::stream<NextLayer> m_ws;
        boost::beast::flat_buffer m_buffer;
        boost::beast::http::request<boost::beast::http::empty_body> m_request;
    };

    void accept()
    {
        m_acceptor.async_accept([this](const boost::beast::error_code& error, boost::asio::ip::tcp::socket socket) {
            if (error)
                return;
            if (m_tls)
                std::make_shared<Session<boost::beast::ssl_stream<boost::beast::tcp_stream>>>(*this, std::move(socket), *m_tls)->run();
            else
                std::make_shared<Session<boost::beast::tcp_stream>>(*this, std::move(socket))->run();
            accept();
        });
    }

    boost::asio::io_context m_context;
    std::optional<boost::asio::ssl::context> m_tls;
    boost::asio::ip::tcp::acceptor m_acceptor;
    std::thread m_thread;
    std::mutex m_mutex;
    std::string m_userAgent;
    std::atomic<int> m_handshakes{ 0 };
};

} // namespace httptest
