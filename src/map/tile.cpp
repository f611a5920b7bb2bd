/*
 * Keeps the ordered stack of things on a tile and the values derived from it: flag bits, creature
 * range, elevation and highlighted thing. Adding updates flags and range in place, while removing
 * recomputes them from the remaining stack, because several things may share one bit. Stack
 * positions must be renumbered after a change and before the highlight is chosen, since the choice
 * is stored by position. Effects and walking creatures live in lists of their own but also set
 * flag bits.
 */
#include "map/tile.h"

#include <algorithm>

#include "app/graphicalapplication.h"
#include "assets/thingtype.h"
#include "map/map.h"
#include "runtime/logger.h"
#include "session/game.h"
#include "session/gameconfig.h"
#include "world/creature.h"
#include "world/effect.h"
#include "world/item.h"
#include "world/statictext.h"

namespace {
// getEffects returns a reference, so a tile without a list needs an empty one that outlives the
// call.
const EffectList NoEffects;
}

Tile::Tile(const Position& position) : m_position(position) {}

Tile::~Tile() = default;

// ---------------------------------------------------------------- the stack

void Tile::addThing(const ThingPtr& thing, int stackPos)
{
    if (!thing)
        return;
    if (thing->isEffect()) {
        addEffect(std::static_pointer_cast<Effect>(thing));
        return;
    }

    const int size = static_cast<int>(m_things.size());
    int index = size;
    if (stackPos == -2 || stackPos < 0 || stackPos == 255) {
        const int priority = thing->getStackPriority();
        // A new common item, and a creature before version 854, goes before its equals: the
        // lowest index among them is drawn last and counts as the topmost.
        const bool beforeEquals = stackPos != -2 && (priority == 5 || (priority == 4 && g_game.getClientVersion() < 854));
        // Takes the first slot that fits, relying on rising priorities: in 0, 4, 5, 5 a new common
        // item (5) goes to index 2, while with -2 it finds nothing greater than 5 and goes to the
        // end.
        for (int i = 0; i < size; ++i) {
            const int other = m_things[static_cast<size_t>(i)]->getStackPriority();
            if (beforeEquals ? other >= priority : other > priority) {
                index = i;
                break;
            }
        }
    } else {
        index = std::min(stackPos, size);
    }

    // Must run while the index still points at the marked thing, because the insert shifts the
    // slots.
    clearHighlightMark();
    m_things.insert(m_things.begin() + index, thing);
    g_map.invalidatePathBlock(m_position);
    updateCreatureRangeForInsert(index, thing);
    setThingFlag(thing);

    // `size` is the count before the insert. With a limit of 10, the twelfth thing makes index 10
    // drop out, and eleven remain.
    if (size > g_gameConfig.getTileMaxThings()) {
        const ThingPtr dropped = m_things[g_gameConfig.getTileMaxThings()];
        removeThing(dropped);
        // The new thing itself was dropped: it is gone again (its "onRemoveThing" fired), so it must
        // not take a position on the tile, appear, raise the elevation or report "onAddThing".
        if (dropped == thing)
            return;
    }

    updateThingStackPos();
    // The index it was inserted at may have moved down by the drop above; its stack position
    // byte is where it now lies.
    thing->setPosition(m_position, static_cast<uint8_t>(thing->getStoredStackPos()));
    thing->onAppear();

    if (const ThingType* type = thing->getThingType(); type && type->hasElevation()) {
        // Summed wide, then capped: an 8-bit sum would wrap.
        m_drawElevation = static_cast<uint8_t>(std::min<int>(g_gameConfig.getTileMaxElevation(), m_drawElevation + type->getElevation()));
    }

    checkForDetachableThing(TileSelectType::Filtered);
    if (g_game.isTileThingLuaCallbackEnabled())
        callLuaField("onAddThing", thing);
}

