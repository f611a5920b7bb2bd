#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "render/cachedtext.h"
#include "runtime/color.h"
#include "runtime/event.h"
#include "runtime/geometry.h"
#include "runtime/scheduledevent.h"
#include "runtime/timer.h"
#include "world/outfit.h"
#include "world/thing.h"

class Texture;
struct MapPosInfo;

// A living being on the map: other players, NPCs, monsters (and, with the session, the
// user's own character). Holds what the server tells about it, the state of its current step
// and the deferred bookkeeping of its appearing on and disappearing from the map, and reports
// every observable change to scripts through callbacks on its own Lua table.
class Creature : public Thing
{
public:
    // One icon: two codes and a count, in the order the server sent them.
    using Icon = std::tuple<uint8_t, uint8_t, uint16_t>;

    // Constants of the server's speed formula (set by the protocol).
    static double speedA;
    static double speedB;
    static double speedC;

    Creature();
    ~Creature() override;

    void onStartAttachEffect(const AttachedEffectPtr& effect) override;
    void onDispatcherAttachEffect(const AttachedEffectPtr& effect) override;
    void onStartDetachEffect(const AttachedEffectPtr& effect) override;

    void setId(uint32_t id) override { m_id = id; }
    uint32_t getId() const override { return m_id; }
    bool isCreature() const override { return true; }
    Point getDisplacement() const override;
    int getDisplacementX() const override;
    int getDisplacementY() const override;
    const Light& getLight() const override;
    bool hasLight() const override;
    void onPositionChange(const Position& newPos, const Position& oldPos) override;
    void onAppear() override;
    void onDisappear() override;
    ThingType* getThingType() const override;

    // Drawing (creaturedraw.cpp).
    void draw(const Point& dest, bool drawThings = true, LightView* lightView = nullptr) override;
    void drawLight(const Point& dest, LightView* lightView) override;
    void internalDraw(Point dest, const Color& color);
    // A portrait into a widget rectangle (a square of `size` at its top-left when size is not 0).
    void draw(const Rect& rect, uint8_t size, bool center);
    void drawInformation(const MapPosInfo& info, const Point& dest, int drawFlags);
    // The screen pixels that drawInformation covers with the name, the health bar and the typing mark for the
    // creature at `dest` on the map with `drawFlags`, before they are kept inside the map; none when it draws none
    // of them there. Reads only: the foreground map's recording asks it while the map is recorded.
    std::optional<Rect> getInformationArea(const MapPosInfo& info, const Point& dest, int drawFlags) const;
    // Largest visible size of the outfit, at least the sprite size; cached until the outfit changes.
    int getExactSize(int layer = 0, int xPattern = 0, int yPattern = 0, int zPattern = 0, int animationPhase = 0) override;
    void setShieldTexture(const std::string& path, bool blink);
    void updateShield();
    bool isShieldTextureShown() const { return m_showShieldTexture; }
    void setIconsTexture(const std::string& path, const Rect& clip, uint16_t count);
    void setBounce(uint8_t minHeight, uint8_t height, uint16_t speed);
    // The widget that shows this creature's information; replaces (and removes) the previous one.
    void setWidgetInformation(const UIWidgetPtr& widget);
    const UIWidgetPtr& getWidgetInformation() const { return m_widgetInformation; }

    // Starts a step between two squares.
    virtual void walk(const Position& oldPos, const Position& newPos);
    virtual void stopWalk();
    virtual void terminateWalk();
    virtual void onWalking() {}

    // Calls "onCreate" once the protocol has filled a new creature.
    void onCreate();

    void setHealthPercent(uint8_t percent);
    void setOutfit(const Outfit& outfit, bool fireEvent = true);
    void setSpeed(uint16_t speed);
    void setBaseSpeed(uint16_t speed);
    void setType(uint8_t type);
    void setIcon(uint8_t icon);
    void setSkull(uint8_t skull);
    void setShield(uint8_t shield);
    void setEmblem(uint8_t emblem);
    void setName(std::string_view name);
    // The callback runs at the dispatcher's next poll.
    void setCovered(bool covered);

    void setMasterId(uint32_t id) { m_masterId = id; }
    void setManaPercent(uint8_t percent) { m_manaPercent = percent; }
    void setVocation(uint8_t vocation) { m_vocation = vocation; }
    void setDrawOutfitColor(bool draw) { m_drawOutfitColor = draw; }
    void setTyping(bool typing) { m_typing = typing; }
    // Tells the server the stored typing flag when a game action is possible.
    void sendTyping();
    void setPassable(bool passable) { m_passable = passable; }
    void setLight(const Light& light) { m_light = light; }
    void allowAppearWalk() { m_allowAppearWalk = true; }
    void setCameraFollowing(bool following) { m_cameraFollowing = following; }
    void showStaticSquare(const Color& color);
    void hideStaticSquare() { m_showStaticSquare = false; }
    // Shows the timed square in palette colour max(colour, 1) and hides it after the setup's
    // volatile-square duration; a later square does not cancel an earlier hiding.
    void addTimedSquare(uint8_t color);
    void hideTimedSquare() { m_showTimedSquare = false; }

