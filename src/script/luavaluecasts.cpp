/*
 * Converts C++ values to Lua values and back through the Lua stack. Each push_luavalue overload
 * leaves one value on top and returns 1; each luavalue_cast overload reads a slot without removing
 * it and returns false when the value does not fit. Nil is accepted by the scalar, string and
 * small struct casts, which then give a default, while a node cast requires a table. Structs
 * travel as tables with named fields, and node trees are converted recursively under a depth
 * limit. At the end come the helpers that word log messages.
 */
#include "script/luavaluecasts.h"

#include "markup/vovanode.h"
#include "runtime/logger.h"
#include "runtime/stdext_cast.h"
#include "script/luainterface.h"

namespace {

// Field of the table at `index` read with Lua's integer conversion; 0 when missing.
int integerField(int index, const char* key)
{
    // getField pushes one value and popInteger takes it off, so a relative index such as -1 still
    // means the same table for the next field.
    g_lua.getField(key, index);
    const int value = g_lua.popInteger();
    return value;
}

// Strings and numbers go through the text forms of the type.
template<typename T> bool castText(int index, T& out)
{
    if (g_lua.type(index) != LUA_TSTRING && g_lua.type(index) != LUA_TNUMBER) return false;
    std::string text;
    luavalue_cast(index, text);
    return stdext::cast(text, out);
}

// Deeper trees are refused: the Lua stack and the native stack stay bounded.
constexpr int MaxNodeDepth = 200;

void checkStack(int slots)
{
    // Pushing through the C API does not grow the Lua stack, so each recursion level reserves its
    // slots before using them.
    if (!lua_checkstack(g_lua.L, slots)) throw stdext::exception("Lua stack overflow while converting a value");
}

bool isIntegerValue(const std::string& text)
{
    return stdext::detail::isIntegerText(text);
}

// Declared ahead because pushNodeValue and pushNodeChildren call each other, one level deeper per
// child.
void pushNodeValue(const VOVANodePtr& node, int depth);

// The children of a node as one table: unique tagged children under their tags, the others
// from index 2 (index 1 stays nil). Inside a value table (`nested`), an untagged unique child is
// stored under the empty tag and nil values are left out; returns whether anything was stored.
bool pushNodeChildren(const VOVANodePtr& node, int depth, bool nested)
{
    checkStack(4);
    g_lua.newTable();
    bool stored = false;
    int index = 1;
    for (const VOVANodePtr& child : node->children()) {
        pushNodeValue(child, depth + 1);
        // A child that is not unique goes to the numbered part even if it has a tag, since
        // repeated tags would overwrite each other.
        const bool keyed = child->isUnique() && (nested || !child->tag().empty());
        // Dropped before the index advances, so skipped children leave no gaps in a nested table.
        // At the top level a nil child does use up a number.
        if (nested && g_lua.isNil()) {
            g_lua.pop();
            continue;
        }
        if (keyed)
            g_lua.setField(child->tag());
        else
            g_lua.rawSeti(++index);
        // With two untagged children at the top level, ++index stores them at 2 and 3.
        stored = true;
    }
    return stored;
}

// Leaves exactly one value on the stack. The node's own text wins over its children, which are
// looked at only when that text is empty.
void pushNodeValue(const VOVANodePtr& node, int depth)
{
    if (depth > MaxNodeDepth) throw stdext::exception("VOVA node nested too deep to convert to Lua");

    const std::string& value = node->rawValue();
    if (!value.empty()) {
        double number = 0;
        // The text decides the Lua type, tried from narrow to wide: "true" becomes a boolean, "42"
        // and "2.5" become numbers, and the rest stays a string. Numbers are passed as doubles, so
        // integers beyond 2^53 may be rounded.
        if (value == "true")
            g_lua.pushBoolean(true);
        else if (value == "false")
            g_lua.pushBoolean(false);
        else if (isIntegerValue(value))
            g_lua.pushNumber(static_cast<double>(stdext::detail::parseInteger(value)));
        else if (stdext::cast(value, number))
            g_lua.pushNumber(number);
        else
            g_lua.pushString(value);
        return;
    }
    if (!node->hasChildren()) {
        g_lua.pushNil();
        return;
    }
    // A table in which nothing was stored is replaced by nil, which lets the level above leave
    // this child out as well.
    if (!pushNodeChildren(node, depth, true)) {
        g_lua.pop();
        g_lua.pushNil();
    }
}

// Builds a node from the table at `index`. The node is created before the checks, so the caller
// holds one even on false, possibly partly filled.
bool castNode(int index, VOVANodePtr& node, int depth)
{
    node = VOVANode::create();
    node->setUnique(true);
    if (!g_lua.isTable(index)) return false;
    // Also ends the walk of a table that contains itself, which would otherwise recurse without
    // end.
    if (depth > MaxNodeDepth) return false;
    checkStack(4);

    // The walk pushes a key and a value, after which a relative index would point at another slot;
    // -1 would mean the nil pushed next.
    const int table = luavalue_detail::absIndex(index);
    g_lua.pushNil();
    while (g_lua.next(table)) {
        std::string tag;
        // Number keys become tags too, so key 2 gives tag "2". Keys of other types, such as
        // booleans, leave the tag empty, and their entries are added untagged.
        if (g_lua.type(-2) == LUA_TSTRING || g_lua.type(-2) == LUA_TNUMBER) luavalue_cast(-2, tag);

        if (g_lua.isTable()) {
            VOVANodePtr child;
            if (!castNode(-1, child, depth + 1)) {
                // Removes the key and value of this level; as every level does the same, a refused
                // tree leaves the stack as it was.
                g_lua.pop(2);
                return false;
            }
            if (tag.empty())
                child->setUnique(false);
            else
                child->setTag(tag);
            node->addChild(child);
        } else {
            std::string value;
            // Booleans need their own branch because the string cast turns anything but strings
            // and numbers into empty text.
            if (g_lua.isBoolean())
                value = g_lua.toBoolean() ? "true" : "false";
            else
                luavalue_cast(-1, value);
            if (tag.empty())
                node->writeIn(value);
            else
                node->writeAt(tag, value);
        }
        // Drops the value but keeps the key, from which next continues.
        g_lua.pop();
    }
    return true;
}

} // namespace

