#include <fmt/format.h>
#include "html/htmlfixture.h"

#include "html/htmllayout.h"
#include "support/testfiles.h"

namespace {

using HtmlLayout = HtmlTest;

// Expected rects are those a browser gives the same boxes, except where the flow model differs on
// purpose (inline boxes align their tops, floats keep their row, clear breaks ties to the left).
TEST_F(HtmlLayout, BlocksSizeAgainstTheParentContentBoxAndStack)
{
    load(std::string(kDefaults) + R"(<style>.fixed { width: 300px; padding: 10px; height: 20px } .half { width: 50%; height: 10px }</style>
<html><div id=outer style="padding: 10px; height: 200px"><div id=fixed class=fixed></div><div id=half class=half></div><div id=rest style="height: 5px"></div><div id=third style="width: 33%; height: 5px"></div></div></html>)");
    EXPECT_EQ(rectOf("outer"), Rect(0, 0, 640, 220));
    EXPECT_EQ(rectOf("fixed"), Rect(10, 10, 320, 40));
    EXPECT_EQ(rectOf("half"), Rect(10, 50, 310, 10));
    EXPECT_EQ(rectOf("rest"), Rect(10, 60, 620, 5));
    // 33% of 620 rounds to the nearest pixel.
    EXPECT_EQ(rectOf("third"), Rect(10, 65, 205, 5));
}

TEST_F(HtmlLayout, InlineBlocksRunSideBySideAndWrap)
{
    load(std::string(kDefaults) + R"(<style>span { width: 100px }</style><html><div id=row style="width: 250px; height: 100px">
<span id=a style="height: 20px"></span><span id=b style="height: 30px"></span><span id=c style="height: 10px"></span>
<div id=d style="height: 5px"></div></div>
<div id=line style="width: 400px; height: 50px"><span id=e style="height: 20px"></span><span id=f style="height: 30px"></span><span id=g style="height: 10px"></span><div id=h style="height: 5px"></div></div></html>)");
    EXPECT_EQ(rectOf("a"), Rect(0, 0, 100, 20));
    EXPECT_EQ(rectOf("b"), Rect(100, 0, 100, 30));
    EXPECT_EQ(rectOf("c"), Rect(0, 30, 100, 10));
    EXPECT_EQ(rectOf("d").top(), 40);
    // A block after a line goes under its tallest widget.
    const int top = rectOf("line").top();
    EXPECT_EQ(top, 100);
    EXPECT_EQ(rectOf("g"), Rect(200, top, 100, 10));
    EXPECT_EQ(rectOf("h"), Rect(0, top + 30, 400, 5));
}

TEST_F(HtmlLayout, FloatsAndClears)
{
    load(std::string(kDefaults) + R"(<html><div id=box style="width: 300px; height: 200px">
<div id=l style="float: left; width: 100px; height: 50px"></div><div id=r style="float: right; width: 80px; height: 100px"></div>
<div id=b style="height: 10px"></div><div id=c style="clear: both; height: 10px"></div>
<div id=l2 style="float: left; width: 20px; height: 5px"></div><div id=r2 style="float: right; width: 20px; height: 5px"></div></div></html>)");
    EXPECT_EQ(rectOf("l"), Rect(0, 0, 100, 50));
    EXPECT_EQ(rectOf("r"), Rect(220, 0, 80, 100));
    // A block after a left float spans from the float to the parent's right edge.
    EXPECT_EQ(rectOf("b"), Rect(100, 0, 200, 10));
    EXPECT_EQ(rectOf("c"), Rect(0, 100, 300, 10));
    // The second left float sits at the right of the first, with its top.
    EXPECT_EQ(rectOf("l2"), Rect(100, 0, 20, 5));
    EXPECT_EQ(rectOf("r2"), Rect(200, 0, 20, 5));
}

// Floats side by side each stand their own top margin below the parent's top; a line that starts
// after a block keeps the top margin of its inline box; a centred run counts the margins between its
// boxes.
TEST_F(HtmlLayout, MarginsOfFloatsLineStartsAndCentredRuns)
{
    load(std::string(kDefaults) + R"(<html><div id=box style="width: 300px; height: 100px">
<div id=f1 style="float: left; width: 50px; height: 20px; margin-top: 10px"></div><div id=f2 style="float: left; width: 50px; height: 20px; margin-top: 4px"></div></div>
<div style="height: 50px"><div id=blk style="height: 10px"></div><span id=s style="width: 20px; height: 10px; margin-top: 5px"></span></div>
<div style="height: 50px"><span id=host style="width: 300px; height: 40px; text-align: center"><span id=q1 style="width: 50px; height: 20px"></span>
<span id=q2 style="width: 70px; height: 20px; margin-left: 6px"></span></span></div></html>)");
    EXPECT_EQ(rectOf("f1"), Rect(0, 10, 50, 20));
    EXPECT_EQ(rectOf("f2"), Rect(50, 4, 50, 20));
    EXPECT_EQ(rectOf("s"), Rect(0, 115, 20, 10));
    // The run is 50 + 6 + 70 wide: it starts (300 - 126) / 2 from the host's left.
    EXPECT_EQ(rectOf("q1").left(), 87);
    EXPECT_EQ(rectOf("q2").left(), 143);
}

TEST_F(HtmlLayout, SiblingBlockMarginsCollapse)
{
    // Pairs of 20-pixel blocks, one pair after the other: the lower block's top as a browser has it.
    const struct
    {
        int bottom, top, expectedTop;
    } cases[] = {
        { 10, 20, 40 },  // both positive: the larger
        { 15, 15, 95 },
        { 0, 20, 155 },  // otherwise the sum
        { 10, -4, 201 },
    };
    std::string html = std::string(kDefaults) + "<html>";
    for (size_t i = 0; i < std::size(cases); ++i) {
        html += "<div id=a" + std::to_string(i) + " style='height: 20px; margin-bottom: " + std::to_string(cases[i].bottom) + "px'></div>";
        html += "<div id=b" + std::to_string(i) + " style='height: 20px; margin-top: " + std::to_string(cases[i].top) + "px'></div>";
    }
    load(html + "</html>");
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(rectOf(fmt::format("b{}", i)).top(), cases[i].expectedTop) << cases[i].bottom << " " << cases[i].top;
}

TEST_F(HtmlLayout, InlineBoxesKeepTheirMarginsAndTheLinesTopMargin)
{
    load(std::string(kDefaults) + R"(<html><div id=p style="width: 400px; height: 100px">
<span id=i1 style="width: 50px; height: 20px; margin-top: 5px; margin-right: 4px"></span><span id=i2 style="width: 50px; height: 20px; margin-top: 12px; margin-left: 3px"></span></div>
<div style="height: 50px"><span id=host style="width: 300px; height: 40px; text-align: center"><span id=r1 style="width: 50px; height: 20px"></span>
<span id=r2 style="width: 70px; height: 20px"></span></span></div></html>)");
    // The line's boxes share the largest top margin among them.
    EXPECT_EQ(rectOf("i1"), Rect(0, 12, 50, 20));
    EXPECT_EQ(rectOf("i2"), Rect(57, 12, 50, 20));
    // A centred run is centred as a whole.
    EXPECT_EQ(rectOf("host"), Rect(0, 100, 300, 40));
    EXPECT_EQ(rectOf("r1").left(), 90);
    EXPECT_EQ(rectOf("r2").left(), 140);
}

TEST_F(HtmlLayout, PositionedBoxesMoveByTheirOffsets)
{
    load(std::string(kDefaults) + R"(<html><div id=p style="padding: 10px; height: 200px">
<div id=first style="position: relative; top: 4px; left: 3px; height: 10px"></div>
<div id=a style="height: 20px"></div>
<div id=rel style="position: relative; top: 10px; left: 5px; height: 20px; width: 50px"></div>
<div id=after style="height: 20px"></div>
<div id=line style="height: 30px"><span id=s1 style="width: 50px; height: 20px"></span><span id=s2 style="position: relative; left: 7px; top: 3px; width: 50px; height: 20px"></span></div>
</div>
<div id=box style="position: relative; padding: 10px; width: 200px; height: 100px">
<div id=abs style="position: absolute; left: 20px; top: 15px; width: 30px; height: 30px"></div>
<div id=absr style="position: absolute; right: 20px; bottom: 15px; width: 30px; height: 30px"></div>
<div id=absv style="position: absolute; left: 0px; top: 10px; bottom: 20px; width: 30px"></div></div></html>)");
    EXPECT_EQ(rectOf("first").topLeft(), Point(13, 14));
    EXPECT_EQ(rectOf("a").topLeft(), Point(10, 20));
    EXPECT_EQ(rectOf("rel"), Rect(15, 50, 50, 20));
    // The flow goes on where the relative box would have been.
    EXPECT_EQ(rectOf("after").topLeft(), Point(10, 60));
    EXPECT_EQ(rectOf("s1").topLeft(), Point(10, 80));
    EXPECT_EQ(rectOf("s2").topLeft(), Point(67, 83));
    // Absolute offsets count from the containing block's padding edge, once.
    EXPECT_EQ(rectOf("box"), Rect(0, 220, 220, 120));
    EXPECT_EQ(rectOf("abs"), Rect(20, 235, 30, 30));
    EXPECT_EQ(rectOf("absr"), Rect(170, 295, 30, 30));
    // Top and bottom both set: the box spans between them.
    EXPECT_EQ(rectOf("absv"), Rect(0, 230, 30, 90));
}

// A relative offset in em is that many pixels, as every em length; one in percent is a share of the
// parent's size on its axis.
TEST_F(HtmlLayout, RelativeOffsetsInEmAndPercent)
{
    load(std::string(kDefaults) + R"(<html><div id=p style="width: 200px; height: 100px">
<div id=em style="position: relative; left: 6em; top: 2em; width: 20px; height: 10px"></div>
<div id=pct style="position: relative; left: 10%; top: 30%; width: 20px; height: 10px"></div>
<div id=after style="height: 10px"></div></div></html>)");
    EXPECT_EQ(rectOf("em"), Rect(6, 2, 20, 10));
    EXPECT_EQ(rectOf("pct"), Rect(20, 40, 20, 10));
    EXPECT_EQ(rectOf("after").top(), 20) << "the flow goes on where the boxes would have been";
}

TEST_F(HtmlLayout, InlineBoxesMoveByTheirLineHeight)
{
    load(std::string(kDefaults) + R"(<html><div id=p style="height: 100px">
<span id=tall style="width: 50px; height: 20px; line-height: 30px"></span><span id=next style="width: 50px; height: 20px"></span></div>
<div id=q style="height: 100px; line-height: 24px"><span id=inherits style="width: 50px; height: 20px"></span></div></html>)");
    // An inline box sits lower by its line height over the one of what it hooks to.
    EXPECT_EQ(rectOf("tall").topLeft(), Point(0, 30));
    EXPECT_EQ(rectOf("next").topLeft(), Point(50, 0));
    // An inherited line height is the hooked parent's own.
    EXPECT_EQ(rectOf("inherits").top(), rectOf("q").top());
}

TEST_F(HtmlLayout, ClearBothGoesBelowTheLowerFloatAndTiesGoLeft)
{
    // The floats' bottom margins (4 left, 9 right) differ, so the cleared block's top shows which
    // float it follows.
    const struct
    {
        int leftHeight, rightHeight, expectedTop;
    } cases[] = {
        { 50, 50, 54 },
        { 50, 51, 60 },
        { 51, 50, 55 },
    };
    int n = 0;
    for (const auto& c : cases) {
        const std::string file = "clear" + std::to_string(n++) + ".html";
        const uint32_t id = load(std::string(kDefaults) + "<html><div id=box style='width: 300px; height: 200px'>"
                                 "<div id=l style='float: left; width: 50px; height: " + std::to_string(c.leftHeight) + "px; margin-bottom: 4px'></div>"
                                 "<div id=r style='float: right; width: 50px; height: " + std::to_string(c.rightHeight) + "px; margin-bottom: 9px'></div>"
                                 "<div id=c style='clear: both; height: 10px'></div></div></html>",
                                 file);
        EXPECT_EQ(rectOf("c").top(), c.expectedTop) << c.leftHeight << " " << c.rightHeight;
        g_html.destroy(id);
        settle();
    }
}

TEST_F(HtmlLayout, FlexItemsFollowTheirContainerThroughTheFlow)
{
    load(std::string(kDefaults) + R"(<html><div id=top style="height: 50px"></div>
<div id=flex style="display: flex; height: 60px; padding: 5px; align-items: flex-end"><div id=f1 style="width: 50px; height: 20px"></div>
<div id=f2 style="width: 60px; flex-grow: 1"><span id=inner style="width: 10px; height: 10px"></span></div></div></html>)");
    EXPECT_EQ(rectOf("flex"), Rect(0, 50, 640, 70));
    EXPECT_EQ(rectOf("f1"), Rect(5, 95, 50, 20));
    EXPECT_EQ(rectOf("f2"), Rect(55, 105, 580, 10));
    EXPECT_EQ(rectOf("inner"), Rect(55, 105, 10, 10));
    const auto f1 = byId("f1");
    f1->setEventListener(EventTextClick);
    f1->setText("[text-event]go[/text-event]");
    settle();
    record(f1);
    ASSERT_FALSE(f1->getRectsToWord().empty());
    const Rect word = f1->getRectsToWord().front().first;

    // The block above grows: the container moves down with its size kept, its content with it.
    byId("top")->setHeight("80px");
    settle();
    EXPECT_EQ(rectOf("flex"), Rect(0, 80, 640, 70));
    EXPECT_EQ(rectOf("f1"), Rect(5, 125, 50, 20));
    EXPECT_EQ(rectOf("f2"), Rect(55, 135, 580, 10));
    EXPECT_EQ(rectOf("inner"), Rect(55, 135, 10, 10));
    EXPECT_EQ(f1->getRectsToWord().front().first, word.translated(0, 30));
}

// A flex item that its container makes wider sizes what it holds of auto and percent width again,
// also an absolutely positioned box whose containing block is the container; a px width stays.
TEST_F(HtmlLayout, ChildrenOfAFlexItemFollowItsNewWidth)
{
    load(std::string(kDefaults) + R"(<html><div id=flex style="display: flex; position: relative; width: 300px; height: 50px">
<div id=item style="width: 100px; height: 40px; flex-grow: 1"><div id=pct style="width: 50%; height: 10px"></div>
<div id=auto style="height: 10px"></div><div id=px style="width: 30px; height: 10px"></div>
<div id=abs style="position: absolute; left: 5px; top: 0px; width: 50%; height: 10px"></div></div></div></html>)");
    ASSERT_EQ(rectOf("item").width(), 300);
    ASSERT_EQ(rectOf("pct").width(), 150);
    ASSERT_EQ(rectOf("auto").width(), 300);
    ASSERT_EQ(rectOf("abs"), Rect(5, 0, 150, 10));

    byId("flex")->setWidth("500px");
    settle();
    EXPECT_EQ(rectOf("item").width(), 500);
    EXPECT_EQ(rectOf("pct").width(), 250);
    EXPECT_EQ(rectOf("auto").width(), 500);
    EXPECT_EQ(rectOf("px").width(), 30);
    EXPECT_EQ(rectOf("abs"), Rect(5, 0, 250, 10));
}

TEST_F(HtmlLayout, InlineLinesWrapOnlyPastTheContentWidth)
{
    load(std::string(kDefaults) + R"(<html><div id=row style="width: 300px; height: 50px"><span id=a style="width: 100px; height: 10px"></span>
<span id=b style="width: 100px; height: 10px"></span><span id=c style="width: 100px; height: 10px"></span><span id=d style="width: 1px; height: 10px"></span></div>
<div id=fl style="width: 300px; height: 50px"><div id=lf style="float: left; width: 40px; height: 20px"></div><span id=afterLeft style="width: 30px; height: 10px"></span></div>
<div id=fr style="width: 300px; height: 50px"><div id=b0 style="height: 20px"></div><div id=lf2 style="float: left; width: 40px; height: 20px"></div>
<div id=b1 style="height: 10px"></div><div id=rf style="float: right; width: 40px; height: 20px"></div></div></html>)");
    // Three boxes fill the line exactly; one more pixel goes to the next line.
    EXPECT_EQ(rectOf("c"), Rect(200, 0, 100, 10));
    EXPECT_EQ(rectOf("d"), Rect(0, 10, 1, 10));
    EXPECT_EQ(rectOf("afterLeft"), Rect(40, 50, 30, 10));
    // A right float after a left float and a block takes that block's top.
    EXPECT_EQ(rectOf("b1").top(), 120);
    EXPECT_EQ(rectOf("rf"), Rect(260, 120, 40, 20));
}

// A box that grows while the boxes after it on its line are placed, in the same flush: the next box
// wraps by the line as it is then.
TEST_F(HtmlLayout, ABoxThatGrowsDuringAFlushMovesTheWrapOfItsLine)
{
    load(std::string(kDefaults) + R"(<html><div id=row style="width: 250px; height: 50px"><span id=a style="width: 100px; height: 10px"></span>
<span id=b style="width: 100px; height: 10px"></span><span id=c style="width: 40px; height: 10px"></span></div></html>)");
    ASSERT_EQ(rectOf("c"), Rect(200, 0, 40, 10));
    // In one flush: b is placed, a's size task resolves its new width (130 px), then c is placed.
    byId("b")->scheduleHtmlTask(PropHtmlAlignmentTask);
    byId("a")->setWidth("52%");
    byId("c")->scheduleHtmlTask(PropHtmlAlignmentTask);
    settle();
    ASSERT_EQ(rectOf("a").width(), 130);
    EXPECT_EQ(rectOf("b"), Rect(130, 0, 100, 10));
    EXPECT_EQ(rectOf("c"), Rect(0, 10, 40, 10));
}

// A centred run starts half its width left of the centre: when a box of the run grows in the flush
// that placed the first box, the first box moves too, though it hooks to no box of the run. The
// flush here takes more than one batch.
TEST_F(HtmlLayout, ACentredRunFollowsABoxThatGrowsDuringAFlush)
{
    std::string fillers;
    for (int i = 0; i < 2100; ++i)
        fillers += "<div></div>";
    load(std::string(kDefaults) + R"(<html><div style="height: 50px"><span id=row style="width: 300px; height: 50px; text-align: center">
<span id=a style="width: 100px; height: 10px"></span><span id=b style="width: 100px; height: 10px"></span></span></div><div id=fillers>)" +
         fillers + "</div></html>");
    ASSERT_EQ(rectOf("a"), Rect(50, 0, 100, 10));
    ASSERT_EQ(rectOf("b"), Rect(150, 0, 100, 10));
    // a is placed, then b's size task resolves its new width (120 px), then the other boxes: the
    // last one placed, the others sized.
    byId("a")->scheduleHtmlTask(PropHtmlAlignmentTask);
    byId("b")->setWidth("40%");
    byId("fillers")->getLastChild()->scheduleHtmlTask(PropHtmlAlignmentTask);
    for (const auto& filler : byId("fillers")->children())
        filler->scheduleHtmlTask(PropHtmlSizeTask);
    settle();
    EXPECT_EQ(rectOf("a"), Rect(40, 0, 100, 10));
    EXPECT_EQ(rectOf("b"), Rect(140, 0, 120, 10));

