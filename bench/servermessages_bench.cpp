// Server messages through the dispatch into the session and the scripts: the inventory count
// cache (a 10,000-entry message, counts with and without the cache, beside abseil's
// flat_hash_map), a market browse of 10,000 offers and a store page of 500 offers, each beside
// a bare reader of the same bytes.
#include <benchmark/benchmark.h>

#include <deque>
#include <string>

#include <absl/container/flat_hash_map.h>

#include "assets/thingtypemanager.h"
#include "net/inputmessage.h"
#include "protocol/protocolgame.h"
#include "resources/resourcemanager.h"
#include "script/luainterface.h"
#include "scriptapi/game.h"
#include "session/game.h"
#include "session/gameconfig.h"
#include "session/localplayer.h"
#include "support/assetgen.h"
#include "support/subprocess.h"
#include "world/item.h"

using namespace testsupport;
using namespace testsupport::assets;

namespace {

// A protocol without a transport: packets go straight to the receive path.
class BenchProtocol : public ProtocolGame
{
public:
    // Replies are dropped and requests for more data do nothing, so feed is what brings packets
    // in.
    void send(const OutputMessagePtr&, bool) override {}
    void recv() override {}
    // Wraps the bytes in a new message and hands it straight to onRecv. The bytes start at the
    // opcode, and a new message per call means that each packet is read from its beginning.
    void feed(const std::string& bytes)
    {
        const auto message = InputMessage::create();
        message->setBuffer(bytes);
        onRecv(message);
    }
};

// Builds packet bytes with the low byte first. Each method returns the writer, so a chain of calls
// reads in wire order.
class Writer
{
public:
    Writer& u8(int v)
    {
        bytes.push_back(static_cast<char>(v & 0xFF));
        return *this;
    }
    // u8 masks its argument, so the low half needs no mask here: 10000 is 0x2710 and goes out as
    // 0x10, 0x27. Bits above the sixteenth are lost.
    Writer& u16(int v) { return u8(v).u8(v >> 8); }
    Writer& u32(uint32_t v) { return u16(static_cast<int>(v & 0xFFFF)).u16(static_cast<int>(v >> 16)); }
    Writer& u64(uint64_t v) { return u32(static_cast<uint32_t>(v)).u32(static_cast<uint32_t>(v >> 32)); }
    // A 16-bit length comes before the characters: "Trader" becomes 6, 0 and its six letters. A
    // string over 65,535 bytes would not fit that prefix.
    Writer& str(const std::string& s)
    {
        u16(static_cast<int>(s.size()));
        bytes += s;
        return *this;
    }
    std::string bytes;
};

// Item ids follow the order in which Session adds entries to its dat file, starting at 100. This
// is the second entry, so reordering them there changes what this id means.
constexpr int StackableId = 101;

// The first byte picks the width. 0x25 alone is 37; 0x41, 0x05 gives 0x4105 - 0x4000 = 261; from
// 0x80 on, the first byte is just a marker and three bytes follow, so 0x80, 1, 2, 7 gives 65536 +
// 512 + 7 = 66055.
uint32_t compactCount(const InputMessagePtr& msg)
{
    const uint32_t first = msg->getU8();
    if (first < 0x40)
        return first;
    if (first < 0x80)
        return first * 256 + msg->getU8() - 0x4000;
    // These two bytes are read in statements of their own because C++ does not fix the order in
    // which the operands of + are evaluated. Reading them inside one sum could swap them.
    const uint32_t b1 = msg->getU8();
    const uint32_t b2 = msg->getU8();
    return b1 * 65536 + b2 * 256 + msg->getU8();
}

// The game state that the dispatch benchmarks share. The folder is the first member, so it exists
// before the constructor writes into it and is destroyed after the protocol and the player.
struct Session
{
    TempDir dir;
    std::shared_ptr<BenchProtocol> protocol = std::make_shared<BenchProtocol>();
    LocalPlayerPtr player = std::make_shared<LocalPlayer>();

