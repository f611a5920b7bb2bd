// The whole client through the sample work directory against a game server turned hostile
// (tests/net/hostile_game_peer.py) at 1523: texts of 65,000 bytes in every place a server can
// put one, a message too large for the client to read, and an imbuing window for an item the
// client has no type of; the player's typing indicator; and as many creatures as the client keeps known.
#include <algorithm>
#include <functional>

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

// A text message of 65,535 bytes inflates to 65,539, more than the 65,528 bytes a message holds
// behind its 7 bytes of framing fields: the game ends, and the "Connection lost" window and the
// log say why.
TEST(HostileServer, AMessageTooLargeToReadEndsTheGameSayingSo)
{
    if (!haveTools())
        GTEST_SKIP() << "needs xdotool and Xvfb";
    PlayRun run(1523, hostile({ "--oversized-text", "65535" }));
    ASSERT_TRUE(run.started()) << run.why();
    Subprocess& client = run.client();
    ASSERT_TRUE(client.waitForOutput("[e2e] screenshot lost", 90s)) << client.output() << run.serverLog();
    EXPECT_TRUE(inOrder(client.output(), { "[e2e] game started",
                                           "message too large: it decompresses to 65539 bytes, more than the limit of 65528 bytes",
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

// A text message of 65,524 bytes inflates to 65,528, the most a message holds behind its framing
// fields: it reaches the console whole, and the game goes on.
TEST(HostileServer, AMessageAtTheLimitReachesTheConsoleWhole)
{
    if (!haveTools())
        GTEST_SKIP() << "needs xdotool and Xvfb";
    PlayRun run(1523, hostile({ "--oversized-text", "65524" }));
    ASSERT_TRUE(run.started()) << run.why();
    Subprocess& client = run.client();
    ASSERT_TRUE(run.server().waitForOutput("oversized text sent", 90s)) << run.server().output() << client.output().substr(0, 8000);
    // The line as the peer wrote it: its words repeated, cut at 65,524 bytes.
    const std::string sentence = "Quelra lies beyond the sea, and whoever crosses it tells of it for ever. ";
    std::string text;
    while (text.size() < 65524)
        text += sentence;
    text.resize(65524);
    ASSERT_TRUE(client.waitForOutput("[e2e] console " + text + "\n", 60s)) << client.output().substr(0, 8000);
    EXPECT_EQ(client.output().find("message too large"), std::string::npos) << client.output().substr(0, 8000);

    writeFile(run.userDir() / "e2e-logout", "");
    EXPECT_EQ(client.wait(60s), 0) << client.output().substr(0, 8000);
    EXPECT_TRUE(inOrder(client.output(), { "[e2e] logout pressed", "[e2e] game ended" }));
}

// An imbuing window for an item id outside the client's registry opens all the same, with the
// slots and the offer that follow the id read in place, and the message after it in the packet
// (a text for the console) is read too; the game goes on to a normal logout.
TEST(HostileServer, AnImbuingWindowForAnUnknownItemOpensAndTheGameGoesOn)
{
    if (!haveTools())
        GTEST_SKIP() << "needs xdotool and Xvfb";
    PlayRun run(1523, hostile({ "--imbuement-item", "60000" }));
    ASSERT_TRUE(run.started()) << run.why();
    Subprocess& client = run.client();
    ASSERT_TRUE(run.server().waitForOutput("imbuement window sent", 90s)) << run.server().output() << client.output().substr(0, 8000);
    ASSERT_TRUE(client.waitForOutput("[e2e] console imbuement window sent\n", 60s)) << client.output().substr(0, 8000);
    EXPECT_TRUE(inOrder(client.output(), { "[e2e] game started", "Invalid thing type client id 60000",
                                           "[e2e] imbuement window 60000 0 3 0:Vampirism Strike 0\n",
                                           "[e2e] console imbuement window sent\n" }));
    EXPECT_EQ(client.output().find("parse message exception"), std::string::npos) << client.output();

    writeFile(run.userDir() / "e2e-logout", "");
    EXPECT_EQ(client.wait(60s), 0) << client.output().substr(0, 8000);
    EXPECT_TRUE(inOrder(client.output(), { "[e2e] logout pressed", "[e2e] game ended", "[e2e] character list after logout Hero" }));
}

// The typing icon of the setup: near-white, with dark dots.
constexpr Rgb TypingIcon{ 250, 250, 250 };

// How many pixels of the icon's colour there are about a square: the squares around it and two
// rows above, where its name and what is drawn beside the name show.
size_t typingPixelsAbout(const Image& image, const Rect& square)
{
    const int width = image.getSize().width();
    const int height = image.getSize().height();
    size_t count = 0;
    for (int y = std::max(0, square.y - 2 * square.h); y < std::min(height, square.y + square.h); ++y) {
        for (int x = std::max(0, square.x - square.w); x < std::min(width, square.x + 2 * square.w); ++x) {
            const uint8_t* p = image.getPixelData() + (size_t(y) * width + x) * image.getBpp();
            count += std::abs(p[0] - TypingIcon.r) <= 24 && std::abs(p[1] - TypingIcon.g) <= 24 && std::abs(p[2] - TypingIcon.b) <= 24;
        }
    }
    return count;
}

// The peer turns the player's typing indicator on with the confirmation of its first step: with
// the setup drawing typing, the setup's icon shows beside the player's name, which it did not before.
TEST(HostileServer, ThePlayersTypingIndicatorShowsTheSetupsIcon)
{
    if (!haveTools())
        GTEST_SKIP() << "needs xdotool and Xvfb";
    PlaySetup setup = hostile({ "--typing-on-step" });
    setup.substitutions = { { "%ATTEMPTS%", "{ 'demo', PORT }" }, { "%PATH%", "E" }, { "%CLOSE_AT%", "" } };
    setup.ownWorkDir = true;
    setup.changeWorkDir = [](const std::filesystem::path& work) {
        std::string text = readFile(work / "data/setup.vova");
        replaceAll(text, "  typing-icon:", "  draw-typing: true\n  typing-icon:");
        writeFile(work / "data/setup.vova", text);
    };
    PlayRun run(1523, setup);
    ASSERT_TRUE(run.started()) << run.why();
    Subprocess& client = run.client();
    // The first step is taken once the first view has been looked at.
    ASSERT_TRUE(client.waitForOutput("[e2e] console typing sent\n", 120s)) << client.output().substr(0, 8000) << run.serverLog();
    const auto before = run.screenshot("start");
    const auto at = cell(client.output(), "start", "player");
    ASSERT_TRUE(before && at) << client.output().substr(0, 8000);
    EXPECT_LT(typingPixelsAbout(*before, *at), 20u);

    // The view once the indicator has come (the text after it in the packet is on the console).
    writeFile(run.userDir() / "e2e-reshoot.part", "typing");
    std::filesystem::rename(run.userDir() / "e2e-reshoot.part", run.userDir() / "e2e-reshoot");
    const auto typing = [&](const Image& image) {
        const auto square = cell(client.output(), "typing", "player");
        return square && typingPixelsAbout(image, *square) > 80;
    };
    const auto after = run.screenshotWhen("typing", typing);
    ASSERT_TRUE(after) << "the client ended before a view with the icon\n" << client.output().substr(0, 8000);
    const auto square = cell(client.output(), "typing", "player");
    ASSERT_TRUE(square) << client.output().substr(0, 8000);
    EXPECT_GT(typingPixelsAbout(*after, *square), 80u);

    writeFile(run.userDir() / "e2e-logout", "");
    EXPECT_EQ(client.wait(60s), 0) << client.output().substr(0, 8000);
}

// How many pixels of a rectangle differ between two screenshots of the same size (a channel by more than 24).
size_t pixelsChanged(const Image& a, const Image& b, const Rect& area)
{
    const int width = a.getSize().width();
    size_t count = 0;
    for (int y = std::max(0, area.y); y < std::min(a.getSize().height(), area.y + area.h); ++y) {
        for (int x = std::max(0, area.x); x < std::min(width, area.x + area.w); ++x) {
            const uint8_t* p = a.getPixelData() + (size_t(y) * width + x) * a.getBpp();
            const uint8_t* q = b.getPixelData() + (size_t(y) * width + x) * b.getBpp();
            count += std::abs(p[0] - q[0]) > 24 || std::abs(p[1] - q[1]) > 24 || std::abs(p[2] - q[2]) > 24;
        }
    }
    return count;
}

// Says a line in the chat, as a player does: Enter, the words, Enter.
void say(PlayRun& run, const std::string& words)
{
    run.keys({ "key", "--delay", "100", "Return" });
    run.keys({ "type", "--delay", "40", words });
    run.keys({ "key", "--delay", "100", "Return" });
}

// The server makes the client know as many creatures as it keeps, five of them off their squares, then
// describes one more: the newcomer stays known, shows on its square, and leaves the screen when the server
// takes it off by its id.
TEST(HostileServer, TheCreatureDescribedAtTheCreatureLimitShowsAndLeavesByItsId)
{
    if (!haveTools())
        GTEST_SKIP() << "needs xdotool and Xvfb";
    // The wanderer stays where it is; the crowd fits the squares in view.
    PlaySetup setup = hostile({ "--creature-bound", "--wander-interval", "100000" });
    setup.ownWorkDir = true;
    setup.changeWorkDir = [](const std::filesystem::path& work) {
        std::string text = readFile(work / "data/setup.vova");
        replaceAll(text, "max-things: 10", "max-things: 255");
        writeFile(work / "data/setup.vova", text);
    };
    PlayRun run(1523, setup);
    ASSERT_TRUE(run.started()) << run.why();
    Subprocess& client = run.client();
    ASSERT_TRUE(client.waitForOutput("[e2e] console creatures known 16384\n", 90s)) << client.output().substr(0, 8000) << run.serverLog();
    const auto view = [&](const std::string& name, const std::function<bool(const Image&)>& ready) {
        writeFile(run.userDir() / "e2e-reshoot.part", name);
        std::filesystem::rename(run.userDir() / "e2e-reshoot.part", run.userDir() / "e2e-reshoot");
        return run.screenshotWhen(name, ready);
    };
    // The square two east of the player, where the newcomer will stand, once two views of it in a row agree.
    const auto player = [&] { return cell(client.output(), "crowd", "player"); };
    const auto squareOf = [](const Rect& p) { return Rect{ p.x + 2 * p.w, p.y, p.w, p.h }; };
    std::shared_ptr<Image> previous;
    const auto crowd = view("crowd", [&](const Image& image) {
        const bool settled = previous && player() && pixelsChanged(*previous, image, squareOf(*player())) == 0;
        previous = std::make_shared<Image>(image.getSize(), image.getBpp(), image.getPixelData());
        return settled;
    });
    ASSERT_TRUE(crowd && player()) << client.output().substr(0, 8000);
    const Rect square = squareOf(*player());

    say(run, "come");
    ASSERT_TRUE(client.waitForOutput("[e2e] console newcomer sent\n", 60s)) << client.output().substr(0, 8000) << run.serverLog();
    const auto shown = view("newcomer", [&](const Image& image) { return pixelsChanged(*crowd, image, square) > 100; });
    ASSERT_TRUE(shown);
    EXPECT_GT(pixelsChanged(*crowd, *shown, square), 100u) << "the newcomer on its square";

    say(run, "go");
    ASSERT_TRUE(client.waitForOutput("[e2e] console newcomer removed\n", 60s)) << client.output().substr(0, 8000) << run.serverLog();
    ASSERT_EQ(client.output().find("no creature with id"), std::string::npos) << "the newcomer was forgotten\n"
                                                                                << client.output().substr(0, 8000);
    const auto gone = view("gone", [&](const Image& image) { return pixelsChanged(*crowd, image, square) < 10; });
    ASSERT_TRUE(gone);
    EXPECT_LT(pixelsChanged(*crowd, *gone, square), 10u) << "the square as the crowd left it";
    EXPECT_EQ(testsupport::countOf(client.output(), "creatures known: those out of view"), 1u) << "the five are forgotten, and that is said";

    writeFile(run.userDir() / "e2e-logout", "");
    EXPECT_EQ(client.wait(60s), 0) << client.output().substr(0, 8000);
}

} // namespace hostileserver
