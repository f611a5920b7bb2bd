#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "assets/declarations.h"
#include "resources/declarations.h"
#include "runtime/geometry.h"
#include "runtime/sharedslot.h"
#include "runtime/timer.h"
#include "script/luaobject.h"
#include "markup/declarations.h"
#include "runtime/color.h"
#include "world/animator.h"

class Texture;
class LightView;

namespace vantorel::protobuf::appearances {
class Appearance;
class AppearanceFlags;
}

// The appearance of one id in one category: size in tiles, layers, patterns and animation
// phases with their sprite ids, the flag set and the data attached to an item kind. Filled by
// the legacy file reader (unserialize) or the protobuf mapping (unserializeAppearance).
class ThingType : public LuaObject
{
public:
    // Most sprites one type may list, so that a damaged file cannot ask for a huge table.
    static constexpr size_t MaxSpritesPerType = 4096;

    // Where one pattern cell of a phase texture lies and how far its visible pixels reach.
    struct TextureData
    {
        struct Pos
        {
            Rect rect;
            Rect originRect;
            Point offset;
        };
        std::shared_ptr<Texture> source;
        std::vector<Pos> pos;
    };
    // Published phase data: a reader sees the empty slot or a finished build, never a half-written one.
    using TextureDataPtr = std::shared_ptr<const TextureData>;

    // Mask of an attribute number (table indexed by (attr + 5) mod 256); 0 when it has none.
    static uint64_t thingAttrToThingFlagAttr(ThingAttr attr);

    // The texture answered while a phase's texture does not exist.
    static const std::shared_ptr<Texture>& getEmptyTexture();

    // The phase's texture, building it at once or on the thread pool; empty until built.
    std::shared_ptr<Texture> getTexture(int animationPhase);
    // Builds the phase's texture and cells unless it exists; abandons the build when a sprite is
    // busy. `sheets` is isSheetSprites() as the caller read it on the logic thread.
    void loadTexture(int animationPhase, bool sheets);
    static Size getBestTextureDimension(int width, int height, int count);
    int getTextureIndex(int layer, int xPattern, int yPattern, int zPattern) const;
    int getSpriteIndex(int w, int h, int layer, int xPattern, int yPattern, int zPattern, int animationPhase) const;
    // Records the cell into the current draw pool at `dest`, the top-left of the thing's bottom-right tile.
    void draw(const Point& dest, int layer, int xPattern, int yPattern, int zPattern, int animationPhase, const Color& color,
              bool drawThings = true, LightView* lightView = nullptr);
    void drawWithFrameBuffer(const std::shared_ptr<Texture>& texture, const Rect& screenRect, const Rect& textureRect, const Color& color);
    int getExactSize(int layer = 0, int xPattern = 0, int yPattern = 0, int zPattern = 0, int animationPhase = 0);
    int getExactHeight();
    // The published data of a phase (null before the first build), without building it.
    TextureDataPtr getTextureData(int animationPhase) const;
    // Releases every phase texture when the first is built and the type was not used for more than `idleMillis`.
    bool releaseTexturesIfIdle(int64_t idleMillis);

    // Applies the opacity, image and full-ground entries of an override node.
    void unserializeVova(const VOVANodePtr& node);
    void setOpacity(float opacity) { m_opacity = opacity; }
    void setCustomImage(const std::string& path) { m_customImage = path; }
    void setFullGround(bool fullGround);

    // Reads one legacy record; throws stdext::exception on a corrupt record or a short file.
    void unserialize(uint16_t clientId, ThingCategory category, const FileStreamPtr& fin);
    void unserializeAppearance(uint16_t clientId, ThingCategory category, const vantorel::protobuf::appearances::Appearance& appearance);
    // Adds flags and overwrites fields; never clears a flag.
    void applyAppearanceFlags(const vantorel::protobuf::appearances::AppearanceFlags& flags);

