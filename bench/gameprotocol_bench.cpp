// Server messages through the game protocol's receive path (onRecv, dispatch, the map) beside
// memcpy of the same bytes and a bare reader of the same fields; client packets built and
// framed beside memcpy of the frames.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "benchtiming.h"

#include "assets/thingtypemanager.h"
#include "map/map.h"
#include "net/gamesessioninfo.h"
#include "net/inputmessage.h"
#include "net/relaygateway.h"
#include "protocol/protocolgame.h"
#include "resources/resourcemanager.h"
#include "runtime/eventdispatcher.h"
#include "runtime/logger.h"
#include "script/luainterface.h"
#include "scriptapi/game.h"
#include "session/game.h"
#include "session/gameconfig.h"
#include "session/localplayer.h"
#include "support/assetgen.h"
#include "support/subprocess.h"

using namespace testsupport::assets;

namespace {

// Three benchmarks time protocol code on prebuilt input and put the result in proportion to a
// plain copy of the same bytes. The two receive benchmarks share one lazily built World, whose
// player and protocol are attached to the global game; byte strings written with Bytes2 enter it
// through feed, and the dispatcher is then polled so that deferred work counts too. The send
// benchmark uses a separate protocol whose frames end in g_relay. Writers and bare readers are
// pairs: a field changed in creature, mapDescription or smallMessages must change in bareMapRead
// or bareSmallRead as well.
constexpr uint16_t Ground = 100;
constexpr int Width = 18;
constexpr int Height = 14;
constexpr int Floors = 8;
constexpr int Creatures = 60;
constexpr int SmallMessages = 10000;

// The bytes of server messages, little-endian.
struct Bytes2
{
    std::string data;
    // Keeps the low 8 bits only, which lets u16 pass its value unmasked.
    Bytes2& u8(int v)
    {
        data.push_back(static_cast<char>(v & 0xFF));
        return *this;
    }
    // Low byte first: u16(0xFF00) appends 00 FF, and u32(0x40000001) appends 01 00 00 40.
    Bytes2& u16(int v) { return u8(v).u8(v >> 8); }
    Bytes2& u32(uint32_t v) { return u16(static_cast<int>(v & 0xFFFF)).u16(static_cast<int>(v >> 16)); }
    // The length prefix has 16 bits, so a string must stay below 65,536 bytes or the prefix no
    // longer matches the data.
    Bytes2& str(std::string_view s)
    {
        u16(static_cast<int>(s.size()));
        data.append(s);
        return *this;
    }
};

// A protocol without a transport for the receive side.
class FeedProtocol : public ProtocolGame
{
public:
    // Anything the game sends in answer to a fed message is dropped here, so it costs no transport
    // time.
    void send(const OutputMessagePtr&, bool) override {}
    void recv() override {}
    void feed(const InputMessagePtr& message) { onRecv(message); }
};

// A protocol over the in-memory relay for the send side: the frames land in `last`.
class MemoryRelay : public RelayGateway
{
public:
    bool isActive() override { return true; }
    // Both callbacks are discarded, so this relay never delivers or ends anything by itself. Every
    // session gets id 1, which is enough for one connection at a time.
    uint32_t addSession(uint16_t, PacketCallback, EndCallback) override { return 1; }
    void removeSession(uint32_t) override {}
    void send(uint32_t, const Packet& frame) override
    {
        // Only the newest frame is kept; a caller that wants more must copy it before the next
        // send.
        last = frame;
        bytes += frame->size();
    }
    Packet last;
    size_t bytes{ 0 };
};

class FramingProtocol : public ProtocolGame
{
protected:
    // Replaces the base class handler, so nothing it would do on connecting runs; the benchmark
    // sets up key, encryption and checksum itself.
    void onConnect() override {}
};

// Has static lifetime because RelayGateway is handed its bare address.
MemoryRelay g_relay;

// Sets up the process-wide singletons, so it is meant to exist once and be reached through
// world(). The order in the constructor matters: the folder becomes a search path before the dat
// file in it is loaded, and the game has its session before the first message is fed.
struct World
{
    testsupport::TempDir dir;
    LocalPlayerPtr player = std::make_shared<LocalPlayer>();
    std::shared_ptr<FeedProtocol> protocol = std::make_shared<FeedProtocol>();

