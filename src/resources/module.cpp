/*
 * Turns a module descriptor into running Lua scripts and takes them down again. discover() fills
 * the fields from the markup node. load() then brings up the dependencies, runs the scripts in
 * listed order followed by the load code, and last starts the load-later modules; unload() runs
 * the unload code and empties the sandbox table. The Lua state is common to the modules, so a
 * sandboxed one swaps the global environment for its own table and puts it back on both the normal
 * and the error path. The registry g_modules is told when the loaded flag changes, because its
 * order depends on that flag.
 */
#include "resources/module.h"

#include <algorithm>
#include <filesystem>

#include "markup/vovaexception.h"
#include "markup/vovanode.h"
#include "resources/modulemanager.h"
#include "resources/resourcemanager.h"
#include "runtime/clock.h"
#include "runtime/eventdispatcher.h"
#include "runtime/exception.h"
#include "runtime/logger.h"
#include "runtime/platform.h"
#include "runtime/stdext_string.h"
#include "runtime/stdext_time.h"
#include "script/loggedluaexception.h"
#include "script/luainterface.h"

Module::Module(std::string_view name)
    : m_name(name)
    , m_sandboxEnv(g_lua.newSandboxEnv())
{
}

Module::~Module()
{
    // Without a Lua state there is no reference left to release, and a negative one was never
    // taken.
    if (m_sandboxEnv < 0 || !g_lua.L) return;
    // The last owner may let go on another thread, while the Lua state belongs to the logic
    // thread. The event captures the reference number by value, since this object is gone when it
    // runs.
    if (g_lua.isForeignThread())
        g_dispatcher.addEvent([ref = m_sandboxEnv] { g_lua.unref(ref); });
    else
        g_lua.unref(m_sandboxEnv);
}

// ---------------------------------------------------------------- descriptor

void Module::discover(const VOVANodePtr& moduleNode)
{
    const auto text = [&](std::string_view key) { return moduleNode->valueAt<std::string>(key, "none"); };
    m_description = text("description");
    m_author = text("author");
    m_website = text("website");
    m_version = text("version");

    m_enabled = moduleNode->valueAt<bool>("enabled", true);
    m_autoLoad = moduleNode->valueAt<bool>("autoload", false);
    m_reloadable = moduleNode->valueAt<bool>("reloadable", true);
    m_sandboxed = moduleNode->valueAt<bool>("sandboxed", false);
    m_autoLoadPriority = moduleNode->valueAt<int32_t>("autoload-priority", 9999);

    // A list key written with a value ("scripts: main") has no entries: read as a list, the module
    // would load without what the key names, and nothing would say so. Such a descriptor is refused.
    const auto listAt = [&](std::string_view key, std::string_view entries) {
        VOVANodePtr node = moduleNode->get(key);
        if (node && !node->rawValue().empty())
            throw VOVAException(node, fmt::format("{} of module '{}' must be a list of {}", key, m_name, entries));
        return node;
    };

    // An entry is "type" or "type:os". With one part the system stays None, which matchesDevice()
    // takes as any system.
    if (const auto devices = listAt("devices", "device names")) {
        for (const auto& entry : devices->children()) {
            const auto parts = stdext::split(entry->value<std::string>(), ":");
            if (parts.empty()) continue;
            Device device;
            device.type = g_platform.getDeviceTypeByName(parts[0]);
            device.os = parts.size() > 1 ? g_platform.getOsByName(parts[1]) : OperatingSystem::None;
            m_supportedDevices.push_back(device);
        }
    }

    if (const auto dependencies = listAt("dependencies", "module names")) {
        for (const auto& entry : dependencies->children())
            m_dependencies.push_back(entry->value<std::string>());
    }

    if (const auto scripts = listAt("scripts", "script paths")) addScripts(scripts);

    if (const auto loadLater = listAt("load-later", "module names")) {
        for (const auto& entry : loadLater->children())
            m_loadLaterModules.push_back(entry->value<std::string>());
    }

    // The second string is the chunk name, built from the node's source and tag, so that a Lua
    // error in this inline code points to the descriptor. A missing tag leaves both strings empty,
    // and an empty first string is what load() and unload() test before running anything.
    const auto readCode = [&](std::string_view tag, std::pair<std::string, std::string>& code) {
        if (const auto node = moduleNode->get(tag)) {
            code.first = node->value<std::string>();
            code.second = fmt::format("@{}:[{}]", node->source(), node->tag());
        }
    };
    readCode("@onLoad", m_onLoadFunc);
    readCode("@onUnload", m_onUnloadFunc);
}

