/*
 * Connects native code and Lua in both directions: it exposes C++ classes, objects and functions
 * to scripts, calls script handlers from C++, and loads and runs script files. Work happens on the
 * stack of g_lua.L, which StateScope redirects while Lua runs a native function. createLuaState
 * makes the registry references that registration, pushing and calling rely on, so init must come
 * before them. An object travels as userdata holding a shared pointer and is recognised by its
 * class metatable. A callback first places message handler and callee on the stack, then
 * callCallee runs it and compactResults clears the working slots beneath the results. C++
 * exceptions become Lua errors at the native function boundary, and failed protected calls are
 * logged.
 */
#include "script/luainterface.h"

#include <cxxabi.h>

#include <new>

#include <fmt/format.h>

#include "resources/resourcemanager.h"
#include "script/loggedluaexception.h"
#include "runtime/logger.h"
#include "runtime/stdext_demangle.h"

LuaInterface g_lua;
std::atomic<int16_t> g_luaThreadId {-1};

namespace {

// Points g_lua.L at the state running a native function and restores it on every way out,
// Lua errors unwinding through included.
class StateScope
{
public:
    // The state handed to a native function can be a coroutine with a stack of its own, so helpers
    // that use g_lua.L must be pointed at it. Scopes nest, and each restores what it found.
    explicit StateScope(lua_State* L)
        : m_previous(g_lua.L)
    {
        g_lua.L = L;
    }
    ~StateScope() { g_lua.L = m_previous; }
    StateScope(const StateScope&) = delete;
    StateScope& operator=(const StateScope&) = delete;

private:
    lua_State* m_previous;
};

// True inside catch(...) when the exception is a Lua error unwinding through native frames
// (a foreign exception, which must be rethrown untouched).
bool isLuaError()
{
    // The C++ runtime has no type information for an exception it did not create, so inside a
    // handler a null type marks one raised by Lua itself.
    return abi::__cxa_current_exception_type() == nullptr;
}

// Runs a native function installed directly in Lua (the loaders); exceptions become Lua errors
// of the calling script.
template<typename F> int runProtected(lua_State* L, F&& function)
{
    // Declared outside the block so that the text outlives both the caught exception and the
    // StateScope. The Lua error is raised once g_lua.L points at the previous state again.
    std::string error;
    {
        StateScope scope(L);
        try {
            return function(g_lua);
        } catch (const std::exception& e) {
            error = e.what();
        } catch (...) {
            if (isLuaError()) throw;
            error = "Unknown C++ exception";
        }
    }
    // Whatever the failed function left is dropped, so the message is the sole value. lua_error
    // does not come back, and the return after it just satisfies the compiler.
    lua_settop(L, 0);
    lua_pushlstring(L, error.data(), error.size());
    lua_error(L);
    return 0;
}

int luaPanic(lua_State* L)
{
    // Lua calls this for an error outside any protected call. The message is null when the error
    // value is neither a string nor a number, hence the fallback text.
    const char* message = lua_tostring(L, -1);
    g_logger.fatal("Lua panic: {}", message ? message : "unknown error");
    return 0;
}

} // namespace

LuaInterface::~LuaInterface()
{
    // Closing here would run collect events after other singletons are gone; terminate() closes.
    // Script objects destroyed after this find no state and release nothing in it.
    L = nullptr;
}

void LuaInterface::init()
{
    createLuaState();
    m_registrationCounts.clear();

    // keep the main thread's global environment
    pushThread();
    // ref() takes the environment off the stack, so the pop that follows removes the thread.
    getEnv();
    m_globalEnv = ref();
    pop();

    // The root class comes first because a derived class looks up its base's tables by global name
    // when it is registered. registerClass links no parent for this name, although it is given as
    // its own base.
    registerClass("LuaObject", "LuaObject");
    bindClassMemberFunction<LuaObject>("getClassName", &LuaObject::getClassName);
    registerClassMemberFunction<LuaObject>("getFieldsTable", [](LuaInterface* lua) -> int {
        const auto obj = lua->castValue<LuaObjectPtr>(1);
        if (obj)
            obj->luaGetFieldsTable();
        else
            lua->pushNil();
        return 1;
    });

    g_logger.setScriptTracebackProvider([]() -> std::string {
        // A traceback is given just while a script's call into native code is running on the
        // thread that owns the state; otherwise the provider answers with an empty text.
        if (!g_lua.L || g_lua.getCppCallbackDepth() <= 0 || g_lua.isForeignThread()) return {};
        return g_lua.traceback({}, 1);
    });
}

void LuaInterface::terminate()
{
    // Removed before closing, since lua_close runs finalizers, and a message logged by one of them
    // would ask for a traceback of a state being torn down.
    g_logger.setScriptTracebackProvider(nullptr);
    closeLuaState();
}

void LuaInterface::createLuaState()
{
    L = luaL_newstate();
    if (!L) {
        g_logger.fatal("Unable to create lua state");
        return;
    }
    // Cached records hold registry references and metatable addresses, which mean nothing in a new
    // state.
    forgetClassRecords();
    m_classMetatables.clear();
    m_classMetatableRefs.clear();
    lua_atpanic(L, &luaPanic);

    luaL_openlibs(L);

    // weak-value table holding Lua functions for native callbacks
    newTable();
    // A table's mode is read from its metatable. This second table receives __mode and is taken
    // off the stack by setMetatable, which leaves the weak table for ref().
    newTable();
    pushString("v");
    setField("__mode");
    setMetatable();
    m_weakTableRef = ref();

    // weak-value table of the userdata handed to callbacks as self, by object address
    newTable();
    // Being weak, the table lets an unused self be collected, which releases the object. Objects
    // that have a fields table are entered under its reference instead of their address, see
    // pushCallbackSelf.
    newTable();
    pushString("v");
    setField("__mode");
    setMetatable();
    m_callbackSelfRef = ref();

    pushCFunction(&LuaInterface::luaErrorHandler);
    m_errorHandlerRef = ref();

    // metatable of native function userdata
    newTable();
    pushCFunction(&LuaInterface::luaCollectCppFunction);
    setField("__gc");
    m_cppFunctionMetatableRef = ref();

    // the object model's metamethods, shared by every class
    const lua_CFunction events[] = {&LuaInterface::luaObjectGetEvent, &LuaInterface::luaObjectSetEvent, &LuaInterface::luaObjectEqualEvent,
        &LuaInterface::luaObjectCollectEvent};
    // The order of the functions must match the names in registerClass: slot 0 is __index, 1 is
    // __newindex, 2 is __eq and 3 is __gc.
    for (size_t i = 0; i < m_objectEventRefs.size(); ++i) {
        pushCFunction(events[i]);
        m_objectEventRefs[i] = ref();
    }
    pushString("fieldmethods");
    // Keys used in each member lookup are kept as ready Lua strings, so that fetching one is an
    // indexed registry read instead of hashing its text again.
    m_fieldmethodsKeyRef = ref();
    pushString("methods");
    m_methodsKeyRef = ref();
    pushCFunction(&LuaInterface::luaAccessorAdded);
    m_accessorHookRef = ref();
    m_hasAccessors = false;

    // scripts are found through the virtual file system
    getGlobalField("package", "loaders");
    if (isTable()) {
        pushCFunction(&LuaInterface::luaScriptLoader);
        // Lua 5.1 fills the first four places of package.loaders, so require asks this loader
        // after the standard ones. The table exists because luaL_openlibs has run.
        rawSeti(5);
    }
    pop();

    // These replace the standard dofile and loadfile, so they must be set after luaL_openlibs,
    // which would otherwise overwrite them.
    pushCFunction(&LuaInterface::lua_dofile);
    setGlobal("dofile");
    pushCFunction(&LuaInterface::lua_dofiles);
    setGlobal("dofiles");
    pushCFunction(&LuaInterface::lua_loadfile);
    setGlobal("loadfile");
}

