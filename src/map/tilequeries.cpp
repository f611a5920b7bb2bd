/*
 * Answers questions about the things on a tile and keeps its text and countdown. The pickers and
 * most tests walk m_things and depend on its order: the ground at the front and common items
 * topmost first. Whether higher floors cover the tile is asked of the map and remembered in two
 * bit masks, which the two cover tests share and one of them can reset. Setting a text or
 * countdown also joins the tile to the foreground tiles through registerForeground(), and
 * drawTexts() later shows what is stored here.
 */
#include <algorithm>
#include <cstdlib>

#include "assets/thingtype.h"
#include "map/map.h"
#include "map/tile.h"
#include "runtime/clock.h"
#include "runtime/logger.h"
#include "session/game.h"
#include "session/gameconfig.h"
#include "session/localplayer.h"
#include "world/creature.h"
#include "world/item.h"
#include "world/statictext.h"

// ---------------------------------------------------------------- pickers

ThingPtr Tile::getTopThing() const
{
    if (m_things.empty())
        return nullptr;
    // As the topmost common item is stored first, the first match is the top one. Without any, the
    // thing at the back is taken.
    for (const auto& thing : m_things) {
        if (thing->isCommon())
            return thing;
    }
    return m_things.back();
}

ThingPtr Tile::getTopLookThing() const
{
    if (m_things.empty())
        return nullptr;
    for (const auto& thing : m_things) {
        if (!thing->isIgnoreLook() && !thing->isGround() && !thing->isGroundBorder() && !thing->isOnBottom() && !thing->isOnTop())
            return thing;
    }
    return m_things.front();
}

ThingPtr Tile::getTopUseThing() const
{
    if (m_things.empty())
        return nullptr;
    for (const auto& thing : m_things) {
        if (thing->isForceUse())
            return thing;
        if (thing->isGround() || thing->isGroundBorder() || thing->isOnBottom() || thing->isOnTop() || thing->isCreature() ||
            thing->isSplash())
            continue;
        return thing;
    }
    // Nothing ordinary was found, so the last thing that is neither splash nor creature is taken.
    // The list isn't empty here, so size() - 1 can't wrap; index 0 is left to the final return.
    for (size_t i = m_things.size() - 1; i >= 1; --i) {
        const ThingPtr& thing = m_things[i];
        if (!thing->isSplash() && !thing->isCreature())
            return thing;
    }
    return m_things.front();
}

CreaturePtr Tile::getTopCreature(bool checkAround) const
{
    if (!hasCreatures())
        return nullptr;

    CreaturePtr localPlayer;
    for (const auto& thing : m_things) {
        if (!thing->isCreature())
            continue;
        // Another creature wins over the local player, which is remembered as second choice.
        // Walking creatures come third, the last one in their list being taken.
        if (!thing->isLocalPlayer())
            return std::static_pointer_cast<Creature>(thing);
        if (!localPlayer)
            localPlayer = std::static_pointer_cast<Creature>(thing);
    }
    if (localPlayer)
        return localPlayer;
    if (!m_walkingCreatures.empty())
        return m_walkingCreatures.back();
    if (!checkAround)
        return nullptr;

    // Finds a creature listed on a neighbouring tile that is still leaving this one, with less
    // than three quarters of its step done: progress 0.5 counts, 0.75 doesn't.
    static constexpr int Around[8][2] = { { -1, -1 }, { -1, 0 }, { -1, 1 }, { 0, -1 }, { 0, 1 }, { 1, -1 }, { 1, 0 }, { 1, 1 } };
    for (const auto& [dx, dy] : Around) {
        const TilePtr& tile = g_map.getTile(m_position.translated(dx, dy));
        if (!tile)
            continue;
        for (const auto& creature : tile->getCreatures()) {
            if (creature->isWalking() && creature->getLastStepFromPosition() == m_position && creature->getStepProgress() < 0.75f)
                return creature;
        }
    }
    return nullptr;
}

ThingPtr Tile::getTopMoveThing() const
{
    if (m_things.empty())
        return nullptr;
    for (size_t i = 0; i < m_things.size(); ++i) {
        const ThingPtr& thing = m_things[i];
        if (!thing->isCommon())
            continue;
        // If the top item can't be moved, the thing before it in the list is given: a ground
        // followed by a fixed item yields the ground.
        if (!thing->isMoveable() && i > 0)
            return m_things[i - 1];
        return thing;
    }
    for (const auto& thing : m_things) {
        if (thing->isCreature())
            return thing;
    }
    return m_things.front();
}

