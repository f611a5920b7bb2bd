// The recording side of the map view: floors into the map pool, the light map, the map texts,
// the map shader with its cross-fade and the framebuffer switches.

#include <GL/glew.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

#include "app/graphicalapplication.h"
#include "map/lightview.h"
#include "map/mapview.h"
#include "map/tile.h"
#include "platform/platformwindow.h"
#include "render/drawpoolmanager.h"
#include "render/framebuffer.h"
#include "render/painter.h"
#include "render/paintershaderprogram.h"
#include "render/shadermanager.h"
#include "render/texture.h"
#include "render/texturemanager.h"
#include "runtime/eventdispatcher.h"
#include "session/game.h"
#include "session/gameconfig.h"
#include "session/localplayer.h"
#include "world/animatedtext.h"
#include "world/creature.h"
#include "world/missile.h"
#include "world/statictext.h"

namespace {

// `location` is an index into the program's uniform table, not a GL location. A shader that does
// not use the uniform yields a negative id and the upload is skipped. glUniform2f writes to the
// program in use, so `program` must be bound before the call.
void setUniform(const PainterShaderProgram& program, int location, float x, float y)
{
    if (const int id = program.getUniformLocation(location); id >= 0)
        glUniform2f(id, x, y);
}

} // namespace

// Each floor of height difference shifts the result one tile diagonally, which stacks the floors
// in perspective. With the camera at (100, 100, 7), a centre offset of (9, 7) and 32-pixel tiles,
// position (101, 101, 6) has dz = -1 and lands at (288, 224), the same square as the camera's own
// tile.
Point MapView::transformPositionTo2D(const Position& position) const
{
    const Position& camera = m_posInfo.camera;
    const int dz = position.z - camera.z;
    return Point((position.x - camera.x + m_virtualCenterOffset.x + dz) * m_tileSize, (position.y - camera.y + m_virtualCenterOffset.y + dz) * m_tileSize);
}

Color MapView::getClearColor() const
{
    if (m_posInfo.camera.z == g_gameConfig.getMapSeaFloor())
        return Color(0.15294118f, 0.29803923f, 0.64705884f, 1.0f);
    return Color::black;
}

