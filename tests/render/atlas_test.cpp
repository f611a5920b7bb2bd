/*
 * Checks how rectangles become vertex and texture coordinates in CoordsBuffer, and how
 * TextureAtlas admits, places, removes and reuses texture regions. The buffer tests compare raw
 * floats directly or turn them back into rectangles with quads(). The atlas tests use
 * hand-computed positions for small sides, and a random run that feeds the same sizes to the atlas
 * and to ReferenceAtlas, a deliberately simple model of the placement rule. Both sides of that run
 * keep state from one placement to the next, so they must receive exactly the same admitted sizes
 * in the same order.
 */
#include <gtest/gtest.h>

#include "render/coordsbuffer.h"
#include "render/textureatlas.h"

#include <random>
#include <set>
#include <tuple>
#include <vector>

namespace {

struct Quad
{
    float left, top, right, bottom;
};

// Reads the six-vertex quads of a float array back as rectangles (edges exclusive).
std::vector<Quad> quads(const FloatArray& v)
{
    // One quad takes 12 floats, an x and a y for each of six vertices. Even indexes are therefore
    // x and odd ones y, and fewer than 12 floats left at the end are ignored.
    std::vector<Quad> out;
    for (size_t i = 0; i + 12 <= v.size(); i += 12) {
        // (l,t) (r,t) (l,b) (l,b) (r,t) (r,b)
        EXPECT_EQ(v[i + 0], v[i + 4]);
        // Left must agree at 0, 4 and 6, right at 2, 8 and 10, top at 1, 3 and 9, bottom at 5, 7
        // and 11. A mismatch is reported but the quad is still returned, so the caller's own
        // checks run as well.
        EXPECT_EQ(v[i + 4], v[i + 6]);
        EXPECT_EQ(v[i + 2], v[i + 8]);
        EXPECT_EQ(v[i + 8], v[i + 10]);
        EXPECT_EQ(v[i + 1], v[i + 3]);
        EXPECT_EQ(v[i + 3], v[i + 9]);
        EXPECT_EQ(v[i + 5], v[i + 7]);
        EXPECT_EQ(v[i + 7], v[i + 11]);
        // The first vertex holds the left top corner and the last one the right bottom corner,
        // which is enough once the shared corners agree.
        out.push_back({v[i], v[i + 1], v[i + 10], v[i + 11]});
    }
    return out;
}

// The placement rule written out plainly: the free rectangle that fits with the smallest area, then layer, y, x.
class ReferenceAtlas
{
public:
    explicit ReferenceAtlas(int side)
        : m_side(side)
    {
        // Each kind starts with one free rectangle that covers the whole of layer 0, which is why
        // m_layers starts at 1.
        for (auto& free : m_free)
            free.push_back({0, 0, side, side, 0});
    }

    // Returns x, y and layer of the texture itself, inside its padding. The padded size must fit
    // the side: no new layer could satisfy a larger one, and the loop would not end. Callers ask
    // canAdd() first.
    std::tuple<int, int, int> place(int width, int height, bool smooth)
    {
        const int padding = smooth ? 4 : 0;
        const int w = width + padding;
        const int h = height + padding;
        auto& free = m_free[smooth];
        while (true) {
            auto best = free.end();
            for (auto it = free.begin(); it != free.end(); ++it) {
                // The tuple comparison is strict, so the scan order matters only between
                // rectangles equal in area, layer, y and x.
                if (it->width >= w && it->height >= h
                    && (best == free.end()
                        || std::make_tuple(it->area(), it->layer, it->y, it->x)
                            < std::make_tuple(best->area(), best->layer, best->y, best->x)))
                    best = it;
            }
            if (best == free.end()) {
                // Nothing fits, so a whole new layer of this kind becomes free and the search runs
                // again. push_back may invalidate the iterators, hence the restart from the top.
                free.push_back({0, 0, m_side, m_side, m_layers[smooth]++});
                continue;
            }
            // Copied because erase() invalidates the iterator, while the split below still needs
            // the rectangle.
            const TextureAtlas::FreeRegion r = *best;
            free.erase(best);
            // The rest is split into a strip to the right as high as the texture, a strip below as
            // wide as it, and the corner. Taking 8x8 from a free 32x32 leaves 24x8 at (8,0), 8x24
            // at (0,8) and 24x24 at (8,8).
            for (const TextureAtlas::FreeRegion& piece : {TextureAtlas::FreeRegion {r.x + w, r.y, r.width - w, h, r.layer},
                     TextureAtlas::FreeRegion {r.x, r.y + h, w, r.height - h, r.layer},
                     TextureAtlas::FreeRegion {r.x + w, r.y + h, r.width - w, r.height - h, r.layer}}) {
                // A side that fits exactly leaves pieces of zero width or height, which are
                // dropped.
                if (piece.width >= 1 && piece.height >= 1) free.push_back(piece);
            }
            return {r.x + padding / 2, r.y + padding / 2, r.layer};
        }
    }

private:
    int m_side;
    // Indexed by the smooth flag: 0 for the unsmoothed kind, 1 for the smooth one. The kinds share
    // no space.
    std::vector<TextureAtlas::FreeRegion> m_free[2];
    // The index the next added layer of each kind gets.
    int m_layers[2] = {1, 1};
};

} // namespace

