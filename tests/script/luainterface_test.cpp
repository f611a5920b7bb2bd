/*
 * Drives g_lua, the interface shared by all these tests, with small scripts and checks stack
 * balance, garbage collection, signal calls, error reporting, thread ownership and value
 * conversion. A typical test sets up globals with run, makes one g_lua call, then reads the
 * outcome with eval or by popping it. Many end by expecting a stack height of 0, because a
 * leftover value would shift the positions later calls rely on. LogCapture collects the lines
 * logged while it is in scope, which is how failures that do not throw are observed. The last test
 * does without the fixture, as it opens and closes the Lua state itself.
 */
#include <stdexcept>
#include <thread>

#include "luatestfixture.h"

using LuaInterfaceTest = LuaTest;

TEST_F(LuaInterfaceTest, StateHasTheEngineLoadersAndFileFunctions)
{
    // Lua 5.1 starts with four entries in package.loaders, so 5 means one was added, and the fifth
    // is checked below.
    EXPECT_EQ(eval<int>("#package.loaders"), 5);
    for (const char* name : {"package.loaders[5]", "dofile", "dofiles", "loadfile"}) {
        // A chunk name starting with "=" is shown in messages as it stands, without the [string
        // "..."] wrapping.
        g_lua.evaluateExpression(name, "=test");
        EXPECT_TRUE(g_lua.isCFunction()) << name;
        g_lua.pop();
    }
    EXPECT_EQ(g_lua.getTop(), 0);
}

TEST_F(LuaInterfaceTest, WeakReferenceDoesNotKeepItsValueAlive)
{
    // The global is a strong reference, so this function must survive the collection below.
    run("kept = function() end");
    g_lua.getGlobal("kept");
    const int keptId = g_lua.weakRef();
    g_lua.loadFunction("return 1");
    // weakRef has to take the function off the stack; left there, the stack itself would keep it
    // alive and the nil check below would fail.
    const int droppedId = g_lua.weakRef();
    EXPECT_EQ(droppedId, keptId + 1);

    g_lua.collectGarbage();

    g_lua.getWeakRef(droppedId);
    EXPECT_TRUE(g_lua.isNil());
    g_lua.getWeakRef(keptId);
    EXPECT_TRUE(g_lua.isFunction());
    g_lua.pop(2);
}

TEST_F(LuaInterfaceTest, CollectionFreesWhatFinalizersReleaseAndDoesNotNest)
{
    // An object's fields table is released by its collect event, so what it holds goes in the following cycle.
    const int before = g_lua.getTotalFuncRefs();
    g_lua.pushCppFunction([](LuaInterface*) { return 0; });
    g_lua.setGlobal("held");
    g_lua.pushObject(std::make_shared<LuaObject>());
    g_lua.setGlobal("object");
    // Afterwards the native function is reachable only through the object's fields table, and the
    // object only from the garbage.
    run("object.held = held; held = nil; object = nil");
    EXPECT_EQ(g_lua.getTotalFuncRefs(), before + 1);
    // One call has to run more than one cycle: the first finalizes the object and releases its
    // table, a later one frees the closure the table held.
    g_lua.collectGarbage();
    EXPECT_EQ(g_lua.getTotalFuncRefs(), before);

    // A collection asked for by a finalizer during a collection does nothing.
    int freedInside = -1;
    g_lua.pushCppFunction([&freedInside](LuaInterface* lua) {
        // Leaves one dead closure, so a nested collection that did run would free something and
        // make the difference at least 1.
        lua->pushCppFunction([](LuaInterface*) { return 0; });
        lua->pop();
        const int count = lua->getTotalFuncRefs();
        lua->collectGarbage();
        freedInside = count - lua->getTotalFuncRefs();
        return 0;
    });
    g_lua.setGlobal("collectNow");
    // In Lua 5.1 __gc works on userdata and not on tables, hence newproxy. The proxy is local to
    // the chunk, so it is garbage once run returns.
    run("local p = newproxy(true); getmetatable(p).__gc = function() collectNow() end");
    g_lua.collectGarbage();
    EXPECT_EQ(freedInside, 0);
}

