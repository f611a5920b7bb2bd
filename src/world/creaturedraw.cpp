// Creature drawing: the body with mount, outfit rows, colour masks and paper dolls on the map,
// the silhouette pass of marked creatures, its light, its portrait and the information bars.

#include <algorithm>
#include <cmath>

#include "app/graphicalapplication.h"
#include "assets/thingtype.h"
#include "map/lightview.h"
#include "map/map.h"
#include "map/mapview.h"
#include "map/tile.h"
#include "render/drawpoolmanager.h"
#include "render/image.h"
#include "render/painter.h"
#include "render/shadermanager.h"
#include "render/texture.h"
#include "render/texturemanager.h"
#include "runtime/clock.h"
#include "runtime/eventdispatcher.h"
#include "session/game.h"
#include "session/gameconfig.h"
#include "session/localplayer.h"
#include "widgets/uiwidget.h"
#include "world/creature.h"
#include "world/paperdoll.h"
#include "world/statictext.h"

namespace {

// Tint of the health bar and the name while a creature is covered; drawInformation tests this
// before the NPC colour.
const Color DEFAULT_COLOR(96, 96, 96);
const Color NPC_COLOR(102, 204, 255);

// Rounds halves away from zero, so 2.5 gives 3 and -2.5 gives -3, where the plain int casts
// elsewhere here truncate to 2 and -2.
int roundAway(float v) { return static_cast<int>(std::lround(v)); }

} // namespace

// Draws the squares first, so they lie under the body, then the body through internalDraw, and a
// second time as a tinted silhouette when the creature is marked or highlighted. Everything goes
// into the current pool, whose scale factor is changed for the body and put back at the end.
void Creature::draw(const Point& dest, bool drawThings, LightView*)
{
    if (isInvisible() && !isPlayer())
        return;
    if (!canDraw(Color::white) || !drawThings)
        return;
    // Health starts at 101 in the class, so a creature whose health was never set still passes
    // this test; only an exact 0 stops the drawing, and a hidden creature is let through even
    // then.
    if (m_healthPercent == 0 && !isHidden())
        return;
    DrawPool* pool = g_drawPool.getCurrentPool();
    if (!pool)
        return;

    const float p = pool->getScaleFactor();
    const Point d = getDisplacement();
    const Point& w = m_walkOffset;
    // At least one pixel wide: a scale of 0.4 gives 0.8, which truncates to 0 and would leave no
    // line.
    const int lineWidth = std::max(1, static_cast<int>(2 * p));
    if (m_showTimedSquare) {
        const Point topLeft = dest + Point(static_cast<int>(p * (w.x - d.x + 2)), static_cast<int>(p * (w.y - d.y + 2)));
        const int side = static_cast<int>(p * 28);
        g_drawPool.addBoundingRect(Rect(topLeft, Size(side, side)), m_timedSquareColor, static_cast<uint16_t>(lineWidth));
    }
    if (m_showStaticSquare) {
        const Point topLeft = dest + Point(static_cast<int>(p * (w.x - d.x)), static_cast<int>(p * (w.y - d.y)));
        const int side = static_cast<int>(p * g_gameConfig.getSpriteSize());
        g_drawPool.addBoundingRect(Rect(topLeft, Size(side, side)), m_staticSquareColor, static_cast<uint16_t>(lineWidth));
    }

    const float factor = getScaleFactor();
    // The creature's own factor is added to the pool's scale rather than multiplied: scale 2 with
    // factor 1.5 gives 2.5, not 3. A factor of 1 leaves the scale as it is.
    const float scaled = p - 1 + factor;
    pool->setScaleFactor(scaled);
    Point q = dest + Point(static_cast<int>(p * w.x), static_cast<int>(p * w.y));
    if (scaled != p) {
        const int s = g_gameConfig.getSpriteSize();
        // Moves the start up and left by half of the growth so that the body swells about its
        // middle. With sprite size 32, displacement 8 and a scale difference of 0.5, the shift is
        // 20 * 0.5 = 10 pixels.
        q -= Point(static_cast<int>(static_cast<int>((d.x + s) * 0.5) * (scaled - p)), static_cast<int>(static_cast<int>((d.y + s) * 0.5) * (scaled - p)));
    }

    internalDraw(q, Color::white);
    // Marking wins over highlighting, so at most one silhouette pass follows the normal one.
    if (isMarked())
        internalDraw(q, getMarkedColor());
    else if (isHighlighted())
        internalDraw(q, getHighlightColor());
    // Later drawing into the same pool relies on the scale it had before, so any new exit between
    // the two setScaleFactor calls must restore it too.
    pool->setScaleFactor(p);
}

