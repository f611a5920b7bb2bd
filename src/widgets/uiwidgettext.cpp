// The text layer: the text as set and as drawn (cut and wrapped), its layout, auto-resize, cached
// glyph quads, and the bitmap and TrueType font setters.
#include "widgets/uiwidget.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <stdexcept>

#include "html/htmlnode.h"
#include "markup/vovanode.h"
#include "render/coordsbuffer.h"
#include "render/drawpool.h"
#include "render/drawpoolmanager.h"
#include "render/fontmanager.h"
#include "render/ttfloader.h"
#include "runtime/logger.h"
#include "runtime/stdext_cast.h"
#include "runtime/stdext_string.h"
#include "widgets/stylekeys.h"
#include "widgets/translator.h"

namespace {

int wordBreakOf(std::string_view value)
{
    if (value == "break-all")
        return WrapOptions::WordBreakAll;
    if (value == "keep-all")
        return WrapOptions::WordBreakKeepAll;
    return WrapOptions::WordBreakNormal;
}

int overflowWrapOf(std::string_view value)
{
    if (value == "break-word")
        return WrapOptions::OverflowWrapBreakWord;
    if (value == "anywhere")
        return WrapOptions::OverflowWrapAnywhere;
    return WrapOptions::OverflowWrapNormal;
}

int hyphensOf(std::string_view value)
{
    if (value == "none")
        return WrapOptions::HyphensNone;
    if (value == "auto")
        return WrapOptions::HyphensAuto;
    return WrapOptions::HyphensManual;
}

// The shown area (pixels of the pool) in the coordinates of a text that the pool draws multiplied by scale: every
// quad that reaches into the area once multiplied reaches into this one. A quad from x0 to x1 covers
// [scale * x0, scale * (x1 + 1)): it reaches [left, right + 1) when x1 >= floor(left / scale) and
// x0 <= ceil((right + 1) / scale) - 1. One pixel more on each side allows for the rounding of the scaled edges.
std::optional<Rect> unscaledShownArea(const Rect& shown, float scale)
{
    if (!(scale > 0.f)) return std::nullopt;
    const double s = scale;
    // Kept well inside int: a tiny scale puts every edge far away.
    const auto toInt = [](double value) { return static_cast<int>(std::clamp(value, -1e9, 1e9)); };
    const auto first = [&](int edge) { return toInt(std::floor(edge / s) - 1); };
    const auto last = [&](int edge) { return toInt(std::ceil((edge + 1) / s)); };
    return Rect(Point(first(shown.left()), first(shown.top())), Point(last(shown.right()), last(shown.bottom())));
}

// A text up to its first NUL byte.
std::string_view untilNul(std::string_view text) { return text.substr(0, text.find('\0')); }

// Each run of blanks (and of line feeds, unless they are kept) becomes one space; a kept line feed
// is copied and ends the run. The ends lose their blanks.
std::string collapseWhiteSpace(std::string_view text, bool keepNewlines)
{
    const auto blank = [keepNewlines](char c) {
        return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f' || (c == '\n' && !keepNewlines);
    };
    std::string out;
    out.reserve(text.size());
    bool inRun = false;
    for (const char c : text) {
        if (blank(c)) {
            if (!inRun)
                out += ' ';
            inRun = true;
        } else {
            out += c;
            inRun = false;
        }
    }
    const size_t first = out.find_first_not_of(' ');
    if (first == std::string::npos)
        return {};
    return out.substr(first, out.find_last_not_of(' ') - first + 1);
}

} // namespace