int push_luavalue(bool b)
{
    g_lua.pushBoolean(b);
    return 1;
}

bool luavalue_cast(int index, bool& b)
{
    // Every type is accepted, so this cast cannot fail.
    b = g_lua.toBoolean(index);
    return true;
}

int push_luavalue(double d)
{
    g_lua.pushNumber(d);
    return 1;
}

bool luavalue_cast(int index, double& d)
{
    d = g_lua.toNumber(index);
    // A result of 0 may be a real zero or a failed conversion. It is refused only when the slot
    // holds neither a number nor nil, so nil reads as 0.
    if (d == 0 && !g_lua.isNumber(index) && !lua_isnoneornil(g_lua.L, index)) return false;
    return true;
}

bool luavalue_cast(int index, float& f)
{
    double d = 0;
    const bool ok = luavalue_cast(index, d);
    // Assigned even on failure, so f is 0 then and not left unset.
    f = static_cast<float>(d);
    return ok;
}

int push_luavalue(const char* cstr)
{
    // A null pointer becomes nil, not an empty string.
    if (cstr)
        g_lua.pushString(cstr);
    else
        g_lua.pushNil();
    return 1;
}

int push_luavalue(std::string_view str)
{
    g_lua.pushString(str);
    return 1;
}

int push_luavalue(const std::string& str)
{
    g_lua.pushString(str);
    return 1;
}

bool luavalue_cast(int index, std::string& str)
{
    const int type = g_lua.type(index);
    if (type == LUA_TSTRING) {
        str = g_lua.toVString(index);
    } else if (type == LUA_TNUMBER) {
        // converted on a copy: the slot may be a key of a table walk
        g_lua.pushValue(index);
        str = g_lua.toVString(-1);
        g_lua.pop();
    } else {
        // Nil, tables, functions and the like give an empty string and still count as success, so
        // callers that care must check the type first, as castText does.
        str.clear();
    }
    return true;
}

int push_luavalue(const LuaCppFunction& func)
{
    g_lua.pushCppFunction(func);
    return 1;
}

int push_luavalue(const Color& color)
{
    g_lua.createTable(0, 4);
    g_lua.pushInteger(color.r());
    g_lua.setField("r");
    g_lua.pushInteger(color.g());
    g_lua.setField("g");
    g_lua.pushInteger(color.b());
    g_lua.setField("b");
    g_lua.pushInteger(color.a());
    g_lua.setField("a");
    return 1;
}

bool luavalue_cast(int index, Color& color)
{
    if (g_lua.isTable(index)) {
        // Missing fields read as 0, alpha included: a table with only r = 255 gives alpha 0. A nil
        // slot gives white instead.
        color.setRed(integerField(index, "r"));
        color.setGreen(integerField(index, "g"));
        color.setBlue(integerField(index, "b"));
        color.setAlpha(integerField(index, "a"));
        return true;
    }
    if (g_lua.type(index) == LUA_TSTRING || g_lua.type(index) == LUA_TNUMBER) return castText(index, color);
    if (lua_isnoneornil(g_lua.L, index)) {
        color = Color::white;
        return true;
    }
    return false;
}

