// Frames a relay server sends on a link, as the link reads them off its socket and routes them
// to the sessions that opened on it. A relay on 127.0.0.1 answers the link's first ping, waits
// for the session's open frame, then sends the input and ends its side.
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>

#include "fuzzsupport.h"
#include "net/proxy.h"
#include "net/proxymanager.h"
#include "net/session.h"

namespace {

constexpr uint32_t SESSION_ID = 77;
constexpr size_t PING_FRAME_SIZE = relayframe::HEADER_SIZE + 4;

// Runs the context's handlers until the condition holds or two seconds passed.
template<class Condition>
bool runUntil(asio::io_context& context, Condition condition)
{
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > limit)
            return false;
        // A context that ran out of work stays stopped until restarted, and run_one_for would then
        // return without running handlers added since. The short slices let the condition and the
        // deadline be checked again.
        context.restart();
        context.run_one_for(std::chrono::milliseconds(10));
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::quietLogs();
    // Context and acceptor outlive a single input, so the port is bound once. Handlers left queued
    // would therefore run during the next input, with references to locals that are gone.
    static asio::io_context context;
    static asio::ip::tcp::acceptor acceptor(context, { asio::ip::make_address_v4("127.0.0.1"), 0 });
    const std::string input(reinterpret_cast<const char*>(data), size);

    asio::ip::tcp::socket relay(context);
    std::array<uint8_t, 64> received{};
    bool pingAnswered = false;
    bool opened = false;
    const auto pong = relayframe::make(relayframe::LINK_SESSION, 0, 0, nullptr, 0);
    // Each step starts in the handler of the one before: accept, read the whole ping, write the
    // pong.
    acceptor.async_accept(relay, [&](const std::error_code& error) {
        if (error)
            return;
        std::error_code ignored;
        relay.set_option(asio::ip::tcp::no_delay(true), ignored);
        asio::async_read(relay, asio::buffer(received.data(), PING_FRAME_SIZE), [&](const std::error_code& readError, size_t) {
            if (readError)
                return;
            asio::async_write(relay, asio::buffer(*pong), [&](const std::error_code& writeError, size_t) { pingAnswered = !writeError; });
        });
    });

    const auto proxy = std::make_shared<Proxy>(context, "127.0.0.1", acceptor.local_endpoint().port(), 0);
    proxy->start();
    std::shared_ptr<Session> session;
    size_t delivered = 0;
    bool ended = false;
    // Waits for both ends: the relay has written its pong and the proxy has become active.
    if (runUntil(context, [&] { return pingAnswered && proxy->getState() == Proxy::Active; })) {
        session = std::make_shared<Session>(
            context, SESSION_ID, 7171, [&](const Session::Packet& packet) { delivered += packet->size(); }, [&](const std::error_code&) { ended = true; });
        // The ping read is over by now, so its buffer can be used again for the header of the open
        // frame.
        asio::async_read(relay, asio::buffer(received.data(), relayframe::HEADER_SIZE), [&](const std::error_code& error, size_t) { opened = !error; });
        session->start(1);
        if (runUntil(context, [&] { return opened; })) {
            bool written = false;
            asio::async_write(relay, asio::buffer(input), [&](const std::error_code&, size_t) {
                written = true;
                std::error_code ignored;
                relay.shutdown(asio::socket_base::shutdown_send, ignored);
            });
            // The input counts as consumed once the proxy falls idle or the session reports its
            // end; otherwise the two seconds run out.
            runUntil(context, [&] { return written && (proxy->getState() == Proxy::Idle || ended); });
        }
    }

    if (session)
        session->terminate(asio::error::eof);
    proxy->terminate();
    std::error_code ignored;
    // Closing with a zero linger resets the connection, so repeated runs leave no ports in
    // TIME_WAIT.
    relay.set_option(asio::socket_base::linger(true, 0), ignored);
    relay.close(ignored);
    // Aborts an accept still pending when the proxy never connected. The poll below then runs the
    // cancelled handlers while the locals they capture still exist.
    acceptor.cancel(ignored);
    context.restart();
    context.poll();
    // Every input uses the same session id, so entries must not carry over to the next one.
    g_sessions.clear();
    return 0;
}
