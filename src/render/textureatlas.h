#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "runtime/geometry.h"

class Texture;
class FrameBuffer;
using TexturePtr = std::shared_ptr<Texture>;
using FrameBufferPtr = std::shared_ptr<FrameBuffer>;

namespace Fw {

// Indexes the atlas-region slots of a texture.
enum TextureAtlasType : uint8_t
{
    MapAtlas = 0,
    ForegroundAtlas = 1,
    TextureAtlasCount = 2
};

} // namespace Fw

// Where a texture's pixels live inside an atlas layer. Written on the render thread before `ready` is first
// set; recorders on other threads read it once `ready` is true. The atlas keeps every region for its whole life.
struct AtlasRegion
{
    uint32_t textureId {0};
    int16_t x {0}; // top-left of the pixels, inside the padding
    int16_t y {0};
    int8_t layer {0};
    int16_t width {0}; // unpadded size of the source texture
    int16_t height {0};
    uint16_t textureMatrixId {0};
    Texture* atlasTexture {nullptr}; // the layer framebuffer's texture
    std::atomic<bool> ready {false};

    bool isReady() const { return ready.load(std::memory_order_acquire); }
};

// Packs small textures into square layers so that draws of different textures share one bound texture.
// Placement, removal and copying happen on the render thread; the placement bookkeeping makes no GL call.
class TextureAtlas
{
public:
    // Storage kind: nearest sampling for plain textures, linear for smooth ones.
    enum Filter : uint8_t
    {
        Nearest = 0,
        Linear = 1,
        FilterCount = 2
    };

    static constexpr int SMOOTH_PADDING = 4; // 2 pixels on each side of a smooth texture
    static constexpr int MIN_PADDED_SIDE = 8;
    static constexpr float MAX_AREA_RATIO = 0.35f;
    static constexpr uint16_t DEFAULT_MAX_ATLAS_SIZE = 8192;
    // Region positions and sizes are 16-bit and layer indexes 8-bit.
    static constexpr int MAX_SIDE = INT16_MAX;
    static constexpr size_t MAX_LAYERS = size_t(INT8_MAX) + 1;

    struct FreeRegion
    {
        int x {0};
        int y {0};
        int width {0};
        int height {0};
        int layer {0};

        int64_t area() const { return int64_t {width} * height; }
        // Placement preference: area, then layer, then y, then x.
        bool isPreferredTo(const FreeRegion& other) const;
    };

    struct Layer
    {
        FrameBufferPtr framebuffer; // made by the GL side when the first texture is placed in the layer
        std::vector<AtlasRegion*> pending; // placed, pixels not copied yet
    };

    // The side of every layer is min(size, maxAtlasSize) ("maxAtlasSize" of config.ini).
    TextureAtlas(Fw::TextureAtlasType type, int size, bool smoothSupport, uint16_t maxAtlasSize = DEFAULT_MAX_ATLAS_SIZE);
    ~TextureAtlas();
    TextureAtlas(const TextureAtlas&) = delete;
    TextureAtlas& operator=(const TextureAtlas&) = delete;

    // Admission rule: padded size (smooth textures + 4) at least 8 by 8, no side above the atlas side, area at
    // most 35% of a layer.
    bool canAdd(const Size& size, bool smooth) const;

    // Places a texture's pixels (render thread): reuses a removed region of the same size and kind, else
    // takes the first free rectangle by area that fits, adding a layer when none does. Returns the region,
    // pending until the next flush, or null when the texture is not admitted.
    AtlasRegion* place(uint32_t textureId, uint16_t textureMatrixId, const Size& size, bool smooth);
    // Takes the texture with that GL id out of use; its region waits in the inactive cache of its kind for a
    // texture of the same size. `smooth` is the kind the texture was placed with.
    void removeTexture(uint32_t id, bool smooth);

    // GL side (render thread): admission and placement of a texture, filling its region slot, and copying the
    // pixels of pending regions into the layers.
    bool canAdd(const TexturePtr& texture) const;
    void addTexture(const TexturePtr& texture);
    void flush();

    // "size=WxW cached=N | nearest:layers=.. textures=.. free=.. inactive=.. | linear:..." as of the last
    // change on the render thread; any thread may ask.
    std::string getStats() const;

    Fw::TextureAtlasType getType() const { return m_type; }
    int getSize() const { return m_size; }
    const AtlasRegion* findRegion(uint32_t textureId) const;
    size_t getLayerCount(Filter filter) const { return m_storage[filter].layers.size(); }
    size_t getFreeRegionCount(Filter filter) const { return m_storage[filter].freeRegionCount; }
    size_t getPendingCount(Filter filter) const;
    size_t getInactiveSizeCount(Filter filter) const { return m_storage[filter].inactive.size(); }
    std::vector<Layer>& getLayers(Filter filter) { return m_storage[filter].layers; }

private:
    // Free rectangles of one width, by height, then layer, y and x.
    struct ByHeight
    {
        bool operator()(const FreeRegion& a, const FreeRegion& b) const;
    };

    struct Storage
    {
        std::vector<Layer> layers;
        // The first fit by area is the preferred rectangle among, for each width that is wide enough, the lowest
        // one that is high enough; widths are visited upward while they can still give a smaller area.
        std::map<int, std::set<FreeRegion, ByHeight>> freeRegionsByWidth;
        size_t freeRegionCount {0};
        std::unordered_map<uint64_t, std::vector<AtlasRegion*>> inactive; // by unpadded size
    };

    static uint64_t sizeKey(int width, int height) { return uint64_t(uint32_t(width)) << 32 | uint32_t(height); }
    bool createLayer(Filter filter);
    void addFreeRegion(Storage& storage, const FreeRegion& region);
    void splitFreeRegion(Storage& storage, const FreeRegion& region, int width, int height);
    static std::optional<FreeRegion> findFreeRegion(const Storage& storage, int width, int height);
    void enqueue(Filter filter, AtlasRegion* region);
    // Render thread, after a change: the figures that getStats gives.
    void publishStats();

    Fw::TextureAtlasType m_type;
    int m_size;
    std::array<Storage, FilterCount> m_storage;
    struct Placement
    {
        AtlasRegion* region {nullptr};
        Filter filter {Nearest};
    };

    std::unordered_map<uint32_t, Placement> m_regionsByTexture;
    std::deque<AtlasRegion> m_regions; // owns every region ever placed; addresses stay valid
    // What getStats reports, copied on the render thread after each change.
    struct Figures
    {
        size_t cached {0};
        struct PerFilter
        {
            size_t layers {0};
            size_t pending {0};
            size_t free {0};
            size_t inactive {0};
        };
        std::array<PerFilter, FilterCount> filters;
    };
    mutable std::mutex m_statsMutex;
    Figures m_figures;
};

using TextureAtlasPtr = std::shared_ptr<TextureAtlas>;