void LuaInterface::closeLuaState()
{
    if (!L) return;
    // Closing collects the remaining userdata, and luaObjectCollectEvent still needs
    // m_classMetatables to recognise the objects among them. Clearing that set first would leave
    // their shared pointers unreleased.
    lua_close(L);
    L = nullptr;
    forgetClassRecords();
    m_classMetatables.clear();
    m_classMetatableRefs.clear();
    m_weakTableRef = m_callbackSelfRef = m_globalEnv = m_errorHandlerRef = m_cppFunctionMetatableRef = -1;
    // Names keep their indexes across states, because callers and caches may hold them. Just the
    // registry reference is dropped, and pushNewCallbackName makes another on the next use.
    for (auto& name : m_callbackNames)
        name.keyRef = -1;
    m_objectEventRefs.fill(-1);
    m_fieldmethodsKeyRef = m_methodsKeyRef = m_accessorHookRef = -1;
    m_hasAccessors = false;
    m_cppCallbackDepth = 0;
}

// ---------------------------------------------------------------------------------------------
// Object model

void LuaInterface::registerSingletonClass(std::string_view className)
{
    // A plain table is enough for registerClassMemberFunction, which looks for a table under the
    // class name. There is no accessor table, so registerClassMemberField refuses such a class.
    newTable();
    setGlobal(className);
}

// Makes three global tables per class. For "Item" with base "Thing" these are Item with the
// methods, Item_fieldmethods with the accessors and Item_mt as metatable of the userdata. They
// stay on the stack in that order until the end, and the negative indexes below count on it.
void LuaInterface::registerClass(std::string_view className, std::string_view baseClass)
{
    const std::string name(className);
    const std::string base(baseClass);

    // methods
    newTable();
    // The copy is used up by setGlobal, and the table itself stays for the steps that follow.
    pushValue();
    setGlobal(name);
    pushString(name);
    setField("__name");
    pushString(base);
    setField("__baseName");

    // field accessors
    newTable();
    pushValue();
    setGlobal(name + "_fieldmethods");
    pushString(name);
    setField("__name");
    pushString(base);
    setField("__baseName");

    // metatable of the class's userdata
    newTable();
    pushValue();
    setGlobal(name + "_mt");
    pushString(name);
    setField("__name");
    pushString(base);
    setField("__baseName");
    // Lua 5.1 calls __eq just when both operands have the same metamethod. Sharing one function
    // value between the classes therefore lets objects of different classes be compared; a new
    // closure per class would not.
    static constexpr const char* events[] = {"__index", "__newindex", "__eq", "__gc"};
    for (int i = 0; i < 4; ++i) {
        getRef(m_objectEventRefs[i]);
        setField(events[i]);
    }
    // Here -3 is the methods table. Once setField has taken the copy, the -2 below is the accessor
    // table.
    pushValue(-3);
    setField("methods");
    pushValue(-2);
    setField("fieldmethods");
    // kept for the life of the state: its address identifies object userdata
    m_classMetatables.insert(lua_topointer(L, -1));
    pushValue();
    // Without this reference a script clearing the global could let the table be collected, and
    // its address could return as that of an unrelated table.
    m_classMetatableRefs.push_back(ref());

    // inheritance of the methods
    const bool derived = !name.empty() && name != "LuaObject";
    if (derived) {
        // The new metatable is itself on the stack, so -4 reaches the methods table. With an
        // unregistered base the value stored as __index is nil, and the class inherits nothing.
        newTable();
        getGlobal(base);
        setField("__index");
        setMetatable(-4);
    }

    // accessor tables note new entries, so that lookups probe them only once there are some
    newTable();
    if (derived) {
        getGlobal(base + "_fieldmethods");
        setField("__index");
    }
    getRef(m_accessorHookRef);
    setField("__newindex");
    // Attached after __name and __baseName were stored, so those two entries bypass the hook and
    // do not count as accessors. With the new table on top, -3 is the accessor table.
    setMetatable(-3);

    pop(3);
}

void LuaInterface::registerClassStaticFunction(std::string_view className, std::string_view functionName, const LuaCppFunction& function)
{
    registerClassMemberFunction(className, functionName, function);
}

void LuaInterface::registerClassMemberFunction(std::string_view className, std::string_view functionName, const LuaCppFunction& function)
{
    // The class must be registered first: its methods live in the global table of that name. A
    // missing table is logged and the function is dropped, with the stack back as it was.
    getGlobal(className);
    if (!isTable()) {
        pop();
        g_logger.error("Unable to register function '{}': class '{}' is not registered", functionName, className);
        return;
    }
    pushCppFunction(function);
    setField(functionName);
    pop();
    countRegistration(className);
}

// A field "pos" is stored as get_pos and set_pos. An empty function leaves that direction out:
// unless a base class supplies the accessor, reads go on to the object's own fields and writes are
// stored there.
void LuaInterface::registerClassMemberField(
    std::string_view className, std::string_view field, const LuaCppFunction& getFunction, const LuaCppFunction& setFunction)
{
    getGlobal(std::string(className) + "_fieldmethods");
    if (!isTable()) {
        pop();
        g_logger.error("Unable to register field '{}': class '{}' is not registered", field, className);
        return;
    }
    m_hasAccessors = true;
    if (getFunction) {
        pushCppFunction(getFunction);
        setField(std::string("get_").append(field));
    }
    if (setFunction) {
        pushCppFunction(setFunction);
        setField(std::string("set_").append(field));
    }
    pop();
    countRegistration(className);
}

void LuaInterface::registerGlobalFunction(std::string_view functionName, const LuaCppFunction& function)
{
    pushCppFunction(function);
    setGlobal(functionName);
    countRegistration("");
}

void LuaInterface::countRegistration(std::string_view table)
{
    // Looked up by view first, so that a string is made just for a table's first entry. Global
    // functions are counted under the empty name.
    const auto it = m_registrationCounts.find(table);
    if (it == m_registrationCounts.end())
        m_registrationCounts.emplace(std::string(table), 1);
    else
        ++it->second;
}

void LuaInterface::pushObject(LuaObjectPtr obj)
{
    if (!obj) {
        pushNil();
        return;
    }
    // Taken before the move below, which leaves obj empty.
    LuaObject* const object = obj.get();
    // The shared pointer is built inside memory that Lua owns, so its destructor is not run by
    // C++. luaObjectCollectEvent resets it when the userdata is collected, and until then the
    // object stays alive.
    new (newUserdata(sizeof(LuaObjectPtr))) LuaObjectPtr(std::move(obj));
    ++m_totalObjRefs;

    object->luaGetMetatable();
    if (isNil()) g_logger.fatal("Metatable for class '{}' not found, did you bind the C++ class?", object->getClassName());
    setMetatable();
}

LuaObjectPtr* LuaInterface::toObjectHolder(int index)
{
    // Scripts can pass any userdata here, such as an open file, so type, size and metatable are
    // checked before the memory is read as a shared pointer. The holder returned may still be
    // empty if __gc was called on it.
    if (lua_type(L, index) != LUA_TUSERDATA || lua_objlen(L, index) != sizeof(LuaObjectPtr)) return nullptr;
    if (!lua_getmetatable(L, index)) return nullptr;
    const bool isObject = isClassMetatable(lua_topointer(L, -1));
    lua_pop(L, 1);
    return isObject ? static_cast<LuaObjectPtr*>(lua_touserdata(L, index)) : nullptr;
}

