/*
 * Draws a map picture around a camera position and keeps child widgets pinned to map tiles. Camera
 * and zoom changes follow one path: store the new state, update the layout, then call the Lua
 * field. During that layout update the position anchors ask the minimap for a tile's rectangle, so
 * the state has to be stored first. Drawing and the tile conversions share the same padding
 * rectangle, camera and clamped scale, which keeps pinned children on the tiles they belong to.
 */
#include "map/uiminimap.h"

#include <algorithm>
#include <cmath>
#include <typeinfo>

#include "map/minimap.h"
#include "map/satellitemap.h"
#include "markup/vovanode.h"
#include "render/drawpool.h"
#include "runtime/logger.h"

void UIMinimap::drawSelf(DrawPoolType drawPane)
{
    UIWidget::drawSelf(drawPane);
    if (drawPane != DrawPoolType::FOREGROUND)
        return;
    // A minimap without a layout gets a map anchor layout on its first foreground draw. Otherwise
    // mapLayout is called only for its side effect, which is to replace a plain anchor layout; its
    // result is not needed here.
    if (!getLayout())
        setLayout(std::make_shared<UIMapAnchorLayout>(asUIWidget()));
    else
        mapLayout();

    const Rect rect = getPaddingRect();
    // The sources are tried in order, and each needs both its switch and data for the camera's
    // floor. Satellite mode on a floor without chunks therefore falls through to the static
    // picture if that is enabled and present, and finally to the generated minimap.
    if (m_satelliteMode && g_satelliteMap.hasChunksForView(m_cameraPosition.z))
        g_satelliteMap.draw(rect, m_cameraPosition, drawScale(), getColor(), m_floorSeparatorOpacity);
    else if (m_useStaticMinimap && g_satelliteMap.hasMinimapChunksForFloor(m_cameraPosition.z))
        g_satelliteMap.drawStaticMinimap(rect, m_cameraPosition, drawScale(), getColor());
    else
        g_minimap.draw(rect, m_cameraPosition, drawScale(), getColor());
    // The minimap's tiles change with the map, outside any widget work.
    DrawPool::noteRead(g_minimap.getChanges());
}

// Returns true if the zoom is now the requested one and false if the limits refuse it, in which
// case nothing changes. The scale is two to the power of the zoom: 3 gives 8 and -2 gives 0.25.
bool UIMinimap::setZoom(int zoom)
{
    const auto zoom8 = static_cast<int8_t>(zoom);
    // Tested before the limits, so asking for the current zoom succeeds even if the limits were
    // narrowed past it since. No layout update or callback follows.
    if (zoom8 == m_zoom)
        return true;
    if (zoom8 < m_minZoom || zoom8 > m_maxZoom)
        return false;
    const int oldZoom = m_zoom;
    m_zoom = zoom8;
    // 2^zoom in floating point, exact over the whole signed 8-bit range.
    m_scale = std::ldexp(1.0f, m_zoom);
    // Must come after m_scale is set, because position anchors measure tiles through drawScale.
    updateLayout();
    callLuaField("onZoomChange", static_cast<int>(m_zoom), oldZoom);
    return true;
}

void UIMinimap::moveCamera(const Position& position)
{
    // The old position is copied before it is overwritten, since the callback reports both. Lua is
    // called last, so a handler that moves the camera again starts from finished state.
    const Position oldCamera = m_cameraPosition;
    m_cameraPosition = position;
    updateLayout();
    callLuaField("onCameraPositionChange", position, oldCamera);
}

void UIMinimap::setCameraPosition(const Position& position)
{
    // Besides saving work, this ends recursion: a Lua handler that sets the same position again
    // returns here instead of raising another change.
    if (position.x == m_cameraPosition.x && position.y == m_cameraPosition.y && position.z == m_cameraPosition.z)
        return;
    moveCamera(position);
}

bool UIMinimap::floorUp()
{
    // Works on a copy, so a refused move leaves the camera untouched.
    Position position = m_cameraPosition;
    if (!position.up(1))
        return false;
    // A move that succeeds without changing the position still returns true, but raises no layout
    // update and no callback.
    if (position != m_cameraPosition)
        moveCamera(position);
    return true;
}

bool UIMinimap::floorDown()
{
    Position position = m_cameraPosition;
    if (!position.down(1))
        return false;
    if (position != m_cameraPosition)
        moveCamera(position);
    return true;
}

