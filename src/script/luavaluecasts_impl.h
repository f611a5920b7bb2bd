/*
 * Moves values between C++ and the stack of the global g_lua, letting overload resolution pick the
 * conversion for each element type, so nested types such as a map of vectors recurse through the
 * same two names. Every push here leaves one value and returns 1, which the table builders rely on
 * when they store what is on top. Casts return false for an unacceptable value; nil is read as
 * zero or empty for integers, enums, objects and functions but rejected for containers. Callbacks
 * keep only a weak reference and look the function up again at each call.
 */
#pragma once

// Template definitions of the value conversions; included by luainterface.h once LuaInterface
// and g_lua are declared.

#include <cmath>
#include <cstdint>
#include <limits>

#include "script/luainterface.h"

namespace luavalue_detail {

// Absolute stack index, so that pushes do not move it.
inline int absIndex(int index)
{
    // Pseudo-indices at or below LUA_REGISTRYINDEX do not count from the top and pass unchanged.
    // With 5 values on the stack, -1 becomes 5 and stays right after more pushes.
    if (index < 0 && index > LUA_REGISTRYINDEX) return g_lua.getTop() + index + 1;
    return index;
}

void logCallbackFailure(const std::exception& e);
void warnForeignCallback();

template<typename Seq> int pushSequence(const Seq& seq)
{
    g_lua.createTable(static_cast<int>(seq.size()), 0);
    int i = 1;
    for (const auto& value : seq) {
        push_luavalue(value);
        g_lua.rawSeti(i++);
    }
    return 1;
}

// Walks the table's values in `next` order, converting each into T and handing it to `add`.
template<typename T, typename Add> bool castSequence(int index, Add&& add)
{
    if (!g_lua.isTable(index)) return false;
    const int table = absIndex(index);
    g_lua.pushNil();
    while (g_lua.next(table)) {
        T value {};
        if (!luavalue_cast(-1, value)) {
            // Key and value both go, so a failed cast leaves the stack as it was found; elements
            // already handed to add remain in the caller's container.
            g_lua.pop(2);
            return false;
        }
        add(std::move(value));
        // Only the value is popped: next needs the key on top to find the following entry.
        g_lua.pop();
    }
    return true;
}

template<typename Map> int pushMap(const Map& map)
{
    g_lua.createTable(0, static_cast<int>(map.size()));
    for (const auto& [key, value] : map) {
        push_luavalue(key);
        push_luavalue(value);
        // Table, key and value lie at -3, -2 and -1. A nil value, as from a null object pointer,
        // leaves its key out of the table.
        g_lua.rawSet(-3);
    }
    return 1;
}

template<typename Map> bool castMap(int index, Map& map)
{
    if (!g_lua.isTable(index)) return false;
    // Cleared only after the table check, so a value that is not a table leaves the map as it was,
    // unlike the sequence and set casts below, which clear first.
    map.clear();
    const int table = absIndex(index);
    g_lua.pushNil();
    while (g_lua.next(table)) {
        typename Map::key_type key {};
        typename Map::mapped_type value {};
        if (!luavalue_cast(-2, key) || !luavalue_cast(-1, value)) {
            g_lua.pop(2);
            return false;
        }
        // Distinct Lua keys may convert to one native key, and the entry visited last wins: with
        // int keys, 1.2 and 1.7 both become 1.
        map[std::move(key)] = std::move(value);
        g_lua.pop();
    }
    return true;
}

// Runs a Lua function held by weak reference; failures are logged, never thrown.
template<typename... Args> void callWeakFunction(int weakRef, const Args&... args)
{
    if (!g_lua.L) return;
    if (g_lua.isForeignThread()) {
        warnForeignCallback();
        return;
    }
    try {
        g_lua.getWeakRef(weakRef);
        if (!g_lua.isFunction()) {
            g_lua.pop();
            throw LuaException("attempt to call an expired lua function from C++,"
                               "did you forget to hold a reference for that function?",
                0);
        }
        const int numArgs = g_lua.polymorphicPush(args...);
        g_lua.pop(g_lua.safeCall(numArgs));
    } catch (const stdext::exception& e) {
        logCallbackFailure(e);
    }
}

} // namespace luavalue_detail

template<LuaIntegral T> int push_luavalue(T v)
{
    // An unsigned type as wide as lua_Integer could turn negative in the cast, so it goes as a
    // double, which holds every integer exactly only up to 2^53.
    if constexpr (sizeof(T) < sizeof(lua_Integer) || std::is_signed_v<T>)
        g_lua.pushInteger(static_cast<lua_Integer>(v));
    else
        g_lua.pushNumber(static_cast<double>(v));
    return 1;
}

template<LuaIntegral T> bool luavalue_cast(int index, T& v)
{
    // Lua's integer conversion: nil gives 0, anything that is not a number or numeric string fails.
    v = 0;
    if (lua_isnoneornil(g_lua.L, index)) return true;
    if (!g_lua.isNumber(index)) return false;
    // Truncated toward zero, and only when the result fits: a number never wraps into range.
    const double d = std::trunc(g_lua.toNumber(index));
    // digits leaves out the sign bit, so limit is one past the largest value and, as a power of
    // two, exact in a double. For int8_t the range runs from -128 up to but not including 128; for
    // uint8_t 255.9 gives 255, 256 fails and -0.5 gives 0.
    const double limit = std::ldexp(1.0, std::numeric_limits<T>::digits);
    const double lowest = std::is_signed_v<T> ? -limit : 0.0;
    // Written as a negation because NaN fails both comparisons and must be rejected before the
    // conversion to T.
    if (!(d >= lowest && d < limit)) return false;
    v = static_cast<T>(d);
    return true;
}