LuaObjectPtr LuaInterface::toObject(int index)
{
    if (LuaObjectPtr* holder = toObjectHolder(index)) return *holder;
    return nullptr;
}

LuaObjectPtr LuaInterface::popObject()
{
    // The copy takes a share of the object before the pop, so the object survives even if its
    // userdata is collected right afterwards.
    LuaObjectPtr obj = toObject(-1);
    pop();
    return obj;
}

LuaObject* LuaInterface::objectAt(int index)
{
    // The raw pointer takes no share in the object, so it may be used just as long as something
    // else, such as the userdata on the stack, keeps it alive.
    LuaObjectPtr* holder = toObjectHolder(index);
    return holder ? holder->get() : nullptr;
}

// Pushes exactly one value, nil when nothing is found. The indexes must be absolute, because the
// stack grows during the lookup, and the key must already be a string. For "pos" the order is
// get_pos, the object's own pos, then the method pos. A null obj skips the second step.
void LuaInterface::pushObjectField(LuaObject* obj, int objIndex, int keyIndex, int mt)
{

    // 1. accessor getter "get_" + key, inherited through the accessor tables
    if (m_hasAccessors) {
        lua_rawgeti(L, LUA_REGISTRYINDEX, m_fieldmethodsKeyRef);
        lua_rawget(L, mt);
        if (lua_istable(L, -1)) {
            size_t length = 0;
            const char* key = lua_tolstring(L, keyIndex, &length);
            std::string getter;
            getter.reserve(4 + length);
            getter.append("get_").append(key, length);
            lua_pushlstring(L, getter.data(), getter.size());
            // This read follows __index, so a getter registered for a base class is found as well.
            lua_gettable(L, -2);
            if (!lua_isnil(L, -1)) {
                lua_remove(L, -2);
                lua_pushvalue(L, objIndex);
                // The getter is called with the object as its argument. If it fails, signalCall
                // logs the error and the field reads as nil, without raising an error in the
                // script.
                signalCall(1, 1);
                return;
            }
            lua_pop(L, 1);
        }
        lua_pop(L, 1);
    }

    // 2. the object's own fields
    if (obj && obj->m_fieldsTableRef >= 0) {
        lua_rawgeti(L, LUA_REGISTRYINDEX, obj->m_fieldsTableRef);
        // A raw read, so a metatable on the fields table has no say. An own field set to nil
        // counts as absent, which makes a class method of the same name visible again.
        lua_pushvalue(L, keyIndex);
        lua_rawget(L, -2);
        lua_remove(L, -2);
        if (!lua_isnil(L, -1)) return;
        lua_pop(L, 1);
    }

    // 3. the class methods, inherited through the methods tables
    lua_rawgeti(L, LUA_REGISTRYINDEX, m_methodsKeyRef);
    lua_rawget(L, mt);
    if (lua_istable(L, -1)) {
        lua_pushvalue(L, keyIndex);
        lua_gettable(L, -2);
        lua_remove(L, -2);
    }
}

namespace {
// The key of an object event as a string in its slot: numbers are converted in place, keys
// of other types count as the empty text.
std::string_view eventKey(lua_State* L, int index)
{
    const int type = lua_type(L, index);
    if (type != LUA_TSTRING && type != LUA_TNUMBER) {
        lua_pushliteral(L, "");
        lua_replace(L, index);
    }
    size_t length = 0;
    const char* key = lua_tolstring(L, index, &length);
    // The view points into the Lua string, so it is valid as long as the string stays in its slot.
    return {key, length};
}
} // namespace

int LuaInterface::luaObjectGetEvent(lua_State* L)
{
    // stack: userdata, key
    StateScope scope(L);
    // Called as __index, the stack holds two values, so the metatable lands at index 3, which the
    // code below relies on.
    if (!lua_getmetatable(L, 1)) {
        lua_pushnil(L);
        return 1;
    }
    LuaObject* obj = nullptr;
    // The same tests as in toObjectHolder, made on the metatable already fetched to spare a second
    // fetch on this frequent path.
    if (lua_type(L, 1) == LUA_TUSERDATA && lua_objlen(L, 1) == sizeof(LuaObjectPtr) && g_lua.isClassMetatable(lua_topointer(L, 3)))
        obj = static_cast<LuaObjectPtr*>(lua_touserdata(L, 1))->get();
    eventKey(L, 2);
    g_lua.pushObjectField(obj, 1, 2, 3);
    return 1;
}

int LuaInterface::luaObjectSetEvent(lua_State* L)
{
    // stack: userdata, key, value
    StateScope scope(L);
    LuaInterface& lua = g_lua;
    LuaObject* obj = lua.objectAt(1);
    const std::string_view key = eventKey(L, 2);

    // Done before a setter can take over, and whatever the value is, nil included.
    if (obj && key.size() > 1 && key.starts_with("on")) obj->setEventCached(lua.callbackName(key), true);

    if (lua.m_hasAccessors && lua_getmetatable(L, 1)) {
        lua_rawgeti(L, LUA_REGISTRYINDEX, lua.m_fieldmethodsKeyRef);
        lua_rawget(L, -2);
        if (lua_istable(L, -1)) {
            std::string setter;
            setter.reserve(4 + key.size());
            setter.append("set_").append(key);
            lua_pushlstring(L, setter.data(), setter.size());
            lua_gettable(L, -2);
            // A setter receives the object and the value, and nothing is stored in the object's
            // own fields. Assigning to "pos" thus calls set_pos(object, value), and a failure in
            // it is logged by signalCall.
            if (!lua_isnil(L, -1)) {
                lua_pushvalue(L, 1);
                lua_pushvalue(L, 3);
                lua.signalCall(2, 0);
                return 0;
            }
            lua_pop(L, 1);
        }
        lua_pop(L, 2);
    }

    if (obj) {
        lua_pushvalue(L, 3);
        obj->luaSetField(key);
    }
    return 0;
}

int LuaInterface::luaObjectEqualEvent(lua_State* L)
{
    StateScope scope(L);
    LuaObject* a = g_lua.objectAt(1);
    LuaObject* b = g_lua.objectAt(2);
    // One object can be behind several userdata, since pushObject makes a new one on each call, so
    // the native addresses are compared. Two emptied holders are not equal, because a must not be
    // null.
    lua_pushboolean(L, a && a == b);
    return 1;
}

int LuaInterface::luaObjectCollectEvent(lua_State* L)
{
    StateScope scope(L);
    // (a script calling __gc by hand must not release twice)
    if (LuaObjectPtr* holder = g_lua.toObjectHolder(1); holder && *holder) {
        // the object may be destroyed right here
        holder->reset();
        // Undoes the increment of pushObject. The holder is empty by now, so a second call neither
        // releases nor counts again.
        --g_lua.m_totalObjRefs;
    }
    return 0;
}

// Lua calls __newindex just for keys the table does not hold yet. The raw set stores the entry
// without entering this hook again, and from then on lookups probe the accessors, also when it was
// a script that added the entry.
int LuaInterface::luaAccessorAdded(lua_State* L)
{
    // stack: accessor table, key, value
    lua_rawset(L, 1);
    g_lua.m_hasAccessors = true;
    return 0;
}

