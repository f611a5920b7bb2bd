/*
 * Keeps the list of known modules and drives their discovery, loading, unloading and live reload.
 * Descriptors found in the folders below the root become Module objects, and those marked for
 * automatic loading are also filed by priority. Modules report back through
 * updateModuleLoadOrder(), which keeps the most recently loaded at the front, so walking the list
 * forwards meets dependents before what they depend on. For live reload, a repeating event starts
 * a file scan on the thread pool, and a change found there returns to the dispatcher as an event
 * that does the reload.
 */
#include "resources/modulemanager.h"

#include <algorithm>

#include "app/graphicalapplication.h"
#include "markup/vovadocument.h"
#include "platform/platformwindow.h"
#include "resources/resourcemanager.h"
#include "runtime/eventdispatcher.h"
#include "runtime/exception.h"
#include "runtime/logger.h"
#include "runtime/platform.h"
#include "runtime/threadpool.h"

ModuleManager g_modules;

// ---------------------------------------------------------------- registry

void ModuleManager::discoverModules()
{
    // Only the priority table is rebuilt. Registered modules stay, and discoverModule() finds them
    // again by name.
    m_autoLoadModules.clear();

    // The search goes exactly one folder deep: "/folder/x.qvmod" is found, a descriptor in the
    // root or further down is not.
    for (const std::string& entry : g_resources.listDirectoryFiles("/")) {
        const std::string folder = fmt::format("/{}", entry);
        for (const std::string& name : g_resources.listDirectoryFiles(folder)) {
            if (!g_resources.isFileType(name, "qvmod")) continue;
            const ModulePtr module = discoverModule(folder + "/" + name);
            if (module && module->isAutoLoad()) m_autoLoadModules.emplace(module->getAutoLoadPriority(), module);
        }
    }
}

ModulePtr ModuleManager::discoverModule(const std::string& modulePath)
{
    // A descriptor that fails partway gives no module: a half-read one would load without its
    // scripts and satisfy its dependents, and their errors would then blame the wrong module.
    try {
        const VOVADocumentPtr doc = VOVADocument::parse(modulePath);
        const VOVANodePtr moduleNode = doc->at("Module");
        const std::string name = moduleNode->at("name")->value<std::string>();

        // A name already registered keeps its object, so pointers held elsewhere stay valid. A new
        // module joins the list only after discover() has succeeded.
        ModulePtr module = getModule(name);
        const bool isNew = !module;
        if (isNew) module = std::make_shared<Module>(name);

        module->discover(moduleNode);

        if (isNew) m_modules.push_back(module);
        return module;
    } catch (const stdext::exception& e) {
        g_logger.error("Unable to discover module from file '{}': {}", modulePath, e.what());
    }
    return nullptr;
}

void ModuleManager::autoLoadModules(int32_t maxPriority)
{
    // The map is sorted by rising priority, so the first one above the limit ends the loop. The
    // limit is inclusive: with 100, priorities up to 100 load, while a module with the default of
    // 9999 waits for a later call. Modules loaded by an earlier call return at once.
    for (const auto& [priority, module] : m_autoLoadModules) {
        if (priority > maxPriority) break;
        module->load();
    }
}

void ModuleManager::ensureModuleLoaded(const std::string& moduleName)
{
    const ModulePtr module = getModule(moduleName);
    // A module that load() skips as disabled or meant for another device passes this check, since
    // the answer is then true.
    if (!module || !module->load()) g_logger.fatal("Unable to load '{}' module", moduleName);
}

void ModuleManager::unloadModules()
{
    // Walks a copy, because unload() moves the module within m_modules and would invalidate the
    // iterators.
    const auto modules = m_modules;
    for (const ModulePtr& module : modules)
        module->unload();
}

void ModuleManager::reloadModules()
{
    // Each pass unloads what no loaded module depends on any more; the deepest
    // dependencies are unloaded last, stand first in the list and load first.
    std::deque<ModulePtr> toLoadList;
    for (int pass = 0; pass < 10; ++pass) {
        const auto modules = m_modules;
        for (const ModulePtr& module : modules) {
            // A loaded module that is not reloadable stays, and so do the modules it directly
            // depends on. With c needing b and b needing a, the unload order is c, b, a and the
            // list ends up as a, b, c.
            if (module->isLoaded() && module->isReloadable() && !module->isDependent()) {
                module->unload();
                toLoadList.push_front(module);
            }
        }
    }

    for (const ModulePtr& module : toLoadList)
        module->load();
}

ModulePtr ModuleManager::getModule(const std::string& moduleName) const
{
    const auto it = std::find_if(m_modules.begin(), m_modules.end(), [&](const ModulePtr& module) { return module->getName() == moduleName; });
    return it != m_modules.end() ? *it : nullptr;
}

