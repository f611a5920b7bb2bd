#include "html/htmlfixture.h"

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <set>

#include <fmt/format.h>

#include "html/htmlparser.h"
#include "markup/vovanode.h"
#include "runtime/stdext_string.h"
#include "support/testfiles.h"

namespace {

// The pages of the browser table, each behind the element defaults, by name.
std::vector<std::pair<std::string, std::string>> relayoutPages()
{
    const auto dir = std::filesystem::path(VANTOREL_TEST_DATA) / "html" / "browser";
    const std::string defaults = "<style>" + testsupport::readFile(dir / "defaults.css") + "</style>";
    std::vector<std::pair<std::string, std::string>> pages;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        if (entry.path().extension() == ".html")
            pages.emplace_back(entry.path().stem().string(), defaults + testsupport::readFile(entry.path()));
    }
    std::sort(pages.begin(), pages.end());
    return pages;
}

class HtmlRelayout : public HtmlTest
{
protected:
    // The boxes under the host as the layout decides them: each placed against its parent, a place on
    // an axis where the flow anchors a box nowhere (a block in an inline box of no justify-items)
    // left out, and only the sizes of hidden boxes, which no anchor places: such places are where the
    // box happened to be before.
    static Boxes laidOutBoxes(const UIWidgetPtr& host)
    {
        Boxes boxes = boxesUnder(host);
        const std::vector<UIWidgetPtr> widgets = widgetsUnder(host);
        for (size_t i = 0; i < boxes.size(); ++i) {
            const UIWidgetPtr& widget = widgets[i];
            const UIWidgetPtr parent = widget->getParent();
            Rect& rect = boxes[i].second;
            rect.translate(-parent->getRect().topLeft());
            const bool anchored = !parent->isOnHtml() || (parent->getDisplay() != DisplayType::Flex && parent->getDisplay() != DisplayType::InlineFlex);
            const auto none = [&widget](std::initializer_list<Fw::AnchorEdge> edges) {
                return std::all_of(edges.begin(), edges.end(), [&widget](Fw::AnchorEdge edge) { return widget->getAnchorType(edge) == Fw::AnchorNone; });
            };
            if (!widget->isVisible())
                rect.moveTo(0, 0);
            if (anchored && none({ Fw::AnchorLeft, Fw::AnchorRight, Fw::AnchorHorizontalCenter }))
                rect.moveTo(0, rect.top());
            if (anchored && none({ Fw::AnchorTop, Fw::AnchorBottom, Fw::AnchorVerticalCenter }))
                rect.moveTo(rect.left(), 0);
        }
        return boxes;
    }

    void SetUp() override
    {
        HtmlTest::SetUp();
        // Styles a class names, merged as the page's class attribute merges them.
        std::istringstream styles("qvpad < UIWidget\n  padding: 4\nqvwide < UIWidget\n  padding-left: 12\n"
                                  "qvmargin < UIWidget\n  margin-top: 6\n  margin-left: 8\n");
        g_ui.importStylesFromVOVA(VOVADocument::parse(styles, "relayout-test"));
    }

    // The rects of the page loaded into a host of its own, which is gone again afterwards.
    Boxes freshBoxes(const std::string& markup)
    {
        const UIWidgetPtr host = makeChild(root(), "fresh");
        host->setRect(Rect(0, 0, 640, 480));
        const uint32_t document = loadInto(host, markup, "fresh.html");
        Boxes boxes = laidOutBoxes(host);
        if (document)
            g_html.destroy(document);
        host->destroy();
        settle();
        return boxes;
    }
};

// A cell is a box of auto height: it holds text that wraps in it and a block taller than its row,
// its row and table hold it, the box after the table goes below; and so when its text changes, both ways.
TEST_F(HtmlRelayout, ACellHoldsWhatIsInIt)
{
    load(std::string(kDefaults) + R"(<html><table id=t style="width: 160px"><tr id=r><td id=a style='width: 60px'>one two three four</td>
<td id=b style='height: 10px'></td></tr></table><div id=after style="height: 5px"></div>
<table id=t2 style="width: 160px"><tr id=r2><td id=c><div id=cx style="width: 20px; height: 30px"></div></td><td id=d style='height: 10px'></td></tr></table>
<div id=after2 style="height: 5px"></div></html>)");
    const auto expectHeld = [this](int lines, const char* when) {
        const int height = 15 * lines;
        EXPECT_EQ(rectOf("a"), Rect(0, 0, 60, height)) << when;
        for (const char* box : { "r", "t" })
            EXPECT_EQ(rectOf(box), Rect(0, 0, 160, height)) << box << " " << when;
        EXPECT_EQ(rectOf("after").top(), height) << when;
        EXPECT_EQ(rectOf("c").height(), 30) << when;
        EXPECT_EQ(rectOf("t2"), Rect(0, height + 5, 160, 30)) << when;
        EXPECT_EQ(rectOf("after2").top(), height + 35) << when;
    };
    expectHeld(2, "loaded");
    const UIWidgetPtr text = byId("a")->getChildren().front();
    text->setText("one two one two one two");
    settle();
    expectHeld(3, "grown");
    text->setText("one");
    settle();
    expectHeld(1, "shrunk");
}

// A cell after a cell spanning two rows stands past it (the 150 pixels the declared 100 and 50 leave
// of the table go to both columns in proportion: 200 and 100); once the spanning cell is gone, it
// stands at the row's start, in a table of any width and height (in one 40 high the rows of 10 share
// the other 20: the second starts at 20).
TEST_F(HtmlRelayout, CellsMoveToTheRowStartWhenTheRowSpanningCellGoes)
{
    for (const auto& [size, secondRow] : { std::pair{ "width: 300px", 10 }, std::pair{ "width: 300px; height: 40px", 20 } }) {
        SCOPED_TRACE(size);
        const uint32_t document = load(std::string(kDefaults) + "<html><div id=wrap><table id=t style='" + size +
                                       R"('><tr id=r0><td id=a rowspan=2 style='width: 100px; height: 20px'></td><td id=b style='height: 10px'></td></tr>
<tr id=r1><td id=c style='width: 50px; height: 10px'></td></tr></table></div></html>)");
        EXPECT_EQ(rectOf("c").left(), 200);
        EXPECT_EQ(rectOf("wrap").height(), rectOf("t").height());
        EXPECT_EQ(byId("wrap")->remove("#a"), 1u);
        settle();
        EXPECT_EQ(rectOf("b").left(), 0);
        EXPECT_EQ(rectOf("c").left(), 0);
        EXPECT_EQ(rectOf("c").top(), secondRow);
        g_html.destroy(document);
        settle();
    }
}

