/*
 * Checks where the vertical, horizontal and grid layouts put the children of one parent, and how
 * they resize that parent. Each test builds a parent with container(), fills it with child() and
 * compares rects. Child positions are mostly read straight after a change, while fitting the
 * parent to its children is read after poll(), which runs the deferred work. Rects include their
 * last pixel, so right is x + width - 1, which explains many of the single pixels in the expected
 * values.
 */
#include "widgettestfixture.h"

#include "markup/vovanode.h"
#include "widgets/uigridlayout.h"
#include "widgets/uihorizontallayout.h"
#include "widgets/uiverticallayout.h"

class BoxLayoutTest : public WidgetTest
{
protected:
    // Points `parent` at a new widget under the root, so later child() calls go there. An earlier
    // container stays under the root unless the test destroyed it.
    template<class L> std::shared_ptr<L> container(const Rect& rect)
    {
        parent = makeChild(root(), "parent");
        parent->setRect(rect);
        auto layout = std::make_shared<L>(parent);
        parent->setLayout(layout);
        return layout;
    }

    // The size is just the starting one: a layout may stretch the child across its direction or
    // give it a whole cell.
    UIWidgetPtr child(int width, int height)
    {
        auto widget = makeChild(parent);
        widget->resize(width, height);
        return widget;
    }

    // The container made last, which child() adds to.
    UIWidgetPtr parent;
};

TEST_F(BoxLayoutTest, VerticalBoxStacksChildrenAndFitsTheParent)
{
    for (const bool alignBottom : { false, true }) {
        auto layout = container<UIVerticalLayout>(Rect(0, 0, 100, 200));
        layout->setSpacing(2);
        layout->setFitChildren(true);
        layout->setAlignBottom(alignBottom);
        UIWidgetPtr children[3] = { child(5, 10), child(5, 20), child(5, 30) };
        auto hidden = child(5, 40);
        hidden->hide();
        // Set after hiding, so that an unchanged rect shows that the layout skips hidden children.
        hidden->setRect(Rect(0, 500, 5, 40));

        // From the bottom the last child ends one pixel above the padding rect's bottom.
        const int top[3] = { 0, 12, 34 };
        for (int i = 0; i < 3; ++i) {
            // The three heights and two gaps take 10 + 2 + 20 + 2 + 30 = 64 rows. From the bottom,
            // the last child starts at 135 + 34 = 169 and ends at 198, while the padding rect ends
            // at 199. This must be read before poll(), as 135 rests on the parent still being 200
            // high.
            EXPECT_EQ(children[i]->getRect().top(), alignBottom ? 135 + top[i] : top[i]) << alignBottom << i;
            EXPECT_EQ(children[i]->getWidth(), 100) << alignBottom << i;
        }
        EXPECT_EQ(hidden->getRect(), Rect(0, 500, 5, 40));
        poll();
        EXPECT_EQ(parent->getHeight(), 64) << alignBottom;
        parent->destroy();
    }
}

TEST_F(BoxLayoutTest, FixedSizeChildrenKeepTheirCrossSize)
{
    container<UIVerticalLayout>(Rect(0, 0, 100, 100));
    auto centred = child(20, 10);
    centred->setFixedSize(true);
    // Centred across the box: (100 - 20) / 2 = 40.
    EXPECT_EQ(centred->getX(), 40);
    EXPECT_EQ(centred->getWidth(), 20);
    // Wider than the parent: it starts at the padding rect's left, never before it.
    auto wide = child(150, 10);
    wide->setFixedSize(true);
    EXPECT_EQ(wide->getX(), 0);
    EXPECT_EQ(wide->getWidth(), 150);

    auto horizontal = container<UIHorizontalLayout>(Rect(0, 0, 100, 50));
    horizontal->setSpacing(5);
    horizontal->setAlignRight(true);
    auto first = child(10, 10);
    auto last = child(20, 10);
    last->setFixedSize(true);
    // The padding rect ends at 99, and the last child ends one pixel before it, as with bottom
    // alignment.
    EXPECT_EQ(last->getRect().right(), 98);
    // Five pixels of spacing lie between them, and one more step leads to the last pixel of
    // `first`: 79 - 6 = 73.
    EXPECT_EQ(first->getRect().right(), last->getX() - 6);
    EXPECT_EQ(last->getY(), 20);
    EXPECT_EQ(first->getHeight(), 50);
}

