/*
 * Turns a camera position and a view size into the lists of tiles, floors and light blockers to
 * draw, and maps screen points back to map positions. Setters and notifications mostly raise
 * request flags instead of doing the work at once. updateRect copies the live camera into
 * m_posInfo, and preLoad then rebuilds the tile lists from that copy, so a new camera reaches the
 * tile lists only after updateRect has run. The sizes worked out in updateGeometry are shared by
 * drawing, mouse picking and tile collection, and must change together. In large views the
 * collection is split over the thread pool and merged back before any tile is notified.
 */
#include "map/mapview.h"

#include <algorithm>
#include <cmath>
#include <future>

#include "app/graphicalapplication.h"
#include "app/mouse.h"
#include "map/lightview.h"
#include "map/tile.h"
#include "platform/inputevent.h"
#include "platform/platformwindow.h"
#include "render/drawpoolmanager.h"
#include "render/framebuffer.h"
#include "render/graphics.h"
#include "runtime/eventdispatcher.h"
#include "runtime/logger.h"
#include "runtime/threadpool.h"
#include "session/game.h"
#include "session/gameconfig.h"
#include "world/creature.h"

namespace {

// Views whose larger side reaches this many tiles collect their tiles on the thread pool.
constexpr int LARGE_VIEW_SIZE = 116;

// Never returns zero, because updateVisibleTiles divides the diagonals by the number of slots
// built from this value. The static keeps the first answer for the life of the process.
size_t collectionThreads()
{
    static const size_t count = std::max<size_t>(1, g_asyncDispatcher.get_thread_count());
    return count;
}

} // namespace

MapView::MapView()
    : m_lightView(std::make_shared<LightView>(Size(-1, -1)))
{
    // The pool is tested for null wherever it is used below, so geometry and picking still work
    // without one, at a scale of 1.
    m_pool = g_drawPool.get(DrawPoolType::MAP);
    // Floors are indexed directly by z from 0 up to and including the maximum, hence the extra
    // one.
    const size_t floors = static_cast<size_t>(g_gameConfig.getMapMaxZ()) + 1;
    m_cachedFloorTiles.resize(floors);
    // One full set of floor lists per task lets each task append without a lock.
    m_floorTilesByThread.resize(collectionThreads());
    for (auto& slot : m_floorTilesByThread)
        slot.resize(floors);
    m_shaderTimer.restart();
    m_posInfo.rect = Rect();
    m_posInfo.srcRect = Rect();
    // Has to come last: it sizes the light view, configures the pool and fills the viewport cache,
    // so those members must exist by now.
    setVisibleDimension(Size(15, 11));
}

MapView::~MapView() = default;

// ---------------------------------------------------------------- geometry

void MapView::setVisibleDimension(const Size& dimension)
{
    if (dimension == m_visibleDimension)
        return;
    // Odd sizes leave one tile exactly in the middle for the camera. They also make the drawn
    // size, three tiles larger, even, so the halving in updateGeometry is exact.
    if (dimension.width() <= 0 || dimension.height() <= 0 || dimension.width() % 2 != 1 || dimension.height() % 2 != 1) {
        g_logger.error("visible dimension must be odd");
        return;
    }
    // Evenness is already ruled out, so in practice this rejects a side of 1.
    if (dimension.width() < 3 || dimension.height() < 3) {
        g_logger.error("reach max zoom in");
        return;
    }
    m_drawViewportEdge = m_drawViewportEdgeSetting;
    const AwareRange& aware = g_map.getAwareRange();
    // With an aware range of 8 to the left, a width of 15 passes and 17 exceeds the limit of 16.
    // Such a view is either refused or drawn with its edge forced on, depending on
    // m_limitVisibleDimension.
    if (dimension.width() > 2 * aware.left || dimension.height() > 2 * aware.top) {
        if (m_limitVisibleDimension)
            return;
        m_drawViewportEdge = true;
    }
    updateGeometry(dimension);
}

