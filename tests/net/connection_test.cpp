/*
 * Runs Connection against in-process LoopbackPeer objects over real sockets on 127.0.0.1. A test
 * starts a peer whose mode decides whether it reads, answers or stays deaf, connects to it, then
 * starts an operation and polls until its effect shows. Both ends complete on g_ioService, which
 * the test thread itself drives, so the peer takes in nothing between polls; several tests rely on
 * that to put two calls in one turn or in separate ones. Callbacks report into the fixture's
 * connects and errors, which the tests check after polling.
 */
#include <gtest/gtest.h>

#include "loopback.h"

using namespace nettest;

namespace {

class ConnectionTest : public ::testing::Test
{
protected:
    // The timeout is shared by all connections, so a test that shortens it would affect the next
    // ones. Restoring it here also covers a test that an ASSERT ends early.
    void TearDown() override { Connection::setTimeout(Connection::DEFAULT_TIMEOUT); }

    // A connection to the peer, connected or failed the test.
    ConnectionPtr connectTo(const std::shared_ptr<LoopbackPeer>& peer)
    {
        auto connection = std::make_shared<Connection>();
        connection->setErrorCallback([this](const std::error_code& error) { errors.push_back(error); });
        connection->connect("127.0.0.1", peer->port(), [this] { ++connects; });
        // Waits for both ends: the client can see its connect complete before the peer's accept
        // handler has run, and startReading uses the socket which that handler creates. It is an
        // EXPECT because ASSERT cannot be used in a function that returns a value. Use this helper
        // once per test: connects is not reset, so a second call would no longer wait for its own
        // connect.
        EXPECT_TRUE(pollUntil([&] { return connects > 0 && peer->accepted; })) << (errors.empty() ? "" : errors[0].message());
        return connection;
    }

