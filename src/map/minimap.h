#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <absl/container/flat_hash_map.h>

#include "map/declarations.h"
#include "runtime/color.h"
#include "runtime/geometry.h"
#include "runtime/spinlock.h"
#include "world/position.h"

class Texture;
using TexturePtr = std::shared_ptr<Texture>;

// What the minimap remembers of one position.
struct MinimapTile
{
    enum Flags : uint8_t
    {
        WasSeen = 1,
        NotPathable = 2,
        NotWalkable = 4
    };

    uint8_t flags{ 0 };
    uint8_t color{ 255 };
    uint8_t speed{ 10 };

    bool hasFlag(uint8_t flag) const { return (flags & flag) != 0; }
    bool operator==(const MinimapTile&) const = default;
};
static_assert(sizeof(MinimapTile) == 3);

// 64 x 64 positions of one floor: their tiles and whether the block holds data worth saving.
class MinimapBlock
{
public:
    static constexpr int Side = 64;
    static constexpr size_t TileCount = Side * Side;

    static size_t tileIndex(int x, int y) { return static_cast<size_t>(x % Side + (y % Side) * Side); }

    // Marks the texture out of date when the colour changes; true then.
    bool updateTile(int x, int y, const MinimapTile& tile);
    MinimapTile& getTile(int x, int y) { return m_tiles[tileIndex(x, y)]; }
    const MinimapTile& getTile(int x, int y) const { return m_tiles[tileIndex(x, y)]; }
    std::array<MinimapTile, TileCount>& getTiles() { return m_tiles; }
    const std::array<MinimapTile, TileCount>& getTiles() const { return m_tiles; }
    void clean();

    // Rebuilds the texture from the tile colours when out of date; none when no tile has a colour.
    void update();
    const TexturePtr& getTexture() const { return m_texture; }

    bool mustUpdate() const { return m_mustUpdate; }
    void justSaw() { m_wasSeen = true; }
    bool wasSeen() const { return m_wasSeen; }
    void markForUpdate() { m_mustUpdate = true; }

    // When the block was last written or drawn, on the minimap's use clock (its lock held).
    uint64_t lastUse() const { return m_lastUse; }
    void use(uint64_t stamp) { m_lastUse = stamp; }

private:
    std::array<MinimapTile, TileCount> m_tiles{};
    TexturePtr m_texture;
    uint64_t m_lastUse{ 0 };
    bool m_mustUpdate{ true };
    bool m_wasSeen{ false };
};

// The seen world in 64 x 64 blocks per floor: colour, walkability and ground speed of every
// position the player has seen, fed by the map, read by path finding, saved and loaded in the
// "QVMM 1.0" file. The per-floor block tables are guarded by one spin lock; tiles are written
// under it too, so that a pool search's locked read never sees half a write.
class Minimap
{
public:
    // Most blocks kept, about 200 MB of tiles: 64 million positions, far more than a session of
    // exploring sees. Past it, the blocks written or drawn least recently are dropped, except
    // those around the player.
    static constexpr size_t MaxBlocks = 16384;
    // Blocks dropped at once when the limit is reached, so that the search runs rarely.
    static constexpr size_t DropBatch = MaxBlocks / 16;
    // Blocks within this many blocks of the player's column and row are never dropped.
    static constexpr int KeptAroundPlayer = 2;

    static uint32_t blockIndex(const Position& position)
    {
        return static_cast<uint32_t>(position.y / MinimapBlock::Side) * 1024 + static_cast<uint32_t>(position.x / MinimapBlock::Side);
    }

    void init();
    void terminate() { clean(); }
    void clean();

    // Records a map tile, or its absence (null).
    void updateTile(const Position& position, const TilePtr& tile);
    // Logic thread: the stored tile or the empty tile.
    const MinimapTile& getTile(const Position& position);
    // Any thread: a copy of the tile and a hold on its block (null without one).
    std::pair<MinimapBlockPtr, MinimapTile> threadGetTile(const Position& position);
    // The block of a position within the floors, created when missing.
    MinimapBlockPtr getBlock(const Position& position);
    size_t getBlockCount();
    // Counts the changes of what draw shows (colours written, blocks dropped, the whole cleaned).
    const std::atomic<uint64_t>& getChanges() const { return m_changes; }

    // Fills `screenRect` with `color` and draws the seen blocks of the centre's floor around `mapCenter`,
    // `scale` screen pixels per position, into the current draw pool.
    void draw(const Rect& screenRect, const Position& mapCenter, float scale, const Color& color);
    // The positions shown.
    Rect calcMapRect(const Rect& screenRect, const Position& mapCenter, float scale) const;
    // The centre of a position's cell on screen; (-1, -1) for another floor or an invalid rect.
    Point getTilePoint(const Position& position, const Rect& screenRect, const Position& mapCenter, float scale) const;
    Position getTilePosition(const Point& point, const Rect& screenRect, const Position& mapCenter, float scale) const;
    // A sprite-sized square around the tile point, scaled; empty for another floor or an invalid rect.
    Rect getTileRect(const Position& position, const Rect& screenRect, const Position& mapCenter, float scale) const;

    // Colours from a picture whose top-left pixel lies at `topLeft`; seen tiles stay.
    bool loadImage(const std::string& fileName, const Position& topLeft, float colorFactor);
    void saveImage(const std::string& fileName, const Rect& mapRect);
    bool loadQvmm(const std::string& fileName);
    void saveQvmm(const std::string& fileName);

private:
    MinimapBlock* findBlock(const Position& position);
    // Lock held.
    MinimapBlockPtr& blockEntry(const Position& position);
    // Lock held: drops the least recently used blocks away from the player, down to
    // MaxBlocks - DropBatch.
    void dropLeastRecentlyUsed();

    std::vector<absl::flat_hash_map<uint32_t, MinimapBlockPtr>> m_tileBlocks;
    size_t m_blockCount{ 0 };
    uint64_t m_useClock{ 0 };
    SpinLock m_lock;
    std::atomic<uint64_t> m_changes{ 0 };
};

extern Minimap g_minimap;
