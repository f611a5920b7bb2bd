// Coloured text ("{text, colour}" groups), "[text-event]" tags, the screen rectangles of the tagged
// words with their dashed underline, and the text-event listeners.
#include "widgets/uiwidget.h"

#include "render/coordsbuffer.h"
#include "runtime/stdext_string.h"
#include "widgets/textmarkup.h"

namespace {

constexpr std::string_view TEXT_EVENT_TAG = "[text-event]";
// A word that starts with this byte gets no dashed underline. stripTextEvents removes that one
// byte, so neither the text nor the event's word contains it.
constexpr char NO_UNDERLINE_MARK = 0x01;

// Colour text that is no colour gives white.
Color colorOf(const std::string& text)
{
    // A colour that makes the constructor throw must not abort setColoredText halfway, when the
    // state is already cleared and the new text is not yet stored.
    try {
        return Color(text);
    } catch (const std::exception&) {
        return Color::white;
    }
}

// Replaces every tagged word of `text` by the word; `onWord(word, position in the result, noUnderline)`.
template<typename OnWord>
std::string stripTextEvents(const std::string& text, OnWord&& onWord)
{
    std::string result;
    result.reserve(text.size());
    size_t begin = 0;
    while (const auto tag = textmarkup::findTextEvent(text, begin)) {
        result.append(text, begin, tag->begin - begin);
        std::string word(tag->word);
        const bool noUnderline = !word.empty() && word.front() == NO_UNDERLINE_MARK;
        if (noUnderline)
            word.erase(0, 1);
        // The callback runs before the word is appended, so the result's length is the word's
        // start. With "Say " already built, the word "hello" is reported at position 4.
        onWord(word, result.size(), noUnderline);
        result += word;
        begin = tag->end;
    }
    // Copies what follows the last tag, or the whole text when there was no tag.
    result.append(text, begin);
    return result;
}

} // namespace

// Empties the state but keeps the state object, and creates none for a widget that has none. The
// word rectangles and the underline are left alone here; updateRectToWord rebuilds them.
void UIWidget::clearColoredText()
{
    if (!m_textState)
        return;
    TextState& state = *m_textState;
    state.colors.clear();
    state.drawColors.clear();
    state.colorCoordsBuffer.clear();
    if (state.coordsBuffer)
        state.coordsBuffer->clear();
    state.events.clear();
}

// Strips the tags from one piece of the text and, as a side effect, records its events.
// `resultLength` is the length of the text built before this piece, so the positions count from
// the start of the whole text: at length 10, the word "door" at 3 in the piece becomes the event
// 13 to 17, end exclusive.
std::string UIWidget::tagProcessed(std::string_view piece, size_t resultLength)
{
    if (piece.find(TEXT_EVENT_TAG) == std::string_view::npos)
        return std::string(piece);
    return stripTextEvents(std::string(piece), [&](const std::string& word, size_t position, bool noUnderline) {
        const int start = static_cast<int>(resultLength + position);
        textState().events.push_back({ word, start, start + static_cast<int>(word.size()), noUnderline });
    });
}

void UIWidget::setColoredText(std::string_view coloredText, bool quiet)
{
    // The old events have to go first, because tagProcessed appends to the list.
    clearColoredText();
    TextState& state = textState();
    // Remembered so that setColor can later recognise the ranges that carry no colour of their
    // own.
    state.baseColor = m_color;

    const std::string text(coloredText.substr(0, coloredText.find('\0')));
    std::string result;
    result.reserve(text.size());
    state.colors.reserve(text.size() / 20 + 5);

    size_t begin = 0;
    // Each range stores the position in the stripped text where its colour starts. If the groups
    // found in "ab{cd, red}ef" are "cd" with red, the result is "abcdef" with the base colour at
    // 0, red at 2 and the base colour at 4. An empty text skips the loop but still goes through
    // the update and the callback below.
    while (begin != text.size()) {
        const auto group = textmarkup::findColorGroup(text, begin);
        if (!group) {
            state.colors.emplace_back(static_cast<int>(result.size()), state.baseColor);
            result += tagProcessed(std::string_view(text).substr(begin), result.size());
            break;
        }
        if (group->begin > begin) {
            state.colors.emplace_back(static_cast<int>(result.size()), state.baseColor);
            result += tagProcessed(std::string_view(text).substr(begin, group->begin - begin), result.size());
        }
        state.colors.emplace_back(static_cast<int>(result.size()), colorOf(std::string(group->color)));
        result += tagProcessed(group->text, result.size());
        begin = group->end;
    }

    // Upper-casing waits until the markup is gone, so tags and colour names are parsed as written,
    // and the recorded event words keep their original case.
    if (hasProp(PropTextOnlyUpperCase))
        stdext::toupper(result);

    // The old text is kept for the callback, which runs after updateText so that a handler finds
    // the new text in place. No comparison is made: setting the same text again also calls it.
    const std::string oldText = std::exchange(m_text, std::move(result));
    updateText();
    if (!quiet)
        onTextChange(m_text, oldText);
}