    // Outside a flush, a box that a script resizes moves its run at the next poll.
    byId("a")->resize(80, 10);
    poll();
    EXPECT_EQ(rectOf("a"), Rect(50, 0, 80, 10));
    EXPECT_EQ(rectOf("b"), Rect(130, 0, 120, 10));
}

// A line ends at the parent's content box, not its rect; of two boxes of the same outer height the
// first is the line's tallest, and a block after the line goes under it.
TEST_F(HtmlLayout, LinesEndAtTheContentBoxAndTheFirstTallestBoxCounts)
{
    load(std::string(kDefaults) + R"(<html><div id=pad style="width: 300px; padding-left: 10px; padding-right: 10px; height: 40px">
<span id=p1 style="width: 100px; height: 10px"></span><span id=p2 style="width: 100px; height: 10px"></span><span id=p3 style="width: 110px; height: 10px"></span></div>
<div id=tie style="width: 400px; height: 60px"><span id=t1 style="width: 50px; height: 20px; margin-bottom: 10px"></span>
<span id=t2 style="width: 50px; height: 30px"></span><div id=under style="height: 5px"></div></div></html>)");
    EXPECT_EQ(rectOf("p2").topLeft(), Point(110, 0));
    EXPECT_EQ(rectOf("p3").topLeft(), Point(10, 10));
    const int top = rectOf("tie").top();
    EXPECT_EQ(rectOf("t2").top(), top);
    EXPECT_EQ(rectOf("under").top(), rectOf("t1").bottom() + 1);
}