// A table of its own height gives its rows of automatic height only what its rows of their own height
// leave (60 less 30; 100 less 30), never a share to those: the rows fill the table and what follows
// starts below it.
TEST_F(HtmlRelayout, ARowOfItsOwnHeightKeepsItInATableOfItsOwnHeight)
{
    for (const int table : { 60, 100 }) {
        SCOPED_TRACE(table);
        const uint32_t document = load(std::string(kDefaults) + "<html><table id=t style='width: 100px; height: " + std::to_string(table) +
                                       R"(px'><tr id=r1><td style='height: 10px'></td></tr>
<tr id=r2 style='height: 30px'><td style='height: 10px'></td></tr></table><div id=after style='height: 5px'></div></html>)");
        EXPECT_EQ(rectOf("t").height(), table);
        EXPECT_EQ(rectOf("r1").height(), table - 30);
        EXPECT_EQ(rectOf("r2").top(), rectOf("t").top() + table - 30);
        EXPECT_EQ(rectOf("r2").height(), 30);
        EXPECT_EQ(rectOf("after").top(), rectOf("t").top() + table);
        g_html.destroy(document);
        settle();
    }
}

// Text wraps at the width its box has now, also when a script sets a px width, wider or narrower.
TEST_F(HtmlRelayout, ABoxGivenAWidthWrapsItsTextAtIt)
{
    load(std::string(kDefaults) + R"(<html><div id=outer style="padding: 2px"><div id=box style="width: 100px">alpha beta gamma delta epsilon</div></div>
<div id=after style="height: 5px"></div></html>)");
    EXPECT_EQ(rectOf("box"), Rect(2, 2, 100, 45));
    byId("box")->setWidth("400px");
    settle();
    EXPECT_EQ(rectOf("box"), Rect(2, 2, 400, 15));
    EXPECT_EQ(rectOf("outer"), Rect(0, 0, 640, 19));
    EXPECT_EQ(rectOf("after").top(), 19);
    byId("box")->setWidth("100px");
    settle();
    EXPECT_EQ(rectOf("box"), Rect(2, 2, 100, 45));
    EXPECT_EQ(rectOf("after").top(), 49);
}

// A table sized by its columns widens for a percent column (100 px of content at 20 % asks for 500)
// as far as the box around it has room, through a box sized by what it holds, and never below what its
// columns hold; as the box's width changes, so does the table.
TEST_F(HtmlRelayout, PercentColumnsWidenATableOnlyAsFarAsItHasRoom)
{
    load(std::string(kDefaults) + R"(<html><div id=box style='width: 300px'><span id=wrap style='width: auto'><table id=t><tr id=r>
<td id=a style='width: 20%'><div id=ac style='width: 100px; height: 10px'></div></td><td id=b style='height: 10px'></td></tr></table></span></div></html>)");
    struct Case
    {
        const char* box;
        int table, a, b;
    };
    for (const Case& c : { Case{ "300px", 300, 100, 200 }, Case{ "60px", 100, 100, 0 }, Case{ "640px", 500, 100, 400 }, Case{ "300px", 300, 100, 200 } }) {
        SCOPED_TRACE(c.box);
        byId("box")->setWidth(c.box);
        settle();
        EXPECT_EQ(rectOf("t").width(), c.table);
        EXPECT_EQ(rectOf("wrap").width(), c.table);
        EXPECT_EQ(rectOf("a"), Rect(0, 0, c.a, 10));
        EXPECT_EQ(rectOf("b"), Rect(c.a, 0, c.b, 10));
    }
}

// The box sized by what it holds between the table and its room keeps its own paddings and margins inside
// that room: the table gets what they leave of the 300 (the percent column holds its 100 px of content).
TEST_F(HtmlRelayout, ATablesRoomLeavesOutTheSidesOfTheBoxesAroundIt)
{
    for (const auto& [sides, table, wrapLeft] : { std::tuple{ "padding: 0px 20px", 260, 0 }, std::tuple{ "margin-left: 50px", 250, 50 } }) {
        SCOPED_TRACE(sides);
        const uint32_t document = load(std::string(kDefaults) + "<html><div id=box style='width: 300px'><span id=wrap style='width: auto; " + sides +
                                       R"('><table id=t><tr><td id=a style='width: 20%'><div style='width: 100px; height: 10px'></div></td>
<td id=b style='height: 10px'></td></tr></table></span></div></html>)");
        EXPECT_EQ(rectOf("t").width(), table);
        EXPECT_EQ(rectOf("a").width(), 100);
        EXPECT_EQ(rectOf("b").width(), table - 100);
        EXPECT_EQ(rectOf("wrap").left(), wrapLeft);
        EXPECT_EQ(rectOf("wrap").right(), 299);
        g_html.destroy(document);
        settle();
    }
}

