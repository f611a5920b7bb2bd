// The base family of style keys: Lua fields, geometry, switches, margins, paddings, the layout
// and the anchors.
#include "widgets/uiwidget.h"

#include "markup/vovaexception.h"
#include <fmt/format.h>

#include "markup/vovanode.h"
#include "runtime/logger.h"
#include "runtime/stdext_string.h"
#include "script/luainterface.h"
#include "widgets/translator.h"
#include "widgets/uianchorlayout.h"
#include "widgets/uigridlayout.h"
#include "widgets/uihorizontallayout.h"
#include "widgets/uiverticallayout.h"

namespace {

enum Side
{
    SideTop,
    SideRight,
    SideBottom,
    SideLeft
};

bool isAutoKeyword(std::string text)
{
    stdext::trim(text);
    stdext::tolower(text);
    return text == "auto";
}

int numberOf(const VOVANodePtr& node) { return static_cast<int>(stdext::to_number(node->value<std::string>())); }

// The CSS order of 1 to 4 values: top, right, bottom, left.
std::vector<std::string> boxSides(const std::vector<std::string>& pieces)
{
    switch (pieces.size()) {
        case 1:
            return { pieces[0], pieces[0], pieces[0], pieces[0] };
        case 2:
            return { pieces[0], pieces[1], pieces[0], pieces[1] };
        case 3:
            return { pieces[0], pieces[1], pieces[2], pieces[1] };
        default:
            return { pieces[0], pieces[1], pieces[2], pieces[3] };
    }
}

} // namespace

void UIWidget::applyLuaFieldKeys(const VOVANodePtr& styleNode)
{
    for (const auto& node : styleNode->children()) {
        const std::string& tag = node->tag();
        if (tag.empty() || (tag.front() != '@' && tag.front() != '&'))
            continue;
        const std::string field = tag.substr(1);
        const std::string chunkName = fmt::format("@{}: [{}]", node->source(), tag);
        if (tag.front() == '@') {
            if (!hasProp(PropFirstOnStyle))
                continue;
            g_lua.loadFunction(node->value<std::string>(), chunkName);
        } else {
            std::string value = node->value<std::string>();
            stdext::trim(value);
            if (!value.empty() && value.front() == '#')
                g_lua.pushString(value);
            else
                g_lua.evaluateExpression(value, chunkName);
        }
        luaSetField(field);
    }
}

void UIWidget::parseBaseStyle(const VOVANodePtr& styleNode)
{
    applyLuaFieldKeys(styleNode);

    for (const auto& node : styleNode->children()) {
        const std::string& tag = node->tag();
        if (tag == "x")
            move(node->value<int>(), getY());
        else if (tag == "y")
            move(getX(), node->value<int>());
        else if (tag == "pos") {
            const Point pos = node->value<Point>();
            move(pos.x, pos.y);
        } else if (tag == "width")
            setWidth(node->value<std::string>());
        else if (tag == "height")
            setHeight(node->value<std::string>());
        else if (tag == "min-width")
            setMinWidth(numberOf(node));
        else if (tag == "max-width")
            setMaxWidth(numberOf(node));
        else if (tag == "min-height")
            setMinHeight(numberOf(node));
        else if (tag == "max-height")
            setMaxHeight(numberOf(node));
        else if (tag == "rect")
            setRect(node->value<Rect>());
        else if (tag == "enabled")
            setEnabled(node->value<bool>());
        else if (tag == "visible")
            setVisible(node->value<bool>());
        else if (tag == "visibility")
            setVisible(node->value<std::string>() == "visible");
        else if (tag == "checked")
            setChecked(node->value<bool>());
        else if (tag == "draggable")
            setDraggable(node->value<bool>());
        else if (tag == "on")
            setOn(node->value<bool>());
        else if (tag == "focusable")
            setFocusable(node->value<bool>());
        else if (tag == "auto-focus")
            setAutoFocusPolicy(Fw::translateAutoFocusPolicy(node->value<std::string>()));
        else if (tag == "phantom")
            setPhantom(node->value<bool>());
        else if (tag == "pointer-events")
            setPhantom(node->value<std::string>() == "none");
        else if (tag == "size")
            setSize(node->value<Size>());
        else if (tag == "fixed-size")
            setFixedSize(node->value<bool>());
        else if (tag == "min-size")
            setMinSize(node->value<Size>());
        else if (tag == "max-size")
            setMaxSize(node->value<Size>());
        else if (tag == "clipping")
            setClipping(node->value<bool>());
        else if (tag == "margin-top")
            applyMarginKey(SideTop, node->value<std::string>());
        else if (tag == "margin-right")
            applyMarginKey(SideRight, node->value<std::string>());
        else if (tag == "margin-bottom")
            applyMarginKey(SideBottom, node->value<std::string>());
        else if (tag == "margin-left")
            applyMarginKey(SideLeft, node->value<std::string>());
        else if (tag == "margin")
            applyMarginShorthand(node->value<std::string>());
        else if (tag == "padding-top")
            setPaddingTop(numberOf(node));
        else if (tag == "padding-right")
            setPaddingRight(numberOf(node));
        else if (tag == "padding-bottom")
            setPaddingBottom(numberOf(node));
        else if (tag == "padding-left")
            setPaddingLeft(numberOf(node));
        else if (tag == "padding")
            applyPaddingShorthand(node->value<std::string>());
        else if (tag == "layout")
            parseLayoutKey(node);
        else if (tag.starts_with("anchors."))
            parseAnchorKey(node, std::string_view(tag).substr(8));
    }
}