void Module::addScripts(const VOVANodePtr& scriptsNode)
{
    const std::string source = scriptsNode->source();
    for (const auto& entry : scriptsNode->children()) {
        // Relative entries are resolved against the descriptor's own location. The extension is
        // then dropped, so "main" and "main.lua" name the same script.
        std::string script = stdext::resolve_path(entry->value<std::string>(), source);
        script = std::filesystem::path(script).replace_extension().generic_string();

        if (!script.ends_with('*')) {
            m_scripts.push_back(std::move(script));
            continue;
        }

        script.pop_back();
        if (script.ends_with('/')) script.pop_back();
        for (const std::string& file : g_resources.listDirectoryFiles(script, true, false, true)) {
            if (!g_resources.isFileType(file, "lua")) continue;
            std::string path = std::filesystem::path(file).replace_extension().generic_string();
            // Scripts listed before the wildcard keep their place and are not run twice: with
            // "main" followed by "*", main runs first and the wildcard adds only the others.
            if (std::find(m_scripts.begin(), m_scripts.end(), path) == m_scripts.end()) m_scripts.push_back(std::move(path));
        }
    }
}

// ---------------------------------------------------------------- loading

bool Module::matchesDevice(Device device) const
{
    // None in an entry's type or system matches any value, so a single entry can cover a whole
    // device type or a whole system. An empty list matches nothing here; load() tests for that
    // case first and takes it as no restriction.
    return std::any_of(m_supportedDevices.begin(), m_supportedDevices.end(), [&](const Device& entry) {
        return (entry.type == DeviceType::None || entry.type == device.type) && (entry.os == OperatingSystem::None || entry.os == device.os);
    });
}

bool Module::hasSupportedDevice(Device device) const
{
    return matchesDevice(device);
}

void Module::setPackageLoaded(bool loaded)
{
    // The stack ends as it began on both paths: setField() consumes the pushed value, and the last
    // pop() removes the table it was stored in.
    g_lua.getGlobalField("package", "loaded");
    if (!g_lua.isTable()) {
        g_lua.pop();
        return;
    }
    if (loaded)
        g_lua.getRef(m_sandboxEnv);
    else
        g_lua.pushNil();
    g_lua.setField(m_name);
    g_lua.pop();
}

void Module::useSandboxEnvironment(bool sandbox)
{
    g_lua.setGlobalEnvironment(sandbox ? m_sandboxEnv : g_lua.getGlobalEnvironment());
}

void Module::loadDependencies()
{
    for (const std::string& dependency : m_dependencies) {
        if (dependency == m_name) throw stdext::exception("cannot depend on itself");

        const ModulePtr module = g_modules.getModule(dependency);
        if (!module) throw stdext::exception("dependency '{}' was not found", dependency);
        // This test has to come before load(). A module is marked loaded only after its scripts
        // have run, so two modules needing each other would otherwise load one another without
        // end.
        if (module->hasDependency(m_name, true)) throw stdext::exception("dependency '{}' is recursively depending on itself", dependency);
        // load() also answers true for a module it skips, so a dependency that is disabled or
        // meant for another device counts as met. The exceptions thrown here end in the catch
        // block of the dependent's load().
        if (!module->isLoaded() && !module->load()) throw stdext::exception("dependency '{}' has failed to load", dependency);
    }
}

