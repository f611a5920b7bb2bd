// How a tile records itself into the current draw pool: its layers in order, elevation, the
// neighbours hidden under large corpses, the light pass, texts and the edge test.

#include <algorithm>
#include <fmt/format.h>

#include "app/graphicalapplication.h"
#include "map/lightview.h"
#include "map/map.h"
#include "map/mapview.h"
#include "map/tile.h"
#include "map/uimap.h"
#include "runtime/eventdispatcher.h"
#include "session/client.h"
#include "session/game.h"
#include "render/drawpoolmanager.h"
#include "runtime/clock.h"
#include "session/gameconfig.h"
#include "session/localplayer.h"
#include "world/creature.h"
#include "world/effect.h"
#include "world/statictext.h"

namespace {

float poolScale()
{
    const DrawPool* pool = g_drawPool.getCurrentPool();
    return pool ? pool->getScaleFactor() : 1.0f;
}

// Callers here set FIRST again when they are done, so that a higher order doesn't reach what is
// added after them.
void setDrawOrder(DrawOrder order)
{
    if (DrawPool* pool = g_drawPool.getCurrentPool())
        pool->setDrawOrder(order);
}

// Elevation adds up over the things of a tile and stops at the configured maximum. The sum is
// taken as int before the clamp, so it can't wrap in the byte: with a maximum of 24, 20 + 8 gives
// 24.
void updateElevation(const ThingPtr& thing, uint8_t& elevation)
{
    if (thing->hasElevation())
        elevation = static_cast<uint8_t>(std::min<int>(g_gameConfig.getTileMaxElevation(), elevation + thing->getElevation()));
}

// Draws one thing raised by what lies below it, then adds the thing's own elevation for the next
// one. The caller has to pass the same variable in stacking order, or things end up at the wrong
// height.
void drawThing(const ThingPtr& thing, const Point& dest, uint32_t flags, uint8_t& elevation, LightView* lightView)
{
    // The sum is kept unscaled and scaled at the moment of use: elevation 8 at scale 1.5 moves the
    // thing 12 left and 12 up.
    const int e = static_cast<int>(elevation * poolScale());
    const Point point = dest - Point(e, e);
    // An equality, not a bit test: lights alone are drawn when DrawLights is the sole flag. This
    // returns before updateElevation(), so the light pass has to gather elevation itself.
    if (flags == MapView::DrawLights) {
        thing->drawLight(point, lightView);
        return;
    }

    // A ground or border that isn't single-dimension stays in THIRD, together with items and
    // creatures.
    DrawOrder order = DrawOrder::THIRD;
    if (!thing->isCreature() && thing->isSingleDimension() && thing->isGround())
        order = DrawOrder::FIRST;
    else if (!thing->isCreature() && thing->isSingleDimension() && thing->isGroundBorder())
        order = DrawOrder::SECOND;
    else if (thing->isEffect()) {
        // Effects also move to FOURTH when optimisation is on and the frame rate is low: with a
        // maximum of 60, 45 frames per second qualify and 58 don't.
        const bool optimised = g_app.isOptimized() && g_app.getFps() <= g_app.getMaxFps() && g_app.getFps() < 58;
        if (g_app.isDrawingEffectsOnTop() || optimised)
            order = DrawOrder::FOURTH;
    }
    setDrawOrder(order);
    thing->draw(point, (flags & MapView::DrawThings) != 0, lightView);
    updateElevation(thing, elevation);
    setDrawOrder(DrawOrder::FIRST);
}

bool isDiagonalPassing(const CreaturePtr& creature)
{
    const Zel::Direction direction = creature->getDirection();
    return direction == Zel::NorthEast || direction == Zel::SouthWest;
}

// A creature walking NorthEast or SouthWest is drawn with the ground of every tile but its last step's
// destination; the tile's creature pass draws the other walking creatures.
bool isPassingDiagonally(const CreaturePtr& creature, const Position& tilePosition)
{
    return isDiagonalPassing(creature) && creature->getLastStepToPosition() != tilePosition;
}

// Where a creature walking over the tile at `tilePosition`, drawn at `dest`, is drawn (its square less its
// elevation), and the point its information hangs from (the elevation given back).
std::pair<Point, Point> walkingPoints(const CreaturePtr& creature, const Position& tilePosition, const Point& dest, float scale)
{
    const int spriteSize = g_gameConfig.getSpriteSize();
    const Position& pos = creature->getPosition();
    const int e = creature->getDrawElevation();
    // With sprite size 32, scale 0.5, draw elevation 8 and a creature one square east, the point
    // is dest + (12, -4). Giving back 4 on both axes makes the information point dest + (16, 0).
    const Point point(dest.x + static_cast<int>(((pos.x - tilePosition.x) * spriteSize - e) * scale),
                      dest.y + static_cast<int>(((pos.y - tilePosition.y) * spriteSize - e) * scale));
    const int d = static_cast<int>(e * scale);
    return { point, point + Point(d, d) };
}

// Whether the tile's creature pass draws a creature that stands on it: walking creatures are drawn by the tile
// they walk over, and the local player where its predicted steps lead (its position), not on its server tile.
bool drawnStanding(const CreaturePtr& creature, const LocalPlayerPtr& localPlayer, const Position& tilePosition)
{
    return !creature->isWalking() && !(creature == localPlayer && localPlayer->getPosition() != tilePosition);
}

void drawWalkingCreatures(const CreatureList& creatures, const Position& tilePosition, bool passingDiagonally,
                          const MapPosInfo& mapPosInfo, const Point& dest, uint32_t flags, LightView* lightView)
{
    if (creatures.empty())
        return;
    setDrawOrder(DrawOrder::THIRD);
    const float scale = poolScale();
    for (const auto& creature : creatures) {
        // draw() asks for the diagonal group right after the ground and drawCreature() for the
        // rest later, so a creature is picked by exactly one of the two calls.
        if (isPassingDiagonally(creature, tilePosition) != passingDiagonally)
            continue;
        const auto [point, informationPoint] = walkingPoints(creature, tilePosition, dest, scale);
        if (flags == MapView::DrawLights) {
            creature->drawLight(point, lightView);
        } else {
            creature->draw(point, (flags & MapView::DrawThings) != 0, nullptr);
            creature->drawInformation(mapPosInfo, informationPoint, static_cast<int>(flags));
        }
    }
    setDrawOrder(DrawOrder::FIRST);
}

} // namespace

