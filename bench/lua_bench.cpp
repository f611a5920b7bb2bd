// Cost of the binding layer against hand-written Lua C API code doing the same work:
// (1) calls from Lua into native code (member function through the object model, singleton
//     function), (2) calls from native code into Lua callbacks (object field, global table field).
// The raw callback calls push a message handler below the callee, as the bound ones do. A summary
// of the ratios (bound / raw) is printed after the run.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>

#include "runtime/stats.h"
#include "script/luainterface.h"

// Lua class names are the native class names, so these stay out of any namespace.
class BenchObject : public LuaObject
{
public:
    int getId() const { return m_id; }

private:
    int m_id {7};
};

// A second class, so that callbacks alternate between the classes of a widget tree.
class BenchOtherObject : public BenchObject
{
};

class BenchSingleton
{
public:
    int getValue() const { return m_value; }

private:
    int m_value {3};
};

namespace {

constexpr int CallsPerIteration = 1000;

BenchSingleton benchSingleton;
std::shared_ptr<BenchObject> benchObject;
std::shared_ptr<BenchOtherObject> benchOtherObject;
int rawUserdataRef = -1;
int rawHandlerRef = -1;

// Hand-written counterparts: check the userdata's class by its metatable (upvalue 1), call, push.
int rawGetId(lua_State* L)
{
    BenchObject* obj = nullptr;
    if (lua_getmetatable(L, 1)) {
        if (lua_rawequal(L, -1, lua_upvalueindex(1)))
            obj = static_cast<BenchObject*>(static_cast<LuaObjectPtr*>(lua_touserdata(L, 1))->get());
        lua_pop(L, 1);
    }
    if (!obj) return luaL_error(L, "not a BenchObject");
    lua_pushinteger(L, obj->getId());
    return 1;
}

int rawGetValue(lua_State* L)
{
    lua_pushinteger(L, benchSingleton.getValue());
    return 1;
}

// The raw calls report errors with a traceback too: a message handler sits below the callee.
int rawMessageHandler(lua_State* L)
{
    luaL_traceback(L, L, lua_tostring(L, 1), 1);
    return 1;
}

// Compiles `return function(n) <body> end` and keeps the function.
int compileLoop(const char* body)
{
    const std::string code = std::string("return function(n) local s = 0 for i = 1, n do ") + body + " end return s end";
    g_lua.loadBuffer(code, "=bench");
    g_lua.safeCall(0, 1);
    return g_lua.ref();
}

void setUp()
{
    g_lua.init();
    g_lua.registerClass<BenchObject>();
    g_lua.bindClassMemberFunction<BenchObject>("getId", &BenchObject::getId);
    g_lua.getGlobal("BenchObject");
    g_lua.getGlobal("BenchObject_mt");
    g_lua.pushCFunction(&rawGetId, 1);
    g_lua.setField("rawGetId");
    g_lua.pop();

    g_lua.registerSingletonClass("g_bench");
    g_lua.bindSingletonFunction("g_bench", "getValue", &BenchSingleton::getValue, &benchSingleton);
    g_lua.newTable();
    g_lua.pushCFunction(&rawGetValue);
    g_lua.setField("getValue");
    g_lua.setGlobal("g_benchRaw");

    benchObject = std::make_shared<BenchObject>();
    g_lua.pushObject(benchObject);
    g_lua.setGlobal("obj");

    // a plain userdata of the same object whose __index is the methods table itself
    new (g_lua.newUserdata(sizeof(LuaObjectPtr))) LuaObjectPtr(benchObject);
    g_lua.newTable();
    g_lua.newTable();
    g_lua.pushValue(-2);
    g_lua.pushCFunction(&rawGetId, 1);
    g_lua.setField("getId");
    g_lua.setField("__index");
    g_lua.setMetatable();
    g_lua.pushValue();
    rawUserdataRef = g_lua.ref();
    g_lua.setGlobal("plainObj");

    lua_pushcfunction(g_lua.getLuaState(), &rawMessageHandler);
    rawHandlerRef = g_lua.ref();

    g_lua.registerClass<BenchOtherObject, BenchObject>();
    benchOtherObject = std::make_shared<BenchOtherObject>();
    g_lua.pushObject(benchOtherObject);
    g_lua.setGlobal("other");

    g_lua.runBuffer("received = 0; obj.onEvent = function(self, v) received = received + v end; "
                    "other.onEvent = obj.onEvent; g_events = { onEvent = function(v) received = received + v end }",
        "=bench");
}

// Runs `calls` Lua calls of a compiled loop.
void runLoop(int loop)
{
    g_lua.getRef(loop);
    g_lua.pushInteger(CallsPerIteration);
    g_lua.call(1, 1);
    benchmark::DoNotOptimize(g_lua.popInteger());
}

void callLuaFieldBound()
{
    for (int i = 0; i < CallsPerIteration; ++i)
        benchObject->callLuaField("onEvent", 1);
}

void callLuaFieldTwoClassesBound()
{
    for (int i = 0; i < CallsPerIteration; i += 2) {
        benchObject->callLuaField("onEvent", 1);
        benchOtherObject->callLuaField("onEvent", 1);
    }
}

void callLuaFieldRaw()
{
    lua_State* L = g_lua.getLuaState();
    const int fieldsRef = benchObject->getFieldsTableRef();
    for (int i = 0; i < CallsPerIteration; ++i) {
        lua_rawgeti(L, LUA_REGISTRYINDEX, rawHandlerRef);
        lua_rawgeti(L, LUA_REGISTRYINDEX, fieldsRef);
        lua_getfield(L, -1, "onEvent");
        lua_rawgeti(L, LUA_REGISTRYINDEX, rawUserdataRef);
        lua_pushinteger(L, 1);
        if (lua_pcall(L, 2, 0, -5) != 0) lua_pop(L, 1);
        lua_pop(L, 2);
    }
}

void callGlobalFieldBound()
{
    for (int i = 0; i < CallsPerIteration; ++i)
        g_lua.callGlobalField("g_events", "onEvent", 1);
}

void callGlobalFieldRaw()
{
    lua_State* L = g_lua.getLuaState();
    for (int i = 0; i < CallsPerIteration; ++i) {
        lua_rawgeti(L, LUA_REGISTRYINDEX, rawHandlerRef);
        lua_getfield(L, LUA_GLOBALSINDEX, "g_events");
        lua_getfield(L, -1, "onEvent");
        lua_pushinteger(L, 1);
        if (lua_pcall(L, 1, 0, -4) != 0) lua_pop(L, 1);
        lua_pop(L, 2);
    }
}

// The bound and the raw variant alternate inside every iteration, so that both see the same
// machine load; the counters give the time per call of each and their ratio.
template<typename Bound, typename Raw> void runPair(benchmark::State& state, Bound&& bound, Raw&& raw)
{
    using Clock = std::chrono::steady_clock;
    Clock::duration boundTime {}, rawTime {};
    for (auto _ : state) {
        const auto start = Clock::now();
        bound();
        const auto middle = Clock::now();
        raw();
        rawTime += Clock::now() - middle;
        boundTime += middle - start;
    }
    const double calls = static_cast<double>(state.iterations()) * CallsPerIteration;
    const double boundNs = std::chrono::duration<double, std::nano>(boundTime).count() / calls;
    const double rawNs = std::chrono::duration<double, std::nano>(rawTime).count() / calls;
    state.counters["bound_ns"] = boundNs;
    state.counters["raw_ns"] = rawNs;
    state.counters["ratio"] = boundNs / rawNs;
}

void runLoopPair(benchmark::State& state, const char* boundBody, const char* rawBody)
{
    const int bound = compileLoop(boundBody);
    const int raw = compileLoop(rawBody);
    runPair(
        state, [&] { runLoop(bound); }, [&] { runLoop(raw); });
    g_lua.unref(bound);
    g_lua.unref(raw);
}

// obj:getId() bound against a raw function found through the same object dispatch
void BM_MemberCallBinder(benchmark::State& state)
{
    runLoopPair(state, "s = s + obj:getId()", "s = s + obj:rawGetId()");
}

// obj:getId() bound against a plain userdata whose __index is the methods table
void BM_MemberCallWithDispatch(benchmark::State& state)
{
    runLoopPair(state, "s = s + obj:getId()", "s = s + plainObj:getId()");
}

void BM_SingletonCall(benchmark::State& state)
{
    runLoopPair(state, "s = s + g_bench.getValue()", "s = s + g_benchRaw.getValue()");
}

void BM_CallLuaField(benchmark::State& state)
{
    runPair(state, callLuaFieldBound, callLuaFieldRaw);
}
// Objects of two classes in turn, as the widgets of a tree.
void BM_CallLuaFieldTwoClasses(benchmark::State& state)
{
    runPair(state, callLuaFieldTwoClassesBound, callLuaFieldRaw);
}
void BM_CallGlobalField(benchmark::State& state)
{
    runPair(state, callGlobalFieldBound, callGlobalFieldRaw);
}

// The same with the statistics paused: the binding alone, without timing each call (two readings
// of the time stamp counter).
template<void (*Bound)()> void withoutStats()
{
    g_stats.pause();
    Bound();
    g_stats.resume();
}
void BM_CallLuaFieldStatsPaused(benchmark::State& state)
{
    runPair(state, withoutStats<callLuaFieldBound>, callLuaFieldRaw);
}
void BM_CallGlobalFieldStatsPaused(benchmark::State& state)
{
    runPair(state, withoutStats<callGlobalFieldBound>, callGlobalFieldRaw);
}

BENCHMARK(BM_MemberCallBinder);
BENCHMARK(BM_MemberCallWithDispatch);
BENCHMARK(BM_SingletonCall);
BENCHMARK(BM_CallLuaField);
BENCHMARK(BM_CallLuaFieldTwoClasses);
BENCHMARK(BM_CallGlobalField);
BENCHMARK(BM_CallLuaFieldStatsPaused);
BENCHMARK(BM_CallGlobalFieldStatsPaused);

// Keeps the counters of every benchmark for the summary (the median when repeated).
class CollectingReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs) {
            const std::string name = run.run_name.str();
            if ((run.run_type == Run::RT_Iteration && !results.contains(name))
                || (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median"))
                results[name] = run.counters;
        }
        ConsoleReporter::ReportRuns(runs);
    }

