#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "markup/declarations.h"
#include "runtime/device.h"
#include "script/luaobject.h"

class Module;
using ModulePtr = std::shared_ptr<Module>;

// A named bundle of Lua scripts described by a ".qvmod" file: its texts and flags, the
// modules it needs and the ones it loads after itself, its scripts, the devices it runs
// on and the code run on load and unload. Every module owns a sandbox table, which is its
// scripts' global environment when it is sandboxed and its entry in package.loaded.
// Lives on the logic thread; needs the Lua state from construction to destruction.
class Module : public LuaObject
{
public:
    explicit Module(std::string_view name);
    ~Module() override;

    // Reads a descriptor's "Module" node; lists are appended to, never emptied.
    void discover(const VOVANodePtr& moduleNode);

    // True when loaded afterwards or skipped (disabled, another device, already loaded).
    bool load();
    void unload();
    bool reload();

    bool hasDependency(std::string_view name, bool recursive = false);
    // Whether a loaded module lists this one as a direct dependency.
    bool isDependent() const;
    bool canReload() const { return m_reloadable && !isDependent(); }
    bool canUnload() const { return m_loaded && m_reloadable && !isDependent(); }
    bool hasSupportedDevice(Device device) const;

    // Pushes the sandbox table; returns the number of values pushed.
    int getSandbox(LuaInterface* lua);

    std::string getName() const { return m_name; }
    std::string getDescription() const { return m_description; }
    std::string getAuthor() const { return m_author; }
    std::string getWebsite() const { return m_website; }
    std::string getVersion() const { return m_version; }
    bool isEnabled() const { return m_enabled; }
    bool isLoaded() const { return m_loaded; }
    bool isReloadable() const { return m_reloadable; }
    bool isSandboxed() const { return m_sandboxed; }
    bool isAutoLoad() const { return m_autoLoad; }
    int getAutoLoadPriority() const { return m_autoLoadPriority; }

    const std::vector<std::string>& getDependencies() const { return m_dependencies; }
    const std::vector<std::string>& getScripts() const { return m_scripts; }
    const std::vector<std::string>& getLoadLaterModules() const { return m_loadLaterModules; }
    const std::vector<Device>& getSupportedDevices() const { return m_supportedDevices; }
    // Lua source and chunk name.
    const std::pair<std::string, std::string>& getOnLoadCode() const { return m_onLoadFunc; }
    const std::pair<std::string, std::string>& getOnUnloadCode() const { return m_onUnloadFunc; }

private:
    bool hasDependency(std::string_view name, std::set<std::string, std::less<>>& visited);
    bool matchesDevice(Device device) const;
    void loadDependencies();
    // Sets package.loaded[name] to the sandbox, or to nil.
    void setPackageLoaded(bool loaded);
    void useSandboxEnvironment(bool sandbox);
    void addScripts(const VOVANodePtr& scriptsNode);

    std::string m_name;
    std::string m_description;
    std::string m_author;
    std::string m_website;
    std::string m_version;
    bool m_enabled { true };
    bool m_loaded { false };
    bool m_autoLoad { false };
    bool m_reloadable { false };
    bool m_sandboxed { false };
    int32_t m_autoLoadPriority { 0 };
    int m_sandboxEnv { -1 };
    std::pair<std::string, std::string> m_onLoadFunc;
    std::pair<std::string, std::string> m_onUnloadFunc;
    std::vector<std::string> m_dependencies;
    std::vector<std::string> m_scripts;
    std::vector<std::string> m_loadLaterModules;
    std::vector<Device> m_supportedDevices;
};