TEST_F(HtmlLayout, FlowSkipsBoxesOutOfItAndRestartsLines)
{
    load(std::string(kDefaults) + R"(<style>span { width: 100px; height: 10px }</style><html><div id=p style="width: 250px; height: 200px">
<div id=a style="height: 20px"></div><div style="display: none; height: 50px"></div>
<div style="position: absolute; top: 100px; width: 10px; height: 10px"></div>
<span id=s1></span><span id=s2></span><span id=s3></span><span id=s4></span>
<div id=b style="height: 5px"></div><span id=s5></span><span id=s6></span></div></html>)");
    // Hidden and absolute boxes are not in the flow: the line starts under the block.
    EXPECT_EQ(rectOf("s1").topLeft(), Point(0, 20));
    EXPECT_EQ(rectOf("s2").topLeft(), Point(100, 20));
    EXPECT_EQ(rectOf("s3").topLeft(), Point(0, 30));
    // A new line, and a block, start the used width afresh.
    EXPECT_EQ(rectOf("s4").topLeft(), Point(100, 30));
    EXPECT_EQ(rectOf("b").top(), 40);
    EXPECT_EQ(rectOf("s5").topLeft(), Point(0, 45));
    EXPECT_EQ(rectOf("s6").topLeft(), Point(100, 45));
}

