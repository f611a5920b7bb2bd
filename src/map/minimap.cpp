/*
 * Keeps the remembered tiles of each floor in hash tables of 64 x 64 blocks, creates blocks on
 * demand, fills them from the map, from pictures or from compressed files, and writes the seen
 * ones back to a file. Writers reach a block through blockEntry, which stamps it on a use clock
 * and, once MaxBlocks are held, first drops a batch of the stalest ones. The floor tables exist
 * only after init has run, and positions on a floor beyond them get an empty answer or are
 * refused. One spin lock guards block creation, dropping and tile writes, and threadGetTile copies
 * a tile out under it for other threads.
 */
#include "map/minimap.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include <zlib.h>

#include "map/map.h"
#include "map/tile.h"
#include "render/image.h"
#include "render/texture.h"
#include "resources/filestream.h"
#include "resources/resourcemanager.h"
#include "runtime/exception.h"
#include "runtime/logger.h"
#include "session/gameconfig.h"

Minimap g_minimap;

namespace {
// Stands in for positions without a block. Its flags are 0, so such a position reads as neither
// seen nor blocked, and its static lifetime lets getTile return it by reference.
const MinimapTile EmptyTile;
// 64 * 64 tiles of 3 bytes make 12288 bytes, the inflated size of each block record. Tiles go to
// the file as raw memory, so changing the layout of MinimapTile changes the file format.
constexpr uint32_t BlockBytes = MinimapBlock::TileCount * sizeof(MinimapTile);
constexpr uint16_t QvmmVersion = 1;
constexpr std::string_view QvmmMagic = "QVMM";
constexpr std::string_view QvmmDescription = "QVMM 1.0";
// Palette index of "#3300cc": pixels of this colour are not imported.
constexpr int ImportSkipColor = 40;
}

bool MinimapBlock::updateTile(int x, int y, const MinimapTile& tile)
{
    MinimapTile& stored = getTile(x, y);
    const bool recoloured = stored.color != tile.color;
    // The texture is built from colours alone, so a change of flags or speed is stored without
    // asking for a rebuild.
    if (recoloured)
        m_mustUpdate = true;
    stored = tile;
    return recoloured;
}

void MinimapBlock::clean()
{
    m_tiles.fill(MinimapTile{});
    m_texture = nullptr;
    // No rebuild is due: with all colours back at 255, update() would also arrive at no texture.
    // The seen mark and the use stamp are left as they were.
    m_mustUpdate = false;
}

void Minimap::init()
{
    // One table more than the highest floor number, so that this floor is itself a valid index: a
    // maximum of 15 gives 16 tables, 0 to 15.
    m_tileBlocks.resize(static_cast<size_t>(g_gameConfig.getMapMaxZ()) + 1);
}

void Minimap::clean()
{
    std::scoped_lock lock(m_lock);
    // Only the contents of the tables go. The number of floors stays, so the minimap can be filled
    // again without another init.
    for (auto& blocks : m_tileBlocks)
        blocks.clear();
    m_blockCount = 0;
    m_changes.fetch_add(1, std::memory_order_acq_rel);
}

// Finds or creates the block and marks it as used now. The caller holds m_lock and has checked
// position.z against the tables. The returned reference points into the hash table, so it must not
// be kept across another insertion; copy the pointer to hold the block longer.
MinimapBlockPtr& Minimap::blockEntry(const Position& position)
{
    auto& blocks = m_tileBlocks[position.z];
    const uint32_t index = blockIndex(position);
    auto it = blocks.find(index);
    if (it == blocks.end()) {
        // Room is made before the insertion, which may move the entries.
        if (m_blockCount >= MaxBlocks)
            dropLeastRecentlyUsed();
        it = blocks.try_emplace(index).first;
    }
    MinimapBlockPtr& block = it->second;
    if (!block) {
        block = std::make_shared<MinimapBlock>();
        // Counts blocks, not table entries, which is why dropLeastRecentlyUsed lowers it only for
        // entries that hold a block.
        ++m_blockCount;
    }
    block->use(++m_useClock);
    return block;
}

