/*
 * Checks the widget tree: the order and numbering of children, ids, focus, locks, destruction, and
 * lookups by id, position, state and style. Tests build small trees under root() with makeChild(),
 * change them, and compare the resulting ids and stored indices through the two helpers below.
 * Refused operations are checked twice, by the message LogCapture sees and by the tree being
 * unchanged. Events are recorded by Lua handlers, so a widget must be made a Lua global before
 * record() can name it, and takeLog() empties the log between steps.
 */
#include "widgettestfixture.h"

#include <fmt/format.h>

#include "resources/modulemanager.h"

namespace {

// A null entry becomes the word "null", so a lookup that returns one shows up in the failed
// comparison and does not crash the test.
std::vector<std::string> ids(const UIWidgetList& widgets)
{
    std::vector<std::string> result;
    for (const auto& widget : widgets)
        result.push_back(widget ? widget->getId() : "null");
    return result;
}

// Reads the number each child stores for itself, in list order. Comparing it with 1, 2, 3 shows
// that the stored numbers still agree with the places in the list.
std::vector<int> indices(const UIWidgetPtr& parent)
{
    std::vector<int> result;
    for (const auto& child : parent->getChildren())
        result.push_back(child->getChildIndex());
    return result;
}

} // namespace

class WidgetTreeTest : public WidgetTest
{
protected:
    void TearDown() override
    {
        WidgetTest::TearDown();
        // Live reload, once a test enables it, stays on for the process and keeps destroyed widgets
        // for its check: the next test starts without it.
        g_modules = ModuleManager();
    }
};

TEST_F(WidgetTreeTest, IndicesFollowAddInsertRemoveAndMoves)
{
    auto parent = makeChild(root(), "parent");
    auto a = makeChild(parent, "a");
    auto b = makeChild(parent, "b");
    auto c = makeChild(parent, "c");
    EXPECT_EQ(indices(parent), (std::vector<int>{ 1, 2, 3 }));
    // Indices start at 1, and -1 counts from the end. Zero and one past the last child give null.
    EXPECT_EQ(parent->getChildByIndex(-1), c);
    EXPECT_EQ(parent->getChildByIndex(0), nullptr);
    EXPECT_EQ(parent->getChildByIndex(4), nullptr);
    // The neighbours at both ends are null; the search does not wrap around.
    EXPECT_EQ(parent->getChildAfter(c), nullptr);
    EXPECT_EQ(parent->getChildBefore(b), a);
    EXPECT_EQ(b->getNextWidget(), c);
    EXPECT_EQ(a->getPrevWidget(), nullptr);

    struct Case
    {
        int index;
        std::vector<std::string> order;
    };
    // The widget lands at the given place and pushes the rest back. 0 and 9, which name no place
    // among three children, append it. -1 names the last child, and the new widget goes before
    // that one, not after it.
    const Case inserts[] = {
        { 1, { "w", "a", "b", "c" } },
        { 0, { "a", "b", "c", "w" } },
        { -1, { "a", "b", "w", "c" } },
        { 9, { "a", "b", "c", "w" } },
    };
    for (const auto& c : inserts) {
        // Has no parent yet, so each round starts from the same three children once the widget is
        // removed again.
        auto w = std::make_shared<UIWidget>();
        w->setId("w");
        parent->insertChild(c.index, w);
        EXPECT_EQ(ids(parent->getChildren()), c.order) << c.index;
        EXPECT_EQ(indices(parent), (std::vector<int>{ 1, 2, 3, 4 })) << c.index;
        parent->removeChild(w);
        // A removed child forgets its place as well as its parent; -1 here means that it has none.
        EXPECT_EQ(w->getChildIndex(), -1);
        EXPECT_EQ(w->getParent(), nullptr);
    }

    // The others close the gap before the child takes its new place: a, b, c becomes b, c, a.
    parent->moveChildToIndex(a, 3);
    EXPECT_EQ(ids(parent->getChildren()), (std::vector<std::string>{ "b", "c", "a" }));
    // Lowering moves a child to the front of the list and raising moves it to the end: b, c, a
    // becomes a, b, c and then a, c, b.
    parent->lowerChild(a);
    parent->raiseChild(b);
    EXPECT_EQ(ids(parent->getChildren()), (std::vector<std::string>{ "a", "c", "b" }));
    parent->reorderChildren({ c, b, a });
    EXPECT_EQ(ids(parent->getChildren()), (std::vector<std::string>{ "c", "b", "a" }));
    EXPECT_EQ(indices(parent), (std::vector<int>{ 1, 2, 3 }));

    LogCapture log;
    // One child short, and in the next call the right count but with one child twice. Both lists
    // are refused as a whole, so the order stays.
    parent->reorderChildren({ a, b });
    parent->reorderChildren({ a, a, b });
    // Unlike insertChild, which appends for an index past the end, moving to such an index is an
    // error and moves nothing.
    parent->moveChildToIndex(a, 7);
    parent->addChild(a);
    EXPECT_EQ(log.count(Fw::LogError, "Invalid parameter for reorderChildren"), 2u);
    EXPECT_EQ(log.count(Fw::LogError, "moving a to index 7 on parent"), 1u);
    EXPECT_EQ(log.count(Fw::LogWarning, "attempt to add a child again into a UIWidget"), 1u);
    EXPECT_EQ(ids(parent->getChildren()), (std::vector<std::string>{ "c", "b", "a" }));
}

