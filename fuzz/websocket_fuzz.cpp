// WebSocket connections as the scripts' client runs them, against a server on 127.0.0.1. The
// first byte picks what the input is: odd, the whole answer to the upgrade request (handshake
// and frames); even, the frames only, after a valid handshake (with a few header lines of
// the input's choice). The server ends its side after the input; the client sends a message
// once the connection opens and a close when asked.
#include <condition_variable>
#include <mutex>

#include "fuzzsupport.h"
#include "net/beast/websocket.h"
#include "rawpeer.h"

namespace {

HttpClient& client()
{
    static HttpClient* const instance = new HttpClient;
    return *instance;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::quietLogs();
    fuzz::Input input(data, size);
    const uint8_t mode = input.u8();
    std::string reply;
    std::string extraHeaders;
    if (mode & 1) {
        reply = std::string(input.rest());
    } else {
        extraHeaders = std::string(input.piece());
        reply = std::string(input.rest());
    }
    auto& peer = fuzz::rawPeer();
    peer.reset([mode, reply, extraHeaders](size_t connection, const std::string& head) -> std::string {
        if (connection != 0)
            return {};
        if (mode & 1)
            return reply;
        return "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: " +
               fuzz::webSocketAccept(fuzz::headerValue(head, "sec-websocket-key")) + "\r\n" + extraHeaders + "\r\n" + reply;
    });

    std::mutex mutex;
    std::condition_variable ended;
    bool over = false;
    auto socket = std::make_shared<WebSocket>(client());
    socket->setUrl("ws://127.0.0.1:" + std::to_string(peer.port()) + "/socket");
    socket->setHandshakeTimeout(1);
    socket->setPingInterval(10);
    const bool closeEarly = mode & 2;
    WebSocket* const raw = socket.get();
    socket->setOnMessageCallback([&, raw, closeEarly](const WebSocketMessage& message) {
        if (message.type == WebSocketMessageType::Open) {
            raw->send("hello", false);
            if (closeEarly)
                raw->close();
            return;
        }
        if (message.type == WebSocketMessageType::Close || message.type == WebSocketMessageType::Error) {
            std::lock_guard lock(mutex);
            over = true;
            ended.notify_all();
        }
    });
    socket->start();
    {
        std::unique_lock lock(mutex);
        ended.wait(lock, [&] { return over; });
    }
    socket.reset();
    peer.waitIdle();
    return 0;
}
