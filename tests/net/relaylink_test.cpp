// Relay links and sessions over sockets: fake relays on 127.0.0.1 (run on g_ioService, which
// the test polls) and a relay layer with shortened timings on its own thread.
#include <algorithm>
#include <mutex>
#include <regex>

#include <gtest/gtest.h>

#include "loopback.h"
#include "net/proxymanager.h"

using namespace nettest;

namespace {

struct RelayFrame
{
    uint32_t session;
    uint32_t packet;
    uint32_t argument;
    std::string payload;
    size_t wireSize;
};

std::string relayBytes(uint32_t session, uint32_t packet, uint32_t argument, const std::string& payload)
{
    const auto frame = relayframe::make(session, packet, argument, reinterpret_cast<const uint8_t*>(payload.data()), payload.size());
    return std::string(frame->begin(), frame->end());
}

const std::string PONG = relayBytes(0, 0, 0, "");

// A relay server: accepts links, records their frames, answers pings (after a delay, up to a
// number of pongs) and sends what the test gives it.
class FakeLinkRelay : public std::enable_shared_from_this<FakeLinkRelay>
{
public:
    struct Link
    {
        explicit Link(asio::ip::tcp::socket s) : socket(std::move(s)) {}
        asio::ip::tcp::socket socket;
        std::array<char, 65536> readBuffer{};
        std::string input;
        std::string output;
        bool writing{ false };
        std::vector<RelayFrame> frames;
    };

    FakeLinkRelay() : m_acceptor(g_ioService, { asio::ip::make_address("127.0.0.1"), 0 }) {}

    void stop()
    {
        std::error_code ignored;
        m_acceptor.close(ignored);
        for (const auto& link : links)
            link->socket.close(ignored);
    }

    static std::shared_ptr<FakeLinkRelay> start()
    {
        auto relay = std::make_shared<FakeLinkRelay>();
        relay->accept();
        return relay;
    }

    uint16_t port() const { return m_acceptor.local_endpoint().port(); }

    void send(size_t link, const std::string& bytes)
    {
        auto& l = *links.at(link);
        l.output += bytes;
        flush(links.at(link));
    }
    void closeLink(size_t link)
    {
        std::error_code ignored;
        links.at(link)->socket.close(ignored);
    }

    // Frames of one session on a link, as "open <port>", "close" or "data <id> ack <n> <payload>".
    std::vector<std::string> sessionFrames(size_t link, uint32_t session) const
    {
        std::vector<std::string> out;
        if (link >= links.size())
            return out;
        for (const auto& f : links[link]->frames) {
            if (f.session != session)
                continue;
            if (f.packet == relayframe::OPEN_PACKET)
                out.push_back(fmt::format("open {}", f.argument));
            else if (f.packet == relayframe::CLOSE_PACKET)
                out.push_back("close");
            else
                out.push_back(fmt::format("data {} ack {} {}", f.packet, f.argument, f.payload));
        }
        return out;
    }
    std::vector<RelayFrame> pings(size_t link) const
    {
        std::vector<RelayFrame> out;
        if (link < links.size())
            std::copy_if(links[link]->frames.begin(), links[link]->frames.end(), std::back_inserter(out), [](const auto& f) { return f.session == 0; });
        return out;
    }
    // The session id of the first open frame, 0 without one.
    uint32_t openedSession() const
    {
        for (const auto& link : links)
            for (const auto& f : link->frames)
                if (f.session != 0 && f.packet == relayframe::OPEN_PACKET)
                    return f.session;
        return 0;
    }

    std::chrono::milliseconds pongDelay{ 0 };
    int pongsLeft{ 1 << 30 };
    std::vector<std::shared_ptr<Link>> links;

private:
    void accept()
    {
        m_acceptor.async_accept([self = shared_from_this()](const std::error_code& error, asio::ip::tcp::socket socket) {
            if (error)
                return;
            auto link = std::make_shared<Link>(std::move(socket));
            self->links.push_back(link);
            self->read(link);
            self->accept();
        });
    }

