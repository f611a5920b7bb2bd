#pragma once

// In-process peers on 127.0.0.1 and helpers for the network tests. Everything runs on
// g_ioService, which the tests drive with pollUntil.

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <asio.hpp>
#include <gtest/gtest.h>
#include <zlib.h>

#include "net/connection.h"
#include "net/protocol.h"
#include "net/server.h"
#include "net/xtea.h"
#include "runtime/eventdispatcher.h"
#include "runtime/logger.h"
#include "script/luainterface.h"

namespace nettest {

class TestProtocol;

// The Lua engine runs, as in the application: the base callbacks look up script fields of
// objects whose classes are registered.
class LuaEnvironment : public ::testing::Environment
{
public:
    void SetUp() override;
    void TearDown() override { g_lua.terminate(); }
};
inline ::testing::Environment* const g_luaEnvironment = ::testing::AddGlobalTestEnvironment(new LuaEnvironment);

// Runs ready completions of g_ioService until the predicate holds or the time is up.
inline bool pollUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(5))
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        g_ioService.restart();
        g_ioService.run_one_for(std::chrono::milliseconds(2));
        Connection::poll();
    }
    return true;
}

// Drives g_ioService for a fixed time (to show that something does not happen).
inline void pollFor(std::chrono::milliseconds time)
{
    pollUntil([] { return false; }, time);
}

inline std::string str(std::initializer_list<int> values)
{
    std::string out;
    for (int v : values)
        out.push_back(static_cast<char>(v));
    return out;
}

inline std::string hex(const std::string& data)
{
    std::string out;
    for (unsigned char c : data)
        out += fmt::format("{:02x}", c);
    return out;
}

// Collects the error lines logged while it lives (delivered through g_dispatcher).
class LogCapture
{
public:
    LogCapture()
    {
        g_dispatcher.init();
        g_dispatcher.poll();
        g_logger.setOnLog([this](Fw::LogLevel level, std::string_view text, int64_t) {
            if (level >= Fw::LogError)
                errors.emplace_back(text);
        });
    }
    ~LogCapture() { g_logger.setOnLog(nullptr); }

    bool contains(std::string_view text)
    {
        g_dispatcher.poll();
        for (const auto& line : errors)
            if (line.find(text) != std::string::npos)
                return true;
        return false;
    }
    std::string all()
    {
        g_dispatcher.poll();
        std::string out;
        for (const auto& line : errors)
            out += line + "\n";
        return out;
    }

    std::vector<std::string> errors;
};

// A peer on 127.0.0.1 that accepts one client. It records what it receives, can echo it,
// send scripted bytes and close.
class LoopbackPeer : public std::enable_shared_from_this<LoopbackPeer>
{
public:
    enum class Mode
    {
        Echo,   // sends back what it receives
        Silent, // reads and never answers
        Manual, // reads; the test sends
        Deaf,   // never reads
    };

    explicit LoopbackPeer(Mode mode) : m_mode(mode), m_acceptor(g_ioService, { asio::ip::make_address("127.0.0.1"), 0 }) {}

    static std::shared_ptr<LoopbackPeer> start(Mode mode)
    {
        auto peer = std::make_shared<LoopbackPeer>(mode);
        peer->m_acceptor.async_accept([peer](const std::error_code& error, asio::ip::tcp::socket socket) {
            if (error)
                return;
            peer->m_socket = std::make_unique<asio::ip::tcp::socket>(std::move(socket));
            peer->m_socket->set_option(asio::ip::tcp::no_delay(true));
            peer->accepted = true;
            if (peer->m_mode != Mode::Deaf)
                peer->readMore();
            peer->flush();
        });
        return peer;
    }

    uint16_t port() const { return m_acceptor.local_endpoint().port(); }

    // Queued until a client is accepted; written in order.
    void send(const std::string& data)
    {
        m_pending += data;
        flush();
    }
    // Closes after the queued bytes are written.
    void closeAfterSend()
    {
        m_closeAfterSend = true;
        flush();
    }
    void startReading()
    {
        m_mode = Mode::Manual;
        readMore();
    }
    void close()
    {
        std::error_code ignored;
        if (m_socket) {
            m_socket->shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
            m_socket->close(ignored);
        }
        m_acceptor.close(ignored);
    }

    bool accepted{ false };
    bool closedByClient{ false };
    bool skipPreamble{ false }; // echo nothing up to the first line feed
    std::string received;
    std::vector<size_t> chunks; // sizes of the reads that delivered `received`

private:
    void readMore()
    {
        m_socket->async_read_some(asio::buffer(m_readBuffer), [self = shared_from_this()](const std::error_code& error, size_t size) {
            if (error) {
                self->closedByClient = true;
                return;
            }
            self->received.append(self->m_readBuffer.data(), size);
            self->chunks.push_back(size);
            if (self->m_mode == Mode::Echo) {
                std::string data(self->m_readBuffer.data(), size);
                if (self->skipPreamble) {
                    const size_t end = data.find('\n');
                    data.erase(0, end == std::string::npos ? data.size() : end + 1);
                    self->skipPreamble = end == std::string::npos;
                }
                self->send(data);
            }
            self->readMore();
        });
    }