    std::map<std::string, benchmark::UserCounters> results;
};

void printRatio(const CollectingReporter& reporter, const char* what, const std::string& name)
{
    const auto it = reporter.results.find(name);
    if (it == reporter.results.end()) return;
    const auto& counters = it->second;
    std::printf("%-58s %5.2fx  (%.1f ns vs %.1f ns per call)\n", what, counters.at("ratio").value, counters.at("bound_ns").value,
        counters.at("raw_ns").value);
}

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    setUp();
    CollectingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    std::printf("\nbound / raw:\n");
    printRatio(reporter, "member call, binder only (same object dispatch)", "BM_MemberCallBinder");
    printRatio(reporter, "member call, object model + binder (vs plain userdata)", "BM_MemberCallWithDispatch");
    printRatio(reporter, "singleton function", "BM_SingletonCall");
    printRatio(reporter, "callLuaField (vs fields table lookup + lua_pcall)", "BM_CallLuaField");
    printRatio(reporter, "callLuaField, objects of two classes in turn", "BM_CallLuaFieldTwoClasses");
    printRatio(reporter, "callGlobalField (vs lua_getfield + lua_pcall)", "BM_CallGlobalField");
    printRatio(reporter, "callLuaField, statistics paused", "BM_CallLuaFieldStatsPaused");
    printRatio(reporter, "callGlobalField, statistics paused", "BM_CallGlobalFieldStatsPaused");

    benchObject.reset();
    g_lua.terminate();
    benchmark::Shutdown();
    return 0;
}