TEST_F(LuaInterfaceTest, GlobalFieldOfAMissingOrPlainGlobalIsNil)
{
    run("number = 5; t = { key = 'v' }");
    // One name holds a value that cannot be searched for a field, the other holds nothing. Either
    // way exactly one nil is pushed, so a caller can pop one value without asking which case it
    // was.
    for (const char* global : {"number", "missing"}) {
        g_lua.getGlobalField(global, "key");
        EXPECT_EQ(g_lua.getTop(), 1) << global;
        EXPECT_TRUE(g_lua.isNil()) << global;
        g_lua.pop();
    }
    g_lua.getGlobalField("t", "key");
    EXPECT_EQ(g_lua.popString(), "v");
    EXPECT_EQ(g_lua.getTop(), 0);
}

TEST_F(LuaInterfaceTest, ClearTableEmptiesTheSameTable)
{
    // The keys cover consecutive integers, a distant integer, strings and a boolean, so clearing
    // only the array part would leave some behind. The alias shows that the table is emptied in
    // place, not swapped for a new one.
    run("t = { 1, 2, 3, a = 1, b = 2, [10] = 'x', [true] = 1 }; alias = t");
    g_lua.getGlobal("t");
    g_lua.clearTable();
    g_lua.pop();
    EXPECT_TRUE(eval<bool>("next(t) == nil and rawequal(t, alias)"));
    EXPECT_EQ(g_lua.getTop(), 0);
}

TEST_F(LuaInterfaceTest, SignalCallHandlerTableStopsAtFirstTrue)
{
    struct Case
    {
        const char* handlers;
        bool handled;
        const char* called;
    };
    // A handler ends the walk only by returning true: in the first case 'b' never runs, while no
    // result or false lets the walk go on. The answer is true if some handler returned true.
    const Case cases[] = {
        {"{ function() calls = calls .. 'a'; return true end, function() calls = calls .. 'b' end }", true, "a"},
        {"{ function() calls = calls .. 'a' end, function() calls = calls .. 'b' end }", false, "ab"},
        {"{ function() calls = calls .. 'a'; return false end, function() calls = calls .. 'b'; return true end }", true, "ab"},
    };
    // The boolean is the one result whether one or all results are asked for.
    for (const int numRets : {1, -1}) {
        for (const Case& c : cases) {
            run("calls = ''");
            g_lua.evaluateExpression(c.handlers, "=test");
            // The callee goes on the stack first and its arguments above it; signalCall is told
            // how many arguments there are and removes them all.
            g_lua.pushInteger(7);
            EXPECT_EQ(g_lua.signalCall(1, numRets), 1) << numRets;
            EXPECT_EQ(g_lua.popBoolean(), c.handled) << c.handlers;
            EXPECT_EQ(eval<std::string>("calls"), c.called) << c.handlers;
            EXPECT_EQ(g_lua.getTop(), 0);
        }
    }
}

TEST_F(LuaInterfaceTest, SignalCallSkipsHandlersRemovedDuringTheWalk)
{
    // whichever runs first removes the other and makes the table grow
    run("calls = ''; handlers = {}; "
        "local function grow() for i = 1, 50 do handlers['n' .. i] = function() end end end; "
        "handlers.a = function() calls = calls .. 'x'; handlers.b = nil; grow() end; "
        "handlers.b = function() calls = calls .. 'x'; handlers.a = nil; grow() end");
    g_lua.getGlobal("handlers");
    g_lua.signalCall(0, 0);
    EXPECT_EQ(eval<std::string>("calls"), "x");
    EXPECT_EQ(g_lua.getTop(), 0);
}

