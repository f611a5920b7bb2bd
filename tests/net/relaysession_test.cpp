// The relay frames and the session's rules, driven directly: stand-in links whose state and
// round trip the test sets, a clock the test moves, and an I/O context the test polls.
#include <utility>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>

#include <asio/error.hpp>

#include "net/proxymanager.h"

namespace {

// Each byte becomes two capital digits and a space, the form the golden byte strings use, so a
// mismatch prints as readable text.
std::string hexOf(const std::vector<uint8_t>& bytes)
{
    std::string out;
    for (uint8_t b : bytes)
        out += fmt::format("{:02X} ", b);
    // pop_back on an empty string is undefined, so an empty vector skips it; otherwise it drops
    // the space after the last byte.
    if (!out.empty())
        out.pop_back();
    return out;
}

// The three header numbers of a frame plus whatever follows the header. What argument means
// depends on the kind of frame: the port in an open, the acknowledgement in a data frame.
struct Decoded
{
    uint32_t session;
    uint32_t packet;
    uint32_t argument;
    std::string payload;
};

Decoded decode(const std::vector<uint8_t>& frame)
{
    EXPECT_GE(frame.size(), relayframe::HEADER_SIZE);
    // The length field leaves out its own two bytes: a 24-byte frame carries 22, written 16 00.
    EXPECT_EQ(relayframe::readU16(frame.data()), frame.size() - 2);
    return { relayframe::readU32(&frame[2]), relayframe::readU32(&frame[6]), relayframe::readU32(&frame[10]),
             std::string(frame.begin() + relayframe::HEADER_SIZE, frame.end()) };
}

// "open", "close", or "data <id> ack <n> <payload>", for comparing frame sequences.
std::string describe(const std::vector<uint8_t>& frame)
{
    // The packet field tells the kinds apart: open and close use reserved values there, and any
    // other value is a data packet's id.
    const Decoded d = decode(frame);
    if (d.packet == relayframe::OPEN_PACKET)
        return fmt::format("open {}", d.argument);
    if (d.packet == relayframe::CLOSE_PACKET)
        return "close";
    return fmt::format("data {} ack {} {}", d.packet, d.argument, d.payload);
}

// A link without a socket: it records what it is given to send.
class StandInLink : public Proxy
{
public:
    StandInLink(asio::io_context& context, int32_t priority) : Proxy(context, "stand in", 0, priority) {}

    // Frames are turned into text on arrival, so a test compares short strings instead of bytes,
    // and decode's length checks run on every frame sent.
    void send(const relayframe::Frame& frame) override { frames.push_back(describe(*frame)); }
    void set(State state, uint32_t roundTrip)
    {
        setState(state);
        setRoundTrip(roundTrip);
    }
    // The state stays as it was and only the count moves, which is the trace left by a link that
    // dropped and came back between two checks.
    void reconnected() { setConnectionCount(getConnectionCount() + 1); }
    // What it was given since the last call.
    std::vector<std::string> take() { return std::exchange(frames, {}); }

    std::vector<std::string> frames;
};

// Microseconds, finer than the milliseconds the session counts in, so a test can stop just short
// of a limit. It lives outside the fixture because testClock is a plain function with no object to
// read from.
std::atomic<int64_t> s_clockUs{ 0 };
RelayTimings::Clock::time_point testClock() { return RelayTimings::Clock::time_point(std::chrono::microseconds(s_clockUs.load())); }

// Each test gets its own context, timings and session, while links and sessions are registered in
// the global g_proxies and g_sessions. What the session hands out lands in delivered and ends, in
// order of arrival.
class RelaySessionTest : public ::testing::Test
{
protected:
    RelaySessionTest()
    {
        // Every test starts from the same instant, 1000 seconds, whatever the one before it did to
        // the clock.
        s_clockUs = 1'000'000'000;
        timings.now = &testClock;
        timings.sessionCheck = std::chrono::hours(1); // the test calls check itself
    }
    ~RelaySessionTest() override
    {
        // Both sets are global: a link left behind could be chosen by the next test's session.
        g_proxies.clear();
        g_sessions.clear();
    }

    std::shared_ptr<StandInLink> link(uint32_t roundTrip, int32_t priority = 0, Proxy::State state = Proxy::Active)
    {
        auto proxy = std::make_shared<StandInLink>(context, priority);
        proxy->set(state, roundTrip);
        // Registering the link does not tell a running session about it; the session finds it at
        // its next check, so tests call tick after adding one.
        g_proxies.insert(proxy);
        return proxy;
    }

    SessionPtr open(int32_t maxProxies)
    {
        // The session has id 77 and asks for port 7171, the number seen in the "open 7171" frames.
        // Its callbacks capture the fixture and write to its vectors.
        session = std::make_shared<Session>(
            context, 77, 7171, [this](const Session::Packet& p) { delivered.emplace_back(p->begin(), p->end()); },
            [this](const std::error_code& e) { ends.push_back(e); }, timings);
        session->start(maxProxies);
        run();
        return session;
    }

