/*
 * Holds a creature's appearance, status and place on the map and tells scripts about changes
 * through Lua fields. Setters for watched values ignore an unchanged value and store a new one
 * before the callback, so handlers see the new state. onDisappear only queues the removal;
 * onAppear cancels it if the creature is placed again first and treats the pair as a step or a
 * jump. Transforming effects go through setOutfit too: the former outfit is kept in the effect and
 * put back on detach.
 */
#include "world/creature.h"

#include <algorithm>
#include <cmath>

#include "assets/thingtype.h"
#include "assets/thingtypemanager.h"
#include "map/map.h"
#include "map/tile.h"
#include "protocol/protocolgame.h"
#include "render/shadermanager.h"
#include "render/texturemanager.h"
#include "runtime/eventdispatcher.h"
#include "runtime/logger.h"
#include "runtime/stats.h"
#include "session/game.h"
#include "session/gameconfig.h"
#include "session/localplayer.h"
#include "world/attachedeffect.h"
#include "world/paperdoll.h"
#include "world/statictext.h"

// Coefficients shared by all creatures. While one of them is 0, hasSpeedFormula is false and
// setSpeed leaves m_formulaSpeed as it was.
double Creature::speedA = 0;
double Creature::speedB = 0;
double Creature::speedC = 0;

namespace {
// getIcons returns a reference, so creatures without icon data need an empty list that outlives
// the call.
const std::vector<Creature::Icon> NoIcons;
}

Creature::Creature()
{
    m_walkTimer.restart();
    m_footTimer.restart();
    m_name.setFont(g_gameConfig.getCreatureNameFont());
    m_name.setAlign(Fw::AlignTopCenter);
    m_typingIconTexture = g_textures.getTexture(g_gameConfig.getTypingIcon());
    g_stats.addCreature();
}

Creature::~Creature()
{
    g_stats.removeCreature();
}

void Creature::onCreate()
{
    callLuaField("onCreate");
}

// A creature outfit keeps its type in the id, the other categories in the aux id. A type object
// that is itself marked null is reported as nullptr, so callers have one case to test.
ThingType* Creature::getThingType() const
{
    ThingType* type = m_outfit.getCategory() == ThingCategoryCreature
                          ? g_things.findThingType(m_outfit.getId(), ThingCategoryCreature)
                          : g_things.findThingType(m_outfit.getAuxId(), m_outfit.getCategory());
    return type && !type->isNull() ? type : nullptr;
}

ThingType* Creature::getMountThingType() const
{
    if (m_outfit.getMount() == 0)
        return nullptr;
    ThingType* type = g_things.findThingType(m_outfit.getMount(), ThingCategoryCreature);
    return type && !type->isNull() ? type : nullptr;
}

// ---------------------------------------------------------------- observable setters

void Creature::setHealthPercent(uint8_t percent)
{
    if (m_healthPercent == percent)
        return;

    static const Color Color1(0, 188, 0);
    static const Color Color2(80, 161, 80);
    static const Color Color3(161, 161, 0);
    static const Color Color4(191, 10, 10);
    static const Color Color5(145, 15, 15);
    static const Color Color6(133, 12, 12);
    // Tested from the highest bound down, so each bound is just a lower limit: 60 misses 61,
    // passes 31 and gets Color3, while 0 to 3 fall through to Color6.
    if (percent >= 93)
        m_informationColor = Color1;
    else if (percent >= 61)
        m_informationColor = Color2;
    else if (percent >= 31)
        m_informationColor = Color3;
    else if (percent >= 9)
        m_informationColor = Color4;
    else if (percent >= 4)
        m_informationColor = Color5;
    else
        m_informationColor = Color6;

    const uint8_t oldPercent = m_healthPercent;
    m_healthPercent = percent;
    callLuaField("onHealthPercentChange", percent, oldPercent);
    // Reads the member again after the callback: a handler that has raised the health prevents
    // onDeath. A repeated 0 ends at the early return and does not report a second death.
    if (m_healthPercent == 0)
        callLuaField("onDeath");
}