    void read(const std::shared_ptr<Link>& link)
    {
        link->socket.async_read_some(asio::buffer(link->readBuffer), [self = shared_from_this(), link](const std::error_code& error, size_t size) {
            if (error)
                return;
            link->input.append(link->readBuffer.data(), size);
            self->parse(link);
            self->read(link);
        });
    }

    void parse(const std::shared_ptr<Link>& link)
    {
        auto& in = link->input;
        while (in.size() >= 2) {
            const auto* bytes = reinterpret_cast<const uint8_t*>(in.data());
            const size_t size = relayframe::readU16(bytes);
            if (in.size() < 2 + size)
                return;
            RelayFrame f{ relayframe::readU32(bytes + 2), relayframe::readU32(bytes + 6), relayframe::readU32(bytes + 10), in.substr(14, size - 12), size + 2 };
            link->frames.push_back(f);
            in.erase(0, size + 2);
            if (f.session == 0 && pongsLeft > 0) {
                --pongsLeft;
                auto timer = std::make_shared<asio::steady_timer>(g_ioService, pongDelay);
                timer->async_wait([self = shared_from_this(), link, timer](const std::error_code&) {
                    link->output += PONG;
                    self->flush(link);
                });
            }
        }
    }

    void flush(const std::shared_ptr<Link>& link)
    {
        if (link->writing || link->output.empty() || !link->socket.is_open())
            return;
        link->writing = true;
        auto data = std::make_shared<std::string>(std::exchange(link->output, {}));
        asio::async_write(link->socket, asio::buffer(*data), [self = shared_from_this(), link, data](const std::error_code&, size_t) {
            link->writing = false;
            self->flush(link);
        });
    }

    asio::ip::tcp::acceptor m_acceptor;
};

// What a session's callbacks received on the relay thread.
struct SessionLog
{
    std::mutex mutex;
    std::vector<std::string> packets;
    std::vector<std::error_code> ends;

    RelayGateway::PacketCallback onPacket()
    {
        return [this](const RelayGateway::Packet& p) {
            std::lock_guard lock(mutex);
            packets.emplace_back(p->begin(), p->end());
        };
    }
    RelayGateway::EndCallback onEnd()
    {
        return [this](const std::error_code& e) {
            std::lock_guard lock(mutex);
            ends.push_back(e);
        };
    }
    std::vector<std::string> packetList()
    {
        std::lock_guard lock(mutex);
        return packets;
    }
    std::vector<std::error_code> endList()
    {
        std::lock_guard lock(mutex);
        return ends;
    }
};

class RelayLinkTest : public ::testing::Test
{
protected:
    RelayLinkTest()
    {
        // A lookup still pending at the next check is dropped (for a new link, whose last ping
        // time is the clock's zero): the period leaves room for a slow first lookup.
        timings.linkCheck = std::chrono::milliseconds(100);
        timings.firstPongTimeout = std::chrono::milliseconds(300);
        timings.pongTimeout = std::chrono::milliseconds(300);
        timings.connectTimeout = std::chrono::milliseconds(300);
        timings.sessionCheck = std::chrono::milliseconds(10);
        timings.shutdownGrace = std::chrono::milliseconds(50);
        manager.setTimings(timings);
        manager.init();
    }
    ~RelayLinkTest() override
    {
        manager.terminate();
        for (const auto& relay : relays)
            relay->stop();
        pollFor(std::chrono::milliseconds(5));
    }

    std::shared_ptr<FakeLinkRelay> startRelay()
    {
        relays.push_back(FakeLinkRelay::start());
        return relays.back();
    }

    static std::string key(uint16_t port) { return fmt::format("127.0.0.1:{}", port); }
    std::string info(uint16_t port) { return manager.getProxiesDebugInfo()[key(port)]; }
    // Polls until the link's status line contains the text.
    bool waitForInfo(uint16_t port, const std::string& text)
    {
        return pollUntil([&] { return info(port).find(text) != std::string::npos; });
    }
    // A link is active once its second ping went out: the first was answered.
    bool waitActive(const FakeLinkRelay& relay) { return pollUntil([&] { return relay.pings(relay.links.size() - 1).size() >= 2; }); }

