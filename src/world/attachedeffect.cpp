/*
 * Keeps a registry of effect prototypes by id and hands out copies that run on their own timers. A
 * prototype carries either an appearance id or an image path; the two register methods store it,
 * and getById looks it up, tests the appearance id and clones it. The path stays plain text until
 * clone asks for the texture. Playback then reads the copy's timer, frame and speed in
 * getCurrentAnimationPhase.
 */
#include "world/attachedeffect.h"

#include <cmath>

#include "assets/thingtype.h"
#include "assets/thingtypemanager.h"
#include "render/animatedtexture.h"
#include "render/shadermanager.h"
#include "render/texturemanager.h"
#include "resources/resourcemanager.h"
#include "runtime/clock.h"
#include "runtime/logger.h"
#include "session/gameconfig.h"
#include "world/position.h"

AttachedEffectManager g_attachedEffects;

AttachedEffect::AttachedEffect()
{
    m_timer.restart();
}

AttachedEffectPtr AttachedEffect::create(uint16_t thingId, ThingCategory category)
{
    // The category is tested before isValidId, so a category at or past ThingLastCategory never
    // gets that far.
    if (thingId == 0 || category >= ThingLastCategory || !g_things.isValidId(thingId, category)) {
        g_logger.error("AttachedEffectManager::getInstance({}, {}): invalid thing with id or category.", thingId,
                       static_cast<int>(category));
        return nullptr;
    }
    auto effect = std::make_shared<AttachedEffect>();
    effect->m_thingId = thingId;
    effect->m_thingCategory = category;
    return effect;
}

AttachedEffectPtr AttachedEffect::clone() const
{
    // The nested effects are shared pointers, so a change made to one of them through this copy
    // shows in the prototype and its other copies too.
    auto copy = std::make_shared<AttachedEffect>(*this);
    // The prototype's script fields stay with the prototype.
    copy->releaseLuaFieldsTable();
    copy->m_frame = 0;
    // A copied timer would still hold the prototype's start time, and an effect taken a minute
    // after registration would begin a minute into its animation.
    copy->m_timer.restart();
    copy->m_bounce.timer.restart();
    copy->m_pulse.timer.restart();
    copy->m_fade.timer.restart();
    if (!copy->m_texturePath.empty())
        copy->m_texture = g_textures.getTexture(copy->m_texturePath, copy->m_smooth);
    return copy;
}

// Records the path and smoothing for the next clone; a texture this effect already holds stays in
// place.
void AttachedEffect::setTexturePath(std::string path, bool smooth)
{
    m_texturePath = std::move(path);
    m_smooth = smooth;
}

ThingType* AttachedEffect::getThingType() const
{
    if (m_thingId == 0)
        return nullptr;
    return g_things.findThingType(m_thingId, m_thingCategory);
}

// The first source that applies decides: the image, the idle animator, the animator of an always
// animated type, then plain counting for creatures and effects. Other categories stay on phase 0.
// The call can change m_frame or restart m_timer.
int AttachedEffect::getCurrentAnimationPhase()
{
    if (m_texture) {
        if (m_texture->isAnimatedTexture())
            std::static_pointer_cast<AnimatedTexture>(m_texture)->get(m_frame, m_timer);
        return static_cast<int>(m_frame);
    }

    const ThingType* type = getThingType();
    if (!type)
        return 0;
    const float speed = m_speed / 100.f;
    if (Animator* animator = type->getIdleAnimator())
        return animator->getPhaseAt(m_timer, speed);
    if (type->isAnimateAlways()) {
        if (Animator* animator = type->getAnimator())
            return animator->getPhaseAt(m_timer, speed);
    }

    const int phases = type->getAnimationPhases();
    // Speed 0 freezes the counted animations on phase 0 and keeps the divisions by speed below
    // away from zero.
    if (phases <= 0 || m_speed == 0)
        return 0;
    if (m_thingCategory == ThingCategoryCreature) {
        if (!type->isAnimateAlways())
            return 0;
        // Four phases at speed 1 last 250 ms each; at 1600 ms the remainder of the 1000 ms cycle
        // is 600, which gives phase 2. The global clock keeps equal effects in step, whenever they
        // were created.
        const int per = std::max(1, static_cast<int>(std::round(1000.0 / phases / speed)));
        return static_cast<int>((g_clock.millis() % (static_cast<int64_t>(per) * phases)) / per);
    }
    if (m_thingCategory == ThingCategoryEffect) {
        const int ticks = std::max(1, static_cast<int>(g_gameConfig.getEffectTicksPerFrame() / speed));
        const int64_t elapsed = m_timer.ticksElapsed() / ticks;
        // With 5 phases, the call that finds elapsed at 4 or more restarts the timer but still
        // returns 4; the next cycle then counts from 0.
        if (elapsed >= phases - 1)
            m_timer.restart();
        return static_cast<int>(std::min<int64_t>(elapsed, phases - 1));
    }
    return 0;
}

