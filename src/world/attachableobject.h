#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "render/particledeclarations.h"
#include "script/luaobject.h"
#include "runtime/geometry.h"
#include "world/declarations.h"

class UIWidget;
class LightView;
using UIWidgetPtr = std::shared_ptr<UIWidget>;

// Base of everything that carries decorations on the map (things and tiles): ordered lists of
// attached effects and particle effects, attached and detached with the callbacks scripts
// expect. Timed detaches and "onAttach" arrive through g_dispatcher tasks that hold the owner
// and the effect, so an owner is held by a shared pointer before anything is attached to it.
class AttachableObject : public LuaObject
{
public:
    AttachableObject() = default;
    // A copy holds lists of its own with the same effects, and no script fields.
    AttachableObject(const AttachableObject& other);
    AttachableObject& operator=(const AttachableObject&) = delete;
    ~AttachableObject() override;

    // The owner as the script object handed to the effects' callbacks.
    virtual LuaObjectPtr attachedObjectToLuaObject() = 0;
    virtual bool isTile() { return false; }
    virtual bool isThing() { return false; }
    virtual void onStartAttachEffect(const AttachedEffectPtr&) {}
    virtual void onDispatcherAttachEffect(const AttachedEffectPtr&) {}
    virtual void onStartDetachEffect(const AttachedEffectPtr&) {}

    const AttachedEffectList& getAttachedEffects() const;
    void attachEffect(const AttachedEffectPtr& effect);
    bool detachEffect(const AttachedEffectPtr& effect);
    bool detachEffectById(uint16_t id);
    AttachedEffectPtr getAttachedEffectById(uint16_t id) const;
    void clearAttachedEffects(bool ignoreLuaEvent = false);
    void clearTemporaryAttachedEffects();
    void clearPermanentAttachedEffects();
    bool hasAttachedEffects() const { return m_data && !m_data->attachedEffects.empty(); }
    // An attached effect hides the owner while this is true.
    bool isOwnerHidden() const { return m_ownerHidden > 0; }

    // Every effect of the requested layer at dest, or at followDest when it follows its owner; effects whose loop
    // ran out are detached at the dispatcher's next run.
    void drawAttachedEffect(const Point& dest, const Point& followDest, LightView* lightView, bool isOnTop);
    void drawAttachedLightEffect(const Point& dest, LightView* lightView);
    void drawAttachedParticlesEffect(const Point& dest);

    const std::vector<UIWidgetPtr>& getAttachedWidgets() const;
    bool isWidgetAttached(const UIWidgetPtr& widget) const;
    UIWidgetPtr getAttachedWidgetById(const std::string& id) const;
    void attachWidget(const UIWidgetPtr& widget);
    bool detachWidget(const UIWidgetPtr& widget);
    bool detachWidgetById(const std::string& id);
    void clearAttachedWidgets(bool callEvent = true);
    bool hasAttachedWidgets() const { return m_data && !m_data->attachedWidgets.empty(); }

    const std::vector<ParticleEffectPtr>& getAttachedParticles() const;
    void attachParticleEffect(const std::string& name);
    bool detachParticleEffectByName(const std::string& name);
    void clearAttachedParticlesEffect();
    // Keeps the attached effects named in `names` (removing each kept name from the list),
    // detaches the others, then attaches the names left.
    void updateAndAttachParticlesEffects(std::vector<std::string>& names);

private:
    // Created on the first attach; the widget list joins it with the widgets attached to map objects.
    struct Data
    {
        AttachedEffectList attachedEffects;
        std::vector<ParticleEffectPtr> attachedParticles;
        std::vector<UIWidgetPtr> attachedWidgets;
    };

    Data& data();
    // Detaches the effect at `index`: the hiding count, the owner's hook, "onDetach" unless
    // `callLua` is false, removal from the list.
    void detachAt(size_t index, bool callLua);
    template<typename Keep> void clearAttachedEffectsIf(const Keep& keep, bool callLua);

    std::shared_ptr<Data> m_data;
    uint8_t m_ownerHidden{ 0 };
};