// A table in a cell of a table sized by its columns has the room the outer table's other columns leave
// it of the 300 px box. The inner table asks for 200 (100 px of content at 50 %, 20 px beside it) and
// takes what it has room for: beside a 150 px column 150 (its percent cell keeps its 100 of content, the
// other cell takes the other 50), on either side; beside a column of text as wide as it asks, with the
// text's width left; inside a box with 10 px paddings in the cell, 20 less. Two such tables side by side
// leave each other what the other one asks for at its widest: 100 each, which their 120 of content
// outgrows. In a cell of 150 px beside a 50 px column it has the cell's 150, not the 250 the other column
// leaves. The outer table holds its columns and stays within its box, and a second layout moves nothing.
TEST_F(HtmlRelayout, ATableInACellHasTheRoomTheOtherColumnsLeave)
{
    const std::string inner = "<table id=n><tr><td id=na style='width: 50%'><div style='width: 100px; height: 10px'></div></td>"
                              "<td id=nb><div style='width: 20px; height: 10px'></div></td></tr></table>";
    const std::string sideBySide = "<table id=m><tr><td id=ma style='width: 50%'><div style='width: 100px; height: 10px'></div></td>"
                                   "<td id=mb><div style='width: 20px; height: 10px'></div></td></tr></table>";
    struct Case
    {
        std::string row;
        int innerLeft, innerWidth, outerWidth;
    };
    const std::string px = "<td id=px style='width: 150px; height: 10px'></td>";
    const std::string shortText = "<td id=tx>one two</td>", longText = "<td id=tx>one two three four five six</td>";
    for (const Case& c : { Case{ "<td>" + inner + "</td>" + px, 0, 150, 300 }, Case{ px + "<td>" + inner + "</td>", 150, 150, 300 },
                           Case{ "<td><div style='padding: 0px 10px'>" + inner + "</div></td>" + px, 10, 130, 300 },
                           Case{ "<td>" + inner + "</td><td>" + sideBySide + "</td>", 0, 120, 240 }, Case{ "<td>" + inner + "</td>" + shortText, 0, 200, -1 },
                           Case{ "<td>" + inner + "</td>" + longText, 0, -1, 300 },
                           Case{ "<td style='width: 150px'>" + inner + "</td><td style='width: 50px; height: 10px'></td>", 0, 150, 200 } }) {
        SCOPED_TRACE(c.row);
        const uint32_t document = load(std::string(kDefaults) + "<html><div id=box style='width: 300px'><table id=t><tr>" + c.row + "</tr></table></div></html>");
        // A column of text asks for the text on one line.
        const int text = byId("tx") ? rectOf("tx").width() : 0;
        const int innerWidth = c.innerWidth >= 0 ? c.innerWidth : 300 - text;
        const int outerWidth = c.outerWidth >= 0 ? c.outerWidth : 200 + text;
        EXPECT_EQ(rectOf("n"), Rect(c.innerLeft, 0, innerWidth, 10));
        EXPECT_EQ(rectOf("na"), Rect(c.innerLeft, 0, 100, 10));
        EXPECT_EQ(rectOf("nb"), Rect(c.innerLeft + 100, 0, innerWidth - 100, 10));
        EXPECT_EQ(rectOf("t").width(), outerWidth);
        if (byId("m")) {
            EXPECT_EQ(rectOf("m"), Rect(120, 0, 120, 10));
            EXPECT_EQ(rectOf("mb"), Rect(220, 0, 20, 10));
        }
        if (byId("tx")) {
            EXPECT_EQ(rectOf("tx").left(), innerWidth);
        }
        g_html.destroy(document);
        settle();
    }
}

// As the other column's width changes at run time, the table in the cell takes the room it leaves now,
// as far as its 200 at most and its 120 of content at least.
TEST_F(HtmlRelayout, ATableInACellFollowsTheOtherColumn)
{
    load(std::string(kDefaults) + "<html><div style='width: 300px'><table id=t><tr><td><table id=n><tr><td style='width: 50%'>"
                                  "<div style='width: 100px; height: 10px'></div></td><td><div style='width: 20px; height: 10px'></div></td></tr></table></td>"
                                  "<td id=px style='width: 150px; height: 10px'></td></tr></table></div></html>");
    for (const auto& [px, inner] : { std::pair{ "50px", 200 }, std::pair{ "200px", 120 }, std::pair{ "150px", 150 } }) {
        SCOPED_TRACE(px);
        byId("px")->setWidth(px);
        settle();
        EXPECT_EQ(rectOf("n").width(), inner);
        EXPECT_EQ(rectOf("px").left(), inner);
        EXPECT_EQ(rectOf("t").width(), inner + rectOf("px").width());
    }
}

// Tables in flex boxes side by side in a table's cells: measuring one cell lays out the flex box in the
// other, and with it the table there, whose room measures the first cell again. Each inner table asks for
// 200 and has the 100 the other one leaves at its widest (its own 120 of content); the outer table holds
// both.
TEST_F(HtmlRelayout, TablesInFlexBoxesSideBySideInCellsLeaveEachOtherRoom)
{
    std::string cells;
    for (const char* id : { "n", "m" }) {
        cells += std::string("<td><div style='display: flex'><table id=") + id + "><tr><td style='width: 50%'><div style='width: 100px; height: 10px'></div></td>"
                 "<td><div style='width: 20px; height: 10px'></div></td></tr></table></div></td>";
    }
    load(std::string(kDefaults) + "<html><div style='width: 300px'><table id=t><tr>" + cells + "</tr></table></div></html>");
    EXPECT_EQ(rectOf("n"), Rect(0, 0, 120, 10));
    EXPECT_EQ(rectOf("m"), Rect(120, 0, 120, 10));
    EXPECT_EQ(rectOf("t"), Rect(0, 0, 240, 10));
}

// A percent cell of a table sized by its columns asks for its text on one line, also once a script
// gives it a longer text: the table widens for it (50 % of the table: the table twice the cell),
// where the width the text wrapped at before would keep the cell at its old width.
TEST_F(HtmlRelayout, APercentCellAsksForItsTextOnOneLine)
{
    load(std::string(kDefaults) + R"(<html><table id=t><tr><td id=a style='width: 50%'>one</td><td id=b style='height: 10px'></td></tr></table></html>)");
    const int narrow = rectOf("a").width();
    byId("a")->getChildren().front()->setText("one two three four");
    settle();
    EXPECT_GT(rectOf("a").width(), 2 * narrow);
    EXPECT_EQ(rectOf("a").height(), 15);
    EXPECT_EQ(rectOf("t").width(), 2 * rectOf("a").width());
    EXPECT_EQ(rectOf("b"), Rect(rectOf("a").width(), 0, rectOf("a").width(), 10));
}

// A percent cell of a table of fixed width is as wide as its percent, and never narrower than its
// content (a 100 px block): the other column takes what is left of the 200.
TEST_F(HtmlRelayout, APercentCellOfAFixedTableHoldsItsContent)
{
    for (const auto& [percent, a] : { std::pair{ "20%", 100 }, std::pair{ "60%", 120 } }) {
        SCOPED_TRACE(percent);
        const uint32_t document = load(std::string(kDefaults) + "<html><table id=t style='width: 200px'><tr><td id=a style='width: " + percent +
                                       R"('><div style='width: 100px; height: 10px'></div></td><td id=b style='height: 10px'></td></tr></table></html>)");
        EXPECT_EQ(rectOf("t").width(), 200);
        EXPECT_EQ(rectOf("a"), Rect(0, 0, a, 10));
        EXPECT_EQ(rectOf("b"), Rect(a, 0, 200 - a, 10));
        g_html.destroy(document);
        settle();
    }
}