// Derives all pixel and tile sizes from the number of visible tiles, then requests both a new
// source rectangle and new tile lists, since each depends on them.
void MapView::updateGeometry(const Size& dimension)
{
    int m = std::max(dimension.width(), dimension.height());
    if (m_pool)
        m_pool->setAlwaysGroup(m >= LARGE_VIEW_SIZE);
    // Decided before the zoom loop below, which overwrites m.
    m_largeView = m >= LARGE_VIEW_SIZE;
    m_smallView = m < LARGE_VIEW_SIZE;

    float scale = m_antiAliasingMode == Zel::AntialiasingSmoothRetro ? 2.0f : 1.0f;
    // Far zooms draw smaller tiles to keep the framebuffer within bounds. A side of 151 gives half
    // scale; a side of 301 is halved once more to 150, giving a quarter, so a 32-pixel sprite
    // becomes an 8-pixel tile.
    if (m >= 101) {
        scale /= 2;
        while (m > 201) {
            m /= 2;
            scale /= 2;
        }
    }
    const int tileSize = static_cast<int>(g_gameConfig.getSpriteSize() * scale);
    // The three spare tiles per axis give the source rectangle room to slide while the camera is
    // between two tiles. A 15 by 11 view therefore draws 18 by 14 tiles.
    const int width = (dimension.width() + 3) * tileSize;
    const int height = (dimension.height() + 3) * tileSize;
    if (m_pool)
        m_pool->setScaleFactor(scale);
    m_posInfo.scaleFactor = scale;

    const int maxTexture = g_graphics.getMaxTextureSize();
    // A reported maximum of zero or less turns this check off.
    if (maxTexture > 0 && (width > maxTexture || height > maxTexture)) {
        g_logger.error("reached max zoom out");
        return;
    }

    m_tileSize = static_cast<uint16_t>(tileSize);
    m_visibleDimension = dimension;
    m_drawDimension = Size(dimension.width() + 3, dimension.height() + 3);
    // Column and row of the camera tile inside the drawn grid: 18 by 14 gives 8 and 6.
    // collectDiagonals subtracts it to find the map position of a grid cell, and getPosition
    // relies on the same relation.
    m_virtualCenterOffset = Point(static_cast<int>((dimension.width() + 3) * 0.5) - 1, static_cast<int>((dimension.height() + 3) * 0.5) - 1);
    m_rectDimension = Rect(0, 0, width, height);

    // A disabled light view is left at its old size; setDrawLights resizes it when lights are
    // turned on.
    if (m_lightView->isEnabled())
        updateLightViewSize();

    // The event may run after this method has returned, so it captures the pool and the size by
    // value and doesn't touch the view itself.
    g_mainDispatcher.addEvent([pool = m_pool, size = Size(width, height)] {
        if (!pool)
            return;
        pool->setFramebuffer(size);
    });

    const AwareRange& aware = g_map.getAwareRange();
    // Half the drawn grid, capped by what the map knows about. For 18 by 14 this gives 8 and 6;
    // right and bottom get one more, so 8 + 1 + 9 covers all 18 columns.
    const uint8_t left = static_cast<uint8_t>(std::min<int>(m_drawDimension.width() / 2 - 1, aware.left));
    const uint8_t top = static_cast<uint8_t>(std::min<int>(m_drawDimension.height() / 2 - 1, aware.top));
    m_posInfo.awareRange = AwareRange{ left, top, static_cast<uint8_t>(left + 1), static_cast<uint8_t>(top + 1) };
    // Reads m_posInfo.awareRange, so it has to follow the assignment above.
    updateViewportDirectionCache();
    m_updateVisibleTilesRequested = true;
    m_updateRectRequested = true;
}

// Precomputes how far the view reaches for each walking direction, so onCameraMove only needs a
// lookup. With a range of 8 by 6, walking north gives 9 by 7, east 10 by 6, a diagonal 10 by 7,
// and standing still, stored at index 8, gives 8 by 6.
void MapView::updateViewportDirectionCache()
{
    const int l = m_posInfo.awareRange.left;
    const int t = m_posInfo.awareRange.top;
    const auto range = [](int left, int top) {
        return AwareRange{ static_cast<uint8_t>(left), static_cast<uint8_t>(top), static_cast<uint8_t>(left), static_cast<uint8_t>(top) };
    };
    for (int dir = 0; dir < 8; ++dir) {
        switch (static_cast<Zel::Direction>(dir)) {
            case Zel::North:
            case Zel::South: m_viewportDirectionCache[static_cast<size_t>(dir)] = range(l + 1, t + 1); break;
            case Zel::East:
            case Zel::West: m_viewportDirectionCache[static_cast<size_t>(dir)] = range(l + 2, t); break;
            default: m_viewportDirectionCache[static_cast<size_t>(dir)] = range(l + 2, t + 1); break;
        }
    }
    m_viewportDirectionCache[8] = range(l, t);
    // The viewport falls back to the standing entry until the next onCameraMove picks one by
    // direction.
    m_viewport = m_viewportDirectionCache[8];
}

void MapView::updateLightViewSize()
{
    const AwareRange& aware = g_map.getAwareRange();
    const Size awareSize(2 * aware.left + 1, 2 * aware.top + 1);
    // While the drawn grid fits into the aware range, the light view keeps the aware size in
    // tiles, so zooming within that range changes only its tile size. An aware range of 8 by 6 is
    // 17 by 13 tiles, too small for an 18 by 14 grid, which then sets the size itself.
    const bool fits = m_drawDimension.width() <= awareSize.width() && m_drawDimension.height() <= awareSize.height();
    m_lightView->resize(fits ? awareSize : m_drawDimension, m_tileSize);
}

// Takes over the live camera for the frame and refreshes the stretch factors and the hovered tile.
// Floor and tile calculations read m_posInfo.camera, which is assigned only here.
void MapView::updateRect(const Rect& rect)
{
    const Position camera = getCameraPosition();
    if (camera != m_posInfo.camera) {
        m_posInfo.camera = camera;
        m_updateVisibleTilesRequested = true;
        m_updateRectRequested = true;
    }
    // Nothing moved or was resized. A walking creature changes the offset without changing the
    // camera tile, which is why onCameraMove raises the request flag.
    if (rect == m_posInfo.rect && !m_updateRectRequested)
        return;

    m_updateRectRequested = false;
    m_posInfo.rect = rect;
    m_posInfo.srcRect = calcFramebufferSource(rect.size());
    m_posInfo.drawOffset = m_posInfo.srcRect.topLeft();
    m_posInfo.horizontalStretchFactor = rect.width() / static_cast<float>(m_posInfo.srcRect.width());
    m_posInfo.verticalStretchFactor = rect.height() / static_cast<float>(m_posInfo.srcRect.height());

    // The tile under a resting pointer changes when the view scrolls, so the hover position is
    // worked out again here. This must follow the assignment of m_posInfo.rect, which getPosition
    // reads.
    Point mouse = g_window.getMousePosition();
    const float hud = g_app.getHUDScale();
    if (hud != 1.0f)
        mouse = Point(static_cast<int>(mouse.x / hud), static_cast<int>(mouse.y / hud));
    // The screen-point conversion applies the display density itself: the hover point is scaled once.
    const Position position = getPosition(mouse);
    if (position != m_mousePosition) {
        m_mousePosition = position;
        onMouseMove(position);
    }
}

