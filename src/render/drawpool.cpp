#include "render/drawpool.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>
#include <mutex>

#include "render/animatedtexture.h"
#include "render/drawlistsummary.h"
#include "render/drawpoolmanager.h"
#include "render/framebuffer.h"
#include "render/graphics.h"
#include "render/paintershaderprogram.h"
#include "render/texture.h"
#include "render/textureatlas.h"
#include "runtime/eventdispatcher.h"

namespace {

constexpr void hashCombine(uint64_t& seed, uint64_t value)
{
    seed ^= value + 0x9e3779b9ULL + (seed << 6) + (seed >> 2);
}

uint64_t floatHash(float value)
{
    return value == 0.f ? 0 : uint64_t(std::bit_cast<uint32_t>(value));
}

// A rectangle's place and size in a content hash: the rectangle hash sees only the top-left corner, and a
// rectangle that grows from its corner shows something else.
uint64_t coverHash(const Rect& rect)
{
    uint64_t h = DrawPool::rectHash(rect);
    hashCombine(h, uint64_t(uint32_t(rect.width())) << 32 | uint32_t(rect.height()));
    return h;
}

// A triangle's corner: both coordinates whole (a sum of them would take other corners for this one).
uint64_t pointHash(const Point& point)
{
    return uint64_t(uint32_t(point.x)) << 32 | uint32_t(point.y);
}

// The coordinates a caller hands in are part of what a framebuffer pool shows.
uint64_t coordsHash(const CoordsBuffer& coords)
{
    uint64_t h = uint64_t(coords.getVertexCount());
    for (const float value : coords.getVertices())
        hashCombine(h, floatHash(value));
    for (const float value : coords.getTextureCoords())
        hashCombine(h, floatHash(value));
    return h;
}

// The high and low halves of the 128-bit product, folded.
uint64_t fold(uint64_t a, uint64_t b)
{
    const unsigned __int128 product = (unsigned __int128)a * b;
    return uint64_t(product) ^ uint64_t(product >> 64);
}

uint64_t word(const char* bytes)
{
    uint64_t value;
    std::memcpy(&value, bytes, sizeof value);
    return value;
}

// One step of a running fingerprint: the chain is spread (a rotation and a multiplication by an odd constant,
// both bijections) and the mixed operand is added. For one chain two different mixed operands give two
// different results, and no operand cancels what the chain held: that takes the one value equal to the spread
// chain, which the operand's own mixing keeps out of reach of coordinates and corners.
uint64_t chainStep(uint64_t chain, uint64_t mixed)
{
    return std::rotl(chain, 29) * 0x9e3779b97f4a7c15ULL ^ mixed;
}

// A bijective mix of one value (the finaliser of a well-known 64-bit hash).
uint64_t mixValue(uint64_t value)
{
    value ^= value >> 33;
    value *= 0xff51afd7ed558ccdULL;
    value ^= value >> 33;
    value *= 0xc4ceb9fe1a85ec53ULL;
    return value ^ (value >> 33);
}

// Four chains over interleaved 16-byte steps, so that the multiplications overlap: as fast as the memory
// reads. Each step depends on the chain's previous value, so the order of the values counts. The keys are
// NaN bit patterns, which no coordinate holds: a step never multiplies by zero.
uint64_t hashFloats(const float* values, size_t count)
{
    static constexpr uint64_t keys[4] = {0x7fc5a3b1ffd1e2c3ULL, 0x7fe3c6a9ffa54b17ULL, 0x7fd9b2e5ffc3a70dULL, 0x7ff1d4c3ffb6e985ULL};
    uint64_t chains[4] = {0x243f6a8885a308d3ULL, 0x13198a2e03707344ULL, 0xa4093822299f31d0ULL, 0x082efa98ec4e6c89ULL};
    const char* bytes = reinterpret_cast<const char*>(values);
    size_t left = count * sizeof(float);
    for (; left >= 64; bytes += 64, left -= 64)
        for (int i = 0; i < 4; ++i)
            chains[i] = chainStep(chains[i], fold(word(bytes + 16 * i) ^ keys[i], word(bytes + 16 * i + 8) ^ keys[3 - i]));
    for (; left >= 8; bytes += 8, left -= 8)
        chains[0] = chainStep(chains[0], fold(word(bytes) ^ keys[0], keys[1]));
    if (left != 0) {
        uint32_t last;
        std::memcpy(&last, bytes, sizeof last);
        chains[0] = chainStep(chains[0], fold(last ^ keys[2], keys[3]));
    }
    return fold(chains[0] ^ chains[2], chains[1] ^ chains[3] ^ keys[3]);
}

// The running fingerprint of a pool buffer (pools without framebuffer). A rectangle draw adds its two rectangles,
// which fix its vertices; any other write adds the values it appended. Each operand is mixed on its own before
// the step, so that no corner or count can wipe what the chain held before it.
uint64_t absorb(uint64_t chain, uint64_t first, uint64_t second)
{
    return chainStep(chainStep(chain, mixValue(first)), mixValue(second ^ 0x6a09e667f3bcc909ULL));
}

uint64_t packPair(int a, int b)
{
    return uint64_t(uint32_t(a)) | uint64_t(uint32_t(b)) << 32;
}

uint64_t rectFingerprint(uint64_t chain, const Rect& dest, const Rect& src)
{
    chain = absorb(chain, packPair(dest.left(), dest.top()), packPair(dest.right(), dest.bottom()));
    return absorb(chain, packPair(src.left(), src.top()), packPair(src.right(), src.bottom()));
}

uint64_t appendedFingerprint(uint64_t chain, const CoordsBuffer& buffer, size_t verticesBefore, size_t textureCoordsBefore)
{
    const FloatArray& vertices = buffer.getVertices();
    const FloatArray& textureCoords = buffer.getTextureCoords();
    const size_t addedVertices = vertices.size() - verticesBefore;
    const size_t addedTextureCoords = textureCoords.size() - textureCoordsBefore;
    chain = absorb(chain, hashFloats(vertices.data() + verticesBefore, addedVertices), addedVertices);
    return absorb(chain, hashFloats(textureCoords.data() + textureCoordsBefore, addedTextureCoords), addedTextureCoords);
}

// What the render thread would draw from a list of a pool without framebuffer: every state field and every
// coordinate (through the running fingerprint of each buffer). A list holding callbacks (actions, shader uniforms) has no fingerprint: what they draw is unknown.
class ListFingerprint
{
public:
    bool add(const DrawPool::DrawObjectList& list)
    {
        for (const DrawPool::DrawObject& object : list) {
            const DrawPool::PoolState& state = object.state;
            if (object.action || state.action || !object.coords) return false;
            mix(state.hash);
            mix(uint64_t(state.color.rgba()) << 32 | state.textureMatrixId);
            mix(state.textureId);
            mix(std::bit_cast<uintptr_t>(state.texture.get()));
            mix(state.texture ? state.texture->hash() : 0);
            mix(uint64_t(std::bit_cast<uint32_t>(state.opacity)) << 16 | uint64_t(state.compositionMode) << 8 | uint64_t(state.blendEquation));
            mix(uint64_t(uint32_t(state.clipRect.left())) << 32 | uint32_t(state.clipRect.top()));
            mix(uint64_t(uint32_t(state.clipRect.width())) << 32 | uint32_t(state.clipRect.height()));
            mix(std::bit_cast<uintptr_t>(state.shaderProgram));
            mix(state.transformMatrix.hash());
            mix(object.coords->getVertices().size());
            mix(object.coords->getTextureCoords().size());
            mix(object.coords->getFingerprint());
        }
        return true;
    }
    uint64_t value() const { return m_hash; }

private:
    void mix(uint64_t value) { m_hash = chainStep(m_hash, mixValue(value)); }
    uint64_t m_hash {0x243f6a8885a308d3ULL};
};

bool isSilhouette(const PainterShaderProgram* program)
{
    return program && g_painter && program == g_painter->getSilhouetteProgram().get();
}

Matrix3 translation(float x, float y)
{
    return Matrix3 {1.f, 0.f, 0.f, 0.f, 1.f, 0.f, x, y, 1.f};
}

Matrix3 rotation(float angle)
{
    const float c = std::cos(angle);
    const float s = std::sin(angle);
    return Matrix3 {c, s, 0.f, -s, c, 0.f, 0.f, 0.f, 1.f};
}

} // namespace