    RelayTimings timings;
    // Outlives the manager, whose end may still report a session's end.
    SessionLog endingLog;
    ProxyManager manager;
    std::vector<std::shared_ptr<FakeLinkRelay>> relays;
};

} // namespace

TEST(RelayManager, ListsOneLinkPerHostAndPort)
{
    ProxyManager manager; // not started: its links never run
    EXPECT_FALSE(manager.isActive());
    EXPECT_EQ(manager.getPing(), 0);

    manager.addProxy("127.0.0.1", 7000, 5);
    manager.addProxy("127.0.0.1", 7000, 9);
    manager.addProxy("127.0.0.1", 7001, 5);
    manager.addProxy("localhost", 7000, 5);
    EXPECT_TRUE(manager.isActive());
    const std::map<std::string, uint32_t> expected = { { "127.0.0.1:7000", 0 }, { "127.0.0.1:7001", 0 }, { "localhost:7000", 0 } };
    EXPECT_EQ(manager.getProxies(), expected);
    EXPECT_EQ(manager.getProxiesDebugInfo().at("127.0.0.1:7000"), "P: 5 RP: 0 In: 0 (0)  Out: 0 (0) Conns: 0 Sess: 0 R: ");

    manager.removeProxy("127.0.0.1", 7002);
    EXPECT_EQ(manager.getProxies().size(), 3u);
    manager.removeProxy("127.0.0.1", 7000);
    manager.removeProxy("localhost", 7000);
    EXPECT_EQ(manager.getProxies(), (std::map<std::string, uint32_t>{ { "127.0.0.1:7001", 0 } }));

    for (const auto& [count, expectedMax] : std::vector<std::pair<int, int>>{ { 0, 1 }, { -5, 1 }, { 1, 1 }, { 3, 3 } }) {
        manager.setMaxActiveProxies(count);
        EXPECT_EQ(manager.getMaxActiveProxies(), expectedMax) << count;
    }

    manager.terminate(); // without init: nothing
    manager.clear();
    EXPECT_FALSE(manager.isActive());
}

// A manager destroyed while started, as at exit, is no longer the sessions' relay.
TEST(RelayManager, DestroyedManagerLeavesTheGateway)
{
    ASSERT_EQ(RelayGateway::get(), nullptr);
    {
        ProxyManager manager;
        manager.init();
        EXPECT_EQ(RelayGateway::get(), &manager);
    }
    EXPECT_EQ(RelayGateway::get(), nullptr);
}

TEST_F(RelayLinkTest, PingsMeasureTheRoundTripAndSilentRelaysAreDropped)
{
    const auto relay = startRelay();
    relay->pongDelay = std::chrono::milliseconds(25);
    relay->pongsLeft = 2;
    manager.addProxy("127.0.0.1", relay->port(), 5);

    // Two pongs, then silence: the third ping is never answered.
    ASSERT_TRUE(pollUntil([&] { return relay->pings(0).size() >= 3; }));
    const auto pings = relay->pings(0);
    EXPECT_EQ(pings[0].wireSize, 18u);
    EXPECT_EQ(pings[0].argument, UID);
    EXPECT_EQ(pings[0].payload, std::string(4, '\0'));
    const auto roundTripIn = [](const RelayFrame& ping) { return relayframe::readU32(reinterpret_cast<const uint8_t*>(ping.payload.data())); };
    const uint32_t first = roundTripIn(pings[1]);
    const uint32_t second = roundTripIn(pings[2]);
    EXPECT_GE(first, 25u);
    EXPECT_GE(second, 25u);

    const std::string line = fmt::format("P: {} RP: {} In: 2 (28)  Out: 3 (54) Conns: 1 Sess: 0 R: 127.0.0.1", second + 5, second);
    ASSERT_TRUE(waitForInfo(relay->port(), line)) << info(relay->port());
    EXPECT_EQ(manager.getPing(), static_cast<int32_t>(second));
    EXPECT_EQ(manager.getProxies()[key(relay->port())], second);

    // Dropped for the missing pong, dialled again; the new link never gets its first pong either.
    ASSERT_TRUE(pollUntil([&] { return relay->links.size() >= 3 && !relay->pings(1).empty(); }, std::chrono::seconds(10)));
    EXPECT_EQ(roundTripIn(relay->pings(1).at(0)), Proxy::DROPPED_ROUND_TRIP);
    EXPECT_EQ(manager.getPing(), static_cast<int32_t>(Proxy::DROPPED_ROUND_TRIP));
    std::smatch conns;
    const std::string text = info(relay->port());
    ASSERT_TRUE(std::regex_search(text, conns, std::regex("Conns: ([0-9]+)"))) << text;
    EXPECT_GE(std::stoi(conns[1]), 3) << text;
}