void Tile::addEffect(const EffectPtr& effect)
{
    if (!m_effects)
        m_effects = std::make_unique<EffectList>();

    const bool thinning = (g_app.isOptimized() && g_app.getFps() <= g_app.getMaxFps() && g_app.getFps() < 58) ||
                          g_app.isForcedEffectOptimization();
    static const Size NoSize{ -1, -1 };
    const auto sizeOf = [](const ThingPtr& thing) -> const Size& {
        const ThingType* type = thing->getThingType();
        return type ? type->getSize() : NoSize;
    };

    // Normally only a visible effect with the same id matters. While thinning, every visible one
    // does, and it is hidden if the newcomer is larger in either direction, so a 2x1 effect hides
    // a 1x2 one. If waitFor answers false, the newcomer is not added at all.
    for (const auto& existing : *m_effects) {
        if (!existing->canDraw())
            continue;
        if (thinning) {
            const Size& mine = sizeOf(effect);
            const Size& theirs = sizeOf(existing);
            if (mine.width() > theirs.width() || mine.height() > theirs.height()) {
                existing->setCanDraw(false);
                continue;
            }
        } else if (existing->getId() != effect->getId()) {
            continue;
        }
        if (!effect->waitFor(existing))
            return;
    }

    // Top effects stay at the end in order of arrival; the others go to the front, newest first.
    if (effect->isTopEffect())
        m_effects->push_back(effect);
    else
        m_effects->insert(m_effects->begin(), effect);

    setThingFlag(effect);
    effect->setPosition(m_position, 0);
    effect->onAppear();
}

bool Tile::removeThing(const ThingPtr& removed)
{
    if (!removed)
        return false;
    // The argument may be a slot of the stack itself, which the erase below overwrites.
    const ThingPtr thing = removed;

    if (m_effects && thing->isEffect()) {
        const auto it = std::find(m_effects->begin(), m_effects->end(), thing);
        if (it == m_effects->end())
            return false;
        m_effects->erase(it);
        return true;
    }

    const auto it = std::find(m_things.begin(), m_things.end(), thing);
    if (it == m_things.end())
        return false;

    clearHighlightMark();
    m_things.erase(it);
    g_map.invalidatePathBlock(m_position);
    m_highlightedIndex = -1;
    // The thing may live on elsewhere, so it must not carry this tile's stack position or mark.
    thing->setStackPos(-1);
    thing->setMarkedColor(Color::white);

    // Flags and stack positions must be right before the highlight is chosen, which tests the
    // former and reads the latter.
    rederive();
    updateThingStackPos();
    checkForDetachableThing(TileSelectType::Filtered);

    if (thing->hasElevation())
        recomputeDrawElevation();

    // Notified only now, so that handlers find the tile without the thing and with its derived
    // values up to date.
    thing->onDisappear();
    if (g_game.isTileThingLuaCallbackEnabled())
        callLuaField("onRemoveThing", thing);
    return true;
}

void Tile::clean()
{
    if (m_text || m_timerText)
        registerForeground(false);
    if (hasAttachedWidgets())
        clearAttachedWidgets(true);
    m_tilesRedraw.clear();
    m_highlightedIndex = -1;
    // Goes through removeThing rather than a plain clear, so that each thing gets its onDisappear
    // and script callback.
    while (!m_things.empty())
        removeThing(m_things.front());
    // With a stack that was already empty no removal ran, yet effects or walking creatures may
    // have set bits.
    m_flags = 0;
    m_firstCreature = m_lastCreature = -1;
}

void Tile::clearHighlightMark()
{
    if (m_highlightedIndex >= 0 && m_highlightedIndex < static_cast<int>(m_things.size()))
        m_things[static_cast<size_t>(m_highlightedIndex)]->setMarkedColor(Color::white);
}

// Summed anew rather than subtracted, because the cap loses the excess: with a cap of 24, two
// things of 16 give 24, and taking one away must give 16, not 8.
void Tile::recomputeDrawElevation()
{
    const int maxElevation = g_gameConfig.getTileMaxElevation();
    int elevation = 0;
    for (const auto& thing : m_things) {
        if (const ThingType* type = thing->getThingType(); type && type->hasElevation())
            elevation = std::min(maxElevation, elevation + type->getElevation());
    }
    m_drawElevation = static_cast<uint8_t>(elevation);
}

void Tile::updateThingStackPos()
{
    for (size_t i = 0; i < m_things.size(); ++i)
        m_things[i]->setStackPos(static_cast<int8_t>(i));
}

// A range of 2..3 becomes 3..4 when something is inserted at 2. If that is a creature, the first
// index returns to 2, giving 2..4. The range is only an outer bound: other things may lie inside
// it.
void Tile::updateCreatureRangeForInsert(int index, const ThingPtr& thing)
{
    if (m_firstCreature != -1 && m_firstCreature >= index)
        ++m_firstCreature;
    if (m_lastCreature != -1 && m_lastCreature >= index)
        ++m_lastCreature;
    if (thing->isCreature()) {
        if (m_firstCreature == -1 || m_firstCreature > index)
            m_firstCreature = static_cast<int16_t>(index);
        if (m_lastCreature < index)
            m_lastCreature = static_cast<int16_t>(index);
    }
}

