// Frame pipeline and message reads, in memory. Throughput counters are of body bytes; the
// ratios compare with memcpy of the same bytes and with zlib's adler32 + inflate alone.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <zlib.h>

#include "benchtiming.h"

#include "net/gamesessioninfo.h"
#include "net/protocol.h"
#include "net/relaygateway.h"
#include "net/xtea.h"

namespace {

// Relay layer in memory: keeps the last frame sent, hands frames to the session.
class MemoryRelay : public RelayGateway
{
public:
    bool isActive() override { return true; }
    // Keeps only the packet callback, so a later connect replaces it and frames then reach the
    // newest protocol alone. The end callback is dropped, since this relay does not end a session
    // by itself.
    uint32_t addSession(uint16_t, PacketCallback onPacket, EndCallback) override
    {
        packetCallback = std::move(onPacket);
        return 1;
    }
    void removeSession(uint32_t) override {}
    void send(uint32_t, const Packet& frame) override { last = frame; }

    // Set by addSession, so a protocol has to be connected before recvBench can call it.
    PacketCallback packetCallback;
    Packet last;
};

// Endpoint that reads nothing from a message and only totals what arrives. recvBench compares both
// totals with what it fed in, so a frame that is dropped or cut short shows up as an error.
class CountingProtocol : public Protocol
{
public:
    size_t received{ 0 };
    size_t bytes{ 0 };

protected:
    void onConnect() override {}
    void onRecv(const InputMessagePtr& message) override
    {
        ++received;
        bytes += message->getUnreadSize();
    }
};

// Has to be defined before g_setup: objects in one source file are constructed in order of
// definition, and the constructor of g_setup hands out this address.
MemoryRelay g_relay;

struct Setup
{
    Setup()
    {
        // Runs during static initialisation, so the session information and the relay are in place
        // before main starts a benchmark.
        GameSessionInfo::install([] { return uint16_t(1098); }, [] { return std::string(); });
        RelayGateway::install(&g_relay);
    }
} g_setup;

// Game-like bytes: a small alphabet with runs, about 3:1 under deflate.
std::string makeBody(size_t size)
{
    // The fixed seed gives the same body for the same size in every run, which keeps the figures
    // comparable.
    std::mt19937 random(42);
    std::string body(size, '\0');
    for (size_t i = 0; i < size;) {
        const char c = static_cast<char>(random() % 24);
        const size_t run = 1 + random() % 6;
        // The second condition cuts the last run short, so the body is exactly the size asked for.
        for (size_t j = 0; j < run && i < size; ++j)
            body[i++] = c;
    }
    return body;
}

std::string deflateRaw(const std::string& data)
{
    z_stream stream{};
    // The negative window bits select raw deflate, without zlib header or trailer. The inflate
    // baseline in recvBench has to use the same -15 to read it.
    deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    // The bound covers the worst case for this stream's settings, so one deflate call with
    // Z_FINISH can complete. It is asked after the initialisation because it depends on those
    // settings.
    std::string out(deflateBound(&stream, static_cast<uLong>(data.size())), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

// A received older-framing frame around the payload: XTEA with key 1..4, then the checksum
// (or a sequence number with the compression bit when compressed).
std::string serverFrame(const std::string& payload, bool compressed)
{
    std::string inner;
    // The payload length goes first, low byte first: 1024 gives the bytes 0x00 and 0x04. It leaves
    // out the padding, so the receiver can tell data from filler. Two bytes limit the payload to
    // 65535.
    inner.push_back(static_cast<char>(payload.size() & 0xFF));
    inner.push_back(static_cast<char>(payload.size() >> 8));
    inner += payload;
    // XTEA works on blocks of 8 bytes. A payload of 1024 makes 1026 bytes with its length, 1026 %
    // 8 is 2, so 6 zeros are added to reach 1032. The outer remainder turns a padding of 8 into 0
    // when the size already fits.
    inner.append((8 - inner.size() % 8) % 8, '\0');
    xtea::encrypt(reinterpret_cast<uint8_t*>(inner.data()), inner.size(), { 1, 2, 3, 4 });
    // Taken after the encryption, so the checksum covers the encrypted bytes, padding included.
    // The compressed form has the top bit set and sequence number 0.
    const uint32_t field = compressed ? 0x80000000u : static_cast<uint32_t>(adler32(1, reinterpret_cast<const Bytef*>(inner.data()), static_cast<uInt>(inner.size())));
    // Counts the 4-byte field but not these two length bytes: for a payload of 1024 it is 1032 + 4
    // = 1036, and the whole frame has 1038 bytes.
    const size_t length = inner.size() + 4;
    std::string frame;
    frame.push_back(static_cast<char>(length & 0xFF));
    frame.push_back(static_cast<char>(length >> 8));
    for (int i = 0; i < 4; ++i)
        frame.push_back(static_cast<char>(field >> (8 * i)));
    return frame + inner;
}

using benchtiming::nanosPerCall;

// Baseline for setRatios: nanoseconds to copy size bytes once. The two calls after the copy stop
// the compiler from removing it as unused.
double memcpyNanos(size_t size)
{
    std::vector<char> from(size, 1), to(size);
    return nanosPerCall([&] {
        std::memcpy(to.data(), from.data(), size);
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    });
}

std::shared_ptr<CountingProtocol> relayProtocol(bool sequenced)
{
    auto protocol = std::make_shared<CountingProtocol>();
    protocol->enableXteaEncryption();
    // Has to be the key that serverFrame encrypts with, or the received frames cannot be read.
    protocol->setXteaKey(1, 2, 3, 4);
    // The mode has to match the field serverFrame writes: a sequence number for compressed frames,
    // a checksum for plain ones.
    if (sequenced)
        protocol->enabledSequencedPackets();
    else
        protocol->enableChecksum();
    // recvBench relies on this call having registered the packet callback with g_relay.
    protocol->connect("proxy", 7172);
    return protocol;
}

void setRatios(benchmark::State& state, size_t bodySize, double baselineNanos, const char* name)
{
    // Reads the counter back, so the caller has to store ns_per_frame first. With 500 ns per frame
    // and a baseline of 100 ns the ratio is 5.
    const double nanos = state.iterations() ? state.counters["ns_per_frame"].value : 0;
    state.counters["MB/s"] = benchmark::Counter(static_cast<double>(bodySize) * static_cast<double>(state.iterations()) / 1e6,
                                                benchmark::Counter::kIsRate);
    state.counters[name] = nanos / baselineNanos;
}

// Framing a body for sending: inner length, padding, XTEA, checksum, size; copied out once.
void BM_SendFraming(benchmark::State& state)
{
    const size_t size = static_cast<size_t>(state.range(0));
    const std::string body = makeBody(size);
    const auto protocol = relayProtocol(false);
    // Created once, outside the timed loop, so the figure leaves out making the message.
    const auto message = OutputMessage::create();
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        message->addBytes(body);
        protocol->send(message);
        benchmark::DoNotOptimize(g_relay.last);
    }
    // Wall time over the whole loop divided by its iterations, so it includes copying the body
    // into the message.
    const double nanos = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
    state.counters["ns_per_frame"] = nanos / static_cast<double>(state.iterations());
    setRatios(state, size, memcpyNanos(size), "x_memcpy");
    protocol->disconnect();
}

// Unframing received frames: checksum + XTEA (plain), or XTEA + inflate (compressed).
void recvBench(benchmark::State& state, bool compressed)
{
    const size_t size = static_cast<size_t>(state.range(0));
    const std::string body = makeBody(size);
    const std::string payload = compressed ? deflateRaw(body) : body;
    const std::string frame = serverFrame(payload, compressed);
    // The same buffer is delivered in each iteration, so the receive path has to leave its bytes
    // unchanged. Decrypting in place here would spoil the next round.
    const auto packet = std::make_shared<std::vector<uint8_t>>(frame.begin(), frame.end());
    const auto protocol = relayProtocol(compressed);

    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        g_relay.packetCallback(packet);
        // An io context that has run out of work stays stopped, and poll would then return at
        // once. Restarting it lets handlers queued by the callback run within the timed iteration.
        g_ioService.restart();
        g_ioService.poll();
    }
    const double nanos = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
    const auto iterations = static_cast<size_t>(state.iterations());
    // A fast figure means nothing if frames were rejected, so both the number of messages and
    // their unpacked size have to match.
    if (protocol->received != iterations || protocol->bytes != size * iterations)
        state.SkipWithError("frames were not received whole");
    state.counters["ns_per_frame"] = nanos / static_cast<double>(state.iterations());
    setRatios(state, size, memcpyNanos(size), "x_memcpy");

    // zlib alone on the same frame: adler32 of the encrypted part, then (compressed) inflate.
    std::vector<uint8_t> out(65536);
    z_stream stream{};
    inflateInit2(&stream, -15);
    const double zlibNanos = nanosPerCall([&] {
        // Skips the 2 length bytes and the 4-byte field, leaving just the encrypted part.
        benchmark::DoNotOptimize(adler32(1, reinterpret_cast<const Bytef*>(frame.data() + 6), static_cast<uInt>(frame.size() - 6)));
        if (compressed) {
            stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(payload.data()));
            stream.avail_in = static_cast<uInt>(payload.size());
            stream.next_out = out.data();
            stream.avail_out = static_cast<uInt>(out.size());
            inflate(&stream, Z_FINISH);
            // Makes the finished stream ready for the next call without allocating its state
            // again; without it later calls would inflate nothing.
            inflateReset(&stream);
            benchmark::DoNotOptimize(out.data());
        }
    });
    inflateEnd(&stream);
    state.counters["x_zlib"] = state.counters["ns_per_frame"].value / zlibNanos;
    protocol->disconnect();
}

