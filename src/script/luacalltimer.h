#pragma once

#include <string_view>

class LuaObject;

// Scoped measurement around one call from native code into a Lua callback: a field of a
// global table ("g_game:onTextMessage") or a field of an object ("UIWidget:onClick").
// The statistics of script calls plug in here; until then it measures nothing.
class LuaCallTimer
{
public:
    LuaCallTimer(std::string_view /*global*/, std::string_view /*field*/) { }
    LuaCallTimer(const LuaObject& /*object*/, std::string_view /*field*/) { }
    LuaCallTimer(const LuaCallTimer&) = delete;
    LuaCallTimer& operator=(const LuaCallTimer&) = delete;
};