// A child's index is a signed 16-bit number: the child past the limit is refused with an error,
// whichever way it comes, and stays where it was.
TEST_F(WidgetTreeTest, AWidgetHoldsNoMoreChildrenThanItsIndicesCanNumber)
{
    constexpr int kLimit = 32767;
    auto parent = makeChild(root(), "parent");
    for (int i = 0; i < kLimit; ++i)
        parent->addChild(std::make_shared<UIWidget>());
    const auto last = parent->getLastChild();
    // The last place still works: the limit is itself a valid index.
    EXPECT_EQ(last->getChildIndex(), kLimit);
    EXPECT_TRUE(parent->hasChild(last));

    auto other = makeChild(root(), "other");
    auto extra = makeChild(other, "extra");
    LogCapture log;
    // Three ways into the full parent, by appending, inserting and setting the parent. Each has to
    // be refused before the widget is taken from its old parent.
    parent->addChild(extra);
    parent->insertChild(1, extra);
    extra->setParent(parent);
    // This widget does not carry the id 'extra', so it is missing from the count of three and
    // makes up the fourth error line.
    parent->addChild(std::make_shared<UIWidget>());
    EXPECT_EQ(log.count(Fw::LogError, "cannot add 'extra' into widget 'parent': it holds 32767 children already"), 3u);
    EXPECT_EQ(log.lines(Fw::LogError).size(), 4u);
    EXPECT_EQ(parent->getChildCount(), kLimit);
    // The refused insert at the front must not have shifted the numbers of the children already
    // there.
    EXPECT_EQ(parent->getChildByIndex(1)->getChildIndex(), 1);
    EXPECT_EQ(extra->getParent(), other);
    EXPECT_EQ(extra->getChildIndex(), 1);

    // Frees one place, so the same widget that was refused above is now accepted under the highest
    // index.
    last->destroy();
    EXPECT_FALSE(parent->hasChild(last));
    EXPECT_EQ(parent->getChildCount(), kLimit - 1);
    parent->addChild(extra);
    EXPECT_EQ(extra->getChildIndex(), kLimit);
    EXPECT_TRUE(parent->hasChild(extra));
    EXPECT_FALSE(other->hasChild(extra));
}