// A box of percent height in a stretched flex item of automatic height: the item is as high as the
// content of its boxes (30 and 45), the box half of that, and laying the page out again grows nothing.
TEST_F(HtmlRelayout, APercentHeightInABoxOfContentHeightGrowsNothing)
{
    load(std::string(kDefaults) + R"(<html><div id=f style='display: flex; flex-direction: column; width: 300px'><div id=i>
<div id=p style='height: 50%'><div style='height: 30px'></div></div><div style='height: 45px'></div></div></div></html>)");
    EXPECT_EQ(rectOf("i"), Rect(0, 0, 300, 75));
    EXPECT_EQ(rectOf("p"), Rect(0, 0, 300, 38));
    EXPECT_EQ(rectOf("f").height(), 75);
}

// A px width holds whatever display the box takes afterwards: a block beside a left float stretches
// to its parent's right side, and made an inline-block it is as wide as declared again, and so is
// the block in it that takes its width.
TEST_F(HtmlRelayout, APxWidthHoldsWhenTheDisplayChanges)
{
    load(std::string(kDefaults) + R"(<html><div id=box style='width: 300px; height: 200px'><div id=l style='float: left; width: 50px; height: 50px'></div>
<div id=c style='clear: both; height: 10px'><div id=in style='height: 20px'></div></div></div></html>)");
    byId("c")->setWidth("60px");
    settle();
    EXPECT_EQ(rectOf("c"), Rect(50, 50, 250, 10));
    const auto style = VOVANode::create();
    style->addChild(VOVANode::create("display", "inline-block"));
    byId("c")->mergeStyle(style);
    settle();
    EXPECT_EQ(rectOf("c").width(), 60);
    EXPECT_EQ(rectOf("in").width(), 60);
}

// A flex item of automatic width in a column container stretches across it (align-items defaults to
// stretch), with text or a block in it, at load and once content is put into an empty item.
TEST_F(HtmlRelayout, AColumnFlexItemStretchesAcrossItsContainerWhateverItHolds)
{
    load(std::string(kDefaults) + R"(<html><div id=f style='display: flex; flex-direction: column; width: 300px; height: 80px'>
<div id=a>one two fox</div><div id=b style='height: 20px'><div id=bc>one two fox</div></div></div></html>)");
    EXPECT_EQ(rectOf("a"), Rect(0, 0, 300, 15));
    EXPECT_EQ(rectOf("b"), Rect(0, 15, 300, 20));
    byId("f")->insert(3, "<div id=e style='height: 10px'></div>");
    settle();
    EXPECT_EQ(rectOf("e"), Rect(0, 35, 300, 10));
    byId("e")->insert(1, "<div id=ec>one two fox</div>");
    settle();
    EXPECT_EQ(rectOf("e"), Rect(0, 35, 300, 10));
    EXPECT_EQ(rectOf("ec").width(), 300);
}

// The margins of an absolutely positioned box are its offsets: a margin a class gives it later (as
// one given at load) leaves it where its offsets put it. A margin setter given the margin a box has
// already lays nothing out again: no flush follows it.
TEST_F(HtmlRelayout, MarginsMoveNoAbsoluteBoxAndAnUnchangedMarginLaysNothingOut)
{
    load(std::string(kDefaults) + R"(<html><div id=box style='position: relative; width: 200px; height: 100px'>
<div id=abs style='position: absolute; left: 20px; top: 15px; width: 30px; height: 30px'></div></div>
<div id=flow style='margin-left: 7px; height: 10px'></div></html>)");
    byId("abs")->mergeStyle(g_ui.getStyle("qvmargin"));
    settle();
    EXPECT_EQ(rectOf("abs"), Rect(20, 15, 30, 30));
    const UIWidgetPtr flow = byId("flow");
    const std::vector<std::pair<const char*, std::function<void()>>> setters{
        { "left", [&] { flow->setMarginLeft(7); } },      { "top", [&] { flow->setMarginTop(0); } },
        { "right", [&] { flow->setMarginRight(0); } },    { "bottom", [&] { flow->setMarginBottom(0); } },
        { "vertical", [&] { flow->setMarginVertical(0); } }, { "absolute", [&] { byId("abs")->setMarginLeft(20); } },
    };
    for (const auto& [name, set] : setters) {
        const int flushes = UIWidget::sizeVersionCounter();
        set();
        settle();
        EXPECT_EQ(UIWidget::sizeVersionCounter(), flushes) << name;
    }
    EXPECT_EQ(rectOf("flow").topLeft(), Point(7, 100));
    EXPECT_EQ(rectOf("abs"), Rect(20, 15, 30, 30));
}

// A table set to a width of 0 at run time has no columns: its px cell of 30 is 30 wide again, and the
// cell after it stands where the 50 px content below the px cell ends, as in the same table loaded
// with the width, not over that content at 30.
TEST_F(HtmlRelayout, ACellAfterAPxCellOfATableOfNoWidthStandsPastItsColumn)
{
    load(std::string(kDefaults) + R"(<html><table id=t><tr><td id=a style='width: 30px; height: 10px'></td><td id=b style='height: 10px'></td></tr>
<tr><td id=c style='height: 10px'><div style='width: 50px; height: 10px'></div></td></tr></table></html>)");
    EXPECT_EQ(rectOf("b").left(), 50);
    byId("t")->setWidth("0px");
    settle();
    EXPECT_EQ(rectOf("a"), Rect(0, 0, 30, 10));
    EXPECT_EQ(rectOf("b"), Rect(50, 0, 0, 10));
    EXPECT_EQ(rectOf("c"), Rect(0, 10, 50, 10));
}

