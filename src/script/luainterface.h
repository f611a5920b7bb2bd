#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <typeinfo>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <lua.hpp>

#include <absl/container/flat_hash_map.h>
#include <absl/container/node_hash_map.h>

#include "runtime/stats.h"

#include "runtime/stdext_thread.h"
#include "script/declarations.h"
#include "script/luaexception.h"
#include "script/luaobject.h"
#include "script/luavaluecasts.h"

// Id (stdext::getThreadId) of the only thread allowed to call into Lua; -1 while any thread may.
extern std::atomic<int16_t> g_luaThreadId;

// The embedded Lua engine: one state, the object model's class tables, calls in both
// directions, script loading and the stack operations everything else is written against.
class LuaInterface
{
public:
    LuaInterface() = default;
    ~LuaInterface();
    LuaInterface(const LuaInterface&) = delete;
    LuaInterface& operator=(const LuaInterface&) = delete;

    void init();
    void terminate();

    // Object model registration.
    void registerSingletonClass(std::string_view className);
    void registerClass(std::string_view className, std::string_view baseClass = "LuaObject");
    void registerClassStaticFunction(std::string_view className, std::string_view functionName, const LuaCppFunction& function);
    void registerClassMemberFunction(std::string_view className, std::string_view functionName, const LuaCppFunction& function);
    void registerClassMemberField(
        std::string_view className, std::string_view field, const LuaCppFunction& getFunction, const LuaCppFunction& setFunction);
    void registerGlobalFunction(std::string_view functionName, const LuaCppFunction& function);
    // How many functions and fields each class or singleton table received since init ("" for the
    // global functions); a name registered twice counts twice, though the table holds it once.
    const std::map<std::string, size_t, std::less<>>& getRegistrationCounts() const { return m_registrationCounts; }

    // Typed registration and bindings (luabinder.h); Lua class names are the native class names.
    template<class C, class B = LuaObject> void registerClass();
    template<class C> void registerClassStaticFunction(std::string_view functionName, const LuaCppFunction& function);
    template<class C> void registerClassMemberFunction(std::string_view functionName, const LuaCppFunction& function);
    // A member written in the engine's convention; it runs with the object removed from the stack.
    template<class C, class FC> void registerClassMemberFunction(std::string_view functionName, int (FC::*function)(LuaInterface*));
    template<class C>
    void registerClassMemberField(std::string_view field, const LuaCppFunction& getFunction, const LuaCppFunction& setFunction);
    template<class C, typename F> void bindClassStaticFunction(std::string_view functionName, const F& function);
    template<class C, typename F, class FC> void bindClassMemberFunction(std::string_view functionName, F FC::*function);
    template<typename F, class C, class I>
    void bindSingletonFunction(std::string_view global, std::string_view functionName, F C::*function, I* instance);
    template<typename F> void bindGlobalFunction(std::string_view functionName, const F& function);

    // Objects.
    void pushObject(LuaObjectPtr obj);
    LuaObjectPtr toObject(int index = -1);
    LuaObjectPtr popObject();
    // The pointer held by an object userdata; nullptr for any other value (other userdata too).
    LuaObjectPtr* toObjectHolder(int index);

    // Calls and errors.
    void pushCppFunction(const LuaCppFunction& function);
    // Calls the function below the arguments in protected mode; logs and throws LuaException on
    // error. numRets -1 keeps every result. Returns the number of results.
    int safeCall(int numArgs = 0, int numRets = -1);
    // Calls a function or every function of a table (stopping at the first that returns true);
    // never throws: failures are logged and the caller receives nils. With handlerBelow, the
    // message handler of safeCall already sits below the callee and stays there.
    int signalCall(int numArgs = 0, int numRets = -1, bool handlerBelow = false);
    // A Lua error while native code runs for Lua, else a stdext::exception.
    void throwError(std::string_view message);
    std::string traceback(std::string_view errorMessage = {}, int level = 0);

