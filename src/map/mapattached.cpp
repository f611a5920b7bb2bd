// The map's registered views and its table of widgets that follow map objects, with the
// object side of attaching widgets.

#include <algorithm>
#include <cmath>

#include "app/graphicalapplication.h"
#include "map/map.h"
#include "map/mapview.h"
#include "map/tile.h"
#include "render/drawpoolmanager.h"
#include "runtime/logger.h"
#include "session/client.h"
#include "session/game.h"
#include "widgets/uiwidget.h"
#include "world/creature.h"

namespace {

// Gives getAttachedWidgets something to refer to when an object has no m_data; such objects share
// this one empty vector.
const std::vector<UIWidgetPtr> NoWidgets;
// The key under which attachWidget registers its destroy callback; detachWidget and
// clearAttachedWidgets need the same key to take it off again.
constexpr const char* DESTROY_CALLBACK = "attached-widget-destroy";

} // namespace

// Duplicates are not checked: a view added twice is told of changes twice and takes two
// removeMapView calls to go.
void Map::addMapView(const MapViewPtr& view) { m_mapViews.push_back(view); }

void Map::removeMapView(const MapViewPtr& view)
{
    const auto it = std::find(m_mapViews.begin(), m_mapViews.end(), view);
    if (it != m_mapViews.end())
        m_mapViews.erase(it);
}

void Map::resetLastCamera() const
{
    for (const auto& view : m_mapViews)
        view->resetLastCamera();
}

void Map::setLight(const Light& light)
{
    m_light = light;
    for (const auto& view : m_mapViews)
        view->updateLight();
}

bool Map::isWidgetAttached(const UIWidgetPtr& widget) const { return m_attachedObjectWidgetMap.contains(widget); }

void Map::addAttachedWidgetToObject(const UIWidgetPtr& widget, const AttachableObjectPtr& object)
{
    // An existing entry wins, so a widget follows one object at a time. The entry holds shared
    // pointers and keeps both widget and object alive until it is erased.
    m_attachedObjectWidgetMap.try_emplace(widget, object);
}

bool Map::removeAttachedWidgetFromObject(const UIWidgetPtr& widget)
{
    const auto it = m_attachedObjectWidgetMap.find(widget);
    if (it == m_attachedObjectWidgetMap.end())
        return false;
    if (!widget->isDestroyed())
        widget->destroy();
    // Erased by key and not through the iterator: destroy may run callbacks that touch this table,
    // after which the iterator may be invalid.
    m_attachedObjectWidgetMap.erase(widget);
    return true;
}

void Map::updateAttachedWidgets(const MapViewPtr& view)
{
    if (m_attachedObjectWidgetMap.empty())
        return;
    const MapPosInfo& info = view->getMapPosInfo();
    const Position camera = info.camera;
    const int tileSize = view->getTileSize();
    const Point& center = view->getVirtualCenterOffset();
    const DrawPool* pool = g_drawPool.getCurrentPool();
    const float f = pool ? pool->getScaleFactor() : 1.0f;
    const float hud = g_app.getHUDScale();
    bool moved = false;

    for (const auto& [widget, object] : m_attachedObjectWidgetMap) {
        // A skipped widget keeps the rectangle it had.
        if (widget->isDestroyed() || widget->hasState(Fw::HiddenState))
            continue;
        Position pos;
        if (object->isTile())
            pos = std::static_pointer_cast<Tile>(object)->getPosition();
        else if (object->isThing())
            pos = std::static_pointer_cast<Thing>(object)->getPosition();
        else
            continue;
        if (!pos.isValid())
            continue;

        // Each floor of difference shifts the object one tile on both axes. With a centre offset
        // of 8, object x 105 on floor 6, camera x 100 on floor 7, 32-pixel tiles and no draw
        // offset: (8 + 5 - 1) * 32 = 384.
        int px = (center.x + pos.x - camera.x + (pos.z - camera.z)) * tileSize - info.drawOffset.x;
        int py = (center.y + pos.y - camera.y + (pos.z - camera.z)) * tileSize - info.drawOffset.y;
        if (object->isThing() && std::static_pointer_cast<Thing>(object)->isCreature()) {
            const auto creature = std::static_pointer_cast<Creature>(object);
            const int e = creature->getDrawElevation();
            const Point& walk = creature->getWalkOffset();
            const PointF& jump = creature->getJumpOffset();
            const bool ignore = g_game.getFeature(Zel::GameSignedDisplacement);
            const int dx = ignore ? 0 : creature->getDisplacementX();
            const int dy = ignore ? 0 : creature->getDisplacementY();
            // Follows the creature's drawn place, not its tile. At scale 1, standing still with
            // elevation 8 and displacement 8, x gains 0 - 8 - 8 + 16 = 0 and y gains 0 - 8 - 8 - 2
            // = -18. The jump is rounded on its own, the rest truncated.
            px += static_cast<int>(f * (walk.x - e - dx + 16)) - static_cast<int>(std::lround(jump.x * f));
            py += static_cast<int>(f * (walk.y - e - dy - 2)) - static_cast<int>(std::lround(jump.y * f));
        }

        // Map pixels are stretched to the view's rectangle first; the margins are added
        // unstretched, left and top pushing forward, right and bottom pulling back.
        int x = info.rect.left() + widget->getMarginLeft() + static_cast<int>(info.horizontalStretchFactor * px) - widget->getMarginRight();
        int y = info.rect.top() + widget->getMarginTop() + static_cast<int>(info.verticalStretchFactor * py) - widget->getMarginBottom();
        // Amounts to dividing by the HUD scale: 300 at scale 2 gives 300 - 300 * 0.5 = 150.
        if (hud != 1.0f) {
            x = static_cast<int>(x - x * (1 - 1 / hud));
            y = static_cast<int>(y - y * (1 - 1 / hud));
        }
        const Rect rect(Point(x, y), widget->getRect().size());
        // Widgets that stay put cause no layout work and no repaint.
        if (rect == widget->getRect())
            continue;
        widget->disableUpdateTemporarily();
        widget->setRect(rect);
        moved = true;
    }
    // One repaint serves the whole pass, however many widgets moved.
    if (moved) {
        if (DrawPool* foreground = g_drawPool.get(DrawPoolType::FOREGROUND)) {
            foreground->repaint();
            foreground->getRefreshTimer().restart(1000);
        }
    }
}

