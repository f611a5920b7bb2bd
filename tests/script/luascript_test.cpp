/*
 * Exercises script loading: how names are resolved, what a chunk knows about its own file, how
 * load and run failures reach the caller, and how sandboxes and text snippets behave. The search
 * path over the test scripts is set once for the suite, while the base fixture creates and ends
 * the Lua state around each test, so globals do not carry over. Tests set globals through run or a
 * script, read them back with eval, and in several cases finish by requiring an empty Lua stack.
 */
#include "luatestfixture.h"
#include "resources/resourcemanager.h"

class LuaScriptTest : public LuaTest
{
protected:
    static void SetUpTestSuite()
    {
        g_resources.init(nullptr);
        ASSERT_TRUE(g_resources.addSearchPath(VANTOREL_TEST_DATA "/script"));
    }

    static void TearDownTestSuite() { g_resources.terminate(); }

    void SetUp() override
    {
        // The base call creates the Lua state, so it has to come before the binding, which is
        // registered in that state.
        LuaTest::SetUp();
        g_lua.bindGlobalFunction("currentSourcePath", [] { return g_lua.getCurrentSourcePath(0); });
    }
};

TEST_F(LuaScriptTest, ScriptsLoadRelativeToTheRunningScript)
{
    g_lua.runScript("/a/b/main");
    EXPECT_EQ(eval<std::string>("trace"), "main;helper;top;");
    EXPECT_EQ(eval<int>("moduleValue"), 42);
    EXPECT_EQ(eval<std::string>("sourcePath"), "/a/b");
    EXPECT_EQ(eval<std::string>("package.loaded.module.from"), "/a/b");
    EXPECT_EQ(g_lua.getTop(), 0);

    // outside any script a relative name starts at the root
    g_lua.runScript("a/top.lua");
    // The state is the same as in the first run, so trace keeps its old text and this run only
    // adds one more "top;".
    EXPECT_EQ(eval<std::string>("trace"), "main;helper;top;top;");
}

TEST_F(LuaScriptTest, LoadfileReturnsTheChunkWithItsFileName)
{
    run("chunk = loadfile('/a/top')");
    EXPECT_TRUE(eval<bool>("type(chunk) == 'function'"));
    EXPECT_EQ(eval<std::string>("debug.getinfo(chunk, 'S').source"), "@/a/top.lua");
    g_lua.getGlobal("chunk");
    EXPECT_EQ(g_lua.functionSourcePath(), "/a");
}

TEST_F(LuaScriptTest, DofilesRunsTheMatchingScriptsOfADirectory)
{
    struct Case
    {
        const char* call;
        const char* ran;
    };
    // The filter '_x' drops one, and passing true adds four_x. Each string also fixes the order of
    // the runs, which is alphabetical and not numeric: three_x comes before two_x.
    const Case cases[] = {
        {"dofiles('/files', false, '_x')", "three_x;two_x;"},
        {"dofiles('/files')", "one;three_x;two_x;"},
        {"dofiles('/files', true, '_x')", "four_x;three_x;two_x;"},
    };
    for (const Case& c : cases) {
        // Clearing ran in the same chunk as the call keeps one case's scripts out of the next
        // case's result.
        run(std::string("ran = ''; ") + c.call);
        EXPECT_EQ(eval<std::string>("ran"), c.ran) << c.call;
    }
}

TEST_F(LuaScriptTest, LoadFailuresAreScriptErrors)
{
    struct Case
    {
        const char* call;
        const char* error;
    };
    const Case cases[] = {
        {"dofile('/missing')", "/missing.lua"},
        {"dofile('/broken')", "broken.lua:1:"},
        {"loadfile('/broken')", "broken.lua:1:"},
        {"require('nonexistent_module')", "nonexistent_module.lua"},
        {"dofile('/failing')", "failed on purpose"},
    };
    for (const Case& c : cases) {
        run(std::string("ok, err = pcall(function() return ") + c.call + " end)");
        // Stock loadfile reports a bad file by returning nil and a message, which would leave ok
        // true. Here the loadfile case has to raise, just as dofile does.
        EXPECT_FALSE(eval<bool>("ok")) << c.call;
        const auto error = eval<std::string>("err");
        EXPECT_NE(error.find(c.error), std::string::npos) << c.call << ": " << error;
    }
    EXPECT_EQ(g_lua.getTop(), 0);
}

