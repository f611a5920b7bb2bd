/*
 * Reads single sprites by id from one large file, either a .spr of run-length coded pixels or a
 * .cwm of embedded PNG images. loadSpr chooses the format, load opens the streams, and the
 * format's loader reads the header and notes where the sprite data or its address table begins.
 * getSpriteImage then claims a stream slot through its atomic state, so that one thread at a time
 * moves that stream's position, and hands it to the matching decoder. Newer protocols without
 * single-file appearances go to g_spriteAppearances instead. Until a load has made slots, the
 * legacy path answers null.
 */
#include "assets/spritemanager.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "app/graphicalapplication.h"
#include "assets/spriteappearances.h"
#include "render/image.h"
#include "resources/filestream.h"
#include "resources/resourcemanager.h"
#include "runtime/exception.h"
#include "runtime/logger.h"
#include "runtime/stdext_thread.h"
#include "runtime/threadpool.h"
#include "script/luainterface.h"
#include "session/game.h"
#include "session/gameconfig.h"

SpriteManager g_sprites;

namespace {

// A longer coloured run is cut to this many pixels, both for writing and for advancing the read
// position.
constexpr uint32_t MaxRunPixels = 4096;
// Offset, size and the length of the name: the least an index entry takes.
constexpr uint64_t MinEntryBytes = 10;

uint16_t readU16(const uint8_t* bytes) { return static_cast<uint16_t>(bytes[0] | bytes[1] << 8); }

} // namespace

// The copy is taken under the lock and shares ownership, so a slot being read survives setSlot or
// unload on another thread. An index past the end gives null.
SpriteManager::StreamSlot SpriteManager::slotAt(size_t index) const
{
    std::scoped_lock lock(m_slotsLock);
    return index < m_spritesFiles.size() ? m_spritesFiles[index] : nullptr;
}

// An index past the end is ignored, as the list may have been cleared since the caller asked for
// its length.
void SpriteManager::setSlot(size_t index, StreamSlot slot)
{
    std::scoped_lock lock(m_slotsLock);
    if (index < m_spritesFiles.size())
        m_spritesFiles[index] = std::move(slot);
}

size_t SpriteManager::slotCount() const
{
    std::scoped_lock lock(m_slotsLock);
    return m_spritesFiles.size();
}

// m_spritesFile is kept, so reload can still open streams on the same file.
void SpriteManager::unload()
{
    m_signature = 0;
    m_spritesCount = 0;
    std::scoped_lock lock(m_slotsLock);
    m_spritesFiles.clear();
}

// A .cwm is preferred to a .spr of the same name, and if it exists but fails to load, the .spr is
// not tried. The fields are reset first so that a failed load does not leave the previous file's
// values behind.
bool SpriteManager::loadSpr(std::string file)
{
    m_signature = 0;
    m_spritesCount = 0;
    m_spritesHd = false;
    m_loaded = false;

    const std::string cwmFile = g_resources.guessFilePath(file, "cwm");
    if (g_resources.fileExists(cwmFile)) {
        m_spritesHd = true;
        return loadCwmSpr(cwmFile);
    }
    const std::string sprFile = g_resources.guessFilePath(file, "spr");
    if (g_resources.fileExists(sprFile))
        return loadRegularSpr(sprFile);
    return false;
}

bool SpriteManager::loadCwmSpr(std::string file)
{
    m_cwmSpritesMetadata.clear();
    if (g_gameConfig.getSpriteSize() <= 32) {
        g_logger.error("Change your sprite size to 64x64 or larger for CWM support '{}'", file);
        return false;
    }

    try {
        m_spritesFile = g_resources.resolvePath(g_resources.guessFilePath(file, "cwm"));
        // Slot 0 is filled in both loading modes, so the header is read from there.
        load();
        const auto slot = slotAt(0);
        if (!slot)
            throw stdext::exception("no stream to read from");
        const FileStreamPtr& fin = slot->file;

        const uint8_t version = fin->getU8();
        if (version != 1) {
            g_logger.error("Invalid CWM file version - {}", file);
            return false;
        }

        m_spritesCount = fin->getU16();
        const uint32_t entries = fin->getU32();
        const uint64_t available = fin->size() - fin->tell();
        // Checked before the reserve below, so that a damaged count cannot ask for a huge table.
        // The constant is 64 bits wide, which keeps the product from wrapping: 1000000 entries
        // need at least 10000000 bytes.
        if (entries * MinEntryBytes > available)
            throw stdext::exception("the index claims {} entries, the file has room for at most {}", entries, available / MinEntryBytes);

        m_cwmSpritesMetadata.max_load_factor(1.0f);
        m_cwmSpritesMetadata.reserve(entries);
        for (uint32_t i = 0; i < entries; ++i) {
            FileMetadata entry;
            entry.offset = fin->getU32();
            entry.size = fin->getU32();
            entry.name = fin->getString();
            char* end = nullptr;
            // Leading digits are enough: "12.png" gives 12. If end has not moved, there was no
            // number at all.
            const long id = std::strtol(entry.name.c_str(), &end, 10);
            if (end == entry.name.c_str())
                throw stdext::exception("sprite entry name '{}' is not a number", entry.name);
            entry.id = static_cast<int32_t>(id);
            // std::move is just a cast here; the entry is emptied inside the assignment, after the
            // key has been computed from entry.id. If an id occurs twice, the later entry wins.
            m_cwmSpritesMetadata[static_cast<uint32_t>(entry.id)] = std::move(entry);
        }
        // The entries' offsets count from here, the end of the index.
        m_spritesOffset = fin->tell();

        if (m_spritesCount == 0) {
            g_logger.error("Failed to load sprites from '{}' - no sprites", file);
            return false;
        }

        // Set before the script callback, so a script sees the sprites as loaded.
        m_loaded = true;
        g_lua.callGlobalField("g_sprites", "onLoadCWMSpr", file);
        return true;
    } catch (const std::exception& e) {
        g_logger.error("Failed to load sprites from '{}': {}", file, e.what());
        return false;
    }
}