// Walks the floors from m_floorMax down to m_floorMin, so that higher floors, which have the
// smaller z, are painted over the lower ones. It reads the camera and the tile lists as they were
// prepared before recording. If m_floorMax lies outside m_cachedFloorTiles, the loop ends at once
// and no floor is drawn.
void MapView::drawFloor()
{
    DrawPool* pool = g_drawPool.getCurrentPool();
    if (!pool)
        return;
    const Position camera = m_posInfo.camera;
    const uint32_t flags = DrawThings | getInformationFlags();
    const bool fading = m_floorViewMode == Zel::FloorViewFade && m_fadeInTime != 0;
    const int range = g_gameConfig.getTileTransparentFloorViewRange();

    std::vector<TilePtr> run;
    for (int z = m_floorMax; z >= m_floorMin && z < static_cast<int>(m_cachedFloorTiles.size()); --z) {
        if (fading) {
            const float fade = getFadeLevel(static_cast<uint8_t>(z));
            // A hidden floor ends the walk instead of being skipped, so the floors above it are
            // not drawn either.
            if (fade == 0.0f)
                break;
            if (fade < 0.99f)
                pool->setOpacity(fade);
        }

        // The camera's position carried up to floor z, the centre of the see-through window. The
        // && order matters: coveredUp works on `projected` in place and runs only in the
        // always-transparent mode, for floors above the first visible one.
        Position projected = camera;
        const bool translucent = m_floorViewMode == Zel::FloorViewAlwaysTransparent && z < m_cachedFirstVisibleFloor &&
                                 projected.coveredUp(static_cast<int8_t>(camera.z - z));

        uint32_t runFlags = flags;
        // Draws the gathered tiles last to first and empties the run. If A and B each have walkers
        // on their upper-right neighbour and C has none, the list order A, B, C is painted as C,
        // B, A.
        const auto drawRun = [&] {
            for (auto it = run.rbegin(); it != run.rend(); ++it) {
                const TilePtr& tile = *it;
                if (translucent) {
                    Position q = projected;
                    if (q.z != tile->getPosition().z)
                        q.coveredUp(static_cast<int8_t>(q.z - tile->getPosition().z));
                    // Tiles within `range` squares of the projected camera on both axes are almost
                    // clear, the rest of the floor only slightly. With a range of 2 and q.x = 100,
                    // columns 98 to 102 qualify.
                    const bool near = std::abs(tile->getPosition().x - q.x) <= range && std::abs(tile->getPosition().y - q.y) <= range &&
                                      tile->getPosition().z == projected.z;
                    pool->setOpacity(near ? 0.16f : 0.7f);
                }
                tile->draw(m_posInfo, transformPositionTo2D(tile->getPosition()), runFlags, nullptr);
                // Restored after each tile so that the missiles of this floor are drawn opaque.
                // This cannot undo a floor fade, because fading and translucent floors belong to
                // different view modes.
                if (translucent)
                    pool->setOpacity(1.0f);
            }
            run.clear();
        };

        for (const auto& tile : m_cachedFloorTiles[static_cast<size_t>(z)].tiles) {
            uint32_t tileFlags = flags;
            // With m_drawViewportEdge set, canRender is not asked at all and every cached tile is
            // drawn.
            if (!m_drawViewportEdge && !tile->canRender(tileFlags, camera, m_viewport))
                continue;
            run.push_back(tile);
            runFlags = tileFlags;
            const Position& p = tile->getPosition();
            const TilePtr& upRight = g_map.getTile(Position(p.x + 1, p.y - 1, p.z));
            // A tile is held back while its upper-right neighbour has walking creatures, so that
            // it is painted after the tiles that follow it in the run. The first tile without such
            // a neighbour closes the run.
            if (!upRight || upRight->getWalkingCreatures().empty())
                drawRun();
        }
        // A run still pending at the end of the floor is drawn, not dropped.
        if (!run.empty())
            drawRun();

        // Missiles come after the tiles of their floor and before the next higher floor, which can
        // therefore hide them.
        for (const auto& missile : g_map.getFloorMissiles(static_cast<uint8_t>(z)))
            missile->draw(transformPositionTo2D(missile->getPosition()), true, nullptr);

        // Darkens what lies below the camera's floor. With the camera on floor 7 the black
        // rectangle follows floor 8, so it covers floor 8 and the deeper ones already drawn, while
        // floor 7 comes later and keeps its brightness.
        if (m_shadowFloorIntensity > 0 && z == camera.z + 1) {
            pool->setOpacity(m_shadowFloorIntensity, true);
            pool->setDrawOrder(DrawOrder::FIFTH);
            g_drawPool.addFilledRect(m_rectDimension, Color::black);
            pool->resetDrawOrder();
        }
        if (fading)
            pool->setOpacity(1.0f);
        pool->flush();
    }

    drawCrosshairAndHighlight();
}

void MapView::drawCrosshairAndHighlight()
{
    // The mouse position is scaled by the display density before it is compared with the map's
    // rectangle: at density 2, (100, 50) becomes (200, 100).
    const float density = g_window.getDisplayDensity();
    const Point mouse = g_window.getMousePosition();
    const Point point(static_cast<int>(mouse.x * density), static_cast<int>(mouse.y * density));
    if (m_posInfo.rect.contains(point)) {
        if (m_crosshairTexture && m_mousePosition.isValid())
            g_drawPool.addTexturedRect(Rect(transformPositionTo2D(m_mousePosition), Size(m_tileSize, m_tileSize)), m_crosshairTexture,
                                       Rect(Point(0, 0), m_crosshairTexture->getSize()));
    } else if (m_highlightTile) {
        // Leaving the map while a tile is highlighted drops both the highlight and the remembered
        // mouse position, so recording a frame can change the view's state here.
        m_mousePosition = Position();
        destroyHighlightTile();
    }
}