// The colour also selects the pass. White is the normal pass with attached effects, shaders and
// outfit colours; any other colour draws just the body shapes through the silhouette program.
// `dest` stays on the ground while `lifted` carries the jump or bounce and, later, the mount's
// shift.
void Creature::internalDraw(Point dest, const Color& color)
{
    DrawPool* pool = g_drawPool.getCurrentPool();
    if (!pool)
        return;
    const float p = pool->getScaleFactor();
    const bool silhouette = color != Color::white;

    Point lifted = dest;
    // A jump takes precedence: the bounce is looked at only while the jump offset is zero on both
    // axes.
    if (m_jumpOffset.x != 0 || m_jumpOffset.y != 0) {
        lifted = dest - Point(roundAway(p * m_jumpOffset.x), roundAway(p * m_jumpOffset.y));
    } else if (m_bounceHeight != 0 && m_bounceSpeed != 0) {
        const float a = p * m_bounceMinHeight;
        const float h = p * m_bounceHeight;
        const int n = static_cast<int>(m_bounceTimer.ticksElapsed() / (m_bounceSpeed / 100.0));
        const int m = static_cast<int>(2 * h);
        // A triangle wave between a and a + h. At scale 1 with minimum 4, height 10 and speed 200,
        // n grows by one every 2 ms and m is 20: n = 5 lifts by 9, n = 10 by 14, n = 15 by 9
        // again. When 2 * h truncates to 0 the modulo is skipped, as it would divide by zero.
        const int lift = static_cast<int>(a + h - std::abs(h - (m == 0 ? n : n % m)));
        lifted = dest - Point(lift, lift);
    }

    if (silhouette)
        pool->setShaderProgram(g_painter ? g_painter->getSilhouetteProgram() : nullptr);
    else
        drawAttachedEffect(dest, lifted, nullptr, false);

    // A hidden owner loses body, mount and paper dolls, but the attached effects before and after
    // this block are still drawn.
    if (!isOwnerHidden()) {
        const int phase = getCurrentAnimationPhase(false);
        const bool mounted = m_outfit.getMount() != 0;
        // Paper dolls get two passes, one before the body and one after it, told apart by the
        // fourth argument. The second pass exists only for creature outfits; an item or effect
        // outfit gets just this one.
        for (const auto& paperdoll : m_paperdolls)
            paperdoll->draw(lifted, phase, mounted, false, true, color, nullptr);

        ThingType* type = getThingType();
        if (type && m_outfit.getCategory() == ThingCategoryCreature) {
            if (ThingType* mount = getMountThingType()) {
                // This shift stays in `lifted` for the rider, the second paper doll pass and the
                // later attached effects. At scale 1, a mount displacement of 10 and an outfit
                // displacement of 8 leave the rider 2 pixels up and left of where it would stand
                // unmounted.
                lifted -= Point(static_cast<int>(p * mount->getDisplacementX()), static_cast<int>(p * mount->getDisplacementY()));
                if (!silhouette && m_mountShaderId != 0)
                    pool->setShaderProgram(g_shaders.getShaderById(m_mountShaderId), true);
                mount->draw(lifted, 0, m_numPatternX, 0, 0, getCurrentAnimationPhase(true), color);
                // The rider moves back by its own displacement, the outfit type's, not the mount's.
                const Point d = getDisplacement();
                lifted += Point(static_cast<int>(p * d.x), static_cast<int>(p * d.y));
            }

            const auto shader = hasShader() ? getShader() : nullptr;
            // A silhouette is drawn directly even if the creature's shader wants a framebuffer,
            // because that path would replace the silhouette program.
            const bool useFramebuffer = !silhouette && shader && shader->useFramebuffer();
            const auto layers = [&](const Point& at) {
                for (int y = 0; y < type->getNumPatternY(); ++y) {
                    // Row 0 is the base outfit and row y needs bit y - 1 of the addons: a value of
                    // 2 draws rows 0 and 2 and skips row 1.
                    if (y > 0 && (m_outfit.getAddons() & (1 << (y - 1))) == 0)
                        continue;
                    if (!silhouette && shader && !useFramebuffer)
                        pool->setShaderProgram(shader, true);
                    type->draw(at, 0, m_numPatternX, y, m_numPatternZ, phase, color);
                    // Layers 4, 1, 2 and 3 are multiplied over layer 0 in the head, body, legs and
                    // feet colours. A silhouette skips them because it has one flat colour, and a
                    // type with a single layer has no masks to use. The mode must be Normal again
                    // before the next row draws its base layer.
                    if (m_drawOutfitColor && !silhouette && type->getLayers() >= 2) {
                        pool->setCompositionMode(CompositionMode::Multiply);
                        type->draw(at, 4, m_numPatternX, y, m_numPatternZ, phase, m_outfit.getHeadColor());
                        type->draw(at, 1, m_numPatternX, y, m_numPatternZ, phase, m_outfit.getBodyColor());
                        type->draw(at, 2, m_numPatternX, y, m_numPatternZ, phase, m_outfit.getLegsColor());
                        type->draw(at, 3, m_numPatternX, y, m_numPatternZ, phase, m_outfit.getFeetColor());
                        pool->setCompositionMode(CompositionMode::Normal);
                    }
                }
            };
            if (!useFramebuffer) {
                layers(lifted);
            } else {
                // The buffer's side comes from the number of tiles, with 2 as the least: at scale
                // 1 and sprite size 32, a 2x2 type gets 128 pixels and a 1x1 type 64.
                const int size = static_cast<int>(p * std::max(type->getWidth() * type->getHeight(), 2) * g_gameConfig.getSpriteSize());
                const int off = (size - type->getExactHeight()) / 2;
                pool->setShaderProgram(shader, true);
                pool->bindFrameBuffer(Size(size, size));
                layers(Point(off, off));
                // The rows were drawn at (off, off) inside the buffer, so placing the buffer at
                // lifted - off puts them exactly where the direct path would. With size 128 and
                // exact height 64, off is 32.
                pool->releaseFrameBuffer(Rect(lifted - Point(off, off), Size(size, size)));
                pool->resetShaderProgram();
            }
            for (const auto& paperdoll : m_paperdolls)
                paperdoll->draw(lifted, phase, mounted, true, true, color, nullptr);
        } else if (type) {
            const int phases = type->getAnimationPhases();
            const bool effect = m_outfit.getCategory() == ThingCategoryEffect;
            // For an effect outfit the first and last phases are left out: 8 phases give a count
            // of 6, the clock picks 0 to 5, and the later + 1 turns that into 1 to 6.
            const int count = effect ? std::max(phases, 3) - 2 : phases;
            const int ticks = effect ? g_gameConfig.getInvisibleTicksPerFrame() : g_gameConfig.getItemTicksPerFrame();
            int animation = 0;
            if (m_outfit.getCategory() == ThingCategoryItem && type->getIdleAnimator())
                animation = type->getIdleAnimator()->getPhase();
            else if (count >= 2 && ticks > 0)
                animation = static_cast<int>((g_clock.millis() % (static_cast<int64_t>(ticks) * count)) / ticks);
            if (effect)
                animation = std::min(animation + 1, count);
            if (!silhouette && hasShader())
                pool->setShaderProgram(getShader(), true);
            type->draw(lifted - Point(static_cast<int>(p * getDisplacementX()), static_cast<int>(p * getDisplacementY())), 0, 0, 0, 0, animation, color);
        }
    }

    if (silhouette) {
        // Takes the silhouette program off again, so that it does not tint what is drawn into this
        // pool next.
        pool->resetShaderProgram();
    } else {
        drawAttachedEffect(dest, lifted, nullptr, true);
        drawAttachedParticlesEffect(dest);
    }
}