uint64_t DrawPool::rectHash(const Rect& rect)
{
    const int32_t a = int32_t(uint32_t(rect.left()) * 76963u) ^ 2000183;
    const int64_t v = (int64_t(a) * 54059) ^ int64_t(int32_t(uint32_t(rect.top()) * 76963u));
    return uint64_t(v);
}

DrawPool::DrawPool(DrawPoolType type)
    : m_type(type)
{
}

DrawPool::~DrawPool()
{
    m_enabled.store(false, std::memory_order_release);
}

std::unique_ptr<DrawPool> DrawPool::create(DrawPoolType type)
{
    std::unique_ptr<DrawPool> pool(new DrawPool(type));
    switch (type) {
    case DrawPoolType::MAP:
        pool->m_framebufferBacked.store(true, std::memory_order_release);
        break;
    case DrawPoolType::FOREGROUND:
        pool->m_framebufferBacked.store(true, std::memory_order_release);
        pool->m_refreshDelay = FOREGROUND_REFRESH_DELAY;
        break;
    case DrawPoolType::CREATURE_INFORMATION:
    case DrawPoolType::FOREGROUND_MAP:
        pool->m_alwaysGroup = true;
        pool->m_refreshDelay = GROUPED_REFRESH_DELAY;
        break;
    default:
        break;
    }

    // Framebuffers are GL objects: without graphics they are made on the render thread once it is up.
    if (pool->hasFrameBuffer() && g_graphics.isLoaded()) {
        pool->setFramebuffer(Size(-1, -1));
        if (type == DrawPoolType::FOREGROUND) pool->getTemporaryFrameBuffer(0);
    }
    return pool;
}

const FrameBufferPtr& DrawPool::ensureFrameBuffer()
{
    if (!m_framebuffer && hasFrameBuffer() && g_graphics.isLoaded()) {
        m_framebuffer = std::make_shared<FrameBuffer>();
        m_framebuffer->setResetStateOnBind(true);
        if (m_type == DrawPoolType::MAP) {
            m_framebuffer->setAlphaWriting(false);
            m_framebuffer->disableBlend();
        }
    }
    return m_framebuffer;
}

void DrawPool::setFramebuffer(const Size& size)
{
    if (size.width() >= 0 && size.height() >= 0) m_framebufferTargetSize.store(size, std::memory_order_relaxed);
    resizeFramebuffer(size);
}

void DrawPool::requestFramebufferSize(const Size& size)
{
    m_framebufferTargetSize.store(size, std::memory_order_relaxed);
    // Looked up when it runs: the pools may be gone by then.
    g_mainDispatcher.addEvent([type = m_type, size] {
        if (DrawPool* pool = g_drawPool.get(type)) pool->resizeFramebuffer(size);
    });
}

void DrawPool::resizeFramebuffer(const Size& size)
{
    m_framebufferBacked.store(true, std::memory_order_release);
    if (!ensureFrameBuffer()) return;

    if (size.width() >= 0 && size.height() >= 0 && m_framebuffer->resize(size)) {
        m_framebuffer->prepare(Rect(), Rect(), Color::alpha, 0);
        m_imageCurrent = false;
        repaint();
    }
}

void DrawPool::setFramebufferSmooth(bool smooth)
{
    const FrameBufferPtr& framebuffer = ensureFrameBuffer();
    if (!framebuffer) return;
    framebuffer->setSmooth(smooth);
    const TexturePtr& texture = framebuffer->getTexture();
    if (!texture || texture->isSmooth() == smooth) return;
    const Size size = texture->getSize();
    framebuffer->dropTexture();
    // Made again at its size: a size requested meanwhile stays what the pool shows.
    resizeFramebuffer(size);
}

std::optional<Rect> DrawPool::getShownArea() const
{
    const PoolState& state = getCurrentState();
    if (m_type == DrawPoolType::MAP || m_framebufferIndex >= 0 || state.transformMatrix.hash() != DEFAULT_MATRIX3.hash()) return std::nullopt;
    // Not the window for a framebuffer pool: at a HUD scale below 1 the foreground's framebuffer is larger than the
    // window and all of it shows, shrunk.
    const Size target = hasFrameBuffer() ? m_framebufferTargetSize.load(std::memory_order_relaxed) : g_graphics.getViewportSize();
    if (target.width() <= 0 || target.height() <= 0) return std::nullopt;
    const Rect area(Point(0, 0), target);
    return state.clipRect.isValid() ? state.clipRect.intersection(area) : area;
}

const FrameBufferPtr& DrawPool::getTemporaryFrameBuffer(size_t index)
{
    while (m_temporaryFramebuffers.size() <= index) {
        auto framebuffer = std::make_shared<FrameBuffer>();
        framebuffer->setSmooth(false);
        m_temporaryFramebuffers.push_back(std::move(framebuffer));
    }
    return m_temporaryFramebuffers[index];
}

