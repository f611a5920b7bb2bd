/*
 * Turns file names and streams into textures and keeps them in two places: a map by resolved path
 * and a list of animations that poll advances. File requests and stream loads both go through
 * decodeTexture, which adds animations to the list itself. One mutex guards the map and the list,
 * another the matrix table, and the two are not held together. decodeTexture locks the first one
 * for an animation, so its callers must not hold it.
 */
#include "render/texturemanager.h"

#include <algorithm>

#include "render/animatedtexture.h"
#include "render/apngloader.h"
#include "render/image.h"
#include "render/texture.h"
#include "resources/resourcemanager.h"
#include "runtime/clock.h"
#include "runtime/eventdispatcher.h"
#include "runtime/exception.h"
#include "runtime/logger.h"
#include "runtime/stdext_time.h"

TextureManager g_textures;

namespace {

constexpr std::string_view DOWNLOADS_PREFIX = "/downloads/";
constexpr int64_t POLL_INTERVAL_MS = 16;
constexpr int LIVE_RELOAD_PERIOD_MS = 1000;

// Frames lie back to back in the pixel buffer: with 400 bytes per frame, frame 2 starts at byte
// 800. The caller must keep frame below framesCount.
ImagePtr frameImage(const DecodedPng& png, uint32_t frame)
{
    const size_t bytes = png.frameBytes();
    const auto* begin = png.pixels.data() + size_t(frame) * bytes;
    return std::make_shared<Image>(Size(int(png.width), int(png.height)), 4, begin);
}

} // namespace

void TextureManager::init() { }

void TextureManager::terminate()
{
    // Cancelled before the maps are cleared, since the callback works on this object.
    if (m_liveReloadEvent) {
        m_liveReloadEvent->cancel();
        m_liveReloadEvent = nullptr;
    }
    {
        std::unique_lock lock(m_mutex);
        m_textures.clear();
        m_animatedTextures.clear();
    }
    std::unique_lock lock(m_matrixMutex);
    // Ends the life of the pointers getMatrixById gave out; ids start again at 0 afterwards.
    m_matrixIds.clear();
    m_matrices.clear();
}

// Tries the cache, then the downloads, then the files, each only while no texture was found. The
// lock is released before reading and decoding, so slow loads do not block poll.
TexturePtr TextureManager::getTexture(const std::string& fileName, bool smooth)
{
    TexturePtr texture;
    try {
        const std::string path = g_resources.resolvePath(fileName);
        {
            std::shared_lock lock(m_mutex);
            if (const auto it = m_textures.find(path); it != m_textures.end()) texture = it->second;
        }

        // In-memory downloads are decoded again on every request and never cached.
        if (!texture && path.starts_with(DOWNLOADS_PREFIX)) {
            // An animated download still joins m_animatedTextures through decodeTexture. Without a
            // download of that name, the file lookup below gets its turn.
            if (const auto download = g_resources.getDownload(std::string_view(path).substr(DOWNLOADS_PREFIX.size()))) {
                std::stringstream stream(*download);
                texture = decodeTexture(stream);
            }
        }

        if (!texture) {
            const std::string file = g_resources.guessFilePath(path, "png");
            std::stringstream stream;
            g_resources.readFileStream(file, stream);
            texture = decodeTexture(stream);
            texture->setLoadTime(stdext::time());
            texture->allowAtlasCache();
            std::unique_lock lock(m_mutex);
            // Keyed by the path before guessFilePath, as in the lookup above; reloadChangedFiles
            // guesses the file from it again.
            m_textures[path] = texture;
        }

        texture->getLastUse().restart();
        // A cached texture is shared, so the latest request's setting applies to all its holders.
        if (texture->isSmooth() != smooth) texture->setSmooth(smooth);
    } catch (const std::exception& e) {
        g_logger.error("Unable to load texture '{}': {}", fileName, e.what());
    }
    return texture;
}

TexturePtr TextureManager::loadTexture(std::stringstream& file)
{
    try {
        return decodeTexture(file);
    } catch (const std::exception&) {
        return nullptr;
    }
}

