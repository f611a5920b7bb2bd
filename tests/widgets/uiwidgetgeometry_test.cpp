/*
 * Checks how a widget's rect is stored, limited and announced, and how layouts, parents and
 * children react to it. setRect(), resize() and move() change the stored rect at once, while the
 * script callbacks and the work of layouts wait for poll(). Tests of callbacks therefore settle
 * the tree with a poll, empty the log, make their changes and poll again. takeLog() returns the
 * recorded callbacks as one line and empties the log.
 */
#include "widgettestfixture.h"

#include "runtime/exception.h"
#include "widgets/uianchorlayout.h"
#include "widgets/uiverticallayout.h"


namespace {

// Takes the first and the last pixel, both included: coords(5, 5, 34, 34) is 30 wide. A last pixel
// one before the first gives width 0, and an even lower one a negative width.
Rect coords(int x1, int y1, int x2, int y2) { return Rect(Point(x1, y1), Point(x2, y2)); }

} // namespace

class WidgetGeometryTest : public WidgetTest
{
};

TEST_F(WidgetGeometryTest, SizeLimitsClampTheRect)
{
    struct Case
    {
        Size minSize;
        Size maxSize;
        Rect given;
        Rect stored;
    };
    // A negative limit means none, so the first rect keeps its width of 5 - 10 + 1 = -4. A minimum
    // width of 0 lifts both negative extents to 0. A maximum width of 0 is a real limit and moves
    // the right edge to -1, while -5 limits nothing and only the height drops from 40 to 30. In
    // the last case the width grows from 10 to 25, and the height of 10 already lies between 5 and
    // 40.
    const Case cases[] = {
        { { -1, -1 }, { -1, -1 }, coords(10, 10, 5, 5), coords(10, 10, 5, 5) },
        { { 0, -1 }, { -1, -1 }, coords(10, 10, 5, 5), coords(10, 10, 9, 9) },
        { { -1, -1 }, { 0, -1 }, coords(0, 0, 19, 9), coords(0, 0, -1, 9) },
        { { -1, -1 }, { -5, 30 }, coords(0, 0, 19, 39), coords(0, 0, 19, 29) },
        { { 25, 5 }, { 40, 40 }, coords(3, 4, 12, 13), coords(3, 4, 27, 13) },
    };
    for (const auto& c : cases) {
        auto widget = std::make_shared<UIWidget>();
        widget->setMinSize(c.minSize);
        widget->setMaxSize(c.maxSize);
        widget->setRect(c.given);
        EXPECT_EQ(widget->getRect(), c.stored) << c.minSize.width() << " " << c.maxSize.width();
    }
}

TEST_F(WidgetGeometryTest, OneNotificationReportsTheNetChange)
{
    installRecorder();
    auto widget = makeChild(root(), "w");
    g_lua.pushObject(widget);
    g_lua.setGlobal("w");
    run("record(w, 'onResize') record(w, 'onWidthChange') record(w, 'onHeightChange') record(w, 'onGeometryChange')");
    // Replaces the recorder set for onResize above, so that the sizes are logged and not just the
    // word table. This callback gets the old rect before the new one.
    run("w.onResize = function(self, old, new) log[#log + 1] = 'resize ' .. old.width .. 'x' .. old.height .. ' ' .. new.width .. 'x' .. new.height end");

    EXPECT_TRUE(widget->setRect(Rect(0, 0, 10, 10)));
    poll();
    takeLog();

    // The result tells whether the stored rect changed; the same rect again gives false and queues
    // nothing.
    EXPECT_FALSE(widget->setRect(Rect(0, 0, 10, 10)));
    EXPECT_TRUE(widget->setRect(Rect(0, 0, 20, 10)));
    EXPECT_TRUE(widget->setRect(Rect(0, 0, 30, 12)));
    poll();
    // The step over 20 by 10 leaves no trace: one set of callbacks goes from 10 by 10 to 30 by 12.
    // Width and height callbacks get the new value first.
    EXPECT_EQ(takeLog(), "onWidthChange:w:30:10 onHeightChange:w:12:10 resize 10x10 30x12 onGeometryChange:w:table:table");

    // Going away and back before the poll is no net change, so no callback fires.
    widget->setRect(Rect(0, 0, 40, 40));
    widget->setRect(Rect(0, 0, 30, 12));
    poll();
    EXPECT_EQ(takeLog(), "");
}

