/*
 * Lays out, draws and edits a text with a cursor and a selection. Cursor and selection are byte
 * positions in the stored text, while the glyphs follow the displayed text, which hiding and
 * wrapping can change; two maps translate between them. Editing functions set the cursor and then
 * call setText. After a text change the displayed text and its maps are rebuilt first, then
 * update() positions the glyphs, scrolls and stores a clipped screen rectangle for each byte. Hit
 * tests, vertical moves and drawing read these rectangles, so they rely on the last update().
 */
#include "widgets/uitextedit.h"

#include <algorithm>
#include <cctype>
#include <climits>

#include "app/mouse.h"
#include "html/htmlnode.h"
#include "markup/vovanode.h"
#include "platform/platformwindow.h"
#include "render/drawpoolmanager.h"
#include "render/fontmanager.h"
#include "render/textdrawqueue.h"
#include "render/texture.h"
#include "runtime/clock.h"
#include "widgets/translator.h"
#include "widgets/uimanager.h"

namespace {

// Milliseconds since m_cursorBlinkReference: the cursor shows from 0 to 333, is hidden from 334 to
// 665, and at 666 the reference starts over.
constexpr int BLINK_SHOWN_UNTIL = 333;
constexpr int BLINK_PERIOD = 666;

// The low bound wins when the range is empty: clampTo(5, 0, -1) is 0, which keeps positions in an
// empty text from going negative.
int clampTo(int value, int low, int high) { return std::max(low, std::min(value, high)); }

// The byte classes of the double-click selection.
int byteClass(unsigned char c)
{
    // The ctype functions are undefined for negative values, hence the unsigned parameter. In
    // "foo_1 = 2" the underscore joins foo_1 into one run, while the equals sign forms a run of
    // its own.
    if (std::isspace(c))
        return 0;
    if (std::isalnum(c) || c == '_')
        return 1;
    return 2;
}

} // namespace

UITextEdit::UITextEdit()
{
    // An edit always lays its text out.
    textState();
    m_cursorBlinkReference = g_clock.millis();
    m_placeholderFont = g_fonts.getDefaultFont();
    setTextAlign(Fw::AlignTopLeft);
    updateDisplayedText();
}

// ---------------------------------------------------------------------------------------------
// Displayed text and layout.

void UITextEdit::updateDisplayedText()
{
    const std::string& text = getText();
    // One star for each byte, so that positions in the stored and the hidden text are the same
    // before wrapping.
    const std::string source = isTextHidden() ? std::string(text.size(), '*') : text;
    m_displayedText = source;
    if (isTextWrap() && m_rect.isValid() && m_font) {
        const int width = m_rect.width() - m_padding.right - m_padding.left - m_textOffset.x;
        // A text node of a page wraps as the element that holds it; any other edit by its own options.
        const UIWidgetPtr parent = getParent();
        const bool textNode = isOnHtml() && getHtmlNode()->type == HtmlNodeType::Text;
        const WrapOptions& options = textNode && parent ? parent->getTextWrapOptions() : getTextWrapOptions();
        m_displayedText = m_font->wrapText(source, width, options);
    }

    const int sourceLength = static_cast<int>(source.size());
    const int displayedLength = static_cast<int>(m_displayedText.size());
    // One entry more than there are bytes, because the position after the last byte is a valid
    // cursor position too. An empty text thus has maps with a single 0.
    m_textToDisplay.assign(sourceLength + 1, 0);
    m_displayToText.assign(displayedLength + 1, 0);
    if (sourceLength > 0 || displayedLength > 0) {
        int i = 0;
        int e = 0;
        // Walks both strings in step; an entry written twice keeps the later value. If "ab cd" is
        // wrapped with a line feed after the space, the feed is stepped over as inserted: text
        // position 3 ends up at displayed position 4, and displayed positions 3 and 4 both give
        // text position 3. Each branch advances at least one side, so the loop ends.
        while (i < sourceLength || e < displayedLength) {
            m_textToDisplay[i] = e;
            m_displayToText[e] = i;
            const bool inSource = i < sourceLength;
            const bool inDisplayed = e < displayedLength;
            // Equality is tested first, so that a line feed or hyphen of the text itself is
            // matched with its own byte and not taken for one the wrap inserted.
            if (inSource && inDisplayed && source[i] == m_displayedText[e]) {
                ++i;
                ++e;
            } else if (inDisplayed && (m_displayedText[e] == '\n' || m_displayedText[e] == '-')) {
                ++e; // inserted by the wrap
            } else if (!inSource) {
                // The text is used up; whatever is still displayed maps to its end.
                ++e;
            } else if (inDisplayed && (source[i] != ' ' || m_displayedText[e] == ' ')) {
                ++i;
                ++e;
            } else {
                ++i; // a space dropped by the wrap
            }
        }
        m_textToDisplay[sourceLength] = e;
        m_displayToText[displayedLength] = i;
    }

    m_displayColors.clear();
    for (const auto& [pos, color] : m_textState->colors) {
        const int displayed = clampTo(m_textToDisplay[clampTo(pos, 0, sourceLength)], 0, displayedLength);
        // Two colour changes can fall on the same displayed position when the bytes between them
        // are not shown; the later colour replaces the earlier, so the list keeps one entry for
        // each position.
        if (!m_displayColors.empty() && m_displayColors.back().first == displayed)
            m_displayColors.back().second = color;
        else
            m_displayColors.emplace_back(displayed, color);
    }
}

int UITextEdit::displayPos(int pos) const
{
    // Without a map the displayed text counts as equal to the stored one.
    if (m_textToDisplay.empty())
        return pos;
    return m_textToDisplay[clampTo(pos, 0, static_cast<int>(m_textToDisplay.size()) - 1)];
}

int UITextEdit::textPos(int pos) const
{
    if (m_displayToText.empty())
        return clampTo(pos, 0, textLength());
    // Clamped twice: the position to the size of the map, and the result to the present text,
    // which may have become shorter since the map was built.
    return clampTo(m_displayToText[clampTo(pos, 0, static_cast<int>(m_displayToText.size()) - 1)], 0, textLength());
}