// Works in two delayed steps: the recorded action installs hooks on the map pool, and the hooks
// run around that pool's drawing. Camera and source rectangle are captured by value to belong to
// the recorded frame, whereas the shader, timer and dimensions are read through `self` when the
// hook runs. Capturing `self` also keeps the view alive until then.
void MapView::registerEvents()
{
    DrawPool* pool = g_drawPool.getCurrentPool();
    if (!pool)
        return;
    const auto self = static_self_cast<MapView>();
    pool->addAction([self, camera = m_posInfo.camera, srcRect = m_posInfo.srcRect] {
        DrawPool* mapPool = self->m_pool;
        if (!mapPool)
            return;
        mapPool->onBeforeDraw([self, camera, srcRect] {
            float opacity = 1.0f;
            if (!self->m_shaderSwitchDone && self->m_shaderFadeOut > 0) {
                // Fade times are in seconds. With a fade-out of 0.5, 250 ms give an opacity of
                // 0.5. Once the value drops below zero the next shader takes over, and the timer
                // restarts so that its fade-in counts from the swap.
                opacity = 1.0f - self->m_shaderTimer.ticksElapsed() / 1000.0f / self->m_shaderFadeOut;
                if (opacity < 0.0f) {
                    const std::lock_guard lock(self->m_shaderMutex);
                    self->m_shader = self->m_nextShader;
                    self->m_nextShader = nullptr;
                    self->m_shaderSwitchDone = true;
                    self->m_shaderTimer.restart();
                }
            }
            // Tested after the swap above, so a new shader starts its fade-in in the same frame.
            // With a fade-in of 2 seconds, 500 ms give 0.25, and the minimum holds the value at 1
            // once the time is over.
            if (self->m_shaderSwitchDone && self->m_shader && self->m_shaderFadeIn > 0)
                opacity = std::min(1.0f, self->m_shaderTimer.ticksElapsed() / 1000.0f / self->m_shaderFadeIn);

            if (const auto& shader = self->m_shader) {
                const Rect& r = self->m_rectDimension;
                const Position& origin = self->m_shaderOriginPosition;
                const Point& center = self->m_virtualCenterOffset;
                const int tileSize = self->m_tileSize;
                // Must precede the uniform uploads, which go to whichever program is bound.
                shader->bind();
                // The middle of the source rectangle as a fraction of the framebuffer, with y
                // turned round because GL counts it upwards.
                setUniform(*shader, ShaderManager::MAP_CENTER_COORD_UNIFORM, ((srcRect.left() + srcRect.right()) / 2) / static_cast<float>(r.width()),
                                        1.0f - ((srcRect.top() + srcRect.bottom()) / 2) / static_cast<float>(r.height()));
                setUniform(*shader, ShaderManager::MAP_GLOBAL_COORD_UNIFORM,
                                        static_cast<int>((camera.x - self->m_drawDimension.width() / 2) * tileSize) / static_cast<float>(r.height()),
                                        static_cast<int>((self->m_drawDimension.height() / 2 - camera.y) * tileSize) / static_cast<float>(r.height()));
                if (const int zoom = shader->getUniformLocation(ShaderManager::MAP_ZOOM_UNIFORM); zoom >= 0)
                    glUniform1f(zoom, self->m_pool->getScaleFactor());
                // Measured from the camera position at which the shader was requested, so a
                // pattern can stay fixed to the ground while the camera moves. With origin.x =
                // 100, camera.x = 103, center.x = 9, the same floor, 32-pixel tiles and a width of
                // 480, x is 12 * 32 / 480 = 0.8.
                setUniform(*shader, ShaderManager::MAP_WALK_OFFSET_UNIFORM,
                                        ((center.x + camera.x - origin.x) + (camera.z - origin.z)) * tileSize / static_cast<float>(r.width()),
                                        (origin.y - (camera.z - origin.z) - center.y - camera.y) * tileSize / static_cast<float>(r.height()));
                g_painter->setShaderProgram(shader);
            }
            g_painter->setOpacity(opacity);
        });
        // Puts the painter back so that the map's shader and opacity do not carry over into what
        // is drawn next.
        mapPool->onAfterDraw([] {
            g_painter->resetShaderProgram();
            g_painter->setOpacity(1.0f);
        });
    });
}

