// Widget states: the derived state bits, their recomputation, and the switches that drive them.
#include "widgets/uiwidget.h"

#include "runtime/eventdispatcher.h"
#include "runtime/platform.h"
#include "widgets/uimanager.h"

// Works out what a state should be from the properties, the focus links and the UI manager, and
// changes nothing. newStatus counts only for hover and pressed on HTML widgets. A state with no
// rule here returns its stored bit, so updateState sees no change.
bool UIWidget::computeState(Fw::WidgetState state, bool newStatus) const
{
    switch (state) {
        case Fw::ActiveState:
            // The whole path to the root must be enabled and focused: if the root focuses A and A
            // focuses B, B is active, and it stops being so once the root focuses another child.
            for (const UIWidget* widget = this; widget; widget = widget->m_parent.get()) {
                if (!widget->hasProp(PropEnabled))
                    return false;
                if (widget->m_parent && widget->m_parent->m_focusedChild.get() != widget)
                    return false;
            }
            return true;
        case Fw::FocusState:
            return m_parent && m_parent->m_focusedChild.get() == this;
        case Fw::HoverState:
            // This reads the stored disabled bit, not the enabled properties, so the result
            // depends on DisabledState being up to date.
            return isOnHtml() ? newStatus : g_ui.getHoveredWidget().get() == this && !hasState(Fw::DisabledState);
        case Fw::PressedState:
            return isOnHtml() ? newStatus : g_ui.getPressedWidget().get() == this;
        case Fw::DisabledState:
            // One disabled ancestor is enough, whatever this widget's own property says.
            for (const UIWidget* widget = this; widget; widget = widget->m_parent.get()) {
                if (!widget->hasProp(PropEnabled))
                    return true;
            }
            return false;
        case Fw::FirstState:
            // Child indices start at 1. Of three children, 1 is first, 2 is middle and 3 is last;
            // an only child is both first and last.
            return m_parent && m_childIndex == 1;
        case Fw::MiddleState:
            return !m_parent || (m_childIndex != 1 && m_childIndex != m_parent->getChildCount());
        case Fw::LastState:
            return m_parent && m_childIndex == m_parent->getChildCount();
        case Fw::AlternateState:
            // Odd positions alternate: 1, 3, 5 and so on.
            return m_parent && m_childIndex > 0 && m_childIndex % 2 == 1;
        case Fw::DraggingState:
            return g_ui.getDraggingWidget().get() == this;
        case Fw::HiddenState:
            for (const UIWidget* widget = this; widget; widget = widget->m_parent.get()) {
                if (!widget->hasProp(PropVisible))
                    return true;
            }
            return false;
        case Fw::MobileState:
            return g_platform.isMobile();
        default:
            return hasState(state);
    }
}

void UIWidget::updateState(Fw::WidgetState state, bool newStatus)
{
    // CheckedState and OnState are set through setState, not derived from the tree.
    if (state == Fw::InvalidState || state == Fw::CheckedState || state == Fw::OnState || isDestroyed())
        return;

    const bool newValue = computeState(state, newStatus);
    const bool oldValue = hasState(state);
    // Ends the recursion as well: where the value stays the same, the subtree is not visited and
    // no style is applied again.
    if (newValue == oldValue)
        return;

    // Children follow first, so that a subtree sees its new value before this widget's callbacks run.
    if (state == Fw::ActiveState || state == Fw::DisabledState || state == Fw::HiddenState) {
        // The children can go before this widget's bit is written because these three states are
        // computed from properties and focus links, not from the parent's bits.
        for (const auto& child : getChildren())
            child->updateState(state, false);
    }

    if (newValue)
        m_states |= state;
    else
        m_states &= ~state;

    // Must follow the write to m_states, since updateStyle picks the state blocks by calling
    // hasState.
    updateStyle();
    if (state == Fw::DisabledState && !newValue && hasState(Fw::HoverState))
        g_ui.updateHoveredWidget();
    else if (state == Fw::HiddenState)
        onVisibilityChange(!newValue);
}

void UIWidget::updateStates()
{
    if (isDestroyed())
        return;
    // Walks one bit at a time and stops on reaching LastWidgetState, which must therefore be a
    // single bit above ActiveState, or the loop would not end.
    for (int32_t state = Fw::ActiveState; state != Fw::LastWidgetState; state <<= 1)
        updateState(static_cast<Fw::WidgetState>(state));
}

