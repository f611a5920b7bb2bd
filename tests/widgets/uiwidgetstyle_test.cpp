/*
 * Checks how style text turns into widget properties, which errors a bad key leaves in the log,
 * and what style node a widget holds afterwards. Most tests pass text to load() and look at the
 * widget it returns; others build a VOVANode by hand and give it to applyStyle or mergeStyle to
 * change a widget that already exists. Keys take effect in steps: a node's own keys first, then
 * the state blocks whose terms hold. Bad keys do not reach the test as exceptions, so a LogCapture
 * made before the load counts their messages.
 */
#include "widgettestfixture.h"

#include "markup/vovanode.h"
#include "widgets/uiboxlayout.h"
#include "widgets/uiverticallayout.h"

class WidgetStyleTest : public WidgetTest
{
protected:
    // Makes the widgets directly under the root. Text that only defines styles gives null, which
    // some tests assert before they use the new styles.
    static UIWidgetPtr load(const std::string& text) { return g_ui.loadUIFromString(text, root()); }
};

TEST_F(WidgetStyleTest, ExpressionKeysRunOncePerNode)
{
    // Each call returns 10 more than the last, so a width tells which evaluation it came from.
    run("evaluations = 0 function nextSize() evaluations = evaluations + 1 return 10 * evaluations end");
    ASSERT_FALSE(load("Sized < UIWidget\n  !width: nextSize()\n  !height: 1 + 1\n"));
    auto first = makeChild(root());
    auto second = makeChild(root());
    first->setStyle("Sized");
    second->setStyle("Sized");
    EXPECT_EQ(first->getWidth(), 10);
    // 20 shows that the expression ran again for the second widget instead of sharing the first
    // one's result.
    EXPECT_EQ(second->getWidth(), 20);
    EXPECT_EQ(first->getHeight(), 2);

    // The widget's style holds the results: applying it again evaluates nothing.
    first->applyStyle(first->getStyle());
    EXPECT_EQ(eval<int>("evaluations"), 2);
    // The result is stored as text under the key without its '!', so a later application finds a
    // plain value.
    EXPECT_EQ(first->getStyle()->valueAt<std::string>("width"), "10");
}

TEST_F(WidgetStyleTest, StateBlocksApplyWhileTheirTermsHoldAndBaseValuesReturn)
{
    const auto widget = load("Toggle < UIWidget\n"
                             "  width: 10\n"
                             "  $on:\n    width: 20\n"
                             "  $!on:\n    height: 5\n"
                             "  $on checked:\n    width: 30\n    min-height: 8\n"
                             "  $disabled:\n    width: 40\n"
                             "  $focus !disabled:\n    width: 50\n"
                             "  $hovered:\n    height: 99\n"
                             "Toggle\n");
    ASSERT_TRUE(widget);
    // Styled first under the root, it took the focus; start without it.
    root()->focusChild(nullptr, Fw::ActiveFocusReason);
    poll();
    struct Step
    {
        std::function<void()> action;
        int width;
        int height;
    };
    // When several blocks hold, the later one wins: on and checked gives 30, not 20. A property
    // with a base value returns to it when its block ends, so the width falls back to 10. Height
    // and min-height have no base value and stay: the 5 survives switching on, and the minimum of
    // 8 still lifts the height after switching off.
    const Step steps[] = {
        { [] {}, 10, 5 },
        { [&] { widget->setOn(true); }, 20, 5 },
        { [&] { widget->setChecked(true); }, 30, 8 },
        { [&] { widget->setOn(false); }, 10, 8 },
        { [&] { widget->setEnabled(false); }, 40, 8 },
        { [&] { root()->focusChild(widget, Fw::ActiveFocusReason); }, 40, 8 },
        { [&] { widget->setEnabled(true); }, 50, 8 },
    };
    for (size_t i = 0; i < std::size(steps); ++i) {
        steps[i].action();
        EXPECT_EQ(widget->getWidth(), steps[i].width) << "step " << i;
        EXPECT_EQ(widget->getHeight(), steps[i].height) << "step " << i;
    }
    // A block without terms always applies.
    const auto always = load("Always < UIWidget\n  height: 3\n  $:\n    height: 6\nAlways\n");
    ASSERT_TRUE(always);
    EXPECT_EQ(always->getHeight(), 6);

    // A state that a node's own key changes is styled after the whole node.
    const auto late = load("Late < UIWidget\n  $disabled:\n    width: 40\nLate\n");
    ASSERT_TRUE(late);
    auto node = VOVANode::create("", true);
    // Disabling comes before the width in the node, yet 40 wins over 10. Restyling right at this
    // key would let the width below overwrite the block's value.
    node->writeAt("enabled", "false");
    node->writeAt("width", "10");
    late->applyStyle(node);
    poll();
    EXPECT_EQ(late->getWidth(), 40);
}

