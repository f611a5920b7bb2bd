/*
 * Moves a creature smoothly from one tile to the next, swings its feet and plays its jump. walk
 * records the step and starts nextWalkUpdate, which runs updateWalk and queues itself again until
 * the sprite has covered a tile and terminateWalk clears the step. An update turns elapsed time
 * into walked pixels, those into a draw offset, and the offset into the tile that carries the
 * creature, so the order matters. getStepDuration fills m_stepCache, which the progress and
 * elevation getters read without refreshing it. Static walking borrows m_walkUpdateEvent for a
 * foot cycle on the spot, while a jump runs on its own timer.
 */
#include <algorithm>
#include <cmath>

#include "assets/thingtype.h"
#include "map/map.h"
#include "map/tile.h"
#include "runtime/clock.h"
#include "runtime/eventdispatcher.h"
#include "session/game.h"
#include "session/gameconfig.h"
#include "session/localplayer.h"
#include "world/creature.h"

namespace {
bool isDiagonal(Zel::Direction direction)
{
    // Relies on the enum order: the diagonals are 4 to 7, so InvalidDirection (8) counts as
    // straight.
    return direction >= Zel::NorthEast && direction <= Zel::NorthWest;
}

// Rounds to nearest, halves away from zero.
int roundAway(double value)
{
    return static_cast<int>(std::round(value));
}
}

void Creature::walk(const Position& oldPos, const Position& newPos)
{
    // A move onto the same tile has no direction and must not restart the timer of a running step.
    if (oldPos == newPos)
        return;

    const Zel::Direction direction = Position::getDirectionFromPositions(oldPos, newPos);
    m_lastStepDirection = direction;
    m_lastStepFromPosition = oldPos;
    m_lastStepToPosition = newPos;
    setDirection(direction);

    m_walking = true;
    m_walkTimer.restart();
    m_walkedPixels = 0;
    // A turn still pending from the previous step would otherwise replace the new direction when
    // this step ends.
    m_turnDirection = Zel::InvalidDirection;
    // The feet keep moving from one step into the next.
    if (m_walkFinishEvent) {
        m_walkFinishEvent->cancel();
        m_walkFinishEvent = nullptr;
    }
    nextWalkUpdate();
}

// Ends the step at once, with the offset at zero. A standing creature is left alone, so no extra
// finish event is queued for it.
void Creature::stopWalk()
{
    if (m_walking)
        terminateWalk();
}

// One beat of the walk loop. Cancelling the pending event first keeps a single chain of updates
// alive, even when walk starts a new step in the middle of an old one.
void Creature::nextWalkUpdate()
{
    if (m_walkUpdateEvent) {
        m_walkUpdateEvent->cancel();
        m_walkUpdateEvent = nullptr;
    }

    updateWalk();
    onWalking();
    // updateWalk may just have ended the step through terminateWalk; queuing again would keep a
    // standing creature updating.
    if (!m_walking)
        return;

    // The queued task holds the creature, so a creature that nobody else holds still ends its
    // step; terminateWalk cancels the task, which releases it.
    auto action = [creature = self()] {
        // The handle is dropped before the next update, which would otherwise cancel the very
        // event that is running.
        creature->m_walkUpdateEvent = nullptr;
        creature->nextWalkUpdate();
    };
    // A followed creature moves the camera every frame; the others every walk tick.
    if (m_cameraFollowing)
        m_walkUpdateEvent = g_dispatcher.addEvent(std::move(action));
    else
        m_walkUpdateEvent = g_dispatcher.scheduleEvent(std::move(action), m_stepCache.walkTick);
    m_walkUpdateEvent->setReach(Event::Reach::World);
}