TEST_F(LuaScriptTest, NativeLoadErrorsThrowAndSafeRunLogs)
{
    try {
        g_lua.runScript("/failing");
        FAIL() << "no exception";
    } catch (const LuaException& e) {
        const std::string what = e.what();
        EXPECT_TRUE(what.starts_with("LUA ERROR:\n")) << what;
        EXPECT_NE(what.find("/failing.lua:2: failed on purpose"), std::string::npos) << what;
        EXPECT_NE(what.find("in function 'inner'"), std::string::npos) << what;
    }
    EXPECT_THROW(g_lua.loadScript("/broken"), LuaException);

    LogCapture log;
    EXPECT_FALSE(g_lua.safeRunScript("/missing"));
    EXPECT_FALSE(g_lua.safeRunScript("/broken"));
    run("trace = ''");
    EXPECT_TRUE(g_lua.safeRunScript("/a/top"));
    EXPECT_EQ(log.count(Fw::LogError, "Failed to load script '/missing': unable to open file '/missing.lua'"), 1u);
    EXPECT_EQ(log.count(Fw::LogError, "Failed to load script '/broken': LUA ERROR: "), 1u);
    EXPECT_EQ(g_lua.getTop(), 0);
}

TEST_F(LuaScriptTest, FunctionsAndExpressionsFromText)
{
    g_lua.loadFunction("return 1");
    g_lua.pushNil();
    EXPECT_EQ(g_lua.safeCall(1, 1), 1);
    EXPECT_EQ(g_lua.popInteger(), 1);

    g_lua.loadFunction("function(a, b) return a * b end");
    g_lua.pushInteger(6);
    g_lua.pushInteger(7);
    g_lua.safeCall(2, 1);
    EXPECT_EQ(g_lua.popInteger(), 42);

    g_lua.loadFunction("return self.value");
    // The loaded function is already on the stack, so this run must leave the stack as it found
    // it; holder then lands directly above the function as its one argument, self.
    run("holder = { value = 'v' }");
    g_lua.getGlobal("holder");
    g_lua.safeCall(1, 1);
    EXPECT_EQ(g_lua.popString(), "v");

    g_lua.loadFunction("");
    EXPECT_TRUE(g_lua.isNil());
    g_lua.pop();

    EXPECT_EQ(eval<int>("1+2"), 3);
    g_lua.evaluateExpression("", "=test");
    EXPECT_TRUE(g_lua.isNil());
    g_lua.pop();

    EXPECT_THROW(g_lua.loadFunction("return +"), LuaException);
    EXPECT_THROW(g_lua.evaluateExpression("nil + 1"), LuaException);
    EXPECT_TRUE(eval<bool>("__func == nil and __exp == nil"));
    EXPECT_EQ(g_lua.getTop(), 0);
}

TEST_F(LuaScriptTest, SandboxKeepsModuleGlobalsOutOfTheGlobalTable)
{
    const int sandbox = g_lua.newSandboxEnv();
    g_lua.setGlobalEnvironment(sandbox);
    run("x = 1; seesPrint = print ~= nil");
    g_lua.runScript("/sandboxed");
    // The global table has to be back before the checks: with the sandbox still in force, eval
    // would find x there and the first check would fail.
    g_lua.setGlobalEnvironment(g_lua.getGlobalEnvironment());

    EXPECT_TRUE(eval<bool>("x == nil and seesPrint == nil and sandboxed == nil"));
    g_lua.getRef(sandbox);
    g_lua.getField("x");
    // Each push moves the sandbox table one slot down, hence -2 here and -3 next. The pops run in
    // reverse order: sandboxed, seesPrint, then x, and the last pop removes the table itself.
    g_lua.getField("seesPrint", -2);
    g_lua.getField("sandboxed", -3);
    EXPECT_TRUE(g_lua.popBoolean());
    EXPECT_TRUE(g_lua.popBoolean());
    EXPECT_EQ(g_lua.popInteger(), 1);
    g_lua.pop();
    g_lua.unref(sandbox);
}

TEST_F(LuaScriptTest, SourceQueries)
{
    EXPECT_EQ(g_lua.getSource(0), ":0");
    g_lua.bindGlobalFunction("where", [] { return g_lua.getSource(1); });
    g_lua.runBuffer("\n\nwhereResult = where()", "@/dir/file.lua");
    EXPECT_EQ(eval<std::string>("whereResult"), "/dir/file.lua:3");
    g_lua.runBuffer("rootPath = currentSourcePath()", "@/file.lua");
    EXPECT_EQ(eval<std::string>("rootPath"), "");
    // Only file chunks ("@") have a path; a ':' in it cuts the path there.
    const std::pair<const char*, const char*> chunks[] = {{"=inline", ""}, {"=/not/a/file.lua", ""}, {"@/dir:x/file.lua", "/dir"}};
    for (const auto& [chunk, path] : chunks) {
        g_lua.runBuffer("chunkPath = currentSourcePath()", chunk);
        EXPECT_EQ(eval<std::string>("chunkPath"), path) << chunk;
    }
}