void Minimap::dropLeastRecentlyUsed()
{
    const Position& player = g_map.getCentralPosition();
    const bool hasPlayer = player.isMapPosition();
    // Undoes blockIndex, which is row * 1024 + column. With the player at x 1000 the column is 15,
    // so columns 13 to 17 are kept, and rows likewise. The floor is not compared: up to 25 blocks
    // around the player stay on every floor.
    const auto nearPlayer = [&](uint32_t index) {
        const int column = static_cast<int>(index % 1024);
        const int row = static_cast<int>(index / 1024);
        return hasPlayer && std::abs(column - player.x / MinimapBlock::Side) <= KeptAroundPlayer &&
               std::abs(row - player.y / MinimapBlock::Side) <= KeptAroundPlayer;
    };

    struct Candidate
    {
        uint64_t lastUse;
        uint32_t index;
        uint8_t z;
    };
    std::vector<Candidate> candidates;
    candidates.reserve(m_blockCount);
    for (size_t z = 0; z < m_tileBlocks.size(); ++z) {
        for (const auto& [index, block] : m_tileBlocks[z]) {
            // An entry without a block counts as the oldest possible.
            if (!nearPlayer(index))
                candidates.push_back({ block ? block->lastUse() : 0, index, static_cast<uint8_t>(z) });
        }
    }
    // With the limit of 16384 reached, the target is 15360 and 1024 blocks go. If fewer lie away
    // from the player, only those go.
    const size_t target = MaxBlocks - DropBatch;
    const size_t count = std::min(candidates.size(), m_blockCount > target ? m_blockCount - target : 0);
    const auto oldest = candidates.begin() + static_cast<ptrdiff_t>(count);
    // Only the split into older and newer matters, so a partial ordering does instead of a full
    // sort. When all candidates are to go, oldest is the end and nothing needs ordering.
    std::nth_element(candidates.begin(), oldest, candidates.end(),
                     [](const Candidate& a, const Candidate& b) { return a.lastUse < b.lastUse; });
    for (auto it = candidates.begin(); it != oldest; ++it) {
        if (const auto entry = m_tileBlocks[it->z].find(it->index); entry != m_tileBlocks[it->z].end()) {
            if (entry->second)
                --m_blockCount;
            // Erasing releases the table's share only. A block still held through a
            // MinimapBlockPtr lives on until its holder lets go, but is no longer found here.
            m_tileBlocks[it->z].erase(entry);
        }
    }
    m_changes.fetch_add(1, std::memory_order_acq_rel);
}

size_t Minimap::getBlockCount()
{
    std::scoped_lock lock(m_lock);
    return m_blockCount;
}

MinimapBlockPtr Minimap::getBlock(const Position& position)
{
    if (position.z >= m_tileBlocks.size())
        return nullptr;
    // The pointer is copied before the lock is released, so the caller's hold outlasts later
    // changes to the table.
    std::scoped_lock lock(m_lock);
    return blockEntry(position);
}

// Pure lookup: it neither creates a block nor renews its use stamp. It takes no lock itself.
MinimapBlock* Minimap::findBlock(const Position& position)
{
    if (position.z >= m_tileBlocks.size())
        return nullptr;
    const auto& blocks = m_tileBlocks[position.z];
    const auto it = blocks.find(blockIndex(position));
    return it == blocks.end() ? nullptr : it->second.get();
}

void Minimap::updateTile(const Position& position, const TilePtr& tile)
{
    if (position.z >= m_tileBlocks.size())
        return;

    // A missing map tile is stored as blocked and without colour. It lacks WasSeen, so loadImage
    // may still colour it later.
    MinimapTile minimapTile{ MinimapTile::NotPathable | MinimapTile::NotWalkable, 255, 10 };
    if (tile) {
        minimapTile.color = tile->getMinimapColorByte();
        minimapTile.flags = MinimapTile::WasSeen;
        if (!tile->isWalkable(true))
            minimapTile.flags |= MinimapTile::NotWalkable;
        if (!tile->isPathable())
            minimapTile.flags |= MinimapTile::NotPathable;
        // Speed is kept in tens, rounded up, to fit a byte: 150 becomes 15, 155 becomes 16, and
        // anything above 2550 stays at 255.
        minimapTile.speed = static_cast<uint8_t>(std::min(std::ceil(tile->getGroundSpeed() / 10.0), 255.0));
    }

    // Written under the lock that the pool searches read with.
    std::scoped_lock lock(m_lock);
    MinimapBlock& block = *blockEntry(position);
    if (block.updateTile(position.x, position.y, minimapTile))
        m_changes.fetch_add(1, std::memory_order_acq_rel);
    // Marks the block as worth saving, even when the map had no tile here; saveQvmm passes over
    // blocks without this mark.
    block.justSaw();
}

