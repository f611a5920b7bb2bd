#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "assets/declarations.h"
#include "map/declarations.h"
#include "map/map.h"
#include "runtime/color.h"
#include "runtime/geometry.h"
#include "runtime/timer.h"
#include "script/luaobject.h"
#include "world/declarations.h"
#include "world/position.h"

class DrawPool;
class PainterShaderProgram;
class Texture;
struct InputEvent;

// The per-frame record that a map view hands to tile, creature and text drawing.
struct MapPosInfo
{
    Rect rect;
    Rect srcRect;
    Point drawOffset;
    float horizontalStretchFactor{ 1.0f };
    float verticalStretchFactor{ 1.0f };
    float scaleFactor{ 1.0f };
    Position camera;
    AwareRange awareRange;

    // Whether a creature at `position` lies inside the drawing range around the camera.
    bool isInRange(const Position& position) const
    {
        return position.z == camera.z && position.x >= camera.x - (awareRange.left - 1) && position.x <= camera.x + (awareRange.right - 2) &&
               position.y >= camera.y - (awareRange.top - 1) && position.y <= camera.y + (awareRange.bottom - 2);
    }
};

namespace Zel {
enum FloorViewMode : uint8_t
{
    FloorViewNormal = 0,
    FloorViewFade = 1,
    FloorViewLocked = 2,
    FloorViewAlways = 3,
    FloorViewAlwaysTransparent = 4
};
enum AntialiasingMode : uint8_t
{
    AntialiasingDisabled = 0,
    AntialiasingEnabled = 1,
    AntialiasingSmoothRetro = 2
};
} // namespace Zel

// The viewport onto the world: the view's size in tiles and pixels, the camera, the visible
// floors with their tile lists in draw order, the floor fading, and the recording of the map,
// light and foreground-map pools (mapviewdraw.cpp). Owned by the map widget.
class MapView : public LuaObject
{
public:
    // Draw flags passed to tile drawing.
    enum DrawFlags : uint32_t
    {
        DrawThings = 1,
        DrawLights = 2,
        DrawBars = 4,
        DrawNames = 8,
        DrawManaBar = 16,
        DrawHarmony = 32
    };

    struct FloorData
    {
        std::vector<TilePtr> shades;
        std::vector<TilePtr> tiles;
        Timer fadingTimer;
    };

    MapView();
    ~MapView() override;

    // Geometry.
    void setVisibleDimension(const Size& dimension);
    void updateGeometry(const Size& dimension);
    void updateRect(const Rect& rect);
    Rect calcFramebufferSource(const Size& destSize);
    Position getPosition(const Point& point);
    Position getPosition(const Point& point, const Size& mapSize);
    void updateViewportDirectionCache();

    // Camera.
    void followCreature(const CreaturePtr& creature);
    const CreaturePtr& getFollowingCreature() const { return m_followingCreature; }
    bool isFollowingCreature() const { return m_followingCreature && m_follow; }
    void setCameraPosition(const Position& position);
    Position getCameraPosition();
    void move(int x, int y);

    // Floors and tiles.
    void setFloorViewMode(Zel::FloorViewMode mode);
    Zel::FloorViewMode getFloorViewMode() const { return m_floorViewMode; }
    void lockFirstVisibleFloor(uint8_t floor);
    void unlockFirstVisibleFloor();
    uint8_t calcFirstVisibleFloor(bool checkLimitsFloorsView);
    uint8_t calcLastVisibleFloor();
    uint8_t getCachedFirstVisibleFloor() const { return m_cachedFirstVisibleFloor; }
    uint8_t getCachedLastVisibleFloor() const { return m_cachedLastVisibleFloor; }
    void updateVisibleTiles();
    TilePtr getTopTile(Position position);
    void updateHighlightTile(const Position& position);
    void destroyHighlightTile();
    void addForegroundTile(const TilePtr& tile);
    void removeForegroundTile(const TilePtr& tile);
    void clearForegroundTiles() { m_foregroundTiles.clear(); }
    const std::vector<TilePtr>& getForegroundTiles() const { return m_foregroundTiles; }
    const std::vector<FloorData>& getCachedFloorTiles() const { return m_cachedFloorTiles; }
    uint8_t getFloorMin() const { return m_floorMin; }
    uint8_t getFloorMax() const { return m_floorMax; }