void UITextEdit::update(bool focusCursor, bool silent)
{
    // Without a valid rect or a font nothing is laid out, and the glyphs of the last layout stay.
    if (!m_rect.isValid() || !m_font)
        return;

    // The cached selection boxes were computed from the old glyph positions, so a new layout makes
    // drawSelf build them again.
    setFlag(FlagSelectionChanged, true);
    m_textState->drawText = m_displayedText;
    if (hasEventListener(EventTextClick | EventTextHover) && m_textState->events.empty())
        processCodeTags();

    const Point oldOffset = m_textVirtualOffset;
    m_font->calculateGlyphsPositions(m_textState->drawText, m_textAlign, m_textState->glyphsPositions, &m_textBoxSize);
    // The smaller of both sizes, so that an index below it is valid in the text and in the
    // positions.
    m_glyphCount = static_cast<int>(std::min(m_textState->drawText.size(), m_textState->glyphsPositions.size()));
    placeControlBytes();

    const int paddingWidth = m_padding.left + m_padding.right;
    const int paddingHeight = m_padding.top + m_padding.bottom;
    if (hasProp(PropTextHorizontalAutoResize) || hasProp(PropTextVerticalAutoResize)) {
        // With wrapping on the width is kept, since the wrap was computed from it.
        const int width = hasProp(PropTextHorizontalAutoResize) && !isTextWrap() ? m_textBoxSize.width() + paddingWidth + m_textOffset.x
                                                                                  : m_rect.width();
        const int height = hasProp(PropTextVerticalAutoResize) || m_rect.height() < 1
                               ? m_textBoxSize.height() + paddingHeight + m_textOffset.y
                               : m_rect.height();
        // onGeometryChange calls update(), so the rect is set only when its size really differs.
        if (width != m_rect.width() || height != m_rect.height())
            setRect(Rect(m_rect.topLeft(), Size(width, height)));
    }

    // Grows but does not shrink, so m_glyphs can be longer than the text; code that walks it has
    // to stop at the text's length as well.
    if (m_glyphs.size() < m_textState->drawText.size())
        m_glyphs.resize(m_textState->drawText.size());
    // A text that fits has nothing to scroll to, so an offset left from a longer text or a smaller
    // widget is dropped.
    if (m_textBoxSize.width() <= m_rect.width() - paddingWidth)
        m_textVirtualOffset.x = 0;
    if (m_textBoxSize.height() <= m_rect.height() - paddingHeight)
        m_textVirtualOffset.y = 0;
    setFlag(FlagCursorInView, false);

    // Line boxes in text coordinates.
    const int glyphHeight = m_font->getGlyphHeight();
    const int spacing = m_font->getGlyphSpacing().height();
    const auto& sizes = m_font->getGlyphsSize();
    std::vector<LineBox> lines;
    {
        LineBox line;
        const int length = static_cast<int>(m_textState->drawText.size());
        for (int pos = 0; pos <= length; ++pos) {
            // The end of the text closes a line like a line feed does, so there is at least one
            // line, even for an empty text. A text of "a" and a line feed gives two: 0 to 1, and
            // an empty one from 2 to 2.
            if (pos == length || m_textState->drawText[pos] == '\n') {
                line.end = pos;
                for (int k = line.start; k < std::min(line.end, m_glyphCount); ++k) {
                    const auto byte = static_cast<uint8_t>(m_textState->drawText[k]);
                    if (byte < 32)
                        continue;
                    const Point& p = m_textState->glyphsPositions[k];
                    line.hasGlyphs = true;
                    line.top = std::min(line.top == INT32_MIN ? INT32_MAX : line.top, p.y);
                    line.bottom = std::max(line.bottom, p.y + sizes[byte].height() - 1);
                    line.left = std::min(line.left, p.x);
                    line.right = std::max(line.right, p.x + sizes[byte].width() - 1);
                }
                // An empty line gets a box of its own so that the cursor can stand and scroll
                // there. With a glyph height of 10 and a spacing of 2, one that follows a line
                // ending at 9 reaches from 11 to 21.
                if (!line.hasGlyphs) {
                    line.left = 0;
                    line.right = 0;
                    if (lines.empty()) {
                        line.top = 0;
                        line.bottom = glyphHeight;
                    } else {
                        line.top = lines.back().bottom + spacing;
                        line.bottom = lines.back().bottom + glyphHeight + spacing;
                    }
                }
                lines.push_back(line);
                line = LineBox();
                line.start = pos + 1;
            }
        }
    }

    // Cursor and scrolling.
    const int d = m_textToDisplay.empty() ? m_cursorPos : clampTo(displayPos(clampTo(m_cursorPos, 0, textLength())), 0, m_glyphCount);
    const int cursorLine = lineIndexOf(lines, d);
    const LineBox& line = lines[cursorLine];
    int cursorX = line.left;
    if (line.hasGlyphs) {
        // The cursor stands at the left of the glyph it precedes. On a line feed or at the end of
        // the text there is no such glyph, so the loop below goes back to the last printable byte
        // of the line and takes its right edge.
        if (d < m_glyphCount && static_cast<uint8_t>(m_textState->drawText[d]) >= 32) {
            cursorX = m_textState->glyphsPositions[d].x;
        } else {
            for (int k = std::min(d, m_glyphCount) - 1; k >= line.start; --k) {
                const auto byte = static_cast<uint8_t>(m_textState->drawText[k]);
                if (byte >= 32) {
                    cursorX = m_textState->glyphsPositions[k].x + sizes[byte].width();
                    break;
                }
            }
        }
    }
    const int innerWidth = m_rect.width() - 1 - paddingWidth;
    // Scrolls by the least amount that brings the cursor into view. In a widget 101 wide without
    // padding innerWidth is 100: a cursor at 130 with an offset of 0 moves the offset to 30, which
    // puts the cursor in the last column.
    if (focusCursor && isAutoScroll()) {
        const int top = line.top;
        if (top < m_textVirtualOffset.y)
            m_textVirtualOffset.y = std::max(top, 0);
        else if (const int excess = top + glyphHeight - m_rect.height() - m_textVirtualOffset.y; excess >= 1)
            m_textVirtualOffset.y += excess;
        if (cursorX < m_textVirtualOffset.x)
            m_textVirtualOffset.x = std::max(cursorX, 0);
        else if (const int t = cursorX - innerWidth; t - m_textVirtualOffset.x >= 1)
            m_textVirtualOffset.x = t;
        setFlag(FlagCursorInView, true);
    } else {
        // The offset stays where the caller put it, and only whether the cursor lies inside the
        // visible part is recorded; drawCursor draws nothing when it does not.
        setFlag(FlagCursorInView, line.top <= m_rect.height() - 1 + m_textVirtualOffset.y && cursorX <= innerWidth + m_textVirtualOffset.x
                                      && line.top + glyphHeight - 1 >= m_textVirtualOffset.y && cursorX >= m_textVirtualOffset.x);
    }

    // Text area and sizes.
    bool changed = m_textVirtualOffset != oldOffset;
    const Rect padding = getPaddingRect();
    m_textArea = padding;
    const Size areaSize = m_textArea.size();
    const Size totalSize(std::max(areaSize.width(), m_textBoxSize.width()), std::max(areaSize.height(), m_textBoxSize.height()));
    changed = changed || areaSize != m_textVirtualSize || totalSize != m_textTotalSize;
    m_textVirtualSize = areaSize;
    m_textTotalSize = totalSize;
    // Top and left alignment need no shift. The shift is added to the text area and to each glyph
    // box, so the two stay aligned.
    m_alignShift = Point();
    if (m_textAlign & Fw::AlignBottom)
        m_alignShift.y = areaSize.height() - m_textBoxSize.height();
    else if (m_textAlign & Fw::AlignVerticalCenter)
        m_alignShift.y = (areaSize.height() - m_textBoxSize.height()) / 2;
    if (m_textAlign & Fw::AlignRight)
        m_alignShift.x = areaSize.width() - m_textBoxSize.width();
    else if (m_textAlign & Fw::AlignHorizontalCenter)
        m_alignShift.x = (areaSize.width() - m_textBoxSize.width()) / 2;
    m_textArea.translate(m_alignShift);

    // Glyph rectangles.
    const auto& offsets = m_font->getGlyphsOffset();
    const auto& textureCoords = m_font->getGlyphsTextureCoords();
    for (int i = 0; i < static_cast<int>(m_textState->drawText.size()); ++i) {
        Glyph& glyph = m_glyphs[i];
        // An invalid rectangle marks a byte that is not drawn: a control byte, one without a
        // position or one scrolled out of view. Readers test isValid() and skip it, while the
        // index remains the byte's position in the text.
        glyph.screen = Rect(0, 0, -1, -1);
        const auto byte = static_cast<uint8_t>(m_textState->drawText[i]);
        if (byte < 32 || i >= m_glyphCount)
            continue;
        Rect box(m_textState->glyphsPositions[i] + offsets[byte], sizes[byte]);
        Rect source = textureCoords[byte];
        box.translate(m_alignShift);
        if (box.bottom() < m_textVirtualOffset.y || box.right() < m_textVirtualOffset.x)
            continue;
        // The box and its texture rectangle lose the same number of rows. Cutting only the box
        // would squeeze the glyph instead of hiding the part that is scrolled out.
        if (const int cut = m_textVirtualOffset.y - box.top(); cut > 0) {
            box.setTop(m_textVirtualOffset.y);
            source.setTop(source.top() + cut);
        }
        if (const int cut = m_textVirtualOffset.x - box.left(); cut > 0) {
            box.setLeft(m_textVirtualOffset.x);
            source.setLeft(source.left() + cut);
        }
        // From here on the box is in screen coordinates; the cuts above are made against the
        // scroll offset, those below against the right and bottom edge of the padding rect.
        box.translate(padding.topLeft() - m_textVirtualOffset);
        if (box.left() > padding.right() || box.top() > padding.bottom())
            continue;
        if (const int cut = box.right() - padding.right(); cut > 0) {
            box.setRight(padding.right());
            source.setRight(source.right() - cut);
        }
        if (const int cut = box.bottom() - padding.bottom(); cut > 0) {
            box.setBottom(padding.bottom());
            source.setBottom(source.bottom() - cut);
        }
        glyph.screen = box;
        // In the font texture's own coordinates: the draw pool moves a texture rectangle into the
        // atlas region when it records it, so moved here as well it would be moved twice.
        glyph.texture = source;
    }

    // The words that react to the mouse are found by glyph rectangles, so they are rebuilt after
    // these have changed.
    if (hasEventListener(EventTextClick | EventTextHover))
        updateRectToWord(getGlyphScreenRects());
    if (changed && !silent)
        onTextAreaUpdate(m_textVirtualOffset, m_textVirtualSize, m_textTotalSize);
    repaint();
}