TEST_F(LuaInterfaceTest, SignalCallFailuresAreLoggedAndAnswerNils)
{
    struct Case
    {
        const char* callee;
        const char* message;
        // The error lines in order: a script error with its traceback, then every failure as a failed call.
        std::vector<std::string> headings;
    };
    const std::string traceback = "Lua exception: ";
    const std::string failed = "Protected lua call failed: ";
    // Errors raised by script code give two lines, the first with a traceback. Failures that
    // signalCall finds itself, a callee that is no function or a surplus result, give one. In the
    // third case the good handler runs first and 5 fails after it.
    const Case cases[] = {
        {"function() error('boom') end", "boom", {traceback, failed}},
        {"{ function() error('boom') end }", "boom", {traceback, failed}},
        {"{ function() end, 5 }", "attempt to call a non function", {failed}},
        {"42", "attempt to call a non function value", {failed}},
        {"function() return 1, 2 end", "function call didn't return the expected number of results", {failed}},
        {"{ function() return true, 1 end }", "function call didn't return the expected number of results", {failed}},
    };
    for (const Case& c : cases) {
        LogCapture log;
        // A marker under the callee shows that clearing up after a failure removes the callee and
        // its argument but nothing below them.
        g_lua.pushString("below");
        g_lua.evaluateExpression(c.callee, "=test");
        g_lua.pushInteger(1);
        // A failed call still leaves the one result asked for, as nil, so callers can pop without
        // checking for failure.
        EXPECT_EQ(g_lua.signalCall(1, 1), 1) << c.callee;
        EXPECT_TRUE(g_lua.isNil()) << c.callee;
        g_lua.pop();
        EXPECT_EQ(g_lua.popString(), "below") << "stack below the call kept";
        EXPECT_EQ(g_lua.getTop(), 0);
        const auto errors = log.lines(Fw::LogError);
        // Must stop the test on a mismatch, since the loop below indexes headings by the number of
        // errors.
        ASSERT_EQ(errors.size(), c.headings.size()) << c.callee;
        for (size_t i = 0; i < errors.size(); ++i) {
            EXPECT_TRUE(errors[i].starts_with(c.headings[i])) << c.callee << ": " << errors[i];
            EXPECT_NE(errors[i].find(c.message), std::string::npos) << c.callee << ": " << errors[i];
        }
    }
}

TEST_F(LuaInterfaceTest, ScriptErrorInCallbackIsLoggedWithTraceback)
{
    // The index fails on a named local, so the name 'y' in the message shows that Lua's own error
    // text comes through unchanged.
    run("g_test = { onEvent = function(x) local y = nil; return y.field end }");
    LogCapture log;
    g_lua.callGlobalField("g_test", "onEvent", 1);
    EXPECT_EQ(g_lua.getTop(), 0);

    // With its traceback, then as a failed call.
    const auto errors = log.lines(Fw::LogError);
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_TRUE(errors[0].starts_with("Lua exception: "));
    EXPECT_NE(errors[0].find("attempt to index local 'y'"), std::string::npos);
    EXPECT_NE(errors[0].find("stack traceback:"), std::string::npos);
    EXPECT_TRUE(errors[1].starts_with("Protected lua call failed: "));
    EXPECT_NE(errors[1].find("attempt to index local 'y'"), std::string::npos);
}