    void run()
    {
        // A context that has run out of work stays stopped, and poll would then return at once
        // without running new handlers. poll does not wait either, so the one-hour check timer
        // cannot block a test.
        context.restart();
        context.poll();
    }
    // One periodic check after the clock moved on.
    void tick(int64_t ms = 500) { tickMicros(ms * 1000); }
    void tickMicros(int64_t us)
    {
        // The clock moves before the check, so the check already sees the elapsed time; run then
        // carries out what the check queued.
        s_clockUs += us;
        session->check({});
        run();
    }
    void sendPacket(const std::string& data)
    {
        session->onPacket(std::make_shared<std::vector<uint8_t>>(data.begin(), data.end()));
        run();
    }
    // The context is not polled here: payloads in sequence show up in delivered before this
    // returns, while a test that expects the session to end has to call run first.
    void receive(uint32_t packetId, uint32_t acknowledgement, const std::string& data)
    {
        session->onProxyPacket(packetId, acknowledgement, std::make_shared<std::vector<uint8_t>>(data.begin(), data.end()));
    }

    asio::io_context context;
    RelayTimings timings;
    SessionPtr session;
    std::vector<std::string> delivered;
    std::vector<std::error_code> ends;
};

using Frames = std::vector<std::string>;

} // namespace

// Fixes the bytes on the wire, with numbers in little-endian order: port 7171 is 0x1C03, written
// 03 1C 00 00. The data frame's length 0x16 is 22, made of 12 header bytes after the length field
// and 10 bytes of payload.
TEST(RelayFrames, GoldenFrames)
{
    // The first two bytes are this packet's own length, 8, and they travel inside the relay frame
    // unchanged.
    const std::vector<uint8_t> game = { 8, 0, 1, 2, 3, 4, 5, 6, 7, 8 };
    struct Case
    {
        const char* name;
        relayframe::Frame frame;
        const char* bytes;
    };
    const Case cases[] = {
        { "first ping", relayframe::ping(0x44332211, 0), "10 00 00 00 00 00 00 00 00 00 11 22 33 44 00 00 00 00" },
        { "later ping", relayframe::ping(0x44332211, 45), "10 00 00 00 00 00 00 00 00 00 11 22 33 44 2D 00 00 00" },
        { "open", relayframe::open(5, 7171), "0C 00 05 00 00 00 00 00 00 00 03 1C 00 00" },
        { "close", relayframe::close(5), "0C 00 05 00 00 00 FF FF FF FF 00 00 00 00" },
        { "data", relayframe::data(5, 2, 1, game), "16 00 05 00 00 00 02 00 00 00 01 00 00 00 08 00 01 02 03 04 05 06 07 08" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(hexOf(*c.frame), c.bytes) << c.name;
}

TEST_F(RelaySessionTest, NumbersPacketsAndDeliversInOrderOnce)
{
    const auto a = link(30);
    open(1);
    EXPECT_EQ(a->take(), (Frames{ "open 7171" }));

    // Ids start at 1, and an acknowledgement of 0 means nothing has been received yet.
    sendPacket("p1");
    EXPECT_EQ(a->take(), (Frames{ "data 1 ack 0 p1" }));

    // 1, 3, 2 arrive: 2 and 3 wait for the gap; copies and old ids change nothing.
    receive(1, 0, "r1");
    receive(3, 0, "r3");
    EXPECT_EQ(delivered, (Frames{ "r1" }));
    receive(3, 0, "r3 again");
    receive(2, 0, "r2");
    receive(2, 0, "r2 again");
    receive(1, 1, "r1 again"); // below the next id: its acknowledgement is ignored too
    EXPECT_EQ(delivered, (Frames{ "r1", "r2", "r3" }));
    // p1 is still waiting: the last copy of packet 1 did acknowledge it, but the whole copy was
    // dropped.
    EXPECT_EQ(session->getUnacknowledgedCount(), 1u);

    sendPacket("p2");
    // An outgoing packet carries the highest id delivered in sequence, here 3.
    EXPECT_EQ(a->take(), (Frames{ "data 2 ack 3 p2" }));
}

// Packet 2 is just below the next expected id, 3. If its copy were kept among the waiting packets,
// it would sit in front of 3 and 4 and block them.
TEST_F(RelaySessionTest, CopyOfTheLastDeliveredPacketDoesNotHoldBackLaterOnes)
{
    link(30);
    open(1);
    receive(1, 0, "r1");
    receive(2, 0, "r2");
    // A late copy of packet 2 over another link, then 4 before 3.
    receive(2, 0, "r2 again");
    receive(4, 0, "r4");
    receive(3, 0, "r3");
    EXPECT_EQ(delivered, (Frames{ "r1", "r2", "r3", "r4" }));
    receive(5, 0, "r5");
    EXPECT_EQ(delivered, (Frames{ "r1", "r2", "r3", "r4", "r5" }));
}

// Ids 2 to MAX_WAITING_PACKETS + 1 fill the waiting room exactly. The session survives that, and
// ends at the next new id.
TEST_F(RelaySessionTest, TooManyPacketsWaitingForAGapEndTheSession)
{
    link(30);
    open(1);
    // Packet 1 never comes; copies of waiting packets take no room.
    for (uint32_t id = 2; id < 2 + Session::MAX_WAITING_PACKETS; ++id)
        receive(id, 0, "waiting");
    receive(2, 0, "copy");
    run();
    EXPECT_TRUE(ends.empty());
    receive(2 + Session::MAX_WAITING_PACKETS, 0, "one too many");
    run();
    EXPECT_EQ(ends, (std::vector<std::error_code>{ asio::error::no_buffer_space }));
    // Packets behind the gap are dropped with the session rather than delivered out of order.
    EXPECT_TRUE(delivered.empty());
}

TEST_F(RelaySessionTest, AcknowledgementIsCumulativeAndAJoiningLinkGetsTheRest)
{
    const auto a = link(30);
    open(2);
    for (int i = 1; i <= 7; ++i)
        sendPacket(fmt::format("p{}", i));
    // Acknowledging 5 settles packets 1 to 5 at once and leaves 6 and 7 of the seven.
    receive(1, 5, "r1");
    EXPECT_EQ(session->getUnacknowledgedCount(), 2u);

    const auto b = link(40);
    tick();
    // The acknowledgement is still 0 although r1 has arrived: a packet sent again keeps the frame
    // built when it was first sent.
    EXPECT_EQ(b->take(), (Frames{ "open 7171", "data 6 ack 0 p6", "data 7 ack 0 p7" }));
}

TEST_F(RelaySessionTest, PacketSizeLimits)
{
    const auto bytes = [](size_t size) { return std::make_shared<std::vector<uint8_t>>(size, uint8_t('x')); };
    struct Case
    {
        const char* name;
        Session::Packet packet;
        bool sent;
    };
    const Case cases[] = {
        { "largest", bytes(relayframe::MAX_PAYLOAD), true },
        { "one byte too long", bytes(relayframe::MAX_PAYLOAD + 1), false },
        { "empty", bytes(0), false },
        { "absent", nullptr, false },
    };
    for (const auto& c : cases) {
        // Every case opens a new session with the same id, so the previous link is removed first
        // and the new one is the sole choice.
        g_proxies.clear();
        ends.clear();
        const auto a = link(30);
        open(1);
        a->take();
        session->onPacket(c.packet);
        run();
        if (c.sent) {
            ASSERT_EQ(a->frames.size(), 1u) << c.name;
            // Compares lengths rather than the long text itself: 13 characters of description plus
            // the payload.
            EXPECT_EQ(a->frames[0].size(), std::string("data 1 ack 0 ").size() + relayframe::MAX_PAYLOAD);
            EXPECT_TRUE(ends.empty()) << c.name;
        } else {
            // A packet outside the limits is not skipped: it ends the session with eof and sends a
            // close to the link.
            EXPECT_EQ(a->take(), (Frames{ "close" })) << c.name;
            EXPECT_EQ(ends, (std::vector<std::error_code>{ asio::error::eof })) << c.name;
        }
    }
}

// Links A 30, B 50, C 90, maximum 2.
TEST_F(RelaySessionTest, LinkChoiceJoinsOneAndSwapsOnlyForMoreThanTwenty)
{
    const auto a = link(30);
    const auto b = link(50);
    const auto c = link(90);
    // Starting takes just the best link, even with a maximum of 2; a further one joins at a check.
    open(2);
    EXPECT_EQ(a->take(), (Frames{ "open 7171" }));
    EXPECT_EQ(b->take(), (Frames{}));

    sendPacket("p1"); // before B joins: B gets it when it does
    sendPacket("p2");
    EXPECT_EQ(a->take(), (Frames{ "data 1 ack 0 p1", "data 2 ack 0 p2" }));
    tick();
    EXPECT_EQ(b->take(), (Frames{ "open 7171", "data 1 ack 0 p1", "data 2 ack 0 p2" }));

    b->set(Proxy::Active, 110); // 110 is not more than 90 + 20
    tick();
    EXPECT_EQ(b->take(), (Frames{}));
    EXPECT_EQ(c->take(), (Frames{}));

    // 111 is more than 90 + 20, so C replaces B in a single check: B is closed, and C is opened
    // and given both unacknowledged packets. A, the best link, is left alone.
    b->set(Proxy::Active, 111);
    tick();
    EXPECT_EQ(b->take(), (Frames{ "close" }));
    EXPECT_EQ(c->take(), (Frames{ "open 7171", "data 1 ack 0 p1", "data 2 ack 0 p2" }));
    EXPECT_EQ(session->getProxies().size(), 2u);
    EXPECT_EQ(a->take(), (Frames{}));

    tick(); // nothing left to improve
    EXPECT_EQ(a->take().size() + b->take().size() + c->take().size(), 0u);
}

TEST_F(RelaySessionTest, EqualScoresTakeTheLinkFirstInTheSet)
{
    // The score is round trip plus priority, so 40 + 10 and 45 + 5 both come to 50.
    const auto x = link(40, 10);
    const auto y = link(45, 5);
    link(60, 0, Proxy::Connected); // not active: never chosen
    open(1);
    // The walk goes in the set's order, which may put the inactive link first.
    const auto first = *std::find_if(g_proxies.begin(), g_proxies.end(), [&](const ProxyPtr& p) { return p == x || p == y; });
    EXPECT_EQ(session->getProxies(), (std::vector<ProxyPtr>{ first }));
}

TEST_F(RelaySessionTest, MaximumOneKeepsItsLinkUntilItIsNoLongerActive)
{
    const auto slow = link(300);
    open(1);
    // 10 against 300 is far beyond the margin of twenty, yet with a maximum of one there is no
    // swap while the current link is active.
    const auto fast = link(10);
    tick();
    tick();
    EXPECT_EQ(session->getProxies(), (std::vector<ProxyPtr>{ slow }));
    EXPECT_EQ(fast->take(), (Frames{}));

    slow->set(Proxy::Idle, Proxy::DROPPED_ROUND_TRIP);
    // The idle link is still in the session's list until the check, so it is handed p1 as well.
    // The check then drops it, and the new link gets p1 because it is unacknowledged.
    sendPacket("p1");
    tick();
    EXPECT_EQ(session->getProxies(), (std::vector<ProxyPtr>{ fast }));
    EXPECT_EQ(fast->take(), (Frames{ "open 7171", "data 1 ack 0 p1" }));
    EXPECT_EQ(slow->take(), (Frames{ "open 7171", "data 1 ack 0 p1" })) << "a dropped link gets no close frame";
}

TEST_F(RelaySessionTest, RemovedOrReconnectedLinksLeaveAtTheNextCheck)
{
    const auto a = link(30);
    open(1);
    // The maximum of one keeps B out until A has left.
    const auto b = link(50);

    // Removed from the manager: it leaves instead of stalling the session.
    g_proxies.erase(a);
    tick();
    EXPECT_EQ(session->getProxies(), (std::vector<ProxyPtr>{ b }));
    EXPECT_EQ(b->take(), (Frames{ "open 7171" }));

    // Dropped and connected again between two checks: the relay no longer knows the session.
    b->reconnected();
    tick();
    // B leaves and is chosen again within the same check, hence a second open and no close.
    EXPECT_EQ(b->take(), (Frames{ "open 7171" }));
}

TEST_F(RelaySessionTest, SilenceEndsTheSessionWithTimedOut)
{
    link(30);
    open(2);
    // Three silences of 29 seconds add up to 87, but each packet received starts the count again,
    // so the session lives on.
    for (int i = 0; i < 3; ++i) {
        tick(29'000);
        receive(static_cast<uint32_t>(i + 1), 0, "alive");
    }
    // Whole milliseconds count: 30000.999 ms is 30000, 30001 ends it.
    tickMicros(30'000'999);
    EXPECT_TRUE(ends.empty());
    tickMicros(1);
    EXPECT_EQ(ends, (std::vector<std::error_code>{ asio::error::timed_out }));
    EXPECT_EQ(ends[0].value(), ETIMEDOUT);
    EXPECT_FALSE(g_sessions.contains(77));
}

TEST_F(RelaySessionTest, TerminateEndsOnceAndClosesEveryLinkInUse)
{
    const auto a = link(30);
    const auto b = link(40);
    open(2);
    tick();
    a->take();
    b->take();
    session->terminate(asio::error::eof);
    // The second call must neither report its own error nor send a second close.
    session->terminate(asio::error::timed_out);
    run();
    EXPECT_EQ(ends, (std::vector<std::error_code>{ asio::error::eof }));
    EXPECT_EQ(a->take(), (Frames{ "close" }));
    EXPECT_EQ(b->take(), (Frames{ "close" }));
    EXPECT_FALSE(g_sessions.contains(77));

    // The fixture still holds the ended session, so late calls reach a live object; they must send
    // and deliver nothing.
    sendPacket("late");
    receive(1, 0, "late");
    EXPECT_EQ(a->take().size() + b->take().size(), 0u);
    EXPECT_TRUE(delivered.empty());
}
