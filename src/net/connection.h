#pragma once

#include <chrono>
#include <concepts>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <system_error>

#include <asio.hpp>

#include "runtime/clock.h"
#include "script/luaobject.h"

class Connection;
using ConnectionPtr = std::shared_ptr<Connection>;

// The I/O context of all connections and of the script listener. No thread runs it:
// Connection::poll is called on the logic thread, which also sleeps in it (Connection::waitForWork).
extern asio::io_context g_ioService;

// One asynchronous TCP client socket. Writes made between two polls leave in one batch;
// only one batch is in flight at a time. Every step runs under a time-out.
class Connection : public LuaObject
{
public:
    using ErrorCallback = std::function<void(const std::error_code&)>;
    using RecvCallback = std::function<void(const uint8_t*, uint16_t)>;
    using ConnectCallback = std::function<void()>;

    static constexpr std::chrono::milliseconds DEFAULT_TIMEOUT{ 30000 };
    static constexpr size_t READ_SOME_MAXSIZE = 65536;

    Connection();
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    static void poll();
    static void terminate();
    // Sleeps in g_ioService until a completion is ready or the time-out passes, and runs it.
    static void waitForWork(std::chrono::microseconds timeout);
    // Logic thread: how many completion handlers poll and waitForWork ran so far.
    static uint64_t getHandlersRun() { return s_handlersRun; }
    // Wraps a completion handler of g_ioService. Run by poll, it belongs to the logic turn that
    // polls; run by waitForWork, it is a turn of its own and sees the clock read again first.
    template<typename Handler> struct TurnHandler
    {
        Handler handler;
        template<typename... Args>
            requires std::invocable<Handler&, Args...>
        void operator()(Args&&... args)
        {
            if (s_waiting) {
                s_waiting = false;
                g_clock.update();
            }
            handler(std::forward<Args>(args)...);
        }
    };
    template<typename Handler> static TurnHandler<Handler> turnHandler(Handler handler) { return { std::move(handler) }; }

    // Time-out of resolving, connecting, reading and writing (all connections).
    static void setTimeout(std::chrono::milliseconds timeout) { s_timeout = timeout; }
    static std::chrono::milliseconds getTimeout() { return s_timeout; }

    void connect(const std::string& host, uint16_t port, ConnectCallback callback);
    void close();

    void write(const uint8_t* data, size_t size);
    void read(uint16_t bytes, RecvCallback callback);
    void read_until(const std::string& delimiter, RecvCallback callback);
    void read_some(RecvCallback callback);

    void setErrorCallback(ErrorCallback callback) { m_errorCallback = std::move(callback); }

    uint32_t getIp();
    const std::error_code& getError() const { return m_error; }
    bool isConnecting() const { return m_connecting; }
    bool isConnected() const { return m_connected; }
    // Microseconds (stdext::micros) of the last completed connect or read.
    int64_t getActivityTime() const { return m_activityTime; }

    // Used by the script listener, which accepts into the socket of a fresh connection.
    asio::ip::tcp::socket& getSocket() { return m_socket; }
    void setAccepting() { m_connecting = true; }
    void setAccepted(bool success)
    {
        m_connected = success;
        m_connecting = false;
        if (success)
            m_activityTime = currentMicros();
    }

private:
    using Stream = std::shared_ptr<asio::streambuf>;

    void internal_connect(const asio::ip::tcp::endpoint& endpoint);
    void internal_write();
    void onResolve(const std::error_code& error, const asio::ip::tcp::resolver::results_type& results);
    void onConnect(const std::error_code& error);
    void onCanWrite(const std::error_code& error);
    void onWrite(const std::error_code& error, size_t writeSize, const Stream& stream);
    void onRecv(const std::error_code& error, size_t recvSize);
    void handleError(const std::error_code& error);
    // Shuts the socket down and closes it; the pending output is dropped.
    void finishClose();
    static int64_t currentMicros();

    // A time-out guard; the generation tells a stale expiry from the current one.
    struct GuardTimer
    {
        explicit GuardTimer(asio::io_context& context) : timer(context) {}
        asio::steady_timer timer;
        uint32_t generation{ 0 };
    };
    void armTimer(GuardTimer& guard);
    void cancelTimer(GuardTimer& guard);
    void onTimeout(const std::error_code& error, GuardTimer* guard, uint32_t generation);

    // Set while waitForWork sleeps; logic thread only.
    inline static bool s_waiting{ false };
    inline static uint64_t s_handlersRun{ 0 };
    static std::list<Stream> s_outputStreams;
    static std::chrono::milliseconds s_timeout;

    ConnectCallback m_connectCallback;
    ErrorCallback m_errorCallback;
    RecvCallback m_recvCallback;

    GuardTimer m_readTimer;
    GuardTimer m_writeTimer;
    asio::steady_timer m_delayedWriteTimer;
    asio::ip::tcp::resolver m_resolver;
    asio::ip::tcp::socket m_socket;

    Stream m_outputStream;
    Stream m_writingStream; // the batch in flight
    asio::streambuf m_inputStream;
    size_t m_delivering{ 0 }; // bytes at the front of the input stream being handed out
    bool m_connected{ false };
    bool m_connecting{ false };
    bool m_closing{ false }; // closed, the last batches still being written
    std::error_code m_error;
    int64_t m_activityTime{ 0 };
};
