#pragma once

// Conversions between native values and Lua values on the stack of g_lua:
// push_luavalue(value) pushes and returns the number of values pushed;
// luavalue_cast(index, out) reads the value at a stack index and returns whether it was acceptable.
// Overloads for further types (the game records) are declared next to those types.

#include <deque>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "markup/declarations.h"
#include "runtime/color.h"
#include "runtime/device.h"
#include "runtime/geometry.h"
#include "runtime/stdext_demangle.h"
#include "script/declarations.h"

// Scalars.
int push_luavalue(bool b);
bool luavalue_cast(int index, bool& b);

template<typename T>
concept LuaIntegral = std::is_integral_v<T> && !std::is_same_v<T, bool>;

template<LuaIntegral T> int push_luavalue(T v);
template<LuaIntegral T> bool luavalue_cast(int index, T& v);

template<typename T>
requires std::is_enum_v<T>
int push_luavalue(T v);
template<typename T>
requires std::is_enum_v<T>
bool luavalue_cast(int index, T& v);

int push_luavalue(double d);
bool luavalue_cast(int index, double& d);
bool luavalue_cast(int index, float& f);

// Texts.
int push_luavalue(const char* cstr);
int push_luavalue(std::string_view str);
int push_luavalue(const std::string& str);
bool luavalue_cast(int index, std::string& str);

// Native functions.
int push_luavalue(const LuaCppFunction& func);

// Colour and geometry: tables {r, g, b, a}, {x, y, width, height}, {x, y}, {width, height};
// strings and numbers are read by their text forms.
int push_luavalue(const Color& color);
bool luavalue_cast(int index, Color& color);
int push_luavalue(const Rect& rect);
bool luavalue_cast(int index, Rect& rect);
int push_luavalue(const Point& point);
bool luavalue_cast(int index, Point& point);
int push_luavalue(const Size& size);
bool luavalue_cast(int index, Size& size);

// Device: a table {type, os}.
int push_luavalue(const Device& device);
bool luavalue_cast(int index, Device& device);

// VOVA nodes: tables keyed by the unique tags, list items from index 2, typed values.
int push_luavalue(const VOVANodePtr& node);
bool luavalue_cast(int index, VOVANodePtr& node);

// Objects.
template<typename T>
concept LuaObjectClass = std::is_base_of_v<LuaObject, T>;

template<LuaObjectClass T> int push_luavalue(const std::shared_ptr<T>& obj);
template<LuaObjectClass T> bool luavalue_cast(int index, std::shared_ptr<T>& ptr);

// Lua functions held by native code (weakly).
template<typename... Args> bool luavalue_cast(int index, std::function<void(Args...)>& func);

// Containers.
template<typename T> int push_luavalue(const std::vector<T>& seq);
template<typename T> bool luavalue_cast(int index, std::vector<T>& seq);
template<typename T> int push_luavalue(const std::deque<T>& seq);
template<typename T> bool luavalue_cast(int index, std::deque<T>& seq);
template<typename T> int push_luavalue(const std::list<T>& seq);
template<typename T> bool luavalue_cast(int index, std::list<T>& seq);
template<typename T> int push_luavalue(const std::set<T>& set);
template<typename T> bool luavalue_cast(int index, std::set<T>& set);
template<typename T> int push_luavalue(const std::unordered_set<T>& set);
template<typename T> bool luavalue_cast(int index, std::unordered_set<T>& set);
template<typename K, typename V> int push_luavalue(const std::map<K, V>& map);
template<typename K, typename V> bool luavalue_cast(int index, std::map<K, V>& map);
template<typename K, typename V, typename H, typename E, typename A> int push_luavalue(const std::unordered_map<K, V, H, E, A>& map);
template<typename K, typename V> bool luavalue_cast(int index, std::unordered_map<K, V>& map);
template<typename... T> int push_luavalue(const std::tuple<T...>& tuple);

// Names for the cast error: the Lua type name (an object's class name for object userdata),
// and the native type name (the class name for object pointers).
std::string luaCastSourceName(int index);

template<typename T> struct is_lua_object_ptr : std::false_type
{
};
template<LuaObjectClass T> struct is_lua_object_ptr<std::shared_ptr<T>> : std::true_type
{
};

// Throws the cast error for the value at the index: an integer out of range names the value.
template<typename T> [[noreturn]] void throwLuaCastError(int index);

template<typename T> std::string luaCastTargetName()
{
    if constexpr (is_lua_object_ptr<T>::value)
        return stdext::demangle_type<typename T::element_type>();
    else
        return stdext::demangle_type<T>();
}