// Adds the creature's own light at the middle of its square, then the lights of its attached
// effects and paper dolls, which are asked even when the creature itself gives no light.
void Creature::drawLight(const Point& dest, LightView* lightView)
{
    if (!lightView)
        return;
    // A copy: the adjustments below last for this call and leave the stored light alone.
    Light light = getLight();
    if (isLocalPlayer()) {
        // The user's own character gets a minimum light unless the map light is at least 64 and it
        // stands at or above the sea floor level. With no light it gets intensity 2 and keeps its
        // colour; with a light whose colour is 0 or above 215, just the colour becomes 215.
        if (!(g_map.getLight().intensity >= 64 && m_position.z <= g_gameConfig.getMapSeaFloor())) {
            if (light.intensity == 0)
                light.intensity = 2;
            else if (light.color == 0 || light.color > 215)
                light.color = 215;
        }
    } else if (light.intensity == 0) {
        light.intensity = 0;
    }
    const float p = g_drawPool.getCurrentPool() ? g_drawPool.getCurrentPool()->getScaleFactor() : 1.0f;
    const int half = g_gameConfig.getSpriteSize() / 2;
    if (light.intensity != 0)
        lightView->addLightSource(dest + Point(static_cast<int>(p * (m_walkOffset.x + half)), static_cast<int>(p * (m_walkOffset.y + half))), light);
    drawAttachedLightEffect(dest + Point(static_cast<int>(p * m_walkOffset.x), static_cast<int>(p * m_walkOffset.y)), lightView);
    for (const auto& paperdoll : m_paperdolls)
        paperdoll->drawLight(dest, m_outfit.getMount() != 0, lightView);
}

