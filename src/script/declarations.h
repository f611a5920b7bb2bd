#pragma once

#include <functional>
#include <memory>

class LuaInterface;
class LuaObject;

using LuaObjectPtr = std::shared_ptr<LuaObject>;
// A native function as Lua sees it: reads its arguments from the stack, pushes its results
// and returns how many it pushed.
using LuaCppFunction = std::function<int(LuaInterface*)>;