void DrawPool::add(const Color& color, const TexturePtr& texture, DrawMethod&& method, const CoordsBufferPtr& coordsBuffer)
{
    const CoordsBuffer* coords = coordsBuffer.get();
    if ((coords && coords->isEmpty()) || (texture && !method.src.isValid() && !coords)) {
        resetOnlyOnceParameters();
        return;
    }

    const Texture* drawTexture = texture.get();
    const AtlasRegion* region = nullptr;
    if (texture && m_atlas) {
        region = texture->getAtlasRegion(m_atlas->getType());
        if (region && region->isReady() && region->atlasTexture) {
            drawTexture = region->atlasTexture;
            if (method.src.isValid()) method.src.translate(region->x, region->y);
        } else {
            region = nullptr;
        }
    }

    updateHash(method, drawTexture, color, coords);
    if (texture && texture->isAnimatedTexture()) {
        // It binds the frame that shows when the list is drawn: a frame changed since makes it another list, and a
        // recording that drew it is not still.
        const std::atomic<uint64_t>& frameChanges = AnimatedTexture::frameChanges();
        noteRead(frameChanges);
        if (hasFrameBuffer()) combineContentHash(frameChanges.load(std::memory_order_acquire));
    }

    const PoolState& state = currentState();
    DrawObjectList& list = currentList();

    Coverage::Box box {};
    const bool bounded = !m_alwaysGroup && drawBox(method, coords, box);

    DrawObject* target = nullptr;
    if (!list.empty() && list.back().coords && list.back().state.hash == state.hash)
        target = &list.back();
    else if (bounded)
        target = findJoinableObject(list, state.hash, box);

    const auto newObject = [&]() -> DrawObject* {
        DrawObject& object = list.emplace_back();
        object.state = state;
        if (object.state.color != color) object.state.color = color;
        if (region) {
            object.state.textureId = drawTexture->getId();
            object.state.textureMatrixId = drawTexture->getTextureMatrixId();
        } else if (texture) {
            if (texture->getId() == 0 || !texture->canCacheInAtlas() || (m_atlas && m_atlas->canAdd(texture))) {
                object.state.texture = texture;
            } else {
                object.state.textureId = texture->getId();
                object.state.textureMatrixId = texture->getTextureMatrixId();
            }
        }
        object.coverage.bounded = true;
        object.coords = getCoordsBuffer();
        return &object;
    };

    CoordsBuffer* buffer = nullptr;
    if (target) {
        buffer = target->coords.get();
    } else if (m_alwaysGroup) {
        auto [it, inserted] = m_groupIndex.try_emplace(state.hash, nullptr);
        if (inserted) it->second = newObject()->coords.get();
        buffer = it->second;
    } else {
        target = newObject();
        buffer = target->coords.get();
    }

    const size_t verticesBefore = buffer->getVertices().size();
    const size_t textureCoordsBefore = buffer->getTextureCoords().size();
    addCoords(*buffer, method, coords);
    if (!hasFrameBuffer()) {
        if (!coords && method.type == DrawMethodType::RECT)
            buffer->setFingerprint(rectFingerprint(buffer->getFingerprint(), method.dest, method.src));
        else
            buffer->setFingerprint(appendedFingerprint(buffer->getFingerprint(), *buffer, verticesBefore, textureCoordsBefore));
    }
    if (target) {
        if (bounded)
            target->coverage.add(box);
        else
            target->coverage.bounded = false;
    }
    resetOnlyOnceParameters();
}

inline uint64_t DrawPool::drawStateHash(const Texture* texture, const Color& color)
{
    if (!m_stateHashValid) rebuildStateHash();
    uint64_t h = m_stateHash;
    if (color.rgba() != Color::white.rgba()) hashCombine(h, uint64_t(color.rgba()));
    if (texture) hashCombine(h, texture->hash());
    return h;
}

void DrawPool::addTexturedRect(const Rect& dest, const TexturePtr& texture, const Rect& src, const Color& color)
{
    DrawObjectList& list = currentList();
    if (!m_stateHashValid || m_transformed || m_alwaysGroup || list.empty() || !list.back().coords) {
        DrawMethod method;
        method.dest = dest;
        method.src = src;
        add(color, texture, std::move(method));
        return;
    }

    // As add: an atlas texture stands for the texture once its region is ready.
    const Texture* drawTexture = texture.get();
    Rect source = src;
    if (m_atlas) {
        const AtlasRegion* region = texture->getAtlasRegion(m_atlas->getType());
        if (region && region->isReady() && region->atlasTexture) {
            drawTexture = region->atlasTexture;
            source.translate(region->x, region->y);
        }
    }

    const uint64_t hash = drawStateHash(drawTexture, color);
    DrawObject& last = list.back();
    if (hash != last.state.hash) {
        DrawMethod method;
        method.dest = dest;
        method.src = src;
        add(color, texture, std::move(method));
        return;
    }
    currentState().hash = hash;

    if (hasFrameBuffer()) {
        uint64_t content = hash;
        hashCombine(content, coverHash(dest));
        hashCombine(content, coverHash(source));
        addDrawOrder(content);
        // A repeat is drawn and counted like any other draw (see updateHash).
        combineContentHash(content);
    }

    CoordsBuffer& buffer = *last.coords;
    buffer.addRect(dest, source);
    if (!hasFrameBuffer()) buffer.setFingerprint(rectFingerprint(buffer.getFingerprint(), dest, source));
    last.coverage.add({float(dest.left()), float(dest.top()), float(dest.right() + 1), float(dest.bottom() + 1)});
    resetOnlyOnceParameters();
}

bool DrawPool::drawBox(const DrawMethod& method, const CoordsBuffer* coords, Coverage::Box& box) const
{
    if (m_transformed) return false;

    if (coords) {
        const FloatArray& vertices = coords->getVertices();
        if (vertices.size() < 2) return false;
        box = {vertices[0], vertices[1], vertices[0], vertices[1]};
        for (size_t i = 2; i + 1 < vertices.size(); i += 2) {
            box.left = std::min(box.left, vertices[i]);
            box.right = std::max(box.right, vertices[i]);
            box.top = std::min(box.top, vertices[i + 1]);
            box.bottom = std::max(box.bottom, vertices[i + 1]);
        }
        return true;
    }

    if (method.type == DrawMethodType::TRIANGLE) {
        box.left = float(std::min({method.a.x, method.b.x, method.c.x}));
        box.right = float(std::max({method.a.x, method.b.x, method.c.x}));
        box.top = float(std::min({method.a.y, method.b.y, method.c.y}));
        box.bottom = float(std::max({method.a.y, method.b.y, method.c.y}));
        return true;
    }
    if (!method.dest.isValid()) return false;
    box = {float(method.dest.left()), float(method.dest.top()), float(method.dest.right() + 1), float(method.dest.bottom() + 1)};
    return true;
}

