#include <fmt/format.h>
#include <gtest/gtest.h>

#include "html/htmlnode.h"
#include "markup/vovanode.h"
#include "platform/inputevent.h"
#include "render/texture.h"
#include "widgets/uitextedit.h"
#include "widgets/widgetdrawfixture.h"

namespace {

class TextEditTest : public WidgetDrawTest
{
protected:
    void SetUp() override
    {
        WidgetDrawTest::SetUp();
        ASSERT_EQ(g_fonts.importTTF("DejaVuSans.ttf", 12), "DejaVuSans_12");
        g_fonts.setDefaultWidgetFont(g_fonts.getFont("DejaVuSans_12"));
        // The sample's bitmap font: fixed cells, spaces included.
        ASSERT_TRUE(g_resources.addSearchPath(VANTOREL_SOURCE_DIR "/game_data/data/fonts"));
        ASSERT_TRUE(g_fonts.importFont("dejavu-mono-12"));
        g_ui.setClipboard([this] { return m_clipboard; }, [this](std::string_view text) { m_clipboard = text; });
        g_clock.setMillis(50000);
    }

    void TearDown() override
    {
        g_ui.setClipboard(nullptr, nullptr);
        WidgetDrawTest::TearDown();
    }

    std::shared_ptr<UITextEdit> edit(const std::string& text = {}, const Rect& rect = Rect(10, 10, 300, 20),
                                     const char* font = "DejaVuSans_12")
    {
        auto e = std::make_shared<UITextEdit>();
        root()->addChild(e);
        e->setRect(rect);
        e->setFont(font);
        e->setText(text);
        return e;
    }

    static bool press(const std::shared_ptr<UITextEdit>& e, Fw::Key keyCode, int modifiers = 0)
    {
        e->focus();
        UIWidgetPtr w = e;
        return w->propagateOnKeyPress(keyCode, modifiers, 0);
    }

