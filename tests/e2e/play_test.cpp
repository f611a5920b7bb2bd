// The whole client against the demo game server, each a separate process, at the older (760)
// and the newer (1523) framing. The sample work directory runs unchanged; a driver module in
// the user directory (on the search path) uses its windows through the widget API, and the
// test presses real keys on a private virtual display. Every step is checked by what a person
// would see (texts in widgets, pixels of a screenshot) and by what the server received.
#include <fmt/format.h>
#include <optional>
#include <regex>

#include "e2e/playrun.h"

namespace {

using namespace e2e;
using e2e::Rect; // not the framework's Rect

constexpr Rgb WandererBody{ 230, 30, 30 };
constexpr Rgb StoneFloor{ 160, 160, 160 };
constexpr Rgb WoodenFloor{ 160, 82, 45 };
constexpr Rgb Roof{ 178, 34, 34 };
// The colour of a healthy creature's name and health bar.
constexpr Rgb FullHealth{ 0, 188, 0 };
// Minimap colours: each channel of the ground's colour to the nearest sixth.
constexpr Rgb GrassOnMinimap{ 51, 153, 51 };
constexpr Rgb StoneFloorOnMinimap{ 153, 153, 153 };

// A port on which nothing listens (a privileged one no test server takes).
constexpr int ClosedPort = 1;

// A run of the driver that logs in with the given attempts ({ password, port } pairs, PORT the
// server's) and then walks the path (N, E, S, W) itself.
PlayRun startRun(int version, const std::string& attempts, const std::string& path = "")
{
    return PlayRun(version, PlaySetup{ "driver.lua", { { "%ATTEMPTS%", attempts }, { "%PATH%", path }, { "%CLOSE_AT%", "" } } });
}

// The player's positions the driver reported, the start first, then one per step.
std::vector<std::string> positions(const std::string& out)
{
    std::vector<std::string> list;
    const std::regex line("\\[e2e\\] position (\\d+,\\d+,\\d+)");
    for (auto it = std::sregex_iterator(out.begin(), out.end(), line); it != std::sregex_iterator(); ++it)
        list.push_back((*it)[1].str());
    return list;
}

Rect shifted(const Rect& square, int columns, int rows)
{
    return Rect{ square.x + columns * square.w, square.y + rows * square.h, square.w, square.h };
}

class Play : public ::testing::TestWithParam<int>
{};

// Log in through the sample's window, see the world, walk north with an arrow key, talk in the
// console, log out with the button: the client ends with 0 and the server saw each step.
TEST_P(Play, LogsInWalksTalksAndLogsOut)
{
    if (!haveTools())
        GTEST_SKIP() << "needs xdotool and Xvfb";
    const int version = GetParam();
    PlayRun run = startRun(version, "{ 'demo', PORT }");
    ASSERT_TRUE(run.started()) << run.why();
    Subprocess& client = run.client();

    ASSERT_TRUE(client.waitForOutput("[e2e] account login", std::chrono::seconds(60))) << client.output();
    if (version >= 1405 && client.output().find("[e2e] account login no") != std::string::npos)
        GTEST_SKIP() << "this build has no account login over HTTP, which the session key of this version needs";
    ASSERT_TRUE(client.waitForOutput("[e2e] screenshot start", std::chrono::seconds(60))) << client.output() << run.serverLog();
    EXPECT_TRUE(inOrder(client.output(), { "[e2e] login attempt 1", "[e2e] character Hero  (Demo)", "[e2e] game started",
                                           "[e2e] position 112,112,7" }));
    const bool mapView = client.output().find("[e2e] no map view") == std::string::npos;
    // The outfits are built in the background: the view is looked at again until they show too.
    const auto startShot = run.screenshotWhen("start", [&](const Image& image) {
        const auto wanderer = cell(client.output(), "start", "wanderer");
        return groundUnderPlayer(client, "start", Grass)(image) && (!wanderer || colourAt(image, *wanderer, 16, 16, WandererBody));
    });
    ASSERT_TRUE(startShot) << client.output();
    if (mapView) {
        const Image& image = *startShot;
        const auto player = cell(client.output(), "start", "player");
        const auto wanderer = cell(client.output(), "start", "wanderer");
        ASSERT_TRUE(player && wanderer) << client.output();
        // The ground under the player at the view's centre (its lower left, clear of the player: its own
        // bars lie over the top of its square), the wanderer's body where the server put it.
        EXPECT_TRUE(colourAt(image, *player, 3, 24, Grass));
        EXPECT_TRUE(colourAt(image, *wanderer, 16, 16, WandererBody)) << client.output();
        // The minimap, centred on the player, shows the grass around (the player's own square has its marker).
        const auto onMinimap = cell(client.output(), "start", "minimap");
        ASSERT_TRUE(onMinimap) << client.output();
        EXPECT_TRUE(colourAt(image, shifted(*onMinimap, 8, 0), 0, 0, GrassOnMinimap));
    }

    // An arrow key in the window: the server sees a step north, the view follows the player.
    run.keys({ "key", "--delay", "100", "Up" });
    ASSERT_TRUE(run.waitForServer("recv walk dir=north")) << run.serverLog() << client.output();
    ASSERT_TRUE(client.waitForOutput("[e2e] position 112,111,7", std::chrono::seconds(30))) << client.output() << run.serverLog();
    ASSERT_TRUE(client.waitForOutput("[e2e] screenshot moved1", std::chrono::seconds(30))) << client.output();
    const auto movedShot = run.screenshot("moved1");
    ASSERT_TRUE(movedShot) << client.output();
    if (mapView) {
        const Image& image = *movedShot;
        const auto before = cell(client.output(), "start", "player");
        const auto player = cell(client.output(), "moved1", "player");
        const auto wandererBefore = cell(client.output(), "start", "wanderer");
        const auto wanderer = cell(client.output(), "moved1", "wanderer");
        ASSERT_TRUE(before && player && wandererBefore && wanderer) << client.output();
        EXPECT_EQ(player->x, before->x);
        EXPECT_EQ(player->y, before->y);
        EXPECT_EQ(wanderer->y, wandererBefore->y + wandererBefore->h) << client.output();
        EXPECT_TRUE(colourAt(image, *player, 3, 24, Grass));
        EXPECT_TRUE(colourAt(image, *wanderer, 16, 16, WandererBody));
    }

    // Enter opens the chat line; the typed line reaches the server and comes back in the console.
    run.keys({ "key", "--delay", "100", "Return" });
    run.keys({ "type", "--delay", "40", "hello world" });
    run.keys({ "key", "--delay", "100", "Return" });
    EXPECT_TRUE(run.waitForServer("recv talk mode=1 channel=0 text=\"hello world\"")) << run.serverLog() << client.output();
    EXPECT_TRUE(client.waitForOutput("[e2e] console Hero: hello world", std::chrono::seconds(30))) << client.output();

    // The logout button asks the server; the game ends on both sides and the character list is back.
    writeFile(run.userDir() / "e2e-logout", "");
    EXPECT_EQ(client.wait(std::chrono::seconds(60)), 0) << client.output();
    EXPECT_EQ(run.stopServer(), 0) << run.server().output();
    EXPECT_TRUE(inOrder(client.output(), { "[e2e] logout pressed", "[e2e] game ended", "[e2e] character list after logout Hero" }));
    EXPECT_EQ(client.output().find("[e2e] timeout"), std::string::npos);
    // Nothing of the map's last frame stays on the screen once the character list is back: neither
    // its ground, nor what the view was cleared to, nor the creatures' names and health bars.
    const auto logoutShot = run.screenshot("logout");
    ASSERT_TRUE(logoutShot) << client.output();
    if (mapView) {
        EXPECT_LT(pixelsOf(*logoutShot, Grass), 100u);
        EXPECT_LT(pixelsOf(*logoutShot, Water), 100u);
        EXPECT_LT(pixelsOf(*logoutShot, FullHealth), 20u);
    }

    const std::string login = version >= 1405 ? "recv login version=1523 os=10 session-key=valid character=Hero"
                                              : "recv login version=760 os=10 account=1234 character=Hero";
    const std::string log = run.serverLog();
    EXPECT_TRUE(inOrder(log, { login, "info login-ok character=Hero", "recv walk dir=north", "info player pos=112,111,7",
                               "recv logout" }));
    for (const char* fault : { "recv unknown", "recv malformed", "info sequence", "bad-frame" })
        EXPECT_EQ(log.find(fault), std::string::npos) << fault << "\n" << log;
}

// A wrong password shows the server's error in the login window, a server that is not there
// shows the connection error; the window stays usable and the third login enters the game.
// Closing the client while online logs out first.
TEST_P(Play, LoginErrorsShowInTheLoginWindow)
{
    if (!haveTools())
        GTEST_SKIP() << "needs xdotool and Xvfb";
    const int version = GetParam();
    PlayRun run = startRun(version, "{ 'wrong', PORT }, { 'demo', " + std::to_string(ClosedPort) + " }, { 'demo', PORT }");
    ASSERT_TRUE(run.started()) << run.why();
    Subprocess& client = run.client();

    ASSERT_TRUE(client.waitForOutput("[e2e] account login", std::chrono::seconds(60))) << client.output();
    if (version >= 1405 && client.output().find("[e2e] account login no") != std::string::npos)
        GTEST_SKIP() << "this build has no account login over HTTP, which the session key of this version needs";
    ASSERT_TRUE(client.waitForOutput("[e2e] game started", std::chrono::seconds(90))) << client.output() << run.serverLog();
    const std::string out = client.output();
    EXPECT_TRUE(inOrder(out, { "[e2e] login attempt 1", "[e2e] error Account name or password is not correct.",
                               "[e2e] login attempt 2", "[e2e] error ", "[e2e] login attempt 3", "[e2e] game started" }));
    std::smatch match;
    ASSERT_TRUE(std::regex_search(out, match, std::regex("\\[e2e\\] error ([^\\n]*)\\n[^\\n]*\\[e2e\\] login attempt 3")));
    EXPECT_NE(match[1].str().find("onnect"), std::string::npos) << match[1].str();

    // Closing asks the server to end the game first, then the client ends.
    client.signal(SIGTERM);
    EXPECT_EQ(client.wait(std::chrono::seconds(60)), 0) << client.output();
    EXPECT_EQ(run.stopServer(), 0) << run.server().output();
    EXPECT_TRUE(inOrder(client.output(), { "[e2e] game started", "[e2e] game ended" }));
    EXPECT_TRUE(inOrder(run.serverLog(), { "info login-ok character=Hero", "recv logout" }));
}

// Into the house and up the stairs, walked by the driver step by step: the roof shows from
// outside, the floors above are not drawn while the player is inside, and the stairs change the
// floor the view shows.
TEST_P(Play, RoofHidesAndStairsChangeTheFloor)
{
    if (!haveTools())
        GTEST_SKIP() << "needs xdotool and Xvfb";
    const int version = GetParam();
    // East to the door's column, north into the house, back out, east and north onto the stairs.
    PlayRun run = startRun(version, "{ 'demo', PORT }", "EEEEEENNNNSSSSSEEEEEEEEN");
    ASSERT_TRUE(run.started()) << run.why();
    Subprocess& client = run.client();
    ASSERT_TRUE(client.waitForOutput("[e2e] account login", std::chrono::seconds(60))) << client.output();
    if (version >= 1405 && client.output().find("[e2e] account login no") != std::string::npos)
        GTEST_SKIP() << "this build has no account login over HTTP, which the session key of this version needs";
    ASSERT_TRUE(client.waitForOutput("[e2e] screenshot moved24", std::chrono::seconds(120))) << client.output() << run.serverLog();

    const std::string out = client.output();
    const auto seen = positions(out);
    ASSERT_EQ(seen.size(), 25u) << out;
    EXPECT_EQ(seen[7], "118,111,7");
    EXPECT_EQ(seen[8], "118,110,7");
    EXPECT_EQ(seen[10], "118,108,7");
    EXPECT_EQ(seen[24], "126,111,6");
    EXPECT_TRUE(inOrder(run.serverLog(), { "info player pos=118,108,7", "info player pos=126,111,6 floor-change from=7" }))
        << run.serverLog();

    if (out.find("[e2e] no map view") == std::string::npos) {
        // Two steps south of the door the roof covers the house (on the doorstep the door's own
        // roof already hides the floors above); inside, the floor above is not drawn.
        const auto outside = run.screenshot("moved7");
        const auto inside = run.screenshot("moved10");
        const auto upstairs = run.screenshot("moved24");
        ASSERT_TRUE(outside && inside && upstairs);
        const auto approach = cell(out, "moved7", "player");
        const auto indoors = cell(out, "moved10", "player");
        const auto platform = cell(out, "moved24", "player");
        ASSERT_TRUE(approach && indoors && platform) << out;
        EXPECT_TRUE(colourAt(*outside, shifted(*approach, 0, -3), 16, 16, Roof));
        EXPECT_TRUE(colourAt(*inside, *indoors, 3, 24, StoneFloor));
        // Two squares north: the player's health bar can cover the square just above.
        EXPECT_TRUE(colourAt(*inside, shifted(*indoors, 0, -2), 16, 16, StoneFloor));
        const auto indoorsOnMinimap = cell(out, "moved10", "minimap");
        ASSERT_TRUE(indoorsOnMinimap) << out;
        EXPECT_TRUE(colourAt(*inside, shifted(*indoorsOnMinimap, 8, 0), 0, 0, StoneFloorOnMinimap));
        EXPECT_TRUE(colourAt(*upstairs, *platform, 3, 24, WoodenFloor)) << out;
    }

    writeFile(run.userDir() / "e2e-logout", "");
    EXPECT_EQ(client.wait(std::chrono::seconds(60)), 0) << client.output();
    EXPECT_EQ(run.stopServer(), 0) << run.server().output();
}

// SIGTERM in the game while the server has stopped answering: the sample asks the server to
// end the game, gives up after its logout wait, and the client ends within five seconds of the
// signal with its settings saved.
TEST(PlayStopped, SigtermWithTheServerFrozenEndsTheClientWithinFiveSeconds)
{
    if (!haveTools())
        GTEST_SKIP() << "needs xdotool and Xvfb";
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    constexpr int budget = 15; // sanitizer builds run several times slower
#else
    constexpr int budget = 5;
#endif
    PlayRun run = startRun(760, "{ 'demo', PORT }");
    ASSERT_TRUE(run.started()) << run.why();
    Subprocess& client = run.client();
    ASSERT_TRUE(client.waitForOutput("[e2e] game started", std::chrono::seconds(90))) << client.output() << run.serverLog();

    run.server().signal(SIGSTOP);
    client.signal(SIGTERM);
    EXPECT_EQ(client.wait(std::chrono::seconds(budget)), 0) << client.output();
    run.server().signal(SIGCONT);
    EXPECT_NE(client.output().find("The server did not end the game in time"), std::string::npos) << client.output();
    EXPECT_NE(readFile(run.userDir() / "settings.vova").find("login-account: 1234"), std::string::npos)
        << readFile(run.userDir() / "settings.vova");
}

INSTANTIATE_TEST_SUITE_P(Versions, Play, ::testing::Values(760, 1523),
                         [](const ::testing::TestParamInfo<int>& info) { return fmt::format("V{}", info.param); });

} // namespace
