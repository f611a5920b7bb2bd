/*
 * Routes window events into the widget tree and keeps track of which widget is pressed, dragged or
 * hovered. An event first stores the pointer position and the modifiers, because the hover
 * functions and the widgets' own handlers read them from the manager. Keyboard events go to the
 * keyboard receiver, mouse presses, releases and moves to the mouse receiver, and the wheel to the
 * root widget. Widgets of an HTML page are tracked as a list next to the single pressed or hovered
 * widget, so both must be kept in step. Hover changes caused by the tree rather than the mouse are
 * queued on the dispatcher and computed once.
 */
#include <algorithm>
#include <cmath>

#include "platform/platformwindow.h"
#include "runtime/eventdispatcher.h"
#include "widgets/uimanager.h"
#include "widgets/uiwidget.h"

namespace {

// Straight-line distance from the point of the press: a move by (3, 2) is about 3.6 and stays a
// click, one by (3, 3) is about 4.2 and starts a drag.
constexpr double DRAG_START_DISTANCE = 4.0;

bool contains(const std::deque<UIWidgetPtr>& list, const UIWidgetPtr& widget)
{
    return std::find(list.begin(), list.end(), widget) != list.end();
}

} // namespace

void UIManager::inputEvent(const InputEvent& event)
{
    // The receivers are dereferenced below without a check of their own, so they have to be set
    // whenever a root widget is.
    if (!m_rootWidget)
        return;
    m_mousePosition = event.mousePos;
    m_keyboardModifiers = event.keyboardModifiers;

    switch (event.type) {
        case Fw::KeyTextInputEvent:
            m_keyboardReceiver->propagateOnKeyText(event.keyText);
            break;
        case Fw::KeyDownInputEvent:
            m_keyboardReceiver->propagateOnKeyDown(event.keyCode, event.keyboardModifiers);
            break;
        case Fw::KeyPressInputEvent:
            m_keyboardReceiver->propagateOnKeyPress(event.keyCode, event.keyboardModifiers, event.autoRepeatTicks);
            break;
        case Fw::KeyUpInputEvent:
            m_keyboardReceiver->propagateOnKeyUp(event.keyCode, event.keyboardModifiers);
            break;
        case Fw::MousePressInputEvent: {
            UIWidgetList widgetList;
            // Collected before the pressed state changes and before any press handler runs, so the
            // loop below works on the widgets that were under the pointer when the button went
            // down.
            m_mouseReceiver->propagateOnMouseEvent(event.mousePos, widgetList, false);

            if (event.mouseButton == Fw::MouseLeftButton && !m_mouseReceiver->isHidden()) {
                UIWidgetPtr pressed = m_mouseReceiver->recursiveGetChildByPos(event.mousePos, false);
                if (!pressed) {
                    // A left press that hits no widget still has to end the former pressed state.
                    updatePressedWidget(nullptr, event.mousePos);
                } else {
                    // Read before a disabled widget is replaced by null: which of the two update
                    // functions runs depends on the widget that was hit, enabled or not. A
                    // disabled HTML widget thus clears the pressed list, not just the single
                    // pointer.
                    const bool onHtml = pressed->isOnHtml();
                    if (pressed->isDisabled())
                        pressed = nullptr;
                    if (onHtml)
                        updatePressedWidgetHTML(pressed ? widgetList : UIWidgetList{}, event.mousePos);
                    else
                        updatePressedWidget(pressed, event.mousePos);
                }
            }

            // A widget takes focus before it hears the press, and the first one that accepts ends
            // the loop, so those after it get neither focus nor press.
            for (const auto& widget : widgetList) {
                widget->recursiveFocus(Fw::MouseFocusReason);
                if (widget->onMousePress(event.mousePos, event.mouseButton))
                    break;
            }
            break;
        }
        case Fw::MouseReleaseInputEvent: {
            bool accepted = false;
            // The drop is settled before any release handler: an accepted one uses up the release,
            // and further down it also suppresses the click of the pressed widget.
            if (m_draggingWidget && event.mouseButton == Fw::MouseLeftButton)
                accepted = updateDraggingWidget(nullptr, event.mousePos);

            if (!accepted) {
                UIWidgetList widgetList;
                m_mouseReceiver->propagateOnMouseEvent(event.mousePos, widgetList, false);
                // The pressed widget hears the release first, also when the pointer has left it.
                if (m_pressedWidget) {
                    const UIWidgetPtr pressed = m_pressedWidget;
                    // Taken out before it is put in front, so that the pressed widget does not
                    // hear the same release twice when the pointer is still over it.
                    widgetList.erase(std::remove(widgetList.begin(), widgetList.end(), pressed), widgetList.end());
                    widgetList.insert(widgetList.begin(), pressed);
                }
                for (const auto& widget : widgetList) {
                    if (widget->onMouseRelease(event.mousePos, event.mouseButton))
                        break;
                }
            }

            // Runs after the release handlers, so that during onMouseRelease the manager still
            // names the widget as pressed.
            if (m_pressedWidget && event.mouseButton == Fw::MouseLeftButton) {
                if (m_pressedWidget->isOnHtml())
                    updatePressedWidgetHTML({}, event.mousePos, !accepted);
                else
                    updatePressedWidget(nullptr, event.mousePos, !accepted);
            }
            break;
        }
        case Fw::MouseMoveInputEvent: {
            // The last condition keeps a drag that is already running from being started again on
            // each move.
            if (m_pressedWidget && m_pressedWidget->isDraggable() && m_draggingWidget != m_pressedWidget) {
                const Point delta = m_pressedWidget->getLastClickPosition() - event.mousePos;
                // The drag starts from the pointer position before this move, since onDragMove
                // below reports the same move: going from (10, 10) to (15, 10) enters the drag at
                // (10, 10) and then moves it by (5, 0). The squares are taken as doubles and
                // cannot overflow an int.
                if (std::sqrt(double(delta.x) * delta.x + double(delta.y) * delta.y) >= DRAG_START_DISTANCE)
                    updateDraggingWidget(m_pressedWidget, event.mousePos - event.mouseMoved);
            }

            // Brought up to date before the move handlers, so that they can ask the manager for
            // the widget now under the pointer.
            updateHoveredWidget(true);
            if (m_hoveredWidget)
                updateHoveredText(true);

            // The dragged widget is asked first, then the pressed one, then those under the
            // pointer, until one accepts. This lets a drag or a text selection go on while the
            // pointer is outside the widget.
            if (m_draggingWidget && m_draggingWidget->onDragMove(event.mousePos, event.mouseMoved))
                break;
            if (m_pressedWidget && m_pressedWidget->onMouseMove(event.mousePos, event.mouseMoved))
                break;

            UIWidgetList widgetList;
            m_mouseReceiver->propagateOnMouseMove(event.mousePos, event.mouseMoved, widgetList);
            for (const auto& widget : widgetList) {
                if (widget->onMouseMove(event.mousePos, event.mouseMoved))
                    break;
            }
            break;
        }
        case Fw::MouseWheelInputEvent: {
            // A mouse grab does not redirect the wheel.
            UIWidgetList widgetList;
            m_rootWidget->propagateOnMouseEvent(event.mousePos, widgetList, false);
            for (const auto& widget : widgetList) {
                if (widget->onMouseWheel(event.mousePos, event.wheelDirection))
                    break;
            }
            break;
        }
        default:
            break;
    }
}