void Creature::updateWalk()
{
    const int spriteSize = g_gameConfig.getSpriteSize();
    // The straight duration is used even on diagonals, so a sprite whose diagonal takes longer
    // covers its tile before the full step time is over.
    const uint16_t duration = getStepDuration(true);
    int walked = spriteSize;
    if (duration > 0) {
        const float perPixel = static_cast<float>(duration) / static_cast<float>(spriteSize);
        // With 32 pixels and a step of 400 ms a pixel takes 12.5 ms, so 100 ms gives 8 pixels. A
        // duration of 0 skips this and covers the tile at once.
        walked = std::min(spriteSize, static_cast<int>(static_cast<float>(m_walkTimer.ticksElapsed()) / perPixel));
    }
    // Taking the larger value keeps the sprite from sliding back when the step duration grows in
    // the middle of a step.
    m_walkedPixels = static_cast<uint8_t>(std::max<int>(m_walkedPixels, walked));

    const Point oldOffset = m_walkOffset;
    updateWalkAnimation();

    const int w = m_walkedPixels;
    const int s = spriteSize;
    // The offset is relative to the destination tile: it starts a whole tile back and shrinks to
    // zero. Going north with 8 of 32 pixels walked it is (0, 24), still 24 pixels south of the
    // goal.
    switch (m_direction) {
        case Zel::North: m_walkOffset = Point(0, s - w); break;
        case Zel::East: m_walkOffset = Point(w - s, 0); break;
        case Zel::South: m_walkOffset = Point(0, w - s); break;
        case Zel::West: m_walkOffset = Point(s - w, 0); break;
        case Zel::NorthEast: m_walkOffset = Point(w - s, s - w); break;
        case Zel::SouthEast: m_walkOffset = Point(w - s, w - s); break;
        case Zel::SouthWest: m_walkOffset = Point(s - w, w - s); break;
        case Zel::NorthWest: m_walkOffset = Point(s - w, s - w); break;
        default: m_walkOffset = Point(0, 0); break;
    }

    updateWalkingTile();

    if (m_cameraFollowing && oldOffset != m_walkOffset)
        g_map.notificateCameraMove(m_walkOffset);

    // Must stay last, because terminateWalk clears the pixels, the offset and the walking tile
    // that the lines above have just used.
    if (m_walkedPixels == spriteSize)
        terminateWalk();
}

// Returns the milliseconds for one step and refreshes m_stepCache on the way. Without a direction
// it measures the ground of the last step's destination, otherwise that of the neighbouring tile.
// A speed of 0 returns 0 and leaves the cache as it was.
uint16_t Creature::getStepDuration(bool ignoreDiagonal, Zel::Direction direction)
{
    if (m_speed == 0)
        return 0;

    Position tilePosition = direction == Zel::InvalidDirection ? m_lastStepToPosition : getPosition().translatedBy(direction);
    if (!tilePosition.isValid())
        tilePosition = getPosition();
    const TilePtr& tile = g_map.getTile(tilePosition);
    int groundSpeed = tile ? tile->getGroundSpeed() : 0;
    // A missing tile or one without a ground speed counts as 150, so the duration does not drop to
    // zero because of the ground.
    if (groundSpeed == 0)
        groundSpeed = 150;

    // The cache is keyed by m_speed and ground speed alone; a change in any other input does not
    // by itself cause a new calculation.
    if (m_speed != m_stepCache.speed || groundSpeed != m_stepCache.groundSpeed) {
        const uint32_t speed = hasSpeedFormula() ? m_formulaSpeed : m_speed;
        // A formula speed still 0 gives a step of 0 instead of a division by zero.
        uint32_t duration = speed > 0 ? static_cast<uint32_t>(groundSpeed) * 1000 / speed : 0;
        const bool newFormula = g_gameConfig.isForcingNewWalkingFormula();
        const uint32_t beat = g_game.getServerBeat();
        if ((newFormula || g_game.getClientVersion() >= 860) && beat > 0)
            duration = (duration + beat - 1) / beat * beat;

        double factor = 2.0;
        if (g_game.getClientVersion() > 810 || newFormula)
            factor = isPlayer() ? g_gameConfig.getPlayerDiagonalWalkSpeed() : g_gameConfig.getCreatureDiagonalWalkSpeed();

        m_stepCache.speed = m_speed;
        m_stepCache.groundSpeed = static_cast<uint16_t>(groundSpeed);
        // Durations past 16 bits saturate, as the result below does.
        m_stepCache.duration = static_cast<uint16_t>(std::min<uint32_t>(duration, UINT16_MAX));
        // One tick is about the time of one pixel, but at most 16 ms: 700 ms over 32 pixels would
        // be 21 and becomes 16.
        m_stepCache.walkTick = static_cast<uint16_t>(std::min<uint32_t>(duration / g_gameConfig.getSpriteSize(), 16));
        const double diagonal = factor * duration;
        m_stepCache.diagonalDuration = diagonal >= UINT16_MAX ? UINT16_MAX : diagonal > 0 ? static_cast<uint16_t>(diagonal) : 0;
    }

    uint32_t duration = ignoreDiagonal || !isDiagonal(m_lastStepDirection) ? m_stepCache.duration : m_stepCache.diagonalDuration;
    // A followed local player walks a little slower the more steps it has predicted ahead of the server.
    if (m_cameraFollowing && isLocalPlayer())
        duration += std::max<size_t>(1, static_cast<const LocalPlayer*>(this)->getPreWalkCount()) * 10;
    return static_cast<uint16_t>(std::min<uint32_t>(duration, UINT16_MAX));
}