    bool isNull() const { return m_null; }
    uint16_t getId() const { return m_id; }
    ThingCategory getCategory() const { return m_category; }
    const Size& getSize() const { return m_size; }
    int getWidth() const { return m_size.width(); }
    int getHeight() const { return m_size.height(); }
    const Point& getDisplacement() const { return m_displacement; }
    int getDisplacementX() const { return m_displacement.x; }
    int getDisplacementY() const { return m_displacement.y; }
    int getRealSize() const { return m_realSize; }
    int getLayers() const { return m_layers; }
    int getNumPatternX() const { return m_numPatternX; }
    int getNumPatternY() const { return m_numPatternY; }
    int getNumPatternZ() const { return m_numPatternZ; }
    int getGroundSpeed() const { return m_groundSpeed; }
    int getMaxTextLength() const { return m_maxTextLength; }
    const Light& getLight() const { return m_light; }
    int getMinimapColor() const { return m_minimapColor; }
    int getLensHelp() const { return m_lensHelp; }
    int getElevation() const { return m_elevation; }
    int getClothSlot() const { return m_clothSlot; }
    PLAYER_ACTION getDefaultAction() const { return static_cast<PLAYER_ACTION>(m_defaultAction); }
    uint16_t getClassification() const { return m_classification; }
    uint32_t getCyclopediaType() const { return m_cyclopediaType; }
    uint32_t getProficiencyId() const { return m_proficiencyId; }
    uint32_t getWeaponType() const { return m_weaponType; }
    uint32_t getMinimumLevel() const { return m_minimumLevel; }
    uint32_t getImbueSlots() const { return m_imbueSlots; }
    const std::vector<uint32_t>& getRestrictVocation() const { return m_restrictVocation; }
    const MarketData& getMarketData() const { return m_market; }
    const std::vector<NPCData>& getNpcSaleData() const { return m_npcData; }
    const std::vector<uint32_t>& getSprites() const { return m_spritesIndex; }
    uint32_t getSkillWheelGemQualityId() const { return m_skillWheelGemQualityId; }
    uint32_t getSkillWheelGemVocationId() const { return m_skillWheelGemVocationId; }
    std::string getName() const { return m_name; }
    std::string getDescription() const { return m_description; }
    uint64_t getFlags() const { return m_flags; }
    uint8_t getOpaque() const { return m_opaque; }
    float getOpacity() const { return m_opacity; }
    const std::string& getCustomImage() const { return m_customImage; }
    // A texture of the type is being built on the thread pool.
    bool isLoading() const { return m_loading.load(std::memory_order_acquire); }

    Animator* getAnimator() const { return m_animator.get(); }
    Animator* getIdleAnimator() const { return m_idleAnimator.get(); }
    // The animator's phase count, else the total over all frame groups.
    int getAnimationPhases() const;
    int getIdleAnimationPhases() const;

    bool hasFlag(uint64_t mask) const { return (m_flags & mask) != 0; }
    bool hasAttr(ThingAttr attr) const { return (m_flags & thingAttrToThingFlagAttr(attr)) != 0; }
    void setPathable(bool pathable);

    bool isGround() const { return hasFlag(ThingFlagAttrGround); }
    bool isGroundBorder() const { return hasFlag(ThingFlagAttrGroundBorder); }
    bool isOnBottom() const { return hasFlag(ThingFlagAttrOnBottom); }
    bool isOnTop() const { return hasFlag(ThingFlagAttrOnTop); }
    bool isContainer() const { return hasFlag(ThingFlagAttrContainer); }
    bool isStackable() const { return hasFlag(ThingFlagAttrStackable); }
    bool isForceUse() const { return hasFlag(ThingFlagAttrForceUse); }
    bool isMultiUse() const { return hasFlag(ThingFlagAttrMultiUse); }
    bool isWritable() const { return hasFlag(ThingFlagAttrWritable); }
    bool isChargeable() const { return hasFlag(ThingFlagAttrChargeable); }
    bool isWritableOnce() const { return hasFlag(ThingFlagAttrWritableOnce); }
    bool isFluidContainer() const { return hasFlag(ThingFlagAttrFluidContainer); }
    bool isSplash() const { return hasFlag(ThingFlagAttrSplash); }
    bool isNotWalkable() const { return hasFlag(ThingFlagAttrNotWalkable); }
    bool isNotMoveable() const { return hasFlag(ThingFlagAttrNotMoveable); }
    bool blockProjectile() const { return hasFlag(ThingFlagAttrBlockProjectile); }
    bool isNotPathable() const { return hasFlag(ThingFlagAttrNotPathable); }
    bool isPickupable() const { return hasFlag(ThingFlagAttrPickupable); }
    bool isHangable() const { return hasFlag(ThingFlagAttrHangable); }
    bool isHookSouth() const { return hasFlag(ThingFlagAttrHookSouth); }
    bool isHookEast() const { return hasFlag(ThingFlagAttrHookEast); }
    bool isRotateable() const { return hasFlag(ThingFlagAttrRotateable); }
    bool hasLight() const { return hasFlag(ThingFlagAttrLight); }
    bool isDontHide() const { return hasFlag(ThingFlagAttrDontHide); }
    bool isTranslucent() const { return hasFlag(ThingFlagAttrTranslucent); }
    bool hasDisplacement() const { return hasFlag(ThingFlagAttrDisplacement); }
    bool hasElevation() const { return hasFlag(ThingFlagAttrElevation); }
    bool isLyingCorpse() const { return hasFlag(ThingFlagAttrLyingCorpse); }
    bool isAnimateAlways() const { return hasFlag(ThingFlagAttrAnimateAlways); }
    bool hasMiniMapColor() const { return hasFlag(ThingFlagAttrMinimapColor); }
    bool hasLensHelp() const { return hasFlag(ThingFlagAttrLensHelp); }
    bool isFullGround() const { return hasFlag(ThingFlagAttrFullGround); }
    bool isIgnoreLook() const { return hasFlag(ThingFlagAttrLook); }
    bool isCloth() const { return hasFlag(ThingFlagAttrCloth); }
    bool isMarketable() const { return hasFlag(ThingFlagAttrMarket); }
    bool isUsable() const { return hasFlag(ThingFlagAttrUsable); }
    bool isWrapable() const { return hasFlag(ThingFlagAttrWrapable); }
    bool isUnwrapable() const { return hasFlag(ThingFlagAttrUnwrapable); }
    bool hasWearOut() const { return hasFlag(ThingFlagAttrWearOut); }
    bool hasClockExpire() const { return hasFlag(ThingFlagAttrClockExpire); }
    bool hasExpire() const { return hasFlag(ThingFlagAttrExpire); }
    bool hasExpireStop() const { return hasFlag(ThingFlagAttrExpireStop); }
    bool isPodium() const { return hasFlag(ThingFlagAttrPodium); }
    bool isTopEffect() const { return hasFlag(ThingFlagAttrTopEffect); }
    bool isAmmo() const { return hasFlag(ThingFlagAttrAmmo); }
    bool hasFloorChange() const { return hasFlag(ThingFlagAttrFloorChange); }
    bool isDualWield() const { return hasFlag(ThingFlagAttrDualWield); }
    bool hasSkillWheelGem() const { return hasFlag(ThingFlagAttrSkillWheelGem); }