    template<typename R = void, typename... T> R callGlobalField(std::string_view global, std::string_view field, const T&... args);
    template<typename... T> int luaCallGlobalField(std::string_view global, std::string_view field, const T&... args);

    // Statistics type of the calls from native code into Lua.
    static constexpr int CALL_STAT_TYPE = 4;
    // The handler index of a Callee without a callee.
    static constexpr int CALLEE_NIL = -1;
    static constexpr int CALLEE_WITHOUT_OWNER = -2;
    // Added to the handler index of a callee that is no function (a table of handlers).
    static constexpr int CALLEE_NOT_FUNCTION = 1 << 30;
    // The index of a callback name, kept for the life of the process; its key string stays in the
    // registry, so that the call templates push it by reference. Lua thread only.
    uint32_t callbackName(std::string_view name)
    {
        const CallbackNameCacheEntry& cached = m_callbackNameCache[(reinterpret_cast<uintptr_t>(name.data()) >> 3) % m_callbackNameCache.size()];
        if (cached.data == name.data() && sameText(m_callbackNames[cached.name].name, name)) return cached.name;
        return cacheCallbackName(name);
    }

    // Value conversions (luavaluecasts.h).
    template<typename T> T castValue(int index = -1);
    template<typename... T> int polymorphicPush(const T&... values);

    // Script loading.
    void loadScript(const std::string& fileName);
    void runScript(const std::string& fileName);
    bool safeRunScript(const std::string& fileName);
    void loadBuffer(std::string_view buffer, std::string_view source);
    void runBuffer(std::string_view buffer, std::string_view source);
    void loadFunction(std::string_view code, std::string_view source = "lua function buffer");
    void evaluateExpression(std::string_view expression, std::string_view source = "lua expression");
    void loadFiles(const std::string& directory, bool recursive = false, const std::string& contains = {});

    // Directory of the innermost running Lua function at or above `level`; "" when none.
    std::string getCurrentSourcePath(int level = 0);
    // Pops a function and returns the directory of the file it was loaded from.
    std::string functionSourcePath();
    std::string getSource(int level = 2);
    void getStackFunction(int level = 0);

    // Sandboxes: tables whose reads fall through to the real globals.
    int newSandboxEnv();
    void setGlobalEnvironment(int envRef);
    int getGlobalEnvironment() const { return m_globalEnv; }

    // Weak references hold Lua functions for native callbacks without keeping them alive.
    int weakRef();
    void getWeakRef(int weakRef);
    void collectGarbage();

    // State and counters.
    lua_State* getLuaState() const { return L; }
    bool isForeignThread() const
    {
        const int16_t owner = g_luaThreadId.load(std::memory_order_relaxed);
        return owner >= 0 && owner != stdext::getThreadId();
    }
    int getCppCallbackDepth() const { return m_cppCallbackDepth; }
    // How many callbacks native code called in scripts (the thread that runs Lua).
    uint64_t getCallsIntoScripts() const { return m_callsIntoScripts; }
    int getTotalObjRefs() const { return m_totalObjRefs; }
    int getTotalFuncRefs() const { return m_totalFuncRefs; }

    // Stack, value and table operations: thin wrappers over the Lua C API.
    int getTop() const { return lua_gettop(L); }
    void setTop(int index) { lua_settop(L, index); }
    void insert(int index) { lua_insert(L, index); }
    void remove(int index) { lua_remove(L, index); }
    void pushValue(int index = -1) { lua_pushvalue(L, index); }
    void pop(int n = 1)
    {
        if (n > 0) lua_pop(L, n);
    }

    void pushNil() { lua_pushnil(L); }
    void pushBoolean(bool v) { lua_pushboolean(L, v); }
    void pushInteger(long v) { lua_pushinteger(L, v); }
    void pushNumber(double v) { lua_pushnumber(L, v); }
    void pushString(std::string_view v) { lua_pushlstring(L, v.data(), v.size()); }
    void pushLightUserdata(void* p) { lua_pushlightuserdata(L, p); }
    void pushThread() { lua_pushthread(L); }
    void pushCFunction(lua_CFunction f, int upvalues = 0) { lua_pushcclosure(L, f, upvalues); }