void UIWidget::parseTextStyle(const VOVANodePtr& styleNode)
{
    if (!hasKeyStartingWith(*styleNode, { "text", "font", "ttf-", "stroke", "word-break", "overflow-wrap", "hyphens" }))
        return;
    std::string ttfFile;
    int ttfSize = 12;
    int strokeWidth = 0;
    Color strokeColor = Color::black;
    for (const auto& node : styleNode->children()) {
        const std::string_view tag = node->tag();
        if (tag == "ttf-font")
            ttfFile = node->value<std::string>();
        else if (tag == "ttf-font-size")
            ttfSize = node->value<int>();
        else if (tag == "ttf-stroke-width")
            strokeWidth = node->value<int>();
        else if (tag == "ttf-stroke-color")
            strokeColor = Color(node->value<std::string>());
        else if (tag == "ttf-stroke" || tag == "stroke") {
            // "<width> <colour>": the colour counts only after a width that reads as an integer.
            const auto words = stdext::split(node->value<std::string>(), " \t");
            const bool widthRead = !words.empty() && stdext::cast(words[0], strokeWidth);
            if (!widthRead)
                strokeWidth = 0;
            if (widthRead && words.size() >= 2)
                strokeColor = Color(words[1]);
        }
    }
    if (!ttfFile.empty()) {
        g_logger.debug("ParseTextStyle: setting TTF font '{}' size {} stroke {} rgba({},{},{},{})", ttfFile, ttfSize, strokeWidth,
                       static_cast<int>(strokeColor.rF() * 255), static_cast<int>(strokeColor.gF() * 255),
                       static_cast<int>(strokeColor.bF() * 255), static_cast<int>(strokeColor.aF() * 255));
        setTTFFont(ttfFile, ttfSize, strokeWidth, strokeColor);
    }

    for (const auto& node : styleNode->children()) {
        const std::string_view tag = node->tag();
        if (tag == "text")
            setText(node->value<std::string>());
        else if (tag == "text-wrap")
            setTextWrap(node->value<bool>());
        else if (tag == "text-align")
            setTextAlign(Fw::translateAlignment(node->value<std::string>()));
        else if (tag == "text-offset")
            setTextOffset(node->value<Point>());
        else if (tag == "text-auto-resize")
            setTextAutoResize(node->value<bool>());
        else if (tag == "text-horizontal-auto-resize")
            setTextHorizontalAutoResize(node->value<bool>());
        else if (tag == "text-vertical-auto-resize")
            setTextVerticalAutoResize(node->value<bool>());
        else if (tag == "text-only-upper-case")
            setTextOnlyUpperCase(node->value<bool>());
        else if (tag == "font") {
            if (ttfFile.empty())
                setFont(node->value<std::string>());
        } else if (tag == "font-size") {
            const auto size = stdext::to_number(node->value<std::string>());
            if (size >= 1) {
                m_fontScale = static_cast<float>(size) / 10.f;
                if (m_textState)
                    m_textState->cachedScreenCoords = {};
                updateText();
            }
        } else if (tag == "font-scale")
            setFontScale(node->value<float>());
        else if (tag == "word-break")
            textState().wrapOptions.wordBreak = wordBreakOf(node->value<std::string>());
        else if (tag == "overflow-wrap")
            textState().wrapOptions.overflowWrap = overflowWrapOf(node->value<std::string>());
        else if (tag == "hyphens")
            textState().wrapOptions.hyphens = hyphensOf(node->value<std::string>());
        else if (tag == "text-lang")
            textState().lang = node->value<std::string>();
        else if (tag == "text-overflow-length")
            setTextOverflowLength(node->value<uint16_t>());
        else if (tag == "text-overflow-character")
            setTextOverflowCharacter(node->value<std::string>());
    }
}

void UIWidget::setText(std::string_view text, bool quiet)
{
    std::string newText(untilNul(text));
    if (hasProp(PropTextOnlyUpperCase))
        stdext::toupper(newText);
    if (newText == m_text && textOr().colors.empty())
        return;

    if (m_textState) {
        m_textState->colors.clear();
        m_textState->drawColors.clear();
        m_textState->colorCoordsBuffer.clear();
        m_textState->events.clear();
    }

    const std::string oldText = std::exchange(m_text, std::move(newText));
    if (!isOnHtml() || isTextEdit()) {
        updateText();
    } else {
        applyWhiteSpace();
        scheduleHtmlTask(PropHtmlSizeTask);
        refreshHtml(true);
    }
    if (!quiet)
        onTextChange(m_text, oldText);
}

std::string UIWidget::cutText() const
{
    const size_t limit = m_textOverflowLength;
    if (limit == 0 || m_text.size() <= limit)
        return m_text;
    const std::string& suffix = textOr().overflowCharacter;
    if (suffix.size() > limit)
        return m_text + suffix;
    return m_text.substr(0, limit - suffix.size()) + suffix;
}

