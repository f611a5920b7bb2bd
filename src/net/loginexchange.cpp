#include "net/loginexchange.h"

#include <algorithm>
#include <unordered_set>

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Every exchange alive. Never destroyed: a login thread still running while the process exits ends
// its exchange, or starts one, after the static objects are gone.
struct Registry
{
    std::mutex mutex;
    std::unordered_set<LoginExchange*> exchanges;
    bool closed = false;
};

Registry& registry()
{
    static auto* instance = new Registry;
    return *instance;
}

} // namespace

LoginExchange::LoginExchange(std::chrono::milliseconds deadline, size_t maxReceived) : m_maxReceived(maxReceived)
{
    bool closed = false;
    {
        Registry& all = registry();
        std::lock_guard lock(all.mutex);
        closed = all.closed;
        all.exchanges.insert(this);
    }
    if (closed)
        end(End::Canceled);
    m_watch = std::thread([this, until = std::chrono::steady_clock::now() + deadline] { watch(until); });
}

LoginExchange::~LoginExchange()
{
    {
        Registry& all = registry();
        std::lock_guard lock(all.mutex);
        all.exchanges.erase(this);
    }
    {
        std::lock_guard lock(m_mutex);
        m_finished = true;
    }
    m_wake.notify_all();
    m_watch.join();
    if (m_socket >= 0)
        ::close(m_socket);
}

void LoginExchange::adoptSocket(int socket)
{
    const int copy = ::fcntl(socket, F_DUPFD_CLOEXEC, 0);
    std::lock_guard lock(m_mutex);
    // A later address of the same host brings a new socket; the one before it has failed.
    if (m_socket >= 0)
        ::close(m_socket);
    m_socket = copy;
    if (m_end != End::None && m_socket >= 0)
        ::shutdown(m_socket, SHUT_RDWR);
}

LoginExchange::End LoginExchange::ended() const
{
    std::lock_guard lock(m_mutex);
    return m_end;
}

void LoginExchange::end(End reason)
{
    std::lock_guard lock(m_mutex);
    if (m_end != End::None || m_finished)
        return;
    m_end = reason;
    // Also aborts a connect in progress.
    if (m_socket >= 0)
        ::shutdown(m_socket, SHUT_RDWR);
}

void LoginExchange::watch(std::chrono::steady_clock::time_point deadline)
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        const auto next = std::min(deadline, std::chrono::steady_clock::now() + RECEIVED_CHECK_INTERVAL);
        if (m_wake.wait_until(lock, next, [this] { return m_finished || m_end != End::None; }))
            return;
        if (std::chrono::steady_clock::now() >= deadline)
            break;
        if (m_socket >= 0 && receivedOn(m_socket) > m_maxReceived) {
            lock.unlock();
            end(End::TooLarge);
            return;
        }
    }
    lock.unlock();
    end(End::Expired);
}

uint64_t LoginExchange::receivedOn(int socket)
{
    // The system's counters follow the fields that the C library's tcp_info declares.
    struct Counters
    {
        tcp_info base;
        uint64_t pacingRate;
        uint64_t maxPacingRate;
        uint64_t bytesAcked;
        uint64_t bytesReceived;
    } counters{};
    socklen_t size = sizeof(counters);
    if (::getsockopt(socket, IPPROTO_TCP, TCP_INFO, &counters, &size) != 0 || size < sizeof(counters))
        return 0;
    return counters.bytesReceived;
}

void LoginExchange::cancelAll()
{
    Registry& all = registry();
    std::lock_guard lock(all.mutex);
    all.closed = true;
    for (LoginExchange* exchange : all.exchanges)
        exchange->end(End::Canceled);
}
