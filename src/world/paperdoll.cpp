/*
 * Implements the state and animation of paper dolls and the registry of their prototypes.
 * PaperdollManager::set stores a prototype with only its ids; the first successful getById looks
 * up its type and keeps it, so types may be loaded after registration. Wearers take a clone, which
 * can then be changed without touching the prototype's own values.
 */
#include "world/paperdoll.h"

#include <cmath>

#include "assets/thingtype.h"
#include "assets/thingtypemanager.h"
#include "render/shadermanager.h"
#include "runtime/clock.h"
#include "runtime/logger.h"
#include "world/outfit.h"

PaperdollManager g_paperdolls;

Paperdoll::Paperdoll()
{
    m_timer.restart();
}

// Speed, opacity, priority, colours, shader, ids and the mount flags keep their values.
void Paperdoll::reset()
{
    m_addons = 0;
    m_onlyAddon = false;
    m_canDrawOnUI = true;
    m_sizeFactor = 1.0f;
    m_dirControl.fill(DirControl{});
}

PaperdollPtr Paperdoll::clone() const
{
    // Copying does not run the default constructor, so the timer is not restarted here. The thing
    // type and shader are shared with the prototype.
    auto copy = std::make_shared<Paperdoll>(*this);
    // The prototype's script fields stay with the prototype.
    copy->releaseLuaFieldsTable();
    return copy;
}

// Tries the idle animator, then, for types that always animate, the general animator, and last a
// loop on the global clock. Without a type the phase is 0.
int Paperdoll::getCurrentAnimationPhase()
{
    if (!m_thingType)
        return 0;
    const float speed = m_speed / 100.f;
    if (Animator* animator = m_thingType->getIdleAnimator())
        return animator->getPhaseAt(m_timer, speed);
    if (!m_thingType->isAnimateAlways())
        return 0;
    if (Animator* animator = m_thingType->getAnimator())
        return animator->getPhaseAt(m_timer, speed);
    const int phases = m_thingType->getAnimationPhases();
    if (m_thingType->getCategory() != ThingCategoryCreature || phases <= 0 || m_speed == 0)
        return 0;
    // At speed 1, 8 phases last 125 ms each; at speed 2 they last 62.5, rounded to 63. The minimum
    // of 1 ms keeps the divisor below from being zero.
    const int per = std::max(1, static_cast<int>(std::round(1000.0 / phases / speed)));
    return static_cast<int>((g_clock.millis() % (static_cast<int64_t>(per) * phases)) / per);
}

void Paperdoll::setColorByOutfit(const Outfit& outfit)
{
    // Copies palette indexes, not resolved colours; later changes to the outfit are not followed.
    m_headColor = outfit.getHead();
    m_bodyColor = outfit.getBody();
    m_legsColor = outfit.getLegs();
    m_feetColor = outfit.getFeet();
}

void Paperdoll::setOnTop(bool onTop)
{
    for (auto& control : m_dirControl)
        control.onTop = onTop;
}

void Paperdoll::setOffset(int x, int y)
{
    for (size_t i = 0; i < 4; ++i)
        m_dirControl[i].offset = Point(x, y);
}

void Paperdoll::setMountOffset(int x, int y)
{
    for (size_t i = 4; i < 8; ++i)
        m_dirControl[i].offset = Point(x, y);
}

void Paperdoll::setDirOffset(uint8_t direction, int x, int y, bool onTop)
{
    auto& control = m_dirControl[direction & 3];
    control.offset = Point(x, y);
    control.onTop = onTop;
}

void Paperdoll::setMountDirOffset(uint8_t direction, int x, int y, bool onTop)
{
    auto& control = m_dirControl[4 + (direction & 3)];
    control.offset = Point(x, y);
    control.onTop = onTop;
}

void Paperdoll::setShader(const std::string& name)
{
    m_shader = g_shaders.getShader(name);
}

PaperdollPtr PaperdollManager::set(uint16_t id, uint16_t thingId)
{
    // A taken id keeps its first prototype, and the caller gets null.
    if (m_paperdolls.contains(id)) {
        g_logger.error("PaperdollManager::register({}, {}): has already been registered.", id, thingId);
        return nullptr;
    }
    auto paperdoll = std::make_shared<Paperdoll>();
    paperdoll->setId(id);
    paperdoll->setThingId(thingId);
    m_paperdolls.emplace(id, paperdoll);
    return paperdoll;
}

PaperdollPtr PaperdollManager::getById(uint16_t id)
{
    const auto it = m_paperdolls.find(id);
    if (it == m_paperdolls.end()) {
        g_logger.error("PaperdollManager::getById({}): not found.", id);
        return nullptr;
    }
    const PaperdollPtr& paperdoll = it->second;
    // Once resolved, the type is not looked up again, so a later setThingId alone does not change
    // what is drawn.
    if (!paperdoll->getThingType()) {
        const uint16_t thingId = paperdoll->getThingId();
        // Thing id 0 is no error: such a doll may be returned without a type.
        if (thingId != 0 && !g_things.isValidId(thingId, ThingCategoryCreature)) {
            g_logger.error("PaperdollManager::getById({}): invalid thing with id {}.", id, thingId);
            return nullptr;
        }
        if (g_things.isValidId(thingId, ThingCategoryCreature))
            paperdoll->setThingType(g_things.getThingType(thingId, ThingCategoryCreature));
    }
    return paperdoll;
}
