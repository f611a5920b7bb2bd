// The relay layer: a session's receive path in memory (beside memcpy of the same payload
// bytes), and the loopback round trip of a game frame through a relay link and an echo relay
// (beside the same frame over a direct connection to an echo server).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <random>
#include <thread>
#include <time.h>
#include <vector>

#include <asio.hpp>

#include "net/connection.h"
#include "net/proxymanager.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t FRAMES = 100'000;
constexpr size_t PAYLOAD = 1024;
// A multiple of PAYLOAD, giving 64 slots, so an offset wrapped at SOURCE leaves room for a whole
// payload.
constexpr size_t SOURCE = 64 * 1024; // the receive buffer the payloads are copied out of

// Packet ids in arrival order: 1..FRAMES, or shuffled in windows of 8 with 10 % duplicates.
std::vector<uint32_t> arrivalOrder(bool reordered)
{
    std::vector<uint32_t> ids(FRAMES);
    for (size_t i = 0; i < FRAMES; ++i)
        ids[i] = static_cast<uint32_t>(i + 1);
    if (!reordered)
        return ids;
    std::mt19937 random(7);
    // Shuffling inside windows of 8 moves a packet at most 7 places from its turn, so the session
    // has to hold back just a few packets at a time.
    for (size_t i = 0; i < FRAMES; i += 8)
        std::shuffle(ids.begin() + static_cast<ptrdiff_t>(i), ids.begin() + static_cast<ptrdiff_t>(std::min(i + 8, FRAMES)), random);
    std::vector<uint32_t> withCopies;
    withCopies.reserve(FRAMES + FRAMES / 8);
    for (size_t i = 0; i < FRAMES; ++i) {
        withCopies.push_back(ids[i]);
        // The copy is picked from the last 8 positions up to i, so it repeats an id that has
        // already been added. The minimum keeps the index from going below zero: at i = 3 the step
        // back is 0 to 3.
        if (random() % 10 == 0)
            withCopies.push_back(ids[i - random() % std::min<size_t>(i + 1, 8)]);
    }
    return withCopies;
}

// CPU time of this thread: the figures hold on a busy machine too.
double threadCpuNanos()
{
    // Counts work done on the calling thread alone, which suits the in-memory passes. The round
    // trips below involve other threads and waiting, so they use the steady clock.
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e9 + static_cast<double>(now.tv_nsec);
}

// Baseline for receiveBench: copies as many payloads of the same size as one pass has distinct
// packets, without allocation or ordering.
double memcpyNanosPerPass()
{
    std::vector<uint8_t> from(SOURCE, 1), to(SOURCE);
    double best = 1e300;
    for (int round = 0; round < 5; ++round) {
        const double start = threadCpuNanos();
        for (size_t i = 0; i < FRAMES; ++i) {
            // Walks the 64 slots in turn: i = 65 gives 66560 % 65536 = 1024, the second slot.
            const size_t offset = (i * PAYLOAD) % SOURCE;
            std::memcpy(to.data() + offset, from.data() + offset, PAYLOAD);
            benchmark::ClobberMemory();
        }
        // Disturbance can only add time, so the smallest of the five rounds is the closest to the
        // real cost.
        best = std::min(best, threadCpuNanos() - start);
    }
    return best;
}