    World()
    {
        g_logger.setLevel(Fw::LogError);
        g_dispatcher.init();
        g_resources.init("gameprotocol_bench");
        g_resources.addSearchPath(dir.path().string());
        g_lua.init();
        scriptapi::registerGame();
        g_lua.registerClass<FeedProtocol, ProtocolGame>();
        g_lua.registerClass<FramingProtocol, ProtocolGame>();
        g_gameConfig.setLastSupportedVersion(1412);
        g_things.init();
        g_game.setClientVersion(860);
        g_game.setProtocolVersion(860);
        DatFile file;
        file.things[0].push_back(DatThing{ Bytes().u8(0).u16(150).data(), true, { DatFrameGroup{} } });
        file.things[1].push_back(DatThing{ "", true, { DatFrameGroup{} } });
        for (int id = 1; id <= 4; ++id)
            file.things[2].push_back(DatThing{ "", true, { DatFrameGroup{} } });
        file.things[3].push_back(DatThing{ "", true, { DatFrameGroup{} } });
        // Written below the folder added as a search path above, which is why loadDat finds it as
        // /things/types, without the extension.
        writeFile(dir.path() / "things/types.dat", buildDat(file, {}));
        g_things.loadDat("/things/types");
        g_map.init();
        // The range spans 8 + 9 + 1 = 18 by 6 + 7 + 1 = 14 squares, the Width and Height that
        // mapDescription writes. Change them together, or the parser and the message disagree on
        // the number of squares.
        g_map.setAwareRange({ 8, 6, 9, 7 });
        g_game.attachSession(protocol, player);
        protocol->setLocalPlayer(player);
        player->setName("hero");
        protocol->feed(message({}));
    }

