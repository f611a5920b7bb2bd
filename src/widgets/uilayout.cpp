/*
 * Runs layout passes for a parent widget and defers what cannot happen at once. A call to update
 * during a pass goes to updateLater, which queues at most one event, and the fit methods queue the
 * parent's resize.
 */
#include "widgets/uilayout.h"

#include "runtime/eventdispatcher.h"
#include "widgets/uiwidget.h"

UILayout::UILayout(UIWidgetPtr parentWidget) : m_parentWidget(std::move(parentWidget)) {}

void UILayout::update()
{
    if (!m_parentWidget || isUpdateDisabled())
        return;
    if (m_updating) {
        updateLater();
        return;
    }
    m_updating = true;
    internalUpdate();
    notifyLayoutUpdate();
    m_updating = false;
}

void UILayout::notifyLayoutUpdate() { m_parentWidget->onLayoutUpdate(); }

void UILayout::updateLater()
{
    if (isUpdateDisabled() || m_updateScheduled || !m_parentWidget)
        return;
    // Cleared before the deferred update starts, so that pass can queue another one. The event
    // holds a pointer to the layout, which keeps it alive until then.
    m_updateScheduled = true;
    g_dispatcher.deferEvent([self = static_self_cast<UILayout>()] {
        self->m_updateScheduled = false;
        if (!self->m_completePassOwed)
            self->update();
    });
}

void UILayout::fitParentHeight(int height)
{
    if (height == m_parentWidget->getHeight())
        return;
    g_dispatcher.deferEvent([parent = m_parentWidget, height] {
        // Read when the event runs, since the parent may have moved by then. The bottom edge is
        // inclusive: top 10 and height 30 give 39.
        Rect rect = parent->getRect();
        rect.setBottom(rect.top() + height - 1);
        parent->setRect(rect);
    });
}

void UILayout::fitParentWidth(int width)
{
    if (width == m_parentWidget->getWidth())
        return;
    g_dispatcher.deferEvent([parent = m_parentWidget, width] {
        Rect rect = parent->getRect();
        rect.setRight(rect.left() + width - 1);
        parent->setRect(rect);
    });
}