void UIWidget::applyMarginKey(int side, const std::string& text)
{
    if (!isAutoKeyword(text)) {
        const int margin = static_cast<int>(stdext::to_number(text));
        switch (side) {
            case SideTop:
                return setMarginTop(margin);
            case SideRight:
                return setMarginRight(margin);
            case SideBottom:
                return setMarginBottom(margin);
            default:
                return setMarginLeft(margin);
        }
    }
    applyMarginKey(side, "0");
    m_marginAuto[side] = true;
    updateParentLayout();
}

void UIWidget::applyMarginShorthand(std::string_view text)
{
    const auto pieces = stdext::split(text, " \t\n\r");
    if (pieces.empty())
        return;
    const auto sides = boxSides(pieces);
    for (const int side : { SideTop, SideBottom, SideRight, SideLeft })
        applyMarginKey(side, sides[side]);
}

void UIWidget::applyPaddingShorthand(std::string_view text)
{
    const auto pieces = stdext::split(text, " \t\n\r");
    if (pieces.empty() || pieces.size() > 4)
        return;
    const auto sides = boxSides(pieces);
    setPaddingTop(static_cast<int>(stdext::to_number(sides[SideTop])));
    setPaddingRight(static_cast<int>(stdext::to_number(sides[SideRight])));
    setPaddingBottom(static_cast<int>(stdext::to_number(sides[SideBottom])));
    setPaddingLeft(static_cast<int>(stdext::to_number(sides[SideLeft])));
}

void UIWidget::parseLayoutKey(const VOVANodePtr& node)
{
    std::string type = node->value<std::string>();
    if (type.empty())
        type = node->valueAt<std::string>("type", "");

    if (!type.empty()) {
        UILayoutPtr layout;
        if (type == "horizontalBox")
            layout = std::make_shared<UIHorizontalLayout>(asUIWidget());
        else if (type == "verticalBox")
            layout = std::make_shared<UIVerticalLayout>(asUIWidget());
        else if (type == "grid")
            layout = std::make_shared<UIGridLayout>(asUIWidget());
        else if (type == "anchor")
            layout = std::make_shared<UIAnchorLayout>(asUIWidget());
        else
            throw VOVAException(node, "cannot determine layout type");
        setLayout(layout);
    }

    if (!node->hasChildren())
        return;
    if (!m_layout) {
        g_logger.warning("Layout keys of widget '{}' skipped: the style names no layout type and the widget has no layout", m_id);
        return;
    }
    m_layout->applyStyle(node);
}

void UIWidget::parseAnchorKey(const VOVANodePtr& node, std::string_view edgeText)
{
    if (!m_parent) {
        if (hasProp(PropFirstOnStyle))
            throw VOVAException(node, "cannot create anchor, there is no parent widget!");
        return;
    }
    if (!getAnchoredLayout())
        throw VOVAException(node, "cannot create anchor, the parent widget doesn't use anchor layout!");

    const std::string value = node->value<std::string>();
    if (edgeText == "fill")
        return fill(value);
    if (edgeText == "centerIn")
        return centerIn(value);

    const Fw::AnchorEdge anchoredEdge = Fw::translateAnchorEdge(std::string(edgeText));
    if (value == "none")
        return addAnchor(anchoredEdge, "none", Fw::AnchorNone);

    const auto parts = stdext::split(value, ".");
    if (parts.size() != 2)
        throw VOVAException(node, "invalid anchor description");
    if (anchoredEdge == Fw::AnchorNone)
        throw VOVAException(node, "invalid anchor edge");
    const Fw::AnchorEdge hookedEdge = Fw::translateAnchorEdge(parts[1]);
    if (hookedEdge == Fw::AnchorNone)
        throw VOVAException(node, "invalid anchor target edge");
    addAnchor(anchoredEdge, parts[0], hookedEdge);
}
