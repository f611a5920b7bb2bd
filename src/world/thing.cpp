/*
 * Keeps the state shared by the world's objects and answers questions about their appearance. Such
 * a question fetches the type through getThingType, which the derived class supplies, at the
 * moment it is asked, and falls back to a neutral value without one. Settings such as shader,
 * colours and scale belong to the instance; the two colours and the scale are worked out from the
 * clock when they are read, so nothing has to update them between frames.
 */
#include "world/thing.h"

#include <cmath>

#include "assets/thingtype.h"
#include "map/map.h"
#include "render/shadermanager.h"
#include "runtime/clock.h"
#include "runtime/logger.h"
#include "runtime/stats.h"
#include "session/game.h"
#include "session/gameconfig.h"
#include "world/attachedeffect.h"

namespace {
// Getters that return a reference need an object that outlives the call when there is no type; a
// temporary would dangle.
const Light NoLight;
const Size NoSize{ -1, -1 };
const MarketData NoMarketData;
const std::vector<NPCData> NoNpcData;
}

Thing::Thing()
{
    m_scaleTimer.restart();
    g_stats.addThing();
}

// The fields are listed by hand, so a new field of Thing has to be added here or copies start with
// its default. The scale timer is copied too: a copy made while growing goes on from the same
// point.
Thing::Thing(const Thing& other)
    : AttachableObject(other),
      m_markedColor(other.m_markedColor),
      m_highlightColor(other.m_highlightColor),
      m_scaleTimer(other.m_scaleTimer),
      m_scaleDuration(other.m_scaleDuration),
      m_scalePercent(other.m_scalePercent),
      m_position(other.m_position),
      m_clientId(other.m_clientId),
      m_stackPos(other.m_stackPos),
      m_numPatternX(other.m_numPatternX),
      m_numPatternY(other.m_numPatternY),
      m_numPatternZ(other.m_numPatternZ),
      m_shaderId(other.m_shaderId),
      m_canDraw(other.m_canDraw),
      m_animate(other.m_animate)
{
    g_stats.addThing();
}

Thing::~Thing()
{
    g_stats.removeThing();
}

void Thing::setPosition(const Position& position, uint8_t)
{
    if (m_position == position)
        return;
    const Position oldPosition = m_position;
    // Stored before the hook runs, so an onPositionChange override already finds the new position
    // in m_position.
    m_position = position;
    onPositionChange(position, oldPosition);
}

Point Thing::getDisplacement() const
{
    const ThingType* type = getThingType();
    return type ? type->getDisplacement() : Point();
}

int Thing::getDisplacementX() const
{
    const ThingType* type = getThingType();
    return type ? type->getDisplacementX() : 0;
}

int Thing::getDisplacementY() const
{
    const ThingType* type = getThingType();
    return type ? type->getDisplacementY() : 0;
}

const Light& Thing::getLight() const
{
    const ThingType* type = getThingType();
    return type ? type->getLight() : NoLight;
}

bool Thing::hasLight() const
{
    return hasTypeFlag(ThingFlagAttrLight);
}

bool Thing::hasTypeFlag(uint64_t mask) const
{
    const ThingType* type = getThingType();
    return type && type->hasFlag(mask);
}

bool Thing::isStackClass(uint64_t mask) const
{
    return !isCreature() && hasTypeFlag(mask);
}

bool Thing::isTopGround() const
{
    const ThingType* type = getThingType();
    return type && !isCreature() && type->isGround() && type->getWidth() + type->getHeight() == 4;
}

bool Thing::isTopGroundBorder() const
{
    const ThingType* type = getThingType();
    return type && !isCreature() && type->isGroundBorder() && type->getWidth() + type->getHeight() == 4;
}

bool Thing::isSingleGround() const
{
    const ThingType* type = getThingType();
    return type && !isCreature() && type->isGround() && type->getWidth() * type->getHeight() == 1;
}

bool Thing::isSingleGroundBorder() const
{
    const ThingType* type = getThingType();
    return type && !isCreature() && type->isGroundBorder() && type->getWidth() * type->getHeight() == 1;
}

