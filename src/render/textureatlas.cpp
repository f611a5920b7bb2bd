/*
 * Does the placement bookkeeping of an atlas: which rectangle of which layer a texture gets. A
 * request first looks for a retired region of the same size, then for a free rectangle, then for a
 * new layer. The chosen rectangle is cut and its rest returned to the free sets, and the region is
 * queued as pending. Removal moves a region to the inactive lists; it does not become a free
 * rectangle again. Changes end with publishStats, whose copy under the mutex is what other threads
 * read.
 */
#include "render/textureatlas.h"

#include <algorithm>
#include <climits>
#include <tuple>

#include <fmt/format.h>

// The smaller area wins, so 64x32 (2048) goes before 40x60 (2400). Position only settles ties,
// which keeps the choice repeatable.
bool TextureAtlas::FreeRegion::isPreferredTo(const FreeRegion& other) const
{
    return std::make_tuple(area(), layer, y, x) < std::make_tuple(other.area(), other.layer, other.y, other.x);
}

// Width is left out because each set holds rectangles of one width. The other fields keep equal
// heights at different places distinct.
bool TextureAtlas::ByHeight::operator()(const FreeRegion& a, const FreeRegion& b) const
{
    return std::tie(a.height, a.layer, a.y, a.x) < std::tie(b.height, b.layer, b.y, b.x);
}

TextureAtlas::TextureAtlas(Fw::TextureAtlasType type, int size, bool smoothSupport, uint16_t maxAtlasSize)
    : m_type(type)
    , m_size(std::clamp(std::min(size, int {maxAtlasSize}), 0, MAX_SIDE))
{
    // With a side of 0 there are no layers and canAdd refuses every size. Without smoothSupport
    // the linear storage starts empty, but place can still add a layer to it.
    if (m_size >= 1) {
        createLayer(Nearest);
        if (smoothSupport) createLayer(Linear);
    }
    publishStats();
}

TextureAtlas::~TextureAtlas() = default;

bool TextureAtlas::canAdd(const Size& size, bool smooth) const
{
    const int padding = smooth ? SMOOTH_PADDING : 0;
    // Widened before the padding is added, so a huge side cannot overflow.
    const int64_t width = int64_t {size.width()} + padding;
    const int64_t height = int64_t {size.height()} + padding;
    if (width < 1 || height < 1) return false;
    if (width > m_size || height > m_size) return false;
    if (width < MIN_PADDED_SIDE || height < MIN_PADDED_SIDE) return false;
    // For a side of 1024 the limit is 367001: a smooth 601x601 pads to 605x605 = 366025 and fits,
    // while 602x602 pads to 367236 and is refused.
    const auto maxArea = static_cast<int64_t>(static_cast<float>(int64_t {m_size} * m_size) * MAX_AREA_RATIO);
    return width * height <= maxArea;
}

AtlasRegion* TextureAtlas::place(uint32_t textureId, uint16_t textureMatrixId, const Size& size, bool smooth)
{
    if (!canAdd(size, smooth)) return nullptr;
    // A texture already placed keeps its region and is not queued for another copy.
    if (const auto it = m_regionsByTexture.find(textureId); it != m_regionsByTexture.end()) return it->second.region;

    const Filter filter = smooth ? Linear : Nearest;
    Storage& storage = m_storage[filter];

    // A retired region keeps its position, layer and size, so only the texture's id and matrix
    // change. The key is the unpadded size, and the padding matches because the lists belong to
    // one filter.
    if (const auto it = storage.inactive.find(sizeKey(size.width(), size.height())); it != storage.inactive.end() && !it->second.empty()) {
        AtlasRegion* region = it->second.back();
        it->second.pop_back();
        region->textureId = textureId;
        region->textureMatrixId = textureMatrixId;
        enqueue(filter, region);
        publishStats();
        return region;
    }

    const int padding = smooth ? SMOOTH_PADDING : 0;
    const int paddedWidth = size.width() + padding;
    const int paddedHeight = size.height() + padding;
    std::optional<FreeRegion> free = findFreeRegion(storage, paddedWidth, paddedHeight);
    if (!free) {
        // This fails once the storage has its full number of layers. Otherwise the new layer is
        // one free square, and canAdd has already checked that the padded size fits it.
        if (!createLayer(filter)) return nullptr;
        free = findFreeRegion(storage, paddedWidth, paddedHeight);
        if (!free) return nullptr;
    }

    const FreeRegion chosen = *free;
    splitFreeRegion(storage, chosen, paddedWidth, paddedHeight);

    AtlasRegion& region = m_regions.emplace_back();
    region.textureId = textureId;
    // The region records the pixels, not the padding: a smooth 60x28 texture takes 64x32, and at
    // the corner 0,0 its pixels start at 2,2.
    region.x = int16_t(chosen.x + padding / 2);
    region.y = int16_t(chosen.y + padding / 2);
    region.layer = int8_t(chosen.layer);
    region.width = int16_t(size.width());
    region.height = int16_t(size.height());
    region.textureMatrixId = textureMatrixId;
    enqueue(filter, &region);
    publishStats();
    return &region;
}