    // Googletest builds a new fixture for each test, so both start empty.
    int connects{ 0 };
    std::vector<std::error_code> errors;
};

TEST_F(ConnectionTest, WritesOfOneTurnLeaveTogetherAndEarlierWritesAreDropped)
{
    const auto peer = LoopbackPeer::start(LoopbackPeer::Mode::Silent);
    auto connection = std::make_shared<Connection>();
    connection->write(reinterpret_cast<const uint8_t*>("lost"), 4); // before connecting
    bool connectingInCallback = false;
    // The callback captures a raw pointer so that it does not own the connection it is handed to.
    // The flags must be sampled inside it, because isConnecting is false again by the time polling
    // returns.
    connection->connect("127.0.0.1", peer->port(), [this, &connectingInCallback, raw = connection.get()] {
        ++connects;
        connectingInCallback = raw->isConnected() && raw->isConnecting();
    });
    connection->write(reinterpret_cast<const uint8_t*>("lost"), 4); // while connecting
    ASSERT_TRUE(pollUntil([&] { return connects == 1 && peer->accepted; }));
    EXPECT_TRUE(connection->isConnected());
    EXPECT_FALSE(connection->isConnecting());
    EXPECT_TRUE(connectingInCallback) << "the connect callback runs while both flags are set";
    asio::ip::tcp::no_delay noDelay;
    connection->getSocket().get_option(noDelay);
    EXPECT_TRUE(noDelay.value()) << "the connection sends without delay";

    // No poll between these two writes, so they belong to the same turn: 3 + 3 bytes must arrive
    // as one read of 6, where two sends could show up as { 3, 3 }. The exact match on "abcdef"
    // also proves that neither "lost" was kept for later.
    connection->write(reinterpret_cast<const uint8_t*>("abc"), 3);
    connection->write(reinterpret_cast<const uint8_t*>("def"), 3);
    ASSERT_TRUE(pollUntil([&] { return peer->received.size() >= 6; }));
    EXPECT_EQ(peer->received, "abcdef");
    EXPECT_EQ(peer->chunks, std::vector<size_t>{ 6 }) << "one write, so the peer's first read has everything";
}

TEST_F(ConnectionTest, BatchesStayInOrderWhileAnEarlierOneIsInFlight)
{
    // The peer does not read at first, so the first batch cannot complete while later ones are written.
    const auto peer = LoopbackPeer::start(LoopbackPeer::Mode::Deaf);
    const auto connection = connectTo(peer);

    constexpr int Batches = 6;
    constexpr size_t BatchSize = 2 * 1024 * 1024;
    std::string expected;
    for (int b = 0; b < Batches; ++b) {
        std::string batch(BatchSize, '\0');
        for (size_t i = 0; i < BatchSize; i += 4) {
            // Each 4-byte word holds its own offset in the whole stream, so no two are equal and
            // any swap shows. Batch 1 starts with 1 * 2097152 + 0 = 2097152, and the last word is
            // 12582908, well within 32 bits.
            const uint32_t value = static_cast<uint32_t>(b * BatchSize + i);
            std::memcpy(batch.data() + i, &value, 4);
        }
        // batch is destroyed at the end of this iteration while its bytes may still be waiting to
        // go out, so the final comparison also depends on write not pointing into the caller's
        // buffer.
        connection->write(reinterpret_cast<const uint8_t*>(batch.data()), batch.size());
        expected += batch;
        // Polling ends the turn, so the next write forms a batch of its own. Without it all six
        // would be joined and their order would prove nothing.
        pollFor(std::chrono::milliseconds(5));
    }
    peer->startReading();
    ASSERT_TRUE(pollUntil([&] { return peer->received.size() >= expected.size(); }, std::chrono::seconds(20)));
    // Compared with == inside EXPECT_TRUE so that a failure does not print two strings of 12 MiB.
    EXPECT_TRUE(peer->received == expected) << "bytes of successive batches were reordered";
    EXPECT_TRUE(errors.empty());
}

TEST_F(ConnectionTest, ReadsTakeExactSizes)
{
    const auto peer = LoopbackPeer::start(LoopbackPeer::Mode::Manual);
    const auto connection = connectTo(peer);
    peer->send("0123456789");

    std::vector<std::string> chunks;
    // All ten bytes may already have arrived, yet this read must deliver just 3 ("012") and leave
    // the other 7 for the nested one.
    connection->read(3, [&](const uint8_t* data, uint16_t size) {
        chunks.emplace_back(reinterpret_cast<const char*>(data), size);
        // the next read starts inside the callback, as the protocol does
        connection->read(7, [&](const uint8_t* more, uint16_t moreSize) { chunks.emplace_back(reinterpret_cast<const char*>(more), moreSize); });
    });
    ASSERT_TRUE(pollUntil([&] { return chunks.size() == 2; }));
    EXPECT_EQ(chunks[0], "012");
    EXPECT_EQ(chunks[1], "3456789");

    peer->send("line\nrest");
    // The delimiter is part of what is delivered: "line\n" is 5 bytes, and "rest" stays behind for
    // the next read.
    connection->read_until("\n", [&](const uint8_t* data, uint16_t size) { chunks.emplace_back(reinterpret_cast<const char*>(data), size); });
    ASSERT_TRUE(pollUntil([&] { return chunks.size() == 3; }));
    EXPECT_EQ(chunks[2], "line\n");
    // Part of the next read is already buffered: the read waits only for the missing bytes.
    connection->read(6, [&](const uint8_t* data, uint16_t size) { chunks.emplace_back(reinterpret_cast<const char*>(data), size); });
    // Sent only after the read of 6 has started: "rest" supplies 4 bytes and these 2 complete it.
    peer->send("12");
    ASSERT_TRUE(pollUntil([&] { return chunks.size() == 4; }));
    EXPECT_EQ(chunks[3], "rest12");
}

TEST_F(ConnectionTest, SilentPeerTimesOutThroughTheErrorCallback)
{
    Connection::setTimeout(std::chrono::milliseconds(100));
    // A silent peer accepts and reads but sends nothing, so only the timeout can end the read
    // below.
    const auto peer = LoopbackPeer::start(LoopbackPeer::Mode::Silent);
    const auto connection = connectTo(peer);
    bool called = false;
    connection->read(4, [&](const uint8_t*, uint16_t) { called = true; });
    ASSERT_TRUE(pollUntil([&] { return !errors.empty(); }));
    EXPECT_EQ(errors[0], asio::error::timed_out);
    EXPECT_FALSE(called);
    EXPECT_FALSE(connection->isConnected());
    EXPECT_EQ(connection->getError(), asio::error::timed_out);
}

TEST_F(ConnectionTest, PeerClosingMidReadReportsTheError)
{
    const auto peer = LoopbackPeer::start(LoopbackPeer::Mode::Manual);
    const auto connection = connectTo(peer);
    bool connectedInCallback = false;
    // Replaces the callback set by connectTo, to sample isConnected at the moment the error is
    // reported.
    connection->setErrorCallback([this, &connectedInCallback, raw = connection.get()](const std::error_code& error) {
        errors.push_back(error);
        connectedInCallback = raw->isConnected();
    });
    peer->send("ab");
    // The peer closes once "ab" is written, so the read has at most 2 of its 4 bytes when the
    // stream ends. It must fail with eof and not hand over the partial data.
    peer->closeAfterSend();
    bool called = false;
    connection->read(4, [&](const uint8_t*, uint16_t) { called = true; });
    ASSERT_TRUE(pollUntil([&] { return !errors.empty(); }));
    EXPECT_EQ(errors[0], asio::error::eof);
    EXPECT_FALSE(called);
    EXPECT_TRUE(connectedInCallback) << "the error callback runs before the connection closes";
    EXPECT_FALSE(connection->isConnected());
}

TEST_F(ConnectionTest, ConnectFailureReachesTheErrorCallback)
{
    uint16_t port;
    {
        // Binding to port 0 makes the system pick a free port. The acceptor closes at the end of
        // this scope, so nothing listens there and the connect is refused.
        asio::ip::tcp::acceptor probe(g_ioService, { asio::ip::make_address("127.0.0.1"), 0 });
        port = probe.local_endpoint().port();
    }
    auto connection = std::make_shared<Connection>();
    connection->setErrorCallback([this](const std::error_code& error) { errors.push_back(error); });
    connection->connect("127.0.0.1", port, [this] { ++connects; });
    EXPECT_TRUE(connection->isConnecting());
    ASSERT_TRUE(pollUntil([&] { return !errors.empty(); }));
    EXPECT_EQ(errors[0], asio::error::connection_refused);
    EXPECT_EQ(connects, 0);
    EXPECT_FALSE(connection->isConnecting());
    EXPECT_FALSE(connection->isConnected());
}

TEST_F(ConnectionTest, CloseWhileConnectingCallsNothing)
{
    const auto peer = LoopbackPeer::start(LoopbackPeer::Mode::Silent);
    auto connection = std::make_shared<Connection>();
    connection->setErrorCallback([this](const std::error_code& error) { errors.push_back(error); });
    connection->connect("127.0.0.1", peer->port(), [this] { ++connects; });
    // Closed before any poll, so the outcome of the connect has not been delivered yet. The
    // polling below gives the cancelled operation time to complete, and neither callback may hear
    // of it.
    connection->close();
    EXPECT_FALSE(connection->isConnecting());
    pollFor(std::chrono::milliseconds(50));
    EXPECT_EQ(connects, 0);
    EXPECT_TRUE(errors.empty());

    auto idle = std::make_shared<Connection>();
    idle->close(); // nothing to do
    EXPECT_FALSE(idle->isConnected());
}

TEST_F(ConnectionTest, CloseAfterWriteStillSendsTheBytes)
{
    const auto peer = LoopbackPeer::start(LoopbackPeer::Mode::Silent);
    const auto connection = connectTo(peer);
    connection->write(reinterpret_cast<const uint8_t*>("bye"), 3);
    connection->close();
    // The peer sets closedByClient when a read fails, after appending everything it read before,
    // so received is final here.
    ASSERT_TRUE(pollUntil([&] { return peer->closedByClient; }));
    EXPECT_EQ(peer->received, "bye");
}

TEST_F(ConnectionTest, CloseWhileABatchIsInFlightStillSendsTheLaterBytes)
{
    // The peer does not read at first, so the big batch is still being written when the
    // last bytes are written and the connection is closed.
    const auto peer = LoopbackPeer::start(LoopbackPeer::Mode::Deaf);
    const auto connection = connectTo(peer);
    const std::string batch(4 * 1024 * 1024, 'x');
    connection->write(reinterpret_cast<const uint8_t*>(batch.data()), batch.size());
    // Lets the big batch start, so that "tail" has to wait behind it instead of joining it.
    pollFor(std::chrono::milliseconds(20));
    connection->write(reinterpret_cast<const uint8_t*>("tail"), 4);
    connection->close();
    // The connection reports itself closed at once, although most of the batch is still unsent.
    EXPECT_FALSE(connection->isConnected());

    peer->startReading();
    ASSERT_TRUE(pollUntil([&] { return peer->closedByClient; }, std::chrono::seconds(20)));
    EXPECT_EQ(peer->received.size(), batch.size() + 4);
    EXPECT_TRUE(peer->received.ends_with("tail"));
    EXPECT_TRUE(errors.empty());
}

TEST_F(ConnectionTest, ReconnectAfterClose)
{
    const auto first = LoopbackPeer::start(LoopbackPeer::Mode::Echo);
    const auto connection = connectTo(first);
    connection->close();
    // A peer accepts a single client, so the second connect needs a new one.
    const auto second = LoopbackPeer::start(LoopbackPeer::Mode::Echo);
    connection->connect("127.0.0.1", second->port(), [this] { ++connects; });
    // The count is 2 because connectTo already added one. There is no need to wait for
    // second->accepted: bytes sent earlier stay in the socket until the peer starts reading, and
    // the echo shows that it did.
    ASSERT_TRUE(pollUntil([&] { return connects == 2; }));
    connection->write(reinterpret_cast<const uint8_t*>("hi"), 2);
    std::string echoed;
    connection->read(2, [&](const uint8_t* data, uint16_t size) { echoed.assign(reinterpret_cast<const char*>(data), size); });
    ASSERT_TRUE(pollUntil([&] { return !echoed.empty(); }));
    EXPECT_EQ(echoed, "hi");
}

TEST_F(ConnectionTest, PeerAddress)
{
    // Must exist before getIp is called, since it collects only error lines logged during its
    // lifetime. An unconnected connection answers 0 and logs an error.
    LogCapture log;
    auto unconnected = std::make_shared<Connection>();
    EXPECT_EQ(unconnected->getIp(), 0u);
    EXPECT_TRUE(log.contains("Getting remote ip"));

    const auto peer = LoopbackPeer::start(LoopbackPeer::Mode::Silent);
    const auto connection = connectTo(peer);
    EXPECT_EQ(connection->getIp(), 0x0100007Fu); // bytes 7F 00 00 01 from the lowest up
}

} // namespace