    void newTable() { lua_newtable(L); }
    void createTable(int narr, int nrec) { lua_createtable(L, narr, nrec); }
    void* newUserdata(size_t size) { return lua_newuserdata(L, size); }

    bool isNil(int index = -1) const { return lua_isnil(L, index); }
    bool isBoolean(int index = -1) const { return lua_isboolean(L, index); }
    bool isNumber(int index = -1) const { return lua_isnumber(L, index); }
    bool isString(int index = -1) const { return lua_isstring(L, index); }
    bool isTable(int index = -1) const { return lua_istable(L, index); }
    bool isFunction(int index = -1) const { return lua_isfunction(L, index); }
    bool isCFunction(int index = -1) const { return lua_iscfunction(L, index); }
    bool isUserdata(int index = -1) const { return lua_isuserdata(L, index); }
    int type(int index = -1) const { return lua_type(L, index); }

    bool toBoolean(int index = -1) const { return lua_toboolean(L, index) != 0; }
    long toInteger(int index = -1) const { return lua_tointeger(L, index); }
    double toNumber(int index = -1) const { return lua_tonumber(L, index); }
    void* toUserdata(int index = -1) const { return lua_touserdata(L, index); }
    // Text of a string or number (numbers are converted on a copy); "" otherwise.
    std::string toString(int index = -1) const { return std::string(toVString(index)); }
    std::string_view toVString(int index = -1) const;

    bool popBoolean();
    int popInteger();
    double popNumber();
    std::string popString();
    void* popUserdata();

    std::string typeName(int index = -1) const { return lua_typename(L, lua_type(L, index)); }

    void getField(std::string_view key, int index = -1);
    void setField(std::string_view key, int index = -2);
    void getTable(int index = -2) { lua_gettable(L, index); }
    void setTable(int index = -3) { lua_settable(L, index); }
    void rawGet(int index = -2) { lua_rawget(L, index); }
    void rawSet(int index = -3) { lua_rawset(L, index); }
    void rawGeti(int n, int index = -1) { lua_rawgeti(L, index, n); }
    void rawSeti(int n, int index = -2) { lua_rawseti(L, index, n); }
    bool next(int index = -2) { return lua_next(L, index) != 0; }

    void getGlobal(std::string_view name) { getField(name, LUA_GLOBALSINDEX); }
    void setGlobal(std::string_view name) { setField(name, LUA_GLOBALSINDEX); }
    // Pushes global[key]; nil when the global is not a table.
    void getGlobalField(std::string_view global, std::string_view key);

    bool getMetatable(int index = -1) { return lua_getmetatable(L, index) != 0; }
    void setMetatable(int index = -2) { lua_setmetatable(L, index); }
    void getEnv(int index = -1) { lua_getfenv(L, index); }
    void setEnv(int index = -2) { lua_setfenv(L, index); }

    void call(int numArgs = 0, int numRets = LUA_MULTRET) { lua_call(L, numArgs, numRets); }
    int pcall(int numArgs = 0, int numRets = LUA_MULTRET, int errorFuncIndex = 0) { return lua_pcall(L, numArgs, numRets, errorFuncIndex); }
    [[noreturn]] void error()
    {
        lua_error(L);
        std::abort();
    }

    int ref() { return luaL_ref(L, LUA_REGISTRYINDEX); }
    void unref(int ref)
    {
        if (ref >= 0 && L) luaL_unref(L, LUA_REGISTRYINDEX, ref);
    }
    void getRef(int ref) { lua_rawgeti(L, LUA_REGISTRYINDEX, ref); }

    void clearTable(int index = -1);

