#pragma once

#include "widgets/uiboxlayout.h"

// Stacks the visible children top to bottom, or bottom to top with align bottom, each as wide
// as the parent's padding rect unless it has a fixed size.
class UIVerticalLayout : public UIBoxLayout
{
public:
    using UIBoxLayout::UIBoxLayout;

    void applyStyle(const VOVANodePtr& styleNode) override;

    void setAlignBottom(bool alignBottom);
    bool isAlignBottom() const { return m_alignBottom; }

    bool isUIVerticalLayout() const override { return true; }

protected:
    bool internalUpdate() override;

private:
    bool m_alignBottom{ false };
};