TEST_F(WidgetTreeTest, AWidgetNeverBecomesItsOwnDescendant)
{
    auto top = makeChild(root(), "top");
    auto middle = makeChild(top, "middle");
    auto leaf = makeChild(middle, "leaf");

    LogCapture log;
    // Each of the six calls would close a loop: a widget put into itself, or an ancestor put below
    // its own descendant. A loop would leave walks up or down the tree without an end.
    leaf->addChild(leaf);
    leaf->addChild(top);
    middle->insertChild(1, middle);
    leaf->insertChild(1, middle);
    top->setParent(leaf);
    middle->setParent(middle);
    // Two calls of addChild and two of setParent: setting the parent reports as adding does, while
    // the two inserts have their own message.
    EXPECT_EQ(log.count(Fw::LogWarning, "attempt to add a widget into itself or its own descendant"), 4u);
    EXPECT_EQ(log.count(Fw::LogWarning, "attempt to insert a widget into itself or its own descendant"), 2u);

    EXPECT_EQ(top->getParent(), root());
    EXPECT_EQ(middle->getParent(), top);
    EXPECT_EQ(leaf->getParent(), middle);
    EXPECT_EQ(ids(top->getChildren()), (std::vector<std::string>{ "middle" }));
    EXPECT_EQ(ids(middle->getChildren()), (std::vector<std::string>{ "leaf" }));
    EXPECT_FALSE(leaf->hasChildren());
    // The chain of parents is still whole from the leaf up to the root.
    EXPECT_EQ(leaf->getRootParent(), root());

    // A widget from a sibling branch is no ancestor: it moves as usual.
    auto other = makeChild(root(), "other");
    leaf->addChild(other);
    EXPECT_EQ(other->getParent(), leaf);
}

TEST_F(WidgetTreeTest, DestroyingADeepTreeRunsEveryCallbackChildrenFirst)
{
    // Far deeper than a thread's stack holds frames of a recursive destruction.
    constexpr int depth = 60000;
    // The chain grows from the bottom up: each round puts the current top into a new parent,
    // 59,999 times, and the finished chain is then attached to the root in one step.
    auto bottom = std::make_shared<UIWidget>();
    auto top = bottom;
    for (int i = 1; i < depth; ++i) {
        auto parent = std::make_shared<UIWidget>();
        parent->addChild(top);
        top = parent;
    }
    root()->addChild(top);
    std::vector<UIWidget*> destroyed;
    // The callbacks read the local pointers, which keep both widgets alive through the
    // destruction; the raw addresses can therefore be compared afterwards.
    top->addOnDestroyCallback("top", [&] { destroyed.push_back(top.get()); });
    bottom->addOnDestroyCallback("bottom", [&] { destroyed.push_back(bottom.get()); });
    top->destroy();
    EXPECT_EQ(destroyed, (std::vector<UIWidget*>{ bottom.get(), top.get() }));
    EXPECT_TRUE(bottom->isDestroyed());
    EXPECT_EQ(bottom->getParent(), nullptr);
    EXPECT_FALSE(root()->hasChild(top));
}

TEST_F(WidgetTreeTest, MovingAChildToAnotherParentRemovesItFirst)
{
    installRecorder();
    auto a = makeChild(root(), "a");
    auto b = makeChild(root(), "b");
    auto w = makeChild(a, "w");
    makeChild(b, "x");
    // The handler is attached from Lua, so the widget has to be reachable there by name.
    g_lua.pushObject(a);
    g_lua.setGlobal("a");
    run("record(a, 'onChildFocusChange')");
    a->focusChild(w, Fw::ActiveFocusReason);
    // Drops the event from focusing the child, so that only the move is seen below.
    takeLog();

    // Inserting into the new parent takes the widget out of the old one, which loses its focused
    // child by that. The event reports nothing as the new focus and 'w' as the old one.
    b->insertChild(1, w);
    EXPECT_EQ(w->getParent(), b);
    EXPECT_EQ(w->getChildIndex(), 1);
    EXPECT_FALSE(a->hasChild(w));
    EXPECT_EQ(takeLog(), "onChildFocusChange:a:nil:w:2");

    // Back again through setParent, which has to clean up the other side in the same way.
    w->setParent(a);
    EXPECT_EQ(ids(a->getChildren()), (std::vector<std::string>{ "w" }));
    EXPECT_EQ(ids(b->getChildren()), (std::vector<std::string>{ "x" }));
}