    static void registerTable(lua_State* state, std::string_view name);
    static void registerMethod(lua_State* state, std::string_view table, std::string_view name, lua_CFunction function);

    // The state in use: swapped to a coroutine's own state while native code runs for it.
    lua_State* L {nullptr};

private:
    void countRegistration(std::string_view table);
    // A callback name and its key in the registry (made while a state exists).
    struct CallbackName
    {
        std::string name;
        int keyRef {-1};
    };
    // A global table's callback: the two names and the statistics entry (global + ":" + field).
    struct GlobalCallback
    {
        uint32_t global;
        uint32_t field;
        StatId stat;
    };
    struct NamePairHash
    {
        using is_transparent = void;
        template<typename A, typename B> size_t operator()(const std::pair<A, B>& key) const
        {
            return absl::HashOf(std::string_view(key.first), std::string_view(key.second));
        }
    };
    struct NamePairEq
    {
        using is_transparent = void;
        template<typename A, typename B, typename C, typename D> bool operator()(const std::pair<A, B>& a, const std::pair<C, D>& b) const
        {
            return std::string_view(a.first) == std::string_view(b.first) && std::string_view(a.second) == std::string_view(b.second);
        }
    };
    struct NameHash
    {
        using is_transparent = void;
        size_t operator()(std::string_view name) const { return absl::HashOf(name); }
    };

    // The index of a callback name: a cache by the address of the caller's text (mostly literals),
    // checked against the name, in front of the name map.
    uint32_t findCallbackName(std::string_view name);
    void pushCallbackName(uint32_t name);
    // Makes the name's key in the registry and pushes it.
    void pushNewCallbackName(uint32_t name);
    // safeCall with its message handler already below the function; every result is kept.
    int handledCall(int numArgs);
    struct ClassRecord;
    // The statistics entry of calls of the callback `name` on objects of the object's class
    // (class name + ":" + name): a small cache by class and name in front of the class records.
    StatId fieldCallStat(const LuaObject& object, uint32_t name)
    {
        const std::type_info* type = &typeid(object);
        const FieldStatCacheEntry& cached = m_fieldStatCache[fieldStatCacheSlot(type, name)];
        if (cached.type == type && cached.name == name) return cached.stat;
        return findFieldCallStat(object, name);
    }
    StatId findFieldCallStat(const LuaObject& object, uint32_t name);
    StatId makeFieldCallStat(ClassRecord& record, const LuaObject& object, uint32_t name);
    // A field call that found no callee counts as a call of no time (its lookup is not timed).
    void countCallWithoutCallee(const LuaObject& object, uint32_t name);
    uint32_t cacheCallbackName(std::string_view name);
    // Equal texts, compared without a call into the library for short ones (callback names).
    [[gnu::always_inline]] static bool sameText(std::string_view a, std::string_view b)
    {
        const size_t size = a.size();
        if (size != b.size()) return false;
        if (size >= 8 && size <= 16) {
            uint64_t x[2], y[2];
            std::memcpy(&x[0], a.data(), 8);
            std::memcpy(&y[0], b.data(), 8);
            std::memcpy(&x[1], a.data() + size - 8, 8);
            std::memcpy(&y[1], b.data() + size - 8, 8);
            return ((x[0] ^ y[0]) | (x[1] ^ y[1])) == 0;
        }
        if (size >= 4 && size < 8) {
            uint32_t x[2], y[2];
            std::memcpy(&x[0], a.data(), 4);
            std::memcpy(&y[0], b.data(), 4);
            std::memcpy(&x[1], a.data() + size - 4, 4);
            std::memcpy(&y[1], b.data() + size - 4, 4);
            return ((x[0] ^ y[0]) | (x[1] ^ y[1])) == 0;
        }
        return a == b;
    }
    // The callback of a global table's field, found by the address of the caller's texts (checked
    // against the names) in front of the map.
    const GlobalCallback& globalCallback(std::string_view global, std::string_view field)
    {
        const GlobalCallbackCacheEntry& cached = m_globalCallbackCache[globalCallbackSlot(global, field)];
        if (cached.global == global.data() && cached.field == field.data() && sameText(cached.entry->first.first, global)
            && sameText(cached.entry->first.second, field))
            return cached.entry->second;
        return cacheGlobalCallback(global, field);
    }
    size_t globalCallbackSlot(std::string_view global, std::string_view field) const
    {
        const uintptr_t key = (reinterpret_cast<uintptr_t>(global.data()) >> 3) ^ (reinterpret_cast<uintptr_t>(field.data()) >> 2);
        return key % m_globalCallbackCache.size();
    }
    const GlobalCallback& cacheGlobalCallback(std::string_view global, std::string_view field);
    // A callback pushed for a call: from `base` up what its lookup needs until the call ends, then
    // the message handler at `handler` and the callee (and its self, for object calls). Without a
    // callee nothing stays pushed and `handler` is CALLEE_NIL or CALLEE_WITHOUT_OWNER.
    struct Callee
    {
        int base;
        int handler;
    };
    // Pushes global[field] behind its global table and the message handler.
    Callee pushGlobalCallee(const GlobalCallback& callback);
    // Pushes obj[name] by the lookup order of the object model, with the object as its self.
    Callee pushFieldCallee(LuaObject* object, uint32_t name);
    // Pushes the object as the self of a callback: the userdata of an earlier callback while Lua
    // still holds it (found in the weak table at `selves`), else a new one. False, pushing nothing,
    // when the object has no shared owner (being made or destroyed). The userdata is kept under
    // the object's fields table reference (unique among live objects), else its address.
    bool pushCallbackSelf(LuaObject* object, int selves);
    // pushCallbackSelf when Lua holds no userdata of the object: a new one, kept in `selves` under `slot`.
    bool pushNewCallbackSelf(LuaObject* object, int selves, int slot);
    // Calls a pushed callee with the arguments above it. Without `keepResults`, or when there is
    // none, the stack is left as before the push and 0 answered; else the number of results, left
    // on the top above what the push left below them.
    int callCallee(const Callee& callee, int numArgs, bool keepResults);
    // Removes what a callee's push left below its results.
    int compactResults(const Callee& callee, int rets);