// Picks the part of the framebuffer to show: the visible area past the margin, shifted by the walk
// or drag offset, then cropped around its centre to the aspect ratio of the destination.
Rect MapView::calcFramebufferSource(const Size& destSize)
{
    const float scale = m_pool ? m_pool->getScaleFactor() : 1.0f;
    // For 18 drawn and 15 visible columns this is (18 - 15 - 1) / 2 = 1 tile of margin on the
    // left.
    Point origin(static_cast<int>((m_drawDimension.width() - m_visibleDimension.width() - 1) * 0.5) * m_tileSize,
                 static_cast<int>((m_drawDimension.height() - m_visibleDimension.height() - 1) * 0.5) * m_tileSize);
    if (isFollowingCreature()) {
        const Point& walk = m_followingCreature->getWalkOffset();
        // Walk offsets are in unscaled sprite pixels, while framebuffer tiles are already scaled.
        origin += Point(static_cast<int>(walk.x * scale), static_cast<int>(walk.y * scale));
    } else if (m_moveOffset.x != 0 || m_moveOffset.y != 0) {
        origin += Point(static_cast<int>(m_moveOffset.x * scale), static_cast<int>(m_moveOffset.y * scale));
    }

    const int w = m_visibleDimension.width() * m_tileSize;
    const int h = m_visibleDimension.height() * m_tileSize;
    int sw = w, sh = h;
    // An empty destination would divide by zero, so it gets the uncropped visible area.
    if (destSize.width() != 0 && destSize.height() != 0) {
        // v is the width that matches the full height. A 480 by 352 area shown at 800 by 600 gives
        // v = 469, so the width is cropped to 469. At 1000 by 600 v is 586, wider than the area,
        // so the height is cropped to 288 instead.
        const int v = h * destSize.width() / destSize.height();
        if (w < v) {
            sw = w;
            sh = destSize.height() * w / destSize.width();
        } else {
            sw = v;
            sh = h;
        }
    }
    return Rect(origin.x + (w - sw) / 2, origin.y + (h - sh) / 2, sw, sh);
}

// Inverse of drawing: scales a point within the map rectangle into the framebuffer, then turns
// framebuffer pixels into tiles. It works from the live camera and returns a position on the
// camera floor, or a default one when there is no valid camera or no area.
Position MapView::getPosition(const Point& point, const Size& mapSize)
{
    const Position camera = getCameraPosition();
    if (!camera.isValid() || mapSize.width() <= 0 || mapSize.height() <= 0)
        return {};
    const Rect source = calcFramebufferSource(mapSize);
    const int fx = source.left() + static_cast<int>(static_cast<float>(source.width()) / mapSize.width() * point.x);
    const int fy = source.top() + static_cast<int>(static_cast<float>(source.height()) / mapSize.height() * point.y);
    // The drawn width is twice the centre offset plus 2, so the constants reduce to minus that
    // offset. With an offset of 8, a width of 18 and 32-pixel tiles, fx = 272 is column 8, and 8 +
    // 8 - 18 + 2 = 0 lands on the camera tile.
    const int x = camera.x + m_virtualCenterOffset.x + static_cast<int>(static_cast<float>(fx) / m_tileSize) - m_drawDimension.width() + 2;
    const int y = camera.y + m_virtualCenterOffset.y + static_cast<int>(static_cast<float>(fy) / m_tileSize) - m_drawDimension.height() + 2;
    return Position(x, y, camera.z);
}

Position MapView::getPosition(const Point& point)
{
    const float density = g_window.getDisplayDensity();
    const Point scaledPoint(static_cast<int>(point.x * density), static_cast<int>(point.y * density));
    const Rect& rect = m_posInfo.rect;
    // m_posInfo.rect is in display pixels, so the test is made after the density scaling. Points
    // outside the map yield a default position.
    if (!rect.contains(scaledPoint))
        return {};
    return getPosition(scaledPoint - rect.topLeft(), rect.size());
}

// ---------------------------------------------------------------- camera

Position MapView::getCameraPosition()
{
    if (isFollowingCreature())
        return m_followingCreature->getPosition();
    return m_customCameraPosition;
}

