// Drawing of the world objects into the current draw pool: attached decorations, items,
// effects, missiles, paper dolls and the map texts. Creatures draw in creaturedraw.cpp.

#include <algorithm>
#include <cmath>

#include "app/graphicalapplication.h"
#include "assets/thingtype.h"
#include "map/lightview.h"
#include "map/map.h"
#include "render/animatedtexture.h"
#include "render/drawpoolmanager.h"
#include "render/painter.h"
#include "render/particleeffect.h"
#include "render/particleeffecttype.h"
#include "runtime/eventdispatcher.h"
#include "session/client.h"
#include "session/game.h"
#include "session/gameconfig.h"
#include "world/animatedtext.h"
#include "world/attachedeffect.h"
#include "world/effect.h"
#include "world/item.h"
#include "world/missile.h"
#include "world/paperdoll.h"
#include "world/statictext.h"
#include "world/thing.h"

namespace {

DrawPool* currentPool() { return g_drawPool.getCurrentPool(); }
float currentScale()
{
    const DrawPool* pool = currentPool();
    return pool ? pool->getScaleFactor() : 1.0f;
}
// Each axis is cut towards zero: (-5, 5) at scale 0.5 gives (-2, 2).
Point scaled(const Point& p, float scale) { return Point(static_cast<int>(p.x * scale), static_cast<int>(p.y * scale)); }

// A triangle wave between scale × minimum and scale × (minimum + height).
int waveValue(AttachedEffect::Bounce& wave)
{
    // With scale 1, minHeight 10, height 20 and speed 100, one step lasts 1 ms and the period is
    // 40 steps: the value is 10 at 0 ms, 30 at 20 ms, 20 at 30 ms and 10 again at 40 ms. A speed
    // of 200 doubles the time per step.
    const float k = currentScale();
    const float h = k * wave.height;
    const int period = static_cast<int>(2 * h);
    const int t = static_cast<int>(wave.timer.ticksElapsed() / (wave.speed / 100.0));
    // At a small scale the period can be cut to 0, and the modulo would then divide by zero.
    const int phase = period == 0 ? t : t % period;
    return static_cast<int>(k * wave.minHeight + h - std::abs(h - phase));
}

// Has to be checked before waveValue, which divides by the speed.
bool waveActive(const AttachedEffect::Bounce& wave) { return wave.height != 0 && wave.speed != 0; }

} // namespace

// ---------------------------------------------------------------- attachable objects

void AttachableObject::drawAttachedEffect(const Point& dest, const Point& followDest, LightView* lightView, bool isOnTop)
{
    if (!m_data)
        return;
    for (const auto& effect : m_data->attachedEffects) {
        effect->draw(effect->isFollowingOwner() ? followDest : dest, isOnTop, lightView);
        // The loops are counted down inside draw, so the test follows it. Detaching is queued
        // because it would change the list this loop is walking; the captured pointers keep the
        // owner and the effect alive until the event runs.
        if (effect->getLoop() == 0) {
            g_dispatcher.addEvent([self = attachedObjectToLuaObject(), effect] {
                std::static_pointer_cast<AttachableObject>(self)->detachEffect(effect);
            });
        }
    }
}

void AttachableObject::drawAttachedLightEffect(const Point& dest, LightView* lightView)
{
    if (!m_data)
        return;
    for (const auto& effect : m_data->attachedEffects)
        effect->drawLight(dest, lightView);
}

void AttachableObject::drawAttachedParticlesEffect(const Point& dest)
{
    if (!m_data || m_data->attachedParticles.empty())
        return;
    DrawPool* pool = currentPool();
    if (!pool)
        return;
    // Moves the origin to dest for the particles. The push and pop enclose the loop so that the
    // shift does not reach later draws.
    pool->pushTransformMatrix();
    pool->translate(dest);
    for (const auto& particle : m_data->attachedParticles)
        particle->render();
    pool->popTransformMatrix();
}

// ---------------------------------------------------------------- attached effects

