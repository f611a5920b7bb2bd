#pragma once

// The I/O side shared by HttpClient and WebSocket: one io_context on its own thread, the
// TLS context and the set of live transfers. Included only by the Beast sources.

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/ssl/host_name_verification.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/system/error_code.hpp>

#include "net/url.h"

// A transfer the service can end when it shuts down.
class HttpAbortable
{
public:
    virtual ~HttpAbortable() = default;
    // Client thread. Ends the transfer at once; no report follows while the service stops.
    virtual void abort() = 0;
};

class HttpService
{
public:
    explicit HttpService(const std::string& extraCaFile);
    ~HttpService();
    HttpService(const HttpService&) = delete;
    HttpService& operator=(const HttpService&) = delete;

    boost::asio::io_context& context() { return m_context; }
    boost::asio::ssl::context& tls() { return m_tls; }
    bool isStopping() const { return m_stopping.load(); }

    // Client thread only.
    void track(const std::shared_ptr<HttpAbortable>& transfer);
    void untrack(const HttpAbortable* transfer);

    // From any thread: no transfer is taken or reports its end from now on.
    void stop() { m_stopping = true; }
    // Stops, ends every live transfer and joins the thread; idempotent.
    void shutdown();

private:
    // Declared first so that it outlives the TLS streams destroyed with the context's handlers.
    boost::asio::ssl::context m_tls;
    boost::asio::io_context m_context;
    std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> m_work;
    std::unordered_map<const HttpAbortable*, std::weak_ptr<HttpAbortable>> m_live;
    std::atomic_bool m_stopping{ false };
    std::atomic_bool m_shutDown{ false };
    std::thread m_thread;
};

namespace httpdetail {

// "<what> <host:port>: <system text>" for the failures of a connection step.
std::string describeStep(std::string_view what, const Url& url, const boost::system::error_code& error);
bool isAddress(const std::string& host);
// A header name or value that would split the request (CR, LF or NUL).
bool isUnsafeHeader(std::string_view name, std::string_view value);

// Chain and host-name verification on a TLS stream, with SNI for names (not addresses).
template<class SslStream>
boost::system::error_code prepareTls(SslStream& stream, const Url& url)
{
    boost::system::error_code error;
    if (!isAddress(url.host) && !SSL_set_tlsext_host_name(stream.native_handle(), url.host.c_str()))
        return { static_cast<int>(::ERR_get_error()), boost::asio::error::get_ssl_category() };
    stream.set_verify_mode(boost::asio::ssl::verify_peer, error);
    if (!error)
        stream.set_verify_callback(boost::asio::ssl::host_name_verification(url.host), error);
    return error;
}

// A deadline over a series of steps; the generation tells a stale expiry from the current one.
class StepTimer
{
public:
    explicit StepTimer(boost::asio::io_context& context) : m_timer(context) {}

    template<class Handler>
    void arm(int seconds, Handler onExpiry)
    {
        const uint32_t generation = ++m_generation;
        m_timer.expires_after(std::chrono::seconds(seconds > 0 ? seconds : 1));
        m_timer.async_wait([this, generation, onExpiry = std::move(onExpiry)](const boost::system::error_code& error) mutable {
            if (!error && generation == m_generation)
                onExpiry();
        });
    }
    void disarm()
    {
        ++m_generation;
        m_timer.cancel();
    }

private:
    boost::asio::steady_timer m_timer;
    uint32_t m_generation{ 0 };
};

} // namespace httpdetail
