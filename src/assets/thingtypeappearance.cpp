// Mapping of the protobuf appearances onto appearance types.
#include <algorithm>

#include "assets/proto/appearances.pb.h"
#include "assets/spriteappearances.h"
#include "assets/thingtype.h"
#include "runtime/exception.h"
#include "runtime/logger.h"
#include "session/game.h"
#include "session/gameconfig.h"

namespace appearances = vantorel::protobuf::appearances;

namespace {

// Converts the protobuf weapon enum into the numbers kept in m_weaponType. Several inputs can
// share one result: bow, crossbow and throwing weapons all give 19. A value without a case gives 0
// instead of failing.
uint32_t weaponTypeOf(int value)
{
    switch (value) {
        case appearances::WEAPON_TYPE_SWORD: return 20;
        case appearances::WEAPON_TYPE_AXE: return 17;
        case appearances::WEAPON_TYPE_CLUB: return 18;
        case appearances::WEAPON_TYPE_FIST: return 27;
        case appearances::WEAPON_TYPE_BOW:
        case appearances::WEAPON_TYPE_CROSSBOW:
        case appearances::WEAPON_TYPE_THROW: return 19;
        case appearances::WEAPON_TYPE_WAND_ROD: return 21;
        default: return 0;
    }
}

} // namespace

