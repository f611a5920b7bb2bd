// Server packets through the game protocol's dispatch, at an old and the newest client version,
// into a session with a loaded appearance set, a map and a local player. The first byte picks
// the version; the rest is one packet.
#include "assets/thingtypemanager.h"
#include "fuzzsupport.h"
#include "map/map.h"
#include "map/minimap.h"
#include "net/inputmessage.h"
#include "protocol/protocolgame.h"
#include "runtime/clock.h"
#include "runtime/eventdispatcher.h"
#include "script/luainterface.h"
#include "scriptapi/game.h"
#include "session/game.h"
#include "session/gameconfig.h"
#include "session/localplayer.h"
#include "support/assetgen.h"

namespace {

class FuzzProtocolGame : public ProtocolGame
{
public:
    void send(const OutputMessagePtr&, bool) override {}
    void recv() override {}
    bool isConnected() override { return true; }
    int64_t getElapsedTicksSinceLastRead() override { return 0; }

    void feed(std::string_view bytes)
    {
        const auto message = InputMessage::create();
        message->setBuffer(std::string(bytes));
        onRecv(message);
    }
};

// Grounds, walls, stackables, fluids and a large item; three outfits; effects and a missile.
void loadTypes()
{
    using namespace testsupport::assets;
    const auto thing = [](const std::string& attributes, uint8_t phases = 1, uint8_t px = 1, uint8_t py = 1, uint8_t size = 1) {
        DatFrameGroup g;
        g.width = g.height = size;
        g.realSize = static_cast<uint8_t>(32 * size);
        g.phases = phases;
        g.patternX = px;
        g.patternY = py;
        return DatThing{ attributes, true, { g } };
    };
    DatFile file;
    auto& items = file.things[0];
    items.push_back(thing(Bytes().u8(0).u16(150).u8(28).u16(121)));
    items.push_back(thing(Bytes().u8(1)));
    items.push_back(thing(Bytes().u8(2).u8(12).u8(15).u8(14).u8(18)));
    items.push_back(thing(Bytes().u8(3)));
    items.push_back(thing(""));
    items.push_back(thing(Bytes().u8(5), 1, 4, 2));
    items.push_back(thing(Bytes().u8(10), 1, 4, 2));
    items.push_back(thing(Bytes().u8(25).u16(8)));
    items.push_back(thing("", 1, 1, 1, 2));
    auto& creatures = file.things[1];
    creatures.push_back(thing("", 3, 4));
    creatures.push_back(thing("", 8, 4));
    creatures.push_back(thing(Bytes().u8(0).u16(100), 1, 4));
    for (int id = 1; id <= 33; ++id)
        file.things[2].push_back(thing("", 10));
    file.things[3].push_back(thing("", 1, 3, 3));
    fuzz::writeFile("things/types.dat", buildDat(file, {}));
    g_game.setClientVersion(860);
    g_things.loadDat("/things/types");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool ready = [] {
        fuzz::fileSystem();
        g_dispatcher.init();
        g_textDispatcher.init();
        g_lua.init();
        scriptapi::registerGame();
        g_lua.registerClass<FuzzProtocolGame, ProtocolGame>();
        g_gameConfig.setLastSupportedVersion(1412);
        g_things.init();
        loadTypes();
        g_map.init();
        g_minimap.init();
        g_clock.setMillis(1'000'000);
        return true;
    }();
    (void)ready;

    fuzz::Input input(data, size);
    const uint16_t version = (input.u8() & 1) ? 1412 : 860;
    g_game.setClientVersion(0);
    g_game.setClientVersion(version);
    g_game.setProtocolVersion(version);

    const auto protocol = std::make_shared<FuzzProtocolGame>();
    const auto player = std::make_shared<LocalPlayer>();
    g_game.attachSession(protocol, player);
    protocol->setLocalPlayer(player);
    // The first packet may carry a size word of its own.
    protocol->feed({});
    protocol->feed(input.rest());
    g_dispatcher.poll();
    g_textDispatcher.poll();

    g_game.cancelLogin();
    g_game.resetGameStates();
    g_map.clean();
    g_minimap.clean();
    g_dispatcher.poll();
    g_lua.collectGarbage();
    return 0;
}

// The one-time set-up runs before the fuzzer starts counting allocations.
extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    LLVMFuzzerTestOneInput(nullptr, 0);
    return 0;
}

// Run by the replay program after its last input: the game objects that Lua's heap kept alive
// go with the Lua state, which leak checks would otherwise count as lost.
extern "C" void FuzzReplayTeardown()
{
    g_game.terminate();
    g_map.terminate();
    g_minimap.terminate();
    g_things.terminate();
    g_textDispatcher.shutdown();
    g_dispatcher.shutdown();
    g_lua.terminate();
}