// One pass: every frame's payload is copied out of the receive buffer into its own vector
// (as a link does) and handed to the session, which delivers each packet once, in order.
void receiveBench(benchmark::State& state, bool reordered)
{
    const auto order = arrivalOrder(reordered);
    std::vector<uint8_t> source(SOURCE, 7);
    asio::io_context context; // never run: the session is driven directly
    size_t delivered = 0;
    size_t bytes = 0;
    double nanos = 0;
    for (auto _ : state) {
        // Each pass needs a new session because the ids start again at 1, and a used session would
        // take them for repeats. It is made before the clock is read, so its construction is not
        // timed.
        const auto session = std::make_shared<Session>(
            context, 1, 7171,
            [&](const Session::Packet& packet) {
                // Plain counters are enough: the context is not run, so delivery happens inside
                // onProxyPacket on this thread.
                ++delivered;
                bytes += packet->size();
            },
            nullptr);
        const double start = threadCpuNanos();
        for (const uint32_t id : order) {
            const uint8_t* payload = source.data() + (id * PAYLOAD) % SOURCE;
            // The allocation and the copy are part of the measured cost, also for duplicates that
            // the session then discards.
            session->onProxyPacket(id, 0, std::make_shared<std::vector<uint8_t>>(payload, payload + PAYLOAD));
        }
        nanos += threadCpuNanos() - start;
    }
    // Duplicates must not add to the count and gaps must not reduce it. This checks the number of
    // packets, not their order.
    if (delivered != FRAMES * state.iterations())
        state.SkipWithError("packets were not delivered exactly once");
    const double passNanos = nanos / static_cast<double>(state.iterations());
    state.counters["packets/s"] = static_cast<double>(FRAMES) / passNanos * 1e9;
    // Bytes per nanosecond times 1000 are megabytes per second: 102,400,000 bytes in 51.2 ms are 2
    // bytes per nanosecond, or 2000 MB/s.
    state.counters["MB/s"] = static_cast<double>(FRAMES * PAYLOAD) / passNanos * 1e3;
    state.counters["x_memcpy"] = passNanos / memcpyNanosPerPass();
    benchmark::DoNotOptimize(bytes);
}

void BM_SessionReceiveInOrder(benchmark::State& state) { receiveBench(state, false); }
void BM_SessionReceiveReordered(benchmark::State& state) { receiveBench(state, true); }

// Echo peers on their own thread: a relay that answers pings and returns every data frame
// of a session as the relay's next packet, and a plain server that returns what it reads.
class EchoPeers
{
public:
    // Port 0 lets the system choose free ports, which relayPort and plainPort report. Both
    // acceptors listen once constructed, so a client may connect before the thread has started.
    EchoPeers()
        : m_relayAcceptor(m_context, { asio::ip::make_address("127.0.0.1"), 0 })
        , m_plainAcceptor(m_context, { asio::ip::make_address("127.0.0.1"), 0 })
    {
        // Accepts a single connection and is not armed again, as is the plain acceptor below, so
        // one object serves one relay link and one direct client.
        m_relayAcceptor.async_accept([this](const std::error_code& error, asio::ip::tcp::socket socket) {
            if (!error)
                startRelay(std::make_shared<asio::ip::tcp::socket>(std::move(socket)));
        });
        m_plainAcceptor.async_accept([this](const std::error_code& error, asio::ip::tcp::socket socket) {
            if (!error)
                startPlain(std::make_shared<asio::ip::tcp::socket>(std::move(socket)));
        });
        // Started after both accepts are pending; with no work queued, run would return at once
        // and the thread would end.
        m_thread = std::thread([this] { m_context.run(); });
    }
    ~EchoPeers()
    {
        // Pending reads would keep run going, so the context is stopped first. The join has to
        // finish before the members that the handlers use are destroyed.
        m_context.stop();
        m_thread.join();
    }

    uint16_t relayPort() const { return m_relayAcceptor.local_endpoint().port(); }
    uint16_t plainPort() const { return m_plainAcceptor.local_endpoint().port(); }
    // Set on the peers' thread and read by the benchmark thread, hence atomic. It is not cleared
    // again.
    std::atomic<bool> sessionOpened{ false };

private:
    // State of one relay connection. The pending read handlers share ownership of it, so it is
    // freed once a read fails and no handler is left.
    struct RelayLink
    {
        std::shared_ptr<asio::ip::tcp::socket> socket;
        // Large enough for any body, as the 2-byte size cannot exceed 65535.
        std::array<uint8_t, 65536> buffer;
        uint32_t nextPacket{ 1 };
    };

