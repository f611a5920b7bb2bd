// Phase textures of an appearance type: building them from the sprite store, drawing a cell of
// them into the current draw pool, exact sizes, releasing idle textures and the override file.

#include <algorithm>

#include "app/graphicalapplication.h"
#include "assets/spritemanager.h"
#include "assets/thingtype.h"
#include "map/lightview.h"
#include "markup/vovanode.h"
#include "render/drawpoolmanager.h"
#include "render/image.h"
#include "render/texture.h"
#include "runtime/eventdispatcher.h"
#include "runtime/logger.h"
#include "runtime/threadpool.h"
#include "session/game.h"
#include "session/gameconfig.h"

namespace {

// Slot 0 of an outfit holds the plain picture and slots 1 to 4 hold the mask layer, once for each
// mask colour.
constexpr int OUTFIT_LAYER_SLOTS = 5;

// Mask colours of the outfit template, one per mask slot 1..4.
const Color& maskColor(int slot)
{
    // `slot` must lie in 1..4, because slot 0 would read before the array. loadTexture asks only
    // for slots above 0.
    static const Color colors[] = { Color::red, Color::green, Color::blue, Color::yellow };
    return colors[slot - 1];
}

const char* categoryName(ThingCategory category)
{
    switch (category) {
        case ThingCategoryItem: return "item";
        case ThingCategoryCreature: return "creature";
        case ThingCategoryEffect: return "effect";
        case ThingCategoryMissile: return "missile";
        default: return "unknown";
    }
}

// Bounding box of the pixels with non-zero alpha inside `cell`; inverted when there are none.
Rect visibleBox(const Image& canvas, const Rect& cell)
{
    // The box starts inverted, each side at the opposite edge of the cell, so the first visible
    // pixel pulls all four sides onto itself. `right()` and `bottom()` are inclusive here, hence
    // the `<=` in both loops.
    int left = cell.right(), top = cell.bottom(), right = cell.left(), bottom = cell.top();
    const int width = canvas.getWidth();
    const uint8_t* pixels = canvas.getPixelData();
    for (int x = cell.left(); x <= cell.right(); ++x) {
        for (int y = cell.top(); y <= cell.bottom(); ++y) {
            // Pixels take four bytes with alpha last: on a canvas 64 wide, pixel (3, 2) has its
            // alpha at (2 * 64 + 3) * 4 + 3 = 527.
            if (pixels[(static_cast<size_t>(y) * width + x) * 4 + 3] == 0)
                continue;
            left = std::min(left, x);
            top = std::min(top, y);
            right = std::max(right, x);
            bottom = std::max(bottom, y);
        }
    }
    Rect box;
    box.setCoords(left, top, right, bottom);
    return box;
}

} // namespace

const std::shared_ptr<Texture>& ThingType::getEmptyTexture()
{
    // One static instance serves every caller, so the returned reference stays valid and no
    // texture is made per miss.
    static const std::shared_ptr<Texture> empty = std::make_shared<Texture>();
    return empty;
}

void ThingType::resetTextureSlots(int phases)
{
    // Replaces the whole slot array, so textures held by the old slots are dropped. With no phases
    // the array is null, which is why readers compare against `m_textureSlots` before indexing it.
    m_textureSlots = std::max(phases, 0);
    m_textureData = m_textureSlots > 0 ? std::make_unique<SharedSlot<const TextureData>[]>(static_cast<size_t>(m_textureSlots)) : nullptr;
}

bool ThingType::isSheetSprites() const
{
    // Chooses how loadTexture reads sprites: one picture per cell when true, otherwise a grid of
    // single sprites that are put together.
    return g_game.getProtocolVersion() > 1280 && !g_game.getFeature(Zel::GameSingleFileAppearances);
}

ThingType::TextureDataPtr ThingType::getTextureData(int animationPhase) const
{
    // The range test also covers the null array of a type with zero slots. The returned pointer
    // keeps its data alive even if the slot is replaced afterwards.
    if (animationPhase < 0 || animationPhase >= m_textureSlots)
        return nullptr;
    return m_textureData[animationPhase].load();
}