// Follows the same floor order and fade cut-off as drawFloor. On each floor the shade tiles first
// clear the light gathered from below, then the floor's own tiles and missiles add theirs; the
// other order would erase the floor's own lights. m_lightView must exist by now.
void MapView::drawLights()
{
    LightView* lightView = m_lightView.get();
    const bool fading = m_floorViewMode == Zel::FloorViewFade && m_fadeInTime != 0;
    const Position camera = m_posInfo.camera;
    const int range = g_gameConfig.getTileTransparentFloorViewRange();
    for (int z = m_floorMax; z >= m_floorMin && z < static_cast<int>(m_cachedFloorTiles.size()); --z) {
        bool full = true;
        if (fading) {
            const float fade = getFadeLevel(static_cast<uint8_t>(z));
            if (fade == 0.0f)
                break;
            full = fade == 1.0f;
        }
        const auto& floor = m_cachedFloorTiles[static_cast<size_t>(z)];
        // While m_fadeState is 2, a partly faded floor does not clear the light beneath it, so
        // lower lights keep showing through until the floor is fully shown.
        if (!(m_fadeState == 2 && !full)) {
            Position projected = camera;
            const bool skipNear = m_floorViewMode == Zel::FloorViewAlwaysTransparent && z < m_cachedFirstVisibleFloor &&
                                  projected.coveredUp(static_cast<int8_t>(camera.z - z));
            for (const auto& tile : floor.shades) {
                const Position& p = tile->getPosition();
                // The same window that drawFloor paints almost clear: light from below is kept
                // there, since the floor below can be seen.
                if (skipNear && p.z == projected.z && std::abs(p.x - projected.x) <= range && std::abs(p.y - projected.y) <= range)
                    continue;
                lightView->resetShade(transformPositionTo2D(p));
            }
        }
        for (const auto& tile : floor.tiles)
            tile->drawLight(m_posInfo, transformPositionTo2D(tile->getPosition()), lightView);
        for (const auto& missile : g_map.getFloorMissiles(static_cast<uint8_t>(z)))
            missile->draw(transformPositionTo2D(missile->getPosition()), false, lightView);
    }
}

void MapView::drawForeground(const Rect& rect)
{
    DrawPool* pool = g_drawPool.getCurrentPool();
    if (!pool)
        return;
    const Position camera = m_posInfo.camera;
    const float sx = m_posInfo.horizontalStretchFactor;
    const float sy = m_posInfo.verticalStretchFactor;
    const Point& offset = m_posInfo.drawOffset;
    // Framebuffer pixels to screen pixels. With a draw offset of 32 and a stretch of 2, x = 96
    // becomes 128 pixels right of the rectangle's left edge.
    const auto toScreen = [&](const Point& p) {
        return rect.topLeft() + Point(static_cast<int>(sx * (p.x - offset.x)), static_cast<int>(sy * (p.y - offset.y)));
    };

    const float staticScale = g_app.getStaticTextScale();
    pool->scale(staticScale);
    const auto staticTexts = g_map.getStaticTexts();
    // Filled by the first text that needs it and reused for the others, so a frame without such
    // texts does not walk the tiles.
    std::optional<std::vector<Rect>> information;
    for (const auto& text : staticTexts) {
        if (text->getMessageMode() == Zel::MessageNone)
            continue;
        Point p = toScreen(transformPositionTo2D(text->getPosition()));
        // Amounts to dividing by the scale, which the pool multiplies back in: at scale 2, x = 300
        // is passed as 150 and appears at 300 again.
        if (staticScale != 1.0f)
            p = Point(static_cast<int>(p.x - p.x * (1 - 1 / staticScale)), static_cast<int>(p.y - p.y * (1 - 1 / staticScale)));
        // At its square's point the text would cover the name and the bar over the square, and those of a speaker
        // stepping off it: it rises above the creature information it would cover.
        if (!information)
            information = getInformationAreas();
        p.y -= riseAboveInformation(*text, p, rect, staticScale, *information);
        text->drawText(p, rect);
    }

    pool->scale(g_app.getAnimatedTextScale());
    for (const auto& text : g_map.getAnimatedTexts()) {
        const Position& pos = text->getPosition();
        if (pos.z != camera.z)
            continue;
        // transformPositionTo2D without its floor shift, which is zero because texts on other
        // floors were skipped above.
        const Point p((pos.x - camera.x + m_virtualCenterOffset.x) * m_tileSize, (pos.y - camera.y + m_virtualCenterOffset.y) * m_tileSize);
        text->drawText(toScreen(p), rect);
    }

    pool->scale(1.0f);
    for (const auto& tile : m_foregroundTiles)
        tile->drawTexts(toScreen(transformPositionTo2D(tile->getPosition())) + Point(0, 5));
}