    void startRelay(std::shared_ptr<asio::ip::tcp::socket> socket)
    {
        // Turns off the joining of small writes, which could hold back a small frame and distort
        // the latency.
        socket->set_option(asio::ip::tcp::no_delay(true));
        auto link = std::make_shared<RelayLink>();
        link->socket = std::move(socket);
        readRelay(link);
    }

    void readRelay(const std::shared_ptr<RelayLink>& link)
    {
        asio::async_read(*link->socket, asio::buffer(link->buffer.data(), 2), [this, link](const std::error_code& error, size_t) {
            if (error)
                return;
            // Has to be read before the body arrives, because the body overwrites the same buffer
            // from its start.
            const uint16_t size = relayframe::readU16(link->buffer.data());
            asio::async_read(*link->socket, asio::buffer(link->buffer.data(), size), [this, link](const std::error_code& bodyError, size_t body) {
                if (bodyError)
                    return;
                const uint8_t* p = link->buffer.data();
                const uint32_t session = relayframe::readU32(p);
                const uint32_t packet = relayframe::readU32(p + 4);
                // Stays empty for opening and closing a session, which get no answer. Session 0 is
                // answered with an empty frame. Data goes back under the relay's own next number,
                // with the number just received as the third argument; the data starts after a
                // 12-byte header.
                relayframe::Frame reply;
                if (session == 0)
                    reply = relayframe::make(0, 0, 0, nullptr, 0);
                else if (packet == relayframe::OPEN_PACKET)
                    sessionOpened = true;
                else if (packet != relayframe::CLOSE_PACKET)
                    reply = relayframe::make(session, link->nextPacket++, packet, p + 12, body - 12);
                // Blocks until the whole reply is written, so replies leave in order and before
                // the next read starts.
                if (reply)
                    asio::write(*link->socket, asio::buffer(*reply));
                readRelay(link);
            });
        });
    }

    void startPlain(std::shared_ptr<asio::ip::tcp::socket> socket)
    {
        socket->set_option(asio::ip::tcp::no_delay(true));
        auto buffer = std::make_shared<std::array<uint8_t, 4096>>();
        readPlain(std::move(socket), buffer);
    }

    void readPlain(std::shared_ptr<asio::ip::tcp::socket> socket, std::shared_ptr<std::array<uint8_t, 4096>> buffer)
    {
        // Returns whatever part of the stream has arrived, so a frame may be echoed in pieces; the
        // reader at the other end waits for its full size.
        socket->async_read_some(asio::buffer(*buffer), [this, socket, buffer](const std::error_code& error, size_t size) {
            if (error)
                return;
            // The whole piece is written before the next read reuses the buffer.
            asio::write(*socket, asio::buffer(buffer->data(), size));
            readPlain(socket, buffer);
        });
    }

    // Declared before the acceptors because they are built on it, and so destroyed after them.
    asio::io_context m_context;
    asio::ip::tcp::acceptor m_relayAcceptor;
    asio::ip::tcp::acceptor m_plainAcceptor;
    std::thread m_thread;
};

struct Latency
{
    double median;
    double p99;
};

// Takes its own copy because it sorts. The list must not be empty. With 5000 samples it picks
// index 2500 for the median and 4950 for the 99th percentile.
Latency summarize(std::vector<double> micros)
{
    std::sort(micros.begin(), micros.end());
    return { micros[micros.size() / 2], micros[micros.size() * 99 / 100] };
}

template<typename Pred>
bool spinUntil(Pred done, std::chrono::seconds limit = std::chrono::seconds(5))
{
    const auto deadline = Clock::now() + limit;
    // The condition is tested before the deadline, so one that already holds succeeds whatever the
    // limit. Yielding gives the threads being waited for a chance to run.
    while (!done()) {
        if (Clock::now() > deadline)
            return false;
        std::this_thread::yield();
    }
    return true;
}

