#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/color.h"
#include "runtime/geometry.h"

class BitmapFont;
class CoordsBuffer;
struct AtlasRegion;
using BitmapFontPtr = std::shared_ptr<BitmapFont>;
using CoordsBufferPtr = std::shared_ptr<CoordsBuffer>;

// One text with its font and alignment, laid out again only when one of them changes; its glyph quads are
// rebuilt only when the target rectangle, the part of it that can show or the sheet's atlas placement changes, and
// hold only the glyphs that can show. Not shared between threads.
class CachedText
{
public:
    CachedText();

    // Records the text into the calling thread's current draw pool; only inside a recording.
    void draw(const Rect& rect, const Color& color);
    // Brings the quads up to date for the rectangle and what can show (BitmapFont::fillTextCoords); false without a
    // font.
    bool prepareCoords(const Rect& rect, const std::optional<Rect>& shown = std::nullopt);

    void wrapText(int maxWidth);
    void setFont(const BitmapFontPtr& font);
    void setText(std::string_view text);
    void setAlign(Fw::AlignmentFlag align);
    void update();

    const std::string& getText() const { return m_text; }
    const BitmapFontPtr& getFont() const { return m_font; }
    Fw::AlignmentFlag getAlign() const { return m_align; }
    const Size& getTextSize() const { return m_textSize; }
    const std::vector<Point>& getGlyphsPositions() const { return m_glyphsPositions; }
    const CoordsBufferPtr& getCoords() const { return m_coords; }

private:
    void layOut();
    void invalidateCoords();

    std::string m_text;
    BitmapFontPtr m_font;
    Fw::AlignmentFlag m_align {Fw::AlignCenter};
    std::vector<Point> m_glyphsPositions;
    Size m_textSize {-1, -1};
    Rect m_cachedRect;
    std::optional<Rect> m_cachedShown;
    const AtlasRegion* m_cachedAtlasRegion {nullptr};
    CoordsBufferPtr m_coords;
};