TEST_F(WidgetTreeTest, IdsAreMapEntriesAndLuaFieldsOfTheParent)
{
    auto parent = makeChild(root(), "parent");
    g_lua.pushObject(parent);
    g_lua.setGlobal("parent");
    // Made without an id argument, so it carries one made up for it. Such an id can be read from
    // the widget, but the check below shows that it does not become a Lua field of the parent.
    auto generated = makeChild(parent);
    auto named = makeChild(parent, "ok");
    EXPECT_TRUE(eval<bool>("parent.ok == parent:getChildById('ok')"));
    EXPECT_TRUE(eval<bool>("parent." + generated->getId() + " == nil"));

    installRecorder();
    g_lua.pushObject(named);
    g_lua.setGlobal("named");
    run("record(named, 'onIdChange')");
    named->setId("renamed");
    // The same id again changes nothing and raises no second event.
    named->setId("renamed");
    // The event comes after the change, so the widget already logs under its new id.
    EXPECT_EQ(takeLog(), "onIdChange:renamed:renamed");
    EXPECT_TRUE(eval<bool>("parent.ok == nil and parent.renamed == named"));
    EXPECT_EQ(parent->getChildById("renamed"), named);
    EXPECT_EQ(parent->getChildById("ok"), nullptr);

    // The map answers the child added last under an id, and nothing once that one leaves.
    auto twin = makeChild(parent, "renamed");
    EXPECT_EQ(parent->getChildById("renamed"), twin);
    EXPECT_TRUE(eval<bool>("parent.renamed == named")); // a Lua field already there is kept
    // Only the entry is gone: the older child of the same id is still in the parent, but can no
    // longer be found by that id.
    parent->removeChild(twin);
    EXPECT_EQ(parent->getChildById("renamed"), nullptr);
    EXPECT_TRUE(parent->hasChild(named));
    // The Lua field belonged to this child, so it goes when the child leaves.
    parent->removeChild(named);
    EXPECT_TRUE(eval<bool>("parent.renamed == nil"));

    // An inserted child is found by its id as an appended one is.
    const auto inserted = std::make_shared<UIWidget>();
    // The id is set before there is a parent, so the entry can only come from the insertion
    // itself.
    inserted->setId("inserted");
    parent->insertChild(1, inserted);
    EXPECT_EQ(parent->getChildById("inserted"), inserted);
}

TEST_F(WidgetTreeTest, LocksStackAndFocusTheLockedChild)
{
    installRecorder();
    auto parent = makeChild(root(), "p");
    // The array keeps the children alive after destroyChildren(), so that the end of the test can
    // still ask them for their state.
    UIWidgetPtr c[3] = { makeChild(parent, "c1"), makeChild(parent, "c2"), makeChild(parent, "c3") };
    for (const auto& child : c) {
        g_lua.pushObject(child);
        g_lua.setGlobal(child->getId());
        run("record(" + child->getId() + ", 'onEnabled')");
    }
    // One digit per child in order, so "010" means that only the second is enabled.
    auto enabled = [&] {
        std::string out;
        for (const auto& child : c)
            out += child->isEnabled() ? '1' : '0';
        return out;
    };

    struct Step
    {
        std::function<void()> action;
        const char* enabled;
        const char* focused;
        const char* log;
    };
    // The steps build on each other and must keep their order. Locking a child enables and focuses
    // it and disables its siblings. The second lock covers the first, and releasing it gives the
    // hold and the focus back to c2. Releasing the last lock enables all three and leaves the
    // focus where it is. The events name only the children whose state really changes.
    const Step steps[] = {
        { [&] { parent->lockChild(c[1]); }, "010", "c2", "onEnabled:c1:false onEnabled:c3:false" },
        { [&] { parent->lockChild(c[2]); }, "001", "c3", "onEnabled:c2:false onEnabled:c3:true" },
        { [&] { parent->unlockChild(c[2]); }, "010", "c2", "onEnabled:c2:true onEnabled:c3:false" },
        { [&] { parent->unlockChild(c[1]); }, "111", "c2", "onEnabled:c1:true onEnabled:c3:true" },
    };
    for (const auto& step : steps) {
        step.action();
        EXPECT_EQ(enabled(), step.enabled);
        EXPECT_EQ(parent->getFocusedChild()->getId(), step.focused);
        EXPECT_EQ(takeLog(), step.log);
    }

    // With three locks, unlocking the latest lets the one before it hold again.
    parent->lockChild(c[0]);
    parent->lockChild(c[1]);
    parent->lockChild(c[2]);
    parent->unlockChild(c[2]);
    EXPECT_EQ(enabled(), "010");
    EXPECT_TRUE(parent->isChildLocked(c[0]));
    EXPECT_FALSE(parent->isChildLocked(c[2]));
    parent->unlockChild(c[1]);
    EXPECT_EQ(enabled(), "100");
    parent->unlockChild(c[0]);
    EXPECT_EQ(enabled(), "111");
    takeLog();

    // Destroys the children while a lock is held. Neither the lock, the focus nor the id may be
    // left pointing at a destroyed widget.
    parent->lockChild(c[0]);
    parent->destroyChildren();
    EXPECT_FALSE(parent->hasChildren());
    EXPECT_EQ(parent->getFocusedChild(), nullptr);
    EXPECT_FALSE(parent->isChildLocked(c[0]));
    EXPECT_TRUE(c[0]->isDestroyed());
    EXPECT_EQ(parent->getChildById("c1"), nullptr);
}

