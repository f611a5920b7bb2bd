#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "assets/declarations.h"
#include "render/coordsbuffer.h"
#include "runtime/color.h"
#include "runtime/geometry.h"
#include "runtime/spinlock.h"
#include "script/luaobject.h"

class Texture;
class DrawPool;

// The darkness of a map view: one RGB cell per tile, darkened to the ambient colour and lit by
// the light sources recorded during the light pass, with light blocked by shading tiles of
// higher floors. Drawn as a small smoothed texture over the map in multiply mode.
class LightView : public LuaObject
{
public:
    struct TileLight
    {
        TileLight(const Point& pos, uint8_t intensity, uint8_t color, float brightness)
            : pos(pos), intensity(intensity), color(color), brightness(brightness) {}
        Point pos;
        uint8_t intensity;
        uint8_t color;
        float brightness;
    };
    struct LightData
    {
        // Per cell, the index of the first light that reaches it.
        std::vector<uint64_t> tiles;
        std::vector<TileLight> lights;
    };

    explicit LightView(const Size& size);
    ~LightView() override;

    bool isEnabled() const;
    void setEnabled(bool enabled);
    // Ignored until the texture exists on the render thread.
    void resize(const Size& size, uint16_t tileSize);

    void addLightSource(const Point& pos, const Light& light, float brightness = 1.0f);
    void resetShade(const Point& pos);
    // Empties the lights and the shading marks: the start of a light pass.
    void clearLights();
    // Records the light texture into the current pool.
    void draw(const Rect& dest, const Rect& src);
    void updatePixels();
    void updateCoords(const Rect& dest, const Rect& src);

    bool isDark() const { return m_dark; }
    void setDark(bool dark) { m_dark = dark; }
    const Color& getGlobalColor() const { return m_globalColor; }
    void setGlobalColor(const Color& color) { m_globalColor = color; }
    const Size& getMapSize() const { return m_mapSize; }
    uint16_t getTileSize() const { return m_tileSize; }
    // The render thread made the texture (resizes wait for it).
    bool hasTexture() const { return m_textureReady.load(std::memory_order_acquire); }
    const LightData& getLightData() const { return m_lightData; }
    // The logic-side pixels of the last update (RGBA per cell, row-major).
    const std::vector<uint8_t>& getPixels() const { return m_pixels[0]; }

private:
    DrawPool* pool() const;

    bool m_dark{ false };
    Size m_mapSize{ -1, -1 };
    uint16_t m_tileSize{ 32 };
    Color m_globalColor{ Color::white };
    Rect m_lastDest;
    Rect m_lastSrc;
    CoordsBuffer m_coords;
    std::shared_ptr<Texture> m_texture; // created and used on the render thread
    std::atomic<bool> m_textureReady{ false };
    LightData m_lightData;
    // [0] written by the pixel update, [1] uploaded by the render thread; swapped under the lock.
    std::vector<uint8_t> m_pixels[2];
    bool m_pixelsPending{ false };
    SpinLock m_pixelLock;
    uint64_t m_hash{ 0 };
    uint64_t m_lastHash{ 0 };
    uint64_t m_previousFrameHash{ 0 };
    std::shared_ptr<std::atomic<bool>> m_alive;
};

using LightViewPtr = std::shared_ptr<LightView>;