// Shared by the drawing and by getInformationAreas, so the areas that static texts avoid follow
// the same options as the information drawn.
uint32_t MapView::getInformationFlags() const
{
    uint32_t flags = 0;
    if (m_drawNames)
        flags |= DrawNames;
    if (m_drawHealthBars)
        flags |= DrawBars;
    if (m_drawManaBar)
        flags |= DrawManaBar;
    if (m_drawHarmony)
        flags |= DrawHarmony;
    return flags;
}

std::vector<Rect> MapView::getInformationAreas() const
{
    std::vector<Rect> areas;
    const auto flags = static_cast<int>(getInformationFlags());
    const auto z = static_cast<size_t>(m_posInfo.camera.z);
    if (flags == 0 || z >= m_cachedFloorTiles.size())
        return areas;
    // Information is drawn on the camera's floor only, by the tiles the map's recording walks.
    for (const auto& tile : m_cachedFloorTiles[z].tiles) {
        tile->forEachCreatureInformation(transformPositionTo2D(tile->getPosition()), m_posInfo.scaleFactor,
                                         [&](const CreaturePtr& creature, const Point& point) {
                                             // A creature without an area for these flags adds
                                             // nothing.
                                             if (const auto area = creature->getInformationArea(m_posInfo, point, flags))
                                                 areas.push_back(*area);
                                         });
    }
    return areas;
}

// Two units meet here: `drawn` and the result are in rows of the unscaled pool, `shown` and
// `areas` in screen pixels. A text with no valid screen rectangle, or one that touches no area,
// does not rise.
int MapView::riseAboveInformation(const StaticText& text, const Point& point, const Rect& parent, float scale,
                                  const std::vector<Rect>& areas)
{
    const Rect drawn = text.getDrawRect(point, parent);
    Rect shown = DrawPool::scaledPixels(drawn, scale);
    if (!shown.isValid())
        return 0;
    // A free row between the text and what it would cover: information that touches it counts.
    shown.expand(1, 0, 1, 0);
    // Optional, because a top of zero is a real value and must differ from "nothing hit". The
    // highest top among the areas hit at the text's original place decides.
    std::optional<int> top;
    for (const Rect& area : areas) {
        if (area.intersects(shown))
            top = std::min(top.value_or(area.top()), area.top());
    }
    if (!top)
        return 0;
    // The lowest row of the pool whose pixels end two rows above that top: a row r may cover the screen down to the
    // row floor(scale (r + 1) - 0.5) (DrawPool::scaledPixels).
    const int bottom = static_cast<int>(std::ceil((static_cast<float>(*top) - 0.5f) / scale)) - 2;
    // With scale 2 and a top of 101, `bottom` is ceil(50.25) - 2 = 49. Row 49 reaches down to
    // screen row 99, which leaves row 100 free, so a text whose last row is 60 rises by 11.
    return std::max(0, drawn.bottom() - bottom);
}

