/*
 * Keeps an owner's attached effects and particle effects in lists created on the first attach, and
 * tells the owner's hooks and scripts when effects come and go. Attaching calls the owner's start
 * hook at once but leaves "onAttach" to a dispatcher task. Single detaches end in detachAt and
 * bulk ones in clearAttachedEffectsIf; both must lower the count of hiding effects that attaching
 * raised. Particle effects are found by name and call neither hooks nor scripts.
 */
#include "world/attachableobject.h"

#include <algorithm>

#include "render/particleeffect.h"
#include "render/particleeffecttype.h"
#include "render/particlemanager.h"
#include "runtime/eventdispatcher.h"
#include "world/attachedeffect.h"

namespace {
// Returned by reference for an owner without lists, so that reading never creates them.
const AttachedEffectList EmptyAttachedEffects;
const std::vector<ParticleEffectPtr> EmptyParticles;
}

// The hiding count is copied together with the effects it counts, so that later detaches from the
// copy bring it back down correctly.
AttachableObject::AttachableObject(const AttachableObject& other)
    : LuaObject(),
      m_data(other.m_data ? std::make_shared<Data>(*other.m_data) : nullptr),
      m_ownerHidden(other.m_ownerHidden)
{}

AttachableObject::~AttachableObject()
{
    // Undoes nothing in the owner (its hooks are gone with it) and calls no script.
    m_data.reset();
}

AttachableObject::Data& AttachableObject::data()
{
    if (!m_data)
        m_data = std::make_shared<Data>();
    return *m_data;
}

const AttachedEffectList& AttachableObject::getAttachedEffects() const
{
    return m_data ? m_data->attachedEffects : EmptyAttachedEffects;
}

void AttachableObject::attachEffect(const AttachedEffectPtr& effect)
{
    if (!effect)
        return;

    onStartAttachEffect(effect);
    // A count, not a flag: with two hiding effects attached, detaching one leaves 1 and the owner
    // stays hidden.
    if (effect->isHidingOwner())
        ++m_ownerHidden;

    const auto self = static_self_cast<AttachableObject>();
    // A duration of 0 or less schedules no detach. An effect already gone when the task runs is
    // simply not found.
    if (effect->getDuration() > 0) {
        // Things shown in widgets carry effects too: the end of one may change what a widget shows.
        g_dispatcher.scheduleEvent([self, effect] { self->detachEffect(effect); }, effect->getDuration());
    }
    // Listed before the task is queued, so "onAttach" finds the effect in the list unless
    // something detached it meanwhile.
    data().attachedEffects.push_back(effect);
    g_dispatcher.addEvent([self, effect] {
        self->onDispatcherAttachEffect(effect);
        effect->callLuaField("onAttach", self->attachedObjectToLuaObject());
    });
}

// The caller has to make sure that the lists exist and the index is valid. The hook and "onDetach"
// run while the effect is still listed.
void AttachableObject::detachAt(size_t index, bool callLua)
{
    auto& effects = m_data->attachedEffects;
    // A copy of the pointer, because the callback may erase the list entry and the effect is still
    // needed afterwards.
    const AttachedEffectPtr effect = effects[index];
    // The check against 0 keeps the unsigned count from wrapping to 255.
    if (effect->isHidingOwner() && m_ownerHidden > 0)
        --m_ownerHidden;
    onStartDetachEffect(effect);
    if (callLua)
        effect->callLuaField("onDetach", attachedObjectToLuaObject());
    // The callback may have changed the list: remove the effect where it is now.
    const auto it = std::find(effects.begin(), effects.end(), effect);
    if (it != effects.end())
        effects.erase(it);
}

bool AttachableObject::detachEffect(const AttachedEffectPtr& effect)
{
    if (!m_data || !effect)
        return false;
    const auto& effects = m_data->attachedEffects;
    const auto it = std::find(effects.begin(), effects.end(), effect);
    if (it == effects.end())
        return false;
    detachAt(static_cast<size_t>(it - effects.begin()), true);
    return true;
}

