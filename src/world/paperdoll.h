/*
 * Holds the settings of one paper doll and the registry that hands them out by id. Scripts or code
 * register a prototype, adjust it through the setters and clone it for a wearer; drawing then
 * reads the layer and offset record for the direction, choosing the mounted half of the table when
 * needed. Speed and opacity pass through the interface as factors but are stored as whole
 * hundredths.
 */
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include <absl/container/flat_hash_map.h>

#include "render/paintershaderprogram.h"
#include "runtime/color.h"
#include "runtime/geometry.h"
#include "runtime/timer.h"
#include "script/luaobject.h"
#include "world/declarations.h"

class Outfit;
class LightView;
// Only named here: a shared_ptr member and references work with an incomplete type, which keeps
// the heavy asset header out.
class ThingType;

// An extra creature-category sprite worn on top of a creature's outfit (equipment, wings,
// auras), with its own colours, addon layers, per-direction offsets and layer, mount
// variants and animation. Prototypes live in g_paperdolls; creatures wear copies.
class Paperdoll : public LuaObject
{
public:
    // Layer and pixel offset for one direction.
    struct DirControl
    {
        // On top by default, whereas setDirOffset and setMountDirOffset default their own flag to
        // false.
        bool onTop{ true };
        Point offset;
    };

    Paperdoll();

    // Addons off, not addon-only, drawable on UI, size factor 1, every direction on top at (0, 0).
    void reset();
    // Every field copied; the copy has no script fields.
    PaperdollPtr clone() const;
    int getCurrentAnimationPhase();
    void draw(const Point& dest, int animationPhase, bool mounted, bool isOnTop, bool drawThings, const Color& color, LightView* lightView);
    void drawLight(const Point& dest, bool mounted, LightView* lightView);

    uint16_t getId() const { return m_id; }
    void setId(uint16_t id) { m_id = id; }
    uint16_t getThingId() const { return m_thingId; }
    void setThingId(uint16_t id) { m_thingId = id; }
    // A borrowed pointer, null until a type is set; the doll's shared ownership keeps the type
    // alive.
    ThingType* getThingType() const { return m_thingType.get(); }
    void setThingType(std::shared_ptr<ThingType> type) { m_thingType = std::move(type); }

    uint8_t getPriority() const { return m_priority; }
    void setPriority(uint8_t priority) { m_priority = priority; }
    float getSpeed() const { return m_speed / 100.f; }
    // Stored as hundredths in a byte, so the usable range is 0 to 2.55 and finer digits are cut
    // off: 1.259 becomes 125. Speed 0 holds the clock-driven animation on phase 0.
    void setSpeed(float speed) { m_speed = static_cast<uint8_t>(speed * 100); }
    float getOpacity() const { return m_opacity / 100.f; }
    // Same hundredths as the speed: 0.5 is stored as 50, and 1 is fully opaque.
    void setOpacity(float opacity) { m_opacity = static_cast<uint8_t>(opacity * 100); }
    float getSizeFactor() const { return m_sizeFactor; }
    void setSizeFactor(float factor) { m_sizeFactor = factor; }

    uint8_t getHeadColor() const { return m_headColor; }
    uint8_t getBodyColor() const { return m_bodyColor; }
    uint8_t getLegsColor() const { return m_legsColor; }
    uint8_t getFeetColor() const { return m_feetColor; }
    void setHeadColor(uint8_t color) { m_headColor = color; }
    void setBodyColor(uint8_t color) { m_bodyColor = color; }
    void setLegsColor(uint8_t color) { m_legsColor = color; }
    void setFeetColor(uint8_t color) { m_feetColor = color; }
    // One palette index for all four parts, replacing whatever setColorByOutfit copied.
    void setColor(uint8_t color) { m_headColor = m_bodyColor = m_legsColor = m_feetColor = color; }
    void setColorByOutfit(const Outfit& outfit);

