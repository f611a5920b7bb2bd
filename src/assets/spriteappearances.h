#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <shared_mutex>
#include <string>
#include <vector>

#include "assets/declarations.h"
#include "runtime/geometry.h"

class Image;

// One LZMA-compressed 384 x 384 sheet of consecutive sprites of one size. Its state moves
// 0 (not loaded) -> 1 (one thread decoding) -> 2 (pixels installed, then read-only), or to
// 3 when the file failed to decode: it is not decoded again.
class SpriteSheet
{
public:
    static constexpr int Side = 384;
    static constexpr size_t PixelBytes = static_cast<size_t>(Side) * Side * 4;

    SpriteSheet(int firstId, int lastId, int spriteType, std::string file)
        : firstId(firstId), lastId(lastId), spriteType(spriteType), file(std::move(file))
    {}

    // Pixel size of one sprite; a type outside 0..35 counts as 0 (32 x 32).
    Size getSpriteSize() const;
    int getSpritesPerSheet() const;
    // The RGBA rows (top-down); only valid once the state is 2.
    const uint8_t* pixels() const { return m_pixels.get(); }

    int firstId;
    int lastId;
    int spriteType;
    std::atomic<int> state{ 0 };
    std::string file;

private:
    friend class SpriteAppearances;
    std::unique_ptr<uint8_t[]> m_pixels;
};

// The sprite sheets of the protobuf asset set: decodes a sheet the first time one of its
// sprites is asked for, on whichever thread asks, and cuts sprites out of it. A thread that
// finds a sheet being decoded by another gets `retry` instead of waiting.
class SpriteAppearances
{
public:
    void init();
    void terminate() { unload(); }
    // Drops every sheet; the folder stays.
    void unload();

    // Filled by the registry from the catalogue, on the logic thread, while pool workers may be looking
    // sheets up: the list and the folder are guarded.
    void addSpriteSheet(const SpriteSheetPtr& sheet);
    void setSpritesCount(int count) { m_spritesCount.store(count, std::memory_order_relaxed); }
    int getSpritesCount() const { return m_spritesCount.load(std::memory_order_relaxed); }
    // A folder prefix to which the catalogue's file names are appended; resolved now, so that
    // pool workers never resolve paths against the calling script.
    void setPath(const std::string& path);
    std::string getPath() const;

    // True when the sheet's pixels are installed (already or by this call).
    bool loadSpriteSheet(const SpriteSheetPtr& sheet);
    SpriteSheetPtr getSheetBySpriteId(int id, bool& retry, bool load = true);
    // One sprite as RGBA, or null; `retry` is set when another thread is decoding the sheet.
    std::shared_ptr<Image> getSpriteImage(int id, bool& retry);

    void saveSpriteToFile(int id, const std::string& file);
    void saveSheetToFileBySprite(int id, const std::string& file);
    void saveSheetToFile(const SpriteSheetPtr& sheet, const std::string& file);

private:
    SpriteSheetPtr findSheet(int id) const;
    void decodeSheet(const SpriteSheetPtr& sheet, const std::string& path);

    std::atomic<int> m_spritesCount{ 0 };
    mutable std::shared_mutex m_sheetsMutex;
    std::vector<SpriteSheetPtr> m_sheets;
    std::string m_path;
};

extern SpriteAppearances g_spriteAppearances;
