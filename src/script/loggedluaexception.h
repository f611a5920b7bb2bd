#pragma once

#include <exception>
#include <string>
#include <string_view>

#include "script/luaexception.h"

// A script error whose message and traceback are already in the log: the callers that catch it
// name what failed without writing the traceback again.
class LoggedLuaException : public LuaException
{
public:
    explicit LoggedLuaException(std::string_view error)
        : LuaException(error, -1)
    {}

    static bool isLogged(const std::exception& e) { return dynamic_cast<const LoggedLuaException*>(&e) != nullptr; }

    // What a catcher adds to its own log line: the first line of an error already in the log
    // (without its heading and traceback), otherwise the whole message.
    static std::string describe(const std::exception& e)
    {
        std::string_view text = e.what();
        if (!isLogged(e))
            return std::string(text);
        constexpr std::string_view heading = "LUA ERROR:";
        if (text.starts_with(heading))
            text.remove_prefix(heading.size());
        while (!text.empty() && (text.front() == '\n' || text.front() == ' '))
            text.remove_prefix(1);
        return std::string(text.substr(0, text.find('\n')));
    }
};