TEST_F(HtmlLayout, ClearsAndFloatsTakeTheirSideIncludingTheLogicalOnes)
{
    // A left float 50 high (bottom margin 4) and a right float 80 high (bottom margin 9), then the box.
    const struct
    {
        const char* style;
        Rect expected;
    } cases[] = {
        // A block after a left float spans from it to the parent's right edge.
        { "clear: left; height: 10px", Rect(50, 54, 250, 10) },
        { "clear: inline-start; height: 10px", Rect(50, 54, 250, 10) },
        { "clear: right; height: 10px", Rect(50, 89, 250, 10) },
        { "clear: inline-end; height: 10px", Rect(50, 89, 250, 10) },
        { "float: inline-start; width: 20px; height: 10px", Rect(50, 0, 20, 10) },
        { "float: inline-end; width: 20px; height: 10px", Rect(230, 0, 20, 10) },
        // A cleared float keeps the side of the float before it and goes below it.
        { "float: left; clear: left; width: 20px; height: 10px", Rect(50, 50, 20, 10) },
    };
    int n = 0;
    for (const auto& c : cases) {
        const std::string file = "sides" + std::to_string(n++) + ".html";
        const uint32_t id = load(fmt::format("{}<html><div style='width: 300px; height: 200px'>"
                                             "<div style='float: left; width: 50px; height: 50px; margin-bottom: 4px'></div>"
                                             "<div style='float: right; width: 50px; height: 80px; margin-bottom: 9px'></div>"
                                             "<div id=x style='{}'></div></div></html>",
                                             kDefaults, c.style),
                                 file);
        EXPECT_EQ(rectOf("x"), c.expected) << c.style;
        g_html.destroy(id);
        settle();
    }
}

TEST_F(HtmlLayout, BoxesAfterALoneRightFloatKeepToTheRightEdge)
{
    // Unlike a browser, which starts them at the left, under or beside the float.
    load(std::string(kDefaults) + R"(<html><div style="width: 300px; height: 50px"><div style="float: right; width: 40px; height: 20px"></div>
<span id=s style="width: 30px; height: 10px"></span></div>
<div style="width: 300px; height: 50px"><div style="float: right; width: 40px; height: 20px"></div><div id=b style="width: 100px; height: 10px"></div></div></html>)");
    EXPECT_EQ(rectOf("s"), Rect(270, 0, 30, 10));
    EXPECT_EQ(rectOf("b"), Rect(200, 50, 100, 10));
}

TEST_F(HtmlLayout, GridFlexAndRowChildrenIgnoreFloats)
{
    load(std::string(kDefaults) + R"(<style>.c { width: 40px; height: 20px } .f { float: right; width: 30px; height: 10px }</style><html>
<div id=grid style="display: grid; width: 300px; height: 50px"><div id=g1 class=c></div><div id=g2 class=f></div></div>
<div id=flex style="display: flex; width: 300px; height: 50px; align-items: flex-start"><div id=f1 class=c></div><div id=f2 class=f></div></div>
<table><tr><td id=t1 class=c></td><td id=t2 style="float: left; width: 30px; height: 10px"></td></tr></table></html>)");
    // Grid children run along the row, each at the top of the one before.
    EXPECT_EQ(rectOf("g2"), Rect(40, 0, 30, 10));
    EXPECT_EQ(rectOf("f2"), Rect(40, 50, 30, 10));
    EXPECT_EQ(rectOf("t2").topLeft(), Point(40, 100));
}

TEST_F(HtmlLayout, PlacementsAnchorToTheParent)
{
    load(std::string(kDefaults) + R"(<html><div id=box style="width: 200px; height: 100px"><div id=w style="width: 20px; height: 10px"></div></div></html>)");
    const struct
    {
        const char* placement;
        Point expected;
    } cases[] = {
        { "top-left", { 0, 0 } },      { "top-right", { 180, 0 } },     { "bottom-left", { 0, 90 } },
        { "bottom-right", { 180, 90 } }, { "top-center", { 90, 0 } },   { "bottom-center", { 90, 90 } },
        { "left-center", { 0, 45 } },  { "right-center", { 180, 45 } }, { "center", { 90, 45 } },
    };
    const auto w = byId("w");
    for (const auto& c : cases) {
        w->setPlacement("top-left");
        settle();
        w->setPlacement(c.placement);
        settle();
        EXPECT_EQ(w->getRect(), Rect(c.expected, Size(20, 10))) << c.placement;
    }
}

