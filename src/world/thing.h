#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "assets/declarations.h"
#include "map/declarations.h"
#include "render/paintershaderprogram.h"
#include "runtime/color.h"
#include "runtime/geometry.h"
#include "runtime/timer.h"
#include "world/attachableobject.h"
#include "world/gameconst.h"
#include "world/position.h"

class Animator;
class Container;
class LightView;

// Abstract base of every object that stands on a tile or in a container slot: items,
// creatures, effects and missiles. Knows its position, client id and place in its tile's
// stack, a few per-instance drawing settings, and forwards questions about its appearance
// to its type (getThingType), answering false, 0 or empty without one.
class Thing : public AttachableObject
{
public:
    Thing();
    // A copy has no script fields and counts as a new thing.
    Thing(const Thing& other);
    ~Thing() override;

    LuaObjectPtr attachedObjectToLuaObject() override { return asLuaObject(); }
    bool isThing() override { return true; }

    virtual void setId(uint32_t) {}
    virtual void setPosition(const Position& position, uint8_t stackPos = 0);
    virtual uint32_t getId() const { return m_clientId; }
    virtual Position getPosition() const { return m_position; }

    virtual bool isItem() const { return false; }
    virtual bool isEffect() const { return false; }
    virtual bool isMissile() const { return false; }
    virtual bool isCreature() const { return false; }
    virtual bool isNpc() const { return false; }
    virtual bool isMonster() const { return false; }
    virtual bool isPlayer() const { return false; }
    virtual bool isLocalPlayer() const { return false; }

    virtual Point getDisplacement() const;
    virtual int getDisplacementX() const;
    virtual int getDisplacementY() const;
    virtual const Light& getLight() const;
    virtual bool hasLight() const;
    virtual bool isContainer() const { return hasTypeFlag(ThingFlagAttrContainer); }

    // Records the thing at `dest`, the top-left of its bottom-right tile in pool pixels.
    virtual void draw(const Point&, bool = true, LightView* = nullptr) {}
    virtual void drawLight(const Point&, LightView*) {}
    virtual int getExactSize(int layer = 0, int xPattern = 0, int yPattern = 0, int zPattern = 0, int animationPhase = 0);

    virtual void onPositionChange(const Position&, const Position&) {}
    virtual void onAppear() {}
    virtual void onDisappear() {}

    // The appearance type, or null.
    virtual ThingType* getThingType() const = 0;

    // Stack order class: 0 ground, 1 ground border, 2 on bottom, 3 on top, 4 creature, 5 other.
    int getStackPriority() const;
    // Not ground, border, on top, creature or on bottom.
    bool isCommon() const;
    const TilePtr& getTile() const;
    // The open container holding this thing (x 65535, bit 6 of y set), else null.
    std::shared_ptr<Container> getParentContainer() const;
    // The slot for an item in a container or inventory slot; else the stack position, -1
    // (logged) while it is not set.
    int getStackPos() const;
    int8_t getStoredStackPos() const { return m_stackPos; }
    void setStackPos(int8_t stackPos) { m_stackPos = stackPos; }

    void setShader(std::string_view name);
    PainterShaderProgramPtr getShader() const;
    bool hasShader() const { return m_shaderId != 0; }

    // Every attached effect with a creature or missile appearance takes the direction.
    void setAttachedEffectDirection(Zel::Direction direction) const;

    bool isMarked() const { return m_markedColor != Color::white; }
    bool isHighlighted() const { return m_highlightColor != Color::white; }
    void setMarkedColor(const Color& color);
    void setHighlightColor(const Color& color);
    void lua_setMarked(std::string_view color) { setMarkedColor(Color(color)); }
    void lua_setHighlight(std::string_view color) { setHighlightColor(Color(color)); }
    // The colour with an alpha swinging between 0.1 and 0.6 once a second; white when unset.
    Color getMarkedColor();
    Color getHighlightColor();

    // The thing grows from nothing to `factor` over `durationMs`.
    void setScaleFactor(float factor, uint16_t durationMs);
    float getScaleFactor() const;

    void setAnimate(bool animate) { m_animate = animate; }
    bool canAnimate() const { return m_animate; }
    void setCanDraw(bool canDraw) { m_canDraw = canDraw; }
    bool canDraw(const Color& color = Color::white) const;

    uint8_t getPatternX() const { return m_numPatternX; }
    uint8_t getPatternY() const { return m_numPatternY; }
    uint8_t getPatternZ() const { return m_numPatternZ; }