// Passing null releases the creature and leaves the camera where it stood. Passing another
// creature hands the camera flag over, so the old one is told before it is replaced.
void MapView::followCreature(const CreaturePtr& creature)
{
    if (creature == m_followingCreature)
        return;
    if (creature) {
        if (m_followingCreature)
            m_followingCreature->setCameraFollowing(false);
        m_followingCreature = creature;
        creature->setCameraFollowing(true);
        // Forgetting the last camera makes the next rebuild treat this as a jump: light is
        // recalculated and no floor fades.
        m_lastCameraPosition = Position();
        m_follow = true;
    } else {
        // The position has to be read before the pointer is cleared below.
        m_customCameraPosition = m_followingCreature ? m_followingCreature->getPosition() : g_map.getCentralPosition();
        if (m_followingCreature)
            m_followingCreature->setCameraFollowing(false);
        m_follow = false;
        m_followingCreature = nullptr;
    }
    m_updateVisibleTilesRequested = true;
}

// The last camera is kept here, so a short hop on the same floor may still fade floors in
// updateVisibleTiles, while a hop of three tiles or more does not.
void MapView::setCameraPosition(const Position& position)
{
    if (m_followingCreature)
        m_followingCreature->setCameraFollowing(false);
    m_follow = false;
    m_customCameraPosition = position;
    m_followingCreature = nullptr;
    m_updateVisibleTilesRequested = true;
}

// Drags the view by pixels. Whole tiles go to the custom camera and the remainder stays as an
// offset for calcFramebufferSource.
void MapView::move(int x, int y)
{
    m_moveOffset += Point(x, y);
    const int spriteSize = g_gameConfig.getSpriteSize();
    const int nx = m_moveOffset.x / spriteSize;
    const int ny = m_moveOffset.y / spriteSize;
    if (nx != 0 || ny != 0) {
        m_customCameraPosition.x += nx;
        m_customCameraPosition.y += ny;
        // Division and remainder both round toward zero, so no distance is lost: with 32-pixel
        // sprites, 70 becomes 2 tiles and 6 pixels, and -40 becomes -1 tile and -8 pixels.
        m_moveOffset = Point(m_moveOffset.x % spriteSize, m_moveOffset.y % spriteSize);
        m_updateVisibleTilesRequested = true;
    }
    m_updateRectRequested = true;
    if (isFollowingCreature())
        onCameraMove(Point());
}

void MapView::onCameraMove(const Point&)
{
    m_updateRectRequested = true;
    if (isFollowingCreature()) {
        const size_t index = m_followingCreature->isWalking() ? static_cast<size_t>(m_followingCreature->getDirection()) : 8;
        // Directions beyond the eight walking ones are clamped to the standing entry, which also
        // guards the array bound.
        m_viewport = m_viewportDirectionCache[std::min<size_t>(index, 8)];
    }
}

// ---------------------------------------------------------------- floors

void MapView::setFloorViewMode(Zel::FloorViewMode mode)
{
    m_floorViewMode = mode;
    // The first visible floor is only recalculated when the camera differs from the last one, so a
    // mode change would otherwise have no effect until the next step.
    m_lastCameraPosition = Position();
    m_updateVisibleTilesRequested = true;
}

void MapView::lockFirstVisibleFloor(uint8_t floor)
{
    m_lockedFirstVisibleFloor = floor;
    m_updateVisibleTilesRequested = true;
}

void MapView::unlockFirstVisibleFloor()
{
    // 255 means no lock; calcFirstVisibleFloor and calcLastVisibleFloor test for this value.
    m_lockedFirstVisibleFloor = 255;
    m_updateVisibleTilesRequested = true;
}

// Finds the highest floor to show; smaller z is higher up. It starts from the highest floor the
// camera could see and, when asked to, lowers that limit for roofs above the camera.
uint8_t MapView::calcFirstVisibleFloor(bool checkLimitsFloorsView)
{
    const int maxZ = g_gameConfig.getMapMaxZ();
    if (m_lockedFirstVisibleFloor != 255)
        return static_cast<uint8_t>(std::min<int>(m_lockedFirstVisibleFloor, maxZ));

    const Position camera = m_posInfo.camera;
    const int seaFloor = g_gameConfig.getMapSeaFloor();
    int z = seaFloor;
    if (!camera.isValid())
        return static_cast<uint8_t>(z);

    if (camera.z <= seaFloor)
        z = 0;
    else
        z = std::max<int>(camera.z - g_gameConfig.getMapAwareUndergroundFloorRange(), g_gameConfig.getMapUndergroundFloor());

    if (checkLimitsFloorsView) {
        // Each hit can only increase z, and the search stops once z reaches the camera floor,
        // which therefore stays visible.
        for (int dx = -1; dx <= 1 && z < camera.z; ++dx) {
            for (int dy = -1; dy <= 1 && z < camera.z; ++dy) {
                // Looks at the camera tile and its four straight neighbours; diagonal ones are
                // skipped.
                if (dx != 0 && dy != 0)
                    continue;
                const Position pos(camera.x + dx, camera.y + dy, camera.z);
                const TilePtr tile = g_map.getTile(pos);
                const bool look = tile && tile->isLookPossible();
                // A neighbour counts only if one can look through it, so a roof behind a wall
                // doesn't hide the floors above.
                if ((dx != 0 || dy != 0) && !look)
                    continue;
                // Two probes climb together: one straight up, one along the shifted line given by
                // coveredUp. The covered probe starts one floor ahead, and the other catches up at
                // the top of the loop, so both test the same floor. A blocker on floor 5 makes 6
                // the first visible one.
                Position upper = pos;
                Position covered = pos;
                if (!covered.coveredUp(1))
                    continue;
                while (true) {
                    if (!upper.up(1) || upper.z < z)
                        break;
                    if (const TilePtr t = g_map.getTile(upper); t && t->limitsFloorsView(!look)) {
                        z = upper.z + 1;
                        break;
                    }
                    if (const TilePtr t = g_map.getTile(covered); t && t->limitsFloorsView(look)) {
                        z = covered.z + 1;
                        break;
                    }
                    if (!covered.coveredUp(1))
                        break;
                }
            }
        }
    }
    return static_cast<uint8_t>(std::min(maxZ, z));
}