void UITextEdit::placeControlBytes()
{
    // The font leaves the entries of control bytes as they were; a selected line end is boxed where
    // it stands: after the last glyph of its line, or at the start of an empty line.
    const auto& advances = m_font->getGlyphsAdvance();
    const Size spacing = m_font->getGlyphSpacing();
    const int boxWidth = m_textBoxSize.width();
    // An empty line has no glyph to follow, so its start comes from the alignment: with a text box
    // 80 wide that is 0, 40 or 80 for left, centred and right.
    const int emptyLineX = (m_textAlign & Fw::AlignRight) ? boxWidth : (m_textAlign & Fw::AlignHorizontalCenter) ? boxWidth / 2 : 0;
    Point pen(emptyLineX, 0);
    for (int i = 0; i < m_glyphCount; ++i) {
        const auto byte = static_cast<uint8_t>(m_textState->drawText[i]);
        if (byte >= 32) {
            pen = m_textState->glyphsPositions[i] + Point(advances[byte] + spacing.width(), 0);
            continue;
        }
        // For "a" and two line feeds, with an advance of 6, a spacing of (1, 2) and a glyph height
        // of 10, the first feed is placed at (7, 0), just after the letter, and the second at (0,
        // 12), the start of the empty line.
        m_textState->glyphsPositions[i] = pen;
        if (byte == '\n')
            pen = Point(emptyLineX, pen.y + m_font->getGlyphHeight() + spacing.height());
    }
}

std::vector<Rect> UITextEdit::getGlyphScreenRects() const
{
    std::vector<Rect> rects;
    // One entry for each byte, invalid ones included, so that an index into the result is still a
    // position in the displayed text.
    rects.reserve(m_textState->drawText.size());
    for (size_t i = 0; i < m_textState->drawText.size() && i < m_glyphs.size(); ++i)
        rects.push_back(m_glyphs[i].screen);
    return rects;
}

int UITextEdit::lineIndexOf(const std::vector<LineBox>& lines, int pos) const
{
    for (size_t i = 0; i < lines.size(); ++i) {
        // The end counts as part of the line: in "ab", line feed, "cd" position 2 is on the first
        // line and 3 on the second. A position past everything gives the last line, so the list
        // must not be empty.
        if (lines[i].start <= pos && pos <= lines[i].end)
            return static_cast<int>(i);
    }
    return static_cast<int>(lines.size()) - 1;
}

// A line's right, like the right edge of a glyph in the hit test, the vertical moves and the cursor,
// is one past the glyph's last column (its left + width): a point anywhere on a glyph, its last column
// too, gives the position before it, and a column kept across lines meets the same edges it came from.
std::vector<UITextEdit::LineBox> UITextEdit::screenLineBoxes(bool withOffset) const
{
    std::vector<LineBox> lines;
    const int glyphHeight = m_font ? m_font->getGlyphHeight() : 0;
    const int spacing = m_font ? m_font->getGlyphSpacing().height() : 0;
    const int lineStep = glyphHeight + spacing;
    const int length = static_cast<int>(m_displayedText.size());
    const int count = std::min(length, static_cast<int>(m_glyphs.size()));
    LineBox line;
    for (int pos = 0; pos <= length; ++pos) {
        if (pos < length && m_displayedText[pos] != '\n')
            continue;
        line.end = pos;
        for (int k = line.start; k < std::min(line.end, count); ++k) {
            const Rect& r = m_glyphs[k].screen;
            // Glyphs that are scrolled out have no rectangle; a line made up of them is treated
            // below like an empty one and gets a computed place.
            if (!r.isValid())
                continue;
            int top = r.top();
            int bottom = r.bottom();
            // Taking away the glyph's own offset gives the top of its line: a glyph drawn at 14
            // with an offset of 4 stands in a line that starts at 10. This way the cursor does not
            // change its height with the letter next to it.
            if (!withOffset && m_font) {
                const auto byte = static_cast<uint8_t>(m_displayedText[k]);
                top = r.top() - m_font->getGlyphsOffset()[byte].y;
                bottom = top + glyphHeight;
            }
            line.top = line.hasGlyphs ? std::min(line.top, top) : top;
            line.bottom = std::max(line.bottom, bottom);
            line.left = std::min(line.left, r.left());
            line.right = std::max(line.right, r.right() + 1);
            line.hasGlyphs = true;
        }
        lines.push_back(line);
        line = LineBox();
        line.start = pos + 1;
    }

    // Lines without glyphs take the place of a line of the font.
    const int areaTop = withOffset ? m_textArea.top() - m_textVirtualOffset.y : m_textArea.top();
    for (size_t i = 0; i < lines.size(); ++i) {
        LineBox& l = lines[i];
        if (l.hasGlyphs)
            continue;
        l.left = m_rect.left() + m_padding.left;
        l.right = l.left;
        if (i == 0) {
            // The first line has no line above to lean on, so it is placed upwards from the next
            // line with glyphs: with that one's top at 40, a spacing of 2 and a glyph height of 10
            // it spans 28 to 38.
            const auto next = std::find_if(lines.begin() + 1, lines.end(), [](const LineBox& b) { return b.hasGlyphs; });
            if (next != lines.end()) {
                l.bottom = next->top - spacing;
                l.top = l.bottom - glyphHeight;
            } else {
                l.top = areaTop;
                l.bottom = areaTop + glyphHeight;
            }
        } else {
            // Later lines hang below the one before, which this loop has already placed, so the
            // order matters. If that bottom is under 1, it is counted from the top of the area in
            // whole line steps instead.
            const int previousBottom = lines[i - 1].bottom >= 1 ? lines[i - 1].bottom : areaTop + lineStep * (static_cast<int>(i) - 1);
            l.top = previousBottom + spacing;
            l.bottom = previousBottom + lineStep;
        }
    }
    return lines;
}