TEST_F(HtmlLayout, ChildrenOfInlineBoxesFollowTheParentsAlignment)
{
    load(std::string(kDefaults) + R"(<html><div style="height: 100px">
<span id=p1 style="width: 200px; height: 100px; justify-items: center"><div id=centred style="width: 50px; height: 10px"></div></span>
<span id=p2 style="width: 200px; height: 100px; justify-items: end"><div id=ended style="width: 50px; height: 10px"></div></span>
<span id=p3 style="width: 200px; height: 100px; vertical-align: middle"><span id=middle style="width: 20px; height: 10px"></span></span></div>
<div style="height: 100px"><span id=p4 style="width: 200px; height: 100px; text-align: right"><span id=right style="width: 20px; height: 10px"></span></span>
<span id=p5 style="display: inline; width: 200px; height: 100px; align-items: center"><div id=vcentred style="width: 50px; height: 10px"></div></span>
<span id=p6 style="width: 200px; height: 100px; justify-items: center"><div style="width: 50px; height: 10px"></div><div id=second style="width: 50px; height: 10px"></div></span></div></html>)");
    const Rect p1 = rectOf("p1"), p2 = rectOf("p2"), p3 = rectOf("p3");
    EXPECT_EQ(p1.topLeft(), Point(0, 0));
    EXPECT_EQ(rectOf("centred"), Rect(75, 0, 50, 10));
    EXPECT_EQ(rectOf("ended"), Rect(p2.left() + 150, p2.top(), 50, 10));
    // Centred both ways: the parent's default text alignment and its vertical-align.
    EXPECT_EQ(rectOf("middle"), Rect(p3.left() + 90, p3.top() + 45, 20, 10));
    const Rect p4 = rectOf("p4"), p5 = rectOf("p5"), p6 = rectOf("p6");
    EXPECT_EQ(p4.topLeft(), Point(0, 100));
    EXPECT_EQ(rectOf("right"), Rect(p4.left() + 180, p4.top(), 20, 10));
    // An inline parent centres vertically by its align-items.
    EXPECT_EQ(rectOf("vcentred").top(), p5.top() + 45);
    // Blocks inside an inline box stack.
    EXPECT_EQ(rectOf("second"), Rect(p6.left() + 75, p6.top() + 10, 50, 10));
}

// Flex containers below a 30-pixel block: the items' rects as a browser lays them out.
TEST_F(HtmlLayout, FlexItemsInADocumentAgreeWithABrowser)
{
    const struct
    {
        const char* container;
        const char* items;
        std::vector<Rect> expected;
    } cases[] = {
        { "width: 300px; height: 50px; justify-content: space-between",
          "<div style='width: 50px; height: 20px'></div><div style='width: 60px; height: 20px'></div><div style='width: 70px; height: 20px'></div>",
          { Rect(0, 30, 50, 20), Rect(110, 30, 60, 20), Rect(230, 30, 70, 20) } },
        { "width: 300px; height: 50px; justify-content: center; align-items: center",
          "<div style='width: 50px; height: 20px'></div><div style='width: 60px; height: 30px'></div>",
          { Rect(95, 45, 50, 20), Rect(145, 40, 60, 30) } },
        { "width: 300px; height: 80px; flex-wrap: wrap; column-gap: 10px; row-gap: 5px; align-content: flex-start",
          "<div style='width: 100px; height: 20px'></div><div style='width: 100px; height: 20px'></div><div style='width: 100px; height: 20px'></div>",
          { Rect(0, 30, 100, 20), Rect(110, 30, 100, 20), Rect(0, 55, 100, 20) } },
        { "flex-direction: column; width: 300px; height: 100px; justify-content: flex-end; align-items: flex-end",
          "<div style='width: 50px; height: 20px'></div><div style='width: 60px; height: 30px'></div>",
          { Rect(250, 80, 50, 20), Rect(240, 100, 60, 30) } },
        { "flex-direction: row-reverse; width: 300px; height: 50px",
          "<div style='width: 50px; height: 20px; margin-left: 10px; margin-right: 20px'></div><div style='width: 60px; height: 20px'></div>",
          { Rect(230, 30, 50, 20), Rect(160, 30, 60, 20) } },
        { "width: 300px; height: 50px; align-items: flex-start",
          "<div style='width: 50px; height: 20px; order: 2'></div><div style='width: 60px; height: 20px; flex-grow: 1'></div>"
          "<div style='width: 70px; height: 20px; flex-grow: 2'></div>",
          { Rect(250, 30, 50, 20), Rect(0, 30, 100, 20), Rect(100, 30, 150, 20) } },
    };
    int n = 0;
    for (const auto& c : cases) {
        const std::string file = "flex" + std::to_string(n++) + ".html";
        const uint32_t id = load(std::string(kDefaults) + "<html><div style='height: 30px'></div><div id=flex style='display: flex; " +
                                     c.container + "'>" + c.items + "</div></html>",
                                 file);
        const auto flex = byId("flex");
        ASSERT_TRUE(flex);
        ASSERT_EQ(flex->getChildCount(), static_cast<int>(c.expected.size()));
        for (size_t i = 0; i < c.expected.size(); ++i)
            EXPECT_EQ(flex->getChildByIndex(static_cast<int>(i) + 1)->getRect(), c.expected[i]) << c.container << " item " << i;
        g_html.destroy(id);
        settle();
    }
}

// An item's cross size counts as auto only when neither its style attribute nor a style sheet sets it.
TEST_F(HtmlLayout, AFlexItemSizedByAStyleSheetKeepsItsSize)
{
    const struct
    {
        const char* sheet;
        const char* item;
    } cases[] = {
        { ".f { display: flex; height: 40px } #s1 { width: 50px; height: 20px }", "<div id=s1></div>" },
        { ".f { display: flex; height: 40px }", "<div id=s1 style='width: 50px; height: 20px'></div>" },
        { ".f { display: flex; flex-direction: column; width: 300px; height: 40px } #s1 { width: 50px; height: 20px }",
          "<div id=s1></div>" },
    };
    int n = 0;
    for (const auto& c : cases) {
        const uint32_t id = load(std::string(kDefaults) + "<style>" + c.sheet + "</style><html><div class=f>" + c.item + "</div></html>",
                                 "sheet" + std::to_string(n++) + ".html");
        ASSERT_TRUE(byId("s1"));
        EXPECT_EQ(byId("s1")->getSize(), Size(50, 20)) << c.sheet;
        g_html.destroy(id);
        settle();
    }
}

