/*
 * Exercises Server over real loopback sockets: accepting, closing, choosing the address and port,
 * and reporting to scripts. Accepts and connects are asynchronous on the shared g_ioService, so a
 * test starts them and then polls until the recorded result appears. TestServer stores what each
 * accept reports, and Client is the other end of the connection. The service, the clock and the
 * Lua state are global and shared by the tests.
 */
#include <gtest/gtest.h>

#include <thread>

#include "loopback.h"
#include "net/server.h"

using namespace nettest;

namespace {

// Each accept, failed ones included, adds one entry to all three vectors, so the same index
// describes the same accept.
class TestServer : public Server
{
public:
    using Server::Server;

    std::vector<ConnectionPtr> connections;
    std::vector<std::error_code> errors;
    // How far the loop's clock lagged behind real time when each accept was handled.
    std::vector<int64_t> clockLags;

protected:
    void onAccept(const ConnectionPtr& connection, const std::error_code& error) override
    {
        connections.push_back(connection);
        errors.push_back(error);
        clockLags.push_back(g_clock.realMillis() - g_clock.millis());
    }
};

// A plain client socket on g_ioService.
struct Client
{
    explicit Client(uint16_t port, const char* address = "127.0.0.1") : socket(g_ioService)
    {
        // The handler writes through this, so a Client has to stay alive and in place until its
        // connect has completed.
        socket.async_connect({ asio::ip::make_address(address), port }, [this](const std::error_code& e) {
            error = e;
            connected = !e;
        });
    }
    asio::ip::tcp::socket socket;
    // No error and not connected means the attempt is still pending; tests poll until one of the
    // two changes.
    std::error_code error;
    bool connected{ false };
};

TEST(ServerTest, AcceptsOneClientPerCallAndExchangesBytes)
{
    // Port 0 lets the system choose a free port, which getPort then reports.
    const auto server = std::make_shared<TestServer>(0);
    EXPECT_TRUE(server->isOpen());
    ASSERT_NE(server->getPort(), 0);

    server->acceptNext();
    Client first(server->getPort());
    Client second(server->getPort());
    // Both clients connect although one accept was requested: the system completes the handshake
    // and queues the second connection on the listening socket.
    ASSERT_TRUE(pollUntil([&] { return server->connections.size() == 1 && first.connected && second.connected; }));
    // Leaves time for an unwanted second accept to show itself before the count is checked.
    pollFor(std::chrono::milliseconds(30));
    EXPECT_EQ(server->connections.size(), 1u) << "the second client waits for the next acceptNext";

    const auto connection = server->connections[0];
    EXPECT_FALSE(server->errors[0]);
    EXPECT_TRUE(connection->isConnected());
    EXPECT_FALSE(connection->isConnecting());
    EXPECT_EQ(connection->getIp(), 0x0100007Fu);

    asio::write(first.socket, asio::buffer("ping", 4));
    std::string got;
    connection->read(4, [&](const uint8_t* data, uint16_t size) { got.assign(reinterpret_cast<const char*>(data), size); });
    ASSERT_TRUE(pollUntil([&] { return !got.empty(); }));
    EXPECT_EQ(got, "ping");

    connection->write(reinterpret_cast<const uint8_t*>("pong"), 4);
    std::array<char, 4> reply{};
    bool replied = false;
    asio::async_read(first.socket, asio::buffer(reply), [&](const std::error_code& e, size_t) { replied = !e; });
    ASSERT_TRUE(pollUntil([&] { return replied; }));
    EXPECT_EQ(std::string(reply.data(), 4), "pong");

    // Picks up the second client, which has been waiting in the queue since the start.
    server->acceptNext();
    ASSERT_TRUE(pollUntil([&] { return server->connections.size() == 2; }));
    EXPECT_TRUE(server->connections[1]->isConnected());
}

TEST(ServerTest, CloseCancelsThePendingAccept)
{
    const auto server = std::make_shared<TestServer>(0);
    server->acceptNext();
    server->close();
    EXPECT_FALSE(server->isOpen());
    // The cancelled accept still calls onAccept, with operation_aborted and a connection that was
    // not established.
    ASSERT_TRUE(pollUntil([&] { return server->connections.size() == 1; }));
    EXPECT_EQ(server->errors[0], asio::error::operation_aborted);
    EXPECT_FALSE(server->connections[0]->isConnected());
    EXPECT_FALSE(server->connections[0]->isConnecting());
    EXPECT_ANY_THROW(server->close());
}

TEST(ServerTest, CompletionsEndingTheLoopsSleepSeeTheClockOfTheirTurn)
{
    // The loop reads the clock, then sleeps in the I/O service; the completion that wakes it after
    // an idle gap runs there, as a turn of its own.
    static constexpr int64_t idleMs = 200;
    // Refreshes the clock, then sleeps without polling, so the clock is about 200 ms old when
    // waitForWork runs the completion. A handler that saw this old clock would record a lag near
    // 200, a refreshed one a lag near 0, and the tests draw the line at 100.
    const auto sleepUntil = [](const std::function<bool()>& done) {
        g_clock.update();
        std::this_thread::sleep_for(std::chrono::milliseconds(idleMs));
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!done() && std::chrono::steady_clock::now() < deadline) {
            g_ioService.restart(); // the loop keeps the service from running out of work
            Connection::waitForWork(std::chrono::seconds(1));
        }
        return done();
    };

