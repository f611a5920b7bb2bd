// The mouse cursor over the map in a game against the demo server: with the cursors a module
// loaded, the pointer over a monster shows "attack", over an NPC "talk", and over plain grass
// "default", as the X server shows the cursor.
#include <fmt/format.h>

#include "e2e/playrun.h"
#include "render/pngfixtures.h"

namespace {

using namespace e2e;
using e2e::Rect; // not the framework's Rect
using namespace std::chrono_literals;

struct Cursor
{
    const char* name;
    std::array<int, 3> colour;
};
constexpr Cursor Cursors[] = { { "default", { 0, 200, 0 } }, { "attack", { 200, 0, 0 } }, { "talk", { 0, 0, 200 } } };

// Each cursor a square of its own colour, in the cursor file format the scripts load.
void writeCursors(const std::filesystem::path& folder)
{
    constexpr uint32_t Side = 16;
    std::string file = "Cursors\n";
    for (const auto& [name, colour] : Cursors) {
        std::vector<uint8_t> pixels;
        for (uint32_t i = 0; i < Side * Side; ++i)
            pixels.insert(pixels.end(), { uint8_t(colour[0]), uint8_t(colour[1]), uint8_t(colour[2]), 255 });
        writeFile(folder / (std::string("cursor-") + name + ".png"), pngfixtures::encodeRgba(Side, Side, pixels));
        file += std::string("  ") + name + ":\n    image: cursor-" + name + ".png\n    hot-spot: 0 0\n";
    }
    writeFile(folder / "e2e-cursors.vova", file);
}

// Moves the pointer onto the middle of a rectangle of the window.
void pointAt(PlayRun& run, const Rect& r, const std::vector<std::string>& then = {})
{
    run.mouseAt(r.x + r.w / 2, r.y + r.h / 2, then);
}

class MapCursor : public ::testing::TestWithParam<int>
{};

TEST_P(MapCursor, ShowsAttackOverAMonsterAndTalkOverAnNpc)
{
    if (!haveTools())
        GTEST_SKIP() << "needs xdotool and Xvfb";
    // The wanderer stands still where the server put it, at the left edge of the view.
    PlayRun run(GetParam(), PlaySetup{ .driver = "play_driver.lua", .serverOptions = { "--wander-interval", "0", "--no-greeting", "--ping-interval", "2" } });
    ASSERT_TRUE(run.started()) << run.why();
    Subprocess& client = run.client();
    const auto output = [&] { return client.output() + "\n--- server ---\n" + run.serverLog(); };
    writeCursors(run.userDir());

    ASSERT_TRUE(client.waitForOutput("[e2e] screenshot login", 60s)) << output();
    const Rect password = reportedRect(client.output(), "passwordField").value_or(Rect{ -1, -1, 0, 0 });
    pointAt(run, password, { "click", "1" });
    run.xdotool({ "type", "--delay", "40", "demo" });
    run.xdotool({ "key", "Return" });
    ASSERT_TRUE(client.waitForOutput("[e2e] ready 1", 60s)) << output();
    ASSERT_TRUE(run.command("cursors /e2e-cursors")) << output();
    ASSERT_TRUE(run.command("creature Wanderer")) << output();
    ASSERT_TRUE(run.command("creature Guide")) << output();
    ASSERT_TRUE(run.command("cell 2 2")) << output();

    struct Case
    {
        const char* square;
        const char* cursor;
    };
    for (const Case& c : { Case{ "Wanderer", "attack" }, Case{ "Guide", "talk" }, Case{ "cell", "default" }, Case{ "Wanderer", "attack" } }) {
        const auto square = reportedRect(client.output(), c.square);
        ASSERT_TRUE(square) << c.square << "\n" << output();
        const auto expected = std::find_if(std::begin(Cursors), std::end(Cursors), [&](const Cursor& k) { return k.name == std::string(c.cursor); });
        pointAt(run, *square);
        // The cursor changes once the client has taken the move in.
        std::array<int, 3> shown{};
        for (const auto deadline = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < deadline;) {
            shown = run.cursorMiddle();
            if (shown == expected->colour)
                break;
            client.waitForOutput("\x01", 100ms);
        }
        EXPECT_EQ(shown, expected->colour) << "the pointer over " << c.square << " shows " << shown[0] << "," << shown[1] << ","
                                           << shown[2] << " instead of \"" << c.cursor << "\"";
    }

    client.signal(SIGTERM);
    EXPECT_EQ(client.wait(60s), 0) << output();
}

INSTANTIATE_TEST_SUITE_P(Versions, MapCursor, ::testing::Values(760),
                         [](const ::testing::TestParamInfo<int>& info) { return fmt::format("V{}", info.param); });

} // namespace