TEST_F(RelayLinkTest, ThePingIsTheSmallestRoundTripOfTheLinks)
{
    const auto slow = startRelay();
    slow->pongDelay = std::chrono::milliseconds(150);
    const auto fast = startRelay();
    fast->pongDelay = std::chrono::milliseconds(5);
    manager.addProxy("127.0.0.1", slow->port(), 0); // the first link is the slow one
    manager.addProxy("127.0.0.1", fast->port(), 0);

    uint32_t slowTrip = 0, fastTrip = 0;
    int32_t ping = 0;
    // Round trips change with every pong: poll until one reading holds both links measured.
    const bool seen = pollUntil([&] {
        auto trips = manager.getProxies();
        slowTrip = trips[key(slow->port())];
        fastTrip = trips[key(fast->port())];
        ping = manager.getPing();
        const auto measured = [](uint32_t trip) { return trip != 0 && trip != Proxy::DROPPED_ROUND_TRIP; };
        return measured(slowTrip) && measured(fastTrip) && fastTrip < slowTrip && ping == static_cast<int32_t>(fastTrip);
    });
    EXPECT_TRUE(seen) << "ping " << ping << ", round trips " << fastTrip << " and " << slowTrip;
    EXPECT_GE(slowTrip, 150u);
}

TEST_F(RelayLinkTest, FailedConnectOrLookupKeepsTheRoundTrip)
{
    // Bound but not listening: connecting is refused, and no other test can take the port.
    asio::ip::tcp::acceptor bound(g_ioService);
    bound.open(asio::ip::tcp::v4());
    bound.bind({ asio::ip::make_address("127.0.0.1"), 0 });
    const uint16_t closedPort = bound.local_endpoint().port();
    struct Case
    {
        std::string host;
        std::string address;
    };
    // The links' clock stands still, so that no attempt runs into the connection time-out (which
    // drops the round trip) however long a loaded machine takes to refuse it.
    RelayTimings frozen = timings;
    frozen.now = +[] { return RelayTimings::Clock::time_point(std::chrono::milliseconds(1)); };
    manager.setTimings(frozen);
    // A name with a blank fails in the C library's resolver before any query is sent.
    for (const Case& c : { Case{ "127.0.0.1", "127.0.0.1" }, Case{ "no such host", "" } }) {
        manager.addProxy(c.host, closedPort, 0);
        const std::string k = fmt::format("{}:{}", c.host, closedPort);
        const std::regex line("P: 0 RP: 0 In: 0 \\(0\\)  Out: 0 \\(0\\) Conns: ([0-9]+) Sess: 0 R: " + c.address);
        std::smatch match;
        ASSERT_TRUE(pollUntil([&] {
            const std::string text = manager.getProxiesDebugInfo()[k];
            return std::regex_match(text, match, line) && std::stoi(match[1]) >= 3;
        }, std::chrono::seconds(60))) << manager.getProxiesDebugInfo()[k];
        manager.removeProxy(c.host, closedPort);
    }
}