TEST_F(WidgetGeometryTest, NotificationsKeepTheirTurnAmongOtherDeferredWork)
{
    installRecorder();
    auto a = makeChild(root(), "a");
    auto b = makeChild(root(), "b");
    auto c = makeChild(root(), "c");
    poll();
    for (const auto& widget : { a, b, c }) {
        g_lua.pushObject(widget);
        g_lua.setGlobal(widget->getId());
    }
    run("record(a, 'onResize') record(b, 'onResize') record(c, 'onResize') "
        "a.onResize = function(self) log[#log + 1] = 'a' "
        "  g_dispatcher.deferEvent(function() log[#log + 1] = 'deferred by a' end) c:resize(3, 3) end");
    takeLog();

    // Deferred work queued between two notifications runs between them; work queued while they
    // run comes after them, in its own order.
    a->setRect(Rect(0, 0, 10, 10));
    g_dispatcher.deferEvent([] { run("log[#log + 1] = 'between'"); });
    b->setRect(Rect(0, 0, 20, 20));
    a->setRect(Rect(0, 0, 11, 11));
    poll();
    EXPECT_EQ(takeLog(), "a between onResize:b:table:table deferred by a onResize:c:table:table");

    // Notifications queued one after the other run in that order.
    c->setRect(Rect(0, 0, 5, 5));
    b->setRect(Rect(0, 0, 21, 21));
    poll();
    EXPECT_EQ(takeLog(), "onResize:c:table:table onResize:b:table:table");
}

// A widget whose next geometry notification fails.
class FailingGeometryWidget : public UIWidget
{
public:
    void onGeometryChange(const Rect& oldRect, const Rect& newRect) override
    {
        // Disarmed before the throw, so the widget fails once and later notifications reach the
        // base class.
        if (std::exchange(armed, false))
            throw stdext::exception("geometry failed");
        UIWidget::onGeometryChange(oldRect, newRect);
    }

    // Set from construction on, so the widget must get no rect before the poll that is meant to
    // fail.
    bool armed{ true };
};

TEST_F(WidgetGeometryTest, NotificationsAfterAFailedOneRunAtTheNextPoll)
{
    g_lua.registerClass<FailingGeometryWidget, UIWidget>();
    installRecorder();
    const auto failing = std::make_shared<FailingGeometryWidget>();
    root()->addChild(failing);
    auto b = makeChild(root(), "b");
    auto c = makeChild(root(), "c");
    poll();
    for (const auto& widget : { b, c }) {
        g_lua.pushObject(widget);
        g_lua.setGlobal(widget->getId());
    }
    run("record(b, 'onResize') record(c, 'onResize')");

    failing->setRect(Rect(0, 0, 10, 10));
    b->setRect(Rect(0, 0, 20, 20));
    c->setRect(Rect(0, 0, 30, 30));
    // The exception leaves poll() while b and c are still queued. They have not run, but they are
    // not lost either.
    EXPECT_THROW(poll(), stdext::exception);
    EXPECT_EQ(takeLog(), "");
    poll();
    EXPECT_EQ(takeLog(), "onResize:b:table:table onResize:c:table:table");
}

TEST_F(WidgetGeometryTest, MoveTranslatesAtOnceAndCompletesAtTheEndOfThePoll)
{
    installRecorder();
    auto widget = makeChild(root(), "w");
    widget->resize(8, 6);
    widget->setLayout(std::make_shared<UIVerticalLayout>(widget));
    poll();
    g_lua.pushObject(widget);
    g_lua.setGlobal("w");
    // One completion for all the moves of a turn: the widget's own layout runs once.
    run("record(w, 'onLayoutUpdate') record(w, 'onWidthChange') w.onGeometryChange = function(self, new, old) "
        "log[#log + 1] = new.x .. ',' .. new.y .. ' from ' .. old.x .. ',' .. old.y .. ',' .. old.width end");

    widget->move(0, 0);
    widget->move(5, 7);
    EXPECT_EQ(widget->getRect(), Rect(5, 7, 8, 6));
    widget->move(6, 7);
    poll();
    // Three moves give one completion. It reports an old rect at 0,0 with width 0 although the
    // widget was already 8 wide, so onWidthChange fires with 8 and 0 on a mere move.
    EXPECT_EQ(takeLog(), "onLayoutUpdate:w onWidthChange:w:8:0 6,7 from 0,0,0");
    EXPECT_EQ(widget->getRect(), Rect(6, 7, 8, 6));
}