TEST_F(WidgetTreeTest, RemovingTheFocusedChildRefocusesByPolicy)
{
    for (const auto policy : { Fw::AutoFocusLast, Fw::AutoFocusNone }) {
        auto parent = makeChild(root());
        parent->setAutoFocusPolicy(policy);
        auto a = makeChild(parent, "a");
        auto b = makeChild(parent, "b");
        auto c = makeChild(parent, "c");
        parent->focusChild(c, Fw::ActiveFocusReason);
        parent->removeChild(c);
        // With the policy AutoFocusLast the focus passes to 'b', the last child left; with
        // AutoFocusNone it stays empty.
        EXPECT_EQ(parent->getFocusedChild(), policy == Fw::AutoFocusNone ? nullptr : b) << int(policy);
    }
}

TEST_F(WidgetTreeTest, DestroyBreaksTheSubtreeOnceAndRunsItsCallbacks)
{
    installRecorder();
    auto parent = makeChild(root(), "parent");
    auto child = makeChild(parent, "child");
    auto grandChild = makeChild(child, "grandChild");
    // Each callback adds a different amount, so the total tells which ran: 1 means only the first.
    // 100 would mean that the second one under the same name replaced it, 101 that both ran, and a
    // sum above 1000 that the removed one still did.
    int nativeCalls = 0;
    grandChild->addOnDestroyCallback("count", [&] { ++nativeCalls; });
    grandChild->addOnDestroyCallback("count", [&] { nativeCalls += 100; });
    grandChild->addOnDestroyCallback("removed", [&] { nativeCalls += 1000; });
    grandChild->removeOnDestroyCallback("removed");
    g_lua.pushObject(grandChild);
    g_lua.setGlobal("grandChild");
    run("record(grandChild, 'onDestroy')");
    std::weak_ptr<UIWidget> weakChild = child;

    LogCapture log;
    // Destroys the middle of the tree: the grandchild has to be destroyed with it and the parent
    // has to lose its child.
    child->destroy();
    EXPECT_EQ(takeLog(), "onDestroy:grandChild");
    EXPECT_EQ(nativeCalls, 1);
    EXPECT_TRUE(grandChild->isDestroyed());
    EXPECT_EQ(grandChild->getParent(), nullptr);
    EXPECT_FALSE(parent->hasChildren());

    // A second destroy only warns; no callback runs again.
    child->destroy();
    EXPECT_EQ(log.count(Fw::LogWarning, "Attempt to destroy widget 'child' ("), 1u);
    EXPECT_EQ(nativeCalls, 1);
    EXPECT_EQ(takeLog(), "");

    // Drops every strong reference: the Lua global and the two local ones. Lua lets go of its
    // objects only when they are collected, hence the forced collection. If the pointer still did
    // not expire, something in the broken subtree would be holding on to it.
    run("grandChild = nil");
    grandChild.reset();
    child.reset();
    g_lua.collectGarbage();
    EXPECT_TRUE(weakChild.expired());
}