DrawPool::DrawObject* DrawPool::findJoinableObject(DrawObjectList& list, uint64_t hash, const Coverage::Box& box)
{
    // Only the last few objects: a window of widgets alternates between a handful of states.
    constexpr size_t SEARCH_DEPTH = 8;
    const size_t stop = list.size() > SEARCH_DEPTH ? list.size() - SEARCH_DEPTH : 0;
    for (size_t i = list.size(); i-- > stop;) {
        DrawObject& object = list[i];
        if (object.action || !object.coords) return nullptr;
        if (object.state.hash == hash) return &object;
        if (!object.coverage.bounded || object.coverage.overlaps(box)) return nullptr;
    }
    return nullptr;
}

namespace {

// Whether the union of the two boxes is a box with no area outside them: side by side or stacked with a common edge.
bool joinsExactly(const DrawPool::Coverage::Box& a, const DrawPool::Coverage::Box& b)
{
    if (a.top == b.top && a.bottom == b.bottom) return a.left <= b.right && b.left <= a.right;
    if (a.left == b.left && a.right == b.right) return a.top <= b.bottom && b.top <= a.bottom;
    return a.contains(b) || b.contains(a);
}

DrawPool::Coverage::Box unite(const DrawPool::Coverage::Box& a, const DrawPool::Coverage::Box& b)
{
    return {std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right), std::max(a.bottom, b.bottom)};
}

} // namespace

void DrawPool::Coverage::clear()
{
    lefts.fill(std::numeric_limits<float>::infinity());
    tops.fill(std::numeric_limits<float>::infinity());
    rights.fill(-std::numeric_limits<float>::infinity());
    bottoms.fill(-std::numeric_limits<float>::infinity());
    count = 0;
}

void DrawPool::Coverage::setBox(int index, const Box& box)
{
    lefts[index] = box.left;
    tops[index] = box.top;
    rights[index] = box.right;
    bottoms[index] = box.bottom;
}

void DrawPool::Coverage::addOutside(const Box& added)
{
    for (int i = 0; i < count; ++i) {
        if (!joinsExactly(box(i), added)) continue;
        Box grown = unite(box(i), added);
        // The grown box may now join another exactly (a finished row under the rows before it).
        for (int j = 0; j < count; ++j) {
            if (j == i || !joinsExactly(grown, box(j))) continue;
            grown = unite(grown, box(j));
            setBox(j, box(count - 1));
            if (i == count - 1) i = j;
            setBox(count - 1, {std::numeric_limits<float>::infinity(), std::numeric_limits<float>::infinity(),
                                  -std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity()});
            --count;
            break;
        }
        setBox(i, grown);
        return;
    }

    if (count < MAX_BOXES) {
        setBox(count++, added);
        return;
    }

    // Full: the two boxes (the new one among them) whose union adds the least area become that union: it covers
    // more than the draws, never less.
    std::array<Box, MAX_BOXES + 1> all;
    for (int i = 0; i < MAX_BOXES; ++i)
        all[i] = box(i);
    all[MAX_BOXES] = added;
    const auto area = [](const Box& b) { return (b.right - b.left) * (b.bottom - b.top); };
    int first = 0;
    int second = 1;
    float least = std::numeric_limits<float>::max();
    for (int i = 0; i < MAX_BOXES + 1; ++i) {
        for (int j = i + 1; j < MAX_BOXES + 1; ++j) {
            const float area_added = area(unite(all[i], all[j])) - area(all[i]) - area(all[j]);
            if (area_added < least) {
                least = area_added;
                first = i;
                second = j;
            }
        }
    }
    all[first] = unite(all[first], all[second]);
    all[second] = all[MAX_BOXES];
    for (int i = 0; i < MAX_BOXES; ++i)
        setBox(i, all[i]);
}

bool DrawPool::Coverage::overlaps(const Box& other) const
{
    if (!bounded) return true;
    for (int i = 0; i < count; ++i) {
        const Box b = box(i);
        if (b.left < other.right && other.left < b.right && b.top < other.bottom && other.top < b.bottom) return true;
    }
    return false;
}

void DrawPool::rebuildStateHash()
{
    const PoolState& state = currentState();
    uint64_t h = 0;
    if (m_framebufferIndex >= 0) hashCombine(h, m_framebufferCounter);
    if (state.blendEquation != BlendEquation::Add) hashCombine(h, uint64_t(state.blendEquation));
    if (state.compositionMode != CompositionMode::Normal) hashCombine(h, uint64_t(state.compositionMode));
    if (state.opacity < 1.f) hashCombine(h, floatHash(state.opacity));
    // The clip's size too: draws clipped to rectangles of one corner are not one batch.
    if (state.clipRect.isValid()) hashCombine(h, coverHash(state.clipRect));
    if (state.shaderProgram) hashCombine(h, state.shaderProgram->getProgramHash());
    m_transformed = state.transformMatrix.hash() != DEFAULT_MATRIX3.hash();
    if (m_transformed) hashCombine(h, state.transformMatrix.hash());
    m_stateHash = h;
    m_stateHashValid = true;
}

void DrawPool::updateHash(const DrawMethod& method, const Texture* texture, const Color& color, const CoordsBuffer* coords)
{
    uint64_t h = drawStateHash(texture, color);
    currentState().hash = h;

    if (!hasFrameBuffer()) return;

    if (method.type == DrawMethodType::BOUNDING_RECT) {
        if (method.intValue != 0) hashCombine(h, method.intValue);
        hashCombine(h, coverHash(method.dest));
    } else if (method.type == DrawMethodType::TRIANGLE) {
        for (const Point* point : {&method.a, &method.b, &method.c})
            if (!point->isNull()) hashCombine(h, pointHash(*point));
    } else {
        // A repeated or upside-down rectangle shows other pixels than a plain one of the same rectangles.
        if (method.type != DrawMethodType::RECT) hashCombine(h, uint64_t(method.type) << 40);
        if (method.dest.isValid()) hashCombine(h, coverHash(method.dest));
        if (method.src.isValid()) hashCombine(h, coverHash(method.src));
    }

    addDrawOrder(h);
    if (coords) hashCombine(h, coordsHash(*coords));

    // A draw equal to the one before it is drawn and counted again, not dropped: a translucent fill drawn twice
    // shows otherwise than once, and dropped it would show once in a pool with a framebuffer but twice in one
    // drawn onto the window.
    combineContentHash(h);
}

