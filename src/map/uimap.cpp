/*
 * Connects a map view to the widget tree. Draw requests for the map pools are passed to the view,
 * while the foreground pass draws a frame and cuts a transparent hole through which the map shows.
 * Zoom, aspect ratio and widget geometry together decide two things: how many tiles are visible
 * and which rectangle they fill. updateVisibleDimension and updateMapSize work these out and call
 * each other depending on m_keepAspectRatio.
 */
#include "map/uimap.h"

#include <GL/glew.h>

#include "app/mouse.h"
#include "map/lightview.h"
#include "map/map.h"
#include "markup/vovanode.h"
#include "platform/platformwindow.h"
#include "render/drawpoolmanager.h"
#include "runtime/eventdispatcher.h"

UIMap::UIMap()
    : m_mapView(std::make_shared<MapView>())
{
    setDraggable(true);
    const Size& visible = m_mapView->getVisibleDimension();
    m_aspectRatio = static_cast<float>(visible.width()) / visible.height();
    // The zoom is the number of visible tile rows, so a smaller number means a closer view.
    m_zoom = static_cast<uint16_t>(visible.height());
    // The destructor must undo this registration, or the map would go on holding a view whose
    // widget is gone.
    g_map.addMapView(m_mapView);
}

UIMap::~UIMap() { g_map.removeMapView(m_mapView); }

void UIMap::draw(DrawPoolType pool)
{
    const MapPosInfo& info = m_mapView->getMapPosInfo();
    switch (pool) {
        case DrawPoolType::MAP:
            // The callbacks capture the shared pointer rather than this, so the view outlives any
            // callback that still refers to it.
            g_drawPool.preDraw(
                pool, [view = m_mapView] { view->drawFloor(); }, [view = m_mapView] { view->registerEvents(); }, info.rect, info.srcRect,
                m_mapView->getClearColor());
            // The map recording drew the creatures' bars and names straight into the information pool:
            // published here, on the same thread, so that every frame holds all of them and no more.
            draw(DrawPoolType::CREATURE_INFORMATION);
            break;
        case DrawPoolType::CREATURE_INFORMATION:
            g_drawPool.preDraw(pool, nullptr, nullptr, Rect(), Rect(), Color::alpha);
            break;
        case DrawPoolType::LIGHT:
            g_drawPool.preDraw(
                pool,
                [view = m_mapView] {
                    LightView* light = view->getLightView();
                    // Lights of the previous pass have to go first; the view then adds the current
                    // ones, and only after that is the light image drawn.
                    light->clearLights();
                    view->drawLights();
                    light->draw(view->getMapPosInfo().rect, view->getMapPosInfo().srcRect);
                },
                nullptr, Rect(), Rect(), Color::alpha);
            break;
        case DrawPoolType::FOREGROUND_MAP:
            g_drawPool.preDraw(pool, [view = m_mapView, rect = m_mapViewRect] { view->drawForeground(rect); }, nullptr, Rect(), Rect(),
                               Color::alpha);
            break;
        default: break;
    }
}

// updateMapSize only stores the rectangle; this call hands it to the view.
void UIMap::updateMapRect() { m_mapView->updateRect(m_mapViewRect); }

void UIMap::drawSelf(DrawPoolType drawPane)
{
    UIWidget::drawSelf(drawPane);
    if (drawPane != DrawPoolType::FOREGROUND)
        return;
    DrawPool* pool = g_drawPool.getCurrentPool();
    if (!pool)
        return;
    Rect frame = m_mapRect;
    // The frame lies one pixel outside the map rectangle, so the hole cut below does not erase it.
    frame.expand(1);
    g_drawPool.addBoundingRect(frame, Color::black, 1);
    // With blending on, a transparent fill would leave the pixels as they are. Switched off, the
    // fill overwrites them and opens the hole. Blending must be on again for whatever is drawn
    // next.
    pool->addStateAction([] { glDisable(GL_BLEND); });
    g_drawPool.addFilledRect(m_mapRect, Color::alpha);
    // The map shows through: the window there needs none of the foreground's image.
    pool->markCleared(m_mapRect);
    pool->addStateAction([] { glEnable(GL_BLEND); });
}

