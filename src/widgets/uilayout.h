#pragma once

#include <cstdint>

#include "markup/declarations.h"
#include "script/luaobject.h"
#include "widgets/declarations.h"

// Places the children of one widget. Holds its parent widget; updates run at once, or once per
// dispatcher cycle when deferred (updateLater), and never while disabled or already running.
class UILayout : public LuaObject
{
public:
    explicit UILayout(UIWidgetPtr parentWidget);

    void update();
    void updateLater();

    virtual void applyStyle(const VOVANodePtr&) {}
    virtual void addWidget(const UIWidgetPtr&) {}
    virtual void removeWidget(const UIWidgetPtr&) {}
    // A child's rect or id changed outside a pass of this layout.
    virtual void onChildRectChange(UIWidget&) {}
    virtual void onChildIdChange() {}

    void disableUpdates() { ++m_updateDisabled; }
    void enableUpdates()
    {
        if (m_updateDisabled > 0)
            --m_updateDisabled;
    }

    void setParent(UIWidgetPtr parentWidget) { m_parentWidget = std::move(parentWidget); }
    UIWidgetPtr getParentWidget() const { return m_parentWidget; }
    bool isUpdateDisabled() const { return m_updateDisabled > 0; }
    // Set while a batch of work owes this layout a complete pass that it runs before the batch
    // ends, in the same dispatcher cycle: a deferred update meanwhile is left to that pass.
    void setCompletePassOwed(bool owed) { m_completePassOwed = owed; }
    bool isUpdating() const { return m_updating; }

    virtual bool isUIAnchorLayout() const { return false; }
    virtual bool isUIBoxLayout() const { return false; }
    virtual bool isUIHorizontalLayout() const { return false; }
    virtual bool isUIVerticalLayout() const { return false; }
    virtual bool isUIGridLayout() const { return false; }

protected:
    // Places the children; true when a child's rect changed.
    virtual bool internalUpdate() { return false; }
    // Tells the parent widget that a pass ended.
    void notifyLayoutUpdate();
    // Queues a resize of the parent widget to the preferred height or width at the end of the poll.
    void fitParentHeight(int height);
    void fitParentWidth(int width);

    UIWidgetPtr m_parentWidget;
    uint8_t m_updateDisabled{ 0 };
    bool m_updating{ false };
    bool m_updateScheduled{ false };
    bool m_completePassOwed{ false };
};
