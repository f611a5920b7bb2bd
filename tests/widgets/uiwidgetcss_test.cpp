/*
 * Loads widgets from style text and checks what the CSS-like keys turn into, then drives overflow,
 * display conditions and flex setters directly. The key tests are tables: the keys of a row go
 * through load, and a reader turns the resulting state into a value to compare. Tests that expect
 * errors open a LogCapture before loading, so the messages counted belong to that row. The later
 * tests act on live widgets under the root and use Lua functions to record the calls made. Widgets
 * are destroyed once checked, because they hang on a root that the rows share.
 */
#include "widgettestfixture.h"

#include <fmt/format.h>
#include <functional>

#include "widgets/cssparsers.h"

namespace {

class WidgetKeysTest : public WidgetTest
{
protected:
    // The keys are appended to the body of the widget, so each key line needs two spaces in front
    // and a newline at its end. The id w is the name that error messages carry. Empty keys give a
    // widget with its defaults.
    static UIWidgetPtr load(const std::string& keys) { return g_ui.loadUIFromString("UIWidget\n  id: w\n" + keys, root()); }
};

// Writes the kind as its enum number and then the value: 120px becomes "1:120", 50% "2:50" and
// content "3:0". Changing the order of the enum changes these texts.
std::string basisText(const FlexBasis& basis) { return fmt::format("{}:{}", int(basis.type), basis.value); }

TEST_F(WidgetKeysTest, DrawingAndCssKeys)
{
    using Read = std::function<std::string(UIWidget&)>;
    // Out of range orders do not come back as written: 7 reads as 4, 256 as 0 and -1 as 4.
    const Read drawOrders = [](UIWidget& w) {
        return fmt::format("{} {} {} {} {}", w.getBackgroundDrawOrder(), w.getBorderDrawOrder(), w.getIconDrawOrder(), w.getImageDrawOrder(),
                           w.getTextDrawOrder());
    };
    // The left colour is printed as alpha, blue, green, red, so blue reads ffff0000. The words
    // medium and thick stand for widths 2 and 3, and a fractional width is rounded, 1.5 to 2. The
    // words of a border may come in any order, as "dashed 2px blue" and "medium dotted #0000ff"
    // show.
    const Read border = [](UIWidget& w) {
        return fmt::format("{} {} {} {} {}", w.getBorderTopWidth(), w.getBorderRightWidth(), w.getBorderBottomWidth(), w.getBorderLeftWidth(),
                           fmt::format("{:08x}", w.getBorderLeftColor().rgba()));
    };
    // The shorthand fills in what is left out: "flex: 2" gives shrink 1 and a basis of zero
    // pixels, "2 1 1:0", whereas "flex: auto" keeps the automatic basis, "1 1 0:0". A negative
    // grow becomes 0, and the unit em falls back to the automatic basis.
    const Read flexItem = [](UIWidget& w) { return fmt::format("{} {} {}", w.getFlexGrow(), w.getFlexShrink(), basisText(w.getFlexBasis())); };
    // The sides run top, right, bottom, left, matching indices 0 to 3 of isMarginAuto, and an "a"
    // marks an auto side. With three values the left side copies the right, so "1 2 3" reads 1 2 3
    // 2; a fifth value is ignored. A later number clears the auto mark of its side.
    const Read margins = [](UIWidget& w) {
        return fmt::format("{}{} {}{} {}{} {}{}", w.getMarginTop(), w.isMarginAuto(0) ? "a" : "", w.getMarginRight(), w.isMarginAuto(1) ? "a" : "",
                           w.getMarginBottom(), w.isMarginAuto(2) ? "a" : "", w.getMarginLeft(), w.isMarginAuto(3) ? "a" : "");
    };
    // Because the reader returns one string, rows that look at quite different getters fit in the
    // same table.
    struct Case
    {
        std::string keys;
        Read read;
        std::string expected;
    };
    // Keys are applied in the order written and later ones win: "clipping: true" followed by
    // "overflow: auto" ends up not clipping. Enum results are compared as numbers, so a new
    // enumerator placed in the middle shifts the expected values. For gap, 2.5px rounds to 3 and a
    // negative row-gap is held at 0.
    const Case cases[] = {
        { "  background-draw-order: 7\n  border-draw-order: 3\n  icon-draw-order: 256\n  image-draw-order: -1\n  text-draw-order: 4\n",
          drawOrders, "4 3 0 4 4" },
        { "  border: 2 solid red\n  border: NONE\n", border, "0 0 0 0 00000000" },
        { "  border: thick #00ff00\n", border, "3 3 3 3 ff00ff00" },
        { "  border: dashed 2px blue\n", border, "2 2 2 2 ffff0000" },
        { "  border: medium dotted #0000ff\n", border, "2 2 2 2 ffff0000" },
        { "  border-width: 1.5\n  border-top-width: 2px\n  border-width-bottom: abc\n", border, "2 2 0 2 ff000000" },
        { "  color: #102030\n  background: #ff000080\n  background-offset: 2 3\n  background-size: 10 12\n  opacity: 1.5\n  rotation: 45\n",
          [](UIWidget& w) {
              // Colours print with red in the lowest byte: #102030 becomes ff302010, and
              // #ff000080, whose last pair is alpha, becomes 800000ff. The opacity of 1.5 is held
              // at 1.
              return fmt::format("{:08x} {:08x} {} {} {} {} {} {}", w.getColor().rgba(), w.getBackgroundColor().rgba(), w.getBackgroundRect().x(),
                                 w.getBackgroundRect().y(), w.getBackgroundWidth(), w.getBackgroundHeight(), w.getOpacity(), w.getRotation());
          },
          "ff302010 800000ff 2 3 10 12 1 45" },
        { "  icon-align: left\n  icon-size: 16 8\n  icon-offset: 1 2\n  icon-clip: 0 0 4 4\n",
          [](UIWidget& w) { return fmt::format("{} {} {} {}", int(w.getIconAlign()), w.getIconWidth(), w.getIconHeight(), w.getIconClip().width()); },
          "33 16 8 4" },
        { "  events: text-click bogus\n", [](UIWidget& w) { return fmt::format("{}{}", w.hasEventListener(EventTextClick), w.hasEventListener(EventTextHover)); }, "truefalse" },
        { "  flex-direction: COLUMN\n  flex-wrap: Wrap\n  justify-content: right\n  align-items: bogus\n  align-content: space-evenly\n  align-self: bogus\n",
          [](UIWidget& w) {
              // Keywords match whatever their case. An unknown word is no error here but falls
              // back to a value of its own key: bogus gives 0 for align-items and 1 for
              // align-self.
              return fmt::format("{} {} {} {} {} {}", int(w.getFlexDirection()), int(w.getFlexWrap()), int(w.getJustifyContent()), int(w.getAlignItems()),
                                 int(w.getAlignContent()), int(w.getAlignSelf()));
          },
          "2 1 1 0 6 1" },
        { "  justify-content: space-around\n  align-items: top\n  align-content: space-between\n  align-self: bottom\n",
          [](UIWidget& w) {
              // Equal numbers do not mean equal keywords: 4 is space-around for justify-content
              // but space-between for align-content, as the two keys have separate enums.
              return fmt::format("{} {} {} {}", int(w.getJustifyContent()), int(w.getAlignItems()), int(w.getAlignContent()), int(w.getAlignSelf()));
          },
          "4 1 4 3" },
        { "  flex-direction: sideways\n  justify-content: left\n  align-self: auto\n",
          [](UIWidget& w) { return fmt::format("{} {} {}", int(w.getFlexDirection()), int(w.getJustifyContent()), int(w.getAlignSelf())); }, "0 0 0" },
        { "  flex-flow: column wrap\n", [](UIWidget& w) { return fmt::format("{} {}", int(w.getFlexDirection()), int(w.getFlexWrap())); }, "2 1" },
        { "  flex-flow: wrap-reverse bogus\n", [](UIWidget& w) { return fmt::format("{} {}", int(w.getFlexDirection()), int(w.getFlexWrap())); }, "0 2" },
        { "  gap: 8px\n", [](UIWidget& w) { return fmt::format("{} {}", w.getRowGap(), w.getColumnGap()); }, "8 8" },
        { "  gap: 2.5px\n  row-gap: -4\n", [](UIWidget& w) { return fmt::format("{} {}", w.getRowGap(), w.getColumnGap()); }, "0 3" },
        { "  gap: 5\n  gap: Normal\n", [](UIWidget& w) { return fmt::format("{} {}", w.getRowGap(), w.getColumnGap()); }, "0 0" },
        { "  flex: none\n", flexItem, "0 0 0:0" },
        { "  flex: auto\n", flexItem, "1 1 0:0" },
        { "  flex: 2\n", flexItem, "2 1 1:0" },
        { "  flex: 1 0 120px\n", flexItem, "1 0 1:120" },
        { "  flex: 2 3 50%\n", flexItem, "2 3 2:50" },
        { "  flex-grow: -2\n  flex-shrink: 0.5\n  flex-basis: 12em\n", flexItem, "0 0.5 0:0" },
        { "  flex-basis: content\n  order: -3\n", [](UIWidget& w) { return fmt::format("{} {}", basisText(w.getFlexBasis()), w.getFlexOrder()); }, "3:0 -3" },
        { "  margin: 0 auto\n", margins, "0 0a 0 0a" },
        { "  margin-left: auto\n  margin-left: 10\n", margins, "0 0 0 10" },
        { "  margin: 1 2 3\n", margins, "1 2 3 2" },
        { "  margin: 1 2 3 4 5\n", margins, "1 2 3 4" },
        { "  display: Block\n  position: ABSOLUTE\n  float: LEFT\n  clear: both\n  justify-items: center\n",
          [](UIWidget& w) {
              return fmt::format("{} {} {} {} {}", int(w.getDisplay()), int(w.getPositionType()), int(w.getFloatType()), int(w.getClearType()),
                                 w.getJustifyItems());
          },
          "1 1 1 3 1" },
        { "  position: Relative\n", [](UIWidget& w) { return fmt::format("{}", int(w.getPositionType())); }, "2" },
        // Display keywords by their place in the list of kinds.
        { "  display: table-header-group\n", [](UIWidget& w) { return fmt::format("{}", int(w.getDisplay())); }, "10" },
        { "  display: table-footer-group\n", [](UIWidget& w) { return fmt::format("{}", int(w.getDisplay())); }, "11" },
        { "  display: list-item\n", [](UIWidget& w) { return fmt::format("{}", int(w.getDisplay())); }, "17" },
        { "  display: inherit\n", [](UIWidget& w) { return fmt::format("{}", int(w.getDisplay())); }, "21" },
        { "  overflow: SCROLL\n", [](UIWidget& w) { return fmt::format("{} {}", int(w.getOverflow()), w.isClipping()); }, "2 true" },
        { "  clipping: true\n  overflow: auto\n", [](UIWidget& w) { return fmt::format("{} {}", int(w.getOverflow()), w.isClipping()); }, "3 false" },
        // Numbers of twenty digits hold at the largest length, int and float instead of wrapping round.
        { "  padding-top: 18446744073709551621px\n  margin-left: 18446744073709551626\n  order: 4294967301\n  flex-grow: 1e39\n"
          "  flex-basis: 18446744073709551716px\n  line-height: 18446744073709551626px\n",
          [](UIWidget& w) {
              // The inputs are chosen so that wrapping would show as a small, believable number:
              // 18446744073709551621 is 2^64 + 5 and 4294967301 is 2^32 + 5, so both would come
              // out as 5. Lengths stop at 1000000, the order at the largest int and the grow
              // factor at the largest float.
              return fmt::format("{} {} {} {} {} {}", w.getPaddingTop(), w.getMarginLeft(), w.getFlexOrder(), w.getFlexGrow(),
                                 basisText(w.getFlexBasis()), w.getLineHeightState().resolved);
          },
          "1000000 1000000 2147483647 3.4028235e+38 1:1000000 1000000" },
        { "  line-height: 12.6PX\n  top: 10px\n  left: 50%\n  right: auto\n",
          [](UIWidget& w) {
              // The unit is read without regard to case, and 12.6PX rounds to 13. Each offset
              // keeps its unit beside its value: 2 for pixels, 4 for percent and 0 for auto.
              return fmt::format("{} {} {} {} {} {}", w.getLineHeightState().resolved, int(w.getTopOffset().unit), w.getTopOffset().value,
                                 int(w.getLeftOffset().unit), w.getLeftOffset().value, int(w.getRightOffset().unit));
          },
          "13 2 10 4 50 0" },
    };
    for (const auto& c : cases) {
        const auto widget = load(c.keys);
        // Fatal, since the reader dereferences the widget on the next line.
        ASSERT_TRUE(widget) << c.keys;
        EXPECT_EQ(c.read(*widget), c.expected) << c.keys;
        widget->destroy();
    }
}

TEST_F(WidgetKeysTest, KeyErrorsNameTheWidget)
{
    // The first two rows leave out one half each, the width and then the colour; a line style does
    // not count as either. The display message quotes the value in lower case although the key was
    // written BOGUS.
    const struct
    {
        const char* keys;
        const char* error;
    } cases[] = {
        { "  border: red\n", "border param must include width and color" },
        { "  border: 3 solid\n", "border param must include width and color" },
        { "  display: BOGUS\n", "Invalid display value 'bogus'" },
        { "  flex-grow: much\n", "failed to cast node value 'much'" },
    };
    for (const auto& c : cases) {
        // A new capture for each row keeps the counts of exactly one from picking up messages of
        // earlier rows.
        const LogCapture log;
        const auto widget = load(c.keys + std::string("  opacity: 0.5\n"));
        EXPECT_EQ(log.count(Fw::LogError, "failed to apply style to widget 'w': "), 1u) << c.keys;
        EXPECT_EQ(log.count(Fw::LogError, c.error), 1u) << c.keys;
        // A failing key ends the styling but not the loading: the widget still exists, and its
        // opacity stays at the default 1 because that key comes after the bad one.
        EXPECT_FLOAT_EQ(widget->getOpacity(), 1.f) << "the keys after the error are not applied";
        widget->destroy();
    }
}

// A whole number the key's type cannot hold is refused, not wrapped round nor held at an end.
TEST_F(WidgetKeysTest, NumbersTheKeyCannotHoldAreRefused)
{
    // Here a number out of range raises an error, unlike the order key above, which holds
    // 4294967301 at the largest int. Cut to 16 bits 70000 would become 4464, and cut to 32 bits
    // 4294967301 would become 5, so a silent cut would show in the value read back.
    const struct
    {
        const char* keys;
        const char* error;
        std::function<int(const UIWidget&)> read;
    } cases[] = {
        { "  text-overflow-length: 70000\n", "failed to cast node value '70000'", [](const UIWidget& w) { return int(w.getTextOverflowLength()); } },
        { "  text-overflow-length: -1\n", "failed to cast node value '-1'", [](const UIWidget& w) { return int(w.getTextOverflowLength()); } },
        { "  image-border: 4294967301\n", "failed to cast node value '4294967301'", [](const UIWidget& w) { return w.getImageBorderTop(); } },
    };
    for (const auto& c : cases) {
        const LogCapture log;
        const auto widget = load(c.keys);
        // Comparing with a widget loaded without keys proves that the refused value left the
        // default alone, without writing that default into the test.
        const auto fresh = load("");
        EXPECT_EQ(log.count(Fw::LogError, c.error), 1u) << c.keys;
        EXPECT_EQ(c.read(*widget), c.read(*fresh)) << c.keys;
        widget->destroy();
        fresh->destroy();
    }
}

TEST_F(WidgetKeysTest, ScrollOverflowPutsItsBarRightAfterTheWidget)
{
    // The style has to be known before the overflow is set, because the bar is created from it by
    // name.
    g_ui.loadUIFromString("VerticalScrollBar < UIWidget\n", nullptr);
    // These functions on the UIWidget class table note the calls in order, which lets the test see
    // what the overflow code asks of the widget and of the bar.
    run("calls = {} "
        "function UIWidget:setVerticalScrollBar(bar) calls[#calls + 1] = self:getId() .. ' bar ' .. bar:getStyleName() end "
        "function UIWidget:setStep(n) calls[#calls + 1] = 'step ' .. n end "
        "function UIWidget:setPixelsScroll(on) calls[#calls + 1] = 'pixels ' .. tostring(on) end");
    const auto first = makeChild(root(), "first");
    const auto second = makeChild(root(), "second");
    first->setRect(Rect(10, 20, 100, 50));
    first->setOverflow("scroll");
    const auto bar = root()->getChildAfter(first);
    ASSERT_TRUE(bar);
    EXPECT_EQ(bar->getStyleName(), "VerticalScrollBar");
    EXPECT_EQ(root()->getChildAfter(bar), second);
    // The widget takes the bar; the bar scrolls by pixels, 48 a step, along the widget's right edge.
    EXPECT_EQ(eval<std::string>("table.concat(calls, ', ')"), "first bar VerticalScrollBar, step 48, pixels true");
    // The bar gets its place from the layout, so the layout is updated and the pending events are
    // run before its rectangle is read.
    root()->updateLayout();
    poll();
    EXPECT_EQ(bar->getRect().top(), 20);
    // The edges are inclusive: 10 + 100 - 1 = 109 on the right and 20 + 50 - 1 = 69 at the bottom,
    // the same as those of the first widget.
    EXPECT_EQ(bar->getRect().right(), 109);
    EXPECT_EQ(bar->getRect().bottom(), 69);
    // Back to scroll later: the bar made before serves again.
    const int children = root()->getChildCount();
    first->setOverflow("hidden");
    first->setOverflow("scroll");
    // An unchanged child count shows that no second bar was added, and the next check that the old
    // one still follows its widget.
    EXPECT_EQ(root()->getChildCount(), children);
    EXPECT_EQ(root()->getChildAfter(first), bar);
    // Cleared so that the functions do not outlive this test on the class table.
    run("UIWidget.setVerticalScrollBar = nil UIWidget.setStep = nil UIWidget.setPixelsScroll = nil");
    first->destroy();
    second->destroy();
    // The bar is a sibling of the widget it serves, not its child, so it is destroyed separately.
    bar->destroy();
}

TEST_F(WidgetKeysTest, DisplayConditionsAndItemUpdates)
{
    const auto widget = load("  display: flex\n");
    widget->setResultConditionIf(false);
    // The second false must not store None as the display to come back to, or the following true
    // would leave the widget hidden.
    widget->setResultConditionIf(false);
    EXPECT_EQ(widget->getDisplay(), DisplayType::None);
    EXPECT_FALSE(widget->isExplicitlyVisible());
    widget->setResultConditionIf(true);
    EXPECT_EQ(widget->getDisplay(), DisplayType::Flex) << "twice false still remembers flex";
    EXPECT_TRUE(widget->isExplicitlyVisible());
    widget->setDisplay(DisplayType::Block);
    // With nothing hidden by a condition, true has nothing to restore: the Block set directly
    // stays and the remembered flex does not return.
    widget->setResultConditionIf(true);
    EXPECT_EQ(widget->getDisplay(), DisplayType::Block);
    // Between two shown displays the visibility is left as it is.
    widget->hide();
    // Only moves to and from None touch the visibility, so an explicit hide survives the change
    // from Block to Flex.
    widget->setDisplay(DisplayType::Flex);
    EXPECT_FALSE(widget->isExplicitlyVisible());
    widget->show();

    // Item properties update the parent's layout, only on a change beyond the tolerance.
    installRecorder();
    // Recording starts this late so that the display changes above leave nothing in the log.
    run("record(g_ui.getRootWidget(), 'onLayoutUpdate')");
    const auto parent = root();
    widget->setFlexGrow(1.f);
    EXPECT_EQ(takeLog(), "onLayoutUpdate:root");
    // The change is about 0.0000005, too small to count, so no layout update may follow.
    widget->setFlexGrow(1.0000005f);
    // The kind is Auto, as it was before, so the tiny value is the sole difference and is ignored
    // as well.
    widget->setFlexBasis({ FlexBasis::Auto, 0.0000001f });
    EXPECT_EQ(takeLog(), "");
    widget->destroy();
    // The pointer held here keeps the object alive after destroy, so the setter may still be
    // called and the value read back.
    widget->setFlexOrder(4);
    EXPECT_EQ(widget->getFlexOrder(), 4);
    EXPECT_EQ(takeLog(), "") << "a destroyed widget stores without a layout update";
}

} // namespace