TEST_F(WidgetStyleTest, LuaFieldKeys)
{
    const auto widget = load("Scripted < UIWidget\n"
                             "  @onLayoutUpdate: self.updates = (self.updates or 0) + 1\n"
                             "  @double: function(self, x) return 2 * x end\n"
                             "  &answer: 40 + 2\n"
                             "  &label: #plain text\n"
                             "Scripted\n"
                             "  id: scripted\n");
    ASSERT_TRUE(widget);
    g_lua.pushObject(widget);
    g_lua.setGlobal("w");
    // 2 * 21 from the function plus 40 + 2 from the field makes 84.
    EXPECT_EQ(eval<int>("w:double(21) + w.answer"), 84);
    // A value starting with '#' is kept as text, with the sign, and not evaluated as Lua.
    EXPECT_EQ(eval<std::string>("w.label"), "#plain text");
    widget->setLayout(std::make_shared<UIVerticalLayout>(widget));
    widget->updateLayout();
    // At least one, because setting the layout may cause a pass of its own besides the one asked
    // for.
    EXPECT_GE(eval<int>("w.updates"), 1);

    // Function fields come from the first application only; value fields from every one.
    auto later = VOVANode::create("", true);
    later->writeAt("@double", "function(self, x) return 3 * x end");
    later->writeAt("&answer", "7");
    widget->applyStyle(later);
    // The old function still doubles, giving 42, while the field now holds 7; a replaced function
    // would have made it 70.
    EXPECT_EQ(eval<int>("w:double(21) + w.answer"), 49);
}

TEST_F(WidgetStyleTest, PropertyChangeIsToldOnlyWhenTheBitChanges)
{
    installRecorder();
    const auto widget = makeChild(root(), "w");
    g_lua.pushObject(widget);
    g_lua.setGlobal("w");
    run("record(w, 'onPropertyChange')");
    // The last argument asks for the callback. Of the four calls only the first both changes the
    // bit and asks: the second repeats the value, the third clears the bit silently, and the
    // fourth finds it already clear.
    widget->setProp(PropPhantom, true, true);
    widget->setProp(PropPhantom, true, true);
    widget->setProp(PropPhantom, false, false);
    widget->setProp(PropPhantom, false, true);
    EXPECT_EQ(takeLog(), "onPropertyChange:w:256:true:false");
    EXPECT_FALSE(widget->isPhantom());
}

TEST_F(WidgetStyleTest, AFailingKeyStopsItsNodeAndNamesTheWidget)
{
    // A Lua class whose widgets count their onStyleApply calls, to show whether the style was
    // reported as applied.
    run("styled = 0 Counting = { create = function() local w = UIWidget.create() "
        "w.onStyleApply = function() styled = styled + 1 end return w end }");
    LogCapture log;
    const auto widget = load("Broken < UIWidget\n"
                             "  __class: Counting\n"
                             "  id: broken\n"
                             "  width: 12\n"
                             "  x: twelve\n"
                             "  height: 7\n"
                             "Broken\n");
    ASSERT_TRUE(widget);
    EXPECT_EQ(log.count(Fw::LogError, "failed to apply style to widget 'broken': "), 1u);
    EXPECT_EQ(log.count(Fw::LogError, "failed to cast node value 'twelve'"), 1u);
    // Keys apply in the order written: the width stands before the bad key and is kept, the height
    // after it is never reached.
    EXPECT_EQ(widget->getWidth(), 12);
    EXPECT_NE(widget->getHeight(), 7);
    EXPECT_EQ(eval<int>("styled"), 0);
    // The flag stays set until a node has been applied to its end, so the next application still
    // counts as the first.
    EXPECT_TRUE(widget->isFirstOnStyle());

    LogCapture missing;
    widget->setStyle("Nope");
    EXPECT_EQ(missing.count(Fw::LogError, "unable to retrieve style 'Nope': not a defined style"), 1u);
}