    void flush()
    {
        if (!m_socket || m_writing)
            return;
        if (m_pending.empty()) {
            if (m_closeAfterSend)
                close();
            return;
        }
        m_writing = true;
        auto data = std::make_shared<std::string>(std::move(m_pending));
        m_pending.clear();
        asio::async_write(*m_socket, asio::buffer(*data), [self = shared_from_this(), data](const std::error_code&, size_t) {
            self->m_writing = false;
            self->flush();
        });
    }

    Mode m_mode;
    asio::ip::tcp::acceptor m_acceptor;
    std::unique_ptr<asio::ip::tcp::socket> m_socket;
    std::array<char, 65536> m_readBuffer{};
    std::string m_pending;
    bool m_writing{ false };
    bool m_closeAfterSend{ false };
};

// A protocol that keeps what it receives and reads the next frame after each one.
class TestProtocol : public Protocol
{
public:
    static std::shared_ptr<TestProtocol> make() { return std::make_shared<TestProtocol>(); }

    void sendBody(const std::string& body, bool raw = false)
    {
        const auto message = OutputMessage::create();
        message->addBytes(body);
        send(message, raw);
    }

    int connects{ 0 };
    std::vector<std::string> bodies;
    // Each received message whole, framing fields included.
    std::vector<std::string> messages;
    // What each received message's size accessors read when it arrived.
    struct Sizes
    {
        uint16_t message;
        uint16_t read;
        uint16_t unread;
    };
    std::vector<Sizes> sizes;
    std::vector<std::error_code> errors;
    bool readOnConnect{ true };

protected:
    void onConnect() override
    {
        Protocol::onConnect();
        ++connects;
        if (readOnConnect)
            recv();
    }
    void onRecv(const InputMessagePtr& message) override
    {
        const auto data = message->peekBytes(65535);
        bodies.emplace_back(data.begin(), data.end());
        messages.push_back(message->getBuffer());
        sizes.push_back({ message->getMessageSize(), message->getReadSize(), message->getUnreadSize() });
        recv();
    }
    void onError(const std::error_code& error) override
    {
        errors.push_back(error);
        Protocol::onError(error);
    }
};

// Frame options of the test's own framing, written independently of Protocol.
struct FrameOptions
{
    bool newer{ false };
    bool checksum{ false };
    bool sequenced{ false };
    bool xtea{ false };
    uint32_t sequence{ 0 };
    xtea::Key key{ 1, 2, 3, 4 };
};

inline void putLE(std::string& out, uint32_t value, int width)
{
    for (int i = 0; i < width; ++i)
        out.push_back(static_cast<char>(value >> (8 * i)));
}

// A server-to-client frame around the payload (the payload as it is, already compressed when meant so).
inline std::string frame(const std::string& payload, const FrameOptions& o)
{
    std::string inner;
    if (o.newer) {
        const int padding = 7 - static_cast<int>(payload.size() % 8);
        inner.push_back(static_cast<char>(padding));
        inner += payload;
        inner.append(padding, '\0');
    } else if (o.xtea) {
        putLE(inner, static_cast<uint32_t>(payload.size()), 2);
        inner += payload;
        inner.append((8 - inner.size() % 8) % 8, '\0');
    } else {
        inner = payload;
    }
    if (o.xtea)
        xtea::encrypt(reinterpret_cast<uint8_t*>(inner.data()), inner.size(), o.key);

    std::string field;
    if (o.sequenced)
        putLE(field, o.sequence, 4);
    else if (o.checksum)
        putLE(field, static_cast<uint32_t>(adler32(1, reinterpret_cast<const Bytef*>(inner.data()), static_cast<uInt>(inner.size()))), 4);

    std::string out;
    const size_t length = field.size() + inner.size();
    putLE(out, static_cast<uint32_t>(o.newer ? (length - 4) / 8 : length), 2);
    return out + field + inner;
}

// Raw deflate of the data as one complete stream, or as a sync-flushed chunk of a running stream.
class Deflater
{
public:
    explicit Deflater(int level = Z_BEST_SPEED) { deflateInit2(&m_stream, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY); }
    ~Deflater() { deflateEnd(&m_stream); }

    std::string chunk(const std::string& data, int flush)
    {
        std::string out(data.size() + 1024, '\0');
        m_stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
        m_stream.avail_in = static_cast<uInt>(data.size());
        m_stream.next_out = reinterpret_cast<Bytef*>(out.data());
        m_stream.avail_out = static_cast<uInt>(out.size());
        deflate(&m_stream, flush);
        const size_t produced = out.size() - m_stream.avail_out;
        if (flush == Z_FINISH)
            deflateReset(&m_stream);
        return std::string(out.data(), produced);
    }

private:
    z_stream m_stream{};
};

inline void LuaEnvironment::SetUp()
{
    g_lua.init();
    g_lua.registerClass<InputMessage>();
    g_lua.registerClass<OutputMessage>();
    g_lua.registerClass<Connection>();
    g_lua.registerClass<Server>();
    g_lua.registerClass<Protocol>();
    g_lua.registerClass<TestProtocol, Protocol>();
}

} // namespace nettest