// Only drawing and measuring use the clamped value; getScale still reports the full one. At zoom
// 20 m_scale is 1048576, while the map is drawn at 65536.
float UIMinimap::drawScale() const
{
    // Past 2^16 a square is wider than any widget and the picture no longer changes (the two squares beside
    // the camera's, each over half the widget); below 2^-16 the whole world lies within a pixel. Within these
    // bounds the squares and blocks drawn stay within integers, which a larger scale would overflow.
    return std::clamp(m_scale, 1.0f / 65536.0f, 65536.0f);
}

void UIMinimap::updateLayout()
{
    // Before the first child or the first foreground draw there may be no layout, and then there
    // is nothing to move.
    if (const UILayoutPtr& layout = getLayout())
        layout->update();
}

// This and the two conversions below must pass the same rectangle, camera and scale that drawSelf
// gives to the minimap. If one differed, clicks and pinned children would drift away from the
// drawn tiles.
Point UIMinimap::getTilePoint(const Position& position) const
{
    return g_minimap.getTilePoint(position, getPaddingRect(), m_cameraPosition, drawScale());
}

Position UIMinimap::getTilePosition(const Point& point) const
{
    return g_minimap.getTilePosition(point, getPaddingRect(), m_cameraPosition, drawScale());
}

Rect UIMinimap::getTileRect(const Position& position) const
{
    return g_minimap.getTileRect(position, getPaddingRect(), m_cameraPosition, drawScale());
}

UIMapAnchorLayout* UIMinimap::mapLayout()
{
    // Holds its own pointer to the layout, so the object stays alive through the setLayout call
    // below, which replaces it in the widget.
    const UILayoutPtr layout = getLayout();
    if (!layout)
        return nullptr;
    if (auto* mapLayout = dynamic_cast<UIMapAnchorLayout*>(layout.get()))
        return mapLayout;
    const UILayout& current = *layout;
    // Compares the exact type on purpose: a class derived from the plain anchor layout may have
    // behaviour of its own that a replacement would lose. Such a layout is left in place and ends
    // in the warning below.
    if (typeid(current) == typeid(UIAnchorLayout)) {
        auto replacement = std::make_shared<UIMapAnchorLayout>(asUIWidget());
        // Anchors are taken over before the new layout is installed, so the children never sit
        // under a layout that lacks them.
        replacement->adoptAnchors(static_cast<const UIAnchorLayout&>(current));
        setLayout(replacement);
        return replacement.get();
    }
    // drawSelf reaches this on each foreground draw, so the flag keeps the log to one warning per
    // widget.
    if (!m_warnedLayout) {
        m_warnedLayout = true;
        g_logger.warning("UIMinimap '{}': its layout is not a map anchor layout, position anchors ignored", getId());
    }
    return nullptr;
}

// Does nothing if mapLayout finds no usable layout, for instance before the widget has one. The
// request is not remembered, so the caller has to repeat it later.
void UIMinimap::anchorPosition(const UIWidgetPtr& widget, Fw::AnchorEdge anchoredEdge, const Position& position, Fw::AnchorEdge hookedEdge)
{
    if (UIMapAnchorLayout* layout = mapLayout())
        layout->addPositionAnchor(widget, anchoredEdge, position, hookedEdge);
}

void UIMinimap::fillPosition(const UIWidgetPtr& widget, const Position& position)
{
    if (UIMapAnchorLayout* layout = mapLayout())
        layout->fillPosition(widget, position);
}

void UIMinimap::centerInPosition(const UIWidgetPtr& widget, const Position& position)
{
    if (UIMapAnchorLayout* layout = mapLayout())
        layout->centerInPosition(widget, position);
}

void UIMinimap::setSatelliteMode(bool enable)
{
    if (enable == m_satelliteMode)
        return;
    m_satelliteMode = enable;
    repaint();
}

void UIMinimap::setUseStaticMinimap(bool enable)
{
    if (enable == m_useStaticMinimap)
        return;
    m_useStaticMinimap = enable;
    repaint();
}

void UIMinimap::setFloorSeparatorOpacity(float opacity)
{
    // Clamped before the comparison, so 1.5 counts as 1 and causes no repaint if the opacity is
    // already 1.
    opacity = std::clamp(opacity, 0.0f, 1.0f);
    if (opacity == m_floorSeparatorOpacity)
        return;
    m_floorSeparatorOpacity = opacity;
    repaint();
}

void UIMinimap::onZoomChange(int zoom, int oldZoom) { callLuaField("onZoomChange", zoom, oldZoom); }

void UIMinimap::onCameraPositionChange(const Position& position, const Position& oldPosition)
{
    callLuaField("onCameraPositionChange", position, oldPosition);
}

