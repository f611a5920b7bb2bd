/*
 * Keeps a text's layout and its glyph quads as two caches with different triggers. A changed text,
 * font or alignment goes through update, which lays the glyphs out and empties the quads. Drawing
 * goes through prepareCoords, which refills the quads only when its keys no longer match, and then
 * queues the shared buffer.
 */
#include "render/cachedtext.h"

#include "render/bitmapfont.h"
#include "render/coordsbuffer.h"
#include "render/textdrawqueue.h"

CachedText::CachedText()
    : m_coords(std::make_shared<CoordsBuffer>())
{
}

void CachedText::layOut()
{
    if (m_font) m_font->calculateGlyphsPositions(m_text, m_align, m_glyphsPositions, &m_textSize);
}

// Stale quads are dropped at once, so that a draw into the null rectangle shows nothing old.
void CachedText::invalidateCoords()
{
    m_cachedRect = Rect();
    m_coords->clear();
}

bool CachedText::prepareCoords(const Rect& rect, const std::optional<Rect>& shown)
{
    if (!m_font) return false;

    const AtlasRegion* region = m_font->getAtlasRegion();
    if (region != m_cachedAtlasRegion) {
        m_cachedAtlasRegion = region;
        // Resetting the cached rectangle makes the comparison below refill the quads even when
        // rect and shown are unchanged, the null rectangle excepted.
        invalidateCoords();
    }
    if (rect != m_cachedRect || shown != m_cachedShown) {
        m_cachedRect = rect;
        m_cachedShown = shown;
        m_font->fillTextCoords(*m_coords, m_text, m_textSize, m_align, rect, m_glyphsPositions, shown);
    }
    return true;
}

void CachedText::draw(const Rect& rect, const Color& color)
{
    if (prepareCoords(rect, TextDrawQueue::getShownArea())) TextDrawQueue::addCoords(color, m_font->getTexture(), m_coords);
}

void CachedText::wrapText(int maxWidth)
{
    if (!m_font) return;
    // The wrapped text replaces m_text, so once a line was broken, setText with the unwrapped
    // string counts as a change.
    m_text = m_font->wrapText(m_text, maxWidth);
    update();
}

void CachedText::setFont(const BitmapFontPtr& font)
{
    if (m_font == font) return;
    m_font = font;
    update();
}

void CachedText::setText(std::string_view text)
{
    if (m_text == text) return;
    m_text = text;
    update();
}

void CachedText::setAlign(Fw::AlignmentFlag align)
{
    if (m_align == align) return;
    m_align = align;
    update();
}

void CachedText::update()
{
    layOut();
    invalidateCoords();
}