TEST_F(LuaInterfaceTest, TracebacksStartAtTheScriptsOwnFrame)
{
    // Neither the error handler, the failing native function nor the traceback function itself
    // shows as a frame ahead of the script's.
    g_lua.registerGlobalFunction("nativeFails", [](LuaInterface*) -> int { throw stdext::exception("native failure"); });
    // Four ways to fail: error itself, a bad index, a native function that throws, and a missing
    // method on a string. The first and third have a native frame on top that must not appear.
    const char* const callbacks[] = {
        "function() error('raised') end",
        "function() local y = nil; return y.field end",
        "function() nativeFails() end",
        "function() local s = 'text'; s:missing() end",
    };
    for (const char* callback : callbacks) {
        run(std::string("g_test = { onEvent = ") + callback + " }");
        LogCapture log;
        g_lua.callGlobalField("g_test", "onEvent");
        const auto errors = log.lines(Fw::LogError);
        ASSERT_FALSE(errors.empty()) << callback;
        const size_t trace = errors[0].find("stack traceback:\n\t");
        ASSERT_NE(trace, std::string::npos) << errors[0];
        // The searched text is 18 characters long, 16 for "stack traceback:" plus a newline and a
        // tab, so trace + 18 is where the first frame starts. It has to begin with the script's
        // chunk name.
        EXPECT_EQ(errors[0].compare(trace + 18, 5, "test:"), 0) << errors[0];
        // Searching on from trace + 1 finds a second traceback, which would mean that an error
        // already carrying one had another appended.
        EXPECT_EQ(errors[0].find("stack traceback:", trace + 1), std::string::npos) << "one traceback: " << errors[0];
    }
}

TEST_F(LuaInterfaceTest, SafeCallFitsTheResultCount)
{
    struct Case
    {
        const char* function;
        int numRets;
        const char* expected; // the results left, as text, nil as "-"
    };
    // A count of zero or more is met exactly: surplus results are cut from the end and missing
    // ones filled with nil. -1 keeps whatever the function returned.
    const Case cases[] = {
        {"function() return 1, 2, 3 end", 2, "12"},
        {"function() end", 2, "--"},
        {"function() return 1, 2, 3 end", -1, "123"},
        {"function() return 1 end", 0, ""},
    };
    for (const Case& c : cases) {
        g_lua.evaluateExpression(c.function, "=test");
        const int rets = g_lua.safeCall(0, c.numRets);
        // The stack was empty before the call, so its height is the number of results, and the
        // returned count has to agree even when -1 was asked for.
        EXPECT_EQ(rets, g_lua.getTop()) << c.function;
        std::string results;
        for (int i = 1; i <= g_lua.getTop(); ++i)
            results += g_lua.isNil(i) ? "-" : g_lua.toString(i);
        EXPECT_EQ(results, c.expected) << c.function << " " << c.numRets;
        g_lua.setTop(0);
    }
}

TEST_F(LuaInterfaceTest, ExceptionMessages)
{
    // With -1 as the level no traceback is added, so the whole text can be compared.
    EXPECT_STREQ(LuaException("as it is", -1).what(), "LUA ERROR:\nas it is");
    // The first line, ahead of the traceback.
    const auto heading = [](const LuaException& e) {
        const std::string_view what = e.what();
        return std::string(what.substr(0, what.find('\n')));
    };
    EXPECT_EQ(heading(LuaBadNumberOfArgumentsException(2, 3)),
        "LUA ERROR: attempt to call a function with wrong number of arguments (expected 2, but got 3)");
    // -1 in either place leaves out the part in parentheses, which would otherwise print a
    // meaningless count.
    for (const auto& [expected, got] : {std::pair(-1, 3), std::pair(2, -1)})
        EXPECT_EQ(heading(LuaBadNumberOfArgumentsException(expected, got)),
            "LUA ERROR: attempt to call a function with wrong number of arguments")
            << expected << " " << got;
}