TEST(CoordsBuffer, RectangleVerticesUseExclusiveFarEdges)
{
    CoordsBuffer buffer(64);
    buffer.addRect(Rect(10, 20, 5, 3), Rect(1, 2, 5, 3));
    // The far edges are position plus size: 10 + 5 = 15 and 20 + 3 = 23, not the last covered
    // pixel.
    const std::vector<float> expectedVertices = {10, 20, 15, 20, 10, 23, 10, 23, 15, 20, 15, 23};
    const std::vector<float> expectedCoords = {1, 2, 6, 2, 1, 5, 1, 5, 6, 2, 6, 5};
    EXPECT_EQ(buffer.getVertices(), expectedVertices);
    EXPECT_EQ(buffer.getTextureCoords(), expectedCoords);
    EXPECT_EQ(buffer.getVertexCount(), 6);

    // An invalid source adds vertices only; the vertex-only form too.
    buffer.addRect(Rect(0, 0, 2, 2), Rect());
    buffer.addRect(Rect(0, 0, 2, 2));
    // Three rectangles of six vertices each, of which only the first had a valid source.
    EXPECT_EQ(buffer.getVertexCount(), 18);
    EXPECT_EQ(buffer.getTextureCoordCount(), 6);
}

TEST(CoordsBuffer, AppendAndClear)
{
    CoordsBuffer a;
    CoordsBuffer b;
    a.addRect(Rect(0, 0, 1, 1), Rect(0, 0, 1, 1));
    b.addRect(Rect(5, 5, 1, 1), Rect(3, 3, 1, 1));
    a.append(b);
    ASSERT_EQ(a.getVertexCount(), 12);
    // Each rectangle fills 12 floats, so index 12 is the first x of what was appended.
    EXPECT_EQ(a.getVertices()[12], 5);
    EXPECT_EQ(a.getTextureCoords()[12], 3);
    a.clear();
    EXPECT_TRUE(a.isEmpty());
    EXPECT_EQ(a.getTextureCoordCount(), 0);
    EXPECT_EQ(b.getVertexCount(), 6);
}

TEST(CoordsBuffer, RepeatedRectsCutTheLastTile)
{
    struct Case
    {
        int destWidth;
        std::vector<float> tileWidths;
    };
    // The width is covered by 4-wide tiles from the left: an inexact fit (10 = 4 + 4 + 2), an
    // exact one without an empty extra tile, and a target narrower than one tile.
    for (const Case& c : {Case {10, {4, 4, 2}}, Case {12, {4, 4, 4}}, Case {3, {3}}}) {
        CoordsBuffer buffer;
        buffer.addRepeatedRects(Rect(100, 50, c.destWidth, 4), Rect(7, 9, 4, 4));
        const auto dest = quads(buffer.getVertices());
        const auto src = quads(buffer.getTextureCoords());
        ASSERT_EQ(dest.size(), c.tileWidths.size()) << c.destWidth;
        ASSERT_EQ(src.size(), c.tileWidths.size());
        float x = 100;
        for (size_t i = 0; i < dest.size(); ++i) {
            EXPECT_EQ(dest[i].left, x);
            EXPECT_EQ(dest[i].right - dest[i].left, c.tileWidths[i]);
            // A cut tile loses its right part only. Its source still starts at 7 and shrinks with
            // the target, so the image is cut and not squeezed.
            EXPECT_EQ(src[i].left, 7);
            EXPECT_EQ(src[i].right - src[i].left, c.tileWidths[i]);
            x += c.tileWidths[i];
        }
    }

    // Rows too: 10 x 6 with 4 x 4 tiles is 3 x 2 tiles covering exactly 60 pixels.
    CoordsBuffer buffer;
    buffer.addRepeatedRects(Rect(0, 0, 10, 6), Rect(0, 0, 4, 4));
    float area = 0;
    for (const Quad& q : quads(buffer.getVertices()))
        area += (q.right - q.left) * (q.bottom - q.top);
    EXPECT_EQ(buffer.getVertexCount(), 36);
    EXPECT_EQ(area, 60);

    CoordsBuffer invalid;
    // Either rectangle being invalid is enough to add nothing.
    invalid.addRepeatedRects(Rect(0, 0, 10, 6), Rect());
    invalid.addRepeatedRects(Rect(), Rect(0, 0, 4, 4));
    EXPECT_TRUE(invalid.isEmpty());
}