void ModuleManager::updateModuleLoadOrder(const ModulePtr& module)
{
    const auto it = std::find(m_modules.begin(), m_modules.end(), module);
    if (it != m_modules.end()) m_modules.erase(it);
    // Relies on the module having set its loaded flag before the call. A module that was not in
    // the list is added.
    if (module->isLoaded())
        m_modules.push_front(module);
    else
        m_modules.push_back(module);
}

void ModuleManager::clear()
{
    // Modules held nowhere else are destroyed here, and their destructors need the Lua state to
    // release the sandbox references.
    m_modules.clear();
    m_autoLoadModules.clear();
}

// ---------------------------------------------------------------- live reload

void ModuleManager::enableAutoReload()
{
    if (m_reloadEnabled) return;

    g_window.setTitle(g_app.getName() + " (LIVE RELOAD ENABLED)");
    m_reloadEnabled = true;

    // The watch list is fixed at this point; modules discovered later are not watched. The
    // repeating event owns the watcher, while m_fileWatcher only observes it.
    const auto watcher = ModuleFileWatcher::create(m_modules);
    m_fileWatcher = watcher;
    // A look at the files' times: a reload it finds is an event of its own.
    g_dispatcher.cycleEvent([watcher] { watcher->tick(); }, LiveReloadInterval)->setReach(Event::Reach::Nothing);
}

std::shared_ptr<ModuleFileWatcher> ModuleFileWatcher::create(const std::deque<ModulePtr>& modules)
{
    auto watcher = std::make_shared<ModuleFileWatcher>();
    for (const ModulePtr& module : modules) {
        if (!module->isReloadable()) continue;

        ModuleData data { module, {} };
        for (const std::string& path : g_resources.listDirectoryFiles(fmt::format("/{}", module->getName()), true, false, true)) {
            const std::string realPath = g_resources.getRealPath(path);
            const int64_t time = g_platform.getFileModificationTime(realPath);
            // Files for which no positive modification time is reported are left out, as there
            // would be nothing to compare with later.
            if (time >= 1) data.files.push_back(std::make_shared<FileInfo>(FileInfo { path, realPath, time }));
        }

        if (data.files.empty()) {
            g_logger.warning("ERROR: unable to find any file for module({})", module->getName());
            continue;
        }
        // Both lists grow together, so an index found by scan() in m_files names the same module
        // in m_watched. The file list must be copied before data is moved from; the records
        // themselves are shared by both.
        watcher->m_files.push_back(data.files);
        watcher->m_watched.push_back(std::move(data));
    }
    return watcher;
}

void ModuleFileWatcher::tick()
{
    // One exchange both tests and claims the flag, so two scans never write the same records at
    // once. It pairs with the release store at the end of the task, which lets the next scan see
    // the times written by the last one, even on another thread.
    if (m_scanning->exchange(true, std::memory_order_acq_rel)) return;

    // The task holds copies of the record lists and of the flag, and only a weak pointer to the
    // watcher, so the watcher may be destroyed while a scan runs.
    g_asyncDispatcher.detach_task([files = m_files, scanning = m_scanning, self = weak_from_this()] {
        if (const auto changed = scan(files)) {
            g_dispatcher.addEvent([self, index = *changed] {
                if (const auto watcher = self.lock()) watcher->reloadModule(index);
            });
        }
        scanning->store(false, std::memory_order_release);
    });
}

std::optional<size_t> ModuleFileWatcher::scan(const std::vector<FileList>& files)
{
    for (size_t index = 0; index < files.size(); ++index) {
        for (const FileInfoPtr& file : files[index]) {
            const int64_t time = g_platform.getFileModificationTime(file->realPath);
            if (time > file->time) {
                // Taking over the new time keeps one change from being reported twice: a record of
                // 100 against 105 on disk becomes 105, and the next scan finds them equal. If two
                // files changed, the second is reported by a later scan.
                file->time = time;
                return index;
            }
        }
    }
    return std::nullopt;
}

void ModuleFileWatcher::reloadModule(size_t index)
{
    if (index >= m_watched.size()) return;
    // The module may have left the registry between the scan and this event.
    const ModulePtr module = m_watched[index].module.lock();
    if (!module) return;
    g_logger.info("Reloading {}", module->getName());
    // The loaded modules built on it (most recently loaded first) go before it and come back
    // after it, so that none keeps using what its unload destroyed.
    std::vector<ModulePtr> dependents;
    for (const ModulePtr& other : g_modules.getModules()) {
        if (other != module && other->isLoaded() && other->hasDependency(module->getName(), true))
            dependents.push_back(other);
    }
    for (const ModulePtr& dependent : dependents)
        dependent->unload();
    module->unload();
    // Runs even if the module was not loaded, so one whose last load failed is tried again once
    // one of its files changes.
    module->load();
    // Reverse order brings dependencies back first: if c and b were unloaded in that order, b
    // loads before c.
    for (auto it = dependents.rbegin(); it != dependents.rend(); ++it)
        (*it)->load();
}
