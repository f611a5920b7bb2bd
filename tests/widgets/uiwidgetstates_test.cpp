/*
 * Checks the state bits of a widget: its place among its siblings, what it takes over from its
 * ancestors, the switches set on it directly and the mobile state. The tests that watch callbacks
 * hand their widgets to Lua as globals, subscribe with record() and compare the text from
 * takeLog(), which also empties the log, so each comparison covers only the calls since the one
 * before.
 */
#include "widgettestfixture.h"

#include "runtime/platform.h"

namespace {

// first, middle, last, alternate as four letters (F, M, L, A) or '-'.
std::string indexStates(const UIWidgetPtr& widget)
{
    std::string out;
    out += widget->isFirst() ? 'F' : '-';
    out += widget->isMiddle() ? 'M' : '-';
    out += widget->isLast() ? 'L' : '-';
    out += widget->isAlternate() ? 'A' : '-';
    return out;
}

} // namespace

class WidgetStatesTest : public WidgetTest
{
};

TEST_F(WidgetStatesTest, IndexStatesAfterTheDeferredPass)
{
    auto parent = makeChild(root());
    auto single = makeChild(makeChild(root()));
    // An only child is first and last at once and therefore not middle.
    EXPECT_EQ(indexStates(single), "F-LA");
    EXPECT_EQ(indexStates(root()), "-M--");
    EXPECT_FALSE(root()->isFocused());

    UIWidgetPtr c[3] = { makeChild(parent), makeChild(parent), makeChild(parent) };
    // A child put in and taken out at the same index must leave no trace: after the deferred pass
    // the three remaining children count as first, middle and last, with alternate on c[0] and
    // c[2].
    parent->insertChild(2, std::make_shared<UIWidget>());
    parent->removeChildByIndex(2);
    poll();
    EXPECT_EQ(indexStates(c[0]), "F--A");
    EXPECT_EQ(indexStates(c[1]), "-M--");
    EXPECT_EQ(indexStates(c[2]), "--LA");

    // A widget never added keeps all states clear.
    EXPECT_EQ(std::make_shared<UIWidget>()->getStates(), 0);

    // Appending moves the last state from the former last child at once, before any deferred pass.
    const auto appended = makeChild(parent);
    // Only the last bit moves: c[2] turns into a middle child and keeps its alternate bit, and the
    // fourth child gets none.
    EXPECT_EQ(indexStates(c[2]), "-M-A");
    EXPECT_EQ(indexStates(appended), "--L-");
}

TEST_F(WidgetStatesTest, DisablingAndHidingSpreadIntoTheSubtree)
{
    installRecorder();
    auto parent = makeChild(root(), "parent");
    auto child = makeChild(parent, "child");
    auto grandChild = makeChild(child, "grandChild");
    for (const auto& widget : { parent, child, grandChild }) {
        g_lua.pushObject(widget);
        g_lua.setGlobal(widget->getId());
        run("record(" + widget->getId() + ", 'onEnabled') record(" + widget->getId() + ", 'onVisibilityChange')");
    }

    parent->setEnabled(false);
    EXPECT_TRUE(grandChild->isDisabled());
    EXPECT_FALSE(grandChild->isActive());
    // Being disabled through the parent leaves the grandchild's own switch on, which is why
    // enabling the parent alone brings it back.
    EXPECT_TRUE(grandChild->isExplicitlyEnabled());
    parent->setEnabled(false);
    // The repeated call adds no entry, and the descendants, though recorded too, are not told.
    EXPECT_EQ(takeLog(), "onEnabled:parent:false");
    parent->setEnabled(true);
    EXPECT_TRUE(grandChild->isEnabled());
    EXPECT_EQ(takeLog(), "onEnabled:parent:true");

    child->setVisible(false);
    EXPECT_TRUE(grandChild->isHidden());
    EXPECT_FALSE(parent->isHidden());
    // Unlike onEnabled, a visibility change is told to the whole subtree, the deepest widget
    // first.
    EXPECT_EQ(takeLog(), "onVisibilityChange:grandChild:false onVisibilityChange:child:false");
    child->setVisible(false);
    child->show();
    EXPECT_EQ(takeLog(), "onVisibilityChange:grandChild:true onVisibilityChange:child:true");
}

TEST_F(WidgetStatesTest, SetStatesFireOnlyOnChange)
{
    installRecorder();
    auto widget = makeChild(root(), "w");
    g_lua.pushObject(widget);
    g_lua.setGlobal("w");
    run("record(w, 'onCheckChange')");
    widget->setChecked(true);
    widget->setChecked(true);
    widget->setOn(true);
    EXPECT_EQ(takeLog(), "onCheckChange:w:true");
    EXPECT_TRUE(widget->isChecked() && widget->isOn());
    EXPECT_FALSE(widget->setState(Fw::InvalidState, true));
    EXPECT_FALSE(widget->hasState(Fw::InvalidState));
}

// A switch given the value it has changes nothing, except the fixed size, which lays the parent out again.
TEST_F(WidgetStatesTest, SwitchesGivenTheirValueDoNothingButFixedSizeRelaysOut)
{
    installRecorder();
    auto parent = makeChild(root(), "parent");
    auto child = makeChild(parent, "child");
    for (const auto& widget : { parent, child }) {
        g_lua.pushObject(widget);
        g_lua.setGlobal(widget->getId());
    }
    run("record(parent, 'onLayoutUpdate') record(child, 'onEnabled') record(child, 'onVisibilityChange') "
        "record(child, 'onFocusChange')");
    // Without a focused child, a child becoming focusable would take the focus.
    parent->focusChild(nullptr, Fw::ActiveFocusReason);
    poll();
    // Drops what the setup recorded, so the checks below see only the calls of the setters.
    takeLog();

    child->setVisible(true);
    child->setEnabled(true);
    child->setFocusable(true);
    EXPECT_EQ(takeLog(), "");
    child->setFixedSize(false);
    EXPECT_EQ(takeLog(), "onLayoutUpdate:parent");
}

TEST_F(WidgetStatesTest, MobileDevicesGiveEveryAttachedWidgetTheMobileState)
{
    const Device device = g_platform.getDevice();
    g_platform.setDevice({ DeviceType::Mobile, OperatingSystem::Linux });
    auto widget = makeChild(root());
    // The platform is shared by the process, so the device is put back at once; the widget keeps
    // the state it got while being made, and the one made afterwards has none.
    g_platform.setDevice(device);
    EXPECT_TRUE(widget->hasState(Fw::MobileState));
    EXPECT_FALSE(makeChild(root())->hasState(Fw::MobileState));
}
