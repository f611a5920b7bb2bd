#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "script/declarations.h"

// Base of every scriptable object. Lua sees it as a userdata that shares ownership; the object
// keeps its own table of Lua fields (created when the first field is stored), where scripts put
// values and named callbacks ("onClick" ...).
class LuaObject : public std::enable_shared_from_this<LuaObject>
{
public:
    LuaObject() = default;
    // A copy gets its own fields table holding the same entries (or none off the Lua thread),
    // never the source's registry reference, which only the source may release.
    LuaObject(const LuaObject& other);
    LuaObject& operator=(const LuaObject& other);
    // A move hands the fields table over.
    LuaObject(LuaObject&& other) noexcept;
    LuaObject& operator=(LuaObject&& other) noexcept;
    virtual ~LuaObject();

    // Calls the Lua field `field` as a method of this object with `args`. With R = void the
    // results are dropped; otherwise the last result is converted to R (R{} when there is none).
    // Fields found nil are remembered and skipped until a script assigns them.
    template<typename R = void, typename... T> R callLuaField(std::string_view field, const T&... args);
    // The call without the cache: returns the number of results left on the stack for the
    // caller, or -1 when the field is nil or the object has no owner yet.
    template<typename... T> int luaCallLuaField(std::string_view field, const T&... args);
    // luaCallLuaField of a callback name (LuaInterface::callbackName), on the Lua thread.
    template<typename... T> int luaCallNamedField(uint32_t name, const T&... args);

    template<typename T> void setLuaField(std::string_view key, const T& value);
    void clearLuaField(std::string_view key);
    bool hasLuaField(std::string_view key) const;

    // Pops the top value into the fields table under `key`.
    void luaSetField(std::string_view key);
    // Pushes the field, or nil when there is no fields table.
    void luaGetField(std::string_view key) const;
    // Pushes the fields table or nil.
    void luaGetFieldsTable() const;
    void releaseLuaFieldsTable();
    // Pushes the metatable of this object's dynamic class (nil when the class is not registered).
    void luaGetMetatable();

    int getUseCount() const;
    std::string getClassName() const;
    int getFieldsTableRef() const { return m_fieldsTableRef; }

    LuaObjectPtr asLuaObject() { return shared_from_this(); }

    template<class T> std::shared_ptr<T> static_self_cast() { return std::static_pointer_cast<T>(shared_from_this()); }
    template<class T> std::shared_ptr<T> dynamic_self_cast() { return std::dynamic_pointer_cast<T>(shared_from_this()); }

private:
    // Per callback name (LuaInterface::callbackName): whether a Lua handler may exist; -1 when
    // not recorded yet.
    int eventCached(uint32_t name) const
    {
        if (name < INLINE_EVENTS) {
            if ((m_eventsKnown >> name & 1) == 0) return -1;
            return static_cast<int>(m_eventsMayExist >> name & 1);
        }
        for (const uint32_t entry : m_eventsCache) {
            if (entry >> 1 == name) return static_cast<int>(entry & 1);
        }
        return -1;
    }
    void setEventCached(uint32_t name, bool mayExist);
    // Calls the callback `name` on the Lua thread, the cache aside; false when the field is nil or
    // the object has no owner yet. With R other than void the last result is converted into *result.
    template<typename R, typename... T> bool callNamedField(uint32_t name, R* result, const T&... args);
    void copyFieldsFrom(const LuaObject& other);

    int m_fieldsTableRef {-1};
    // The first names (the common callbacks) as bits: recorded, may exist.
    static constexpr uint32_t INLINE_EVENTS = 64;
    uint64_t m_eventsKnown {0};
    uint64_t m_eventsMayExist {0};
    // Further names: name index << 1 | may exist; objects hear few distinct callbacks.
    std::vector<uint32_t> m_eventsCache;

    friend class LuaInterface;
};

// The templates above need the engine.
#include "script/luainterface.h"