void UIWidget::updateText()
{
    if ((m_events & (EventTextClick | EventTextHover)) != 0 && textOr().events.empty())
        processCodeTags();

    // An empty widget draws an empty text and keeps no text state for it.
    TextState* const state = m_textState || !m_text.empty() ? &textState() : nullptr;
    if (state && hasProp(PropTextWrap) && m_rect.isValid()) {
        state->drawColors = state->colors;
        const std::string text = cutText();
        // The font counts the spacing after a line's last glyph, which the laid-out line leaves out:
        // a document's text sized to its own width would wrap its last word.
        const int spacing = m_font && isOnHtml() ? m_font->getGlyphSpacing().width() : 0;
        state->drawText = m_font ? m_font->wrapText(text, m_rect.width() - m_textOffset.x + spacing, getTextWrapOptions(),
                                                    state->drawColors.empty() ? nullptr : &state->drawColors)
                                 : text;
    } else if (state) {
        state->drawText = cutText();
        state->drawColors = state->colors;
    }

    if (m_font) {
        std::vector<Point> noGlyphs;
        m_font->calculateGlyphsPositions(state ? state->drawText : std::string_view(), m_textAlign, state ? state->glyphsPositions : noGlyphs,
                                         &m_textSize);
        // Without a font the text has no size to follow.
        const bool autoResize = hasProp(PropTextHorizontalAutoResize) || hasProp(PropTextVerticalAutoResize);
        if (!m_rect.isValid() || autoResize)
            resizeTo(m_textSize, textSizingScale());
    }

    if (state)
        state->cachedScreenCoords = {};
    repaint();
}

namespace {

// A text length times the font scale, in pixels; a scale as large as "font-size" can make it stays
// within the widgets' range. A scale that is no number (a script's 0/0) scales nothing, as the scales
// below 1 that the callers raise to 1; an infinite one times a length of 0 is 0.
int scaledLength(float scale, int length)
{
    if (std::isnan(scale))
        scale = 1.f;
    const float pixels = length == 0 ? 0.f : scale * static_cast<float>(length);
    return static_cast<int>(std::clamp(pixels, static_cast<float>(-UIWidget::MAX_COORDINATE), static_cast<float>(UIWidget::MAX_COORDINATE)));
}

} // namespace

void UIWidget::resizeTo(const Size& textSize, float scale)
{
    Rect rect = m_rect;
    // A wrapped text never drives the width.
    if (rect.width() < 1 || (hasProp(PropTextHorizontalAutoResize) && !hasProp(PropTextWrap)))
        rect.setWidth(scaledLength(scale, m_padding.left + m_padding.right + textSize.width() + m_textOffset.x));
    if (rect.height() < 1 || hasProp(PropTextVerticalAutoResize))
        rect.setHeight(scaledLength(scale, m_padding.top + m_padding.bottom + textSize.height() + m_textOffset.y));
    setRect(rect);
}

float UIWidget::textSizingScale() const
{
    // As drawText: a scale of no size, below none or not a number draws nothing, and below 1 never shrinks the
    // widget; such a text, or one of no finite scale, sizes the widget unscaled.
    return m_fontScale > 1.f && std::isfinite(m_fontScale) ? m_fontScale : 1.f;
}

void UIWidget::resizeToText()
{
    const float scale = textSizingScale();
    Rect rect = m_rect;
    rect.setWidth(scaledLength(scale, m_padding.left + m_padding.right + m_textSize.width() + m_textOffset.x));
    rect.setHeight(scaledLength(scale, m_padding.top + m_padding.bottom + m_textSize.height() + m_textOffset.y));
    setRect(rect);
}

