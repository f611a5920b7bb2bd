#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

// One account-login exchange in flight, run by a blocking HTTP library on a pool thread: a
// deadline over the whole exchange, and a way to end it from any other thread. Ending it
// shuts its socket down, which wakes the library's connect, handshake or read at once.
class LoginExchange
{
public:
    enum class End
    {
        None,
        Expired,  // the deadline passed
        Canceled, // given up by its owner, or the program is shutting down
    };

    explicit LoginExchange(std::chrono::milliseconds deadline);
    ~LoginExchange();
    LoginExchange(const LoginExchange&) = delete;
    LoginExchange& operator=(const LoginExchange&) = delete;

    // The library's socket, handed over before it connects. A duplicate descriptor is kept, so
    // that ending the exchange never reaches a descriptor the library closed and the system
    // gave to someone else.
    void adoptSocket(int socket);
    End ended() const;
    // Ends this exchange as canceled, from any thread: its socket closes at once.
    void cancel() { end(End::Canceled); }

    // Ends every exchange in flight and every later one at its start: for shutdown, which then
    // does not wait on a login server.
    static void cancelAll();

private:
    void end(End reason);
    void watch(std::chrono::steady_clock::time_point deadline);

    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    int m_socket{ -1 };
    End m_end{ End::None };
    bool m_finished{ false };
    std::thread m_watch;
};
