// A whole session of play through the sample work directory, at both versions, in one client
// run: the login window comes first, a held arrow key walks at the speed of the steps, the chat
// shows its newest line, mouse clicks walk and look, the backpack opens and its items move, a
// second login in the same run reaches the game, and a server that freezes and then dies leads
// to a visible "Connection lost" with the way back to an empty password field.
#include <fmt/format.h>
#include <functional>
#include <regex>

#include "e2e/playrun.h"

namespace {

using namespace e2e;
using e2e::Rect; // not the framework's Rect
using namespace std::chrono_literals;

constexpr Rgb WindowBackground{ 28, 38, 50 };
constexpr Rgb Backpack{ 150, 90, 200 };
constexpr Rgb Gold{ 255, 215, 0 };
constexpr Rgb Apple{ 250, 140, 160 };
constexpr Rgb Rope{ 230, 230, 200 };
constexpr Rgb GuideSays{ 240, 240, 64 };
constexpr Rgb StatusText{ 232, 232, 232 };
constexpr Rgb ErrorText{ 255, 112, 96 };
// What a creature says over the map, the name of a creature at full health, and the chat line's
// placeholder and its border with the keyboard.
constexpr Rgb Speech{ 239, 239, 0 };
constexpr Rgb Name{ 0, 188, 0 };
constexpr Rgb Placeholder{ 128, 128, 128 };
constexpr Rgb TypingBorder{ 255, 216, 112 };
// The minimap: the player's marker, and grass and water each to the nearest sixth of a channel.
constexpr Rgb MinimapMarker{ 255, 255, 255 };
constexpr Rgb MapGrass{ 60, 176, 67 };
constexpr Rgb MinimapGrass{ 51, 153, 51 };
constexpr Rgb MinimapWater{ 51, 51, 153 };
// The red block on the sample's HTML page.
constexpr Rgb HtmlNote{ 122, 58, 58 };
constexpr const char* Greeting = "Guide: Welcome, traveller! Say hi to me.";
// The player's speed and the grass it walks on: 150 * 1000 / 220 ms, rounded up to the 50 ms beat.
constexpr int GrassStepMillis = 700;

Rect rectOf(const std::string& out, const std::string& name)
{
    return reportedRect(out, name).value_or(Rect{ -1, -1, 0, 0 });
}

Rect rectOf(PlayRun& run, const std::string& name) { return rectOf(run.client().output(), name); }

// What the output holds after the last occurrence of a line.
std::string after(const std::string& out, const std::string& line)
{
    const size_t at = out.rfind(line);
    return at == std::string::npos ? std::string() : out.substr(at);
}

int count(const std::string& text, const std::string& what)
{
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size()))
        ++n;
    return n;
}

// The last position the driver saw the player settle on.
std::string settledPosition(const std::string& out)
{
    std::string last;
    const std::regex line("\\[e2e\\] position (\\d+,\\d+,\\d+)");
    for (auto it = std::sregex_iterator(out.begin(), out.end(), line); it != std::sregex_iterator(); ++it)
        last = (*it)[1].str();
    return last;
}

// Pixels of a colour inside a rectangle of the screenshot.
int pixelsOf(const Image& image, const Rect& rect, Rgb colour)
{
    int n = 0;
    const auto& size = image.getSize();
    for (int y = std::max(0, rect.y); y < std::min(size.height(), rect.y + rect.h); ++y) {
        for (int x = std::max(0, rect.x); x < std::min(size.width(), rect.x + rect.w); ++x) {
            const uint8_t* p = image.getPixelData() + (size_t(y) * size.width() + x) * image.getBpp();
            n += std::abs(p[0] - colour.r) <= 16 && std::abs(p[1] - colour.g) <= 16 && std::abs(p[2] - colour.b) <= 16;
        }
    }
    return n;
}

// The column over a square where the speaker's name and what it says are drawn: the square's width,
// from two squares above it to just below its top (where a text below the name would end).
Rect speakerColumn(const Rect& square) { return Rect{ square.x, square.y - 2 * square.h, square.w, 2 * square.h + square.h / 8 }; }