TEST_F(LuaInterfaceTest, NativeExceptionsBecomeCatchableScriptErrors)
{
    struct Case
    {
        const char* name;
        LuaCppFunction function;
        const char* prefix;
    };
    // One case for each kind of exception: the framework's own, any other std::exception, and a
    // thrown value that is neither. Each gets its own prefix.
    const Case cases[] = {
        {"throwsFramework", [](LuaInterface*) -> int { throw stdext::exception("bad thing x"); }, "C++ call failed: bad thing x"},
        {"throwsStd", [](LuaInterface*) -> int { throw std::runtime_error("std thing"); }, "C++ std::exception: std thing"},
        {"throwsOther", [](LuaInterface*) -> int { throw 5; }, "Unknown C++ exception"},
    };
    for (const Case& c : cases) {
        g_lua.registerGlobalFunction(c.name, c.function);
        run(std::string("ok, err = pcall(") + c.name + ", 1, 2)");
        EXPECT_FALSE(eval<bool>("ok"));
        const auto error = eval<std::string>("err");
        EXPECT_TRUE(error.starts_with(c.prefix)) << error;
        EXPECT_NE(error.find("stack traceback:"), std::string::npos) << error;
        // The depth has to come back to 0 although the function was left by an exception;
        // otherwise each failure would leave it one higher.
        EXPECT_EQ(g_lua.getCppCallbackDepth(), 0);
    }
    EXPECT_EQ(g_lua.getTop(), 0);
}

TEST_F(LuaInterfaceTest, ThrowErrorDependsOnWhetherLuaCalledIn)
{
    // With no Lua call on the way up, nothing could catch a Lua error, so a C++ exception is
    // thrown.
    EXPECT_THROW(g_lua.throwError("outside"), stdext::exception);

    g_lua.registerGlobalFunction("fails", [](LuaInterface* lua) -> int {
        lua->throwError("inside");
        return 0;
    });
    // The script receives the bare message, without the "C++ call failed: " prefix that an
    // escaping C++ exception gets.
    EXPECT_EQ(eval<std::string>("select(2, pcall(fails))"), "inside");
}

TEST_F(LuaInterfaceTest, CallsFromAnotherThreadAreRefusedWhileTheLogicThreadOwnsLua)
{
    run("calls = 0; g_test = { onEvent = function() calls = calls + 1 end }");
    // Makes this thread the owner of Lua; calls from other threads are refused from here on.
    g_luaThreadId = stdext::getThreadId();

    const auto object = std::make_shared<LuaObject>();
    g_lua.pushObject(object);
    g_lua.setGlobal("object");
    // The handlers exist on the object and on g_test, so a call that does nothing was refused and
    // did not merely miss its field.
    run("object.onEvent = function() calls = calls + 1 end");

    LogCapture log;
    // Refused calls answer with an empty value, 0 or "". The join comes before the checks, so the
    // log and the counter are final by then.
    std::thread([&object] {
        EXPECT_EQ(object->luaCallLuaField("onEvent"), 0);
        g_lua.callGlobalField("g_test", "onEvent");
        EXPECT_EQ(g_lua.callGlobalField<int>("g_test", "onEvent"), 0);
        EXPECT_EQ(g_lua.getCurrentSourcePath(), "");
    }).join();

    EXPECT_EQ(eval<int>("calls"), 0);
    // Two, because the plain and the typed form each warn once.
    EXPECT_EQ(log.count(Fw::LogWarning, "CallGlobalField(g_test, onEvent) is being called outside the context of the lua call."), 2u);
    EXPECT_EQ(log.count(Fw::LogWarning, "LuaCallLuaField(onEvent) is being called outside the context of the lua call."), 1u);
    EXPECT_EQ(log.count(Fw::LogWarning, "GetCurrentSourcePath is being called outside the context of the lua call."), 1u);

    // the owning thread itself may call
    g_lua.callGlobalField("g_test", "onEvent");
    EXPECT_EQ(eval<int>("calls"), 1);
}

TEST_F(LuaInterfaceTest, CallGlobalFieldConvertsArgumentsAndResult)
{
    run("g_test = { add = function(a, b) return a + b end, many = function() return 1, 2, 3 end }; g_number = 5");
    EXPECT_EQ(g_lua.callGlobalField<int>("g_test", "add", 2, 40), 42);
    // Of several results the last is the one converted: 1, 2, 3 gives 3.
    EXPECT_EQ(g_lua.callGlobalField<int>("g_test", "many"), 3);
    // A missing field, a missing global and a global that is no table all answer the default value
    // and leave the stack empty.
    EXPECT_EQ(g_lua.callGlobalField<int>("g_test", "missing"), 0);
    EXPECT_EQ(g_lua.callGlobalField<int>("g_missing", "add", 1, 2), 0);
    EXPECT_EQ(g_lua.callGlobalField<int>("g_number", "add", 1, 2), 0);
    EXPECT_EQ(g_lua.getTop(), 0);
}