void UIWidget::drawText(const Rect& screenCoords)
{
    // A text of no size, of a size below nothing or of none at all shows nothing.
    if (textOr().drawText.empty() || m_color.aF() == 0.f || !m_font || !(m_fontScale > 0.f))
        return;
    TextState& state = *m_textState;

    if (const AtlasRegion* region = m_font->getAtlasRegion(); region != state.fontAtlasRegion) {
        state.fontAtlasRegion = region;
        updateText();
    }

    DrawPool* pool = g_drawPool.getCurrentPool();
    const std::optional<Rect> shown = pool->getShownArea();
    if (screenCoords != state.cachedScreenCoords || shown != state.cachedShownArea) {
        state.cachedScreenCoords = screenCoords;
        state.cachedShownArea = shown;

        // The pool's scale multiplies the coordinates back.
        Rect textRect = screenCoords;
        Point offset = m_textOffset;
        std::optional<Rect> textShown = shown;
        if (m_fontScale != 1.f) {
            const float keep = 1.f - 1.f / m_fontScale;
            // Kept inside int: a tiny scale puts every edge far away.
            const auto scaled = [keep](int c) {
                const float value = static_cast<float>(c) - static_cast<float>(c) * keep;
                return static_cast<int>(std::clamp(value, -1e9f, 1e9f));
            };
            const auto scaledRect = [&](const Rect& r) { return Rect(Point(scaled(r.left()), scaled(r.top())), Point(scaled(r.right()), scaled(r.bottom()))); };
            textRect = scaledRect(textRect);
            offset = Point(scaled(offset.x), scaled(offset.y));
            if (textShown && textShown->isValid())
                textShown = unscaledShownArea(*textShown, m_fontScale);
        }
        textRect.translate(offset);

        if ((m_events & (EventTextClick | EventTextHover)) != 0)
            cacheRectToWord();

        if (!state.drawColors.empty())
            m_font->fillTextColorCoords(state.colorCoordsBuffer, state.drawText, state.drawColors, m_textSize, m_textAlign, textRect,
                                        state.glyphsPositions, textShown);
        else {
            // made at the first text drawn: most widgets draw none
            if (!state.coordsBuffer)
                state.coordsBuffer = std::make_shared<CoordsBuffer>();
            m_font->fillTextCoords(*state.coordsBuffer, state.drawText, m_textSize, m_textAlign, textRect, state.glyphsPositions, textShown);
        }
    }

    pool->scale(m_fontScale);
    pool->setDrawOrder(static_cast<DrawOrder>(m_textDrawOrder));
    if (!state.drawColors.empty() && !state.colorCoordsBuffer.empty()) {
        for (const auto& [color, coords] : state.colorCoordsBuffer)
            g_drawPool.addTexturedCoordsBuffer(m_font->getTexture(), coords, color);
    } else {
        g_drawPool.addTexturedCoordsBuffer(m_font->getTexture(), state.coordsBuffer, m_color);
    }
    pool->resetDrawOrder();
    pool->scale(1.f);

    if (state.underline && !state.underline->isEmpty())
        g_drawPool.addTexturedCoordsBuffer(nullptr, state.underline, m_color);
}

const WrapOptions& UIWidget::getTextWrapOptions() const
{
    if (m_htmlNode && m_htmlNode->type == HtmlNodeType::Text && m_parent)
        return m_parent->getTextWrapOptions();
    return textOr().wrapOptions;
}

void UIWidget::applyWhiteSpace()
{
    if (!m_htmlNode)
        return;
    std::string mode = m_htmlNode->getStyle("white-space");
    stdext::trim(mode);
    stdext::tolower(mode);

    // The widget's own options fall back to the CSS defaults its node does not override; a text
    // node wraps with its parent's.
    WrapOptions& own = textState().wrapOptions;
    if (m_htmlNode->getStyle("overflow-wrap").empty())
        own.overflowWrap = WrapOptions::OverflowWrapNormal;
    if (m_htmlNode->getStyle("word-break").empty())
        own.wordBreak = WrapOptions::WordBreakNormal;

    const bool pre = mode == "pre";
    const bool preWrap = mode == "pre-wrap";
    const bool preLine = mode == "pre-line";
    const bool nowrap = mode == "nowrap";
    const bool wrap = !pre && !nowrap;
    setProp(PropTextWrap, wrap);
    setProp(PropTextHorizontalAutoResize, !wrap);
    setProp(PropTextVerticalAutoResize, !wrap);

    if (pre || preWrap || preLine) {
        if (m_text.starts_with("\r\n"))
            m_text.erase(0, 2);
        else if (m_text.starts_with('\n'))
            m_text.erase(0, 1);
    }
    if (!pre && !preWrap)
        m_text = collapseWhiteSpace(m_text, preLine);

    if (m_font)
        measureNaturalSize();
}

void UIWidget::setTextAlign(Fw::AlignmentFlag align)
{
    if (align == m_textAlign)
        return;
    m_textAlign = align;
    updateText();
}

void UIWidget::setTextOffset(const Point& offset)
{
    if (offset == m_textOffset)
        return;
    m_textOffset = offset;
    updateText();
}

void UIWidget::setTextWrap(bool textWrap)
{
    if (hasProp(PropTextWrap) == textWrap)
        return;
    setProp(PropTextWrap, textWrap);
    updateText();
}

void UIWidget::setTextAutoResize(bool textAutoResize)
{
    if (hasProp(PropTextHorizontalAutoResize) == textAutoResize && hasProp(PropTextVerticalAutoResize) == textAutoResize)
        return;
    setProp(PropTextHorizontalAutoResize, textAutoResize);
    setProp(PropTextVerticalAutoResize, textAutoResize);
    updateText();
}

