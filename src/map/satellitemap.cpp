/*
 * Indexes compressed bitmap chunks by floor and level of detail and draws those that touch a
 * rectangle, decoding each on first use. loadFloors scans a directory once, then enters the
 * matching files in the satellite or minimap set without reading pixels. The draw methods paint a
 * background, pick a level from the scale and leave the chunks to drawLevel, which keeps the
 * texture, or the failure, in the chunk's entry. Chunks must be indexed before drawing shows
 * anything, and textures are held until clear() or a change of directory.
 */
#include "map/satellitemap.h"

#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>

#include <lzma.h>

#include "render/drawpoolmanager.h"
#include "render/image.h"
#include "render/texture.h"
#include "resources/resourcemanager.h"
#include "runtime/logger.h"
#include "session/gameconfig.h"

SatelliteMap g_satelliteMap;

namespace {

// Edge of every chunk picture at every lod. The lod only changes how many tiles it covers: 512 *
// lod / 32, so 256, 512 or 1024.
constexpr int ChunkPixels = 512;

uint32_t readU32(const std::string& bytes, size_t at)
{
    uint32_t value;
    std::memcpy(&value, bytes.data() + at, 4);
    return value;
}

uint16_t readU16(const std::string& bytes, size_t at)
{
    uint16_t value;
    std::memcpy(&value, bytes.data() + at, 2);
    return value;
}

// The next coarser level. 64 gives itself, which the draw methods take as the sign to skip the
// second pass.
int backdropLod(int lod) { return lod == 16 ? 32 : 64; }

} // namespace

// Index keys are z * 100 + lod, so floor 7 at lod 32 is 732. A key exists only once a chunk was
// added, so its presence is enough.
bool SatelliteMap::ChunkSet::hasFloor(int z) const
{
    return floorIndex.contains(z * 100 + 16) || floorIndex.contains(z * 100 + 32) || floorIndex.contains(z * 100 + 64);
}

int SatelliteMap::loadDirectory(const std::string& dir)
{
    // This also forgets the directory name, so the files are listed again even when `dir` is
    // already loaded.
    clear();
    return loadFloors(dir, 0, 15);
}

void SatelliteMap::clear()
{
    m_satellite.clear();
    m_minimap.clear();
    m_scannedFiles.clear();
    m_directory.clear();
}

void SatelliteMap::buildFileCache(const std::string& dir)
{
    if (dir == m_directory)
        return;
    m_scannedFiles.clear();
    m_directory = dir;
    for (const std::string& name : g_resources.listDirectoryFiles(dir)) {
        if (name.size() < 9 || name.find(".bmp.lzma") == std::string::npos)
            continue;
        char kind[16] = {};
        int lod = 0, x = 0, y = 0, z = 0;
        // "satellite-32-10-12-7-a.bmp.lzma" gives lod 32, x 10, y 12, z 7. The width 15 leaves
        // room for the terminator in `kind`.
        if (std::sscanf(name.c_str(), "%15[a-z]-%d-%d-%d-%d-", kind, &lod, &x, &y, &z) != 5)
            continue;
        const std::string kindText(kind);
        if (kindText != "satellite" && kindText != "minimap")
            continue;
        // An arbitrary lod could make z * 100 + lod collide with another floor's key, and drawing
        // asks for these three only.
        if ((lod != 16 && lod != 32 && lod != 64) || z < 0 || z > 15)
            continue;
        m_scannedFiles.push_back({ ChunkKey{ lod, x, y, z }, dir + "/" + name, kindText == "satellite" });
    }
    g_logger.debug("SatelliteMap: scanned {} chunk files from '{}'", m_scannedFiles.size(), dir);
}

int SatelliteMap::loadFloors(const std::string& dir, int minFloor, int maxFloor)
{
    // Must be compared before buildFileCache, which overwrites m_directory. With the same
    // directory the sets are kept, so floors can be added in several calls without losing
    // textures.
    if (dir != m_directory) {
        m_satellite.clear();
        m_minimap.clear();
    }
    buildFileCache(dir);
    int count = 0;
    for (const ScannedFile& file : m_scannedFiles) {
        if (file.key.z < minFloor || file.key.z > maxFloor)
            continue;
        ChunkSet& set = file.isSatellite ? m_satellite : m_minimap;
        // A key already present keeps its entry, texture included, and is not pushed into
        // floorIndex again, which would draw it twice.
        if (!set.chunks.try_emplace(file.key, ChunkInfo{ file.path, nullptr, false }).second)
            continue;
        set.floorIndex[file.key.z * 100 + file.key.lod].push_back(file.key);
        ++count;
    }
    if (count > 0)
        g_logger.debug("SatelliteMap: indexed {} chunks (floors {}-{}) from '{}'", count, minFloor, maxFloor, dir);
    return count;
}