int Thing::getStackPriority() const
{
    // The first match decides, so a type flagged both ground border and on top gets 1. Up to
    // version 800 a splash is put with the ground; later its other flags decide.
    if (g_game.getClientVersion() <= 800 && isSplash())
        return 0;
    if (isGround())
        return 0;
    if (isGroundBorder())
        return 1;
    if (isOnBottom())
        return 2;
    if (isOnTop())
        return 3;
    if (isCreature())
        return 4;
    return 5;
}

bool Thing::isCommon() const
{
    return !isGround() && !isGroundBorder() && !isOnTop() && !isCreature() && !isOnBottom();
}

const TilePtr& Thing::getTile() const
{
    return g_map.getTile(m_position);
}

std::shared_ptr<Container> Thing::getParentContainer() const
{
    // An x of 65535 marks a place off the map and bit 6 of y a container, whose number is in the
    // remaining bits: y 0x43 gives container 3.
    if (m_position.x == 65535 && (m_position.y & 0x40) != 0)
        return g_game.getContainer(m_position.y & ~0x40);
    return nullptr;
}

int Thing::getStackPos() const
{
    if (m_position.x == 65535 && isItem())
        return m_position.z;
    if (m_stackPos >= 0)
        return m_stackPos;
    g_logger.traceError("got a thing with invalid stackpos");
    return -1;
}

void Thing::setShader(std::string_view name)
{
    // Reset first, so an empty or unknown name leaves 0, which hasShader reads as no shader.
    m_shaderId = 0;
    if (name.empty())
        return;
    if (const auto shader = g_shaders.getShader(std::string(name)))
        m_shaderId = shader->getId();
}

PainterShaderProgramPtr Thing::getShader() const
{
    return g_shaders.getShaderById(m_shaderId);
}

void Thing::setAttachedEffectDirection(Zel::Direction direction) const
{
    for (const auto& effect : getAttachedEffects()) {
        // An effect without a type, drawn from a texture alone, keeps its direction, as do those
        // of other categories.
        const ThingType* type = effect->getThingType();
        if (type && (type->getCategory() == ThingCategoryCreature || type->getCategory() == ThingCategoryMissile))
            effect->setDirection(direction);
    }
}

void Thing::setMarkedColor(const Color& color)
{
    if (m_markedColor != color)
        m_markedColor = color;
}

void Thing::setHighlightColor(const Color& color)
{
    if (m_highlightColor != color)
        m_highlightColor = color;
}

namespace {
// The alpha follows the global clock, so marked things pulse in step: 0.6 at the start of a
// second, 0.35 after 250 ms, 0.1 after 500 ms, then back up. White means unset and is returned
// untouched. The alpha is written into the caller's field, which is why the two getters below are
// not const.
Color pulsing(Color& color)
{
    if (color == Color::white)
        return color;
    const float alpha = static_cast<float>(std::abs(500 - static_cast<int>(g_clock.millis() % 1000))) / 1000.0f + 0.1f;
    color.setAlpha(alpha);
    return color;
}
}

Color Thing::getMarkedColor()
{
    return pulsing(m_markedColor);
}

Color Thing::getHighlightColor()
{
    return pulsing(m_highlightColor);
}

void Thing::setScaleFactor(float factor, uint16_t durationMs)
{
    // Kept in whole percent with the rest cut off: 1.259 becomes 125.
    m_scalePercent = static_cast<uint16_t>(static_cast<int>(factor * 100));
    m_scaleDuration = durationMs;
    m_scaleTimer.restart();
}

float Thing::getScaleFactor() const
{
    // A target of 100 is answered at once, whatever the duration, and a duration of 0 must be
    // caught before the division below. With factor 1.5 over 200 ms, 50 ms give 50 / 200 * 150 =
    // 37.5 percent, so 0.375; from 200 ms on the result stays at 1.5.
    if (m_scalePercent == 100)
        return 1.0f;
    if (m_scaleDuration == 0)
        return m_scalePercent / 100.0f;
    const float elapsed = static_cast<float>(m_scaleTimer.ticksElapsed());
    const float grown = std::min(elapsed / m_scaleDuration * m_scalePercent, static_cast<float>(m_scalePercent));
    return grown / 100.0f;
}