// Fills a type from one appearance: identity first, then flags, then the frame groups, whose
// sprite ids are laid end to end in m_spritesIndex. Call it on a fresh ThingType, because ids are
// appended without clearing the list while the group offsets count from 0.
void ThingType::unserializeAppearance(uint16_t clientId, ThingCategory category, const appearances::Appearance& appearance)
{
    m_null = false;
    m_id = clientId;
    m_category = category;
    // The name has to be stored before applyAppearanceFlags runs, which copies it into the market
    // data.
    m_name = appearance.name();
    m_description = appearance.description();

    applyAppearanceFlags(appearance.flags());

    // In this mode only identity and flags are taken; patterns, animators and sprite ids stay as
    // they were.
    if (g_game.getFeature(Zel::GameSingleFileAppearances))
        return;

    // Shape of one frame group as it was read. The members m_numPatternX and the like are
    // overwritten by each group, so the padding step below needs this copy.
    struct Group
    {
        // Position in m_spritesIndex of the group's first sprite id.
        size_t start;
        int patternX;
        int patternY;
        int patternZ;
        int layers;
        int phases;
    };
    std::vector<Group> groups;
    groups.reserve(static_cast<size_t>(appearance.frame_group_size()));

    // Phases are summed over the groups: a still group and a moving group of 8 phases give 1 + 8 =
    // 9.
    m_animationPhases = 0;
    size_t start = 0;
    for (const auto& frameGroup : appearance.frame_group()) {
        const auto& spriteInfo = frameGroup.sprite_info();
        const auto& animation = spriteInfo.animation();

        // After the loop these hold the shape of the last group. That is enough when all groups
        // agree; otherwise the padding step replaces them with the largest counts.
        m_numPatternX = static_cast<uint8_t>(spriteInfo.pattern_width());
        m_numPatternY = static_cast<uint8_t>(spriteInfo.pattern_height());
        m_numPatternZ = static_cast<uint8_t>(spriteInfo.pattern_depth());
        m_layers = static_cast<uint8_t>(spriteInfo.layers());
        m_opaque = spriteInfo.is_opaque() ? 1 : 0;

        // A group without animation data, or with a single phase, still counts as one phase, so
        // its sprites are not multiplied away.
        const int phases = animation.sprite_phase_size() > 1 ? animation.sprite_phase_size() : 1;
        m_animationPhases = static_cast<uint8_t>(m_animationPhases + phases);

        bool retry = false;
        const uint32_t firstSprite = spriteInfo.sprite_id_size() > 0 ? spriteInfo.sprite_id(0) : 0;
        // The size in tiles follows from the sheet that holds the group's first sprite: sprites of
        // 64 x 32 pixels with a configured sprite size of 32 give 2 x 1. Without a sheet m_size
        // keeps its value.
        if (const auto sheet = g_spriteAppearances.getSheetBySpriteId(static_cast<int>(firstSprite), retry, false)) {
            const Size pixels = sheet->getSpriteSize();
            const int spriteSize = g_gameConfig.getSpriteSize();
            m_size = Size(pixels.width() / spriteSize, pixels.height() / spriteSize);
        }

        // Only real animations get an animator. The moving outfit group fills m_animator, and any
        // other group fills m_idleAnimator, where a later one replaces an earlier one.
        if (animation.sprite_phase_size() > 1) {
            auto animator = std::make_unique<Animator>();
            animator->unserializeAppearance(animation);
            if (frameGroup.fixed_frame_group() == appearances::FIXED_FRAME_GROUP_OUTFIT_MOVING)
                m_animator = std::move(animator);
            else
                m_idleAnimator = std::move(animator);
        }

        // Casting the first factor makes the whole product size_t. With 3 phases, 2 layers and a 4
        // x 1 x 1 pattern the group needs 24 ids. The limit covers all groups so far and is tested
        // before memory is reserved; the exception leaves this method, and loadAppearances then
        // gives up the load.
        const size_t count = static_cast<size_t>(phases) * m_layers * m_numPatternX * m_numPatternY * m_numPatternZ;
        if (start + count > ThingType::MaxSpritesPerType)
            throw stdext::exception("a thing type has more than {} sprites", ThingType::MaxSpritesPerType);

        // Each group must take up exactly count entries, or the start of the next one would be
        // off. Short lists are therefore filled with 0, and ids past count are ignored.
        const size_t listed = static_cast<size_t>(spriteInfo.sprite_id_size());
        if (listed < count)
            g_logger.warning("Appearance {} '{}' (category {}) lists {} of its {} sprite ids; the missing ones are 0", clientId,
                             m_name, static_cast<int>(category), listed, count);
        m_spritesIndex.reserve(start + count);
        for (size_t i = 0; i < count; ++i)
            m_spritesIndex.push_back(i < listed ? spriteInfo.sprite_id(static_cast<int>(i)) : 0);

        groups.push_back({ start, m_numPatternX, m_numPatternY, m_numPatternZ, m_layers, phases });
        start += count;
    }

    // Groups with fewer patterns or layers repeat their last one up to the largest counts.
    if (groups.size() > 1) {
        // Starting at 1 means that a count of 0 in every group also fails the uniform test and is
        // rewritten as 1.
        int maxX = 1;
        int maxY = 1;
        int maxZ = 1;
        int maxLayers = 1;
        for (const auto& group : groups) {
            maxX = std::max(maxX, group.patternX);
            maxY = std::max(maxY, group.patternY);
            maxZ = std::max(maxZ, group.patternZ);
            maxLayers = std::max(maxLayers, group.layers);
        }
        // When every group already has the largest shape, the list is in its final layout and
        // needs no copy.
        const bool uniform = std::all_of(groups.begin(), groups.end(), [&](const Group& g) {
            return g.patternX == maxX && g.patternY == maxY && g.patternZ == maxZ && g.layers == maxLayers;
        });
        if (!uniform) {
            std::vector<uint32_t> sprites;
            sprites.reserve(static_cast<size_t>(maxLayers) * maxZ * maxY * maxX * m_animationPhases);
            for (const auto& group : groups) {
                // A count of 0 would make the upper bound X - 1 negative in the index below, so
                // each is raised to 1.
                const int X = std::max(group.patternX, 1);
                const int Y = std::max(group.patternY, 1);
                const int Z = std::max(group.patternZ, 1);
                const int L = std::max(group.layers, 1);
                // The nesting fixes the output order: layer changes fastest, then x, y, z, and
                // phase slowest. It has to match the order in which the index below reads the
                // source.
                for (int p = 0; p < group.phases; ++p) {
                    for (int z = 0; z < maxZ; ++z) {
                        for (int y = 0; y < maxY; ++y) {
                            for (int x = 0; x < maxX; ++x) {
                                for (int l = 0; l < maxLayers; ++l) {
                                    // Reads from the group's own smaller layout, with each
                                    // coordinate held at its last valid value. For a group with
                                    // start 10, X = 2 and one layer, y and z, the target x = 3, l
                                    // = 1, p = 1 becomes x = 1, l = 0, giving 10 + 1 + 2 * 1 = 13.
                                    const size_t index = group.start + static_cast<size_t>(std::min(l, L - 1)) +
                                                         static_cast<size_t>(L) *
                                                             (static_cast<size_t>(std::min(x, X - 1)) +
                                                              static_cast<size_t>(X) *
                                                                  (static_cast<size_t>(std::min(y, Y - 1)) +
                                                                   static_cast<size_t>(Y) * (static_cast<size_t>(std::min(z, Z - 1)) +
                                                                                             static_cast<size_t>(Z) * static_cast<size_t>(p))));
                                    // A group with a count of 0 stored no ids but is read as if it
                                    // had one, so the index can pass the end of the list; 0 is
                                    // used then.
                                    sprites.push_back(index < m_spritesIndex.size() ? m_spritesIndex[index] : 0);
                                }
                            }
                        }
                    }
                }
            }
            // The old list is the source of the copy, so it can be replaced only after the last
            // group. The shape members change with it, as they now describe all phases.
            m_spritesIndex = std::move(sprites);
            m_numPatternX = static_cast<uint8_t>(maxX);
            m_numPatternY = static_cast<uint8_t>(maxY);
            m_numPatternZ = static_cast<uint8_t>(maxZ);
            m_layers = static_cast<uint8_t>(maxLayers);
        }
    }

    // Needs the phase total of all groups, hence after the loop.
    resetTextureSlots(m_animationPhases);
}

