#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <absl/container/flat_hash_map.h>

#include "runtime/color.h"
#include "runtime/geometry.h"
#include "world/position.h"

class Image;
class Texture;
using TexturePtr = std::shared_ptr<Texture>;

// Prepared pictures of the world in a directory of compressed bitmap chunks ("satellite" for the
// surface floors seen from above, "minimap" for single floors): indexes them per floor and level of
// detail, decodes the chunks that fall into a drawn rectangle on first use and draws them.
// Indexing and drawing must not overlap (no lock).
class SatelliteMap
{
public:
    struct ChunkKey
    {
        int32_t lod{ 0 };
        int32_t x{ 0 };
        int32_t y{ 0 };
        int32_t z{ 0 };
        bool operator==(const ChunkKey&) const = default;
        template<typename H> friend H AbslHashValue(H h, const ChunkKey& key) { return H::combine(std::move(h), key.lod, key.x, key.y, key.z); }
    };

    struct ChunkInfo
    {
        std::string path;
        TexturePtr texture;
        bool loadFailed{ false };
    };

    struct ScannedFile
    {
        ChunkKey key;
        std::string path;
        bool isSatellite{ false };
    };

    static constexpr size_t MaxDecodedSize = 67110913;

    int loadDirectory(const std::string& dir);
    // Indexes the chunks of floors minFloor..maxFloor; answers how many were new.
    int loadFloors(const std::string& dir, int minFloor, int maxFloor);
    void clear();

    bool hasChunksForFloor(int z) const;
    bool hasMinimapChunksForFloor(int z) const;
    bool hasChunksForView(int z) const;

    void draw(const Rect& rect, const Position& center, float scale, const Color& color, float floorSeparatorOpacity);
    void drawStaticMinimap(const Rect& rect, const Position& center, float scale, const Color& color);

    static int pickLod(float scale);
    static TexturePtr loadChunkTexture(const std::string& path);
    // The content of a chunk file: 32 bytes skipped, then an LZMA-alone stream. Empty on failure.
    static std::string decompressLzma(const std::string& data);
    static std::shared_ptr<Image> parseBmp(const std::string& bytes);

private:
    struct ChunkSet
    {
        absl::flat_hash_map<ChunkKey, ChunkInfo> chunks;
        absl::flat_hash_map<int, std::vector<ChunkKey>> floorIndex;
        void clear()
        {
            chunks.clear();
            floorIndex.clear();
        }
        bool hasFloor(int z) const;
    };

    void buildFileCache(const std::string& dir);
    static void drawLevel(ChunkSet& set, int z, int lod, const Rect& rect, const Position& center, float scale, bool minimap);
    bool fillBackground(const ChunkSet& set, const Rect& rect, const Position& center, const Color& color, Rect& oldClip);

    ChunkSet m_satellite;
    ChunkSet m_minimap;
    std::vector<ScannedFile> m_scannedFiles;
    std::string m_directory;
};

extern SatelliteMap g_satelliteMap;