    static InputMessagePtr message(const std::string& bytes)
    {
        const auto msg = InputMessage::create();
        msg->setBuffer(bytes);
        return msg;
    }
};

World& world()
{
    // Built on the first call, so a run filtered down to one benchmark still gets its setup, and
    // later benchmarks find the state left by earlier ones.
    static World w;
    return w;
}

// Appends 26 bytes plus the name, 30 for "hero" and 29 for "rat", and returns the same builder for
// chaining.
Bytes2& creature(Bytes2& b, uint32_t id, const std::string& name)
{
    // 860: a known-or-new record (remove id = own id keeps the creature), outfit 1, light, speed,
    // skull, shield, passable.
    return b.u16(0x61).u32(id).u32(id).str(name).u8(100).u8(2).u8(1).u8(0).u8(0).u8(0).u8(0).u8(0).u8(215).u16(220).u8(0).u8(0).u8(
        0);
}

// 8 floors of 18 x 14 squares, a ground item on each, 60 creatures on floor 7.
std::string mapDescription()
{
    Bytes2 b;
    b.u8(0x64).u16(100).u16(100).u8(7);
    int placed = 0;
    for (int floor = 0; floor < Floors; ++floor)
        for (int x = 0; x < Width; ++x)
            for (int y = 0; y < Height; ++y) {
                b.u16(Ground);
                // Takes squares 1, 5, 9 and so on of the first floor written. Its 252 squares
                // offer 63 such places, so all 60 creatures fit, the last on square 237.
                if (floor == 0 && placed < Creatures && (x * Height + y) % 4 == 1) {
                    // The first creature carries the player's name and an id of its own; the
                    // others get 0x40000001 to 0x4000003B, the range smallMessages draws from.
                    creature(b, placed == 0 ? 0x10000001 : 0x40000000 + placed, placed == 0 ? "hero" : "rat");
                    ++placed;
                }
                // Each square closes with its own marker, so bareMapRead can count one marker per
                // square, 2,016 in all.
                b.u16(0xFF00);
            }
    return b.data;
}

// The same fields read by a bare reader, nothing placed.
size_t bareMapRead(const InputMessagePtr& msg)
{
    size_t sum = msg->getU8() + msg->getU16() + msg->getU16() + msg->getU8();
    for (int tile = 0; tile < Floors * Width * Height; ++tile) {
        for (;;) {
            const uint16_t next = msg->getU16();
            if (next >= 0xFF00)
                break;
            sum += next;
            // Ground is 100 and 0x61 is 97, so a ground item is never taken for a creature record.
            if (next == 0x61) {
                sum += msg->getU32() + msg->getU32() + msg->getString().size();
                for (int i = 0; i < 9; ++i)
                    sum += msg->getU8();
                sum += msg->getU16() + msg->getU8() + msg->getU8() + msg->getU8();
            }
        }
    }
    return sum;
}

// Small messages: health, speed, light and a magic effect, in turn.
std::vector<std::string> smallMessages()
{
    std::vector<std::string> messages;
    for (int i = 0; i < SmallMessages; ++i) {
        // Cycles through the 59 ids after the player's, all placed by mapDescription.
        const uint32_t id = 0x40000000 + 1 + i % (Creatures - 1);
        Bytes2 b;
        switch (i % 4) {
            case 0: b.u8(0x8C).u32(id).u8(i % 100); break;
            case 1: b.u8(0x8F).u32(id).u16(200 + i % 50); break;
            case 2: b.u8(0x8D).u32(id).u8(i % 7).u8(215); break;
            default: b.u8(0x83).u16(100).u16(100).u8(7).u8(1 + i % 4); break;
        }
        messages.push_back(b.data);
    }
    return messages;
}

// The widths read in each case add up to what smallMessages wrote for that opcode; the default
// case is the magic effect. The sum is returned so that the caller can keep the reads from being
// optimised away.
size_t bareSmallRead(const InputMessagePtr& msg)
{
    size_t sum = 0;
    switch (msg->getU8()) {
        case 0x8C: sum += msg->getU32() + msg->getU8(); break;
        case 0x8F: sum += msg->getU32() + msg->getU16(); break;
        case 0x8D: sum += msg->getU32() + msg->getU8() + msg->getU8(); break;
        default: sum += msg->getU16() + msg->getU16() + msg->getU8() + msg->getU8(); break;
    }
    return sum;
}

using benchtiming::nanosPerCall;
// The reference calls here decode whole messages: fewer of them between clock reads.
constexpr int ReferenceBatch = 16;

void report(benchmark::State& state, size_t bytesPerIteration, double nanos, double memcpyNanos, double bareNanos)
{
    // The library divides this by its own measured time, CPU time by default, while the ratios
    // below use the wall time passed in as nanos.
    state.counters["MB/s"] = benchmark::Counter(static_cast<double>(bytesPerIteration) * static_cast<double>(state.iterations()) / 1e6,
                                                benchmark::Counter::kIsRate);
    state.counters["x_memcpy"] = nanos / memcpyNanos;
    // A bareNanos of 0 means there is no bare reader to compare with, and the counter is left out.
    if (bareNanos > 0)
        state.counters["x_bare_reader"] = nanos / bareNanos;
}

// Copies chunk by chunk into one buffer, so many small messages also pay for as many memcpy calls.
// The buffer is allocated outside the timed call.
double memcpyOf(const std::vector<std::string>& chunks)
{
    size_t total = 0;
    for (const auto& chunk : chunks)
        total += chunk.size();
    std::vector<char> to(total);
    return nanosPerCall([&] {
        size_t at = 0;
        for (const auto& chunk : chunks) {
            std::memcpy(to.data() + at, chunk.data(), chunk.size());
            at += chunk.size();
        }
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }, ReferenceBatch);
}

void BM_MapDescription(benchmark::State& state)
{
    World& w = world();
    const std::string bytes = mapDescription();
    const auto run = [&] {
        // The message is created anew on each run, a cost the bare reader below pays too.
        w.protocol->feed(World::message(bytes));
        g_dispatcher.poll();
    };
    // An untimed first run fills the map, so the timed ones handle creatures that are already
    // known.
    run();
    // Looks for the last creature written, 0x4000003B, so a parse that stopped partway through
    // them is noticed.
    if (g_map.getCreatureById(0x40000000 + Creatures - 1) == nullptr)
        state.SkipWithError("the description did not place its creatures");
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state)
        run();
    const double nanos =
        std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count() / static_cast<double>(state.iterations());
    const double bare = nanosPerCall([&] { benchmark::DoNotOptimize(bareMapRead(World::message(bytes))); }, ReferenceBatch);
    report(state, bytes.size(), nanos, memcpyOf({ bytes }), bare);
    state.counters["bytes"] = static_cast<double>(bytes.size());
    state.counters["ns_per_square"] = nanos / (Floors * Width * Height);
}