    void createLuaState();
    void closeLuaState();

    // Pushes obj.key by the lookup order of the object model: accessor getter, the object's
    // fields, the class methods. Indexes are absolute: the userdata, its key (a string) and its
    // class metatable.
    void pushObjectField(LuaObject* obj, int objIndex, int keyIndex, int mtIndex);
    bool isClassMetatable(const void* table) const { return m_classMetatables.contains(table); }
    // The object held by the userdata at an absolute index (kept alive by that stack slot).
    LuaObject* objectAt(int index);
    void pushErrorHandler();
    void pushMetatableFor(const std::type_info& type, std::string_view className);

    static int luaCppFunctionCallback(lua_State* L);
    static int luaCollectCppFunction(lua_State* L);
    static int luaErrorHandler(lua_State* L);
    static int luaScriptLoader(lua_State* L);
    static int lua_dofile(lua_State* L);
    static int lua_dofiles(lua_State* L);
    static int lua_loadfile(lua_State* L);

    static int luaObjectGetEvent(lua_State* L);
    static int luaObjectSetEvent(lua_State* L);
    static int luaObjectEqualEvent(lua_State* L);
    static int luaObjectCollectEvent(lua_State* L);
    static int luaAccessorAdded(lua_State* L);

    int m_weakTableRef {-1};
    int m_callbackSelfRef {-1};
    std::vector<CallbackName> m_callbackNames;
    struct CallbackNameCacheEntry
    {
        const char* data {nullptr};
        uint32_t name {0};
    };
    std::array<CallbackNameCacheEntry, 64> m_callbackNameCache {};
    struct GlobalCallbackCacheEntry
    {
        const char* global {nullptr};
        const char* field {nullptr};
        // the names stored in the map (stable: node map), for the check of the caller's texts
        const std::pair<const std::pair<std::string, std::string>, GlobalCallback>* entry {nullptr};
    };
    std::array<GlobalCallbackCacheEntry, 64> m_globalCallbackCache {};
    absl::flat_hash_map<std::string, uint32_t, NameHash, std::equal_to<>> m_callbackNameIndex;
    // node map: the cache above points into it
    absl::node_hash_map<std::pair<std::string, std::string>, GlobalCallback, NamePairHash, NamePairEq> m_globalCallbacks;
    int m_cppCallbackDepth {0};
    uint64_t m_callsIntoScripts {0};
    int m_totalObjRefs {0};
    int m_totalFuncRefs {0};
    int m_globalEnv {-1};
    int m_errorHandlerRef {-1};
    int m_cppFunctionMetatableRef {-1};
    // __index, __newindex, __eq and __gc of every class metatable
    std::array<int, 4> m_objectEventRefs {-1, -1, -1, -1};
    // interned keys "fieldmethods" and "methods"; __newindex of the accessor tables
    int m_fieldmethodsKeyRef {-1};
    int m_methodsKeyRef {-1};
    int m_accessorHookRef {-1};
    // Set once any accessor is stored in an accessor table (through registerClassMemberField or
    // a script assignment); until then object lookups skip the accessor probe.
    bool m_hasAccessors {false};
    std::map<std::string, size_t, std::less<>> m_registrationCounts;
    bool m_collecting {false};
    // Per dynamic class of native objects: the registry reference of its "_mt" table (the nil
    // reference when the class is not registered) and the statistics entries of its callbacks,
    // by callback name.
    struct ClassRecord
    {
        int metatableRef {-1};
        std::vector<StatId> fieldStats;
    };
    ClassRecord& classRecord(const LuaObject& object)
    {
        const std::type_info* type = &typeid(object);
        const ClassCacheEntry& cached = m_classCache[classCacheSlot(type)];
        if (cached.type == type) return *cached.record;
        return findClassRecord(type, object);
    }
    static size_t classCacheSlot(const std::type_info* type) { return (reinterpret_cast<uintptr_t>(type) >> 3) % CLASS_CACHE_SIZE; }
    ClassRecord& findClassRecord(const std::type_info* type, const LuaObject& object);
    void forgetClassRecords();
    // node map: the cache below points into it
    std::unordered_map<const std::type_info*, ClassRecord> m_classRecords;
    // The records of the classes called last, by the address of their type (objects of a widget
    // tree's few classes take turns).
    struct ClassCacheEntry
    {
        const std::type_info* type {nullptr};
        ClassRecord* record {nullptr};
    };
    static constexpr size_t CLASS_CACHE_SIZE = 16;
    std::array<ClassCacheEntry, CLASS_CACHE_SIZE> m_classCache {};
    // The statistics entries of the field calls made last, by class and callback name.
    struct FieldStatCacheEntry
    {
        const std::type_info* type {nullptr};
        uint32_t name {0};
        StatId stat {INVALID_STAT_ID};
    };
    static constexpr size_t FIELD_STAT_CACHE_SIZE = 64;
    static size_t fieldStatCacheSlot(const std::type_info* type, uint32_t name)
    {
        return ((reinterpret_cast<uintptr_t>(type) >> 4) ^ name) % FIELD_STAT_CACHE_SIZE;
    }
    std::array<FieldStatCacheEntry, FIELD_STAT_CACHE_SIZE> m_fieldStatCache {};
    // Every class metatable, kept alive, so that its address tells object userdata apart.
    std::unordered_set<const void*> m_classMetatables;
    std::vector<int> m_classMetatableRefs;