    uint32_t getAddons() const { return m_addons; }
    // Replaces the whole mask, while setAddon and removeAddon change only the bits they are given.
    void setAddons(uint32_t addons) { m_addons = addons; }
    void setAddon(uint32_t addon) { m_addons |= addon; }
    void removeAddon(uint32_t addon) { m_addons &= ~addon; }
    // True only when all the requested bits are set: with addons 3, asking for 1 succeeds and
    // asking for 5 fails. Asking for 0 is true for any mask.
    bool hasAddon(uint32_t addon) const { return (m_addons & addon) == addon; }
    bool isOnlyAddon() const { return m_onlyAddon; }
    void setOnlyAddon(bool onlyAddon) { m_onlyAddon = onlyAddon; }
    bool canDrawOnUI() const { return m_canDrawOnUI; }
    void setCanDrawOnUI(bool canDraw) { m_canDrawOnUI = canDraw; }
    bool isUsingMountPattern() const { return m_useMountPattern; }
    void setUseMountPattern(bool use) { m_useMountPattern = use; }
    bool isShownOnMount() const { return m_showOnMount; }
    void setShowOnMount(bool show) { m_showOnMount = show; }

    uint8_t getDirection() const { return m_direction; }
    void setDirection(uint8_t direction) { m_direction = direction; }
    // Records 0..3 are North, East, South, West; 4..7 the same while mounted.
    const DirControl& getDirControl(int index) const { return m_dirControl[static_cast<size_t>(index & 7)]; }
    // Changes all eight records, mounted ones included; the offsets stay.
    void setOnTop(bool onTop);
    // Affects only the four records on foot; setMountOffset is its mounted counterpart. Neither
    // touches the layer flags.
    void setOffset(int x, int y);
    void setMountOffset(int x, int y);
    // Only the low two bits of the direction count, so 5 addresses the same record as 1. This
    // masking keeps the index inside the table.
    void setOnTopByDir(uint8_t direction, bool onTop) { m_dirControl[direction & 3].onTop = onTop; }
    void setMountOnTopByDir(uint8_t direction, bool onTop) { m_dirControl[4 + (direction & 3)].onTop = onTop; }
    // Sets the layer as well as the offset: leaving out the last argument moves the doll beneath
    // the creature for that direction. Pass true to keep it on top.
    void setDirOffset(uint8_t direction, int x, int y, bool onTop = false);
    void setMountDirOffset(uint8_t direction, int x, int y, bool onTop = false);

    const PainterShaderProgramPtr& getShader() const { return m_shader; }
    void setShader(const std::string& name);

private:
    uint8_t m_priority{ 1 };
    uint8_t m_headColor{ 0 };
    uint8_t m_bodyColor{ 0 };
    uint8_t m_legsColor{ 0 };
    uint8_t m_feetColor{ 0 };
    // Hundredths; 100 is normal speed.
    uint8_t m_speed{ 100 };
    uint8_t m_opacity{ 100 };
    uint16_t m_id{ 0 };
    uint16_t m_thingId{ 0 };
    uint32_t m_addons{ 0 };
    bool m_onlyAddon{ false };
    bool m_canDrawOnUI{ true };
    bool m_useMountPattern{ false };
    bool m_showOnMount{ true };
    std::shared_ptr<ThingType> m_thingType;
    float m_sizeFactor{ 1.0f };
    Timer m_timer;
    uint8_t m_direction{ 0 };
    // Indexed by direction, plus 4 for the mounted variant.
    std::array<DirControl, 8> m_dirControl;
    PainterShaderProgramPtr m_shader;
};

// The registry of paper-doll prototypes by id; getById answers the prototype itself.
class PaperdollManager
{
public:
    // Null when the id is already registered; otherwise the new prototype, ready to be configured.
    PaperdollPtr set(uint16_t id, uint16_t thingId);
    // Null for an unknown id or an invalid thing id. Changes to the result reach later clones, not
    // existing ones.
    PaperdollPtr getById(uint16_t id);
    // Drops only the registry's reference; dolls already handed out live on with their holders.
    void remove(uint16_t id) { m_paperdolls.erase(id); }
    void clear() { m_paperdolls.clear(); }

private:
    absl::flat_hash_map<uint16_t, PaperdollPtr> m_paperdolls;
};

extern PaperdollManager g_paperdolls;