int push_luavalue(const Rect& rect)
{
    g_lua.createTable(0, 4);
    g_lua.pushInteger(rect.x());
    g_lua.setField("x");
    g_lua.pushInteger(rect.y());
    g_lua.setField("y");
    g_lua.pushInteger(rect.width());
    g_lua.setField("width");
    g_lua.pushInteger(rect.height());
    g_lua.setField("height");
    return 1;
}

bool luavalue_cast(int index, Rect& rect)
{
    if (g_lua.isTable(index)) {
        // C++ does not fix the order in which these arguments are evaluated; that is fine because
        // each call leaves the stack as it found it.
        rect = Rect(integerField(index, "x"), integerField(index, "y"), integerField(index, "width"), integerField(index, "height"));
        return true;
    }
    if (g_lua.type(index) == LUA_TSTRING || g_lua.type(index) == LUA_TNUMBER) return castText(index, rect);
    if (lua_isnoneornil(g_lua.L, index)) {
        rect = Rect();
        return true;
    }
    return false;
}

int push_luavalue(const Point& point)
{
    g_lua.createTable(0, 2);
    g_lua.pushInteger(point.x);
    g_lua.setField("x");
    g_lua.pushInteger(point.y);
    g_lua.setField("y");
    return 1;
}

bool luavalue_cast(int index, Point& point)
{
    if (g_lua.isTable(index)) {
        point = Point(integerField(index, "x"), integerField(index, "y"));
        return true;
    }
    if (g_lua.type(index) == LUA_TSTRING || g_lua.type(index) == LUA_TNUMBER) return castText(index, point);
    if (lua_isnoneornil(g_lua.L, index)) {
        point = Point();
        return true;
    }
    return false;
}

int push_luavalue(const Size& size)
{
    g_lua.createTable(0, 2);
    g_lua.pushInteger(size.width());
    g_lua.setField("width");
    g_lua.pushInteger(size.height());
    g_lua.setField("height");
    return 1;
}

bool luavalue_cast(int index, Size& size)
{
    if (g_lua.isTable(index)) {
        size = Size(integerField(index, "width"), integerField(index, "height"));
        return true;
    }
    if (g_lua.type(index) == LUA_TSTRING || g_lua.type(index) == LUA_TNUMBER) return castText(index, size);
    if (lua_isnoneornil(g_lua.L, index)) {
        size = Size();
        return true;
    }
    return false;
}

int push_luavalue(const Device& device)
{
    g_lua.createTable(0, 2);
    g_lua.pushInteger(static_cast<int>(device.type));
    g_lua.setField("type");
    g_lua.pushInteger(static_cast<int>(device.os));
    g_lua.setField("os");
    return 1;
}

// Unlike the geometry casts, this one has no text form, so strings and numbers are refused. The
// integers are cast to the enums without a range check.
bool luavalue_cast(int index, Device& device)
{
    if (g_lua.isTable(index)) {
        device.type = static_cast<DeviceType>(integerField(index, "type"));
        device.os = static_cast<OperatingSystem>(integerField(index, "os"));
        return true;
    }
    if (lua_isnoneornil(g_lua.L, index)) {
        device = Device {};
        return true;
    }
    return false;
}

int push_luavalue(const VOVANodePtr& node)
{
    if (!node) {
        g_lua.pushNil();
        return 1;
    }
    // The result is ignored on purpose of the top level rule: a node without children becomes an
    // empty table here, whereas a nested one becomes nil.
    pushNodeChildren(node, 0, false);
    return 1;
}

bool luavalue_cast(int index, VOVANodePtr& node)
{
    return castNode(index, node, 0);
}

std::string luaCastSourceName(int index)
{
    // An object is named by its C++ class; a holder that is empty falls back to the plain Lua type
    // name.
    if (LuaObjectPtr* holder = g_lua.toObjectHolder(index); holder && *holder) return (*holder)->getClassName();
    return g_lua.typeName(index);
}

namespace luavalue_detail {

// Logs the exception's text and returns without rethrowing.
void logCallbackFailure(const std::exception& e)
{
    g_logger.error("Lua function callback failed: {}", e.what());
}

void warnForeignCallback()
{
    g_logger.warning("Lua function callback is being called outside the context of the lua call.");
}

} // namespace luavalue_detail

namespace luabinder {

void warnNilObject()
{
    g_logger.warning("Lua warning: member function call skipped because the passed object is nil");
}

// Begins like the nil warning and adds both class names, which tells the two cases apart in the
// log.
void warnObjectOfAnotherClass(std::string_view given, std::string_view expected)
{
    g_logger.warning(
        "Lua warning: member function call skipped because the passed object is nil (a '{}' where a '{}' is expected)", given, expected);
}

} // namespace luabinder
