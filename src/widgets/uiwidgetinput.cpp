/*
 * Routes keyboard and mouse input through the widget tree and hands it to script callbacks. Key
 * events follow the focused children down and are offered to the deepest widget first; a handler
 * that returns true ends the walk, otherwise the parent is asked. Mouse propagation calls no
 * handler: it collects the widgets under the point into a list, children before parents. The
 * handlers pass their arguments to the Lua field of the same name, and a left press also drives a
 * timer in the rare data that recognises double clicks.
 */
#include <string>

#include "script/luainterface.h"
#include "widgets/uimanager.h"
#include "widgets/uiwidget.h"

namespace {

// Compared inclusively with the timer's elapsed ticks: a second press after exactly 200 still
// makes a double click, one after 201 does not.
constexpr int DOUBLE_CLICK_INTERVAL = 200;

// The children that hear key events: focused, enabled and visible, in child order.
UIWidgetList focusedChildren(const UIWidgetList& children)
{
    // A separate list, so a handler that adds, removes or refocuses children does not disturb the
    // loop that walks it.
    UIWidgetList result;
    for (const auto& child : children) {
        if (child->isExplicitlyEnabled() && child->isExplicitlyVisible() && child->isFocused())
            result.push_back(child);
    }
    return result;
}

} // namespace

bool UIWidget::propagateOnKeyText(std::string_view keyText)
{
    // Focus is judged once, before the first child is asked: a child that loses it during the loop
    // still gets its turn.
    for (const auto& child : focusedChildren(m_children)) {
        if (child->propagateOnKeyText(keyText))
            return true;
    }
    return onKeyText(keyText);
}

bool UIWidget::propagateOnKeyDown(uint8_t keyCode, int keyboardModifiers)
{
    for (const auto& child : focusedChildren(m_children)) {
        if (child->propagateOnKeyDown(keyCode, keyboardModifiers))
            return true;
    }
    return onKeyDown(keyCode, keyboardModifiers);
}

// Each level applies its own repeat delay, so a child that is still waiting returns false and a
// parent with a shorter delay may take the same press.
bool UIWidget::propagateOnKeyPress(uint8_t keyCode, int keyboardModifiers, int autoRepeatTicks)
{
    for (const auto& child : focusedChildren(m_children)) {
        if (child->propagateOnKeyPress(keyCode, keyboardModifiers, autoRepeatTicks))
            return true;
    }
    // A held key reaches this widget at once, then only after its own delay.
    if (autoRepeatTicks != 0 && autoRepeatTicks < m_autoRepeatDelay)
        return false;
    // With a delay of 500, ticks of 0 get here, 1 to 499 were turned away above, and 500 and later
    // get here again.
    return onKeyPress(keyCode, keyboardModifiers, autoRepeatTicks);
}

bool UIWidget::propagateOnKeyUp(uint8_t keyCode, int keyboardModifiers)
{
    for (const auto& child : focusedChildren(m_children)) {
        if (child->propagateOnKeyUp(keyCode, keyboardModifiers))
            return true;
    }
    return onKeyUp(keyCode, keyboardModifiers);
}

// Fills widgetList from the topmost widget down and returns true when nothing below should be
// looked for. Children are always tested against the point; checkContainsPoint set to false lets
// the caller collect the starting widget even where the point misses its own area.
bool UIWidget::propagateOnMouseEvent(const Point& mousePos, UIWidgetList& widgetList, bool checkContainsPoint)
{
    // This comes before the children and before the push: a point on the border of a clipping
    // widget, outside its padding area, finds neither them nor the widget itself.
    if (isClipping() && !containsPaddingPoint(mousePos))
        return false;

    bool stopped = false;
    // Later children lie on top, so the walk runs backwards and the first child that stops it
    // hides its earlier siblings.
    for (auto it = m_children.rbegin(); it != m_children.rend(); ++it) {
        const UIWidgetPtr child = *it;
        // A subtree whose hit bounds miss the point adds nothing.
        if (!child->isExplicitlyEnabled() || !child->isExplicitlyVisible() || !child->hitBounds().contains(mousePos))
            continue;
        if (child->propagateOnMouseEvent(mousePos, widgetList, true)) {
            stopped = true;
            break;
        }
    }

    // A child may reach outside this widget, so its answer is passed on even though this widget is
    // not added.
    if (checkContainsPoint && !containsPoint(mousePos))
        return stopped;

    widgetList.push_back(asUIWidget());
    // Tested before the phantom case: a draggable widget stops the search even when it is phantom.
    if (isDraggable())
        return true;
    // Phantom widgets and those of HTML documents let what lies below them be found too.
    return (isPhantom() || isOnHtml()) ? stopped : true;
}

