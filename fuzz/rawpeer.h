#pragma once

// A server on 127.0.0.1 with a thread of its own, for the targets of the network clients: it
// takes one connection at a time, reads the request (the head up to the empty line and a body
// of the length it announces), writes the reply the responder builds, ends its side and waits
// for the client to close (at most a second).

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace fuzz {

class RawPeer
{
public:
    // Builds the reply to the connection numbered `connection` (from 0) from its request head.
    using Responder = std::function<std::string(size_t connection, const std::string& head)>;

    RawPeer();
    RawPeer(const RawPeer&) = delete;
    RawPeer& operator=(const RawPeer&) = delete;

    uint16_t port() const { return m_port; }
    // Waits until no connection is being served, then takes the responder and numbers the
    // connections from 0 again.
    void reset(Responder responder);
    // Waits until no connection is being served.
    void waitIdle();
    // Waits until the replies to `count` connections since the last reset have been written and
    // their write side shut, at most `timeout`; whether they have.
    bool waitReplies(size_t count, std::chrono::milliseconds timeout);

private:
    void run();
    void serve(int socket);

    int m_listener{ -1 };
    uint16_t m_port{ 0 };
    std::mutex m_mutex;
    std::condition_variable m_idle;
    bool m_busy{ false };
    Responder m_responder;
    size_t m_connections{ 0 };
    size_t m_replies{ 0 };
    std::thread m_thread;
};

// The peer of the process, made on first use and kept to its end.
RawPeer& rawPeer();

// The Sec-WebSocket-Accept value answering a Sec-WebSocket-Key.
std::string webSocketAccept(const std::string& key);
// The value of a header of a request head ("" when missing); the name compares without case.
std::string headerValue(const std::string& head, const std::string& name);

} // namespace fuzz