// ---------------------------------------------------------------- the object side

const std::vector<UIWidgetPtr>& AttachableObject::getAttachedWidgets() const { return m_data ? m_data->attachedWidgets : NoWidgets; }

bool AttachableObject::isWidgetAttached(const UIWidgetPtr& widget) const
{
    const auto& widgets = getAttachedWidgets();
    return std::find(widgets.begin(), widgets.end(), widget) != widgets.end();
}

UIWidgetPtr AttachableObject::getAttachedWidgetById(const std::string& id) const
{
    for (const auto& widget : getAttachedWidgets()) {
        if (widget->getId() == id)
            return widget;
    }
    return nullptr;
}

void AttachableObject::attachWidget(const UIWidgetPtr& widget)
{
    if (!widget || isWidgetAttached(widget))
        return;
    // The widget hangs on some other object here, as this object's own list was checked above; it
    // has to be detached there first.
    if (g_map.isWidgetAttached(widget)) {
        g_logger.error("Failed to attach widget {}, this widget is already attached to map.", widget->getId());
        return;
    }
    widget->setDraggable(false);
    widget->setParent(g_client.getAttachedWidgetParent());
    // The object's list and the map's table must agree: the list answers lookups by object, the
    // table drives updateAttachedWidgets. Both are filled before the script hears of it.
    data().attachedWidgets.push_back(widget);
    const auto owner = std::static_pointer_cast<AttachableObject>(attachedObjectToLuaObject());
    g_map.addAttachedWidgetToObject(widget, owner);
    widget->callLuaField("onAttached", attachedObjectToLuaObject());
    // Weak pointers, because the widget stores this callback: a shared pointer to itself would be
    // a cycle that keeps it alive.
    const std::weak_ptr<AttachableObject> weakOwner = owner;
    const std::weak_ptr<UIWidget> weakWidget = widget;
    widget->addOnDestroyCallback(DESTROY_CALLBACK, [weakOwner, weakWidget] {
        const auto self = weakOwner.lock();
        const auto destroyed = weakWidget.lock();
        if (self && destroyed)
            self->detachWidget(destroyed);
    });
}

bool AttachableObject::detachWidget(const UIWidgetPtr& widget)
{
    if (!m_data)
        return false;
    auto& widgets = m_data->attachedWidgets;
    const auto it = std::find(widgets.begin(), widgets.end(), widget);
    if (it == widgets.end())
        return false;
    // The argument may refer to an element of the very vector erased from below, so a copy keeps
    // the widget alive to the end.
    const UIWidgetPtr keep = widget;
    // Taken off before the map destroys the widget, so that destruction does not come back into
    // detachWidget.
    keep->removeOnDestroyCallback(DESTROY_CALLBACK);
    keep->callLuaField("onDetached", attachedObjectToLuaObject());
    g_map.removeAttachedWidgetFromObject(keep);
    // Searched again, since the onDetached script may have attached or detached other widgets and
    // so invalidated the first iterator.
    widgets.erase(std::find(widgets.begin(), widgets.end(), keep));
    return true;
}

bool AttachableObject::detachWidgetById(const std::string& id)
{
    const UIWidgetPtr widget = getAttachedWidgetById(id);
    return widget && detachWidget(widget);
}

void AttachableObject::clearAttachedWidgets(bool callEvent)
{
    if (!m_data)
        return;
    // The list is emptied before any widget is destroyed. The destroy callback is still registered
    // at that point, but its detachWidget call then finds nothing and returns false, so onDetached
    // is not called a second time.
    const auto widgets = std::move(m_data->attachedWidgets);
    m_data->attachedWidgets.clear();
    for (const auto& widget : widgets) {
        g_map.removeAttachedWidgetFromObject(widget);
        widget->removeOnDestroyCallback(DESTROY_CALLBACK);
        // Here the script is called after the widget was destroyed, while detachWidget calls it
        // before.
        if (callEvent)
            widget->callLuaField("onDetached", attachedObjectToLuaObject());
    }
}
