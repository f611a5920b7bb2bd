#pragma once

#include <string_view>

#include "runtime/exception.h"

// A failed Lua call, load or conversion; the message carries the Lua error and its traceback.
// Making one leaves the Lua stack alone: the stack is shared with every native frame below the
// thrower (a native function's arguments, a caller's values under a callback), and emptying it
// there would turn those into nils. Each catcher drops what its own call pushed.
class LuaException : public stdext::exception
{
public:
    // A negative trace level keeps the error as it is (it already holds a traceback);
    // otherwise a traceback from that level is appended.
    explicit LuaException(std::string_view error, int traceLevel = -1);
    ~LuaException() noexcept override = default;

protected:
    LuaException() = default;
    void generateLuaErrorMessage(std::string_view error, int traceLevel);
};

class LuaBadNumberOfArgumentsException : public LuaException
{
public:
    explicit LuaBadNumberOfArgumentsException(int expected = -1, int got = -1);
};

class LuaBadValueCastException : public LuaException
{
public:
    LuaBadValueCastException(std::string_view luaTypeName, std::string_view cppTypeName);
    // A number outside the range of an integer type.
    LuaBadValueCastException(double value, std::string_view cppTypeName);
};