bool SatelliteMap::hasChunksForFloor(int z) const { return m_satellite.hasFloor(z); }

bool SatelliteMap::hasMinimapChunksForFloor(int z) const { return m_minimap.hasFloor(z); }

bool SatelliteMap::hasChunksForView(int z) const
{
    if (z > 7)
        return false;
    for (int floor = z; floor <= 7; ++floor)
        if (hasChunksForFloor(floor))
            return true;
    return false;
}

// `scale` is screen pixels per tile. Scales 2, 1 and 0.5 give lods 16, 32 and 64, and at each of
// them a chunk is drawn at its own 512 pixels. Scales in between stretch the picture rather than
// shrink it.
int SatelliteMap::pickLod(float scale)
{
    const float inverse = 1.0f / scale;
    if (inverse <= 0.5f)
        return 16;
    if (inverse <= 1.0f)
        return 32;
    return 64;
}

std::string SatelliteMap::decompressLzma(const std::string& data)
{
    if (data.size() < 46)
        return {};
    std::string stream = data.substr(32);
    // Bytes 5 to 12 of the header hold the uncompressed size. All ones mean unknown, so the
    // decoder runs to the end marker instead of relying on the stored value.
    std::memset(stream.data() + 5, 0xFF, 8);

    lzma_stream lz = LZMA_STREAM_INIT;
    const lzma_ret init = lzma_alone_decoder(&lz, 64ull * 1024 * 1024);
    if (init != LZMA_OK) {
        g_logger.warning(init == LZMA_MEMLIMIT_ERROR ? "SatelliteMap: LZMA decoder init failed: memory limit exceeded"
                                                     : "SatelliteMap: failed to init LZMA decoder");
        return {};
    }
    std::string result;
    result.reserve(1050624);
    std::vector<uint8_t> buffer(65536);
    lz.next_in = reinterpret_cast<const uint8_t*>(stream.data());
    lz.avail_in = stream.size();
    for (;;) {
        lz.next_out = buffer.data();
        lz.avail_out = buffer.size();
        // All input is handed over at once. When it is used up, LZMA_FINISH makes a truncated
        // stream end in an error instead of looping forever.
        const lzma_ret ret = lzma_code(&lz, lz.avail_in == 0 ? LZMA_FINISH : LZMA_RUN);
        const size_t produced = buffer.size() - lz.avail_out;
        // Tested before the append, so a small file that expands enormously cannot grow `result`
        // to the limit.
        if (result.size() + produced >= MaxDecodedSize) {
            g_logger.warning("SatelliteMap: decompressed size exceeds limit, aborting '{}'", "chunk");
            lzma_end(&lz);
            return {};
        }
        // Appended before `ret` is looked at, because the call that reports the end may also
        // deliver the last bytes.
        result.append(reinterpret_cast<const char*>(buffer.data()), produced);
        if (ret == LZMA_STREAM_END)
            break;
        if (ret != LZMA_OK) {
            g_logger.warning("SatelliteMap: LZMA decompression error ({})", static_cast<int>(ret));
            lzma_end(&lz);
            return {};
        }
    }
    lzma_end(&lz);
    return result;
}

