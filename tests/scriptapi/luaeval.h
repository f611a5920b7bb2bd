#pragma once

#include <string>

#include "script/luainterface.h"

namespace luaeval {

// Runs a chunk that returns a value and answers it as text; errors come back as "error: <message>".
inline std::string eval(const std::string& code)
{
    g_lua.loadBuffer("local ok, r = pcall(function() " + code + " end) "
                     "if ok then return tostring(r) else return 'error: ' .. tostring(r) end",
                     "test");
    g_lua.safeCall(0, 1);
    const std::string result = g_lua.castValue<std::string>(-1);
    g_lua.pop();
    return result;
}

} // namespace luaeval