ThingPtr Tile::getTopMultiUseThing() const
{
    if (m_things.empty())
        return nullptr;
    if (CreaturePtr creature = getTopCreature(false))
        return creature;
    for (const auto& thing : m_things) {
        if (thing->isForceUse())
            return thing;
    }
    for (size_t i = 0; i < m_things.size(); ++i) {
        const ThingPtr& thing = m_things[i];
        if (thing->isGround() || thing->isGroundBorder() || thing->isOnBottom() || thing->isOnTop())
            continue;
        // A splash gives way to the thing before it, so a ground with just a splash on it yields
        // the ground.
        if (thing->isSplash() && i > 0)
            return m_things[i - 1];
        return thing;
    }
    for (const auto& thing : m_things) {
        if (!thing->isGround() && !thing->isOnTop())
            return thing;
    }
    return m_things.front();
}

ItemPtr Tile::getGround() const
{
    if (m_things.empty())
        return nullptr;
    const ThingPtr& bottom = m_things.front();
    // Only the front is looked at, so a ground has to be stored first. The isItem() test is what
    // makes the cast valid.
    if (bottom->isGround() && bottom->isItem())
        return std::static_pointer_cast<Item>(bottom);
    return nullptr;
}

// ---------------------------------------------------------------- questions

bool Tile::hasGround() const
{
    const ItemPtr ground = getGround();
    return (ground && ground->isSingleGround()) || hasFlag(HasGroundBorder);
}

bool Tile::hasTopGround(bool ignoreBorder) const
{
    const ItemPtr ground = getGround();
    if (ground && ground->isTopGround())
        return true;
    return !ignoreBorder && hasFlag(HasTopGroundBorder);
}

bool Tile::hasFloorChange() const
{
    return std::any_of(m_things.begin(), m_things.end(), [](const ThingPtr& thing) { return thing->hasFloorChange(); });
}

int Tile::getGroundSpeed() const
{
    const ItemPtr ground = getGround();
    // A tile without ground counts as speed 100, while a ground without a type gives 0.
    if (!ground)
        return 100;
    const ThingType* type = ground->getThingType();
    return type ? type->getGroundSpeed() : 0;
}

uint8_t Tile::getMinimapColorByte() const
{
    // Walks from the back, so the last non-common thing with a colour decides. 255 is returned
    // when none has one.
    for (auto it = m_things.rbegin(); it != m_things.rend(); ++it) {
        const ThingPtr& thing = *it;
        if (thing->isCreature() || thing->isCommon())
            continue;
        if (const int color = thing->getMinimapColor(); color != 0)
            return static_cast<uint8_t>(color);
    }
    return 255;
}

bool Tile::isWalkable(bool ignoreCreatures) const
{
    if (hasFlag(NotWalkable) || !getGround())
        return false;
    if (ignoreCreatures)
        return true;
    for (const auto& thing : m_things) {
        if (!thing->isCreature())
            continue;
        // A creature blocks when it is both impassable and visible. hasBlockingCreature() also
        // counts unseen ones but leaves out the local player.
        const auto& creature = static_cast<const Creature&>(*thing);
        if (!creature.isPassable() && creature.canBeSeen())
            return false;
    }
    return true;
}

bool Tile::isFullyOpaque() const
{
    return isFullGround() || std::any_of(m_things.begin(), m_things.end(), [](const ThingPtr& thing) { return thing->isOpaque(); });
}

bool Tile::isClickable() const
{
    bool ground = false;
    bool onBottom = false;
    bool ignoreLook = false;
    // The flags add up, so order counts. A plain ground followed by an ignore-look thing is
    // clickable, as the loop returns at the ground; an ignore-look ground at the front makes the
    // tile unclickable.
    for (const auto& thing : m_things) {
        if (thing->isGround())
            ground = true;
        if (thing->isOnBottom())
            onBottom = true;
        if (thing->isIgnoreLook())
            ignoreLook = true;
        if ((ground || onBottom) && !ignoreLook)
            return true;
    }
    return false;
}

bool Tile::hasBlockingCreature() const
{
    for (const auto& thing : m_things) {
        if (!thing->isCreature() || thing->isLocalPlayer())
            continue;
        if (!static_cast<const Creature&>(*thing).isPassable())
            return true;
    }
    return false;
}

bool Tile::limitsFloorsView(bool isFreeView) const
{
    // Ends at the first common item, so what follows isn't considered. A ground limits the view in
    // both modes, a bottom thing outside free view just when it blocks projectiles.
    for (const auto& thing : m_things) {
        if (thing->isCommon())
            return false;
        if (thing->isDontHide())
            continue;
        if (thing->isGround())
            return true;
        if (thing->isOnBottom() && (isFreeView || thing->blockProjectile()))
            return true;
    }
    return false;
}

