// Where the demo server's keys live: a client reads the public key of its own server from its own
// user folder, never from the work directory that every client of a build shares, and the key pair
// stays where only the server reads it.
#include <regex>

#include "e2e/playrun.h"

namespace {

using namespace e2e;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The demo command runs while another client of the same build plays against a server of its own (as
// the end-to-end tests do): both log in, each to its own server.
TEST(DemoKeys, TwoClientsOfOneBuildEachLogInToTheirOwnServer)
{
    if (!haveTools())
        GTEST_SKIP() << "needs xdotool and Xvfb";
    VirtualDisplay display;
    ASSERT_FALSE(display.name().empty()) << display.log();
    TempDir user;
    const auto command = startDemoCommand(display, user.path());
    Subprocess& demo = *command;
    ASSERT_TRUE(demo.waitForOutput("Demo server: listening 127.0.0.1 ", 60s)) << demo.output();
    std::smatch match;
    const std::string announced = demo.output();
    ASSERT_TRUE(std::regex_search(announced, match, std::regex("Demo server: listening 127\\.0\\.0\\.1 (\\d+)"))) << announced;
    const std::string demoPort = match[1].str();

    // Its public key is in its client's folder only; the pair is kept beside the build, for its owner.
    const std::string publicKey = readFile(user.path() / "demo-server.vova");
    EXPECT_NE(publicKey.find("port: " + demoPort + "\n"), std::string::npos) << publicKey;
    EXPECT_EQ(publicKey.find("rsa-d"), std::string::npos) << publicKey;
    EXPECT_FALSE(fs::exists(BuildDir / "game_data/demo-server.vova"));
    EXPECT_EQ(fs::status(BuildDir / "demo-server-key.vova").permissions(), fs::perms::owner_read | fs::perms::owner_write);
    // The public key is the kept pair's, the one every start of the command serves.
    const std::string pair = readFile(BuildDir / "demo-server-key.vova");
    const std::regex modulus("rsa-n: (\\d+)\n");
    std::smatch publicModulus, pairModulus;
    ASSERT_TRUE(std::regex_search(publicKey, publicModulus, modulus)) << publicKey;
    ASSERT_TRUE(std::regex_search(pair, pairModulus, modulus));
    EXPECT_EQ(publicModulus[1].str(), pairModulus[1].str());

    PlayRun run(760, PlaySetup{ .substitutions = { { "%ATTEMPTS%", "{ 'demo', PORT }" }, { "%PATH%", "" }, { "%CLOSE_AT%", "" } } });
    ASSERT_TRUE(run.started()) << run.why();
    Subprocess& client = run.client();
    EXPECT_TRUE(client.waitForOutput("[e2e] game started", 90s)) << client.output() << run.serverLog();
    EXPECT_TRUE(demo.waitForOutput("[e2e] game started", 90s)) << demo.output();
    EXPECT_NE(demo.output().find("Login: Connecting to 127.0.0.1:" + demoPort + " "), std::string::npos) << demo.output();
    EXPECT_NE(run.serverLog().find("info login-ok character=Hero"), std::string::npos) << run.serverLog();

    client.signal(SIGTERM);
    EXPECT_EQ(client.wait(60s), 0) << client.output();
    demo.signalGroup(SIGINT);
    EXPECT_EQ(demo.wait(60s), 0) << demo.output();
    // The demo command takes its key file away with it.
    EXPECT_FALSE(fs::exists(user.path() / "demo-server.vova"));
}

// A key file in the work directory is another client's: this one says so and does not take it.
TEST(DemoKeys, AKeyFileInTheWorkDirectoryIsNotTaken)
{
    if (!haveTools())
        GTEST_SKIP() << "needs xdotool and Xvfb";
    const std::string stray = "demo-server\n  host: 127.0.0.1\n  port: 1\n  version: 760\n  world: Elsewhere\n  account: 99\n"
                              "  character: Other\n  rsa-n: 3233\n  rsa-e: 17\n";
    PlayRun run(760, PlaySetup{ .driver = "login_driver.lua",
                                .ownWorkDir = true,
                                .changeWorkDir = [&](const fs::path& work) { writeFile(work / "demo-server.vova", stray); } });
    ASSERT_TRUE(run.started()) << run.why();
    Subprocess& client = run.client();
    ASSERT_TRUE(client.waitForOutput("[e2e] login window ", 60s)) << client.output();
    ASSERT_TRUE(run.command("fields"));
    EXPECT_EQ(client.output().find("[e2e] fields host=127.0.0.1 port=1 "), std::string::npos) << client.output();
    EXPECT_NE(client.output().find("The demo server key file in " + run.workDir().string()), std::string::npos) << client.output();
    client.signal(SIGTERM);
    EXPECT_EQ(client.wait(60s), 0) << client.output();
}

} // namespace
