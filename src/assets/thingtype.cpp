#include "assets/thingtype.h"

#include <algorithm>
#include <array>

#include "resources/filestream.h"
#include "runtime/exception.h"
#include "session/game.h"
#include "session/gameconfig.h"

namespace {

constexpr int MaxAttributes = 255;

// Masks by (attr + 5) mod 256: the attributes 251..255 first, then 0..44.
constexpr std::array<uint64_t, 50> AttrFlags = {
    ThingFlagAttrDefaultAction, // 251
    ThingFlagAttrFloorChange, // 252
    ThingFlagAttrNone, // 253 no move animation
    ThingFlagAttrChargeable, // 254
    ThingFlagAttrNone, // 255 end of the list
    ThingFlagAttrGround,
    ThingFlagAttrGroundBorder,
    ThingFlagAttrOnBottom,
    ThingFlagAttrOnTop,
    ThingFlagAttrContainer,
    ThingFlagAttrStackable,
    ThingFlagAttrForceUse,
    ThingFlagAttrMultiUse,
    ThingFlagAttrWritable,
    ThingFlagAttrWritableOnce,
    ThingFlagAttrFluidContainer,
    ThingFlagAttrSplash,
    ThingFlagAttrNotWalkable,
    ThingFlagAttrNotMoveable,
    ThingFlagAttrBlockProjectile,
    ThingFlagAttrNotPathable,
    ThingFlagAttrPickupable,
    ThingFlagAttrHangable,
    ThingFlagAttrHookSouth,
    ThingFlagAttrHookEast,
    ThingFlagAttrRotateable,
    ThingFlagAttrLight,
    ThingFlagAttrDontHide,
    ThingFlagAttrTranslucent,
    ThingFlagAttrDisplacement,
    ThingFlagAttrElevation,
    ThingFlagAttrLyingCorpse,
    ThingFlagAttrAnimateAlways,
    ThingFlagAttrMinimapColor,
    ThingFlagAttrLensHelp,
    ThingFlagAttrFullGround,
    ThingFlagAttrLook,
    ThingFlagAttrCloth,
    ThingFlagAttrMarket,
    ThingFlagAttrUsable,
    ThingFlagAttrWrapable,
    ThingFlagAttrUnwrapable,
    ThingFlagAttrTopEffect,
    ThingFlagAttrNone, // 38
    ThingFlagAttrWearOut,
    ThingFlagAttrClockExpire,
    ThingFlagAttrExpire,
    ThingFlagAttrExpireStop,
    ThingFlagAttrPodium,
    ThingFlagAttrDecoKit,
};

// Brings an attribute byte of an older or newer file onto the one numbering.
uint8_t remapAttribute(uint8_t attr, int version)
{
    if (version >= 1000) {
        if (attr == 16)
            return ThingAttrNoMoveAnimation;
        if (attr == 35)
            return ThingAttrDefaultAction;
        if (attr == 254)
            return ThingAttrUsable;
        return attr > 16 ? attr - 1 : attr;
    }
    if (version >= 860)
        return attr;
    if (version >= 780) {
        if (attr == 8)
            return ThingAttrChargeable;
        return attr >= 9 ? attr - 1 : attr;
    }
    if (version >= 755)
        return attr == 23 ? static_cast<uint8_t>(ThingAttrFloorChange) : attr;
    if (version >= 740) {
        if (attr == 5)
            return ThingAttrMultiUse;
        if (attr == 6)
            return ThingAttrForceUse;
        if (attr >= 1 && attr <= 15)
            return attr + 1;
        switch (attr) {
            case 16: return ThingAttrLight;
            case 17: return ThingAttrFloorChange;
            case 18: return ThingAttrFullGround;
            case 19: return ThingAttrElevation;
            case 20: return ThingAttrDisplacement;
            case 22: return ThingAttrMinimapColor;
            case 23: return ThingAttrRotateable;
            case 24: return ThingAttrLyingCorpse;
            case 25: return ThingAttrHangable;
            case 26: return ThingAttrHookSouth;
            case 27: return ThingAttrHookEast;
            case 28: return ThingAttrAnimateAlways;
            default: return attr;
        }
    }
    return attr;
}

} // namespace