// Adds the message's flags to the type. Bits are only ever set, and values are written only for
// fields that are present, so a type already filled by loadDat keeps whatever the message leaves
// out. The NPC and vocation lists are appended to on each call.
void ThingType::applyAppearanceFlags(const appearances::AppearanceFlags& flags)
{
    const auto set = [this](uint64_t mask) { m_flags |= mask; };

    // Sub-messages are tested for presence and plain booleans by value. A bank with a speed of 0
    // therefore still marks ground, while a boolean sent as false equals one left out.
    if (flags.has_bank()) {
        m_groundSpeed = static_cast<uint16_t>(flags.bank().waypoints());
        set(ThingFlagAttrGround);
    }
    if (flags.clip())
        set(ThingFlagAttrGroundBorder);
    // For bottom and top, presence alone sets the bit; the carried value is not read.
    if (flags.has_bottom())
        set(ThingFlagAttrOnBottom);
    if (flags.has_top())
        set(ThingFlagAttrOnTop);
    if (flags.container())
        set(ThingFlagAttrContainer);
    if (flags.cumulative())
        set(ThingFlagAttrStackable);
    if (flags.multiuse())
        set(ThingFlagAttrMultiUse);
    if (flags.forceuse())
        set(ThingFlagAttrForceUse);
    if (flags.usable())
        set(ThingFlagAttrUsable);
    if (flags.has_write()) {
        set(ThingFlagAttrWritable);
        m_maxTextLength = static_cast<uint16_t>(flags.write().max_text_length());
    }
    // Shares m_maxTextLength with the writable case above; when both are present, this length
    // wins.
    if (flags.has_write_once()) {
        set(ThingFlagAttrWritableOnce);
        m_maxTextLength = static_cast<uint16_t>(flags.write_once().max_text_length_once());
    }
    if (flags.liquidpool())
        set(ThingFlagAttrSplash);
    if (flags.unpass())
        set(ThingFlagAttrNotWalkable);
    if (flags.unmove())
        set(ThingFlagAttrNotMoveable);
    if (flags.unsight())
        set(ThingFlagAttrBlockProjectile);
    if (flags.avoid())
        set(ThingFlagAttrNotPathable);
    if (flags.take())
        set(ThingFlagAttrPickupable);
    if (flags.liquidcontainer())
        set(ThingFlagAttrFluidContainer);
    if (flags.hang())
        set(ThingFlagAttrHangable);
    if (flags.has_hook()) {
        // The value decides the direction, not the field that carries it.
        const auto hook = [&](appearances::HOOK_TYPE type) {
            // A south field that carries HOOK_TYPE_EAST sets the east bit. Other values set
            // nothing.
            if (type == appearances::HOOK_TYPE_SOUTH)
                set(ThingFlagAttrHookSouth);
            else if (type == appearances::HOOK_TYPE_EAST)
                set(ThingFlagAttrHookEast);
        };
        if (flags.hook().has_south())
            hook(flags.hook().south());
        if (flags.hook().has_east())
            hook(flags.hook().east());
    }
    if (flags.has_light()) {
        set(ThingFlagAttrLight);
        m_light.intensity = static_cast<uint8_t>(flags.light().brightness());
        m_light.color = static_cast<uint8_t>(flags.light().color());
    }
    if (flags.rotate())
        set(ThingFlagAttrRotateable);
    if (flags.dont_hide())
        set(ThingFlagAttrDontHide);
    if (flags.translucent())
        set(ThingFlagAttrTranslucent);
    if (flags.has_shift()) {
        m_displacement = Point(static_cast<int>(flags.shift().x()), static_cast<int>(flags.shift().y()));
        set(ThingFlagAttrDisplacement);
    }
    if (flags.has_height()) {
        m_elevation = static_cast<uint8_t>(flags.height().elevation());
        set(ThingFlagAttrElevation);
    }
    if (flags.lying_object())
        set(ThingFlagAttrLyingCorpse);
    if (flags.animate_always())
        set(ThingFlagAttrAnimateAlways);
    if (flags.has_automap()) {
        m_minimapColor = static_cast<uint8_t>(flags.automap().color());
        set(ThingFlagAttrMinimapColor);
    }
    if (flags.has_lenshelp()) {
        m_lensHelp = static_cast<uint8_t>(flags.lenshelp().id());
        set(ThingFlagAttrLensHelp);
    }
    if (flags.fullbank())
        set(ThingFlagAttrFullGround);
    // The bit is set by ignore_look, so read it as "ignore", not as permission to look.
    if (flags.ignore_look())
        set(ThingFlagAttrLook);
    if (flags.has_clothes()) {
        m_clothSlot = static_cast<uint8_t>(flags.clothes().slot());
        set(ThingFlagAttrCloth);
    }
    if (flags.has_market()) {
        const auto& market = flags.market();
        m_market.category = static_cast<uint8_t>(market.category());
        m_market.tradeAs = static_cast<uint16_t>(market.trade_as_object_id());
        m_market.showAs = static_cast<uint16_t>(market.show_as_object_id());
        m_market.requiredLevel = static_cast<uint16_t>(market.minimum_level());
        // Profession n becomes bit n - 1: professions 1 and 3 give 1 | 4 = 5. Numbers outside 1 to
        // 16 have no place in the 16-bit mask and are skipped.
        for (const int profession : market.restrict_to_profession()) {
            if (profession > 0 && profession <= 16)
                m_market.restrictVocation |= static_cast<uint16_t>(1u << (profession - 1));
        }
        // A full load takes the appearance's own name. In single-file mode a market name that is
        // already there is kept, and the message's name only fills an empty one.
        if (!g_game.getFeature(Zel::GameSingleFileAppearances))
            m_market.name = m_name;
        else if (m_market.name.empty() && !market.name().empty())
            m_market.name = market.name();
        set(ThingFlagAttrMarket);
    }
    if (flags.wrap())
        set(ThingFlagAttrWrapable);
    if (flags.unwrap())
        set(ThingFlagAttrUnwrapable);
    if (flags.topeffect())
        set(ThingFlagAttrTopEffect);
    // This value has no flag bit, and neither have the cyclopedia type, classification, vocation
    // list, minimum level and weapon type below; only the stored value tells.
    if (flags.has_default_action())
        m_defaultAction = static_cast<uint8_t>(flags.default_action().action());
    if (flags.npcsaledata_size() > 0) {
        for (const auto& npc : flags.npcsaledata()) {
            // The values are matched to the members by position, so this order must follow the
            // struct's declaration.
            m_npcData.push_back({ npc.name(), npc.location(), npc.sale_price(), npc.buy_price(), npc.currency_object_type_id(),
                                  npc.currency_quest_flag_display_name() });
        }
        set(ThingFlagAttrNpcSaleData);
    }
    if (flags.has_cyclopediaitem())
        m_cyclopediaType = flags.cyclopediaitem().cyclopedia_type();
    if (flags.ammo())
        set(ThingFlagAttrAmmo);
    if (flags.show_off_socket())
        set(ThingFlagAttrPodium);
    if (flags.has_upgradeclassification())
        m_classification = static_cast<uint16_t>(flags.upgradeclassification().upgrade_classification());
    if (flags.wearout())
        set(ThingFlagAttrWearOut);
    if (flags.clockexpire())
        set(ThingFlagAttrClockExpire);
    if (flags.expire())
        set(ThingFlagAttrExpire);
    if (flags.expirestop())
        set(ThingFlagAttrExpireStop);
    if (flags.deco_kit())
        set(ThingFlagAttrDecoKit);
    // Without the feature the id is left alone, which keeps items with id 0 out of the manager's
    // proficiency list.
    if (flags.has_proficiency() && g_game.getFeature(Zel::GameWeaponProficiency)) {
        m_proficiencyId = flags.proficiency().proficiency_id();
        set(ThingFlagAttrProficiency);
    }
    if (flags.has_skillwheel_gem()) {
        m_skillWheelGemQualityId = flags.skillwheel_gem().gem_quality_id();
        m_skillWheelGemVocationId = flags.skillwheel_gem().vocation_id();
        set(ThingFlagAttrSkillWheelGem);
    }
    if (flags.dual_wielding())
        set(ThingFlagAttrDualWield);
    if (flags.has_imbueable()) {
        m_imbueSlots = flags.imbueable().slot_count();
        set(ThingFlagAttrImbueSlots);
    }
    // Kept as a plain list without a range check, unlike the market's bit mask.
    for (const int vocation : flags.restrict_to_vocation())
        m_restrictVocation.push_back(static_cast<uint32_t>(vocation));
    if (flags.has_minimum_level())
        m_minimumLevel = flags.minimum_level();
    // A weapon type that is present but unknown overwrites the member with 0.
    if (flags.has_weapon_type())
        m_weaponType = weaponTypeOf(flags.weapon_type());
}