void UIMinimap::onStyleApply(std::string_view styleName, const VOVANodePtr& styleNode)
{
    UIWidget::onStyleApply(styleName, styleNode);
    // Tags take effect in the order they appear, and zoom is checked against the limits of that
    // moment. With the default limits of -5 to 5, a zoom of 7 is accepted only if a larger
    // max-zoom stands before it.
    for (const VOVANodePtr& node : styleNode->children()) {
        const std::string& tag = node->tag();
        if (tag == "zoom")
            setZoom(static_cast<int8_t>(node->value<int>()));
        else if (tag == "max-zoom")
            setMaxZoom(static_cast<int8_t>(node->value<int>()));
        else if (tag == "min-zoom")
            setMinZoom(static_cast<int8_t>(node->value<int>()));
    }
}

// The target is the parent, the minimap itself, so no widget id is looked up; the constructor
// passes an empty one to the base class.
UIWidget* UIPositionAnchor::getHookedWidget(const UIWidget&, UIWidget* parentWidget) const { return parentWidget; }

// Turns the map position into a screen coordinate at each call, which is why anchored children
// follow the camera and zoom on a layout update. A parent that is not a minimap, an invalid tile
// rectangle or an unlisted edge gives 0.
int UIPositionAnchor::getHookedPoint(const UIWidget& hookedWidget, const UIWidget&) const
{
    const auto* minimap = dynamic_cast<const UIMinimap*>(&hookedWidget);
    if (!minimap)
        return 0;
    const Rect tile = minimap->getTileRect(m_hookedPosition);
    if (!tile.isValid())
        return 0;
    switch (getHookedEdge()) {
        case Fw::AnchorTop:
            return tile.top();
        case Fw::AnchorBottom:
            return tile.bottom();
        case Fw::AnchorLeft:
            return tile.left();
        case Fw::AnchorRight:
            return tile.right();
        case Fw::AnchorVerticalCenter:
            // Integer division rounds the half height down: a top of 10 and a bottom of 17 give
            // 13.
            return tile.top() + (tile.bottom() - tile.top()) / 2;
        case Fw::AnchorHorizontalCenter:
            return tile.left() + (tile.right() - tile.left()) / 2;
        default:
            return 0;
    }
}

void UIMapAnchorLayout::addPositionAnchor(const UIWidgetPtr& widget, Fw::AnchorEdge anchoredEdge, const Position& position,
                                          Fw::AnchorEdge hookedEdge)
{
    if (!widget)
        return;
    // groupSlot hands out a reference, so the group created below for a widget's first anchor is
    // stored in the layout directly. Later anchors join the same group.
    auto& group = groupSlot(widget);
    if (!group)
        group = std::make_shared<UIAnchorGroup>();
    group->addAnchor(std::make_shared<UIPositionAnchor>(anchoredEdge, position, hookedEdge));
    update();
}

void UIMapAnchorLayout::adoptAnchors(const UIAnchorLayout& layout)
{
    const UIWidgetPtr parent = getParentWidget();
    if (!parent)
        return;
    // Goes through the parent's children, so a group whose widget is no longer a child is not
    // carried over. The group pointers are taken as they are, without copying the anchors.
    for (const UIWidgetPtr& child : parent->getChildren())
        if (UIAnchorGroupPtr group = layout.getAnchorsGroup(child)) {
            UIAnchorGroupPtr& slot = groupSlot(child);
            // A group already in the slot is handed over before the assignment below drops the
            // slot's reference to it.
            if (slot)
                keepUntilPassEnds(child, slot);
            slot = std::move(group);
        }
}

void UIMapAnchorLayout::centerInPosition(const UIWidgetPtr& widget, const Position& position)
{
    addPositionAnchor(widget, Fw::AnchorHorizontalCenter, position, Fw::AnchorHorizontalCenter);
    addPositionAnchor(widget, Fw::AnchorVerticalCenter, position, Fw::AnchorVerticalCenter);
}

// Ties all four edges to the same edges of the tile, so the widget takes the tile's size as well
// as its place and grows with the zoom. Each call lays out once, four times in all.
void UIMapAnchorLayout::fillPosition(const UIWidgetPtr& widget, const Position& position)
{
    addPositionAnchor(widget, Fw::AnchorLeft, position, Fw::AnchorLeft);
    addPositionAnchor(widget, Fw::AnchorRight, position, Fw::AnchorRight);
    addPositionAnchor(widget, Fw::AnchorTop, position, Fw::AnchorTop);
    addPositionAnchor(widget, Fw::AnchorBottom, position, Fw::AnchorBottom);
}