const MinimapTile& Minimap::getTile(const Position& position)
{
    const MinimapBlock* block = findBlock(position);
    return block ? block->getTile(position.x, position.y) : EmptyTile;
}

// Looks up without creating, so a search through unexplored ground does not fill the tables. The
// tile is copied while the lock is held, which keeps a concurrent updateTile from changing it
// halfway.
std::pair<MinimapBlockPtr, MinimapTile> Minimap::threadGetTile(const Position& position)
{
    if (position.z >= m_tileBlocks.size())
        return { nullptr, EmptyTile };
    std::scoped_lock lock(m_lock);
    const auto& blocks = m_tileBlocks[position.z];
    const auto it = blocks.find(blockIndex(position));
    if (it == blocks.end() || !it->second)
        return { nullptr, EmptyTile };
    return { it->second, it->second->getTile(position.x, position.y) };
}

bool Minimap::loadImage(const std::string& fileName, const Position& topLeft, float colorFactor)
{
    // A factor of 0.01 or less, zero and negatives included, means unchanged colours.
    const float factor = colorFactor > 0.01f ? colorFactor : 1.0f;
    try {
        if (topLeft.z >= m_tileBlocks.size())
            throw stdext::exception("floor {} is above the highest floor {}", static_cast<int>(topLeft.z), m_tileBlocks.size() - 1);
        const ImagePtr image = Image::load(fileName);
        if (!image)
            return false;
        if (image->getBpp() != 4 || image->getPixels().size() < image->getPixelCount() * 4)
            throw stdext::exception("image '{}' has no RGBA pixels", fileName);

        const auto scale = [factor](uint8_t channel) {
            // A factor above 1 may push a channel past 255: it is clamped.
            return std::min(static_cast<int>(channel / 255.0f * factor * 255.0f), 255);
        };
        const uint8_t* pixels = image->getPixelData();
        std::scoped_lock lock(m_lock);
        for (int j = 0; j < image->getHeight(); ++j) {
            for (int i = 0; i < image->getWidth(); ++i) {
                const uint8_t* pixel = pixels + (static_cast<size_t>(j) * image->getWidth() + i) * 4;
                if (pixel[3] == 0)
                    continue;
                // Each channel falls into one of six steps of 51, giving a 6 x 6 x 6 palette of 0
                // to 215. For #3300cc the steps are 1, 0 and 4, so 36 + 0 + 4 = 40, the colour
                // skipped below.
                const int index = 36 * (scale(pixel[0]) / 51) + 6 * (scale(pixel[1]) / 51) + scale(pixel[2]) / 51;
                if (index == ImportSkipColor)
                    continue;
                const Position position(topLeft.x + i, topLeft.y + j, topLeft.z);
                // 65535 / 64 is 1023, the last column that fits the factor 1024 in blockIndex.
                // Column 1024 would get the index of column 0 in the next row.
                if (position.x > 65535 || position.y > 65535)
                    continue;
                MinimapBlock& block = *blockEntry(position);
                MinimapTile& tile = block.getTile(position.x, position.y);
                if (tile.hasFlag(MinimapTile::WasSeen))
                    continue;
                tile.color = static_cast<uint8_t>(index);
                // Imported tiles carry colour only and are not marked as seen, so updateTile can
                // replace them and a later import may recolour them. A block filled by imports
                // alone is not written by saveQvmm.
                tile.flags = 0;
                block.markForUpdate();
            }
        }
        return true;
    } catch (const std::exception& e) {
        g_logger.error("Failed to load minimap image '{}': {}", fileName, e.what());
        return false;
    }
}

void Minimap::saveImage(const std::string&, const Rect&) {}