void Creature::setOutfit(const Outfit& outfit, bool fireEvent)
{
    if (outfit == m_outfit)
        return;

    Outfit newOutfit = outfit;
    // Without a category, the aux id decides: 0 means a creature, anything else an item.
    if (newOutfit.getCategory() == ThingInvalidCategory)
        newOutfit.setCategory(newOutfit.getAuxId() == 0 ? ThingCategoryCreature : ThingCategoryItem);

    // getThingType reads m_outfit, so the new outfit has to be in place before its type can be
    // tested. The old one is kept for the way back and for the callback.
    const Outfit oldOutfit = m_outfit;
    m_outfit = newOutfit;
    m_numPatternZ = 0;
    if (m_staticWalkSpeed == 0)
        m_walkAnimationPhase = 0;

    const ThingType* type = getThingType();
    if (!type) {
        g_logger.error("Creature::setOutfit - Invalid thing type for creature {}.", m_id);
        m_outfit = oldOutfit;
        return;
    }

    m_clientId = type->getId();
    m_exactSize.store(0, std::memory_order_relaxed);
    // A mounted creature uses index 1 if its type has two or more z patterns and index 0 if it has
    // one; without a mount the index stays 0.
    if (m_outfit.getMount() != 0)
        m_numPatternZ = static_cast<uint8_t>(std::min(type->getNumPatternZ(), 2) - 1);

    if (g_game.getFeature(Zel::GameOutfitExtensions)) {
        m_outfit.setWings(0);
        m_outfit.setAuras(0);
        m_outfit.setEffects(0);
        m_outfit.setShader("Outfit - Default");
    }

    if (const TilePtr& tile = getTile())
        tile->checkForDetachableThing(TileSelectType::Filtered);

    // Handlers get the stored outfit, with its category filled in and the extensions reset, not
    // the argument as it was passed.
    if (fireEvent)
        callLuaField("onOutfitChange", m_outfit, oldOutfit);
}

bool Creature::hasSpeedFormula() const
{
    return g_game.getFeature(Zel::GameSpeedFormula) && speedA != 0 && speedB != 0 && speedC != 0;
}

void Creature::setSpeed(uint16_t speed)
{
    if (m_speed == speed)
        return;
    const uint16_t oldSpeed = m_speed;
    m_speed = speed;

    if (hasSpeedFormula()) {
        // Only the low 15 bits of the speed count: twice the speed is a 16-bit quantity.
        const double x = static_cast<uint16_t>(speed * 2);
        // A speed of 40000 doubles to 80000, wraps to 14464 and enters the formula as 7232. Adding
        // 0.5 before floor rounds to the nearest whole number, and the result is kept at 1 or
        // more.
        if (x > -speedB)
            m_formulaSpeed = static_cast<uint16_t>(std::max(1.0, std::floor(speedA * std::log(x / 2 + speedB) + speedC + 0.5)));
        else
            m_formulaSpeed = 1;
    }

    // A new speed gives the player's unconfirmed steps a new time-out.
    if (isLocalPlayer())
        static_cast<LocalPlayer*>(this)->registerAdjustInvalidPosEvent();
    // Comes after both speed fields are set, so the update of a step under way works with the new
    // values.
    if (m_walking)
        nextWalkUpdate();
    callLuaField("onSpeedChange", speed, oldSpeed);
}

// Records and reports the value; unlike setSpeed it touches neither the formula speed nor a step
// under way.
void Creature::setBaseSpeed(uint16_t speed)
{
    if (m_baseSpeed == speed)
        return;
    const uint16_t oldSpeed = m_baseSpeed;
    m_baseSpeed = speed;
    callLuaField("onBaseSpeedChange", speed, oldSpeed);
}

// Generates a setter for a one-byte code. The member is stored before the callback, so a handler
// that sets the same value again stops at the comparison instead of recursing. Handlers receive
// the new value but not the old one.
#define CREATURE_CODE_SETTER(Setter, member, callback)                                                                                    \
    void Creature::Setter(uint8_t value)                                                                                                  \
    {                                                                                                                                     \
        if (member == value)                                                                                                              \
            return;                                                                                                                       \
        member = value;                                                                                                                   \
        callLuaField(callback, value);                                                                                                    \
    }

