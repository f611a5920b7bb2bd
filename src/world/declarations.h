/*
 * Lets headers name the world's objects, and keep shared pointers and lists of them, without
 * including the full classes, which avoids include cycles between them. The names are only
 * declared here, so code that creates an object or calls its methods still has to include the
 * header that defines its class. The lists hold shared pointers and therefore share ownership of
 * their entries.
 */
#pragma once

#include <memory>
#include <vector>

// The objects of the game world and their shared-pointer names.
class AttachableObject;
class Thing;
class Item;
class Effect;
class Missile;
class Creature;
class Player;
class Npc;
class Monster;
class AttachedEffect;
class Paperdoll;
class StaticText;
class AnimatedText;

using AttachableObjectPtr = std::shared_ptr<AttachableObject>;
using ThingPtr = std::shared_ptr<Thing>;
using ItemPtr = std::shared_ptr<Item>;
using EffectPtr = std::shared_ptr<Effect>;
using MissilePtr = std::shared_ptr<Missile>;
using CreaturePtr = std::shared_ptr<Creature>;
using PlayerPtr = std::shared_ptr<Player>;
using NpcPtr = std::shared_ptr<Npc>;
using MonsterPtr = std::shared_ptr<Monster>;
using AttachedEffectPtr = std::shared_ptr<AttachedEffect>;
using PaperdollPtr = std::shared_ptr<Paperdoll>;
using StaticTextPtr = std::shared_ptr<StaticText>;
using AnimatedTextPtr = std::shared_ptr<AnimatedText>;

using ThingList = std::vector<ThingPtr>;
using ItemList = std::vector<ItemPtr>;
using CreatureList = std::vector<CreaturePtr>;
using EffectList = std::vector<EffectPtr>;
using MissileList = std::vector<MissilePtr>;
using AttachedEffectList = std::vector<AttachedEffectPtr>;
using PaperdollList = std::vector<PaperdollPtr>;