void Tile::rebuildCreatureRange()
{
    m_firstCreature = m_lastCreature = -1;
    for (size_t i = 0; i < m_things.size(); ++i) {
        if (!m_things[i]->isCreature())
            continue;
        if (m_firstCreature == -1)
            m_firstCreature = static_cast<int16_t>(i);
        m_lastCreature = static_cast<int16_t>(i);
    }
}

void Tile::rederive()
{
    m_flags = 0;
    // setThingFlag counts into m_elevation, so the counter has to start from zero.
    m_elevation = 0;
    rebuildCreatureRange();
    for (const auto& thing : m_things)
        setThingFlag(thing);
}

// Only sets bits; taking one back needs rederive. Not repeatable for the same item, since an
// elevated one raises m_elevation at each call.
void Tile::setThingFlag(const ThingPtr& thing)
{
    if (thing->hasLight())
        m_flags |= HasLight;
    if (thing->hasDisplacement())
        m_flags |= HasDisplacement;
    // Effects contribute only their light and displacement; they neither block the tile nor make
    // it tall.
    if (thing->isEffect())
        return;

    if (thing->isCommon())
        m_flags |= HasCommonItem;
    if (thing->isOnTop())
        m_flags |= HasTopItem;
    if (thing->isCreature())
        m_flags |= HasCreature;
    if (thing->isSingleGroundBorder())
        m_flags |= HasGroundBorder;
    if (thing->isTopGroundBorder())
        m_flags |= HasTopGroundBorder;
    if (thing->isLyingCorpse() && !g_game.getFeature(Zel::GameNoCorpseTileMark))
        m_flags |= HasLyingCorpse;
    if (thing->isOnBottom()) {
        m_flags |= HasBottomItem;
        if (thing->isHookSouth())
            m_flags |= HookSouth;
        if (thing->isHookEast())
            m_flags |= HookEast;
    }
    if (m_elevation > 0)
        m_flags |= HasElevation;
    if (thing->isIgnoreLook())
        m_flags |= IgnoreLook;

    const ThingType* type = thing->getThingType();
    if (!type || type->getWidth() * type->getHeight() != 1 || type->hasElevation() || type->hasDisplacement())
        m_flags |= NotSingleDimension;
    const int width = type ? type->getWidth() : 0;
    const int height = type ? type->getHeight() : 0;
    // The steps add up: a height of 3 sets both HasTallThings and HasTallThings2, and widths work
    // alike.
    if (height >= 2)
        m_flags |= HasTallThings;
    if (height >= 3)
        m_flags |= HasTallThings2;
    if (width >= 2)
        m_flags |= HasWideThings;
    if (width >= 3)
        m_flags |= HasWideThings2;

    // The walking, path and projectile blocks come from items alone; creatures stop here.
    if (!thing->isItem())
        return;
    if (width >= 2 && height >= 2)
        m_flags |= HasWideAndTallItems;
    if (thing->isNotWalkable())
        m_flags |= NotWalkable;
    if (thing->isNotPathable())
        m_flags |= NotPathable;
    if (thing->blockProjectile())
        m_flags |= BlockProjectile;
    if (thing->isFullGround())
        m_flags |= FullGround;
    // Counts elevated items, which is what hasElevation(n) compares. The summed height in
    // m_drawElevation is kept separately.
    if (thing->hasElevation())
        ++m_elevation;
}

ThingPtr Tile::getThing(int index) const
{
    if (index < 0 || index >= static_cast<int>(m_things.size()))
        return nullptr;
    return m_things[static_cast<size_t>(index)];
}

int Tile::getThingStackPos(const ThingPtr& thing) const
{
    const auto it = std::find(m_things.begin(), m_things.end(), thing);
    return it == m_things.end() ? -1 : static_cast<int>(it - m_things.begin());
}

ItemList Tile::getItems() const
{
    ItemList items;
    for (const auto& thing : m_things) {
        if (thing->isItem())
            items.push_back(std::static_pointer_cast<Item>(thing));
    }
    return items;
}

CreatureList Tile::getCreatures() const
{
    CreatureList creatures;
    if (!hasCreatures())
        return creatures;
    for (const auto& thing : m_things) {
        if (thing->isCreature())
            creatures.push_back(std::static_pointer_cast<Creature>(thing));
    }
    return creatures;
}

void Tile::appendSpectators(CreatureList& spectators) const
{
    if (m_lastCreature < 0)
        return;
    // Walks only the creature range, from its end. The type is still checked because other things
    // may lie in between.
    for (int i = m_lastCreature; i >= m_firstCreature; --i) {
        const ThingPtr& thing = m_things[static_cast<size_t>(i)];
        if (thing->isCreature())
            spectators.push_back(std::static_pointer_cast<Creature>(thing));
    }
}

