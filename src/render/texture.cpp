/*
 * Manages the life of a GL texture: its name, pixels, sampling state, hash and atlas slots. An
 * image given to the constructor or to updateImage waits in m_pendingImage until create() makes a
 * GL object and uploads it. Code that binds here ends with restoreBinding, so the painter's own
 * texture is current again. Sampling changes and deletion can start on another thread and reach GL
 * through the main dispatcher. Atlas slots are cleared whenever the pixels or smoothness they were
 * copied for no longer hold.
 */
#include <GL/glew.h>

#include "render/texture.h"

#include "render/graphics.h"
#include "render/image.h"
#include "render/painter.h"
#include "render/texturemanager.h"
#include "runtime/eventdispatcher.h"
#include "runtime/logger.h"
#include "runtime/stats.h"
#include "runtime/stdext_thread.h"

// Both links are null until setAtlasLinks runs, so each reader loads the pointer once and tests
// that copy before calling it.
std::atomic<Texture::AtlasRemover> Texture::s_atlasRemover {nullptr};
std::atomic<Texture::CurrentAtlasProvider> Texture::s_currentAtlas {nullptr};

namespace {

// fetch_add gives the value before the addition and the constructor adds 1, so the first texture
// gets 65536.
std::atomic<uint32_t> g_nextUniqueId {65535};

struct PixelFormat
{
    GLenum format;
    GLint internalFormat;
};

PixelFormat pixelFormat(int channels, bool compress)
{
    PixelFormat result {0, GL_R8};
    switch (channels) {
    case 1:
        result = {GL_LUMINANCE, GL_R8};
        break;
    case 2:
        result = {GL_LUMINANCE_ALPHA, GL_R8};
        break;
    case 3:
        result = {GL_RGB, GL_RGB};
        break;
    case 4:
        result = {GL_RGBA, GL_RGBA};
        break;
    default:
        break;
    }
    if (compress) result.internalFormat = GL_COMPRESSED_RGBA;
    return result;
}

// Multiplying by an odd number and xoring in the high bits can both be undone in 64 bits, so two
// different keys cannot share a hash. Key 0 gives 0.
uint64_t hashOf(uint32_t key)
{
    const uint64_t h = uint64_t {key} * 0xff51afd7ed558ccdULL;
    return h ^ (h >> 33);
}

// Acts on the texture bound at the moment. Only the minifying filter has mipmap variants; choosing
// one for a texture without its full mipmap chain would make it incomplete in GL.
void applyFilters(bool smooth, bool mipmaps)
{
    GLint minFilter;
    if (smooth)
        minFilter = mipmaps ? GL_LINEAR_MIPMAP_LINEAR : GL_LINEAR;
    else
        minFilter = mipmaps ? GL_NEAREST_MIPMAP_NEAREST : GL_NEAREST;
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, minFilter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, smooth ? GL_LINEAR : GL_NEAREST);
}

void applyWrap(bool repeat)
{
    const GLint mode = repeat ? GL_REPEAT : GL_CLAMP_TO_EDGE;
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, mode);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, mode);
}

bool onRenderThread()
{
    return stdext::getThreadId() == g_mainThreadId;
}

} // namespace

void Texture::setAtlasLinks(AtlasRemover remover, CurrentAtlasProvider provider)
{
    s_atlasRemover.store(remover);
    s_currentAtlas.store(provider);
}

Texture::Texture()
    : m_uniqueId(g_nextUniqueId.fetch_add(1, std::memory_order_relaxed) + 1)
{
    generateHash();
    m_lastUse.restart();
    g_stats.addTexture();
}

Texture::Texture(const Size& size)
    : Texture()
{
    // A refused size leaves the texture without a GL name, so isEmpty() stays true.
    if (!setupSize(size)) return;

    createTexture();
    bind();
    // Null pixels make glTexImage2D reserve the storage without uploading anything.
    setupPixels(0, getSize(), nullptr, 4, false);
    setupWrap();
    setupFilters();
    restoreBinding();
}

Texture::Texture(const ImagePtr& image, bool buildMipmaps, bool compress)
    : Texture()
{
    setFlag(Texture::buildMipmaps, buildMipmaps);
    setFlag(Texture::compress, compress);
    m_pendingImage = image;
    // The size and matrix are set now, so they can be read before create() has uploaded the image.
    if (image) setupSize(image->getSize());
    s_pixelChanges.fetch_add(1, std::memory_order_acq_rel);
}

