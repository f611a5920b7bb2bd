// What widgets show follows the game world's own timed work while no script runs and no input comes: the
// screen is read from the display, not through the client's scripts, which would draw the widgets again.
#include <chrono>
#include <csignal>
#include <thread>

#include "e2e/playrun.h"
#include "support/assetgen.h"
#include "support/clientscript.h"
#include "support/windowimage.h"

using namespace e2e;

namespace {

// Item 100 red, item 101 green. Once drawn, the script puts a green mark on the shown item for eight
// seconds and then does nothing.
constexpr const char* kRestScript = R"LUA(
g_resources.setWriteDir(g_resources.getWorkDir())
g_gameConfig.setLastSupportedVersion(1412)
g_game.setClientVersion(860)
assert(g_sprites.loadSpr('/things/types') and g_things.loadDat('/things/types'))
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

void writeRestAssets(const std::filesystem::path& work)
{
    using namespace testsupport::assets;
    std::vector<std::optional<std::string>> sprites;
    sprites.emplace_back(encodeSpriteRuns(solid(32 * 32, { 255, 0, 0, 255 }), 32, false));
    sprites.emplace_back(encodeSpriteRuns(solid(32 * 32, { 0, 255, 0, 255 }), 32, false));
    writeFile(work / "things/types.spr", buildSpr(1, sprites, false));
    DatFile dat;
    for (const uint32_t sprite : { 1u, 2u }) {
        DatFrameGroup group;
        group.sprites = { sprite };
        dat.things[0].push_back(DatThing{ "", true, { group } });
    }
    writeFile(work / "things/types.dat", buildDat(dat, {}));
}

// The colour the display shows in the middle of the item widget; nullopt while it cannot be read.
std::optional<Rgb> shownItemColour(const VirtualDisplay& display, const std::string& window)
{
    const Image shown = testsupport::shownWindow(display.name(), window);
    if (shown.getSize().width() < 80 || shown.getSize().height() < 80)
        return std::nullopt;
    const uint8_t* p = shown.getPixelData() + (size_t(42) * shown.getSize().width() + 42) * shown.getBpp();
    return Rgb{ p[0], p[1], p[2] };
}

} // namespace

// A mark put on an item for a while goes from the item widget once its time runs out, although only the
// game world's own timer ran.
TEST(WidgetsAtRest, AnItemsTimedMarkLeavesTheItemWidgetWhenItRunsOut)
{
    if (!haveTools())
        GTEST_SKIP() << "needs xdotool and Xvfb";
    VirtualDisplay display;
    ASSERT_FALSE(display.name().empty()) << display.log();
    TempDir work;
    writeRestAssets(work.path());
    writeFile(work.path() / "init.lua", std::string(testsupport::ClientRunLua) + kRestScript);

    Subprocess client(VANTOREL_EXE, {}, work.path(),
                      SubprocessOptions{ { "DISPLAY=" + display.name(), "HOME=" + work.path().string(), "ALSOFT_DRIVERS=null" }, false });
    Subprocess search("/usr/bin/xdotool", { "search", "--sync", "--onlyvisible", "--pid", std::to_string(client.pid()) },
                      std::filesystem::current_path(), SubprocessOptions{ { "DISPLAY=" + display.name() }, false });
    search.wait(std::chrono::seconds(60));
    const std::string window = search.output().substr(0, search.output().find('\n'));
    ASSERT_TRUE(client.waitForOutput("[rest] marked", std::chrono::seconds(90))) << client.output();

    std::optional<Rgb> seen;
    const auto shows = [&](Rgb colour, std::chrono::seconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            seen = shownItemColour(display, window);
            if (seen && seen->r == colour.r && seen->g == colour.g && seen->b == colour.b)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    };
    const auto last = [&seen] { return seen ? std::to_string(seen->r) + "," + std::to_string(seen->g) + "," + std::to_string(seen->b) : "nothing"; };
    ASSERT_TRUE(shows(Rgb{ 0, 255, 0 }, std::chrono::seconds(7))) << "the mark over the item; shown: " << last() << "\n" << client.output();
    EXPECT_TRUE(shows(Rgb{ 255, 0, 0 }, std::chrono::seconds(30))) << "the item without its run-out mark; shown: " << last();

    client.signal(SIGTERM);
    EXPECT_EQ(client.wait(std::chrono::seconds(60)), 0) << client.output();
}