void LuaInterface::forgetClassRecords()
{
    // Records and caches are cleared together, because m_classCache holds pointers to the records.
    m_classRecords.clear();
    m_classCache.fill({});
    m_fieldStatCache.fill({});
}

LuaInterface::ClassRecord& LuaInterface::findClassRecord(const std::type_info* type, const LuaObject& object)
{
    auto it = m_classRecords.find(type);
    if (it == m_classRecords.end()) {
        // The metatable is looked up in the main environment kept by init, not in whatever
        // environment is current. The outcome is recorded per type, so a class first asked for
        // before its registration keeps the nil reference until the records are forgotten.
        getRef(getGlobalEnvironment());
        getField(object.getClassName() + "_mt");
        remove(-2);
        it = m_classRecords.emplace(type, ClassRecord {ref(), {}}).first; // nil gives the nil reference
    }
    // The cache points at the record inside the map, so a record must keep its address while the
    // cache is in use.
    m_classCache[classCacheSlot(type)] = ClassCacheEntry {type, &it->second};
    return it->second;
}

// ---------------------------------------------------------------------------------------------
// Callbacks

uint32_t LuaInterface::cacheCallbackName(std::string_view name)
{
    // The cache slot follows from the address of the text, not its content: address 0x1010 shifted
    // by 3 gives 0x202, taken modulo the cache size. The address is stored too, since different
    // texts can share a slot.
    const uint32_t index = findCallbackName(name);
    m_callbackNameCache[(reinterpret_cast<uintptr_t>(name.data()) >> 3) % m_callbackNameCache.size()] = CallbackNameCacheEntry {name.data(), index};
    return index;
}

uint32_t LuaInterface::findCallbackName(std::string_view name)
{
    if (const auto it = m_callbackNameIndex.find(name); it != m_callbackNameIndex.end())
        return it->second;
    // An index is the name's position in m_callbackNames. Statistics and caches keep such indexes,
    // so entries must not be removed or reordered. The first name gets 0, the next one 1.
    const auto index = static_cast<uint32_t>(m_callbackNames.size());
    m_callbackNames.push_back(CallbackName {std::string(name)});
    m_callbackNameIndex.emplace(std::string(name), index);
    return index;
}

// Inline, as pushCallbackSelf: both are called only here, on the path of every callback.
inline void LuaInterface::pushCallbackName(uint32_t name)
{
    const int keyRef = m_callbackNames[name].keyRef;
    if (keyRef >= 0) {
        getRef(keyRef);
        return;
    }
    pushNewCallbackName(name);
}

void LuaInterface::pushNewCallbackName(uint32_t name)
{
    CallbackName& entry = m_callbackNames[name];
    pushString(entry.name);
    // ref() consumes one of the two copies and the other stays on the stack as the result.
    pushValue();
    entry.keyRef = ref();
}

StatId LuaInterface::findFieldCallStat(const LuaObject& object, uint32_t name)
{
    // no entry is made while the statistics are paused
    if (g_stats.isPaused()) return INVALID_STAT_ID;
    const std::type_info* type = &typeid(object);
    ClassRecord& record = classRecord(object);
    // Each class record has a list of statistics ids indexed by callback name, and a list too
    // short for this name means no id was made yet.
    StatId stat = name < record.fieldStats.size() ? record.fieldStats[name] : INVALID_STAT_ID;
    if (stat == INVALID_STAT_ID) stat = makeFieldCallStat(record, object, name);
    // An id that is still invalid is not cached, so the next call asks again.
    if (stat != INVALID_STAT_ID) m_fieldStatCache[fieldStatCacheSlot(type, name)] = FieldStatCacheEntry {type, name, stat};
    return stat;
}

void LuaInterface::countCallWithoutCallee(const LuaObject& object, uint32_t name)
{
    if (!g_stats.isPaused()) g_stats.record(fieldCallStat(object, name), 0);
}

StatId LuaInterface::makeFieldCallStat(ClassRecord& record, const LuaObject& object, uint32_t name)
{
    // Names are numbered across all classes, so the list can have gaps. For name 5 an empty list
    // grows to six entries, of which the first five stay invalid.
    if (record.fieldStats.size() <= name) record.fieldStats.resize(name + 1, INVALID_STAT_ID);
    // The label joins class and callback, as in "Item:onUse", so the objects of one class share an
    // entry.
    record.fieldStats[name] = g_stats.id(CALL_STAT_TYPE, object.getClassName().append(":").append(m_callbackNames[name].name));
    return record.fieldStats[name];
}

const LuaInterface::GlobalCallback& LuaInterface::cacheGlobalCallback(std::string_view global, std::string_view field)
{
    auto it = m_globalCallbacks.find(std::pair(global, field));
    if (it == m_globalCallbacks.end()) {
        const GlobalCallback callback {callbackName(global), callbackName(field),
            g_stats.id(CALL_STAT_TYPE, std::string(global).append(":").append(field))};
        // The map gets its own copies of both texts, since the views belong to the caller. They
        // are made just on the first call for a pair.
        it = m_globalCallbacks.emplace(std::pair(std::string(global), std::string(field)), callback).first;
    }
    m_globalCallbackCache[globalCallbackSlot(global, field)] = GlobalCallbackCacheEntry {global.data(), field.data(), &*it};
    return it->second;
}

namespace {
int calleeKind(int type)
{
    // The flag is added to the handler's stack index, so that one integer tells both where the
    // handler is and that the callee needs signalCall. callCallee masks it off again.
    return type == LUA_TFUNCTION ? 0 : LuaInterface::CALLEE_NOT_FUNCTION;
}
} // namespace

LuaInterface::Callee LuaInterface::pushGlobalCallee(const GlobalCallback& callback)
{
    // stack: global table, handler, callee
    const int base = lua_gettop(L) + 1;
    pushCallbackName(callback.global);
    lua_gettable(L, LUA_GLOBALSINDEX);
    if (lua_type(L, base) == LUA_TTABLE) {
        lua_rawgeti(L, LUA_REGISTRYINDEX, m_errorHandlerRef);
        pushCallbackName(callback.field);
        lua_gettable(L, base);
        const int type = lua_type(L, base + 2);
        // With an empty stack, base is 1: the global table is at 1, the handler at 2 and the
        // callee at 3. The handler must lie below the callee, because the arguments go on top and
        // lua_pcall is given its index.
        if (type != LUA_TNIL) return {base, base + 1 + calleeKind(type)};
    }
    // Reached when the global is no table or its field is nil. The stack is put back, so the
    // caller has nothing to clean up.
    lua_settop(L, base - 1);
    return {base, CALLEE_NIL};
}

inline bool LuaInterface::pushCallbackSelf(LuaObject* object, int selves)
{
    // A reference released with its object may be handed to another object: the userdata found
    // is checked for the object it holds. One emptied by a script's own call of __gc holds
    // nothing any more; one that still holds the object keeps it owned.
    const int slot = object->m_fieldsTableRef;
    // The fields table's reference serves as an integer key, which makes for a quick array read.
    // Other objects use their address as light userdata, which cannot clash with an integer.
    if (slot > 0) {
        lua_rawgeti(L, selves, slot);
    } else {
        lua_pushlightuserdata(L, object);
        lua_rawget(L, selves);
    }
    if (const auto* holder = static_cast<LuaObjectPtr*>(lua_touserdata(L, -1)); holder && holder->get() == object)
        return true;
    lua_pop(L, 1);
    return pushNewCallbackSelf(object, selves, slot);
}

