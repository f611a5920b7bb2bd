/*
 * Runs a magic effect from its appearance to its removal and picks the sprite phase and pattern to
 * show. The id has to be set before the position, and both before onAppear, which works out the
 * duration and starts the timer that waitFor and getAnimationPhase read. Timing comes from the
 * idle animator where one applies, otherwise from fixed ticks per phase.
 */
#include "world/effect.h"

#include <algorithm>

#include "app/graphicalapplication.h"
#include "assets/thingtype.h"
#include "assets/thingtypemanager.h"
#include "map/map.h"
#include "runtime/eventdispatcher.h"
#include "runtime/logger.h"
#include "session/game.h"
#include "session/gameconfig.h"

void Effect::setId(uint32_t id)
{
    const auto clientId = static_cast<uint16_t>(id);
    if (clientId != 0 && g_things.isValidId(clientId, ThingCategoryEffect))
        m_clientId = clientId;
}

ThingType* Effect::getThingType() const
{
    return g_things.findThingType(m_clientId, ThingCategoryEffect);
}

void Effect::setPosition(const Position& position, uint8_t stackPos)
{
    if (m_clientId == 0)
        return;
    Thing::setPosition(position, stackPos);
    const int nx = getNumPatternX();
    const int ny = getNumPatternY();
    // Guards the modulo below against a division by zero.
    if (nx == 0 || ny == 0) {
        g_logger.warning("Failed to send magic effect {}. No sprites declared.", m_clientId);
        return;
    }
    // Neighbouring tiles get neighbouring pattern cells: x 101 with 4 patterns gives cell 1.
    m_numPatternX = static_cast<uint8_t>(position.x % nx);
    m_numPatternY = static_cast<uint8_t>(position.y % ny);
}

int Effect::ticksPerFrame() const
{
    const int ticks = g_gameConfig.getEffectTicksPerFrame();
    return m_clientId == 33 ? ticks * 4 : ticks;
}

Animator* Effect::timingAnimator() const
{
    if (!g_game.getFeature(Zel::GameAnimatorPhases))
        return nullptr;
    return getIdleAnimator();
}

void Effect::onAppear()
{
    if (Animator* animator = timingAnimator()) {
        m_duration = animator->getTotalDuration();
        // These loop types mark the effect permanent, so no removal is scheduled below.
        if (animator->getLoopType() == -1 || animator->getLoopType() == 0)
            m_permanent = true;
    } else {
        // Also with game feature 59 when the type has no idle animator: such an effect would
        // otherwise never end.
        m_duration = static_cast<uint16_t>(ticksPerFrame() * getAnimationPhases());
    }
    m_timer.restart();

    if (m_permanent)
        return;
    const auto self = static_self_cast<Effect>();
    // The task shares ownership, so the effect lives at least until its removal has run.
    g_dispatcher.scheduleEvent([self] { g_map.removeThing(self); }, m_duration)->setReach(Event::Reach::World);
}

// The threshold is about a third of the animation: 9 phases of 100 ms give 300. Up to that age the
// other effect counts as the same burst.
bool Effect::waitFor(const EffectPtr& other)
{
    const int64_t elapsed = other->m_timer.ticksElapsed();

    int base = g_gameConfig.getEffectTicksPerFrame();
    if (const Animator* animator = getIdleAnimator())
        base = animator->getMinDuration();
    int k = static_cast<uint8_t>(getAnimationPhases() / 3);
    if (k <= 1)
        k = 1;
    const auto threshold = static_cast<uint16_t>(base * k);
    if (elapsed <= threshold)
        return false;

    const bool criticalFps = g_app.isOptimized() && g_app.getFps() <= g_app.getMaxFps() && g_app.getFps() < 58;
    const float divisor = criticalFps || g_app.isForcedEffectOptimization() ? 1.5f : 3.0f;
    // For a duration of 900 at age 400, divisor 3 gives 300 - 400, clamped to 0; divisor 1.5 gives
    // 600 - 400, a wait of 200 ms.
    const int64_t wait = static_cast<int64_t>(other->m_duration / divisor) - elapsed;
    m_waitTime = static_cast<uint16_t>(std::max<int64_t>(0, wait));
    return true;
}

int Effect::getAnimationPhase()
{
    if (!m_animate)
        return 0;
    if (Animator* animator = timingAnimator()) {
        // The animator restarts the timer to play the animation again; the wait, once over, must not come back
        // with it and hide the effect at every new round.
        if (!isWaiting())
            m_waitTime = 0;
        return animator->getPhaseAt(m_timer, 1.0f);
    }
    const int phases = getAnimationPhases();
    if (phases <= 0)
        return -1;
    const int ticks = ticksPerFrame();
    if (ticks <= 0)
        return phases - 1;
    // The last phase is held until the removal task runs.
    return static_cast<int>(std::min<int64_t>(m_timer.ticksElapsed() / ticks, phases - 1));
}

Point Effect::getDrawPatterns() const
{
    const int nx = getNumPatternX();
    const int ny = getNumPatternY();
    if (nx <= 0 || ny <= 0)
        return {};
    const Position& central = g_map.getCentralPosition();
    const int dx = m_position.x - central.x;
    const int dy = m_position.y - central.y;
    if (g_game.getFeature(Zel::GameSignedEffectPatterns)) {
        // The remainder takes the sign of dx, so it is shifted into range: -1 with 4 patterns
        // becomes 3.
        int x = dx % nx;
        int y = dy % ny;
        if (x < 0)
            x += nx;
        if (y < 0)
            y += ny;
        return { x, y };
    }
    // The unsigned remainder differs from the signed branch for negative offsets when the count is
    // no power of two: -1 with 3 patterns gives 0, not 2.
    const int y = static_cast<int>(static_cast<uint32_t>(dy) % static_cast<uint32_t>(ny));
    // Columns run backwards: with 2 patterns an even dx gives 1 and an odd one 0.
    int x = 1 - nx - static_cast<int>(static_cast<uint32_t>(dx) % static_cast<uint32_t>(nx));
    if (x < 0)
        x += nx;
    // Patterns wider than two would go negative here: wrap them into range.
    if (nx > 2)
        x = ((x % nx) + nx) % nx;
    return { x, y };
}