int UITextEdit::getTextPos(const Point& pos) const
{
    if (m_displayedText.empty())
        return 0;
    const std::vector<LineBox> lines = screenLineBoxes(true);
    // A point above the first line gives the start of the text; one below all lines falls to the
    // last line, which is the default for the index.
    if (pos.y < lines.front().top)
        return 0;

    size_t index = lines.size() - 1;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].top <= pos.y && pos.y <= lines[i].bottom) {
            index = i;
            break;
        }
        if (i + 1 < lines.size() && pos.y > lines[i].bottom && pos.y < lines[i + 1].top) {
            // In the gap between two lines the nearer one is taken, the upper one on a tie:
            // between a bottom of 20 and a top of 24, y 22 goes up and 23 goes down.
            index = (lines[i + 1].top - pos.y) < (pos.y - lines[i].bottom) ? i + 1 : i;
            break;
        }
    }

    const LineBox& line = lines[index];
    if (!line.hasGlyphs || pos.x <= line.left)
        return textPos(line.start);
    const int count = std::min(static_cast<int>(m_displayedText.size()), static_cast<int>(m_glyphs.size()));
    if (pos.x < line.right) {
        int last = line.start;
        for (int k = line.start; k < std::min(line.end, count); ++k) {
            const Rect& r = m_glyphs[k].screen;
            if (!r.isValid())
                continue;
            // The first glyph whose right edge lies beyond the point is taken, so a point in the
            // gap between two glyphs gives the position before the second one.
            if (r.right() + 1 > pos.x)
                return textPos(k);
            last = k;
        }
        return textPos(last);
    }
    // The end of the line, never past a line feed that ends it.
    int result = textPos(line.start);
    // Looks for the last text position still displayed on this line. With "ab cd" wrapped after
    // the space the line ends at displayed position 3, but text position 3 is displayed at 4, the
    // start of the next line, so the result is 2.
    for (int t = textPos(line.start); t <= textPos(line.end); ++t) {
        if (displayPos(t) <= line.end)
            result = t;
    }
    return result;
}

void UITextEdit::moveCursorVertically(bool up)
{
    const int n = std::min(static_cast<int>(m_displayedText.size()), static_cast<int>(m_glyphs.size()));
    const int d = clampTo(displayPos(m_cursorPos), 0, n);
    // Taken on the first vertical move and kept for the following ones, so that crossing a short
    // line does not lose the column. Horizontal moves, and setCursorPosEx without keepColumn, set
    // it back to -1.
    if (m_rememberedColumn == -1) {
        if (d < n && m_glyphs[d].screen.isValid())
            m_rememberedColumn = m_glyphs[d].screen.left();
        else if (d > 0 && d <= n && m_glyphs[d - 1].screen.isValid())
            m_rememberedColumn = m_glyphs[d - 1].screen.right() + 1;
        else
            m_rememberedColumn = m_rect.left() + m_padding.left;
    }

    const std::vector<LineBox> lines = screenLineBoxes(true);
    int current = 0;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].start <= d && d <= lines[i].end) {
            current = static_cast<int>(i);
            break;
        }
    }
    const int target = up ? current - 1 : current + 1;
    // Up from the first line goes to the start of the text, down from the last line to its end.
    if (target < 0 || target >= static_cast<int>(lines.size())) {
        const int pos = target < 0 ? 0 : textLength();
        if (pos != m_cursorPos) {
            m_cursorPos = pos;
            update(true);
        }
        return;
    }

    const LineBox& line = lines[target];
    // The x of the cursor before the line's first glyph and after each following one, so the index
    // of a candidate is the distance from the line's start. For {10, 16, 22} and a remembered
    // column of 18, candidate 1 is nearest and the cursor lands one byte after the start.
    std::vector<int> candidates{ line.left };
    for (int k = line.start; k < std::min(line.end, n); ++k) {
        if (m_glyphs[k].screen.isValid())
            candidates.push_back(m_glyphs[k].screen.right() + 1);
    }
    // The nearest candidate, the earlier one on a tie; the last one is reachable, so a move onto a
    // shorter line ends at its end.
    size_t best = 0;
    for (size_t i = 1; i < candidates.size(); ++i) {
        if (std::abs(candidates[i] - m_rememberedColumn) < std::abs(candidates[best] - m_rememberedColumn))
            best = i;
        // The candidates go from left to right, so those after the first one beyond the column can
        // only be farther away.
        if (candidates[i] > m_rememberedColumn)
            break;
    }
    const int displayed = clampTo(line.start + static_cast<int>(best), 0, static_cast<int>(m_displayedText.size()));
    const int pos = textPos(displayed);
    if (pos != m_cursorPos) {
        m_cursorPos = pos;
        update(true);
    }
}

void UITextEdit::setTextVirtualOffset(const Point& offset)
{
    m_textVirtualOffset = offset;
    // Without focusCursor, as the layout would otherwise scroll back to the cursor and undo the
    // offset. An offset in a direction in which the text fits is still set back to 0.
    update(false, false);
}

void UITextEdit::wrapText()
{
    if (!m_font)
        return;
    const int width = m_rect.width() - m_padding.left - m_padding.right - m_textOffset.x;
    // The line breaks go into the stored text itself, whereas updateDisplayedText wraps only what
    // is shown. From here on getText() returns them and the cursor counts them.
    setText(m_font->wrapText(getText(), width, getTextWrapOptions()));
}

void UITextEdit::updateText()
{
    // The new text may be shorter, so the cursor is clamped before anything uses it, and the
    // selection is dropped because its positions belong to the old text. The maps must be rebuilt
    // before update(), which converts the cursor through them.
    m_cursorPos = clampTo(m_cursorPos, 0, textLength());
    if (isSelectable()) {
        m_selectionStart = 0;
        m_selectionEnd = 0;
    }
    blinkCursor();
    updateDisplayedText();
    update(true);
}

// ---------------------------------------------------------------------------------------------
// Cursor and selection.

void UITextEdit::setCursorPosEx(int pos, bool keepColumn, bool focusCursor)
{
    // A negative position means the end of the text.
    if (pos < 0)
        pos = textLength();
    if (pos == m_cursorPos)
        return;
    m_cursorPos = clampTo(pos, 0, textLength());
    if (!keepColumn)
        m_rememberedColumn = -1;
    update(focusCursor);
}