TEST_F(RelayLinkTest, BrokenFramesDropTheLink)
{
    struct Case
    {
        const char* name;
        std::string bytes; // empty: the relay closes the connection
    };
    const Case cases[] = {
        { "size field 11", std::string("\x0B\x00", 2) + std::string(11, '\0') },
        { "connection closed", "" },
    };
    for (const auto& c : cases) {
        const auto relay = startRelay();
        manager.addProxy("127.0.0.1", relay->port(), 0);
        ASSERT_TRUE(waitActive(*relay)) << c.name;
        if (c.bytes.empty())
            relay->closeLink(0);
        else
            relay->send(0, c.bytes);
        ASSERT_TRUE(pollUntil([&] { return !relay->pings(1).empty(); })) << c.name;
        EXPECT_EQ(relayframe::readU32(reinterpret_cast<const uint8_t*>(relay->pings(1).at(0).payload.data())), Proxy::DROPPED_ROUND_TRIP) << c.name;
        manager.removeProxy("127.0.0.1", relay->port());
    }
}

TEST_F(RelayLinkTest, DataFramesAreHandedOnWholeAndUnknownSessionsSkipped)
{
    const auto relay = startRelay();
    manager.addProxy("127.0.0.1", relay->port(), 0);
    ASSERT_TRUE(waitActive(*relay));

    SessionLog log;
    const uint32_t id = manager.addSession(7171, log.onPacket(), log.onEnd());
    ASSERT_TRUE(pollUntil([&] { return relay->openedSession() == id; }));
    EXPECT_TRUE(waitForInfo(relay->port(), " Sess: 1 ")) << info(relay->port());

    // A game frame whose own size field says more than it holds, then the largest payload.
    const std::string game = std::string("\xFF\xFF", 2) + "12345678";
    const std::string largest(relayframe::MAX_PAYLOAD, 'L');
    relay->send(0, relayBytes(id + 1, 1, 0, "not ours") + relayBytes(id, 1, 0, game) + relayBytes(id, 2, 0, largest));
    ASSERT_TRUE(pollUntil([&] { return log.packetList().size() == 2; }));
    EXPECT_EQ(log.packetList(), (std::vector<std::string>{ game, largest }));

    manager.send(id, std::make_shared<std::vector<uint8_t>>(largest.begin(), largest.end()));
    ASSERT_TRUE(pollUntil([&] { return relay->sessionFrames(0, id).size() == 2; }));
    EXPECT_EQ(relay->sessionFrames(0, id).back(), "data 1 ack 2 " + largest);

    manager.removeSession(id);
    manager.send(id, std::make_shared<std::vector<uint8_t>>(3, uint8_t(1)));
    ASSERT_TRUE(pollUntil([&] { return relay->sessionFrames(0, id).size() == 3; }));
    pollFor(std::chrono::milliseconds(50));
    EXPECT_EQ(relay->sessionFrames(0, id).back(), "close");
    EXPECT_TRUE(waitForInfo(relay->port(), " Sess: 0 ")) << "a close frame takes the session off the count: " << info(relay->port());
    EXPECT_EQ(relay->sessionFrames(0, id).size(), 3u);
    EXPECT_EQ(log.endList(), (std::vector<std::error_code>{ asio::error::eof }));
}

