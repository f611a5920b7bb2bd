// A player logs in again and again in one run of the client, typing the password with real keys:
// after refused passwords, after going back to the password field with the keyboard, after going
// back from the character list, after a logout and after the demo server was restarted with a new
// key. Each time the password typed is the one the login sends.
#include <fmt/format.h>

#include <regex>

#include "e2e/playrun.h"

namespace {

using namespace e2e;
using namespace std::chrono_literals;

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

    // The next line the driver says that starts with `what`, from `from` on, once it is said.
    const auto next = [&](size_t from, const std::string& what) {
        std::string line;
        client.waitFor(
            [&](const std::string& out) {
                const size_t at = out.find(what, from);
                if (at == std::string::npos || out.find('\n', at) == std::string::npos)
                    return false;
                line = out.substr(at, out.find('\n', at) - at);
                return true;
            },
            60s);
        return line;
    };
    // How the login that began at `from` ended, once it has: the game started, the window said what
    // went wrong, or the login window shows again (back from the character list).
    const std::regex ended("\\[e2e\\] game started \\d+|Login: (?!Connecting)[^\\n]*\\n|\\[e2e\\] login window [^\\n]*\\n");
    const auto outcome = [&](size_t from) {
        const auto search = [&](const std::string& out, std::smatch& match) {
            return std::regex_search(out.begin() + std::ptrdiff_t(from), out.end(), match, ended);
        };
        std::smatch match;
        client.waitFor([&](const std::string& out) { return search(out, match); }, 60s);
        const std::string out = client.output();
        return search(out, match) ? match.str() : std::string("nothing");
    };
    // Types the password and Enter into the login window.
    const auto login = [&](const std::string& password) {
        const size_t from = client.output().size();
        run.keys({ "type", "--delay", "40", password });
        run.xdotool({ "key", "Return" });
        return outcome(from);
    };
    const auto window = [&] {
        const size_t from = client.output().size();
        return run.command("window") ? next(from, "[e2e] window ") : std::string();
    };

    // The first window has the keyboard in the password field. A mistyped password is refused; what
    // the field keeps of it is replaced by what is typed next.
    const std::string refused = "Login: Account name or password is not correct.\n";
    EXPECT_EQ(next(0, "[e2e] login window "), "[e2e] login window focus=passwordField password=0 says=") << output();
    EXPECT_EQ(login("dem0"), refused) << output();
    EXPECT_EQ(login("dem1"), refused) << output();
    EXPECT_EQ(window(), "[e2e] window focus=passwordField password=4 says=Account name or password is not correct.") << output();
    // Tab away and back to the password field: what it holds is replaced again. The account login
    // succeeds; back from the character list, the password the window kept is replaced too.
    run.keys({ "key", "--delay", "50", "Tab", "shift+Tab" });
    ASSERT_TRUE(run.command("leaveList"));
    EXPECT_EQ(login("demo"), "[e2e] login window focus=passwordField password=4 says=\n") << output();
    ASSERT_EQ(login("demo"), "[e2e] game started 1") << output();

    // "Log out", and back from the character list: the password field is empty and has the keyboard.
    size_t from = client.output().size();
    ASSERT_TRUE(run.command("logout"));
    EXPECT_EQ(next(from, "[e2e] login window "), "[e2e] login window focus=passwordField password=0 says=") << output();
    EXPECT_EQ(login("demo"), "[e2e] game started 2") << output();

    // The server is restarted on its port with a new key while the client runs. The game is entered
    // again from the character list at 760; at 1523 the restarted server knows none of the session
    // keys it gave, and the login starts again from the login window.
    const bool fromList = version < 1405;
    if (fromList) {
        ASSERT_TRUE(run.command("stayOnList"));
    }
    from = client.output().size();
    ASSERT_TRUE(run.command("logout"));
    ASSERT_FALSE(next(from, fromList ? "[e2e] game ended" : "[e2e] login window ").empty()) << output();
    const std::string firstKey = readFile(run.userDir() / "demo-server.vova");
    ASSERT_TRUE(run.restartServer()) << output() << run.server().output();
    ASSERT_NE(readFile(run.userDir() / "demo-server.vova"), firstKey);
    if (fromList) {
        from = client.output().size();
        ASSERT_TRUE(run.command("enterFromList"));
        EXPECT_EQ(outcome(from), "[e2e] game started 3") << output();
    } else {
        EXPECT_EQ(login("demo"), "[e2e] game started 3") << output();
    }
    EXPECT_EQ(run.serverLog().find("RSA block"), std::string::npos) << output();

    // The key file holds a key the server does not have (the one from before its restart): the
    // server cannot read the game login and closes the connection. The login window says so and
    // hints at the key; with the right key back, the next login plays.
    from = client.output().size();
    ASSERT_TRUE(run.command("logout"));
    ASSERT_FALSE(next(from, "[e2e] login window ").empty()) << output();
    const std::string currentKey = readFile(run.userDir() / "demo-server.vova");
    writeFile(run.userDir() / "demo-server.vova", firstKey);
    const std::string closed = "The game world at 127.0.0.1:" + std::to_string(run.port())
                               + " closed the connection during the login. Its key or version may not match this client's.";
    from = client.output().size();
    EXPECT_EQ(login("demo"), "Login: " + closed + "\n") << output();
    EXPECT_EQ(next(from, "[e2e] login window "), "[e2e] login window focus=passwordField password=4 says=" + closed) << output();
    writeFile(run.userDir() / "demo-server.vova", currentKey);
    EXPECT_EQ(login("demo"), "[e2e] game started 4") << output();

    client.signal(SIGTERM);
    EXPECT_EQ(client.wait(60s), 0) << client.output();
    EXPECT_EQ(client.output().find("[e2e] timeout"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Versions, LoginAgain, ::testing::Values(760, 1523),
                         [](const ::testing::TestParamInfo<int>& info) { return fmt::format("V{}", info.param); });

} // namespace