uint64_t ThingType::thingAttrToThingFlagAttr(ThingAttr attr)
{
    const size_t index = static_cast<uint8_t>(attr + 5);
    return index < AttrFlags.size() ? AttrFlags[index] : ThingFlagAttrNone;
}

void ThingType::unserialize(uint16_t clientId, ThingCategory category, const FileStreamPtr& fin)
{
    m_null = false;
    m_id = clientId;
    m_category = category;

    readAttributes(clientId, category, fin);
    readFrameGroups(category, fin);
}

void ThingType::readAttributes(uint16_t clientId, ThingCategory category, const FileStreamPtr& fin)
{
    const int version = g_game.getClientVersion();
    int count = 0;
    int attr = -1;
    for (;;) {
        const uint8_t byte = fin->getU8();
        if (byte == ThingLastAttr)
            return;

        attr = remapAttribute(byte, version);
        m_flags |= thingAttrToThingFlagAttr(static_cast<ThingAttr>(attr));

        switch (attr) {
            case ThingAttrGround:
                m_groundSpeed = fin->getU16();
                break;
            case ThingAttrWritable:
            case ThingAttrWritableOnce:
                m_maxTextLength = fin->getU16();
                break;
            case ThingAttrLight:
                m_light.intensity = static_cast<uint8_t>(fin->getU16());
                m_light.color = static_cast<uint8_t>(fin->getU16());
                break;
            case ThingAttrDisplacement:
                if (version < 755) {
                    m_displacement = Point(8, 8);
                } else if (g_game.getFeature(Zel::GameSignedDisplacement)) {
                    const int16_t x = fin->get16();
                    const int16_t y = fin->get16();
                    m_displacement = Point(x, y);
                } else {
                    const uint16_t x = fin->getU16();
                    const uint16_t y = fin->getU16();
                    m_displacement = Point(x, y);
                }
                break;
            case ThingAttrElevation:
                m_elevation = static_cast<uint8_t>(fin->getU16());
                break;
            case ThingAttrMinimapColor:
                m_minimapColor = static_cast<uint8_t>(fin->getU16());
                break;
            case ThingAttrLensHelp:
                m_lensHelp = static_cast<uint8_t>(fin->getU16());
                break;
            case ThingAttrCloth:
                m_clothSlot = static_cast<uint8_t>(fin->getU16());
                break;
            case ThingAttrMarket:
                m_market.category = static_cast<uint8_t>(fin->getU16());
                m_market.tradeAs = fin->getU16();
                m_market.showAs = fin->getU16();
                m_market.name = fin->getString();
                m_market.restrictVocation = fin->getU16();
                m_market.requiredLevel = fin->getU16();
                break;
            case ThingAttrDefaultAction:
                m_defaultAction = static_cast<uint8_t>(fin->getU16());
                break;
            default:
                break;
        }

        if (++count == MaxAttributes)
            throw stdext::exception("corrupt data (id: {}, category: {}, count: {}, lastAttr: {})", clientId,
                                    static_cast<int>(category), count, attr);
    }
}

