/*
 * Checks how focus moves among siblings and up the tree, which script callbacks that fires, and
 * who receives input after a grab. SetUp builds one parent with the children a, b and c and
 * focuses the parent in the root, so that a child focused in it is active as well. Each widget
 * keeps its own focused child; the tests change it through focusChild(), focus() or a change of
 * state and then compare the id that focused() gives.
 */
#include "widgettestfixture.h"

class WidgetFocusTest : public WidgetTest
{
protected:
    void SetUp() override
    {
        WidgetTest::SetUp();
        parent = makeChild(root(), "p");
        for (const char* id : { "a", "b", "c" })
            children.push_back(makeChild(parent, id));
        root()->focusChild(parent, Fw::ActiveFocusReason);
    }

    UIWidgetPtr child(const std::string& id) const { return parent->getChildById(id); }
    // Gives a word instead of null, so that case tables can compare and print plain strings.
    std::string focused() const { return parent->getFocusedChild() ? parent->getFocusedChild()->getId() : "none"; }

    UIWidgetPtr parent;
    UIWidgetList children;
};

TEST_F(WidgetFocusTest, NextAndPreviousWithAndWithoutWrapAround)
{
    // start is the child focused before the step, and unusable tells what keeps b from taking the
    // focus, empty for nothing. rotate allows wrapping: next from c gives a with it and stays on c
    // without it.
    struct Case
    {
        const char* start;
        bool next;
        bool rotate;
        const char* unusable;
        const char* expected;
    };
    const Case cases[] = {
        { "b", true, true, "", "c" },      { "c", true, true, "", "a" },     { "a", false, true, "", "c" },
        { "c", true, false, "", "c" },     { "a", false, false, "", "a" },   { "none", true, false, "", "a" },
        { "none", false, false, "", "c" }, { "a", true, true, "hidden", "c" }, { "a", true, true, "disabled", "c" },
        { "a", true, true, "unfocusable", "c" },
    };
    for (const auto& c : cases) {
        // Moves the focus to the start before b changes, then once more after it, because the
        // setters can move the focus themselves: hiding a focused b hands it on, and b turning
        // focusable may take it when the parent has none.
        parent->focusChild(std::string(c.start) == "none" ? nullptr : child(c.start), Fw::ActiveFocusReason);
        const auto b = child("b");
        b->setVisible(std::string(c.unusable) != "hidden");
        b->setEnabled(std::string(c.unusable) != "disabled");
        b->setFocusable(std::string(c.unusable) != "unfocusable");
        parent->focusChild(std::string(c.start) == "none" ? nullptr : child(c.start), Fw::ActiveFocusReason);
        if (c.next)
            parent->focusNextChild(Fw::KeyboardFocusReason, c.rotate);
        else
            parent->focusPreviousChild(Fw::KeyboardFocusReason, c.rotate);
        EXPECT_EQ(focused(), c.expected) << c.start << (c.next ? " next" : " previous") << (c.rotate ? " rotate " : " ") << c.unusable;
    }
}

TEST_F(WidgetFocusTest, GainingChildIsToldFirstThenTheLosingOneThenTheParent)
{
    installRecorder();
    for (const auto& widget : { parent, child("a"), child("b") }) {
        g_lua.pushObject(widget);
        g_lua.setGlobal(widget->getId());
        run("record(" + widget->getId() + ", 'onFocusChange') record(" + widget->getId() + ", 'onChildFocusChange')");
    }
    parent->focusChild(child("b"), Fw::ActiveFocusReason);
    // Drops the callbacks of the preparing step, so that the next log holds one change.
    takeLog();

    parent->focusChild(child("a"), Fw::MouseFocusReason);
    // An entry is the callback, the widget's id and the arguments; 0 is the mouse reason and 2 the
    // active one. The parent is told the new child first, then the old one.
    EXPECT_EQ(takeLog(), "onFocusChange:a:true:0 onFocusChange:b:false:0 onChildFocusChange:p:a:b:0");
    EXPECT_EQ(child("b")->getLastFocusReason(), Fw::MouseFocusReason);
    EXPECT_TRUE(child("a")->isFocused() && child("a")->isActive());
    EXPECT_FALSE(child("b")->isFocused() || child("b")->isActive());

    // Focusing the focused child again logs nothing, so only the clearing call below shows up,
    // with nil as the new child.
    parent->focusChild(child("a"), Fw::ActiveFocusReason);
    parent->focusChild(nullptr, Fw::ActiveFocusReason);
    EXPECT_EQ(takeLog(), "onFocusChange:a:false:2 onChildFocusChange:p:nil:a:2");

    // focus() moves with the program reason.
    child("b")->setLastFocusReason(Fw::MouseFocusReason);
    child("b")->focus();
    EXPECT_EQ(takeLog(), "onFocusChange:b:true:2 onChildFocusChange:p:b:nil:2");

    LogCapture log;
    parent->focusChild(makeChild(root()), Fw::ActiveFocusReason);
    EXPECT_EQ(log.count(Fw::LogError, "Attempt to focus an unknown child in a UIWidget"), 1u);
}

