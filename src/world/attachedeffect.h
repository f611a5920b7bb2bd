#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include <absl/container/flat_hash_map.h>

#include "assets/declarations.h"
#include "render/paintershaderprogram.h"
#include "runtime/geometry.h"
#include "runtime/timer.h"
#include "script/luaobject.h"
#include "world/declarations.h"
#include "world/outfit.h"

class Position;
class Texture;
class LightView;

// A decoration hanging on a map object: an animated appearance of any category or an image
// file, with per-direction offsets and layers, optional bouncing, pulsing and fading, a light
// and nested effects. Prototypes live in g_attachedEffects, which hands out copies.
class AttachedEffect : public LuaObject
{
public:
    // Vertical bounce, scale pulse or opacity fade: a triangle wave between minimum and
    // minimum + height, advancing `speed` percent of real time.
    struct Bounce
    {
        uint8_t minHeight{ 0 };
        uint8_t height{ 0 };
        uint16_t speed{ 0 };
        Timer timer;
    };

    // Layer and pixel offset for one direction.
    struct DirControl
    {
        bool onTop{ false };
        Point offset;
    };

    // A new effect of that appearance; null (logged) for id 0, a category above 3 or an id
    // outside its category's list.
    static AttachedEffectPtr create(uint16_t thingId, ThingCategory category);

    AttachedEffect();

    // Every field copied (nested effects shared), frame and timers restarted, the image loaded;
    // the copy has no script fields.
    AttachedEffectPtr clone() const;

    // The appearance type, null for an image effect or an id that is not loaded.
    ThingType* getThingType() const;
    int getCurrentAnimationPhase();

    uint16_t getId() const { return m_id; }
    void setId(uint16_t id) { m_id = id; }
    const std::string& getName() const { return m_name; }
    void setName(std::string name) { m_name = std::move(name); }
    uint16_t getThingId() const { return m_thingId; }
    ThingCategory getThingCategory() const { return m_thingCategory; }
    const std::string& getTexturePath() const { return m_texturePath; }
    void setTexturePath(std::string path, bool smooth);
    const std::shared_ptr<Texture>& getTexture() const { return m_texture; }

    float getSpeed() const { return m_speed / 100.f; }
    void setSpeed(float speed) { m_speed = static_cast<uint8_t>(speed * 100); }
    float getOpacity() const { return m_opacity / 100.f; }
    void setOpacity(float opacity) { m_opacity = static_cast<uint8_t>(opacity * 100); }
    int8_t getLoop() const { return m_loop; }
    void setLoop(int8_t loop) { m_loop = loop; }
    uint8_t getDrawOrder() const { return m_drawOrder; }
    void setDrawOrder(uint8_t order) { m_drawOrder = order; }
    uint16_t getDuration() const { return m_duration; }
    void setDuration(uint16_t duration) { m_duration = duration; }

    bool isHidingOwner() const { return m_hideOwner; }
    void setHideOwner(bool hide) { m_hideOwner = hide; }
    bool isTransform() const { return m_transform; }
    void setTransform(bool transform) { m_transform = transform; }
    bool canDrawOnUI() const { return m_canDrawOnUI; }
    void setCanDrawOnUI(bool canDraw) { m_canDrawOnUI = canDraw; }
    bool isDisabledWalkAnimation() const { return m_disableWalkAnimation; }
    void setDisableWalkAnimation(bool disable) { m_disableWalkAnimation = disable; }
    bool isPermanent() const { return m_permanent; }
    void setPermanent(bool permanent) { m_permanent = permanent; }
    bool isFollowingOwner() const { return m_followOwner; }
    void setFollowOwner(bool follow) { m_followOwner = follow; }

    // The outfit a transformation keeps for its creature owner.
    const Outfit& getOutfit() const { return m_outfit; }
    void setOutfit(const Outfit& outfit) { m_outfit = outfit; }
    const Light& getLight() const { return m_light; }
    void setLight(const Light& light) { m_light = light; }
    const Size& getSize() const { return m_size; }
    void setSize(const Size& size) { m_size = size; }