uint8_t MapView::calcLastVisibleFloor()
{
    int z = g_gameConfig.getMapSeaFloor();
    const Position camera = m_posInfo.camera;
    if (camera.isValid() && camera.z > z)
        z = camera.z + g_gameConfig.getMapAwareUndergroundFloorRange();
    // A locked floor below the natural limit still has to be included, or the range would be
    // empty.
    if (m_lockedFirstVisibleFloor != 255)
        z = std::max<int>(z, m_lockedFirstVisibleFloor);
    return static_cast<uint8_t>(std::min<int>(g_gameConfig.getMapMaxZ(), z));
}

// Returns the opacity of a floor, from 0 to 1. Floors above the first visible one run the same
// timer backwards: after 100 of 400 ticks a floor fading in is at 0.25 and one fading out at 0.75.
// The index is not checked, so z must be a cached floor.
float MapView::getFadeLevel(uint8_t z) const
{
    if (m_fadeInTime == 0)
        return 1.0f;
    float fade = std::clamp(static_cast<float>(m_cachedFloorTiles[z].fadingTimer.ticksElapsed()) / m_fadeInTime, 0.0f, 1.0f);
    if (z < m_cachedFirstVisibleFloor)
        fade = 1.0f - fade;
    return fade;
}

// Rebuilds the per-floor tile lists. The order matters: visible floors first, then the fade
// timers, which compare them with the previous ones, and then the collection, which depends on
// both.
void MapView::updateVisibleTiles()
{
    const Position camera = m_posInfo.camera;
    if (!camera.isValid())
        return;

    if (m_floorMin <= m_floorMax) {
        for (int z = m_floorMin; z <= m_floorMax && z < static_cast<int>(m_cachedFloorTiles.size()); ++z) {
            m_cachedFloorTiles[static_cast<size_t>(z)].tiles.clear();
            m_cachedFloorTiles[static_cast<size_t>(z)].shades.clear();
        }
    }
    // A minimum above the maximum marks the range as empty; collection then widens it again.
    m_floorMin = static_cast<uint8_t>(m_floorMax + 1);

    m_lockedFirstVisibleFloor = m_floorViewMode == Zel::FloorViewLocked ? camera.z : 255;

    const uint8_t previousFirst = m_cachedFirstVisibleFloor;
    if (camera != m_lastCameraPosition) {
        // Ambient light depends on whether the camera is below sea level. This runs before
        // collection, which gathers light blockers only when the light view is dark.
        if (!m_lastCameraPosition.isValid() || m_lastCameraPosition.z != camera.z)
            updateLight();
        m_cachedFirstVisibleFloor = calcFirstVisibleFloor(m_floorViewMode != Zel::FloorViewAlways);
        m_cachedLastVisibleFloor = std::max(m_cachedFirstVisibleFloor, calcLastVisibleFloor());
        // Seeds the range with the camera floor, so that floor is included even if nothing is
        // found on it.
        m_floorMin = m_floorMax = camera.z;
    }

    uint8_t startFloor = m_cachedFirstVisibleFloor;
    // These modes also show floors above the first visible one, either see-through or fading out,
    // so collection starts from the highest floor that would be visible without roofs.
    if (m_floorViewMode == Zel::FloorViewAlwaysTransparent || (m_floorViewMode == Zel::FloorViewFade && m_fadeInTime != 0)) {
        const int seaFloor = g_gameConfig.getMapSeaFloor();
        const int natural = camera.z <= seaFloor
                                ? 0
                                : std::max<int>(camera.z - g_gameConfig.getMapAwareUndergroundFloorRange(), g_gameConfig.getMapUndergroundFloor());
        startFloor = static_cast<uint8_t>(std::min<int>(natural, g_gameConfig.getMapMaxZ()));
    }

    const uint8_t newFirst = m_cachedFirstVisibleFloor;
    const auto distance = [&] {
        const double dx = camera.x - m_lastCameraPosition.x;
        const double dy = camera.y - m_lastCameraPosition.y;
        return std::sqrt(dx * dx + dy * dy);
    };
    const auto restartAt = [&](int z, int64_t elapsed) {
        if (z >= 0 && z < static_cast<int>(m_cachedFloorTiles.size()))
            m_cachedFloorTiles[static_cast<size_t>(z)].fadingTimer.restart(static_cast<int>(elapsed));
    };
    // After a jump the timers start as if already finished, so nothing fades. A step of 2 by 2
    // tiles has a distance of about 2.83 and still counts as walking; 3 tiles in a straight line
    // do not.
    if (!m_lastCameraPosition.isValid() || m_lastCameraPosition.z != camera.z || distance() >= 3) {
        m_fadeState = 0;
        for (int z = m_cachedLastVisibleFloor; z >= startFloor; --z)
            restartAt(z, m_fadeInTime);
    } else if (previousFirst < newFirst) {
        m_fadeState = 2;
        for (int z = previousFirst; z < newFirst; ++z)
            restartAt(z, std::max<int64_t>(0, m_fadeInTime - m_cachedFloorTiles[z].fadingTimer.ticksElapsed()));
    } else if (previousFirst > newFirst) {
        m_fadeState = 1;
        m_floorFadeFinished = false;
        for (int z = newFirst; z < previousFirst; ++z)
            restartAt(z, std::max<int64_t>(0, m_fadeInTime - m_cachedFloorTiles[z].fadingTimer.ticksElapsed()));
    }

    m_lastCameraPosition = camera;
    // The old selection is removed before the lists change, and the last line of this method
    // selects the hovered tile again.
    destroyHighlightTile();

    // Covered tiles may be dropped only once the top floor is fully opaque, because during a fade
    // they show through it. Small views are never culled.
    const bool cull = !m_smallView &&
                      (m_floorViewMode != Zel::FloorViewFade || m_fadeInTime == 0 || getFadeLevel(m_cachedFirstVisibleFloor) == 1.0f);

    const int diagonals = m_drawDimension.width() + m_drawDimension.height() - 1;
    std::vector<TilePtr> added;
    if (!m_largeView) {
        collectDiagonals(0, diagonals, m_cachedFloorTiles, m_floorMin, m_floorMax, cull, startFloor, &added);
    } else {
        const size_t threads = m_floorTilesByThread.size();
        // Rounded up so the slots cover every diagonal: 239 diagonals on 8 threads give chunks of
        // 30, and the last slot takes 210 to 238.
        const int chunk = static_cast<int>((static_cast<size_t>(diagonals) + threads - 1) / threads);
        std::vector<std::future<void>> tasks;
        // Each task widens its own copy of the floor range; the copies are combined after the
        // join.
        std::vector<uint8_t> mins(threads, m_floorMin), maxs(threads, m_floorMax);
        std::vector<std::vector<TilePtr>> addedBySlot(threads);
        for (size_t i = 0; i < threads; ++i) {
            for (auto& floor : m_floorTilesByThread[i]) {
                floor.tiles.clear();
                floor.shades.clear();
            }
            // The tasks hold references to locals of this method, so all of them must be waited
            // for before it goes on. Only the index is copied, since the loop changes it.
            tasks.push_back(g_asyncDispatcher.submit([&, i] {
                const int first = static_cast<int>(i) * chunk;
                collectDiagonals(first, std::min(first + chunk, diagonals), m_floorTilesByThread[i], mins[i], maxs[i], cull, startFloor,
                                 &addedBySlot[i]);
            }));
        }
        for (auto& task : tasks)
            task.wait();
        for (auto& floor : m_cachedFloorTiles) {
            floor.tiles.clear();
            floor.shades.clear();
        }
        for (size_t z = 0; z < m_cachedFloorTiles.size(); ++z) {
            auto& target = m_cachedFloorTiles[z];
            // Slots hold consecutive diagonals, so appending them in slot order gives the same
            // draw order as a single-threaded run.
            for (size_t i = 0; i < threads; ++i) {
                const auto& source = m_floorTilesByThread[i][z];
                target.tiles.insert(target.tiles.end(), source.tiles.begin(), source.tiles.end());
                target.shades.insert(target.shades.end(), source.shades.begin(), source.shades.end());
            }
        }
        for (size_t i = 0; i < threads; ++i) {
            m_floorMin = std::min(m_floorMin, mins[i]);
            m_floorMax = std::max(m_floorMax, maxs[i]);
            added.insert(added.end(), addedBySlot[i].begin(), addedBySlot[i].end());
        }
    }
    // Taking a tile into the view changes its neighbours' switches: done here, after the join, in draw order.
    for (const auto& tile : added)
        tile->onAddInMapView();

    m_updateVisibleTilesRequested = false;
    // Cleared only now because collection passes this flag on for every tile it checks for cover.
    m_resetCoveredCache = false;
    updateHighlightTile(m_mousePosition);
}