CREATURE_CODE_SETTER(setType, m_type, "onTypeChange")
CREATURE_CODE_SETTER(setIcon, m_icon, "onIconChange")
CREATURE_CODE_SETTER(setSkull, m_skull, "onSkullChange")
CREATURE_CODE_SETTER(setShield, m_shield, "onShieldChange")
CREATURE_CODE_SETTER(setEmblem, m_emblem, "onEmblemChange")

#undef CREATURE_CODE_SETTER

void Creature::setName(std::string_view name)
{
    if (name == m_name.getText())
        return;
    // A copy, because setText replaces the text that the callback has to report as the old name.
    const std::string oldName = m_name.getText();
    m_name.setText(name);
    callLuaField("onChangeName", std::string(name), oldName);
}

void Creature::setCovered(bool covered)
{
    if (m_covered == covered)
        return;
    const bool oldCovered = m_covered;
    m_covered = covered;
    // The callback runs later from the dispatcher. The captured pointer keeps the creature alive
    // until then, and the captured values describe this change even if m_covered has changed
    // again.
    const auto creature = self();
    g_dispatcher.addEvent([creature, covered, oldCovered] { creature->callLuaField("onCovered", covered, oldCovered); });
}

void Creature::sendTyping()
{
    if (g_game.canPerformGameAction())
        g_game.getProtocolGame()->sendTyping(m_typing);
}

void Creature::showStaticSquare(const Color& color)
{
    m_staticSquareColor = color;
    m_showStaticSquare = true;
}

void Creature::addTimedSquare(uint8_t color)
{
    m_showTimedSquare = true;
    // Colour 0 is raised to 1 before the conversion.
    m_timedSquareColor = Color::from8bit(std::max<uint8_t>(color, 1));
    // The scheduled event shares ownership, so the creature cannot be destroyed while the event
    // that hides its square is pending.
    const auto self = static_self_cast<Creature>();
    g_dispatcher.scheduleEvent([self] { self->hideTimedSquare(); }, g_gameConfig.getVolatileSquareDuration())->setReach(Event::Reach::World);
}

// ---------------------------------------------------------------- predicates and appearance

bool Creature::isHidden() const
{
    // Type 5 is hidden whatever its health or the client version. For other types zero health
    // hides the creature up to version 1272; above that it does not.
    if (m_type == 5)
        return true;
    return g_game.getClientVersion() <= 1272 && m_healthPercent == 0;
}

// Invisibility is part of the outfit, so setOutfit is what switches it on and off.
bool Creature::isInvisible() const
{
    return m_outfit.getCategory() == ThingCategoryEffect && m_outfit.getAuxId() == 13;
}

bool Creature::canBeSeen() const
{
    // Players count as visible even while they wear the invisible outfit.
    return !isInvisible() || isPlayer();
}

bool Creature::canShoot(int distance) const
{
    const TilePtr& tile = getTile();
    return tile && tile->canShoot(distance);
}

// Item and effect outfits have fixed displacements. getDisplacementX and getDisplacementY repeat
// the same numbers and have to change together with these.
Point Creature::getDisplacement() const
{
    if (m_outfit.getCategory() == ThingCategoryItem)
        return {};
    if (m_outfit.getCategory() == ThingCategoryEffect)
        return { 8, 8 };
    return Thing::getDisplacement();
}

int Creature::getDisplacementX() const
{
    if (m_outfit.getCategory() == ThingCategoryItem)
        return 0;
    if (m_outfit.getCategory() == ThingCategoryEffect)
        return 8;
    // A mount's displacement takes the place of the outfit's own. Item and effect outfits have
    // returned by now, so a mount has no influence on them.
    if (const ThingType* mount = getMountThingType())
        return mount->getDisplacementX();
    return Thing::getDisplacementX();
}

