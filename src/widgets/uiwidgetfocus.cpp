// Focus among a widget's children, the Tab order and the input grabs.
#include "widgets/uiwidget.h"

#include "runtime/logger.h"
#include "widgets/uimanager.h"

// Focus is kept as one child per parent in m_focusedChild, so a widget gains focus by asking its
// parent, and focusChild is the one place here that changes it. The Tab walk picks a candidate
// without side effects and then hands it to focusChild. Passing null there clears the focus. The
// mouse and keyboard grabs are separate from this: they set a single receiver in g_ui.
void UIWidget::focusChild(const UIWidgetPtr& childRef, Fw::FocusReason reason)
{
    // Copied because the reference may name a member or list entry that the assignment or a
    // callback below changes.
    const UIWidgetPtr child = childRef;
    if (isDestroyed() || child == m_focusedChild)
        return;
    if (child && !hasChild(child)) {
        g_logger.error("Attempt to focus an unknown child in a UIWidget");
        return;
    }

    const UIWidgetPtr oldFocused = m_focusedChild;
    // Stored before the callbacks, so a handler asking for the focused child already gets the new
    // one.
    m_focusedChild = child;

    // The gaining widget is told first, then the losing one, then this widget.
    if (child) {
        child->setLastFocusReason(reason);
        child->updateState(Fw::FocusState);
        child->updateState(Fw::ActiveState);
        child->onFocusChange(true, reason);
    }
    if (oldFocused) {
        oldFocused->setLastFocusReason(reason);
        oldFocused->updateState(Fw::FocusState);
        oldFocused->updateState(Fw::ActiveState);
        oldFocused->onFocusChange(false, reason);
    }
    onChildFocusChange(child, oldFocused, reason);
}

void UIWidget::focus()
{
    if (isDestroyed() || !isFocusable() || !m_parent)
        return;
    m_parent->focusChild(asUIWidget(), Fw::ActiveFocusReason);
}

void UIWidget::recursiveFocus(Fw::FocusReason reason)
{
    if (isDestroyed() || !m_parent)
        return;
    // Held locally because a focus handler could detach this widget before the climb goes on.
    const UIWidgetPtr parent = m_parent;
    if (isFocusable())
        parent->focusChild(asUIWidget(), reason);
    // Climbs even when this widget isn't focusable, up to the one without a parent.
    parent->recursiveFocus(reason);
}

UIWidgetPtr UIWidget::focusCandidate(bool forward, bool rotate) const
{
    // Every child once, starting next to the focused one (or at the end the walk starts from);
    // without rotation up to the list's end.
    const int count = static_cast<int>(m_children.size());
    // m_childIndex counts from 1.
    const int focused = m_focusedChild ? m_focusedChild->m_childIndex - 1 : -1;
    // With 5 children and index 3 focused, forward takes 1 step, or 4 with rotation (4, 0, 1, 2).
    // An empty list gives 0 steps, so the modulo below never divides by zero.
    const int steps = focused < 0 ? count : rotate ? count - 1 : (forward ? count - 1 - focused : focused);
    const int start = focused >= 0 ? focused : (forward ? -1 : count);
    for (int step = 1; step <= steps; ++step) {
        const int index = forward ? start + step : start - step;
        // Adding count keeps a backward index from going negative: -1 of 5 becomes 4.
        const UIWidgetPtr& child = m_children[(index + count) % count];
        if (child != m_focusedChild && child->isExplicitlyEnabled() && child->isFocusable() && !child->isHidden())
            return child;
    }
    return nullptr;
}

void UIWidget::focusNextChild(Fw::FocusReason reason, bool rotate)
{
    if (isDestroyed())
        return;
    // Without a candidate the focus stays, since passing null on would clear it.
    if (const UIWidgetPtr child = focusCandidate(true, rotate))
        focusChild(child, reason);
}

void UIWidget::focusPreviousChild(Fw::FocusReason reason, bool rotate)
{
    if (isDestroyed())
        return;
    if (const UIWidgetPtr child = focusCandidate(false, rotate))
        focusChild(child, reason);
}

void UIWidget::onFocusChange(bool focused, Fw::FocusReason reason) { callLuaField("onFocusChange", focused, static_cast<int>(reason)); }

void UIWidget::onChildFocusChange(const UIWidgetPtr& focusedChild, const UIWidgetPtr& unfocusedChild, Fw::FocusReason reason)
{
    callLuaField("onChildFocusChange", focusedChild, unfocusedChild, static_cast<int>(reason));
}

void UIWidget::grabMouse()
{
    if (!isDestroyed())
        g_ui.setMouseReceiver(asUIWidget());
}

void UIWidget::ungrabMouse()
{
    // Another widget may have grabbed since; its grab must stay.
    if (g_ui.getMouseReceiver().get() == this)
        g_ui.resetMouseReceiver();
}

void UIWidget::grabKeyboard()
{
    if (!isDestroyed())
        g_ui.setKeyboardReceiver(asUIWidget());
}

void UIWidget::ungrabKeyboard()
{
    if (g_ui.getKeyboardReceiver().get() == this)
        g_ui.resetKeyboardReceiver();
}