bool SpriteManager::loadRegularSpr(std::string file)
{
    try {
        m_spritesFile = g_resources.resolvePath(g_resources.guessFilePath(file, "spr"));
        load();
        const auto slot = slotAt(0);
        if (!slot)
            throw stdext::exception("no stream to read from");
        const FileStreamPtr& fin = slot->file;

        m_signature = fin->getU32();
        // The count takes four bytes with the feature and two without, so the address table starts
        // at byte 8 or at byte 6. The feature must therefore be set before the file is loaded, or
        // every address is read from the wrong place.
        m_spritesCount = g_game.getFeature(Zel::GameSpriteIdsU32) ? static_cast<int>(fin->getU32()) : fin->getU16();
        m_spritesOffset = fin->tell();
        m_loaded = true;
        g_lua.callGlobalField("g_sprites", "onLoadSpr", file);
        return true;
    } catch (const std::exception& e) {
        g_logger.error("Failed to load sprites from '{}': {}", file, e.what());
        return false;
    }
}

void SpriteManager::load()
{
    {
        // One slot for each pool thread, and at least one. The braces release the lock before
        // slotCount and setSlot take it themselves.
        std::scoped_lock lock(m_slotsLock);
        m_spritesFiles.resize(std::max<size_t>(g_asyncDispatcher.get_thread_count(), 1));
    }

    // With asynchronous loading each slot gets its own stream, and so its own position. Otherwise
    // slot 0 alone is filled, with a cached stream; getSpriteImage chooses its index by the same
    // condition.
    if (g_app.isLoadingAsyncTexture()) {
        for (size_t i = 0, count = slotCount(); i < count; ++i)
            setSlot(i, std::make_shared<FileStream_m>(g_resources.openFile(m_spritesFile)));
        return;
    }

    auto stream = g_resources.openFile(m_spritesFile);
    stream->cache(true);
    setSlot(0, std::make_shared<FileStream_m>(std::move(stream)));
}

// Opens the streams anew but keeps the count, offsets and index, so it suits an unchanged file
// only.
void SpriteManager::reload()
{
    if (!m_spritesFile.empty())
        load();
}

std::shared_ptr<Image> SpriteManager::getSpriteImage(int id, bool& retry)
{
    if (g_game.getProtocolVersion() > 1280 && !g_game.getFeature(Zel::GameSingleFileAppearances))
        return g_spriteAppearances.getSpriteImage(id, retry);

    const size_t count = slotCount();
    if (count == 0)
        return nullptr;
    // Thread ids are folded onto the slots, so two threads can meet at one slot; the later one is
    // then told to retry.
    const size_t index = g_app.isLoadingAsyncTexture() ? static_cast<size_t>(stdext::getThreadId()) % count : 0;
    const StreamSlot slot = slotAt(index);
    if (!slot)
        return nullptr;

    // The exchange claims the slot and reads its former state in one step; 1 means that another
    // thread is using it, and any other value that it was free.
    if (slot->state.exchange(1, std::memory_order_acquire) == 1) {
        retry = true;
        return nullptr;
    }
    auto image = m_spritesHd ? getSpriteImageHd(id, slot->file) : getSpriteImage(id, slot->file);
    // Must be reached after each claim, or the slot would answer retry for good. Both decoders
    // catch std::exception for that reason among others.
    slot->state.store(2, std::memory_order_release);
    return image;
}