void MapView::drawCreatureInformation()
{
    DrawPool* pool = g_drawPool.getCurrentPool();
    if (!pool)
        return;
    pool->setScaleFactor(g_app.getCreatureInformationScale());
    const uint32_t flags = getInformationFlags();
    for (const auto& [id, known] : g_map.getCreatures()) {
        const CreaturePtr& creature = known.creature;
        // This also drops creatures on other floors, since isInRange requires the camera's z.
        if (!m_posInfo.isInRange(creature->getPosition()))
            continue;
        // Refreshed just before drawing against the current first visible floor; a creature
        // without a tile keeps its earlier value.
        if (const TilePtr& tile = creature->getTile())
            creature->setCovered(tile->isCovered(static_cast<int8_t>(m_cachedFirstVisibleFloor)));
        creature->drawInformation(m_posInfo, transformPositionTo2D(creature->getPosition()), static_cast<int>(flags));
    }
}

// Returns a shared copy made under the lock, so the caller's program stays alive even if the
// render thread swaps it right afterwards.
std::shared_ptr<PainterShaderProgram> MapView::getShader() const
{
    const std::lock_guard lock(m_shaderMutex);
    return m_shader;
}

std::shared_ptr<PainterShaderProgram> MapView::getNextShader() const
{
    const std::lock_guard lock(m_shaderMutex);
    return m_nextShader;
}

void MapView::setShader(std::string_view name, float fadeIn, float fadeOut)
{
    const auto shader = g_shaders.getShader(std::string(name));
    // Compared with the program asked for last, not the one shown: while the shown one fades out towards
    // another, asking for the shown one again must end on it, not on the one it fades towards.
    if (shader == m_requestedShader)
        return;
    m_requestedShader = shader;
    // Read here on the logic thread, because the event below runs later on the render thread, when
    // the camera may have moved.
    const Position camera = getCameraPosition();
    g_mainDispatcher.addEvent([self = static_self_cast<MapView>(), shader, fadeIn, fadeOut, camera] {
        const std::lock_guard lock(self->m_shaderMutex);
        // A fade-out needs a shader on show; without one, or with a zero time, the change is
        // immediate. If A fades towards B and A is requested again, A becomes the next shader and
        // the fade-out starts over.
        if (fadeOut > 0 && self->m_shader) {
            self->m_nextShader = shader;
            self->m_shaderSwitchDone = false;
        } else {
            self->m_shader = shader;
            self->m_nextShader = nullptr;
            self->m_shaderSwitchDone = true;
        }
        self->m_shaderTimer.restart();
        self->m_shaderFadeIn = fadeIn;
        self->m_shaderFadeOut = fadeOut;
        // When the shader is being removed the old origin stays, so the outgoing one keeps its
        // walk offset while it fades out.
        if (shader)
            self->m_shaderOriginPosition = camera;
    });
}

void MapView::setAntiAliasingMode(Zel::AntialiasingMode mode)
{
    m_antiAliasingMode = mode;
    g_mainDispatcher.addEvent([pool = m_pool, mode] {
        if (!pool)
            return;
        // Both enabled modes smooth the framebuffer; they are not told apart here.
        pool->setFramebufferSmooth(mode != Zel::AntialiasingDisabled);
    });
    // A copy, so that the reference updateGeometry receives does not alias m_visibleDimension.
    const Size dimension = m_visibleDimension;
    updateGeometry(dimension);
}

void MapView::setCrosshairTexture(const std::string& name)
{
    // An empty name removes the crosshair: drawCrosshairAndHighlight draws none while the texture
    // is null.
    m_crosshairTexture = name.empty() ? nullptr : g_textures.getTexture(name, false);
}