Texture::~Texture()
{
    g_stats.removeTexture();
    if (const uint32_t id = getId(); id != 0 && g_graphics.isLoaded()) {
        // The event runs after this object is gone, so it captures the name and smoothness by
        // value. The atlas entry goes first: GL may hand out a deleted name again, and the atlases
        // find regions by name.
        g_mainDispatcher.addEvent([id, smooth = isSmooth()] {
            removeFromAtlas(id, smooth);
            glDeleteTextures(1, &id);
        });
    }
}

void Texture::removeFromAtlas(uint32_t textureId, bool smooth)
{
    if (const AtlasRemover remover = s_atlasRemover.load()) remover(textureId, smooth);
}

void Texture::restoreBinding()
{
    if (g_painter) g_painter->updateGlTexture();
}

void Texture::generateHash()
{
    // The texture's own number, not its GL name: a name is given again once deleted, and the first GL object made
    // for a texture holds the pixels it had from the start (a list recorded before it was made, and drawn with it,
    // shows what the next does). Each later object replaces the pixels and gives another hash.
    uint64_t hash = hashOf(m_uniqueId);
    if (m_replacedObjects != 0) hash ^= hashOf(m_replacedObjects) << 1;
    m_hash.store(hash, std::memory_order_release);
}

void Texture::create()
{
    if (!m_pendingImage) return;

    // Moving the image out makes a second create() do nothing and lets go of this texture's share
    // of the picture once the upload ends.
    const ImagePtr image = std::move(m_pendingImage);
    m_pendingImage.reset();
    createTexture();
    upload(image, hasFlag(buildMipmaps), hasFlag(compress));
}

void Texture::createTexture()
{
    if (const GLuint old = getId(); old != 0) {
        // Counted before generateHash below, so the new object gets a new hash. The first object
        // finds no old name, leaves the count at 0 and keeps the constructor's hash.
        ++m_replacedObjects;
        if (g_graphics.isLoaded()) {
            removeFromAtlas(old, isSmooth());
            glDeleteTextures(1, &old);
            setId(0);
        }
    }
    // The slots point at regions placed under the old name, so the new object must not be drawn
    // from them.
    for (auto& region : m_atlasRegions)
        region.store(nullptr, std::memory_order_release);

    GLuint id = 0;
    glGenTextures(1, &id);
    setId(id);
    generateHash();
}

void Texture::uploadPixels(const ImagePtr& image, bool buildMipmaps, bool compress)
{
    upload(image, buildMipmaps, compress);
    // The atlases hold a copy of the old pixels: the texture is placed again, and copied anew, at its next draw.
    if (const uint32_t id = getId(); id != 0 && canCacheInAtlas()) {
        for (auto& region : m_atlasRegions)
            region.store(nullptr, std::memory_order_release);
        removeFromAtlas(id, isSmooth());
    }
    s_pixelChanges.fetch_add(1, std::memory_order_acq_rel);
}

// Shared by create() and uploadPixels. A null image or a refused size returns before any GL call
// and leaves the existing pixels as they were.
void Texture::upload(const ImagePtr& image, bool buildMipmaps, bool compress)
{
    if (!image || !setupSize(image->getSize())) return;

    if (getId() != 0) bind();

    setupPixels(0, image->getSize(), image->getPixelData(), image->getBpp(), compress);
    if (buildMipmaps) {
        // nextMipmap works on the image itself, so a copy is reduced and the caller's picture
        // stays whole. Level 0 is already uploaded, hence the count from 1.
        Image level = *image;
        for (int mip = 1; level.nextMipmap(); ++mip)
            setupPixels(mip, level.getSize(), level.getPixelData(), level.getBpp(), compress);
        setFlag(Texture::buildMipmaps, true);
    }

    setupWrap();
    if (getId() != 0) setupFilters();
    restoreBinding();
}

// The buffer is read with the texture's current size, so it must hold width × height × channels
// bytes: 64 by 32 with 4 channels needs 8192.
void Texture::updatePixels(const uint8_t* pixels, int level, int channels, bool compress)
{
    bind();
    setupPixels(level, getSize(), pixels, channels, compress);
    restoreBinding();
    s_pixelChanges.fetch_add(1, std::memory_order_acq_rel);
}

void Texture::setupPixels(int level, const Size& size, const uint8_t* pixels, int channels, bool compress)
{
    const PixelFormat format = pixelFormat(channels, compress);
    glTexImage2D(GL_TEXTURE_2D, level, format.internalFormat, size.width(), size.height(), 0, format.format, GL_UNSIGNED_BYTE, pixels);
}

void Texture::updateImage(const ImagePtr& image)
{
    // An existing GL object stays in use until create() replaces it, which also changes the hash.
    // A null image cancels a waiting upload.
    m_pendingImage = image;
    if (image) setupSize(image->getSize());
    s_pixelChanges.fetch_add(1, std::memory_order_acq_rel);
}

