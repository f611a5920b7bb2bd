// What widgets show follows the game world's own timed work while no script runs and no input comes: the
// screen is read from the display, not through the client's scripts, which would draw the widgets again.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <csignal>
#include <thread>

#include "e2e/playrun.h"
#include "support/assetgen.h"
#include "support/clientscript.h"
#include "support/windowimage.h"

using namespace e2e;

namespace {

// Sprites 1 red, 2 green, 3 blue: item 100 red, item 101 green, item 102 a pile red below five and green
// from five on; creature outfit 1 stands red and walks green, blue (all directions alike).
void writeRestAssets(const std::filesystem::path& work)
{
    using namespace testsupport::assets;
    std::vector<std::optional<std::string>> sprites;
    for (const std::array<uint8_t, 4> colour : { std::array<uint8_t, 4>{ 255, 0, 0, 255 }, { 0, 255, 0, 255 }, { 0, 0, 255, 255 } })
        sprites.emplace_back(encodeSpriteRuns(solid(32 * 32, colour), 32, false));
    writeFile(work / "things/types.spr", buildSpr(1, sprites, false));
    DatFile dat;
    for (const uint32_t sprite : { 1u, 2u }) {
        DatFrameGroup group;
        group.sprites = { sprite };
        dat.things[0].push_back(DatThing{ "", true, { group } });
    }
    DatFrameGroup pile;
    pile.patternX = 4;
    pile.patternY = 2;
    pile.sprites = { 1, 1, 1, 1, 2, 2, 2, 2 };
    dat.things[0].push_back(DatThing{ Bytes().u8(5), true, { pile } });
    DatFrameGroup outfit;
    outfit.patternX = 4;
    outfit.phases = 3;
    outfit.sprites = { 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3 };
    dat.things[1].push_back(DatThing{ "", true, { outfit } });
    writeFile(work / "things/types.dat", buildDat(dat, {}));
}

constexpr const char* kAssetsScript = R"LUA(
g_resources.setWriteDir(g_resources.getWorkDir())
g_gameConfig.setLastSupportedVersion(1412)
g_game.setClientVersion(860)
assert(g_sprites.loadSpr('/things/types') and g_things.loadDat('/things/types'))
)LUA";

// Once drawn, the script puts a green mark on the shown red item for eight seconds and then does nothing.
constexpr const char* kMarkScript = R"LUA(
shown = UIItem.create()
g_ui.getRootWidget():addChild(shown)
shown:setRect({ x = 10, y = 10, width = 64, height = 64 })
shown:setItemId(100)
mark = AttachedEffect.create(101, 0)
mark:setOnTop(true)
mark:setDuration(8000)
ClientRun.whenDrawn(function()
  shown:getItem():attachEffect(mark)
  g_logger.info('[rest] marked')
end)
)LUA";

// A creature walking in place, as an outfit window shows it; the script does nothing after.
constexpr const char* kWalkScript = R"LUA(
shown = UICreature.create()
g_ui.getRootWidget():addChild(shown)
shown:setRect({ x = 10, y = 10, width = 64, height = 64 })
shown:setOutfit({ type = 1 })
shown:getCreature():setStaticWalking(400)
g_logger.info('[rest] walking')
)LUA";

// A script's connection to a peer of the test: when the peer hangs up, the callback changes the item a widget
// shows through the item itself, which asks the widget for no repaint.
constexpr const char* kPeerScript = R"LUA(
shown = UIItem.create()
g_ui.getRootWidget():addChild(shown)
shown:setRect({ x = 10, y = 10, width = 64, height = 64 })
shown:setItemId(102)
shown:setItemCount(1)
keep = {}
keep.onConnect = function(self)
  g_logger.info('[peer] connected')
  self:recv()
end
keep.onError = function(self)
  shown:getItem():setCount(5)
  g_logger.info('[peer] closed')
end
link = Protocol.create()
link.onConnect = keep.onConnect
link.onError = keep.onError
link:connect('127.0.0.1', PORT)
)LUA";

// A listening socket of the test on a free port of the loopback address.
struct TestPeer
{
    TestPeer()
    {
        listener = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&address), length) != 0 || listen(listener, 1) != 0
            || getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        port = ntohs(address.sin_port);
    }
    ~TestPeer()
    {
        if (accepted >= 0) close(accepted);
        if (listener >= 0) close(listener);
    }
    bool accept(std::chrono::seconds limit)
    {
        pollfd waiting{ listener, POLLIN, 0 };
        if (poll(&waiting, 1, static_cast<int>(std::chrono::milliseconds(limit).count())) != 1) return false;
        accepted = ::accept(listener, nullptr, nullptr);
        return accepted >= 0;
    }
    void hangUp()
    {
        close(accepted);
        accepted = -1;
    }
    int listener{ -1 };
    int accepted{ -1 };
    int port{ 0 };
};