void AttachedEffect::draw(const Point& dest, bool isOnTop, LightView* lightView, bool drawThings)
{
    if (m_transform)
        return;
    ThingType* type = getThingType();
    if (!type && !m_texture)
        return;
    // The owner draws its effects in two passes, below and above itself, and an effect takes part
    // only in the one its direction asks for.
    if (getDirControl(m_direction).onTop != isOnTop)
        return;
    if (!m_canDrawOnUI && g_drawPool.getCurrentType() == DrawPoolType::FOREGROUND)
        return;
    DrawPool* pool = currentPool();
    if (!pool)
        return;

    const int phase = getCurrentAnimationPhase();
    // A loop is counted when the phase comes back to 0, and m_lastPhase keeps repeated draws in
    // the same phase from counting twice. With m_loop 2, the first return to phase 0 leaves 1; the
    // second leaves 0 and draws nothing, and drawAttachedEffect then detaches the effect. A
    // negative m_loop is not counted and runs without end.
    if (m_loop >= 0 && phase != m_lastPhase) {
        m_lastPhase = static_cast<uint8_t>(phase);
        if (phase == 0) {
            --m_loop;
            if (m_loop == 0)
                return;
        }
    }
    if (!m_texture && (type->isNull() || type->getAnimationPhases() == 0))
        return;

    // Kept because the pulse replaces the pool's factor: it is needed for the offsets below and to
    // restore the pool afterwards.
    const float scale = pool->getScaleFactor();
    if (drawThings) {
        if (m_shader)
            pool->setShaderProgram(m_shader, true);
        if (m_opacity <= 99)
            pool->setOpacity(m_opacity / 100.f, true);
        // The wave counts in hundredths: a pulse value of 20 adds 0.2 to the scale, and a fade
        // value of 50 gives half opacity. Both settings stay on the pool until they are undone
        // below under the same conditions.
        if (waveActive(m_pulse))
            pool->setScaleFactor(scale + waveValue(m_pulse) / 100.f);
        if (waveActive(m_fade))
            pool->setOpacity(std::clamp(waveValue(m_fade) / 100.f, 0.f, 1.f));
    }

    Point point = dest - scaled(getDirControl(m_direction).offset, scale);
    // The effect slides to m_moveOffset over m_duration and stays there: an offset of (32, 0) over
    // 1000 ms has moved 8 pixels after 250 ms, before scaling. Without a duration the full offset
    // applies at once.
    if (m_moveOffset.x != 0 || m_moveOffset.y != 0) {
        const float fraction = m_duration > 0 ? std::min(1.0f, static_cast<float>(m_timer.ticksElapsed()) / m_duration) : 1.0f;
        point += scaled(Point(static_cast<int>(m_moveOffset.x * fraction), static_cast<int>(m_moveOffset.y * fraction)), scale);
    }
    if (waveActive(m_bounce)) {
        const int b = waveValue(m_bounce);
        point -= Point(b, b);
    }

    // The light stays at dest, whatever offset, slide or bounce moves the picture. It is added
    // without drawThings too, which is what drawLight relies on.
    if (lightView && m_light.intensity > 0)
        lightView->addLightSource(dest, m_light, 1.0f);

    const bool mapPool = g_drawPool.getCurrentType() == DrawPoolType::MAP;
    // Only the map pool gets a draw order, capped at FIFTH and reset after the draw so that later
    // objects do not inherit it.
    if (mapPool)
        pool->setDrawOrder(static_cast<DrawOrder>(std::min<int>(m_drawOrder, static_cast<int>(DrawOrder::FIFTH))));

    if (m_texture) {
        if (drawThings) {
            TexturePtr texture = m_texture;
            if (m_texture->isAnimatedTexture())
                texture = std::static_pointer_cast<AnimatedTexture>(m_texture)->get(m_frame, m_timer);
            // A size of -1 by -1 means the texture's own size. The factor is read from the pool
            // again here, so a pulse enlarges the picture.
            const Size size = (m_size.width() == -1 && m_size.height() == -1) ? texture->getSize() : m_size;
            g_drawPool.addTexturedRect(Rect(point, Size(static_cast<int>(size.width() * pool->getScaleFactor()),
                                                         static_cast<int>(size.height() * pool->getScaleFactor()))),
                                       texture, Rect(Point(0, 0), texture->getSize()));
        }
    } else {
        type->draw(point, 0, m_direction, 0, 0, phase, Color::white, drawThings, lightView);
    }

    if (mapPool)
        pool->resetDrawOrder();
    if (drawThings) {
        if (waveActive(m_pulse))
            pool->setScaleFactor(scale);
        if (waveActive(m_fade))
            pool->setOpacity(1.0f);
    }
    // Nested effects come after the pool is restored, so they do not take over this effect's pulse
    // or fade. An early return above skips them as well.
    for (const auto& effect : m_attachedEffects)
        effect->draw(dest, isOnTop, lightView, drawThings);
}

