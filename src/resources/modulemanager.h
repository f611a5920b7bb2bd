#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "resources/module.h"

// Live reload: the files of the reloadable modules with the modification times last seen.
// A repeating event calls tick(); the scan runs on the thread pool, touches only the file
// records, and posts the reload of the first changed module back to g_dispatcher.
class ModuleFileWatcher : public std::enable_shared_from_this<ModuleFileWatcher>
{
public:
    struct FileInfo
    {
        std::string path; // virtual path
        std::string realPath; // where the file lies on disk
        int64_t time { 0 }; // last modification time seen, in seconds
    };
    using FileInfoPtr = std::shared_ptr<FileInfo>;
    using FileList = std::vector<FileInfoPtr>;

    struct ModuleData
    {
        // Weak: a module lives as long as the registry holds it, watched or not.
        std::weak_ptr<Module> module;
        FileList files;
    };

    // The watch list of the reloadable modules among `modules`, in order.
    static std::shared_ptr<ModuleFileWatcher> create(const std::deque<ModulePtr>& modules);

    // Hands one scan to the thread pool unless the last one has not ended.
    void tick();
    // Index of the first module with a file newer than its record (that record takes the
    // new time), or none. Stops at the first change.
    static std::optional<size_t> scan(const std::vector<FileList>& files);

    const std::vector<ModuleData>& watched() const { return m_watched; }
    bool isScanning() const { return m_scanning->load(std::memory_order_acquire); }

private:
    // Logic thread: unloads and loads the watched module at `index`.
    void reloadModule(size_t index);

    std::vector<ModuleData> m_watched;
    // The scan's copy: file records only, so that no module is owned off the logic thread.
    std::vector<FileList> m_files;
    std::shared_ptr<std::atomic_bool> m_scanning { std::make_shared<std::atomic_bool>(false) };
};

// Registry of the script modules: discovery of descriptors, automatic loading by priority,
// shutdown order, reload and live reload. Logic thread only (the live-reload scan aside).
class ModuleManager
{
public:
    static constexpr int LiveReloadInterval = 500; // ms

    void discoverModules();
    ModulePtr discoverModule(const std::string& modulePath);
    void autoLoadModules(int32_t maxPriority);
    void ensureModuleLoaded(const std::string& moduleName);
    void unloadModules();
    void reloadModules();
    ModulePtr getModule(const std::string& moduleName) const;
    std::deque<ModulePtr> getModules() const { return m_modules; }
    ModulePtr getCurrentModule() const { return m_currentModule; }
    void enableAutoReload();
    bool isAutoReloadEnabled() const { return m_reloadEnabled; }

    // Loaded modules go to the front, the others to the back.
    void updateModuleLoadOrder(const ModulePtr& module);
    void clear();

    // The live-reload watch while its repeating event holds it.
    std::shared_ptr<ModuleFileWatcher> getFileWatcher() const { return m_fileWatcher.lock(); }

private:
    friend class Module;

    std::deque<ModulePtr> m_modules;
    std::multimap<int32_t, ModulePtr> m_autoLoadModules;
    ModulePtr m_currentModule;
    bool m_reloadEnabled { false };
    std::weak_ptr<ModuleFileWatcher> m_fileWatcher;
};

extern ModuleManager g_modules;