std::shared_ptr<Texture> ThingType::getTexture(int animationPhase)
{
    if (m_null || animationPhase < 0 || animationPhase >= m_textureSlots)
        return getEmptyTexture();

    // Restarted on every valid request, even one that finds nothing loaded yet;
    // releaseTexturesIfIdle measures idleness from here.
    m_lastUse.restart();
    if (const auto data = getTextureData(animationPhase); data && data->source)
        return data->source;

    // One flag guards all phases of the type. Whoever wins the exchange loads; a caller that comes
    // meanwhile gets the empty texture and has to ask again later.
    bool expected = false;
    if (!m_loading.compare_exchange_strong(expected, true, std::memory_order_acq_rel))
        return getEmptyTexture();

    const bool sheets = isSheetSprites();
    // With sheets, a request from the foreground pool is loaded on the spot even when asynchronous
    // loading is on.
    const bool background = g_app.isLoadingAsyncTexture() && !(sheets && g_drawPool.getCurrentType() == DrawPoolType::FOREGROUND);
    if (!background) {
        // The direct path loads just the phase asked for. The slot is read again afterwards
        // because loadTexture can return without filling it.
        loadTexture(animationPhase, sheets);
        m_loading.store(false, std::memory_order_release);
        const auto data = getTextureData(animationPhase);
        return data && data->source ? data->source : getEmptyTexture();
    }

    // The task holds the type: a reload of the registry may drop it meanwhile.
    g_asyncDispatcher.detach_task([self = static_self_cast<ThingType>(), sheets] {
        for (int phase = 0; phase < self->m_textureSlots; ++phase)
            self->loadTexture(phase, sheets);
        // Cleared only after the last phase. A phase that loadTexture left empty is tried again by
        // a later getTexture.
        self->m_loading.store(false, std::memory_order_release);
        // Recordings made meanwhile drew nothing for the type: logic work that has them made again.
        g_dispatcher.addEvent([] {});
    });
    return getEmptyTexture();
}

