/*
 * Exercises text with coloured groups and [text-event] tags in a widget, from parsing through
 * drawing to the events that scripts receive. Setting coloured text strips the markup and yields
 * colour ranges and word events, both indexed by positions in the stripped text. Drawing with a
 * text listener set turns the events into word rectangles, and pointer input is matched against
 * those. Tests that look at rectangles therefore set geometry, listener and text first, draw
 * through record(widget), and read the rectangles last.
 */
#include "widgets/widgetdrawfixture.h"

#include "platform/inputevent.h"
#include "render/bitmapfont.h"

namespace {

// Expected form of one tagged word. start is the index of its first character in the stripped text
// and end is one past its last, so "sword" in "Take sword now" runs 5..10. noUnderline is true
// when a \x01 byte follows the opening tag; that byte counts neither in the word nor in the
// positions.
struct Event
{
    std::string word;
    int start;
    int end;
    bool noUnderline;
    bool operator==(const Event&) const = default;
};

// GoogleTest finds this operator by argument-dependent lookup, so it has to stay in the namespace
// of Event. A failed comparison then prints (sword 5..10 plain) instead of raw bytes.
std::ostream& operator<<(std::ostream& out, const Event& e)
{
    return out << "(" << e.word << " " << e.start << ".." << e.end << (e.noUnderline ? " plain" : "") << ")";
}

std::vector<Event> eventsOf(const UIWidget& widget)
{
    std::vector<Event> events;
    for (const auto& e : widget.getTextEvents())
        events.push_back({ e.word, e.start, e.end, e.noUnderline });
    return events;
}

// An entry holds only a start: its colour runs to the position of the next entry, and the last one
// to the end of the text. { 0, base }, { 6, red }, { 11, base } thus paints characters 6 to 10
// red.
std::vector<std::pair<int, uint32_t>> rangesOf(const TextColors& colors)
{
    std::vector<std::pair<int, uint32_t>> ranges;
    for (const auto& [position, color] : colors)
        ranges.emplace_back(position, color.rgba());
    return ranges;
}

class UIWidgetColoredTextTest : public WidgetDrawTest
{
protected:
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no text is measured without
    // this font. The lookup name joins the file name and the size: DejaVuSans_12.
    void SetUp() override
    {
        WidgetDrawTest::SetUp();
        ASSERT_FALSE(g_fonts.importTTF("DejaVuSans.ttf", 12).empty());
        g_fonts.setDefaultWidgetFont(g_fonts.getFont("DejaVuSans_12"));
    }
};

TEST_F(UIWidgetColoredTextTest, GroupsGiveRangesAndTagsGiveEvents)
{
    // The widget's own colour is the base colour of the plain parts; a colour part that is no colour gives white.
    const uint32_t base = Color::blue.rgba(), white = Color::white.rgba(), red = Color::red.rgba(), green = Color::green.rgba();
    struct Case
    {
        const char* colored;
        const char* text;
        std::vector<std::pair<int, uint32_t>> ranges;
        std::vector<Event> events;
    };
    // Positions count the text without markup: in "Hello {world, #ff0000}!" the group starts at 6
    // and the base colour resumes at 6 + 5 = 11. The last comma splits off the colour, so "{a, b,
    // #00ff00}" shows "a, b". Braces without a comma and an opening tag without its closing one
    // stay in the text as written.
    const Case cases[] = {
        { "Hello {world, #ff0000}!", "Hello world!", { { 0, base }, { 6, red }, { 11, base } }, {} },
        { "{a, b, #00ff00}", "a, b", { { 0, green } }, {} },
        { "{odd, nocolour}", "odd", { { 0, white } }, {} },
        { "{odd, #zzzzzz} x", "odd x", { { 0, white }, { 3, base } }, {} },
        { "{no comma} [text-event]open", "{no comma} [text-event]open", { { 0, base } }, {} },
        { "Take [text-event]sword[/text-event] now", "Take sword now", { { 0, base } }, { { "sword", 5, 10, false } } },
        { "Take [text-event]\x01sword[/text-event] now", "Take sword now", { { 0, base } }, { { "sword", 5, 10, true } } },
        { "go {[text-event]\x01one[/text-event] and [text-event]two[/text-event], #ff0000}",
          "go one and two",
          { { 0, base }, { 3, red } },
          { { "one", 3, 6, true }, { "two", 11, 14, false } } },
    };
    for (const auto& c : cases) {
        const auto widget = makeChild(root());
        widget->setColor(Color::blue);
        widget->setColoredText(c.colored);
        EXPECT_EQ(widget->getText(), c.text) << c.colored;
        EXPECT_EQ(rangesOf(widget->getTextColors()), c.ranges) << c.colored;
        EXPECT_EQ(eventsOf(*widget), c.events) << c.colored;
    }

    // Plain text keeps its tags unless the widget listens to the text events.
    const auto plain = makeChild(root());
    plain->setText("Take [text-event]sword[/text-event] now");
    EXPECT_EQ(plain->getText(), "Take [text-event]sword[/text-event] now");
    const auto listening = makeChild(root());
    // The listener goes first, so that it is in place when setText decides whether to take the
    // tags out.
    listening->setEventListener(EventTextClick);
    listening->setText("Take [text-event]sword[/text-event] now");
    EXPECT_EQ(listening->getText(), "Take sword now");
    EXPECT_EQ(eventsOf(*listening), (std::vector<Event>{ { "sword", 5, 10, false } }));
}

TEST_F(UIWidgetColoredTextTest, ColourChangesAndCallbacks)
{
    const auto widget = makeChild(root(), "label");
    installRecorder();
    run("label = g_ui.getRootWidget():getChildById('label') record(label, 'onTextChange')");
    widget->setColoredText("a{b, #ff0000}c");
    widget->setColoredText("a{b, #ff0000}c");
    // An entry ends with the new text and then the old one: the first call has an empty old text,
    // the second has "abc" for both.
    EXPECT_EQ(takeLog(), "onTextChange:label:abc: onTextChange:label:abc:abc") << "no test for an unchanged text";

    // A later colour change reaches just the base parts: positions 0 and 2 turn blue while the
    // group at 1 keeps its own red.
    widget->setColor(Color::blue);
    EXPECT_EQ(rangesOf(widget->getTextColors()), (std::vector<std::pair<int, uint32_t>>{ { 0, Color::blue.rgba() }, { 1, Color::red.rgba() }, { 2, Color::blue.rgba() } }));
    EXPECT_EQ(rangesOf(widget->getDrawTextColors()), rangesOf(widget->getTextColors()));

    // Upper case applies to the coloured text as well.
    widget->setTextOnlyUpperCase(true);
    widget->setColoredText("a{b, #ff0000}c");
    EXPECT_EQ(widget->getText(), "ABC");
    widget->setTextOnlyUpperCase(false);
    widget->setColoredText("a{b, #ff0000}c");
    // Taking the log also empties it, so the check below sees the setText call alone.
    takeLog();

    // A plain text ends the coloured one, also when it is the same text.
    widget->setText("abc");
    EXPECT_TRUE(widget->getTextColors().empty());
    EXPECT_EQ(takeLog(), "onTextChange:label:abc:abc");
}

TEST_F(UIWidgetColoredTextTest, WordRectanglesFollowTheWrappedLines)
{
    const auto widget = makeChild(root());
    widget->setRect(Rect(10, 10, 60, 100));
    widget->setTextAlign(Fw::AlignTopLeft);
    widget->setTextWrap(true);
    widget->setEventListener(EventTextClick);
    // The literal is split after \x01 because a hex escape swallows all hex digits that follow:
    // "\x01end" would be read as \x01e and then "nd".
    widget->setColoredText("Hi [text-event]abcdefghijklmnopqrstuvwxyz[/text-event] [text-event]\x01" "end[/text-event]");
    record(widget);

    const auto& rects = widget->getRectsToWord();
    // Sixty pixels cannot hold the 26 letters on one line, so the long word leaves at least two
    // rectangles and "end" adds one more. The check is fatal because the code below indexes
    // rects[0], rects[1] and back().
    ASSERT_GE(rects.size(), 3u) << widget->getDrawText();
    for (size_t i = 0; i + 1 < rects.size(); ++i)
        EXPECT_EQ(rects[i].second, "abcdefghijklmnopqrstuvwxyz");
    EXPECT_EQ(rects.back().second, "end");
    EXPECT_LT(rects[0].first.bottom(), rects[1].first.top()) << "one rectangle per line";

    const Rect first = rects[0].first;
    // The edges are inclusive: both corners hit the word, while one pixel to the left or below
    // misses it.
    EXPECT_EQ(widget->getTextByPos(first.topLeft()), "abcdefghijklmnopqrstuvwxyz");
    EXPECT_EQ(widget->getTextByPos(first.bottomRight()), "abcdefghijklmnopqrstuvwxyz");
    EXPECT_EQ(widget->getTextByPos(Point(first.left() - 1, first.top())), "");
    EXPECT_EQ(widget->getTextByPos(Point(first.left(), first.bottom() + 1)), "") << "between the lines";

    // Dashes under the tagged word's lines only; the plain word has none.
    const auto& underline = widget->getTextUnderline()->getVertices();
    ASSERT_FALSE(underline.empty());
    // The vertices are x, y pairs, so indices 0 and 1 are the first corner, 2 is the x of the
    // second vertex and 5 the y of the third. They span a dash 2 pixels wide and 2 high; as
    // bottom() is inclusive, it covers the last two rows of the rectangle.
    EXPECT_EQ(underline[0], float(first.left()));
    EXPECT_EQ(underline[1], float(first.bottom() - 1));
    EXPECT_EQ(underline[2], float(first.left() + 2));
    EXPECT_EQ(underline[5], float(first.bottom() + 1));
    size_t dashes = 0;
    // The division rounds up so that a dash cut short still counts: a width of 9 gives (9 + 3) / 4
    // = 3 dashes, at offsets 0, 4 and 8. A dash takes 12 floats, two triangles of three x, y
    // vertices. The last rectangle is left out because "end" is not underlined.
    for (size_t i = 0; i + 1 < rects.size(); ++i)
        dashes += size_t(rects[i].first.width() + 3) / 4;
    EXPECT_EQ(underline.size(), dashes * 12) << "2-pixel dashes every 4 pixels, nothing under the plain word";

    // One listener bit alone builds the rectangles; removing it drops them.
    widget->removeEventListener(EventTextClick);
    EXPECT_TRUE(widget->getRectsToWord().empty());
    widget->setEventListener(EventTextClick | EventTextHover);
    EXPECT_TRUE(widget->getRectsToWord().empty()) << "both bits at once build nothing";
    EXPECT_TRUE(widget->hasEventListener(EventTextHover));
}

TEST_F(UIWidgetColoredTextTest, WordRectanglesSitWhereTheAlignmentPutsTheText)
{
    const auto wordRect = [](Fw::AlignmentFlag align) {
        const auto widget = makeChild(root());
        widget->setRect(Rect(10, 10, 200, 60));
        widget->setPadding(4);
        widget->setTextAlign(align);
        widget->setEventListener(EventTextClick);
        widget->setColoredText("[text-event]word[/text-event]");
        record(widget);
        // A copy, because the widget is destroyed before the result is built.
        const auto rects = widget->getRectsToWord();
        const Size room = widget->getPaddingRect().size() - widget->getTextSize();
        widget->destroy();
        // With any count but one the default rectangle is returned, so the comparisons fail
        // instead of indexing a list that may be empty. room is the free space the alignment can
        // share out.
        return std::make_pair(rects.size() == 1 ? rects[0].first : Rect(), room);
    };
    const auto [topLeft, room] = wordRect(Fw::AlignTopLeft);
    EXPECT_EQ(topLeft.topLeft(), Point(14, 14)) << "at the padding rect's corner";
    // Bottom right moves the word by all of the free space and centre by half of it in whole
    // pixels, so 165 free pixels would give 82. The room of the first widget serves for the
    // others, since their text and size are the same.
    EXPECT_EQ(wordRect(Fw::AlignBottomRight).first.topLeft() - topLeft.topLeft(), Point(room.width(), room.height()));
    EXPECT_EQ(wordRect(Fw::AlignCenter).first.topLeft() - topLeft.topLeft(), Point(room.width() / 2, room.height() / 2));

    // A word running past the padding rect is cut at its edge.
    const auto narrow = makeChild(root());
    narrow->setRect(Rect(10, 10, 20, 30));
    narrow->setTextAlign(Fw::AlignTopLeft);
    narrow->setEventListener(EventTextClick);
    narrow->setColoredText("[text-event]averylongword[/text-event]");
    record(narrow);
    ASSERT_EQ(narrow->getRectsToWord().size(), 1u);
    // right() is the last pixel inside: 10 + 20 - 1 = 29.
    EXPECT_EQ(narrow->getRectsToWord()[0].first.right(), 29);
}

TEST_F(UIWidgetColoredTextTest, ControlBytesAddNothingToAWordsRectangle)
{
    // A sheet whose glyphs start at byte 0, so a tab has a glyph of its own, 6 pixels wide like every other.
    writePng("ctl.png", 128, 160);
    // Cells of 8 by 10 on a 128 by 160 sheet make 16 * 16 = 256 glyphs, one for each byte value
    // from 0. Image and description must both be written before importFont reads them.
    m_dir.write("ctl.qvfont", "Font\n  name: ctl\n  texture: ctl\n  height: 10\n  glyph-size: 8 10\n  first-glyph: 0\n"
                              "  fixed-glyph-width: 6\n");
    ASSERT_TRUE(g_fonts.importFont("/ctl"));
    const auto widget = makeChild(root());
    widget->setRect(Rect(10, 10, 200, 30));
    widget->setFont("ctl");
    widget->setTextAlign(Fw::AlignTopLeft);
    widget->setEventListener(EventTextClick);
    widget->setColoredText("[text-event]ab\tcd[/text-event]");
    ASSERT_EQ(widget->getText(), "ab\tcd");
    record(widget);
    ASSERT_EQ(widget->getRectsToWord().size(), 1u);
    // Counting the tab would give 5 * 6 = 30 pixels instead of 24, although getText still returns
    // it.
    EXPECT_EQ(widget->getRectsToWord()[0].first, Rect(10, 10, 24, 10)) << "four printable glyphs of 6 pixels";
}

TEST_F(UIWidgetColoredTextTest, WordsUnderThePointerReachTheScripts)
{
    installRecorder();
    // Events enter through g_ui and not through the label, so finding the label under the pointer
    // is covered too.
    const auto send = [](Fw::InputEventType type, const Point& pos) {
        InputEvent event;
        event.reset(type);
        event.mousePos = pos;
        event.mouseButton = Fw::MouseLeftButton;
        g_ui.inputEvent(event);
    };
    const auto label = makeChild(root(), "label");
    label->setRect(Rect(10, 10, 300, 30));
    label->setTextAlign(Fw::AlignTopLeft);
    label->setEventListener(EventTextHover);
    label->setColoredText("[text-event]one[/text-event] and [text-event]two[/text-event]");
    run("label = g_ui.getRootWidget():getChildById('label') record(label, 'onTextHoverChange')");
    record(label); // drawing places the words
    const auto rects = label->getRectsToWord();
    ASSERT_EQ(rects.size(), 2u);
    // These points are used again after the text is set a second time below; the same text and
    // alignment put the words in the same places.
    const Point one = rects[0].first.center(), two = rects[1].first.center();
    // Five pixels past the last word, yet within the 300 pixel wide label, so a click here still
    // reaches the label.
    const Point noWord(rects[1].first.right() + 5, two.y);

    send(Fw::MouseMoveInputEvent, one);
    EXPECT_EQ(takeLog(), "onTextHoverChange:label:one:true");
    // The old word is left before the new one is entered.
    send(Fw::MouseMoveInputEvent, two);
    EXPECT_EQ(takeLog(), "onTextHoverChange:label:one:false onTextHoverChange:label:two:true");
    send(Fw::MouseMoveInputEvent, noWord);
    EXPECT_EQ(takeLog(), "onTextHoverChange:label:two:false");
    send(Fw::MouseMoveInputEvent, one);
    // This point is outside the label, which ends at x 309 and y 39: leaving the widget has to end
    // the hover just as moving onto bare text does.
    send(Fw::MouseMoveInputEvent, Point(500, 500));
    EXPECT_EQ(takeLog(), "onTextHoverChange:label:one:true onTextHoverChange:label:one:false");

    // A click on a word names it before the click itself; elsewhere only the click comes.
    label->removeEventListener(EventTextHover);
    // Hover was removed first because the rectangles are built for one text listener bit alone.
    // Text and drawing are then repeated so that the rectangles exist before the clicks.
    label->setEventListener(EventTextClick);
    label->setColoredText("[text-event]one[/text-event] and [text-event]two[/text-event]");
    run("record(label, 'onTextClick') record(label, 'onClick')");
    record(label);
    ASSERT_EQ(label->getRectsToWord().size(), 2u);
    send(Fw::MousePressInputEvent, two);
    send(Fw::MouseReleaseInputEvent, two);
    send(Fw::MousePressInputEvent, noWord);
    send(Fw::MouseReleaseInputEvent, noWord);
    EXPECT_EQ(takeLog(), "onTextClick:label:two:table onClick:label:table onClick:label:table");
}

} // namespace
