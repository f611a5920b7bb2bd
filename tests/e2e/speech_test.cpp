// What is said over the map, as the client shows it against the demo server: speech stands above the name of
// a speaker that steps away, at every moment of the step; above the bar of a nameless monster that speaks and
// steps; and the scales of speech and of rising numbers reach the screen.
#include <fmt/format.h>
#include <functional>
#include <optional>
#include <algorithm>
#include <vector>
#include <tuple>

#include "e2e/playrun.h"
#include "render/pngfixtures.h"

namespace speechtest {

using namespace e2e;
using e2e::Rect; // not the framework's Rect
using namespace std::chrono_literals;

// What a creature says (239, 239, 0) with its dark outline, also where a scaled drawing blends the two; the
// demo server's rising number (255, 0, 0) the same; the names and bar insides of creatures at full health.
bool said(const uint8_t* p) { return p[0] >= 120 && p[1] >= 120 && p[2] <= 60 && std::abs(p[0] - p[1]) <= 24; }
bool number(const uint8_t* p) { return p[0] >= 100 && p[1] <= 50 && p[2] <= 50; }
bool fullHealth(const uint8_t* p) { return std::abs(p[0] - 0) <= 16 && std::abs(p[1] - 188) <= 16 && std::abs(p[2] - 0) <= 16; }
constexpr uint32_t WandererId = 0x40000001;

// The smallest rectangle holding the rows and the columns of an area that have two pixels of a kind or more (a
// lone pixel where a sprite's edge blends into the ground does not count); none when there are none.
std::optional<Rect> boxOf(const Image& image, const Rect& area, bool (*kind)(const uint8_t*))
{
    const auto& size = image.getSize();
    const int x0 = std::max(0, area.x), x1 = std::min(size.width(), area.x + area.w);
    const int y0 = std::max(0, area.y), y1 = std::min(size.height(), area.y + area.h);
    if (x0 >= x1 || y0 >= y1)
        return std::nullopt;
    std::vector<int> rows(size_t(y1 - y0)), columns(size_t(x1 - x0));
    for (int y = y0; y < y1; ++y) {
        for (int x = x0; x < x1; ++x) {
            if (kind(image.getPixelData() + (size_t(y) * size.width() + x) * image.getBpp())) {
                ++rows[size_t(y - y0)];
                ++columns[size_t(x - x0)];
            }
        }
    }
    const auto span = [](const std::vector<int>& counts) {
        const auto first = std::find_if(counts.begin(), counts.end(), [](int n) { return n >= 2; });
        const auto last = std::find_if(counts.rbegin(), counts.rend(), [](int n) { return n >= 2; });
        return first == counts.end() ? std::pair{ -1, -1 } : std::pair{ int(first - counts.begin()), int(counts.rend() - last) - 1 };
    };
    const auto [top, bottom] = span(rows);
    const auto [left, right] = span(columns);
    if (top < 0 || left < 0)
        return std::nullopt;
    return Rect{ x0 + left, y0 + top, right - left + 1, bottom - top + 1 };
}

std::string text(const std::optional<Rect>& r)
{
    return r ? fmt::format("({}, {}) {} x {}", r->x, r->y, r->w, r->h) : std::string("none");
}

// The speech stands above what is drawn under it: where their columns meet, its last row ends `free` rows or
// more above the first row of `under`.
::testing::AssertionResult standsAbove(const Image& image, const Rect& area, int free, const std::string& shot)
{
    const auto speech = boxOf(image, area, said);
    const auto under = boxOf(image, area, fullHealth);
    if (!speech || !under)
        return ::testing::AssertionFailure() << shot << ": speech " << text(speech) << ", name or bar " << text(under);
    const bool sharedColumns = speech->x <= under->x + under->w - 1 && under->x <= speech->x + speech->w - 1;
    if (sharedColumns && speech->y + speech->h - 1 > under->y - 1 - free)
        return ::testing::AssertionFailure() << shot << ": speech " << text(speech) << " over " << text(under);
    return ::testing::AssertionSuccess();
}

// The rectangle the driver reports for a square once the view draws it (the first frames of a game come late on
// a loaded machine): asked again until it is, or half a minute has passed.
std::optional<Rect> reported(PlayRun& run, const std::string& command, const std::string& name)
{
    for (const auto deadline = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < deadline;) {
        const size_t before = run.client().output().size();
        if (!run.command(command))
            return std::nullopt;
        if (const auto rect = reportedRect(run.client().output().substr(before), name))
            return rect;
    }
    return std::nullopt;
}

// A run whose client's setup keeps speech at least `speechMillis` (halved while the frame rate is low) and takes a
// minute over a rising number (barely moving while the test looks at it). With `solidTexts`, speech and rising
// numbers are drawn in a font whose glyphs fill their 8 x 12 cells: a text shows as the solid rectangle it stands in.
PlaySetup setupWith(std::vector<std::string> serverOptions, const std::string& speechMillis, bool solidTexts = false)
{
    PlaySetup setup{ .driver = "speech_driver.lua", .serverOptions = std::move(serverOptions), .ownWorkDir = true };
    setup.changeWorkDir = [speechMillis, solidTexts](const std::filesystem::path& work) {
        std::string setup = readFile(work / "data/setup.vova");
        replaceAll(setup, "animated-text-duration: 1000", "animated-text-duration: 60000");
        replaceAll(setup, "min-static-text-duration: 3000", "min-static-text-duration: " + speechMillis);
        if (solidTexts) {
            replaceAll(setup, "static-text: DejaVuSans|11|1", "static-text: blocks");
            replaceAll(setup, "animated-text: DejaVuSans|11|1", "animated-text: blocks");
            writeFile(work / "data/fonts/blocks.png",
                      pngfixtures::encodeRgba(16 * 8, 14 * 12, pngfixtures::solid(16 * 8, 14 * 12, 255, 255, 255, 255)));
            writeFile(work / "data/fonts/blocks.qvfont", "Font\n  name: blocks\n  texture: blocks.png\n  height: 12\n"
                                                         "  glyph-size: 8 12\n  fixed-glyph-width: 8\n  space-width: 8\n");
            std::string styles = readFile(work / "modules/client_styles/styles.lua");
            replaceAll(styles, "  g_gameConfig.loadFonts()", "  g_fonts.importFont('/data/fonts/blocks')\n  g_gameConfig.loadFonts()");
            writeFile(work / "modules/client_styles/styles.lua", styles);
        }
        writeFile(work / "data/setup.vova", setup);
    };
    return setup;
}

// The screenshots the driver takes over a step ("<name>-1" to "-3", then "<name>-end").
std::vector<std::shared_ptr<Image>> stepShots(PlayRun& run, const std::string& name)
{
    std::vector<std::shared_ptr<Image>> shots;
    for (const char* part : { "-1", "-2", "-3", "-end" })
        shots.push_back(run.screenshot(name + part));
    return shots;
}


// The player says something, then steps west with a real key (speed 80: a step of 1.9 s) while the camera
// follows it: the speech stays on its square and slides across the view, the name stays in the middle.
// Before the step, at three moments of it and after it, the speech stands a free row above the name.
TEST(SpeechOverTheMap, ThePlayersSpeechStaysAboveItsNameWhileItSteps)
{
    if (!haveTools())
        GTEST_SKIP() << "needs xdotool and Xvfb";
    PlayRun run(760, setupWith({ "--wander-interval", "0", "--no-greeting", "--ping-interval", "2", "--speed", "80" }, "60000"));
    ASSERT_TRUE(run.started()) << run.why();
    Subprocess& client = run.client();
    const auto output = [&] { return client.output() + "\n--- server ---\n" + run.serverLog(); };
    ASSERT_TRUE(client.waitForOutput("[e2e] ready", 90s)) << output();
    const auto square = reported(run, "cell 0 0", "cell");
    ASSERT_TRUE(square) << output();
    const int tile = square->w;
    // Over the player's square and the next one west, up to its name and speech, and below the guide's name two
    // squares north-east (the guide moves east on the screen as the player steps west).
    const Rect area{ square->x - 2 * tile, square->y - 7 * tile / 4, 4 * tile - 2, 2 * tile };

    ASSERT_TRUE(run.command("say on my way"));
    const auto before = shotShowing(run, "before", [&](const Image& image) { return boxOf(image, area, said).has_value(); });
    ASSERT_TRUE(before);
    EXPECT_TRUE(standsAbove(*before, area, 1, "before the step")) << output();
    const auto start = boxOf(*before, area, said);
    ASSERT_TRUE(start);

    ASSERT_TRUE(commandUntil(run, "canWalk", "[e2e] can walk yes")) << output();
    ASSERT_TRUE(run.command("watchStep step player"));
    run.keys({ "key", "Left" });
    ASSERT_TRUE(client.waitForOutput("[e2e] screenshot step-end", 60s)) << output();
    const auto shots = stepShots(run, "step");
    bool midStep = false;
    for (size_t i = 0; i < shots.size(); ++i) {
        const std::string name = i + 1 < shots.size() ? "step " + std::to_string(i + 1) : "after the step";
        ASSERT_TRUE(shots[i]) << name;
        EXPECT_TRUE(standsAbove(*shots[i], area, 1, name)) << output();
        // The view follows the player west: the speech's square slides east, a square in all.
        const auto speech = boxOf(*shots[i], area, said);
        ASSERT_TRUE(speech) << name;
        const int moved = speech->x - start->x;
        if (i + 1 < shots.size())
            midStep = midStep || (moved >= 2 && moved <= tile - 2);
        else
            EXPECT_NEAR(moved, tile, 2) << "the speech stays on its square";
    }
    EXPECT_TRUE(midStep) << "no screenshot in the middle of the step";
    EXPECT_NE(run.serverLog().find("recv walk dir=west"), std::string::npos) << output();

    client.signal(SIGTERM);
    EXPECT_EQ(client.wait(60s), 0) << client.output();
}

// A monster without a name says something on its square and steps off it at once (speed 80): with names and
// bars drawn, its speech stands above its health bar at three moments of the step and after it. The speech is drawn
// in solid blocks: where it would stand on the square, down to 4 rows below its top, it would cover the bar.
TEST(SpeechOverTheMap, ANamelessMonstersSpeechStaysAboveItsBarWhileItSteps)
{
    if (!haveTools())
        GTEST_SKIP() << "needs xdotool and Xvfb";
    PlayRun run(760, setupWith({ "--wander-interval", "8", "--no-greeting", "--ping-interval", "2", "--wanderer-name", "",
                                 "--wanderer-says", "grr", "--wanderer-speed", "80" },
                               "6000", true));
    ASSERT_TRUE(run.started()) << run.why();
    Subprocess& client = run.client();
    const auto output = [&] { return client.output() + "\n--- server ---\n" + run.serverLog(); };
    ASSERT_TRUE(client.waitForOutput("[e2e] ready", 90s)) << output();
    ASSERT_TRUE(run.command("watchStep wander " + std::to_string(WandererId)));
    ASSERT_TRUE(client.waitForOutput("[e2e] screenshot wander-end", 60s)) << output();
    const auto square = reported(run, "creature " + std::to_string(WandererId), "creature");
    ASSERT_TRUE(square) << output();
    const int tile = square->w;
    // The square it stepped onto and those around it, up to where its speech stands; the player stands three
    // squares or more north-east of the route.
    const Rect area{ square->x - 3 * tile / 2, square->y - 7 * tile / 4, 4 * tile, 3 * tile };

    const auto shots = stepShots(run, "wander");
    ASSERT_TRUE(shots.back());
    const auto end = boxOf(*shots.back(), area, fullHealth);
    ASSERT_TRUE(end) << "no bar after the step";
    bool midStep = false;
    for (size_t i = 0; i < shots.size(); ++i) {
        const std::string name = i + 1 < shots.size() ? "step " + std::to_string(i + 1) : "after the step";
        ASSERT_TRUE(shots[i]) << name;
        // The bar's frame lies a row above its inside.
        EXPECT_TRUE(standsAbove(*shots[i], area, 2, name)) << output();
        const auto bar = boxOf(*shots[i], area, fullHealth);
        ASSERT_TRUE(bar) << name;
        const int away = std::abs(bar->x - end->x) + std::abs(bar->y - end->y);
        if (i + 1 < shots.size())
            midStep = midStep || (away >= 2 && away <= tile - 2);
    }
    EXPECT_TRUE(midStep) << "no screenshot in the middle of the step";
    EXPECT_NE(run.serverLog().find("info wanderer pos="), std::string::npos) << output();

    client.signal(SIGTERM);
    EXPECT_EQ(client.wait(60s), 0) << client.output();
}

// The player asks for a number ("!number": the server answers with a red 7 rising over the player, and the
// words themselves stand over it as speech), two squares west of where the guide's name would be in the way. Both
// are drawn in solid 8 x 12 blocks: the speech "Hero says:" over "!number" is 80 x 24 at scale 1, the number 8 x 12.
// At a static-text and animated-text scale of 2 both are drawn twice as wide and as tall, at 0.5 half, the speech
// about the same middle and still a free row above the name; each scale sizes its own texts only.
TEST(SpeechOverTheMap, TextScalesReachTheScreen)
{
    if (!haveTools())
        GTEST_SKIP() << "needs xdotool and Xvfb";
    PlayRun run(760, setupWith({ "--wander-interval", "0", "--no-greeting", "--ping-interval", "2" }, "60000", true));
    ASSERT_TRUE(run.started()) << run.why();
    Subprocess& client = run.client();
    const auto output = [&] { return client.output() + "\n--- server ---\n" + run.serverLog(); };
    ASSERT_TRUE(client.waitForOutput("[e2e] ready", 90s)) << output();
    for (const char* to : { "111,112,7", "110,112,7" }) {
        ASSERT_TRUE(commandUntil(run, "canWalk", "[e2e] can walk yes")) << output();
        run.keys({ "key", "Left" });
        ASSERT_TRUE(run.waitForServer(std::string("info player pos=") + to)) << output();
    }
    ASSERT_TRUE(commandUntil(run, "standing", "[e2e] standing yes 110,112,7")) << output();
    const auto square = reported(run, "cell 0 0", "cell");
    ASSERT_TRUE(square) << output();
    const int tile = square->w;
    // The speech (twice as large at most) above the player's square, short of the guide's name four squares east;
    // the number over the square.
    const Rect above{ square->x - 5 * tile / 2, square->y - 4 * tile, 6 * tile, 4 * tile + tile / 8 };
    const Rect on{ square->x - tile / 2, square->y - tile / 2, 2 * tile, 3 * tile / 2 };

    ASSERT_TRUE(run.command("say !number"));
    ASSERT_TRUE(run.waitForServer("info number")) << output();
    const auto shows = [&](const Image& image) { return boxOf(image, above, said) && boxOf(image, on, number); };
    std::optional<Rect> speechAtOne;
    struct Scales
    {
        double speech, number;
    };
    for (const auto& [scale, numberScale] : { Scales{ 1, 1 }, Scales{ 2, 2 }, Scales{ 0.5, 0.5 }, Scales{ 1, 2 } }) {
        const std::string scales = fmt::format("{} {}", scale, numberScale);
        SCOPED_TRACE("scales " + scales);
        ASSERT_TRUE(run.command("scale " + scales));
        const auto image = shotShowing(run, fmt::format("scale{}-{}", scale * 10, numberScale * 10), shows);
        ASSERT_TRUE(image && shows(*image)) << output();
        const Rect speech = *boxOf(*image, above, said), rising = *boxOf(*image, on, number);
        SCOPED_TRACE("speech " + text(speech) + ", number " + text(rising));
        // At 0.5 an edge may fall on the middle of a pixel, which the GPU fills or not by its own rule.
        EXPECT_NEAR(speech.w, 80 * scale, 1);
        EXPECT_NEAR(speech.h, 24 * scale, 1);
        EXPECT_NEAR(rising.w, 8 * numberScale, 1);
        EXPECT_NEAR(rising.h, 12 * numberScale, 1);
        if (!speechAtOne)
            speechAtOne = speech;
        EXPECT_NEAR(2 * speech.x + speech.w, 2 * speechAtOne->x + speechAtOne->w, 4) << "the speech's middle";
        EXPECT_TRUE(standsAbove(*image, above, 1, "the speech")) << output();
    }

    client.signal(SIGTERM);
    EXPECT_EQ(client.wait(60s), 0) << client.output();
}

} // namespace speechtest
