/*
 * Exposes the objects of the game world to Lua by entering classes, singleton tables and their
 * functions in the shared g_lua. The class tree is AttachableObject, then Thing, then Creature,
 * Item, Effect and Missile, with Player, Npc and Monster under Creature; attached effects,
 * paperdolls and the two text types stand outside it. A function here first registers its class or
 * table and then binds names to C++ methods, so a script call goes from the Lua name through the
 * binder to the method. Calling the functions in the order they are written registers a base
 * before the classes that name it.
 */
#include "assets/thingtype.h"
#include "map/tile.h"
#include "session/container.h"
#include "script/luainterface.h"
#include "widgets/uiwidget.h"
#include "scriptapi/game.h"
#include "world/animatedtext.h"
#include "world/attachedeffect.h"
#include "world/creature.h"
#include "world/effect.h"
#include "world/item.h"
#include "world/missile.h"
#include "world/paperdoll.h"
#include "world/statictext.h"

namespace scriptapi {

namespace {
// A member written as a lambda over the object (a C*); the object is taken as by the bound
// member functions.
template<class C, typename F> void bindMember(std::string_view name, F function)
{
    // C has to be written out at the call because no argument reveals it, while F is deduced from
    // the lambda. A lambda helps where a plain member pointer falls short: a pointer to an
    // overloaded method is ambiguous in deduction, and a pointer carries no default arguments,
    // whereas a lambda picks the overload by its call and can leave trailing defaults to C++.
    g_lua.registerClassMemberFunction<C>(name, luabinder::bind_mem_callable<C>(function));
}
} // namespace

// Publishes the effect manager as a table rather than a class. Each binding gets the address of
// the global g_attachedEffects, so scripts pass only the method's own arguments and never an
// object; g_attachedEffects.getById(5) runs AttachedEffectManager::getById with 5 on that one
// instance.
void registerAttachedEffects()
{
    // The table name is repeated as a plain string in each binding below. The compiler does not
    // compare these strings, so a renamed table needs the same change in all of the lines that
    // follow.
    g_lua.registerSingletonClass("g_attachedEffects");
    g_lua.bindSingletonFunction("g_attachedEffects", "getById", &AttachedEffectManager::getById, &g_attachedEffects);
    // Scripts have two separate entries for adding an effect, one by thing and one by image. What
    // they must pass follows from the C++ signatures, so changing a parameter of either method
    // also changes the Lua interface.
    g_lua.bindSingletonFunction("g_attachedEffects", "registerByThing", &AttachedEffectManager::registerByThing, &g_attachedEffects);
    g_lua.bindSingletonFunction("g_attachedEffects", "registerByImage", &AttachedEffectManager::registerByImage, &g_attachedEffects);
    g_lua.bindSingletonFunction("g_attachedEffects", "remove", &AttachedEffectManager::remove, &g_attachedEffects);
    g_lua.bindSingletonFunction("g_attachedEffects", "clear", &AttachedEffectManager::clear, &g_attachedEffects);
}

// Publishes the paperdoll manager in the same way as the effect manager, with the global
// g_paperdolls as the fixed object. The Paperdoll class binds no create function, so this table
// and Paperdoll's clone are what these bindings offer for getting hold of one outside a creature.
void registerPaperdolls()
{
    g_lua.registerSingletonClass("g_paperdolls");
    g_lua.bindSingletonFunction("g_paperdolls", "getById", &PaperdollManager::getById, &g_paperdolls);
    // The Lua name differs from the C++ one: g_paperdolls.register(...) runs
    // PaperdollManager::set. A search for "register" in the manager will not lead to the method,
    // and renaming the string breaks scripts even though the C++ still builds.
    g_lua.bindSingletonFunction("g_paperdolls", "register", &PaperdollManager::set, &g_paperdolls);
    g_lua.bindSingletonFunction("g_paperdolls", "remove", &PaperdollManager::remove, &g_paperdolls);
    g_lua.bindSingletonFunction("g_paperdolls", "clear", &PaperdollManager::clear, &g_paperdolls);
}

// Root of the world class tree on the Lua side. It covers three kinds of attachment, namely
// effects, particle effects and widgets, and what is bound here is meant for things, creatures and
// items alike because Thing names this class as its base.
void registerAttachableObjectClass()
{
    // No base is named and no create function follows, so scripts work with these methods through
    // objects of the derived classes.
    g_lua.registerClass<AttachableObject>();
    g_lua.bindClassMemberFunction<AttachableObject>("getAttachedEffects", &AttachableObject::getAttachedEffects);
    g_lua.bindClassMemberFunction<AttachableObject>("attachEffect", &AttachableObject::attachEffect);
    g_lua.bindClassMemberFunction<AttachableObject>("detachEffect", &AttachableObject::detachEffect);
    // Effects can be taken off by object or by id, and clearAttachedEffects drops the lot. The
    // object form suits a script that kept what it attached, the id form one that knows only the
    // number.
    g_lua.bindClassMemberFunction<AttachableObject>("detachEffectById", &AttachableObject::detachEffectById);
    g_lua.bindClassMemberFunction<AttachableObject>("getAttachedEffectById", &AttachableObject::getAttachedEffectById);
    g_lua.bindClassMemberFunction<AttachableObject>("clearAttachedEffects", &AttachableObject::clearAttachedEffects);
    // Particle effects are addressed by name instead of id, and no getter for them is bound. A
    // script that wants to remove a single one later has to remember the name it used.
    g_lua.bindClassMemberFunction<AttachableObject>("attachParticleEffect", &AttachableObject::attachParticleEffect);
    g_lua.bindClassMemberFunction<AttachableObject>("detachParticleEffectByName", &AttachableObject::detachParticleEffectByName);
    g_lua.bindClassMemberFunction<AttachableObject>("clearAttachedParticlesEffect", &AttachableObject::clearAttachedParticlesEffect);
    // Widgets mirror the effect functions, with a list, a lookup by id and removal by object or
    // id, but there is no entry that clears them all. A script empties the list by detaching the
    // widgets one at a time.
    g_lua.bindClassMemberFunction<AttachableObject>("getAttachedWidgets", &AttachableObject::getAttachedWidgets);
    g_lua.bindClassMemberFunction<AttachableObject>("attachWidget", &AttachableObject::attachWidget);
    g_lua.bindClassMemberFunction<AttachableObject>("detachWidget", &AttachableObject::detachWidget);
    g_lua.bindClassMemberFunction<AttachableObject>("detachWidgetById", &AttachableObject::detachWidgetById);
    g_lua.bindClassMemberFunction<AttachableObject>("getAttachedWidgetById", &AttachableObject::getAttachedWidgetById);
}

// Binds what is common to everything on the map. Most entries are queries; the few setters change
// the id, shader, position, marking, animation, highlight and scale. A name added here reaches
// creatures, items, effects and missiles through their base, so check first that no derived class
// already binds the same name to something else.
void registerThingClass()
{
    // The second template argument names the Lua base class, and it should match the C++
    // inheritance, since the inherited methods are run on objects of the derived type.
    g_lua.registerClass<Thing, AttachableObject>();
    g_lua.bindClassMemberFunction<Thing>("setId", &Thing::setId);
    // The lambda fixes the script's side of the call to a single name, whatever else
    // Thing::setShader may accept. It returns nothing, so any result of the C++ method is dropped.
    bindMember<Thing>("setShader", [](Thing* thing, std::string_view name) { thing->setShader(name); });
    g_lua.bindClassMemberFunction<Thing>("setPosition", &Thing::setPosition);
    // Lua sees setMarked, but the call goes to lua_setMarked, a method set apart for scripts. Its
    // argument types are therefore the ones a script must supply, and they can change without
    // touching C++ callers of other methods.
    g_lua.bindClassMemberFunction<Thing>("setMarked", &Thing::lua_setMarked);
    g_lua.bindClassMemberFunction<Thing>("setAnimate", &Thing::setAnimate);
    g_lua.bindClassMemberFunction<Thing>("isMarked", &Thing::isMarked);
    g_lua.bindClassMemberFunction<Thing>("getId", &Thing::getId);
    g_lua.bindClassMemberFunction<Thing>("getTile", &Thing::getTile);
    g_lua.bindClassMemberFunction<Thing>("getPosition", &Thing::getPosition);
    g_lua.bindClassMemberFunction<Thing>("getStackPos", &Thing::getStackPos);
    g_lua.bindClassMemberFunction<Thing>("getMarketData", &Thing::getMarketData);
    g_lua.bindClassMemberFunction<Thing>("getNpcSaleData", &Thing::getNpcSaleData);
    g_lua.bindClassMemberFunction<Thing>("getMeanPrice", &Thing::getMeanPrice);
    g_lua.bindClassMemberFunction<Thing>("getStackPriority", &Thing::getStackPriority);
    g_lua.bindClassMemberFunction<Thing>("getParentContainer", &Thing::getParentContainer);
    // The type queries let a script that holds a plain Thing find out what it is before it uses
    // functions bound only on a derived class. For example, isItem should be asked before
    // getCount, because getCount is bound on Item and not on Thing.
    g_lua.bindClassMemberFunction<Thing>("isItem", &Thing::isItem);
    g_lua.bindClassMemberFunction<Thing>("isMonster", &Thing::isMonster);
    g_lua.bindClassMemberFunction<Thing>("isNpc", &Thing::isNpc);
    g_lua.bindClassMemberFunction<Thing>("isCreature", &Thing::isCreature);
    g_lua.bindClassMemberFunction<Thing>("isEffect", &Thing::isEffect);
    g_lua.bindClassMemberFunction<Thing>("isMissile", &Thing::isMissile);
    g_lua.bindClassMemberFunction<Thing>("isPlayer", &Thing::isPlayer);
    g_lua.bindClassMemberFunction<Thing>("isLocalPlayer", &Thing::isLocalPlayer);
    g_lua.bindClassMemberFunction<Thing>("isGround", &Thing::isGround);
    g_lua.bindClassMemberFunction<Thing>("isGroundBorder", &Thing::isGroundBorder);
    g_lua.bindClassMemberFunction<Thing>("isOnBottom", &Thing::isOnBottom);
    g_lua.bindClassMemberFunction<Thing>("isOnTop", &Thing::isOnTop);
    g_lua.bindClassMemberFunction<Thing>("isContainer", &Thing::isContainer);
    g_lua.bindClassMemberFunction<Thing>("isForceUse", &Thing::isForceUse);
    g_lua.bindClassMemberFunction<Thing>("isMultiUse", &Thing::isMultiUse);
    g_lua.bindClassMemberFunction<Thing>("isRotateable", &Thing::isRotateable);
    g_lua.bindClassMemberFunction<Thing>("isNotMoveable", &Thing::isNotMoveable);
    g_lua.bindClassMemberFunction<Thing>("isPickupable", &Thing::isPickupable);
    g_lua.bindClassMemberFunction<Thing>("isIgnoreLook", &Thing::isIgnoreLook);
    g_lua.bindClassMemberFunction<Thing>("isStackable", &Thing::isStackable);
    g_lua.bindClassMemberFunction<Thing>("isHookSouth", &Thing::isHookSouth);
    g_lua.bindClassMemberFunction<Thing>("isTranslucent", &Thing::isTranslucent);
    g_lua.bindClassMemberFunction<Thing>("isFullGround", &Thing::isFullGround);
    g_lua.bindClassMemberFunction<Thing>("isMarketable", &Thing::isMarketable);
    g_lua.bindClassMemberFunction<Thing>("isUsable", &Thing::isUsable);
    g_lua.bindClassMemberFunction<Thing>("isWrapable", &Thing::isWrapable);
    g_lua.bindClassMemberFunction<Thing>("isUnwrapable", &Thing::isUnwrapable);
    g_lua.bindClassMemberFunction<Thing>("isTopEffect", &Thing::isTopEffect);
    g_lua.bindClassMemberFunction<Thing>("isLyingCorpse", &Thing::isLyingCorpse);
    g_lua.bindClassMemberFunction<Thing>("getDefaultAction", &Thing::getDefaultAction);
    g_lua.bindClassMemberFunction<Thing>("getClassification", &Thing::getClassification);
    g_lua.bindClassMemberFunction<Thing>("getCyclopediaType", &Thing::getCyclopediaType);
    g_lua.bindClassMemberFunction<Thing>("getProficiencyId", &Thing::getProficiencyId);
    // As with setMarked, the Lua name leads to a lua_ method, here lua_setHighlight, while
    // isHighlighted reads the state through the ordinary method.
    g_lua.bindClassMemberFunction<Thing>("setHighlight", &Thing::lua_setHighlight);
    g_lua.bindClassMemberFunction<Thing>("isHighlighted", &Thing::isHighlighted);
    g_lua.bindClassMemberFunction<Thing>("getExactSize", &Thing::getExactSize);
    g_lua.bindClassMemberFunction<Thing>("getScaleFactor", &Thing::getScaleFactor);
    g_lua.bindClassMemberFunction<Thing>("setScaleFactor", &Thing::setScaleFactor);
    g_lua.bindClassMemberFunction<Thing>("canAnimate", &Thing::canAnimate);
    g_lua.bindClassMemberFunction<Thing>("isAmmo", &Thing::isAmmo);
    g_lua.bindClassMemberFunction<Thing>("hasExpireStop", &Thing::hasExpireStop);
    g_lua.bindClassMemberFunction<Thing>("hasWearout", &Thing::hasWearOut);
}

// Adds to Thing what only creatures have: vital values, outfit, walking state, marks, typing
// state, paperdolls and text. Player, Npc and Monster bind nothing of their own, so a change to a
// name here affects scripts that handle any of the three.
void registerCreatureClass()
{
    g_lua.registerClass<Creature, Thing>();
    // The lambda gives the binder a plain function without parameters, which the variadic template
    // std::make_shared is not by itself. The new creature is default constructed and handed over
    // as a shared_ptr, so it lives for as long as some holder keeps a reference.
    g_lua.bindClassStaticFunction<Creature>("create", [] { return std::make_shared<Creature>(); });
    // Thing binds the same Lua name. This entry belongs to the Creature class and names the method
    // through Creature, so keep it when tidying up apparent duplicates.
    g_lua.bindClassMemberFunction<Creature>("getId", &Creature::getId);
    g_lua.bindClassMemberFunction<Creature>("getMasterId", &Creature::getMasterId);
    g_lua.bindClassMemberFunction<Creature>("getName", &Creature::getName);
    g_lua.bindClassMemberFunction<Creature>("getHealthPercent", &Creature::getHealthPercent);
    g_lua.bindClassMemberFunction<Creature>("getManaPercent", &Creature::getManaPercent);
    g_lua.bindClassMemberFunction<Creature>("getSpeed", &Creature::getSpeed);
    g_lua.bindClassMemberFunction<Creature>("getBaseSpeed", &Creature::getBaseSpeed);
    // Skull, shield, emblem, type and icons can be read here but not set. The matching setters
    // further down take the texture for each of them, so a script reads the value, chooses an
    // image and hands that back.
    g_lua.bindClassMemberFunction<Creature>("getSkull", &Creature::getSkull);
    g_lua.bindClassMemberFunction<Creature>("getShield", &Creature::getShield);
    g_lua.bindClassMemberFunction<Creature>("getEmblem", &Creature::getEmblem);
    g_lua.bindClassMemberFunction<Creature>("getType", &Creature::getType);
    g_lua.bindClassMemberFunction<Creature>("getIcon", &Creature::getIcon);
    g_lua.bindClassMemberFunction<Creature>("getIcons", &Creature::getIcons);
    // The outfit arrives as a const reference, so the lambda passes it on without changing it. A
    // script sets a whole outfit in one call, and the lambda returns nothing to it.
    bindMember<Creature>("setOutfit", [](Creature* creature, const Outfit& outfit) { creature->setOutfit(outfit); });
    g_lua.bindClassMemberFunction<Creature>("getOutfit", &Creature::getOutfit);
    g_lua.bindClassMemberFunction<Creature>("getDirection", &Creature::getDirection);
    g_lua.bindClassMemberFunction<Creature>("getStepDuration", &Creature::getStepDuration);
    g_lua.bindClassMemberFunction<Creature>("getStepProgress", &Creature::getStepProgress);
    g_lua.bindClassMemberFunction<Creature>("getWalkTicksElapsed", &Creature::getWalkTicksElapsed);
    g_lua.bindClassMemberFunction<Creature>("getStepTicksLeft", &Creature::getStepTicksLeft);
    g_lua.bindClassMemberFunction<Creature>("setDirection", &Creature::setDirection);
    g_lua.bindClassMemberFunction<Creature>("setSkullTexture", &Creature::setSkullTexture);
    g_lua.bindClassMemberFunction<Creature>("setShieldTexture", &Creature::setShieldTexture);
    g_lua.bindClassMemberFunction<Creature>("setEmblemTexture", &Creature::setEmblemTexture);
    g_lua.bindClassMemberFunction<Creature>("setTypeTexture", &Creature::setTypeTexture);
    g_lua.bindClassMemberFunction<Creature>("setIconTexture", &Creature::setIconTexture);
    g_lua.bindClassMemberFunction<Creature>("setIconsTexture", &Creature::setIconsTexture);
    g_lua.bindClassMemberFunction<Creature>("setStaticWalking", &Creature::setStaticWalking);
    // Mana percent has a setter as well as a getter, while for health percent, name and speed only
    // the getters are bound.
    g_lua.bindClassMemberFunction<Creature>("setManaPercent", &Creature::setManaPercent);
    g_lua.bindClassMemberFunction<Creature>("showStaticSquare", &Creature::showStaticSquare);
    g_lua.bindClassMemberFunction<Creature>("hideStaticSquare", &Creature::hideStaticSquare);
    g_lua.bindClassMemberFunction<Creature>("isWalking", &Creature::isWalking);
    g_lua.bindClassMemberFunction<Creature>("isInvisible", &Creature::isInvisible);
    g_lua.bindClassMemberFunction<Creature>("isDead", &Creature::isDead);
    g_lua.bindClassMemberFunction<Creature>("isRemoved", &Creature::isRemoved);
    g_lua.bindClassMemberFunction<Creature>("canBeSeen", &Creature::canBeSeen);
    g_lua.bindClassMemberFunction<Creature>("jump", &Creature::jump);
    // Mount and name have shader entries of their own beside the setShader inherited from Thing.
    // Only the name shader can be read back; a script that needs the others must keep track of
    // what it set.
    g_lua.bindClassMemberFunction<Creature>("setMountShader", &Creature::setMountShader);
    g_lua.bindClassMemberFunction<Creature>("setNameShader", &Creature::setNameShader);
    g_lua.bindClassMemberFunction<Creature>("getNameShader", &Creature::getNameShader);
    g_lua.bindClassMemberFunction<Creature>("setDrawOutfitColor", &Creature::setDrawOutfitColor);
    g_lua.bindClassMemberFunction<Creature>("setDisableWalkAnimation", &Creature::setDisableWalkAnimation);
    g_lua.bindClassMemberFunction<Creature>("isDisabledWalkAnimation", &Creature::isDisabledWalkAnimation);
    // Two kinds of square are reported, each with a visibility flag and a colour. Scripts can show
    // and hide the static one with the functions above, but the timed one is only readable from
    // here.
    g_lua.bindClassMemberFunction<Creature>("isTimedSquareVisible", &Creature::isTimedSquareVisible);
    g_lua.bindClassMemberFunction<Creature>("getTimedSquareColor", &Creature::getTimedSquareColor);
    g_lua.bindClassMemberFunction<Creature>("isStaticSquareVisible", &Creature::isStaticSquareVisible);
    g_lua.bindClassMemberFunction<Creature>("getStaticSquareColor", &Creature::getStaticSquareColor);
    g_lua.bindClassMemberFunction<Creature>("setBounce", &Creature::setBounce);
    g_lua.bindClassMemberFunction<Creature>("setTyping", &Creature::setTyping);
    g_lua.bindClassMemberFunction<Creature>("getTyping", &Creature::getTyping);
    g_lua.bindClassMemberFunction<Creature>("sendTyping", &Creature::sendTyping);
    g_lua.bindClassMemberFunction<Creature>("setTypingIconTexture", &Creature::setTypingIconTexture);
    g_lua.bindClassMemberFunction<Creature>("getWidgetInformation", &Creature::getWidgetInformation);
    g_lua.bindClassMemberFunction<Creature>("setWidgetInformation", &Creature::setWidgetInformation);
    g_lua.bindClassMemberFunction<Creature>("isFullHealth", &Creature::isFullHealth);
    g_lua.bindClassMemberFunction<Creature>("isCovered", &Creature::isCovered);
    // Paperdolls are attached to creatures, not to things in general, so these names do not exist
    // on items or effects. They follow the pattern of the attached effects, except that a single
    // one is removed by id only.
    g_lua.bindClassMemberFunction<Creature>("getPaperdolls", &Creature::getPaperdolls);
    g_lua.bindClassMemberFunction<Creature>("attachPaperdoll", &Creature::attachPaperdoll);
    g_lua.bindClassMemberFunction<Creature>("detachPaperdollById", &Creature::detachPaperdollById);
    g_lua.bindClassMemberFunction<Creature>("getPaperdollById", &Creature::getPaperdollById);
    g_lua.bindClassMemberFunction<Creature>("clearPaperdolls", &Creature::clearPaperdolls);
    g_lua.bindClassMemberFunction<Creature>("setText", &Creature::setText);
    g_lua.bindClassMemberFunction<Creature>("getText", &Creature::getText);
    g_lua.bindClassMemberFunction<Creature>("clearText", &Creature::clearText);
    g_lua.bindClassMemberFunction<Creature>("canShoot", &Creature::canShoot);
    g_lua.bindClassMemberFunction<Creature>("setVocation", &Creature::setVocation);
    g_lua.bindClassMemberFunction<Creature>("getVocation", &Creature::getVocation);
}

// Binds item data such as count, tier, charges and tooltip, then a run of type properties that C++
// declares on Thing. The template argument decides which Lua class receives a name and the pointer
// decides which method runs, so the two may differ as long as Item derives from Thing.
void registerItemClass()
{
    g_lua.registerClass<Item, Thing>();
    // Item::create is bound directly, so its C++ parameters are the script's arguments. This
    // differs from Creature, Effect and Missile, whose create functions take none.
    g_lua.bindClassStaticFunction<Item>("create", &Item::create);
    g_lua.bindClassMemberFunction<Item>("clone", &Item::clone);
    g_lua.bindClassMemberFunction<Item>("setCount", &Item::setCount);
    g_lua.bindClassMemberFunction<Item>("setTooltip", &Item::setTooltip);
    g_lua.bindClassMemberFunction<Item>("setTier", &Item::setTier);
    g_lua.bindClassMemberFunction<Item>("getCount", &Item::getCount);
    g_lua.bindClassMemberFunction<Item>("getSubType", &Item::getSubType);
    g_lua.bindClassMemberFunction<Item>("getCountOrSubType", &Item::getCountOrSubType);
    // The pointer names Thing's method although the entry is placed on Item. Several names in this
    // block, among them getId, isStackable and getMarketData, are bound on Thing too and reach the
    // same methods either way.
    g_lua.bindClassMemberFunction<Item>("getId", &Thing::getId);
    g_lua.bindClassMemberFunction<Item>("getTooltip", &Item::getTooltip);
    g_lua.bindClassMemberFunction<Item>("getDurationTime", &Item::getDurationTime);
    g_lua.bindClassMemberFunction<Item>("getTier", &Item::getTier);
    g_lua.bindClassMemberFunction<Item>("getCharges", &Item::getCharges);
    g_lua.bindClassMemberFunction<Item>("isStackable", &Thing::isStackable);
    g_lua.bindClassMemberFunction<Item>("isMarketable", &Thing::isMarketable);
    g_lua.bindClassMemberFunction<Item>("isFluidContainer", &Thing::isFluidContainer);
    g_lua.bindClassMemberFunction<Item>("getMarketData", &Thing::getMarketData);
    g_lua.bindClassMemberFunction<Item>("getNpcSaleData", &Thing::getNpcSaleData);
    g_lua.bindClassMemberFunction<Item>("getMeanPrice", &Thing::getMeanPrice);
    // Some Thing methods, such as getClothSlot, getWeaponType and getImbueSlots, are bound on Item
    // alone. A script cannot find them through the Thing class; to offer one for every thing, bind
    // it in registerThingClass.
    g_lua.bindClassMemberFunction<Item>("getClothSlot", &Thing::getClothSlot);
    g_lua.bindClassMemberFunction<Item>("hasWearOut", &Thing::hasWearOut);
    g_lua.bindClassMemberFunction<Item>("hasClockExpire", &Thing::hasClockExpire);
    g_lua.bindClassMemberFunction<Item>("hasExpire", &Thing::hasExpire);
    g_lua.bindClassMemberFunction<Item>("hasExpireStop", &Thing::hasExpireStop);
    g_lua.bindClassMemberFunction<Item>("getCyclopediaType", &Thing::getCyclopediaType);
    g_lua.bindClassMemberFunction<Item>("getProficiencyId", &Thing::getProficiencyId);
    g_lua.bindClassMemberFunction<Item>("getWeaponType", &Thing::getWeaponType);
    g_lua.bindClassMemberFunction<Item>("getMinimumLevel", &Thing::getMinimumLevel);
    g_lua.bindClassMemberFunction<Item>("getImbueSlots", &Thing::getImbueSlots);
    g_lua.bindClassMemberFunction<Item>("getRestrictVocation", &Thing::getRestrictVocation);
    g_lua.bindClassMemberFunction<Item>("isDualWield", &Thing::isDualWield);
}

// Lets scripts build an effect in steps: create takes no arguments, so the id has to be supplied
// afterwards through setId, and setPermanent is a separate choice.
void registerEffectClass()
{
    g_lua.registerClass<Effect, Thing>();
    g_lua.bindClassStaticFunction<Effect>("create", [] { return std::make_shared<Effect>(); });
    g_lua.bindClassMemberFunction<Effect>("setId", &Effect::setId);
    g_lua.bindClassMemberFunction<Effect>("setPermanent", &Effect::setPermanent);
    g_lua.bindClassMemberFunction<Effect>("isPermanent", &Effect::isPermanent);
}

// Works like the effect class, with setPath in place of the permanent flag. A missile made by a
// script needs its id and its path from two further calls, because create accepts neither.
void registerMissileClass()
{
    g_lua.registerClass<Missile, Thing>();
    g_lua.bindClassStaticFunction<Missile>("create", [] { return std::make_shared<Missile>(); });
    g_lua.bindClassMemberFunction<Missile>("setId", &Missile::setId);
    g_lua.bindClassMemberFunction<Missile>("setPath", &Missile::setPath);
}

// Binds the effect object that is fastened to others, as opposed to the manager table
// g_attachedEffects. It names no base, so the functions of Thing and AttachableObject are not
// available on it through inheritance.
void registerAttachedEffectClass()
{
    g_lua.registerClass<AttachedEffect>();
    g_lua.bindClassStaticFunction<AttachedEffect>("create", &AttachedEffect::create);
    g_lua.bindClassMemberFunction<AttachedEffect>("clone", &AttachedEffect::clone);
    g_lua.bindClassMemberFunction<AttachedEffect>("getId", &AttachedEffect::getId);
    g_lua.bindClassMemberFunction<AttachedEffect>("getSpeed", &AttachedEffect::getSpeed);
    // Many settings can be written but not read back. Only id, speed, duration, the permanent
    // flag, drawing on the UI, following the owner and direction have readers, so a script that
    // toggles opacity, size or offset must store the value itself.
    g_lua.bindClassMemberFunction<AttachedEffect>("setOnTop", &AttachedEffect::setOnTop);
    g_lua.bindClassMemberFunction<AttachedEffect>("setSpeed", &AttachedEffect::setSpeed);
    g_lua.bindClassMemberFunction<AttachedEffect>("setDisableWalkAnimation", &AttachedEffect::setDisableWalkAnimation);
    g_lua.bindClassMemberFunction<AttachedEffect>("setOpacity", &AttachedEffect::setOpacity);
    g_lua.bindClassMemberFunction<AttachedEffect>("setDuration", &AttachedEffect::setDuration);
    g_lua.bindClassMemberFunction<AttachedEffect>("getDuration", &AttachedEffect::getDuration);
    g_lua.bindClassMemberFunction<AttachedEffect>("setHideOwner", &AttachedEffect::setHideOwner);
    g_lua.bindClassMemberFunction<AttachedEffect>("setLoop", &AttachedEffect::setLoop);
    g_lua.bindClassMemberFunction<AttachedEffect>("setPermanent", &AttachedEffect::setPermanent);
    g_lua.bindClassMemberFunction<AttachedEffect>("isPermanent", &AttachedEffect::isPermanent);
    g_lua.bindClassMemberFunction<AttachedEffect>("setTransform", &AttachedEffect::setTransform);
    g_lua.bindClassMemberFunction<AttachedEffect>("setOffset", &AttachedEffect::setOffset);
    g_lua.bindClassMemberFunction<AttachedEffect>("setDirOffset", &AttachedEffect::setDirOffset);
    g_lua.bindClassMemberFunction<AttachedEffect>("setOnTopByDir", &AttachedEffect::setOnTopByDir);
    g_lua.bindClassMemberFunction<AttachedEffect>("setShader", &AttachedEffect::setShader);
    g_lua.bindClassMemberFunction<AttachedEffect>("setSize", &AttachedEffect::setSize);
    g_lua.bindClassMemberFunction<AttachedEffect>("canDrawOnUI", &AttachedEffect::canDrawOnUI);
    g_lua.bindClassMemberFunction<AttachedEffect>("setCanDrawOnUI", &AttachedEffect::setCanDrawOnUI);
    // An effect can carry further effects, yet this is bound on AttachedEffect itself and not
    // inherited from AttachableObject. The matching detach and lookup functions are therefore not
    // offered here, so a script should keep a reference to a nested effect it wants to alter
    // later.
    g_lua.bindClassMemberFunction<AttachedEffect>("attachEffect", &AttachedEffect::attachEffect);
    g_lua.bindClassMemberFunction<AttachedEffect>("setDrawOrder", &AttachedEffect::setDrawOrder);
    g_lua.bindClassMemberFunction<AttachedEffect>("setLight", &AttachedEffect::setLight);
    g_lua.bindClassMemberFunction<AttachedEffect>("setBounce", &AttachedEffect::setBounce);
    g_lua.bindClassMemberFunction<AttachedEffect>("setPulse", &AttachedEffect::setPulse);
    g_lua.bindClassMemberFunction<AttachedEffect>("setFade", &AttachedEffect::setFade);
    g_lua.bindClassMemberFunction<AttachedEffect>("setFollowOwner", &AttachedEffect::setFollowOwner);
    g_lua.bindClassMemberFunction<AttachedEffect>("isFollowingOwner", &AttachedEffect::isFollowingOwner);
    g_lua.bindClassMemberFunction<AttachedEffect>("setDirection", &AttachedEffect::setDirection);
    g_lua.bindClassMemberFunction<AttachedEffect>("getDirection", &AttachedEffect::getDirection);
    g_lua.bindClassMemberFunction<AttachedEffect>("move", &AttachedEffect::move);
}

// Binds the paperdoll objects that g_paperdolls hands out and that creatures carry. There is no
// create entry; clone is the one function here for making another paperdoll from an existing one.
void registerPaperdollClass()
{
    g_lua.registerClass<Paperdoll>();
    g_lua.bindClassMemberFunction<Paperdoll>("clone", &Paperdoll::clone);
    g_lua.bindClassMemberFunction<Paperdoll>("getId", &Paperdoll::getId);
    g_lua.bindClassMemberFunction<Paperdoll>("getSpeed", &Paperdoll::getSpeed);
    g_lua.bindClassMemberFunction<Paperdoll>("setOnTop", &Paperdoll::setOnTop);
    g_lua.bindClassMemberFunction<Paperdoll>("setSpeed", &Paperdoll::setSpeed);
    g_lua.bindClassMemberFunction<Paperdoll>("setOpacity", &Paperdoll::setOpacity);
    g_lua.bindClassMemberFunction<Paperdoll>("setOffset", &Paperdoll::setOffset);
    g_lua.bindClassMemberFunction<Paperdoll>("setDirOffset", &Paperdoll::setDirOffset);
    g_lua.bindClassMemberFunction<Paperdoll>("setOnTopByDir", &Paperdoll::setOnTopByDir);
    g_lua.bindClassMemberFunction<Paperdoll>("setShader", &Paperdoll::setShader);
    g_lua.bindClassMemberFunction<Paperdoll>("setSizeFactor", &Paperdoll::setSizeFactor);
    g_lua.bindClassMemberFunction<Paperdoll>("setPriority", &Paperdoll::setPriority);
    g_lua.bindClassMemberFunction<Paperdoll>("canDrawOnUI", &Paperdoll::canDrawOnUI);
    g_lua.bindClassMemberFunction<Paperdoll>("setCanDrawOnUI", &Paperdoll::setCanDrawOnUI);
    g_lua.bindClassMemberFunction<Paperdoll>("setOnlyAddon", &Paperdoll::setOnlyAddon);
    // Addons can be set together through setAddons or handled singly with the next three
    // functions. No getter for the whole set is bound, so a script tests the addons it cares about
    // with hasAddon.
    g_lua.bindClassMemberFunction<Paperdoll>("setAddons", &Paperdoll::setAddons);
    g_lua.bindClassMemberFunction<Paperdoll>("hasAddon", &Paperdoll::hasAddon);
    g_lua.bindClassMemberFunction<Paperdoll>("setAddon", &Paperdoll::setAddon);
    g_lua.bindClassMemberFunction<Paperdoll>("removeAddon", &Paperdoll::removeAddon);
    g_lua.bindClassMemberFunction<Paperdoll>("reset", &Paperdoll::reset);
    // The four parts, head, body, legs and feet, each have a setter and a getter. The general
    // setColor and setColorByOutfit have no reader of their own, so a script inspects colours
    // through the four part getters.
    g_lua.bindClassMemberFunction<Paperdoll>("setColor", &Paperdoll::setColor);
    g_lua.bindClassMemberFunction<Paperdoll>("setHeadColor", &Paperdoll::setHeadColor);
    g_lua.bindClassMemberFunction<Paperdoll>("setBodyColor", &Paperdoll::setBodyColor);
    g_lua.bindClassMemberFunction<Paperdoll>("setLegsColor", &Paperdoll::setLegsColor);
    g_lua.bindClassMemberFunction<Paperdoll>("setFeetColor", &Paperdoll::setFeetColor);
    g_lua.bindClassMemberFunction<Paperdoll>("getHeadColor", &Paperdoll::getHeadColor);
    g_lua.bindClassMemberFunction<Paperdoll>("getBodyColor", &Paperdoll::getBodyColor);
    g_lua.bindClassMemberFunction<Paperdoll>("getLegsColor", &Paperdoll::getLegsColor);
    g_lua.bindClassMemberFunction<Paperdoll>("getFeetColor", &Paperdoll::getFeetColor);
    g_lua.bindClassMemberFunction<Paperdoll>("setColorByOutfit", &Paperdoll::setColorByOutfit);
    // The mount versions of offset, direction offset and on-top order have their own entries
    // beside the plain ones above. A script that positions a paperdoll for both cases has to make
    // both sets of calls.
    g_lua.bindClassMemberFunction<Paperdoll>("setMountOffset", &Paperdoll::setMountOffset);
    g_lua.bindClassMemberFunction<Paperdoll>("setMountOnTopByDir", &Paperdoll::setMountOnTopByDir);
    g_lua.bindClassMemberFunction<Paperdoll>("setMountDirOffset", &Paperdoll::setMountDirOffset);
    g_lua.bindClassMemberFunction<Paperdoll>("setUseMountPattern", &Paperdoll::setUseMountPattern);
    g_lua.bindClassMemberFunction<Paperdoll>("setShowOnMount", &Paperdoll::setShowOnMount);
}

// Binds on-screen text as a class without a base. A script creates an empty object and fills it
// through addMessage or setText; colour can be read back, whereas font and text can only be set.
void registerStaticTextClass()
{
    g_lua.registerClass<StaticText>();
    g_lua.bindClassStaticFunction<StaticText>("create", [] { return std::make_shared<StaticText>(); });
    g_lua.bindClassMemberFunction<StaticText>("addMessage", &StaticText::addMessage);
    g_lua.bindClassMemberFunction<StaticText>("setText", &StaticText::setText);
    g_lua.bindClassMemberFunction<StaticText>("setFont", &StaticText::setFont);
    g_lua.bindClassMemberFunction<StaticText>("setColor", &StaticText::setColor);
    g_lua.bindClassMemberFunction<StaticText>("getColor", &StaticText::getColor);
}

// Gives scripts a read-only view of animated text: its text, offset and colour. With neither a
// create function nor a setter bound, objects of this class have to come from C++.
void registerAnimatedTextClass()
{
    g_lua.registerClass<AnimatedText>();
    g_lua.bindClassMemberFunction<AnimatedText>("getText", &AnimatedText::getText);
    g_lua.bindClassMemberFunction<AnimatedText>("getOffset", &AnimatedText::getOffset);
    g_lua.bindClassMemberFunction<AnimatedText>("getColor", &AnimatedText::getColor);
}

// Gives the three creature kinds Lua classes of their own without adding functions, so what
// scripts can do with them comes from Creature and its bases. Creature must be registered by then,
// since all three name it as base. To give one kind a function of its own, bind it after that
// kind's registerClass line.
void registerCreatureKindClasses()
{
    g_lua.registerClass<Player, Creature>();
    g_lua.registerClass<Npc, Creature>();
    g_lua.registerClass<Monster, Creature>();
}

} // namespace scriptapi