    // Lights.
    void setDrawLights(bool enable);
    bool isDrawingLights() const;
    void updateLight();
    LightView* getLightView() const { return m_lightView.get(); }
    void setMinimumAmbientLight(float intensity) { m_minimumAmbientLight = intensity; }
    float getMinimumAmbientLight() const { return m_minimumAmbientLight; }
    void setShadowFloorIntensity(float intensity) { m_shadowFloorIntensity = intensity; }
    float getShadowFloorIntensity() const { return m_shadowFloorIntensity; }

    CreatureList getSpectators(bool multiFloor = false);
    CreatureList getSightSpectators(bool multiFloor = false);

    // Notifications from the map.
    void onTileUpdate(const Position& position, const ThingPtr& thing, Zel::Operation operation);
    void onCameraMove(const Point& offset);
    void onMapCenterChange(const Position& newPos, const Position& oldPos);
    void onGlobalLightChange(const Light& light);
    void onFloorChange(uint8_t floor, uint8_t previousFloor);
    void onFadeInFinished();
    void onKeyRelease(const InputEvent& event);
    void onMouseMove(const Position& mousePos, bool isVirtualMove = false);

    // Per frame, before the pools are recorded.
    void preLoad();

    // Recording (mapviewdraw.cpp).
    void drawFloor();
    void registerEvents();
    void drawLights();
    void drawForeground(const Rect& rect);
    void drawCreatureInformation();
    // Where a tile or thing at `position` lands in the map framebuffer.
    Point transformPositionTo2D(const Position& position) const;
    // The map pool's clear colour: the sky above ground, black below.
    Color getClearColor() const;

    void setShader(std::string_view name, float fadeIn = 0.0f, float fadeOut = 0.0f);
    // The programs the render thread draws with and fades to, read from the logic thread.
    std::shared_ptr<PainterShaderProgram> getShader() const;
    std::shared_ptr<PainterShaderProgram> getNextShader() const;
    bool isSwitchingShader() const { return !m_shaderSwitchDone; }
    void setAntiAliasingMode(Zel::AntialiasingMode mode);
    Zel::AntialiasingMode getAntiAliasingMode() const { return m_antiAliasingMode; }
    void setCrosshairTexture(const std::string& name);

    // Draw options.
    void setDrawNames(bool enable) { m_drawNames = enable; }
    bool isDrawingNames() const { return m_drawNames; }
    void setDrawHealthBars(bool enable) { m_drawHealthBars = enable; }
    bool isDrawingHealthBars() const { return m_drawHealthBars; }
    void setDrawManaBar(bool enable) { m_drawManaBar = enable; }
    bool isDrawingManaBar() const { return m_drawManaBar; }
    void setDrawHarmony(bool enable) { m_drawHarmony = enable; }
    void setDrawHighlightTarget(bool enable) { m_drawHighlightTarget = enable; }
    void setCursorAnimations(bool enable) { m_cursorAnimations = enable; }
    bool hasCursorAnimations() const { return m_cursorAnimations; }
    void setFloorFading(uint16_t milliseconds) { m_fadeInTime = milliseconds; }
    uint16_t getFloorFading() const { return m_fadeInTime; }
    void setLimitVisibleDimension(bool limit) { m_limitVisibleDimension = limit; }
    bool isLimitedVisibleDimension() const { return m_limitVisibleDimension; }
    void setDrawViewportEdgeSetting(bool enable) { m_drawViewportEdgeSetting = enable; }
    bool isDrawingViewportEdge() const { return m_drawViewportEdge; }
    // Forgets the dimension so that the next one is applied again.
    void resetVisibleDimension() { m_visibleDimension = Size(0, 0); }

    const Size& getVisibleDimension() const { return m_visibleDimension; }
    const Size& getDrawDimension() const { return m_drawDimension; }
    const Rect& getRectDimension() const { return m_rectDimension; }
    const Point& getVirtualCenterOffset() const { return m_virtualCenterOffset; }
    uint16_t getTileSize() const { return m_tileSize; }
    const MapPosInfo& getMapPosInfo() const { return m_posInfo; }
    const AwareRange& getViewport() const { return m_viewport; }
    const Position& getMousePosition() const { return m_mousePosition; }
    void setMousePosition(const Position& position) { m_mousePosition = position; }
    const Position& getLastCameraPosition() const { return m_lastCameraPosition; }
    void resetLastCamera() { m_lastCameraPosition = Position(); }
    int getFadeState() const { return m_fadeState; }
    bool isLargeView() const { return m_largeView; }
    const TilePtr& getHighlightTile() const { return m_highlightTile; }
    // The fade fraction of a floor: 0 hidden, 1 fully shown.
    float getFadeLevel(uint8_t z) const;
    bool isVisibleTilesUpdateRequested() const { return m_updateVisibleTilesRequested; }
    void requestVisibleTilesUpdate() { m_updateVisibleTilesRequested = true; }