std::shared_ptr<Image> SatelliteMap::parseBmp(const std::string& bytes)
{
    if (bytes.size() < 54 || bytes[0] != 'B' || bytes[1] != 'M')
        return nullptr;
    const uint32_t width = readU32(bytes, 18);
    const auto height = static_cast<int32_t>(readU32(bytes, 22));
    // Height is signed: negative means the rows are stored top down. Width is read unsigned, so a
    // negative one appears huge and is refused.
    if (width < 1 || width > 4096 || height == 0 || height < -4096 || height > 4096)
        return nullptr;
    const uint32_t offset = readU32(bytes, 10);
    const uint16_t bpp = readU16(bytes, 28);
    const uint32_t compression = readU32(bytes, 30);
    if (compression != 0 && compression != 3) {
        g_logger.warning("SatelliteMap: unsupported BMP compression {}", compression);
        return nullptr;
    }
    if (bpp != 24 && bpp != 32)
        return nullptr;
    if (compression == 3 && bpp == 24) {
        g_logger.warning("SatelliteMap: BI_BITFIELDS only supported for 32-bpp");
        return nullptr;
    }
    uint32_t masks[4] = {};
    int shifts[4] = {};
    if (compression == 3) {
        if (bytes.size() < 66)
            return nullptr;
        masks[0] = readU32(bytes, 54);
        masks[1] = readU32(bytes, 58);
        masks[2] = readU32(bytes, 62);
        // Alpha is whatever bits the colours leave over: masks 0x00FF0000, 0x0000FF00 and
        // 0x000000FF leave 0xFF000000, shifted by 24.
        masks[3] = ~(masks[0] | masks[1] | masks[2]);
        // An empty mask needs the guard: countr_zero(0) is 32, and shifting a 32-bit value by 32
        // is undefined.
        for (int i = 0; i < 4; ++i)
            shifts[i] = masks[i] == 0 ? 0 : std::countr_zero(masks[i]);
    }
    const int bytesPerPixel = bpp / 8;
    // Rows are padded to four bytes: 3 pixels at 24 bpp take 9 bytes and occupy 12.
    const uint64_t rowSize = (static_cast<uint64_t>(width) * bytesPerPixel + 3) & ~uint64_t{ 3 };
    const uint64_t rows = static_cast<uint64_t>(std::abs(height));
    if (offset >= bytes.size() || offset + rowSize * rows > bytes.size())
        return nullptr;

    auto image = std::make_shared<Image>(Size(static_cast<int>(width), static_cast<int>(rows)));
    uint8_t* out = image->getPixelData();
    const auto* in = reinterpret_cast<const uint8_t*>(bytes.data()) + offset;
    for (uint64_t r = 0; r < rows; ++r) {
        // Bottom-up files are flipped: with 512 rows, output row 0 reads file row 511.
        const uint64_t fileRow = height < 0 ? r : rows - 1 - r;
        const uint8_t* src = in + fileRow * rowSize;
        uint8_t* dst = out + r * width * 4;
        for (uint32_t x = 0; x < width; ++x, src += bytesPerPixel, dst += 4) {
            if (compression == 3) {
                uint32_t v;
                std::memcpy(&v, src, 4);
                for (int c = 0; c < 3; ++c)
                    dst[c] = static_cast<uint8_t>((v & masks[c]) >> shifts[c]);
                dst[3] = masks[3] == 0 ? 255 : static_cast<uint8_t>((v & masks[3]) >> shifts[3]);
            } else {
                dst[0] = src[2];
                dst[1] = src[1];
                dst[2] = src[0];
                dst[3] = bytesPerPixel == 4 ? src[3] : 255;
            }
        }
    }
    return image;
}

TexturePtr SatelliteMap::loadChunkTexture(const std::string& path)
{
    std::string data;
    try {
        data = g_resources.readFileContents(path);
    } catch (const std::exception& e) {
        g_logger.warning("SatelliteMap: cannot read '{}': {}", path, e.what());
        return nullptr;
    }
    const std::string decoded = decompressLzma(data);
    if (decoded.empty())
        return nullptr;
    const auto image = parseBmp(decoded);
    if (!image)
        return nullptr;
    // drawLevel cuts a fixed 512x512 source from the texture, so no other size can be accepted.
    if (image->getWidth() != ChunkPixels || image->getHeight() != ChunkPixels) {
        g_logger.error("SatelliteMap: chunk '{}' has unexpected size {}x{} (expected 512x512), skipping", path, image->getWidth(),
                       image->getHeight());
        return nullptr;
    }
    return std::make_shared<Texture>(image, false, false);
}