// Share of the straight step duration that has passed. It is not clamped, so it exceeds 1 once the
// time has run over; an empty cache counts as a finished step.
float Creature::getStepProgress() const
{
    if (m_stepCache.duration == 0)
        return 1.0f;
    return static_cast<float>(m_walkTimer.ticksElapsed()) / m_stepCache.duration;
}

// Unlike getStepProgress this takes the diagonal duration on diagonals. The result turns negative
// once the step has overrun.
float Creature::getStepTicksLeft() const
{
    const uint16_t duration = isDiagonal(m_lastStepDirection) ? m_stepCache.diagonalDuration : m_stepCache.duration;
    return static_cast<float>(duration) - static_cast<float>(m_walkTimer.ticksElapsed());
}

// Hands the creature to the tile its sprite currently covers, so that this tile lists it as
// walking. m_walkingTile and that tile's list have to change together.
void Creature::updateWalkingTile()
{
    int dx = 0;
    int dy = 0;
    if (!g_game.getFeature(Zel::GameSignedDisplacement)) {
        dx = getDisplacementX();
        dy = getDisplacementY();
    }
    const int s = g_gameConfig.getSpriteSize();
    // Places the sprite's bottom right pixel in a grid of three by three tiles, the centre one
    // being m_position. With 32 pixels and no displacement, offset 0 gives 63, the last pixel of
    // the centre tile; offset -32 gives 31, the tile to the west.
    const int px = m_walkOffset.x - dx - 1 + 2 * s;
    const int py = m_walkOffset.y - dy - 1 + 2 * s;

    TilePtr newTile;
    for (int i = -1; i <= 1 && !newTile; ++i) {
        for (int j = -1; j <= 1; ++j) {
            if ((i + 1) * s <= px && px <= (i + 2) * s - 1 && (j + 1) * s <= py && py <= (j + 2) * s - 1) {
                newTile = g_map.getOrCreateTile(m_position.translated(i, j));
                break;
            }
        }
    }

    // In the first half of a south-east step the old tile keeps the creature, because the corner
    // pixel alone would move it to the new tile after one pixel. North-west keeps the current
    // walking tile, or takes that of m_position.
    if (m_walkedPixels < s / 2) {
        if (m_direction == Zel::SouthEast)
            newTile = g_map.getTile(m_position.translated(-1, -1));
        else if (m_direction == Zel::NorthWest)
            newTile = m_walkingTile ? m_walkingTile : g_map.getTile(m_position);
    }

    if (newTile == m_walkingTile)
        return;
    const auto creature = self();
    if (m_walkingTile)
        m_walkingTile->removeWalkingCreature(creature);
    if (newTile) {
        newTile->addWalkingCreature(creature);
        if (m_cameraFollowing)
            g_map.notificateTileUpdate(newTile->getPosition(), creature, Zel::OperationClean);
    }
    m_walkingTile = newTile;
}

// Clears the step's state. The feet are not reset here but one server beat later; if walk is
// called before that, it cancels the reset and the stride carries on.
void Creature::terminateWalk()
{
    if (m_walkUpdateEvent) {
        m_walkUpdateEvent->cancel();
        m_walkUpdateEvent = nullptr;
    }
    // A turn held back during the step takes effect now.
    if (m_turnDirection != Zel::InvalidDirection) {
        setDirection(m_turnDirection);
        m_turnDirection = Zel::InvalidDirection;
    }
    if (m_walkingTile) {
        m_walkingTile->removeWalkingCreature(self());
        m_walkingTile = nullptr;
    }
    m_walkedPixels = 0;
    m_walkOffset = Point(0, 0);
    m_walking = false;

    m_walkFinishEvent = g_dispatcher.scheduleEvent(
        [creature = self()] {
            creature->m_walkAnimationPhase = 0;
            creature->m_walkFinishEvent = nullptr;
        },
        g_game.getServerBeat());
    m_walkFinishEvent->setReach(Event::Reach::World);
}