// A box widened at run time from 250 to 320 px rewraps its 100 px inline boxes: three on the first
// line at y 20, the fourth alone on the second at y 30, and the block after them below that line at
// 40, as the same page loaded at 320 px has it, not at 30 over the fourth box.
TEST_F(HtmlRelayout, ABlockAfterInlineBoxesStandsBelowTheirLinesWhenTheyRewrap)
{
    load(std::string(kDefaults) + R"(<style>span { width: 100px; height: 10px }</style><html><div id=p style="width: 250px; height: 200px">
<div id=a style="height: 20px"></div><span id=s1></span><span id=s2></span><span id=s3></span><span id=s4></span>
<div id=b style="height: 5px"></div></div></html>)");
    EXPECT_EQ(rectOf("b").top(), 40);
    byId("p")->setWidth("320px");
    settle();
    EXPECT_EQ(rectOf("s3"), Rect(200, 20, 100, 10));
    EXPECT_EQ(rectOf("s4"), Rect(0, 30, 100, 10));
    EXPECT_EQ(rectOf("b"), Rect(0, 40, 320, 5));
}

// A box placed by its offsets and moved into another containing block takes them of that block: 50 %
// of its 40 px height puts it 20 below its top.
TEST_F(HtmlRelayout, AnAbsoluteBoxMovedToAnotherContainingBlockTakesItsOffsetsOfIt)
{
    load(std::string(kDefaults) + R"(<html><div id=box style='position: relative; width: 200px; height: 100px'>
<div id=abs style='position: absolute; left: 10px; top: 50%; width: 50px; height: 5px'></div></div>
<div id=other style='position: relative; width: 100px; height: 40px'></div></html>)");
    EXPECT_EQ(rectOf("abs"), Rect(10, 50, 50, 5));
    byId("other")->addChild(byId("abs"));
    settle();
    EXPECT_EQ(rectOf("abs"), Rect(10, 120, 50, 5));
}

// A cell of px width 0 in a table whose other rows go is 0 wide again, as the same table loaded
// without them, not as wide as the column the removed cell of 10 px made.
TEST_F(HtmlRelayout, ACellOfPxWidthTakesItBackWhenTheTableLosesItsColumns)
{
    load(std::string(kDefaults) + R"(<html><table id=t><tr id=r0><td id=a style='width: 10px; height: 4px'></td></tr>
<tr id=r1><td id=c style='width: 0px; height: 4px'></td></tr></table></html>)");
    EXPECT_EQ(rectOf("c").width(), 10);
    byId("r0")->destroy();
    settle();
    EXPECT_EQ(rectOf("t").width(), 0);
    EXPECT_EQ(rectOf("c").width(), 0);
}

TEST_F(HtmlRelayout, LayingOutAnUnchangedPageAgainMovesNothing)
{
    for (const auto& [name, page] : relayoutPages()) {
        const uint32_t document = loadInto(m_host, page, name + ".html");
        EXPECT_EQ(movedBySecondLayout(m_host), "") << name;
        g_html.destroy(document);
        settle();
    }
}

