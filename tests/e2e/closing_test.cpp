// Closing the client at each step of the login and of a game, by the window's close button or by
// Ctrl-C: it ends with 0, a game that runs ends with a logout the server sees, and no game starts
// once the window was closed.
#include <fmt/format.h>
#include "e2e/playrun.h"

using namespace e2e;

namespace {

struct CloseCase
{
    int version;
    // The driver's step (see driver.lua); "game" is the game started.
    const char* step;
    // Ctrl-C (SIGINT) instead of the window's close button.
    bool interrupt;
};

class Closing : public ::testing::TestWithParam<CloseCase>
{};

TEST_P(Closing, EndsWithZeroAndLogsOutOfAGame)
{
    if (!haveTools())
        GTEST_SKIP() << "needs xdotool and Xvfb";
    const CloseCase& c = GetParam();
    const std::string step = c.step;
    PlayRun run(c.version, PlaySetup{ .substitutions = { { "%ATTEMPTS%", "{ 'demo', PORT }" },
                                                         { "%PATH%", "" },
                                                         { "%CLOSE_AT%", step == "game" ? "" : step } } });
    ASSERT_TRUE(run.started()) << run.why();
    Subprocess& client = run.client();
    ASSERT_TRUE(client.waitForOutput("[e2e] account login", std::chrono::seconds(60))) << client.output();
    if (c.version >= 1405 && client.output().find("[e2e] account login no") != std::string::npos)
        GTEST_SKIP() << "this build has no account login over HTTP, which the session key of this version needs";
    const std::string ready = step == "game" ? "[e2e] game started" : "[e2e] ready " + step;
    ASSERT_TRUE(client.waitForOutput(ready, std::chrono::seconds(60))) << client.output() << run.serverLog();

    if (c.interrupt)
        client.signal(SIGINT);
    else
        ASSERT_TRUE(run.closeWindow()) << run.window();
    EXPECT_EQ(client.wait(std::chrono::seconds(60)), 0) << client.output();

    const std::string out = client.output();
    const std::string log = run.serverLog();
    const size_t closed = out.find("[e2e] close requested");
    ASSERT_NE(closed, std::string::npos) << out;
    // A signal is no closed window.
    if (c.interrupt) {
        EXPECT_EQ(out.find("Window closed"), std::string::npos) << out;
    }
    if (step == "game") {
        EXPECT_TRUE(inOrder(out, { "[e2e] game started", "[e2e] close requested online", "[e2e] game ended" }));
        EXPECT_TRUE(run.waitForServer("recv logout")) << log;
        EXPECT_TRUE(inOrder(run.serverLog(), { "info login-ok character=Hero", "recv logout" }));
    } else {
        EXPECT_EQ(out.find("[e2e] game started", closed), std::string::npos) << out;
        // A login the server accepted before the client gave it up ends with a logout.
        if (log.find("info login-ok") != std::string::npos) {
            EXPECT_TRUE(inOrder(log, { "info login-ok", "recv logout" })) << log;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Steps, Closing,
                         ::testing::Values(CloseCase{ 1523, "login", false }, CloseCase{ 1523, "account", false },
                                           CloseCase{ 1523, "characters", false }, CloseCase{ 1523, "entering", false },
                                           CloseCase{ 1523, "game", false }, CloseCase{ 760, "entering", false },
                                           CloseCase{ 760, "game", true }),
                         [](const ::testing::TestParamInfo<CloseCase>& info) {
                             return fmt::format("V{}_{}{}", info.param.version, info.param.step,
                                                info.param.interrupt ? "_CtrlC" : "_Window");
                         });

} // namespace

namespace {

// The README's way to play (the demo server and the client started together from one terminal):
// Ctrl-C reaches the client, which logs out before it ends, and not the server it logs out of.
TEST(Closing, CtrlCInTheDemoCommandLogsOutFirst)
{
    if (!haveTools())
        GTEST_SKIP() << "needs xdotool and Xvfb";
    VirtualDisplay display;
    ASSERT_FALSE(display.name().empty()) << display.log();
    TempDir user;
    const auto demo = startDemoCommand(display, user.path());
    Subprocess& command = *demo;
    ASSERT_TRUE(command.waitForOutput("[e2e] game started", std::chrono::seconds(90))) << command.output();
    command.signalGroup(SIGINT);
    EXPECT_EQ(command.wait(std::chrono::seconds(60)), 0) << command.output();
    EXPECT_TRUE(inOrder(command.output(), { "[e2e] game started", "[e2e] close requested online", "[e2e] game ended" }));

    // This run's part of the server's log, which the command appends to.
    const std::string log = readFile(BuildDir / "demo-server.log");
    const std::string run = log.substr(std::min(log.rfind("info listening"), log.size()));
    EXPECT_TRUE(inOrder(run, { "info login-ok character=Hero", "recv logout" })) << run;
}

} // namespace