bool LuaInterface::pushNewCallbackSelf(LuaObject* object, int selves, int slot)
{
    // No shared pointer owns an object while its constructor or destructor runs. Then nothing is
    // pushed and false is returned, since a userdata could not keep the object alive.
    LuaObjectPtr owned = object->weak_from_this().lock();
    if (!owned) return false;
    pushObject(std::move(owned));
    lua_pushvalue(L, -1);
    if (slot > 0) {
        lua_rawseti(L, selves, slot);
    } else {
        lua_pushlightuserdata(L, object);
        // lua_rawset wants the key below the value, so the address is moved beneath the copy. The
        // original userdata remains as the result.
        lua_insert(L, -2);
        lua_rawset(L, selves);
    }
    return true;
}

// Finds the handler of an object's event and leaves callee and self on top, ready for the
// arguments. If there is no handler or no owner, the stack is as before and the result says which.
// Without accessors it tries the object's own fields, then the class metatable. With accessors, or
// for a class without a metatable, the general lookup at the end is used.
LuaInterface::Callee LuaInterface::pushFieldCallee(LuaObject* object, uint32_t name)
{
    const int base = lua_gettop(L) + 1;
    // No accessors anywhere: the object's own fields come first, without the metatable.
    if (!m_hasAccessors && object->m_fieldsTableRef >= 0) {
        // stack: fields table, selves, handler, callee, self
        lua_rawgeti(L, LUA_REGISTRYINDEX, object->m_fieldsTableRef);
        lua_rawgeti(L, LUA_REGISTRYINDEX, m_callbackSelfRef);
        lua_rawgeti(L, LUA_REGISTRYINDEX, m_errorHandlerRef);
        pushCallbackName(name);
        lua_rawget(L, base);
        const int type = lua_type(L, base + 3);
        if (type != LUA_TNIL) {
            // The handler is at base + 2, right below the callee. Self goes on top of the callee
            // and so becomes its first argument.
            if (pushCallbackSelf(object, base + 1)) return {base, base + 2 + calleeKind(type)};
            lua_settop(L, base - 1);
            return {base, CALLEE_WITHOUT_OWNER};
        }
        lua_settop(L, base - 1);
    }
    // Without accessors the class methods are found through the class metatable alone, read
    // afresh on every call (scripts may change any table of the chain), and a field found nil
    // costs no userdata.
    if (!m_hasAccessors) {
        const int metatableRef = classRecord(*object).metatableRef;
        if (metatableRef >= 0) lua_rawgeti(L, LUA_REGISTRYINDEX, metatableRef);
        // A class without a metatable pushed nothing, so the height of the stack tells whether
        // there is something to examine.
        if (lua_gettop(L) == base && lua_type(L, base) == LUA_TTABLE) {
            // stack: metatable, key, callee
            pushCallbackName(name);
            // The object's own fields were tried above, so no object is passed. The object index
            // of 0 is not used, because the accessor step is skipped here.
            pushObjectField(nullptr, 0, base + 1, base);
            const int type = lua_type(L, -1);
            if (type == LUA_TNIL) {
                lua_settop(L, base - 1);
                // An object without an owner is reported as such even when there is no handler,
                // just as the general lookup below does.
                return {base, object->weak_from_this().expired() ? CALLEE_WITHOUT_OWNER : CALLEE_NIL};
            }
            // -> metatable, selves, handler, callee, self
            lua_rawgeti(L, LUA_REGISTRYINDEX, m_callbackSelfRef);
            // The weak table takes the place of the key, which is no longer needed, and the
            // handler is then slid beneath the callee.
            lua_replace(L, base + 1);
            lua_rawgeti(L, LUA_REGISTRYINDEX, m_errorHandlerRef);
            lua_insert(L, base + 2);
            if (pushCallbackSelf(object, base + 1)) return {base, base + 2 + calleeKind(type)};
            lua_settop(L, base - 1);
            return {base, CALLEE_WITHOUT_OWNER};
        }
        lua_settop(L, base - 1);
    }
    // stack: selves, handler, self, metatable, key -> selves, handler, callee, self
    lua_rawgeti(L, LUA_REGISTRYINDEX, m_callbackSelfRef);
    lua_rawgeti(L, LUA_REGISTRYINDEX, m_errorHandlerRef);
    // A getter takes the userdata as its argument, so here self has to exist before the lookup.
    if (!pushCallbackSelf(object, base)) {
        lua_settop(L, base - 1);
        return {base, CALLEE_WITHOUT_OWNER};
    }
    const int objIndex = base + 2;
    getMetatable(objIndex);
    pushCallbackName(name);
    pushObjectField(object, objIndex, objIndex + 2, objIndex + 1);
    const int type = lua_type(L, -1);
    if (type == LUA_TNIL) {
        lua_settop(L, base - 1);
        return {base, CALLEE_NIL};
    }
    // With base 1 the slots are 1 selves, 2 handler, 3 self, 4 metatable, 5 key and 6 callee. The
    // callee replaces 4, the key is cut off, and the insert swaps the last two, giving callee at 3
    // and self at 4.
    lua_replace(L, objIndex + 1);
    lua_settop(L, objIndex + 1);
    lua_insert(L, objIndex);
    return {base, base + 1 + calleeKind(type)};
}

// numArgs counts what lies above the callee, so for a field callee it includes self. Returns the
// number of results kept. They still have the working slots beneath them, which compactResults
// removes; with no results, or after a failure, the stack is cut back to below callee.base.
int LuaInterface::callCallee(const Callee& callee, int numArgs, bool keepResults)
{
    ++m_callsIntoScripts;
    // A function callee (the usual case) is called here; tables of handlers go through signalCall.
    const int handler = callee.handler & ~CALLEE_NOT_FUNCTION;
    if (handler == callee.handler) {
        if (lua_pcall(L, numArgs, keepResults ? LUA_MULTRET : 0, handler) != 0) {
            const std::string error = popString();
            lua_settop(L, callee.base - 1);
            // as signalCall reports a failed call: the traceback, then the failure
            g_logger.error("Lua exception: {}", error);
            g_logger.error("Protected lua call failed: {}", LoggedLuaException(error).what());
            return 0;
        }
    } else {
        signalCall(numArgs, -1, true);
    }
    // Callee and arguments are gone by now, so what lies above the handler is results: with the
    // handler at 2 and the top at 4 there are two.
    const int rets = keepResults ? lua_gettop(L) - handler : 0;
    if (rets == 0) lua_settop(L, callee.base - 1);
    return rets;
}

int LuaInterface::compactResults(const Callee& callee, int rets)
{
    if (rets > 0) {
        const int handler = callee.handler & ~CALLEE_NOT_FUNCTION;
        // Each removal moves the rest down by one, so the same index is removed each time. Base 3
        // with the handler at 5 takes three removals.
        for (int i = callee.base; i <= handler; ++i)
            lua_remove(L, callee.base);
    }
    return rets;
}

// ---------------------------------------------------------------------------------------------
// Calls and errors

void LuaInterface::pushCppFunction(const LuaCppFunction& function)
{
    // The function object is copied into memory owned by Lua, and luaCollectCppFunction empties it
    // when the userdata is collected.
    new (newUserdata(sizeof(LuaCppFunction))) LuaCppFunction(function);
    getRef(m_cppFunctionMetatableRef);
    setMetatable();
    // The userdata becomes an upvalue of the closure, which keeps the function object alive as
    // long as scripts can call it.
    pushCFunction(&LuaInterface::luaCppFunctionCallback, 1);
    ++m_totalFuncRefs;
}

