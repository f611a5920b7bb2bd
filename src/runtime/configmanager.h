/*
 * Offers the program one shared object, g_configs, for settings files and for the sizes and fonts
 * read from config.ini. Settings are handed out as shared pointers, so a caller's copy outlives
 * its removal from the list. The size and font getters return the initial values below until
 * applyPublicConfig has run, which init brings about.
 */
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "runtime/config.h"

// Owns the main settings object and further settings files, and reads config.ini.
class ConfigManager
{
public:
    void init();
    void terminate();

    // Null before init and after terminate, unless loadSettings has made the object.
    ConfigPtr getSettings() { return m_settings; }
    ConfigPtr get(const std::string& file);
    ConfigPtr loadSettings(const std::string& file);
    ConfigPtr load(const std::string& file);
    ConfigPtr create(const std::string& file);
    bool unload(const std::string& file);
    void remove(const ConfigPtr& config);
    void saveSettings();

    void loadPublicConfig(const std::string& file);
    // Applies INI text; exposed so the rules can be checked without files.
    void applyPublicConfig(const std::string& iniText, const std::string& file);

    uint16_t getMaxAtlasSize() const { return m_maxAtlasSize; }
    uint16_t getMapAtlasSize() const { return m_mapAtlasSize; }
    uint16_t getForegroundAtlasSize() const { return m_foregroundAtlasSize; }
    const std::string& getWidgetFont() const { return m_widgetFont; }
    const std::string& getStaticTextFont() const { return m_staticTextFont; }
    const std::string& getAnimatedTextFont() const { return m_animatedTextFont; }
    const std::string& getCreatureTextFont() const { return m_creatureTextFont; }
    const std::string& getItemCountFont() const { return m_itemCountFont; }

private:
    ConfigPtr m_settings;
    std::vector<ConfigPtr> m_configs;
    // Never below 2048: applyPublicConfig, the one writer, raises smaller sizes.
    uint16_t m_maxAtlasSize{ 8192 };
    uint16_t m_mapAtlasSize{ 0 };
    uint16_t m_foregroundAtlasSize{ 2048 };
    // The font names stay empty until the INI text supplies them.
    std::string m_widgetFont;
    std::string m_staticTextFont;
    std::string m_animatedTextFont;
    std::string m_creatureTextFont;
    std::string m_itemCountFont;
};

extern ConfigManager g_configs;