void ThingType::loadTexture(int animationPhase, bool sheets)
{
    if (animationPhase < 0 || animationPhase >= m_textureSlots)
        return;
    // A slot emptied by releaseTexturesIfIdle still has data but no source, so it passes this test
    // and is built again.
    const auto previous = getTextureData(animationPhase);
    if (previous && previous->source)
        return;

    // Creatures with two or more layers get five cells per pattern: layer 0 once and layer 1 four
    // times. Further layers are not read.
    const bool outfitMasks = m_category == ThingCategoryCreature && m_layers >= 2;
    const int layerSlots = outfitMasks ? OUTFIT_LAYER_SLOTS : m_layers;
    const int slotsPerCell = outfitMasks ? OUTFIT_LAYER_SLOTS : 1;
    // Other types stack their layers in one cell. With 2 layers and 4x1x1 patterns, a creature
    // needs 5 * 4 = 20 cells, an item 4.
    const int cellCount = (outfitMasks ? OUTFIT_LAYER_SLOTS : 1) * m_numPatternX * m_numPatternY * m_numPatternZ;
    // The custom picture replaces phase 0 alone; later phases still come from sprites.
    const bool useCustomImage = animationPhase == 0 && !m_customImage.empty();
    const int k = g_gameConfig.getSpriteSize();
    const int width = getWidth();
    const int height = getHeight();
    // Keeps zero sizes away from the division by `width` and from an empty canvas further down.
    if (cellCount <= 0 || width <= 0 || height <= 0)
        return;

    // `dimension` counts sprites, `canvasSize` counts pixels.
    const Size dimension = getBestTextureDimension(width, height, cellCount);
    const Size canvasSize(dimension.width() * k, dimension.height() * k);
    auto data = std::make_shared<TextureData>();
    data->pos.resize(static_cast<size_t>(cellCount));

    auto canvas = std::make_shared<Image>(canvasSize, 4);
    if (useCustomImage) {
        // A smaller picture lies on a full-size canvas so that the cell scan stays inside it.
        if (const auto custom = Image::load(m_customImage); custom && custom->getBpp() == 4) {
            canvas->blit(Point(0, 0), custom);
            canvas->setTransparentPixel(custom->hasTransparentPixel());
        }
    }

    // Cells fill the canvas row by row. With a dimension 8 wide and a type 2 wide there are 4 per
    // row, so cell 5 lies in column 1 of row 1. The minimum of 1 keeps the modulo below from
    // dividing by zero.
    const int cellsPerRow = std::max(1, dimension.width() / width);
    for (int z = 0; z < m_numPatternZ; ++z) {
        for (int y = 0; y < m_numPatternY; ++y) {
            for (int x = 0; x < m_numPatternX; ++x) {
                for (int l = 0; l < layerSlots; ++l) {
                    // For types without masks `l % 1` is 0, so every layer lands in the same cell,
                    // later ones over earlier ones.
                    const int cell = getTextureIndex(l % slotsPerCell, x, y, z);
                    const Point cellTopLeft((cell % cellsPerRow) * width * k, (cell / cellsPerRow) * height * k);
                    const bool maskSlot = outfitMasks && l > 0;
                    // All four mask slots read sprite layer 1 and differ only in the colour that
                    // `prepare` passes.
                    const int spriteLayer = maskSlot ? 1 : l;

                    if (!useCustomImage) {
                        const auto prepare = [&](std::shared_ptr<Image>& image) {
                            if (maskSlot)
                                image->overwriteMask(maskColor(l), Color::white, Color::alpha);
                        };
                        if (sheets) {
                            // Passing -1 for both tile coordinates yields the index of a whole
                            // cell. An index past the sprite list becomes id 0.
                            const size_t index = static_cast<size_t>(getSpriteIndex(-1, -1, spriteLayer, x, y, z, animationPhase));
                            const uint32_t id = index < m_spritesIndex.size() ? m_spritesIndex[index] : 0;
                            bool retry = false;
                            auto image = g_sprites.getSpriteImage(static_cast<int>(id), retry);
                            // Leaving here discards the half-filled canvas and keeps the slot as
                            // it was, so a later request starts this phase over.
                            if (retry)
                                return;
                            // A missing sheet picture gives up the whole phase, while the tiled
                            // path below just leaves a gap for a missing sprite.
                            if (!image) {
                                g_logger.error("Failed to fetch sprite id {} for thing {} ({}, {}), layer {}, pattern {}x{}x{}, frame {}", id, m_name,
                                               m_id, categoryName(m_category), l, x, y, z, animationPhase);
                                return;
                            }
                            if (image->hasTransparentPixel())
                                canvas->setTransparentPixel(true);
                            prepare(image);
                            // Smaller pictures sit at the bottom right of the cell: a 32 pixel
                            // wide image in a cell 2 sprites of 32 wide is shifted by 32 * (2 - 1)
                            // = 32.
                            canvas->blit(cellTopLeft + Point(k * (width - image->getWidth() / k), k * (height - image->getHeight() / k)), image);
                        } else {
                            for (int h = 0; h < height; ++h) {
                                for (int w = 0; w < width; ++w) {
                                    const size_t index = static_cast<size_t>(getSpriteIndex(w, h, spriteLayer, x, y, z, animationPhase));
                                    const uint32_t id = index < m_spritesIndex.size() ? m_spritesIndex[index] : 0;
                                    bool retry = false;
                                    auto image = g_sprites.getSpriteImage(static_cast<int>(id), retry);
                                    if (retry)
                                        return;
                                    if (!image)
                                        continue;
                                    if (w == 0 && h == 0 && image->hasTransparentPixel())
                                        canvas->setTransparentPixel(true);
                                    prepare(image);
                                    // Tiles are numbered from the bottom right. In a 2x2 cell with
                                    // 32 pixel sprites, tile (0, 0) goes to (32, 32) and tile (1,
                                    // 1) to (0, 0).
                                    canvas->blit(cellTopLeft + Point(k * (width - 1 - w), k * (height - 1 - h)), image);
                                }
                            }
                        }
                    }

                    // With stacked layers this runs once per layer on the same cell; the last pass
                    // measures the finished picture, so its box is the one that stays.
                    auto& pos = data->pos[static_cast<size_t>(cell)];
                    pos.originRect = Rect(cellTopLeft, Size(width * k, height * k));
                    pos.rect = visibleBox(*canvas, pos.originRect);
                    // The transparent margin left and above the visible part. A cell starting at
                    // (64, 0) whose pixels start at (70, 5) gets (6, 5), which draw() adds back to
                    // the position.
                    pos.offset = pos.rect.topLeft() - pos.originRect.topLeft();
                }
            }
        }
    }

    if (m_opacity < 1.0f)
        canvas->setTransparentPixel(true);
    // 255 stands for not yet determined, so the first phase that gets this far decides for the
    // type: 0 with transparency, 1 without.
    if (m_opaque == 255)
        m_opaque = canvas->hasTransparentPixel() ? 0 : 1;

    data->source = std::make_shared<Texture>(canvas, true, false);
    data->source->allowAtlasCache();
    // Stored last, once cells and texture are complete, so a reader never meets a half-built
    // phase.
    m_textureData[animationPhase].store(std::move(data));
}