// Collects the diagonals from first up to but not including last, on each floor from the lowest
// upwards. Results go only into the arguments, which is what lets several calls run at once; the
// members it reads must not change meanwhile.
void MapView::collectDiagonals(int first, int last, std::vector<FloorData>& floors, uint8_t& floorMin, uint8_t& floorMax, bool cull,
                               uint8_t startFloor, std::vector<TilePtr>* added)
{
    const Position camera = m_posInfo.camera;
    const int width = m_drawDimension.width();
    const int height = m_drawDimension.height();
    const int lastDiagonal = width + height - 1;
    const bool collectShades = m_drawLights && m_lightView->isDark();
    for (int z = m_cachedLastVisibleFloor; z >= startFloor; --z) {
        auto& floor = floors[static_cast<size_t>(z)];
        for (int d = first; d < last && d < lastDiagonal; ++d) {
            // Each diagonal runs from bottom left to top right. In an 18 by 14 grid, diagonal 20
            // starts at x = 6, y = 14 and ends at x = 17, y = 3.
            int x = std::max(0, d - height);
            int y = d - x;
            for (; x < width && y >= 0; ++x, --y) {
                Position pos(x + camera.x - m_virtualCenterOffset.x, y + camera.y - m_virtualCenterOffset.y, camera.z);
                // Shifts the cell to the position that appears at the same place on floor z.
                // Floors below the camera give a negative count; positions that leave the map are
                // skipped.
                if (!pos.coveredUp(static_cast<int8_t>(camera.z - z)))
                    continue;
                const TilePtr tile = g_map.getTile(pos);
                // An otherwise empty tile is still needed if a creature is walking across it or an
                // effect plays on it.
                if (!tile || (tile->isEmpty() && tile->getWalkingCreatures().empty() && !tile->hasEffects() && !tile->hasAttachedEffects()))
                    continue;

                bool addTile = true;
                // In the always transparent mode a covered tile is dropped only if it also lies
                // above the camera floor; at or below that floor it may be seen through the
                // opening.
                if (cull && tile->isCompletelyCovered(m_cachedFirstVisibleFloor, m_resetCoveredCache) &&
                    (m_floorViewMode != Zel::FloorViewAlwaysTransparent ||
                     (tile->getPosition().z < camera.z && tile->isCovered(static_cast<int8_t>(m_cachedFirstVisibleFloor)))))
                    addTile = false;
                if (addTile) {
                    floor.tiles.push_back(tile);
                    if (added)
                        added->push_back(tile);
                }
                // Independent of culling: a tile hidden from view still blocks light from the
                // floors below.
                if (collectShades && (tile->isFullyOpaque() || tile->hasTopGround(false) || tile->isFullGround()))
                    floor.shades.push_back(tile);
                if (addTile || !floor.shades.empty()) {
                    if (z < floorMin)
                        floorMin = static_cast<uint8_t>(z);
                    else if (z > floorMax)
                        floorMax = static_cast<uint8_t>(z);
                }
            }
        }
    }
}