void UIWidget::updateChildrenIndexStates()
{
    if (isDestroyed() || hasProp(PropChildIndexStatesScheduled))
        return;
    // The flag merges requests: ten children added in a row cause one pass. The event holds a
    // pointer to the widget, which keeps it alive until the pass has run.
    m_flags |= PropChildIndexStatesScheduled;
    g_dispatcher.deferEvent([self = asUIWidget()] { self->updateChildrenIndexStatesNow(); });
}

// One removal can change several siblings. When the first of three goes, the old second becomes 1
// and gains first and alternate but loses middle; the old third becomes 2, stays last and loses
// alternate.
void UIWidget::updateChildrenIndexStatesNow()
{
    for (const auto& child : getChildren()) {
        if (!child->isDestroyed()) {
            child->updateState(Fw::FirstState);
            child->updateState(Fw::MiddleState);
            child->updateState(Fw::LastState);
        }
        child->updateState(Fw::AlternateState);
    }
    m_flags &= ~PropChildIndexStatesScheduled;
}

// Writes the bit as given, without computeState. The result tells whether it changed, which lets
// setChecked call its script only on a real change.
bool UIWidget::setState(Fw::WidgetState state, bool on)
{
    if (state == Fw::InvalidState || hasState(state) == on)
        return false;
    if (on)
        m_states |= state;
    else
        m_states &= ~state;
    updateStyle();
    return true;
}

bool UIWidget::hasState(Fw::WidgetState state) const { return state != Fw::InvalidState && (m_states & state) != 0; }

void UIWidget::setOn(bool on) { setState(Fw::OnState, on); }

void UIWidget::setChecked(bool checked)
{
    if (setState(Fw::CheckedState, checked))
        callLuaField("onCheckChange", checked);
}

void UIWidget::setEnabled(bool enabled)
{
    if (hasProp(PropEnabled) == enabled)
        return;
    // The property goes first because both updates below read it; the script runs last and finds
    // the new states in place.
    setProp(PropEnabled, enabled);
    updateState(Fw::DisabledState);
    updateState(Fw::ActiveState);
    callLuaField("onEnabled", enabled);
}

void UIWidget::setVisible(bool visible)
{
    if (hasProp(PropVisible) == visible)
        return;
    // Keeps the widget alive through the callbacks that the steps below may run.
    const UIWidgetPtr self = asUIWidget();
    setProp(PropVisible, visible);
    // Focus moves on before the states are updated, as ActiveState follows the focus links and
    // does not look at visibility.
    if (!visible && isFocused() && m_parent)
        m_parent->focusPreviousChild(Fw::ActiveFocusReason, true);
    if (!isDestroyed())
        (m_parent ? m_parent : self)->updateLayout();
    updateState(Fw::ActiveState);
    // Descendants whose hidden state changes get onVisibilityChange too. A child hidden by its own
    // property stays hidden when its parent is shown and gets no call.
    updateState(Fw::HiddenState);
    if (visible)
        g_ui.onWidgetAppear(self);
    else
        g_ui.onWidgetDisappear(self);
    refreshHtml(true);
}

void UIWidget::setFocusable(bool focusable)
{
    if (hasProp(PropFocusable) == focusable)
        return;
    setProp(PropFocusable, focusable);
    if (!m_parent)
        return;
    // A widget that becomes focusable takes focus only if no sibling has it and the parent's
    // policy allows it; one that stops being focusable hands it on.
    if (focusable && !m_parent->m_focusedChild && m_parent->m_autoFocusPolicy != Fw::AutoFocusNone)
        focus();
    else if (!focusable && isFocused())
        m_parent->focusPreviousChild(Fw::ActiveFocusReason, true);
}

void UIWidget::setFixedSize(bool fixed)
{
    setProp(PropFixedSize, fixed);
    if (!isDestroyed())
        (m_parent ? m_parent : asUIWidget())->updateLayout();
}

bool UIWidget::isClipping() const
{
    // The overflow mode counts only on HTML widgets. The result also decides whether
    // propagateOnMouseEvent ignores children outside the padding area.
    return hasProp(PropClipping) || (isOnHtml() && (m_overflow == OverflowType::Scroll || m_overflow == OverflowType::Clip));
}