// The typed forms convert the result or say that they cannot: no default stands in for a wrong value.
TEST_F(LuaInterfaceTest, TypedCallOfAResultThatDoesNotConvertThrows)
{
    // 'many' returns 1 and then a table. The last result is taken, so it must throw although the
    // first would convert.
    run("g_test = { table = function() return {} end, word = function() return 'abc' end, many = function() return 1, {} end }");
    for (const char* field : {"table", "word", "many"}) {
        LogCapture log;
        EXPECT_THROW(g_lua.callGlobalField<int>("g_test", field), LuaBadValueCastException) << field;
        EXPECT_TRUE(log.lines(Fw::LogError).empty()) << field;
        // The exception must not leave the result behind on the stack.
        EXPECT_EQ(g_lua.getTop(), 0) << field;
    }

    const auto object = std::make_shared<LuaObject>();
    g_lua.pushObject(object);
    g_lua.setGlobal("object");
    run("object.size = function() return 'wide' end; object.count = function() return 3 end");
    EXPECT_THROW(object->callLuaField<int>("size"), LuaBadValueCastException);
    EXPECT_EQ(g_lua.getTop(), 0);
    EXPECT_EQ(object->callLuaField<int>("count"), 3);
}

TEST_F(LuaInterfaceTest, HeldLuaFunctionIsWeakAndReportsExpiry)
{
    std::function<void(int)> callback;
    run("received = 0; keep = function(v) received = v end");
    g_lua.getGlobal("keep");
    // The cast turns the Lua function on top of the stack into a std::function that refers to it
    // weakly; the global 'keep' is what holds it.
    ASSERT_TRUE(luavalue_cast(-1, callback));
    g_lua.pop();

    callback(9);
    EXPECT_EQ(eval<int>("received"), 9);

    run("keep = nil");
    g_lua.collectGarbage();
    LogCapture log;
    // Calling the expired callback logs one error and returns, so received still holds 9 and no
    // exception reaches the caller.
    callback(10);
    EXPECT_EQ(eval<int>("received"), 9);
    EXPECT_EQ(log.count(Fw::LogError,
                  "Lua function callback failed: LUA ERROR: attempt to call an expired lua "
                  "function from C++,did you forget to hold a reference for that function?"),
        1u);
    EXPECT_EQ(g_lua.getTop(), 0);
}

TEST_F(LuaInterfaceTest, NativeFunctionsAreReleasedWithTheirClosures)
{
    const int before = g_lua.getTotalFuncRefs();
    for (int i = 0; i < 10; ++i) {
        g_lua.pushCppFunction([](LuaInterface*) { return 0; });
        g_lua.pop();
    }
    // Popping a closure releases nothing by itself: all ten native functions stay counted until
    // the collector frees their closures.
    EXPECT_EQ(g_lua.getTotalFuncRefs(), before + 10);
    g_lua.collectGarbage();
    EXPECT_EQ(g_lua.getTotalFuncRefs(), before);
}

TEST(LuaInterfaceLifeTest, ReferencesAfterTerminateAreIgnored)
{
    g_lua.init();
    g_lua.newTable();
    // The reference is held across terminate on purpose: unref must notice that there is no state
    // left and return without touching it.
    const int ref = g_lua.ref();
    g_lua.terminate();
    g_lua.unref(ref);
    EXPECT_EQ(g_lua.getLuaState(), nullptr);
    EXPECT_EQ(g_lua.getCurrentSourcePath(), "");
}
