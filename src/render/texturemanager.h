#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <sstream>
#include <string>
#include <unordered_map>
#include <vector>

#include "render/matrix.h"
#include "runtime/geometry.h"
#include "runtime/scheduledevent.h"

class Texture;
class AnimatedTexture;
using TexturePtr = std::shared_ptr<Texture>;
using AnimatedTexturePtr = std::shared_ptr<AnimatedTexture>;

// Loads image files into textures and caches them by path, serves in-memory downloads under "/downloads/",
// advances the animated textures it made, reloads changed files when live reload is on, and owns the
// texture-coordinate matrices that textures share by size and orientation.
class TextureManager
{
public:
    void init();
    void terminate();

    // Logic thread. Missing or undecodable files are logged and give null; nothing is cached for them.
    TexturePtr getTexture(const std::string& fileName, bool smooth = false);
    void preload(const std::string& fileName, bool smooth = false) { getTexture(fileName, smooth); }
    // A PNG or APNG held in the stream; null without a message when it is no decodable image.
    TexturePtr loadTexture(std::stringstream& file);
    void clearCache();
    void liveReload();
    // One run of the live reload: re-uploads cached textures whose file is newer than their last load.
    void reloadChangedFiles();
    // Render thread: advances the animated textures, at most every 16 ms.
    void poll();
    // Whether poll has animated textures to advance.
    bool hasAnimatedTextures() const;

    // Drops cached and animated textures that only the manager holds and that were not used for idleMillis.
    void releaseUnused(int64_t idleMillis);

    uint16_t getMatrixId(const Size& size, bool upsideDown);
    const Matrix3* getMatrixById(uint16_t id) const;

    size_t getCachedCount() const;
    size_t getAnimatedCount() const;

private:
    // As loadTexture, but throws stdext::exception naming what failed.
    TexturePtr decodeTexture(std::stringstream& file);

    std::unordered_map<std::string, TexturePtr> m_textures;
    std::vector<AnimatedTexturePtr> m_animatedTextures;
    ScheduledEventPtr m_liveReloadEvent;
    mutable std::shared_mutex m_mutex;

    mutable std::shared_mutex m_matrixMutex;
    std::unordered_map<uint64_t, uint16_t> m_matrixIds;
    std::deque<Matrix3> m_matrices; // addresses stay valid as the table grows
    int64_t m_lastPoll {-1};
};

extern TextureManager g_textures;