TEST_F(WidgetStyleTest, AutoFocusPolicyPicksTheFirstOrLastStyledChild)
{
    // A hidden or disabled child never takes the focus.
    for (const auto& [policy, expected] : { std::pair{ "first", "one" }, std::pair{ "last", "three" } }) {
        // The outermost children are the ones that cannot take the focus, so a policy that looked
        // only at the position would pick "hidden" or "disabled".
        const auto panel = load(std::string("UIWidget\n  auto-focus: ") + policy +
                                "\n  UIWidget\n    id: hidden\n    visible: false\n  UIWidget\n    id: one\n  UIWidget\n    id: two\n"
                                "  UIWidget\n    id: three\n  UIWidget\n    id: disabled\n    enabled: false\n");
        ASSERT_TRUE(panel);
        ASSERT_TRUE(panel->getFocusedChild());
        EXPECT_EQ(panel->getFocusedChild()->getId(), expected) << policy;
    }
}

TEST_F(WidgetStyleTest, BaseKeyReadings)
{
    const auto widget = load("UIWidget\n"
                             "  id: w\n"
                             "  margin: 4 auto\n"
                             "  padding: 1 2 3 4 5\n"
                             "  padding-left: 1.5\n"
                             "  min-width: 2px\n"
                             "  pointer-events: None\n"
                             "  visibility: Visible\n"
                             "  focusable: false\n"
                             "  fixed-size: true\n");
    ASSERT_TRUE(widget);
    EXPECT_EQ(widget->getMarginTop(), 4);
    EXPECT_EQ(widget->getMarginBottom(), 4);
    EXPECT_EQ(widget->getMarginLeft(), 0);
    // Sides are numbered from the top clockwise, so 1 is right and 3 is left; an auto side reads
    // as a margin of 0.
    EXPECT_TRUE(widget->isMarginAuto(1) && widget->isMarginAuto(3));
    EXPECT_FALSE(widget->isMarginAuto(0));
    // Five values fit no form of the padding key and set nothing, while the separate padding-left
    // still applies, with 1.5 read as 2.
    EXPECT_EQ(widget->getPaddingTop(), 0);
    EXPECT_EQ(widget->getPaddingLeft(), 2);
    EXPECT_EQ(widget->getMinWidth(), 2);
    // Spelling with a capital matters: "None" does not make the widget a phantom, and "Visible"
    // leaves it not explicitly visible.
    EXPECT_FALSE(widget->isPhantom());
    EXPECT_FALSE(widget->isExplicitlyVisible());
    EXPECT_FALSE(widget->isFocusable());
    EXPECT_TRUE(widget->isFixedSize());
}

TEST_F(WidgetStyleTest, LayoutBlocksAndAnchorKeyErrors)
{
    LogCapture log;
    const auto boxed = load("UIWidget\n  id: boxed\n  layout:\n    type: verticalBox\n    spacing: 200\n");
    ASSERT_TRUE(boxed);
    ASSERT_TRUE(boxed->getLayout() && boxed->getLayout()->isUIVerticalLayout());
    // The spacing ends up in a signed eight-bit range: 200 - 256 = -56.
    EXPECT_EQ(std::static_pointer_cast<UIBoxLayout>(boxed->getLayout())->getSpacing(), -56);

    const auto untyped = load("UIWidget\n  id: untyped\n  layout:\n    spacing: 3\n");
    ASSERT_TRUE(untyped);
    EXPECT_FALSE(untyped->getLayout());
    EXPECT_EQ(log.count(Fw::LogWarning, "Layout keys of widget 'untyped' skipped"), 1u);

    load("UIWidget\n  id: weird\n  layout: spiral\n");
    EXPECT_EQ(log.count(Fw::LogError, "cannot determine layout type"), 1u);

    struct Case
    {
        const char* key;
        const char* error;
    };
    // Each key is wrong in another part: the widget's own edge, the missing dot, the target's
    // edge. The capture runs through the whole test, so a count of 1 also means that no other case
    // gave the same message.
    const Case cases[] = {
        { "anchors.middle: parent.top", "invalid anchor edge" },
        { "anchors.top: parent", "invalid anchor description" },
        { "anchors.top: parent.up", "invalid anchor target edge" },
    };
    for (const auto& c : cases) {
        load(std::string("UIWidget\n  ") + c.key + "\n");
        EXPECT_EQ(log.count(Fw::LogError, c.error), 1u) << c.key;
    }
    // The child's anchor is refused although the layout key is written after the child, so the
    // parent has its box layout by the time the child is styled.
    load("UIWidget\n  id: inBox\n  UIWidget\n    anchors.top: parent.top\n  layout: verticalBox\n");
    EXPECT_EQ(log.count(Fw::LogError, "cannot create anchor, the parent widget doesn't use anchor layout!"), 1u);

    const auto orphan = std::make_shared<UIWidget>();
    auto anchorNode = VOVANode::create("", true);
    anchorNode->writeAt("anchors.top", "parent.top");
    // This application fails, so it does not count as the first complete one; only the plain node
    // below does.
    orphan->applyStyle(anchorNode);
    EXPECT_EQ(log.count(Fw::LogError, "cannot create anchor, there is no parent widget!"), 1u);
    // Once a node applied completely, later anchor keys without a parent are ignored.
    auto plainNode = VOVANode::create("", true);
    plainNode->writeAt("width", "4");
    orphan->applyStyle(plainNode);
    orphan->applyStyle(anchorNode);
    // Still 1, so the second attempt with the same anchor node logged nothing.
    EXPECT_EQ(log.count(Fw::LogError, "cannot create anchor, there is no parent widget!"), 1u);
}