    // Flags of the type.
    bool isStackable() const { return hasTypeFlag(ThingFlagAttrStackable); }
    bool isForceUse() const { return hasTypeFlag(ThingFlagAttrForceUse); }
    bool isMultiUse() const { return hasTypeFlag(ThingFlagAttrMultiUse); }
    bool isWritable() const { return hasTypeFlag(ThingFlagAttrWritable); }
    bool isChargeable() const { return hasTypeFlag(ThingFlagAttrChargeable); }
    bool isWritableOnce() const { return hasTypeFlag(ThingFlagAttrWritableOnce); }
    bool isFluidContainer() const { return hasTypeFlag(ThingFlagAttrFluidContainer); }
    bool isSplash() const { return hasTypeFlag(ThingFlagAttrSplash); }
    bool isNotWalkable() const { return hasTypeFlag(ThingFlagAttrNotWalkable); }
    bool isNotMoveable() const { return hasTypeFlag(ThingFlagAttrNotMoveable); }
    bool isMoveable() const { return getThingType() && !hasTypeFlag(ThingFlagAttrNotMoveable); }
    bool blockProjectile() const { return hasTypeFlag(ThingFlagAttrBlockProjectile); }
    bool isNotPathable() const { return hasTypeFlag(ThingFlagAttrNotPathable); }
    bool isPickupable() const { return hasTypeFlag(ThingFlagAttrPickupable); }
    bool isHangable() const { return hasTypeFlag(ThingFlagAttrHangable); }
    bool isHookSouth() const { return hasTypeFlag(ThingFlagAttrHookSouth); }
    bool isHookEast() const { return hasTypeFlag(ThingFlagAttrHookEast); }
    bool isRotateable() const { return hasTypeFlag(ThingFlagAttrRotateable); }
    bool isDontHide() const { return hasTypeFlag(ThingFlagAttrDontHide); }
    bool isTranslucent() const { return hasTypeFlag(ThingFlagAttrTranslucent); }
    bool hasDisplacement() const { return hasTypeFlag(ThingFlagAttrDisplacement); }
    bool hasElevation() const { return hasTypeFlag(ThingFlagAttrElevation); }
    bool isLyingCorpse() const { return hasTypeFlag(ThingFlagAttrLyingCorpse); }
    bool isAnimateAlways() const { return hasTypeFlag(ThingFlagAttrAnimateAlways); }
    bool hasMiniMapColor() const { return hasTypeFlag(ThingFlagAttrMinimapColor); }
    bool hasLensHelp() const { return hasTypeFlag(ThingFlagAttrLensHelp); }
    bool isFullGround() const { return hasTypeFlag(ThingFlagAttrFullGround); }
    bool isIgnoreLook() const { return hasTypeFlag(ThingFlagAttrLook); }
    bool isCloth() const { return hasTypeFlag(ThingFlagAttrCloth); }
    bool isMarketable() const { return hasTypeFlag(ThingFlagAttrMarket); }
    bool isUsable() const { return hasTypeFlag(ThingFlagAttrUsable); }
    bool isWrapable() const { return hasTypeFlag(ThingFlagAttrWrapable); }
    bool isUnwrapable() const { return hasTypeFlag(ThingFlagAttrUnwrapable); }
    bool hasWearOut() const { return hasTypeFlag(ThingFlagAttrWearOut); }
    bool hasClockExpire() const { return hasTypeFlag(ThingFlagAttrClockExpire); }
    bool hasExpire() const { return hasTypeFlag(ThingFlagAttrExpire); }
    bool hasExpireStop() const { return hasTypeFlag(ThingFlagAttrExpireStop); }
    bool isPodium() const { return hasTypeFlag(ThingFlagAttrPodium); }
    bool isTopEffect() const { return hasTypeFlag(ThingFlagAttrTopEffect); }
    bool hasAction() const { return hasTypeFlag(ThingFlagAttrDefaultAction); }
    bool isDecoKit() const { return hasTypeFlag(ThingFlagAttrDecoKit); }
    bool isAmmo() const { return hasTypeFlag(ThingFlagAttrAmmo); }
    bool hasFloorChange() const { return hasTypeFlag(ThingFlagAttrFloorChange); }
    bool isDualWield() const { return hasTypeFlag(ThingFlagAttrDualWield); }

    // Stack classes; false for creatures whatever their type says.
    bool isGround() const { return isStackClass(ThingFlagAttrGround); }
    bool isGroundBorder() const { return isStackClass(ThingFlagAttrGroundBorder); }
    bool isOnBottom() const { return isStackClass(ThingFlagAttrOnBottom); }
    bool isOnTop() const { return isStackClass(ThingFlagAttrOnTop); }
    bool isTopGround() const;
    bool isTopGroundBorder() const;
    bool isSingleGround() const;
    bool isSingleGroundBorder() const;

    // Values of the type.
    const Size& getSize() const;
    int getWidth() const;
    int getHeight() const;
    int getRealSize() const;
    int getLayers() const;
    int getNumPatternX() const;
    int getNumPatternY() const;
    int getNumPatternZ() const;
    int getGroundSpeed() const;
    int getMaxTextLength() const;
    int getMinimapColor() const;
    int getLensHelp() const;
    int getElevation() const;
    int getClothSlot() const;
    PLAYER_ACTION getDefaultAction() const;
    uint16_t getClassification() const;
    uint32_t getCyclopediaType() const;
    uint32_t getProficiencyId() const;
    uint32_t getWeaponType() const;
    uint32_t getMinimumLevel() const;
    uint32_t getImbueSlots() const;
    std::vector<uint32_t> getRestrictVocation() const;
    const MarketData& getMarketData() const;
    const std::vector<NPCData>& getNpcSaleData() const;
    uint32_t getMeanPrice() const;
    Animator* getAnimator() const;
    Animator* getIdleAnimator() const;

    int getAnimationPhases() const;
    bool hasAnimationPhases() const { return getAnimationPhases() > 1; }
    bool isSingleDimension() const;
    bool isTall(bool useRealSize = false) const;
    bool isOpaque() const;
    // A texture of the type is being built on the thread pool (any thread).
    bool isLoading() const;

protected:
    bool hasTypeFlag(uint64_t mask) const;
    bool isStackClass(uint64_t mask) const;

    Color m_markedColor{ Color::white };
    Color m_highlightColor{ Color::white };
    Timer m_scaleTimer;
    uint16_t m_scaleDuration{ 0 };
    uint16_t m_scalePercent{ 100 };
    Position m_position;
    uint16_t m_clientId{ 0 };
    int8_t m_stackPos{ -1 };
    uint8_t m_numPatternX{ 0 };
    uint8_t m_numPatternY{ 0 };
    uint8_t m_numPatternZ{ 0 };
    uint8_t m_shaderId{ 0 };
    bool m_canDraw{ true };
    bool m_animate{ true };
};
