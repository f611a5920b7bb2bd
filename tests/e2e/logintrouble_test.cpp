// Login answers the sample cannot use and game servers that close during the game login, each a
// peer outside the client: the sample's login window says what went wrong, and the next login
// goes on from there.
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "e2e/playrun.h"
#include "support/httppeers.h"

namespace {

using namespace e2e;
using testsupport::HttpTestServer;

// A game server that accepts connections, waits briefly for the client's login, writes the given
// bytes and closes, or resets the connection.
class ClosingGameServer
{
public:
    // Port 0 in the zeroed address lets the kernel pick a free loopback port, which getsockname
    // then reads back. If bind, listen or getsockname fails, m_port stays 0, which is why the test
    // checks port() before it uses a server.
    explicit ClosingGameServer(std::string reply, bool reset = false) : m_reply(std::move(reply)), m_reset(reset)
    {
        m_socket = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        if (::bind(m_socket, reinterpret_cast<sockaddr*>(&address), length) == 0 && ::listen(m_socket, 4) == 0 &&
            ::getsockname(m_socket, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            m_port = ntohs(address.sin_port);
        // Started last, because serve() reads m_socket, which has to be set by then.
        m_thread = std::thread([this] { serve(); });
    }
    // The order matters: the flag ends the loop, the shutdown wakes a waiting poll, and the socket
    // is closed only after the join, so that serve() never polls a descriptor number already given
    // to something else. A connection being served is finished first, which can take the five
    // seconds it waits for a login.
    ~ClosingGameServer()
    {
        m_stop = true;
        ::shutdown(m_socket, SHUT_RDWR);
        m_thread.join();
        ::close(m_socket);
    }
    int port() const { return m_port; }

private:
    void serve()
    {
        while (!m_stop) {
            pollfd listening{ m_socket, POLLIN, 0 };
            // The 100 ms limit makes the loop look at m_stop again even when nobody connects.
            if (::poll(&listening, 1, 100) <= 0)
                continue;
            const int client = ::accept(m_socket, nullptr, nullptr);
            if (client < 0)
                continue;
            pollfd login{ client, POLLIN, 0 };
            char buffer[4096];
            // The login is read before the close because closing a TCP socket with unread bytes
            // resets the connection, and the client would then report a reset where an ordinary
            // close is expected. A client that sends nothing holds the loop for five seconds at
            // most.
            if (::poll(&login, 1, 5000) > 0)
                [[maybe_unused]] const auto ignored = ::recv(client, buffer, sizeof(buffer), 0);
            // MSG_NOSIGNAL turns a write to a client that has already gone into an error; the
            // SIGPIPE it would raise otherwise ends the whole test process.
            if (!m_reply.empty())
                [[maybe_unused]] const auto ignored = ::send(client, m_reply.data(), m_reply.size(), MSG_NOSIGNAL);
            if (m_reset) {
                // Lingering switched on with a time of zero makes the close below send a reset
                // instead of an orderly end.
                const linger abort{ 1, 0 };
                ::setsockopt(client, SOL_SOCKET, SO_LINGER, &abort, sizeof(abort));
            }
            ::close(client);
        }
    }

    std::string m_reply;
    bool m_reset{ false };
    int m_socket{ -1 };
    int m_port{ 0 };
    // Atomic, as the destructor sets it while the serving thread reads it.
    std::atomic_bool m_stop{ false };
    std::thread m_thread;
};

// A well-formed login answer with one world at the port; the character's worldid 0 matches the
// world's id, so the client goes on to connect there.
std::string worldAt(int port)
{
    return R"({"session":{"sessionkey":"k"},"playdata":{"worlds":[{"id":0,"name":"Far","host":"127.0.0.1","port":)" +
           std::to_string(port) + R"(}],"characters":[{"worldid":0,"name":"Hero"}]}})";
}

} // namespace

TEST(LoginTrouble, UnreadableAnswersAndClosedGameServersShowInTheLoginWindow)
{
    if (!haveTools())
        GTEST_SKIP() << "needs xdotool and Xvfb";
    ClosingGameServer closesAtOnce("");
    // The length 4 keeps the zero byte, at which a plain C string would end. The literal is split
    // because "\x00ab" would be read as a single escape. The size is little-endian: 10 00 is 16.
    ClosingGameServer closesMidFrame(std::string("\x10\x00" "ab", 4)); // announces 16 bytes, sends 2
    ClosingGameServer resets("", true);
    ASSERT_NE(closesAtOnce.port(), 0);
    ASSERT_NE(closesMidFrame.port(), 0);
    ASSERT_NE(resets.port(), 0);

    // A port where nothing listens: the one of a server that has closed its socket.
    int closedPort = 0;
    {
        ClosingGameServer gone("");
        closedPort = gone.port();
    }
    ASSERT_NE(closedPort, 0);

    const std::string cannotRead = "The login server sent an answer this client cannot read: ";
    const auto closed = [](int port) { return "The game world at 127.0.0.1:" + std::to_string(port) + " closed the connection during the login. "
                                                  "Its key or version may not match this client's."; };
    // What a login server answers, and the text the client must report for it.
    struct Case
    {
        std::string reply;
        std::string error;
    };
    // The first seven fail while the answer is read, the last four at the game server it names.
    // Entries in the messages count from 1.
    const Case cases[] = {
        { R"({"session":5,"playdata":{"worlds":[],"characters":[]}})", cannotRead + "the session is not an object." },
        { R"({"session":{},"playdata":{"worlds":"x","characters":[]}})", cannotRead + "the worlds are not a list." },
        { R"({"session":{},"playdata":{"worlds":[],"characters":[1]}})", cannotRead + "entry 1 of the characters is not an object." },
        // An empty object is no empty list, and a null is no world.
        { R"({"session":{},"playdata":{"worlds":[],"characters":{}}})", cannotRead + "the characters are not a list." },
        { R"({"session":{},"playdata":{"worlds":[null],"characters":[{"worldid":0,"name":"Hero"}]}})",
          cannotRead + "entry 1 of the worlds is not an object." },
        { R"({"session":{},"playdata":{"worlds":[{"id":0,"name":"W","host":"h","port":"p"}],"characters":[]}})",
          cannotRead + "entry 1 of the worlds has no valid \"port\"." },
        { R"({"session":)" + std::string(100000, '[') + std::string(100000, ']') + R"(,"playdata":{"worlds":[],"characters":[]}})",
          "The login server's reply nests deeper than 512 levels." },
        { worldAt(closesAtOnce.port()), closed(closesAtOnce.port()) },
        { worldAt(closesMidFrame.port()), closed(closesMidFrame.port()) },
        { worldAt(resets.port()), "The connection to the game world at 127.0.0.1:" + std::to_string(resets.port()) +
                                      " failed during the login: Connection reset by peer." },
        { worldAt(closedPort), "Could not connect to the game world at 127.0.0.1:" + std::to_string(closedPort) + ": Connection refused." },
    };
    // Declared before the run, so the login servers outlive the client that asks them.
    std::vector<std::unique_ptr<HttpTestServer>> loginServers;
    std::string attempts;
    for (const auto& c : cases) {
        loginServers.push_back(std::make_unique<HttpTestServer>());
        loginServers.back()->setLoginReply({ 200, c.reply });
        // Builds the driver's list, one entry per case in the order of the table, such as "{
        // 'demo', 4001 }, { 'demo', 4002 }".
        attempts += (attempts.empty() ? "" : ", ") + ("{ 'demo', " + std::to_string(loginServers.back()->port()) + " }");
    }

    PlayRun run(760, PlaySetup{ "driver.lua", { { "%ATTEMPTS%", attempts }, { "%PATH%", "" }, { "%CLOSE_AT%", "" }, { "%DEMO_KEY_FOR_ALL%", "yes" } } });
    ASSERT_TRUE(run.started()) << run.why();
    Subprocess& client = run.client();
    ASSERT_TRUE(client.waitForOutput("[e2e] account login", std::chrono::seconds(60))) << client.output();
    if (client.output().find("[e2e] account login no") != std::string::npos)
        GTEST_SKIP() << "this build has no account login over HTTP";
    const size_t count = std::size(cases);
    // A login that ends without an error leaves the count short, and the wait runs out after 90
    // seconds.
    EXPECT_TRUE(client.waitFor([&](const std::string& out) { return testsupport::countOf(out, "[e2e] error ") == count; },
                               std::chrono::seconds(90)))
        << client.output();
    std::vector<std::string> expected;
    for (const auto& c : cases)
        expected.push_back("[e2e] error " + c.error);
    // The count alone would accept wrong texts; this ties each error to its case by order.
    EXPECT_TRUE(inOrder(client.output(), expected));

    client.signal(SIGTERM);
    EXPECT_EQ(client.wait(std::chrono::seconds(60)), 0) << client.output();
    EXPECT_EQ(run.stopServer(), 0) << run.server().output();
}