    friend class LuaObject;
};

extern LuaInterface g_lua;

// Template definitions: conversions, call templates; the binder (luabinder.h) at the end.
#include "script/luavaluecasts_impl.h"

namespace luabinder {
template<typename F> LuaCppFunction bind_fun_specializer(const F& f);
template<typename F, class C> LuaCppFunction bind_mem_fun(F C::*f);
template<typename F, class C> auto make_mem_func_singleton(F C::*f, C* instance);
} // namespace luabinder

template<typename T> T LuaInterface::castValue(int index)
{
    T out {};
    if (!luavalue_cast(index, out)) throwLuaCastError<T>(index);
    return out;
}

template<typename... T> int LuaInterface::polymorphicPush(const T&... values)
{
    int count = 0;
    ((count += push_luavalue(values)), ...);
    return count;
}

template<class C, class B> void LuaInterface::registerClass()
{
    registerClass(stdext::demangle_type<C>(), stdext::demangle_type<B>());
}

template<class C> void LuaInterface::registerClassStaticFunction(std::string_view functionName, const LuaCppFunction& function)
{
    registerClassStaticFunction(stdext::demangle_type<C>(), functionName, function);
}

template<class C> void LuaInterface::registerClassMemberFunction(std::string_view functionName, const LuaCppFunction& function)
{
    registerClassMemberFunction(stdext::demangle_type<C>(), functionName, function);
}