void UIMap::onStyleApply(std::string_view styleName, const VOVANodePtr& styleNode)
{
    UIWidget::onStyleApply(styleName, styleNode);
    for (const auto& node : styleNode->children()) {
        if (node->tag() == "draw-lights")
            setDrawLights(node->value<bool>());
    }
}

void UIMap::onGeometryChange(const Rect& oldRect, const Rect& newRect)
{
    UIWidget::onGeometryChange(oldRect, newRect);
    updateMapSize();
}

bool UIMap::onMouseMove(const Point& mousePos, const Point& mouseMoved)
{
    const Position position = getPosition(mousePos);
    // Off the map the base class is not told about the move, and a cursor left by the map is put
    // back.
    if (!position.isValid()) {
        if (isHovered())
            resetCursorToDefault();
        return false;
    }
    // The view is told only when the mouse reaches another tile, not for every pixel of movement.
    if (isHovered() && position != m_mapView->getMousePosition()) {
        m_mapView->onMouseMove(position, false);
        m_mapView->setMousePosition(position);
    }
    return UIWidget::onMouseMove(mousePos, mouseMoved);
}

void UIMap::onHoverChange(bool hovered)
{
    UIWidget::onHoverChange(hovered);
    if (!hovered)
        resetCursorToDefault();
}

void UIMap::resetCursorToDefault()
{
    // Leaves the cursor alone when the map does not animate it or when g_mouse reports that it has
    // been changed.
    if (!m_mapView->hasCursorAnimations() || g_mouse.isCursorChanged())
        return;
    const int id = g_mouse.getCursorId("default");
    // Without a registered cursor named "default" the window's own cursor is restored.
    if (id == -1)
        g_window.restoreMouseCursor();
    else
        g_window.setMouseCursor(id);
}

void UIMap::setMinimumAmbientLight(float intensity)
{
    m_mapView->setMinimumAmbientLight(intensity);
    m_mapView->updateLight();
}

void UIMap::setShadowFloorIntensity(float intensity)
{
    m_mapView->setShadowFloorIntensity(intensity);
    m_mapView->updateLight();
}

void UIMap::updateVisibleDimension()
{
    float ratio = m_aspectRatio;
    // A free aspect ratio takes the shape of the map rectangle, so the tiles fill it. A limited
    // range or a kept ratio uses the stored value.
    if (!m_limitVisibleRange && !m_keepAspectRatio && m_mapRect.isValid())
        ratio = static_cast<float>(m_mapRect.width()) / m_mapRect.height();
    // Setting the lowest bit makes both counts odd, so there is a middle tile. Ratio 1.5 and zoom
    // 12 give 18 and 12, which become 19 by 13.
    m_mapView->setVisibleDimension(Size(static_cast<int>(ratio * m_zoom) | 1, m_zoom | 1));
    // updateMapSize calls back only when the ratio is not kept, the opposite of this condition, so
    // the two cannot recurse endlessly.
    if (m_keepAspectRatio)
        updateMapSize();
}

void UIMap::setZoom(int zoom)
{
    // m_maxZoomIn is the lower bound, as fewer rows mean a closer view. Unlike zoomIn and zoomOut,
    // this calls no onZoomChange.
    m_zoom = static_cast<uint16_t>(std::clamp<int>(zoom, m_maxZoomIn, m_maxZoomOut));
    updateVisibleDimension();
}

bool UIMap::zoomIn()
{
    // Steps by 2, since a single step may leave the odd row count unchanged: 12 and 13 both give
    // 13. A step of 1 is used when 2 would pass the limit: from 4 with a limit of 3 the zoom
    // becomes 3, and the next call returns false.
    const int step = m_zoom - 2 >= m_maxZoomIn ? 2 : 1;
    const int zoom = m_zoom - step;
    if (zoom < m_maxZoomIn)
        return false;
    const uint16_t old = m_zoom;
    m_zoom = static_cast<uint16_t>(zoom);
    updateVisibleDimension();
    callLuaField("onZoomChange", m_zoom, old);
    return true;
}

