#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "net/beast/httpclient.h"

class WebSocketSession;

enum class WebSocketMessageType
{
    Message,
    Open,
    Close,
    Error,
};

struct WebSocketMessage
{
    explicit WebSocketMessage(WebSocketMessageType kind) : type(kind) {}

    WebSocketMessageType type;
    std::string str;         // the payload of a message
    bool binary{ false };    // a binary message (else text)
    std::string errorReason; // what failed, for an error
    uint16_t closeCode{ 0 }; // the peer's close code, 0 when the connection just ended
    std::string closeReason;
};

// A WebSocket client connection (ws:// or wss://) run on an HttpClient's thread, with the
// client's TLS verification. A connect, TLS or handshake failure is one Error report; any
// end of an opened connection (or a close asked for before it opened) is one Close report.
// Messages sent before the connection opens go out once it opens.
class WebSocket
{
public:
    using MessageCallback = std::function<void(const WebSocketMessage&)>;

    static constexpr uint16_t NORMAL_CLOSURE_CODE = 1000;
    static constexpr std::string_view NORMAL_CLOSURE_MESSAGE = "Normal closure";

    explicit WebSocket(const HttpClient& client);
    // Closes a running connection without reporting it.
    ~WebSocket();
    WebSocket(const WebSocket&) = delete;
    WebSocket& operator=(const WebSocket&) = delete;

    void setUrl(std::string url) { m_url = std::move(url); }
    // Seconds for resolving, connecting and both handshakes together.
    void setHandshakeTimeout(int seconds) { m_handshakeTimeout = seconds; }
    // A ping goes out after this many seconds without traffic; a peer silent for twice as
    // long is taken as gone.
    void setPingInterval(int seconds) { m_pingInterval = seconds; }
    void setExtraHeaders(HttpHeaders headers) { m_extraHeaders = std::move(headers); }
    // Runs on the client's thread.
    void setOnMessageCallback(MessageCallback callback) { m_callback = std::move(callback); }

    // Connects; once per object.
    void start();
    // False when the connection is not started or already ended.
    bool send(const std::string& data, bool binary = false);
    void close(uint16_t code = NORMAL_CLOSURE_CODE, std::string_view reason = NORMAL_CLOSURE_MESSAGE);

private:
    std::weak_ptr<HttpService> m_service;
    std::weak_ptr<WebSocketSession> m_session;
    std::string m_url;
    int m_handshakeTimeout{ 60 };
    int m_pingInterval{ 10 };
    HttpHeaders m_extraHeaders;
    MessageCallback m_callback;
    bool m_started{ false };
};
