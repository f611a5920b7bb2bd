#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>

// One account-login exchange in flight, run by a blocking HTTP library on a pool thread: a
// deadline over the whole exchange, a bound on the bytes received (status line, headers and
// body alike, which the library itself reads without limit), and a way to end it from any other
// thread. Ending it shuts its socket down, which wakes the library's connect, handshake or read
// at once.
class LoginExchange
{
public:
    enum class End
    {
        None,
        Expired,  // the deadline passed
        Canceled, // given up by its owner, or the program is shutting down
        TooLarge, // more than the bound arrived
    };

    // How often the bytes received are looked at; what arrives between two looks is read past the bound.
    static constexpr std::chrono::milliseconds RECEIVED_CHECK_INTERVAL{ 2 };

    LoginExchange(std::chrono::milliseconds deadline, size_t maxReceived);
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
    // The bytes the system received on the socket so far, or 0 when it cannot tell.
    static uint64_t receivedOn(int socket);

    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    size_t m_maxReceived;
    int m_socket{ -1 };
    End m_end{ End::None };
    bool m_finished{ false };
    std::thread m_watch;
};
