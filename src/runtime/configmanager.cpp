/*
 * Manages one main settings object and a list of further ones found by path, and reads atlas sizes
 * and font names from INI text. First init makes the main object and applies config.ini;
 * loadSettings then binds that object to its own file. Further files go through load or create,
 * which hand out the Config already listed for a path. At the end terminate saves the main
 * settings alone, so changes to the others must be saved through their own Config.
 */
#include "runtime/configmanager.h"

#include <algorithm>

#include <INIReader.h>

#include "resources/resourcemanager.h"
#include "runtime/exception.h"
#include "runtime/logger.h"

ConfigManager g_configs;

namespace {

// Settings files are written to the write directory, never next to the calling script, so a
// relative name is taken from the root for reading as well.
std::string settingsPath(const std::string& file)
{
    // The name "a" becomes "/a", while an empty name stays empty rather than turning into the
    // root.
    if (file.empty() || file.front() == '/')
        return file;
    return "/" + file;
}

} // namespace

void ConfigManager::init()
{
    m_settings = std::make_shared<Config>();
    loadPublicConfig("config.ini");
}

void ConfigManager::terminate()
{
    if (m_settings) {
        // Saving comes first because unload clears both the path and the document.
        if (!m_settings->getFileName().empty())
            m_settings->save();
        m_settings->unload();
        m_settings.reset();
    }
    for (const auto& config : m_configs) {
        // No save here; anyone still holding the pointer is left with an unloaded Config.
        if (config->isLoaded())
            config->unload();
    }
    m_configs.clear();
}

ConfigPtr ConfigManager::get(const std::string& file)
{
    const std::string path = settingsPath(file);
    for (const auto& config : m_configs) {
        if (config->getFileName() == path)
            return config;
    }
    return nullptr;
}

ConfigPtr ConfigManager::loadSettings(const std::string& file)
{
    if (file.empty()) {
        g_logger.error("Must provide a configuration file to load.");
        return nullptr;
    }
    // An existing object is loaded again rather than replaced, so pointers from getSettings stay
    // current. A missing file gives null but leaves the new path bound for saveSettings.
    if (!m_settings)
        m_settings = std::make_shared<Config>();
    return m_settings->load(settingsPath(file)) ? m_settings : nullptr;
}

ConfigPtr ConfigManager::load(const std::string& file)
{
    if (file.empty()) {
        g_logger.error("Must provide a configuration file to load.");
        return nullptr;
    }
    // A listed file is not read again, so unsaved changes in it survive.
    if (auto existing = get(file))
        return existing;
    auto config = std::make_shared<Config>();
    if (!config->load(settingsPath(file)))
        return nullptr;
    m_configs.push_back(config);
    return config;
}

ConfigPtr ConfigManager::create(const std::string& file)
{
    if (auto loaded = load(file))
        return loaded;
    auto config = std::make_shared<Config>();
    // The result is ignored: the call serves to bind the path, so that save can create the file.
    config->load(settingsPath(file));
    if (!file.empty())
        config->save();
    m_configs.push_back(config);
    return config;
}

bool ConfigManager::unload(const std::string& file)
{
    auto config = get(file);
    if (!config)
        return false;
    if (config->isLoaded())
        config->unload();
    remove(config);
    return true;
}

// Matches by pointer and drops only the list's reference, without saving or unloading.
void ConfigManager::remove(const ConfigPtr& config) { std::erase(m_configs, config); }

void ConfigManager::saveSettings()
{
    if (m_settings && !m_settings->getFileName().empty())
        m_settings->save();
}

void ConfigManager::loadPublicConfig(const std::string& file)
{
    try {
        applyPublicConfig(g_resources.readFileContents(file), file);
    } catch (const std::exception& e) {
        g_logger.error("Failed to parse public config '{}': {}", file, e.what());
    }
}

void ConfigManager::applyPublicConfig(const std::string& iniText, const std::string& file)
{
    INIReader reader(iniText.data(), iniText.size());
    // INIReader reports a malformed line as a positive line number, which passes here, so the
    // entries it could read still apply.
    if (reader.ParseError() < 0) {
        g_logger.error("Failed to read config qvml '{}''", file);
        return;
    }
    // The current value is the default, so an absent key changes nothing.
    const auto readSize = [&](const char* key, uint16_t current) { return reader.GetInteger("graphics", key, current); };
    // Raised both before and after it is kept in 16 bits: a negative size becomes 2048, not a wrapped 16-bit
    // value, and a size that wraps below 2048 (65536 gives 0, no atlas at all) is raised too.
    const long maxAtlasSize = readSize("maxAtlasSize", m_maxAtlasSize);
    m_maxAtlasSize = maxAtlasSize < 2048 ? 2048 : std::max<uint16_t>(static_cast<uint16_t>(maxAtlasSize), 2048);
    m_mapAtlasSize = static_cast<uint16_t>(readSize("mapAtlasSize", m_mapAtlasSize));
    m_foregroundAtlasSize = static_cast<uint16_t>(readSize("foregroundAtlasSize", m_foregroundAtlasSize));
    m_widgetFont = reader.Get("font", "widget", m_widgetFont);
    m_staticTextFont = reader.Get("font", "static-text", m_staticTextFont);
    m_animatedTextFont = reader.Get("font", "animated-text", m_animatedTextFont);
    m_creatureTextFont = reader.Get("font", "creature-text", m_creatureTextFont);
    m_itemCountFont = reader.Get("font", "item-count", m_itemCountFont);
}