template<typename T> [[noreturn]] void throwLuaCastError(int index)
{
    // A number given to an integer fails only for its range: say which value it was.
    if constexpr (LuaIntegral<T> || std::is_enum_v<T>) {
        if (g_lua.isNumber(index)) throw LuaBadValueCastException(g_lua.toNumber(index), luaCastTargetName<T>());
    }
    throw LuaBadValueCastException(luaCastSourceName(index), luaCastTargetName<T>());
}

template<typename T>
requires std::is_enum_v<T>
int push_luavalue(T v)
{
    return push_luavalue(static_cast<std::underlying_type_t<T>>(v));
}

template<typename T>
requires std::is_enum_v<T>
bool luavalue_cast(int index, T& v)
{
    // A narrow underlying type bounds the values; a wide one (or one the compiler chose for an
    // enumeration without a fixed type) is read as int, negative values included.
    using Underlying = std::underlying_type_t<T>;
    // An enum over uint8_t thus refuses 256, but a number within range that matches no enumerator
    // is accepted.
    std::conditional_t<(sizeof(Underlying) < sizeof(int)), Underlying, int> i = 0;
    const bool ok = luavalue_cast(index, i);
    v = static_cast<T>(i);
    return ok;
}

template<LuaObjectClass T> int push_luavalue(const std::shared_ptr<T>& obj)
{
    if (obj)
        g_lua.pushObject(obj);
    else
        g_lua.pushNil();
    return 1;
}

template<LuaObjectClass T> bool luavalue_cast(int index, std::shared_ptr<T>& ptr)
{
    if (lua_isnoneornil(g_lua.L, index)) {
        ptr.reset();
        return true;
    }
    LuaObjectPtr* holder = g_lua.toObjectHolder(index);
    if (!holder) return false;
    if (!*holder) {
        // a userdata whose object was already collected
        ptr.reset();
        return true;
    }
    if constexpr (std::is_same_v<T, LuaObject>) {
        ptr = *holder;
    } else {
        // an object of another class gives an empty pointer, not a failure
        T* object = dynamic_cast<T*>(holder->get());
        // The aliasing constructor shares the holder's ownership while pointing at T, so the
        // result keeps the object alive by itself.
        ptr = object ? std::shared_ptr<T>(*holder, object) : std::shared_ptr<T>();
    }
    return true;
}

template<typename... Args> bool luavalue_cast(int index, std::function<void(Args...)>& func)
{
    if (g_lua.isFunction(index)) {
        g_lua.pushValue(index);
        const int weakRef = g_lua.weakRef();
        // Only the reference number is captured, so the script must keep the function alive
        // itself; its results are discarded.
        func = [weakRef](Args... args) { luavalue_detail::callWeakFunction(weakRef, args...); };
        return true;
    }
    if (lua_isnoneornil(g_lua.L, index)) {
        func = nullptr;
        return true;
    }
    return false;
}

template<typename T> int push_luavalue(const std::vector<T>& seq)
{
    return luavalue_detail::pushSequence(seq);
}
template<typename T> bool luavalue_cast(int index, std::vector<T>& seq)
{
    seq.clear();
    return luavalue_detail::castSequence<T>(index, [&](T&& v) { seq.emplace_back(std::move(v)); });
}
template<typename T> int push_luavalue(const std::deque<T>& seq)
{
    return luavalue_detail::pushSequence(seq);
}
template<typename T> bool luavalue_cast(int index, std::deque<T>& seq)
{
    seq.clear();
    return luavalue_detail::castSequence<T>(index, [&](T&& v) { seq.emplace_back(std::move(v)); });
}
template<typename T> int push_luavalue(const std::list<T>& seq)
{
    return luavalue_detail::pushSequence(seq);
}
template<typename T> bool luavalue_cast(int index, std::list<T>& seq)
{
    seq.clear();
    return luavalue_detail::castSequence<T>(index, [&](T&& v) { seq.emplace_back(std::move(v)); });
}
template<typename T> int push_luavalue(const std::set<T>& set)
{
    return luavalue_detail::pushSequence(set);
}
template<typename T> bool luavalue_cast(int index, std::set<T>& set)
{
    set.clear();
    return luavalue_detail::castSequence<T>(index, [&](T&& v) { set.insert(std::move(v)); });
}
template<typename T> int push_luavalue(const std::unordered_set<T>& set)
{
    return luavalue_detail::pushSequence(set);
}
template<typename T> bool luavalue_cast(int index, std::unordered_set<T>& set)
{
    set.clear();
    return luavalue_detail::castSequence<T>(index, [&](T&& v) { set.insert(std::move(v)); });
}
template<typename K, typename V> int push_luavalue(const std::map<K, V>& map)
{
    return luavalue_detail::pushMap(map);
}
template<typename K, typename V> bool luavalue_cast(int index, std::map<K, V>& map)
{
    return luavalue_detail::castMap(index, map);
}
template<typename K, typename V, typename H, typename E, typename A> int push_luavalue(const std::unordered_map<K, V, H, E, A>& map)
{
    return luavalue_detail::pushMap(map);
}
template<typename K, typename V> bool luavalue_cast(int index, std::unordered_map<K, V>& map)
{
    return luavalue_detail::castMap(index, map);
}

template<typename... T> int push_luavalue(const std::tuple<T...>& tuple)
{
    g_lua.createTable(static_cast<int>(sizeof...(T)), 0);
    int i = 1;
    // The comma fold runs left to right, so element order fixes the table positions: (7, true)
    // becomes t[1] = 7 and t[2] = true.
    std::apply([&](const auto&... values) { ((push_luavalue(values), g_lua.rawSeti(i++)), ...); }, tuple);
    return 1;
}
