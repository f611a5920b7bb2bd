/*
 * Drives the registry g_modules as a whole: finding descriptors, loading by priority, unloading
 * and reloading in bulk, and reloading modules whose files have changed. Modules trace their load
 * and unload code in the Lua table events, and the expected strings spell out the exact sequence.
 * Much rests on the registry's order, in which a module moves to the front when it loads; bulk
 * unloading walks it from the front, so dependents go before what they need. Live reload spans a
 * tick, a scan on the thread pool and a posted reload, which the tests step through by hand.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include <utime.h>

#include <fmt/format.h>

#include "resources/moduletestfixture.h"
#include "runtime/threadpool.h"

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

namespace {

// Adds traced modules, control over file times and a live reload that runs to its end within one
// call, so that nothing has to wait for a timer.
class ModuleManagerTest : public ModuleTest
{
protected:
    // A module whose load and unload append "<name>" and "-<name>" to `events`.
    void writeTracedModule(const std::string& name, const std::string& body = "") const
    {
        // The two keys are glued to the body as it stands, so a body must end with a newline and
        // should not bring an "@onLoad" or "@onUnload" of its own.
        writeModule(name, body + "  @onLoad: table.insert(events, '" + name + "')\n  @onUnload: table.insert(events, '-" + name + "')\n");
    }

    // Tells the order from the trace and not from the registry, so it works for modules that
    // record their load and are not loaded yet.
    static std::vector<std::string> autoLoadOrder()
    {
        run("events = {}");
        // 1 << 30 is 1073741824, which fits a 32-bit int and lies above the priorities used here,
        // so the limit cuts nothing off.
        g_modules.autoLoadModules(1 << 30);
        std::vector<std::string> names;
        const std::string joined = events();
        // Splits at spaces. For "first alpha" the first cut is at 5 and the next word starts at 6;
        // then find returns npos, min turns it into the length 11, and start becomes 12, which
        // ends the loop. An empty trace gives no names.
        for (size_t start = 0; start < joined.size();) {
            const size_t end = std::min(joined.find(' ', start), joined.size());
            names.push_back(joined.substr(start, end - start));
            start = end + 1;
        }
        return names;
    }

    // ASSERT_EQ needs a function returning void, and on failure it leaves this helper but not the
    // calling test.
    void setFileTime(std::string_view relative, std::time_t time) const
    {
        // The name must not start with a slash: joining an absolute path would replace the root
        // and not extend it.
        const std::string path = (m_root.path() / relative).string();
        const utimbuf times { time, time };
        ASSERT_EQ(::utime(path.c_str(), &times), 0) << path;
    }

    // One turn of live reload: the event's tick, the scan on the pool, the posted reload.
    static void liveReloadTurn(ModuleFileWatcher& watcher)
    {
        // The order matters: the reload is posted by the scan, so polling before the pool has
        // finished could find nothing to run.
        watcher.tick();
        g_asyncDispatcher.wait();
        g_dispatcher.poll();
    }
};

using ModuleManagerDeathTest = ModuleManagerTest;

// ---------------------------------------------------------------- discovery and automatic loading

TEST_F(ModuleManagerTest, DiscoversDescriptorsOneFolderBelowTheRootOnly)
{
    // beta is written before alpha, so the expected order cannot come from the order of writing.
    // Three modules share priority lines of the same form, and "first" has the lowest number.
    writeTracedModule("beta", "  autoload: true\n  autoload-priority: 10\n");
    writeTracedModule("alpha", "  autoload: true\n  autoload-priority: 10\n");
    writeTracedModule("first", "  autoload: true\n  autoload-priority: 1\n");
    writeTracedModule("manual");
    // Two descriptors in one folder: file names in sorted order.
    write("zeta/b.qvmod", "Module\n  name: zb\n  autoload: true\n  autoload-priority: 10\n  @onLoad: table.insert(events, 'zb')\n");
    write("zeta/a.qvmod", "Module\n  name: za\n  autoload: true\n  autoload-priority: 10\n  @onLoad: table.insert(events, 'za')\n");
    // This descriptor lies in the root and the next one two folders down. Both are well formed, so
    // their place alone keeps them out.
    write("root.qvmod", "Module\n  name: atroot\n  autoload: true\n");
    write("deep/inner/deep.qvmod", "Module\n  name: deep\n  autoload: true\n");
    write("notes.txt", "");

    g_modules.discoverModules();
    EXPECT_THAT(moduleOrder(), ElementsAre("alpha", "beta", "first", "manual", "za", "zb"));
    EXPECT_FALSE(g_modules.getModule("atroot"));
    EXPECT_FALSE(g_modules.getModule("deep"));
    // Names are matched with their case.
    EXPECT_FALSE(g_modules.getModule("Alpha"));

    // Priority 1 comes before the tens, and equal priorities keep the order in which the modules
    // were discovered. "manual" has no autoload key and is left alone.
    EXPECT_THAT(autoLoadOrder(), ElementsAre("first", "alpha", "beta", "za", "zb"));
    EXPECT_FALSE(g_modules.getModule("manual")->isLoaded());
}

TEST_F(ModuleManagerTest, AutoLoadStopsAboveTheMaximumPriority)
{
    // The priorities 5, 20 and 21 sit around the limit of 20 used below, which shows that the
    // limit itself is included.
    writeTracedModule("low", "  autoload: true\n  autoload-priority: 5\n");
    writeTracedModule("edge", "  autoload: true\n  autoload-priority: 20\n");
    writeTracedModule("high", "  autoload: true\n  autoload-priority: 21\n");
    g_modules.discoverModules();

    // A limit of 4 is below the smallest priority, so nothing loads. The next call still reaches
    // "low": a call that loads nothing uses nothing up.
    g_modules.autoLoadModules(4);
    EXPECT_EQ(events(), "");
    g_modules.autoLoadModules(20);
    EXPECT_EQ(events(), "low edge");
    EXPECT_FALSE(g_modules.getModule("high")->isLoaded());

    // Discovering again rebuilds the table from the descriptors as they are now.
    g_modules.unloadModules();
    writeTracedModule("low", "  autoload: true\n  autoload-priority: 30\n");
    // Unloading has added its own entries to the trace, so it is emptied before the new order is
    // read: 20, 21 and then 30 for the changed "low".
    run("events = {}");
    g_modules.discoverModules();
    g_modules.autoLoadModules(100);
    EXPECT_EQ(events(), "edge high low");
}

TEST_F(ModuleManagerTest, SameNameInTwoFoldersIsOneModule)
{
    // The folders are read in sorted order, so "two" comes second. Its read adds to the dependency
    // list and overwrites the description.
    write("one/x.qvmod", "Module\n  name: shared\n  dependencies: [ a ]\n");
    write("two/x.qvmod", "Module\n  name: shared\n  dependencies: [ b ]\n  description: second\n");
    g_modules.discoverModules();
    ASSERT_EQ(g_modules.getModules().size(), 1u);
    const ModulePtr module = g_modules.getModule("shared");
    EXPECT_THAT(module->getDependencies(), ElementsAre("a", "b"));
    EXPECT_EQ(module->getDescription(), "second");
}

TEST_F(ModuleManagerTest, BadDescriptorsAreReportedAndNotRegistered)
{
    // Five ways to fail, one per folder: no Module node, no name, an indent of three spaces, a
    // flag that is no boolean and a priority that is no number.
    write("nomodule/n.qvmod", "Other\n  name: x\n");
    write("noname/n.qvmod", "Module\n  description: nameless\n");
    write("badindent/n.qvmod", "Module\n   name: odd\n");
    write("badflag/n.qvmod", "Module\n  name: badflag\n  sandboxed: maybe\n");
    write("badprio/n.qvmod", "Module\n  name: badprio\n  autoload: true\n  autoload-priority: soon\n  @onLoad: x = 1\n");

    LogCapture log;
    g_modules.discoverModules();
    // One report per file also shows that a bad descriptor does not stop discovery of the ones
    // after it.
    EXPECT_EQ(log.count(Fw::LogError, "Unable to discover module from file '/"), 5u);
    EXPECT_EQ(log.count(Fw::LogError, "'/nomodule/n.qvmod'"), 1u);
    EXPECT_TRUE(g_modules.getModules().empty());

    // A descriptor that fails after "autoload" was read gives no module, and nothing is queued.
    EXPECT_FALSE(g_modules.discoverModule("/badprio/n.qvmod"));
    // 9999 is the default priority, so an entry queued before its priority was read would fall
    // within this limit and be loaded.
    g_modules.autoLoadModules(9999);
    EXPECT_FALSE(g_modules.getModule("badprio"));
    EXPECT_TRUE(g_modules.getModules().empty());

    // A file that does not exist gives an empty pointer and no exception.
    EXPECT_FALSE(g_modules.discoverModule("/nowhere/n.qvmod"));
}

TEST_F(ModuleManagerTest, EnsureModuleLoadedAcceptsDisabledModules)
{
    writeTracedModule("off", "  enabled: false\n");
    writeTracedModule("on");
    g_modules.discoverModules();
    // load answers true for a disabled module, so this returns normally and does not end the
    // program; the module stays unloaded all the same.
    g_modules.ensureModuleLoaded("off");
    g_modules.ensureModuleLoaded("on");
    EXPECT_FALSE(g_modules.getModule("off")->isLoaded());
    EXPECT_TRUE(g_modules.getModule("on")->isLoaded());
}

TEST_F(ModuleManagerDeathTest, EnsureModuleLoadedEndsTheProgramOnFailure)
{
    // In this style the child process starts the test program anew and runs this test up to the
    // death statement, so it does not depend on forking a process that has threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    writeModule("broken", "  scripts: [ absent ]\n");
    g_modules.discoverModules();
    // EXPECT_EXIT compares the child's standard error, so the fatal message has to be printed
    // there. The handler is installed within the death statement and so changes the child's
    // logger, not the parent's.
    const auto fatalToStderr = [] { g_logger.setFatalErrorHandler([](std::string_view message) { std::cerr << message << std::endl; }); };
    EXPECT_EXIT((fatalToStderr(), g_modules.ensureModuleLoaded("missing")), ::testing::ExitedWithCode(255), "Unable to load 'missing' module");
    EXPECT_EXIT((fatalToStderr(), g_modules.ensureModuleLoaded("broken")), ::testing::ExitedWithCode(255), "Unable to load 'broken' module");
}

// ---------------------------------------------------------------- unloading and reloading

TEST_F(ModuleManagerTest, UnloadModulesGoesInReverseLoadOrder)
{
    // Discovery gives a, b, c. Loading b makes it b, a, c; loading c first brings a forward and
    // then itself, which ends as c, a, b.
    writeTracedModule("a");
    writeTracedModule("b");
    writeTracedModule("c", "  dependencies: [ a ]\n");
    g_modules.discoverModules();
    ASSERT_TRUE(g_modules.getModule("b")->load());
    ASSERT_TRUE(g_modules.getModule("c")->load()); // loads a first
    EXPECT_THAT(moduleOrder(), ElementsAre("c", "a", "b"));

    g_modules.unloadModules();
    // Walking c, a, b from the front undoes the loads in reverse, and c leaves before the a it
    // depends on.
    EXPECT_EQ(events(), "b a c -c -a -b");
    for (const ModulePtr& module : g_modules.getModules())
        EXPECT_FALSE(module->isLoaded()) << module->getName();
}

TEST_F(ModuleManagerTest, ReloadModulesLoadsDependenciesFirst)
{
    // core is reloadable itself, but pinned is not and depends on it. As long as pinned stays
    // loaded, core cannot be unloaded, so both must come through untouched.
    writeTracedModule("base");
    writeTracedModule("app", "  dependencies: [ base ]\n");
    writeTracedModule("core");
    writeTracedModule("pinned", "  reloadable: false\n  dependencies: [ core ]\n");
    writeTracedModule("solo");
    g_modules.discoverModules();
    // Loaded first, unloaded last: it comes back first.
    ASSERT_TRUE(g_modules.getModule("solo")->load());
    ASSERT_TRUE(g_modules.getModule("app")->load());
    ASSERT_TRUE(g_modules.getModule("pinned")->load());
    run("events = {}");

    g_modules.reloadModules();
    // Modules return in the reverse of the order they left, which puts base ahead of app again.
    EXPECT_EQ(events(), "-app -base -solo solo base app");
    EXPECT_TRUE(g_modules.getModule("core")->isLoaded());
    EXPECT_TRUE(g_modules.getModule("pinned")->isLoaded());
    // The three reloaded modules have moved to the front one after another, and the two that
    // stayed loaded keep their places behind them.
    EXPECT_THAT(moduleOrder(), ElementsAre("app", "base", "solo", "pinned", "core"));
}

// With every dependency ahead of its dependents in the sequence, each pass unloads one level of a chain: ten
// passes reach ten levels and the eleventh stays loaded.
TEST_F(ModuleManagerTest, ReloadModulesGoesTenLevelsDeep)
{
    // m1 needs m2, m2 needs m3 and so on down to m11, which needs nothing. Loading m1 therefore
    // loads the whole chain.
    for (int level = 1; level <= 11; ++level) {
        const std::string below = level < 11 ? fmt::format("  dependencies: [ m{} ]\n", level + 1) : "";
        writeTracedModule(fmt::format("m{}", level), below);
    }
    g_modules.discoverModules();
    ASSERT_TRUE(g_modules.getModule("m1")->load());
    // Moves each module to the front in turn, so m11 ends up first and m1 last. A pass from the
    // front then meets ten modules still in use before it gets to one it can unload.
    for (int level = 1; level <= 11; ++level)
        g_modules.updateModuleLoadOrder(g_modules.getModule(fmt::format("m{}", level)));
    run("events = {}");

    g_modules.reloadModules();
    // The first pass frees m1, the second m2, and the tenth m10. m11 would need one pass more.
    EXPECT_EQ(events(), "-m1 -m2 -m3 -m4 -m5 -m6 -m7 -m8 -m9 -m10 m10 m9 m8 m7 m6 m5 m4 m3 m2 m1");
    EXPECT_TRUE(g_modules.getModule("m11")->isLoaded());
}

TEST_F(ModuleManagerTest, SampleWorkDirectoryModules)
{
    // Reads the modules of the source tree, so changing their names, priorities or log texts there
    // means changing the expectations below.
    ASSERT_TRUE(g_resources.addSearchPath(std::string(VANTOREL_SOURCE_DIR) + "/game_data/modules", true));
    // A sandboxed module built on corelib, kept with the tests' data.
    ASSERT_TRUE(g_resources.addSearchPath(std::string(VANTOREL_SOURCE_DIR) + "/tests/data/modules", true));
    // Replaces the logger the scripts see with a table that records the text. It has just the info
    // function, so a module calling another logger function here would fail.
    run("g_logger = { info = function(text) table.insert(events, text) end }");
    // The messages contain spaces, so they are joined with a bar and not through events().
    const auto logged = [] { return eval<std::string>("table.concat(events, '|')"); };

    // The window modules and the HTML page's (priority 200 and above) need the user interface, which this test has not.
    g_modules.discoverModules();
    g_modules.autoLoadModules(100);
    EXPECT_EQ(logged(), "corelib loaded|Hello from client_hello!");
    // The two loaded modules lead, the later one first. The others keep the sorted order of
    // discovery.
    EXPECT_THAT(moduleOrder(), ElementsAre("client_hello", "corelib", "client_html", "client_login", "client_sample",
                                           "client_styles", "game_console", "game_interface"));
    for (const char* name : { "client_sample", "client_html", "client_styles", "client_login", "game_interface", "game_console" })
        EXPECT_FALSE(g_modules.getModule(name)->isLoaded()) << name;
    // A sandboxed module may define init without touching the global of that name; others reach it
    // through package.loaded.
    EXPECT_TRUE(eval<bool>("rawget(_G, 'init') == nil and type(package.loaded.client_hello.init) == 'function'"));

    run("events = {}");
    g_modules.unloadModules();
    // client_hello is built on corelib and loaded after it, so it has to go first while corelib
    // can still serve it.
    EXPECT_EQ(logged(), "client_hello unloaded|corelib unloaded");
}

// ---------------------------------------------------------------- live reload

TEST_F(ModuleManagerTest, WatcherReloadsTheModuleWhoseFileChanged)
{
    // File times are set to a known point well in the past, so a later change of some seconds is
    // certain to differ from the recorded time.
    const std::time_t past = std::time(nullptr) - 1000;
    writeModule("one", "  scripts: [ one ]\n", { "one" });
    writeModule("two", "  scripts: [ two ]\n", { "two" });
    writeModule("fixed", "  reloadable: false\n  scripts: [ fixed ]\n", { "fixed" });
    // The module is called "renamed" but its folder is "three". The watcher looks under
    // "/renamed", finds no file and logs a warning.
    write("three/three.qvmod", "Module\n  name: renamed\n");
    // Files without a modification time (the epoch) are not watched.
    writeModule("epoch", "  scripts: [ epoch ]\n", { "epoch" });
    setFileTime("epoch/epoch.lua", 0);
    setFileTime("epoch/epoch.qvmod", 0);
    for (const char* file : { "one/one.lua", "one/one.qvmod", "two/two.lua", "two/two.qvmod", "fixed/fixed.lua" })
        setFileTime(file, past);
    g_modules.discoverModules();
    // The load order decides the watch order: the last loaded stands in front, which leaves two
    // ahead of one after the unwatched modules drop out.
    for (const char* name : { "one", "two", "fixed", "renamed", "epoch" })
        ASSERT_TRUE(g_modules.getModule(name)->load());
    run("events = {}");

    // Watched: the reloadable modules with files under "/<name>", in registry order.
    LogCapture log;
    const auto watcher = ModuleFileWatcher::create(g_modules.getModules());
    std::vector<std::string> watched;
    for (const auto& data : watcher->watched())
        watched.push_back(data.module.lock()->getName());
    EXPECT_THAT(watched, ElementsAre("two", "one"));
    EXPECT_EQ(log.count(Fw::LogWarning, "ERROR: unable to find any file for module(renamed)"), 1u);
    EXPECT_EQ(log.count(Fw::LogWarning, "ERROR: unable to find any file for module(epoch)"), 1u);
    // Ends the test if the list is shorter, since the next lines index into it.
    ASSERT_EQ(watcher->watched()[1].files.size(), 2u);
    EXPECT_EQ(watcher->watched()[1].files[0]->path, "/one/one.lua");
    EXPECT_EQ(watcher->watched()[1].files[0]->time, past);

    // A turn without a change must reload nothing; this is the baseline for the turns that follow.
    liveReloadTurn(*watcher);
    EXPECT_EQ(events(), "");

    // Two modules changed at once: one reload per turn, in watch-list order.
    setFileTime("one/one.qvmod", past + 10);
    setFileTime("two/two.lua", past + 10);
    setFileTime("fixed/fixed.lua", past + 10);
    liveReloadTurn(*watcher);
    EXPECT_EQ(events(), "two");
    EXPECT_EQ(log.count(Fw::LogInfo, "Reloading two"), 1u);
    // The change to "one" was not lost in the first turn; it waits for the next. The third turn
    // stays quiet, so a handled change is recorded and does not trigger again.
    liveReloadTurn(*watcher);
    EXPECT_EQ(events(), "two one");
    liveReloadTurn(*watcher);
    EXPECT_EQ(events(), "two one");
    EXPECT_FALSE(watcher->isScanning());

    // A file that disappears never triggers.
    fs::remove(m_root.path() / "two/two.lua");
    liveReloadTurn(*watcher);
    EXPECT_EQ(events(), "two one");
}

// A changed module takes the loaded modules built on it (directly or through others) along:
// they go first, the most recent first, and come back after it.
TEST_F(ModuleManagerTest, WatcherReloadsTheLoadedDependentsAroundTheModule)
{
    const std::time_t past = std::time(nullptr) - 1000;
    // panel, idle and side need base, and chat needs it through panel. apart has no tie to it and
    // must not appear in the trace.
    writeTracedModule("base");
    writeTracedModule("panel", "  dependencies: [ base ]\n");
    writeTracedModule("chat", "  dependencies: [ panel ]\n");
    writeTracedModule("idle", "  dependencies: [ base ]\n");
    writeTracedModule("apart");
    writeTracedModule("side", "  dependencies: [ base ]\n");
    for (const char* name : { "base", "panel", "chat", "idle", "apart", "side" })
        setFileTime(std::string(name) + "/" + name + ".qvmod", past);
    g_modules.discoverModules();
    // Loading chat brings in base and panel first. idle is left unloaded on purpose, to show that
    // a dependent that was not loaded is not started by the reload.
    for (const char* name : { "chat", "apart", "side" })
        ASSERT_TRUE(g_modules.getModule(name)->load());
    const auto watcher = ModuleFileWatcher::create(g_modules.getModules());
    run("events = {}");

    // "side" was loaded last: it goes first and comes back last.
    setFileTime("base/base.qvmod", past + 10);
    liveReloadTurn(*watcher);
    // Dependents leave from the most recent to the oldest, then base is reloaded, and they return
    // in the opposite order, so panel is back before chat needs it.
    EXPECT_EQ(events(), "-side -chat -panel -base base panel chat side");
    for (const char* name : { "base", "panel", "chat", "apart", "side" })
        EXPECT_TRUE(g_modules.getModule(name)->isLoaded()) << name;
    EXPECT_FALSE(g_modules.getModule("idle")->isLoaded());
}

TEST_F(ModuleManagerTest, EnableAutoReloadStartsOnce)
{
    // The state belongs to the process and outlasts a test, so a repeated run in the same process
    // would find live reload already on.
    if (g_modules.isAutoReloadEnabled()) GTEST_SKIP() << "live reload starts once per process";
    writeModule("watched", "  scripts: [ watched ]\n", { "watched" });
    const std::time_t past = std::time(nullptr) - 1000;
    setFileTime("watched/watched.lua", past);
    g_modules.discoverModules();
    ASSERT_TRUE(g_modules.getModule("watched")->load());
    run("events = {}");

    // Called after the file time is set and the module is loaded, so the watcher records the past
    // time and the later change stands out.
    g_modules.enableAutoReload();
    EXPECT_TRUE(g_modules.isAutoReloadEnabled());
    const auto watcher = g_modules.getFileWatcher();
    ASSERT_TRUE(watcher);
    // A second call must keep the running watcher, or the file times recorded so far would be
    // lost.
    g_modules.enableAutoReload();
    EXPECT_EQ(g_modules.getFileWatcher(), watcher);
    setFileTime("watched/watched.lua", past + 5);
    // Steps the watcher by hand, so the test does not depend on when its scheduled tick comes.
    liveReloadTurn(*watcher);
    EXPECT_EQ(events(), "watched");
    EXPECT_TRUE(g_modules.getModule("watched")->isLoaded());
}

} // namespace