    uint32_t getMasterId() const { return m_masterId; }
    std::string getName() const { return m_name.getText(); }
    const CachedText& getNameText() const { return m_name; }
    const std::string& getNameShader() const { return m_nameShader; }
    void setNameShader(const std::string& shader) { m_nameShader = shader; }
    uint8_t getHealthPercent() const { return m_healthPercent; }
    uint8_t getManaPercent() const { return m_manaPercent; }
    uint16_t getSpeed() const { return m_speed; }
    uint16_t getBaseSpeed() const { return m_baseSpeed; }
    uint16_t getFormulaSpeed() const { return m_formulaSpeed; }
    uint8_t getSkull() const { return m_skull; }
    uint8_t getShield() const { return m_shield; }
    uint8_t getEmblem() const { return m_emblem; }
    uint8_t getType() const { return m_type; }
    uint8_t getIcon() const { return m_icon; }
    const std::vector<Icon>& getIcons() const;
    void setIcons(const std::vector<Icon>& icons);
    const Outfit& getOutfit() const { return m_outfit; }
    Zel::Direction getDirection() const { return m_direction; }
    uint8_t getVocation() const { return m_vocation; }
    bool getTyping() const { return m_typing; }
    const Color& getInformationColor() const { return m_informationColor; }
    const Color& getTimedSquareColor() const { return m_timedSquareColor; }
    const Color& getStaticSquareColor() const { return m_staticSquareColor; }
    bool isTimedSquareVisible() const { return m_showTimedSquare; }
    bool isStaticSquareVisible() const { return m_showStaticSquare; }
    bool isDisabledWalkAnimation() const { return m_walkAnimationBlocks > 0; }
    bool isRemoved() const { return m_removed; }
    bool isCovered() const { return m_covered; }
    bool isWalking() const { return m_walking; }
    bool isPassable() const { return m_passable; }
    bool isCameraFollowing() const { return m_cameraFollowing; }
    bool isFullHealth() const { return m_healthPercent == 100; }
    bool isDead() const { return m_healthPercent == 0; }
    bool isHidden() const;
    bool isInvisible() const;
    bool canBeSeen() const;
    bool canShoot(int distance) const;
    bool hasSpeedFormula() const;

    ThingType* getMountThingType() const;
    void setMountShader(std::string_view name);
    uint8_t getMountShaderId() const { return m_mountShaderId; }

    void setText(const std::string& text, const Color& color = Color::white);
    void clearText() { setText(""); }
    std::string getText() const;
    const StaticTextPtr& getStaticText() const { return m_text; }

    void setTypeTexture(const std::string& path);
    void setIconTexture(const std::string& path);
    void setSkullTexture(const std::string& path);
    void setEmblemTexture(const std::string& path);
    void setTypingIconTexture(const std::string& path);

    const PaperdollList& getPaperdolls() const { return m_paperdolls; }
    void attachPaperdoll(const PaperdollPtr& paperdoll);
    bool detachPaperdollById(uint16_t id);
    bool detachPaperdollByPriority(uint8_t priority);
    void clearPaperdolls();
    bool hasPaperdoll(uint16_t id) const { return getPaperdollById(id) != nullptr; }
    PaperdollPtr getPaperdollById(uint16_t id) const;
    void setPaperdollsDirection(Zel::Direction direction) const;

    // Ignores InvalidDirection; diagonals draw as East or West.
    void setDirection(Zel::Direction direction);
    // While walking only remembered, applied when the step ends.
    void turn(Zel::Direction direction);

    // Walking (creaturewalk.cpp).
    uint16_t getStepDuration(bool ignoreDiagonal = false, Zel::Direction direction = Zel::InvalidDirection);
    float getStepProgress() const;
    int64_t getWalkTicksElapsed() const { return m_walkTimer.ticksElapsed(); }
    float getStepTicksLeft() const;
    const Point& getWalkOffset() const { return m_walkOffset; }
    const TilePtr& getWalkingTile() const { return m_walkingTile; }
    const Position& getLastStepFromPosition() const { return m_lastStepFromPosition; }
    const Position& getLastStepToPosition() const { return m_lastStepToPosition; }
    Zel::Direction getLastStepDirection() const { return m_lastStepDirection; }
    uint8_t getWalkedPixels() const { return m_walkedPixels; }
    uint8_t getWalkAnimationPhase() const { return m_walkAnimationPhase; }
    uint16_t getWalkTick() const { return m_stepCache.walkTick; }
    void setStaticWalking(uint16_t speed);
    void setDisableWalkAnimation(bool disable);
    int getCurrentAnimationPhase(bool mount = false) const;
    void jump(int height, int duration);
    const PointF& getJumpOffset() const { return m_jumpOffset; }
    uint8_t getDrawElevation() const;