TEST_F(HtmlLayout, TableGridWithSpans)
{
    const struct
    {
        const char* rows;
        Size expected;
    } cases[] = {
        // The second row's cell lands in column 1: column 0 is still covered by the first.
        { "<tr><td rowspan=2 style='width: 100px; height: 40px'></td><td style='width: 30px; height: 10px'></td></tr>"
          "<tr><td style='width: 50px; height: 10px'></td></tr>",
          Size(150, 40) },
        { "<tr><td colspan=abc style='width: 60px; height: 10px'></td></tr>", Size(60, 10) },
        { "<tr><td colspan=0 style='width: 60px; height: 10px'></td><td style='width: 5px; height: 10px'></td></tr>", Size(65, 10) },
        { "<tr><td colspan=5000 style='width: 2000px; height: 10px'></td></tr>", Size(2000, 10) },
        // A span beyond the last row is cut to it: its height is shared by the rows it reaches.
        { "<tr><td rowspan=9 style='width: 10px; height: 40px'></td></tr><tr><td style='width: 10px; height: 4px'></td></tr>", Size(20, 40) },
        { "<tr><td colrows=2 style='width: 10px; height: 30px'></td><td style='width: 10px; height: 4px'></td></tr>"
          "<tr><td style='width: 10px; height: 4px'></td></tr>",
          Size(20, 30) },
        // A spanning cell's height is shared by its rows, rounded up.
        { "<tr><td rowspan=2 style='width: 10px; height: 31px'></td></tr><tr><td style='width: 10px; height: 4px'></td></tr>", Size(20, 32) },
    };
    int n = 0;
    for (const auto& c : cases) {
        const std::string file = "table" + std::to_string(n++) + ".html";
        const uint32_t id = load(fmt::format("{}<html><table id=t>{}</table></html>", kDefaults, c.rows), file);
        EXPECT_EQ(rectOf("t").size(), c.expected) << c.rows;
        g_html.destroy(id);
        settle();
    }
}

TEST_F(HtmlLayout, TableColumnsAndRowsInAFixedTable)
{
    load(std::string(kDefaults) + R"(<html><table id=t style="width: 400px"><tr id=r1>
<td id=a style="width: 100px; height: 20px"></td><td id=b style="width: 50%"></td><td id=c></td><td id=d></td></tr>
<tr id=r2><td id=e style="height: 30px"></td></tr></table></html>)");
    EXPECT_EQ(rectOf("a").width(), 100);
    EXPECT_EQ(rectOf("b").width(), 200);
    EXPECT_EQ(rectOf("c").width(), 50);
    EXPECT_EQ(rectOf("d").width(), 50);
    EXPECT_EQ(rectOf("r1"), Rect(0, 0, 400, 20));
    EXPECT_EQ(rectOf("r2"), Rect(0, 20, 400, 30));
    EXPECT_EQ(rectOf("b").left(), 100);
    EXPECT_EQ(rectOf("t").height(), 50);
}

// A cell stands on its grid column: past a column that a row span from above covers, and as wide as
// the columns it spans.
// A cell stands on its grid column, past the columns a row span from above covers, as wide as the
// columns it spans and inside its table.
TEST_F(HtmlLayout, TableCellsStandOnTheirGridColumns)
{
    // What happens to cell c after the page is laid out.
    enum class Change
    {
        None,
        ToBlock,
        IntoDiv
    };
    struct Cell
    {
        const char* id;
        int left;
        int width;
    };
    const struct
    {
        const char* rows;
        Change change;
        std::vector<Cell> cells;
    } cases[] = {
        { "<tr><td id=a style='width: 100px; height: 10px'></td><td id=b rowspan=2 style='width: 50px; height: 20px'></td><td id=c style='height: 10px'></td></tr>"
          "<tr><td id=d style='height: 10px'></td><td id=e style='height: 10px'></td></tr>"
          "<tr><td id=f colspan=2 style='width: 60px; height: 10px'></td><td id=g style='height: 10px'></td></tr>",
          Change::None,
          { { "a", 0, 100 }, { "b", 100, 50 }, { "c", 150, 150 }, { "d", 0, 100 }, { "e", 150, 150 }, { "f", 0, 150 }, { "g", 150, 150 } } },
        // Columns wider than the table shrink: the cell beside the span stands on the shrunk column.
        { "<tr><td id=a rowspan=2 style='width: 400px; height: 20px'></td><td id=b style='width: 400px; height: 10px'></td></tr>"
          "<tr><td id=c style='height: 10px'></td></tr>",
          Change::None,
          { { "a", 0, 150 }, { "b", 150, 150 }, { "c", 150, 150 } } },
        // A row span ends with its row group.
        { "<thead style='display: table-header-group'><tr><td id=h1 rowspan=2 style='height: 10px'></td><td id=h2 style='height: 10px'></td></tr></thead>"
          "<tbody style='display: table-row-group'><tr><td id=a style='height: 10px'></td><td id=b style='height: 10px'></td></tr></tbody>",
          Change::None,
          { { "h1", 0, 150 }, { "h2", 150, 150 }, { "a", 0, 150 }, { "b", 150, 150 } } },
        // A column span wider than the table adds no columns.
        { "<tr><td id=w colspan=5 style='height: 10px'></td></tr>"
          "<tr><td id=a style='height: 10px'></td><td id=b style='height: 10px'></td><td id=c style='height: 10px'></td></tr>",
          Change::None,
          { { "w", 0, 300 }, { "a", 0, 100 }, { "b", 100, 100 }, { "c", 200, 100 } } },
        // A spanning cell's declared width is shared among its columns without overshoot.
        { "<tr><td id=a colspan=2 style='width: 101px; height: 10px'></td><td id=b style='height: 10px'></td></tr>"
          "<tr><td id=c style='height: 10px'></td><td id=d style='height: 10px'></td><td id=e style='height: 10px'></td></tr>",
          Change::None,
          { { "a", 0, 101 }, { "b", 101, 199 }, { "c", 0, 51 }, { "d", 51, 50 } } },
        { "<tr><td id=a colspan=3 style='width: 31%; height: 10px'></td><td id=b style='height: 10px'></td></tr>"
          "<tr><td id=c style='height: 10px'></td><td id=d style='height: 10px'></td><td id=e style='height: 10px'></td><td id=f style='height: 10px'></td></tr>",
          Change::None,
          { { "a", 0, 93 }, { "b", 93, 207 } } },
        // A cell's side margins lie inside its column: the same width whichever of the table's tasks
        // ran last, and the next cell on its own column.
        { "<tr><td id=a style='margin-left: 10px; margin-right: 10px; height: 10px'></td><td id=b style='height: 10px'></td></tr>",
          Change::None,
          { { "a", 10, 130 }, { "b", 150, 150 } } },
        // A cell that stops being one is no longer moved past the columns of a span.
        { "<tr><td id=a rowspan=2 style='height: 20px'></td><td id=b style='height: 10px'></td></tr>"
          "<tr id=r><td id=c style='width: 20px; height: 10px'></td></tr>",
          Change::ToBlock,
          { { "c", 0, 20 } } },
        { "<tr><td id=a rowspan=2 style='height: 20px'></td><td id=b style='height: 10px'></td></tr>"
          "<tr><td id=c style='width: 20px; height: 10px'></td></tr>",
          Change::IntoDiv,
          { { "c", 0, 20 } } },
    };
    int n = 0;
    for (const auto& c : cases) {
        const std::string file = "cells" + std::to_string(n++) + ".html";
        const uint32_t id = load(fmt::format("{}<html><table id=t style='width: 300px'>{}</table><div id=box style='height: 10px'></div></html>", kDefaults, c.rows), file);
        if (c.change == Change::ToBlock)
            byId("c")->setDisplay(DisplayType::Block);
        else if (c.change == Change::IntoDiv)
            { byId("box")->addChild(byId("c")); byId("c")->refreshHtml(true); }
        settle();
        for (const auto& cell : c.cells) {
            EXPECT_EQ(rectOf(cell.id).left(), cell.left) << cell.id << " in " << c.rows;
            EXPECT_EQ(rectOf(cell.id).width(), cell.width) << cell.id << " in " << c.rows;
        }
        g_html.destroy(id);
        settle();
    }
}

