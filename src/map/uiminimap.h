#pragma once

#include <cstdint>

#include "widgets/uianchorlayout.h"
#include "widgets/uiwidget.h"
#include "world/position.h"

// Shows the minimap, or the satellite or static minimap pictures, around a camera position at a
// power-of-two zoom; pins children to map positions through its anchor layout.
class UIMinimap : public UIWidget
{
public:
    void drawSelf(DrawPoolType drawPane) override;

    bool setZoom(int zoom);
    bool zoomIn() { return setZoom(m_zoom + 1); }
    bool zoomOut() { return setZoom(m_zoom - 1); }
    void setMinZoom(int minZoom) { m_minZoom = static_cast<int8_t>(minZoom); }
    void setMaxZoom(int maxZoom) { m_maxZoom = static_cast<int8_t>(maxZoom); }
    int getMinZoom() const { return m_minZoom; }
    int getMaxZoom() const { return m_maxZoom; }
    int getZoom() const { return m_zoom; }
    float getScale() const { return m_scale; }

    void setCameraPosition(const Position& position);
    const Position& getCameraPosition() const { return m_cameraPosition; }
    bool floorUp();
    bool floorDown();

    Point getTilePoint(const Position& position) const;
    Position getTilePosition(const Point& point) const;
    Rect getTileRect(const Position& position) const;

    void anchorPosition(const UIWidgetPtr& widget, Fw::AnchorEdge anchoredEdge, const Position& position, Fw::AnchorEdge hookedEdge);
    void fillPosition(const UIWidgetPtr& widget, const Position& position);
    void centerInPosition(const UIWidgetPtr& widget, const Position& position);

    void setSatelliteMode(bool enable);
    bool isSatelliteMode() const { return m_satelliteMode; }
    void setUseStaticMinimap(bool enable);
    bool isUseStaticMinimap() const { return m_useStaticMinimap; }
    void setFloorSeparatorOpacity(float opacity);
    float getFloorSeparatorOpacity() const { return m_floorSeparatorOpacity; }

protected:
    virtual void onZoomChange(int zoom, int oldZoom);
    virtual void onCameraPositionChange(const Position& position, const Position& oldPosition);
    void onStyleApply(std::string_view styleName, const VOVANodePtr& styleNode) override;

private:
    // The map-anchor layout: the plain anchor layout a child's arrival installs is replaced by one
    // (keeping the children's anchors); null without a layout, and (with a warning) for another kind.
    class UIMapAnchorLayout* mapLayout();
    void moveCamera(const Position& position);
    void updateLayout();
    // The scale the map is drawn and measured with: the scale, kept within 2^-16 .. 2^16.
    float drawScale() const;

    Position m_cameraPosition;
    float m_scale{ 1.0f };
    int8_t m_zoom{ 0 };
    int8_t m_minZoom{ -5 };
    int8_t m_maxZoom{ 5 };
    bool m_satelliteMode{ false };
    bool m_useStaticMinimap{ false };
    float m_floorSeparatorOpacity{ 1.0f };
    bool m_warnedLayout{ false };
};

// An anchor that hooks a child's edge to the on-screen rectangle of a map tile of the minimap.
class UIPositionAnchor : public UIAnchor
{
public:
    UIPositionAnchor(Fw::AnchorEdge anchoredEdge, const Position& hookedPosition, Fw::AnchorEdge hookedEdge)
        : UIAnchor(anchoredEdge, "", hookedEdge), m_hookedPosition(hookedPosition)
    {}

    UIWidget* getHookedWidget(const UIWidget& widget, UIWidget* parentWidget) const override;
    int getHookedPoint(const UIWidget& hookedWidget, const UIWidget& parentWidget) const override;

private:
    Position m_hookedPosition;
};

// An anchor layout for a minimap whose anchors may be position anchors.
class UIMapAnchorLayout : public UIAnchorLayout
{
public:
    using UIAnchorLayout::UIAnchorLayout;

    void addPositionAnchor(const UIWidgetPtr& widget, Fw::AnchorEdge anchoredEdge, const Position& position, Fw::AnchorEdge hookedEdge);
    void centerInPosition(const UIWidgetPtr& widget, const Position& position);
    void fillPosition(const UIWidgetPtr& widget, const Position& position);
    // Takes over the anchor groups `layout` holds for the parent's children.
    void adoptAnchors(const UIAnchorLayout& layout);
};
