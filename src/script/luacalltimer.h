#pragma once

#include <string>
#include <string_view>

#include "runtime/stats.h"

class LuaObject;

// Scoped measurement around one call from native code into a Lua callback: a field of a
// global table ("g_game:onTextMessage") or a field of an object (":onClick"), timed as
// statistics type 4.
class LuaCallTimer
{
public:
    static constexpr int STAT_TYPE = 4;

    LuaCallTimer(std::string_view global, std::string_view field)
        : m_stat(STAT_TYPE, g_stats.isPaused() ? std::string() : std::string(global).append(":").append(field))
    {}
    LuaCallTimer(const LuaObject& /*object*/, std::string_view field)
        : m_stat(STAT_TYPE, g_stats.isPaused() ? std::string() : std::string(":").append(field))
    {}
    LuaCallTimer(const LuaCallTimer&) = delete;
    LuaCallTimer& operator=(const LuaCallTimer&) = delete;

private:
    AutoStat m_stat;
};