// A protocol to "proxy" over two relays, with a third that the session never uses.
TEST_F(RelayLinkTest, ProtocolSessionOverTwoRelays)
{
    const auto a = startRelay();
    const auto b = startRelay();
    const auto unused = startRelay();
    unused->pongsLeft = 1; // its frame count then moves only with what the test sends
    manager.addProxy("127.0.0.1", a->port(), 0);
    manager.addProxy("127.0.0.1", a->port(), 0);
    manager.addProxy("127.0.0.1", b->port(), 0);
    manager.addProxy("127.0.0.1", unused->port(), 1000);
    EXPECT_EQ(manager.getProxies().size(), 3u);
    for (const auto* relay : { a.get(), b.get(), unused.get() })
        ASSERT_TRUE(waitActive(*relay));

    const auto protocol = TestProtocol::make();
    protocol->connect("proxy", 7171);
    EXPECT_EQ(protocol->connects, 1);
    protocol->sendBody("hello");

    const std::string hello = std::string("\x05\x00", 2) + "hello";
    const std::vector<std::string> joined = { "open 7171", "data 1 ack 0 " + hello };
    uint32_t id = 0;
    ASSERT_TRUE(pollUntil([&] {
        id = a->openedSession();
        return id && a->sessionFrames(0, id) == joined && b->sessionFrames(0, id) == joined;
    })) << fmt::format("{} / {}", fmt::join(a->sessionFrames(0, id), ", "), fmt::join(b->sessionFrames(0, id), ", "));

    // The unused relay cannot inject into or end the session.
    unused->send(0, relayBytes(id, 1, 0, std::string("\x04\x00", 2) + "evil") + relayBytes(id, relayframe::CLOSE_PACKET, 0, ""));
    ASSERT_TRUE(pollUntil([&] { return info(unused->port()).find(" In: 3 ") != std::string::npos; })) << info(unused->port());

    // Replies 2, 1, 1 over two links reach onRecv once each, in order.
    const auto reply = [&](uint32_t packet, const std::string& body) {
        return relayBytes(id, packet, 1, std::string(1, static_cast<char>(body.size())) + std::string(1, '\0') + body);
    };
    a->send(0, reply(2, "second"));
    b->send(0, reply(1, "first"));
    a->send(0, reply(1, "first"));
    ASSERT_TRUE(pollUntil([&] { return protocol->bodies.size() == 2; }));
    pollFor(std::chrono::milliseconds(30));
    EXPECT_EQ(protocol->bodies, (std::vector<std::string>{ "first", "second" }));
    EXPECT_TRUE(protocol->errors.empty());

    protocol->sendBody("next");
    const std::string next = "data 2 ack 2 " + std::string("\x04\x00", 2) + "next";
    ASSERT_TRUE(pollUntil([&] { return a->sessionFrames(0, id).size() == 3 && b->sessionFrames(0, id).size() == 3; }));
    EXPECT_EQ(a->sessionFrames(0, id).back(), next);
    EXPECT_EQ(b->sessionFrames(0, id).back(), next);

    // A relay's close frame ends the session once; the client closes it on every link it used.
    a->send(0, relayBytes(id, relayframe::CLOSE_PACKET, 0, ""));
    b->send(0, relayBytes(id, relayframe::CLOSE_PACKET, 0, ""));
    ASSERT_TRUE(pollUntil([&] { return a->sessionFrames(0, id).size() == 4 && b->sessionFrames(0, id).size() == 4; }));
    pollFor(std::chrono::milliseconds(30));
    ASSERT_EQ(protocol->errors, (std::vector<std::error_code>{ asio::error::eof }));
    EXPECT_EQ(protocol->errors[0].message(), "End of file");
    EXPECT_EQ(protocol->errors[0].value(), 2);
    EXPECT_EQ(a->sessionFrames(0, id).back(), "close");
    EXPECT_EQ(b->sessionFrames(0, id).back(), "close");
    for (size_t link = 0; link < unused->links.size(); ++link)
        EXPECT_TRUE(unused->sessionFrames(link, id).empty());
}

// A session opens on as many links as the maximum set before it allows, one more per check.
TEST_F(RelayLinkTest, ASessionTakesTheMaximumOfLinksSetBeforeItOpens)
{
    const std::vector<std::shared_ptr<FakeLinkRelay>> three = { startRelay(), startRelay(), startRelay() };
    for (const auto& relay : three)
        manager.addProxy("127.0.0.1", relay->port(), 0);
    for (const auto& relay : three)
        ASSERT_TRUE(waitActive(*relay));
    manager.setMaxActiveProxies(3);

    const uint32_t id = manager.addSession(7171, endingLog.onPacket(), endingLog.onEnd());
    const std::string body = "one";
    manager.send(id, std::make_shared<std::vector<uint8_t>>(body.begin(), body.end()));
    const std::vector<std::string> carried = { "open 7171", "data 1 ack 0 one" };
    EXPECT_TRUE(pollUntil([&] {
        return std::all_of(three.begin(), three.end(), [&](const auto& relay) { return relay->sessionFrames(0, id) == carried; });
    })) << fmt::format("{} / {} / {}", fmt::join(three[0]->sessionFrames(0, id), ", "), fmt::join(three[1]->sessionFrames(0, id), ", "),
                       fmt::join(three[2]->sessionFrames(0, id), ", "));
}

