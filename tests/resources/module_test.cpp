/*
 * Runs module descriptors and module loading against the real Lua engine g_lua and the registry
 * g_modules, which the tests share as global state. A test writes descriptor and script files
 * through the fixture, registers them with discover, and then drives the returned ModulePtr
 * through load, unload and reload. Scripts leave a trace in the global Lua table events, so
 * comparing the joined trace proves both what ran and in which order. Failures show up as a false
 * result plus error lines, which a LogCapture collects when it is created before the failing call.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "resources/moduletestfixture.h"
#include "scriptapi/framework.h"

using ::testing::ElementsAre;
using ::testing::HasSubstr;

namespace {

using ModuleDescriptorTest = ModuleTest;
using ModuleLoadTest = ModuleTest;

// ---------------------------------------------------------------- descriptor

TEST_F(ModuleDescriptorTest, ReadsEveryKeyAndDefaultsTheMissingOnes)
{
    writeModule("full",
        "  description: \"All keys\"\n"
        "  author: someone\n"
        "  website: example.org\n"
        "  version: 1.2\n"
        "  enabled: false\n"
        "  autoload: true\n"
        "  reloadable: false\n"
        "  sandboxed: true\n"
        "  autoload-priority: -5\n"
        "  dependencies: [ a, b ]\n"
        "  load-later:\n"
        "    - c\n"
        "  @onLoad: |\n"
        "    x = 1\n"
        "  @onUnload: x = 2\n");
    writeModule("bare", "  version: ~\n");

    const ModulePtr full = discover("full");
    ASSERT_TRUE(full);
    EXPECT_EQ(full->getDescription(), "All keys");
    EXPECT_EQ(full->getAuthor(), "someone");
    EXPECT_EQ(full->getWebsite(), "example.org");
    EXPECT_EQ(full->getVersion(), "1.2");
    EXPECT_FALSE(full->isEnabled());
    EXPECT_TRUE(full->isAutoLoad());
    EXPECT_FALSE(full->isReloadable());
    EXPECT_TRUE(full->isSandboxed());
    EXPECT_EQ(full->getAutoLoadPriority(), -5);
    EXPECT_THAT(full->getDependencies(), ElementsAre("a", "b"));
    EXPECT_THAT(full->getLoadLaterModules(), ElementsAre("c"));
    // A block written with "|" keeps its closing newline, while the one-line form of "@onUnload"
    // has none. The second half of the pair names the chunk after the file and the line of the
    // key, not the line where the code starts.
    EXPECT_EQ(full->getOnLoadCode().first, "x = 1\n");
    EXPECT_EQ(full->getOnLoadCode().second, "@/full/full.qvmod:15:[@onLoad]");
    EXPECT_EQ(full->getOnUnloadCode().first, "x = 2");
    EXPECT_EQ(full->getOnUnloadCode().second, "@/full/full.qvmod:17:[@onUnload]");

    // A null node takes the default like a missing key.
    const ModulePtr bare = discover("bare");
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->getName(), "bare");
    EXPECT_EQ(bare->getDescription(), "none");
    EXPECT_EQ(bare->getVersion(), "none");
    EXPECT_TRUE(bare->isEnabled());
    EXPECT_FALSE(bare->isAutoLoad());
    EXPECT_TRUE(bare->isReloadable());
    EXPECT_FALSE(bare->isSandboxed());
    // The default is a large number because lower priorities load first: a module that states no
    // priority comes behind those that give a small one.
    EXPECT_EQ(bare->getAutoLoadPriority(), 9999);
    EXPECT_TRUE(bare->getOnLoadCode().first.empty());
}

TEST_F(ModuleDescriptorTest, DeviceEntries)
{
    // Seven entries give five devices. Empty pieces between colons are skipped, so "" and ":"
    // yield nothing and ":console:windows" reads as console and windows. A third piece such as
    // "extra" is ignored.
    writeModule("dev",
        "  devices:\n"
        "    - desktop:linux\n"
        "    - mobile\n"
        "    - toaster:linux\n"
        "    - \"\"\n"
        "    - \":\"\n"
        "    - \":console:windows\"\n"
        "    - desktop:linux:extra\n");
    const ModulePtr module = discover("dev");
    ASSERT_TRUE(module);
    // An unknown type becomes None but keeps its system, a missing system becomes None, and the
    // repeated desktop and linux pair is kept twice.
    const std::vector<Device> expected {
        { DeviceType::Desktop, OperatingSystem::Linux },
        { DeviceType::Mobile, OperatingSystem::None },
        { DeviceType::None, OperatingSystem::Linux },
        { DeviceType::Console, OperatingSystem::Windows },
        { DeviceType::Desktop, OperatingSystem::Linux },
    };
    EXPECT_EQ(module->getSupportedDevices(), expected);

    // None in a listed device matches whatever the queried one holds. Desktop on Windows still
    // fails: the entry without a type asks for Linux, and the entry without a system asks for
    // Mobile.
    const struct
    {
        Device device;
        bool supported;
    } cases[] = {
        { { DeviceType::Desktop, OperatingSystem::Linux }, true },
        { { DeviceType::Mobile, OperatingSystem::Android }, true }, // no system given: any
        { { DeviceType::Browser, OperatingSystem::Linux }, true }, // unknown type: any
        { { DeviceType::Desktop, OperatingSystem::Windows }, false },
        { { DeviceType::Console, OperatingSystem::Windows }, true },
    };
    for (const auto& c : cases)
        EXPECT_EQ(module->hasSupportedDevice(c.device), c.supported) << static_cast<int>(c.device.type) << "/" << static_cast<int>(c.device.os);

    // Without a device list the answer is false, yet modules without one do load in the tests
    // below. A caller must therefore treat an empty list as "no restriction" before asking.
    writeModule("nodev", "");
    EXPECT_FALSE(discover("nodev")->hasSupportedDevice({ DeviceType::Desktop, OperatingSystem::Linux }));
}

TEST_F(ModuleDescriptorTest, ScriptPathsAndWildcards)
{
    // The files are created out of order and next to a text file, so the expected result shows
    // that a wildcard sorts its matches, goes into subfolders and takes Lua scripts alone.
    write("lib/ext/b.lua", "");
    write("lib/ext/a.lua", "");
    write("lib/ext/deep/c.lua", "");
    write("lib/ext/notes.txt", "");
    writeModule("lib",
        "  scripts:\n"
        "    - first.lua\n"
        "    - ext/b\n"
        "    - ext/*\n"
        "    - /other/abs.lua\n"
        "    - ext/*.lua\n"
        "    - ext/a\n"
        "    - v1.2/file.name.lua\n");
    const ModulePtr module = discover("lib");
    ASSERT_TRUE(module);
    EXPECT_THAT(module->getScripts(),
        ElementsAre("/lib/first", "/lib/ext/b", "/lib/ext/a", "/lib/ext/deep/c", "/other/abs", "/lib/ext/a", "/lib/v1.2/file.name"));
}

TEST_F(ModuleDescriptorTest, ReadingTwiceAppendsToTheLists)
{
    writeModule("twice", "  dependencies: [ a ]\n  devices: [ mobile ]\n  scripts: [ s ]\n  load-later: [ l ]\n");
    const ModulePtr module = discover("twice");
    ASSERT_TRUE(module);
    // The second read fills the same object instead of making a new one, so pointers held
    // elsewhere stay valid. The price is that lists grow: one dependency "a" becomes two.
    ASSERT_EQ(discover("twice"), module);
    EXPECT_THAT(module->getDependencies(), ElementsAre("a", "a"));
    EXPECT_THAT(module->getScripts(), ElementsAre("/twice/s", "/twice/s"));
    EXPECT_THAT(module->getLoadLaterModules(), ElementsAre("l", "l"));
    EXPECT_EQ(module->getSupportedDevices().size(), 2u);
    EXPECT_EQ(g_modules.getModules().size(), 1u);
}

// A list key written with a value has no entries: the descriptor is refused, with an error naming the
// key and the module, and the same value written as a list is read.
TEST_F(ModuleDescriptorTest, AListKeyWrittenWithAValueRefusesTheDescriptor)
{
    const struct
    {
        std::string key;
        std::string value;
        std::string entries;
    } cases[] = {
        { "devices", "mobile", "device names" },
        { "dependencies", "corelib", "module names" },
        { "scripts", "scalar", "script paths" },
        { "load-later", "listed", "module names" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        // A name per key, such as "as_value_devices", keeps the cases apart in the registry, so
        // the lookup below cannot find a module registered by an earlier case.
        const std::string name = "as_value_" + c.key;
        // The value is passed as a script name too, so the "scripts" case has its file and the
        // refusal can come from nothing but the form of the value.
        writeModule(name, "  " + c.key + ": " + c.value + "\n", { c.value });
        LogCapture log;
        EXPECT_FALSE(discover(name));
        EXPECT_EQ(log.count(Fw::LogError, "Unable to discover module from file '/" + name + "/" + name + ".qvmod'"), 1u);
        EXPECT_EQ(log.count(Fw::LogError, c.key + " of module '" + name + "' must be a list of " + c.entries), 1u);
        EXPECT_FALSE(g_modules.getModule(name));

        // Overwrites the same descriptor in list form. The earlier refusal must leave nothing
        // behind that would stop this second read.
        writeModule(name, "  " + c.key + ": [ " + c.value + " ]\n", { c.value });
        EXPECT_TRUE(discover(name));
    }
    // An empty list is still a list, so it is accepted where a bare value is refused.
    writeModule("empty_lists", "  devices: []\n  dependencies: []\n  scripts: []\n  load-later: []\n");
    EXPECT_TRUE(discover("empty_lists"));
}

// ---------------------------------------------------------------- loading

TEST_F(ModuleLoadTest, LoadsDependenciesFirstInsideTheirSandboxes)
{
    // The script records which module counts as current while it runs, and sets a global that app
    // needs. If base ran after app, baseValue would be nil and the addition in app.lua would fail.
    write("base/base.lua",
        "table.insert(events, 'base:' .. tostring(g_current))\n"
        "baseValue = 1\n");
    writeModule("base", "  scripts: [ base ]\n");
    write("app/app.lua",
        "table.insert(events, 'app:' .. tostring(g_current))\n"
        "appValue = baseValue + 1\n");
    writeModule("app",
        "  sandboxed: true\n"
        "  dependencies: [ base ]\n"
        "  scripts: [ app ]\n"
        "  @onLoad: table.insert(events, 'onLoad:' .. appValue)\n");
    const ModulePtr base = discover("base");
    const ModulePtr app = discover("app");
    ASSERT_TRUE(base && app);

    // Scripts see the module whose load is under way.
    g_lua.bindGlobalFunction("currentModule", [] {
        const ModulePtr module = g_modules.getCurrentModule();
        return module ? module->getName() : std::string("none");
    });
    // g_current is not stored in _G, so a read of it falls through to this function and asks the
    // registry afresh at that moment. The sandboxed script reaches it as well, since names missing
    // from a sandbox are looked up in _G.
    run("setmetatable(_G, { __index = function(t, k) if k == 'g_current' then return currentModule() end end })");

    // One call is enough: app's load pulls in base first, then runs app's scripts and finally its
    // load code, which sees appValue as 1 + 1 = 2.
    EXPECT_TRUE(app->load());
    EXPECT_TRUE(base->isLoaded());
    EXPECT_TRUE(app->isLoaded());
    // The nested load empties the slot, so the outer module's own scripts see none.
    EXPECT_EQ(events(), "base:base app:none onLoad:2");
    EXPECT_FALSE(g_modules.getCurrentModule());

    // A plain module writes the globals; a sandboxed one its sandbox, which is also its package.loaded entry.
    EXPECT_EQ(eval<int>("baseValue"), 1);
    // rawget goes past the __index function installed above and looks at what is really stored in
    // _G.
    EXPECT_TRUE(eval<bool>("rawget(_G, 'appValue') == nil"));
    // getSandbox leaves its table on the Lua stack and setGlobal takes it from there, so the two
    // calls must stay paired.
    app->getSandbox(&g_lua);
    g_lua.setGlobal("appSandbox");
    base->getSandbox(&g_lua);
    g_lua.setGlobal("baseSandbox");
    EXPECT_EQ(eval<int>("appSandbox.appValue"), 2);
    EXPECT_TRUE(eval<bool>("package.loaded.app == appSandbox and package.loaded.base == baseSandbox"));
    // getfenv(0) is the global environment of the running thread. The load has to put it back, or
    // later code would write into a module's sandbox.
    EXPECT_TRUE(eval<bool>("getfenv(0) == _G"));

    // A module moves to the front once it has loaded. base finished first and app after it, so app
    // leads although it was discovered second.
    EXPECT_THAT(moduleOrder(), ElementsAre("app", "base"));
}

TEST_F(ModuleLoadTest, LoadedDisabledAndForeignModulesAnswerTrueWithoutRunning)
{
    // "off" is barred by its enabled flag and "phone" by its device list, which assumes that the
    // tests do not run on a mobile device. Both have a script that would show up in the trace if
    // it ran.
    writeModule("off", "  enabled: false\n  scripts: [ off ]\n", { "off" });
    writeModule("phone", "  devices: [ mobile ]\n  scripts: [ phone ]\n", { "phone" });
    writeModule("user", "  dependencies: [ off, phone ]\n  scripts: [ user ]\n", { "user" });
    discover("off");
    discover("phone");
    const ModulePtr user = discover("user");

    // True here means "nothing went wrong", not "is loaded"; callers that need the difference must
    // ask isLoaded.
    EXPECT_TRUE(g_modules.getModule("off")->load());
    EXPECT_TRUE(g_modules.getModule("phone")->load());
    EXPECT_FALSE(g_modules.getModule("off")->isLoaded());
    EXPECT_FALSE(g_modules.getModule("phone")->isLoaded());

    // Dependencies that are disabled or meant for another device do not block the module built on
    // them. The second load returns true without running the script again, hence a single "user"
    // in the trace.
    EXPECT_TRUE(user->load());
    EXPECT_TRUE(user->isLoaded());
    EXPECT_TRUE(user->load());
    EXPECT_EQ(events(), "user");
}

TEST_F(ModuleLoadTest, FailingScriptLeavesTheModuleUnloaded)
{
    // Script two records itself before it raises, so the trace tells a script that failed midway
    // from one that was not reached, as three is here.
    write("broken/one.lua", "table.insert(events, 'one')\n");
    write("broken/two.lua", "table.insert(events, 'two')\nif fail then error('boom') end\n");
    write("broken/three.lua", "table.insert(events, 'three')\n");
    writeModule("broken", "  sandboxed: true\n  scripts: [ one, two, three ]\n");
    const ModulePtr module = discover("broken");

    // The switch is a plain global, which the sandboxed script can read. Clearing it later lets
    // the same module succeed without rewriting a file.
    run("fail = true");
    LogCapture log;
    EXPECT_FALSE(module->load());
    EXPECT_FALSE(module->isLoaded());
    EXPECT_EQ(events(), "one two");
    // A failed load must not leave an entry in package.loaded, or Lua's require would take the
    // module as present.
    EXPECT_TRUE(eval<bool>("package.loaded.broken == nil"));
    EXPECT_TRUE(eval<bool>("getfenv(0) == _G"));
    EXPECT_EQ(log.count(Fw::LogError, "Unable to load module 'broken': "), 1u);
    EXPECT_EQ(log.count(Fw::LogError, "boom"), 2u); // the engine's line and the module's
    EXPECT_EQ(log.count(Fw::LogError, "stack traceback"), 1u); // the module's line only names the error
    EXPECT_FALSE(g_modules.getCurrentModule());

    // The retry starts over from the first script and does not resume at the failed one: "one two"
    // from the first attempt is followed by "one two three".
    run("fail = false");
    EXPECT_TRUE(module->load());
    EXPECT_EQ(events(), "one two one two three");
}

TEST_F(ModuleLoadTest, MissingScriptAndFailingLoadCodeFail)
{
    // Discovery does not check that a listed script exists, so the missing file comes to light in
    // load.
    writeModule("noscript", "  scripts: [ absent ]\n");
    writeModule("badcode", "  @onLoad: error('from onLoad')\n");
    LogCapture log;
    EXPECT_FALSE(discover("noscript")->load());
    EXPECT_FALSE(discover("badcode")->load());
    EXPECT_EQ(log.count(Fw::LogError, "Unable to load module 'noscript': "), 1u);
    EXPECT_EQ(log.count(Fw::LogError, "Unable to load module 'badcode': "), 1u);
    // At least one, since the engine may log the message as well as the module.
    EXPECT_GE(log.count(Fw::LogError, "from onLoad"), 1u);
}

TEST_F(ModuleLoadTest, DependencyFailures)
{
    // Dependencies are plain names in the descriptor and are resolved at load, so "orphan" and the
    // rings can all be discovered without complaint.
    writeModule("self", "  dependencies: [ self ]\n");
    writeModule("orphan", "  dependencies: [ ghost ]\n");
    writeModule("ring1", "  dependencies: [ ring2 ]\n");
    writeModule("ring2", "  dependencies: [ ring1 ]\n");
    writeModule("bad", "  scripts: [ absent ]\n");
    writeModule("chain", "  dependencies: [ bad ]\n");
    // top needs mid; mid and side need each other: the cycle does not pass through top.
    writeModule("top", "  dependencies: [ mid ]\n");
    writeModule("mid", "  dependencies: [ side ]\n");
    writeModule("side", "  dependencies: [ mid ]\n");
    // A ring of three: only a walk through the whole chain sees tri1 again.
    writeModule("tri1", "  dependencies: [ tri2 ]\n");
    writeModule("tri2", "  dependencies: [ tri3 ]\n");
    writeModule("tri3", "  dependencies: [ tri1 ]\n");
    for (const char* name : { "self", "orphan", "ring1", "ring2", "bad", "chain", "top", "mid", "side", "tri1", "tri2", "tri3" })
        ASSERT_TRUE(discover(name)) << name;

    // Lines are listed in the order they are logged, the innermost failure first: for "top", mid
    // refuses side, and then top reports that mid has failed. The rings give one line because the
    // cycle is found before the dependency is loaded.
    const struct
    {
        const char* module;
        std::vector<std::string> lines;
    } cases[] = {
        { "self", { "Unable to load module 'self': cannot depend on itself" } },
        { "orphan", { "Unable to load module 'orphan': dependency 'ghost' was not found" } },
        { "ring1", { "Unable to load module 'ring1': dependency 'ring2' is recursively depending on itself" } },
        { "tri1", { "Unable to load module 'tri1': dependency 'tri2' is recursively depending on itself" } },
        { "chain", { "Unable to load module 'bad': ", "Unable to load module 'chain': dependency 'bad' has failed to load" } },
        { "top",
            { "Unable to load module 'mid': dependency 'side' is recursively depending on itself",
                "Unable to load module 'top': dependency 'mid' has failed to load" } },
    };
    for (const auto& c : cases) {
        // A fresh capture per case keeps lines of earlier cases out of the count.
        LogCapture log;
        EXPECT_FALSE(g_modules.getModule(c.module)->load()) << c.module;
        EXPECT_FALSE(g_modules.getModule(c.module)->isLoaded()) << c.module;
        const auto lines = log.lines(Fw::LogError);
        std::vector<std::string> moduleLines;
        // Other error lines, such as the engine's own about a missing script, are dropped so that
        // the count covers the modules' reports alone.
        for (const auto& line : lines) {
            if (line.starts_with("Unable to load module")) moduleLines.push_back(line);
        }
        // This must be an assertion that ends the test, because the loop below indexes moduleLines
        // by the expected count.
        ASSERT_EQ(moduleLines.size(), c.lines.size()) << c.module;
        for (size_t i = 0; i < c.lines.size(); ++i)
            EXPECT_THAT(moduleLines[i], HasSubstr(c.lines[i])) << c.module;
    }
    EXPECT_TRUE(eval<bool>("package.loaded.self == nil and package.loaded.top == nil"));
}

TEST_F(ModuleLoadTest, HasDependencyFollowsChainsAndEndsOnCycles)
{
    // The graph is a to b, b to c and c back to b, with one name that has no module. A recursive
    // search must step over that name and remember where it has been.
    writeModule("a", "  dependencies: [ b, missing ]\n");
    writeModule("b", "  dependencies: [ c ]\n");
    writeModule("c", "  dependencies: [ b ]\n");
    for (const char* name : { "a", "b", "c" })
        discover(name);
    const ModulePtr a = g_modules.getModule("a");
    EXPECT_TRUE(a->hasDependency("b", false));
    EXPECT_FALSE(a->hasDependency("c", false));
    EXPECT_TRUE(a->hasDependency("c", true));
    // The search for "z" has to visit the whole graph, so it would not end if b and c were
    // followed round and round.
    EXPECT_FALSE(a->hasDependency("z", true));
    // A module in a cycle counts as depending on itself, which is what load relies on to refuse
    // rings.
    EXPECT_TRUE(g_modules.getModule("b")->hasDependency("b", true));
}

TEST_F(ModuleLoadTest, LoadLaterModules)
{
    // load-later modules follow the module's own scripts, unlike dependencies. An unknown name is
    // logged as an error but does not make the load fail.
    writeModule("main", "  load-later: [ later, nowhere ]\n  scripts: [ main ]\n", { "main" });
    writeModule("later", "  scripts: [ later ]\n", { "later" });
    const ModulePtr main = discover("main");
    discover("later");

    LogCapture log;
    EXPECT_TRUE(main->load());
    EXPECT_EQ(events(), "main later");
    EXPECT_TRUE(g_modules.getModule("later")->isLoaded());
    EXPECT_EQ(log.count(Fw::LogError, "Unable to find module 'nowhere' required by 'main'"), 1u);
}

// ---------------------------------------------------------------- unloading

TEST_F(ModuleLoadTest, UnloadRunsItsCodeInTheSandboxAndEmptiesIt)
{
    // The unload code reads a value that the load code stored in the sandbox. If the sandbox were
    // emptied first, kept would be nil and the concatenation would raise an error.
    writeModule("sand",
        "  sandboxed: true\n"
        "  @onLoad: kept = 'value'\n"
        "  @onUnload: table.insert(events, 'unload:' .. kept)\n");
    writeModule("other", "  scripts: [ other ]\n", { "other" });
    const ModulePtr module = discover("sand");
    const ModulePtr other = discover("other");
    ASSERT_TRUE(module->load());
    ASSERT_TRUE(other->load());
    // Keeping the table in a global lets the test look into it after the module has let go of it.
    module->getSandbox(&g_lua);
    g_lua.setGlobal("sandbox");
    // Loading "other" second puts "sand" at the back, so the same check after the unload shows
    // that unloading does not move a module.
    EXPECT_THAT(moduleOrder(), ElementsAre("other", "sand"));

    module->unload();
    EXPECT_FALSE(module->isLoaded());
    EXPECT_EQ(events(), "other unload:value");
    EXPECT_TRUE(eval<bool>("next(sandbox) == nil and package.loaded.sand == nil"));
    EXPECT_TRUE(eval<bool>("rawget(_G, 'kept') == nil and getfenv(0) == _G"));
    EXPECT_THAT(moduleOrder(), ElementsAre("other", "sand"));

    // The same table fills again on the next load.
    ASSERT_TRUE(module->reload());
    // Scripts that kept a reference to the sandbox see the new contents, because reload refills
    // the table and does not replace it. Unlike unloading, it moves the module to the front.
    EXPECT_TRUE(eval<bool>("sandbox.kept == 'value' and package.loaded.sand == sandbox"));
    EXPECT_THAT(moduleOrder(), ElementsAre("sand", "other"));
}

TEST_F(ModuleLoadTest, FailingUnloadCodeStillUnloads)
{
    writeModule("first", "  sandboxed: true\n  @onLoad: x = 1\n  @onUnload: error('cannot leave')\n");
    writeModule("second", "");
    const ModulePtr module = discover("first");
    const ModulePtr second = discover("second");
    ASSERT_TRUE(module->load());
    ASSERT_TRUE(second->load());
    module->getSandbox(&g_lua);
    g_lua.setGlobal("sandbox");

    LogCapture log;
    // The error is logged and does not reach the caller. Emptying the sandbox, dropping the
    // package.loaded entry and restoring the environment must all happen in spite of it.
    module->unload();
    EXPECT_FALSE(module->isLoaded());
    EXPECT_EQ(log.count(Fw::LogError, "Unable to unload module 'first': "), 1u);
    EXPECT_TRUE(eval<bool>("next(sandbox) == nil and package.loaded.first == nil and getfenv(0) == _G"));
    EXPECT_THAT(moduleOrder(), ElementsAre("second", "first"));

    module->unload(); // not loaded: nothing runs
    // Still two lines, both from the first call, which shows that the second one did not run the
    // unload code.
    EXPECT_EQ(log.count(Fw::LogError, "cannot leave"), 2u);
}

TEST_F(ModuleLoadTest, ReloadAndUnloadChecks)
{
    writeModule("lib", "");
    writeModule("app", "  dependencies: [ lib ]\n");
    writeModule("fixed", "  reloadable: false\n");
    const ModulePtr lib = discover("lib");
    const ModulePtr app = discover("app");
    const ModulePtr fixed = discover("fixed");

    // Before anything is loaded, a reload is allowed but an unload is not, since there is nothing
    // to unload.
    EXPECT_TRUE(lib->canReload());
    EXPECT_FALSE(lib->canUnload());
    EXPECT_FALSE(fixed->canReload());

    ASSERT_TRUE(app->load());
    ASSERT_TRUE(fixed->load());
    // Loading app has loaded lib too. While a loaded module depends on it, lib may be neither
    // unloaded nor reloaded.
    EXPECT_TRUE(lib->isDependent());
    EXPECT_FALSE(lib->canReload());
    EXPECT_FALSE(lib->canUnload());
    EXPECT_TRUE(app->canUnload());
    // A module that is not reloadable cannot be unloaded either, even with nothing depending on
    // it.
    EXPECT_FALSE(fixed->canUnload());

    // Scripts read the descriptor's flag under the misspelt name, apart from whether a reload may run now.
    scriptapi::registerModuleClass();
    g_lua.pushObject(lib);
    g_lua.setGlobal("lib");
    // The flag is true while canReload is false, because app still holds lib. The last part reads
    // a field without calling it and gets nil: that spelling is not bound, so scripts have to use
    // the other one.
    EXPECT_EQ(eval<std::string>("tostring(lib:isReloadble()) .. ' ' .. tostring(lib:canReload()) .. ' ' .. tostring(lib.isReloadable)"),
              "true false nil");
    // The sandbox getter pushes its own results: without a module it answers nothing.
    EXPECT_EQ(eval<int>("select('#', Module.getSandbox(nil))"), 0);

    // What counts is whether the dependent is loaded, not that its descriptor names lib.
    app->unload();
    EXPECT_FALSE(lib->isDependent());
    EXPECT_TRUE(lib->canUnload());
}

} // namespace