std::shared_ptr<Image> SpriteManager::getSpriteImage(int id, const FileStreamPtr& file)
{
    if (id == 0 || !file)
        return nullptr;

    try {
        // The table holds four bytes per sprite and starts with id 1. With m_spritesOffset 8, id 3
        // is found at 8 + 12 - 4 = 16.
        file->seek(m_spritesOffset + static_cast<uint32_t>(id) * 4 - 4);
        const uint32_t address = file->getU32();
        // An address of 0 marks a sprite without data; it gives null with no log entry.
        if (address == 0)
            return nullptr;

        file->seek(address);
        file->skip(3);
        const uint16_t dataSize = file->getU16();

        // Reused by the thread and never shrunk, so it may hold bytes of an earlier sprite past
        // dataSize. The limits below therefore use dataSize and not the buffer's size.
        thread_local std::vector<uint8_t> spriteBuffer;
        if (spriteBuffer.size() < dataSize)
            spriteBuffer.resize(dataSize);
        // The expected result depends on the stream: 1 for a cached one, the number of bytes
        // otherwise.
        if (dataSize > 0 && file->read(spriteBuffer.data(), dataSize) != (file->isCaching() ? 1 : dataSize))
            throw stdext::exception("unexpected end of file reading {} bytes of pixel data", dataSize);
        const uint8_t* data = spriteBuffer.data();

        const int size = g_gameConfig.getSpriteSize();
        auto image = std::make_shared<Image>(Size(size, size), 4);
        uint8_t* pixels = image->getPixelData();
        const uint32_t end = static_cast<uint32_t>(size) * size * 4;
        const uint32_t bpp = g_game.getFeature(Zel::GameSpriteAlphaChannel) ? 4 : 3;
        uint32_t write = 0;
        uint32_t read = 0;
        uint32_t transparent = 0;
        bool alphaSeen = false;

        // The data is a series of runs: a count of transparent pixels, a count of coloured ones,
        // then the colours. At three bytes per colour, a first run of 10 and 5 moves write from 0
        // to 40 and then to 60, and read from 0 to 19.
        if (dataSize >= 4 && end != 0) {
            for (;;) {
                const uint16_t transparentPixels = readU16(data + read);
                transparent += transparentPixels;
                if (write + transparentPixels * 4u > end)
                    break;
                const uint16_t colouredPixels = readU16(data + read + 2);
                // The image starts transparent: skipping the run is writing it.
                write += transparentPixels * 4u;

                const uint32_t runPixels = std::min<uint32_t>(colouredPixels, MaxRunPixels);
                // A run that claims more colours than the data holds ends the decoding; the rest
                // of the image stays transparent.
                if (read + 4 + runPixels * bpp > dataSize)
                    break;

                const uint8_t* colour = data + read + 4;
                for (uint32_t i = 0; i < runPixels; ++i, colour += bpp) {
                    // Pixels past the end of the image are dropped.
                    if (write + 4 > end)
                        continue;
                    pixels[write] = colour[0];
                    pixels[write + 1] = colour[1];
                    pixels[write + 2] = colour[2];
                    if (bpp == 4) {
                        pixels[write + 3] = colour[3];
                        alphaSeen = alphaSeen || colour[3] != 255;
                    } else {
                        pixels[write + 3] = 255;
                    }
                    write += 4;
                }

                read += 4 + runPixels * bpp;
                // Another run needs four more bytes for its two counts.
                if (read + 4 > dataSize || write >= end)
                    break;
            }
        }

        // The part that was not written counts as transparent too: stopping at byte 4000 of 4096
        // adds 24 pixels.
        if (write < end)
            transparent += (end - write) / 4;
        // Five transparent pixels or a single alpha below 255 mark the image.
        if (transparent > 4 || alphaSeen)
            image->setTransparentPixel(true);
        return image;
    } catch (const std::exception& e) {
        g_logger.error("Failed to get sprite id {}: {}", id, e.what());
        return nullptr;
    }
}

// An id missing from the index gives null without a log entry. The cast matches the one used for
// the key when the index was built.
std::shared_ptr<Image> SpriteManager::getSpriteImageHd(int id, const FileStreamPtr& file)
{
    const auto it = m_cwmSpritesMetadata.find(static_cast<uint32_t>(id));
    if (it == m_cwmSpritesMetadata.end() || !file)
        return nullptr;

    try {
        const FileMetadata& entry = it->second;
        file->seek(m_spritesOffset + entry.offset);
        // The index's size is checked against the file before a buffer of it is made.
        const uint64_t available = file->size() > file->tell() ? file->size() - file->tell() : 0;
        // available is 0 when the offset lies at or past the end of the file, so the unsigned
        // subtraction cannot wrap around.
        if (entry.size > available)
            throw stdext::exception("unexpected end of file reading {} bytes of PNG data", entry.size);
        std::string buffer(entry.size, '\0');
        if (entry.size > 0 && file->read(buffer.data(), entry.size) != (file->isCaching() ? 1 : static_cast<int>(entry.size)))
            throw stdext::exception("unexpected end of file reading {} bytes of PNG data", entry.size);
        // Bytes that are no PNG give the empty sprite, silently.
        return Image::loadPNG(buffer.data(), buffer.size());
    } catch (const std::exception& e) {
        // Caught here as for a .spr sprite. Through the callers it would do harm: the appearance
        // textures do not catch it (the type would stay loading for good, and built while drawing it
        // would end the logic loop and so the client), and a sprite widget's style would lose the
        // keys after "sprite-id".
        g_logger.error("Failed to get sprite id {}: {}", id, e.what());
        return nullptr;
    }
}
