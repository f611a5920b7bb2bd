#pragma once

// A Lua recorder for the g_game callbacks: every call is logged as
// name(arg arg ...), tables written out with sorted keys (array parts as bare values),
// items as item:<id>, so a test compares one string per message.

#include <initializer_list>
#include <string>

#include "script/luainterface.h"

namespace testsupport {

inline std::string luaResult(const std::string& code)
{
    g_lua.loadBuffer("local ok, r = pcall(function() " + code + " end) "
                     "if ok then return tostring(r) else return 'error: ' .. tostring(r) end",
                     "recorder");
    g_lua.safeCall(0, 1);
    const std::string result = g_lua.castValue<std::string>(-1);
    g_lua.pop();
    return result;
}

// Installs the serializer and replaces each named g_game field with a recording function.
inline void recordGameCallbacks(std::initializer_list<const char*> names)
{
    luaResult(R"(
        function recorderSerialize(v)
            local t = type(v)
            if t == 'table' then
                local keys = {}
                for k in pairs(v) do keys[#keys + 1] = k end
                table.sort(keys, function(a, b)
                    if type(a) == type(b) then return a < b end
                    return type(a) == 'number'
                end)
                local n = 0
                while v[n + 1] ~= nil do n = n + 1 end
                local parts = {}
                for _, k in ipairs(keys) do
                    if type(k) == 'number' and k >= 1 and k <= n then
                        parts[#parts + 1] = recorderSerialize(v[k])
                    elseif type(k) == 'number' then
                        parts[#parts + 1] = '[' .. tostring(k) .. ']=' .. recorderSerialize(v[k])
                    else
                        parts[#parts + 1] = tostring(k) .. '=' .. recorderSerialize(v[k])
                    end
                end
                return '{' .. table.concat(parts, ',') .. '}'
            elseif t == 'userdata' then
                local ok, id = pcall(function() return v:getId() end)
                return 'item:' .. (ok and tostring(id) or '?')
            elseif t == 'number' and v == math.floor(v) and math.abs(v) < 2^53 then
                return string.format('%d', v)
            end
            return tostring(v)
        end
        recorderLog = {}
        return 0)");
    for (const char* name : names) {
        luaResult(std::string("g_game['") + name + "'] = function(...) local parts = {} "
                  "for i = 1, select('#', ...) do parts[i] = recorderSerialize((select(i, ...))) end "
                  "recorderLog[#recorderLog + 1] = '" + name + "(' .. table.concat(parts, ' ') .. ')' end return 0");
    }
}

// The calls since the last take, joined by "; ".
inline std::string takeRecorded()
{
    return luaResult("local s = table.concat(recorderLog or {}, '; ') recorderLog = {} return s");
}

} // namespace testsupport