void UITextEdit::moveCursorHorizontally(bool right)
{
    // Wraps around at both ends: in a text of 3 bytes, right from 3 goes to 0 and left from 0 goes
    // to 3.
    if (right)
        m_cursorPos = m_cursorPos + 1 > textLength() ? 0 : m_cursorPos + 1;
    else
        m_cursorPos = m_cursorPos == 0 ? textLength() : m_cursorPos - 1;
    m_rememberedColumn = -1;
    blinkCursor();
    update(true);
}

void UITextEdit::blinkCursor()
{
    // Restarts the blink in its visible part, so that the cursor can be seen right after it moved.
    m_cursorBlinkReference = g_clock.millis();
    repaint();
}

void UITextEdit::storeSelection(int start, int end)
{
    m_selectionStart = start;
    m_selectionEnd = end;
    setFlag(FlagSelectionChanged, true);
    repaint();
}

void UITextEdit::setSelection(int start, int end)
{
    if (start == m_selectionStart && end == m_selectionEnd)
        return;
    // The order of the arguments does not matter: (5, 2) selects 2 to 5. The higher one is -1 only
    // if both are negative, so (-1, -1) selects the whole text, while (3, -1) selects 0 to 3.
    const int low = std::min(start, end);
    int high = std::max(start, end);
    if (high == -1)
        high = textLength();
    storeSelection(clampTo(low, 0, textLength()), clampTo(high, 0, textLength()));
}

std::string UITextEdit::getSelection() const
{
    if (!hasSelection())
        return {};
    return getText().substr(m_selectionStart, m_selectionEnd - m_selectionStart);
}

void UITextEdit::setTextHidden(bool hidden)
{
    if (hidden == isTextHidden())
        return;
    setFlag(FlagTextHidden, hidden);
    // Stars replace the bytes or the other way round, so the displayed text, its wrap and the maps
    // have to be built again.
    updateText();
}

void UITextEdit::setPlaceholderFont(std::string_view fontName) { m_placeholderFont = g_fonts.getFont(fontName); }

// ---------------------------------------------------------------------------------------------
// Editing.

void UITextEdit::appendText(std::string_view text)
{
    // Text after a zero byte is left out; without one find() returns npos and the whole text is
    // taken.
    std::string piece(text.substr(0, text.find('\0')));
    if (hasSelection())
        deleteSelection();

    // A single-line edit turns line feeds into spaces, drops carriage returns and makes four
    // spaces of a tab. This precedes the length check, so "a", tab, "b" counts as 6 bytes.
    if (!isMultiline()) {
        std::replace(piece.begin(), piece.end(), '\n', ' ');
        std::erase(piece, '\r');
        std::string expanded;
        expanded.reserve(piece.size());
        for (const char c : piece) {
            if (c == '\t')
                expanded += "    ";
            else
                expanded += c;
        }
        piece = std::move(expanded);
    }
    if (piece.empty())
        return;
    // A piece that does not fit is refused as a whole rather than cut: with a limit of 10 and 8
    // bytes present, 3 more are not inserted. A limit of 0 means none.
    if (m_maxLength != 0 && getText().size() + piece.size() > m_maxLength)
        return;
    if (!m_validCharacters.empty() && piece.find_first_not_of(m_validCharacters) != std::string::npos)
        return;

    std::string newText = getText();
    const int cursor = clampTo(m_cursorPos, 0, textLength());
    newText.insert(static_cast<size_t>(cursor), piece);
    // Set before setText, so that the layout following the change already scrolls to the end of
    // the inserted piece.
    m_cursorPos = cursor + static_cast<int>(piece.size());
    setText(newText);
}

void UITextEdit::appendCharacter(char c)
{
    if (c == '\r' || (c == '\n' && !isMultiline()))
        return;
    if (hasSelection())
        deleteSelection();
    // Unlike the rest of the checks this one applies at position 0 too, so a line feed typed at
    // the very start is inserted.
    if (m_maxLength != 0 && getText().size() + 1 > m_maxLength)
        return;
    if (!m_validCharacters.empty() && m_validCharacters.find(c) == std::string::npos)
        return;
    std::string newText = getText();
    const int cursor = clampTo(m_cursorPos, 0, textLength());
    // The count of 1 selects the overload that inserts a single character at the index.
    newText.insert(static_cast<size_t>(cursor), 1, c);
    m_cursorPos = cursor + 1;
    setText(newText);
}

void UITextEdit::removeCharacter(bool right)
{
    std::string newText = getText();
    if (newText.empty())
        return;
    if (right) {
        // Forward delete at the end removes nothing: taking the byte before the cursor would delete
        // text the user did not point at.
        if (m_cursorPos < textLength())
            newText.erase(static_cast<size_t>(m_cursorPos), 1);
    } else if (m_cursorPos > 0) {
        // Clamped to the text, so that the byte index below stays inside it.
        const int cursor = std::min(m_cursorPos, textLength());
        newText.erase(static_cast<size_t>(cursor - 1), 1);
        m_cursorPos = cursor - 1;
    }
    setText(newText);
}

void UITextEdit::del(bool right)
{
    if (hasSelection())
        deleteSelection();
    else
        removeCharacter(right);
}

void UITextEdit::deleteSelection()
{
    if (!hasSelection())
        return;
    std::string newText = getText();
    // With 1 to 3 selected in "hello" the text becomes "hlo" and the cursor goes to 1, where the
    // selection began.
    newText.erase(static_cast<size_t>(m_selectionStart), static_cast<size_t>(m_selectionEnd - m_selectionStart));
    setCursorPos(m_selectionStart, true);
    // Reset here because updateText clears the selection only in a selectable edit; left as it
    // was, it would point at bytes that are gone.
    storeSelection(0, 0);
    setText(newText);
}

std::string UITextEdit::copy()
{
    // The clipboard is readable by every program: a hidden text stays off it.
    if (!hasSelection() || isTextHidden())
        return {};
    const std::string selection = getSelection();
    g_ui.setClipboardText(selection);
    return selection;
}

std::string UITextEdit::cut()
{
    // Nothing selected, nothing cut: removing the byte before the cursor would lose text that is on no
    // clipboard, and so would cutting a hidden text, which copy() keeps off the clipboard.
    if (!hasSelection() || isTextHidden())
        return {};
    const std::string copied = copy();
    // Runs after copy(), which reads the selection that is removed here.
    deleteSelection();
    return copied;
}

void UITextEdit::paste(std::string_view text)
{
    if (hasSelection())
        deleteSelection();
    appendText(text);
}

void UITextEdit::deleteWordBefore()
{
    std::string newText = getText();
    int start = std::min(m_cursorPos, textLength());
    // Spaces before the cursor go first, then the word before them: with the cursor at 9 in "one
    // two" followed by two spaces, start goes to 7 and then to 4, which leaves "one " with its
    // space.
    while (start > 0 && newText[start - 1] == ' ')
        --start;
    while (start > 0 && newText[start - 1] != ' ')
        --start;
    if (start == m_cursorPos)
        return;
    newText.erase(static_cast<size_t>(start), static_cast<size_t>(m_cursorPos - start));
    // The cursor stays where the word was: left at its old value it would land past text the user
    // never passed, and the next typed byte would go there.
    m_cursorPos = start;
    setText(newText);
}