void Creature::resetWalkAnimationPhase()
{
    m_walkAnimationPhase = 0;
}

// Advances the foot phase when its interval has passed. m_footTimer is separate from the step
// timer, so the rhythm carries over from one step to the next.
void Creature::updateWalkAnimation()
{
    if (m_outfit.getCategory() != ThingCategoryCreature)
        return;

    int phases = 0;
    if (const ThingType* mount = getMountThingType())
        phases = mount->getAnimationPhases();
    else
        phases = getAnimationPhases();
    const bool animatorPhases = g_game.getFeature(Zel::GameAnimatorPhases);
    // Without game feature 59 the first of three or more phases is the standing one.
    const int count = !animatorPhases && phases > 2 ? phases - 1 : phases;
    if (count == 0)
        return;

    // The sprite has arrived but the step time is still running, as on a slow diagonal: it stands
    // instead of treading on the spot.
    if (m_walkTimer.ticksElapsed() < getStepDuration() && m_walkedPixels == g_gameConfig.getSpriteSize()) {
        m_walkAnimationPhase = 0;
        return;
    }

    const int maximum = count > 2 ? 80 : 205;
    int minimum = 20;
    int divisor = count;
    if (count >= 3 && animatorPhases) {
        minimum = 30;
        divisor = static_cast<int>(count / 1.5);
    }
    const int stepTime = m_staticWalkSpeed != 0 ? m_staticWalkSpeed
                         : isDiagonal(m_lastStepDirection) ? m_stepCache.diagonalDuration
                                                           : m_stepCache.duration;
    // With feature 59 and 8 phases the divisor is 5: a 300 ms step gives 60 ms per phase, while
    // 700 ms gives 140 and is cut to 80.
    int interval = stepTime / std::max(divisor, 1);
    interval = interval < minimum ? minimum : std::min(interval, maximum);

    if (m_footTimer.ticksElapsed() >= interval) {
        // Phases run from 1 to count and wrap to 1; 0 is kept for standing.
        m_walkAnimationPhase = m_walkAnimationPhase == count ? 1 : static_cast<uint8_t>(m_walkAnimationPhase + 1);
        m_footTimer.restart();
    }
}

int Creature::getCurrentAnimationPhase(bool mount) const
{
    if (!m_animate)
        return 0;
    const ThingType* type = mount ? getMountThingType() : getThingType();
    if (!type)
        return 0;

    if (Animator* idle = type->getIdleAnimator()) {
        // Walking phases follow the idle ones: with 4 idle phases, walk phase 1 becomes 4.
        if (m_walkAnimationPhase != 0)
            return m_walkAnimationPhase + idle->getAnimationPhases() - 1;
        return idle->getPhase();
    }
    if (type->isAnimateAlways()) {
        const int idlePhases = type->getIdleAnimationPhases();
        if (Animator* moving = type->getAnimator())
            return moving->getPhase() + idlePhases;
        const int phases = std::max(type->getAnimationPhases(), 0);
        // One phase shows the same at every time.
        if (phases <= 1)
            return idlePhases;
        // Spreads the phases over about a second of the shared clock: 3 phases last 333 ms each,
        // so 700 ms into the round shows phase 2.
        const int per = std::max(1, roundAway(1000.0 / phases));
        return static_cast<int>((g_clock.millis() % (static_cast<int64_t>(per) * phases)) / per) + idlePhases;
    }
    return isDisabledWalkAnimation() ? 0 : m_walkAnimationPhase;
}

// Blocks are counted, so nested callers each have to lift their own; a surplus enable is ignored.
void Creature::setDisableWalkAnimation(bool disable)
{
    if (disable)
        ++m_walkAnimationBlocks;
    else if (m_walkAnimationBlocks > 0)
        --m_walkAnimationBlocks;
}