// Finds the tile the user sees at a position, searching from the first visible floor down. With 5
// as first floor and a position on 7, it tries 5, 6 and 7 along the shifted line. Other floors
// must be clickable, while the camera floor accepts whatever tile is there.
TilePtr MapView::getTopTile(Position position)
{
    if (!position.isValid())
        return nullptr;
    const int range = g_gameConfig.getTileTransparentFloorViewRange();
    // Near the camera the floors above are see-through in this mode, so the position itself is
    // what the user points at.
    if (m_floorViewMode == Zel::FloorViewAlwaysTransparent && position.z == m_lastCameraPosition.z &&
        std::abs(position.x - m_lastCameraPosition.x) <= range && std::abs(position.y - m_lastCameraPosition.y) <= range)
        return g_map.getTile(position);

    Position pos = position;
    if (!pos.coveredUp(static_cast<int8_t>(position.z - m_cachedFirstVisibleFloor)))
        return nullptr;
    for (int z = m_cachedFirstVisibleFloor; z <= m_floorMax; ++z) {
        if (const TilePtr tile = g_map.getTile(pos); tile && (pos.z == m_lastCameraPosition.z || tile->isClickable()))
            return tile;
        if (!pos.coveredDown(1))
            break;
    }
    return nullptr;
}

// Overwrites the highlighted tile without unselecting it, so callers run destroyHighlightTile
// first.
void MapView::updateHighlightTile(const Position& position)
{
    if (!m_drawHighlightTarget)
        return;
    m_highlightTile = m_shiftPressed ? getTopTile(position) : g_map.getTile(position);
    if (m_highlightTile)
        m_highlightTile->select(m_shiftPressed ? TileSelectType::NoFiltered : TileSelectType::Filtered);
}

void MapView::destroyHighlightTile()
{
    if (m_highlightTile) {
        m_highlightTile->unselect();
        m_highlightTile = nullptr;
    }
}

void MapView::addForegroundTile(const TilePtr& tile)
{
    // A tile is listed once, however often it is added, so a single removal is enough.
    if (std::find(m_foregroundTiles.begin(), m_foregroundTiles.end(), tile) == m_foregroundTiles.end())
        m_foregroundTiles.push_back(tile);
}

void MapView::removeForegroundTile(const TilePtr& tile)
{
    const auto it = std::find(m_foregroundTiles.begin(), m_foregroundTiles.end(), tile);
    if (it != m_foregroundTiles.end())
        m_foregroundTiles.erase(it);
}

// ---------------------------------------------------------------- lights

void MapView::setDrawLights(bool enable)
{
    m_drawLights = enable;
    if (enable) {
        // updateGeometry skips a disabled light view, so its size may be stale. New tile lists are
        // needed too, because light blockers are not collected while lights are off.
        updateLightViewSize();
        m_updateVisibleTilesRequested = true;
    }
    updateLight();
}

bool MapView::isDrawingLights() const { return m_drawLights && m_lightView->isDark(); }