TEST_F(WidgetGeometryTest, AMovedWidgetIsHitAtItsNewPlaceBeforeTheMoveCompletes)
{
    auto panel = makeChild(root(), "panel");
    panel->setRect(Rect(0, 0, 200, 200));
    auto button = makeChild(panel, "button");
    button->setRect(Rect(10, 10, 20, 20));
    poll();
    EXPECT_EQ(root()->recursiveGetChildByPos(Point(15, 15), false), button);

    // Input handled in the same turn as the move finds the widget where it now is.
    button->move(100, 100);
    EXPECT_EQ(root()->recursiveGetChildByPos(Point(105, 105), false), button);
    // The button's old place now belongs to the panel, which still covers 0 to 199.
    EXPECT_EQ(root()->recursiveGetChildByPos(Point(15, 15), false), panel);
    panel->move(300, 300);
    EXPECT_EQ(root()->recursiveGetChildByPos(Point(305, 305), false), panel);
}

TEST_F(WidgetGeometryTest, DerivedRectsAndBindingToTheParent)
{
    auto parent = makeChild(root());
    parent->setRect(Rect(0, 0, 40, 40));
    parent->setPadding(5);
    EXPECT_EQ(parent->getPaddingRect(), coords(5, 5, 34, 34));
    // Without children the padding rect stands in.
    EXPECT_EQ(parent->getChildrenRect(), parent->getPaddingRect());

    auto child = std::make_shared<UIWidget>();
    child->setRect(Rect(100, 100, 50, 50));
    child->setMargin(2);
    EXPECT_EQ(child->getMarginRect(), coords(98, 98, 151, 151));
    parent->addChild(child);
    child->bindRectToParent();
    // 50 by 50 does not fit into the padding rect of 30 by 30, so the child keeps its size and
    // starts at that rect's corner.
    EXPECT_EQ(child->getRect(), Rect(5, 5, 50, 50));

    auto small = makeChild(parent);
    small->setRect(Rect(10, 12, 4, 4));
    child->hide();
    // The hidden child does not count. The rect starts at the small one's corner and is widened to
    // the padding rect's 30 by 30: 10 + 30 - 1 = 39 and 12 + 30 - 1 = 41.
    EXPECT_EQ(parent->getChildrenRect(), coords(10, 12, 39, 41));
    // The child covers 5 to 54, with its margin of 2 that is 3 to 56, and the small one lies
    // inside.
    child->show();
    EXPECT_EQ(parent->getChildrenRect(), coords(3, 3, 56, 56)); // the union of both margin rects

    // A rect of no size is left where it is.
    auto empty = makeChild(parent);
    empty->setRect(Rect(100, 100, 0, 0));
    empty->bindRectToParent();
    EXPECT_EQ(empty->getRect(), Rect(100, 100, 0, 0));
}

TEST_F(WidgetGeometryTest, AResizedParentBindsItsVisibleChildren)
{
    auto parent = makeChild(root(), "p");
    parent->setRect(Rect(0, 0, 50, 50));
    auto free = makeChild(parent, "free");
    free->setRect(Rect(40, 40, 20, 20));
    auto hidden = makeChild(parent, "hidden");
    hidden->hide();
    hidden->setRect(Rect(40, 40, 20, 20));
    poll();

    parent->setRect(Rect(0, 0, 40, 40));
    poll();
    // A child 20 wide fits into 40 at 40 - 20 = 20 at the furthest, so it is pushed back without
    // being resized. The hidden one stays outside.
    EXPECT_EQ(free->getRect(), Rect(20, 20, 20, 20));
    EXPECT_EQ(hidden->getRect(), Rect(40, 40, 20, 20));
}

