// Cost of the binding layer against hand-written Lua C API code doing the same work:
// (1) calls from Lua into native code (member function through the object model, singleton
//     function), (2) calls from native code into Lua callbacks (object field, global table field).
// A summary of the ratios (bound / raw) is printed after the run.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>

#include "script/luainterface.h"

// Lua class names are the native class names, so these stay out of any namespace.
class BenchObject : public LuaObject
{
public:
    int getId() const { return m_id; }

private:
    int m_id{ 7 };
};

class BenchSingleton
{
public:
    int getValue() const { return m_value; }

private:
    int m_value{ 3 };
};

namespace {

constexpr int CallsPerIteration = 1000;

BenchSingleton benchSingleton;
std::shared_ptr<BenchObject> benchObject;
int rawUserdataRef = -1;

// Hand-written counterparts: check the userdata's class by its metatable (upvalue 1), call, push.
int rawGetId(lua_State* L)
{
    BenchObject* obj = nullptr;
    if (lua_getmetatable(L, 1)) {
        if (lua_rawequal(L, -1, lua_upvalueindex(1)))
            obj = static_cast<BenchObject*>(static_cast<LuaObjectPtr*>(lua_touserdata(L, 1))->get());
        lua_pop(L, 1);
    }
    if (!obj)
        return luaL_error(L, "not a BenchObject");
    lua_pushinteger(L, obj->getId());
    return 1;
}

int rawGetValue(lua_State* L)
{
    lua_pushinteger(L, benchSingleton.getValue());
    return 1;
}

// Compiles `return function(n) <body> end` and keeps the function.
int compileLoop(const char* body)
{
    const std::string code = std::string("return function(n) local s = 0 for i = 1, n do ") + body +
                             " end return s end";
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

    g_lua.runBuffer("received = 0; obj.onEvent = function(self, v) received = received + v end; "
                    "g_events = { onEvent = function(v) received = received + v end }",
                    "=bench");
}

void runLoop(benchmark::State& state, const char* body)
{
    const int loop = compileLoop(body);
    for (auto _ : state) {
        g_lua.getRef(loop);
        g_lua.pushInteger(CallsPerIteration);
        g_lua.call(1, 1);
        benchmark::DoNotOptimize(g_lua.popInteger());
    }
    g_lua.unref(loop);
    state.SetItemsProcessed(state.iterations() * CallsPerIteration);
}

void BM_MemberBound(benchmark::State& state) { runLoop(state, "s = s + obj:getId()"); }
void BM_MemberRawSameDispatch(benchmark::State& state) { runLoop(state, "s = s + obj:rawGetId()"); }
void BM_MemberRawPlainUserdata(benchmark::State& state) { runLoop(state, "s = s + plainObj:getId()"); }
void BM_SingletonBound(benchmark::State& state) { runLoop(state, "s = s + g_bench.getValue()"); }
void BM_SingletonRaw(benchmark::State& state) { runLoop(state, "s = s + g_benchRaw.getValue()"); }

void BM_CallLuaField(benchmark::State& state)
{
    for (auto _ : state) {
        for (int i = 0; i < CallsPerIteration; ++i)
            benchObject->callLuaField("onEvent", 1);
    }
    state.SetItemsProcessed(state.iterations() * CallsPerIteration);
}

void BM_CallLuaFieldRaw(benchmark::State& state)
{
    lua_State* L = g_lua.getLuaState();
    const int fieldsRef = benchObject->getFieldsTableRef();
    for (auto _ : state) {
        for (int i = 0; i < CallsPerIteration; ++i) {
            lua_rawgeti(L, LUA_REGISTRYINDEX, fieldsRef);
            lua_getfield(L, -1, "onEvent");
            lua_rawgeti(L, LUA_REGISTRYINDEX, rawUserdataRef);
            lua_pushinteger(L, 1);
            if (lua_pcall(L, 2, 0, 0) != 0)
                lua_pop(L, 1);
            lua_pop(L, 1);
        }
    }
    state.SetItemsProcessed(state.iterations() * CallsPerIteration);
}

void BM_CallGlobalField(benchmark::State& state)
{
    for (auto _ : state) {
        for (int i = 0; i < CallsPerIteration; ++i)
            g_lua.callGlobalField("g_events", "onEvent", 1);
    }
    state.SetItemsProcessed(state.iterations() * CallsPerIteration);
}

void BM_CallGlobalFieldRaw(benchmark::State& state)
{
    lua_State* L = g_lua.getLuaState();
    for (auto _ : state) {
        for (int i = 0; i < CallsPerIteration; ++i) {
            lua_getfield(L, LUA_GLOBALSINDEX, "g_events");
            lua_getfield(L, -1, "onEvent");
            lua_pushinteger(L, 1);
            if (lua_pcall(L, 1, 0, 0) != 0)
                lua_pop(L, 1);
            lua_pop(L, 1);
        }
    }
    state.SetItemsProcessed(state.iterations() * CallsPerIteration);
}

BENCHMARK(BM_MemberBound);
BENCHMARK(BM_MemberRawSameDispatch);
BENCHMARK(BM_MemberRawPlainUserdata);
BENCHMARK(BM_SingletonBound);
BENCHMARK(BM_SingletonRaw);
BENCHMARK(BM_CallLuaField);
BENCHMARK(BM_CallLuaFieldRaw);
BENCHMARK(BM_CallGlobalField);
BENCHMARK(BM_CallGlobalFieldRaw);

// Keeps the time per iteration of every benchmark for the summary.
class CollectingReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        // the median when repeated, else the single run
        for (const Run& run : runs) {
            if (run.run_type == Run::RT_Iteration && !times.contains(run.run_name.str()))
                times[run.run_name.str()] = run.GetAdjustedCPUTime();
            else if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median")
                times[run.run_name.str()] = run.GetAdjustedCPUTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }

    std::map<std::string, double> times;
};

void printRatio(const CollectingReporter& reporter, const char* what, const std::string& bound, const std::string& raw)
{
    const auto b = reporter.times.find(bound);
    const auto r = reporter.times.find(raw);
    if (b == reporter.times.end() || r == reporter.times.end() || r->second <= 0)
        return;
    std::printf("%-58s %6.2fx  (%.1f ns vs %.1f ns per call)\n", what, b->second / r->second,
                b->second / CallsPerIteration, r->second / CallsPerIteration);
}

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    setUp();
    CollectingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    std::printf("\nbound / raw:\n");
    printRatio(reporter, "member call, binder only (same object dispatch)", "BM_MemberBound", "BM_MemberRawSameDispatch");
    printRatio(reporter, "member call, object model + binder (vs plain userdata)", "BM_MemberBound",
               "BM_MemberRawPlainUserdata");
    printRatio(reporter, "singleton function", "BM_SingletonBound", "BM_SingletonRaw");
    printRatio(reporter, "callLuaField (vs fields table lookup + lua_pcall)", "BM_CallLuaField", "BM_CallLuaFieldRaw");
    printRatio(reporter, "callGlobalField (vs lua_getfield + lua_pcall)", "BM_CallGlobalField", "BM_CallGlobalFieldRaw");

    benchObject.reset();
    g_lua.terminate();
    benchmark::Shutdown();
    return 0;
}