void UIManager::updatePressedWidget(const UIWidgetPtr& newPressedWidget, const Point& clickedPos, bool fireClicks)
{
    // The member is replaced before onClick runs, so a click handler that asks for the pressed
    // widget gets the new one. The local pointer keeps the old widget for the calls below.
    const UIWidgetPtr oldPressedWidget = m_pressedWidget;
    m_pressedWidget = newPressedWidget;

    // A click needs the pointer to be over the widget again at this moment: press a button, slide
    // off it and let go, and nothing is clicked.
    if (fireClicks && oldPressedWidget && !oldPressedWidget->isDisabled() && oldPressedWidget->containsPoint(clickedPos))
        oldPressedWidget->onClick(clickedPos);

    if (newPressedWidget)
        newPressedWidget->updateState(Fw::PressedState);
    if (oldPressedWidget)
        oldPressedWidget->updateState(Fw::PressedState);
}

void UIManager::updatePressedWidgetHTML(const UIWidgetList& widgets, const Point& clickedPos, bool fireClicks)
{
    // The old list is moved out before the new one is stored, so handlers called below see the new
    // state in both m_pressedWidgets and m_pressedWidget, which is the front of the list or null.
    const std::deque<UIWidgetPtr> oldList = std::move(m_pressedWidgets);
    m_pressedWidgets.assign(widgets.begin(), widgets.end());
    m_pressedWidget = widgets.empty() ? nullptr : widgets.front();

    for (const auto& widget : widgets) {
        if (!widget->isDisabled())
            widget->updateState(Fw::PressedState, true);
    }
    // Outermost first.
    for (auto it = oldList.rbegin(); it != oldList.rend(); ++it) {
        const UIWidgetPtr& widget = *it;
        if (fireClicks && !widget->isDisabled() && widget->containsPoint(clickedPos))
            widget->onClick(clickedPos);
        widget->updateState(Fw::PressedState, false);
    }
}

