#include "net/beast/httpservice.h"

#include <filesystem>

#include <boost/asio/ip/address.hpp>
#include <boost/asio/post.hpp>

#include "runtime/logger.h"

HttpService::HttpService(const std::string& extraCaFile) : m_tls(boost::asio::ssl::context::tls_client)
{
    boost::system::error_code error;
    m_tls.set_default_verify_paths(error);
    if (error)
        g_logger.warning("HTTP client: cannot load the system's trusted certificates: {}", error.message());
    std::error_code exists;
    if (!extraCaFile.empty() && std::filesystem::is_regular_file(extraCaFile, exists)) {
        m_tls.load_verify_file(extraCaFile, error);
        if (error)
            g_logger.warning("HTTP client: cannot load certificates from '{}': {}", extraCaFile, error.message());
    }
    m_tls.set_verify_mode(boost::asio::ssl::verify_peer);

    m_work.emplace(m_context.get_executor());
    m_thread = std::thread([this] {
        for (;;) {
            try {
                m_context.run();
                return;
            } catch (const std::exception& e) {
                g_logger.error("HTTP client: unexpected error: {}", e.what());
            }
        }
    });
}

HttpService::~HttpService() { shutdown(); }

void HttpService::track(const std::shared_ptr<HttpAbortable>& transfer) { m_live[transfer.get()] = transfer; }

void HttpService::untrack(const HttpAbortable* transfer) { m_live.erase(transfer); }

void HttpService::shutdown()
{
    if (m_shutDown.exchange(true))
        return;
    stop();
    boost::asio::post(m_context, [this] {
        auto live = std::move(m_live);
        for (auto& [key, weak] : live)
            if (const auto transfer = weak.lock())
                transfer->abort();
        // Handlers still queued are destroyed with the context, never run.
        m_context.stop();
    });
    m_work.reset();
    if (m_thread.joinable())
        m_thread.join();
}

namespace httpdetail {

std::string describeStep(std::string_view what, const Url& url, const boost::system::error_code& error)
{
    return fmt::format("{} {}:{}: {}", what, url.host, url.port, error.message());
}

bool isAddress(const std::string& host)
{
    boost::system::error_code error;
    boost::asio::ip::make_address(host, error);
    return !error;
}

bool isUnsafeHeader(std::string_view name, std::string_view value)
{
    constexpr std::string_view forbidden{ "\r\n\0", 3 };
    return name.empty() || name.find_first_of(forbidden) != std::string_view::npos || value.find_first_of(forbidden) != std::string_view::npos;
}

} // namespace httpdetail
