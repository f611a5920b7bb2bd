/*
 * Declares a widget that is largely a front for the map view held in m_mapView: camera, floor,
 * drawing switches, spectators and shaders are passed straight on to it. What the widget keeps
 * itself is the zoom with its two bounds, the aspect-ratio settings, the range limit and the two
 * rectangles. The inline forwarding methods dereference m_mapView unchecked, so the view has to
 * exist before any of them is called.
 */
#pragma once

#include <cstdint>
#include <string>

#include "map/mapview.h"
#include "render/drawpooltype.h"
#include "widgets/uiwidget.h"

// The widget that shows the world: owns a map view, keeps its rectangle inside the padding
// (optionally at a fixed aspect ratio, with a one-pixel frame), turns the zoom into the view's
// visible dimension and records the view into the map, creature-information, light and
// foreground-map pools; punches a transparent hole into the widget pool where the map shows.
class UIMap : public UIWidget
{
public:
    UIMap();
    ~UIMap() override;

    using UIWidget::draw;
    // Records one pool; called by the game layer's draw hook.
    void draw(DrawPoolType pool);
    void updateMapRect();

    void drawSelf(DrawPoolType drawPane) override;
    void onStyleApply(std::string_view styleName, const VOVANodePtr& styleNode) override;
    void onGeometryChange(const Rect& oldRect, const Rect& newRect) override;
    bool onMouseMove(const Point& mousePos, const Point& mouseMoved) override;
    void onHoverChange(bool hovered) override;

    void followCreature(const CreaturePtr& creature) { m_mapView->followCreature(creature); }
    void setCameraPosition(const Position& position) { m_mapView->setCameraPosition(position); }
    Position getCameraPosition() { return m_mapView->getCameraPosition(); }
    CreaturePtr getFollowingCreature() { return m_mapView->getFollowingCreature(); }
    void movePixels(int x, int y) { m_mapView->move(x, y); }
    // The floor is narrowed to eight bits on the way to the view, so callers have to stay within 0
    // to 255.
    void lockVisibleFloor(int floor) { m_mapView->lockFirstVisibleFloor(static_cast<uint8_t>(floor)); }
    void unlockVisibleFloor() { m_mapView->unlockFirstVisibleFloor(); }
    // The integer is cast without a range check, so the caller must pass the value of a real
    // enumerator. The same holds for setAntiAliasingMode.
    void setFloorViewMode(int mode) { m_mapView->setFloorViewMode(static_cast<Zel::FloorViewMode>(mode)); }
    int getFloorViewMode() { return m_mapView->getFloorViewMode(); }
    void setDrawNames(bool enable) { m_mapView->setDrawNames(enable); }
    void setDrawHealthBars(bool enable) { m_mapView->setDrawHealthBars(enable); }
    void setDrawManaBar(bool enable) { m_mapView->setDrawManaBar(enable); }
    void setDrawHarmony(bool enable) { m_mapView->setDrawHarmony(enable); }
    void setDrawLights(bool enable) { m_mapView->setDrawLights(enable); }
    void setDrawHighlightTarget(bool enable) { m_mapView->setDrawHighlightTarget(enable); }
    void setCursorAnimations(bool enable) { m_mapView->setCursorAnimations(enable); }
    void setAntiAliasingMode(int mode) { m_mapView->setAntiAliasingMode(static_cast<Zel::AntialiasingMode>(mode)); }
    void setFloorFading(uint16_t milliseconds) { m_mapView->setFloorFading(milliseconds); }
    void setCrosshairTexture(const std::string& name) { m_mapView->setCrosshairTexture(name); }
    // Redirects the generic widget shader call to the map view, so a shader set on this widget
    // changes how the map is drawn. Both fade times are zero; use setMapShader to pass real ones.
    void setShader(std::string_view name) override { setMapShader(name, 0.0f, 0.0f); }
    void setMapShader(std::string_view name, float fadeIn, float fadeOut) { m_mapView->setShader(name, fadeIn, fadeOut); }
    // The view's current program and the one it is fading to.
    PainterShaderProgramPtr getMapShader() const { return m_mapView->getShader(); }
    PainterShaderProgramPtr getNextMapShader() const { return m_mapView->getNextShader(); }
    bool isSwitchingShader() const { return m_mapView->isSwitchingShader(); }
    void setMinimumAmbientLight(float intensity);
    float getMinimumAmbientLight() const { return m_mapView->getMinimumAmbientLight(); }
    void setShadowFloorIntensity(float intensity);
    Size getVisibleDimension() const { return m_mapView->getVisibleDimension(); }
    CreatureList getSpectators(bool multiFloor) { return m_mapView->getSpectators(multiFloor); }
    CreatureList getSightSpectators(bool multiFloor) { return m_mapView->getSightSpectators(multiFloor); }
    bool isDrawingNames() const { return m_mapView->isDrawingNames(); }
    bool isDrawingHealthBars() const { return m_mapView->isDrawingHealthBars(); }
    bool isDrawingManaBar() const { return m_mapView->isDrawingManaBar(); }
    bool isDrawingLights() const { return m_mapView->isDrawingLights(); }
    // Asks the view about its dimension limit, whereas isLimitVisibleRangeEnabled reads a flag
    // kept in this widget. The two are separate settings, so one can be on while the other is off.
    bool isLimitedVisibleDimension() const { return m_mapView->isLimitedVisibleDimension(); }
    // Returns a reference to the member itself, which is valid only as long as the widget. Copy
    // the pointer to hold on to the view for longer.
    const MapViewPtr& getMapView() const { return m_mapView; }

