#include "html/htmlfixture.h"

#include <algorithm>
#include <tuple>

#include "html/htmlnode.h"

namespace {

class HtmlText : public HtmlTest
{
protected:
    // The widget of an element's first text node.
    UIWidgetPtr textOf(const std::string& id) const { return byId(id)->getChildren().front(); }

    static int lineCount(const std::string& text) { return 1 + static_cast<int>(std::count(text.begin(), text.end(), '\n')); }
};

// Each "white-space" value, inline or inherited, decides how the text's blanks and newlines are kept
// and whether it wraps; text written on an element itself follows the same rules.
TEST_F(HtmlText, WhiteSpaceShapesTheTextAndItsWrapping)
{
    const struct
    {
        const char* mode;
        const char* markup;
        const char* text;
        bool wrap;
    } cases[] = {
        { "normal", "x   y\n\n  z  ", "x y z", true },
        { "inherit-me", "\n\tx \r\n y\f", "x y", true },
        { "nowrap", " x  \n y ", "x y", false },
        { "pre", "\n\n  a   b\n  c ", "\n  a   b\n  c ", false },
        { "pre-wrap", "\r\n a  b ", " a  b ", true },
        { "pre-line", "\n a \n\n  b ", "a \n\n b", true },
    };
    std::string page = kDefaults + std::string("<html>");
    for (size_t i = 0; i < std::size(cases); ++i)
        page += "<div id=" + numbered("c", i) + " style=\"white-space: " + cases[i].mode + "\">" + cases[i].markup + "</div>";
    page += "<div id=outer style=\"white-space: pre\"><p id=inner>\n a  b</p></div></html>";
    load(page);
    for (size_t i = 0; i < std::size(cases); ++i) {
        const auto text = textOf(numbered("c", i));
        EXPECT_EQ(text->getText(), cases[i].text) << cases[i].mode;
        EXPECT_EQ(text->isTextWrap(), cases[i].wrap) << cases[i].mode;
    }
    EXPECT_EQ(textOf("inner")->getText(), " a  b");

    for (const auto& [mode, set, text, wrap] : { std::tuple{ "normal", " a \n b ", "a b", true }, std::tuple{ "pre", "\n a", " a", false } }) {
        const auto div = byId("c0");
        div->getHtmlNode()->ensureStyles().inlineStyle["white-space"] = mode;
        div->setText(set);
        EXPECT_EQ(div->getText(), text) << mode;
        EXPECT_EQ(div->isTextWrap(), wrap) << mode;
        EXPECT_EQ(div->hasProp(PropTextHorizontalAutoResize), !wrap) << mode;
        EXPECT_EQ(div->hasProp(PropTextVerticalAutoResize), !wrap) << mode;
    }
}

// Indented markup reads as one line; a sentence wider than its box wraps inside it and the box, and
// the page around it, grow with its lines.
TEST_F(HtmlText, TextCollapsesAndWrapsToItsBox)
{
    load(std::string(kDefaults) + R"(<html><div id=page style="width: 400px"><div id=one style="width: 300px">Hello world</div>
<div id=indented style="width: 300px">
    Hello
    world
</div>
<div id=narrow style="width: 100px">The quick brown fox jumps over the lazy dog near the river.</div></div></html>)");
    const auto one = textOf("one");
    const auto indented = textOf("indented");
    EXPECT_EQ(indented->getText(), "Hello world");
    EXPECT_EQ(indented->getDrawText(), "Hello world");
    EXPECT_EQ(indented->getHeight(), one->getHeight());
    EXPECT_EQ(rectOf("indented").height(), rectOf("one").height());

    const auto narrow = textOf("narrow");
    EXPECT_EQ(narrow->getWidth(), 100);
    const int lines = lineCount(narrow->getDrawText());
    EXPECT_GE(lines, 3) << narrow->getDrawText();
    EXPECT_LE(narrow->getTextSize().width(), 100) << narrow->getDrawText();
    EXPECT_GT(narrow->getHeight(), (lines - 1) * one->getHeight());
    EXPECT_EQ(rectOf("narrow").height(), narrow->getHeight());
    EXPECT_EQ(rectOf("page").bottom(), rectOf("narrow").bottom());
    // The layout has settled: no flush runs any more.
    const int flushes = UIWidget::sizeVersionCounter();
    settle();
    EXPECT_EQ(UIWidget::sizeVersionCounter(), flushes);
}

// Boxes of auto height hold their wrapped text at every depth, the box after them below it, also
// once a box added to the page has measured them again.
TEST_F(HtmlText, EveryBoxAroundAWrappedTextHoldsItsLines)
{
    load(std::string(kDefaults) + R"(<html><div id=page style="width: 100px"><div id=o><div id=m><div id=i>aaaa bbbb cccc dddd</div></div></div>
<div id=after style="height: 5px"></div></div></html>)");
    const auto text = textOf("i");
    const auto check = [&](const char* when) {
        EXPECT_EQ(text->getWidth(), 100) << when;
        EXPECT_EQ(lineCount(text->getDrawText()), 2) << when << ": " << text->getDrawText();
        for (const char* box : { "i", "m", "o" })
            EXPECT_EQ(rectOf(box).height(), text->getHeight()) << box << " " << when;
        EXPECT_EQ(rectOf("after").top(), rectOf("o").bottom() + 1) << when;
    };
    check("loaded");
    byId("page")->append("<div id=late style='height: 5px'></div>");
    settle();
    check("after a box was added");
}

// A text node wraps with its parent's options; a widget's own text takes the defaults where its
// node declares nothing, whatever its widget style said.
TEST_F(HtmlText, TextNodesWrapWithTheirParentsOptions)
{
    std::istringstream styles("p < UIHTML\n  display: block\n  width: auto\n  height: auto\n  word-break: break-all\n  overflow-wrap: anywhere\n");
    g_ui.importStylesFromVOVA(VOVADocument::parse(styles, "html-text-test"));
    load(std::string(kDefaults) + R"(<html><div id=wb style="width: 100px; overflow-wrap: normal; hyphens: auto; word-break: break-all">Averyveryverylongwordwithoutspaces</div>
<div id=plain style="width: 100px; overflow-wrap: normal; hyphens: auto">Averyveryverylongwordwithoutspaces</div><p id=own></p><p id=declared style="word-break: keep-all"></p></html>)");
    EXPECT_EQ(textOf("wb")->getTextWrapOptions().wordBreak, WrapOptions::WordBreakAll);
    EXPECT_EQ(textOf("plain")->getTextWrapOptions().wordBreak, WrapOptions::WordBreakNormal);
    // Only a word broken where breaking is allowed shows the hyphen.
    EXPECT_NE(textOf("wb")->getDrawText().find("-\n"), std::string::npos) << textOf("wb")->getDrawText();
    EXPECT_EQ(textOf("plain")->getDrawText().find('-'), std::string::npos) << textOf("plain")->getDrawText();

    const auto own = byId("own");
    EXPECT_EQ(own->getTextWrapOptions().wordBreak, WrapOptions::WordBreakAll);
    own->setText("some text");
    EXPECT_EQ(own->getTextWrapOptions().wordBreak, WrapOptions::WordBreakNormal);
    EXPECT_EQ(own->getTextWrapOptions().overflowWrap, WrapOptions::OverflowWrapNormal);
    const auto declared = byId("declared");
    declared->setText("some text");
    EXPECT_EQ(declared->getTextWrapOptions().wordBreak, WrapOptions::WordBreakKeepAll);
    EXPECT_EQ(declared->getTextWrapOptions().overflowWrap, WrapOptions::OverflowWrapNormal);
}

} // namespace