    const auto server = std::make_shared<TestServer>(0);
    server->acceptNext();
    asio::ip::tcp::socket client(g_ioService);
    // This blocking connect returns without the accept having been handled, so the completion is
    // ready before the sleep begins.
    client.connect({ asio::ip::make_address("127.0.0.1"), server->getPort() });
    ASSERT_TRUE(sleepUntil([&] { return !server->clockLags.empty(); }));
    EXPECT_LT(server->clockLags[0], idleMs / 2) << "accept";

    // -1 marks a read that has not completed; any lag from 0 up ends the wait.
    int64_t readLag = -1;
    server->connections[0]->read(4, [&](const uint8_t*, uint16_t) { readLag = g_clock.realMillis() - g_clock.millis(); });
    asio::write(client, asio::buffer("ping", 4));
    ASSERT_TRUE(sleepUntil([&] { return readLag >= 0; }));
    EXPECT_LT(readLag, idleMs / 2) << "read";
}

TEST(ServerTest, ListensOnLoopbackUnlessToldOtherwise)
{
    // 127.0.0.2 is another address of this machine: only a server on every interface answers there.
    const auto loopback = std::make_shared<TestServer>(0);
    Client refused(loopback->getPort(), "127.0.0.2");
    ASSERT_TRUE(pollUntil([&] { return refused.error || refused.connected; }));
    EXPECT_EQ(refused.error, asio::error::connection_refused);

    // Kept for the rest of the test: the port it holds is what makes the later create on the same
    // port fail. Adding 65536 to a port such as 40000 gives 105536, whose low 16 bits are 40000
    // again.
    const auto everywhere = Server::create(0, "0.0.0.0");
    ASSERT_TRUE(everywhere);
    Client accepted(everywhere->getPort(), "127.0.0.2");
    ASSERT_TRUE(pollUntil([&] { return accepted.error || accepted.connected; }));
    EXPECT_TRUE(accepted.connected) << accepted.error.message();

    // The port wraps to its low 16 bits.
    EXPECT_FALSE(Server::create(65536 + everywhere->getPort(), "0.0.0.0")) << "the port is already in use";

    LogCapture log;
    // A bad address gives a null server and a log entry instead of an exception.
    EXPECT_FALSE(Server::create(0, "not an address"));
    EXPECT_TRUE(log.contains("Failed to initialize server: ")) << log.all();
}

// The server's side closes first, so its end of the pair lingers on the port (TIME_WAIT); address reuse
// lets a new server listen there at once.
TEST(ServerTest, APortJustClosedCanBeListenedOnAgain)
{
    const auto server = std::make_shared<TestServer>(0);
    const uint16_t port = server->getPort();
    server->acceptNext();
    Client client(port);
    ASSERT_TRUE(pollUntil([&] { return server->connections.size() == 1 && client.connected; }));
    server->connections[0]->close();
    std::array<char, 1> byte{};
    bool ended = false;
    // Reading eof proves that the server's close has reached the client. Closing the client after
    // that completes the shutdown in the order that leaves the lingering end on the server's port.
    asio::async_read(client.socket, asio::buffer(byte), [&](const std::error_code& e, size_t) { ended = e == asio::error::eof; });
    ASSERT_TRUE(pollUntil([&] { return ended; }));
    client.socket.close();
    server->close();

    LogCapture log;
    EXPECT_TRUE(Server::create(port)) << log.all();
}

TEST(ServerTest, ScriptsHearTheAcceptErrorTextAndValue)
{
    // The Lua state outlives a single test, so an old value of the global could end the wait too
    // early.
    g_lua.runBuffer("accepted = nil", "reset");
    // A plain Server, because TestServer overrides onAccept and would keep the call from the
    // script.
    const auto server = std::make_shared<Server>(0);
    g_lua.evaluateExpression("function(self, connection, text, code) accepted = text .. ' ' .. code end");
    server->luaSetField("onAccept");
    server->acceptNext();
    server->close();
    // While the global is nil it pops as an empty string, which is how the poll knows that the
    // script has not been called.
    const auto accepted = [] {
        g_lua.getGlobal("accepted");
        return g_lua.popString();
    };
    ASSERT_TRUE(pollUntil([&] { return !accepted().empty(); }));
    const auto aborted = asio::error::make_error_code(asio::error::operation_aborted);
    EXPECT_EQ(accepted(), aborted.message() + " " + std::to_string(aborted.value())) << "a cancelled accept is reported with its code";
}

} // namespace