void BM_SmallMessages(benchmark::State& state)
{
    World& w = world();
    // Places the creatures the small messages name, so this benchmark does not depend on
    // BM_MapDescription having run.
    w.protocol->feed(World::message(mapDescription()));
    const std::vector<std::string> messages = smallMessages();
    size_t total = 0;
    for (const auto& m : messages)
        total += m.size();
    // One message buffer for every packet, as the connection keeps one; the bare reader too.
    const auto message = InputMessage::create();
    const auto run = [&] {
        for (const auto& m : messages) {
            message->setBuffer(m);
            w.protocol->feed(message);
        }
        // Polled once per 10,000 messages, so an iteration, and nanos with it, covers the whole
        // batch.
        g_dispatcher.poll();
    };
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state)
        run();
    const double nanos =
        std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count() / static_cast<double>(state.iterations());
    const auto bareMessage = InputMessage::create();
    const double bare = nanosPerCall([&] {
        size_t sum = 0;
        for (const auto& m : messages) {
            bareMessage->setBuffer(m);
            sum += bareSmallRead(bareMessage);
        }
        benchmark::DoNotOptimize(sum);
    }, ReferenceBatch);
    report(state, total, nanos, memcpyOf(messages), bare);
}

// 100,000 client packets (walks and talks in turn) built, framed (checksum, XTEA) and handed on.
void BM_WalkAndTalkPackets(benchmark::State& state)
{
    world();
    GameSessionInfo::install([] { return uint16_t(860); }, [] { return std::string(); });
    // The relay is installed before connect, so that the connection goes through it.
    RelayGateway::install(&g_relay);
    const auto protocol = std::make_shared<FramingProtocol>();
    protocol->setXteaKey(1, 2, 3, 4);
    protocol->enableXteaEncryption();
    protocol->enableChecksum();
    protocol->connect("proxy", 7172);

    constexpr int Packets = 100000;
    std::vector<std::string> frames;
    const auto run = [&](bool keep) {
        for (int i = 0; i < Packets; ++i) {
            if (i % 2 == 0)
                protocol->sendWalkNorth();
            else
                protocol->sendTalk(static_cast<Zel::MessageMode>(1), 0, "", "hello there");
            // Copied at once, since the next send replaces g_relay.last.
            if (keep)
                frames.emplace_back(g_relay.last->begin(), g_relay.last->end());
        }
    };
    // Collects the frames for the memcpy reference and warms up the send path; the timed runs skip
    // the copying.
    run(true);
    g_relay.bytes = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state)
        run(false);
    const double nanos =
        std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count() / static_cast<double>(state.iterations());
    // The kept frames stand for every timed run, which sends the same packets in the same order.
    size_t total = 0;
    for (const auto& f : frames)
        total += f.size();
    report(state, total, nanos, memcpyOf(frames), 0);
    state.counters["packets/s"] = benchmark::Counter(static_cast<double>(Packets) * static_cast<double>(state.iterations()),
                                                     benchmark::Counter::kIsRate);
    // Disconnects while the relay is still installed, then removes the pointer to it.
    protocol->disconnect();
    RelayGateway::install(nullptr);
}

} // namespace

BENCHMARK(BM_MapDescription)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SmallMessages)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WalkAndTalkPackets)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