constexpr int ROUND_TRIPS = 5000;
constexpr size_t GAME_FRAME = 100;

Latency directRoundTrips(uint16_t port)
{
    const auto connection = std::make_shared<Connection>();
    // Needs no atomic, as the callback runs inside Connection::poll on this thread.
    bool connected = false;
    connection->connect("127.0.0.1", port, [&] { connected = true; });
    spinUntil([&] {
        Connection::poll();
        return connected;
    });
    std::vector<uint8_t> frame(GAME_FRAME, 3);
    std::vector<double> micros;
    micros.reserve(ROUND_TRIPS);
    for (int i = 0; i < ROUND_TRIPS; ++i) {
        // The callback refers to this local, and the loop below does not leave the iteration until
        // it has run.
        bool back = false;
        const auto start = Clock::now();
        connection->write(frame.data(), frame.size());
        connection->read(static_cast<uint16_t>(GAME_FRAME), [&](const uint8_t*, uint16_t) { back = true; });
        // Polls without sleeping, so the delay of waking a thread on this side stays out of the
        // figure.
        while (!back)
            Connection::poll();
        micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    connection->close();
    return summarize(std::move(micros));
}

Latency relayRoundTrips(EchoPeers& peers)
{
    ProxyManager manager;
    manager.init();
    manager.addProxy("127.0.0.1", peers.relayPort(), 0);
    const std::string key = fmt::format("127.0.0.1:{}", peers.relayPort());
    // Waits until the link has received its first packet. No session exists yet, so what the echo
    // relay has sent can only be a ping answer, which shows that the link works both ways.
    spinUntil([&] { return manager.getProxiesDebugInfo()[key].find(" In: 1 ") != std::string::npos; });

    // Atomic because the callback runs on another thread: the waiting loop below polls nothing
    // itself.
    std::atomic<int> received{ 0 };
    const uint32_t id = manager.addSession(
        7171, [&](const RelayGateway::Packet&) { received.fetch_add(1, std::memory_order_release); }, nullptr);
    // Keeps the opening of the session out of the first round trip.
    spinUntil([&] { return peers.sessionOpened.load(); });

    std::vector<double> micros;
    micros.reserve(ROUND_TRIPS);
    for (int i = 0; i < ROUND_TRIPS; ++i) {
        // Allocated before the clock starts, so a trip covers sending and receiving alone.
        const auto packet = std::make_shared<std::vector<uint8_t>>(GAME_FRAME, uint8_t(3));
        const auto start = Clock::now();
        manager.send(id, packet);
        // One frame is under way at a time, so the count reaches i + 1 when this trip's echo is
        // back. Spinning avoids adding a wake-up delay.
        while (received.load(std::memory_order_acquire) != i + 1) {}
        micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    // Called while received still exists, because the session's callback refers to it.
    manager.terminate();
    return summarize(std::move(micros));
}

void BM_LoopbackRoundTrip(benchmark::State& state)
{
    EchoPeers peers;
    Latency direct{}, relay{};
    for (auto _ : state) {
        direct = directRoundTrips(peers.plainPort());
        relay = relayRoundTrips(peers);
    }
    state.counters["direct_median_us"] = direct.median;
    state.counters["direct_p99_us"] = direct.p99;
    state.counters["relay_median_us"] = relay.median;
    state.counters["relay_p99_us"] = relay.p99;
    // Above 1 means the relay path is slower: a median of 60 against 40 microseconds gives 1.5.
    state.counters["x_direct_median"] = relay.median / direct.median;
    state.counters["x_direct_p99"] = relay.p99 / direct.p99;
}

} // namespace

BENCHMARK(BM_SessionReceiveInOrder)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SessionReceiveReordered)->Unit(benchmark::kMillisecond);
// Held to one iteration, because the echo peers accept one connection of each kind; the 5000 trips
// inside it supply the samples.
BENCHMARK(BM_LoopbackRoundTrip)->Iterations(1)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