void DrawPool::addDrawOrder(uint64_t& hash) const
{
    // The order list is part of what a draw shows: the same draws in other lists cover one another the other way
    // round, and without it a change of order alone (a widget's background put over its text) would never be
    // published.
    if (m_drawOrder != DrawOrder::FIRST) hashCombine(hash, 0x6f72646572000000ULL | uint64_t(m_drawOrder));
}

void DrawPool::combineContentHash(uint64_t hash)
{
    // A repeat of the last object counts again: the same draw twice translucent shows otherwise than once, and
    // going from one such draw to two must be published.
    hashCombine(m_currentContentHash, hash);
}

void DrawPool::addCoords(CoordsBuffer& buffer, const DrawMethod& method, const CoordsBuffer* coords)
{
    if (coords) {
        buffer.append(*coords);
        return;
    }

    switch (method.type) {
    case DrawMethodType::RECT:
        buffer.addRect(method.dest, method.src);
        break;
    case DrawMethodType::TRIANGLE:
        buffer.addVertex(float(method.a.x), float(method.a.y));
        buffer.addVertex(float(method.b.x), float(method.b.y));
        buffer.addVertex(float(method.c.x), float(method.c.y));
        break;
    case DrawMethodType::REPEATED_RECT:
        buffer.addRepeatedRects(method.dest, method.src);
        break;
    case DrawMethodType::BOUNDING_RECT:
        buffer.addBoudingRect(method.dest, method.intValue);
        break;
    case DrawMethodType::UPSIDEDOWN_RECT: {
        const float l = float(method.dest.left());
        const float t = float(method.dest.top());
        const float r = float(method.dest.right() + 1);
        const float b = float(method.dest.bottom() + 1);
        buffer.addVertex(l, b);
        buffer.addVertex(r, b);
        buffer.addVertex(l, t);
        buffer.addVertex(l, t);
        buffer.addVertex(r, b);
        buffer.addVertex(r, t);
        if (method.src.isValid()) {
            const float sl = float(method.src.left());
            const float st = float(method.src.top());
            const float sr = float(method.src.right() + 1);
            const float sb = float(method.src.bottom() + 1);
            buffer.addTextureCoord(sl, st);
            buffer.addTextureCoord(sr, st);
            buffer.addTextureCoord(sl, sb);
            buffer.addTextureCoord(sl, sb);
            buffer.addTextureCoord(sr, st);
            buffer.addTextureCoord(sr, sb);
        }
        break;
    }
    }
}

CoordsBufferPtr DrawPool::getCoordsBuffer()
{
    if (m_freeBuffers.empty()) return std::make_shared<CoordsBuffer>(64);
    CoordsBufferPtr buffer = std::move(m_freeBuffers.back());
    m_freeBuffers.pop_back();
    return buffer;
}

void DrawPool::recycle(DrawObject& object)
{
    if (object.coords && object.coords.use_count() == 1) {
        object.coords->clear();
        m_freeBuffers.push_back(std::move(object.coords));
    }
    object.coords.reset();
}

void DrawPool::recycle(DrawObjectList& list)
{
    for (DrawObject& object : list)
        recycle(object);
    list.clear();
}

void DrawPool::appendWithSeamMerge(DrawObjectList& to, DrawObjectList& from)
{
    if (from.empty()) return;

    auto first = from.begin();
    if (!to.empty()) {
        DrawObject& last = to.back();
        if (last.coords && first->coords && last.state.hash == first->state.hash) {
            last.coords->append(*first->coords);
            last.coords->setFingerprint(absorb(last.coords->getFingerprint(), first->coords->getFingerprint(), 0x7fd7c1e3ffb9a5d3ULL));
            recycle(*first);
            ++first;
        }
    }
    to.insert(to.end(), std::make_move_iterator(first), std::make_move_iterator(from.end()));
    from.clear();
}

DrawPool::DrawObject& DrawPool::pushAction(Action action, uint64_t hash, bool writesNothing)
{
    DrawObject& object = actionList().emplace_back();
    object.action = std::move(action);
    object.actionHash = hash;
    object.writesNothing = writesNothing;
    if (hasFrameBuffer()) {
        if (hash != 0) {
            combineContentHash(hash);
            return object;
        }
        // What it draws is unknown, but not where it runs and in what state: an action of unknown hash added,
        // removed or moved, or one whose state changed, changes the content hash; so does one that writes pixels
        // put in the place of one that writes none.
        if (!m_stateHashValid) rebuildStateHash();
        uint64_t unknown = writesNothing ? 0x7374617465ULL : 0x756e6b6e6f776eULL;
        hashCombine(unknown, m_stateHash);
        hashCombine(unknown, uint64_t(currentState().color.rgba()));
        combineContentHash(unknown);
    }
    return object;
}

void DrawPool::addAction(Action action, uint64_t hash)
{
    // It runs in the pool's state of now, not in what the object drawn before it left in the painter: that object
    // changes with what a recording leaves out (a text that cannot show), and a graph's line after a scaled label
    // would be drawn scaled, outside its widget.
    if (hash != 0) {
        // What it draws in that state.
        if (!m_stateHashValid) rebuildStateHash();
        hashCombine(hash, m_stateHash);
        hashCombine(hash, uint64_t(currentState().color.rgba()));
    }
    pushAction(std::move(action), hash).state = currentState();
    // What it draws is not in the content hash: an equal hash may show other pixels.
    if (hash == 0) m_unknownContent = true;
}

void DrawPool::addStateAction(Action action, uint64_t hash)
{
    pushAction(std::move(action), hash, true);
}

void DrawPool::addImagePlacement(Action action, uint64_t hash)
{
    pushAction(std::move(action), hash, true).placesImage = true;
}

void DrawPool::markCleared(const Rect& area)
{
    m_clearedMark.reset();
    const DrawObjectList& list = currentList();
    if (!hasFrameBuffer() || list.empty() || !area.isValid()) return;
    const DrawObject& object = list.back();
    const PoolState& state = object.state;
    if (object.action || !object.coords || state.texture || state.textureId != 0 || state.shaderProgram || state.color.rgba() != 0
        || state.transformMatrix.hash() != DEFAULT_MATRIX3.hash())
        return;
    // The draw made an object of its own, holding the one rectangle of area.
    CoordsBuffer rectangle(12);
    rectangle.addRect(area);
    const FloatArray& vertices = object.coords->getVertices();
    const FloatArray& expected = rectangle.getVertices();
    if (vertices.size() != expected.size() || !std::equal(expected.data(), expected.data() + expected.size(), vertices.data())) return;

    const Rect covered = state.clipRect.isValid() ? area.intersection(state.clipRect) : area;
    if (covered.isValid()) m_clearedMark = ClearedMark {size_t(m_drawOrder), list.size() - 1, covered};
}