int LuaInterface::luaCppFunctionCallback(lua_State* L)
{
    auto* function = static_cast<LuaCppFunction*>(lua_touserdata(L, lua_upvalueindex(1)));
    LuaInterface& lua = g_lua;

    std::string error;
    {
        StateScope scope(L);
        struct DepthScope
        {
            // Counts native functions entered from Lua, nested ones included. throwError and the
            // logger's traceback provider use it to tell whether a script is waiting for native
            // code.
            DepthScope() { ++g_lua.m_cppCallbackDepth; }
            ~DepthScope() { --g_lua.m_cppCallbackDepth; }
        } depth;

        try {
            return (*function)(&lua);
        } catch (const stdext::exception& e) {
            // The failed function's values are dropped, but its frame is still active, so the
            // traceback taken next shows which script made the call. luaErrorHandler sees that
            // text and adds no second one.
            lua.setTop(0);
            error = fmt::format("C++ call failed: {}", lua.traceback(e.what(), 0));
        } catch (const std::exception& e) {
            lua.setTop(0);
            error = fmt::format("C++ std::exception: {}", lua.traceback(e.what(), 0));
        } catch (...) {
            if (isLuaError()) throw;
            lua.setTop(0);
            error = lua.traceback("Unknown C++ exception", 0);
        }
    }
    // The scopes have ended, so g_lua.L and the depth are restored before lua_error leaves this
    // function for good.
    lua_settop(L, 0);
    lua_pushlstring(L, error.data(), error.size());
    lua_error(L);
    return 0;
}

int LuaInterface::luaCollectCppFunction(lua_State* L)
{
    auto* function = static_cast<LuaCppFunction*>(lua_touserdata(L, 1));
    if (function && *function) {
        // left empty, not destroyed: a closure revived by another finalizer then fails cleanly
        *function = nullptr;
        --g_lua.m_totalFuncRefs;
    }
    return 0;
}

int LuaInterface::luaErrorHandler(lua_State* L)
{
    StateScope scope(L);
    std::string error;
    // Scripts can raise any value as an error. Strings and numbers have a text; for a table or nil
    // its type is named instead.
    if (lua_type(L, 1) == LUA_TSTRING || lua_type(L, 1) == LUA_TNUMBER)
        error = lua_tostring(L, 1);
    else
        error = fmt::format("(error object is a {} value)", luaL_typename(L, 1));

    // lua_pcall runs this handler before the stack unwinds, so the frames that led to the error
    // can still be listed. An error passed on from an inner call already has its traceback and is
    // kept as it is.
    if (error.find("stack traceback:") == std::string::npos) error = g_lua.traceback(error, 1);
    lua_settop(L, 0);
    lua_pushlstring(L, error.data(), error.size());
    return 1;
}

void LuaInterface::pushErrorHandler()
{
    getRef(m_errorHandlerRef);
}

int LuaInterface::safeCall(int numArgs, int numRets)
{
    // With the top at 5 and two arguments the function is at 3. Inserting the handler there moves
    // it to 4, and once the handler is removed the results start at 3.
    const int base = getTop() - numArgs; // the function
    pushErrorHandler();
    insert(base);
    const int ret = pcall(numArgs, LUA_MULTRET, base);
    // Needed after a failure too: it leaves the error text on top for popString.
    remove(base);

    if (ret != 0) {
        const std::string error = popString();
        setTop(base - 1);
        g_logger.error("Lua exception: {}", error);
        throw LoggedLuaException(error);
    }

    int rets = getTop() - (base - 1);
    // With -1 the results stay as they are. Otherwise missing ones are filled with nil and surplus
    // ones dropped from the end: three results for numRets 2 lose the third.
    if (numRets != -1) {
        for (; rets < numRets; ++rets)
            pushNil();
        if (rets > numRets) {
            pop(rets - numRets);
            rets = numRets;
        }
    }
    return rets;
}

// Differs from safeCall in that the caller has already put the message handler right below the
// function. It stays there afterwards, and the results start where the function was.
int LuaInterface::handledCall(int numArgs)
{
    const int base = getTop() - numArgs; // the function, above its message handler
    const int ret = pcall(numArgs, LUA_MULTRET, base - 1);
    if (ret != 0) {
        const std::string error = popString();
        setTop(base - 1);
        g_logger.error("Lua exception: {}", error);
        throw LoggedLuaException(error);
    }
    return getTop() - (base - 1);
}

// Calls a function, or each handler in a table, and logs failures instead of passing them on.
// Callee and arguments are gone afterwards. Unless numRets is -1, exactly numRets values replace
// them, nils after a failure. With -1 the return value tells how many there are.
int LuaInterface::signalCall(int numArgs, int numRets, bool handlerBelow)
{
    const int base = getTop() - numArgs; // the callee
    int rets = 0;
    try {
        if (isFunction(base)) {
            rets = handlerBelow ? handledCall(numArgs) : safeCall(numArgs, -1);
            // A wrong count is treated like a failed call: with numRets 1 and two results, the
            // catch below drops both and the caller gets one nil.
            if (numRets != -1 && rets != numRets) throw LuaException("function call didn't return the expected number of results", 0);
        } else if (isTable(base)) {
            // Snapshot of the handlers, so that handlers may edit the table while it is walked;
            // one removed meanwhile is skipped.
            newTable();
            const int snapshot = getTop();
            int count = 0;
            pushNil();
            while (next(base)) {
                // Keys go to odd places and handlers to even ones, so two handlers fill places 1
                // to 4. The copy of the key is stored and the original stays on the stack for
                // next().
                pushValue(-2);
                rawSeti(++count, snapshot);
                rawSeti(++count, snapshot);
            }

            bool done = false;
            for (int i = 1; i <= count && !done; i += 2) {
                rawGeti(i + 1, snapshot); // function
                rawGeti(i, snapshot); // its key
                rawGet(base);
                // The table is read again under the saved key. A handler replaced by an earlier
                // one is skipped too, since the values differ.
                const bool present = lua_rawequal(L, -1, -2) != 0;
                pop();
                if (!present) {
                    pop();
                    continue;
                }
                if (!isFunction()) throw LuaException("attempt to call a non function", 0);
                // Each handler gets its own copies, because a call consumes its arguments.
                for (int arg = 1; arg <= numArgs; ++arg)
                    pushValue(base + arg);
                // If a handler fails, the exception goes to the catch below and the remaining
                // handlers are not run.
                const int handlerRets = safeCall(numArgs, -1);
                // A single true result marks the event as handled and ends the walk. A handler
                // that returns nothing counts as false.
                if (handlerRets == 1)
                    done = popBoolean();
                else if (handlerRets != 0)
                    throw LuaException("function call didn't return the expected number of results", 0);
            }
            setTop(base - 1);
            if (numRets == 1 || numRets == -1) {
                pushBoolean(done);
                rets = 1;
            }
        } else if (lua_isnoneornil(L, base)) {
            // Calling nil is no error here: the stack is cleared and the caller gets nils for the
            // results it asked for.
            setTop(base - 1);
        } else {
            throw LuaException("attempt to call a non function value", 0);
        }
    } catch (const stdext::exception& e) {
        setTop(base - 1);
        rets = 0;
        g_logger.error("Protected lua call failed: {}", e.what());
    }

    if (numRets != -1) {
        for (; rets < numRets; ++rets)
            pushNil();
    }
    return rets;
}

void LuaInterface::throwError(std::string_view message)
{
    // While a script waits for native code the message is raised as an error in that script;
    // otherwise it is thrown as a C++ exception.
    if (m_cppCallbackDepth > 0) {
        pushString(message);
        error();
    }
    throw stdext::exception(message);
}