template<class C, class FC>
void LuaInterface::registerClassMemberFunction(std::string_view functionName, int (FC::*function)(LuaInterface*))
{
    registerClassMemberFunction<C>(functionName, luabinder::bind_mem_fun(function));
}

template<class C>
void LuaInterface::registerClassMemberField(std::string_view field, const LuaCppFunction& getFunction, const LuaCppFunction& setFunction)
{
    registerClassMemberField(stdext::demangle_type<C>(), field, getFunction, setFunction);
}

template<class C, typename F> void LuaInterface::bindClassStaticFunction(std::string_view functionName, const F& function)
{
    registerClassStaticFunction(stdext::demangle_type<C>(), functionName, luabinder::bind_fun_specializer(function));
}

template<class C, typename F, class FC> void LuaInterface::bindClassMemberFunction(std::string_view functionName, F FC::*function)
{
    registerClassMemberFunction<C>(functionName, luabinder::bind_mem_fun(function));
}

template<typename F, class C, class I>
void LuaInterface::bindSingletonFunction(std::string_view global, std::string_view functionName, F C::*function, I* instance)
{
    registerClassStaticFunction(
        global, functionName, luabinder::bind_fun_specializer(luabinder::make_mem_func_singleton(function, static_cast<C*>(instance))));
}

template<typename F> void LuaInterface::bindGlobalFunction(std::string_view functionName, const F& function)
{
    registerGlobalFunction(functionName, luabinder::bind_fun_specializer(function));
}

namespace luainterface_detail {
// Non-template helpers of the call templates (luainterface.cpp).
void warnForeignGlobalCall(std::string_view global, std::string_view field);
void warnForeignFieldCall(std::string_view field);
void warnCallDuringConstruction(const LuaObject& object);
} // namespace luainterface_detail

template<typename... T> int LuaInterface::luaCallGlobalField(std::string_view global, std::string_view field, const T&... args)
{
    const GlobalCallback& callback = globalCallback(global, field);
    AutoStat timer(callback.stat);
    const Callee callee = pushGlobalCallee(callback);
    if (callee.handler < 0) return 0;
    const int numArgs = polymorphicPush(args...);
    return compactResults(callee, callCallee(callee, numArgs, true));
}