// The client on a display of its own, with the work directory's init.lua; what the display shows in the middle
// of the widget at (10, 10, 64, 64).
struct RestingClient : WorkDirClient
{
    using WorkDirClient::WorkDirClient;
    // Polls the display until the widget's middle shows the colour, or the time is up.
    bool shows(Rgb colour, std::chrono::seconds limit)
    {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            const Image image = testsupport::shownWindow(display.name(), window);
            if (image.getSize().width() >= 80 && image.getSize().height() >= 80) {
                const uint8_t* p = image.getPixelData() + (size_t(42) * image.getSize().width() + 42) * image.getBpp();
                last = Rgb{ p[0], p[1], p[2] };
                if (last->r == colour.r && last->g == colour.g && last->b == colour.b)
                    return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
    std::string lastSeen() const
    {
        return last ? std::to_string(last->r) + "," + std::to_string(last->g) + "," + std::to_string(last->b) : "nothing (window '" + window + "')";
    }
    int stop()
    {
        process.signal(SIGTERM);
        return process.wait(std::chrono::seconds(60));
    }
    std::optional<Rgb> last;
};

} // namespace

// A mark put on an item for a while goes from the item widget once its time runs out, although only the
// game world's own timer ran.
TEST(WidgetsAtRest, AnItemsTimedMarkLeavesTheItemWidgetWhenItRunsOut)
{
    if (!haveTools())
        GTEST_SKIP() << "needs xdotool and Xvfb";
    TempDir work;
    writeRestAssets(work.path());
    writeFile(work.path() / "init.lua", std::string(testsupport::ClientRunLua) + kAssetsScript + kMarkScript);
    RestingClient client(work.path());
    ASSERT_FALSE(client.display.name().empty()) << client.display.log();
    ASSERT_TRUE(client.process.waitForOutput("[rest] marked", std::chrono::seconds(90))) << client.process.output();

    ASSERT_TRUE(client.shows(Rgb{ 0, 255, 0 }, std::chrono::seconds(7))) << "the mark over the item; shown: " << client.lastSeen()
                                                                         << "\n" << client.process.output();
    EXPECT_TRUE(client.shows(Rgb{ 255, 0, 0 }, std::chrono::seconds(30))) << "the item without its run-out mark; shown: " << client.lastSeen();
    EXPECT_EQ(client.stop(), 0) << client.process.output();
}

// A creature walking in place in a widget shows its walking phases one after another, while only the game
// world's own timer moves it on.
TEST(WidgetsAtRest, ACreatureWalkingInPlaceInAWidgetShowsItsSteps)
{
    if (!haveTools())
        GTEST_SKIP() << "needs xdotool and Xvfb";
    TempDir work;
    writeRestAssets(work.path());
    writeFile(work.path() / "init.lua", std::string(kAssetsScript) + kWalkScript);
    RestingClient client(work.path());
    ASSERT_FALSE(client.display.name().empty()) << client.display.log();
    ASSERT_TRUE(client.process.waitForOutput("[rest] walking", std::chrono::seconds(90))) << client.process.output();
    for (int step = 0; step < 3; ++step) {
        SCOPED_TRACE(step);
        ASSERT_TRUE(client.shows(Rgb{ 0, 255, 0 }, std::chrono::seconds(30))) << "a step; shown: " << client.lastSeen() << "\n" << client.process.output();
        ASSERT_TRUE(client.shows(Rgb{ 0, 0, 255 }, std::chrono::seconds(30))) << "the next step; shown: " << client.lastSeen();
    }
    EXPECT_EQ(client.stop(), 0) << client.process.output();
}

// What a script does when the network calls it shows, although no event of the client's own and no input
// came: a peer hangs up on a window at rest.
TEST(WidgetsAtRest, AScriptsAnswerToTheNetworkReachesTheScreen)
{
    if (!haveTools())
        GTEST_SKIP() << "needs xdotool and Xvfb";
    TestPeer peer;
    ASSERT_NE(peer.port, 0) << "no free port";
    TempDir work;
    writeRestAssets(work.path());
    writeFile(work.path() / "init.lua", std::string(kAssetsScript) + "PORT = " + std::to_string(peer.port) + "\n" + kPeerScript);
    RestingClient client(work.path());
    ASSERT_FALSE(client.display.name().empty()) << client.display.log();
    ASSERT_TRUE(peer.accept(std::chrono::seconds(90))) << client.process.output();
    ASSERT_TRUE(client.process.waitForOutput("[peer] connected", std::chrono::seconds(60))) << client.process.output();
    ASSERT_TRUE(client.shows(Rgb{ 255, 0, 0 }, std::chrono::seconds(60))) << "a pile of one; shown: " << client.lastSeen() << "\n"
                                                                          << client.process.output();
    peer.hangUp();
    ASSERT_TRUE(client.process.waitForOutput("[peer] closed", std::chrono::seconds(60))) << client.process.output();
    EXPECT_TRUE(client.shows(Rgb{ 0, 255, 0 }, std::chrono::seconds(30))) << "the pile of five; shown: " << client.lastSeen();
    EXPECT_EQ(client.stop(), 0) << client.process.output();
}