// The first and the last row of the area with at least two pixels of the colour; -1 for none.
std::pair<int, int> rowsOf(const Image& image, const Rect& area, Rgb colour)
{
    std::pair<int, int> rows{ -1, -1 };
    for (int y = area.y; y < area.y + area.h; ++y) {
        if (pixelsOf(image, Rect{ area.x, y, area.w, 1 }, colour) >= 2) {
            rows.first = rows.first < 0 ? y : rows.first;
            rows.second = y;
        }
    }
    return rows;
}

// What was said on a square stands above the speaker's name, every line of it.
::testing::AssertionResult speechAboveName(const Image& image, const Rect& square)
{
    const auto speech = rowsOf(image, speakerColumn(square), Speech);
    const auto name = rowsOf(image, speakerColumn(square), Name);
    if (speech.first < 0 || name.first < 0 || speech.second >= name.first)
        return ::testing::AssertionFailure() << "speech in rows " << speech.first << " to " << speech.second << ", the name from row "
                                             << name.first << " on, over the square " << square.x << "," << square.y;
    return ::testing::AssertionSuccess();
}

bool inside(const Rect& inner, const Rect& outer)
{
    return inner.x >= outer.x && inner.y >= outer.y && inner.x + inner.w <= outer.x + outer.w && inner.y + inner.h <= outer.y + outer.h;
}

int centreX(const Rect& r) { return r.x + r.w / 2; }
int centreY(const Rect& r) { return r.y + r.h / 2; }

// Where the player stands once it stands still (no step running or waiting for the server's answer).
std::string standingPosition(PlayRun& run)
{
    if (!commandUntil(run, "standing", "[e2e] standing yes"))
        return std::string();
    const std::string answer = after(run.client().output(), "[e2e] standing yes ");
    return answer.substr(19, answer.find('\n') - 19);
}

class SessionPlay : public ::testing::TestWithParam<int>
{};

