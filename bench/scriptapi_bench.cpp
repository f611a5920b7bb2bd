// The script API's costs: registering every name at start-up, pushing a store page through its
// conversion, and a g_game callback with an outfit, each beside the raw Lua API doing the same.
#include <benchmark/benchmark.h>

#include <lua.hpp>

#include <string>
#include <vector>

#include "runtime/eventdispatcher.h"
#include "script/luainterface.h"
#include "scriptapi/framework.h"
#include "scriptapi/game.h"
#include "session/game.h"
#include "session/gameconfig.h"
#include "session/records.h"
#include "world/outfit.h"

namespace {

// Returns 0, so it leaves no results for Lua. BM_RegisterRawFunctions stores this same pointer
// under each name, which keeps its time to pushing and storing.
int noop(lua_State*) { return 0; }

// Counts the global functions and the functions of every global table but the instance metatables.
int countRegistrations(lua_State* L)
{
    int count = 0;
    // A nil key asks lua_next for the first entry. Each later call needs the previous key back on
    // top of the stack.
    lua_pushnil(L);
    while (lua_next(L, LUA_GLOBALSINDEX)) {
        // The key's type is tested before lua_tostring touches it, because lua_tostring rewrites a
        // number key as a string in place and the next lua_next would then lose its position.
        if (lua_isfunction(L, -1))
            ++count;
        else if (lua_istable(L, -1) && lua_type(L, -2) == LUA_TSTRING && !std::string(lua_tostring(L, -2)).ends_with("_mt")) {
            // With the nil key pushed, the inner table sits at -2. The walk goes one level deep: a
            // table inside this table is not entered.
            lua_pushnil(L);
            while (lua_next(L, -2)) {
                if (lua_isfunction(L, -1))
                    ++count;
                lua_pop(L, 1);
            }
        }
        // The inner lua_next has popped its own last key, so the outer value is on top again.
        // Dropping it leaves the outer key for the next step.
        lua_pop(L, 1);
    }
    return count;
}

void BM_RegisterScriptApi(benchmark::State& state)
{
    g_dispatcher.init();
    for (auto _ : state) {
        // The state's set-up is timed along with the registration, so the raw version below times
        // luaL_newstate and luaL_openlibs as well.
        g_lua.init();
        scriptapi::registerFramework();
        scriptapi::registerGame();
        state.PauseTiming();
        g_lua.terminate();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_RegisterScriptApi)->Unit(benchmark::kMicrosecond);

// The same number of C functions stored into tables with the raw Lua API, on a state that has
// its standard libraries as the engine's has.
void BM_RegisterRawFunctions(benchmark::State& state)
{
    // 84 * 21 is 1,764, so with 1,799 functions the first 35 tables get 22 each and the other 49
    // get 21.
    constexpr int functions = 1799;
    constexpr int tables = 84;
    std::vector<std::string> names;
    // The names are built ahead of the loop, so string formatting stays out of the measured time.
    for (int i = 0; i < functions; ++i)
        names.push_back("function" + std::to_string(i));
    for (auto _ : state) {
        lua_State* L = luaL_newstate();
        luaL_openlibs(L);
        for (int t = 0; t < tables; ++t) {
            lua_newtable(L);
            // Stepping by the table count deals the names out in turn: table 0 takes 0, 84, 168
            // and so on, table 1 takes 1, 85, 169.
            for (int i = t; i < functions; i += tables) {
                lua_pushcfunction(L, &noop);
                lua_setfield(L, -2, names[i].c_str());
            }
            lua_setglobal(L, names[t].c_str());
        }
        state.PauseTiming();
        lua_close(L);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_RegisterRawFunctions)->Unit(benchmark::kMicrosecond);

// Both store page benchmarks take their data from here, so they convert identical offers. Fields
// not set below keep their defaults; with 500 offers the item ids run from 3000 to 3499.
StoreData storePage(int offers)
{
    StoreData data;
    data.categoryName = "Tools";
    for (int i = 0; i < offers; ++i) {
        StoreOffer o;
        o.name = "Offer " + std::to_string(i);
        o.type = 3;
        o.itemId = static_cast<uint16_t>(3000 + i);
        o.collection = 1;
        o.popularityScore = static_cast<uint16_t>(i);
        data.storeOffers.push_back(std::move(o));
    }
    return data;
}

// The library calls SetUp before and TearDown after each run of a fixture benchmark, outside the
// timed loop, so each run begins with freshly registered functions and client version 1310.
class LuaStateFixture : public benchmark::Fixture
{
public:
    void SetUp(benchmark::State&) override
    {
        g_dispatcher.init();
        g_lua.init();
        scriptapi::registerFramework();
        scriptapi::registerGame();
        g_gameConfig.setLastSupportedVersion(1412);
        g_game.setClientVersion(1310);
    }
    void TearDown(benchmark::State&) override
    {
        g_game.setClientVersion(0);
        g_lua.terminate();
    }
};

BENCHMARK_DEFINE_F(LuaStateFixture, StorePageConversion)(benchmark::State& state)
{
    const StoreData data = storePage(500);
    for (auto _ : state) {
        push_luavalue(data);
        // Without this pop each iteration would leave one more table on the Lua stack until it
        // overflowed.
        g_lua.pop();
    }
}
BENCHMARK_REGISTER_F(LuaStateFixture, StorePageConversion)->Unit(benchmark::kMicrosecond);

// The same table built by hand: the keys the conversion writes for item offers at 1310.
BENCHMARK_DEFINE_F(LuaStateFixture, StorePageByHand)(benchmark::State& state)
{
    const StoreData data = storePage(500);
    lua_State* L = g_lua.L;
    for (auto _ : state) {
        // The size is room reserved in the hash part, not a count of fields. Five keys are stored
        // here and ten per offer, so neither table has to rehash while it is filled.
        lua_createtable(L, 0, 9);
        lua_pushlstring(L, data.categoryName.data(), data.categoryName.size());
        lua_setfield(L, -2, "categoryName");
        lua_pushinteger(L, data.redirectId);
        lua_setfield(L, -2, "redirectId");
        lua_createtable(L, 0, 0);
        lua_setfield(L, -2, "menuFilter");
        lua_createtable(L, 0, 0);
        lua_setfield(L, -2, "disableReasons");
        lua_createtable(L, static_cast<int>(data.storeOffers.size()), 0);
        int i = 0;
        for (const auto& o : data.storeOffers) {
            lua_createtable(L, 0, 24);
            lua_pushlstring(L, o.name.data(), o.name.size());
            lua_setfield(L, -2, "name");
            lua_createtable(L, 0, 0);
            lua_setfield(L, -2, "subOffers");
            lua_pushboolean(L, o.configurable);
            lua_setfield(L, -2, "configurable");
            lua_pushinteger(L, o.type);
            lua_setfield(L, -2, "type");
            lua_pushinteger(L, o.itemId);
            lua_setfield(L, -2, "itemId");
            lua_pushinteger(L, o.tryOnType);
            lua_setfield(L, -2, "tryOnType");
            lua_pushinteger(L, o.collection);
            lua_setfield(L, -2, "collection");
            lua_pushinteger(L, o.popularityScore);
            lua_setfield(L, -2, "popularityScore");
            lua_pushinteger(L, o.stateNewUntil);
            lua_setfield(L, -2, "stateNewUntil");
            lua_pushinteger(L, o.productsCapacity);
            lua_setfield(L, -2, "productsCapacity");
            // Pre-increment makes the Lua index start at 1. The call also pops the offer, which
            // puts the offers table back on top.
            lua_rawseti(L, -2, ++i);
        }
        lua_setfield(L, -2, "offers");
        lua_pop(L, 1);
    }
}
BENCHMARK_REGISTER_F(LuaStateFixture, StorePageByHand)->Unit(benchmark::kMicrosecond);

// The closure keeps n between calls and reads outfit.type, so the receiver does use its argument.
// The chunk assigns into g_game, so that table must exist before it runs.
constexpr const char* RECEIVER = "local n = 0 g_game.onOutfitBench = function(outfit) n = n + outfit.type end";

BENCHMARK_DEFINE_F(LuaStateFixture, OutfitCallback)(benchmark::State& state)
{
    g_lua.runBuffer(RECEIVER, "bench");
    Outfit outfit;
    outfit.setId(128);
    outfit.setHead(78);
    outfit.setBody(69);
    for (auto _ : state)
        g_lua.callGlobalField("g_game", "onOutfitBench", outfit);
}
BENCHMARK_REGISTER_F(LuaStateFixture, OutfitCallback);

// A raw protected call of the same function with a table built once.
BENCHMARK_DEFINE_F(LuaStateFixture, OutfitCallbackRawPcall)(benchmark::State& state)
{
    g_lua.runBuffer(RECEIVER, "bench");
    lua_State* L = g_lua.L;
    Outfit outfit;
    outfit.setId(128);
    push_luavalue(outfit);
    // luaL_ref pops the value and returns an integer key for it. The registry entry also keeps the
    // table from being collected during the loop.
    const int table = luaL_ref(L, LUA_REGISTRYINDEX);
    lua_getglobal(L, "g_game");
    lua_getfield(L, -1, "onOutfitBench");
    const int function = luaL_ref(L, LUA_REGISTRYINDEX);
    lua_pop(L, 1);
    for (auto _ : state) {
        // lua_pcall expects the function below its argument. It pops both and asks for no results,
        // so a successful call leaves the stack level unchanged.
        lua_rawgeti(L, LUA_REGISTRYINDEX, function);
        lua_rawgeti(L, LUA_REGISTRYINDEX, table);
        lua_pcall(L, 1, 0, 0);
    }
    luaL_unref(L, LUA_REGISTRYINDEX, table);
    luaL_unref(L, LUA_REGISTRYINDEX, function);
}
BENCHMARK_REGISTER_F(LuaStateFixture, OutfitCallbackRawPcall);

void BM_CountRegistrations(benchmark::State& state)
{
    g_dispatcher.init();
    g_lua.init();
    lua_State* base = g_lua.L;
    // Counting before and after the registration and subtracting leaves out the standard library
    // functions and whatever else the state already held.
    const int before = countRegistrations(base);
    scriptapi::registerFramework();
    scriptapi::registerGame();
    state.counters["registrations"] = countRegistrations(g_lua.L) - before;
    g_lua.terminate();
    for (auto _ : state)
        benchmark::DoNotOptimize(before);
}
// The result is the counter, not the time. One fixed iteration stops the library from running the
// function again to find a suitable iteration count.
BENCHMARK(BM_CountRegistrations)->Iterations(1);

} // namespace

BENCHMARK_MAIN();