int Creature::getDisplacementY() const
{
    if (m_outfit.getCategory() == ThingCategoryItem)
        return 0;
    if (m_outfit.getCategory() == ThingCategoryEffect)
        return 8;
    if (const ThingType* mount = getMountThingType())
        return mount->getDisplacementY();
    return Thing::getDisplacementY();
}

const Light& Creature::getLight() const
{
    const Light& typeLight = Thing::getLight();
    // The creature's own light wins if it has a colour and is at least as strong: 6 against a type
    // light of 4 wins, and so does 4 against 4, but 3 loses. Colour 0 loses at any intensity.
    return m_light.color != 0 && m_light.intensity >= typeLight.intensity ? m_light : typeLight;
}

bool Creature::hasLight() const
{
    return Thing::hasLight() || getLight().intensity != 0;
}

void Creature::setMountShader(std::string_view name)
{
    // Reset first, so an empty or unknown name leaves 0 instead of the former shader's id.
    m_mountShaderId = 0;
    if (name.empty())
        return;
    if (const auto shader = g_shaders.getShader(std::string(name)))
        m_mountShaderId = shader->getId();
}

// ---------------------------------------------------------------- texts, icons, textures

void Creature::setText(const std::string& text, const Color& color)
{
    // The text object is created on first use; until then getText answers with an empty string.
    if (!m_text)
        m_text = std::make_shared<StaticText>();
    m_text->setText(text);
    m_text->setColor(color);
}

std::string Creature::getText() const
{
    return m_text ? m_text->getText() : std::string();
}

const std::vector<Creature::Icon>& Creature::getIcons() const
{
    return m_iconData ? m_iconData->icons : NoIcons;
}

// Creates the render data on first use and sets its font just once, so creatures that never
// receive icons carry none.
Creature::IconRenderData& Creature::iconData()
{
    if (!m_iconData) {
        m_iconData = std::make_unique<IconRenderData>();
        m_iconData->countText.setFont(g_gameConfig.getStaticTextFont());
    }
    return *m_iconData;
}

void Creature::setIcons(const std::vector<Icon>& icons)
{
    IconRenderData& data = iconData();
    data.icons = icons;
    // Groups left from the former icons must not outlive them.
    data.groups.clear();
    // Loops over the argument rather than data.icons, which a handler would replace by calling
    // setIcons itself. An empty list clears the icons without a callback.
    for (const auto& [first, second, count] : icons)
        callLuaField("onIconsChange", first, second, count);
}

void Creature::setTypeTexture(const std::string& path)
{
    m_typeTexture = g_textures.getTexture(path);
}

void Creature::setIconTexture(const std::string& path)
{
    m_iconTexture = g_textures.getTexture(path);
}

void Creature::setSkullTexture(const std::string& path)
{
    m_skullTexture = g_textures.getTexture(path);
}

void Creature::setEmblemTexture(const std::string& path)
{
    m_emblemTexture = g_textures.getTexture(path);
}

void Creature::setTypingIconTexture(const std::string& path)
{
    m_typingIconTexture = g_textures.getTexture(path);
}

// ---------------------------------------------------------------- paper dolls and direction

void Creature::attachPaperdoll(const PaperdollPtr& paperdoll)
{
    if (!paperdoll)
        return;
    paperdoll->setDirection(m_numPatternX);
    // Finds the first doll with a higher priority and inserts before it, which keeps the list
    // ascending and equal priorities in order of attachment: a new 3 in 1, 3, 5 goes between 3 and
    // 5.
    const auto it = std::find_if(m_paperdolls.begin(), m_paperdolls.end(),
                                 [&paperdoll](const PaperdollPtr& p) { return p->getPriority() > paperdoll->getPriority(); });
    m_paperdolls.insert(it, paperdoll);
    const auto creature = self();
    g_dispatcher.addEvent([creature, paperdoll] { paperdoll->callLuaField("onAttach", creature); });
}

