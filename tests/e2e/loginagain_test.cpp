// A player logs in again and again in one run of the client, typing the password with real keys:
// after a refused password, after a logout and after the demo server was restarted with a new key.
// Each time the password typed is the one the login sends.
#include <fmt/format.h>

#include "e2e/playrun.h"

namespace {

using namespace e2e;
using namespace std::chrono_literals;

// The first of the lines that the output holds from `from` on, or an empty text.
std::string firstOf(const std::string& out, size_t from, const std::vector<std::string>& lines)
{
    size_t best = std::string::npos;
    std::string found;
    for (const auto& line : lines) {
        const size_t at = out.find(line, from);
        if (at < best) {
            best = at;
            found = line;
        }
    }
    return found;
}

class LoginAgain : public ::testing::TestWithParam<int>
{};

TEST_P(LoginAgain, ThePasswordTypedIsTheOneSentAfterARefusalALogoutAndAServerRestart)
{
    if (!haveTools())
        GTEST_SKIP() << "needs xdotool and Xvfb";
    const int version = GetParam();
    PlayRun run(version, PlaySetup{ .driver = "login_driver.lua" });
    ASSERT_TRUE(run.started()) << run.why();
    Subprocess& client = run.client();
    const auto output = [&] { return client.output() + "\n--- server ---\n" + run.serverLog(); };
    ASSERT_TRUE(client.waitForOutput("[e2e] account login", 60s)) << output();
    if (version >= 1405 && client.output().find("[e2e] account login no") != std::string::npos)
        GTEST_SKIP() << "this build has no account login over HTTP, which the session key of this version needs";

    // Types the password into the waiting login window (the n-th time it waits) and presses Enter;
    // answers the driver's next word: a game started or the login window waiting again.
    int windows = 0, games = 0;
    const auto typeAndLogin = [&](const std::string& password) {
        const std::string waiting = fmt::format("[e2e] login window {} ", ++windows);
        if (!client.waitForOutput(waiting, 60s))
            return std::string("no login window");
        const size_t from = client.output().rfind(waiting);
        run.keys({ "type", "--delay", "40", password });
        run.xdotool({ "key", "Return" });
        const std::vector<std::string> outcomes{ fmt::format("[e2e] game started {}", games + 1),
                                                 fmt::format("[e2e] login window {} ", windows + 1) };
        client.waitFor([&](const std::string& out) { return !firstOf(out, from, outcomes).empty(); }, 60s);
        const std::string outcome = firstOf(client.output(), from, outcomes);
        games += outcome == outcomes[0];
        return outcome;
    };
    const auto waitsWith = [&](int n) {
        const std::string out = client.output();
        const size_t at = out.rfind(fmt::format("[e2e] login window {} ", n));
        return at == std::string::npos ? std::string() : out.substr(at, out.find('\n', at) - at);
    };

    // The first window has the keyboard in the password field. A mistyped password is refused; what
    // the window keeps of it is replaced by what is typed next.
    EXPECT_EQ(typeAndLogin("dem0"), "[e2e] login window 2 ") << output();
    EXPECT_NE(waitsWith(2).find("focus=passwordField password=4 says=Account name or password is not correct."), std::string::npos)
        << output();
    ASSERT_EQ(typeAndLogin("demo"), "[e2e] game started 1") << output();

    // "Log out", and back from the character list: the password field is empty and has the keyboard.
    ASSERT_TRUE(run.command("logout"));
    EXPECT_EQ(typeAndLogin("demo"), "[e2e] game started 2") << output();
    EXPECT_NE(waitsWith(3).find("focus=passwordField password=0 says="), std::string::npos) << output();

    // The server is restarted on its port with a new key while the client runs.
    ASSERT_TRUE(run.command("logout"));
    ASSERT_TRUE(client.waitForOutput("[e2e] login window 4 ", 60s)) << output();
    const std::string firstKey = readFile(run.userDir() / "demo-server.vova");
    ASSERT_TRUE(run.restartServer()) << output() << run.server().output();
    ASSERT_NE(readFile(run.userDir() / "demo-server.vova"), firstKey);
    EXPECT_EQ(typeAndLogin("demo"), "[e2e] game started 3") << output();

    client.signal(SIGTERM);
    EXPECT_EQ(client.wait(60s), 0) << client.output();
    EXPECT_EQ(client.output().find("[e2e] timeout"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Versions, LoginAgain, ::testing::Values(760, 1523),
                         [](const ::testing::TestParamInfo<int>& info) { return fmt::format("V{}", info.param); });

} // namespace
