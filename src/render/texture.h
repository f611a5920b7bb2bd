#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "render/textureatlas.h"
#include "runtime/geometry.h"
#include "runtime/timer.h"

class Image;
using ImagePtr = std::shared_ptr<Image>;
class Texture;
using TexturePtr = std::shared_ptr<Texture>;

// One GL 2D texture with its size, sampling flags, texture-coordinate matrix and atlas places. Textures may be
// made on any thread; the upload waits for create() on the render thread, and the GL name is deleted there.
// The fields that the recording thread reads while the render thread writes them (GL name, hash, flags, size,
// matrix) are atomic.
class Texture
{
public:
    enum Flag : uint16_t
    {
        hasMipmaps = 1 << 0,
        smooth = 1 << 1,
        upsideDown = 1 << 2,
        repeat = 1 << 3,
        compress = 1 << 4,
        buildMipmaps = 1 << 5,
        atlasCache = 1 << 6
    };

    // Links to the draw pools, installed by their manager: removal of a GL texture from every atlas (render
    // thread), and the atlas of the pool the calling thread records (-1 for none).
    using AtlasRemover = void (*)(uint32_t textureId, bool smooth);
    using CurrentAtlasProvider = int (*)();
    static void setAtlasLinks(AtlasRemover remover, CurrentAtlasProvider provider);

    Texture();
    // Makes the GL texture at once with empty RGBA storage (render thread).
    explicit Texture(const Size& size);
    // Keeps the image for the upload in create().
    Texture(const ImagePtr& image, bool buildMipmaps = false, bool compress = false);
    virtual ~Texture();
    Texture(const Texture&) = delete;
    Texture& operator=(const Texture&) = delete;

    // Uploads a pending image (render thread); nothing otherwise.
    virtual void create();
    virtual void buildHardwareMipmaps();
    virtual void setSmooth(bool smooth);
    virtual void setRepeat(bool repeat);
    virtual bool isAnimatedTexture() const { return false; }
    virtual void allowAtlasCache();

    // Both change the pixels of the GL texture in place, under the same name (render thread). uploadPixels also
    // takes the texture out of the atlases, which are placed and copied again at its next draw.
    void uploadPixels(const ImagePtr& image, bool buildMipmaps = false, bool compress = false);
    void updatePixels(const uint8_t* pixels, int level = 0, int channels = 4, bool compress = false);
    // Uploads pixels of the given size to the texture that is bound.
    static void setupPixels(int level, const Size& size, const uint8_t* pixels, int channels = 4, bool compress = false);
    // The new image waits for create().
    void updateImage(const ImagePtr& image);
    // How many times pixels of any texture were replaced (uploadPixels, updatePixels, updateImage): what a draw
    // list's content hash cannot see. Safe from any thread.
    static uint64_t getPixelChanges() { return s_pixelChanges.load(std::memory_order_acquire); }
    bool setupSize(const Size& size);
    void createTexture();
    void bind();

    void setUpsideDown(bool upsideDown);
    void setupTranformMatrix();
    void setupWrap();
    void setupFilters();

    // The region in the atlas of the pool the calling thread records, once its pixels are there.
    const AtlasRegion* getAtlasRegion() const;
    const AtlasRegion* getAtlasRegion(Fw::TextureAtlasType type) const { return m_atlasRegions[type].load(std::memory_order_acquire); }
    void setAtlasRegion(Fw::TextureAtlasType type, AtlasRegion* region) { m_atlasRegions[type].store(region, std::memory_order_release); }

    uint32_t getId() const { return m_id.load(std::memory_order_acquire); }
    uint32_t getUniqueId() const { return m_uniqueId; }
    uint64_t hash() const { return m_hash.load(std::memory_order_acquire); }
    Size getSize() const { return unpackSize(m_size.load(std::memory_order_acquire)); }
    int getWidth() const { return getSize().width(); }
    int getHeight() const { return getSize().height(); }
    uint16_t getTextureMatrixId() const { return m_matrixId.load(std::memory_order_acquire); }
    int64_t getLoadTime() const { return m_loadTime; }
    void setLoadTime(int64_t time) { m_loadTime = time; }
    Timer& getLastUse() { return m_lastUse; }
    const Timer& getLastUse() const { return m_lastUse; }
    bool hasPendingImage() const { return m_pendingImage != nullptr; }
    // The picture waiting for its upload on the render thread; none once uploaded.
    const ImagePtr& getPendingImage() const { return m_pendingImage; }

    bool isEmpty() const { return getId() == 0; }
    bool isSmooth() const { return hasFlag(smooth); }
    bool isRepeat() const { return hasFlag(repeat); }
    bool isUpsideDown() const { return hasFlag(upsideDown); }
    bool hasMipmap() const { return hasFlag(hasMipmaps); }
    bool canCacheInAtlas() const { return hasFlag(atlasCache); }
    bool hasFlag(Flag flag) const { return (m_flags.load(std::memory_order_acquire) & flag) != 0; }

protected:
    void setFlag(Flag flag, bool value)
    {
        if (value)
            m_flags.fetch_or(flag, std::memory_order_acq_rel);
        else
            m_flags.fetch_and(uint16_t(~flag), std::memory_order_acq_rel);
    }
    void setId(uint32_t id) { m_id.store(id, std::memory_order_release); }
    static uint64_t packSize(const Size& size) { return uint64_t(uint32_t(size.width())) << 32 | uint32_t(size.height()); }
    static Size unpackSize(uint64_t packed) { return Size(int32_t(uint32_t(packed >> 32)), int32_t(uint32_t(packed))); }
    void generateHash();
    // Puts the painter's texture back on unit 0 after this texture was bound for GL work.
    static void restoreBinding();
    // Asks the draw pools to drop a GL texture from the atlases, on the render thread.
    static void removeFromAtlas(uint32_t textureId, bool smooth);

    const uint32_t m_uniqueId;
    std::array<std::atomic<AtlasRegion*>, Fw::TextureAtlasCount> m_atlasRegions {};
    std::atomic<uint32_t> m_id {0};
    int64_t m_loadTime {0};
    std::atomic<uint64_t> m_hash {0};
    // How many GL objects replaced the first one (render thread).
    uint32_t m_replacedObjects {0};
    std::atomic<uint64_t> m_size {packSize(Size(-1, -1))};
    Timer m_lastUse;
    std::atomic<uint16_t> m_matrixId {0};
    ImagePtr m_pendingImage;
    std::atomic<uint16_t> m_flags {0};

    static std::atomic<AtlasRemover> s_atlasRemover;
    static std::atomic<CurrentAtlasProvider> s_currentAtlas;
    static inline std::atomic<uint64_t> s_pixelChanges {0};

    void upload(const ImagePtr& image, bool buildMipmaps, bool compress);
};