TEST_F(BoxLayoutTest, GridCellsColumnsAndLines)
{
    struct Case
    {
        int paddingWidth;
        bool flow;
        bool autoSpacing;
        int columns;
        int lines;
        std::vector<int> xs;
    };
    // At width 100, three cells would need 3 x 32 + 2 x 4 = 104, so flow takes two columns, and
    // five children fill three lines. Width 20 holds no whole cell but still gives one column.
    // With auto spacing, the 100 - 3 x 30 = 10 spare pixels are split over two gaps of 5, hence 0,
    // 35, 70.
    const Case cases[] = {
        { 100, true, false, 2, 3, { 0, 36, 0, 36, 0 } },
        // The last column needs no spacing after it: 3 x 32 + 2 x 4 fit exactly.
        { 104, true, false, 3, 2, { 0, 36, 72, 0, 36 } },
        { 20, true, false, 1, 0, { 0, 0, 0, 0, 0 } },
        { 100, false, true, 3, 0, { 0, 35, 70, 0, 35 } },
    };
    for (const auto& c : cases) {
        auto grid = container<UIGridLayout>(Rect(0, 0, c.paddingWidth, 100));
        grid->setCellSize(Size(c.autoSpacing ? 30 : 32, 16));
        grid->setCellSpacing(c.autoSpacing ? 0 : 4);
        if (c.autoSpacing) {
            // Auto spacing shares out what a known number of columns leaves over, so the columns
            // are given here instead of coming from flow.
            grid->setNumColumns(3);
            auto node = VOVANode::create("layout", true);
            node->writeAt("auto-spacing", "true");
            grid->applyStyle(node);
        }
        grid->setFlow(c.flow);
        std::vector<UIWidgetPtr> children;
        for (int i = 0; i < 5; ++i)
            children.push_back(child(1, 1));
        EXPECT_EQ(grid->getNumColumns(), c.columns) << c.paddingWidth;
        EXPECT_EQ(grid->getNumLines(), c.lines) << c.paddingWidth;
        for (int i = 0; i < 5; ++i)
            EXPECT_EQ(children[i]->getX(), c.xs[i]) << c.paddingWidth << " child " << i;
        parent->destroy();
    }
}

TEST_F(BoxLayoutTest, GridLimitsAndFitChildren)
{
    auto grid = container<UIGridLayout>(Rect(0, 0, 100, 100));
    grid->setNumColumns(2);
    grid->setNumLines(3);
    std::vector<UIWidgetPtr> children;
    for (int i = 0; i < 7; ++i)
        children.push_back(child(1, 1));
    EXPECT_EQ(children[5]->getRect(), Rect(16, 32, 16, 16));
    EXPECT_EQ(children[6]->getRect(), Rect(0, 0, 1, 1));

    children[5]->destroy();
    children[6]->destroy();
    parent->setPaddingVertical(3);
    auto node = VOVANode::create("layout", true);
    node->writeAt("fit-children", "true");
    grid->applyStyle(node);
    poll();
    // Three lines of 16 plus the vertical padding of 3 above and below.
    EXPECT_EQ(parent->getHeight(), 48 + 6);
    // The spacing between the three lines counts too.
    grid->setCellSpacing(2);
    poll();
    EXPECT_EQ(parent->getHeight(), 16 + 2 + 16 + 2 + 16 + 6);
}