void AttachedEffect::drawLight(const Point& dest, LightView* lightView)
{
    if (!lightView)
        return;
    // Passing the effect's own onTop gets it through the pass check in draw, and drawThings false
    // leaves out the picture.
    draw(dest, getDirControl(m_direction).onTop, lightView, false);
    for (const auto& effect : m_attachedEffects)
        effect->drawLight(dest, lightView);
}

// ---------------------------------------------------------------- paper dolls

void Paperdoll::draw(const Point& dest, int animationPhase, bool mounted, bool isOnTop, bool drawThings, const Color& color, LightView* lightView)
{
    ThingType* type = m_thingType.get();
    // The controls for a mounted owner follow the four unmounted ones: direction 2 uses entry 2 on
    // foot and entry 6 when mounted.
    if (!type || (mounted && !m_showOnMount) || getDirControl((mounted ? 4 : 0) + m_direction).onTop != isOnTop)
        return;
    if (!m_canDrawOnUI && g_drawPool.getCurrentType() == DrawPoolType::FOREGROUND)
        return;
    DrawPool* pool = currentPool();
    if (!pool)
        return;

    const auto applyShader = [&] {
        if (m_shader)
            pool->setShaderProgram(m_shader, true);
        if (m_opacity < 100)
            pool->setOpacity(m_opacity / 100.f, true);
    };
    applyShader();
    const float scale = pool->getScaleFactor();
    const Point point = dest - scaled(getDirControl((mounted ? 4 : 0) + m_direction).offset, scale);
    // Phase 0 from the caller means the paper doll runs its own animation; drawLight passes 0 as
    // well.
    const int phase = animationPhase != 0 ? animationPhase : getCurrentAnimationPhase();
    // The offset above used the pool's own factor; from here m_sizeFactor replaces it until the
    // last line puts it back.
    pool->setScaleFactor(m_sizeFactor);

    if (!drawThings) {
        type->draw(point, 0, m_direction, 0, 0, phase, color, false, lightView);
    } else {
        if (!m_onlyAddon)
            type->draw(point, 0, m_direction, 0, 0, phase, color, true, lightView);
        const int zPattern = mounted && m_useMountPattern ? 1 : 0;
        for (int y = 0; y < type->getNumPatternY(); ++y) {
            // Pattern 0 is the figure itself and is left out with m_onlyAddon; pattern y above 0
            // needs bit y - 1 of m_addons. With m_addons 2, pattern 2 is drawn and pattern 1 is
            // not.
            if (y == 0 ? m_onlyAddon : (m_addons & (1u << (y - 1))) == 0)
                continue;
            applyShader();
            // The draws in this loop pass no light view, so the light does not repeat with every
            // pattern and mask.
            type->draw(point, 0, m_direction, y, zPattern, phase, color, true, nullptr);
            if (type->getLayers() >= 2) {
                // The masks multiply onto the layer 0 picture just drawn, so they must follow it.
                // A colour number travels in the red channel: 51 becomes 0.2. Normal mode has to
                // return before the next pattern, whose layer 0 would otherwise be multiplied too.
                pool->setCompositionMode(CompositionMode::Multiply);
                const std::pair<int, uint8_t> masks[] = { { 4, m_headColor }, { 1, m_bodyColor }, { 2, m_legsColor }, { 3, m_feetColor } };
                for (const auto& [layer, value] : masks)
                    type->draw(point, layer, m_direction, y, zPattern, phase, Color(value / 255.f, 0.f, 0.f, 1.f), true, nullptr);
                pool->setCompositionMode(CompositionMode::Normal);
            }
        }
    }
    pool->setScaleFactor(scale);
}

