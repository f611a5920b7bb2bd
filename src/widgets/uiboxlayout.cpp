/*
 * Copies box settings from a style node into setters that store the value and run the layout
 * again, so a node with both tags asks for two passes.
 */
#include "widgets/uiboxlayout.h"

#include "markup/vovanode.h"

void UIBoxLayout::applyStyle(const VOVANodePtr& styleNode)
{
    for (const auto& node : styleNode->children()) {
        if (node->tag() == "spacing")
            setSpacing(static_cast<int8_t>(node->value<int>()));
        else if (node->tag() == "fit-children")
            setFitChildren(node->value<bool>());
    }
}

void UIBoxLayout::setSpacing(int8_t spacing)
{
    m_spacing = spacing;
    update();
}

void UIBoxLayout::setFitChildren(bool fitChildren)
{
    m_fitChildren = fitChildren;
    update();
}
