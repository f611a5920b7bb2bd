/*
 * Ties a table of Lua fields, held by a registry reference, to the life of a C++ object: copying
 * duplicates the table, moving hands the reference over, and destruction releases it. A negative
 * m_fieldsTableRef means there is no table; luaSetField creates one on the first store, and reads
 * until then give nil. Values travel over the Lua stack, so the methods depend on exact stack
 * positions. A separate record per callback name notes whether a handler may exist.
 */
#include "script/luaobject.h"

#include <typeinfo>
#include <utility>

#include "runtime/eventdispatcher.h"
#include "runtime/stdext_demangle.h"

// Copying the enable_shared_from_this base does not share the source's owner: the new object has
// none until a shared_ptr takes it.
LuaObject::LuaObject(const LuaObject& other)
    : std::enable_shared_from_this<LuaObject>(other)
{
    copyFieldsFrom(other);
}

LuaObject& LuaObject::operator=(const LuaObject& other)
{
    if (this != &other) {
        // Must come before the copy, which overwrites m_fieldsTableRef and would leave the old
        // table referenced forever.
        releaseLuaFieldsTable();
        copyFieldsFrom(other);
    }
    return *this;
}

// The source is left with -1, so its destructor releases nothing and the reference keeps a single
// owner.
LuaObject::LuaObject(LuaObject&& other) noexcept
    : std::enable_shared_from_this<LuaObject>(other),
      m_fieldsTableRef(std::exchange(other.m_fieldsTableRef, -1)),
      m_eventsKnown(other.m_eventsKnown),
      m_eventsMayExist(other.m_eventsMayExist),
      m_eventsCache(std::move(other.m_eventsCache))
{}

LuaObject& LuaObject::operator=(LuaObject&& other) noexcept
{
    if (this != &other) {
        releaseLuaFieldsTable();
        m_fieldsTableRef = std::exchange(other.m_fieldsTableRef, -1);
        m_eventsKnown = other.m_eventsKnown;
        m_eventsMayExist = other.m_eventsMayExist;
        m_eventsCache = std::move(other.m_eventsCache);
    }
    return *this;
}

LuaObject::~LuaObject()
{
    releaseLuaFieldsTable();
}

void LuaObject::copyFieldsFrom(const LuaObject& other)
{
    m_eventsKnown = other.m_eventsKnown;
    m_eventsMayExist = other.m_eventsMayExist;
    m_eventsCache = other.m_eventsCache;
    m_fieldsTableRef = -1;
    if (other.m_fieldsTableRef < 0 || !g_lua.L || g_lua.isForeignThread()) return;

    // a table of its own with the same entries
    g_lua.newTable();
    g_lua.getRef(other.m_fieldsTableRef);
    g_lua.pushNil();
    while (g_lua.next(-2)) {
        // The stack is target, source, key, value. A second key goes under the value, so
        // rawSet(-5) consumes one pair and the first key remains for next.
        g_lua.pushValue(-2);
        g_lua.insert(-2);
        g_lua.rawSet(-5);
    }
    g_lua.pop();
    m_fieldsTableRef = g_lua.ref();
}

void LuaObject::setEventCached(uint32_t name, bool mayExist)
{
    if (name < INLINE_EVENTS) {
        const uint64_t bit = uint64_t {1} << name;
        m_eventsKnown |= bit;
        m_eventsMayExist = mayExist ? m_eventsMayExist | bit : m_eventsMayExist & ~bit;
        return;
    }
    // Name 70 with a possible handler packs to 70 << 1 | 1 = 141; 141 >> 1 gives 70 back. A known
    // name is overwritten, which keeps one entry per name.
    const uint32_t entry = name << 1 | (mayExist ? 1u : 0u);
    for (uint32_t& existing : m_eventsCache) {
        if (existing >> 1 == name) {
            existing = entry;
            return;
        }
    }
    // Objects hear a few callbacks each: one allocation for them.
    if (m_eventsCache.empty())
        m_eventsCache.reserve(8);
    m_eventsCache.push_back(entry);
}

void LuaObject::luaSetField(std::string_view key)
{
    if (!g_lua.L) return;
    if (m_fieldsTableRef < 0) {
        g_lua.newTable();
        m_fieldsTableRef = g_lua.ref();
    }
    g_lua.getRef(m_fieldsTableRef);
    g_lua.pushString(key);
    // With value, table and key stacked, -3 is the caller's value. The final pop(2) removes the
    // table and that original.
    g_lua.pushValue(-3);
    g_lua.rawSet(-3);
    g_lua.pop(2);
}

void LuaObject::luaGetField(std::string_view key) const
{
    if (m_fieldsTableRef < 0) {
        g_lua.pushNil();
        return;
    }
    g_lua.getRef(m_fieldsTableRef);
    g_lua.pushString(key);
    g_lua.rawGet();
    g_lua.remove(-2);
}

void LuaObject::clearLuaField(std::string_view key)
{
    if (!g_lua.L) return;
    // Storing nil is how Lua removes a key.
    g_lua.pushNil();
    luaSetField(key);
}

bool LuaObject::hasLuaField(std::string_view key) const
{
    if (m_fieldsTableRef < 0 || !g_lua.L) return false;
    luaGetField(key);
    // Only nil counts as absent; a field holding false is found.
    const bool found = !g_lua.isNil();
    g_lua.pop();
    return found;
}

void LuaObject::luaGetFieldsTable() const
{
    if (m_fieldsTableRef < 0)
        g_lua.pushNil();
    else
        g_lua.getRef(m_fieldsTableRef);
}

void LuaObject::releaseLuaFieldsTable()
{
    // Makes repeated calls harmless. The deferred release below captures the number, not the
    // object, which may be gone when the event runs.
    if (m_fieldsTableRef < 0) return;
    if (g_lua.L) {
        if (g_lua.isForeignThread()) {
            // Lua is only touched on its own thread
            g_dispatcher.addEvent([ref = m_fieldsTableRef] { g_lua.unref(ref); });
        } else {
            g_lua.unref(m_fieldsTableRef);
        }
    }
    m_fieldsTableRef = -1;
}

void LuaObject::luaGetMetatable()
{
    const int ref = g_lua.classRecord(*this).metatableRef;
    if (ref < 0)
        g_lua.pushNil();
    else
        g_lua.getRef(ref);
}

int LuaObject::getUseCount() const
{
    // A weak reference leaves the count unchanged, where a shared_ptr would add one to the result.
    const auto self = weak_from_this();
    if (self.expired()) throw std::bad_weak_ptr();
    return static_cast<int>(self.use_count());
}

std::string LuaObject::getClassName() const
{
    // LuaObject is polymorphic, so typeid yields the derived class of the object.
    return stdext::demangle_name(typeid(*this).name());
}