void UITextEdit::moveToLineEdge(bool end)
{
    if (m_displayedText.empty())
        return;
    const int length = static_cast<int>(m_displayedText.size());
    // Works on the displayed lines, so Home and End stop at a line break the wrap made as well as
    // at one in the text.
    const int d = clampTo(m_textToDisplay.empty() ? m_cursorPos : displayPos(m_cursorPos), 0, length);
    int lineStart = d;
    while (lineStart > 0 && m_displayedText[lineStart - 1] != '\n')
        --lineStart;
    int lineEnd = d;
    while (lineEnd < length && m_displayedText[lineEnd] != '\n')
        ++lineEnd;

    int pos = textPos(lineStart);
    if (end) {
        if (m_displayToText.empty()) {
            pos = std::min(lineEnd, textLength());
        } else {
            // The last text position still displayed on this line; the position after a wrapped
            // line is displayed on the next one, and taking it would make End jump down.
            for (int t = textPos(lineStart); t <= textPos(lineEnd); ++t) {
                if (displayPos(t) <= lineEnd)
                    pos = t;
            }
        }
    }
    setCursorPos(pos, true);
}

void UITextEdit::extendSelection(int anchorBefore)
{
    // The anchor is set only when a selection begins, so further moves stretch or shrink it from
    // the same point. From cursor 5, two steps right select 5 to 7, and a step left then gives 5
    // to 6.
    if (!hasSelection())
        m_selectionAnchor = anchorBefore;
    setSelection(m_selectionAnchor, m_cursorPos);
}

// ---------------------------------------------------------------------------------------------
// Input.

bool UITextEdit::onKeyText(std::string_view keyText)
{
    // The delete character may arrive as text; inserted, it would become a byte of the text, while
    // the removal itself is done in onKeyPress.
    if (keyText == "\x7f" || !isEditable())
        return false;
    appendText(keyText);
    return true;
}

bool UITextEdit::onKeyPress(uint8_t keyCode, int keyboardModifiers, int autoRepeatTicks)
{
    // A Lua handler that returns true replaces the built-in handling of the key.
    if (callLuaField<bool>("onKeyPress", keyCode, keyboardModifiers, autoRepeatTicks))
        return true;

    const bool hasText = !getText().empty();
    // The modifiers are compared as a whole, so a combination such as Shift together with the
    // shortcut modifier matches none of the three blocks and is reported as not handled.
    if (keyboardModifiers == Fw::KeyboardNoModifier) {
        switch (keyCode) {
            case Fw::KeyTab:
                if (isShiftNavigation())
                    return false;
                clearSelection();
                if (const UIWidgetPtr parent = getParent())
                    parent->focusNextChild(Fw::KeyboardFocusReason, true);
                return true;
            case Fw::KeyBackspace:
            case Fw::KeyDelete:
                if (!isEditable() || (!hasSelection() && !hasText))
                    return false;
                del(keyCode == Fw::KeyDelete);
                return true;
            case Fw::KeyEnter:
                if (!isMultiline() || !isEditable())
                    return false;
                appendCharacter('\n');
                return true;
            case Fw::KeyHome:
            case Fw::KeyEnd:
                clearSelection();
                moveToLineEdge(keyCode == Fw::KeyEnd);
                return true;
            case Fw::KeyArrowUp:
            case Fw::KeyArrowDown:
                // With shift navigation the plain arrow keys are left to others; the cursor is
                // then moved with Shift held.
                if (!isMultiline() || isShiftNavigation())
                    return false;
                clearSelection();
                moveCursorVertically(keyCode == Fw::KeyArrowUp);
                return true;
            case Fw::KeyArrowLeft:
            case Fw::KeyArrowRight:
                if (isShiftNavigation())
                    return false;
                clearSelection();
                moveCursorHorizontally(keyCode == Fw::KeyArrowRight);
                return true;
            default:
                return false;
        }
    }

    if (keyboardModifiers == Fw::KeyboardShiftModifier) {
        // Remembered before the cursor moves, because a selection that begins with this key is
        // anchored at the old position.
        const int before = m_cursorPos;
        switch (keyCode) {
            case Fw::KeyTab:
                if (isShiftNavigation())
                    return false;
                if (const UIWidgetPtr parent = getParent())
                    parent->focusPreviousChild(Fw::KeyboardFocusReason, true);
                return true;
            case Fw::KeyArrowLeft:
            case Fw::KeyArrowRight:
                moveCursorHorizontally(keyCode == Fw::KeyArrowRight);
                break;
            case Fw::KeyArrowUp:
            case Fw::KeyArrowDown:
                if (!isMultiline())
                    return false;
                moveCursorVertically(keyCode == Fw::KeyArrowUp);
                extendSelection(before);
                return true;
            case Fw::KeyHome:
            case Fw::KeyEnd:
                moveToLineEdge(keyCode == Fw::KeyEnd);
                break;
            default:
                return false;
        }
        // With shift navigation, Shift with the left or right arrow stands in for the plain key,
        // so it moves the cursor without selecting.
        if (isShiftNavigation())
            clearSelection();
        else
            extendSelection(before);
        return true;
    }

    if (keyboardModifiers == ShortcutModifier) {
        switch (keyCode) {
            case Fw::KeyA:
                if (!isSelectable() || !hasText)
                    return false;
                selectAll();
                return true;
            case Fw::KeyC:
                if (!isSelectable() || !hasSelection())
                    return false;
                copy();
                return true;
            case Fw::KeyX:
                if (!isEditable() || !isSelectable() || !hasSelection())
                    return false;
                cut();
                return true;
            case Fw::KeyV:
                if (!isEditable())
                    return false;
                paste(g_ui.getClipboardText());
                return true;
            case Fw::KeyBackspace:
                // Deleting the selection or a word edits the text like any other key: only where
                // editing is allowed.
                if (!isEditable())
                    return false;
                if (hasSelection()) {
                    deleteSelection();
                    return false;
                }
                if (!hasText)
                    return false;
                deleteWordBefore();
                return true;
            default:
                return false;
        }
    }
    return false;
}

bool UITextEdit::onMousePress(const Point& mousePos, Fw::MouseButton button)
{
    if (UIWidget::onMousePress(mousePos, button))
        return true;
    if (button != Fw::MouseLeftButton)
        return false;

    const int pos = getTextPos(mousePos);
    if (!isSelectable()) {
        setCursorPos(pos, false);
        return true;
    }
    if (g_ui.getKeyboardModifiers() & Fw::KeyboardShiftModifier) {
        // With nothing selected yet, the selection starts at the old cursor, so this must be read
        // before setCursorPos below: cursor at 2 and a click at 6 with Shift select 2 to 6.
        if (!hasSelection())
            m_selectionAnchor = m_cursorPos;
        setCursorPos(pos, false);
        setSelection(m_selectionAnchor, pos);
        return true;
    }
    setCursorPos(pos, false);
    // An empty selection at the press, with the anchor that onMouseMove stretches it from while
    // the button is held.
    m_selectionAnchor = pos;
    setSelection(pos, pos);
    return true;
}