// Overwrites all eight directions, so it has to come before setOnTopByDir or setDirOffset calls
// that set exceptions.
void AttachedEffect::setOnTop(bool onTop)
{
    for (auto& control : m_dirControl)
        control.onTop = onTop;
}

void AttachedEffect::setOffset(int x, int y)
{
    for (auto& control : m_dirControl)
        control.offset = Point(x, y);
}

void AttachedEffect::setOnTopByDir(uint8_t direction, bool onTop)
{
    // The mask keeps the index inside the eight entries: 8 wraps to 0, 9 to 1.
    m_dirControl[direction & 7].onTop = onTop;
}

void AttachedEffect::setDirOffset(uint8_t direction, int x, int y, bool onTop)
{
    auto& control = m_dirControl[direction & 7];
    control.onTop = onTop;
    control.offset = Point(x, y);
}

void AttachedEffect::setShader(const std::string& name)
{
    m_shader = g_shaders.getShader(name);
}

void AttachedEffect::setWave(Bounce& wave, uint8_t minHeight, uint8_t height, uint16_t speed)
{
    wave.minHeight = minHeight;
    wave.height = height;
    wave.speed = speed;
    wave.timer.restart();
}

void AttachedEffect::move(const Position& from, const Position& to)
{
    const int size = g_gameConfig.getSpriteSize();
    // From x 10 to x 11 with a sprite size of 32 gives an offset of (32, 0); a difference in z is
    // ignored.
    m_moveOffset = Point((to.x - from.x) * size, (to.y - from.y) * size);
    m_timer.restart();
}

AttachedEffectPtr AttachedEffectManager::getById(uint16_t id)
{
    const auto it = m_effects.find(id);
    if (it == m_effects.end()) {
        g_logger.error("AttachedEffectManager::getById({}): not found.", id);
        return nullptr;
    }
    const AttachedEffect& prototype = *it->second;
    // registerByThing stores its id unchecked, so the test happens at each lookup. Image
    // prototypes have id 0 and skip it.
    if (prototype.getThingId() != 0 && !g_things.isValidId(prototype.getThingId(), prototype.getThingCategory())) {
        g_logger.error("AttachedEffectManager::getById({}): invalid thing with id {}.", id, prototype.getThingId());
        return nullptr;
    }
    return prototype.clone();
}

AttachedEffectPtr AttachedEffectManager::registerByThing(uint16_t id, const std::string& name, uint16_t thingId, ThingCategory category)
{
    if (m_effects.contains(id)) {
        g_logger.error("AttachedEffectManager::registerByThing({}, {}): has already been registered.", id, name);
        return nullptr;
    }
    auto effect = std::make_shared<AttachedEffect>();
    effect->setId(id);
    effect->setName(name);
    effect->m_thingId = thingId;
    effect->m_thingCategory = category;
    m_effects.emplace(id, effect);
    // This is the stored prototype itself, so setters called on it shape later copies but not
    // those already handed out.
    return effect;
}

AttachedEffectPtr AttachedEffectManager::registerByImage(uint16_t id, const std::string& name, const std::string& path, bool smooth)
{
    if (m_effects.contains(id)) {
        g_logger.error("AttachedEffectManager::registerByImage({}, {}): has already been registered.", id, name);
        return nullptr;
    }
    const std::string file = g_resources.guessFilePath(g_resources.resolvePath(path), "png");
    // A missing image is refused here and nothing is stored, so the id stays free for another
    // attempt.
    if (!g_resources.fileExists(file)) {
        g_logger.error("AttachedEffectManager::registerByImage({}, {}): Texture({}) not found.", id, name, path);
        return nullptr;
    }
    auto effect = std::make_shared<AttachedEffect>();
    effect->setId(id);
    effect->setName(name);
    effect->setTexturePath(file, smooth);
    m_effects.emplace(id, effect);
    return effect;
}