    // With the switch, the real size exceeds the configured sprite size; else height > 1.
    bool isTall(bool useRealSize = false) const;
    // Fixed prices of the three coins, else the average NPC buy price.
    uint32_t getMeanPrice() const;

private:
    void resetTextureSlots(int phases);
    bool isSheetSprites() const;

    void readAttributes(uint16_t clientId, ThingCategory category, const FileStreamPtr& fin);
    void readFrameGroups(ThingCategory category, const FileStreamPtr& fin);

    ThingCategory m_category{ ThingInvalidCategory };
    bool m_null{ true };
    uint8_t m_opaque{ 255 };
    Size m_size{ -1, -1 };
    Point m_displacement;
    AnimatorPtr m_animator;
    AnimatorPtr m_idleAnimator;
    uint8_t m_animationPhases{ 0 };
    uint8_t m_realSize{ 0 };
    uint8_t m_numPatternX{ 0 };
    uint8_t m_numPatternY{ 0 };
    uint8_t m_numPatternZ{ 0 };
    uint8_t m_layers{ 0 };
    uint8_t m_exactHeight{ 0 };
    uint8_t m_minimapColor{ 0 };
    uint8_t m_clothSlot{ 0 };
    uint8_t m_lensHelp{ 0 };
    uint8_t m_elevation{ 0 };
    uint8_t m_defaultAction{ 0 };
    uint16_t m_id{ 0 };
    uint16_t m_groundSpeed{ 0 };
    uint16_t m_maxTextLength{ 0 };
    uint16_t m_classification{ 0 };
    uint32_t m_cyclopediaType{ 0 };
    uint32_t m_proficiencyId{ 0 };
    uint32_t m_weaponType{ 0 };
    uint32_t m_minimumLevel{ 0 };
    uint32_t m_imbueSlots{ 0 };
    std::vector<uint32_t> m_restrictVocation;
    uint64_t m_flags{ 0 };
    MarketData m_market;
    std::vector<NPCData> m_npcData;
    Light m_light;
    float m_opacity{ 1.0f };
    std::string m_customImage;
    std::vector<uint32_t> m_spritesIndex;
    std::unique_ptr<SharedSlot<const TextureData>[]> m_textureData;
    int m_textureSlots{ 0 };
    std::atomic_bool m_loading{ false };
    Timer m_lastUse;
    std::string m_name;
    std::string m_description;
    uint32_t m_skillWheelGemQualityId{ 0 };
    uint32_t m_skillWheelGemVocationId{ 0 };
};
