/*
 * Keeps an item's look and timed state up to date. The id selects a type in the global registry,
 * and updatePatterns turns that type plus the stored count or sub-type, the tile's hooks or the
 * position into three pattern indexes. setCount and position changes refresh the indexes; setId
 * and setCountOrSubType do not, so callers follow those with updatePatterns. A duration is held as
 * seconds while idle and as an end time on the global clock while decaying, and setDecaying
 * converts between the two.
 */
#include "world/item.h"

#include <array>

#include "assets/thingtype.h"
#include "assets/thingtypemanager.h"
#include "map/tile.h"
#include "runtime/clock.h"
#include "session/game.h"
#include "session/gameconfig.h"

namespace {
// Server fluid values 1..20 to their pattern index.
constexpr std::array<uint8_t, 21> FluidPatterns{ 0, 1, 7, 3, 3, 2, 4, 3, 5, 6, 7, 2, 5, 3, 5, 6, 3, 3, 8, 10, 9 };
}

ItemPtr Item::create(uint16_t id)
{
    auto item = std::make_shared<Item>();
    item->setId(id);
    return item;
}

ItemPtr Item::clone() const
{
    return std::make_shared<Item>(*this);
}

void Item::setId(uint32_t id)
{
    const auto clientId = static_cast<uint16_t>(id);
    m_clientId = g_things.isValidId(clientId, ThingCategoryItem) ? clientId : 0;
}

ThingType* Item::getThingType() const
{
    return g_things.findThingType(m_clientId, ThingCategoryItem);
}

void Item::setCount(int count)
{
    m_countOrSubType = static_cast<uint16_t>(count);
    updatePatterns();
}

int Item::getCount() const
{
    return isStackable() ? m_countOrSubType : 1;
}

int Item::getSubType() const
{
    if (isSplash() || isFluidContainer())
        return m_countOrSubType;
    return g_game.getClientVersion() < 863 ? 1 : 0;
}

void Item::setColor(const Color& color)
{
    if (m_color != color)
        m_color = color;
}

void Item::setDurationTime(uint32_t seconds)
{
    m_durationTime = seconds;
    // While decaying, the end time is what getDurationTime reads, so it has to move together with
    // the stored seconds.
    if (m_decaying)
        m_durationEnd = g_clock.millis() + static_cast<int64_t>(seconds) * 1000;
}

void Item::setDecaying(bool decaying)
{
    // Without this check, a repeated start would set the end time from the full stored seconds
    // again and so restart the countdown.
    if (m_decaying == decaying)
        return;
    m_decaying = decaying;
    const int64_t now = g_clock.millis();
    if (decaying) {
        m_durationEnd = now + static_cast<int64_t>(m_durationTime) * 1000;
    } else {
        // Rounds up, so stopping with 2300 ms left stores 3 seconds; an overdue end gives 0.
        // getDurationTime rounds down and would report 2 for the same moment.
        m_durationTime = static_cast<uint32_t>(std::max<int64_t>(0, (m_durationEnd - now + 999) / 1000));
        m_durationEnd = 0;
    }
}

uint32_t Item::getDurationTime() const
{
    if (!m_decaying)
        return m_durationTime;
    const int64_t now = g_clock.millis();
    return m_durationEnd > now ? static_cast<uint32_t>((m_durationEnd - now) / 1000) : 0;
}

void Item::updatePatterns()
{
    m_numPatternX = m_numPatternY = m_numPatternZ = 0;
    const ThingType* type = getThingType();
    if (!type)
        return;

    const int nx = type->getNumPatternX();
    const int ny = type->getNumPatternY();
    const int nz = type->getNumPatternZ();

    // Only a 4 x 2 grid holds the count steps; stackables with another layout fall through to the
    // cases below.
    if (type->isStackable() && nx == 4 && ny == 2) {
        const int count = m_countOrSubType;
        if (count <= 0) {
            m_numPatternX = m_numPatternY = 0;
        } else if (count < 5) {
            m_numPatternX = static_cast<uint8_t>(count - 1);
        } else {
            m_numPatternY = 1;
            // Second row: 5 to 9, 10 to 24, 25 to 49, then 50 and up. A count of 30 gives column
            // 2, row 1.
            m_numPatternX = count < 10 ? 0 : count < 25 ? 1 : count < 50 ? 2 : 3;
        }
        return;
    }

    if (type->isHangable()) {
        const TilePtr& tile = getTile();
        if (!tile)
            return;
        bool south = false;
        bool east = false;
        for (const auto& thing : tile->getThings()) {
            south = south || thing->isHookSouth();
            east = east || thing->isHookEast();
        }
        // A tile with both hooks counts as south.
        if (south)
            m_numPatternX = nx > 1 ? 1 : 0;
        else if (east)
            m_numPatternX = nx > 2 ? 2 : 0;
        return;
    }

    if (type->isSplash() || type->isFluidContainer()) {
        int value = m_countOrSubType;
        if (g_game.getFeature(Zel::GameFluidColourTable))
            value = value < static_cast<int>(FluidPatterns.size()) ? FluidPatterns[static_cast<size_t>(value)] : 0;
        // Splits a linear index into cells of a four-column grid, then wraps it into the type's
        // own grid: index 10 gives column 2, row 2.
        int x = value % 4;
        int y = value / 4;
        if (nx != 0)
            x %= nx;
        if (ny != 0)
            y %= ny;
        m_numPatternX = static_cast<uint8_t>(x);
        m_numPatternY = static_cast<uint8_t>(y);
        return;
    }

    // Tiles the sprite over the map: with four columns, x = 101 picks column 1. The lower bound of
    // 1 prevents a modulo by zero.
    m_numPatternX = static_cast<uint8_t>(m_position.x % std::max(nx, 1));
    m_numPatternY = static_cast<uint8_t>(m_position.y % std::max(ny, 1));
    m_numPatternZ = static_cast<uint8_t>(m_position.z % std::max(nz, 1));
}

int Item::calculateAnimationPhase()
{
    if (!hasAnimationPhases() || !m_animate)
        return 0;
    const ThingType* type = getThingType();
    if (Animator* animator = type->getIdleAnimator())
        return animator->getPhase();
    const int64_t ticks = g_gameConfig.getItemTicksPerFrame();
    if (ticks == 0)
        return 0;
    const int phases = getAnimationPhases();
    if (phases <= 1)
        return 0;
    // Depends on the clock alone, so items with equal phase counts stay in step. With 100 ms per
    // frame and 3 phases, 1170 ms gives 270 / 100, phase 2.
    return static_cast<int>((g_clock.millis() % (ticks * phases)) / ticks);
}