// Draws the creature into a framebuffer two sprites wide and high, then fits that buffer into the
// target. No walk offset or creature scale factor is applied, unlike on the map.
void Creature::draw(const Rect& rect, uint8_t size, bool center)
{
    if (!canDraw(Color::white))
        return;
    DrawPool* pool = g_drawPool.getCurrentPool();
    if (!pool)
        return;
    const int s = g_gameConfig.getSpriteSize();
    const ThingType* type = getThingType();
    int e = getExactSize();
    if (!g_gameConfig.isUseCropSizeForUIDraw() && type)
        e = std::max(e, type->getRealSize());

    pool->bindFrameBuffer(Size(2 * s, 2 * s));
    // Centring puts half of the unused space on each side. With sprite size 32 and e = 32, o is 32
    // + 16 - 32 = 16, so the square spans 16 to 48 of 64; with e = 64, o is 32, the same as
    // without centring.
    const int o = center ? e + (2 * s - e) / 2 - s : s;
    const Point point = Point(o, o) + getDisplacement();
    internalDraw(point, Color::white);
    if (isMarked())
        internalDraw(point, getMarkedColor());
    else if (isHighlighted())
        internalDraw(point, getHighlightColor());
    pool->releaseFrameBuffer(size != 0 ? Rect(rect.topLeft(), Size(size, size)) : rect);
}

int Creature::getExactSize(int, int, int yPattern, int, int)
{
    // Zero means not measured yet. Once a size is stored, it answers every call whatever the
    // arguments. Relaxed order is enough because the byte stands alone and no other data is
    // published through it.
    if (const uint8_t cached = m_exactSize.load(std::memory_order_relaxed); cached != 0)
        return cached;
    ThingType* type = getThingType();
    int size = 0;
    if (type) {
        if (m_outfit.getCategory() == ThingCategoryCreature) {
            // A mounted outfit is measured in z pattern 1, and the largest of all its layers
            // counts.
            const int z = m_outfit.getMount() != 0 ? 1 : 0;
            for (int l = 0; l < type->getLayers(); ++l)
                size = std::max(size, Thing::getExactSize(l, 0, yPattern, z, 0));
        } else {
            size = Thing::getExactSize(0, 0, 0, 0, 0);
        }
    }
    // The result must fit the 8-bit cache: with sprite size 32, a measured 20 becomes 32 and 300
    // becomes 255. The lower bound also keeps a type without sprites from storing 0, and the
    // sprite size must not exceed 255 for the clamp to be valid.
    const auto exact = static_cast<uint8_t>(std::clamp<int>(size, g_gameConfig.getSpriteSize(), 255));
    m_exactSize.store(exact, std::memory_order_relaxed);
    return exact;
}