void SatelliteMap::drawLevel(ChunkSet& set, int z, int lod, const Rect& rect, const Position& center, float scale, bool minimap)
{
    const auto entry = set.floorIndex.find(z * 100 + lod);
    if (entry == set.floorIndex.end())
        return;
    const float cx = static_cast<float>((rect.left() + rect.right()) / 2);
    const float cy = static_cast<float>((rect.top() + rect.bottom()) / 2);
    // Rounding the side up while positions are rounded down lets neighbours overlap by a pixel
    // rather than leave seams.
    const int side = static_cast<int>(std::ceil(scale * ChunkPixels * lod / 32.0f));
    const Rect source(0, 0, ChunkPixels, ChunkPixels);
    for (const ChunkKey& key : entry->second) {
        // key.x counts steps of 32 tiles at every lod: key 32 with centre 1000 at scale 1 starts
        // 24 pixels right of cx.
        const int left = static_cast<int>(std::floor(cx + (key.x * 32.0f - center.x) * scale));
        const int top = static_cast<int>(std::floor(cy + (key.y * 32.0f - center.y) * scale));
        const Rect dest(left, top, side, side);
        // Skipped before loading, so chunks outside the rectangle are not decoded.
        if (dest.right() < rect.left() || dest.left() > rect.right() || dest.bottom() < rect.top() || dest.top() > rect.bottom())
            continue;
        ChunkInfo& info = set.chunks[key];
        if (!info.texture && !info.loadFailed) {
            info.texture = loadChunkTexture(info.path);
            if (!info.texture) {
                // Remembered so that a broken file is not read and decoded again on every draw.
                info.loadFailed = true;
                if (minimap)
                    g_logger.warning("SatelliteMap: failed to load minimap chunk '{}'", info.path);
                else
                    g_logger.warning("SatelliteMap: failed to load chunk '{}'", info.path);
            }
        }
        if (info.texture)
            g_drawPool.addTexturedRect(dest, info.texture, source, Color::white);
    }
}

// On false nothing was changed and the caller just returns. On true the clip is narrowed to
// `rect`, and the caller must put `oldClip` back when it has finished. Only the alpha of `color`
// counts.
bool SatelliteMap::fillBackground(const ChunkSet& set, const Rect& rect, const Position& center, const Color& color, Rect& oldClip)
{
    DrawPool* pool = g_drawPool.getCurrentPool();
    if (!pool || !rect.isValid() || set.chunks.empty())
        return false;
    oldClip = pool->getClipRect();
    pool->setClipRect(rect);
    Color background = center.z == g_gameConfig.getMapSeaFloor() ? Color(39, 76, 165) : Color::black;
    background.setAlpha(background.aF() * color.aF());
    g_drawPool.addFilledRect(rect, background);
    return true;
}

void SatelliteMap::draw(const Rect& rect, const Position& center, float scale, const Color& color, float floorSeparatorOpacity)
{
    Rect oldClip;
    if (!fillBackground(m_satellite, rect, center, color, oldClip))
        return;
    DrawPool* pool = g_drawPool.getCurrentPool();
    if (center.z <= 7) {
        const int lod = pickLod(scale);
        const int backdrop = backdropLod(lod);
        // From 7 up to the viewed floor, so that higher floors cover lower ones: a view at 5 draws
        // 7, 6, 5.
        for (int floor = 7; floor >= center.z; --floor) {
            const bool other = floor != center.z;
            if (other && floorSeparatorOpacity <= 0.0f)
                continue;
            const bool faded = other && floorSeparatorOpacity < 1.0f;
            if (faded)
                pool->setOpacity(floorSeparatorOpacity);
            // The coarse level goes first, so it shows through where a finer chunk is absent or
            // failed to load.
            drawLevel(m_satellite, floor, backdrop, rect, center, scale, false);
            if (lod != backdrop)
                drawLevel(m_satellite, floor, lod, rect, center, scale, false);
            // Opacity is state of the pool and would otherwise carry over to the viewed floor.
            if (faded)
                pool->setOpacity(1.0f);
        }
    }
    pool->setClipRect(oldClip);
}

// Draws the single floor center.z, so unlike draw() it also works for floors beyond 7.
void SatelliteMap::drawStaticMinimap(const Rect& rect, const Position& center, float scale, const Color& color)
{
    Rect oldClip;
    if (!fillBackground(m_minimap, rect, center, color, oldClip))
        return;
    const int lod = pickLod(scale);
    const int backdrop = backdropLod(lod);
    drawLevel(m_minimap, center.z, backdrop, rect, center, scale, true);
    if (lod != backdrop)
        drawLevel(m_minimap, center.z, lod, rect, center, scale, true);
    g_drawPool.getCurrentPool()->setClipRect(oldClip);
}
