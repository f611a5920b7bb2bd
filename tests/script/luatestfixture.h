/*
 * Gives the script tests a common base: a Lua state made before and ended after each test, helpers
 * to run code and read an expression back as a C++ value, and a view of the log. LogCapture stores
 * only a position in the shared logger history, so it must be constructed before the action whose
 * lines are wanted.
 */
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/logger.h"
#include "script/luainterface.h"

// Collects the log lines written after its construction.
class LogCapture
{
public:
    LogCapture()
        : m_start(g_logger.getHistory().size())
    {
    }

    std::vector<std::string> lines(Fw::LogLevel level) const
    {
        std::vector<std::string> result;
        const auto history = g_logger.getHistory();
        // The clamp covers a history that has become shorter than m_start: the result is then
        // empty.
        for (size_t i = std::min(m_start, history.size()); i < history.size(); ++i) {
            if (history[i].level == level) result.push_back(history[i].message);
        }
        return result;
    }

    // Number of lines at that level containing the text.
    size_t count(Fw::LogLevel level, std::string_view text) const
    {
        const auto all = lines(level);
        return std::count_if(all.begin(), all.end(), [&](const std::string& line) { return line.find(text) != std::string::npos; });
    }

private:
    size_t m_start;
};

// A fresh Lua state per test.
class LuaTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        g_luaThreadId = -1;
        g_lua.init();
    }

    void TearDown() override
    {
        g_luaThreadId = -1;
        g_lua.collectGarbage();
        g_lua.terminate();
    }

    static void run(std::string_view code) { g_lua.runBuffer(code, "=test"); }

    template<typename T> static T eval(std::string_view expression)
    {
        g_lua.evaluateExpression(expression, "=test");
        // Index -1 is the expression's result, so it is converted before the pop.
        T value = g_lua.castValue<T>(-1);
        g_lua.pop();
        return value;
    }
};