// Strips the tags from the text in place and rebuilds the event list from them. Running it on text
// without tags leaves the list empty, so a second run after a successful one drops the events.
void UIWidget::processCodeTags()
{
    if (m_text.empty() && !m_textState)
        return;
    std::vector<TextEvent>& events = textState().events;
    const std::string text = std::move(m_text);
    // A moved-from string is valid but has unspecified content, hence the explicit clear.
    m_text.clear();
    events.clear();
    m_text = stripTextEvents(text, [&events](const std::string& word, size_t position, bool noUnderline) {
        const int start = static_cast<int>(position);
        events.push_back({ word, start, start + static_cast<int>(word.size()), noUnderline });
    });
}

// Measures the drawn text and works out one screen rectangle per byte, indexed like the drawn
// text, then hands them to updateRectToWord. Bytes without a visible glyph keep an empty rectangle
// so that the indices stay aligned.
void UIWidget::cacheRectToWord()
{
    if (!m_rect.isValid() || !m_font)
        return;

    TextState& state = textState();
    const std::string& drawText = state.drawText;
    Size textSize;
    m_font->calculateGlyphsPositions(drawText, m_textAlign, state.glyphsPositions, &textSize);
    m_textSize = textSize;
    state.glyphsRects.assign(drawText.size(), Rect());

    // The resize has to come before the padding rectangle is read, since that rectangle depends on
    // the widget's size.
    if (hasProp(PropTextHorizontalAutoResize) || hasProp(PropTextVerticalAutoResize))
        resizeTo(textSize, 1.f);

    const Rect paddingRect = getPaddingRect();
    const auto& glyphsSize = m_font->getGlyphsSize();
    // Moves the text block as a whole inside the padding: with a padding height of 100 and a text
    // height of 20, bottom alignment shifts by 80 and centring by 40.
    int shiftY = 0;
    if (m_textAlign & Fw::AlignBottom)
        shiftY = paddingRect.height() - textSize.height();
    else if (m_textAlign & Fw::AlignVerticalCenter)
        shiftY = (paddingRect.height() - textSize.height()) / 2;
    int shiftX = 0;
    if (m_textAlign & Fw::AlignRight)
        shiftX = paddingRect.width() - textSize.width();
    else if (m_textAlign & Fw::AlignHorizontalCenter)
        shiftX = (paddingRect.width() - textSize.width()) / 2;

    for (size_t i = 0; i < drawText.size(); ++i) {
        // The cast keeps bytes from 128 up from becoming negative indices where char is signed.
        const auto byte = static_cast<uint8_t>(drawText[i]);
        if (byte < 32)
            continue;
        const Point& glyph = state.glyphsPositions[i];
        const Size& size = glyphsSize[byte];
        const int x1 = paddingRect.left() + glyph.x + shiftX;
        const int y1 = paddingRect.top() + glyph.y + shiftY;
        if (x1 > paddingRect.right() || y1 > paddingRect.bottom() || glyph.x + size.width() - 1 + shiftX < 0 ||
            glyph.y + size.height() - 1 + shiftY < 0)
            continue;
        // Right and bottom edges are inclusive, so a glyph 8 pixels wide at x 10 ends at 17, or
        // earlier at the padding's edge.
        state.glyphsRects[i] = Rect(Point(x1, y1), Point(std::min(x1 + size.width() - 1, paddingRect.right()),
                                                     std::min(y1 + size.height() - 1, paddingRect.bottom())));
    }

    updateRectToWord(state.glyphsRects);
}