// Works in map pixels first (walk, displacement, elevation, jump), then scales and stretches into
// the map's screen rectangle, and last divides by the information scale.
Point Creature::getInformationAnchor(const MapPosInfo& info, const Point& dest) const
{
    const bool ignoreDisplacement = g_game.getFeature(Zel::GameSignedDisplacement);
    const int dx = 16 - (ignoreDisplacement ? 0 : getDisplacementX());
    const int dy = -2 - (ignoreDisplacement ? 0 : getDisplacementY());
    const int e = getDrawElevation();
    const Point anchorOffset(m_walkOffset.x + dx - e - roundAway(m_jumpOffset.x), m_walkOffset.y + dy - e - roundAway(m_jumpOffset.y));
    const Point base = dest - info.drawOffset + Point(static_cast<int>(anchorOffset.x * info.scaleFactor), static_cast<int>(anchorOffset.y * info.scaleFactor));
    const Point anchor = info.rect.topLeft() + Point(static_cast<int>(info.horizontalStretchFactor * base.x), static_cast<int>(info.verticalStretchFactor * base.y));
    const float k = g_app.getCreatureInformationScale();
    if (k == 1.0f)
        return anchor;
    // This is anchor / k: at scale 2, 300 becomes 150. drawInformation scales its pool by k, which
    // brings the point back to 300.
    return Point(static_cast<int>(anchor.x - anchor.x * (1 - 1 / k)), static_cast<int>(anchor.y - anchor.y * (1 - 1 / k)));
}

// Shared by drawInformation and getInformationArea so that both place the name and bar alike. x
// stays a double, so half pixels of odd widths are truncated only after the subtraction.
Creature::InformationLayout Creature::layOutInformation(const MapPosInfo& info, const Point& dest, int exactSize) const
{
    const Point anchor = getInformationAnchor(info, dest);
    const Size nameSize = m_name.getTextSize();
    int b = 12, c = 0;
    if (g_gameConfig.isAdjustCreatureInformationBasedCropSize()) {
        b = exactSize;
        c = nameSize.height() - b;
    }
    const double x = anchor.x;
    const int y = anchor.y;
    Rect bar(static_cast<int>(x - 15.5), y + c, 31, 4);
    const Rect name(static_cast<int>(x - nameSize.width() / 2.0), y - b, nameSize.width(), nameSize.height());
    // Keeps one free row between name and bar. With y = 100 and a name 14 high, the name covers 88
    // to 101 and the bar moves from 100 to 103..106; a name 10 high ends at 97 and the bar stays.
    // With the crop-size setup the difference is always 1, so the bar always moves here.
    if ((y + c) - name.bottom() <= 1) {
        bar.setTop(name.bottom() + 2);
        bar.setBottom(name.bottom() + 5);
    }
    return { x, y, name, bar };
}

// From client version 1100 on, NPCs have no health bar. The drawing and the area calculation both
// ask here, so they cannot disagree.
bool Creature::drawsHealthBar(int drawFlags) const
{
    return (drawFlags & MapView::DrawBars) && !(g_game.getClientVersion() >= 1100 && isNpc());
}

std::optional<Rect> Creature::getInformationArea(const MapPosInfo& info, const Point& dest, int drawFlags) const
{
    constexpr int infoFlags = MapView::DrawBars | MapView::DrawNames | MapView::DrawManaBar | MapView::DrawHarmony;
    // These tests repeat the early exits of drawInformation and have to change together with them,
    // or the reported area and the drawn one drift apart.
    if (m_type == 5 || m_healthPercent == 0 || (drawFlags & infoFlags) == 0 || (isInvisible() && !isPlayer()) ||
        !info.isInRange(m_position) || g_gameConfig.isDrawingInformationByWidget())
        return std::nullopt;
    // The exact size is the one drawInformation measured (the sprite size until it has).
    const uint8_t exact = m_exactSize.load(std::memory_order_relaxed);
    const InformationLayout layout = layOutInformation(info, dest, exact != 0 ? exact : g_gameConfig.getSpriteSize());
    Rect area;
    if ((drawFlags & MapView::DrawNames) && !m_name.getText().empty())
        area |= layout.name;
    if (drawsHealthBar(drawFlags))
        area |= layout.bar;
    if (g_gameConfig.isDrawingTyping() && m_typing && m_typingIconTexture)
        area |= Rect(Point(static_cast<int>(m_name.getTextSize().width() / 2.0 + layout.x + 2), layout.name.top() - 4),
                     m_typingIconTexture->getSize());
    // None of the three parts was added, for example for an unnamed creature with bars switched
    // off that is not typing.
    if (!area.isValid())
        return std::nullopt;
    return DrawPool::scaledPixels(area, g_app.getCreatureInformationScale());
}