// Adds this widget without testing its own bounds, since the loop has tested each child before the
// call. Nothing stops the walk, so overlapping siblings are all collected, in child order.
bool UIWidget::propagateOnMouseMove(const Point& mousePos, const Point& mouseMoved, UIWidgetList& widgetList)
{
    if (containsPaddingPoint(mousePos)) {
        // Only collects: nothing here changes the children.
        for (const UIWidgetPtr& child : m_children) {
            // The child itself must contain the point, unlike the subtree bounds used for mouse
            // events: a descendant that sticks out of its parent is not reached there.
            if (child->isExplicitlyEnabled() && child->isExplicitlyVisible() && child->containsPoint(mousePos))
                child->propagateOnMouseMove(mousePos, mouseMoved, widgetList);
        }
    }
    widgetList.push_back(asUIWidget());
    return true;
}

UIWidgetPtr UIWidget::getHoveredChild() const
{
    // The result is null both when nothing is hovered and when no child has the hovered widget's
    // id.
    const UIWidgetPtr hovered = g_ui.getHoveredWidget();
    return hovered ? getChildById(hovered->getId()) : nullptr;
}

bool UIWidget::isChildHovered() const { return getHoveredChild() != nullptr; }

bool UIWidget::onKeyText(std::string_view keyText) { return callLuaField<bool>("onKeyText", keyText); }

bool UIWidget::onKeyDown(uint8_t keyCode, int keyboardModifiers) { return callLuaField<bool>("onKeyDown", keyCode, keyboardModifiers); }

bool UIWidget::onKeyPress(uint8_t keyCode, int keyboardModifiers, int autoRepeatTicks)
{
    return callLuaField<bool>("onKeyPress", keyCode, keyboardModifiers, autoRepeatTicks);
}

bool UIWidget::onKeyUp(uint8_t keyCode, int keyboardModifiers) { return callLuaField<bool>("onKeyUp", keyCode, keyboardModifiers); }

bool UIWidget::onMousePress(const Point& mousePos, Fw::MouseButton button)
{
    if (button == Fw::MouseLeftButton) {
        // rare() has to run before m_rare is used directly below, because m_rare can still be null
        // until then.
        Timer& clickTimer = rare().clickTimer;
        if (clickTimer.running() && clickTimer.ticksElapsed() <= DOUBLE_CLICK_INTERVAL) {
            // A handled double click returns here, so onMousePress is not called for that press.
            if (onDoubleClick(mousePos))
                return true;
            // An unhandled double click ends the pair: a third quick press starts a new one.
            clickTimer.stop();
        } else {
            // Presses at 0, 150 and 190 with the double click unhandled: the second stops the
            // timer, the third restarts it, and a press at 350 is 160 ticks later and pairs with
            // the third.
            clickTimer.restart();
        }
        m_rare->lastClickPosition = mousePos;
    }
    return callLuaField<bool>("onMousePress", mousePos, static_cast<int>(button));
}

bool UIWidget::onMouseRelease(const Point& mousePos, Fw::MouseButton button)
{
    return callLuaField<bool>("onMouseRelease", mousePos, static_cast<int>(button));
}

bool UIWidget::onMouseMove(const Point& mousePos, const Point& mouseMoved) { return callLuaField<bool>("onMouseMove", mousePos, mouseMoved); }

bool UIWidget::onMouseWheel(const Point& mousePos, Fw::MouseWheelDirection direction)
{
    return callLuaField<bool>("onMouseWheel", mousePos, static_cast<int>(direction));
}

bool UIWidget::onClick(const Point& mousePos)
{
    // The word is looked up only when something listens for it. onTextClick cannot consume the
    // click: onClick follows whatever it returns.
    if (hasEventListener(EventTextClick)) {
        const std::string word = getTextByPos(mousePos);
        if (!word.empty())
            callLuaField("onTextClick", word, mousePos);
    }
    return callLuaField<bool>("onClick", mousePos);
}

bool UIWidget::onDoubleClick(const Point& mousePos) { return callLuaField<bool>("onDoubleClick", mousePos); }

bool UIWidget::onDragEnter(const Point& mousePos) { return callLuaField<bool>("onDragEnter", mousePos); }

bool UIWidget::onDragLeave(UIWidgetPtr droppedWidget, const Point& mousePos)
{
    return callLuaField<bool>("onDragLeave", droppedWidget, mousePos);
}

bool UIWidget::onDragMove(const Point& mousePos, const Point& mouseMoved) { return callLuaField<bool>("onDragMove", mousePos, mouseMoved); }

bool UIWidget::onDrop(UIWidgetPtr draggedWidget, const Point& mousePos) { return callLuaField<bool>("onDrop", draggedWidget, mousePos); }

void UIWidget::onHoverChange(bool hovered) { callLuaField("onHoverChange", hovered); }

void UIWidget::onTextHoverChange(std::string_view text, bool hovered) { callLuaField("onTextHoverChange", text, hovered); }