void Tile::draw(const MapPosInfo& mapPosInfo, const Point& dest, uint32_t flags, LightView* lightView)
{
    // Kept for a neighbour whose large corpse hides this tile: its draw() redraws this tile's
    // creatures and top things at this point. It is stored before the fill can return.
    m_lastDrawDest = dest;
    uint8_t elevation = 0;
    const int spriteSize = g_gameConfig.getSpriteSize();

    if (m_fill.aF() > 0.0f) {
        g_drawPool.addFilledRect(Rect(dest, Size(spriteSize, spriteSize)), m_fill);
        return;
    }

    // Relies on grounds and borders standing at the front of m_things, as the loop ends at the
    // first thing of another kind. The elevation reached here carries on into the later layers.
    for (const auto& thing : m_things) {
        if (thing->isCreature() || !(thing->isGround() || thing->isGroundBorder()))
            break;
        drawThing(thing, dest, flags, elevation, lightView);
    }

    drawWalkingCreatures(m_walkingCreatures, m_position, true, mapPosInfo, dest, flags, lightView);

    for (const auto& thing : m_things) {
        if (thing->isGround() || thing->isGroundBorder())
            continue;
        if (thing->isCreature() || !thing->isOnBottom())
            break;
        drawThing(thing, dest, flags, elevation, lightView);
    }

    drawAttachedEffect(dest, dest, lightView, false);

    if (hasFlag(HasCommonItem)) {
        // Common items are stored topmost first, so they are drawn backwards: the lowest goes
        // first and lifts those above it.
        for (auto it = m_things.rbegin(); it != m_things.rend(); ++it) {
            if ((*it)->isCommon())
                drawThing(*it, dest, flags, elevation, lightView);
        }
    }

    // onAddInMapView() made these neighbours skip their own creatures and top things, so they are
    // forced here, after the corpse that would have covered them. They use their own stored
    // destination but this tile's elevation, passed by value so that one neighbour doesn't raise
    // the next.
    for (const auto& neighbour : m_tilesRedraw) {
        neighbour->drawCreature(mapPosInfo, neighbour->m_lastDrawDest, flags, true, elevation);
        neighbour->drawTop(neighbour->m_lastDrawDest, flags, true, 0);
    }

    drawCreature(mapPosInfo, dest, flags, false, elevation);
    drawTop(dest, flags, false, 0);

    drawAttachedEffect(dest, dest, lightView, true);
    drawAttachedParticlesEffect(dest);
}