TEST_F(WidgetGeometryTest, DimensionsTakeCssLengths)
{
    struct Case
    {
        const char* text;
        Unit unit;
        int value;
        bool pending;
        int width;
    };
    // Case and outer blanks do not matter, fractions are rounded (12.6 to 13), and text without a
    // number counts as 0 pixels. An em value is used as pixels.
    const Case cases[] = {
        { "AUTO", Unit::FitContent, 0, true, 1 },
        { "10em", Unit::Em, 10, false, 10 },
        { " 12.6px ", Unit::Px, 13, false, 13 },
        { "px", Unit::Px, 0, false, 0 },
        { "", Unit::Px, 0, false, 0 },
        { "50%", Unit::Percent, 50, false, 1 },
        { "fit-content", Unit::FitContent, 0, true, 1 },
    };
    for (const auto& c : cases) {
        auto widget = makeChild(root());
        // A known width of 1 shows which texts leave the width alone: the fit-content ones, which
        // stay pending, and the percentage, which does not.
        widget->setWidth_px(1);
        widget->setWidth(c.text);
        EXPECT_EQ(widget->getWidthState().unit, c.unit) << c.text;
        EXPECT_EQ(widget->getWidthState().value, c.value) << c.text;
        EXPECT_EQ(widget->getWidthState().pending, c.pending) << c.text;
        EXPECT_EQ(widget->getWidth(), c.width) << c.text;
    }

    auto widget = makeChild(root());
    widget->setHeight("7px");
    widget->setMinHeight(9);
    // The minimum of 9 wins over the 7 pixels asked for, also in the resolved value.
    EXPECT_EQ(widget->getHeightState().resolved, 9);
    EXPECT_EQ(widget->getVirtualParent(), root());

    // A pixel width follows the clamped width even when the rect does not change.
    auto limited = makeChild(root());
    limited->setMaxWidth(10);
    limited->setRect(Rect(0, 0, 10, 10));
    limited->setWidth("20px");
    EXPECT_EQ(limited->getWidth(), 10);
    EXPECT_EQ(limited->getWidthState().resolved, 10);
}

TEST_F(WidgetGeometryTest, ANewLayoutTakesTheChildrenFromTheOldOne)
{
    auto parent = makeChild(root());
    parent->setRect(Rect(0, 0, 100, 100));
    auto child = makeChild(parent);
    child->resize(10, 10);
    // Nothing sets a layout here: anchoring a child is enough to give its parent an anchor layout.
    child->addAnchor(Fw::AnchorTop, "parent", Fw::AnchorTop);
    // Holding the old layout keeps it alive after the switch, so that its state can still be
    // examined.
    const auto old = std::dynamic_pointer_cast<UIAnchorLayout>(parent->getLayout());
    ASSERT_TRUE(old && old->hasAnchors(child));

    const auto box = std::make_shared<UIVerticalLayout>(parent);
    parent->setLayout(box);
    EXPECT_EQ(parent->getLayout(), box);
    EXPECT_FALSE(old->hasAnchors(child)) << "the old layout let the child go";
    EXPECT_FALSE(old->getParentWidget());
    EXPECT_FALSE(child->isAnchored());

    // Caught by hand because the message is checked too. The refusal must come before anything
    // changes, as the layout set earlier has to remain.
    try {
        parent->setLayout(nullptr);
        ADD_FAILURE() << "a null layout is refused";
    } catch (const stdext::exception& e) {
        EXPECT_STREQ(e.what(), "attempt to set a nil layout to a widget");
    }
    EXPECT_EQ(parent->getLayout(), box);
}

TEST_F(WidgetGeometryTest, AChildsNewSizeReachesItsParentsLayoutAtTheNextPoll)
{
    auto parent = makeChild(root());
    parent->setRect(Rect(0, 0, 100, 100));
    parent->setLayout(std::make_shared<UIVerticalLayout>(parent));
    auto first = makeChild(parent);
    first->resize(10, 10);
    auto second = makeChild(parent);
    second->resize(10, 10);
    poll();
    EXPECT_EQ(second->getY(), 10);

    first->resize(100, 25);
    poll();
    // The rows follow each other without a gap, so the second starts at the first one's height: 10
    // before, 25 now.
    EXPECT_EQ(second->getY(), 25);
}
