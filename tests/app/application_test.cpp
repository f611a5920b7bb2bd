#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "app/application.h"
#include "app/graphicalapplication.h"
#include "resources/resourcemanager.h"
#include "script/luainterface.h"
#include "support/subprocess.h"
#include "support/testfiles.h"

namespace {

// The application object without a loop of its own; the start-up arguments are set as init would.
class ProbeApplication : public Application
{
public:
    void run() override { }
    void setStartupArgs(std::vector<std::string> args) { m_startupArgs = std::move(args); }
};

class ApplicationTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        g_luaThreadId = -1;
        g_lua.init();
    }
    void TearDown() override { g_lua.terminate(); }

    static void run(const std::string& code) { g_lua.runBuffer(code, "=test"); }
    static std::string global(const char* name)
    {
        g_lua.getGlobal(name);
        return g_lua.popString();
    }
};

} // namespace

TEST_F(ApplicationTest, NamesAndBuildInformationStartAsShipped)
{
    const ProbeApplication app;
    EXPECT_EQ(app.getOrganizationName(), "wyrn");
    EXPECT_EQ(app.getName(), "Vantorel - Lanternfen");
    EXPECT_EQ(app.getCompactName(), "vantorel");
    EXPECT_EQ(app.getBuildType(), "Release");
    EXPECT_EQ(app.getBuildArch(), "unknown");
    EXPECT_EQ(app.getBuildRevision(), "0.000");
    EXPECT_EQ(app.getBuildCommit(), "desenv");
    EXPECT_EQ(app.getVersion(), "4.x");
    // Month, day padded with a blank to two places, year: "Oct  8 2026".
    EXPECT_TRUE(std::regex_match(app.getBuildDate(), std::regex(R"((Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) [ 123]\d \d{4})")))
        << app.getBuildDate();
}

// A close request asks the scripts: only a true answer keeps the application; exiting tells them first.
TEST_F(ApplicationTest, CloseEndsUnlessTheScriptsAnswerTrue)
{
    struct Case
    {
        const char* onClose;
        bool stops;
    };
    for (const Case& c : { Case{ "function() return true end", false }, Case{ "function() return false end", true },
                           Case{ "function() end", true }, Case{ "nil", true }, Case{ "function() error('close fails') end", true } }) {
        run(std::string("exits = 0 g_app = { onExit = function() exits = exits + 1 end, onClose = ") + c.onClose + " }");
        ProbeApplication app;
        app.close();
        EXPECT_EQ(app.isStopping(), c.stops) << c.onClose;
        EXPECT_EQ(global("exits"), c.stops ? "1" : "0") << c.onClose;
    }
}

// The new process is the recorded executable with the options after the program path; the application exits
// whether or not it started.
TEST_F(ApplicationTest, RestartStartsTheExecutableWithTheOptionsAndExits)
{
    testsupport::TempDir dir;
    const std::filesystem::path exe = dir.path() / "restarted.sh";
    testsupport::writeFile(exe, "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$0.tmp\" && mv \"$0.tmp\" \"$0.args\"\n");
    std::filesystem::permissions(exe, std::filesystem::perms::owner_all);
    g_resources.init(exe.c_str());

    run("calls = '' g_app = { onRestart = function() calls = calls .. 'restart ' end, onExit = function() calls = calls .. 'exit' end }");
    ProbeApplication app;
    app.setStartupArgs({ "/old/path", "--user-dir=/u", "-mobile" });
    app.restart();
    EXPECT_EQ(global("calls"), "restart exit");
    EXPECT_TRUE(app.isStopping());

    const std::filesystem::path written = exe.string() + ".args";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!std::filesystem::exists(written) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::ifstream in(written);
    const std::string args((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(args, "--user-dir=/u\n-mobile\n");

    // No executable: the scripts are still told and the application still exits.
    g_resources.terminate();
    g_resources.init((dir.path() / "missing").c_str());
    run("calls = ''");
    ProbeApplication other;
    other.restart();
    EXPECT_EQ(global("calls"), "restart exit");
    EXPECT_TRUE(other.isStopping());
    g_resources.terminate();
}

TEST(GraphicalApplicationOptions, DisplayOptionsAndRatesStartAsTheGameLayerExpects)
{
    GraphicalApplication app;
    EXPECT_TRUE(app.isOptimized());
    EXPECT_TRUE(app.isForcedEffectOptimization());
    EXPECT_FALSE(app.isDrawingEffectsOnTop());
    EXPECT_TRUE(app.isDrawingTexts());
    EXPECT_EQ(app.getCreatureInformationScale(), 1.0f);
    EXPECT_EQ(app.getAnimatedTextScale(), 1.0f);
    EXPECT_EQ(app.getStaticTextScale(), 1.0f);
    EXPECT_FALSE(app.isOnInputEvent());
    // Without the game layer nothing loads in the background and no map is drawn.
    EXPECT_FALSE(app.isLoadingAsyncTexture());
    EXPECT_FALSE(app.canDrawMap());

    // The render loop starts at 60 frames a second, with no maximum; the values read back whole.
    EXPECT_EQ(app.getTargetFps(), 60);
    EXPECT_EQ(app.getMaxFps(), 0);
    app.setMaxFps(300);
    app.setTargetFps(30);
    EXPECT_EQ(app.getMaxFps(), 300);
    EXPECT_EQ(app.getTargetFps(), 30);
    app.resetTargetFps();
    EXPECT_EQ(app.getTargetFps(), 0);
}