void Paperdoll::drawLight(const Point& dest, bool mounted, LightView* lightView)
{
    if (!lightView)
        return;
    draw(dest, 0, mounted, getDirControl((mounted ? 4 : 0) + m_direction).onTop, false, Color::white, lightView);
}

// ---------------------------------------------------------------- things

int Thing::getExactSize(int layer, int xPattern, int yPattern, int zPattern, int animationPhase)
{
    ThingType* type = getThingType();
    if (!type || type->isNull())
        return 0;
    return type->getExactSize(layer, xPattern, yPattern, zPattern, animationPhase);
}

void Item::draw(const Point& dest, bool drawThings, LightView* lightView)
{
    if (!canDraw(m_color) || isOwnerHidden())
        return;
    ThingType* type = getThingType();
    DrawPool* pool = currentPool();
    if (!type || !pool)
        return;
    // Taken once, so that the silhouette below shows the same phase as the item.
    const int phase = calculateAnimationPhase();

    drawAttachedEffect(dest, dest, lightView, false);
    if (hasShader())
        pool->setShaderProgram(getShader(), true);
    type->draw(dest, 0, m_numPatternX, m_numPatternY, m_numPatternZ, phase, m_color, drawThings, lightView);
    // Keeps the item's shader off the effects drawn above it.
    pool->resetShaderProgram();
    drawAttachedEffect(dest, dest, lightView, true);
    drawAttachedParticlesEffect(dest);

    const bool marked = isMarked();
    // Drawn last so that it covers the item; marking wins over highlighting. No light view is
    // passed, because the first draw has already handled the light.
    if (marked || isHighlighted()) {
        pool->setShaderProgram(g_painter ? g_painter->getSilhouetteProgram() : nullptr, true);
        type->draw(dest, 0, m_numPatternX, m_numPatternY, m_numPatternZ, phase, marked ? getMarkedColor() : getHighlightColor(), drawThings, nullptr);
        pool->resetShaderProgram();
    }
}

void Item::drawLight(const Point& dest, LightView* lightView)
{
    ThingType* type = getThingType();
    if (!lightView || !type)
        return;
    type->draw(dest, 0, m_numPatternX, m_numPatternY, m_numPatternZ, 0, Color::white, false, lightView);
    drawAttachedLightEffect(dest, lightView);
}

int Item::getExactSize(int layer, int, int, int, int)
{
    // Only the layer comes from the caller; patterns and phase are the item's own current ones.
    return Thing::getExactSize(layer, m_numPatternX, m_numPatternY, m_numPatternZ, calculateAnimationPhase());
}

void Effect::draw(const Point& dest, bool drawThings, LightView* lightView)
{
    if (!canDraw() || isOwnerHidden() || isWaiting())
        return;
    const int phase = getAnimationPhase();
    if (phase < 0)
        return;
    ThingType* type = getThingType();
    DrawPool* pool = currentPool();
    if (!type || type->isNull() || type->getAnimationPhases() == 0 || !pool)
        return;

    // The client's alpha applies on the map only; an effect drawn in another pool keeps full
    // opacity.
    if (drawThings && g_drawPool.getCurrentType() == DrawPoolType::MAP) {
        const float alpha = g_client.getEffectAlpha(m_alphaSource);
        if (alpha < 1.0f)
            pool->setOpacity(alpha, true);
    }
    if (drawThings && hasShader())
        pool->setShaderProgram(getShader(), true);
    const Point patterns = getDrawPatterns();
    type->draw(dest, 0, patterns.x, patterns.y, 0, phase, Color::white, drawThings, lightView);
}