Size ThingType::getBestTextureDimension(int width, int height, int count)
{
    // The result counts sprites, and the sprite size serves as the upper limit of each side too.
    // Both sides are powers of two.
    const int k = g_gameConfig.getSpriteSize();
    const auto powerOfTwo = [](int v) {
        int p = 1;
        while (p < v)
            p <<= 1;
        return p;
    };
    const int pw = powerOfTwo(width);
    const int ph = powerOfTwo(height);
    if (pw > k)
        return { k, k };

    Size best(k, k);
    // 64-bit, so that large cell counts cannot overflow the product.
    const int64_t needed = static_cast<int64_t>(pw) * ph * count;
    for (int w = pw; w <= k; w <<= 1) {
        for (int h = ph; h <= k; h <<= 1) {
            const int64_t area = static_cast<int64_t>(w) * h;
            if (area < needed)
                continue;
            const int64_t bestArea = static_cast<int64_t>(best.width()) * best.height();
            // The smallest sufficient area wins, then the squarer shape. For 20 cells of 1x1 and a
            // limit of 32, area 32 is enough; 1x32, 2x16 and 4x8 replace each other in turn, and
            // 8x4 does not beat 4x8. If nothing suffices, the full square stays.
            if (area < bestArea || (area == bestArea && w + h < best.width() + best.height()))
                best = Size(w, h);
        }
    }
    return best;
}

int ThingType::getTextureIndex(int layer, int xPattern, int yPattern, int zPattern) const
{
    // x runs fastest, then y, z and layer. With 4x2x1 patterns, layer 1, x 3, y 1 gives ((1 * 1 +
    // 0) * 2 + 1) * 4 + 3 = 15. loadTexture and draw() must share this order.
    return ((layer * m_numPatternZ + zPattern) * m_numPatternY + yPattern) * m_numPatternX + xPattern;
}

int ThingType::getSpriteIndex(int w, int h, int layer, int xPattern, int yPattern, int zPattern, int animationPhase) const
{
    // Sprites are ordered differently from cells: here the layer runs fastest and the phase
    // slowest. At least one phase is assumed so that the modulo is defined.
    const int phases = std::max<int>(m_animationPhases, 1);
    const int p = animationPhase % phases;
    const int index = (((p * m_numPatternZ + zPattern) * m_numPatternY + yPattern) * m_numPatternX + xPattern) * m_layers + layer;
    if (w == -1 && h == -1)
        return index;
    // Each cell index spans width * height sprites: index 3 of a 2x2 type with w 1 and h 0 gives
    // (3 * 2 + 0) * 2 + 1 = 13.
    return (index * getHeight() + h) * getWidth() + w;
}

void ThingType::draw(const Point& dest, int layer, int xPattern, int yPattern, int zPattern, int animationPhase, const Color& color,
                     bool drawThings, LightView* lightView)
{
    DrawPool* pool = g_drawPool.getCurrentPool();
    if (m_null || m_textureSlots == 0 || !pool)
        return;

    // Phases past the last slot wrap around: phase 5 of 3 slots draws slot 2. The zero-slot test
    // above has to come first.
    const int phase = animationPhase % m_textureSlots;
    // Asked before the data is read, since this call renews the idle timer and may fill the slot
    // directly.
    const auto texture = getTexture(phase);
    const auto data = getTextureData(phase);
    const int index = getTextureIndex(layer, xPattern, yPattern, zPattern);
    if (!data || !data->source || index < 0 || static_cast<size_t>(index) >= data->pos.size()) {
        // Nothing is drawn, so parameters set for a single draw are cleared here; otherwise they
        // would reach the next thing.
        pool->resetOnlyOnceParameters();
        return;
    }

    const auto& pos = data->pos[static_cast<size_t>(index)];
    const float scale = pool->getScaleFactor();
    const int k = g_gameConfig.getSpriteSize();
    // `dest` belongs to the bottom right sprite, so larger types extend left and up. A 2x2 type
    // with 32 pixel sprites, displacement (8, 8) and offset (6, 5) shifts by 6 - (8 + 32) = -34
    // and 5 - 40 = -35.
    const Point shift = pos.offset - (m_displacement + Point((getWidth() - 1) * k, (getHeight() - 1) * k));
    const Rect screenRect(dest + Point(static_cast<int>(shift.x * scale), static_cast<int>(shift.y * scale)),
                          Size(static_cast<int>(pos.rect.width() * scale), static_cast<int>(pos.rect.height() * scale)));

    if (drawThings) {
        const Color drawColor = m_opacity < 1.0f ? Color(color, m_opacity) : color;
        if (g_drawPool.shaderNeedFramebuffer())
            drawWithFrameBuffer(data->source, screenRect, pos.rect, drawColor);
        else
            g_drawPool.addTexturedRect(screenRect, data->source, pos.rect, drawColor);
    } else {
        pool->resetOnlyOnceParameters();
    }

    // Light is added even when `drawThings` is false, at the centre of the visible part on screen.
    if (lightView && hasLight()) {
        const Point center((screenRect.left() + screenRect.right()) / 2, (screenRect.top() + screenRect.bottom()) / 2);
        lightView->addLightSource(center, m_light, 1.0f);
    }
}

