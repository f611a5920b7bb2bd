#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "resources/declarations.h"
#include "runtime/spinlock.h"

class Image;

// The pictures of the legacy asset set: a run-length sprite file (.spr) or a PNG sprite
// container (.cwm), decoded one sprite at a time. Requests of the protobuf generation are
// handed to the sprite sheets. Every pool worker reads through its own stream slot; a thread
// that finds its slot busy gets `retry` instead of waiting.
class SpriteManager
{
public:
    void init() {}
    void terminate() { unload(); }
    // Drops the stream slots and zeroes signature and count; the loaded flag stays.
    void unload();

    // Loads "<file>.cwm" when it exists (without falling back), else "<file>.spr".
    bool loadSpr(std::string file);
    bool loadCwmSpr(std::string file);
    bool loadRegularSpr(std::string file);
    // (Re)opens the stream slots: one stream per worker while textures load asynchronously,
    // else one stream read into memory.
    void load();
    void reload();

    bool isLoaded() const { return m_loaded; }
    uint32_t getSignature() const { return m_signature; }
    int getSpritesCount() const { return m_spritesCount; }

    // One sprite as RGBA, or null when there is none; `retry` is set when the caller's slot is
    // busy or the sheet is being decoded by another thread.
    std::shared_ptr<Image> getSpriteImage(int id, bool& retry);
    std::shared_ptr<Image> getSpriteImage(int id, const FileStreamPtr& file);
    std::shared_ptr<Image> getSpriteImageHd(int id, const FileStreamPtr& file);

private:
    // A stream and its claim: 1 while a thread decodes through it, 0 or 2 when free.
    struct FileStream_m
    {
        explicit FileStream_m(FileStreamPtr stream) : file(std::move(stream)) {}
        FileStreamPtr file;
        std::atomic<int> state{ 0 };
    };
    using StreamSlot = std::shared_ptr<FileStream_m>;

    struct FileMetadata
    {
        std::string name;
        uint32_t offset{ 0 };
        uint32_t size{ 0 };
        int32_t id{ 0 };
    };

    StreamSlot slotAt(size_t index) const;
    void setSlot(size_t index, StreamSlot slot);
    size_t slotCount() const;

    std::string m_spritesFile;
    bool m_spritesHd{ false };
    bool m_loaded{ false };
    uint32_t m_signature{ 0 };
    int m_spritesCount{ 0 };
    uint32_t m_spritesOffset{ 0 };
    // Readers copy a slot under the lock and keep its stream alive while they decode, so a
    // reload can replace the slots at any time.
    std::vector<StreamSlot> m_spritesFiles;
    mutable SpinLock m_slotsLock;
    std::unordered_map<uint32_t, FileMetadata> m_cwmSpritesMetadata;
};

extern SpriteManager g_sprites;