TEST_F(WidgetFocusTest, HidingOrUnfocusingTheFocusedChildMovesTheFocusBack)
{
    parent->focusChild(child("b"), Fw::ActiveFocusReason);
    // The focus goes from b to a, the sibling before it. When a drops out as well, it wraps to c,
    // since b is still hidden.
    child("b")->hide();
    EXPECT_EQ(focused(), "a");
    child("a")->setFocusable(false);
    EXPECT_EQ(focused(), "c");

    auto deep = makeChild(child("b"), "deep");
    child("b")->setFocusable(false);
    // Cleared so that the last check can only pass if recursiveFocus() focuses the parent again.
    root()->focusChild(nullptr, Fw::ActiveFocusReason);
    deep->recursiveFocus(Fw::MouseFocusReason);
    EXPECT_EQ(child("b")->getFocusedChild(), deep);
    EXPECT_EQ(focused(), "c");
    EXPECT_EQ(root()->getFocusedChild(), parent) << "the focusable ancestors above a non-focusable one are focused as well";

    // A child turning focusable takes the focus when its parent has none, unless the policy is none.
    parent->focusChild(nullptr, Fw::ActiveFocusReason);
    parent->setAutoFocusPolicy(Fw::AutoFocusNone);
    child("a")->setFocusable(true);
    EXPECT_EQ(focused(), "none");
    child("a")->setFocusable(false);
    parent->setAutoFocusPolicy(Fw::AutoFocusFirst);
    child("a")->setFocusable(true);
    EXPECT_EQ(focused(), "a");
}

TEST_F(WidgetFocusTest, GrabsReplaceTheRootReceivers)
{
    child("a")->grabKeyboard();
    child("b")->grabMouse();
    EXPECT_TRUE(g_ui.isKeyboardGrabbed() && g_ui.isMouseGrabbed());
    // Neither widget holds what it gives up here, so both grabs stay in place.
    child("b")->ungrabKeyboard();
    child("a")->ungrabMouse();
    EXPECT_EQ(g_ui.getKeyboardReceiver(), child("a"));
    EXPECT_EQ(g_ui.getMouseReceiver(), child("b"));
    child("a")->destroy();
    EXPECT_FALSE(g_ui.isKeyboardGrabbed());
    child("b")->ungrabMouse();
    EXPECT_FALSE(g_ui.isMouseGrabbed());
}

// A widget that cannot take the focus does not take it from a sibling; a destroyed one moves no focus
// and grabs no receiver.
TEST_F(WidgetFocusTest, UnfocusableAndDestroyedWidgetsLeaveFocusAndReceiversAlone)
{
    parent->focusChild(child("b"), Fw::ActiveFocusReason);
    child("a")->setFocusable(false);
    child("a")->focus();
    EXPECT_EQ(focused(), "b");

    // Kept in a local pointer, since child() searches the parent's children and the widget is
    // still needed after destroy().
    const auto gone = child("c");
    const auto inner = makeChild(gone, "inner");
    gone->destroy();
    LogCapture log;
    gone->focusChild(inner, Fw::ActiveFocusReason);
    gone->grabKeyboard();
    gone->grabMouse();
    EXPECT_EQ(gone->getFocusedChild(), nullptr);
    EXPECT_TRUE(log.lines(Fw::LogError).empty());
    EXPECT_FALSE(g_ui.isKeyboardGrabbed() || g_ui.isMouseGrabbed());
}