void ThingType::drawWithFrameBuffer(const std::shared_ptr<Texture>& texture, const Rect& screenRect, const Rect& textureRect, const Color& color)
{
    DrawPool* pool = g_drawPool.getCurrentPool();
    if (!pool)
        return;
    const int k = g_gameConfig.getSpriteSize();
    // The buffer is a square larger than the picture, leaving room around it: a 1x1 type with 32
    // pixel sprites at scale 1 gets 2 * 32 = 64.
    const int n = std::max(getWidth() * getHeight(), 2) * k;
    const int size = static_cast<int>(n * pool->getScaleFactor());
    pool->bindFrameBuffer(Size(size, size), Color::white);
    // Centres the picture in the buffer: 32 in 64 leaves 16 on each side. The release below
    // subtracts the same margin, so the picture still lands on `screenRect`.
    const Point half((size - screenRect.width()) / 2, (size - screenRect.height()) / 2);
    g_drawPool.addTexturedRect(Rect(half, screenRect.size()), texture, textureRect, color);
    pool->releaseFrameBuffer(Rect(screenRect.topLeft() - half, Size(size, size)));
    pool->resetShaderProgram();
}

int ThingType::getExactSize(int layer, int xPattern, int yPattern, int zPattern, int animationPhase)
{
    if (m_null || m_textureSlots == 0)
        return 0;
    const int phase = animationPhase % m_textureSlots;
    // Called for its effect of starting the load; until a source is there the size is 0.
    getTexture(phase);
    const auto data = getTextureData(phase);
    if (!data || !data->source || data->pos.empty())
        return 0;
    // An index outside the cells is clamped to the first or last one instead of failing.
    const size_t index = std::min(static_cast<size_t>(std::max(getTextureIndex(layer, xPattern, yPattern, zPattern), 0)), data->pos.size() - 1);
    const auto& pos = data->pos[index];
    // Measures from the first visible pixel to the far edge of the cell, so margins on the right
    // and bottom count. A 64 pixel cell with offset (6, 5) gives 58 and 59, hence 59.
    return std::max(pos.originRect.right() - (pos.originRect.left() + pos.offset.x) + 1,
                    pos.originRect.bottom() - (pos.originRect.top() + pos.offset.y) + 1);
}

int ThingType::getExactHeight()
{
    if (m_null)
        return 0;
    // 0 means not measured yet, so a failed try is repeated on the next call and a success is
    // kept.
    if (m_exactHeight != 0)
        return m_exactHeight;
    getTexture(0);
    const auto data = getTextureData(0);
    if (!data || !data->source || data->pos.empty())
        return 0;
    const auto& pos = data->pos.front();
    m_exactHeight = static_cast<uint8_t>(pos.originRect.bottom() - (pos.originRect.top() + pos.offset.y) + 1);
    return m_exactHeight;
}

bool ThingType::releaseTexturesIfIdle(int64_t idleMillis)
{
    const auto first = getTextureData(0);
    // Phase 0 stands for the whole type: without its source nothing is released. A type being
    // loaded is left alone.
    if (!first || !first->source || m_lastUse.ticksElapsed() <= idleMillis || isLoading())
        return false;
    for (int phase = 0; phase < m_textureSlots; ++phase) {
        const auto data = getTextureData(phase);
        if (!data || !data->source)
            continue;
        // A new object replaces the old one rather than being changed, so a holder of the old data
        // can finish with it. Cell positions are kept; the null source makes getTexture load
        // again.
        auto cells = std::make_shared<TextureData>();
        cells->pos = data->pos;
        m_textureData[phase].store(std::move(cells));
    }
    return true;
}

void ThingType::setFullGround(bool fullGround)
{
    // The flag is widened to 64 bits before it is inverted, so clearing it leaves the upper flags
    // untouched.
    if (fullGround)
        m_flags |= ThingFlagAttrFullGround;
    else
        m_flags &= ~static_cast<uint64_t>(ThingFlagAttrFullGround);
}

void ThingType::unserializeVova(const VOVANodePtr& node)
{
    // Unknown tags are ignored and a repeated tag takes its last value. The image path is read by
    // loadTexture, so phases already built keep their picture.
    for (const auto& child : node->children()) {
        const std::string& tag = child->tag();
        if (tag == "opacity")
            m_opacity = child->value<float>();
        else if (tag == "image")
            m_customImage = child->value<std::string>();
        // Read plainly, as override files are written: true sets the flag, false clears it.
        else if (tag == "full-ground")
            setFullGround(child->value<bool>());
    }
}