void MapView::updateLight()
{
    const Position camera = getCameraPosition();
    const Light& global = g_map.getLight();
    const int ambient = static_cast<int>(m_minimumAmbientLight * 255);
    Light light;
    // Below sea level the world light is ignored and only the ambient minimum applies. Above it
    // the stronger of the two wins: a minimum of 0.1 gives 25, so a world intensity of 40 stays
    // 40.
    if (camera.isValid() && camera.z > g_gameConfig.getMapSeaFloor()) {
        light.intensity = static_cast<uint8_t>(ambient);
        light.color = 215;
    } else {
        light.intensity = static_cast<uint8_t>(std::max<int>(global.intensity, ambient));
        light.color = global.color;
    }
    // From 250 upwards it counts as full daylight and the light view is switched off. The dark
    // state must be set first, as the enabled state is derived from it.
    m_lightView->setDark(light.intensity < 250);
    m_lightView->setGlobalColor(Color::from8bit(light.color, light.intensity / 255.0f));
    m_lightView->setEnabled(m_drawLights && m_lightView->isDark());
}

CreatureList MapView::getSpectators(bool multiFloor)
{
    return g_map.getSpectatorsInRangeEx(getCameraPosition(), multiFloor, m_posInfo.awareRange.left, m_posInfo.awareRange.right,
                                        m_posInfo.awareRange.top, m_posInfo.awareRange.bottom);
}

CreatureList MapView::getSightSpectators(bool multiFloor)
{
    // Trims the spare border: ranges of 8 left, 9 right, 6 up and 7 down become 7, 7, 5 and 5,
    // which is exactly a 15 by 11 view.
    return g_map.getSpectatorsInRangeEx(getCameraPosition(), multiFloor, m_posInfo.awareRange.left - 1, m_posInfo.awareRange.right - 2,
                                        m_posInfo.awareRange.top - 1, m_posInfo.awareRange.bottom - 2);
}

// ---------------------------------------------------------------- notifications

void MapView::onTileUpdate(const Position& position, const ThingPtr& thing, Zel::Operation operation)
{
    if (thing && thing->isOpaque() && operation == Zel::OperationRemove) {
        // The flag stays set until the next rebuild, which then has the cached cover results
        // worked out again.
        m_resetCoveredCache = true;
        return;
    }
    if (operation == Zel::OperationClean && m_highlightTile && m_highlightTile->getPosition() == position)
        m_highlightTile = nullptr;
    m_updateVisibleTilesRequested = true;
}

void MapView::onMapCenterChange(const Position&, const Position&) { m_updateVisibleTilesRequested = true; }
void MapView::onFadeInFinished() { m_updateVisibleTilesRequested = true; }
void MapView::onGlobalLightChange(const Light&) { updateLight(); }
void MapView::onFloorChange(uint8_t, uint8_t) { updateLight(); }

void MapView::onKeyRelease(const InputEvent& event)
{
    const bool shift = (event.keyboardModifiers & Fw::KeyboardShiftModifier) != 0;
    if (shift != m_shiftPressed) {
        m_shiftPressed = shift;
        // Shift decides which tile is highlighted and how, so the hover is evaluated again
        // although the pointer hasn't moved.
        onMouseMove(m_mousePosition);
    }
}

void MapView::onMouseMove(const Position& mousePos, bool)
{
    destroyHighlightTile();
    updateHighlightTile(mousePos);
    // The highlight follows the mouse even while the cursor is held by something else; only the
    // cursor choice below is skipped.
    if (g_mouse.isCursorChanged())
        return;

    // Returns false for a cursor name that isn't registered, so the checks below fall through to
    // the next choice. A monster without an attack cursor can still end up with the walk one.
    const auto show = [](const std::string& name) {
        const int id = g_mouse.getCursorId(name);
        if (id == -1)
            return false;
        g_window.setMouseCursor(id);
        return true;
    };
    if (m_cursorAnimations) {
        if (const TilePtr tile = getTopTile(mousePos)) {
            if (const CreaturePtr creature = tile->getTopCreature(false)) {
                if ((creature->isMonster() && show("attack")) || (creature->isNpc() && show("talk")))
                    return;
            }
            if (const ThingPtr thing = tile->getTopUseThing()) {
                if (thing->isContainer() || thing->isLyingCorpse()) {
                    const bool quickLoot = thing->isLyingCorpse() && g_game.getFeature(Zel::GameQuickLoot);
                    if (show(quickLoot ? "quicklootcursor" : "containercursor"))
                        return;
                }
                if (thing->isUsable() && show("pointinghand"))
                    return;
            }
            if (tile->isWalkable(false) && show("walk"))
                return;
        }
    }
    if (!show("default"))
        g_window.restoreMouseCursor();
}

// ---------------------------------------------------------------- per frame

void MapView::preLoad()
{
    if (m_updateVisibleTilesRequested)
        updateVisibleTiles();
    // Culling was held back while the top floor faded in, so one more rebuild is requested once it
    // is opaque. It runs on the next call, and the finished flag keeps it from repeating until
    // another floor appears.
    if (m_floorViewMode == Zel::FloorViewFade && m_fadeInTime != 0 && !m_floorFadeFinished &&
        m_cachedFirstVisibleFloor < m_cachedFloorTiles.size() && getFadeLevel(m_cachedFirstVisibleFloor) >= 1.0f) {
        m_floorFadeFinished = true;
        m_updateVisibleTilesRequested = true;
    }
    g_map.updateAttachedWidgets(static_self_cast<MapView>());
}
