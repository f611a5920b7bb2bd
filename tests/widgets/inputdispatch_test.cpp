#include <gtest/gtest.h>

#include "platform/inputevent.h"
#include "widgets/widgettestfixture.h"

namespace {

class InputDispatchTest : public WidgetTest
{
protected:
    void SetUp() override
    {
        WidgetTest::SetUp();
        installRecorder();
        g_clock.setMillis(10000);
    }

    // A child of the parent at the rect, known to Lua by its id, recording the named callbacks.
    UIWidgetPtr widget(const UIWidgetPtr& parent, const std::string& id, const Rect& rect, std::initializer_list<const char*> callbacks = {})
    {
        auto w = makeChild(parent, id);
        w->setRect(rect);
        g_lua.pushObject(w);
        g_lua.setGlobal(id);
        for (const char* callback : callbacks)
            run("record(" + id + ", '" + callback + "')");
        return w;
    }

    static void send(Fw::InputEventType type, const Point& pos, Fw::MouseButton button = Fw::MouseLeftButton, const Point& moved = {})
    {
        InputEvent event;
        event.reset(type);
        event.mousePos = pos;
        event.mouseButton = button;
        event.mouseMoved = moved;
        g_ui.inputEvent(event);
    }

    static void click(const Point& pos)
    {
        send(Fw::MousePressInputEvent, pos);
        send(Fw::MouseReleaseInputEvent, pos);
    }