const EffectList& Tile::getEffects() const
{
    return m_effects ? *m_effects : NoEffects;
}

EffectPtr Tile::getEffect(uint16_t id) const
{
    for (const auto& effect : getEffects()) {
        if (effect->getId() == id)
            return effect;
    }
    return nullptr;
}

// The creature does not enter the stack but sets HasCreature, so hasCreatures() can be true while
// getCreatures() returns nothing.
void Tile::addWalkingCreature(const CreaturePtr& creature)
{
    m_walkingCreatures.push_back(creature);
    setThingFlag(creature);
}

void Tile::removeWalkingCreature(const CreaturePtr& creature)
{
    const auto it = std::find(m_walkingCreatures.begin(), m_walkingCreatures.end(), creature);
    if (it == m_walkingCreatures.end())
        return;
    m_walkingCreatures.erase(it);
    rederive();
}

// ---------------------------------------------------------------- selection

void Tile::select(TileSelectType type)
{
    // Set before the choice, because checkForDetachableThing colours the thing only on a selected
    // tile.
    m_selectType = type;
    // Adding and removing choose with the filter, so an unfiltered selection has to choose again.
    if (type == TileSelectType::NoFiltered && !m_things.empty())
        checkForDetachableThing(TileSelectType::NoFiltered);
    markHighlightedThing(Color::yellow);
}

void Tile::unselect()
{
    m_selectType = TileSelectType::None;
    markHighlightedThing(Color::white);
}

void Tile::markHighlightedThing(const Color& color)
{
    if (m_highlightedIndex >= 0 && m_highlightedIndex < static_cast<int>(m_things.size()))
        m_things[static_cast<size_t>(m_highlightedIndex)]->setMarkedColor(color);
}

// Prefers the top creature, then common, bottom and top items; the flags spare a walk when a kind
// is absent. The result is kept as an index, so it holds only until the stack changes.
bool Tile::checkForDetachableThing(TileSelectType type)
{
    m_highlightedIndex = -1;
    const bool noFilter = type == TileSelectType::NoFiltered;

    ThingPtr choice = getTopCreature(false);
    if (!choice && hasFlag(HasCommonItem)) {
        // Runs forward, unlike the two searches below, because the common item with the lowest
        // index counts as the topmost.
        for (const auto& thing : m_things) {
            if (!thing->isCommon() || !thing->canDraw())
                continue;
            // Even with the filter, an item that look ignores still qualifies if it is usable or
            // gives light.
            if (noFilter || !thing->isIgnoreLook() || thing->isUsable() || thing->hasLight()) {
                choice = thing;
                break;
            }
        }
    }
    if (!choice && hasFlag(HasBottomItem)) {
        for (auto it = m_things.rbegin(); it != m_things.rend(); ++it) {
            const ThingPtr& thing = *it;
            if (!thing->isOnBottom() || !thing->canDraw())
                continue;
            if (noFilter || (!thing->isIgnoreLook() && !thing->isFluidContainer())) {
                choice = thing;
                break;
            }
        }
    }
    if (!choice && hasFlag(HasTopItem)) {
        for (auto it = m_things.rbegin(); it != m_things.rend(); ++it) {
            const ThingPtr& thing = *it;
            // Starting from the end, the search stops at the first thing of another kind, so a top
            // item is chosen only if nothing else lies after it.
            if (thing->isCreature() || !thing->isOnTop())
                break;
            if (!thing->canDraw())
                continue;
            if (noFilter || (!thing->isIgnoreLook() && thing->hasLensHelp())) {
                choice = thing;
                break;
            }
        }
    }

    if (choice) {
        // A choice with a negative stack position still answers true, but the index stays -1 and
        // nothing is coloured.
        const int stackPos = choice->getStackPos();
        if (stackPos >= 0)
            m_highlightedIndex = static_cast<int8_t>(stackPos);
        if (isSelected() && m_highlightedIndex >= 0)
            choice->setMarkedColor(Color::yellow);
        return true;
    }
    if (noFilter) {
        // Falls back to the last thing of the stack. An empty stack gives -1, which
        // markHighlightedThing ignores, and the answer is still true.
        m_highlightedIndex = static_cast<int8_t>(static_cast<int>(m_things.size()) - 1);
        if (isSelected())
            markHighlightedThing(Color::yellow);
        return true;
    }
    return false;
}