TEST(CoordsBuffer, BoundingRectCoversTheBorderOnce)
{
    for (const int lineWidth : {1, 2}) {
        CoordsBuffer buffer;
        buffer.addBoudingRect(Rect(5, 7, 10, 10), lineWidth);
        EXPECT_EQ(buffer.getTextureCoordCount(), 0);
        // Counts how often each pixel is drawn, relative to the rectangle's corner (5,7). A corner
        // pixel shared by two sides would show up as 2.
        int coverage[10][10] = {};
        for (const Quad& q : quads(buffer.getVertices())) {
            for (int y = int(q.top); y < int(q.bottom); ++y)
                for (int x = int(q.left); x < int(q.right); ++x)
                    ++coverage[y - 7][x - 5];
        }
        int covered = 0;
        for (int y = 0; y < 10; ++y) {
            for (int x = 0; x < 10; ++x) {
                const bool border = x < lineWidth || y < lineWidth || x >= 10 - lineWidth || y >= 10 - lineWidth;
                EXPECT_EQ(coverage[y][x], border ? 1 : 0) << x << "," << y;
                covered += coverage[y][x];
            }
        }
        // The frame is the full square less its inside: 100 - 64 = 36 for one pixel, 100 - 36 = 64
        // for two.
        EXPECT_EQ(covered, lineWidth == 1 ? 36 : 64);
    }
}

