#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/color.h"

class BitmapFont;
using BitmapFontPtr = std::shared_ptr<BitmapFont>;

// The registry of named fonts: bitmap fonts from ".qvfont" descriptors and TrueType fonts, with a default
// font (the answer for unknown names) and a default widget font. Used by one thread at a time.
class FontManager
{
public:
    void init();
    void terminate();
    void clearFonts();

    bool importFont(const std::string& file) { return importFont(file, 12); }
    // A descriptor, or a ".ttf"/".otf" file at ttfSize pixels.
    bool importFont(const std::string& file, int ttfSize);
    // The registered font's name, or an empty string on failure.
    std::string importTTF(const std::string& file, int size, int stroke = 0, const Color& strokeColor = Color::black);

    bool fontExists(std::string_view name) const;
    // Logs an error for an unknown name and answers the default font.
    BitmapFontPtr getFont(std::string_view name) const;

    const BitmapFontPtr& getDefaultFont() const { return m_defaultFont; }
    const BitmapFontPtr& getDefaultWidgetFont() const { return m_defaultWidgetFont; }
    void setDefaultWidgetFont(const BitmapFontPtr& font) { m_defaultWidgetFont = font; }
    const std::vector<BitmapFontPtr>& getFonts() const { return m_fonts; }

private:
    // Replaces any font of the same name, in the list and as a default.
    void registerFont(const BitmapFontPtr& font);

    std::vector<BitmapFontPtr> m_fonts;
    BitmapFontPtr m_defaultFont;
    BitmapFontPtr m_defaultWidgetFont;
};

extern FontManager g_fonts;