void Tile::drawCreature(const MapPosInfo& mapPosInfo, const Point& dest, uint32_t flags, bool forceDraw, uint8_t elevation, LightView* lightView)
{
    if (!forceDraw && !m_drawTopAndCreature)
        return;

    const LocalPlayerPtr& localPlayer = g_game.getLocalPlayer();
    bool localPlayerDrawn = false;
    if (hasFlag(HasCreature)) {
        for (const auto& thing : m_things) {
            if (!thing->isCreature())
                continue;
            const auto creature = std::static_pointer_cast<Creature>(thing);
            if (!drawnStanding(creature, localPlayer, m_position))
                continue;
            localPlayerDrawn = localPlayerDrawn || creature == localPlayer;
            drawThing(thing, dest, flags, elevation, lightView);
            if (flags != MapView::DrawLights)
                creature->drawInformation(mapPosInfo, dest, static_cast<int>(flags));
        }
    }

    drawWalkingCreatures(m_walkingCreatures, m_position, false, mapPosInfo, dest, flags, lightView);

    // The local player can have its position here while another tile lists it. drawnStanding()
    // leaves it out over there, and this draws it here; the flag prevents a second draw when this
    // tile listed it.
    if (!localPlayerDrawn && localPlayer && !localPlayer->isWalking() && localPlayer->getPosition() == m_position)
        drawThing(localPlayer, dest, flags, elevation, lightView);
}

void Tile::forEachCreatureInformation(const Point& dest, float scale,
                                      const std::function<void(const CreaturePtr&, const Point&)>& visit) const
{
    // Shares drawnStanding() and walkingPoints() with the drawing, so the points match where the
    // creatures appear. Walking creatures are visited in one go, without the diagonal split.
    const LocalPlayerPtr& localPlayer = g_game.getLocalPlayer();
    if (hasFlag(HasCreature)) {
        for (const auto& thing : m_things) {
            if (!thing->isCreature())
                continue;
            const auto creature = std::static_pointer_cast<Creature>(thing);
            if (drawnStanding(creature, localPlayer, m_position))
                visit(creature, dest);
        }
    }
    for (const auto& creature : m_walkingCreatures)
        visit(creature, walkingPoints(creature, m_position, dest, scale).second);
}

void Tile::drawTop(const Point& dest, uint32_t flags, bool forceDraw, uint8_t)
{
    if (!forceDraw && !m_drawTopAndCreature)
        return;
    uint8_t elevation = 0;
    // Masking leaves DrawThings or nothing, so drawThing() takes its drawing path even if the
    // caller's flags are just DrawLights. Elevation starts at 0 above, so stacked items don't lift
    // effects and top items.
    const uint32_t thingFlags = flags & MapView::DrawThings;
    if (m_effects) {
        for (const auto& effect : *m_effects)
            drawThing(effect, dest, thingFlags, elevation, nullptr);
    }
    if (hasFlag(HasTopItem)) {
        for (const auto& thing : m_things) {
            if (!thing->isCreature() && thing->isOnTop())
                drawThing(thing, dest, thingFlags, elevation, nullptr);
        }
    }
}

void Tile::drawLight(const MapPosInfo& mapPosInfo, const Point& dest, LightView* lightView)
{
    uint8_t elevation = 0;
    const float scale = poolScale();
    for (const auto& thing : m_things) {
        if (thing->isCreature())
            continue;
        const int e = static_cast<int>(elevation * scale);
        thing->drawLight(dest - Point(e, e), lightView);
        updateElevation(thing, elevation);
    }
    // Passing exactly DrawLights switches drawThing() and drawWalkingCreatures() to lights.
    // Drawing is forced because a tile hidden under a neighbour's corpse would otherwise lose the
    // light of its creatures.
    drawCreature(mapPosInfo, dest, MapView::DrawLights, true, elevation, lightView);
    if (m_effects) {
        const int e = static_cast<int>(elevation * scale);
        for (const auto& effect : *m_effects)
            effect->draw(dest - Point(e, e), false, lightView);
    }
    drawAttachedLightEffect(dest, lightView);
}

void Tile::drawTexts(const Point& dest)
{
    // When both are shown they share the square: for dest.y 100 the countdown sits at 92 and the
    // text at 108. Either one alone sits at 100.
    Point p = dest;
    const int64_t now = g_clock.millis();
    if (m_timerText && m_timerEnd > now) {
        if (m_text && !m_text->getText().empty())
            p.y -= 8;
        m_timerText->setText(fmt::format("{:.1f}", (m_timerEnd - now) / 1000.0));
        m_timerText->drawText(p, Rect(p.x - 64, p.y - 64, 128, 128));
        p.y += 16;
    }
    if (m_text && !m_text->getText().empty())
        m_text->drawText(p, Rect(p.x - 64, p.y - 64, 128, 128));
}

