/*
 * Checks the flex layout by the rectangles it gives to children. Widget trees are loaded from
 * style text or built by hand under the fixture's root, `layoutFlex` is called directly on the
 * container, and the children's rects are compared with numbers worked out from the flex rules.
 * One table-driven test covers growing, shrinking, wrapping, alignment, order and children left
 * out of the flow; two more cover a container sized by its content and the limit on nesting.
 */
#include "widgettestfixture.h"

#include "widgets/flexlayout.h"

namespace {

class FlexLayoutTest : public WidgetTest
{
protected:
    // A flex container of 500 by 300 inside a host of the same size, with one child per item style.
    static UIWidgetPtr container(const std::string& keys, const std::vector<std::string>& items)
    {
        // `keys` come after the defaults, so a case can replace them, as the shrink cases do with
        // `size: 300 300`. The text is indented by hand: container keys need four spaces and item
        // keys six, or they would land on another widget.
        std::string text = "UIWidget\n  size: 500 300\n  UIWidget\n    id: box\n    size: 500 300\n    display: flex\n" + keys;
        // An item's own style follows its default size, so `width: 300px` in a case replaces the
        // 100px.
        for (const auto& item : items)
            text += "    UIWidget\n      width: 100px\n      height: 50px\n" + item;
        const auto host = g_ui.loadUIFromString(text, root());
        // Null when the text does not load, which the caller has to check before the layout.
        return host ? host->getChildById("box") : nullptr;
    }
};

// Each case gets a fresh tree and the name of the case goes into the failure message. The rects
// are compared as they stand, so the expected ones count on the host lying at (0, 0).
TEST_F(FlexLayoutTest, ItemsAreSizedAndPlaced)
{
    struct Case
    {
        const char* name;
        std::string keys;
        std::vector<std::string> items;
        // One rect (x, y, width, height) per child, in the order of `items` and not in the order
        // shown: in the "order" case the first item has the highest order and is expected last, at
        // x = 200.
        std::vector<Rect> expected;
    };
    // Three items of 100 leave 200 of the 500 free. Grow factors 1, 1 and 2 split that into 50, 50
    // and 100, which gives the widths 150, 150 and 200 of the first case.
    const std::string grow1 = "      flex-grow: 1\n";
    // Some results by hand. Frozen at its maximum: the third item stops at 120 and the other two
    // share 380, 190 each. Shrink by base size: 100 and 300 overflow 300 by 100, split 1 to 3,
    // leaving 75 and 225. Shrink with a minimum: one item stays at 150 and the others get 75 each.
    // Space-around: 300 free makes 150 per item, so the first starts at 75 and the second at 75 +
    // 100 + 150 = 325. Where nothing sets `align-items`, items in a single row are expected to
    // stretch to 300 despite their height of 50px.
    const Case cases[] = {
        { "grow", "", { grow1, grow1, "      flex-grow: 2\n" }, { Rect(0, 0, 150, 300), Rect(150, 0, 150, 300), Rect(300, 0, 200, 300) } },
        { "frozen at its maximum",
          "",
          { grow1, grow1, "      flex-grow: 2\n      max-width: 120\n" },
          { Rect(0, 0, 190, 300), Rect(190, 0, 190, 300), Rect(380, 0, 120, 300) } },
        { "shrink",
          "    display: inline-flex\n    size: 300 300\n",
          { "      flex-basis: 200px\n", "      flex: 1 1 200px\n", "      flex-basis: 200px\n" },
          { Rect(0, 0, 100, 300), Rect(100, 0, 100, 300), Rect(200, 0, 100, 300) } },
        { "shrink in proportion to the base size",
          "    display: inline-flex\n    size: 300 300\n",
          { "      flex-basis: 100px\n", "      flex-basis: 300px\n" },
          { Rect(0, 0, 75, 300), Rect(75, 0, 225, 300) } },
        { "wrap with a gap",
          "    display: inline-flex\n    size: 320 300\n    flex-wrap: wrap\n    column-gap: 10\n    align-content: flex-start\n"
          "    align-items: flex-start\n",
          { "", "", "", "" },
          { Rect(0, 0, 100, 50), Rect(110, 0, 100, 50), Rect(220, 0, 100, 50), Rect(0, 50, 100, 50) } },
        { "space-between", "    justify-content: space-between\n", { "", "" }, { Rect(0, 0, 100, 300), Rect(400, 0, 100, 300) } },
        { "space-around: half a share before the first item",
          "    justify-content: space-around\n",
          { "", "" },
          { Rect(75, 0, 100, 300), Rect(325, 0, 100, 300) } },
        { "stretched lines", "    flex-flow: row wrap\n", { "      width: 300px\n", "      width: 300px\n" }, { Rect(0, 0, 300, 150), Rect(0, 150, 300, 150) } },
        { "reversed lines",
          "    flex-flow: row wrap-reverse\n",
          { "      width: 300px\n", "      width: 300px\n" },
          { Rect(0, 150, 300, 150), Rect(0, 0, 300, 150) } },
        { "auto margin takes the free space",
          "",
          { "      margin-left: auto\n      flex-grow: 1\n", "", "" },
          { Rect(200, 0, 100, 300), Rect(300, 0, 100, 300), Rect(400, 0, 100, 300) } },
        { "row-reverse", "    flex-direction: row-reverse\n", { "      margin: 0 20 0 10\n" }, { Rect(380, 0, 100, 300) } },
        { "row-reverse, packed at the end", "    flex-direction: row-reverse\n    justify-content: flex-end\n", { "" }, { Rect(0, 0, 100, 300) } },
        { "column-reverse", "    flex-direction: column-reverse\n", { "", "" }, { Rect(0, 250, 500, 50), Rect(0, 200, 500, 50) } },
        { "flex-end", "    justify-content: flex-end\n", { "", "" }, { Rect(300, 0, 100, 300), Rect(400, 0, 100, 300) } },
        { "space-evenly", "    justify-content: space-evenly\n", { "", "" }, { Rect(100, 0, 100, 300), Rect(300, 0, 100, 300) } },
        { "gap and margins between items",
          "    column-gap: 10\n",
          { "      margin: 0 20 0 10\n", "" },
          { Rect(10, 0, 100, 300), Rect(140, 0, 100, 300) } },
        { "align-items flex-end, align-self centre",
          "    align-items: flex-end\n",
          { "", "      align-self: center\n" },
          { Rect(0, 250, 100, 50), Rect(100, 125, 100, 50) } },
        { "lines centred", "    flex-flow: row wrap\n    align-content: center\n", { "      width: 300px\n", "      width: 300px\n" },
          { Rect(0, 100, 300, 50), Rect(0, 150, 300, 50) } },
        { "lines at the end", "    flex-flow: row wrap\n    align-content: flex-end\n", { "      width: 300px\n", "      width: 300px\n" },
          { Rect(0, 200, 300, 50), Rect(0, 250, 300, 50) } },
        { "lines spaced between", "    flex-flow: row wrap\n    align-content: space-between\n",
          { "      width: 300px\n", "      width: 300px\n" },
          { Rect(0, 0, 300, 50), Rect(0, 250, 300, 50) } },
        { "the row gap parts lines of a row",
          "    flex-flow: row wrap\n    align-content: flex-start\n    row-gap: 20\n    column-gap: 5\n",
          { "      width: 300px\n", "      width: 300px\n" },
          { Rect(0, 0, 300, 50), Rect(0, 70, 300, 50) } },
        { "basis in percent of the available size", "", { "      flex-basis: 50%\n" }, { Rect(0, 0, 250, 300) } },
        { "shrink stops at a minimum and the rest shrink on",
          "    display: inline-flex\n    size: 300 300\n",
          { "      flex-basis: 200px\n      min-width: 150\n", "      flex-basis: 200px\n", "      flex-basis: 200px\n" },
          { Rect(0, 0, 150, 300), Rect(150, 0, 75, 300), Rect(225, 0, 75, 300) } },
        { "order", "", { "      order: 2\n", "      order: 1\n", "      order: 1\n" }, { Rect(200, 0, 100, 300), Rect(0, 0, 100, 300), Rect(100, 0, 100, 300) } },
        { "column, centred",
          "    flex-direction: column\n    justify-content: center\n    align-items: center\n",
          { "", "" },
          { Rect(200, 100, 100, 50), Rect(200, 150, 100, 50) } },
        { "display none and absolute are not placed",
          "",
          { "      display: none\n      rect: 7 7 10 10\n", "      position: absolute\n      rect: 9 9 10 10\n", "" },
          { Rect(7, 7, 10, 10), Rect(9, 9, 10, 10), Rect(0, 0, 100, 300) } },
    };
    for (const auto& c : cases) {
        const auto box = container(c.keys, c.items);
        ASSERT_TRUE(box) << c.name;
        layoutFlex(*box);
        const auto children = box->getChildren();
        // Guards the indexing below. Children that are hidden or absolute count too: they stay in
        // the list and are expected to keep the rect from their style.
        ASSERT_EQ(children.size(), c.expected.size()) << c.name;
        for (size_t i = 0; i < children.size(); ++i)
            EXPECT_EQ(children[i]->getRect(), c.expected[i]) << c.name << " #" << i;
        // The container's mark for a running layout must be cleared once the call returns.
        EXPECT_FALSE(box->isFlexLayoutActive());
        // Removes the host with its box, so the trees of earlier cases do not pile up under the
        // root.
        box->getParent()->destroy();
    }
}

// An inline-flex container of auto size takes the size of its line: the items' main sizes and gap plus
// its paddings across, the tallest item plus its paddings down.
TEST_F(FlexLayoutTest, ContentSizedContainerTakesTheSizeOfItsItems)
{
    const auto host = g_ui.loadUIFromString("UIWidget\n  size: 500 300\n  UIWidget\n    id: box\n    display: inline-flex\n"
                                            "    width: auto\n    height: auto\n    padding: 5\n    column-gap: 10\n    align-items: flex-start\n"
                                            "    UIWidget\n      width: 100px\n      height: 50px\n"
                                            "    UIWidget\n      width: 60px\n      height: 30px\n",
                                            root());
    ASSERT_TRUE(host);
    const auto box = host->getChildById("box");
    layoutFlex(*box);
    // Across: 5 + 100 + 10 + 60 + 5 = 180. Down: 5 + 50 + 5 = 60, from the taller item.
    EXPECT_EQ(box->getSize(), Size(180, 60));
    const auto children = box->getChildren();
    ASSERT_EQ(children.size(), 2u);
    EXPECT_EQ(children[0]->getRect(), Rect(box->getX() + 5, box->getY() + 5, 100, 50));
    // The second item starts after the padding, the first item and the gap: 5 + 100 + 10 = 115. It
    // keeps its height of 30 because the items are aligned to flex-start.
    EXPECT_EQ(children[1]->getRect(), Rect(box->getX() + 115, box->getY() + 5, 60, 30));
}

// Builds a chain of 33 flex containers, one more than the limit, with a plain leaf in the
// innermost. Laying out the first one works down the chain until the 33rd is refused.
TEST_F(FlexLayoutTest, NestingDeeperThan32LevelsIsRefused)
{
    UIWidgetPtr outer = makeChild(root());
    outer->setRect(Rect(0, 0, 500, 300));
    UIWidgetPtr parent = outer;
    std::vector<UIWidgetPtr> levels;
    for (int level = 0; level < 33; ++level) {
        const auto next = makeChild(parent);
        next->setDisplay(DisplayType::Flex);
        next->setWidth("200px");
        next->setHeight("100px");
        // Each level starts off its place, so that its container moves it and lays it out again.
        next->setRect(Rect(level == 0 ? 0 : 7, 7, 200, 100));
        levels.push_back(next);
        parent = next;
    }
    const auto leaf = makeChild(parent);
    // A place and size that a flex layout would change, so an unchanged rect shows that the
    // innermost container was skipped.
    leaf->setRect(Rect(3, 3, 5, 5));

    // Must exist before the layout runs, to catch its warning; exactly one is expected, as a
    // single container lies past the limit.
    const LogCapture log;
    layoutFlex(*levels.front());
    EXPECT_EQ(log.count(Fw::LogWarning, "LayoutFlex: maximum nesting depth (32) exceeded, skipping layout"), 1u);
    EXPECT_EQ(leaf->getRect(), Rect(3, 3, 5, 5)) << "the container past the limit keeps its children's rects";
    EXPECT_EQ(levels[31]->getPosition(), levels[30]->getPosition()) << "the levels within it were laid out";
}

} // namespace