bool UIManager::updateDraggingWidget(const UIWidgetPtr& draggingWidget, const Point& clickedPos)
{
    bool accepted = false;
    const UIWidgetPtr oldDraggingWidget = m_draggingWidget;
    // Cleared before any callback, so that onDrop and onDragLeave already find no drag running. A
    // null argument just ends the drag; a widget ends the old one and then tries to start its own.
    m_draggingWidget = nullptr;

    if (oldDraggingWidget) {
        UIWidgetPtr dropTarget;
        // (0, 0) is the default argument and stands for no position: no target is searched and
        // onDragLeave gets a null target.
        if (clickedPos != Point(0, 0)) {
            for (const auto& widget : m_rootWidget->recursiveGetChildrenByPos(clickedPos)) {
                if (widget->onDrop(oldDraggingWidget, clickedPos)) {
                    dropTarget = widget;
                    break;
                }
            }
        }
        accepted = oldDraggingWidget->onDragLeave(dropTarget, clickedPos);
        oldDraggingWidget->updateState(Fw::DraggingState);
    }

    // The widget becomes the dragged one only when onDragEnter agrees; a refusal leaves no drag
    // running.
    if (draggingWidget && draggingWidget->onDragEnter(clickedPos)) {
        m_draggingWidget = draggingWidget;
        draggingWidget->updateState(Fw::DraggingState);
        accepted = true;
    }
    return accepted;
}