    uint8_t getDirection() const { return m_direction; }
    // Values above 6 are stored as 7.
    void setDirection(uint8_t direction) { m_direction = direction > 6 ? 7 : direction; }
    const DirControl& getDirControl(uint8_t direction) const { return m_dirControl[direction & 7]; }
    void setOnTop(bool onTop);
    void setOffset(int x, int y);
    void setOnTopByDir(uint8_t direction, bool onTop);
    void setDirOffset(uint8_t direction, int x, int y, bool onTop = false);

    const Bounce& getBounce() const { return m_bounce; }
    const Bounce& getPulse() const { return m_pulse; }
    const Bounce& getFade() const { return m_fade; }
    void setBounce(uint8_t minHeight, uint8_t height, uint16_t speed) { setWave(m_bounce, minHeight, height, speed); }
    void setPulse(uint8_t minHeight, uint8_t height, uint16_t speed) { setWave(m_pulse, minHeight, height, speed); }
    void setFade(uint8_t minHeight, uint8_t height, uint16_t speed) { setWave(m_fade, minHeight, height, speed); }

    const PainterShaderProgramPtr& getShader() const { return m_shader; }
    void setShader(const std::string& name);

    const AttachedEffectList& getAttachedEffects() const { return m_attachedEffects; }
    void attachEffect(const AttachedEffectPtr& effect) { m_attachedEffects.push_back(effect); }

    // The drawing point slides towards `to` over the duration: one square per sprite size.
    void draw(const Point& dest, bool isOnTop, LightView* lightView, bool drawThings = true);
    void drawLight(const Point& dest, LightView* lightView);
    void move(const Position& from, const Position& to);
    const Point& getMoveOffset() const { return m_moveOffset; }

    Timer& getTimer() { return m_timer; }
    uint8_t getLastPhase() const { return m_lastPhase; }
    void setLastPhase(uint8_t phase) { m_lastPhase = phase; }

private:
    friend class AttachedEffectManager;

    static void setWave(Bounce& wave, uint8_t minHeight, uint8_t height, uint16_t speed);

    int8_t m_loop{ -1 };
    uint8_t m_speed{ 100 };
    uint8_t m_opacity{ 100 };
    uint8_t m_lastPhase{ 0 };
    uint8_t m_drawOrder{ 2 };
    uint16_t m_id{ 0 };
    uint16_t m_duration{ 0 };
    uint32_t m_frame{ 0 };
    bool m_hideOwner{ false };
    bool m_transform{ false };
    bool m_canDrawOnUI{ true };
    bool m_disableWalkAnimation{ false };
    bool m_permanent{ false };
    bool m_smooth{ true };
    bool m_followOwner{ false };
    Outfit m_outfit;
    Light m_light;
    uint16_t m_thingId{ 0 };
    ThingCategory m_thingCategory{ ThingInvalidCategory };
    Size m_size{ -1, -1 };
    Timer m_timer;
    uint8_t m_direction{ 0 };
    std::array<DirControl, 8> m_dirControl;
    std::string m_texturePath;
    Bounce m_bounce;
    Bounce m_pulse;
    Bounce m_fade;
    PainterShaderProgramPtr m_shader;
    std::shared_ptr<Texture> m_texture;
    std::string m_name;
    AttachedEffectList m_attachedEffects;
    Point m_moveOffset;
};

// The registry of attached-effect prototypes by id; getById hands out copies.
class AttachedEffectManager
{
public:
    AttachedEffectPtr getById(uint16_t id);
    AttachedEffectPtr registerByThing(uint16_t id, const std::string& name, uint16_t thingId, ThingCategory category);
    // The path is resolved against the calling script and completed with "png".
    AttachedEffectPtr registerByImage(uint16_t id, const std::string& name, const std::string& path, bool smooth);
    void remove(uint16_t id) { m_effects.erase(id); }
    void clear() { m_effects.clear(); }

private:
    absl::flat_hash_map<uint16_t, AttachedEffectPtr> m_effects;
};

extern AttachedEffectManager g_attachedEffects;
