#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "resources/module.h"
#include "resources/modulemanager.h"
#include "resources/resourcemanager.h"
#include "resources/resourcetestutil.h"
#include "runtime/eventdispatcher.h"
#include "runtime/platform.h"
#include "script/luainterface.h"
#include "script/luatestfixture.h"

// A real Lua state and a file system whose root is a fresh folder. Module scripts record
// what they do in the global table `events`, which sandboxed scripts reach through their
// sandbox's fallback to the globals.
class ModuleTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        g_luaThreadId = -1;
        g_resources.init(selfExecutable().c_str());
        ASSERT_TRUE(g_resources.addSearchPath(m_root.str(), true));
        g_lua.init();
        g_dispatcher.init();
        g_platform.setDevice({ DeviceType::Desktop, OperatingSystem::Linux });
        run("events = {}");
    }

    void TearDown() override
    {
        g_dispatcher.poll();
        g_modules.clear();
        g_lua.collectGarbage();
        g_lua.terminate();
        g_resources.terminate();
    }

    // Writes a file below the root.
    void write(std::string_view relative, std::string_view content) const { m_root.write(relative, content); }

    // Writes "<dir>/<dir>.qvmod" from the lines given, and a script for every name in `scripts`
    // that appends "<name>" to `events`.
    void writeModule(const std::string& name, const std::string& body, const std::vector<std::string>& scripts = {}) const
    {
        write(name + "/" + name + ".qvmod", "Module\n  name: " + name + "\n" + body);
        for (const std::string& script : scripts)
            write(name + "/" + script + ".lua", "table.insert(events, '" + script + "')\n");
    }

    static ModulePtr discover(const std::string& name) { return g_modules.discoverModule("/" + name + "/" + name + ".qvmod"); }

    static void run(std::string_view code) { g_lua.runBuffer(code, "=test"); }

    template<typename T>
    static T eval(std::string_view expression)
    {
        g_lua.evaluateExpression(expression, "=test");
        T value = g_lua.castValue<T>(-1);
        g_lua.pop();
        return value;
    }

    // The entries of `events`, joined with " ".
    static std::string events()
    {
        run("__joined = table.concat(events, ' ')");
        return eval<std::string>("__joined");
    }

    static std::vector<std::string> moduleOrder()
    {
        std::vector<std::string> names;
        for (const ModulePtr& module : g_modules.getModules())
            names.push_back(module->getName());
        return names;
    }

    TempDir m_root;
};