template<typename R, typename... T> R LuaInterface::callGlobalField(std::string_view global, std::string_view field, const T&... args)
{
    if (!L || isForeignThread()) {
        if (L) luainterface_detail::warnForeignGlobalCall(global, field);
        if constexpr (!std::is_void_v<R>)
            return R {};
        else
            return;
    }
    const GlobalCallback& callback = globalCallback(global, field);
    AutoStat timer(callback.stat);
    const Callee callee = pushGlobalCallee(callback);
    if constexpr (std::is_void_v<R>) {
        if (callee.handler < 0) return;
        const int numArgs = polymorphicPush(args...);
        callCallee(callee, numArgs, false);
    } else {
        R result {};
        if (callee.handler < 0) return result;
        const int numArgs = polymorphicPush(args...);
        if (callCallee(callee, numArgs, true) > 0) {
            // The last result is converted; the others are dropped with it. A result that does
            // not convert throws, with the stack already balanced.
            try {
                result = castValue<R>(-1);
            } catch (...) {
                setTop(callee.base - 1);
                throw;
            }
            setTop(callee.base - 1);
        }
        return result;
    }
}

template<typename... T> int LuaObject::luaCallLuaField(std::string_view field, const T&... args)
{
    if (!g_lua.L) return 0;
    if (g_lua.isForeignThread()) {
        luainterface_detail::warnForeignFieldCall(field);
        return 0;
    }
    return luaCallNamedField(g_lua.callbackName(field), args...);
}

template<typename... T> int LuaObject::luaCallNamedField(uint32_t name, const T&... args)
{
    const LuaInterface::Callee callee = g_lua.pushFieldCallee(this, name);
    if (callee.handler == LuaInterface::CALLEE_WITHOUT_OWNER) {
        luainterface_detail::warnCallDuringConstruction(*this);
        return -1;
    }
    if (callee.handler < 0) {
        g_lua.countCallWithoutCallee(*this, name);
        return -1;
    }
    AutoStat timer(g_lua.fieldCallStat(*this, name));
    const int numArgs = g_lua.polymorphicPush(args...);
    return g_lua.compactResults(callee, g_lua.callCallee(callee, 1 + numArgs, true));
}

template<typename R, typename... T> bool LuaObject::callNamedField(uint32_t name, R* result, const T&... args)
{
    const LuaInterface::Callee callee = g_lua.pushFieldCallee(this, name);
    if (callee.handler == LuaInterface::CALLEE_WITHOUT_OWNER) {
        luainterface_detail::warnCallDuringConstruction(*this);
        return false;
    }
    if (callee.handler < 0) {
        g_lua.countCallWithoutCallee(*this, name);
        return false;
    }
    AutoStat timer(g_lua.fieldCallStat(*this, name));
    const int numArgs = g_lua.polymorphicPush(args...);
    if constexpr (std::is_void_v<R>) {
        g_lua.callCallee(callee, 1 + numArgs, false);
    } else if (g_lua.callCallee(callee, 1 + numArgs, true) > 0) {
        try {
            *result = g_lua.castValue<R>(-1);
        } catch (...) {
            g_lua.setTop(callee.base - 1);
            throw;
        }
        g_lua.setTop(callee.base - 1);
    }
    return true;
}

template<typename R, typename... T> R LuaObject::callLuaField(std::string_view field, const T&... args)
{
    if (!g_lua.L || g_lua.isForeignThread()) {
        // luaCallLuaField's refusal, without a second copy of the call in every caller
        if (g_lua.L) luainterface_detail::warnForeignFieldCall(field);
        if constexpr (!std::is_void_v<R>)
            return R {};
        else
            return;
    }
    const uint32_t name = g_lua.callbackName(field);
    const int cached = eventCached(name);
    if constexpr (std::is_void_v<R>) {
        if (cached == 0) return;
        const bool called = callNamedField<void>(name, nullptr, args...);
        if (cached < 0) setEventCached(name, called);
    } else {
        R result {};
        if (cached == 0) return result;
        const bool called = callNamedField<R>(name, &result, args...);
        if (cached < 0) setEventCached(name, called);
        return result;
    }
}

template<typename T> void LuaObject::setLuaField(std::string_view key, const T& value)
{
    if (!g_lua.L) return;
    g_lua.polymorphicPush(value);
    luaSetField(key);
}

#include "script/luabinder.h"