void Missile::draw(const Point& dest, bool drawThings, LightView* lightView)
{
    if (!canDraw() || isOwnerHidden())
        return;
    ThingType* type = getThingType();
    DrawPool* pool = currentPool();
    if (!type || type->isNull() || type->getAnimationPhases() == 0 || !pool)
        return;

    const bool mapPool = g_drawPool.getCurrentType() == DrawPoolType::MAP;
    if (mapPool) {
        pool->setDrawOrder(DrawOrder::FOURTH);
        // Sources up to 4 ask the client for their alpha; a higher one stays at full opacity.
        const float alpha = m_alphaSource <= 4 ? g_client.getMissileAlpha(m_alphaSource) : 1.0f;
        if (drawThings && alpha < 1.0f)
            pool->setOpacity(alpha, true);
    }
    if (drawThings && hasShader())
        pool->setShaderProgram(getShader(), true);
    const Point offset = scaled(getFlightOffset(), pool->getScaleFactor());
    type->draw(dest + offset, 0, m_numPatternX, m_numPatternY, 0, 0, Color::white, drawThings, lightView);
    if (mapPool)
        pool->resetDrawOrder();
}

// ---------------------------------------------------------------- texts

Rect StaticText::getDrawRect(const Point& dest, const Rect& parent) const
{
    const float s = g_app.getStaticTextScale();
    const Size size = m_cachedText.getTextSize();
    Rect rect;
    // Centres the text 20 / s right of dest.x with its lower edge near dest.y + 5 / s. The corners
    // are inclusive, hence the - 1: at scale 1, dest (100, 100) and a 60 by 20 text give (90, 85)
    // to (149, 104).
    const int left = dest.x + static_cast<int>(20 / s) - size.width() / 2;
    const int bottom = dest.y + static_cast<int>(5 / s) - 1;
    rect.setCoords(left, dest.y + static_cast<int>(5 / s) - size.height(), left + size.width() - 1, bottom);
    if (s == 1.0f && size.width() > 0 && size.height() > 0 && parent.isValid())
        rect.bind(parent);
    return rect;
}

void StaticText::drawText(const Point& dest, const Rect& parent) { m_cachedText.draw(getDrawRect(dest, parent), m_color); }

void AnimatedText::drawText(const Point& dest, const Rect& visible)
{
    const float s = g_app.getAnimatedTextScale();
    const float d = g_gameConfig.getAnimatedTextDuration();
    const float t = static_cast<float>(m_animationTimer.ticksElapsed());
    const Size size = m_cachedText.getTextSize();

    int x = static_cast<int>(24 / s - size.width() / 2.0f + dest.x);
    // The drift to the left speeds up with time: at scale 1 it is 4 pixels at half the duration
    // and 12 at its end.
    if (g_game.getFeature(Zel::GameDriftingAnimatedText))
        x = static_cast<int>(x - (4 * s * t / d + 8 * s * t * t / (d * d)));
    x += m_offset.x;
    // Over its duration the text rises by 48 * s pixels, so at scale 1 it is 24 higher at half
    // time.
    int y = static_cast<int>(8 / s - 48 * s * t / d + dest.y) + m_offset.y;

    // A text that is only partly inside is dropped as a whole. The test comes before the
    // conversion below, while x and y are still in the coordinates of visible.
    if (!visible.contains(Rect(x, y, size.width(), size.height())))
        return;
    if (s != 1.0f) {
        // Works out to x / s: at scale 2, 100 becomes 50.
        x = static_cast<int>(x - x * (1 - 1 / s));
        y = static_cast<int>(y - y * (1 - 1 / s));
    }
    Color color = m_color;
    // Full opacity lasts for the first d / 1.2, then the alpha falls evenly to 0 at d. With d 1000
    // the fade starts at about 833 ms and reaches 0.6 at 900 ms. It is set on a copy, so m_color
    // keeps its own alpha.
    const float a = d / 1.2f;
    if (t > a)
        color.setAlpha(1.0f - (t - a) / (d - a));
    m_cachedText.draw(Rect(x, y, size.width(), size.height()), color);
}
