// The whole client through the sample work directory against a game server turned hostile
// (tests/net/hostile_game_peer.py) at 1523: texts of 65,000 bytes in every place a server can
// put one, and a message too large for the client to read.
#include <fmt/format.h>

#include "e2e/playrun.h"

namespace hostileserver {

using namespace e2e;
using e2e::Rect; // not the framework's Rect
using namespace std::chrono_literals;

// What a creature says over the map, and the window behind the "Connection lost" text.
constexpr Rgb Speech{ 239, 239, 0 };
constexpr Rgb WindowBackground{ 28, 38, 50 };

// The peer's text of a size: its sentence again and again, cut at the size.
std::string peerText(size_t size)
{
    std::string text;
    while (text.size() < size)
        text += "Quelra lies beyond the sea, and whoever crosses it tells of it for ever. ";
    return text.substr(0, size);
}

PlaySetup hostile(const std::vector<std::string>& options)
{
    PlaySetup setup{ .substitutions = { { "%ATTEMPTS%", "{ 'demo', PORT }" }, { "%PATH%", "" }, { "%CLOSE_AT%", "" } },
                     .server = "tests/net/hostile_game_peer.py" };
    setup.serverOptions.insert(setup.serverOptions.end(), options.begin(), options.end());
    return setup;
}

// Four creature names, four speeches, four speakers' names and four text messages of 65,000 bytes:
// what fits the screen of them shows over the map and in the console, the client's memory grows by
// far less than the 400 MB that drawing every glyph of them took, and the game goes on to a normal
// logout.
TEST(HostileServer, HugeTextsShowWhatFitsTheScreenAndTheGameGoesOn)
{
    if (!haveTools())
        GTEST_SKIP() << "needs xdotool and Xvfb";
    PlayRun run(1523, hostile({ "--large-texts", "65000" }));
    ASSERT_TRUE(run.started()) << run.why();
    Subprocess& client = run.client();
    // The texts come a second after the game has started.
    ASSERT_TRUE(client.waitForOutput("[e2e] game started", 90s)) << client.output().substr(0, 8000) << run.serverLog();
    const long before = residentMegabytes(client.pid());
    ASSERT_TRUE(client.waitForOutput("[e2e] screenshot start", 90s)) << client.output().substr(0, 8000) << run.serverLog();
    ASSERT_TRUE(run.server().waitForOutput("large texts sent", 30s)) << run.server().output();

    // The speeches' lines cover the map from its top down; each text message is a console line.
    const auto shot = run.screenshotWhen("start", [](const Image& image) { return pixelsOf(image, Speech) > 5000; });
    ASSERT_TRUE(shot);
    EXPECT_GT(pixelsOf(*shot, Speech), 5000u);
    EXPECT_EQ(testsupport::countOf(client.output(), "[e2e] console " + peerText(65000) + "\n"), 4u);
    // About 1 MB received; the map, the console and the screenshot take some 60 MB besides.
    EXPECT_LT(residentMegabytes(client.pid()) - before, 150) << "megabytes";

    writeFile(run.userDir() / "e2e-logout", "");
    EXPECT_EQ(client.wait(60s), 0) << client.output().substr(0, 8000);
    EXPECT_TRUE(inOrder(client.output(), { "[e2e] logout pressed", "[e2e] game ended", "[e2e] character list after logout Hero" }));
}

// A text message of 65,535 bytes inflates to 65,539, more than a message holds behind its 7 bytes
// of header room: the game ends, and the "Connection lost" window and the log say why.
TEST(HostileServer, AMessageTooLargeToReadEndsTheGameSayingSo)
{
    if (!haveTools())
        GTEST_SKIP() << "needs xdotool and Xvfb";
    PlayRun run(1523, hostile({ "--oversized-text", "65535" }));
    ASSERT_TRUE(run.started()) << run.why();
    Subprocess& client = run.client();
    ASSERT_TRUE(client.waitForOutput("[e2e] screenshot lost", 90s)) << client.output() << run.serverLog();
    EXPECT_TRUE(inOrder(client.output(), { "[e2e] game started",
                                           "message too large: it decompresses to 65539 bytes, more than the limit of 65529 bytes",
                                           "[e2e] connection lost shown The server sent a message too large to read." }));
    EXPECT_EQ(client.output().find("failed to decompress"), std::string::npos) << client.output();

    const auto shot = run.screenshot("lost");
    ASSERT_TRUE(shot);
    const auto window = reportedRect(client.output(), "connectionLost");
    ASSERT_TRUE(window) << client.output();
    EXPECT_TRUE(colourAt(*shot, *window, 2, 30, WindowBackground));

    client.signal(SIGTERM);
    EXPECT_EQ(client.wait(60s), 0) << client.output();
}

} // namespace hostileserver