TEST_F(BoxLayoutTest, HiddenGridChildrenTakeNoCellButCountForTheLines)
{
    auto grid = container<UIGridLayout>(Rect(0, 0, 100, 100));
    grid->setCellSize(Size(32, 16));
    grid->setCellSpacing(4);
    std::vector<UIWidgetPtr> children;
    for (int i = 0; i < 5; ++i)
        children.push_back(child(1, 1));
    children[1]->hide();
    grid->setFlow(true);
    EXPECT_EQ(grid->getNumColumns(), 2);
    // All five children count, so two columns give three lines, although the four visible ones
    // would fit in two. The cell freed by the hidden child goes to the next one.
    EXPECT_EQ(grid->getNumLines(), 3);
    EXPECT_EQ(children[2]->getRect(), Rect(36, 0, 32, 16));
}

TEST_F(BoxLayoutTest, HorizontalBoxStepsOverMarginsAndFitsItsWidth)
{
    auto layout = container<UIHorizontalLayout>(Rect(0, 0, 200, 50));
    layout->setSpacing(3);
    auto stretched = child(10, 10);
    stretched->setMarginRight(4);
    stretched->setMarginTop(2);
    stretched->setMarginBottom(6);
    auto top = child(20, 10);
    top->setFixedSize(true);
    top->setTextAlign(Fw::AlignTop);
    top->setMarginTop(5);
    // Places both children once their margins and alignment are all set.
    layout->update();
    EXPECT_EQ(stretched->getRect(), Rect(0, 4, 10, 42)) << "as high as the padding rect less its margins, set off by half of them";
    // The x steps over the first child's width, its right margin and the spacing: 10 + 4 + 3 = 17.
    EXPECT_EQ(top->getRect(), Rect(10 + 4 + 3, 5, 20, 10));
    layout->setFitChildren(true);
    poll();
    EXPECT_EQ(parent->getWidth(), 10 + 4 + 3 + 20) << "no spacing after the last child";
}

TEST_F(BoxLayoutTest, TheVirtualOffsetScrollsEveryLayout)
{
    container<UIVerticalLayout>(Rect(0, 0, 100, 100));
    auto row = child(10, 10);
    parent->setVirtualOffset(Point(3, 7));
    // The offset is subtracted from the position and leaves the size alone; the children move
    // without a poll().
    EXPECT_EQ(row->getRect(), Rect(-3, -7, 100, 10));
    parent->destroy();

    container<UIHorizontalLayout>(Rect(0, 0, 100, 100));
    auto column = child(10, 10);
    parent->setVirtualOffset(Point(3, 7));
    EXPECT_EQ(column->getRect(), Rect(-3, -7, 10, 100));
    parent->destroy();

    container<UIGridLayout>(Rect(0, 0, 100, 100));
    auto cell = child(1, 1);
    parent->setVirtualOffset(Point(3, 7));
    EXPECT_EQ(cell->getRect(), Rect(-3, -7, 16, 16));
}

TEST_F(BoxLayoutTest, RemovalsDisabledUpdatesAndStyleKeys)
{
    auto layout = container<UIVerticalLayout>(Rect(0, 0, 100, 100));
    auto first = child(10, 10);
    auto second = child(10, 10);
    EXPECT_EQ(second->getY(), 10);
    first->destroy();
    EXPECT_EQ(second->getY(), 0) << "a removed child's place is taken at once";

    layout->disableUpdates();
    auto late = child(10, 10);
    // Asking for a pass while updates are disabled places nothing, so `late` keeps the rect it was
    // made with.
    layout->update();
    EXPECT_EQ(late->getRect(), Rect(0, 0, 10, 10)) << "not placed while updates are disabled";
    layout->enableUpdates();
    layout->update();
    EXPECT_EQ(late->getRect(), Rect(0, 10, 100, 10));

    // "spacing" is kept in 8 signed bits: 200 is -56.
    auto node = VOVANode::create("layout", true);
    node->writeAt("spacing", "200");
    layout->applyStyle(node);
    EXPECT_EQ(late->getY(), 10 - 56);
    parent->destroy();

    auto grid = container<UIGridLayout>(Rect(0, 0, 100, 100));
    auto gridNode = VOVANode::create("layout", true);
    gridNode->writeAt("num-columns", "2");
    gridNode->writeAt("num-lines", "1");
    gridNode->writeAt("cell-spacing", "300");
    grid->applyStyle(gridNode);
    std::vector<UIWidgetPtr> cells;
    for (int i = 0; i < 3; ++i)
        cells.push_back(child(1, 1));
    // 300 wraps to 300 - 256 = 44, so the second cell starts at 60.
    EXPECT_EQ(cells[1]->getX(), 16 + 44) << "cell spacing in 8 unsigned bits";
    EXPECT_EQ(cells[2]->getRect(), Rect(0, 0, 1, 1)) << "one line of two";
}