// Lays out name and bar, keeps them inside the map, then draws bars, name, text and marks into the
// creature-information pool. The map pool must be selected again on the way out, since the caller
// goes on drawing there.
void Creature::drawInformation(const MapPosInfo& info, const Point& dest, int drawFlags)
{
    constexpr int infoFlags = MapView::DrawBars | MapView::DrawNames | MapView::DrawManaBar | MapView::DrawHarmony;
    if (m_type == 5 || m_healthPercent == 0 || (drawFlags & infoFlags) == 0 || (isInvisible() && !isPlayer()))
        return;
    if (!info.isInRange(m_position))
        return;
    if (g_gameConfig.isDrawingInformationByWidget()) {
        // Screen coordinates, like the bars: into the information pool, not the map's framebuffer.
        if (m_widgetInformation) {
            g_drawPool.select(DrawPoolType::CREATURE_INFORMATION);
            m_widgetInformation->draw(info.rect, DrawPoolType::FOREGROUND);
            g_drawPool.select(DrawPoolType::MAP);
        }
        return;
    }

    Color fill = m_informationColor;
    if (m_covered)
        fill = DEFAULT_COLOR;
    else if (g_game.getFeature(Zel::GameNpcNameColour) && isNpc() && m_healthPercent == 100)
        fill = NPC_COLOR;

    const Size nameSize = m_name.getTextSize();
    const float k = g_app.getCreatureInformationScale();
    // The size is measured only when the layout uses it; otherwise 0 is passed and ignored.
    // Measuring also fills the cache that getInformationArea reads.
    auto [x, y, name, bar] =
        layOutInformation(info, dest, g_gameConfig.isAdjustCreatureInformationBasedCropSize() ? getExactSize() : 0);
    // Only at scale 1 do the layout and info.rect share the same units; at other scales the layout
    // is already divided by k, so it is not bound.
    if (k == 1.0f) {
        bar.bind(info.rect);
        name.bind(info.rect);
    }
    // Binding at an edge can push name and bar onto each other, so one is moved away from the
    // other. At map scale 1 the distance is 12, and 24 for the local player; at scale 2 it is 24
    // and 96.
    int push = static_cast<int>(info.scaleFactor * 12);
    if (isLocalPlayer())
        push = static_cast<int>(2 * info.scaleFactor * push);
    if (name.top() == info.rect.top())
        bar.moveTop(name.top() + push);
    if (bar.bottom() == info.rect.bottom())
        name.moveTop(bar.top() - push);

    g_drawPool.select(DrawPoolType::CREATURE_INFORMATION);
    DrawPool* pool = g_drawPool.getCurrentPool();
    if (pool && k != 1.0f)
        pool->scale(k);

    if (drawsHealthBar(drawFlags)) {
        g_drawPool.addFilledRect(bar, Color::black);
        Rect inside = bar;
        inside.expand(-1, -1, -1, -1);
        // The bar is 31 wide with a one-pixel border, leaving 29 for the fill: 50 percent gives 14
        // pixels and 100 gives 29. The initial 101 gives 29.29, which truncates to 29 and stays
        // inside the border.
        inside.setRight(bar.left() + static_cast<int>(m_healthPercent / 100.0 * 29));
        g_drawPool.addFilledRect(inside, fill);
    }

    // The local player's own bars below its health bar.
    if (isLocalPlayer()) {
        const auto* local = static_cast<const LocalPlayer*>(this);
        // A lambda cannot capture a structured binding in C++17, hence the named reference. Being
        // a reference, it also follows each moveTop made between the calls.
        Rect& barRect = bar;
        const auto fillBar = [&barRect](int insideRight, const Color& color) {
            g_drawPool.addFilledRect(barRect, Color::black);
            Rect inside = barRect;
            inside.expand(-1, -1, -1, -1);
            inside.setRight(insideRight);
            g_drawPool.addFilledRect(inside, color);
        };
        if ((drawFlags & MapView::DrawBars) && (drawFlags & MapView::DrawManaBar)) {
            if (local->isMage() && local->getMaxManaShield() != 0) {
                // Each bar starts on the last row of the one above, so they share a border line:
                // 100..103 is followed by 103..106.
                bar.moveTop(bar.bottom());
                fillBar(bar.left() + static_cast<int>(static_cast<double>(local->getManaShield()) / local->getMaxManaShield() * 29),
                        Color::darkPink);
            }
            bar.moveTop(bar.bottom());
            // A maximum of 0 shows a full bar instead of dividing by zero.
            const int manaRight = local->getMaxMana() == 0
                                      ? bar.left() + 29
                                      : bar.left() + static_cast<int>(static_cast<double>(local->getMana()) / local->getMaxMana() * 29);
            fillBar(manaRight, Color::blue);
        }
        if ((drawFlags & MapView::DrawHarmony) && g_game.getFeature(Zel::GameHarmonyData) && local->isMonk()) {
            bar.moveTop(bar.top() + bar.height());
            g_drawPool.addFilledRect(bar, Color::black);
            for (int pip = 0; pip < 5; ++pip) {
                // Five pips of 5 pixels, 6 apart, fill the bar's inside exactly: the first covers
                // left + 1 to left + 5, the last left + 25 to left + 29. A harmony of 3 lights
                // pips 0, 1 and 2.
                const Rect rect(Point(bar.left() + 1 + 6 * pip, bar.top() + 1), Point(bar.left() + 5 + 6 * pip, bar.bottom() - 1));
                g_drawPool.addFilledRect(rect, pip < local->getHarmony() ? Color(255, 152, 84) : Color(64, 64, 64));
            }
            bar.moveTop(bar.top() + bar.height());
            const int middle = (bar.left() + bar.right()) / 2;
            g_drawPool.addFilledRect(Rect(Point(middle - 6, bar.top()), Point(middle + 6, bar.bottom())), Color::black);
            g_drawPool.addFilledRect(Rect(Point(middle - 5, bar.top() + 1), Point(middle + 5, bar.bottom() - 1)),
                                     local->isSerene() ? Color(212, 55, 255) : Color(64, 64, 64));
        }
    }

    if (pool)
        pool->setDrawOrder(DrawOrder::SECOND);
    if (drawFlags & MapView::DrawNames) {
        const auto shader = m_nameShader.empty() ? nullptr : g_shaders.getShader(m_nameShader);
        if (shader && pool)
            pool->setShaderProgram(shader);
        m_name.draw(name, fill);
        if (shader && pool)
            pool->resetShaderProgram();
        if (m_text) {
            const Size textSize = m_text->getCachedText().getTextSize();
            const int left = static_cast<int>(x - textSize.width() / 2.0);
            // The corner points are inclusive, hence the - 1 and + 14, which give exactly the
            // text's width and height. The text hangs from the anchor, not from the bound name or
            // bar.
            const Rect textRect(Point(left, y + 15), Point(left + textSize.width() - 1, y + textSize.height() + 14));
            m_text->drawText(textRect.center(), textRect);
        }
    }

    // For the local player the bar has moved down with its extra bars, so the marks below hang
    // from the last one drawn.
    const int left = bar.left();
    const int top = bar.top();
    const auto drawAt = [](const std::shared_ptr<Texture>& texture, int px, int py) {
        if (texture)
            g_drawPool.addTexturedPos(texture, px, py);
    };
    // left + 15.5 is the middle of the bar, and the marks are offset from it. Skull and icon share
    // one place, where the icon is drawn later.
    if (m_skull != 0)
        drawAt(m_skullTexture, static_cast<int>(left + 15.5 + 12), top + 5);
    if (m_shield != 0 && m_showShieldTexture)
        drawAt(m_shieldTexture, static_cast<int>(left + 15.5), top + 5);
    if (m_emblem != 0)
        drawAt(m_emblemTexture, static_cast<int>(left + 15.5 + 12), top + 16);
    // 255 is the value a creature starts with and stands for no type mark.
    if (m_type != 255)
        drawAt(m_typeTexture, static_cast<int>(left + 15.5 + 24), top + 16);
    if (m_icon != 0)
        drawAt(m_iconTexture, static_cast<int>(left + 15.5 + 12), top + 5);
    if (g_gameConfig.isDrawingTyping() && m_typing)
        drawAt(m_typingIconTexture, static_cast<int>(nameSize.width() / 2.0 + x + 2), name.top() - 4);
    // Groups stack downwards 14 pixels apart in the order they were added; one without a texture
    // is skipped and leaves no gap.
    if (g_game.getClientVersion() >= 1281 && m_iconData) {
        int row = 0;
        for (const auto& group : m_iconData->groups) {
            if (!group.texture)
                continue;
            const Rect icon(Point(static_cast<int>(left + 15.5 + 12), top + 14 * row + 5), group.clip.size());
            g_drawPool.addTexturedRect(icon, group.texture, group.clip);
            if (group.count != 0) {
                CachedText& text = m_iconData->countText;
                text.setText(std::to_string(group.count));
                const Size size = text.getTextSize();
                // Centres the number beside the icon: for an icon from 100 to 110 and text 7 high,
                // (10 - 7 + 1) / 2 = 2 puts it at 102 to 108.
                const int textTop = icon.top() + (icon.bottom() - icon.top() - size.height() + 1) / 2;
                text.draw(Rect(Point(icon.right() + 2, textTop), size), Color::white);
            }
            ++row;
        }
    }

    if (pool)
        pool->resetDrawOrder();
    g_drawPool.select(DrawPoolType::MAP);
}