// The answer is cached per first floor in a 32-bit mask, one bit for "asked" and one for the
// result. With a map maximum of 15 and first floor 7 these are bits 7 and 22.
bool Tile::isCovered(int8_t firstFloor)
{
    if (m_position.z == 0 || m_position.z == firstFloor)
        return false;
    const int answerBit = g_gameConfig.getMapMaxZ() + firstFloor;
    // Such a floor has no valid bit to shift to, so the map is asked on each call.
    if (firstFloor < 0 || answerBit >= 32) {
        bool loading = false;
        return g_map.isCovered(m_position, loading, static_cast<uint8_t>(firstFloor)) && !loading;
    }

    const uint32_t known = 1u << firstFloor;
    const uint32_t answer = 1u << answerBit;
    if (m_isCoveredCache & known)
        return (m_isCoveredCache & answer) != 0;

    m_isCoveredCache |= known;
    bool loading = false;
    if (g_map.isCovered(m_position, loading, static_cast<uint8_t>(firstFloor)))
        m_isCoveredCache |= answer;
    // An answer found while loading isn't final, so both bits are cleared and the next call asks
    // the map again.
    if (loading) {
        m_isCoveredCache &= ~(known | answer);
        return false;
    }
    return (m_isCoveredCache & answer) != 0;
}

bool Tile::isCompletelyCovered(uint8_t firstFloor, bool resetCache)
{
    if (m_position.z == 0 || m_position.z == firstFloor)
        return false;
    // The answers of isCovered() go too, because this method writes into that mask as well.
    if (resetCache) {
        m_isCompletelyCoveredCache = 0;
        m_isCoveredCache = 0;
    }
    // Tested before the cache, so a tile with a creature or light is reported as not covered
    // whatever answer was stored.
    if (hasFlag(HasCreature) || hasFlag(HasLight) || !m_walkingCreatures.empty())
        return false;

    const int answerBit = g_gameConfig.getMapMaxZ() + firstFloor;
    if (answerBit >= 32) {
        bool loading = false;
        return g_map.isCompletelyCovered(m_position, loading, firstFloor) && !loading;
    }

    const uint32_t known = 1u << firstFloor;
    const uint32_t answer = 1u << answerBit;
    if (m_isCompletelyCoveredCache & known)
        return (m_isCompletelyCoveredCache & answer) != 0;

    m_isCompletelyCoveredCache |= known;
    bool loading = false;
    // Complete cover implies cover, so isCovered() gets its answer here without asking the map.
    if (g_map.isCompletelyCovered(m_position, loading, firstFloor)) {
        m_isCompletelyCoveredCache |= answer;
        m_isCoveredCache |= known | answer;
    }
    if (loading) {
        m_isCompletelyCoveredCache &= ~answer;
        m_isCoveredCache &= ~(known | answer);
        return false;
    }
    return (m_isCompletelyCoveredCache & answer) != 0;
}

bool Tile::canShoot(int distance) const
{
    const LocalPlayerPtr& player = g_game.getLocalPlayer();
    if (!player)
        return false;
    // From where the player will stand once its pending steps are done.
    const Position from = player->getPosition();
    // The larger axis distance counts: 3 across and 5 down is 5, too far for a distance of 4. A
    // distance below 1 sets no limit.
    if (distance >= 1 && std::max(std::abs(from.x - m_position.x), std::abs(from.y - m_position.y)) > distance)
        return false;
    return g_map.isSightClear(from, m_position);
}

bool Tile::isLoading() const
{
    return std::any_of(m_things.begin(), m_things.end(), [](const ThingPtr& thing) { return thing->isLoading(); });
}

// ---------------------------------------------------------------- text, countdown and fill

// The tile joins the foreground tiles, where its texts are drawn, when it gets its first text or countdown.
// It joins again when clean() took it out meanwhile: clean() keeps the texts, which would otherwise never be
// drawn again, however often a script set them.
void Tile::setText(const std::string& text, const Color& color)
{
    // Has to come before the text is created, as a missing m_text is what marks the first call.
    if (!m_text || m_leftForeground)
        registerForeground(true);
    if (!m_text)
        m_text = std::make_shared<StaticText>();
    m_text->setText(text);
    m_text->setColor(color);
}

std::string Tile::getText() const
{
    return m_text ? m_text->getText() : std::string();
}

void Tile::setTimer(int milliseconds, const Color& color)
{
    // 300000 itself is accepted. Above it a countdown already running is left as it was.
    if (milliseconds > 300000) {
        g_logger.warning("Max tile timer value is 300000 (300s)!");
        return;
    }
    if (!m_timerText || m_leftForeground)
        registerForeground(true);
    // The moment of expiry is stored, not the time left; drawTexts() writes the string at each
    // draw until then.
    m_timerEnd = g_clock.millis() + milliseconds;
    if (!m_timerText)
        m_timerText = std::make_shared<StaticText>();
    m_timerText->setColor(color);
}

int Tile::getTimer() const
{
    if (!m_timerText)
        return 0;
    return std::max(0, static_cast<int32_t>(m_timerEnd - g_clock.millis()));
}