bool UIMap::zoomOut()
{
    const int step = m_zoom + 2 <= m_maxZoomOut ? 2 : 1;
    const int zoom = m_zoom + step;
    if (zoom > m_maxZoomOut)
        return false;
    const uint16_t old = m_zoom;
    m_zoom = static_cast<uint16_t>(zoom);
    updateVisibleDimension();
    callLuaField("onZoomChange", m_zoom, old);
    return true;
}

void UIMap::setVisibleDimension(const Size& dimension)
{
    m_mapView->setVisibleDimension(dimension);
    m_aspectRatio = static_cast<float>(dimension.width()) / dimension.height();
    if (m_keepAspectRatio)
        updateMapSize();
}

void UIMap::setKeepAspectRatio(bool enable)
{
    m_keepAspectRatio = enable;
    if (enable) {
        // The ratio to keep is the one visible at this moment, not the one stored earlier.
        const Size& visible = m_mapView->getVisibleDimension();
        m_aspectRatio = static_cast<float>(visible.width()) / visible.height();
    }
    updateMapSize();
}

void UIMap::setLimitVisibleRange(bool limit)
{
    m_limitVisibleRange = limit;
    updateVisibleDimension();
}

void UIMap::setLimitVisibleDimension(bool limit)
{
    m_mapView->setLimitVisibleDimension(limit);
    updateVisibleDimension();
}

void UIMap::setDrawViewportEdge(bool enable)
{
    m_mapView->setDrawViewportEdgeSetting(enable);
    m_mapView->resetVisibleDimension();
    // The view's dimension was just reset, so the one that follows from the zoom has to be applied
    // again.
    updateVisibleDimension();
}

void UIMap::updateMapSize()
{
    const Rect padding = getPaddingRect();
    // Two pixels less in each direction leave room for the frame of one pixel on every side.
    const int aw = padding.width() - 2;
    const int ah = padding.height() - 2;
    int w = aw, h = ah;
    if (m_keepAspectRatio) {
        const int vw = static_cast<int>(m_aspectRatio * m_zoom);
        if (m_zoom != 0 && vw != 0) {
            // Fits the height first and falls back to the width. With ratio 1.5 and zoom 12, vw is
            // 18: an area of 300 by 100 gives 150 by 100, while 120 by 100 would need 150 in width
            // and so becomes 120 by 80.
            const int candidate = ah * vw / m_zoom;
            if (candidate <= aw) {
                w = candidate;
                h = ah;
            } else {
                w = aw;
                h = m_zoom * aw / vw;
            }
        }
    }
    const int left = (padding.left() + padding.right()) / 2 - (w - 1) / 2;
    const int top = (padding.top() + padding.bottom()) / 2 - (h - 1) / 2;
    const Rect mapRect(left, top, w, h);
    if (mapRect != m_mapRect) {
        m_mapRect = mapRect;
        // The frame and the hole the foreground shows around and over the map.
        repaint();
    }
    // The view's rectangle is scaled by the display density, while m_mapRect stays in widget
    // coordinates.
    const float d = g_window.getDisplayDensity();
    m_mapViewRect = Rect(static_cast<int>(d * left), static_cast<int>(d * top), static_cast<int>(d * w), static_cast<int>(d * h));
    if (!m_keepAspectRatio)
        updateVisibleDimension();
}

bool UIMap::isInRange(const Position& position)
{
    const Position camera = m_mapView->getCameraPosition();
    // Accepts tiles on the camera's floor that lie inside the aware range without its border. With
    // left 8, right 9 and the camera at x 100, columns 93 to 107 pass, 7 on either side.
    const AwareRange& range = m_mapView->getMapPosInfo().awareRange;
    return position.z == camera.z && camera.x - (range.left - 1) <= position.x && position.x <= camera.x + (range.right - 2) &&
           camera.y - (range.top - 1) <= position.y && position.y <= camera.y + (range.bottom - 2);
}

TilePtr UIMap::getTile(const Point& mousePos) { return m_mapView->getTopTile(getPosition(mousePos)); }