// Pages changed at run time that lay out as the same page loaded fresh, each with the boxes that
// differed worked out by hand. Flex items stand where their container's layout puts them, also past its
// sides, whether the container's rect changed before that layout or after it; a container sized by its
// items is so also when none is left.
TEST_F(HtmlRelayout, ChangedFlexPagesLayOutAsTheSamePagesLoadedFresh)
{
    struct Case
    {
        const char* what;
        std::string page;
        std::function<void()> change;
        std::string changed;
        std::vector<std::pair<const char*, Rect>> expected;
    };
    // A flex container of the given style around the given items.
    const auto flex = [](const char* style, const char* items) { return fmt::format("<div id=flex style='display: flex; {}'>{}</div>", style, items); };
    const char* wrapping = "flex-wrap: wrap; column-gap: 10px; row-gap: 5px; align-content: flex-start";
    const char* twoItems = "<div id=i0 style='width: 100px; height: 20px'></div><div id=i1 style='width: 100px; height: 20px'></div>";
    const std::vector<Case> cases{
        // A wrapping container 0 wide lays out its line in the host's 640: both items on one line.
        { "a wrapping container made 0 wide",
          flex(fmt::format("{}; width: 300px; height: 80px", wrapping).c_str(), twoItems),
          [this] { byId("flex")->setWidth("0px"); },
          flex(fmt::format("{}; width: 0px; height: 80px", wrapping).c_str(), twoItems),
          { { "flex", Rect(0, 0, 0, 80) }, { "i0", Rect(0, 0, 100, 20) }, { "i1", Rect(110, 0, 100, 20) } } },
        // The second line starts below the first and the gap, past the container's 50.
        { "an item widened onto a line past the container's height",
          flex(fmt::format("{}; width: 300px; height: 50px", wrapping).c_str(),
               "<div id=i0 style='width: 200px; height: 30px'></div><div id=i1 style='width: 50px; height: 30px'></div>"),
          [this] { byId("i1")->setWidth("200px"); },
          flex(fmt::format("{}; width: 300px; height: 50px", wrapping).c_str(),
               "<div id=i0 style='width: 200px; height: 30px'></div><div id=i1 style='width: 200px; height: 30px'></div>"),
          { { "i0", Rect(0, 0, 200, 30) }, { "i1", Rect(0, 35, 200, 30) } } },
        // An item that does not shrink stands past its margins in a container 0 wide.
        { "margins given to an item of a container made 0 wide",
          flex("width: 300px; height: 50px", "<div id=i0 style='width: 50px; height: 20px; flex-shrink: 0'></div>"),
          [this] {
              byId("i0")->mergeStyle(g_ui.getStyle("qvmargin"));
              byId("flex")->setWidth("0px");
          },
          flex("width: 0px; height: 50px", "<div id=i0 class=qvmargin style='width: 50px; height: 20px; flex-shrink: 0'></div>"),
          { { "i0", Rect(8, 6, 50, 20) } } },
        // A container sized by its content whose items all went is as small as one without them:
        // a row 0 high, a column 0 high, and the box after it moves up.
        { "the only item of a row removed",
          flex("width: 200px", "<div id=i0 style='width: 50px; height: 30px'></div>") + "<div id=after style='height: 10px'></div>",
          [this] { byId("i0")->destroy(); }, flex("width: 200px", "") + "<div id=after style='height: 10px'></div>",
          { { "flex", Rect(0, 0, 200, 0) }, { "after", Rect(0, 0, 640, 10) } } },
        { "the only item of a column hidden",
          flex("flex-direction: column; width: 100px", "<div id=i0 style='height: 40px'></div>") + "<div id=after style='height: 10px'></div>",
          [this] {
              const auto style = VOVANode::create();
              style->addChild(VOVANode::create("display", "none"));
              byId("i0")->mergeStyle(style);
          },
          flex("flex-direction: column; width: 100px", "<div id=i0 style='display: none; height: 40px'></div>") + "<div id=after style='height: 10px'></div>",
          { { "flex", Rect(0, 0, 100, 0) }, { "after", Rect(0, 0, 640, 10) } } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto page = [](const std::string& body) { return fmt::format("{}<html>{}</html>", kDefaults, body); };
        const uint32_t document = load(page(c.page));
        c.change();
        settle();
        for (const auto& [id, rect] : c.expected)
            EXPECT_EQ(rectOf(id), rect) << id << " as changed";
        EXPECT_EQ(differences(freshBoxes(page(c.changed)), laidOutBoxes(m_host)), "");
        g_html.destroy(document);
        settle();
        const uint32_t fresh = load(page(c.changed));
        for (const auto& [id, rect] : c.expected)
            EXPECT_EQ(rectOf(id), rect) << id << " loaded fresh";
        g_html.destroy(fresh);
        settle();
    }
}

// Random changes a script makes to a page, applied to the page's widgets and, apart from them, to its
// markup: after each change the widgets stand where the changed markup, loaded fresh, puts them.
// Where a rule of the layout makes the two differ, the change is not made or the difference not
// compared, each with its rule beside it: a percent height against a parent whose height follows its
// content, a fragment with nodes below its top under a box that hands values down, a block in a
// paragraph, an id that is a hook word; the places of hidden boxes and of boxes no anchor places on
// an axis (laidOutBoxes).
class PageChanges
{
public:
    PageChanges(uint32_t seed, const std::string& page, const UIWidgetPtr& host) : m_random(seed), m_host(host)
    {
        m_model = parseHtml(page);
        // Every element gets an id: the changes find its widget by it. An id that is a hook word of the
        // anchors ("next" is the sibling after a box) would name another box once boxes move.
        for (const auto& element : elements()) {
            const std::string id = element->getAttr("id");
            if (id.empty() || id == "next" || id == "parent" || id == "none")
                element->setAttr("id", newId());
        }
    }

    std::string markup() const { return m_model->toString(true); }
    const std::vector<std::string>& log() const { return m_log; }

    // One change, picked at random among those the page allows; false when it allows none.
    bool step()
    {
        for (int attempt = 0; attempt < 20; ++attempt) {
            switch (pick(8)) {
                case 0: if (setText()) return true; break;
                case 1: if (insert()) return true; break;
                case 2: if (remove()) return true; break;
                case 3: if (move()) return true; break;
                case 4: if (addClass()) return true; break;
                case 5: if (setDisplay()) return true; break;
                case 6: if (moveInto()) return true; break;
                default: if (setLength()) return true; break;
            }
        }
        return false;
    }

private:
    size_t pick(size_t n) { return n == 0 ? 0 : m_random() % n; }
    template<typename T>
    const T& pickOf(const std::vector<T>& items) { return items[pick(items.size())]; }

    static bool makesWidget(const HtmlNode& node)
    {
        static const std::set<std::string> kNoWidget{ "root", "html", "head", "style", "script", "link", "title", "meta" };
        return node.isElement() ? !kNoWidget.contains(node.tag) : node.type == HtmlNodeType::Text;
    }

    // The elements that have widgets, in document order.
    std::vector<HtmlNodePtr> elements() const
    {
        std::vector<HtmlNodePtr> out;
        std::vector<HtmlNodePtr> stack{ m_model };
        while (!stack.empty()) {
            const HtmlNodePtr node = stack.back();
            stack.pop_back();
            if (node->isElement() && makesWidget(*node))
                out.push_back(node);
            stack.insert(stack.end(), node->children.rbegin(), node->children.rend());
        }
        return out;
    }

    UIWidgetPtr widgetOf(const HtmlNodePtr& element) const { return m_host->recursiveGetChildById(element->getAttr("id")); }
    static bool isTopLevel(const HtmlNodePtr& element) { return !makesWidget(*element->getParent()); }
    // The node's place among its parent's children that have widgets.
    static size_t widgetIndex(const HtmlNodePtr& node)
    {
        size_t index = 0;
        for (const auto& sibling : node->getParent()->children) {
            if (sibling == node)
                break;
            index += makesWidget(*sibling) ? 1 : 0;
        }
        return index;
    }
    static size_t widgetChildren(const HtmlNodePtr& element)
    {
        return static_cast<size_t>(std::count_if(element->children.begin(), element->children.end(),
                                                 [](const HtmlNodePtr& child) { return makesWidget(*child); }));
    }
    // Where among the element's children a node goes to stand at the given place among those with widgets:
    // after `widgetPlace` of them.
    static size_t childIndexForWidgetPlace(const HtmlNodePtr& element, size_t widgetPlace)
    {
        size_t at = 0;
        for (size_t seen = 0; at < element->children.size() && seen < widgetPlace; ++at)
            seen += makesWidget(*element->children[at]) ? 1 : 0;
        return at;
    }

    std::string words()
    {
        static const std::vector<std::string> kWords{ "one", "two", "three", "four", "quick", "brown", "fox", "a", "jumps", "over" };
        std::string text = pickOf(kWords);
        for (size_t n = pick(9); n > 0; --n)
            text += " " + pickOf(kWords);
        return text;
    }

    std::string newId() { return fmt::format("q{}", ++m_lastId); }

    bool setText()
    {
        std::vector<HtmlNodePtr> texts;
        for (const auto& element : elements()) {
            for (const auto& child : element->children) {
                if (child->type == HtmlNodeType::Text && !child->interpolated)
                    texts.push_back(child);
            }
        }
        if (texts.empty())
            return false;
        const HtmlNodePtr text = pickOf(texts);
        const UIWidgetPtr parent = widgetOf(text->getParent());
        const size_t index = widgetIndex(text);
        if (!parent || index >= parent->children().size())
            return false;
        const std::string content = words();
        parent->getChildren()[index]->setText(content);
        text->text = content;
        m_log.push_back("text " + text->getParent()->getAttr("id") + "[" + std::to_string(index) + "] '" + content + "'");
        return true;
    }

    std::string cell()
    {
        static const std::vector<std::string> kSpans{ "", "", " colspan=2", " rowspan=2" };
        static const std::vector<std::string> kStyles{ "", "", " style='width: 30px'", " style='height: 20px'", " style='width: 20%'",
                                                       " style='width: 40px; height: 10px'" };
        const std::string id = newId();
        std::string content;
        switch (pick(3)) {
            case 0: content = words(); break;
            case 1: content = "<div id=" + newId() + " style='height: 30px'></div>"; break;
            default: break;
        }
        return "<td id=" + id + pickOf(kSpans) + pickOf(kStyles) + ">" + content + "</td>";
    }

    std::string fragmentFor(const std::string& tag)
    {
        if (tag == "tr")
            return cell();
        if (tag == "table" || tag == "tbody" || tag == "thead" || tag == "tfoot") {
            std::string row = "<tr id=" + newId() + ">";
            for (size_t n = 1 + pick(3); n > 0; --n)
                row += cell();
            return row + "</tr>";
        }
        // A block inside a paragraph would end it where the page is read again.
        const size_t kinds = tag == "p" ? 1 : 4;
        switch (kinds == 1 ? 2 : pick(kinds)) {
            case 0: return "<div id=" + newId() + " style='height: " + std::to_string(5 * (1 + pick(6))) + "px'></div>";
            case 1: return "<div id=" + newId() + ">" + words() + "</div>";
            case 2: return flatFragment();
            default: {
                const std::string table = "<table id=" + newId() + "><tr id=" + newId() + ">" + cell() + cell() + "</tr>";
                return table + "<tr id=" + newId() + ">" + cell() + "</tr></table>";
            }
        }
    }

    std::string flatFragment()
    {
        return "<span id=" + newId() + " style='width: " + std::to_string(10 * (1 + pick(12))) + "px; height: " +
               std::to_string(5 * (1 + pick(4))) + "px'></span>";
    }

    bool insert()
    {
        std::vector<HtmlNodePtr> containers;
        for (const auto& element : elements()) {
            if (element->tag != "img" && element->tag != "input")
                containers.push_back(element);
        }
        if (containers.empty())
            return false;
        const HtmlNodePtr container = pickOf(containers);
        const UIWidgetPtr widget = widgetOf(container);
        if (!widget)
            return false;
        const size_t position = pick(widgetChildren(container) + 1);
        // Inherited values reach the top nodes of a fragment, not the nodes below them: below a box that
        // hands values down, a fragment is one element without content.
        const HtmlNodePtr& node = widget->getHtmlNode();
        const bool handsDown = node->styles && !node->styles->inheritable.empty();
        const std::string fragment = handsDown ? flatFragment() : fragmentFor(container->tag);
        widget->insert(static_cast<int32_t>(position) + 1, fragment);
        const HtmlNodePtr parsed = parseHtml(fragment);
        size_t at = childIndexForWidgetPlace(container, position);
        for (const auto& node : HtmlNodeList(parsed->children))
            container->insert(node, at++);
        m_log.push_back("insert into " + container->getAttr("id") + " at " + std::to_string(position) + ": " + fragment);
        return true;
    }

    bool remove()
    {
        std::vector<HtmlNodePtr> candidates;
        size_t topLevel = 0;
        for (const auto& element : elements())
            topLevel += isTopLevel(element) ? 1 : 0;
        for (const auto& element : elements()) {
            if (!isTopLevel(element) || topLevel > 1)
                candidates.push_back(element);
        }
        if (candidates.empty())
            return false;
        const HtmlNodePtr element = pickOf(candidates);
        const UIWidgetPtr widget = widgetOf(element);
        if (!widget)
            return false;
        widget->destroy();
        m_log.push_back("remove " + element->getAttr("id"));
        element->destroy();
        return true;
    }

    bool move()
    {
        std::vector<HtmlNodePtr> candidates;
        for (const auto& element : elements()) {
            if (!isTopLevel(element) && widgetChildren(element->getParent()) >= 2)
                candidates.push_back(element);
        }
        if (candidates.empty())
            return false;
        const HtmlNodePtr element = pickOf(candidates);
        const HtmlNodePtr parent = element->getParent();
        const UIWidgetPtr parentWidget = widgetOf(parent);
        const UIWidgetPtr widget = widgetOf(element);
        const size_t from = widgetIndex(element);
        size_t to = pick(widgetChildren(parent) - 1);
        to += to >= from ? 1 : 0;
        if (!parentWidget || !widget)
            return false;
        parentWidget->moveChildToIndex(widget, static_cast<int>(to) + 1);
        // The node goes where its widget went: before the node that now follows it, if any.
        parent->remove(element);
        parent->insert(element, childIndexForWidgetPlace(parent, to));
        m_log.push_back("move " + element->getAttr("id") + " to " + std::to_string(to));
        return true;
    }

    // Whether the page's node of an element (or of its parent only), or one of their ancestors,
    // hands inherited values down.
    bool inherits(const HtmlNodePtr& element, bool fromParent) const
    {
        const UIWidgetPtr widget = widgetOf(element);
        if (!widget)
            return true;
        const HtmlNodePtr& node = widget->getHtmlNode();
        for (HtmlNodePtr at = fromParent ? node->getParent() : node; at; at = at->getParent()) {
            if (at->styles && !at->styles->inheritable.empty())
                return true;
        }
        return false;
    }

    // An element put at the end of another box, as a script adds a page's widget to another widget:
    // no table part, nothing into a table, a row or what holds no content, no block into a paragraph
    // (read again, the page would end it there), and nowhere values are handed down (a moved box keeps
    // what it inherited).
    bool moveInto()
    {
        static const std::set<std::string> kTableParts{ "table", "tbody", "thead", "tfoot", "tr", "td", "th", "caption", "col", "colgroup" };
        static const std::set<std::string> kNoContent{ "table", "tbody", "thead", "tfoot", "tr", "img", "input" };
        std::vector<HtmlNodePtr> movable;
        for (const auto& element : elements()) {
            if (!kTableParts.contains(element->tag) && !inherits(element, true))
                movable.push_back(element);
        }
        if (movable.empty())
            return false;
        const HtmlNodePtr element = pickOf(movable);
        const bool block = element->tag != "span";
        std::vector<HtmlNodePtr> targets;
        for (const auto& target : elements()) {
            bool inside = false;
            for (HtmlNodePtr at = target; at && !inside; at = at->getParent())
                inside = at == element;
            if (!inside && target != element->getParent() && !kNoContent.contains(target->tag) && !(block && target->tag == "p") &&
                !inherits(target, false))
                targets.push_back(target);
        }
        if (targets.empty())
            return false;
        const HtmlNodePtr target = pickOf(targets);
        const UIWidgetPtr targetWidget = widgetOf(target);
        const UIWidgetPtr widget = widgetOf(element);
        if (!targetWidget || !widget)
            return false;
        targetWidget->addChild(widget);
        element->getParent()->remove(element);
        target->insert(element, target->children.size());
        m_log.push_back("move " + element->getAttr("id") + " into " + target->getAttr("id"));
        return true;
    }

    bool addClass()
    {
        const HtmlNodePtr element = pickOf(elements());
        static const std::vector<std::string> kClasses{ "qvpad", "qvwide", "qvmargin" };
        const std::string& name = pickOf(kClasses);
        const std::string classes = element->getAttr("class");
        const UIWidgetPtr widget = widgetOf(element);
        if (!widget || (" " + classes + " ").find(" " + name + " ") != std::string::npos)
            return false;
        widget->mergeStyle(g_ui.getStyle(name));
        element->setAttr("class", classes.empty() ? name : classes + " " + name);
        m_log.push_back("class " + element->getAttr("id") + " + " + name);
        return true;
    }

    // The declarations of the element's style attribute with one property set.
    static void setInlineStyle(HtmlNode& element, const std::string& property, const std::string& value)
    {
        std::string style;
        bool replaced = false;
        for (const auto& declaration : stdext::split(element.getAttr("style"), ";")) {
            const auto colon = declaration.find(':');
            if (colon == std::string::npos)
                continue;
            std::string name = declaration.substr(0, colon);
            stdext::trim(name);
            std::string current = declaration.substr(colon + 1);
            if (name == property) {
                current = value;
                replaced = true;
            }
            style += name + ": " + current + "; ";
        }
        if (!replaced)
            style += property + ": " + value + "; ";
        element.setAttr("style", style);
    }

    bool setDisplay()
    {
        std::vector<HtmlNodePtr> candidates;
        for (const auto& element : elements()) {
            if (element->tag == "div" || element->tag == "span" || element->tag == "p")
                candidates.push_back(element);
        }
        if (candidates.empty())
            return false;
        const HtmlNodePtr element = pickOf(candidates);
        const UIWidgetPtr widget = widgetOf(element);
        if (!widget)
            return false;
        static const std::vector<std::string> kDisplays{ "block", "inline-block", "none" };
        const std::string& display = pickOf(kDisplays);
        const auto style = VOVANode::create();
        style->addChild(VOVANode::create("display", display));
        widget->mergeStyle(style);
        setInlineStyle(*element, "display", display);
        m_log.push_back("display " + element->getAttr("id") + " " + display);
        return true;
    }

    bool setLength()
    {
        const HtmlNodePtr element = pickOf(elements());
        const UIWidgetPtr widget = widgetOf(element);
        if (!widget)
            return false;
        const bool width = pick(2) == 0;
        static const std::vector<std::string> kLengths{ "0px", "10px", "30px", "60px", "120px", "250px", "25%", "50%", "100%", "auto" };
        const std::string& length = pickOf(kLengths);
        // A percent of an inline box is never resolved; a percent height against a parent whose height
        // follows its content is resolved against that height as it stands when the size task runs,
        // so it depends on what ran before.
        if (length.ends_with("%") && widget->getDisplay() == DisplayType::Inline)
            return false;
        const DimensionState& parentHeight = widget->getParent()->getHeightState();
        const bool fixedParent = widget->getParent()->isOnHtml() && (parentHeight.unit == Unit::Px || parentHeight.unit == Unit::Em);
        if (!width && length.ends_with("%") && !fixedParent)
            return false;
        if (width)
            widget->setWidth(length);
        else
            widget->setHeight(length);
        setInlineStyle(*element, width ? "width" : "height", length);
        m_log.push_back(std::string(width ? "width " : "height ") + element->getAttr("id") + " " + length);
        return true;
    }

    std::mt19937 m_random;
    UIWidgetPtr m_host;
    HtmlNodePtr m_model;
    size_t m_lastId{ 0 };
    std::vector<std::string> m_log;
};

TEST_F(HtmlRelayout, AChangedPageLaysOutAsTheSamePageLoadedFresh)
{
    constexpr uint32_t kSeeds = 200;
    constexpr int kSteps = 6;
    // Differences a rule of the layout gives, by seed and the step that shows them, each with its
    // rule, and faults not mended yet; each seed's other steps still count, and a seed listed here
    // that stops differing fails the test, so that it leaves the list.
    const std::map<uint32_t, int> knownOpen{};
    const auto pages = relayoutPages();
    std::ostringstream faults;
    size_t failed = 0;
    std::set<uint32_t> stillOpen;
    for (uint32_t seed = 1; seed <= kSeeds; ++seed) {
        const auto& [name, page] = pages[seed % pages.size()];
        PageChanges changes(seed, page, m_host);
        const uint32_t document = loadInto(m_host, changes.markup(), name + ".html");
        for (int step = 1; step <= kSteps && changes.step(); ++step) {
            settle();
            const int flushes = UIWidget::sizeVersionCounter();
            settle();
            const bool settled = UIWidget::sizeVersionCounter() == flushes;
            std::string differ = differences(freshBoxes(changes.markup()), laidOutBoxes(m_host), 6);
            if (!settled)
                differ += "the layout keeps changing\n";
            if (differ.empty())
                continue;
            if (const auto known = knownOpen.find(seed); known != knownOpen.end() && known->second == step) {
                stillOpen.insert(seed);
                break;
            }
            ++failed;
            faults << "seed " << seed << " (" << name << "), step " << step << ":\n";
            for (const auto& change : changes.log())
                faults << "  " << change << "\n";
            faults << "loaded fresh, then as changed:\n" << differ << "\n";
            break;
        }
        if (document)
            g_html.destroy(document);
        settle();
    }
    EXPECT_EQ(failed, 0u) << faults.str();
    for (const auto& [seed, step] : knownOpen)
        EXPECT_TRUE(stillOpen.contains(seed)) << "seed " << seed << " no longer differs at step " << step << ": take it off the list";
}

} // namespace