    void setZoom(int zoom);
    bool zoomIn();
    bool zoomOut();
    // Only stores the bound, cut to 16 bits; m_zoom is left as it is even if it now lies outside.
    // The same goes for setMaxZoomOut.
    void setMaxZoomIn(int maxZoomIn) { m_maxZoomIn = static_cast<uint16_t>(maxZoomIn); }
    void setMaxZoomOut(int maxZoomOut) { m_maxZoomOut = static_cast<uint16_t>(maxZoomOut); }
    int getMaxZoomIn() const { return m_maxZoomIn; }
    int getMaxZoomOut() const { return m_maxZoomOut; }
    int getZoom() const { return m_zoom; }
    void setVisibleDimension(const Size& dimension);
    void setKeepAspectRatio(bool enable);
    bool isKeepAspectRatioEnabled() const { return m_keepAspectRatio; }
    void setLimitVisibleRange(bool limit);
    bool isLimitVisibleRangeEnabled() const { return m_limitVisibleRange; }
    void setLimitVisibleDimension(bool limit);
    void setDrawViewportEdge(bool enable);
    void updateVisibleDimension();
    void updateMapSize();
    bool isInRange(const Position& position);
    Position getPosition(const Point& mousePos) { return m_mapView->getPosition(mousePos); }
    TilePtr getTile(const Point& mousePos);
    void clearTiles() { m_mapView->clearForegroundTiles(); }
    void resetCursorToDefault();

    // Both rectangle getters return references to members, so a caller that keeps one sees later
    // changes to the rectangle and must not outlive the widget.
    const Rect& getMapRect() const { return m_mapRect; }
    const Rect& getMapViewRect() const { return m_mapViewRect; }
    float getAspectRatio() const { return m_aspectRatio; }

private:
    MapViewPtr m_mapView;
    // Starts from explicit values, unlike m_mapViewRect, so getMapRect gives this small rectangle
    // until another is stored.
    Rect m_mapRect{ 0, 0, 1, 1 };
    Rect m_mapViewRect;
    // Has no initializer here, so the constructor must give it a value before getAspectRatio or
    // any layout work reads it. The same holds for m_zoom.
    float m_aspectRatio;
    bool m_keepAspectRatio{ true };
    bool m_limitVisibleRange{ false };
    uint16_t m_maxZoomIn{ 3 };
    // Needs the 16-bit type: the default of 513 would not fit in eight bits.
    uint16_t m_maxZoomOut{ 513 };
    uint16_t m_zoom;
};