    static void key(Fw::InputEventType type, Fw::Key keyCode, int ticks = 0)
    {
        InputEvent event;
        event.reset(type);
        event.keyCode = keyCode;
        event.autoRepeatTicks = ticks;
        g_ui.inputEvent(event);
    }
};

TEST_F(InputDispatchTest, ClickGoesToThePressedWidgetOnlyWhenReleasedInside)
{
    auto button = widget(root(), "button", Rect(10, 10, 50, 20), { "onClick", "onMouseRelease" });
    auto other = widget(root(), "other", Rect(100, 10, 50, 20), { "onMouseRelease" });

    click(Point(20, 15));
    EXPECT_EQ(takeLog(), "onMouseRelease:button:table:1 onClick:button:table");

    // Released over another widget: the pressed one hears the release first, no click.
    send(Fw::MousePressInputEvent, Point(20, 15));
    EXPECT_TRUE(button->isPressed());
    send(Fw::MouseReleaseInputEvent, Point(110, 15));
    EXPECT_EQ(takeLog(), "onMouseRelease:button:table:1 onMouseRelease:other:table:1");
    EXPECT_FALSE(button->isPressed());
    EXPECT_EQ(g_ui.getPressedWidget(), nullptr);

    // A disabled widget is never the pressed one.
    button->setEnabled(false);
    click(Point(20, 15));
    EXPECT_EQ(takeLog(), "");
    (void)other;
}

TEST_F(InputDispatchTest, DoubleClickWithin200Milliseconds)
{
    auto w = widget(root(), "w", Rect(10, 10, 50, 20), { "onDoubleClick" });
    const Point p(20, 15);
    // A widget's first press never ends a pair, even right after the clock's start.
    g_clock.setMillis(50);
    click(p);
    EXPECT_EQ(takeLog(), "");
    struct Case
    {
        int gap;
        const char* log;
    };
    for (const Case c : { Case{ 200, "onDoubleClick:w:table" }, Case{ 201, "" } }) {
        g_clock.setMillis(g_clock.millis() + 1000);
        click(p);
        g_clock.setMillis(g_clock.millis() + c.gap);
        click(p);
        EXPECT_EQ(takeLog(), c.log) << c.gap;
    }

    // An unhandled double click stops the timer: a third quick press starts a new pair.
    g_clock.setMillis(g_clock.millis() + 1000);
    click(p);
    click(p);
    click(p);
    EXPECT_EQ(takeLog(), "onDoubleClick:w:table");
    click(p);
    EXPECT_EQ(takeLog(), "onDoubleClick:w:table");
    (void)w;
}

TEST_F(InputDispatchTest, PressListSkipsNothingUnderPhantomsAndStopsAtPlainWidgets)
{
    auto lower = widget(root(), "lower", Rect(0, 0, 100, 100), { "onMousePress" });
    auto button = widget(root(), "button", Rect(10, 10, 50, 50), { "onMousePress" });
    auto phantom = widget(root(), "phantom", Rect(0, 0, 200, 200), { "onMousePress" });
    phantom->setPhantom(true);

    send(Fw::MousePressInputEvent, Point(20, 20));
    // The phantom comes first and the button still hears the press and becomes the pressed widget;
    // the plain button hides the widget below it.
    EXPECT_EQ(takeLog(), "onMousePress:phantom:table:1 onMousePress:button:table:1");
    EXPECT_EQ(g_ui.getPressedWidget(), button);
    (void)lower;
}

TEST_F(InputDispatchTest, DragStartsFromFourPixelsAndDropsOnTheTarget)
{
    auto item = widget(root(), "item", Rect(10, 10, 20, 20), { "onDragLeave" });
    auto target = widget(root(), "target", Rect(100, 100, 50, 50));
    item->setDraggable(true);
    run("item.onDragEnter = function(self, pos) log[#log + 1] = 'enter:' .. pos.x .. ',' .. pos.y return true end");
    run("target.onDrop = function(self, dragged, pos) log[#log + 1] = 'drop:' .. dragged:getId() return true end");
    run("target.onClick = function() log[#log + 1] = 'click' end");

    send(Fw::MousePressInputEvent, Point(15, 15));
    send(Fw::MouseMoveInputEvent, Point(18, 15), Fw::MouseNoButton, Point(3, 0));
    EXPECT_EQ(takeLog(), "");
    EXPECT_EQ(g_ui.getDraggingWidget(), nullptr);
    // Diagonal 3 and 3 is about 4.24 pixels: the drag starts at the position before the move.
    send(Fw::MouseMoveInputEvent, Point(18, 18), Fw::MouseNoButton, Point(0, 3));
    EXPECT_EQ(takeLog(), "enter:18,15");
    EXPECT_EQ(g_ui.getDraggingWidget(), item);
    EXPECT_TRUE(item->isDragging());

    send(Fw::MouseMoveInputEvent, Point(120, 120), Fw::MouseNoButton, Point(102, 102));
    send(Fw::MouseReleaseInputEvent, Point(120, 120));
    EXPECT_EQ(takeLog(), "drop:item onDragLeave:item:target:table");
    EXPECT_EQ(g_ui.getDraggingWidget(), nullptr);
    EXPECT_FALSE(item->isDragging());

    // A drop the dragged widget accepts ends the press with no release call and no click, even
    // when the pointer is released over that widget.
    run("item.onDragLeave = function() log[#log + 1] = 'leave' return true end");
    run("item.onMouseRelease = function() log[#log + 1] = 'release' end");
    run("item.onClick = function() log[#log + 1] = 'item click' end");
    send(Fw::MousePressInputEvent, Point(15, 15));
    send(Fw::MouseMoveInputEvent, Point(20, 20), Fw::MouseNoButton, Point(5, 5));
    send(Fw::MouseReleaseInputEvent, Point(20, 20));
    EXPECT_EQ(takeLog(), "enter:15,15 leave");
    EXPECT_EQ(g_ui.getPressedWidget(), nullptr);
    EXPECT_FALSE(item->isPressed());
}

TEST_F(InputDispatchTest, KeysReachTheDeepestFocusedWidgetFirstWithAutoRepeatDelays)
{
    auto parent = widget(root(), "parent", Rect(0, 0, 100, 100), { "onKeyPress" });
    auto child = widget(parent, "child", Rect(0, 0, 10, 10), { "onKeyPress" });
    auto hidden = widget(parent, "hidden", Rect(0, 0, 10, 10), { "onKeyPress" });
    parent->focus();
    child->focus();
    child->setAutoRepeatDelay(100);

    key(Fw::KeyPressInputEvent, Fw::KeyA, 0);
    EXPECT_EQ(takeLog(), "onKeyPress:child:65:0:0 onKeyPress:parent:65:0:0");
    // Repeats below a widget's delay skip that widget only.
    key(Fw::KeyPressInputEvent, Fw::KeyA, 99);
    EXPECT_EQ(takeLog(), "");
    key(Fw::KeyPressInputEvent, Fw::KeyA, 100);
    EXPECT_EQ(takeLog(), "onKeyPress:child:65:0:100");
    key(Fw::KeyPressInputEvent, Fw::KeyA, 500);
    EXPECT_EQ(takeLog(), "onKeyPress:child:65:0:500 onKeyPress:parent:65:0:500");

    // A handled key stops at the child; a focused hidden child hears nothing.
    run("child.onKeyPress = function() log[#log + 1] = 'handled' return true end");
    key(Fw::KeyPressInputEvent, Fw::KeyA, 0);
    EXPECT_EQ(takeLog(), "handled");
    child->destroy();
    hidden->focus();
    hidden->setVisible(false);
    ASSERT_TRUE(hidden->isFocused());
    key(Fw::KeyPressInputEvent, Fw::KeyA, 0);
    EXPECT_EQ(takeLog(), "onKeyPress:parent:65:0:0");
}

TEST_F(InputDispatchTest, HoverFollowsMovesAndAppearingWidgetsOnePendingUpdate)
{
    auto a = widget(root(), "a", Rect(0, 0, 50, 50), { "onHoverChange" });
    auto b = widget(root(), "b", Rect(100, 0, 50, 50), { "onHoverChange" });
    send(Fw::MouseMoveInputEvent, Point(10, 10), Fw::MouseNoButton);
    EXPECT_EQ(takeLog(), "onHoverChange:a:true");
    EXPECT_TRUE(a->isHovered());
    EXPECT_TRUE(root()->isHovered(true));

    // Widgets appearing under a still pointer: one deferred recomputation.
    auto c = widget(root(), "c", Rect(0, 0, 20, 20), { "onHoverChange" });
    auto d = widget(root(), "d", Rect(0, 0, 20, 20), { "onHoverChange" });
    EXPECT_EQ(takeLog(), "");
    poll();
    EXPECT_EQ(takeLog(), "onHoverChange:a:false onHoverChange:d:true");
    (void)b;
    (void)c;
}

// A disabled widget under the pointer is not hovered: the pointer coming onto it hovers nothing, and a
// hovered button disabled by a script keeps its hover only until its states are computed again.
TEST_F(InputDispatchTest, ADisabledWidgetUnderThePointerIsNotHovered)
{
    auto shelf = widget(root(), "shelf", Rect(0, 0, 100, 100), { "onHoverChange" });
    auto button = widget(root(), "button", Rect(10, 10, 50, 50), { "onHoverChange" });
    run("button:disable()");
    send(Fw::MouseMoveInputEvent, Point(20, 20), Fw::MouseNoButton);
    EXPECT_EQ(takeLog(), "");
    EXPECT_FALSE(eval<bool>("button:isHovered()"));

    run("button:enable()");
    send(Fw::MouseMoveInputEvent, Point(21, 21), Fw::MouseNoButton);
    EXPECT_EQ(takeLog(), "onHoverChange:button:true");

    run("button:disable()");
    EXPECT_TRUE(eval<bool>("button:isHovered()")) << "disabling alone leaves the hover as it is";
    // Moved onto the shelf under the still pointer: its states are computed anew at once.
    run("shelf:addChild(button)");
    EXPECT_FALSE(eval<bool>("button:isHovered()"));
    poll();
    EXPECT_EQ(takeLog(), "onHoverChange:button:false");
    EXPECT_FALSE(eval<bool>("button:isHovered() or shelf:isHovered()"));
}

// A hovered widget keeps its hover while disabled; enabled again, it has the hovered widget looked for
// anew under the still pointer: here it was made see-through meanwhile, so the widget below takes the hover.
TEST_F(InputDispatchTest, EnablingAWidgetThatKeptTheHoverLooksForTheHoveredWidgetAgain)
{
    auto below = widget(root(), "below", Rect(0, 0, 100, 100), { "onHoverChange" });
    auto above = widget(root(), "above", Rect(0, 0, 100, 100), { "onHoverChange" });
    send(Fw::MouseMoveInputEvent, Point(10, 10), Fw::MouseNoButton);
    poll();
    EXPECT_EQ(takeLog(), "onHoverChange:above:true");
    run("above:disable() above:setPhantom(true)");
    poll();
    EXPECT_EQ(takeLog(), "");
    run("above:enable()");
    EXPECT_EQ(takeLog(), "") << "looked for at the end of the cycle";
    poll();
    EXPECT_EQ(takeLog(), "onHoverChange:above:false onHoverChange:below:true");
}

TEST_F(InputDispatchTest, ClippingAndWheelAndGrab)
{
    auto clip = widget(root(), "clip", Rect(0, 0, 50, 50), { "onMouseWheel", "onMousePress" });
    clip->setClipping(true);
    auto inner = widget(clip, "inner", Rect(40, 40, 40, 40), { "onMouseWheel", "onMousePress" });
    auto grabber = widget(root(), "grabber", Rect(200, 200, 10, 10), { "onMouseWheel" });

    // Outside the clipping parent's padding rect nothing of it is reached.
    send(Fw::MousePressInputEvent, Point(60, 60));
    EXPECT_EQ(takeLog(), "");
    send(Fw::MousePressInputEvent, Point(45, 45));
    EXPECT_EQ(takeLog(), "onMousePress:inner:table:1 onMousePress:clip:table:1");

    // The wheel goes from the root even while another widget grabs the mouse.
    g_ui.setMouseReceiver(grabber);
    InputEvent wheel;
    wheel.reset(Fw::MouseWheelInputEvent);
    wheel.mousePos = Point(45, 45);
    wheel.wheelDirection = Fw::MouseWheelUp;
    g_ui.inputEvent(wheel);
    EXPECT_EQ(takeLog(), "onMouseWheel:inner:table:1 onMouseWheel:clip:table:1");
    g_ui.resetMouseReceiver();
}

} // namespace