Rect DrawPool::clearedArea() const
{
    if (!m_clearedMark) return Rect();
    const ClearedMark& mark = *m_clearedMark;
    const Rect& area = mark.area;
    const Coverage::Box box {float(area.left()), float(area.top()), float(area.right() + 1), float(area.bottom() + 1)};
    // Everything drawn after the marked draw: the rest of its order list and the later lists.
    for (size_t order = mark.list; order < m_objects.size(); ++order) {
        const DrawObjectList& list = m_objects[order];
        for (size_t i = order == mark.list ? mark.index + 1 : 0; i < list.size(); ++i) {
            const DrawObject& object = list[i];
            if (object.action ? !object.writesNothing : object.coverage.overlaps(box)) return Rect();
        }
    }
    return area;
}

void DrawPool::bindFrameBuffer(const Size& size, const Color& color)
{
    stateChanged();
    ++m_framebufferIndex;
    ++m_framebufferCounter;
    if (color != Color::white) currentState().color = color;
    ++m_stateIndex;
    currentState() = PoolState {};

    if (m_frameScopes.size() <= size_t(m_framebufferIndex)) m_frameScopes.resize(size_t(m_framebufferIndex) + 1);
    FrameScope& scope = m_frameScopes[size_t(m_framebufferIndex)];
    scope.order = m_drawOrder;
    DrawObject& bind = scope.bind;
    bind = DrawObject {};
    bind.frameStep = DrawObject::FrameStep::Bind;
    bind.action = [this, index = size_t(m_framebufferIndex), size] {
        PoolState {}.execute(this);
        const FrameBufferPtr& framebuffer = getTemporaryFrameBuffer(index);
        framebuffer->resize(size);
        framebuffer->bind();
    };
    // Clears the temporary framebuffer of the index to a size; the objects up to the release draw into it.
    bind.actionHash = 0x62696e64;
    hashCombine(bind.actionHash, uint64_t(m_framebufferIndex));
    hashCombine(bind.actionHash, uint64_t(uint32_t(size.width())) << 32 | uint32_t(size.height()));
    // Its size decides how what it holds is drawn back, its order list what it is drawn over.
    if (hasFrameBuffer()) {
        uint64_t content = bind.actionHash;
        addDrawOrder(content);
        combineContentHash(content);
    }

    // What is drawn into it, whatever its order, goes to order lists of its own: drawn into the pool's lists, a draw
    // of another order than the bind's would be drawn onto the pool, outside the framebuffer.
    std::swap(m_objects, scope.outer);
    scope.clearedMark = std::exchange(m_clearedMark, std::nullopt);
}

void DrawPool::closeUnreleasedFrames()
{
    while (m_framebufferIndex >= 0) {
        // Never drawn back, what went into it shows nowhere: it is dropped, and the pool's own lists, its state and
        // its cleared mark come back.
        FrameScope& scope = m_frameScopes[size_t(m_framebufferIndex)];
        m_groupIndex.clear();
        for (DrawObjectList& list : m_objects)
            recycle(list);
        std::swap(m_objects, scope.outer);
        m_clearedMark = std::exchange(scope.clearedMark, std::nullopt);
        scope.bind = DrawObject {};
        --m_stateIndex;
        --m_framebufferIndex;
        stateChanged();
    }
}

void DrawPool::releaseFrameBuffer(const Rect& dest, uint8_t flags)
{
    // A release without its bind has nothing to draw back.
    if (m_framebufferIndex < 0) return;
    stateChanged();
    --m_stateIndex;
    FrameScope& scope = m_frameScopes[size_t(m_framebufferIndex)];
    DrawObject release;
    release.action = [this, dest, flags, index = size_t(m_framebufferIndex), state = currentState()] {
        const FrameBufferPtr& framebuffer = getTemporaryFrameBuffer(index);
        framebuffer->release();
        state.execute(this);
        if (m_redrawArea.isValid()) {
            const Rect clip = state.clipRect.isValid() ? state.clipRect.intersection(m_redrawArea) : m_redrawArea;
            if (!clip.isValid()) return;
            g_painter->setClipRect(clip);
        }
        framebuffer->prepare(dest, Rect(Point(0, 0), framebuffer->getSize()), Color::alpha, flags);
        framebuffer->draw();
    };
    release.frameStep = DrawObject::FrameStep::Release;
    // Draws the temporary framebuffer at dest in the state around it.
    const PoolState& state = currentState();
    // Where it draws back, unknown when transformed.
    if (state.transformMatrix.hash() == DEFAULT_MATRIX3.hash()) release.frameDest = dest;
    release.actionHash = 0x72656c65;
    hashCombine(release.actionHash, uint64_t(m_framebufferIndex));
    hashCombine(release.actionHash, coverHash(dest));
    hashCombine(release.actionHash, flags);
    hashCombine(release.actionHash, state.transformMatrix.hash());
    hashCombine(release.actionHash, floatHash(state.opacity));
    hashCombine(release.actionHash, uint64_t(state.compositionMode) << 8 | uint64_t(state.blendEquation));
    hashCombine(release.actionHash, coverHash(state.clipRect));
    hashCombine(release.actionHash, uint64_t(state.color.rgba()));
    // A program's uniforms are set by a callback: what it draws is not known.
    const bool shaded = state.shaderProgram || state.action;
    if (hasFrameBuffer() && (dest.width() != 0 || dest.height() != 0)) {
        // The place and the state it is drawn back in (a shaded one is published again by its program's delay).
        uint64_t content = release.actionHash;
        if (shaded) hashCombine(content, state.shaderProgram ? state.shaderProgram->getProgramHash() : 0);
        combineContentHash(content);
    }
    if (shaded) release.actionHash = 0;

    // The bind, what was drawn into the framebuffer in the order of its lists, and the release go together to the
    // order list in use at the bind: the image takes the place of the draw it stands for (a ground drawn through a
    // framebuffer stays under the items), where always the third list of the map pool or the first of the others
    // would put a ground over the items of the tiles drawn before it.
    std::swap(m_objects, scope.outer);
    m_clearedMark = std::exchange(scope.clearedMark, std::nullopt);
    DrawObjectList& list = m_objects[size_t(scope.order)];
    list.push_back(std::move(scope.bind));
    for (DrawObjectList& inner : scope.outer)
        appendWithSeamMerge(list, inner);
    list.push_back(std::move(release));
    --m_framebufferIndex;
}

