/*
 * Keeps a list of fonts looked up by name, with no two of the same name. Both import paths finish
 * building a font before they hand it to registerFont, which swaps out a namesake, and only then
 * choose the defaults. Import exceptions are logged and answered with false or an empty name.
 * Fonts are shared pointers, so a replaced or cleared font lives on while someone still holds it.
 */
#include "render/fontmanager.h"

#include <algorithm>
#include <exception>

#include "markup/vovadocument.h"
#include "render/bitmapfont.h"
#include "render/ttfloader.h"
#include "resources/resourcemanager.h"
#include "runtime/logger.h"

FontManager g_fonts;

void FontManager::init()
{
    TTFLoader::init();
}

void FontManager::terminate()
{
    clearFonts();
    TTFLoader::terminate();
}

void FontManager::clearFonts()
{
    m_fonts.clear();
    m_defaultFont.reset();
    m_defaultWidgetFont.reset();
}

void FontManager::registerFont(const BitmapFontPtr& font)
{
    for (auto it = m_fonts.begin(); it != m_fonts.end();) {
        if ((*it)->getName() != font->getName()) {
            ++it;
            continue;
        }
        // A default must not keep pointing at a font the registry no longer holds.
        if (m_defaultFont == *it) m_defaultFont = font;
        if (m_defaultWidgetFont == *it) m_defaultWidgetFont = font;
        it = m_fonts.erase(it);
    }
    m_fonts.push_back(font);
}

bool FontManager::importFont(const std::string& file, int ttfSize)
{
    // A ".qvfont" anywhere in the name wins: "a.ttf" is TrueType, "a.ttf.qvfont" is a descriptor.
    // The search is case-sensitive.
    const bool trueType
        = (file.find(".ttf") != std::string::npos || file.find(".otf") != std::string::npos) && file.find(".qvfont") == std::string::npos;
    if (trueType) return !importTTF(file, ttfSize, 0, Color::black).empty();

    const std::string path = g_resources.guessFilePath(file, "qvfont");
    try {
        const auto doc = VOVADocument::parse(path);
        const auto fontNode = doc->at("Font");
        const auto name = fontNode->at("name")->value<std::string>();

        // Loaded before the old font of that name goes, so that a broken descriptor keeps the working font.
        auto font = std::make_shared<BitmapFont>(name);
        font->load(fontNode);
        registerFont(font);

        // One import sets at most one default here. Starting with none, the first font becomes the
        // default and the second, unless flagged "default", the widget default.
        if (!m_defaultFont || fontNode->valueAt<bool>("default", false))
            m_defaultFont = font;
        else if (!m_defaultWidgetFont || fontNode->valueAt<bool>("widget-default", false))
            m_defaultWidgetFont = font;
        return true;
    } catch (const std::exception& e) {
        g_logger.error("Unable to load font from file '{}': {}", path, e.what());
        return false;
    }
}

std::string FontManager::importTTF(const std::string& file, int size, int stroke, const Color& strokeColor)
{
    try {
        const BitmapFontPtr font = TTFLoader::load(file, size, stroke, strokeColor);
        if (!font) {
            g_logger.error("Failed to load TTF font: {}", file);
            return {};
        }
        registerFont(font);
        // Apart from what registerFont carries over, a TrueType font becomes the widget default
        // only through setDefaultWidgetFont.
        if (!m_defaultFont) m_defaultFont = font;
        return font->getName();
    } catch (const std::exception& e) {
        g_logger.error("Unable to load TTF font from file '{}': {}", file, e.what());
        return {};
    }
}

bool FontManager::fontExists(std::string_view name) const
{
    return std::any_of(m_fonts.begin(), m_fonts.end(), [&](const BitmapFontPtr& font) { return font->getName() == name; });
}

BitmapFontPtr FontManager::getFont(std::string_view name) const
{
    for (const BitmapFontPtr& font : m_fonts) {
        if (font->getName() == name) return font;
    }
    g_logger.error("Font '{}' not found", name);
    // Null while no default is set, so callers must be ready for that.
    return m_defaultFont;
}