std::string LuaInterface::traceback(std::string_view errorMessage, int level)
{
    if (!L) return std::string(errorMessage);

    // The traceback starts at the script's own frame: the C functions running at the top of the
    // stack (the error handler, the native function that failed, a metamethod) are skipped.
    // Level 1 of a traceback asked for here is level 0 of the running stack.
    int first = std::max(level - 1, 0);
    // For level 1 with two C functions on top, the search starts at 0 and stops at 2, so
    // debug.traceback is asked for level 3. lua_getstack returns zero past the last frame, which
    // ends the loop.
    for (lua_Debug ar; lua_getstack(L, first, &ar) && lua_getinfo(L, "S", &ar) && std::string_view(ar.what) == "C";)
        ++first;
    lua_Debug probe;
    if (!lua_getstack(L, first, &probe)) first = std::max(level - 1, 0); // no script frame at all
    level = first + 1; // debug.traceback, called from here, is a frame of its own

    const int top = getTop();
    // Starts as the bare message, so a failing debug.traceback still leaves something to report.
    std::string result(errorMessage);
    getGlobalField("debug", "traceback");
    if (isFunction()) {
        pushString(errorMessage);
        pushInteger(level);
        if (pcall(2, 1) == 0 && isString()) result = toString();
    } else {
        // Used when debug.traceback has gone. This call adds no frame of its own, so the level is
        // one lower.
        luaL_traceback(L, L, result.c_str(), level - 1);
        result = toString();
    }
    setTop(top);
    return result;
}

namespace luainterface_detail {

void warnForeignGlobalCall(std::string_view global, std::string_view field)
{
    g_logger.warning("CallGlobalField({}, {}) is being called outside the context of the lua call.", global, field);
}

void warnForeignFieldCall(std::string_view field)
{
    g_logger.warning("LuaCallLuaField({}) is being called outside the context of the lua call.", field);
}

void warnCallDuringConstruction(const LuaObject& object)
{
    g_logger.warning("({}):luaCallLuaField: Calling lua during object construction is not allowed.", object.getClassName());
}

} // namespace luainterface_detail

// ---------------------------------------------------------------------------------------------
// Script loading

void LuaInterface::loadScript(const std::string& fileName)
{
    std::string filePath = fileName;
    // A relative name is resolved against the directory of the running script: "b" asked for by
    // /modules/a/init.lua becomes /modules/a/b. With no script running the directory is empty and
    // the result is /b.
    if (filePath.empty() || filePath[0] != '/') filePath = getCurrentSourcePath(0) + "/" + filePath;
    filePath = g_resources.guessFilePath(filePath, "lua");

    const std::string buffer = g_resources.readFileContents(filePath);
    // The compiled chunk is left on the stack without being run. The "@" marks the chunk name as a
    // file name, which functionSourcePath needs for resolving later relative names.
    loadBuffer(buffer, "@" + filePath);
}

void LuaInterface::runScript(const std::string& fileName)
{
    loadScript(fileName);
    safeCall(0, 0);
}

bool LuaInterface::safeRunScript(const std::string& fileName)
{
    try {
        runScript(fileName);
        return true;
    } catch (const stdext::exception& e) {
        g_logger.error("Failed to load script '{}': {}", fileName, LoggedLuaException::describe(e));
        return false;
    }
}

void LuaInterface::loadBuffer(std::string_view buffer, std::string_view source)
{
    // A view need not end in a null character, which luaL_loadbuffer expects of the name.
    const std::string chunkName(source);
    if (luaL_loadbuffer(L, buffer.data(), buffer.size(), chunkName.c_str()) != 0) {
        const std::string error = popString();
        throw LuaException(error, 0);
    }
}

void LuaInterface::runBuffer(std::string_view buffer, std::string_view source)
{
    loadBuffer(buffer, source);
    safeCall(0, 0);
}

void LuaInterface::loadFunction(std::string_view code, std::string_view source)
{
    if (code.empty()) {
        pushNil();
        return;
    }
    std::string buffer;
    // "function(x) return x end" is assigned as it stands, while "self:hide()" becomes the body of
    // a function taking self. The line break before end matters, since a comment closing the code
    // would otherwise swallow it.
    if (code.size() > 7 && code.starts_with("function"))
        buffer = fmt::format("__func = {}", code);
    else
        buffer = fmt::format("__func = function(self)\n{}\nend", code);
    loadBuffer(buffer, source);
    safeCall(0, 0);
    // The value travels through a temporary global, which is cleared afterwards so that it does
    // not keep the function alive. The function itself stays on the stack.
    getGlobal("__func");
    pushNil();
    setGlobal("__func");
}

void LuaInterface::evaluateExpression(std::string_view expression, std::string_view source)
{
    if (expression.empty()) {
        pushNil();
        return;
    }
    // The parentheses cut a call with several results down to its first. A syntax error throws
    // here, before the temporary global is touched.
    loadBuffer(fmt::format("__exp = ({})", expression), source);
    safeCall(0, 0);
    getGlobal("__exp");
    pushNil();
    setGlobal("__exp");
}

void LuaInterface::loadFiles(const std::string& directory, bool recursive, const std::string& contains)
{
    for (const std::string& fileName : g_resources.listDirectoryFiles(directory)) {
        const std::string path = directory + "/" + fileName;
        // Folders are entered whatever their name, while the text in contains is matched against
        // file names: "init" accepts init_ui.lua in any folder below.
        if (recursive && g_resources.directoryExists(path)) {
            loadFiles(path, true, contains);
            continue;
        }
        if (!g_resources.isFileType(fileName, "lua")) continue;
        if (!contains.empty() && fileName.find(contains) == std::string::npos) continue;
        // A script that cannot be loaded throws, which ends the walk before the remaining files.
        loadScript(path);
        call(0, 0);
    }
}

std::string LuaInterface::getCurrentSourcePath(int level)
{
    if (!L) return {};
    if (isForeignThread()) {
        g_logger.warning("GetCurrentSourcePath is being called outside the context of the lua call.");
        return {};
    }
    for (;; ++level) {
        // Climbs from the given level until a function written in Lua is found, passing the native
        // functions in between. A nil means that the stack has ended and no script is running.
        getStackFunction(level);
        if (isNil()) {
            pop();
            return {};
        }
        if (isFunction() && !isCFunction()) return functionSourcePath();
        pop();
    }
}

std::string LuaInterface::functionSourcePath()
{
    lua_Debug ar {};
    // The ">" makes Lua take the function from the top of the stack, so nothing is left to pop.
    lua_getinfo(L, ">S", &ar);
    if (!ar.source || ar.source[0] != '@') return {};
    std::string path(ar.source + 1);
    // "@/mods/a:b/c.lua" first becomes /mods/a:b and then /mods/a, because whatever follows the
    // last colon is cut as well. Chunks loaded from text without "@" gave an empty path above.
    const size_t slash = path.rfind('/');
    path.resize(slash == std::string::npos ? 0 : slash);
    const size_t colon = path.rfind(':');
    if (colon != std::string::npos) path.resize(colon);
    return path;
}

std::string LuaInterface::getSource(int level)
{
    lua_Debug ar {};
    if (lua_getstack(L, level, &ar) && lua_getinfo(L, "Sl", &ar)) return fmt::format("{}:{}", ar.short_src, ar.currentline);
    return ":0";
}