void TextureAtlas::removeTexture(uint32_t id, bool /*smooth*/)
{
    const auto it = m_regionsByTexture.find(id);
    if (it == m_regionsByTexture.end()) return;
    // The region goes back to the kind it was placed in: its layer index only means something there.
    AtlasRegion* region = it->second.region;
    Storage& storage = m_storage[it->second.filter];
    m_regionsByTexture.erase(it);
    // Cleared before the region can be reused, so getAtlasRegion stops returning it to recorders.
    region->ready.store(false, std::memory_order_release);
    storage.inactive[sizeKey(region->width, region->height)].push_back(region);
    // A region still waiting for its copy is not copied for a texture that is gone.
    std::erase(storage.layers[size_t(region->layer)].pending, region);
    publishStats();
}

const AtlasRegion* TextureAtlas::findRegion(uint32_t textureId) const
{
    const auto it = m_regionsByTexture.find(textureId);
    return it == m_regionsByTexture.end() ? nullptr : it->second.region;
}

size_t TextureAtlas::getPendingCount(Filter filter) const
{
    size_t count = 0;
    for (const Layer& layer : m_storage[filter].layers)
        count += layer.pending.size();
    return count;
}

std::string TextureAtlas::getStats() const
{
    static constexpr const char* names[FilterCount] = {"nearest", "linear"};
    Figures figures;
    {
        // The lock covers only the copy; the text is formatted from the local figures afterwards.
        std::lock_guard lock(m_statsMutex);
        figures = m_figures;
    }
    std::string stats = fmt::format("size={}x{} cached={}", m_size, m_size, figures.cached);
    for (int filter = 0; filter < FilterCount; ++filter) {
        // The "textures" figure is the number of regions waiting for their copy, and "inactive"
        // counts size entries, not regions.
        const Figures::PerFilter& of = figures.filters[filter];
        stats += fmt::format(" | {}:layers={} textures={} free={} inactive={}", names[filter], of.layers, of.pending, of.free,
            of.inactive);
    }
    return stats;
}

void TextureAtlas::publishStats()
{
    Figures figures;
    figures.cached = m_regionsByTexture.size();
    for (int filter = 0; filter < FilterCount; ++filter) {
        const Storage& storage = m_storage[filter];
        figures.filters[filter] = {storage.layers.size(), getPendingCount(Filter(filter)), storage.freeRegionCount,
            storage.inactive.size()};
    }
    // The figures are gathered before locking, so a thread in getStats holds up the render thread
    // only for a short copy.
    std::lock_guard lock(m_statsMutex);
    m_figures = figures;
}

bool TextureAtlas::createLayer(Filter filter)
{
    Storage& storage = m_storage[filter];
    if (m_size < 1 || storage.layers.size() >= MAX_LAYERS) return false;
    storage.layers.emplace_back();
    addFreeRegion(storage, {0, 0, m_size, m_size, int(storage.layers.size() - 1)});
    return true;
}

void TextureAtlas::addFreeRegion(Storage& storage, const FreeRegion& region)
{
    // The count grows only if the set took the rectangle, so it stays equal to the total held by
    // the sets.
    if (storage.freeRegionsByWidth[region.width].insert(region).second) ++storage.freeRegionCount;
}

void TextureAtlas::splitFreeRegion(Storage& storage, const FreeRegion& region, int width, int height)
{
    if (const auto it = storage.freeRegionsByWidth.find(region.width); it != storage.freeRegionsByWidth.end()) {
        storage.freeRegionCount -= it->second.erase(region);
        // Empty sets are dropped so that findFreeRegion does not visit widths with nothing to
        // offer.
        if (it->second.empty()) storage.freeRegionsByWidth.erase(it);
    }

    // Cutting 64x32 from a 1024 square at 0,0 leaves 960x32 at 64,0, then 64x992 at 0,32 and
    // 960x992 at 64,32. The pieces do not overlap; those with no width or height are skipped
    // below.
    const FreeRegion pieces[3] = {
        {region.x + width, region.y, region.width - width, height, region.layer}, // right
        {region.x, region.y + height, width, region.height - height, region.layer}, // below
        {region.x + width, region.y + height, region.width - width, region.height - height, region.layer}, // corner
    };
    for (const FreeRegion& piece : pieces) {
        if (piece.width >= 1 && piece.height >= 1) addFreeRegion(storage, piece);
    }
}

std::optional<TextureAtlas::FreeRegion> TextureAtlas::findFreeRegion(const Storage& storage, int width, int height)
{
    std::optional<FreeRegion> best;
    for (auto it = storage.freeRegionsByWidth.lower_bound(width); it != storage.freeRegionsByWidth.end(); ++it) {
        // Any fit in this width covers at least width × height, and later widths cover more. For
        // height 32 and a best area of 4000, width 130 (4160) ends the search; width 125 (4000) is
        // still tried, since a tie may win by position.
        if (best && int64_t {it->first} * height > best->area()) break;
        // The lowest values for layer, y and x make the probe sort before real rectangles of this
        // height, so the first one high enough is found.
        const auto candidate = it->second.lower_bound({INT_MIN, INT_MIN, it->first, height, INT_MIN});
        if (candidate != it->second.end() && (!best || candidate->isPreferredTo(*best))) best = *candidate;
    }
    return best;
}

void TextureAtlas::enqueue(Filter filter, AtlasRegion* region)
{
    region->ready.store(false, std::memory_order_release);
    m_storage[filter].layers[size_t(region->layer)].pending.push_back(region);
    // The filter is kept with the region because removeTexture needs it to find the right storage.
    m_regionsByTexture[region->textureId] = {region, filter};
}