TEST_F(WidgetStyleTest, MergeStyleWithoutAStyleAdoptsTheNode)
{
    auto widget = makeChild(root());
    auto node = VOVANode::create("Extra", true);
    node->writeAt("width", "33");
    widget->mergeStyle(node);
    // The widget holds this very node, not a copy of it.
    EXPECT_EQ(widget->getStyle(), node);
    EXPECT_EQ(widget->getWidth(), 33);

    auto more = VOVANode::create("Other", true);
    more->writeAt("height", "9");
    widget->mergeStyle(more);
    // The second merge adds its keys to the style already held and leaves its name alone, so
    // "Other" appears nowhere.
    EXPECT_EQ(widget->getStyleName(), "Extra");
    EXPECT_EQ(widget->getStyle()->valueAt<int>("height"), 9);
}

TEST_F(WidgetStyleTest, WidgetsMadeFromOneStyleChangeTheirStylesApart)
{
    run("evaluations = 0 function nextSize() evaluations = evaluations + 1 return 10 * evaluations end");
    ASSERT_FALSE(load("Plain < UIWidget\n  width: 10\n  $on:\n    width: 15\n"
                      "Counted < UIWidget\n  !width: nextSize()\n"
                      "Framed < UIWidget\n  UIWidget\n    id: inner\n"));
    const auto first = g_ui.createWidget("Plain", root());
    const auto second = g_ui.createWidget("Plain", root());
    ASSERT_TRUE(first && second);

    auto extra = VOVANode::create("", true);
    extra->writeAt("height", "7");
    first->mergeStyle(extra);
    // Written into the second widget's own node; the checks below look for it in the third widget,
    // where it would show up if the two shared a node.
    second->getStyle()->writeAt("min-height", "3");
    first->setOn(true);
    // Made after both changes on purpose: had either reached the registered style, this widget
    // would carry it.
    const auto third = g_ui.createWidget("Plain", root());
    ASSERT_TRUE(third);

    // 15 comes from the block for the on state and 7 from the merged node.
    EXPECT_EQ(first->getSize(), Size(15, 7));
    EXPECT_EQ(first->getStyle()->valueAt<int>("height"), 7);
    EXPECT_EQ(first->getStyleName(), "Plain");
    EXPECT_EQ(second->getStyle()->valueAt<int>("min-height"), 3);
    EXPECT_FALSE(second->getStyle()->get("height"));
    EXPECT_EQ(third->getSize(), Size(10, 0));
    EXPECT_EQ(third->getStyleName(), "Plain");
    EXPECT_FALSE(third->getStyle()->get("height"));
    EXPECT_FALSE(third->getStyle()->get("min-height"));
    EXPECT_FALSE(g_ui.getStyle("Plain")->get("height"));

    // Expression keys run for each widget made from the style.
    const auto counted = g_ui.createWidget("Counted", root());
    const auto again = g_ui.createWidget("Counted", root());
    ASSERT_TRUE(counted && again);
    EXPECT_EQ(counted->getWidth(), 10);
    // Had the first result been stored in the shared style, this width would be 10 as well.
    EXPECT_EQ(again->getWidth(), 20);
    // Each widget made from a style that names child widgets gets its own children.
    for (int i = 0; i < 2; ++i) {
        // The second round shows that making the first widget did not take the child out of the
        // style.
        const auto framed = g_ui.createWidget("Framed", root());
        ASSERT_TRUE(framed);
        EXPECT_EQ(framed->getChildCount(), 1) << i;
        EXPECT_TRUE(framed->getChildById("inner")) << i;
    }
}