void BM_RecvUnframing(benchmark::State& state) { recvBench(state, false); }
void BM_RecvUnframingInflate(benchmark::State& state) { recvBench(state, true); }

// A mix of reads over 64 KB of messages, against memcpy of 64 KB.
void BM_MessageReads(benchmark::State& state)
{
    // One message holds: u8, u16, u32, string of 9 bytes, repeated.
    std::string record;
    record += '\x01';
    record += std::string("\x02\x03", 2);
    record += std::string("\x04\x05\x06\x07", 4);
    // The length prefix needs the explicit size 2, because a string built from the bare literal
    // would stop at the zero byte. The record is then 1 + 2 + 4 + 11 = 18 bytes.
    record += std::string("\x09\x00", 2) + "abcdefghi";
    std::string content;
    // Stops before a record would pass the limit: 3640 records of 18 bytes give 65520 bytes, and
    // one more would make 65538.
    while (content.size() + record.size() <= 65528)
        content += record;
    const size_t records = content.size() / record.size();
    const auto message = InputMessage::create();
    message->setBuffer(content);

    size_t total = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        // The reads below use the message up, so it is filled again for each pass, and that cost
        // is part of the timing.
        message->setBuffer(content);
        // Summing the values gives the reads a result that is used, so the compiler cannot drop
        // them.
        uint64_t sum = 0;
        for (size_t i = 0; i < records; ++i) {
            sum += message->getU8();
            sum += message->getU16();
            sum += message->getU32();
            sum += message->getString().size();
        }
        benchmark::DoNotOptimize(sum);
        total += content.size();
    }
    const double nanos = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
    state.counters["MB/s"] = benchmark::Counter(static_cast<double>(total) / 1e6, benchmark::Counter::kIsRate);
    state.counters["x_memcpy_64k"] = nanos / static_cast<double>(state.iterations()) / memcpyNanos(65536);
}

// XTEA alone, for reference.
void BM_Xtea(benchmark::State& state)
{
    const size_t size = static_cast<size_t>(state.range(0));
    std::vector<uint8_t> data(size, 7);
    for (auto _ : state) {
        // Works in place, so each iteration encrypts the result of the one before. The size has to
        // be a multiple of 8: 16384 bytes are 2048 blocks.
        xtea::encrypt(data.data(), data.size(), { 1, 2, 3, 4 });
        benchmark::DoNotOptimize(data.data());
    }
    state.counters["MB/s"] = benchmark::Counter(static_cast<double>(size) * static_cast<double>(state.iterations()) / 1e6,
                                                benchmark::Counter::kIsRate);
}

} // namespace

BENCHMARK(BM_SendFraming)->Arg(1024)->Arg(16384);
BENCHMARK(BM_RecvUnframing)->Arg(1024)->Arg(16384);
BENCHMARK(BM_RecvUnframingInflate)->Arg(1024)->Arg(16384);
BENCHMARK(BM_MessageReads);
BENCHMARK(BM_Xtea)->Arg(16384);

BENCHMARK_MAIN();
