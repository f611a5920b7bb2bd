#include "html/htmlfixture.h"

#include "html/htmllayout.h"

namespace {

using HtmlLayout = HtmlTest;

// Anchored edges share a pixel: a widget whose top is hooked to a sibling's bottom starts on that row.
TEST_F(HtmlLayout, BlocksSizeAgainstTheParentContentBoxAndStack)
{
    load(std::string(kDefaults) + R"(<style>.fixed { width: 300px; padding: 10px; height: 20px } .half { width: 50%; height: 10px }</style>
<html><div id=outer style="padding: 10px; height: 200px"><div id=fixed class=fixed></div><div id=half class=half></div><div id=rest style="height: 5px"></div></div></html>)");
    EXPECT_EQ(rectOf("outer"), Rect(0, 0, 640, 220));
    EXPECT_EQ(rectOf("fixed"), Rect(10, 10, 320, 40));
    EXPECT_EQ(rectOf("half"), Rect(10, 49, 310, 10));
    EXPECT_EQ(rectOf("rest"), Rect(10, 58, 620, 5));
}

TEST_F(HtmlLayout, InlineBlocksRunSideBySideAndWrap)
{
    load(std::string(kDefaults) + R"(<style>span { width: 100px }</style><html><div id=row style="width: 250px; height: 100px">
<span id=a style="height: 20px"></span><span id=b style="height: 30px"></span><span id=c style="height: 10px"></span>
<div id=d style="height: 5px"></div></div>
<div id=line style="width: 400px; height: 50px"><span id=e style="height: 20px"></span><span id=f style="height: 30px"></span><span id=g style="height: 10px"></span><div id=h style="height: 5px"></div></div></html>)");
    EXPECT_EQ(rectOf("a"), Rect(0, 0, 100, 20));
    EXPECT_EQ(rectOf("b"), Rect(99, 0, 100, 30));
    EXPECT_EQ(rectOf("c"), Rect(0, 29, 100, 10));
    EXPECT_EQ(rectOf("d").top(), 38);
    // A block after a line goes under its tallest widget.
    const int top = rectOf("line").top();
    EXPECT_EQ(rectOf("g"), Rect(198, top, 100, 10));
    EXPECT_EQ(rectOf("h"), Rect(0, top + 29, 400, 5));
}

TEST_F(HtmlLayout, FloatsAndClears)
{
    load(std::string(kDefaults) + R"(<html><div id=box style="width: 300px; height: 200px">
<div id=l style="float: left; width: 100px; height: 50px"></div><div id=r style="float: right; width: 80px; height: 100px"></div>
<div id=b style="height: 10px"></div><div id=c style="clear: both; height: 10px"></div>
<div id=l2 style="float: left; width: 20px; height: 5px"></div></div></html>)");
    EXPECT_EQ(rectOf("l"), Rect(0, 0, 100, 50));
    EXPECT_EQ(rectOf("r"), Rect(220, 0, 80, 100));
    EXPECT_EQ(rectOf("b"), Rect(99, 0, 201, 10));
    EXPECT_EQ(rectOf("c"), Rect(0, 99, 300, 10));
    // The second left float sits at the right of the first, with its top.
    EXPECT_EQ(rectOf("l2"), Rect(99, 0, 20, 5));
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
    };
    int n = 0;
    for (const auto& c : cases) {
        const std::string file = "table" + std::to_string(n++) + ".html";
        const uint32_t id = load(std::string(kDefaults) + "<html><table id=t>" + c.rows + "</table></html>", file);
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
    EXPECT_EQ(rectOf("r2"), Rect(0, 19, 400, 30));
    EXPECT_EQ(rectOf("b").left(), 99);
    EXPECT_EQ(rectOf("t").height(), 50);
}

} // namespace
