/*
 * Plays the server end of a connection for clients in the same process. The constructor binds a
 * loopback port and starts a detached thread, where run() accepts sockets and hands them to
 * serve(). That thread shares the responder, the busy flag and the counters with callers under
 * m_mutex, and m_idle wakes those who wait on them. A caller installs a responder with reset(),
 * lets its client connect to port(), then waits for replies or idleness. The free functions help a
 * responder read a request head and answer a WebSocket handshake.
 */
#include "rawpeer.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace fuzz {

namespace {

// Waits for the socket to be readable for at most `ms`; false on a time-out.
bool readable(int socket, int ms)
{
    pollfd fd{ socket, POLLIN, 0 };
    return ::poll(&fd, 1, ms) > 0;
}

bool sendAll(int socket, const std::string& bytes)
{
    size_t sent = 0;
    while (sent < bytes.size()) {
        // A send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a closed
        // connection into an error return instead of a SIGPIPE that would end the process.
        const ssize_t n = ::send(socket, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        sent += static_cast<size_t>(n);
    }
    return true;
}

std::string lower(std::string text)
{
    // Changes no offsets, so headerValue can search the lowered copy and cut from the original.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

} // namespace

RawPeer::RawPeer()
{
    m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
    const int yes = 1;
    ::setsockopt(m_listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
    // The port stays 0, so the system picks a free one, which getsockname reads back below.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || ::listen(m_listener, 16) != 0) {
        std::perror("fuzz peer");
        std::abort();
    }
    socklen_t length = sizeof(address);
    ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length);
    m_port = ntohs(address.sin_port);
    m_thread = std::thread([this] { run(); });
    m_thread.detach();
}

void RawPeer::reset(Responder responder)
{
    std::unique_lock lock(m_mutex);
    // A connection still being served would otherwise add its reply to the counter zeroed here.
    m_idle.wait(lock, [this] { return !m_busy; });
    m_responder = std::move(responder);
    m_connections = 0;
    m_replies = 0;
}

void RawPeer::waitIdle()
{
    std::unique_lock lock(m_mutex);
    m_idle.wait(lock, [this] { return !m_busy; });
}

bool RawPeer::waitReplies(size_t count, std::chrono::milliseconds timeout)
{
    std::unique_lock lock(m_mutex);
    // The count rises before serve() has drained the client, so this can return while the
    // connection is still busy.
    return m_idle.wait_for(lock, timeout, [this, count] { return m_replies >= count; });
}

void RawPeer::run()
{
    for (;;) {
        const int socket = ::accept(m_listener, nullptr, nullptr);
        if (socket < 0)
            continue;
        {
            std::lock_guard lock(m_mutex);
            m_busy = true;
        }
        serve(socket);
        // Closed with a reset: a connection a second costs no port held in TIME_WAIT.
        const linger reset{ 1, 0 };
        ::setsockopt(socket, SOL_SOCKET, SO_LINGER, &reset, sizeof(reset));
        ::close(socket);
        {
            std::lock_guard lock(m_mutex);
            m_busy = false;
        }
        m_idle.notify_all();
    }
}

void RawPeer::serve(int socket)
{
    std::string request;
    char buffer[4096];
    size_t headEnd = std::string::npos;
    while (headEnd == std::string::npos && readable(socket, 1000)) {
        const ssize_t n = ::recv(socket, buffer, sizeof(buffer), 0);
        if (n <= 0)
            return;
        request.append(buffer, static_cast<size_t>(n));
        // Searching the whole request finds an empty line split between two reads.
        headEnd = request.find("\r\n\r\n");
    }
    if (headEnd == std::string::npos)
        return;
    const std::string head = request.substr(0, headEnd + 4);
    // A missing header gives 0, so no body is awaited. With a head of 44 bytes and a length of 10,
    // reading goes on until 54.
    const size_t bodyLength = std::strtoul(headerValue(head, "content-length").c_str(), nullptr, 10);
    while (request.size() < head.size() + bodyLength && readable(socket, 1000)) {
        const ssize_t n = ::recv(socket, buffer, sizeof(buffer), 0);
        if (n <= 0)
            break;
        request.append(buffer, static_cast<size_t>(n));
    }

    std::string reply;
    {
        // The responder runs with the mutex held, so calling reset() or a wait function from it
        // would deadlock.
        std::lock_guard lock(m_mutex);
        if (m_responder)
            reply = m_responder(m_connections, head);
        ++m_connections;
    }
    sendAll(socket, reply);
    ::shutdown(socket, SHUT_WR);
    {
        std::lock_guard lock(m_mutex);
        ++m_replies;
    }
    m_idle.notify_all();
    // What the client still sends (a close frame, a pong) is read so that closing sends no reset.
    while (readable(socket, 1000)) {
        if (::recv(socket, buffer, sizeof(buffer), 0) <= 0)
            break;
    }
}

RawPeer& rawPeer()
{
    // Never deleted, because the detached thread uses the object until the process ends.
    static RawPeer* const peer = new RawPeer;
    return *peer;
}

std::string webSocketAccept(const std::string& key)
{
    const std::string text = key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
    unsigned char digest[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
    // Base64 turns 20 digest bytes into 28 characters, and EVP_EncodeBlock adds a terminating zero
    // that the returned length leaves out.
    unsigned char encoded[4 * ((SHA_DIGEST_LENGTH + 2) / 3) + 1];
    const int length = EVP_EncodeBlock(encoded, digest, SHA_DIGEST_LENGTH);
    return std::string(reinterpret_cast<const char*>(encoded), static_cast<size_t>(length));
}

std::string headerValue(const std::string& head, const std::string& name)
{
    const std::string lowered = lower(head);
    // The leading line break ties the name to a line start, so "length" does not match inside
    // "content-length".
    const std::string key = "\r\n" + lower(name) + ":";
    const size_t at = lowered.find(key);
    if (at == std::string::npos)
        return {};
    size_t begin = at + key.size();
    const size_t end = head.find("\r\n", begin);
    while (begin < end && head[begin] == ' ')
        ++begin;
    return head.substr(begin, end - begin);
}

} // namespace fuzz
