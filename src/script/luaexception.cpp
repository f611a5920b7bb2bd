/*
 * Puts together the message of each Lua exception and, for a trace level of zero or more, has
 * g_lua.traceback add the script's call stack while it still stands.
 */
#include "script/luaexception.h"

#include <fmt/format.h>

#include "script/luainterface.h"

LuaException::LuaException(std::string_view error, int traceLevel)
{
    generateLuaErrorMessage(error, traceLevel);
}

void LuaException::generateLuaErrorMessage(std::string_view error, int traceLevel)
{
    if (traceLevel < 0)
        m_message = fmt::format("LUA ERROR:\n{}", error);
    else
        m_message = fmt::format("LUA ERROR: {}", g_lua.traceback(error, traceLevel));
}

LuaBadNumberOfArgumentsException::LuaBadNumberOfArgumentsException(int expected, int got)
{
    constexpr std::string_view text = "attempt to call a function with wrong number of arguments";
    // With both counts at their default of -1 the bare text is used; expected 2 and got 3 adds
    // "(expected 2, but got 3)". Level 1 then asks for a traceback.
    if (expected >= 0 && got >= 0)
        generateLuaErrorMessage(fmt::format("{} (expected {}, but got {})", text, expected, got), 1);
    else
        generateLuaErrorMessage(text, 1);
}

LuaBadValueCastException::LuaBadValueCastException(std::string_view luaTypeName, std::string_view cppTypeName)
{
    generateLuaErrorMessage(fmt::format("attempt to cast a '{}' lua value to '{}'", luaTypeName, cppTypeName), 0);
}

LuaBadValueCastException::LuaBadValueCastException(double value, std::string_view cppTypeName)
{
    generateLuaErrorMessage(fmt::format("failed to cast value {} to '{}'", value, cppTypeName), 0);
}