bool Creature::detachPaperdollById(uint16_t id)
{
    const auto it = std::find_if(m_paperdolls.begin(), m_paperdolls.end(), [id](const PaperdollPtr& p) { return p->getId() == id; });
    if (it == m_paperdolls.end())
        return false;
    // The handler may change m_paperdolls and invalidate the iterator. The copied pointer stays
    // usable, and the removal searches for it by value.
    const PaperdollPtr paperdoll = *it;
    paperdoll->callLuaField("onDetach", self());
    std::erase(m_paperdolls, paperdoll);
    return true;
}

bool Creature::detachPaperdollByPriority(uint8_t priority)
{
    // Matches are gathered first, so handlers and removals cannot disturb the loop over
    // m_paperdolls.
    PaperdollList detached;
    for (const auto& paperdoll : m_paperdolls) {
        if (paperdoll->getPriority() == priority)
            detached.push_back(paperdoll);
    }
    for (const auto& paperdoll : detached) {
        paperdoll->callLuaField("onDetach", self());
        std::erase(m_paperdolls, paperdoll);
    }
    return !detached.empty();
}

void Creature::clearPaperdolls()
{
    // The list is taken out before the callbacks, so handlers find the creature without its former
    // dolls, and a doll they attach is not swept away. The clear makes the moved-from list
    // definitely empty.
    const PaperdollList paperdolls = std::move(m_paperdolls);
    m_paperdolls.clear();
    for (const auto& paperdoll : paperdolls)
        paperdoll->callLuaField("onDetach", self());
}

PaperdollPtr Creature::getPaperdollById(uint16_t id) const
{
    for (const auto& paperdoll : m_paperdolls) {
        if (paperdoll->getId() == id)
            return paperdoll;
    }
    return nullptr;
}

void Creature::setPaperdollsDirection(Zel::Direction direction) const
{
    for (const auto& paperdoll : m_paperdolls) {
        if (paperdoll->getThingType())
            paperdoll->setDirection(direction);
    }
}

// Folds a diagonal onto its horizontal part, NorthWest onto West for example. Other values pass
// through unchanged, InvalidDirection included, which setDirection rejects beforehand.
Zel::Direction Creature::drawnDirection(Zel::Direction direction)
{
    switch (direction) {
        case Zel::NorthEast:
        case Zel::SouthEast:
            return Zel::East;
        case Zel::SouthWest:
        case Zel::NorthWest:
            return Zel::West;
        default:
            return direction;
    }
}

void Creature::setDirection(Zel::Direction direction)
{
    if (direction == Zel::InvalidDirection)
        return;
    // The real direction is kept, diagonals included, while the pattern index, effects and paper
    // dolls receive the drawn one.
    m_direction = direction;
    const Zel::Direction drawn = drawnDirection(direction);
    m_numPatternX = drawn;
    setAttachedEffectDirection(drawn);
    setPaperdollsDirection(drawn);
}

void Creature::turn(Zel::Direction direction)
{
    // During a step the turn is only remembered, so the direction of the step is not disturbed; a
    // later turn replaces an earlier one.
    if (m_walking) {
        m_turnDirection = direction;
        return;
    }
    setDirection(direction);
}

// ---------------------------------------------------------------- appearing and disappearing

void Creature::onPositionChange(const Position& newPos, const Position& oldPos)
{
    callLuaField("onPositionChange", newPos, oldPos);
}

void Creature::onDisappear()
{
    // At most one removal may be pending, so an earlier one is cancelled before it is replaced.
    if (m_disappearEvent)
        m_disappearEvent->cancel();
    // onAppear compares the new square with this one to tell a step from a jump.
    m_oldPosition = m_position;

    // A placement in the same poll cancels this: that is a move, not a disappearance.
    const auto creature = self();
    m_disappearEvent = g_dispatcher.addEvent([creature] {
        creature->m_removed = true;
        creature->stopWalk();
        creature->callLuaField("onDisappear");
        // The local player keeps its last position; other creatures get an empty one.
        if (!creature->isLocalPlayer())
            creature->setPosition(Position(), 0);
        creature->m_oldPosition = Position();
        // Marks the removal as done, so a later onAppear does not try to cancel it, and drops the
        // creature's own reference to the event.
        creature->m_disappearEvent = nullptr;
        if (g_game.getAttackingCreature() == creature)
            g_game.attack(nullptr);
        else if (g_game.getFollowingCreature() == creature)
            g_game.follow(nullptr);
    });
}