TEST_F(WidgetTreeTest, DestroyedWidgetsStillHeldAreReportedASecondLater)
{
    // Has to come before the widgets are destroyed, since destroyed widgets are kept for the check
    // only while live reload is on.
    g_modules.enableAutoReload();
    g_clock.update();
    // The global 'held' keeps its widget after the destroy, while the local 'released' ends with
    // the chunk. The second destroy of 'held' must not lead to a second report.
    run("held = UIWidget.create() g_ui.getRootWidget():addChild(held) held:setId('held') "
        "local released = UIWidget.create() g_ui.getRootWidget():addChild(released) released:setId('released') "
        "held:destroy() held:destroy() released:destroy()");

    LogCapture log;
    // The clock counts in microseconds: the first poll comes just short of a second, the next at
    // 1,001,000, and the last shows that the report is not repeated.
    g_clock.shift(999'000);
    poll();
    g_clock.shift(2'000);
    poll();
    g_clock.shift(2'000);
    poll();
    EXPECT_EQ(log.count(Fw::LogWarning, "Widget 'held' destroyed but still have 1 reference(s) left"), 1u);
    // Counts reports for any widget, so the released one was not named.
    EXPECT_EQ(log.count(Fw::LogWarning, "destroyed but still have"), 1u);

    // The root is never checked.
    root()->destroy();
    // Well past the second after which a widget would be reported, followed by one more poll as
    // above.
    g_clock.shift(2'000'000);
    poll();
    g_clock.shift(2'000);
    poll();
    EXPECT_EQ(log.count(Fw::LogWarning, "destroyed but still have"), 1u);
}

// A widget made through library functions names the first script outside them that called them, up to
// the seventh level of the Lua stack.
TEST_F(WidgetTreeTest, AWidgetMadeInALibraryNamesTheScriptThatCalledIt)
{
    // lib1 creates the widget, each libN calls lib(N-1); none returns a call, so that no frame is left out.
    std::string library = "function lib1() local w = UIWidget.create() return w end\n";
    for (int n = 2; n <= 7; ++n)
        library += fmt::format("function lib{}() local w = lib{}() return w end\n", n, n - 1);
    // In Lua a chunk name that begins with "@" is a file name. The sources expected below come
    // without that sign.
    g_lua.runBuffer(library, "@corelib/chain.lua");
    g_lua.runBuffer("function open(name)\n"
                    "  local w = _G[name]()\n"
                    "  return w\n"
                    "end\n"
                    "function openProtected()\n"
                    "  local ok, w = pcall(lib1)\n"
                    "  return w\n"
                    "end\n",
                    "@modules/game/panel.lua");

    // The call that creates the widget is level 0, lib1 level 1 and lib6 level 6, so open() is
    // still found at level 7. With lib7 in between it would be level 8, out of reach, and the
    // answer stays with the library's own line. In the last case pcall sits between the two
    // functions; it is no script and is passed over.
    const struct
    {
        const char* call;
        const char* source;
    } cases[] = {
        { "open('lib1')", "modules/game/panel.lua:2" },
        { "open('lib2')", "modules/game/panel.lua:2" },
        { "open('lib6')", "modules/game/panel.lua:2" },
        { "open('lib7')", "corelib/chain.lua:7" },
        { "openProtected()", "modules/game/panel.lua:6" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(eval<UIWidgetPtr>(c.call)->getSource(), c.source) << c.call;
}

TEST_F(WidgetTreeTest, LookupsByIdPositionStateAndStyle)
{
    auto panel = makeChild(root(), "panel");
    panel->setRect(Rect(0, 0, 100, 100));
    auto back = makeChild(panel, "back");
    // Covers 10 to 59 both ways, and the next one 30 to 79, so the point (40, 40) lies in both,
    // and in the small inner widget too.
    back->setRect(Rect(10, 10, 50, 50));
    auto front = makeChild(panel, "front");
    front->setRect(Rect(30, 30, 50, 50));
    auto inner = makeChild(front, "inner");
    inner->setRect(Rect(35, 35, 10, 10));
    inner->setPhantom(true);

    EXPECT_EQ(root()->recursiveGetChildById("inner"), inner);
    EXPECT_EQ(inner->backwardsGetWidgetById("back"), back);
    // Where children overlap, the one added later wins.
    EXPECT_EQ(panel->getChildByPos(Point(40, 40)), front);
    // The last argument decides whether a phantom widget can be found: without it the search stops
    // at the phantom's parent.
    EXPECT_EQ(panel->recursiveGetChildByPos(Point(40, 40), false), front);
    EXPECT_EQ(panel->recursiveGetChildByPos(Point(40, 40), true), inner);
    // By position the results run from the top down, the reverse of the order in which children
    // were added. The listing of all descendants keeps that order, but puts a widget after its own
    // children.
    EXPECT_EQ(ids(panel->recursiveGetChildrenByPos(Point(40, 40))), (std::vector<std::string>{ "inner", "front", "back" }));
    EXPECT_EQ(ids(panel->recursiveGetChildren()), (std::vector<std::string>{ "back", "inner", "front" }));
    EXPECT_EQ(panel->getNearestChild(Point(0, 0)), back);

    // Paddings, clipping and margins bound what a point reaches.
    panel->setPadding(12);
    // This point is inside the first child, which begins at 10, but in the panel's padding, so
    // nothing is found there.
    EXPECT_EQ(panel->getChildByPos(Point(11, 11)), nullptr);
    EXPECT_EQ(panel->getChildByPos(Point(12, 12)), back);
    panel->setPadding(0);
    front->setPadding(6);
    front->setClipping(true);
    // The padding moves the clip of 'front' from 30 to 36. At 35 the inner widget's own rectangle
    // begins, but the clip hides that part, so its parent is found.
    EXPECT_EQ(panel->recursiveGetChildByPos(Point(35, 35), true), front);
    EXPECT_EQ(panel->recursiveGetChildByPos(Point(36, 36), true), inner);
    front->setClipping(false);
    front->setPadding(0);
    back->setMargin(5);
    // The margin of 5 widens the area from 10 down to 5, which takes in the point (7, 7); the
    // search by plain position still misses it.
    EXPECT_EQ(ids(panel->recursiveGetChildrenByMarginPos(Point(7, 7))), (std::vector<std::string>{ "back" }));
    EXPECT_TRUE(panel->recursiveGetChildrenByPos(Point(7, 7)).empty());
    back->setMargin(0);
    // With whole-number halves the centres lie at 34 and 54 on both axes, so 44 is 10 away from
    // each.
    EXPECT_EQ(panel->getNearestChild(Point(44, 44)), back); // equally near: the first child wins

    front->setVisible(false);
    EXPECT_EQ(panel->getChildByPos(Point(40, 40)), back);
    // The inner widget was not hidden itself, but it counts as hidden because its parent is.
    EXPECT_EQ(ids(panel->recursiveGetChildrenByState(Fw::HiddenState)), (std::vector<std::string>{ "inner", "front" }));
    EXPECT_EQ(panel->recursiveGetChildByState(Fw::HiddenState, true), inner);
    EXPECT_EQ(panel->recursiveGetChildByState(Fw::HiddenState, false), front); // the phantom is passed over
    EXPECT_EQ(panel->getChildByState(Fw::InvalidState), nullptr);

    // Styled descendants come in pre-order: a widget before its own children.
    ASSERT_FALSE(g_ui.loadUIFromString("Tagged < UIWidget\n", root()));
    // The source above holds only a style and no widget, so loading it returns null and still
    // makes the name known for these calls.
    for (const auto& widget : { back, front, inner })
        widget->setStyle("Tagged");
    EXPECT_EQ(ids(panel->recursiveGetChildrenByStyleName("Tagged")), (std::vector<std::string>{ "back", "front", "inner" }));
    EXPECT_EQ(panel->getChildByStyleName("Tagged"), front); // the last child wins
}