// Lays a page out again as a change to it does: every relative size declared anew, every widget's
// size and alignment tasks queued.
void layOutTablesAgain(const UIWidgetPtr& widget)
{
    for (const auto& child : widget->getChildren()) {
        if (child->getHtmlNode()) {
            for (const bool width : { true, false }) {
                const DimensionState state = width ? child->getWidthState() : child->getHeightState();
                if (state.unit == Unit::Auto || state.unit == Unit::FitContent || state.unit == Unit::Percent)
                    child->applyDimension(width, state.unit, state.value);
            }
            child->scheduleHtmlTask(PropHtmlSizeTask);
            child->scheduleHtmlTask(PropHtmlAlignmentTask);
        }
        layOutTablesAgain(child);
    }
}

// Columns as wide as their cells ask, each cell on its columns: margins inside the column, paddings
// counted once, a span of automatic width within its columns, declared widths filling a table of
// fixed width, percent columns within a table sized by its columns. Laid out again, nothing moves.
TEST_F(HtmlLayout, TableColumnsHoldTheirCellsAndStayWhenLaidOutAgain)
{
    const struct
    {
        const char* table;
        std::vector<std::pair<const char*, Rect>> rects;
    } cases[] = {
        // The first column makes room for 5 + 20 + 3.
        { "<table id=t><tr><td id=a style='margin-left: 5px; margin-right: 3px; height: 10px'><div style='width: 20px; height: 10px'></div></td>"
          "<td id=b style='width: 30px; height: 10px'></td></tr><tr><td id=c style='height: 10px'></td><td id=d style='height: 10px'></td></tr></table>",
          { { "t", Rect(0, 0, 58, 20) }, { "a", Rect(5, 0, 20, 10) }, { "b", Rect(28, 0, 30, 10) }, { "c", Rect(0, 10, 28, 10) }, { "d", Rect(28, 10, 30, 10) } } },
        // Columns of 30, 40 + 5 + 5 and 50: the third column's cells at 80 in both rows.
        { "<table id=t><tr><td id=a style='width: 30px; height: 10px'></td><td id=b rowspan=2 style='width: 40px; height: 20px; padding: 0px 5px'></td>"
          "<td id=c style='width: 50px; height: 10px'></td></tr><tr><td id=d style='width: 30px; height: 10px'></td><td id=e style='width: 50px; height: 10px'></td></tr></table>",
          { { "t", Rect(0, 0, 130, 20) }, { "b", Rect(30, 0, 50, 20) }, { "c", Rect(80, 0, 50, 10) }, { "e", Rect(80, 10, 50, 10) } } },
        { "<table id=t><tr><td id=a style='width: 40px; padding: 0px 5px; height: 10px'></td></tr><tr><td id=c style='height: 10px'></td></tr></table>",
          { { "t", Rect(0, 0, 50, 20) }, { "a", Rect(0, 0, 50, 10) }, { "c", Rect(0, 10, 50, 10) } } },
        { "<table id=t><tr><td id=a style='width: 40px; height: 10px'></td><td id=b style='width: 50px; height: 10px'></td></tr>"
          "<tr><td id=e colspan=2 style='height: 10px'></td></tr></table>",
          { { "t", Rect(0, 0, 90, 20) }, { "e", Rect(0, 10, 90, 10) } } },
        // 50% over two columns, 60px and 20% leave 105 pixels: the px column takes them.
        { "<table id=t style='width: 300px'><tr><td id=a colspan=2 style='width: 50%; height: 10px'></td><td id=b style='height: 10px'></td></tr>"
          "<tr><td id=c style='width: 60px; height: 10px'></td><td id=d style='height: 10px'></td><td id=e style='width: 20%; height: 10px'></td></tr></table>",
          { { "a", Rect(0, 0, 240, 10) }, { "b", Rect(240, 0, 60, 10) }, { "c", Rect(0, 10, 165, 10) }, { "d", Rect(165, 10, 75, 10) }, { "e", Rect(240, 10, 60, 10) } } },
        // A 30px column holds the 50-pixel content of the cell below it.
        { "<table id=t><tr><td id=a style='width: 30px; height: 10px'></td><td id=b style='height: 10px'></td></tr>"
          "<tr><td id=c style='height: 10px'><div style='width: 50px; height: 10px'></div></td><td id=d style='height: 10px'><div style='width: 20px; height: 10px'></div></td></tr></table>",
          { { "t", Rect(0, 0, 70, 20) }, { "a", Rect(0, 0, 50, 10) }, { "c", Rect(0, 10, 50, 10) }, { "d", Rect(50, 10, 20, 10) } } },
        // Half the table for the percent cell, the other half for the 66 pixels beside it.
        { "<table id=t><tr><td id=a style='width: 50%; height: 10px'></td><td id=b style='height: 10px'><div style='width: 66px; height: 10px'></div></td></tr></table>",
          { { "t", Rect(0, 0, 132, 10) }, { "a", Rect(0, 0, 66, 10) }, { "b", Rect(66, 0, 66, 10) } } },
    };
    int n = 0;
    for (const auto& c : cases) {
        const uint32_t id = load(fmt::format("{}<html>{}</html>", kDefaults, c.table), "columns" + std::to_string(n++) + ".html");
        for (int layout = 0; layout < 3; ++layout) {
            for (const auto& [cell, rect] : c.rects)
                EXPECT_EQ(rectOf(cell), rect) << cell << " at layout " << layout << " of " << c.table;
            layOutTablesAgain(m_host);
            settle();
        }
        g_html.destroy(id);
        settle();
    }
}