TEST(TextureAtlas, AdmissionRule)
{
    const TextureAtlas atlas(Fw::ForegroundAtlas, 40, true);
    struct Case
    {
        int width, height;
        bool smooth, admitted;
    };
    // The rows sit on both sides of each limit, measured after smooth textures gain 4 texels per
    // dimension: at least 8, at most the side of 40, and the area. So 4x4 smooth counts as 8x8 and
    // passes, while 37x4 smooth counts as 41 wide and fails. 33 x 17 is 561, one texel over the
    // area limit.
    const Case cases[] = {
        {8, 8, false, true},
        {7, 20, false, false},
        {20, 7, false, false},
        {4, 4, true, true},
        {3, 10, true, false},
        {0, 10, false, false},
        {-4, 10, true, false},
        {40, 8, false, true},
        {41, 8, false, false},
        {8, 40, false, true},
        {8, 41, false, false},
        {36, 4, true, true},
        {37, 4, true, false},
        // 35% of 40 x 40 is 560 texels (padded).
        {20, 28, false, true},
        {33, 17, false, false},
        {16, 24, true, true},
        {29, 13, true, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(atlas.canAdd(Size(c.width, c.height), c.smooth), c.admitted) << c.width << "x" << c.height << " smooth " << c.smooth;
}

TEST(TextureAtlas, SideIsLimitedByMaxAtlasSize)
{
    // The smallest of the requested side, the last argument and MAX_SIDE wins, one case for each.
    EXPECT_EQ(TextureAtlas(Fw::MapAtlas, 4096, false, 2048).getSize(), 2048);
    EXPECT_EQ(TextureAtlas(Fw::MapAtlas, 1024, false, 2048).getSize(), 1024);
    EXPECT_EQ(TextureAtlas(Fw::MapAtlas, 1 << 20, false, 65535).getSize(), TextureAtlas::MAX_SIDE);

    // An atlas without a side has no layers and refuses a size that would otherwise be placed,
    // even with smooth support on.
    TextureAtlas none(Fw::MapAtlas, 0, true);
    EXPECT_EQ(none.place(1, 0, Size(8, 8), false), nullptr);
    EXPECT_EQ(none.getLayerCount(TextureAtlas::Nearest), 0u);
}

TEST(TextureAtlas, PlacesFirstFitByAreaThenPosition)
{
    TextureAtlas atlas(Fw::ForegroundAtlas, 32, true);
    struct Step
    {
        int width, height, x, y;
    };
    // Free rectangles are taken smallest sufficient area first, equal areas by y, then x: after (0,0) and the
    // 16x16 at (8,8) the smallest pieces are the corner (24,24) and the 8x16 and 16x8 strips beside it; the
    // 24x8 strip at (8,0) comes last although it is nearest to the origin.
    const Step steps[]
        = {{8, 8, 0, 0}, {16, 16, 8, 8}, {8, 8, 24, 24}, {8, 8, 24, 8}, {8, 8, 24, 16}, {8, 8, 8, 24}, {8, 8, 16, 24}, {8, 8, 8, 0}};
    uint32_t id = 100;
    for (const Step& step : steps) {
        AtlasRegion* region = atlas.place(id, 7, Size(step.width, step.height), false);
        ASSERT_NE(region, nullptr);
        EXPECT_EQ(region->x, step.x) << "texture " << id;
        EXPECT_EQ(region->y, step.y) << "texture " << id;
        EXPECT_EQ(region->layer, 0);
        EXPECT_EQ(region->width, step.width);
        EXPECT_EQ(region->height, step.height);
        EXPECT_EQ(region->textureId, id);
        EXPECT_EQ(region->textureMatrixId, 7);
        EXPECT_FALSE(region->isReady());
        EXPECT_EQ(atlas.findRegion(id), region);
        ++id;
    }
    // None of the eight was marked ready, so all of them still count as pending.
    EXPECT_EQ(atlas.getPendingCount(TextureAtlas::Nearest), 8u);

    // Smooth textures go to the linear layers, inside 2 pixels of padding.
    AtlasRegion* smooth = atlas.place(1, 0, Size(4, 4), true);
    ASSERT_NE(smooth, nullptr);
    EXPECT_EQ(smooth->x, 2);
    EXPECT_EQ(smooth->y, 2);
    EXPECT_EQ(smooth->width, 4);
    EXPECT_EQ(atlas.getPendingCount(TextureAtlas::Linear), 1u);
    AtlasRegion* next = atlas.place(2, 0, Size(4, 4), true);
    // The first texture took 8x8 with its padding, so the next slot starts at 8 and its content at
    // 8 + 2.
    EXPECT_EQ(next->x, 10);
    EXPECT_EQ(next->y, 2);

    // Placing an id that is already in the atlas gives its region again.
    EXPECT_EQ(atlas.place(100, 7, Size(8, 8), false), atlas.findRegion(100));
    EXPECT_EQ(atlas.getPendingCount(TextureAtlas::Nearest), 8u);
}

TEST(TextureAtlas, PlacementMatchesThePlainRule)
{
    TextureAtlas atlas(Fw::ForegroundAtlas, 256, true);
    ReferenceAtlas reference(256);
    // A fixed seed repeats the run, but the sizes drawn may differ between standard libraries.
    // Expected positions therefore come from the reference and not from a table.
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> side(4, 60);
    for (uint32_t id = 1; id <= 3000; ++id) {
        const Size size(side(rng), side(rng));
        const bool smooth = rng() % 4 == 0;
        // Skipped sizes must reach neither side. Here these are unsmoothed ones with a dimension
        // below 8.
        if (!atlas.canAdd(size, smooth)) continue;
        const AtlasRegion* region = atlas.place(id, 0, size, smooth);
        ASSERT_NE(region, nullptr);
        // Stops at the first difference, because from there on the two free lists no longer match
        // and later results would mean nothing.
        ASSERT_EQ(std::make_tuple(int(region->x), int(region->y), int(region->layer)), reference.place(size.width(), size.height(), smooth))
            << "texture " << id << " " << size.width() << "x" << size.height() << (smooth ? " smooth" : "");
    }
    // Makes sure the run went through many added layers and not just the first.
    EXPECT_GT(atlas.getLayerCount(TextureAtlas::Nearest), 10u);
}

TEST(TextureAtlas, RemovedRegionIsReusedBySameSizeAndKind)
{
    TextureAtlas atlas(Fw::ForegroundAtlas, 64, true);
    atlas.place(1, 0, Size(8, 8), false);
    AtlasRegion* region = atlas.place(2, 3, Size(10, 12), false);
    // Copied now because the same region object is handed out again later, and its fields could
    // change by then.
    const int16_t x = region->x;
    const int16_t y = region->y;

    region->ready.store(true); // as after its copy into the layer
    atlas.removeTexture(2, false);
    EXPECT_EQ(atlas.findRegion(2), nullptr);
    EXPECT_FALSE(region->isReady());
    // Only texture 1 is left waiting.
    EXPECT_EQ(atlas.getPendingCount(TextureAtlas::Nearest), 1u); // a removed region is not copied
    EXPECT_EQ(atlas.getInactiveSizeCount(TextureAtlas::Nearest), 1u);

    // Another size or the other kind does not take it.
    EXPECT_NE(atlas.place(3, 0, Size(12, 10), false), region);
    EXPECT_NE(atlas.place(4, 0, Size(10, 12), true), region);
    // Taken after the two unrelated placements, so that any later change could only come from the
    // reuse. Reuse must not consume free space.
    const size_t freeAfterOthers = atlas.getFreeRegionCount(TextureAtlas::Nearest);

    AtlasRegion* reused = atlas.place(5, 9, Size(10, 12), false);
    EXPECT_EQ(reused, region);
    EXPECT_EQ(reused->x, x);
    EXPECT_EQ(reused->y, y);
    EXPECT_EQ(reused->textureId, 5u);
    EXPECT_EQ(reused->textureMatrixId, 9);
    EXPECT_EQ(atlas.findRegion(5), region);
    EXPECT_EQ(atlas.getFreeRegionCount(TextureAtlas::Nearest), freeAfterOthers);
    // The emptied list still counts as a size of the inactive cache.
    EXPECT_EQ(atlas.getStats(),
        "size=64x64 cached=4 | nearest:layers=1 textures=3 free=" + std::to_string(freeAfterOthers)
            + " inactive=1 | linear:layers=1 textures=1 free=3 inactive=0");

    // Removing with the wrong kind still returns the region to the kind it lives in; unknown ids do nothing.
    AtlasRegion* smooth = const_cast<AtlasRegion*>(atlas.findRegion(4));
    atlas.removeTexture(4, false);
    atlas.removeTexture(12345, true);
    EXPECT_EQ(atlas.place(6, 0, Size(10, 12), true), smooth);

    // Of two removed regions of one size, the one removed last is reused first.
    const AtlasRegion* first = atlas.place(7, 0, Size(9, 9), false);
    const AtlasRegion* second = atlas.place(8, 0, Size(9, 9), false);
    atlas.removeTexture(7, false);
    atlas.removeTexture(8, false);
    EXPECT_EQ(atlas.place(9, 0, Size(9, 9), false), second);
    EXPECT_EQ(atlas.place(10, 0, Size(9, 9), false), first);
}

TEST(TextureAtlas, FullLayerAddsALayerOfTheSameKind)
{
    TextureAtlas atlas(Fw::ForegroundAtlas, 16, true);
    EXPECT_EQ(atlas.getStats(),
        "size=16x16 cached=0 | nearest:layers=1 textures=0 free=1 inactive=0 | linear:layers=1 textures=0 free=1 inactive=0");
    // Four 8x8 textures fill a 16x16 layer exactly, so the fifth has to open another.
    for (uint32_t id = 1; id <= 4; ++id)
        EXPECT_EQ(atlas.place(id, 0, Size(8, 8), false)->layer, 0);
    AtlasRegion* fifth = atlas.place(5, 0, Size(8, 8), false);
    ASSERT_NE(fifth, nullptr);
    EXPECT_EQ(fifth->layer, 1);
    EXPECT_EQ(fifth->x, 0);
    EXPECT_EQ(fifth->y, 0);
    // Layer 0 has nothing free left; the three free pieces are what the fifth texture left of
    // layer 1.
    EXPECT_EQ(atlas.getStats(),
        "size=16x16 cached=5 | nearest:layers=2 textures=5 free=3 inactive=0 | linear:layers=1 textures=0 free=1 inactive=0");

    // Without smooth support the linear kind starts empty and grows on demand.
    TextureAtlas map(Fw::MapAtlas, 16, false);
    EXPECT_EQ(map.getLayerCount(TextureAtlas::Linear), 0u);
    EXPECT_NE(map.place(1, 0, Size(4, 4), true), nullptr);
    EXPECT_EQ(map.getLayerCount(TextureAtlas::Linear), 1u);
}

TEST(TextureAtlas, LayerIndexesStayWithinTheirEightBits)
{
    TextureAtlas atlas(Fw::MapAtlas, 16, false);
    std::set<int> layers;
    uint32_t id = 1;
    // Runs until place() returns null, which leaves id at the first refused texture.
    while (AtlasRegion* region = atlas.place(id, 0, Size(8, 8), false)) {
        EXPECT_GE(region->layer, 0);
        layers.insert(region->layer);
        ++id;
    }
    // An index that wrapped round would turn up negative or repeat an earlier one, leaving the set
    // too small.
    EXPECT_EQ(layers.size(), TextureAtlas::MAX_LAYERS);
    // Each layer must have taken its four textures before the atlas gave up.
    EXPECT_EQ(id - 1, TextureAtlas::MAX_LAYERS * 4);
    // Reuse keeps working once the layers are exhausted.
    atlas.removeTexture(3, false);
    // The id refused above now succeeds, since it has the size of the region texture 3 gave back
    // and needs no new layer.
    EXPECT_NE(atlas.place(id, 0, Size(8, 8), false), nullptr);
}