void UIManager::updateHoveredWidget(bool now)
{
    if (!now) {
        // Many widgets can appear or vanish before the dispatcher runs the event; the flag folds
        // them into one recomputation.
        if (m_hoverUpdateScheduled)
            return;
        m_hoverUpdateScheduled = true;
        g_dispatcher.deferEvent([this] { updateHoveredWidget(true); });
        return;
    }

    if (!m_rootWidget)
        return;
    m_hoverUpdateScheduled = false;
    const Point mousePos = m_mousePosition;

    UIWidgetPtr hoveredWidget = m_rootWidget->recursiveGetChildByPos(mousePos, false);
    if (hoveredWidget && hoveredWidget->isOnHtml()) {
        UIWidgetList widgetList;
        m_mouseReceiver->propagateOnMouseEvent(mousePos, widgetList, false);
        const std::deque<UIWidgetPtr> newList(widgetList.begin(), widgetList.end());
        // Only the difference of the two lists is reported, leaving before entering. From {a, b}
        // to {b, c}, a hears false, c hears true and b hears nothing.
        for (auto it = m_hoveredWidgets.rbegin(); it != m_hoveredWidgets.rend(); ++it) {
            if (!contains(newList, *it)) {
                (*it)->updateState(Fw::HoverState, false);
                (*it)->onHoverChange(false);
            }
        }
        for (const auto& widget : newList) {
            if (!widget->isDisabled() && !contains(m_hoveredWidgets, widget)) {
                widget->updateState(Fw::HoverState, true);
                widget->onHoverChange(true);
            }
        }
        m_hoveredWidgets = newList;
    }

    if (hoveredWidget && hoveredWidget->isDisabled())
        hoveredWidget = nullptr;

    // Checked after the HTML lists, which can change while the single hovered widget stays the
    // same.
    if (hoveredWidget == m_hoveredWidget)
        return;

    const UIWidgetPtr oldHovered = m_hoveredWidget;
    m_hoveredWidget = hoveredWidget;
    if (oldHovered) {
        oldHovered->updateState(Fw::HoverState);
        oldHovered->onHoverChange(false);
        // The hovered word belongs to the widget being left, so it is closed there; with the text
        // emptied, the next widget starts without a word.
        if (oldHovered->hasEventListener(EventTextHover) && !m_hoveredText.empty()) {
            oldHovered->onTextHoverChange(m_hoveredText, false);
            m_hoveredText.clear();
        }
    }
    if (hoveredWidget) {
        hoveredWidget->updateState(Fw::HoverState);
        hoveredWidget->onHoverChange(true);
    }
}

void UIManager::updateHoveredText(bool now)
{
    if (!m_hoveredWidget)
        return;
    if (!now) {
        if (m_textHoverUpdateScheduled)
            return;
        m_textHoverUpdateScheduled = true;
        g_dispatcher.deferEvent([this] { updateHoveredText(true); });
        return;
    }

    if (!m_rootWidget)
        return;
    m_textHoverUpdateScheduled = false;
    if (!m_hoveredWidget->hasEventListener(EventTextHover))
        return;

    const std::string word = m_hoveredWidget->getTextByPos(m_mousePosition);
    // Moving within the same word reports nothing. From one word to another the old one is closed
    // first, and from a word to blank only the closing call is made.
    if (word == m_hoveredText)
        return;
    const std::string oldText = std::move(m_hoveredText);
    m_hoveredText = word;
    // A local reference, because the first callback may change m_hoveredWidget before the second
    // is made.
    const UIWidgetPtr widget = m_hoveredWidget;
    if (!oldText.empty())
        widget->onTextHoverChange(oldText, false);
    if (!word.empty())
        widget->onTextHoverChange(word, true);
}

void UIManager::onWidgetAppear(const UIWidgetPtr& widget)
{
    // A widget away from the pointer cannot change what is hovered, so no update is queued for it.
    if (widget->containsPoint(m_mousePosition)) {
        updateHoveredWidget();
        updateHoveredText();
    }
}

void UIManager::onWidgetDisappear(const UIWidgetPtr& widget)
{
    if (widget->containsPoint(m_mousePosition)) {
        updateHoveredWidget();
        updateHoveredText();
    }
}

void UIManager::setClipboard(ClipboardReader reader, ClipboardWriter writer)
{
    // Reader and writer are independent: an empty one falls back to the window's clipboard for its
    // own direction.
    m_clipboardReader = std::move(reader);
    m_clipboardWriter = std::move(writer);
}

std::string UIManager::getClipboardText() const { return m_clipboardReader ? m_clipboardReader() : g_window.getClipboardText(); }

void UIManager::setClipboardText(std::string_view text) const
{
    if (m_clipboardWriter)
        m_clipboardWriter(text);
    else
        g_window.setClipboardText(text);
}