    std::string m_clipboard;
};

constexpr int Ctrl = Fw::KeyboardCtrlModifier;
constexpr int Shift = Fw::KeyboardShiftModifier;
constexpr int Meta = Fw::KeyboardMetaModifier;

TEST_F(TextEditTest, KeyBindingsByExactModifierMask)
{
    struct Case
    {
        const char* name;
        const char* before;
        int cursor;
        int selStart, selEnd;
        Fw::Key key;
        int modifiers;
        bool answer;
        const char* after;
        int cursorAfter;
        const char* clipboard;
    };
    const Case cases[] = {
        { "backspace", "abc", 3, 0, 0, Fw::KeyBackspace, 0, true, "ab", 2, "" },
        { "backspace at 0", "abc", 0, 0, 0, Fw::KeyBackspace, 0, true, "abc", 0, "" },
        { "delete at end removes nothing", "abc", 3, 0, 0, Fw::KeyDelete, 0, true, "abc", 3, "" },
        { "delete", "abc", 1, 0, 0, Fw::KeyDelete, 0, true, "ac", 1, "" },
        { "delete selection", "abcdef", 0, 1, 4, Fw::KeyDelete, 0, true, "aef", 1, "" },
        { "right wraps to 0", "abc", 3, 0, 0, Fw::KeyArrowRight, 0, true, "abc", 0, "" },
        { "left wraps to end", "abc", 0, 0, 0, Fw::KeyArrowLeft, 0, true, "abc", 3, "" },
        { "home", "abc", 2, 0, 0, Fw::KeyHome, 0, true, "abc", 0, "" },
        { "end", "abc", 1, 0, 0, Fw::KeyEnd, 0, true, "abc", 3, "" },
        { "enter single line", "abc", 3, 0, 0, Fw::KeyEnter, 0, false, "abc", 3, "" },
        { "copy", "hello world", 11, 0, 5, Fw::KeyC, Meta, true, "hello world", 11, "hello" },
        { "copy without selection", "hello", 5, 0, 0, Fw::KeyC, Meta, false, "hello", 5, "" },
        { "ctrl copy not handled", "hello", 5, 0, 5, Fw::KeyC, Ctrl, false, "hello", 5, "" },
        { "cut", "hello world", 11, 5, 11, Fw::KeyX, Meta, true, "hello", 5, " world" },
        { "paste", "ab", 1, 0, 0, Fw::KeyV, Meta, true, "aXYb", 3, "XY" },
        { "word deletion", "hello world", 11, 0, 0, Fw::KeyBackspace, Meta, true, "hello ", 6, "" },
        { "word deletion at 0", "hello world", 0, 0, 0, Fw::KeyBackspace, Meta, true, "hello world", 0, "" },
        { "word deletion over trailing spaces", "hello world  ", 13, 0, 0, Fw::KeyBackspace, Meta, true, "hello ", 6, "" },
        { "select all of no text", "", 0, 0, 0, Fw::KeyA, Meta, false, "", 0, "" },
        { "word deletion with selection", "hello world", 11, 0, 6, Fw::KeyBackspace, Meta, false, "world", 0, "" },
        { "unlisted mask", "abc", 3, 0, 0, Fw::KeyBackspace, Fw::KeyboardAltModifier, false, "abc", 3, "" },
    };
    for (const Case& c : cases) {
        m_clipboard = std::string(c.key == Fw::KeyV ? "XY" : "");
        auto e = edit(c.before);
        e->setCursorPos(c.cursor);
        e->setSelection(c.selStart, c.selEnd);
        EXPECT_EQ(press(e, c.key, c.modifiers), c.answer) << c.name;
        EXPECT_EQ(e->getText(), c.after) << c.name;
        EXPECT_EQ(e->getCursorPos(), c.cursorAfter) << c.name;
        EXPECT_EQ(m_clipboard, c.clipboard) << c.name;
        e->destroy();
    }
}

TEST_F(TextEditTest, ShiftExtendsAroundTheAnchorAndShiftNavigationLeavesKeys)
{
    auto e = edit("abcdef");
    e->setCursorPos(2);
    EXPECT_TRUE(press(e, Fw::KeyArrowRight, Shift));
    EXPECT_TRUE(press(e, Fw::KeyArrowRight, Shift));
    EXPECT_EQ(e->getSelection(), "cd");
    EXPECT_TRUE(press(e, Fw::KeyHome, Shift));
    EXPECT_EQ(e->getSelection(), "ab");

    e->setShiftNavigation(true);
    for (const Fw::Key key : { Fw::KeyArrowLeft, Fw::KeyArrowRight, Fw::KeyArrowUp, Fw::KeyArrowDown, Fw::KeyTab })
        EXPECT_FALSE(press(e, key)) << int(key);
    EXPECT_TRUE(press(e, Fw::KeyArrowLeft, Shift));
    EXPECT_FALSE(e->hasSelection());

    // A Lua handler answering true suppresses every binding.
    g_lua.pushObject(e);
    g_lua.setGlobal("edit");
    run("edit.onKeyPress = function() return true end");
    e->setShiftNavigation(false);
    const int cursor = e->getCursorPos();
    EXPECT_TRUE(press(e, Fw::KeyArrowLeft));
    EXPECT_EQ(e->getCursorPos(), cursor);
}

TEST_F(TextEditTest, InsertionRulesAreAllOrNothing)
{
    auto e = edit("12345678");
    e->setMaxLength(10);
    e->setCursorPos(-1);
    e->paste("abc");
    EXPECT_EQ(e->getText(), "12345678");
    e->paste("ab");
    EXPECT_EQ(e->getText(), "12345678ab");
    // The selection is deleted even when the insertion is then refused.
    e->setSelection(0, 2);
    e->paste("xyz");
    EXPECT_EQ(e->getText(), "345678ab");

    auto digits = edit();
    digits->setValidCharacters("0123456789");
    digits->appendText("12a");
    EXPECT_EQ(digits->getText(), "");
    digits->appendText("12");
    EXPECT_EQ(digits->getText(), "12");

    auto single = edit();
    single->appendText("a\r\nb\tc");
    EXPECT_EQ(single->getText(), "a b    c");
    auto multi = edit();
    multi->setMultiline(true);
    multi->appendText("a\nb");
    EXPECT_EQ(multi->getText(), "a\nb");
    // A line feed typed at the very start is inserted.
    multi->setCursorPos(0);
    press(multi, Fw::KeyEnter);
    EXPECT_EQ(multi->getText(), "\na\nb");
    // A typed character fills the length limit but never passes it.
    multi->setMaxLength(5);
    press(multi, Fw::KeyEnter);
    EXPECT_EQ(multi->getText(), "\n\na\nb");
    press(multi, Fw::KeyEnter);
    EXPECT_EQ(multi->getText(), "\n\na\nb");

    // Typed text: DEL and non-editable edits answer false.
    UIWidgetPtr w = single;
    single->focus();
    EXPECT_FALSE(w->propagateOnKeyText("\x7f"));
    single->setEditable(false);
    EXPECT_FALSE(w->propagateOnKeyText("x"));
    EXPECT_FALSE(press(single, Fw::KeyBackspace, Meta)) << "word deletion needs the editable flag";
    EXPECT_FALSE(press(single, Fw::KeyBackspace));
    EXPECT_FALSE(press(single, Fw::KeyDelete));
    single->selectAll();
    EXPECT_FALSE(press(single, Fw::KeyX, Meta));
    EXPECT_FALSE(press(single, Fw::KeyBackspace, Meta)) << "nor does deleting the selection";
    EXPECT_FALSE(press(single, Fw::KeyBackspace));
    EXPECT_FALSE(press(single, Fw::KeyDelete));
    m_clipboard = "zz";
    EXPECT_FALSE(press(single, Fw::KeyV, Meta));
    EXPECT_EQ(single->getText(), "a b    c");

    // A typed line feed obeys the valid characters too.
    auto digitsOnly = edit();
    digitsOnly->setMultiline(true);
    digitsOnly->setValidCharacters("0123456789");
    press(digitsOnly, Fw::KeyEnter);
    EXPECT_EQ(digitsOnly->getText(), "");
}

TEST_F(TextEditTest, PasswordModeMasksAndKeepsTheClipboardAlone)
{
    auto e = edit("secret");
    e->setSelection(0, 3);
    e->setTextHidden(true);
    EXPECT_FALSE(e->hasSelection());
    EXPECT_EQ(e->getDisplayedText(), "******");
    for (int i = 0; i <= 6; ++i) {
        EXPECT_EQ(e->getTextToDisplay()[i], i);
        EXPECT_EQ(e->getDisplayToText()[i], i);
    }
    m_clipboard = "kept";
    e->selectAll();
    EXPECT_EQ(e->copy(), "");
    EXPECT_EQ(e->cut(), "");
    EXPECT_EQ(e->getText(), "secret");
    EXPECT_EQ(m_clipboard, "kept");
    // cut() without a selection does nothing.
    e->setTextHidden(false);
    e->clearSelection();
    e->setCursorPos(-1);
    EXPECT_EQ(e->cut(), "");
    EXPECT_EQ(e->getText(), "secret");
}

TEST_F(TextEditTest, WrappedTextMapsAndHitTestsAndVerticalMoves)
{
    auto e = edit("", Rect(10, 10, 80, 100), "dejavu-mono-12");
    e->setMultiline(true);
    e->setTextWrap(true);
    e->setText("aaaa bbbb cccc");
    const std::string& shown = e->getDisplayedText();
    ASSERT_NE(shown.find('\n'), std::string::npos) << shown;
    // The wrap keeps the space and inserts the line feed after it: the inserted byte maps to the
    // first text byte of the next line, which maps past the line feed.
    const size_t lf = shown.find('\n');
    ASSERT_EQ(shown[lf - 1], ' ');
    const int secondLine = e->getDisplayToText()[lf];
    EXPECT_EQ(e->getText()[secondLine - 1], ' ');
    EXPECT_EQ(e->getTextToDisplay()[secondLine], static_cast<int>(lf) + 1);
    EXPECT_EQ(e->getTextToDisplay()[secondLine - 1], static_cast<int>(lf) - 1);

    const Rect area = e->getTextArea();
    EXPECT_EQ(e->getTextPos(Point(area.left() - 5, area.top() - 20)), 0) << "above the first line";
    EXPECT_EQ(e->getTextPos(Point(area.left() - 5, area.top() + 2)), 0) << "left of the first line";
    EXPECT_EQ(e->getTextPos(Point(area.right(), area.top() + 2)), secondLine - 1) << "right of it: the line end, before the break";
    EXPECT_EQ(e->getTextPos(Point(area.left(), area.bottom() + 50)), e->getDisplayToText()[shown.rfind('\n') + 1])
        << "below the last line: on the last line";
    const auto rects = e->getGlyphScreenRects();
    EXPECT_EQ(e->getTextPos(Point(rects[1].left() + 1, rects[1].top() + 1)), 1) << "a point on a glyph gives the position before it";
    EXPECT_EQ(e->getTextPos(Point(rects[1].right(), rects[1].top() + 1)), 1) << "its last column too";

    // Up on the first line goes to 0, Down on the last to the end; Down onto a line keeps the column.
    e->setCursorPos(2);
    e->moveCursorVertically(true);
    EXPECT_EQ(e->getCursorPos(), 0);
    e->setCursorPos(2);
    e->moveCursorVertically(false);
    EXPECT_EQ(e->getCursorPos(), secondLine + 2) << "the column is kept";
    e->setCursorPos(-1);
    e->moveCursorVertically(false);
    EXPECT_EQ(e->getCursorPos(), e->getText().size());
    EXPECT_EQ(e->getTextPos(Point(0, 0)), 0);

    // Down onto a shorter line ends at its end.
    auto lines = edit("abcdef\nab", Rect(10, 10, 200, 60), "dejavu-mono-12");
    lines->setMultiline(true);
    lines->setCursorPos(5);
    lines->moveCursorVertically(false);
    EXPECT_EQ(lines->getCursorPos(), 9);
    // A move along the line forgets the column kept across lines.
    lines->moveCursorHorizontally(false);
    lines->moveCursorVertically(true);
    EXPECT_EQ(lines->getCursorPos(), 1);
    EXPECT_EQ(edit()->getTextPos(Point(50, 50)), 0) << "an empty text";
}

TEST_F(TextEditTest, OnlyATextNodeOfAPageWrapsByItsParentsOptions)
{
    // The parent hyphenates a word that it breaks for want of room; the edits keep the default
    // options, which break it without a hyphen.
    const UIWidgetPtr holder = makeChild(root(), "holder");
    auto hyphens = VOVANode::create("", true);
    hyphens->writeAt("hyphens", "auto");
    holder->applyStyle(hyphens);
    const auto shown = [&](const HtmlNodePtr& node) {
        auto e = std::make_shared<UITextEdit>();
        holder->addChild(e);
        if (node)
            e->setHtmlNode(node);
        e->setRect(Rect(10, 10, 80, 100));
        e->setFont("dejavu-mono-12");
        e->setMultiline(true);
        e->setTextWrap(true);
        e->setText("abcdefghijklmnopqrst");
        return e->getDisplayedText();
    };
    EXPECT_EQ(shown(nullptr), "abcdefghij\nklmnopqrst") << "outside a page";
    EXPECT_EQ(shown(HtmlNode::create(HtmlNodeType::Element, "input")), "abcdefghij\nklmnopqrst") << "an input element";
    EXPECT_EQ(shown(HtmlNode::create(HtmlNodeType::Element, "textarea")), "abcdefghij\nklmnopqrst") << "a textarea element";
    EXPECT_EQ(shown(HtmlNode::create(HtmlNodeType::Text)), "abcdefghij-\nklmnopqrst") << "a text node";
}

// A sheet font "steps" of solid 8 x 12 cells whose "i" is 4 pixels wide, with one pixel between lines.
void importStepsFont(TempDir& dir)
{
    constexpr int cell = 8, height = 12, columns = 16, rows = 14, sheetWidth = columns * cell;
    auto pixels = pngfixtures::solid(sheetWidth, rows * height, 255, 255, 255, 255);
    const int narrow = 'i' - 32;
    for (int y = (narrow / columns) * height; y < (narrow / columns + 1) * height; ++y) {
        for (int x = (narrow % columns) * cell + 4; x < (narrow % columns + 1) * cell; ++x)
            pixels[(size_t(y) * sheetWidth + size_t(x)) * 4 + 3] = 0;
    }
    dir.write("fonts/steps.png", pngfixtures::encodeRgba(sheetWidth, rows * height, pixels));
    dir.write("fonts/steps.qvfont", "Font\n  name: steps\n  texture: steps.png\n  height: 12\n  glyph-size: 8 12\n  spacing: 0 1\n");
    ASSERT_TRUE(g_fonts.importFont("/fonts/steps"));
}

// The row between two lines of the steps font is as near to both, and so is a column midway between
// two glyph edges.
TEST_F(TextEditTest, TiesBetweenLinesAndBetweenColumnsGoToTheEarlierOne)
{
    ASSERT_NO_FATAL_FAILURE(importStepsFont(m_dir));
    auto e = edit("im\nmm", Rect(10, 10, 200, 60), "steps");
    e->setMultiline(true);
    const auto rects = e->getGlyphScreenRects();
    ASSERT_EQ(rects[1].left() - rects[0].left(), 4);
    ASSERT_EQ(rects[3].left(), rects[0].left());
    ASSERT_EQ(rects[3].top() - rects[0].bottom(), 2) << "one free row between the lines";
    const int between = rects[0].bottom() + 1;
    const int right = rects[0].left() + 100;
    EXPECT_EQ(e->getTextPos(Point(right, between)), 2) << "the free row belongs to the upper line";
    EXPECT_EQ(e->getTextPos(Point(right, between + 1)), 5);

    // Down from before the "m" (column 4, midway between the edges 0 and 8 below) and up from the
    // middle of "mm" (column 8, midway between the edges 4 and 12 above).
    e->setCursorPos(1);
    e->moveCursorVertically(false);
    EXPECT_EQ(e->getCursorPos(), 3);
    e->setCursorPos(4);
    e->moveCursorVertically(true);
    EXPECT_EQ(e->getCursorPos(), 1);
}

// Empty lines stand one line step apart, the vertical spacing included: a cursor on the last of
// them scrolls the text until that line's bottom reaches the widget's. Lines of the steps font: "m"
// from 0 to 11, then each empty one 13 lower, the fifth from 64 to 76.
TEST_F(TextEditTest, AutoScrollToAnEmptyLineCountsTheLineSpacing)
{
    ASSERT_NO_FATAL_FAILURE(importStepsFont(m_dir));
    auto e = edit("", Rect(10, 10, 100, 40), "steps");
    e->setMultiline(true);
    e->setText("m\n\n\n\n\n");
    e->setCursorPos(6);
    EXPECT_EQ(e->getTextVirtualOffset().y, 64 + 12 - 40);
}

TEST_F(TextEditTest, MouseSelectionAndDoubleClickWordClasses)
{
    auto e = edit("foo_bar1, baz  qux", Rect(10, 10, 300, 20), "dejavu-mono-12");
    const auto rects = e->getGlyphScreenRects();
    const auto at = [&rects](int pos) { return Point(rects[pos].left() + 1, rects[pos].center().y); };
    UIWidgetPtr w = e;

    struct Case
    {
        int pos;
        const char* word;
    };
    for (const Case c : { Case{ 2, "foo_bar1" }, Case{ 8, "," }, Case{ 14, "  " } }) {
        g_clock.setMillis(g_clock.millis() + 1000);
        InputEvent press;
        press.reset(Fw::MousePressInputEvent);
        press.mouseButton = Fw::MouseLeftButton;
        press.mousePos = at(c.pos);
        g_ui.inputEvent(press);
        g_ui.inputEvent(press);
        EXPECT_EQ(e->getSelection(), c.word) << c.pos;
    }

    // Click at 3, Shift+click at 7, then at 1.
    g_clock.setMillis(g_clock.millis() + 1000);
    InputEvent event;
    event.reset(Fw::MousePressInputEvent);
    event.mouseButton = Fw::MouseLeftButton;
    event.mousePos = at(3);
    g_ui.inputEvent(event);
    event.keyboardModifiers = Shift;
    event.mousePos = at(7);
    g_clock.setMillis(g_clock.millis() + 1000);
    g_ui.inputEvent(event);
    EXPECT_EQ(e->getSelectionStart(), 3);
    EXPECT_EQ(e->getSelectionEnd(), 7);
    EXPECT_EQ(e->getCursorPos(), 7);
    event.mousePos = at(1);
    g_clock.setMillis(g_clock.millis() + 1000);
    g_ui.inputEvent(event);
    EXPECT_EQ(e->getSelectionStart(), 1);
    EXPECT_EQ(e->getSelectionEnd(), 3);

    // Shift+double click before the anchor extends to the start of the word there.
    g_ui.inputEvent(event);
    EXPECT_EQ(e->getSelectionStart(), 0);
    EXPECT_EQ(e->getSelectionEnd(), 3);
    EXPECT_EQ(e->getCursorPos(), 0);

    // Without a selection Shift+click starts at the cursor, wherever the keyboard put it.
    event.reset(Fw::MouseReleaseInputEvent);
    event.mouseButton = Fw::MouseLeftButton;
    g_ui.inputEvent(event);
    e->clearSelection();
    e->setCursorPos(5);
    event.reset(Fw::MousePressInputEvent);
    event.mouseButton = Fw::MouseLeftButton;
    event.keyboardModifiers = Shift;
    event.mousePos = at(12);
    g_clock.setMillis(g_clock.millis() + 1000);
    g_ui.inputEvent(event);
    EXPECT_EQ(e->getSelectionStart(), 5);
    EXPECT_EQ(e->getSelectionEnd(), 12);

    // Moving the pointer with no button held selects nothing.
    event.reset(Fw::MouseReleaseInputEvent);
    event.mouseButton = Fw::MouseLeftButton;
    g_ui.inputEvent(event);
    e->clearSelection();
    event.reset(Fw::MouseMoveInputEvent);
    event.mousePos = at(2);
    g_ui.inputEvent(event);
    EXPECT_FALSE(e->hasSelection());
    (void)w;
}

TEST_F(TextEditTest, TabMovesTheFocusToTheNextEditAndAutoScrollKeepsTheCursorInView)
{
    auto first = edit("", Rect(10, 10, 60, 20));
    auto second = edit("", Rect(10, 40, 60, 20));
    first->focus();
    EXPECT_TRUE(press(first, Fw::KeyTab));
    EXPECT_TRUE(second->isFocused());

    second->appendText("a long line that does not fit");
    EXPECT_GT(second->getTextVirtualOffset().x, 0);
    EXPECT_TRUE(second->isCursorInView());
    // A cursor one pixel past the right edge scrolls by that pixel.
    const int scrolled = second->getTextVirtualOffset().x;
    second->setTextVirtualOffset(Point(scrolled - 1, 0));
    press(second, Fw::KeyArrowLeft);
    EXPECT_EQ(second->getTextVirtualOffset().x, scrolled - 1) << "still in view";
    press(second, Fw::KeyArrowRight);
    EXPECT_EQ(second->getTextVirtualOffset().x, scrolled);

    press(second, Fw::KeyHome);
    EXPECT_EQ(second->getTextVirtualOffset().x, 0);
    // The cursor's x is the glyph's pen position, its box starts at the glyph offset from there.
    const int glyphOffset = g_fonts.getFont("DejaVuSans_12")->getGlyphsOffset()[static_cast<uint8_t>(second->getText()[2])].x;
    const int thirdGlyphX = second->getGlyphScreenRects()[2].left() - second->getPaddingRect().left() - glyphOffset;
    // Scrolled away from the cursor without moving it: out of view, so not drawn.
    second->setTextVirtualOffset(Point(scrolled, 0));
    EXPECT_FALSE(second->isCursorInView());
    // A cursor left of the visible part scrolls it back to the cursor's glyph.
    second->setCursorPos(2);
    EXPECT_EQ(second->getTextVirtualOffset().x, thirdGlyphX);
    second->setText("short");
    EXPECT_EQ(second->getTextVirtualOffset().x, 0);
}

TEST_F(TextEditTest, CursorBlinksAndPlaceholderDraws)
{
    auto e = edit("abc");
    e->focus();
    ASSERT_TRUE(e->isActive());
    const auto cursorRects = [&] {
        int count = 0;
        for (const auto& object : record(e))
            count += object.state.texture == nullptr;
        return count;
    };
    // Each recording holds until the blink's next change and no longer: nothing is recorded in between.
    const auto stillUntil = [](int64_t change) {
        EXPECT_TRUE(foreground()->isStill(change - 1));
        EXPECT_FALSE(foreground()->isStill(change));
    };
    e->blinkCursor();
    const int64_t start = g_clock.millis();
    const int shown = cursorRects();
    EXPECT_GE(shown, 1);
    stillUntil(start + 334);
    g_clock.setMillis(start + 333);
    EXPECT_EQ(cursorRects(), shown) << "shown up to 333";
    stillUntil(start + 334);
    g_clock.setMillis(start + 334);
    EXPECT_EQ(cursorRects(), shown - 1);
    stillUntil(start + 666);
    g_clock.setMillis(start + 666);
    EXPECT_EQ(cursorRects(), shown - 1) << "at 666 the blink restarts without drawing";
    EXPECT_FALSE(foreground()->isStill(start + 666)) << "the restarted blink shows at the next look";
    EXPECT_EQ(cursorRects(), shown);
    stillUntil(start + 666 + 334);
    // A horizontal move shows a hidden cursor at once.
    g_clock.setMillis(start + 666 + 400);
    EXPECT_EQ(cursorRects(), shown - 1);
    e->moveCursorHorizontally(false);
    EXPECT_EQ(cursorRects(), shown);

    // Inside a selection the cursor takes the selection colour.
    e->setSelectionColor(Color(9, 8, 7));
    e->setSelection(0, 3);
    e->blinkCursor();
    bool selectionCursor = false;
    for (const auto& object : record(e))
        selectionCursor |= object.state.texture == nullptr && object.state.color == Color(9, 8, 7);
    EXPECT_TRUE(selectionCursor);

    auto empty = edit();
    empty->setPlaceholder("type here");
    EXPECT_FALSE(record(empty).empty());
    empty->setPlaceholderColor(Color::alpha);
    EXPECT_TRUE(record(empty).empty()) << "a transparent placeholder draws nothing";
    empty->setPlaceholderColor(Color::white);
    empty->setPlaceholder("");
    EXPECT_TRUE(record(empty).empty());
}

TEST_F(TextEditTest, StyleKeysAndTopAlignedMultilineText)
{
    const auto styled = [](const std::string& keys) {
        const auto widget = g_ui.loadUIFromString("UITextEdit\n  rect: 10 10 200 60\n" + keys, root());
        return std::dynamic_pointer_cast<UITextEdit>(widget);
    };
    const auto e = styled("  text: hello world\n  selection: 2 5\n  max-length: 20\n  editable: false\n"
                          "  multiline: true\n  text-align: center\n");
    ASSERT_TRUE(e);
    EXPECT_EQ(e->getCursorPos(), 11) << "the text key puts the cursor at the end";
    EXPECT_EQ(e->getSelection(), "llo");
    EXPECT_EQ(e->getMaxLength(), 20u);
    EXPECT_FALSE(e->isEditable());
    EXPECT_EQ(e->getTextAlign(), Fw::AlignTopCenter) << "multi-line text starts at the top, still centred across";

    // A later node's keys decide the selection: hiding the text clears it, and it stays cleared.
    auto hide = VOVANode::create("", true);
    hide->writeAt("text-hidden", "true");
    e->applyStyle(hide);
    EXPECT_FALSE(e->hasSelection());

    const auto single = styled("  text: abcdef\n  text-align: bottomright\n  font-scale: 2\n");
    EXPECT_EQ(single->getTextAlign(), Fw::AlignBottomRight) << "a single line keeps any vertical alignment";
    EXPECT_EQ(single->getFontScale(), 1.f) << "text edits draw their font unscaled";

    const auto placeholderLeft = [&styled](const std::string& align) {
        const auto objects = record(styled("  placeholder: hint\n  placeholder-align: " + align + "\n"));
        return objects.empty() ? -1 : bounds(*objects[0].coords).left();
    };
    EXPECT_GE(placeholderLeft("topleft"), 10);
    EXPECT_GT(placeholderLeft("topright"), placeholderLeft("topleft"));
}

TEST_F(TextEditTest, ScrollOffsetsClippedGlyphsAndColouredWrappedText)
{
    // A text exactly as large as the widget fits: a scroll offset goes back to 0 in both directions.
    const auto font = g_fonts.getFont("dejavu-mono-12");
    const Size box = font->calculateTextRectSize("abcd");
    auto exact = edit("abcd", Rect(10, 10, box.width(), box.height()), "dejavu-mono-12");
    exact->setTextVirtualOffset(Point(3, 2));
    EXPECT_EQ(exact->getTextVirtualOffset(), Point(0, 0));

    // Glyphs cut at the edges of the visible part are drawn one to one: the texture rect is cut with the screen rect.
    // Scrolled by 3, the widget ends one pixel into the fourth glyph.
    const Rect fourth = edit("abcdefgh", Rect(10, 10, 200, 20), "dejavu-mono-12")->getGlyphScreenRects().at(3);
    ASSERT_GE(fourth.width(), 2);
    auto narrow = edit("abcdefgh", Rect(10, 10, fourth.left() - 3 + 2 - 10, 20), "dejavu-mono-12");
    narrow->setTextVirtualOffset(Point(3, 0));
    const auto rects = narrow->getGlyphScreenRects();
    ASSERT_EQ(rects[0].left(), narrow->getPaddingRect().left()) << "the first glyph is cut on the left";
    ASSERT_EQ(rects[3].right(), narrow->getPaddingRect().right()) << "the fourth on the right";
    ASSERT_EQ(rects[3].width(), 2);
    int glyphQuads = 0;
    for (const auto& object : record(narrow)) {
        if (object.state.texture != font->getTexture())
            continue;
        const auto& v = object.coords->getVertices();
        const auto& t = object.coords->getTextureCoords();
        for (size_t i = 0; i + 12 <= v.size(); i += 12, ++glyphQuads) {
            EXPECT_FLOAT_EQ(v[i + 10] - v[i], t[i + 10] - t[i]) << "quad " << glyphQuads;
            EXPECT_FLOAT_EQ(v[i + 11] - v[i + 1], t[i + 11] - t[i + 1]) << "quad " << glyphQuads;
        }
    }
    EXPECT_GE(glyphQuads, 3);

    // Vertical scrolling measures against the whole widget height: paddings do not change the offset.
    const auto scrolledDown = [](int padding) {
        auto e = std::make_shared<UITextEdit>();
        root()->addChild(e);
        e->setRect(Rect(10, 10, 200, 40));
        e->setPadding(padding);
        e->setFont("dejavu-mono-12");
        e->setMultiline(true);
        e->appendText("1\n2\n3\n4\n5\n6");
        return e->getTextVirtualOffset().y;
    };
    EXPECT_GT(scrolledDown(0), 0);
    EXPECT_EQ(scrolledDown(5), scrolledDown(0));

    // Colours keep to their bytes when the wrap inserts a line feed: only "ccc" is in the plain colour.
    auto e = edit("", Rect(10, 10, 80, 100), "dejavu-mono-12");
    e->setMultiline(true);
    e->setTextWrap(true);
    e->setColor(Color::blue);
    e->setColoredText("{aaaa bbbb c, #ff0000}ccc");
    ASSERT_EQ(e->getDisplayedText(), "aaaa bbbb \ncccc");
    int plain = 0;
    for (const auto& object : record(e)) {
        if (object.state.texture == font->getTexture() && object.state.color == Color::blue)
            plain += static_cast<int>(object.coords->getVertices().size() / 12);
    }
    EXPECT_EQ(plain, 3);
}

TEST_F(TextEditTest, TextAreaUpdatesReportScrollsResizesAndTextBoxGrowth)
{
    auto e = edit("ab", Rect(10, 10, 100, 40), "dejavu-mono-12");
    e->setId("area");
    e->setAutoScroll(false);
    installRecorder();
    run(R"(
        area = g_ui.getRootWidget():getChildById('area')
        area.onTextAreaUpdate = function(self, offset, size, total)
          log[#log + 1] = offset.x .. ',' .. offset.y .. ' ' .. size.width .. 'x' .. size.height .. ' ' .. total.width .. 'x' .. total.height
        end
    )");
    e->setRect(Rect(10, 10, 120, 40));
    poll();
    EXPECT_EQ(takeLog(), "0,0 120x40 120x40");
    const std::string longText = "abcdefghijklmnopqrstuvwxyz";
    e->appendText(longText);
    const int wide = g_fonts.getFont("dejavu-mono-12")->calculateTextRectSize("ab" + longText).width();
    ASSERT_GT(wide, 120);
    EXPECT_EQ(takeLog(), fmt::format("0,0 120x40 {}x40", wide)) << "the text box outgrew the area";
    e->setAutoScroll(true);
    press(e, Fw::KeyArrowLeft);
    const int scrolled = e->getTextVirtualOffset().x;
    EXPECT_GT(scrolled, 0);
    press(e, Fw::KeyArrowLeft);
    EXPECT_EQ(takeLog(), fmt::format("{},0 120x40 {}x40", scrolled, wide)) << "once: the second move scrolls no more";

    // The layout that drawing runs after the font moved in the atlas stays silent, even when it finds a change.
    e->setPadding(5);
    AtlasRegion region;
    region.ready = true;
    Texture::setAtlasLinks(nullptr, [] { return int(Fw::ForegroundAtlas); });
    g_fonts.getFont("dejavu-mono-12")->getTexture()->setAtlasRegion(Fw::ForegroundAtlas, &region);
    record(e);
    g_fonts.getFont("dejavu-mono-12")->getTexture()->setAtlasRegion(Fw::ForegroundAtlas, nullptr);
    Texture::setAtlasLinks(nullptr, nullptr);
    EXPECT_EQ(e->getTextVirtualSize(), Size(110, 30)) << "laid out again";
    EXPECT_EQ(takeLog(), "");
}

TEST_F(TextEditTest, GlyphsStayOutOfTheImagesDrawOrder)
{
    writePng("pic.png", 4, 4);
    auto e = edit("ab", Rect(10, 10, 100, 20), "dejavu-mono-12");
    e->setImageSource("/pic");
    e->setImageDrawOrder(1);
    const auto objects = record(e);
    ASSERT_GE(objects.size(), 2u);
    EXPECT_EQ(objects.front().state.texture, g_fonts.getFont("dejavu-mono-12")->getTexture());
    EXPECT_EQ(objects.back().state.texture, e->getImageTexture()) << "the image's order list comes after the first";
}

TEST_F(TextEditTest, TheTextAreaLeansOnTheAlignedEdges)
{
    const Size box = g_fonts.getFont("DejaVuSans_12")->calculateTextRectSize("Hi");
    const Point room(120 - box.width(), 40 - box.height());
    const auto firstGlyph = [&](Fw::AlignmentFlag align) {
        auto e = edit("", Rect(20, 30, 120, 40));
        e->setTextAlign(align);
        e->setText("Hi");
        const Rect glyph = e->getGlyphScreenRects().at(0);
        e->destroy();
        return glyph.topLeft();
    };
    const Point topLeft = firstGlyph(Fw::AlignTopLeft);
    EXPECT_EQ(firstGlyph(Fw::AlignTopRight) - topLeft, Point(room.x, 0));
    EXPECT_EQ(firstGlyph(Fw::AlignBottomLeft) - topLeft, Point(0, room.y));
    EXPECT_EQ(firstGlyph(Fw::AlignCenter) - topLeft, Point(room.x / 2, room.y / 2));
}

TEST_F(TextEditTest, FocusReasonsSelectionEndsAndLineKeys)
{
    auto e = edit("hello");
    auto other = edit("x");
    other->focus();
    e->setCursorPos(1);
    root()->focusChild(e, Fw::MouseFocusReason);
    EXPECT_EQ(e->getCursorPos(), 1) << "a click keeps the cursor";
    root()->focusChild(other, Fw::KeyboardFocusReason);
    root()->focusChild(e, Fw::KeyboardFocusReason);
    EXPECT_EQ(e->getCursorPos(), 5) << "the keyboard puts it at the end";

    // -1 as the larger end is the text length; losing the focus drops the selection.
    e->setSelection(-1, -1);
    EXPECT_EQ(e->getSelection(), "hello");
    root()->focusChild(other, Fw::KeyboardFocusReason);
    EXPECT_FALSE(e->hasSelection());

    // A click into a nested edit focuses the whole chain up to the root.
    const auto panel = makeChild(root());
    panel->setRect(Rect(0, 200, 300, 50));
    auto nested = std::make_shared<UITextEdit>();
    panel->addChild(nested);
    panel->focusChild(nested, Fw::MouseFocusReason);
    EXPECT_EQ(root()->getFocusedChild(), panel);

    // Tab clears the selection even when the focus stays.
    nested->setText("ab");
    nested->selectAll();
    EXPECT_TRUE(press(nested, Fw::KeyTab));
    EXPECT_FALSE(nested->hasSelection());

    // Home and End stop at the line's ends; Shift+Up selects what it passes.
    auto lines = edit("", Rect(10, 10, 200, 60), "dejavu-mono-12");
    lines->setMultiline(true);
    lines->setText("ab\ncd");
    lines->setCursorPos(1);
    press(lines, Fw::KeyEnd);
    EXPECT_EQ(lines->getCursorPos(), 2);
    lines->setCursorPos(4);
    press(lines, Fw::KeyHome);
    EXPECT_EQ(lines->getCursorPos(), 3);
    lines->setCursorPos(4);
    EXPECT_TRUE(press(lines, Fw::KeyArrowUp, Shift));
    EXPECT_EQ(lines->getCursorPos(), 1);
    EXPECT_EQ(lines->getSelectionStart(), 1);
    EXPECT_EQ(lines->getSelectionEnd(), 4);
}

TEST_F(TextEditTest, EmptyLinesAndLineFeedsInTheSelection)
{
    auto e = edit("", Rect(10, 10, 200, 100), "dejavu-mono-12");
    e->setMultiline(true);
    e->setText("ab\n\ncd");
    const auto font = g_fonts.getFont("dejavu-mono-12");
    const int lineStep = font->getGlyphHeight() + font->getGlyphSpacing().height();
    const auto rects = e->getGlyphScreenRects();
    // The empty line is a whole line tall, one line step below the first: a point low on it gives its start.
    EXPECT_EQ(e->getTextPos(Point(rects[0].left() + 1, rects[0].top() + lineStep + font->getGlyphHeight() - 3)), 3);
    EXPECT_EQ(rects[5].top() - rects[0].top(), 2 * lineStep);

    // Selected line feeds get a box a quarter of a glyph high in width, at the line end.
    e->setSelectionBackgroundColor(Color(1, 2, 3));
    e->setSelection(0, 4);
    std::vector<Rect> boxes;
    for (const auto& object : record(e)) {
        if (object.state.texture != nullptr || object.state.color != Color(1, 2, 3))
            continue;
        // Six vertices per rectangle; the first and the last are opposite corners.
        const auto& v = object.coords->getVertices();
        for (size_t i = 0; i + 12 <= v.size(); i += 12)
            boxes.push_back(Rect(Point(int(v[i]), int(v[i + 1])), Point(int(v[i + 10]) - 1, int(v[i + 11]) - 1)));
    }
    ASSERT_EQ(boxes.size(), 4u);
    const int cell = rects[1].left() - rects[0].left();
    EXPECT_EQ(boxes[1], Rect(rects[1].left(), rects[1].top(), cell, font->getGlyphHeight())) << "the glyph before a line feed";
    EXPECT_EQ(boxes[2], Rect(rects[1].left() + cell, rects[1].top(), font->getGlyphHeight() / 4, font->getGlyphHeight()));
    EXPECT_EQ(boxes[3], Rect(rects[0].left(), rects[0].top() + lineStep, font->getGlyphHeight() / 4, font->getGlyphHeight()))
        << "the empty line's feed, at its start";
}

} // namespace