// Handles four cases in order: a return after a completed removal, a placement on the same square,
// a walked step, and a jump.
void Creature::onAppear()
{
    if (m_disappearEvent) {
        m_disappearEvent->cancel();
        m_disappearEvent = nullptr;
    }

    // Sent before the walk is stopped or started, so the map receives the offset held at the
    // moment of placement.
    if (m_cameraFollowing && m_position != m_oldPosition)
        g_map.notificateCameraMove(m_walkOffset);

    // The queued removal has already run and called onDisappear, so only onAppear is due.
    if (m_removed) {
        stopWalk();
        m_removed = false;
        callLuaField("onAppear");
        return;
    }
    if (m_position == m_oldPosition)
        return;

    // From (100, 100, 7), the diagonal neighbour (101, 101, 7) is one square away, while (102,
    // 100, 7) or any other floor is not.
    const bool oneSquare = m_position.z == m_oldPosition.z && std::abs(m_position.x - m_oldPosition.x) <= 1 &&
                           std::abs(m_position.y - m_oldPosition.y) <= 1;
    // The permission is used up by one step and has to be granted again before the next. Without
    // it even a neighbouring square counts as a jump.
    if (oneSquare && m_allowAppearWalk) {
        m_allowAppearWalk = false;
        walk(m_oldPosition, m_position);
        callLuaField("onWalk", m_oldPosition, m_position);
        return;
    }
    // For scripts a jump is a departure followed by an arrival, although the queued removal never
    // ran.
    stopWalk();
    callLuaField("onDisappear");
    callLuaField("onAppear");
}

// ---------------------------------------------------------------- attached effects

void Creature::onStartAttachEffect(const AttachedEffectPtr& effect)
{
    if (effect->isDisabledWalkAnimation())
        setDisableWalkAnimation(true);
    const ThingType* type = effect->getThingType();
    // Creature and missile appearances take over the owner's direction; other effects keep the one
    // they have.
    if (type && (type->getCategory() == ThingCategoryCreature || type->getCategory() == ThingCategoryMissile))
        effect->setDirection(m_direction);
}

void Creature::onDispatcherAttachEffect(const AttachedEffectPtr& effect)
{
    const ThingType* type = effect->getThingType();
    // A temporary outfit means a transformation is already active. A second one would save that
    // disguise as the outfit to return to.
    if (!effect->isTransform() || !type || m_outfit.isTemp())
        return;
    effect->setOutfit(m_outfit);
    Outfit outfit = m_outfit;
    outfit.setTemp(true);
    outfit.setCategory(type->getCategory());
    // The type's number goes into the field that getThingType reads for this category.
    if (type->getCategory() == ThingCategoryCreature)
        outfit.setId(type->getId());
    else
        outfit.setAuxId(type->getId());
    setOutfit(outfit, true);
}

void Creature::onStartDetachEffect(const AttachedEffectPtr& effect)
{
    if (effect->isDisabledWalkAnimation())
        setDisableWalkAnimation(false);
    // An invalid category means that no outfit was saved in the effect, as when its transformation
    // was skipped, so there is nothing to put back.
    if (effect->isTransform() && effect->getOutfit().getCategory() != ThingInvalidCategory)
        setOutfit(effect->getOutfit(), true);
}

// ---------------------------------------------------------------- players

void Player::setVocation(uint8_t vocation)
{
    if (m_vocation == vocation)
        return;
    const uint8_t oldVocation = m_vocation;
    m_vocation = vocation;
    callLuaField("onVocationChange", vocation, oldVocation);
}

// The vocation numbers come in pairs ten apart: 3 with 13 and 4 with 14 here, 5 with 15 in isMonk.
bool Player::isMage() const
{
    return m_vocation == 3 || m_vocation == 4 || m_vocation == 13 || m_vocation == 14;
}

bool Player::isMonk() const
{
    return m_vocation == 5 || m_vocation == 15;
}