void DrawPool::flush()
{
    // A temporary framebuffer's draws go with it, at its release.
    if (m_framebufferIndex >= 0) return;
    // What was recorded before is drawn before everything after, whatever the order lists: the same draws flushed
    // elsewhere may show otherwise.
    if (hasFrameBuffer()) combineContentHash(0x666c757368ULL);
    flushOrderLists();
}

void DrawPool::flushOrderLists()
{
    // The marked draw's place in its order list is gone.
    m_clearedMark.reset();
    m_groupIndex.clear();
    for (DrawObjectList& list : m_objects)
        appendWithSeamMerge(m_objectsFlushed, list);
}

void DrawPool::resetState()
{
    closeUnreleasedFrames();
    stateChanged();
    m_clearedMark.reset();
    m_groupIndex.clear();
    m_previousContentHash = m_currentContentHash;
    m_currentContentHash = 0;
    m_unknownContent = false;
    currentState() = PoolState {};
    m_onlyOnceFlags = 0;
    m_onlyOnce.action = nullptr;
    m_framebufferCounter = 0;
    m_shaderRefreshDelay = 0;
    m_lastScale = 1.f;
    // A repaint asked for during this recording stays for the next one.
    m_forcePublish = m_repaintRequested.exchange(false, std::memory_order_acq_rel);
}

uint16_t DrawPool::getEffectiveRefreshDelay() const
{
    if (m_refreshDelay == 0) return m_shaderRefreshDelay;
    if (m_shaderRefreshDelay == 0) return m_refreshDelay;
    return std::min(m_refreshDelay, m_shaderRefreshDelay);
}

bool DrawPool::canRepaint() const
{
    if (!isEnabled() || hasPendingFrame()) return false;
    const uint16_t delay = getEffectiveRefreshDelay();
    if (delay == 0) return false;
    return isRepaintRequested() || m_refreshTimer.ticksElapsed() >= delay;
}

void DrawPool::release()
{
    closeUnreleasedFrames();
    // What an action of unknown hash draws is not in the hash: a list that holds one where the last published list
    // held none, or holds none where it held one, is drawn, whatever the hash says.
    const bool unchanged = hasFrameBuffer() && !m_forcePublish && m_currentContentHash == m_previousContentHash
        && m_unknownContent == m_publishedUnknownContent;
    if (unchanged) {
        // The hash cannot see pixels that change in place (a reloaded image, a shader's animation): an
        // unchanged list is published again once the refresh delay has run since the last publication.
        const uint16_t delay = getEffectiveRefreshDelay();
        if (delay == 0 || m_refreshTimer.ticksElapsed() < delay) {
            for (DrawObjectList& list : m_objects)
                recycle(list);
            recycle(m_objectsFlushed);
            return;
        }
    }

    m_refreshTimer.restart();
    const Rect cleared = clearedArea();
    flushOrderLists();

    if (!hasFrameBuffer()) {
        // The render thread draws the last list again whenever it draws: an equal list needs no new frame,
        // unless a custom shader animates it.
        ListFingerprint fingerprint;
        const bool comparable = fingerprint.add(m_objectsFlushed);
        const bool unchanged = comparable && m_publishedComparable && fingerprint.value() == m_publishedFingerprint;
        m_publishedComparable = comparable;
        m_publishedFingerprint = fingerprint.value();
        if (unchanged && !m_forcePublish && m_shaderRefreshDelay == 0) {
            recycle(m_objectsFlushed);
            return;
        }
    }
    m_forcePublish = false;

    {
        std::lock_guard lock(m_lock);
        // A list that replaces one never taken shows what that one showed.
        const bool replaced = m_frameReady.load(std::memory_order_relaxed);
        // Unchanged says that the last published list held no action of unknown hash either.
        m_readyUnchanged = unchanged && m_shaderRefreshDelay == 0 && !m_unknownContent && (!replaced || m_readyUnchanged);
        std::swap(m_objectsReady, m_objectsFlushed);
        m_readyClearedArea = cleared;
        m_frameReady.store(true, std::memory_order_release);
    }
    m_clearedArea = cleared;
    m_publishedUnknownContent = m_unknownContent;
    m_hidden.store(false, std::memory_order_release);
    if (const PublishListener listener = s_publishListener.load(std::memory_order_acquire))
        listener();
    // What the ready list held: a list the render thread is done with, or one it never took.
    recycle(m_objectsFlushed);
}

bool DrawPool::takeFrame(bool drawn)
{
    if (!m_frameReady.load(std::memory_order_acquire)) return false;
    // Read before the list draws: a change made meanwhile is seen by the next list.
    m_drawnPixelChanges = Texture::getPixelChanges();
    m_drawnFrameChanges = AnimatedTexture::frameChanges().load(std::memory_order_acquire);
    m_imageCurrent = drawn;
    std::lock_guard lock(m_lock);
    std::swap(m_objectsReady, m_objectsDraw);
    m_drawingClearedArea = m_readyClearedArea;
    ++m_takenFrames;
    m_frameReady.store(false, std::memory_order_release);
    return true;
}

void DrawPool::beginRecording()
{
    m_recordingComplete = false;
    m_recordedReads.clear();
    const std::atomic<uint64_t>& changes = m_type == DrawPoolType::FOREGROUND ? s_interfaceChanges : s_sceneChanges;
    m_recordedReads.emplace_back(&changes, changes.load(std::memory_order_acquire));
    m_recordedPixelChanges = Texture::getPixelChanges();
    t_reads = &m_recordedReads;
    Clock::beginWatch();
}

void DrawPool::endRecording()
{
    // The image placement that follows goes to the pool's own lists.
    closeUnreleasedFrames();
    m_recordedTime = Clock::endWatch();
    t_reads = nullptr;
    m_recordingComplete = true;
}

void DrawPool::noteRead(const std::atomic<uint64_t>& source)
{
    if (!t_reads) return;
    for (const auto& read : *t_reads)
        if (read.first == &source) return;
    t_reads->emplace_back(&source, source.load(std::memory_order_acquire));
}

bool DrawPool::isStill(int64_t now) const
{
    if (!m_recordingComplete || isRepaintRequested() || m_recordedTime.read || now >= m_recordedTime.changesAt
        || m_recordedPixelChanges != Texture::getPixelChanges())
        return false;
    for (const auto& [source, value] : m_recordedReads)
        if (source->load(std::memory_order_acquire) != value) return false;
    return true;
}