void LuaInterface::getStackFunction(int level)
{
    lua_Debug ar {};
    if (lua_getstack(L, level, &ar))
        lua_getinfo(L, "f", &ar);
    else
        pushNil();
}

int LuaInterface::newSandboxEnv()
{
    newTable();
    newTable();
    // Names missing in the sandbox are read from the main environment, while new globals stay in
    // the sandbox. The caller holds the reference that is returned.
    getRef(m_globalEnv);
    setField("__index");
    setMetatable();
    return ref();
}

void LuaInterface::setGlobalEnvironment(int envRef)
{
    // In Lua 5.1 the environment of the running thread is what newly loaded chunks get, while
    // existing functions keep theirs. A reference to anything but a table changes nothing.
    pushThread();
    getRef(envRef);
    if (isTable())
        setEnv();
    else
        pop();
    pop();
}

int LuaInterface::luaScriptLoader(lua_State* L)
{
    return runProtected(L, [](LuaInterface& lua) {
        // The name is copied before the stack is emptied, since its Lua string may be collected
        // after that. The compiled chunk is then the sole value, and require calls it.
        const std::string name = lua.toString(1);
        lua.setTop(0);
        lua.loadScript(name);
        return 1;
    });
}

int LuaInterface::lua_dofile(lua_State* L)
{
    return runProtected(L, [](LuaInterface& lua) {
        const std::string name = lua.toString(1);
        lua.setTop(0);
        lua.loadScript(name);
        lua.call(0, LUA_MULTRET);
        // The stack was empty before the call, so its height is the number of results the script
        // returned.
        return lua.getTop();
    });
}

int LuaInterface::lua_dofiles(lua_State* L)
{
    return runProtected(L, [](LuaInterface& lua) {
        // Arguments are directory, recursive and an optional name filter. They are read before
        // setTop clears them, and a third argument that is no string means no filter.
        const std::string contains = lua.isString(3) ? lua.toString(3) : std::string();
        const bool recursive = lua.toBoolean(2);
        const std::string directory = lua.toString(1);
        lua.setTop(0);
        lua.loadFiles(directory, recursive, contains);
        return 0;
    });
}

int LuaInterface::lua_loadfile(lua_State* L)
{
    return runProtected(L, [](LuaInterface& lua) {
        const std::string name = lua.toString(1);
        lua.setTop(0);
        lua.loadScript(name);
        return 1;
    });
}

// ---------------------------------------------------------------------------------------------
// Weak references and garbage collection

int LuaInterface::weakRef()
{
    static int id = 0;
    // Numbers keep advancing, so one is not used again until the counter wraps: after 2147483646
    // comes 0.
    id = id >= 0x7FFFFFFE ? 0 : id + 1;
    getRef(m_weakTableRef);
    // The value to store came first, so the table is moved beneath it for rawSeti.
    insert(-2);
    rawSeti(id);
    pop();
    return id;
}

void LuaInterface::getWeakRef(int weakRef)
{
    getRef(m_weakTableRef);
    // Gives nil once the function has been collected, so callers must be prepared for that.
    rawGeti(weakRef);
    remove(-2);
}

void LuaInterface::collectGarbage()
{
    // Finalizers run during a collection and may end up here again; the flag turns such a nested
    // call into nothing.
    if (m_collecting || !L) return;
    m_collecting = true;
    // protected: a failing finalizer must not take the program down
    const auto collect = [](lua_State* state) -> int {
        lua_gc(state, LUA_GCCOLLECT, 0);
        return 0;
    };
    // The first pass runs the finalizers of dead userdata, and the second frees their memory and
    // what they let go of.
    for (int i = 0; i < 2; ++i) {
        if (lua_cpcall(L, collect, nullptr) != 0) g_logger.error("Lua garbage collection failed: {}", popString());
    }
    m_collecting = false;
}

// ---------------------------------------------------------------------------------------------
// Stack helpers

std::string_view LuaInterface::toVString(int index) const
{
    const int t = lua_type(L, index);
    // Other types give an empty view. A number is turned into a string in its slot, so this must
    // not be used on a key while next() walks a table. The view is valid while the string stays on
    // the stack.
    if (t != LUA_TSTRING && t != LUA_TNUMBER) return {};
    size_t len = 0;
    const char* str = lua_tolstring(L, index, &len);
    return {str, len};
}

bool LuaInterface::popBoolean()
{
    const bool v = toBoolean(-1);
    pop();
    return v;
}

int LuaInterface::popInteger()
{
    const int v = static_cast<int>(toInteger(-1));
    pop();
    return v;
}

double LuaInterface::popNumber()
{
    const double v = toNumber(-1);
    pop();
    return v;
}

std::string LuaInterface::popString()
{
    // Copied before the pop, after which Lua may collect the string.
    std::string v = toString(-1);
    pop();
    return v;
}

void* LuaInterface::popUserdata()
{
    void* v = toUserdata(-1);
    pop();
    return v;
}

void LuaInterface::getField(std::string_view key, int index)
{
    // A relative index would shift with the push below, so it is made absolute: with the top at 5,
    // -1 becomes 5. Pseudo-indexes such as the registry are left alone.
    if (index < 0 && index > LUA_REGISTRYINDEX) index = getTop() + index + 1;
    pushString(key);
    lua_gettable(L, index);
}

void LuaInterface::setField(std::string_view key, int index)
{
    // The index is counted with the value already on top: with the top at 5, -2 becomes 4, the
    // table right below it.
    if (index < 0 && index > LUA_REGISTRYINDEX) index = getTop() + index + 1;
    pushString(key);
    // lua_settable wants the key below the value, which was pushed first.
    insert(-2);
    lua_settable(L, index);
}

void LuaInterface::getGlobalField(std::string_view global, std::string_view key)
{
    getGlobal(global);
    // One value is left in each case: the field, the nil found as the global, or a nil in place of
    // a global that is no table.
    if (isTable()) {
        getField(key);
        remove(-2);
    } else if (!isNil()) {
        pop();
        pushNil();
    }
}

void LuaInterface::clearTable(int index)
{
    if (index < 0 && index > LUA_REGISTRYINDEX) index = getTop() + index + 1;
    pushNil();
    // For an empty table next() has already taken the nil, so the stack is even.
    if (!next(index)) return;
    pop();
    // stack: current key; the following key is found before the current one is removed
    while (true) {
        // With keys a and b, the copy of a is traded for b and its value. The value is dropped, b
        // is slid beneath a, and a is erased. In the following round nothing comes after b, so b
        // is erased and the loop ends with an empty stack.
        pushValue();
        const bool more = next(index);
        if (more) {
            pop();
            insert(-2);
        }
        pushNil();
        rawSet(index);
        if (!more) break;
    }
}

void LuaInterface::registerTable(lua_State* state, std::string_view name)
{
    // Works on the state passed in rather than on L, and an existing global of that name is
    // replaced.
    lua_newtable(state);
    lua_pushlstring(state, name.data(), name.size());
    lua_insert(state, -2);
    lua_settable(state, LUA_GLOBALSINDEX);
}

void LuaInterface::registerMethod(lua_State* state, std::string_view table, std::string_view name, lua_CFunction function)
{
    // The table must exist already, for instance from registerTable, because setting a field on
    // nil raises a Lua error.
    lua_pushlstring(state, table.data(), table.size());
    lua_gettable(state, LUA_GLOBALSINDEX);
    lua_pushlstring(state, name.data(), name.size());
    lua_pushcfunction(state, function);
    lua_settable(state, -3);
    lua_pop(state, 1);
}