// Treads on the spot with speed as the step time in milliseconds; 0 stops the cycle and stands
// still. The cycle sits in m_walkUpdateEvent, so a real walk replaces it.
void Creature::setStaticWalking(uint16_t speed)
{
    if (!canDraw(Color::white))
        return;
    if (m_walkUpdateEvent) {
        m_walkUpdateEvent->cancel();
        m_walkUpdateEvent = nullptr;
    }
    m_staticWalkSpeed = speed;
    if (speed == 0) {
        m_walkAnimationPhase = 0;
        return;
    }

    const int period = std::min(speed / g_gameConfig.getSpriteSize(), 16);
    // The cycle holds a weak reference: it ends once nothing else holds the creature.
    const std::weak_ptr<Creature> weak = self();
    // The event is shared with its own action so that the action can cancel it after the creature
    // is gone.
    auto event = std::make_shared<ScheduledEventPtr>();
    *event = g_dispatcher.cycleEvent(
        [weak, event] {
            const auto creature = weak.lock();
            if (!creature) {
                if (*event)
                    (*event)->cancel();
                return;
            }
            creature->updateWalkAnimation();
        },
        std::max(period, 1));
    (*event)->setReach(Event::Reach::World);
    m_walkUpdateEvent = *event;
}

void Creature::jump(int height, int duration)
{
    if (m_jumpOffset != PointF(0, 0))
        return;
    m_jumpTimer.restart();
    m_jumpHeight = static_cast<float>(height);
    m_jumpDuration = static_cast<float>(duration);
    updateJump();
}

// Sets the lift from a parabola that is zero at the start and the end and reaches m_jumpHeight
// halfway. The queued task holds the creature until the jump is over.
void Creature::updateJump()
{
    const auto t = static_cast<float>(m_jumpTimer.ticksElapsed());
    // This also catches a duration of 0 before it is used as a divisor below.
    if (t >= m_jumpDuration) {
        m_jumpOffset = PointF(0, 0);
        return;
    }

    const float a = -4.0f * m_jumpHeight / (m_jumpDuration * m_jumpDuration);
    const float b = 4.0f * m_jumpHeight / m_jumpDuration;
    const float h = a * t * t + b * t;
    m_jumpOffset = PointF(h, h);
    if (m_cameraFollowing)
        g_map.notificateCameraMove(m_walkOffset);

    // The next update comes when the rounded lift changes by one pixel.
    const int r = roundAway(h);
    const int half = static_cast<int>(m_jumpDuration * 0.5f);
    const int now = static_cast<int>(t);
    int sigma = now < half ? 1 : now > half ? -1 : 0;
    // Solves the parabola for the time of a given lift; sign 1 takes the rising side, -1 the
    // falling one. For height 20 over 500 ms, lift 15 is reached at 125 and 375 ms. The clamp
    // covers lifts above the peak, which have no real root.
    const auto solve = [a, b](int lift, int sign) {
        const double root = std::sqrt(std::max(0.0, static_cast<double>(b) * b + 4.0 * a * lift));
        return roundAway((-b + sign * root) / (2.0 * a));
    };
    int next = solve(r + sigma, sigma);
    // Rounding can land on the current millisecond; aiming two pixels away avoids an update
    // without progress.
    if (next == now) {
        if (next < half)
            sigma = 1;
        else if (next > half)
            sigma = -1;
        next = solve(r + 2 * sigma, sigma);
    }

    const auto creature = self();
    g_dispatcher.scheduleEvent([creature] { creature->updateJump(); }, std::max(next - now, 0))->setReach(Event::Reach::World);
}

// With smooth elevation the height blends between the two tiles of the step: from 0 to 16 at half
// time gives 8. Otherwise it jumps when the walking tile changes.
uint8_t Creature::getDrawElevation() const
{
    if (!m_walkingTile) {
        const TilePtr& tile = g_map.getTile(m_position);
        return tile ? tile->getDrawElevation() : 0;
    }
    const uint8_t elevation = m_walkingTile->getDrawElevation();
    if (!g_game.getFeature(Zel::GameSmoothStepElevation))
        return elevation;

    const uint16_t duration = isDiagonal(m_lastStepDirection) ? m_stepCache.diagonalDuration : m_stepCache.duration;
    float fraction = duration > 0 ? static_cast<float>(m_walkTimer.ticksElapsed()) / duration : 1.0f;
    fraction = std::clamp(fraction, 0.0f, 1.0f);
    const TilePtr& from = g_map.getTile(m_lastStepFromPosition);
    const TilePtr& to = g_map.getTile(m_lastStepToPosition);
    if (!from || !to)
        return elevation;
    const int a = from->getDrawElevation();
    const int b = to->getDrawElevation();
    if (a == b)
        return elevation;
    return static_cast<uint8_t>(static_cast<int>(static_cast<float>(a) + fraction * static_cast<float>(b - a)));
}