bool DrawPool::skipUnchangedFrame()
{
    if (!m_imageCurrent || !m_frameReady.load(std::memory_order_acquire)) return false;
    if (Texture::getPixelChanges() != m_drawnPixelChanges) return false;
    // An animated texture of the image may show another frame now.
    if (AnimatedTexture::frameChanges().load(std::memory_order_acquire) != m_drawnFrameChanges && drawsAnimatedTexture(m_objectsDraw)) return false;
    std::lock_guard lock(m_lock);
    if (!m_readyUnchanged) return false;
    std::swap(m_objectsReady, m_objectsDraw);
    m_drawingClearedArea = m_readyClearedArea;
    ++m_takenFrames;
    m_frameReady.store(false, std::memory_order_release);
    return true;
}

void DrawPool::setOpacity(float opacity, bool onlyOnce)
{
    PoolState& state = currentState();
    stateChanged();
    if (onlyOnce && !(m_onlyOnceFlags & OPACITY)) {
        m_onlyOnceFlags |= OPACITY;
        m_onlyOnce.opacity = state.opacity;
    }
    state.opacity = opacity;
}

void DrawPool::setClipRect(const Rect& clipRect, bool onlyOnce)
{
    PoolState& state = currentState();
    stateChanged();
    if (onlyOnce && !(m_onlyOnceFlags & CLIP_RECT)) {
        m_onlyOnceFlags |= CLIP_RECT;
        m_onlyOnce.clipRect = state.clipRect;
    }
    state.clipRect = clipRect;
}

void DrawPool::setCompositionMode(CompositionMode mode, bool onlyOnce)
{
    PoolState& state = currentState();
    stateChanged();
    if (onlyOnce && !(m_onlyOnceFlags & COMPOSITION_MODE)) {
        m_onlyOnceFlags |= COMPOSITION_MODE;
        m_onlyOnce.compositionMode = state.compositionMode;
    }
    state.compositionMode = mode;
}

void DrawPool::setBlendEquation(BlendEquation equation, bool onlyOnce)
{
    PoolState& state = currentState();
    stateChanged();
    if (onlyOnce && !(m_onlyOnceFlags & BLEND_EQUATION)) {
        m_onlyOnceFlags |= BLEND_EQUATION;
        m_onlyOnce.blendEquation = state.blendEquation;
    }
    state.blendEquation = equation;
}

void DrawPool::setShaderProgram(PainterShaderProgram* program, bool onlyOnce, const Action& action)
{
    PoolState& state = currentState();
    if (isSilhouette(state.shaderProgram)) return;

    stateChanged();
    if (onlyOnce && !(m_onlyOnceFlags & SHADER_PROGRAM)) {
        m_onlyOnceFlags |= SHADER_PROGRAM;
        m_onlyOnce.shaderProgram = state.shaderProgram;
        m_onlyOnce.action = state.action;
    }

    if (program) {
        if (!isSilhouette(program)) m_shaderRefreshDelay = SHADER_REFRESH_DELAY;
        state.shaderProgram = program;
        state.action = action;
    } else {
        state.shaderProgram = nullptr;
        state.action = nullptr;
    }
}

void DrawPool::resetShaderProgram()
{
    PoolState& state = currentState();
    stateChanged();
    state.shaderProgram = nullptr;
    state.action = nullptr;
}

void DrawPool::restoreOnlyOnceParameters()
{
    PoolState& state = currentState();
    stateChanged();
    if (m_onlyOnceFlags & OPACITY) state.opacity = m_onlyOnce.opacity;
    if (m_onlyOnceFlags & CLIP_RECT) state.clipRect = m_onlyOnce.clipRect;
    if (m_onlyOnceFlags & SHADER_PROGRAM) {
        state.shaderProgram = m_onlyOnce.shaderProgram;
        state.action = std::move(m_onlyOnce.action);
        m_onlyOnce.action = nullptr;
    }
    if (m_onlyOnceFlags & COMPOSITION_MODE) state.compositionMode = m_onlyOnce.compositionMode;
    if (m_onlyOnceFlags & BLEND_EQUATION) state.blendEquation = m_onlyOnce.blendEquation;
    m_onlyOnceFlags = 0;
}

void DrawPool::scale(float factor)
{
    if (factor == m_lastScale) return;
    m_lastScale = factor;
    stateChanged();
    currentState().transformMatrix = DEFAULT_MATRIX3 * Matrix3 {factor, 0.f, 0.f, 0.f, factor, 0.f, 0.f, 0.f, 1.f};
}

Rect DrawPool::scaledPixels(const Rect& rect, float factor)
{
    if (factor == 1.f || !rect.isValid()) return rect;
    // A pixel's centre lies at its index + 0.5: the first centre at or after the scaled edge e is ceil(e - 0.5), the
    // last at or before it floor(e - 0.5).
    const auto first = [factor](int edge) { return static_cast<int>(std::ceil(factor * static_cast<float>(edge) - 0.5f)); };
    const auto last = [factor](int edge) { return static_cast<int>(std::floor(factor * static_cast<float>(edge) - 0.5f)); };
    Rect pixels;
    pixels.setCoords(first(rect.left()), first(rect.top()), last(rect.right() + 1), last(rect.bottom() + 1));
    return pixels;
}

void DrawPool::translate(float x, float y)
{
    PoolState& state = currentState();
    stateChanged();
    state.transformMatrix = state.transformMatrix * translation(x, y);
}

void DrawPool::rotate(float angle)
{
    PoolState& state = currentState();
    stateChanged();
    state.transformMatrix = state.transformMatrix * rotation(angle);
}

void DrawPool::rotate(float x, float y, float angle)
{
    PoolState& state = currentState();
    stateChanged();
    state.transformMatrix = state.transformMatrix * translation(-x, -y) * rotation(angle) * translation(x, y);
}

void DrawPool::PoolState::execute(DrawPool* pool) const
{
    Painter& painter = *g_painter;
    if (painter.getColor() != color) painter.setColor(color);
    painter.setOpacity(opacity);
    painter.setCompositionMode(compositionMode);
    painter.setBlendEquation(blendEquation);
    painter.setClipRect(clipRect);
    painter.setShaderProgram(shaderProgram);
    if (transformMatrix != painter.getTransformMatrix()) painter.setTransformMatrix(transformMatrix);
    if (action) action();

    if (texture) {
        texture->create();
        painter.setTexture(texture);
        TextureAtlas* atlas = pool ? pool->m_atlas.get() : nullptr;
        if (atlas && texture->canCacheInAtlas() && !texture->getAtlasRegion(atlas->getType())) atlas->addTexture(texture);
    } else {
        painter.setTexture(textureId, textureMatrixId);
    }
}