bool UITextEdit::onMouseMove(const Point& mousePos, const Point& mouseMoved)
{
    if (UIWidget::onMouseMove(mousePos, mouseMoved))
        return true;
    // Moves over an edit that is not pressed select nothing.
    if (!isSelectable() || !isPressed())
        return false;
    const int pos = getTextPos(mousePos);
    setSelection(m_selectionAnchor, pos);
    setCursorPos(pos, false);
    return true;
}

bool UITextEdit::onDoubleClick(const Point& mousePos)
{
    if (UIWidget::onDoubleClick(mousePos))
        return true;
    if (!isSelectable() || getText().empty())
        return false;

    const std::string& text = getText();
    const int length = textLength();
    // A point past the text gives the position after the last byte, which has no byte to classify,
    // so the last one is used. The check for an empty text above keeps this from becoming -1.
    const int pos = std::min(getTextPos(mousePos), length - 1);
    const int kind = byteClass(static_cast<unsigned char>(text[pos]));
    // Grows in both directions over bytes of the same class: position 5 in "foo bar" gives 4 to 7.
    int wordStart = pos;
    while (wordStart > 0 && byteClass(static_cast<unsigned char>(text[wordStart - 1])) == kind)
        --wordStart;
    int wordEnd = pos + 1;
    while (wordEnd < length && byteClass(static_cast<unsigned char>(text[wordEnd])) == kind)
        ++wordEnd;

    if (g_ui.getKeyboardModifiers() & Fw::KeyboardShiftModifier) {
        const int reference = hasSelection() ? m_selectionAnchor : m_cursorPos;
        // The far edge of the word as seen from the reference, so that the whole word joins the
        // selection: from 0, the word at 4 to 7 extends it to 7; from 9 it extends back to 4.
        const int target = pos < reference ? wordStart : wordEnd;
        setSelection(reference, target);
        setCursorPos(target, false);
        return true;
    }
    setSelection(wordStart, wordEnd);
    setCursorPos(wordEnd, false);
    m_selectionAnchor = wordStart;
    return true;
}

void UITextEdit::onFocusChange(bool focused, Fw::FocusReason reason)
{
    if (focused) {
        // Focus by keyboard puts the cursor at the end. With the mouse it is left alone, as the
        // press that follows places it.
        if (reason == Fw::KeyboardFocusReason)
            setCursorPos(textLength(), true);
        else
            blinkCursor();
        update(true);
        if (reason == Fw::MouseFocusReason && isEditable()) {
            UIWidgetPtr child = asUIWidget();
            // Each ancestor is told to focus the child on the way to this edit, up to the one
            // without a parent, so that the whole chain leads here.
            for (UIWidgetPtr parent = getParent(); parent; child = parent, parent = parent->getParent())
                parent->focusChild(child, Fw::MouseFocusReason);
        }
    } else if (isSelectable() && (m_selectionStart != 0 || m_selectionEnd != 0)) {
        // An edit that lost the focus keeps no selection, neither a visible one nor an empty one
        // away from 0.
        storeSelection(0, 0);
    }
    UIWidget::onFocusChange(focused, reason);
}

void UITextEdit::onHoverChange(bool hovered)
{
    if (!isChangingCursorImage())
        return;
    // The system cursor is simply set and restored, whereas the drawn cursors are pushed and
    // popped by name.
    if (g_mouse.isUsingNativeCursor()) {
        if (hovered)
            g_window.setSystemCursor("text");
        else
            g_window.restoreMouseCursor();
        return;
    }
    if (hovered && !g_mouse.isCursorChanged())
        g_mouse.pushCursor("text");
    else
        g_mouse.popCursor("text");
}

void UITextEdit::onGeometryChange(const Rect& oldRect, const Rect& newRect)
{
    update(true);
    UIWidget::onGeometryChange(oldRect, newRect);
}

void UITextEdit::onTextAreaUpdate(const Point& virtualOffset, const Size& virtualSize, const Size& totalSize)
{
    callLuaField("onTextAreaUpdate", virtualOffset, virtualSize, totalSize);
}

// ---------------------------------------------------------------------------------------------
// Style.

void UITextEdit::onStyleApply(std::string_view styleName, const VOVANodePtr& styleNode)
{
    UIWidget::onStyleApply(styleName, styleNode);
    setFontScale(1.f);

    // Applied in the order of the document. A selection is clamped to the text present at that
    // moment, so its node has to come after the text.
    for (const VOVANodePtr& node : styleNode->children()) {
        const std::string& tag = node->tag();
        if (tag == "text") {
            setText(node->value<std::string>());
            setCursorPos(textLength(), true);
        } else if (tag == "text-hidden")
            setTextHidden(node->value<bool>());
        else if (tag == "shift-navigation")
            setShiftNavigation(node->value<bool>());
        else if (tag == "multiline")
            setMultiline(node->value<bool>());
        else if (tag == "max-length")
            setMaxLength(node->value<uint32_t>());
        else if (tag == "editable")
            setEditable(node->value<bool>());
        else if (tag == "selectable")
            setSelectable(node->value<bool>());
        else if (tag == "selection-color")
            setSelectionColor(node->value<Color>());
        else if (tag == "selection-background-color")
            setSelectionBackgroundColor(node->value<Color>());
        else if (tag == "selection") {
            const Point selection = node->value<Point>();
            setSelection(selection.x, selection.y);
        } else if (tag == "cursor-visible")
            setCursorVisible(node->value<bool>());
        else if (tag == "change-cursor-image")
            setChangeCursorImage(node->value<bool>());
        else if (tag == "auto-scroll")
            setAutoScroll(node->value<bool>());
        else if (tag == "placeholder")
            setPlaceholder(node->value<std::string>());
        else if (tag == "placeholder-color")
            setPlaceholderColor(node->value<Color>());
        else if (tag == "placeholder-align")
            setPlaceholderAlign(Fw::translateAlignment(node->value<std::string>()));
        else if (tag == "placeholder-font")
            setPlaceholderFont(node->value<std::string>());
    }

    // Multi-line text is laid out from the top.
    if (isMultiline() && (m_textAlign & (Fw::AlignBottom | Fw::AlignVerticalCenter)))
        m_textAlign = static_cast<Fw::AlignmentFlag>((m_textAlign & ~(Fw::AlignBottom | Fw::AlignVerticalCenter)) | Fw::AlignTop);
    // As a text change, but the selection the keys left stays.
    m_cursorPos = clampTo(m_cursorPos, 0, textLength());
    blinkCursor();
    // Options such as wrapping or hiding may have changed, so the displayed text is built again
    // before the layout that reads it.
    updateDisplayedText();
    update(true);
}

// ---------------------------------------------------------------------------------------------
// Drawing.