    Session()
    {
        g_resources.init("servermessages_bench");
        g_resources.addSearchPath(dir.path().string());
        g_gameConfig.setLastSupportedVersion(1523);
        g_game.setClientVersion(860);
        g_things.init();
        DatFile dat;
        dat.things[0].push_back(DatThing{ Bytes().u8(0).u16(100) });       // 100: ground
        dat.things[0].push_back(DatThing{ Bytes().u8(5) });                // 101: stackable
        // Even ids from 102 get 4 and odd ids get 5, so 102 is a container and 103 a stackable.
        // BM_InventoryCountWithoutCache relies on this when it picks its bag and its contents.
        for (int i = 0; i < 98; ++i)
            dat.things[0].push_back(DatThing{ Bytes().u8(i % 2 ? 5 : 4) }); // 102..199: stackables and containers
        dat.things[1].push_back(DatThing{});
        // The file lands under the folder added as a search path above, which is how
        // "/things/bench" finds it. It must be written before loadDat runs.
        writeFile(dir.path() / "things/bench.dat", buildDat(dat, {}));
        // Stops the process at once, since timings taken without the item types would mean
        // nothing.
        if (!g_things.loadDat("/things/bench"))
            std::abort();
        g_lua.init();
        scriptapi::registerGame();
        g_lua.registerClass<BenchProtocol, ProtocolGame>();
        // Empty handlers give the callbacks a real Lua function to call while adding next to no
        // work of their own. They are assigned into g_game, so the game API has to be registered
        // first.
        g_lua.runBuffer("function g_game.onMarketReadOffer() end function g_game.onMarketBrowse() end "
                        "function g_game.onParseStoreCreateProducts() end function g_game.updateInventoryItems() end",
                        "=bench");
        g_game.enableFeature(Zel::GameExplicitGameEntry);
        protocol->setLocalPlayer(player);
        // An empty message goes through before any benchmark's packet, so first-packet work in the
        // receive path stays out of the timed loops. The player is attached before it.
        protocol->feed({});
    }
};

// Built on the first call and kept until the program ends. Versions, inventory cache and open
// containers therefore carry over from one benchmark to the next, and each benchmark sets what it
// depends on.
Session& session()
{
    static Session s;
    return s;
}

void useVersions(uint16_t client, uint16_t protocol)
{
    // Skips the client version change when nothing differs. When it does change, the feature is
    // enabled again afterwards, in the same order as in Session; the protocol version is set on
    // each call.
    if (g_game.getClientVersion() != client) {
        g_game.setClientVersion(client);
        g_game.enableFeature(Zel::GameExplicitGameEntry);
    }
    g_game.setProtocolVersion(protocol);
}

// 10,000 entries of 2,500 ids and four tiers, counts in all three compact widths.
std::string inventoryMessage()
{
    Writer w;
    w.u8(0xF5).u16(10000);
    for (int i = 0; i < 10000; ++i) {
        // 2,500 is divisible by 4, so an id has the same tier each time it comes round: id 1001 is
        // always tier 1. The message thus holds 2,500 distinct pairs, four entries each.
        w.u16(1000 + i % 2500).u8(i % 4);
        // Entry 0 is the single byte 0; entry 1 is 0x41, 0x01, which reads as 257; entry 2 is
        // 0x80, 1, 2, 7, which reads as 66055.
        const int width = i % 3;
        if (width == 0)
            w.u8(i % 0x40);
        else if (width == 1)
            w.u8(0x40 + (i % 0x3F)).u8(i & 0xFF);
        else
            w.u8(0x80).u8(1).u8(i & 0xFF).u8(7);
    }
    return w.bytes;
}

void BM_InventoryMessageIntoCache(benchmark::State& state)
{
    Session& s = session();
    useVersions(860, 1500);
    const std::string message = inventoryMessage();
    for (auto _ : state)
        s.protocol->feed(message);
    // Counting 10,000 items per iteration makes the report show entries per second, comparable
    // with the hash map's figure.
    state.SetItemsProcessed(state.iterations() * 10000);
}
BENCHMARK(BM_InventoryMessageIntoCache);

// The same 10,000 inserts into abseil's flat_hash_map, read with the same compact counts.
void BM_InventoryInsertsFlatHashMap(benchmark::State& state)
{
    const std::string message = inventoryMessage();
    for (auto _ : state) {
        // The message is created inside the loop, as feed does, so both sides pay for it.
        const auto msg = InputMessage::create();
        msg->setBuffer(message);
        msg->getU8();
        const uint16_t count = msg->getU16();
        // A new map without reserve, so its growth to 2,500 pairs is part of the time. Repeated
        // pairs add up through +=.
        absl::flat_hash_map<std::pair<uint16_t, uint8_t>, uint32_t> cache;
        for (int i = 0; i < count; ++i) {
            const uint16_t id = msg->getU16();
            const uint8_t tier = msg->getU8();
            cache[{ id, tier }] += compactCount(msg);
        }
        benchmark::DoNotOptimize(cache);
    }
    state.SetItemsProcessed(state.iterations() * 10000);
}
BENCHMARK(BM_InventoryInsertsFlatHashMap);

void BM_InventoryCountWithCache(benchmark::State& state)
{
    Session& s = session();
    useVersions(860, 1500);
    // Fills the cache before timing starts. The lookups below then step through the same 2,500 ids
    // and wrap from 3499 to 1000.
    s.protocol->feed(inventoryMessage());
    uint16_t id = 1000;
    for (auto _ : state) {
        benchmark::DoNotOptimize(s.player->getInventoryCount(id, 0));
        id = static_cast<uint16_t>(id == 3499 ? 1000 : id + 1);
    }
}
BENCHMARK(BM_InventoryCountWithCache);

void BM_InventoryLookupFlatHashMap(benchmark::State& state)
{
    absl::flat_hash_map<std::pair<uint16_t, uint8_t>, uint32_t> cache;
    for (int i = 0; i < 10000; ++i)
        cache[{ static_cast<uint16_t>(1000 + i % 2500), static_cast<uint8_t>(i % 4) }] += 1;
    uint16_t id = 1000;
    for (auto _ : state) {
        // The keys follow the message's pattern, so tier 0 exists for ids 1000, 1004, 1008 and so
        // on. One lookup in four is a hit and the rest are misses.
        const auto it = cache.find({ id, 0 });
        benchmark::DoNotOptimize(it == cache.end() ? 0u : it->second);
        id = static_cast<uint16_t>(id == 3499 ? 1000 : id + 1);
    }
}
BENCHMARK(BM_InventoryLookupFlatHashMap);

// Without a cache the count walks 16 slots and 20 open containers of 36 items.
void BM_InventoryCountWithoutCache(benchmark::State& state)
{
    Session& s = session();
    useVersions(860, 1500);
    // An earlier benchmark may have filled the shared player's cache, so an empty one replaces it
    // before the count is timed.
    LocalPlayer::InventoryCountCache empty;
    s.player->setInventoryCountCache(empty);
    // The library may run this function several times while it settles on an iteration count. The
    // check keeps the slots and containers from being built again.
    if (g_game.getContainers().empty()) {
        for (uint8_t slot = 1; slot < 16; ++slot)
            s.player->setInventoryItem(slot, Item::create(static_cast<uint16_t>(102 + slot)));
        for (uint8_t id = 0; id < 20; ++id) {
            std::deque<ItemPtr> items;
            for (int i = 0; i < 36; ++i) {
                // i * 2 reaches 70 at most, so the ids are the odd ones from 103 to 173, the
                // stackables of the dat file.
                const ItemPtr item = Item::create(static_cast<uint16_t>(103 + (i * 2) % 96));
                item->setCount(5);
                items.push_back(item);
            }
            g_game.processOpenContainer(id, Item::create(102), "bag", 36, false, items, true, false, 36, 0);
        }
    }
    // This asks for id 107, which lies at index 2 of each container with a count of 5 and also in
    // slot 5, so the walk has matches to add up.
    for (auto _ : state)
        benchmark::DoNotOptimize(s.player->getInventoryCount(StackableId + 6));
}
BENCHMARK(BM_InventoryCountWithoutCache);

// Market browse by item: 500 buy and 500 sell offers with player names per message (a packet
// holds at most 64 KiB); ten of them make the 10,000 offers of one iteration.
std::string browseMessage()
{
    Writer w;
    w.u8(0xF9).u8(3).u16(StackableId);
    for (int side = 0; side < 2; ++side) {
        w.u32(500);
        // One offer takes 4 + 2 + 2 + 8 + 8 = 24 bytes, so the whole message is 24,012 bytes.
        for (int i = 0; i < 500; ++i)
            w.u32(1700000000 + i).u16(i).u16(1 + i % 100).u64(1000 + i).str("Trader");
    }
    return w.bytes;
}

void BM_MarketBrowseDispatch(benchmark::State& state)
{
    Session& s = session();
    useVersions(1300, 1300);
    const std::string message = browseMessage();
    for (auto _ : state) {
        for (int i = 0; i < 10; ++i)
            s.protocol->feed(message);
    }
    state.SetItemsProcessed(state.iterations() * 10000);
}
BENCHMARK(BM_MarketBrowseDispatch);

void BM_MarketBrowseBareReader(benchmark::State& state)
{
    const std::string message = browseMessage();
    for (auto _ : state) {
      for (int packet = 0; packet < 10; ++packet) {
        const auto msg = InputMessage::create();
        msg->setBuffer(message);
        msg->getU8();
        msg->getU8();
        msg->getU16();
        // The fields are read at the widths browseMessage writes and merely summed. The sum goes
        // to DoNotOptimize so that the compiler cannot drop the reads.
        uint64_t sum = 0;
        for (int side = 0; side < 2; ++side) {
            const uint32_t count = msg->getU32();
            for (uint32_t i = 0; i < count; ++i) {
                sum += msg->getU32() + msg->getU16() + msg->getU16() + msg->getU64();
                sum += msg->getString().size();
            }
        }
        benchmark::DoNotOptimize(sum);
      }
    }
    state.SetItemsProcessed(state.iterations() * 10000);
}
BENCHMARK(BM_MarketBrowseBareReader);

// A store page (1,310 layout) of 500 offers, each with two sub-offers.
std::string storeMessage()
{
    Writer w;
    w.u8(0xFC).str("Potions").u32(0).u8(0).u8(0).u16(0).u16(0).u16(500);
    for (int i = 0; i < 500; ++i) {
        w.str("Offer " + std::to_string(i)).u8(2);
        // Sub-offer ids are i * 2 + j, unique across the page: offer 3 has 6 and 7. Each sub-offer
        // is 21 bytes, and the whole page comes to 34,412.
        for (int j = 0; j < 2; ++j)
            w.u32(i * 2 + j).u16(1 + j).u32(250).u8(0).u8(0).u8(2).u32(1700000000).u32(300);
        w.u8(3).u16(StackableId).u8(0).u16(5).u16(i).u32(0).u8(0).u16(0);
    }
    return w.bytes;
}

void BM_StorePageDispatch(benchmark::State& state)
{
    Session& s = session();
    // This differs from the versions the other benchmarks use, so the switch happens here, before
    // the loop.
    useVersions(1320, 1320);
    const std::string message = storeMessage();
    for (auto _ : state)
        s.protocol->feed(message);
    state.SetItemsProcessed(state.iterations() * 500);
}
BENCHMARK(BM_StorePageDispatch);

void BM_StorePageBareReader(benchmark::State& state)
{
    const std::string message = storeMessage();
    for (auto _ : state) {
        const auto msg = InputMessage::create();
        msg->setBuffer(message);
        msg->getU8();
        uint64_t sum = msg->getString().size() + msg->getU32() + msg->getU8() + msg->getU8() + msg->getU16() + msg->getU16();
        const uint16_t count = msg->getU16();
        for (int i = 0; i < count; ++i) {
            sum += msg->getString().size();
            // The sub-offer count comes from the bytes, as a real parser would have to take it,
            // and is not assumed to be two.
            const uint8_t subs = msg->getU8();
            for (int j = 0; j < subs; ++j)
                sum += msg->getU32() + msg->getU16() + msg->getU32() + msg->getU8() + msg->getU8() + msg->getU8() +
                       msg->getU32() + msg->getU32();
            sum += msg->getU8() + msg->getU16() + msg->getU8() + msg->getU16() + msg->getU16() + msg->getU32() + msg->getU8() +
                   msg->getU16();
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * 500);
}
BENCHMARK(BM_StorePageBareReader);

} // namespace

BENCHMARK_MAIN();