bool Tile::canRender(uint32_t& drawFlags, const Position& cameraPosition, const AwareRange& range)
{
    // Each floor below the camera shifts the tile one square right and down: (100, 100, 8) seen
    // from floor 7 is tested as (101, 101).
    const int8_t dz = static_cast<int8_t>(m_position.z - cameraPosition.z);
    const int x = m_position.x + dz;
    const int y = m_position.y + dz;
    const bool elevated = hasFlag(HasElevation) && m_elevation != 0;
    const bool walking = !m_walkingCreatures.empty();
    bool inside = true;

    // With range.left 8, a tile 7 squares to the left is inside and one 8 to the left isn't. The
    // last column and row on the right and bottom count when something on the tile may reach out
    // of its square; beyond them the conditions are stricter still.
    if (cameraPosition.x - x >= range.left || cameraPosition.y - y >= range.top)
        inside = false;
    else if (x - cameraPosition.x == range.right && !(hasFlag(HasDisplacement) || hasFlag(HasWideThings) || elevated || walking))
        inside = false;
    else if (y - cameraPosition.y == range.bottom &&
             !(hasFlag(HasDisplacement) || hasFlag(HasTallThings) || hasFlag(HasWideThings2) || elevated || walking))
        inside = false;
    else if (x - cameraPosition.x > range.right)
        inside = (hasFlag(HasDisplacement) && hasFlag(HasWideThings) && y - cameraPosition.y <= range.bottom && elevated) ||
                 hasFlag(HasTallThings2);
    else if (y - cameraPosition.y > range.bottom)
        inside = hasFlag(HasTallThings2);

    if (inside)
        return true;
    // The caller's flags are cut down in place: a tile outside keeps its light if it has one and
    // its creature information if it has creatures. No flag left means there is nothing to draw.
    drawFlags &= ~static_cast<uint32_t>(MapView::DrawThings);
    if (!hasFlag(HasLight))
        drawFlags &= ~static_cast<uint32_t>(MapView::DrawLights);
    if (!hasFlag(HasCreature))
        drawFlags &= ~static_cast<uint32_t>(MapView::DrawBars | MapView::DrawNames | MapView::DrawManaBar | MapView::DrawHarmony);
    return drawFlags != 0;
}

void Tile::onAddInMapView()
{
    // This also undoes the mark a corpse tile put on this one, so the neighbours of a corpse have
    // to go through here before the corpse tile does.
    m_drawTopAndCreature = true;
    m_tilesRedraw.clear();
    if (!hasFlag(HasLyingCorpse))
        return;

    uint8_t w = 0, h = 0;
    for (const auto& thing : m_things) {
        if (!thing->isLyingCorpse())
            continue;
        w = std::max<uint8_t>(w, static_cast<uint8_t>(thing->getWidth() - 1));
        h = std::max<uint8_t>(h, static_cast<uint8_t>(thing->getHeight() - 1));
    }
    // A corpse reaches left and up from its tile. For one of 2 by 2, w and h are 1 and the
    // neighbours at (-1, -1), (-1, 0) and (0, -1) are taken.
    for (int dx = -w; dx <= 0; ++dx) {
        for (int dy = -h; dy <= 0; ++dy) {
            if (dx == 0 && dy == 0)
                continue;
            if (const TilePtr& tile = g_map.getTile(Position(m_position.x + dx, m_position.y + dy, m_position.z))) {
                tile->m_drawTopAndCreature = false;
                m_tilesRedraw.push_back(tile);
            }
        }
    }
}

void Tile::registerForeground(bool add)
{
    // The flag changes at once, the map view's list one server beat later.
    m_leftForeground = !add;
    if (!g_client.getMapWidget())
        return;
    g_dispatcher.scheduleEvent(
        [tile = static_self_cast<Tile>(), add] {
            // Looked up again because the widget may be gone when the event runs. The captured
            // pointer keeps the tile alive until then.
            const auto& widget = g_client.getMapWidget();
            if (!widget)
                return;
            if (add)
                widget->getMapView()->addForegroundTile(tile);
            else
                widget->getMapView()->removeForegroundTile(tile);
        },
        g_game.getServerBeat());
}