void UIWidget::setTextHorizontalAutoResize(bool textAutoResize)
{
    if (hasProp(PropTextHorizontalAutoResize) == textAutoResize)
        return;
    setProp(PropTextHorizontalAutoResize, textAutoResize);
    updateText();
}

void UIWidget::setTextVerticalAutoResize(bool textAutoResize)
{
    if (hasProp(PropTextVerticalAutoResize) == textAutoResize)
        return;
    setProp(PropTextVerticalAutoResize, textAutoResize);
    updateText();
}

void UIWidget::setTextOnlyUpperCase(bool textOnlyUpperCase)
{
    setProp(PropTextOnlyUpperCase, textOnlyUpperCase);
    setText(m_text);
}

void UIWidget::setTextOverflowLength(uint16_t length)
{
    m_textOverflowLength = length;
    updateText();
}

void UIWidget::setTextOverflowCharacter(std::string_view suffix)
{
    textState().overflowCharacter = suffix;
    updateText();
}

void UIWidget::setFontScale(float scale)
{
    m_fontScale = scale;
    if (m_textState)
        m_textState->cachedScreenCoords = {};
    updateText();
}

void UIWidget::measureNaturalSize()
{
    // The drawn text keeps its own glyph positions until its next layout.
    static std::vector<Point> scratch;
    m_font->calculateGlyphsPositions(m_text, Fw::AlignTopLeft, scratch, &m_naturalSize);
}

std::string UIWidget::getFont() const { return m_font ? m_font->getName() : std::string(); }

void UIWidget::setFont(std::string_view fontName)
{
    m_font = g_fonts.getFont(fontName);
    if (m_rare) {
        m_rare->ttf.file.clear();
        m_rare->ttf.stem.clear();
        m_rare->ttf.size = 0;
    }
    if (isOnHtml() && m_font)
        measureNaturalSize();
    updateText();
    onFontChange(fontName);
    scheduleHtmlTask(PropHtmlSizeTask);
    refreshHtml(true);
}

void UIWidget::setTTFFont(std::string_view file, int size, int strokeWidth, const Color& strokeColor)
{
    std::string stem(file);
    if (const size_t slash = stem.find_last_of("/\\"); slash != std::string::npos)
        stem.erase(0, slash + 1);
    if (const size_t dot = stem.rfind('.'); dot != std::string::npos)
        stem.erase(dot);

    std::string name = TTFLoader::makeFontName(file, size, strokeWidth, strokeColor);
    if (!g_fonts.fontExists(name)) {
        // The font manager logs what failed.
        const std::string imported = g_fonts.importTTF(std::string(file), size, strokeWidth, strokeColor);
        if (imported.empty())
            return;
        name = imported;
    }

    rare().ttf = { std::string(file), std::move(stem), size, strokeWidth, strokeColor };
    m_font = g_fonts.getFont(name);
    if (isOnHtml() && m_font)
        measureNaturalSize();
    updateText();
    onFontChange(file);
    scheduleHtmlTask(PropHtmlSizeTask);
    refreshHtml(true);
}

void UIWidget::setStroke(int width, const Color& color)
{
    if (const TrueTypeFont& ttf = rareOr().ttf; m_font && !ttf.file.empty() && ttf.size > 0)
        return setTTFFont(std::string(ttf.file), ttf.size, width, color);

    if (m_font) {
        // A TrueType font known only by its registered name "<stem>_<size>[_s<stroke>_<colour>]" is
        // loaded again from its stem.
        std::string name = m_font->getName();
        if (const size_t strokePart = name.find("_s"); strokePart != std::string::npos)
            name.erase(strokePart);
        const size_t underscore = name.rfind('_');
        if (underscore != std::string::npos && underscore + 1 < name.size()) {
            const std::string_view sizeText = std::string_view(name).substr(underscore + 1);
            int size = 0;
            const auto [end, error] = std::from_chars(sizeText.data(), sizeText.data() + sizeText.size(), size);
            if (error != std::errc() || end != sizeText.data() + sizeText.size())
                throw std::invalid_argument(fmt::format("setStroke: font '{}' has no size after its last '_': '{}'", m_font->getName(), sizeText));
            if (underscore > 0)
                return setTTFFont(name.substr(0, underscore), size, width, color);
        }
    }
    rare().ttf.strokeWidth = width;
    rare().ttf.strokeColor = color;
}