bool Module::load()
{
    if (m_loaded || !m_enabled) return true;
    if (!m_supportedDevices.empty() && !matchesDevice(g_platform.getDevice())) return true;

    const int64_t startTime = stdext::millis();
    const ModulePtr self = static_self_cast<Module>();
    g_modules.m_currentModule = self;

    try {
        // Entered before any script runs, so that Lua's require finds the module's table under its
        // name while the module is still loading. The catch block takes the entry out again.
        setPackageLoaded(true);
        loadDependencies();

        // Timers the scripts set count from now, not from before the modules loaded so far.
        g_clock.update();
        if (m_sandboxed) useSandboxEnvironment(true);

        for (const std::string& script : m_scripts) {
            // The compiled chunk is left on the Lua stack for safeCall(), which runs it with no
            // arguments and no results. An exception from either call skips the remaining scripts
            // and the load code.
            g_lua.loadScript(script);
            g_lua.safeCall(0, 0);
        }

        if (!m_onLoadFunc.first.empty()) {
            g_lua.loadBuffer(m_onLoadFunc.first, m_onLoadFunc.second);
            if (m_sandboxed) {
                g_lua.getRef(m_sandboxEnv);
                g_lua.setEnv();
            }
            g_lua.safeCall(0, 0);
        }

        if (m_sandboxed) useSandboxEnvironment(false);
    } catch (const stdext::exception& e) {
        setPackageLoaded(false);
        // Also reached when a dependency failed before the switch; the global environment is then
        // simply set once more.
        if (m_sandboxed) useSandboxEnvironment(false);
        g_logger.error("Unable to load module '{}': {}", m_name, LoggedLuaException::describe(e));
        g_modules.m_currentModule = nullptr;
        return false;
    }

    // The flag must be set before the registry is told, as updateModuleLoadOrder() reads it to
    // choose the end of the list. It must also precede the load-later loop: a module there may
    // depend on this one, and would start loading it a second time if it still looked unloaded.
    m_loaded = true;
    g_clock.update();
    g_logger.debug("Loaded module '{}' ({:.2f}s)", m_name, static_cast<double>(stdext::millis() - startTime) / 1000.0);
    g_modules.updateModuleLoadOrder(self);

    // This module counts as loaded whatever happens here. An unknown name is logged, a failed load
    // is reported by that module's own load(), and neither changes the result.
    for (const std::string& name : m_loadLaterModules) {
        const ModulePtr module = g_modules.getModule(name);
        if (!module) {
            g_logger.error("Unable to find module '{}' required by '{}'", name, m_name);
            continue;
        }
        if (!module->isLoaded()) module->load();
    }

    g_modules.m_currentModule = nullptr;
    return true;
}

void Module::unload()
{
    if (!m_loaded) return;

    try {
        if (m_sandboxed) useSandboxEnvironment(true);
        if (!m_onUnloadFunc.first.empty()) {
            g_lua.loadBuffer(m_onUnloadFunc.first, m_onUnloadFunc.second);
            g_lua.safeCall(0, 0);
        }
        if (m_sandboxed) useSandboxEnvironment(false);
    } catch (const stdext::exception& e) {
        if (m_sandboxed) useSandboxEnvironment(false);
        // A failing unload code does not stop the unload: the sandbox is still emptied and the
        // module still marked as not loaded.
        g_logger.error("Unable to unload module '{}': {}", m_name, LoggedLuaException::describe(e));
    }

    // Emptied only after the unload code, which may still need the scripts' globals. The table
    // itself is kept along with its reference, so a later load() fills the same table again.
    g_lua.getRef(m_sandboxEnv);
    g_lua.clearTable();
    g_lua.pop();

    setPackageLoaded(false);

    m_loaded = false;
    g_modules.updateModuleLoadOrder(static_self_cast<Module>());
}

bool Module::reload()
{
    // For a module that is not loaded, unload() returns at once and this is a plain load.
    unload();
    return load();
}

// ---------------------------------------------------------------- dependencies

bool Module::hasDependency(std::string_view name, bool recursive)
{
    // Starting with this module's own name keeps a cycle leading back here from being walked
    // again. If a needs b and b needs a, a search from a for c visits b, finds a already in the
    // set and ends with false.
    std::set<std::string, std::less<>> visited { m_name };
    if (!recursive) return std::find(m_dependencies.begin(), m_dependencies.end(), name) != m_dependencies.end();
    return hasDependency(name, visited);
}

bool Module::hasDependency(std::string_view name, std::set<std::string, std::less<>>& visited)
{
    if (std::find(m_dependencies.begin(), m_dependencies.end(), name) != m_dependencies.end()) return true;

    // A module already on the walk answers false, so that cycles elsewhere end the search.
    for (const std::string& dependency : m_dependencies) {
        if (!visited.insert(dependency).second) continue;
        const ModulePtr module = g_modules.getModule(dependency);
        // A dependency missing from the registry cannot be followed further, though its name was
        // still compared above.
        if (module && module->hasDependency(name, visited)) return true;
    }
    return false;
}

bool Module::isDependent() const
{
    // Direct dependents are enough: if c needs b and b needs a, then a is held by b, and becomes
    // free only once b is unloaded. Modules that are not loaded hold nothing.
    for (const ModulePtr& module : g_modules.getModules()) {
        if (!module->isLoaded()) continue;
        const auto& dependencies = module->getDependencies();
        if (std::find(dependencies.begin(), dependencies.end(), m_name) != dependencies.end()) return true;
    }
    return false;
}

int Module::getSandbox(LuaInterface* lua)
{
    lua->getRef(m_sandboxEnv);
    return 1;
}