bool Thing::canDraw(const Color& color) const
{
    const ThingType* type = getThingType();
    // The type is tested first because its opacity is read last. The limit of 0.003 lies just
    // under 1/255, so the faintest visible alpha step still draws.
    return type && m_canDraw && m_clientId != 0 && color.aF() > 0.003f && type->getOpacity() > 0.003f;
}

const Size& Thing::getSize() const
{
    const ThingType* type = getThingType();
    return type ? type->getSize() : NoSize;
}

// Defines a getter that forwards to the type's getter of the same name, converted to Result;
// without a type it gives Result{}, which is 0 for the numbers. A new entry also needs its
// declaration in the class.
#define THING_VALUE(Getter, Result)                                                                                                       \
    Result Thing::Getter() const                                                                                                          \
    {                                                                                                                                     \
        const ThingType* type = getThingType();                                                                                           \
        return type ? static_cast<Result>(type->Getter()) : Result{};                                                                     \
    }

THING_VALUE(getWidth, int)
THING_VALUE(getHeight, int)
THING_VALUE(getRealSize, int)
THING_VALUE(getLayers, int)
THING_VALUE(getNumPatternX, int)
THING_VALUE(getNumPatternY, int)
THING_VALUE(getNumPatternZ, int)
THING_VALUE(getGroundSpeed, int)
THING_VALUE(getMaxTextLength, int)
THING_VALUE(getMinimapColor, int)
THING_VALUE(getLensHelp, int)
THING_VALUE(getElevation, int)
THING_VALUE(getClothSlot, int)
THING_VALUE(getDefaultAction, PLAYER_ACTION)
THING_VALUE(getClassification, uint16_t)
THING_VALUE(getCyclopediaType, uint32_t)
THING_VALUE(getProficiencyId, uint32_t)
THING_VALUE(getWeaponType, uint32_t)
THING_VALUE(getMinimumLevel, uint32_t)
THING_VALUE(getImbueSlots, uint32_t)
THING_VALUE(getMeanPrice, uint32_t)

Animator* Thing::getAnimator() const
{
    const ThingType* type = getThingType();
    return type ? type->getAnimator() : nullptr;
}

Animator* Thing::getIdleAnimator() const
{
    const ThingType* type = getThingType();
    return type ? type->getIdleAnimator() : nullptr;
}

#undef THING_VALUE

std::vector<uint32_t> Thing::getRestrictVocation() const
{
    const ThingType* type = getThingType();
    return type ? type->getRestrictVocation() : std::vector<uint32_t>{};
}

const MarketData& Thing::getMarketData() const
{
    const ThingType* type = getThingType();
    return type ? type->getMarketData() : NoMarketData;
}

const std::vector<NPCData>& Thing::getNpcSaleData() const
{
    const ThingType* type = getThingType();
    return type ? type->getNpcSaleData() : NoNpcData;
}

int Thing::getAnimationPhases() const
{
    const ThingType* type = getThingType();
    if (!type)
        return 0;
    // An animator, where the type has one, decides the number of phases; the type's own count is
    // used otherwise.
    if (const Animator* animator = type->getAnimator())
        return animator->getAnimationPhases();
    return type->getAnimationPhases();
}

bool Thing::isSingleDimension() const
{
    const ThingType* type = getThingType();
    return type && type->getWidth() * type->getHeight() == 1;
}

bool Thing::isTall(bool useRealSize) const
{
    const ThingType* type = getThingType();
    if (!type)
        return false;
    // The two measures can differ: with a sprite size of 32, a type one tile high with a real size
    // of 64 is tall only when useRealSize is set.
    return useRealSize ? type->getRealSize() > g_gameConfig.getSpriteSize() : type->getHeight() > 1;
}

bool Thing::isOpaque() const
{
    const ThingType* type = getThingType();
    return type && type->getOpaque() == 1;
}

bool Thing::isLoading() const
{
    const ThingType* type = getThingType();
    return type && type->isLoading();
}