void ThingType::readFrameGroups(ThingCategory category, const FileStreamPtr& fin)
{
    const bool hasFrameGroups = category == ThingCategoryCreature && g_game.getFeature(Zel::GameOutfitFrameGroups);
    const int groupCount = hasFrameGroups ? fin->getU8() : 1;
    const bool hasPatternZ = g_game.getClientVersion() >= 755;
    const bool hasAnimator = g_game.getFeature(Zel::GameAnimatorPhases);
    const bool wideSpriteIds = g_game.getFeature(Zel::GameSpriteIdsU32);

    struct Group
    {
        Size size;
        size_t start;
        size_t count;
    };
    std::vector<Group> groups;
    groups.reserve(static_cast<size_t>(groupCount));

    m_animationPhases = 0;
    size_t totalSprites = 0;
    for (int i = 0; i < groupCount; ++i) {
        const uint8_t groupType = hasFrameGroups ? fin->getU8() : static_cast<uint8_t>(FrameGroupIdle);
        const uint8_t width = fin->getU8();
        const uint8_t height = fin->getU8();
        m_size = Size(width, height);
        if (width > 1 || height > 1)
            m_realSize = std::max(m_realSize, fin->getU8());

        m_layers = fin->getU8();
        m_numPatternX = fin->getU8();
        m_numPatternY = fin->getU8();
        m_numPatternZ = hasPatternZ ? fin->getU8() : 1;

        const uint8_t phases = fin->getU8();
        m_animationPhases = static_cast<uint8_t>(m_animationPhases + phases);

        if (phases > 1 && hasAnimator) {
            auto animator = std::make_unique<Animator>();
            animator->unserialize(phases, fin);
            if (groupType == FrameGroupIdle)
                m_idleAnimator = std::move(animator);
            else if (groupType == FrameGroupMoving)
                m_animator = std::move(animator);
        }

        const size_t count = static_cast<size_t>(width) * height * m_layers * m_numPatternX * m_numPatternY * m_numPatternZ * phases;
        if (totalSprites + count > ThingType::MaxSpritesPerType)
            throw stdext::exception("a thing type has more than {} sprites", ThingType::MaxSpritesPerType);

        m_spritesIndex.resize(totalSprites + count);
        for (size_t j = totalSprites; j < totalSprites + count; ++j)
            m_spritesIndex[j] = wideSpriteIds ? fin->getU32() : fin->getU16();

        groups.push_back({ Size(width, height), totalSprites, count });
        totalSprites += count;
    }

    // Groups of different sizes are drawn at the largest one: the smaller groups are spread
    // out frame by frame with empty sprites.
    if (groups.size() > 1) {
        int width = 0;
        int height = 0;
        for (const auto& group : groups) {
            width = std::max(width, group.size.width());
            height = std::max(height, group.size.height());
        }
        const bool allEqual = std::all_of(groups.begin(), groups.end(), [&](const Group& g) { return g.size == groups.front().size; });
        if (!allEqual) {
            m_size = Size(width, height);
            const size_t expected = static_cast<size_t>(width) * height * m_layers * m_numPatternX * m_numPatternY * m_numPatternZ *
                                    m_animationPhases;
            if (expected != m_spritesIndex.size()) {
                std::vector<uint32_t> sprites;
                sprites.reserve(expected);
                for (const auto& group : groups) {
                    const auto begin = m_spritesIndex.begin() + static_cast<std::ptrdiff_t>(group.start);
                    if (group.size == m_size) {
                        sprites.insert(sprites.end(), begin, begin + static_cast<std::ptrdiff_t>(group.count));
                        continue;
                    }
                    const int groupWidth = group.size.width();
                    const int groupHeight = group.size.height();
                    const size_t tiles = static_cast<size_t>(groupWidth) * groupHeight;
                    const size_t frames = tiles == 0 ? 0 : group.count / tiles;
                    size_t next = group.start;
                    for (size_t f = 0; f < frames; ++f) {
                        for (int w = 0; w < width; ++w) {
                            for (int h = 0; h < height; ++h)
                                sprites.push_back(w < groupWidth && h < groupHeight ? m_spritesIndex[next++] : 0);
                        }
                    }
                }
                m_spritesIndex = std::move(sprites);
            }
        }
    }

    resetTextureSlots(m_animationPhases);
}

int ThingType::getAnimationPhases() const { return m_animator ? m_animator->getAnimationPhases() : m_animationPhases; }

int ThingType::getIdleAnimationPhases() const
{
    if (m_idleAnimator)
        return m_idleAnimator->getAnimationPhases();
    if (m_animator)
        return std::max(0, m_animationPhases - m_animator->getAnimationPhases());
    return 0;
}

void ThingType::setPathable(bool pathable)
{
    m_flags &= ~static_cast<uint64_t>(ThingFlagAttrNotPathable);
    if (!pathable)
        m_flags |= ThingFlagAttrNotPathable;
}

bool ThingType::isTall(bool useRealSize) const
{
    return useRealSize ? m_realSize > g_gameConfig.getSpriteSize() : getHeight() > 1;
}

uint32_t ThingType::getMeanPrice() const
{
    switch (m_id) {
        case 3031: return 1;
        case 3035: return 100;
        case 3043: return 10000;
        default: break;
    }
    if (m_npcData.empty())
        return 0;
    uint32_t sum = 0;
    for (const auto& npc : m_npcData)
        sum += npc.buyPrice;
    return sum / static_cast<uint32_t>(m_npcData.size());
}