bool AttachableObject::detachEffectById(uint16_t id)
{
    if (!m_data)
        return false;
    const auto& effects = m_data->attachedEffects;
    // If several effects share the id, the one earliest in the list goes; each call detaches one.
    const auto it = std::find_if(effects.begin(), effects.end(), [id](const auto& e) { return e->getId() == id; });
    if (it == effects.end())
        return false;
    detachAt(static_cast<size_t>(it - effects.begin()), true);
    return true;
}

AttachedEffectPtr AttachableObject::getAttachedEffectById(uint16_t id) const
{
    for (const auto& effect : getAttachedEffects()) {
        if (effect->getId() == id)
            return effect;
    }
    return nullptr;
}

template<typename Keep> void AttachableObject::clearAttachedEffectsIf(const Keep& keep, bool callLua)
{
    if (!m_data)
        return;
    // Work on a copy: callbacks may attach or detach meanwhile.
    AttachedEffectList effects;
    // While callbacks run, the owner's list holds only what they attach. A callback that detaches
    // an effect from the old list finds nothing, so the count is not lowered twice.
    effects.swap(m_data->attachedEffects);
    AttachedEffectList kept;
    const LuaObjectPtr owner = callLua ? attachedObjectToLuaObject() : nullptr;
    for (const auto& effect : effects) {
        if (keep(effect)) {
            kept.push_back(effect);
            continue;
        }
        if (effect->isHidingOwner() && m_ownerHidden > 0)
            --m_ownerHidden;
        onStartDetachEffect(effect);
        if (callLua)
            effect->callLuaField("onDetach", owner);
    }
    // Effects attached by a callback follow the ones kept.
    auto& list = m_data->attachedEffects;
    // From A, B, C with B dropped and D attached by B's callback, the list becomes A, C, D.
    list.insert(list.begin(), kept.begin(), kept.end());
}

void AttachableObject::clearAttachedEffects(bool ignoreLuaEvent)
{
    // Ignoring the event silences only "onDetach"; the owner's hook still runs.
    clearAttachedEffectsIf([](const AttachedEffectPtr&) { return false; }, !ignoreLuaEvent);
}

void AttachableObject::clearTemporaryAttachedEffects()
{
    clearAttachedEffectsIf([](const AttachedEffectPtr& e) { return e->isPermanent(); }, true);
}

void AttachableObject::clearPermanentAttachedEffects()
{
    clearAttachedEffectsIf([](const AttachedEffectPtr& e) { return !e->isPermanent(); }, true);
}

const std::vector<ParticleEffectPtr>& AttachableObject::getAttachedParticles() const
{
    return m_data ? m_data->attachedParticles : EmptyParticles;
}

void AttachableObject::attachParticleEffect(const std::string& name)
{
    // When no effect is created for the name, nothing is attached and no lists are made.
    if (auto effect = g_particles.createEffect(name))
        data().attachedParticles.push_back(std::move(effect));
}

bool AttachableObject::detachParticleEffectByName(const std::string& name)
{
    if (!m_data)
        return false;
    auto& particles = m_data->attachedParticles;
    const auto it = std::find_if(particles.begin(), particles.end(), [&name](const ParticleEffectPtr& effect) {
        return effect->getEffectType() && effect->getEffectType()->getName() == name;
    });
    if (it == particles.end())
        return false;
    particles.erase(it);
    return true;
}

void AttachableObject::clearAttachedParticlesEffect()
{
    if (m_data)
        m_data->attachedParticles.clear();
}

void AttachableObject::updateAndAttachParticlesEffects(std::vector<std::string>& names)
{
    // Collected first, because detaching inside the loop would erase from the list being walked.
    std::vector<std::string> toRemove;
    for (const auto& effect : getAttachedParticles()) {
        const std::string& name = effect->getEffectType() ? effect->getEffectType()->getName() : std::string();
        const auto it = std::find(names.begin(), names.end(), name);
        // Each match uses up one entry. With fire and smoke attached and fire and rain named, fire
        // stays, smoke goes and rain is attached; the caller's list ends up holding just rain.
        if (it != names.end())
            names.erase(it);
        else
            toRemove.push_back(name);
    }
    for (const auto& name : toRemove)
        detachParticleEffectByName(name);
    for (const auto& name : names)
        attachParticleEffect(name);
}