void Creature::setShieldTexture(const std::string& path, bool blink)
{
    m_shieldTexture = g_textures.getTexture(path, false);
    m_showShieldTexture = true;
    // Only a change from steady to blinking starts the timer, because updateShield re-arms itself
    // while blinking lasts. The event holds a CreaturePtr, which keeps the creature alive until it
    // has run.
    if (blink && !m_shieldBlink)
        g_dispatcher.scheduleEvent([self = self()] { self->updateShield(); }, g_gameConfig.getShieldBlinkTicks())->setReach(Event::Reach::World);
    m_shieldBlink = blink;
}

// Flips the visibility once per tick and schedules the next flip while there is a shield that
// blinks. When blinking has been switched off, the flag is forced to true so the last flip cannot
// leave the shield hidden.
void Creature::updateShield()
{
    m_showShieldTexture = !m_showShieldTexture;
    if (m_shield != 0 && m_shieldBlink)
        g_dispatcher.scheduleEvent([self = self()] { self->updateShield(); }, g_gameConfig.getShieldBlinkTicks())->setReach(Event::Reach::World);
    else if (m_shield != 0)
        m_showShieldTexture = true;
    else if (!m_shieldBlink)
        m_showShieldTexture = true;
}

void Creature::setIconsTexture(const std::string& path, const Rect& clip, uint16_t count)
{
    // Appends a group and leaves the earlier ones in place; the call order is the order of the
    // rows on screen.
    iconData().groups.push_back({ g_textures.getTexture(path, false), clip, count });
}

// A height or speed of 0 switches the bounce off in internalDraw. Restarting the timer makes each
// new bounce begin at its minimum height.
void Creature::setBounce(uint8_t minHeight, uint8_t height, uint16_t speed)
{
    m_bounceMinHeight = minHeight;
    m_bounceHeight = height;
    m_bounceSpeed = speed;
    m_bounceTimer.restart();
}

void Creature::setWidgetInformation(const UIWidgetPtr& widget)
{
    // Without this exit, setting the same widget again would detach it from the map and attach it
    // anew.
    if (widget == m_widgetInformation)
        return;
    // The old widget is taken off the map before the member is overwritten, while it can still be
    // reached. A null argument therefore just removes the current one.
    if (m_widgetInformation)
        g_map.removeAttachedWidgetFromObject(m_widgetInformation);
    m_widgetInformation = widget;
    if (widget) {
        widget->setDraggable(false);
        g_map.addAttachedWidgetToObject(widget, static_self_cast<AttachableObject>());
    }
}
