#pragma once

// Network peers of the HTTP tests and benchmarks, each on its own thread, listening on
// 127.0.0.1 on a port the system chooses. Their HTTP and WebSocket libraries stay in
// httppeers.cpp, compiled once.

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace testsupport {

// A scripted reply of the login route (the server sends the standard reason phrase).
struct LoginReply
{
    int status{ 200 };
    std::string body;
};

// An HTTP server, or HTTPS with the certificate of that stem ("<stem>.crt", "<stem>.key").
// Routes: GET /ok ("hello"), /empty (204), /missing (404 "not here"), GET and POST /echo
// (a line "name=value" per header, names lower-cased, then "method=" and "body="),
// /redirect/<n> (a chain of n hops to /ok, one of them relative), /loop, /to?url=<location>,
// POST /see-other (303 to /echo), /slow (held until releaseSlow, at most 10 s), /pic.png
// (a 2x2 PNG), /big?size=<n> (n bytes), POST /login (records the body and the headers,
// answers the set reply).
class HttpTestServer
{
public:
    explicit HttpTestServer(const std::filesystem::path& certificateStem = {});
    ~HttpTestServer();
    HttpTestServer(const HttpTestServer&) = delete;
    HttpTestServer& operator=(const HttpTestServer&) = delete;

    int port() const;
    std::string url(const std::string& path) const;
    int requests() const;

    // Lets the held "/slow" responses go.
    void releaseSlow();
    void setLoginReply(LoginReply reply);
    std::vector<std::string> loginBodies() const;
    // The value of that header (name in any case) in each login request, in order: repeated
    // headers joined by ", ", "<none>" when it was not sent.
    std::vector<std::string> loginHeader(const std::string& name) const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

// A WebSocket echo server (ws://, or wss:// with the certificate of that stem). A text
// message "close4000" makes it close with code 4000 and the reason "bye".
class WsEchoServer
{
public:
    explicit WsEchoServer(const std::filesystem::path& certificateStem = {});
    ~WsEchoServer();
    WsEchoServer(const WsEchoServer&) = delete;
    WsEchoServer& operator=(const WsEchoServer&) = delete;

    int port() const;
    std::string url() const;
    // Upgrade requests read so far.
    int handshakes() const;
    std::string lastUserAgent() const;
    // One letter per message read: 't' text, 'b' binary.
    std::string messageKinds() const;
    // "<code> <reason>" of the close frame a client sent, once one has come.
    std::string waitForClose(std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

// A blocking WebSocket client on the calling thread (ws:// on 127.0.0.1), the baseline of
// the echo benchmark.
class WsBlockingClient
{
public:
    explicit WsBlockingClient(int port);
    ~WsBlockingClient();
    WsBlockingClient(const WsBlockingClient&) = delete;
    WsBlockingClient& operator=(const WsBlockingClient&) = delete;

    // Sends a text message and waits for the reply.
    void roundTrip(const std::string& message);
    void close();

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace testsupport