    void nextWalkUpdate();
    void updateWalk();
    void updateWalkingTile();
    void updateWalkAnimation();

protected:
    CreaturePtr self() { return static_self_cast<Creature>(); }
    // The point the information hangs from, the middle of the name's foot, in the creature-information pool.
    Point getInformationAnchor(const MapPosInfo& info, const Point& dest) const;
    struct InformationLayout
    {
        double x;
        int y;
        Rect name;
        Rect bar;
    };
    // The anchor, and the name and the health bar hung from it before they are kept inside the map; `exactSize`
    // places them when the setup adjusts the information to the outfit's crop size.
    InformationLayout layOutInformation(const MapPosInfo& info, const Point& dest, int exactSize) const;
    bool drawsHealthBar(int drawFlags) const;

private:
    struct StepCache
    {
        uint16_t speed{ 0 };
        uint16_t groundSpeed{ 0 };
        uint16_t duration{ 0 };
        uint16_t walkTick{ 0 };
        uint16_t diagonalDuration{ 0 };
    };

    void updateJump();
    void resetWalkAnimationPhase();
    static Zel::Direction drawnDirection(Zel::Direction direction);

    bool m_walking{ false };
    Point m_walkOffset;
    Zel::Direction m_direction{ Zel::South };
    Timer m_walkTimer;
    PaperdollList m_paperdolls;
    TilePtr m_walkingTile;
    // Created on the first setIcons or setIconsTexture.
    struct AtlasIconGroup
    {
        std::shared_ptr<Texture> texture;
        Rect clip;
        uint16_t count{ 0 };
    };
    struct IconRenderData
    {
        std::vector<Icon> icons;
        std::vector<AtlasIconGroup> groups;
        CachedText countText;
    };
    IconRenderData& iconData();
    std::unique_ptr<IconRenderData> m_iconData;
    std::shared_ptr<Texture> m_skullTexture;
    std::shared_ptr<Texture> m_emblemTexture;
    std::shared_ptr<Texture> m_typeTexture;
    std::shared_ptr<Texture> m_iconTexture;
    std::shared_ptr<Texture> m_typingIconTexture;
    EventPtr m_walkUpdateEvent;
    EventPtr m_walkFinishEvent;
    EventPtr m_disappearEvent;
    CachedText m_name;
    std::string m_nameShader;
    StepCache m_stepCache;
    Position m_lastStepToPosition;
    Position m_lastStepFromPosition;
    Position m_oldPosition;
    Timer m_footTimer;
    Outfit m_outfit;
    Light m_light;
    Color m_timedSquareColor{ Color::white };
    Color m_staticSquareColor{ Color::white };
    Color m_informationColor{ Color::white };
    Timer m_jumpTimer;
    PointF m_jumpOffset;
    float m_jumpHeight{ 0 };
    float m_jumpDuration{ 0 };
    uint32_t m_id{ 0 };
    uint32_t m_masterId{ 0 };
    uint16_t m_formulaSpeed{ 0 };
    uint16_t m_speed{ 0 };
    uint16_t m_baseSpeed{ 0 };
    uint16_t m_staticWalkSpeed{ 0 };
    uint8_t m_type{ 255 };
    uint8_t m_healthPercent{ 101 };
    uint8_t m_manaPercent{ 101 };
    uint8_t m_skull{ 0 };
    uint8_t m_icon{ 0 };
    uint8_t m_shield{ 0 };
    uint8_t m_emblem{ 0 };
    uint8_t m_walkAnimationPhase{ 0 };
    uint8_t m_walkedPixels{ 0 };
    uint8_t m_walkAnimationBlocks{ 0 };
    uint8_t m_mountShaderId{ 0 };
    Zel::Direction m_turnDirection{ Zel::InvalidDirection };
    Zel::Direction m_lastStepDirection{ Zel::InvalidDirection };
    bool m_passable{ false };
    bool m_allowAppearWalk{ false };
    bool m_showTimedSquare{ false };
    bool m_showStaticSquare{ false };
    bool m_cameraFollowing{ false };
    bool m_removed{ true };
    bool m_drawOutfitColor{ true };
    bool m_typing{ false };
    bool m_covered{ false };
    StaticTextPtr m_text;
    uint8_t m_vocation{ 0 };
    std::shared_ptr<Texture> m_shieldTexture;
    UIWidgetPtr m_widgetInformation;
    Timer m_bounceTimer;
    uint16_t m_bounceSpeed{ 0 };
    uint8_t m_bounceMinHeight{ 0 };
    uint8_t m_bounceHeight{ 0 };
    // Read by getNameTop while the map is recorded on another thread.
    std::atomic<uint8_t> m_exactSize{ 0 };
    bool m_showShieldTexture{ true };
    bool m_shieldBlink{ false };
};

// Players keep a vocation of their own (the one the session reports for the local player).
class Player : public Creature
{
public:
    bool isPlayer() const override { return true; }

    uint8_t getVocation() const { return m_vocation; }
    void setVocation(uint8_t vocation);
    bool isMage() const;
    bool isMonk() const;

private:
    uint8_t m_vocation{ 0 };
};

class Npc : public Creature
{
public:
    bool isNpc() const override { return true; }
};

class Monster : public Creature
{
public:
    bool isMonster() const override { return true; }
};
