#pragma once

#include "widgets/uiboxlayout.h"

// Lines the visible children up left to right, or right to left with align right, each as high
// as the parent's padding rect unless it has a fixed size.
class UIHorizontalLayout : public UIBoxLayout
{
public:
    using UIBoxLayout::UIBoxLayout;

    void applyStyle(const VOVANodePtr& styleNode) override;

    void setAlignRight(bool alignRight);
    bool isAlignRight() const { return m_alignRight; }

    bool isUIHorizontalLayout() const override { return true; }

protected:
    bool internalUpdate() override;

private:
    bool m_alignRight{ false };
};
