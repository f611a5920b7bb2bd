#pragma once

#include "widgets/uilayout.h"

// Common part of the vertical and horizontal boxes: spacing between consecutive children and
// the switch that fits the parent to the children. Places nothing by itself.
class UIBoxLayout : public UILayout
{
public:
    using UILayout::UILayout;

    void applyStyle(const VOVANodePtr& styleNode) override;
    void addWidget(const UIWidgetPtr&) override { update(); }
    void removeWidget(const UIWidgetPtr&) override { update(); }

    void setSpacing(int8_t spacing);
    void setFitChildren(bool fitChildren);
    int8_t getSpacing() const { return m_spacing; }
    bool isFitChildren() const { return m_fitChildren; }

    bool isUIBoxLayout() const override { return true; }

protected:
    bool m_fitChildren{ false };
    int8_t m_spacing{ 0 };
};