TEST_F(BoxLayoutTest, UpdatesFromInsideAPassAndDeferredUpdatesRunOnceLater)
{
    auto layout = container<UIVerticalLayout>(Rect(0, 0, 100, 100));
    for (int i = 0; i < 3; ++i)
        child(10, 10);
    // Runs the passes queued while the children were added, so that the script counts only those
    // asked for below.
    poll();
    g_lua.pushObject(parent);
    g_lua.setGlobal("p");
    // Asks for another pass from inside the first one only; without the check on `passes`, each
    // pass would queue the next.
    run("passes = 0 p.onLayoutUpdate = function(self) passes = passes + 1 "
        "if passes == 1 then self:getLayout():update() end end");

    layout->update();
    // The request made inside the pass is not nested: the count stays at 1 until poll() runs it as
    // a second pass.
    EXPECT_EQ(eval<int>("passes"), 1);
    poll();
    EXPECT_EQ(eval<int>("passes"), 2);

    layout->updateLater();
    // Two deferred requests before a poll() merge into one pass, taking the count from 2 to 3.
    layout->updateLater();
    poll();
    EXPECT_EQ(eval<int>("passes"), 3);
    EXPECT_FALSE(layout->isUpdating());
}

TEST_F(BoxLayoutTest, MarginsShapeEachSlotAndFixedSizeChildrenKeepToTheirEdge)
{
    // Vertical: a stretched child is as wide as the padding rect less its margins, set off by half
    // of them; a fixed-size child with the left bit keeps its left margin from the edge.
    container<UIVerticalLayout>(Rect(0, 0, 100, 100));
    auto stretched = child(5, 10);
    stretched->setMarginLeft(4);
    stretched->setMarginRight(10);
    stretched->setMarginTop(3);
    auto left = child(20, 10);
    left->setFixedSize(true);
    left->setMarginLeft(6);
    left->setTextAlign(Fw::AlignLeft);
    parent->getLayout()->update();
    // The width is 100 - 4 - 10 = 86 and x is (4 + 10) / 2 = 7, not the left margin of 4.
    EXPECT_EQ(stretched->getRect(), Rect(7, 3, 86, 10));
    EXPECT_EQ(left->getRect(), Rect(6, 13, 20, 10));
    parent->destroy();

    // Horizontal: a fixed-size child with the bottom bit ends its bottom margin above the padding
    // rect's last row, less one row for its own.
    container<UIHorizontalLayout>(Rect(0, 0, 100, 50));
    auto bottom = child(10, 10);
    bottom->setFixedSize(true);
    bottom->setMarginBottom(5);
    bottom->setTextAlign(Fw::AlignBottom);
    parent->getLayout()->update();
    EXPECT_EQ(bottom->getRect(), Rect(0, 49 - 10 - 5, 10, 10));
    parent->destroy();

    // Grid: the cell shrinks by the child's margins on each side.
    auto grid = container<UIGridLayout>(Rect(0, 0, 100, 100));
    grid->setCellSize(Size(20, 20));
    auto cell = child(1, 1);
    cell->setMarginLeft(2);
    cell->setMarginTop(4);
    cell->setMarginRight(3);
    cell->setMarginBottom(1);
    grid->update();
    // Built from its two corners, both inside the rect: a 20 pixel cell ends at 19, less the
    // margins 3 and 1 gives (16, 18).
    EXPECT_EQ(cell->getRect(), Rect(Point(2, 4), Point(20 - 3 - 1, 20 - 1 - 1)));
}
