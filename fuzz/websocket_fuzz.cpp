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

    // Shared with the callback, which may still run on the client's thread after this input.
    struct End
    {
        std::mutex mutex;
        std::condition_variable reported;
        bool over = false;
    };
    const auto end = std::make_shared<End>();
    auto socket = std::make_shared<WebSocket>(client());
    socket->setUrl("ws://127.0.0.1:" + std::to_string(peer.port()) + "/socket");
    socket->setHandshakeTimeout(1);
    socket->setPingInterval(10);
    const bool closeEarly = mode & 2;
    socket->setOnMessageCallback([end, weak = std::weak_ptr<WebSocket>(socket), closeEarly](const WebSocketMessage& message) {
        if (message.type == WebSocketMessageType::Open) {
            if (const auto self = weak.lock()) {
                self->send("hello", false);
                if (closeEarly)
                    self->close();
            }
            return;
        }
        if (message.type == WebSocketMessageType::Close || message.type == WebSocketMessageType::Error) {
            std::lock_guard lock(end->mutex);
            end->over = true;
            end->reported.notify_all();
        }
    });
    socket->start();
    // The client reports the end at once after the peer's last byte, except where it waits on
    // a time-out of a second or more (a close handshake the peer broke): the input is over
    // once the peer has answered and the client has had a moment, and destroying the socket
    // ends what is left. Waiting out those time-outs would cost a second per input.
    peer.waitReplies(1, std::chrono::seconds(2));
    {
        std::unique_lock lock(end->mutex);
        end->reported.wait_for(lock, std::chrono::milliseconds(50), [&] { return end->over; });
    }
    socket.reset();
    peer.waitIdle();
    return 0;
}