// A table sized by its columns narrows with its content: a percent column takes its share of what
// the table needs now, not of the width the last layout gave it.
TEST_F(HtmlLayout, TableSizedByItsColumnsNarrowsWithItsContent)
{
    load(std::string(kDefaults) + "<html><table id=t><tr><td id=a style='width: 50%; height: 10px'></td>"
                                  "<td id=b style='height: 10px'><div id=x style='width: 66px; height: 10px'></div></td></tr></table></html>");
    EXPECT_EQ(rectOf("t"), Rect(0, 0, 132, 10));
    byId("x")->setWidth("20px");
    settle();
    EXPECT_EQ(rectOf("t"), Rect(0, 0, 40, 10));
    EXPECT_EQ(rectOf("a"), Rect(0, 0, 20, 10));
    EXPECT_EQ(rectOf("b"), Rect(20, 0, 20, 10));
}

// A cell's px height is its content box: its paddings are added once, to the cell and to its row.
TEST_F(HtmlLayout, TableCellOfPxHeightCountsItsPaddingsOnce)
{
    load(std::string(kDefaults) + "<html><table id=t><tr id=r><td id=a style='width: 30px; height: 10px; padding: 5px 0px'></td>"
                                  "<td id=b style='width: 20px; height: 10px'></td></tr></table></html>");
    EXPECT_EQ(rectOf("a"), Rect(0, 0, 30, 20));
    EXPECT_EQ(rectOf("r").height(), 20);
    EXPECT_EQ(rectOf("t"), Rect(0, 0, 50, 20));
}

// Every table page of the browser table, laid out again, keeps every box where it was.
TEST_F(HtmlLayout, TablePagesStayWhereTheyWereWhenLaidOutAgain)
{
    const std::filesystem::path pages = std::filesystem::path(VANTOREL_TEST_DATA) / "html" / "browser";
    const std::string defaults = "<style>" + testsupport::readFile(pages / "defaults.css") + "</style>";
    size_t tables = 0;
    for (const auto& entry : std::filesystem::directory_iterator(pages)) {
        const std::string page = testsupport::readFile(entry.path());
        if (entry.path().extension() != ".html" || page.find("<table") == std::string::npos)
            continue;
        ++tables;
        const uint32_t id = load(defaults + page, entry.path().filename().string());
        std::map<std::string, Rect> first;
        const std::function<void(const UIWidgetPtr&)> collect = [&](const UIWidgetPtr& widget) {
            for (const auto& child : widget->getChildren()) {
                first[child->getId()] = child->getRect();
                collect(child);
            }
        };
        collect(m_host);
        layOutTablesAgain(m_host);
        settle();
        for (const auto& [name, rect] : first)
            EXPECT_EQ(rectOf(name), rect) << name << " in " << entry.path().filename();
        g_html.destroy(id);
        settle();
    }
    EXPECT_GE(tables, 10u);
}

// Columns share the table's content box (its paddings left out), the first free column taking the odd
// pixel; a footer group holds rows like a body; only the table's own parts pass "vertical-align" down.
TEST_F(HtmlLayout, TableColumnsShareTheContentBoxAndOnlyTablePartsCascade)
{
    load(std::string(kDefaults) + R"(<html><div style="vertical-align: bottom"><table id=t style="width: 321px; padding-left: 10px; padding-right: 10px">
<tfoot style="display: table-footer-group; width: auto; height: auto"><tr>
<td id=a style="width: 100px; height: 40px"><span id=x style="width: 10px; height: 10px"></span></td><td id=c></td><td id=d></td></tr>
</tfoot></table></div></html>)");
    EXPECT_EQ(rectOf("t").width(), 341);
    EXPECT_EQ(rectOf("a").width(), 100);
    EXPECT_EQ(rectOf("c").width(), 111);
    EXPECT_EQ(rectOf("d").width(), 110);
    EXPECT_EQ(rectOf("d").right(), rectOf("t").right() - 10);
    EXPECT_EQ(rectOf("x").top(), rectOf("a").top());
}

// Columns too wide for the table shrink to it; cells take their row's height; cell content aligns by
// the nearest "text-align" and "vertical-align" among itself, the cell and the row.
TEST_F(HtmlLayout, TableCellsScaleToTheTableAndAlignTheirContent)
{
    load(std::string(kDefaults) + R"(<html><table id=t style="width: 301px"><caption id=cap style="display: table-caption; height: 10px"></caption>
<tbody id=body style="display: table-row-group; width: auto; height: auto"><tr id=r1 style="text-align: right">
<td id=a style="width: 200px; height: 30px"></td>
<td id=b style="width: 200px"><span id=x style="width: 10px; height: 10px"></span><span id=z style="width: 10px; height: 10px; text-align: left"></span></td>
<td id=c style="width: 200px; text-align: center; vertical-align: middle"><span id=y style="width: 10px; height: 10px"></span></td></tr>
<tr id=r2><td id=d style="width: 200px; height: 20px; vertical-align: bottom"><span id=w style="width: 10px; height: 10px"></span></td>
<td id=e style="vertical-align: center"><span id=v style="width: 10px; height: 10px"></span></td></tr></tbody>
</table></html>)");
    EXPECT_EQ(rectOf("cap"), Rect(0, 0, 301, 10));
    // Three 200-pixel columns in 301 pixels: scaled down, the pixel left over goes to the first.
    EXPECT_EQ(rectOf("a"), Rect(0, 10, 101, 30));
    EXPECT_EQ(rectOf("b"), Rect(101, 10, 100, 30));
    EXPECT_EQ(rectOf("c"), Rect(201, 10, 100, 30));
    EXPECT_EQ(rectOf("r1"), Rect(0, 10, 301, 30));
    EXPECT_EQ(rectOf("r2"), Rect(0, 40, 301, 20));
    EXPECT_EQ(rectOf("d"), Rect(0, 40, 101, 20));
    EXPECT_EQ(rectOf("body"), Rect(0, 10, 301, 50));
    EXPECT_EQ(rectOf("t").height(), 60);
    EXPECT_EQ(rectOf("x"), Rect(191, 10, 10, 10));
    EXPECT_EQ(rectOf("z"), Rect(101, 10, 10, 10));
    EXPECT_EQ(rectOf("y"), Rect(246, 20, 10, 10));
    EXPECT_EQ(rectOf("w"), Rect(0, 50, 10, 10));
    // "center" is another name for "middle".
    EXPECT_EQ(rectOf("v"), Rect(101, 45, 10, 10));
}

} // namespace