void UIWidget::updateRectToWord(const std::vector<Rect>& glyphsRects)
{
    TextState& state = textState();
    const std::string& drawText = state.drawText;
    state.rectToWord.clear();
    if (state.underline)
        state.underline->clear();
    if (glyphsRects.empty() || state.events.empty())
        return;
    if (!state.underline)
        state.underline = std::make_shared<CoordsBuffer>();

    // Event positions index the text, the rectangles the drawn text: map across the wrapping's
    // inserted line feeds and hyphens and its dropped spaces.
    std::vector<TextEvent> events = state.events;
    if (hasProp(PropTextWrap) && m_rect.isValid() && drawText != m_text) {
        const size_t n = m_text.size();
        const size_t k = drawText.size();
        // map[i] is the drawn index of text index i; the extra entry serves events that end at the
        // end of the text. An entry is rewritten while inserted characters are passed, so it ends
        // up behind them. For "abcd" drawn as "ab-", line feed, "cd", index 2 maps to 4 and the
        // word 0 to 4 becomes 0 to 6.
        std::vector<size_t> map(n + 1, 0);
        size_t i = 0;
        size_t j = 0;
        while (i < n || j < k) {
            if (i <= n)
                map[i] = j;
            if (i < n && j < k && m_text[i] == drawText[j]) {
                ++i;
                ++j;
            } else if (j < k && (drawText[j] == '-' || drawText[j] == '\n')) {
                if (i < n && m_text[i] == drawText[j])
                    ++i;
                ++j;
            } else if (i < n) {
                if (m_text[i] == ' ') {
                    if (j < k && drawText[j] == ' ')
                        ++j;
                } else if (j < k) {
                    ++j;
                }
                ++i;
            } else {
                ++j;
            }
        }
        map[n] = j;
        for (auto& event : events) {
            // Negative positions are raised to 0 before the cast, which would otherwise turn them
            // into huge indices.
            const size_t start = static_cast<size_t>(std::max(event.start, 0));
            const size_t end = std::min(static_cast<size_t>(std::max(event.end, 0)), n);
            if (start < end) {
                event.start = static_cast<int>(std::min(map[start], k));
                event.end = static_cast<int>(std::min(map[end], k));
            } else {
                event.start = event.end = 0;
            }
        }
    }

    const auto addWord = [&state](const Rect& rect, const TextEvent& event) {
        state.rectToWord.emplace_back(rect, event.word);
        if (event.noUnderline)
            return;
        // Dashes 2 pixels long every 4 pixels along the rectangle's bottom.
        for (int x = rect.left(); x < rect.right() + 1; x += 4) {
            // Two triangles form one dash. A rectangle from x 10 to 19 gets dashes starting at 10,
            // 14 and 18.
            const float left = static_cast<float>(x);
            const float right = static_cast<float>(x + 2);
            const float top = static_cast<float>(rect.bottom() - 1);
            const float bottom = static_cast<float>(rect.bottom() + 1);
            for (const auto& [vx, vy] : { std::pair{ left, top }, { right, top }, { left, bottom }, { left, bottom }, { right, top }, { right, bottom } })
                state.underline->addVertex(vx, vy);
        }
    };

    const size_t glyphCount = glyphsRects.size();
    for (const auto& event : events) {
        const size_t from = std::min(glyphCount, static_cast<size_t>(std::max(event.start, 0)));
        const size_t to = std::min(glyphCount, static_cast<size_t>(std::max(event.end, 0)));
        Rect accumulated;
        // A word broken over several lines yields one rectangle per line: a line feed closes the
        // current one, and the glyph after it starts the next. All of them carry the full word.
        for (size_t index = from; index < to; ++index) {
            if (index < drawText.size() && drawText[index] == '\n') {
                if (accumulated.isValid())
                    addWord(accumulated, event);
                accumulated = Rect();
                continue;
            }
            if (index == from || (index > 0 && index - 1 < drawText.size() && drawText[index - 1] == '\n'))
                accumulated = glyphsRects[index];
            else
                accumulated.setRight(accumulated.right() + glyphsRects[index].width());
        }
        if (accumulated.isValid())
            addWord(accumulated, event);
    }
}

// The first rectangle containing the point wins; a point outside them all gives an empty string.
std::string UIWidget::getTextByPos(const Point& pos) const
{
    for (const auto& [rect, word] : textOr().rectToWord) {
        if (rect.contains(pos))
            return word;
    }
    return {};
}

void UIWidget::setEventListener(uint8_t events)
{
    if ((m_events & events) != 0)
        return;
    m_events |= events;
    // Click and hover share the same rectangles, so they are computed here only if the list is
    // still empty.
    if ((events == EventTextClick || events == EventTextHover) && textOr().rectToWord.empty())
        cacheRectToWord();
}

void UIWidget::removeEventListener(uint8_t events)
{
    if ((m_events & events) == 0)
        return;
    m_events &= static_cast<uint8_t>(~events);
    if (events == EventTextClick || events == EventTextHover) {
        TextState& state = textState();
        state.rectToWord.clear();
        // A new buffer replaces the old one, so another holder of the shared pointer keeps its
        // vertices.
        state.underline = std::make_shared<CoordsBuffer>();
    }
}