TexturePtr TextureManager::decodeTexture(std::stringstream& file)
{
    const std::string bytes = file.str();
    const DecodedPng png = decode_apng(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    // The size test guarantees that frameImage can read any frame below framesCount without
    // leaving the buffer.
    if (png.width == 0 || png.height == 0 || png.framesCount == 0 || png.pixels.size() < png.frameBytes() * png.framesCount)
        throw stdext::exception("failed to decode PNG: no image data");

    const uint32_t lastFrame = png.framesCount;
    // Playable frames run from firstFrame to the end, but no further than there are delays. With 5
    // frames, firstFrame 1 and 4 delays, frames 1 to 4 play; with 1 frame and firstFrame 1 the
    // count is 0 and the still image below uses frame 0.
    uint32_t frames = lastFrame > png.firstFrame ? lastFrame - png.firstFrame : 0;
    frames = std::min({frames, png.framesCount, uint32_t(png.delays.size())});

    const Size size(int(png.width), int(png.height));
    if (frames >= 2) {
        std::vector<ImagePtr> images;
        std::vector<uint16_t> delays;
        images.reserve(frames);
        delays.reserve(frames);
        for (uint32_t i = 0; i < frames; ++i) {
            images.push_back(frameImage(png, png.firstFrame + i));
            delays.push_back(png.delays[i]);
        }
        auto animated
            = std::make_shared<AnimatedTexture>(size, images, std::move(delays), uint16_t(std::min<uint32_t>(png.numPlays, UINT16_MAX)));
        // A size the graphics card refuses gives an animation without frames, which is not kept.
        if (animated->getFrameCount() == 0)
            throw stdext::exception(fmt::format("image of {}x{} is too large", size.width(), size.height()));
        std::unique_lock lock(m_mutex);
        m_animatedTextures.push_back(animated);
        return animated;
    }

    return std::make_shared<Texture>(frameImage(png, lastFrame > png.firstFrame ? png.firstFrame : 0), false, false);
}

void TextureManager::clearCache()
{
    std::unique_lock lock(m_mutex);
    // Only the manager's references go. An animation held elsewhere lives on, but poll no longer
    // advances it.
    m_animatedTextures.clear();
    m_textures.clear();
}

void TextureManager::liveReload()
{
    if (m_liveReloadEvent) return;
    m_liveReloadEvent = g_mainDispatcher.cycleEvent([this] { reloadChangedFiles(); }, LIVE_RELOAD_PERIOD_MS);
}

void TextureManager::reloadChangedFiles()
{
    std::shared_lock lock(m_mutex);
    for (const auto& [path, texture] : m_textures) {
        const std::string file = g_resources.guessFilePath(path, "png");
        if (texture->getLoadTime() >= g_resources.getFileTime(file)) continue;
        // The pixels go into the same Texture, so its holders get the new image. If loading fails,
        // the load time stays old and the next run tries again.
        if (const ImagePtr image = Image::load(file)) {
            texture->uploadPixels(image, texture->hasMipmap(), false);
            texture->setLoadTime(stdext::time());
        }
    }
}

void TextureManager::poll()
{
    const int64_t now = g_clock.millis();
    // -1 means no poll has run yet, so the first call always passes.
    if (m_lastPoll >= 0 && now - m_lastPoll < POLL_INTERVAL_MS) return;
    m_lastPoll = now;

    std::shared_lock lock(m_mutex);
    for (const AnimatedTexturePtr& texture : m_animatedTextures)
        texture->update();
}

bool TextureManager::hasAnimatedTextures() const
{
    std::shared_lock lock(m_mutex);
    return !m_animatedTextures.empty();
}

void TextureManager::releaseUnused(int64_t idleMillis)
{
    // getTexture copies cached pointers under the shared lock, so with the exclusive lock held no
    // new holder can appear between the count test and the erase.
    std::unique_lock lock(m_mutex);
    std::erase_if(m_textures, [idleMillis](const auto& entry) {
        return entry.second.use_count() == 1 && entry.second->getLastUse().ticksElapsed() > idleMillis;
    });
    std::erase_if(m_animatedTextures, [idleMillis](const AnimatedTexturePtr& texture) {
        return texture.use_count() == 1 && texture->getLastUse().ticksElapsed() > idleMillis;
    });
}

uint16_t TextureManager::getMatrixId(const Size& size, bool upsideDown)
{
    // Bit 0 holds the orientation, the width starts at bit 1 and the height at bit 33, so
    // different sizes do not collide. 64x32 upside down gives 1 + 128 + (32 << 33).
    const uint64_t key = uint64_t(upsideDown) + 2 * uint64_t(int64_t(size.width())) + (uint64_t(uint32_t(size.height())) << 33);
    {
        std::shared_lock lock(m_matrixMutex);
        if (const auto it = m_matrixIds.find(key); it != m_matrixIds.end()) return it->second;
    }

    std::unique_lock lock(m_matrixMutex);
    // Looked up again because another thread may have added the same key between the two locks.
    if (const auto it = m_matrixIds.find(key); it != m_matrixIds.end()) return it->second;

    const auto id = uint16_t(m_matrices.size());
    const float w = float(size.width());
    const float h = float(size.height());
    const float scaleY = upsideDown ? -1.f : 1.f;
    // Upside down, v becomes 1 - y / h: for a height of 32, y = 8 maps to 0.75 instead of 0.25.
    const float offsetY = upsideDown ? h / h : 0.f;
    m_matrices.push_back(Matrix3 {1.f / w, 0.f, 0.f, 0.f, scaleY / h, 0.f, 0.f, offsetY, 1.f});
    m_matrixIds.emplace(key, id);
    return id;
}

const Matrix3* TextureManager::getMatrixById(uint16_t id) const
{
    std::shared_lock lock(m_matrixMutex);
    return id < m_matrices.size() ? &m_matrices[id] : nullptr;
}

size_t TextureManager::getCachedCount() const
{
    std::shared_lock lock(m_mutex);
    return m_textures.size();
}

size_t TextureManager::getAnimatedCount() const
{
    std::shared_lock lock(m_mutex);
    return m_animatedTextures.size();
}