bool Texture::setupSize(const Size& size)
{
    if (size == getSize()) return true;

    // An unknown limit (graphics not started yet) refuses nothing.
    const int maxSize = g_graphics.getMaxTextureSize();
    // A side equal to the limit passes: with a limit of 4096, 4096x100 is accepted and 5000x100 is
    // refused, keeping the former size and matrix.
    if (maxSize >= 0 && std::max(size.width(), size.height()) > maxSize) {
        g_logger.error(
            "Loading texture with size {}x{} failed, the maximum size allowed by the graphics card is {}x{}, to prevent crashes the "
            "texture will be displayed as a blank texture",
            size.width(), size.height(), maxSize, maxSize);
        return false;
    }

    m_size.store(packSize(size), std::memory_order_release);
    setupTranformMatrix();
    return true;
}

void Texture::bind()
{
    if (const uint32_t id = getId(); id != 0) glBindTexture(GL_TEXTURE_2D, id);
}

void Texture::setSmooth(bool value)
{
    if (value == isSmooth()) return;

    setFlag(smooth, value);
    const uint32_t id = getId();
    if (id == 0) return;

    if (canCacheInAtlas()) {
        // Placed again, in the storage of the new smoothness, at its next draw.
        for (auto& region : m_atlasRegions)
            region.store(nullptr, std::memory_order_release);
        // The value differs from the old flag here, so its negation is the smoothness the region
        // was placed with. The event holds only the name, as the texture may be destroyed before
        // it runs.
        g_mainDispatcher.addEvent([id, wasSmooth = !value] { removeFromAtlas(id, wasSmooth); });
        return;
    }

    // Read now and captured by value with the name, so the queued call does not touch this object.
    const bool mipmaps = hasMipmap();
    const auto apply = [id, value, mipmaps] {
        glBindTexture(GL_TEXTURE_2D, id);
        applyFilters(value, mipmaps);
        restoreBinding();
    };
    if (onRenderThread())
        apply();
    else
        g_mainDispatcher.addEvent(apply);
}

void Texture::setRepeat(bool value)
{
    if (value == isRepeat()) return;

    setFlag(repeat, value);
    const uint32_t id = getId();
    if (id == 0) return;

    const auto apply = [id, value] {
        glBindTexture(GL_TEXTURE_2D, id);
        applyWrap(value);
        restoreBinding();
    };
    if (onRenderThread())
        apply();
    else
        g_mainDispatcher.addEvent(apply);
}

void Texture::setUpsideDown(bool value)
{
    if (value == isUpsideDown()) return;
    setFlag(upsideDown, value);
    setupTranformMatrix();
}

void Texture::setupTranformMatrix()
{
    // The matrix depends on both the size and the flip, so setupSize and setUpsideDown each come
    // here after a change.
    m_matrixId.store(g_textures.getMatrixId(getSize(), isUpsideDown()), std::memory_order_release);
}

void Texture::setupWrap()
{
    applyWrap(isRepeat());
}

void Texture::setupFilters()
{
    if (getId() != 0) applyFilters(isSmooth(), hasMipmap());
}

void Texture::buildHardwareMipmaps()
{
    // GLEW leaves this function pointer null when the driver does not offer the call.
    if (hasMipmap() || !glGenerateMipmap) return;

    // Set before setupFilters, which reads this flag to choose a mipmap filter.
    setFlag(hasMipmaps, true);
    if (getId() == 0) return;

    bind();
    setupFilters();
    glGenerateMipmap(GL_TEXTURE_2D);
    restoreBinding();
}

void Texture::allowAtlasCache()
{
    const bool wasSmooth = isSmooth();
    // With the cache flag still off, this puts nearest filtering on the GL object. The second
    // setSmooth then takes the atlas branch, which restores the flag without touching GL filters,
    // so the texture itself stays nearest while its region goes to the smooth storage.
    if (wasSmooth) setSmooth(false);
    setFlag(atlasCache, true);
    setSmooth(wasSmooth);
}

const AtlasRegion* Texture::getAtlasRegion() const
{
    const CurrentAtlasProvider provider = s_currentAtlas.load(std::memory_order_relaxed);
    if (!provider) return nullptr;
    const int type = provider();
    if (type < 0 || type >= Fw::TextureAtlasCount) return nullptr;
    // The slot is filled before the pixels are copied, so a region that is not ready counts as
    // none.
    const AtlasRegion* region = m_atlasRegions[size_t(type)].load(std::memory_order_acquire);
    return region && region->isReady() ? region : nullptr;
}