TEST_P(SessionPlay, PlaysTheSampleFromLoginToALostConnection)
{
    if (!haveTools())
        GTEST_SKIP() << "needs xdotool and Xvfb";
    const int version = GetParam();
    // The guide greets as he does for a player.
    PlayRun run(version, PlaySetup{ .driver = "play_driver.lua", .serverOptions = { "--wander-interval", "1000", "--ping-interval", "2" } });
    ASSERT_TRUE(run.started()) << run.why();
    Subprocess& client = run.client();
    const auto output = [&] { return client.output() + "\n--- server ---\n" + run.serverLog(); };

    // The player's windows first: the login window, and the widget sample and the HTML page only behind their buttons.
    ASSERT_TRUE(client.waitForOutput("[e2e] screenshot login", 60s)) << output();
    EXPECT_NE(client.output().find("[e2e] rect sampleWindow none"), std::string::npos) << client.output();
    const auto loginShot = run.screenshot("login");
    ASSERT_TRUE(loginShot);
    const Rect loginWindow = rectOf(run, "loginWindow");
    EXPECT_TRUE(colourAt(*loginShot, loginWindow, 1, 16, WindowBackground));
    EXPECT_GT(rectOf(run, "sampleButton").w, 0);
    // The HTML page waits behind its button as well: none of its blocks show.
    EXPECT_NE(client.output().find("[e2e] rect htmlPageHost none"), std::string::npos) << client.output();
    EXPECT_GT(rectOf(run, "htmlButton").w, 0);
    EXPECT_EQ(pixelsOf(*loginShot, Rect{ 0, 0, loginShot->getSize().width(), loginShot->getSize().height() }, HtmlNote), 0);

    // The player types the password and moves on with Tab (the rest is filled in for the demo).
    const Rect password = rectOf(run, "passwordField");
    run.mouseAt(centreX(password), centreY(password), { "click", "1" });
    run.xdotool({ "type", "--delay", "40", "demo" });
    run.xdotool({ "key", "Tab" });
    // The key reaches the client on its own way: ask until it has been taken in.
    EXPECT_TRUE(commandUntil(run, "focus", "[e2e] focus versionField")) << output();
    // With the server frozen the login waits: in the status colour, deaf to a second Enter, and
    // Escape gives it up; the answer that comes when the server wakes up is not taken.
    run.server().signal(SIGSTOP);
    run.xdotool({ "key", "Return" });
    ASSERT_TRUE(client.waitForOutput("Login: Connecting to 127.0.0.1:", 30s)) << output();
    run.xdotool({ "key", "Return" });
    ASSERT_TRUE(run.command("loginStatus"));
    const Rect status = rectOf(run, "errorLabel");
    const auto pendingShot = shotShowing(run, "pending", [&](const Image& image) { return pixelsOf(image, status, StatusText) > 20; });
    ASSERT_TRUE(pendingShot);
    EXPECT_GT(pixelsOf(*pendingShot, status, StatusText), 20);
    EXPECT_EQ(pixelsOf(*pendingShot, status, ErrorText), 0);
    run.xdotool({ "key", "Escape" });
    ASSERT_TRUE(client.waitForOutput("Login: Login cancelled.", 30s)) << output();
    // The given-up login closed its connection at once: the server, woken, finds nobody to answer.
    run.server().signal(SIGCONT);
    ASSERT_TRUE(run.waitForServer("http POST /login result=client-gone")) << output();
    ASSERT_TRUE(run.command("windows"));
    EXPECT_NE(after(client.output(), "[e2e] done loginStatus").find("[e2e] rect characterList none"), std::string::npos) << output();
    run.mouseAt(centreX(password), centreY(password), { "click", "1" });
    run.xdotool({ "key", "Return" });

    ASSERT_TRUE(client.waitForOutput("[e2e] ready 1", 60s)) << output();
    EXPECT_TRUE(inOrder(client.output(), { "[e2e] character Hero  (Demo)", "[e2e] game started 1" }));
    EXPECT_EQ(count(run.serverLog(), "http POST /login account=1234 result=ok"), 1) << output();
    // The guide greets the player who comes into his sight.
    ASSERT_TRUE(client.waitForOutput(std::string("[e2e] console ") + Greeting, 30s)) << output();
    ASSERT_TRUE(run.command(std::string("consoleCount ") + Greeting));
    EXPECT_NE(client.output().find(std::string("[e2e] console count 1 ") + Greeting), std::string::npos) << output();

    // The equipment: the backpack in its slot. The minimap marks where the player stands. The map
    // fills its panel from top to bottom: no empty bands above or below it.
    ASSERT_TRUE(run.command("slot 3"));
    ASSERT_TRUE(run.command("minimapAt 0 0"));
    ASSERT_TRUE(run.command("windows"));
    const Rect playerOnMinimap = rectOf(run, "minimapAt");
    const Rect backSlot = rectOf(run, "slot3");
    const Rect mapPanel = rectOf(run, "mapPanel");
    const Rect mapTop{ centreX(mapPanel), mapPanel.y + 3, 1, 1 }, mapBottom{ centreX(mapPanel), mapPanel.y + mapPanel.h - 4, 1, 1 };
    const Rect besidePlayerOnMinimap{ playerOnMinimap.x + 8, playerOnMinimap.y, 1, 1 };
    // The first frames of a game come late on a loaded machine: the view is looked at until it shows them.
    const auto startShot = shotShowing(run, "start", [&](const Image& image) {
        return colourAt(image, backSlot, 16, 16, Backpack) && colourAt(image, mapTop, 0, 0, MapGrass) && colourAt(image, mapBottom, 0, 0, MapGrass);
    });
    ASSERT_TRUE(startShot);
    EXPECT_TRUE(colourAt(*startShot, backSlot, 16, 16, Backpack));
    EXPECT_TRUE(colourAt(*startShot, playerOnMinimap, 0, 0, MinimapMarker)) << output();
    EXPECT_TRUE(colourAt(*startShot, mapTop, 0, 0, MapGrass)) << output();
    EXPECT_TRUE(colourAt(*startShot, mapBottom, 0, 0, MapGrass)) << output();
    EXPECT_TRUE(colourAt(*startShot, besidePlayerOnMinimap, 0, 0, MinimapGrass)) << output();

    // An arrow key held walks one step per finished step, no faster than the server allows: held
    // until the server has taken three steps, then let go.
    const size_t logBefore = run.serverLog().size();
    const size_t outBefore = client.output().size();
    const auto pressed = std::chrono::steady_clock::now();
    run.keys({ "keydown", "Up" });
    const bool walked = run.waitForServer([&](const std::string& log) { return count(log.substr(logBefore), "info player pos=") >= 3; });
    run.xdotool({ "keyup", "Up" });
    const auto heldMillis = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - pressed).count();
    ASSERT_TRUE(walked) << output();
    // Once the game has taken the release in, no press is left to start a step: the player comes to
    // stand where the server put it last.
    ASSERT_TRUE(client.waitFor([&](const std::string& out) { return out.find("[e2e] key up", outBefore) != std::string::npos; }, 30s))
        << output();
    const std::string afterWalking = standingPosition(run);
    const std::string walkLog = run.serverLog().substr(logBefore);
    const int walks = count(walkLog, "recv walk ");
    EXPECT_GE(walks, 3) << output();
    EXPECT_LE(walks, heldMillis / GrassStepMillis + 1) << "held " << heldMillis << " ms\n" << output();
    EXPECT_EQ(walkLog.find("walk-too-fast"), std::string::npos) << output();
    EXPECT_EQ(afterWalking, "112," + std::to_string(112 - walks) + ",7") << output();

    // Enter opens the chat line: its placeholder gives way and its border lights up. What the player
    // says shows over him on the map; the line gives the keyboard back.
    run.keys({ "key", "--delay", "100", "Return" });
    ASSERT_TRUE(commandUntil(run, "console", "[e2e] chat line focused")) << output();
    const Rect chatLine = rectOf(run, "chatLine");
    const auto chatOpenShot = shotShowing(run, "chatOpen", [&](const Image& image) { return pixelsOf(image, chatLine, TypingBorder) > 2 * chatLine.w; });
    ASSERT_TRUE(chatOpenShot);
    EXPECT_EQ(pixelsOf(*chatOpenShot, chatLine, Placeholder), 0) << output();
    EXPECT_GT(pixelsOf(*chatOpenShot, chatLine, TypingBorder), 2 * chatLine.w) << output();
    run.keys({ "type", "--delay", "15", "on my way" });
    run.keys({ "key", "--delay", "100", "Return" });
    ASSERT_TRUE(client.waitForOutput("[e2e] console Hero: on my way", 30s)) << output();
    ASSERT_TRUE(run.command("cell 0 0"));
    const Rect speaker = rectOf(run, "cell");
    const auto speechShot = shotShowing(run, "speech", [&](const Image& image) {
        return pixelsOf(image, speakerColumn(speaker), Speech) > 20 && pixelsOf(image, chatLine, TypingBorder) == 0;
    });
    ASSERT_TRUE(speechShot);
    EXPECT_GT(pixelsOf(*speechShot, speakerColumn(speaker), Speech), 20) << output();
    EXPECT_TRUE(speechAboveName(*speechShot, speaker)) << output();
    EXPECT_GT(pixelsOf(*speechShot, chatLine, Placeholder), 20) << output();
    EXPECT_EQ(pixelsOf(*speechShot, chatLine, TypingBorder), 0) << output();

    // The chat: a long line wraps, the guide answers, and the newest line lies inside the console.
    const std::string longLine = "hi guide, this line is long enough to need more than one line of the console "
                                 "however wide the window is, so it wraps";
    run.keys({ "key", "--delay", "100", "Return" });
    run.keys({ "type", "--delay", "15", longLine });
    run.keys({ "key", "--delay", "100", "Return" });
    ASSERT_TRUE(client.waitForOutput("[e2e] console Guide: Hello, Hero!", 30s)) << output();
    ASSERT_TRUE(run.command("console"));
    ASSERT_TRUE(run.command("creature Guide"));
    const Rect guideSquare = rectOf(run, "Guide");
    ASSERT_TRUE(run.command("shot chat"));
    const auto chatShot = run.screenshot("chat");
    ASSERT_TRUE(chatShot);
    const Rect messages = rectOf(run, "messages");
    const Rect newest = rectOf(run, "newest");
    const Rect previous = rectOf(run, "previous");
    EXPECT_TRUE(inside(newest, messages)) << output();
    EXPECT_NE(client.output().find("[e2e] newest Guide: Hello, Hero!"), std::string::npos);
    EXPECT_NE(client.output().find("[e2e] previous Hero: " + longLine), std::string::npos);
    // The long line takes two lines or more, right above the newest.
    EXPECT_GE(previous.h, 2 * 12) << output();
    EXPECT_EQ(previous.y + previous.h, newest.y) << output();
    EXPECT_GT(pixelsOf(*chatShot, newest, GuideSays), 20);
    // The guide's answer over him on the map, above his name.
    EXPECT_GT(pixelsOf(*chatShot, speakerColumn(guideSquare), Speech), 20) << output();
    EXPECT_TRUE(speechAboveName(*chatShot, guideSquare)) << output();
    // The mouse wheel scrolls back to the first line when the lines do not all fit.
    if (rectOf(run, "oldest").y < messages.y) {
        run.mouseAt(centreX(messages), centreY(messages), { "click", "--repeat", "10", "--delay", "50", "4" });
        const auto scrolledBack = [&] { return rectOf(run, "oldest").y >= messages.y; };
        for (const auto deadline = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < deadline && !scrolledBack();)
            ASSERT_TRUE(run.command("console"));
        EXPECT_GE(rectOf(run, "oldest").y, messages.y) << output();
        EXPECT_GT(rectOf(run, "newest").y, newest.y) << output();
    }

    // A left click on the map walks there, a right click on the guide looks at it.
    // Far enough west that the water beyond the shore comes into the minimap; north of the walk's row
    // the way leaves the crate aside (its row lies south of the cellar's staircase however far the key
    // walked before it was let go, unless the release came three steps late).
    ASSERT_TRUE(run.command("cell -5 -1"));
    const Rect target = rectOf(run, "cell");
    run.mouseAt(centreX(target), centreY(target), { "click", "1" });
    EXPECT_TRUE(run.waitForServer("recv autowalk")) << output();
    const int rowAfterWalking = std::stoi(afterWalking.substr(4));
    const std::string destination = "107," + std::to_string(rowAfterWalking - 1) + ",7";
    EXPECT_TRUE(client.waitFor([&](const std::string& out) { return settledPosition(out) == destination; }, 30s)) << output();
    ASSERT_TRUE(run.command("creature Guide"));
    const Rect guide = rectOf(run, "Guide");
    run.mouseAt(centreX(guide), centreY(guide), { "click", "3" });
    EXPECT_TRUE(client.waitForOutput("[e2e] console You see Guide.", 30s)) << output();

    // A double click on the backpack opens its window with the items the server keeps in it.
    // The two presses count as one double click when the client takes them in within its interval;
    // on a loaded machine it may not, and the player clicks again. A use that reached the server is
    // not repeated (a second one would close the window).
    for (int attempt = 0; attempt < 3 && count(run.serverLog(), "recv use ") == 0; ++attempt) {
        run.mouseAt(centreX(backSlot), centreY(backSlot), { "click", "--repeat", "2", "--delay", "80", "1" });
        run.waitForServer("recv use ", 10s);
    }
    ASSERT_TRUE(client.waitForOutput("[e2e] container 0 backpack items 109,111,112", 30s)) << output();
    EXPECT_EQ(count(run.serverLog(), "recv use "), 1) << output();
    for (const char* index : { "0", "1", "2" })
        ASSERT_TRUE(run.command(std::string("containerItem ") + index));
    ASSERT_TRUE(run.command("minimapAt -8 0"));
    const Rect waterOnMinimap = rectOf(run, "minimapAt");
    const Rect gold = rectOf(run, "item0"), apple = rectOf(run, "item1"), rope = rectOf(run, "item2");
    const auto containerShot = shotShowing(run, "container", [&](const Image& image) {
        return colourAt(image, waterOnMinimap, 0, 0, MinimapWater) && colourAt(image, gold, 16, 16, Gold)
            && colourAt(image, apple, 16, 16, Apple) && colourAt(image, rope, 16, 16, Rope);
    });
    ASSERT_TRUE(containerShot);
    EXPECT_TRUE(colourAt(*containerShot, waterOnMinimap, 0, 0, MinimapWater)) << output();
    EXPECT_TRUE(colourAt(*containerShot, gold, 16, 16, Gold));
    EXPECT_TRUE(colourAt(*containerShot, apple, 16, 16, Apple));
    EXPECT_TRUE(colourAt(*containerShot, rope, 16, 16, Rope));

    // The apple dragged into the right hand: the server moves it, both windows follow.
    ASSERT_TRUE(run.command("slot 5"));
    const Rect hand = rectOf(run, "slot5");
    run.mouseAt(centreX(apple), centreY(apple), { "mousedown", "1" });
    run.mouseAt(centreX(apple) + 6, centreY(apple) + 6);
    run.mouseAt(centreX(hand), centreY(hand), { "mouseup", "1" });
    EXPECT_TRUE(run.waitForServer("info moved item=apple to=slot 5")) << output();
    ASSERT_TRUE(client.waitForOutput("[e2e] inventory 5 111", 30s)) << output();
    const auto movedShot = shotShowing(run, "moved", [&](const Image& image) {
        return colourAt(image, hand, 16, 16, Apple) && colourAt(image, apple, 16, 16, Rope);
    });
    ASSERT_TRUE(movedShot);
    EXPECT_TRUE(colourAt(*movedShot, hand, 16, 16, Apple));
    EXPECT_TRUE(colourAt(*movedShot, apple, 16, 16, Rope));

    // He has greeted once in all that time.
    ASSERT_TRUE(run.command(std::string("consoleCount ") + Greeting));
    EXPECT_NE(after(client.output(), "[e2e] screenshot moved").find(std::string("[e2e] console count 1 ") + Greeting), std::string::npos)
        << output();

    // Log out and in again in the same run: the character is back where it left, with the apple.
    ASSERT_TRUE(run.command("logout"));
    ASSERT_TRUE(client.waitForOutput("[e2e] ready 2", 60s)) << output();
    EXPECT_TRUE(client.waitFor([](const std::string& out) { return inOrder(out, { "[e2e] game started 2", "[e2e] inventory 5 111" }); }, 30s))
        << output();
    EXPECT_TRUE(inOrder(client.output(), { "[e2e] game ended", "[e2e] character list after logout Hero", "[e2e] login",
                                           "[e2e] game started 2", "[e2e] inventory 5 111" }));
    EXPECT_EQ(count(run.serverLog(), "info login-ok character=Hero"), 2);
    EXPECT_TRUE(inOrder(run.serverLog(), { "info game-over", "info entered pos=" + destination })) << output();
    EXPECT_EQ(client.output().find("Connection lost"), std::string::npos) << output();

    // The server stops answering: the game stays, with the word over it; then the server dies.
    run.server().signal(SIGSTOP);
    ASSERT_TRUE(client.waitForOutput("[e2e] connection lost shown The server stopped answering.", 30s)) << output();
    const auto frozenShot = run.screenshot("lost-online");
    ASSERT_TRUE(frozenShot);
    const Rect frozen = rectOf(run, "connectionLost");
    EXPECT_TRUE(colourAt(*frozenShot, frozen, 2, 30, WindowBackground));
    run.server().signal(SIGKILL);
    run.server().signal(SIGCONT);
    ASSERT_TRUE(client.waitForOutput("[e2e] screenshot lost-offline", 30s)) << output();
    const auto lostShot = run.screenshot("lost-offline");
    ASSERT_TRUE(lostShot);
    const Rect lost = rectOf(run, "connectionLost");
    EXPECT_TRUE(colourAt(*lostShot, lost, 2, 30, WindowBackground));
    // The first reason stays, whatever the connection's end reports later.
    EXPECT_TRUE(inOrder(after(client.output(), "[e2e] screenshot lost-online"),
                        { "[e2e] game ended", "[e2e] connection lost shown The server stopped answering." }));
    // Said once in the log, though shown over the game and again after it.
    EXPECT_EQ(count(client.output(), "Connection lost: "), 1) << output();

    // "Log in again" leads back to the login window, where the dead server's message shows whole.
    ASSERT_TRUE(run.command("loginAgain"));
    ASSERT_TRUE(run.command("windows"));
    const std::string windows = after(client.output(), "[e2e] done loginAgain");
    const Rect loginAgain = rectOf(windows, "loginWindow");
    EXPECT_GT(loginAgain.w, 0) << output();
    EXPECT_NE(windows.find("[e2e] rect connectionLostWindow none"), std::string::npos) << output();
    // The lost game's password is gone: the one typed now is the one the login sends.
    const Rect passwordAgain = rectOf(run, "passwordField");
    run.mouseAt(centreX(passwordAgain), centreY(passwordAgain), { "click", "1" });
    run.xdotool({ "type", "--delay", "40", "demo" });
    run.xdotool({ "key", "Return" });
    ASSERT_TRUE(client.waitForOutput("Login: Failed to connect to server (HTTP", 30s)) << output();
    ASSERT_TRUE(run.command("password"));
    EXPECT_NE(after(client.output(), "[e2e] done loginAgain").find("[e2e] password demo\n"), std::string::npos) << output();
    ASSERT_TRUE(run.command("loginStatus"));
    const Rect message = rectOf(run, "errorLabel");
    const auto noAnswerShot = shotShowing(run, "noAnswer", [&](const Image& image) {
        return pixelsOf(image, Rect{ message.x, message.y + message.h - 14, message.w, 14 }, ErrorText) > 10;
    });
    ASSERT_TRUE(noAnswerShot);
    EXPECT_GE(message.h, 3 * 12) << output();
    EXPECT_TRUE(inside(message, loginAgain)) << output();
    EXPECT_LE(message.y + message.h, rectOf(run, "loginButton").y) << output();
    // Its first and its last line are drawn, in red.
    EXPECT_GT(pixelsOf(*noAnswerShot, Rect{ message.x, message.y, message.w, 14 }, ErrorText), 10);
    EXPECT_GT(pixelsOf(*noAnswerShot, Rect{ message.x, message.y + message.h - 14, message.w, 14 }, ErrorText), 10);
    // Nothing of the lost game's map shows around the login window: neither its last frame nor what the
    // view was cleared to.
    const Rect screen{ 0, 0, noAnswerShot->getSize().width(), noAnswerShot->getSize().height() };
    EXPECT_LT(pixelsOf(*noAnswerShot, screen, Grass), 100);
    EXPECT_LT(pixelsOf(*noAnswerShot, screen, Water), 100);

    client.signal(SIGTERM);
    EXPECT_EQ(client.wait(60s), 0) << client.output();
    EXPECT_EQ(client.output().find("[e2e] timeout"), std::string::npos);
    for (const char* fault : { "recv unknown", "recv malformed", "info sequence", "bad-frame" })
        EXPECT_EQ(run.serverLog().find(fault), std::string::npos) << fault << "\n" << run.serverLog();
    // The run printed what a player needs: no lines of demo modules, no chat, no warning about a
    // login that never left this machine, no closed window for a signal.
    for (const char* noise : { "sha256(", "A fresh identifier", "Hello from", "Heartbeat", "Startup finished", "HTML page",
                               "Sample window shown", "Console: ", "plain HTTP", "Window closed" })
        EXPECT_EQ(client.output().find(noise), std::string::npos) << noise << "\n" << client.output();
}

INSTANTIATE_TEST_SUITE_P(Versions, SessionPlay, ::testing::Values(760, 1523),
                         [](const ::testing::TestParamInfo<int>& info) { return fmt::format("V{}", info.param); });

} // namespace