bool Minimap::loadQvmm(const std::string& fileName)
{
    try {
        const FileStreamPtr fin = g_resources.openFile(fileName);
        if (!fin)
            throw stdext::exception("unable to open file");
        fin->cache();

        char magic[4];
        if (fin->read(magic, sizeof(magic)) != 1 || std::string_view(magic, sizeof(magic)) != QvmmMagic)
            throw stdext::exception("invalid QVMM file");
        const uint16_t dataOffset = fin->getU16();
        const uint16_t version = fin->getU16();
        fin->getU32();
        if (version != QvmmVersion)
            throw stdext::exception("QVMM version not supported");
        fin->getString();
        // The header says where the records start, so the description may have any length.
        fin->seek(dataOffset);

        const uLong bound = compressBound(BlockBytes);
        std::vector<uint8_t> compressed(bound);
        std::array<MinimapTile, MinimapBlock::TileCount> tiles;
        for (;;) {
            const uint16_t x = fin->getU16();
            const uint16_t y = fin->getU16();
            const uint8_t z = fin->getU8();
            // The end marker cannot be mistaken for a block, since block corners are multiples of
            // 64 and reach 65472 at most.
            if (x == 65535 && y == 65535 && z == 255)
                break;
            if (z >= m_tileBlocks.size())
                break;

            const Position position(x, y, z);
            const MinimapBlockPtr block = getBlock(position);
            const uint16_t size = fin->getU16();
            // A record that does not fit the buffer, or does not inflate to a whole block, ends
            // the load as a failure (false, logged): answering true would report a damaged file as
            // loaded. The blocks read before it stay; the block just made for it stays empty.
            if (size > bound)
                throw stdext::exception("block at {},{},{} holds {} bytes, more than {}", x, y, static_cast<int>(z), size, bound);
            if (size > 0 && fin->read(compressed.data(), size) != 1)
                throw stdext::exception("block at {},{},{} is cut short", x, y, static_cast<int>(z));
            // uncompress takes the room available and returns the size produced. A stream that
            // ends early can still answer Z_OK, hence the comparison with the full 12288 bytes.
            uLongf length = BlockBytes;
            if (uncompress(reinterpret_cast<Bytef*>(tiles.data()), &length, compressed.data(), size) != Z_OK || length != BlockBytes)
                throw stdext::exception("block at {},{},{} is damaged", x, y, static_cast<int>(z));

            // Reading and inflating are done by now, so the lock is held just for the copy.
            std::scoped_lock lock(m_lock);
            block->getTiles() = tiles;
            block->markForUpdate();
            block->justSaw();
        }
        fin->close();
        return true;
    } catch (const std::exception& e) {
        g_logger.error("Failed to load QVMM minimap: {}", e.what());
        return false;
    }
}

void Minimap::saveQvmm(const std::string& fileName)
{
    try {
        // The file system writes a temporary file and renames it over the target on close.
        const FileStreamPtr fin = g_resources.createFile(fileName);
        fin->cache();

        fin->write(QvmmMagic.data(), static_cast<uint32_t>(QvmmMagic.size()));
        // Placeholder for the data offset, filled in below once the length of the description is
        // known.
        fin->addU16(0);
        fin->addU16(QvmmVersion);
        fin->addU32(0);
        fin->addString(QvmmDescription);
        const uint32_t dataOffset = fin->tell();
        // The offset field follows the 4 bytes of magic. After patching it, writing resumes at the
        // first record.
        fin->seek(4);
        fin->addU16(static_cast<uint16_t>(dataOffset));
        fin->seek(dataOffset);

        const uLong bound = compressBound(BlockBytes);
        std::vector<uint8_t> compressed(bound);
        for (size_t z = 0; z < m_tileBlocks.size(); ++z) {
            for (const auto& [index, block] : m_tileBlocks[z]) {
                if (!block || !block->wasSeen())
                    continue;
                // Turns the index back into the block's top-left corner. Position (32100, 32200)
                // lies in column 501, row 503, index 515573, and is written as (32064, 32192).
                fin->addU16(static_cast<uint16_t>((index % 1024) * MinimapBlock::Side));
                fin->addU16(static_cast<uint16_t>((index / 1024) * MinimapBlock::Side));
                fin->addU8(static_cast<uint8_t>(z));
                // Reset for each block, because compress2 replaces the available room with the
                // size it used.
                uLongf length = bound;
                const int result = compress2(compressed.data(), &length, reinterpret_cast<const Bytef*>(block->getTiles().data()), BlockBytes, 3);
                if (result != Z_OK)
                    throw stdext::exception("compression failed ({})", result);
                fin->addU16(static_cast<uint16_t>(length));
                fin->write(compressed.data(), static_cast<uint32_t>(length));
            }
        }

        fin->addU16(65535);
        fin->addU16(65535);
        fin->addU8(255);
        fin->flush();
        fin->close();
    } catch (const std::exception& e) {
        g_logger.error("Failed to save QVMM minimap: {}", e.what());
    }
}