    // Collects the diagonals [first, last) of every visible floor into `floors`; answers the floors filled.
    void collectDiagonals(int first, int last, std::vector<FloorData>& floors, uint8_t& floorMin, uint8_t& floorMax, bool cull,
                          uint8_t startFloor, std::vector<TilePtr>* added);

private:
    // The draw flags of the creature information the options ask for (names, bars, mana bar, harmony).
    uint32_t getInformationFlags() const;
    // The screen pixels of the names, health bars and typing marks that the map's recording draws this frame.
    std::vector<Rect> getInformationAreas() const;
    // How many rows of the current pool, scaled by `scale`, a static text drawn at `point` (inside `parent`) rises so
    // that its last row stands a free row above the information among `areas` that it would otherwise cover.
    static int riseAboveInformation(const StaticText& text, const Point& point, const Rect& parent, float scale,
                                    const std::vector<Rect>& areas);
    void updateLightViewSize();
    void drawCrosshairAndHighlight();

    uint8_t m_lockedFirstVisibleFloor{ 255 };
    uint8_t m_cachedFirstVisibleFloor{ 0 };
    uint8_t m_cachedLastVisibleFloor{ 0 };
    uint8_t m_floorMin{ 0 };
    uint8_t m_floorMax{ 0 };
    uint16_t m_tileSize{ 32 };
    uint16_t m_fadeInTime{ 500 };
    float m_minimumAmbientLight{ 0.0f };
    float m_shaderFadeIn{ 0.0f };
    float m_shaderFadeOut{ 0.0f };
    float m_shadowFloorIntensity{ 0.0f };
    Rect m_rectDimension;
    Size m_drawDimension{ -1, -1 };
    Size m_visibleDimension{ -1, -1 };
    Point m_virtualCenterOffset;
    Point m_moveOffset;
    Position m_customCameraPosition;
    Position m_lastCameraPosition;
    Position m_mousePosition;
    Position m_shaderOriginPosition;
    std::array<AwareRange, 9> m_viewportDirectionCache{};
    AwareRange m_viewport;
    bool m_limitVisibleDimension{ true };
    bool m_updateVisibleTilesRequested{ true };
    bool m_updateRectRequested{ true };
    bool m_resetCoveredCache{ true };
    // Written by the render thread's fade, read by scripts on the logic thread.
    std::atomic<bool> m_shaderSwitchDone{ true };
    bool m_drawHealthBars{ true };
    bool m_drawManaBar{ true };
    bool m_drawNames{ true };
    bool m_follow{ true };
    bool m_drawLights{ true };
    bool m_drawHarmony{ true };
    bool m_floorFadeFinished{ false };
    bool m_drawViewportEdge{ false };
    bool m_drawViewportEdgeSetting{ false };
    bool m_drawHighlightTarget{ false };
    bool m_shiftPressed{ false };
    bool m_largeView{ false };
    bool m_smallView{ false };
    bool m_cursorAnimations{ true };
    int m_fadeState{ 0 };
    Zel::AntialiasingMode m_antiAliasingMode{ Zel::AntialiasingDisabled };
    std::vector<FloorData> m_cachedFloorTiles;
    std::vector<std::vector<FloorData>> m_floorTilesByThread;
    std::vector<TilePtr> m_foregroundTiles;
    // m_shader and m_nextShader belong to the render thread; the logic thread compares with the
    // last shader it asked for, and reads them under m_shaderMutex, which guards their writes.
    std::shared_ptr<PainterShaderProgram> m_requestedShader;
    mutable std::mutex m_shaderMutex;
    std::shared_ptr<PainterShaderProgram> m_shader;
    std::shared_ptr<PainterShaderProgram> m_nextShader;
    std::shared_ptr<LightView> m_lightView;
    CreaturePtr m_followingCreature;
    MapPosInfo m_posInfo;
    Zel::FloorViewMode m_floorViewMode{ Zel::FloorViewNormal };
    Timer m_shaderTimer;
    TilePtr m_highlightTile;
    std::shared_ptr<Texture> m_crosshairTexture;
    DrawPool* m_pool{ nullptr };
};