// A session takes the manager's maximum of links when it opens; when its one link drops, it moves
// and resends only the packets the relay has not acknowledged.
TEST_F(RelayLinkTest, OneLinkSessionMovesAndResendsWhatWasNotAcknowledged)
{
    const auto a = startRelay();
    const auto b = startRelay();
    manager.addProxy("127.0.0.1", a->port(), 0);
    manager.addProxy("127.0.0.1", b->port(), 0);
    ASSERT_TRUE(waitActive(*a));
    ASSERT_TRUE(waitActive(*b));
    manager.setMaxActiveProxies(1);

    SessionLog& log = endingLog;
    const uint32_t id = manager.addSession(7171, log.onPacket(), log.onEnd());
    for (const std::string body : { "one", "two", "three" })
        manager.send(id, std::make_shared<std::vector<uint8_t>>(body.begin(), body.end()));
    const std::vector<std::string> sent = { "open 7171", "data 1 ack 0 one", "data 2 ack 0 two", "data 3 ack 0 three" };
    ASSERT_TRUE(pollUntil([&] { return a->sessionFrames(0, id) == sent || b->sessionFrames(0, id) == sent; }));
    const auto used = a->sessionFrames(0, id) == sent ? a : b;
    const auto other = used == a ? b : a;

    // The relay's first packet acknowledges the client's packets up to 2.
    used->send(0, relayBytes(id, 1, 2, "reply"));
    ASSERT_TRUE(pollUntil([&] { return log.packetList().size() == 1; }));
    used->closeLink(0);

    // Wherever the session goes next (the other relay or the used one reconnected), only packet 3 follows.
    const auto joined = [&] {
        for (const auto& [relay, first] : { std::pair{ other, size_t{ 0 } }, std::pair{ used, size_t{ 1 } } })
            for (size_t link = first; link < relay->links.size(); ++link)
                if (!relay->sessionFrames(link, id).empty())
                    return relay->sessionFrames(link, id);
        return std::vector<std::string>{};
    };
    ASSERT_TRUE(pollUntil([&] { return joined().size() >= 2; })) << fmt::format("{}", fmt::join(joined(), ", "));
    EXPECT_EQ(joined(), (std::vector<std::string>{ "open 7171", "data 3 ack 0 three" }));
    EXPECT_TRUE(log.endList().empty());
}

// Clear, or shutdown with sessions and links open: every session ends once with end of file.
TEST_F(RelayLinkTest, ClearAndShutdownEndEverySessionOnce)
{
    for (const bool shutdown : { false, true }) {
        const auto relay = startRelay();
        manager.addProxy("127.0.0.1", relay->port(), 0);
        ASSERT_TRUE(waitActive(*relay));
        SessionLog first, second;
        const uint32_t one = manager.addSession(7171, first.onPacket(), first.onEnd());
        const uint32_t two = manager.addSession(7172, second.onPacket(), second.onEnd());
        ASSERT_NE(one, two);
        ASSERT_TRUE(pollUntil([&] { return relay->sessionFrames(0, one).size() == 1 && relay->sessionFrames(0, two).size() == 1; }));

        if (shutdown) {
            manager.terminate();
            manager.terminate();
        } else {
            manager.clear();
            EXPECT_FALSE(manager.isActive());
        }
        ASSERT_TRUE(pollUntil([&] { return first.endList().size() == 1 && second.endList().size() == 1; })) << shutdown;
        EXPECT_EQ(first.endList()[0], asio::error::eof);
        EXPECT_EQ(second.endList()[0], asio::error::eof);
        pollFor(std::chrono::milliseconds(30));
        EXPECT_EQ(first.endList().size(), 1u);
    }
}