void UITextEdit::drawSelf(DrawPoolType drawPane)
{
    if (drawPane != DrawPoolType::FOREGROUND)
        return;

    drawBackground(m_rect);
    drawBorder(m_rect);
    drawImage(m_rect);
    drawIcon(m_rect);

    if (!m_font || !m_font->getTexture())
        return;
    // Read once and cleared; as long as it is not set, the selection boxes and glyphs of the last
    // draw are reused.
    const bool selectionChanged = hasFlag(FlagSelectionChanged);
    setFlag(FlagSelectionChanged, false);
    // The font now lies elsewhere in the atlas, so the glyphs are laid out again. The layout is
    // silent, so that no onTextAreaUpdate handler runs in the middle of drawing.
    if (const AtlasRegion* region = m_font->getAtlasRegion(); region != m_atlasRegion) {
        m_atlasRegion = region;
        update(false, true);
    }

    const int count = std::min(static_cast<int>(m_displayedText.size()), static_cast<int>(m_glyphs.size()));
    const TexturePtr& texture = m_font->getTexture();
    // No byte is displayed, so the placeholder takes the place of the text.
    if (count == 0) {
        if (!m_placeholder.empty() && m_placeholderColor != Color::alpha && m_placeholderFont)
            m_placeholderFont->drawText(m_placeholder, m_textArea, m_placeholderColor, m_placeholderAlign);
    } else if (m_color != Color::alpha) {
        size_t segment = 0;
        for (int i = 0; i < count; ++i) {
            const Glyph& glyph = m_glyphs[i];
            if (!glyph.screen.isValid() || !glyph.texture.isValid())
                continue;
            Color color = m_color;
            if (!m_displayColors.empty()) {
                // Glyphs and colour starts both ascend, so the segment only moves forward and one
                // pass is enough: with colours starting at 0 and 5, byte 4 takes the first and
                // byte 5 the second.
                while (segment + 1 < m_displayColors.size() && m_displayColors[segment + 1].first <= i)
                    ++segment;
                color = m_displayColors[segment].second;
            }
            TextDrawQueue::addGlyph(glyph.screen, texture, glyph.texture, color);
        }
    }
    if (m_textState->underline && !m_textState->underline->isEmpty())
        g_drawPool.addTexturedCoordsBuffer(nullptr, m_textState->underline, m_color);

    if (m_selectionStart < m_selectionEnd) {
        // The selection is kept in positions of the stored text and converted here, as wrapping
        // may have moved the glyphs.
        const int start = clampTo(displayPos(clampTo(m_selectionStart, 0, textLength())), 0, count);
        const int end = clampTo(displayPos(clampTo(m_selectionEnd, 0, textLength())), 0, count);
        if (selectionChanged || m_selectionGlyphs.empty())
            drawSelection(std::min(start, end), std::max(start, end), count);
        // The backgrounds cover the glyphs drawn above, so the selected ones are drawn a second
        // time on top in the selection colour.
        for (const Rect& box : m_selectionBackgrounds)
            g_drawPool.addFilledRect(box, m_selectionBackgroundColor);
        for (const Glyph& glyph : m_selectionGlyphs)
            TextDrawQueue::addGlyph(glyph.screen, texture, glyph.texture, m_selectionColor);
    }
    drawCursor(count);
}

void UITextEdit::drawSelection(int start, int end, int count)
{
    m_selectionGlyphs.clear();
    m_selectionBackgrounds.clear();
    const int glyphHeight = m_font->getGlyphHeight();
    const auto& sizes = m_font->getGlyphsSize();
    const auto& offsets = m_font->getGlyphsOffset();
    const Rect padding = getPaddingRect();
    for (int k = start; k < end && k < count; ++k) {
        const Glyph& glyph = m_glyphs[k];
        if (glyph.screen.isValid())
            m_selectionGlyphs.push_back(glyph);
        const auto byte = static_cast<uint8_t>(m_displayedText[k]);
        if (k >= static_cast<int>(m_textState->glyphsPositions.size()))
            continue;
        const Point& position = m_textState->glyphsPositions[k];
        // Taken from the unclipped glyph position, so that the box keeps its full size until it is
        // cut to the padding rect below.
        const int left = position.x + offsets[byte].x + m_textArea.left() - m_textVirtualOffset.x;
        const int top = position.y + m_textArea.top() - m_textVirtualOffset.y;
        int width = 0;
        if (k + 1 < count && k + 1 < static_cast<int>(m_textState->glyphsPositions.size()) && m_textState->glyphsPositions[k + 1].y == position.y
            && m_textState->glyphsPositions[k + 1].x + offsets[static_cast<uint8_t>(m_displayedText[k + 1])].x - (position.x + offsets[byte].x) != 0) {
            // Reaches to the left edge of the next glyph on the same line, so that neighbouring
            // boxes join without a gap: glyphs starting at 10 and 17 give a width of 7.
            width = m_textState->glyphsPositions[k + 1].x + offsets[static_cast<uint8_t>(m_displayedText[k + 1])].x - (position.x + offsets[byte].x);
        } else if (byte == '\n') {
            // A selected line end has no glyph of its own and gets a quarter of the glyph height,
            // 4 pixels for a height of 16, which also makes a selected empty line visible.
            width = glyphHeight / 4;
        } else if (byte >= 32) {
            width = sizes[byte].width() + offsets[byte].x;
            if (glyph.screen.isValid())
                width = std::max(width, glyph.screen.right() + 1 - left);
            if (byte == ' ')
                width = std::max(width, glyphHeight / 4);
        }
        if (width <= 0)
            continue;
        // A box that is partly scrolled out is cut at the padding rect; one wholly outside becomes
        // invalid and is dropped.
        const Rect box = Rect(left, top, width, glyphHeight).intersection(padding);
        if (box.isValid())
            m_selectionBackgrounds.push_back(box);
    }
}

void UITextEdit::drawCursor(int count)
{
    if (!isExplicitlyEnabled() || !isCursorVisible() || !isCursorInView() || !isActive() || m_cursorPos < 0)
        return;
    // The blink names its next change, so that a still screen is not recorded again before it.
    const int64_t now = g_clock.peekMillis();
    const int64_t elapsed = now - m_cursorBlinkReference;
    if (elapsed >= BLINK_PERIOD) {
        m_cursorBlinkReference = g_clock.millisUntil(now);
        return;
    }
    if (elapsed > BLINK_SHOWN_UNTIL) {
        g_clock.millisUntil(m_cursorBlinkReference + BLINK_PERIOD);
        return;
    }
    // One more than the last visible millisecond: at 333 the cursor still shows, and 334 is the
    // first moment at which the picture differs.
    g_clock.millisUntil(m_cursorBlinkReference + BLINK_SHOWN_UNTIL + 1);

    // Boxes of the line rather than of the glyph shapes, so the cursor starts at the same height
    // beside a low letter and a tall one.
    const std::vector<LineBox> lines = screenLineBoxes(false);
    const int d = clampTo(displayPos(clampTo(m_cursorPos, 0, textLength())), 0, count);
    const LineBox& line = lines[lineIndexOf(lines, d)];
    int x = line.hasGlyphs ? line.left : m_rect.left() + m_padding.left;
    // Before the glyph at the cursor if that one is visible, otherwise after the one before it, as
    // at the end of a line; failing both, the line's left edge.
    if (d < count && m_glyphs[d].screen.isValid())
        x = m_glyphs[d].screen.left();
    else if (d > 0 && d <= count && m_glyphs[d - 1].screen.isValid())
        x = m_glyphs[d - 1].screen.right() + 1;
    // Both ends of the selection count as inside, so that the cursor contrasts with the selection
    // background it touches.
    const bool inSelection = hasSelection() && m_selectionStart <= m_cursorPos && m_cursorPos <= m_selectionEnd;
    g_drawPool.addFilledRect(Rect(x, line.top, 1, m_font->getGlyphHeight()), inSelection ? m_selectionColor : m_color);
}
