// Recorded pool contents, checked on the CPU: no GL context, so the pools have no framebuffer objects and
// textures have no GL names; everything the recording side decides is still visible.
#include <gtest/gtest.h>

#include <atomic>
#include <bit>
#include <functional>
#include <set>
#include <thread>

#include "render/drawpool.h"
#include "render/drawpoolmanager.h"
#include "render/graphics.h"
#include "render/image.h"
#include "render/texture.h"
#include "render/textureatlas.h"
#include "runtime/clock.h"
#include "runtime/configmanager.h"

namespace {

constexpr uint64_t GOLDEN = 0x9e3779b9ULL;

// Mirrors one step of the state hash, so expected values can be written out part by part. The seed
// is shifted into the sum, which makes the order of the parts count. combine(0, 0) is GOLDEN
// rather than 0, so a part of value 0 still differs from a state with no part at all. Unsigned
// arithmetic lets the sums wrap.
uint64_t combine(uint64_t seed, uint64_t value)
{
    return seed ^ (value + GOLDEN + (seed << 6) + (seed >> 2));
}

// Each call makes a new image and a new texture, so two textures of one size still count as
// different states.
TexturePtr makeTexture(int w, int h)
{
    return std::make_shared<Texture>(std::make_shared<Image>(Size(w, h)));
}

// Draw objects that carry geometry, in list order.
std::vector<const DrawPool::DrawObject*> geometry(const DrawPool::DrawObjectList& list)
{
    // Holds pointers into the given list, so the result must not be used once the pool has taken
    // another one; it has to be fetched again after a new recording. Actions have no coords and
    // are skipped, so counts taken through here leave them out.
    std::vector<const DrawPool::DrawObject*> result;
    for (const auto& object : list)
        if (object.coords) result.push_back(&object);
    return result;
}

// The tests follow one round: record publishes what a callback draws, take makes that list the one
// drawn, and geometry picks its draws. Ending the manager after each test drops the last published
// contents, on which a later publication would depend.
class DrawPoolTest : public ::testing::Test
{
protected:
    void SetUp() override { g_drawPool.init(0); }
    void TearDown() override { g_drawPool.terminate(); }

    static DrawPool* pool(DrawPoolType type) { return g_drawPool.get(type); }

    // One recording of a pool on this thread; returns the pool.
    static DrawPool* record(DrawPoolType type, const std::function<void()>& draw)
    {
        // preDraw runs the callback before it returns, so callbacks may refer to locals of the
        // test. The list then stays pending until takeFrame.
        g_drawPool.preDraw(type, draw, nullptr, Rect(), Rect());
        return pool(type);
    }

    // The published list of a pool, as the render thread would take it.
    static const DrawPool::DrawObjectList& take(DrawPoolType type)
    {
        // The result of takeFrame is ignored: when the recording was not published, the reference
        // leads to the list taken before. It refers to the pool's own list and not to a copy.
        pool(type)->takeFrame();
        return pool(type)->getDrawingObjects();
    }
};

TEST_F(DrawPoolTest, ConsecutiveEqualDrawsMergeAndADifferentStateSplitsThem)
{
    const TexturePtr texture = makeTexture(16, 16);
    const Rect src(0, 0, 16, 16);

    record(DrawPoolType::LIGHT, [&] {
        g_drawPool.addTexturedRect(Rect(0, 0, 16, 16), texture, src);
        g_drawPool.addTexturedRect(Rect(16, 0, 16, 16), texture, src);
    });
    auto objects = geometry(take(DrawPoolType::LIGHT));
    ASSERT_EQ(objects.size(), 1u);
    // Two rectangles of two triangles with three corners: 2 * 6 = 12 vertices, and one texture
    // coordinate for each.
    EXPECT_EQ(objects[0]->coords->getVertexCount(), 12);
    EXPECT_EQ(objects[0]->coords->getTextureCoordCount(), 12);
    EXPECT_EQ(objects[0]->state.texture, texture); // not created yet: kept by pointer

    // Also when it may enter an atlas: the pool must create it before anything else.
    const TexturePtr cacheable = makeTexture(16, 16);
    cacheable->allowAtlasCache();
    record(DrawPoolType::LIGHT, [&] { g_drawPool.addTexturedRect(Rect(0, 0, 16, 16), cacheable, src); });
    objects = geometry(take(DrawPoolType::LIGHT));
    ASSERT_EQ(objects.size(), 1u);
    EXPECT_EQ(objects[0]->state.texture, cacheable);

    record(DrawPoolType::LIGHT, [&] {
        g_drawPool.addTexturedRect(Rect(0, 0, 16, 16), texture, src);
        // Covers (8, 8) to (23, 23) and so the third draw's pixels from (16, 8) to (23, 15). Were
        // the third joined to the first, which has the same state, it would be drawn under the red
        // one.
        g_drawPool.addTexturedRect(Rect(8, 8, 16, 16), texture, src, Color::red);
        g_drawPool.addTexturedRect(Rect(16, 0, 16, 16), texture, src);
    });
    objects = geometry(take(DrawPoolType::LIGHT));
    ASSERT_EQ(objects.size(), 3u) << "the red draw overlaps the third";
    EXPECT_EQ(objects[1]->state.color, Color::red);
    EXPECT_EQ(objects[0]->state.hash, objects[2]->state.hash);

    // Clipped to rectangles of one corner, each draw keeps its own clip.
    record(DrawPoolType::LIGHT, [&] {
        DrawPool* pool = g_drawPool.getCurrentPool();
        pool->setClipRect(Rect(0, 0, 32, 32));
        g_drawPool.addTexturedRect(Rect(0, 0, 16, 16), texture, src);
        // rectHash sees the corner alone, which both clips share, so the size has to take part in
        // the state for the draws to stay apart. The second square starts at column 16, outside
        // its clip of 8, and is recorded all the same.
        pool->setClipRect(Rect(0, 0, 8, 8));
        g_drawPool.addTexturedRect(Rect(16, 0, 16, 16), texture, src);
    });
    objects = geometry(take(DrawPoolType::LIGHT));
    ASSERT_EQ(objects.size(), 2u);
    EXPECT_EQ(objects[1]->state.clipRect, Rect(0, 0, 8, 8));
}

// A draw joins an earlier object of its state when it overlaps nothing drawn after that object: a grid of
// widgets, each a background and a text, is two objects however many widgets there are.
TEST_F(DrawPoolTest, DrawsJoinAnEarlierObjectOfTheirStateAcrossObjectsTheyDoNotOverlap)
{
    const TexturePtr glyphs = makeTexture(16, 16);
    // Cells are 10x8 and laid edge to edge; the text takes columns 2 to 6 and rows 1 to 6 of its
    // own cell. A background therefore meets no text drawn before it and can join the first
    // object.
    const auto cell = [&](int column, int row) {
        const Rect rect(column * 10, row * 8, 10, 8);
        g_drawPool.addFilledRect(rect, Color::blue);
        g_drawPool.addTexturedRect(Rect(rect.left() + 2, rect.top() + 1, 5, 6), glyphs, Rect(0, 0, 5, 6));
    };
    record(DrawPoolType::LIGHT, [&] {
        for (int row = 0; row < 30; ++row)
            for (int column = 0; column < 40; ++column)
                cell(column, row);
    });
    auto objects = geometry(take(DrawPoolType::LIGHT));
    ASSERT_EQ(objects.size(), 2u);
    // 40 * 30 = 1200 cells with six vertices for each background, and as many for the texts.
    EXPECT_EQ(objects[0]->coords->getVertexCount(), 1200 * 6);
    EXPECT_EQ(objects[1]->coords->getVertexCount(), 1200 * 6);

    struct Case
    {
        const char* name;
        std::function<void()> between; // drawn between two blue rectangles that do not overlap each other
        size_t objects;
    };
    // The blue rectangles cover columns 0 to 9 and 20 to 29 of rows 0 to 9. A red one from column
    // 18 or at (29, 9) shares pixels with the later blue, which must then stay above it as a third
    // object; from column 30 it shares none. The translated draw is far off, yet still splits
    // them: under a transform it counts as if it could lie anywhere.
    const std::vector<Case> cases {
        {"apart", [] { g_drawPool.addFilledRect(Rect(50, 50, 4, 4), Color::red); }, 2},
        {"overlapping the later one", [] { g_drawPool.addFilledRect(Rect(18, 0, 4, 4), Color::red); }, 3},
        {"overlapping by a pixel", [] { g_drawPool.addFilledRect(Rect(29, 9, 1, 1), Color::red); }, 3},
        {"touching without overlap", [] { g_drawPool.addFilledRect(Rect(30, 0, 4, 4), Color::red); }, 2},
        {"an action", [] { g_drawPool.getCurrentPool()->addAction([] {}); }, 3},
        {"a transformed draw apart",
            [] {
                DrawPool* current = g_drawPool.getCurrentPool();
                current->pushTransformMatrix();
                current->translate(200, 200);
                g_drawPool.addFilledRect(Rect(0, 0, 4, 4), Color::red);
                current->popTransformMatrix();
            },
            3},
        {"a triangle apart", [] { g_drawPool.addFilledTriangle(Point(60, 0), Point(70, 0), Point(60, 9), Color::red); }, 2},
        {"a triangle whose box overlaps", [] { g_drawPool.addFilledTriangle(Point(25, 5), Point(40, 5), Point(40, 20), Color::red); }, 3},
    };
    for (const Case& c : cases) {
        record(DrawPoolType::LIGHT, [&] {
            g_drawPool.addFilledRect(Rect(0, 0, 10, 10), Color::blue);
            c.between();
            g_drawPool.addFilledRect(Rect(20, 0, 10, 10), Color::blue);
        });
        EXPECT_EQ(take(DrawPoolType::LIGHT).size(), c.objects) << c.name;
    }

    // A draw that joins the last object but reaches past what it covered widens its coverage, on every side: a red
    // draw over the new part does not join the red one before the blue object.
    const std::pair<Rect, Rect> reaches[] {
        {Rect(0, 5, 10, 20), Rect(0, 20, 4, 4)},
        {Rect(5, 0, 20, 10), Rect(20, 0, 4, 4)},
        {Rect(-15, 0, 20, 10), Rect(-15, 0, 4, 4)},
        {Rect(0, -15, 10, 20), Rect(0, -15, 4, 4)},
    };
    for (const auto& [reach, over] : reaches) {
        record(DrawPoolType::LIGHT, [&] {
            g_drawPool.addFilledRect(Rect(50, 50, 4, 4), Color::red);
            g_drawPool.addFilledRect(Rect(0, 0, 10, 10), Color::blue);
            // For the first pair the blue object covers rows 0 to 9 and grows to row 24. The red
            // draw at rows 20 to 23 then overlaps it and cannot join the first red object, so red,
            // blue and red stay three; with the old coverage it would join and leave two.
            g_drawPool.addFilledRect(reach, Color::blue);
            g_drawPool.addFilledRect(over, Color::red);
        });
        EXPECT_EQ(take(DrawPoolType::LIGHT).size(), 3u) << reach.left() << "," << reach.top();
    }
}

TEST_F(DrawPoolTest, AlwaysGroupPoolsShareOneObjectPerStateForTheWholeRecording)
{
    // The green draw and the change of order lie between the two red ones, yet both red rectangles
    // end in one object of 12 vertices. In such a pool neither recording order nor setDrawOrder
    // can be relied on to put one state above another.
    record(DrawPoolType::CREATURE_INFORMATION, [&] {
        g_drawPool.addFilledRect(Rect(0, 0, 4, 4), Color::red);
        g_drawPool.addFilledRect(Rect(0, 4, 4, 4), Color::green);
        g_drawPool.getCurrentPool()->setDrawOrder(DrawOrder::SECOND);
        g_drawPool.addFilledRect(Rect(4, 0, 4, 4), Color::red);
        g_drawPool.getCurrentPool()->resetDrawOrder();
    });
    const auto objects = geometry(take(DrawPoolType::CREATURE_INFORMATION));
    ASSERT_EQ(objects.size(), 2u);
    EXPECT_EQ(objects[0]->state.color, Color::red);
    EXPECT_EQ(objects[0]->coords->getVertexCount(), 12);
    EXPECT_EQ(objects[1]->coords->getVertexCount(), 6);
}

TEST_F(DrawPoolTest, OrderListsAreDrawnInOrderAndJoinAtTheirSeams)
{
    record(DrawPoolType::LIGHT, [&] {
        DrawPool* current = g_drawPool.getCurrentPool();
        // Recorded from the last order to the first, so the result shows that the order lists and
        // not the time of recording decide. All draws cover the same pixel, so none can join an
        // object past one of another state.
        current->setDrawOrder(DrawOrder::THIRD);
        g_drawPool.addFilledRect(Rect(0, 0, 1, 1), Color::blue);
        current->setDrawOrder(DrawOrder::SECOND);
        g_drawPool.addFilledRect(Rect(0, 0, 1, 1), Color::green);
        g_drawPool.addFilledRect(Rect(0, 0, 1, 1), Color::red);
        current->setDrawOrder(DrawOrder::FIRST);
        g_drawPool.addFilledRect(Rect(0, 0, 1, 1), Color::green);
        g_drawPool.addFilledRect(Rect(0, 0, 1, 1), Color::red);
        g_drawPool.addFilledRect(Rect(0, 0, 1, 1), Color::green);
        current->resetDrawOrder();
    });
    const auto objects = geometry(take(DrawPoolType::LIGHT));
    // FIRST: green red green | SECOND: green (joined with the last green) red | THIRD: blue
    ASSERT_EQ(objects.size(), 5u);
    const Color expected[] = {Color::green, Color::red, Color::green, Color::red, Color::blue};
    for (size_t i = 0; i < objects.size(); ++i)
        EXPECT_EQ(objects[i]->state.color, expected[i]) << i;
    EXPECT_EQ(objects[2]->coords->getVertexCount(), 12);
}

TEST_F(DrawPoolTest, FlushClosesTheBatch)
{
    record(DrawPoolType::LIGHT, [&] {
        // The draws share one pixel, so joins can happen only between neighbours: white and red
        // before the flush, red and green after it make three objects, the middle one with both
        // reds.
        g_drawPool.addFilledRect(Rect(0, 0, 1, 1));
        g_drawPool.addFilledRect(Rect(0, 0, 1, 1), Color::red);
        g_drawPool.getCurrentPool()->flush();
        g_drawPool.addFilledRect(Rect(0, 0, 1, 1), Color::red);
        g_drawPool.addFilledRect(Rect(0, 0, 1, 1), Color::green);
    });
    // The seam joins the two red batches; nothing recorded after the flush merges across lists.
    const auto objects = geometry(take(DrawPoolType::LIGHT));
    ASSERT_EQ(objects.size(), 3u);
    EXPECT_EQ(objects[1]->coords->getVertexCount(), 12);
}

TEST_F(DrawPoolTest, StateHashTakesOnlyNonDefaultParts)
{
    struct Case
    {
        const char* name;
        std::function<void(DrawPool*)> setup;
        Color color;
        uint64_t expected;
    };
    // Opacity enters the hash as the bits of its float, so 0.f gives 0 and still changes the hash,
    // because combine(0, 0) is not 0.
    const uint64_t half = std::bit_cast<uint32_t>(0.5f);
    // Parts that hold their default add nothing, hence 0 for the plain state. The others go in by
    // a fixed order whichever setter ran first: in the case of blend, opacity and colour, opacity
    // is set first and hashed second. The clip is combined on its own before it joins the rest:
    // its corner, then a word with the width in the upper and the height in the lower 32 bits.
    const Case cases[] = {
        {"default", [](DrawPool*) {}, Color::white, 0},
        {"opacity", [](DrawPool* p) { p->setOpacity(0.5f); }, Color::white, combine(0, half)},
        {"zero opacity hashes as 0", [](DrawPool* p) { p->setOpacity(0.f); }, Color::white, combine(0, 0)},
        {"composition", [](DrawPool* p) { p->setCompositionMode(CompositionMode::Multiply); }, Color::white, combine(0, 1)},
        {"blend", [](DrawPool* p) { p->setBlendEquation(BlendEquation::Max); }, Color::white, combine(0, 0x8008)},
        {"colour", [](DrawPool*) {}, Color::red, combine(0, Color::red.rgba())},
        {"clip: its corner and its size", [](DrawPool* p) { p->setClipRect(Rect(1, 2, 3, 4)); }, Color::white,
            combine(0, combine(DrawPool::rectHash(Rect(1, 2, 3, 4)), uint64_t(3) << 32 | 4))},
        {"blend then opacity then colour",
            [](DrawPool* p) {
                p->setOpacity(0.5f);
                p->setBlendEquation(BlendEquation::Max);
            },
            Color::red, combine(combine(combine(0, 0x8008), half), Color::red.rgba())},
        {"blend before composition",
            [](DrawPool* p) {
                p->setCompositionMode(CompositionMode::Multiply);
                p->setBlendEquation(BlendEquation::Max);
            },
            Color::white, combine(combine(0, 0x8008), 1)},
    };
    for (const Case& c : cases) {
        record(DrawPoolType::LIGHT, [&] {
            c.setup(g_drawPool.getCurrentPool());
            g_drawPool.addFilledRect(Rect(0, 0, 2, 2), c.color);
        });
        const auto objects = geometry(take(DrawPoolType::LIGHT));
        ASSERT_EQ(objects.size(), 1u) << c.name;
        EXPECT_EQ(objects[0]->state.hash, c.expected) << c.name;
    }
}

TEST_F(DrawPoolTest, RectHashUsesTheTopLeftCornerOnly)
{
    // Rectangles of one corner and different sizes get one value, so whoever must tell sizes apart
    // has to add the size, as the clip part of the state does.
    EXPECT_EQ(DrawPool::rectHash(Rect(3, 4, 10, 10)), DrawPool::rectHash(Rect(3, 4, 1, 1)));
    EXPECT_NE(DrawPool::rectHash(Rect(3, 4, 1, 1)), DrawPool::rectHash(Rect(4, 3, 1, 1)));
    EXPECT_EQ(DrawPool::rectHash(Rect(0, 0, 1, 1)), uint64_t(int64_t(2000183) * 54059));
    // 32-bit products wrap and the top is sign-extended.
    const int32_t a = int32_t(uint32_t(-7) * 76963u) ^ 2000183;
    EXPECT_EQ(DrawPool::rectHash(Rect(-7, -9, 1, 1)), uint64_t((int64_t(a) * 54059) ^ int64_t(int32_t(uint32_t(-9) * 76963u))));
}

TEST_F(DrawPoolTest, FramebufferPoolPublishesOnlyChangedContent)
{
    const auto frame = [](int x) {
        return [x] {
            g_drawPool.addFilledRect(Rect(x, 0, 8, 8), Color::red);
            g_drawPool.addFilledRect(Rect(0, 8, 8, 8), Color::green);
        };
    };
    DrawPool* map = record(DrawPoolType::MAP, frame(0));
    EXPECT_TRUE(map->hasPendingFrame());
    map->takeFrame();

    record(DrawPoolType::MAP, frame(0));
    EXPECT_FALSE(map->hasPendingFrame()) << "an unchanged frame is published again";
    // A recording that is kept out also leaves no objects behind; otherwise they would be drawn
    // along with the next recording.
    EXPECT_TRUE(map->getObjects(DrawOrder::FIRST).empty());
    EXPECT_TRUE(map->getFlushedObjects().empty());

    record(DrawPoolType::MAP, frame(1));
    EXPECT_TRUE(map->hasPendingFrame());
    map->takeFrame();

    // Where the image goes is part of it.
    g_drawPool.preDraw(DrawPoolType::MAP, frame(1), nullptr, Rect(5, 5, 10, 10), Rect());
    EXPECT_TRUE(map->hasPendingFrame());
}

// A framebuffer pool's content hash tells apart recordings that show different pixels (an equal hash leaves the
// image as it is), and gives the same recording the same hash.
TEST_F(DrawPoolTest, ContentHashTellsApartRecordingsThatShowDifferently)
{
    const TexturePtr texture = makeTexture(8, 8);
    // Opacity is set before the bind and so belongs to the outer state, which comes back at the
    // release and governs how the image is drawn back. The fill inside starts from a fresh state.
    const auto frame = [](const Size& size, const Color& tint, const Rect& dest, uint8_t flags, float opacity) {
        return [=](DrawPool* p) {
            p->setOpacity(opacity);
            p->bindFrameBuffer(size, tint);
            g_drawPool.addFilledRect(Rect(0, 0, 8, 8), Color::red);
            p->releaseFrameBuffer(dest, flags);
        };
    };
    const Rect dest(3, 4, 8, 8);
    // A red and a green fill over one another, recorded red first, each in its draw order.
    const auto overlapping = [](DrawOrder red, DrawOrder green) {
        // The fills share (4, 4) to (7, 7), where the one drawn later shows. Exchanging the orders
        // changes those pixels although the same two draws are recorded in the same sequence.
        return [=](DrawPool* p) {
            p->setDrawOrder(red);
            g_drawPool.addFilledRect(Rect(0, 0, 8, 8), Color::red);
            p->setDrawOrder(green);
            g_drawPool.addFilledRect(Rect(4, 4, 8, 8), Color::green);
            p->resetDrawOrder();
        };
    };
    const auto quad = std::make_shared<CoordsBuffer>();
    quad->addRect(Rect(0, 0, 8, 8));
    const auto buffers = [quad](int count) {
        return [=](DrawPool*) {
            // One shared buffer with an alpha of 64 out of 255: the second pass adds to the first
            // on screen, so the repeat must change the hash rather than be taken for the same
            // draw.
            for (int i = 0; i < count; ++i)
                g_drawPool.addTexturedCoordsBuffer(nullptr, quad, Color(255, 0, 0, 64));
        };
    };
    // A fill of the second order, then one of the first: a flush between them draws the second-order one first.
    const auto flushed = [](bool flush) {
        // Without the flush the green fill of the first order goes under the red one. With it the
        // red fill is already closed in its own batch and the green one comes on top, at the
        // shared pixels (4, 4) to (7, 7).
        return [=](DrawPool* p) {
            p->setDrawOrder(DrawOrder::SECOND);
            g_drawPool.addFilledRect(Rect(0, 0, 8, 8), Color::red);
            p->resetDrawOrder();
            if (flush) p->flush();
            g_drawPool.addFilledRect(Rect(4, 4, 8, 8), Color::green);
        };
    };
    struct Case
    {
        const char* name;
        std::function<void(DrawPool*)> one, other;
    };
    // Several pairs keep the corner of a rectangle and change its size, where rectHash gives equal
    // values: the frame grows from 8x8 to 9x9 at (5, 5), the clip from 4x4 to 6x6 at (0, 0), the
    // image drawn back from 8x8 to 9x9 at (3, 4). The content hash has to take in more than
    // corners.
    const Case cases[] = {
        {"a triangle's corner moves where the sum of its coordinates stays",
            [](DrawPool*) { g_drawPool.addFilledTriangle(Point(1, 0), Point(9, 9), Point(20, 0), Color::white); },
            [](DrawPool*) { g_drawPool.addFilledTriangle(Point(0, 15), Point(9, 9), Point(20, 0), Color::white); }},
        {"a frame's line width", [](DrawPool*) { g_drawPool.addBoundingRect(Rect(5, 5, 8, 8), Color::white, 3); },
            [](DrawPool*) { g_drawPool.addBoundingRect(Rect(5, 5, 8, 8), Color::white, 2); }},
        {"a frame grows from its corner", [](DrawPool*) { g_drawPool.addBoundingRect(Rect(5, 5, 8, 8), Color::white, 1); },
            [](DrawPool*) { g_drawPool.addBoundingRect(Rect(5, 5, 9, 9), Color::white, 1); }},
        {"an upside-down rectangle", [&](DrawPool*) { g_drawPool.addTexturedRect(Rect(0, 0, 8, 8), texture, Rect(0, 0, 4, 4)); },
            [&](DrawPool*) { g_drawPool.addUpsideDownTexturedRect(Rect(0, 0, 8, 8), texture, Rect(0, 0, 4, 4)); }},
        {"a repeated rectangle", [&](DrawPool*) { g_drawPool.addTexturedRect(Rect(0, 0, 8, 8), texture, Rect(0, 0, 4, 4)); },
            [&](DrawPool*) { g_drawPool.addTexturedRepeatedRect(Rect(0, 0, 8, 8), texture, Rect(0, 0, 4, 4)); }},
        {"a clip grows from its corner",
            [](DrawPool* p) {
                p->setClipRect(Rect(0, 0, 4, 4));
                g_drawPool.addFilledRect(Rect(0, 0, 8, 8), Color::red);
            },
            [](DrawPool* p) {
                p->setClipRect(Rect(0, 0, 6, 6));
                g_drawPool.addFilledRect(Rect(0, 0, 8, 8), Color::red);
            }},
        {"a temporary framebuffer of another size", frame(Size(8, 8), Color::white, dest, 0, 1.f), frame(Size(16, 16), Color::white, dest, 0, 1.f)},
        {"drawn back mirrored", frame(Size(8, 8), Color::white, dest, 0, 1.f), frame(Size(8, 8), Color::white, dest, 1, 1.f)},
        {"drawn back tinted", frame(Size(8, 8), Color::white, dest, 0, 1.f), frame(Size(8, 8), Color::red, dest, 0, 1.f)},
        {"drawn back translucent", frame(Size(8, 8), Color::white, dest, 0, 1.f), frame(Size(8, 8), Color::white, dest, 0, 0.5f)},
        {"drawn back larger from the same corner", frame(Size(8, 8), Color::white, dest, 0, 1.f),
            frame(Size(8, 8), Color::white, Rect(3, 4, 9, 9), 0, 1.f)},
        {"two overlapping fills exchange their draw orders", overlapping(DrawOrder::FIRST, DrawOrder::SECOND),
            overlapping(DrawOrder::SECOND, DrawOrder::FIRST)},
        {"a fill moves to another draw order", overlapping(DrawOrder::FIRST, DrawOrder::FIRST), overlapping(DrawOrder::FIRST, DrawOrder::FIFTH)},
        {"a translucent buffer drawn twice", buffers(1), buffers(2)},
        {"a flush between draws of two orders", flushed(false), flushed(true)},
    };
    const auto content = [](const std::function<void(DrawPool*)>& draw) {
        uint64_t hash = 0;
        g_drawPool.preDraw(DrawPoolType::MAP, [&] {
            DrawPool* map = g_drawPool.getCurrentPool();
            draw(map);
            // Read at the end of the callback, while the pool still records, so the value covers
            // what the draw function recorded and nothing that preDraw adds afterwards.
            hash = map->getContentHash();
        }, nullptr, Rect(), Rect());
        pool(DrawPoolType::MAP)->takeFrame();
        return hash;
    };
    for (const Case& c : cases) {
        EXPECT_NE(content(c.one), content(c.other)) << c.name;
        // Run twice in a row, a function must give the same hash; a leftover of the recording
        // before it, or the address of a freshly made object, would show here.
        EXPECT_EQ(content(c.one), content(c.one)) << c.name;
    }
}

// What an action of unknown hash draws is not in the content hash: a recording of an equal hash is published when
// such an action came or went since the last published one, and kept out only while one stays.
TEST_F(DrawPoolTest, AnActionOfUnknownHashThatComesOrGoesIsPublished)
{
    const auto frame = [](bool action) {
        return [action] {
            g_drawPool.addFilledRect(Rect(0, 0, 8, 8), Color::red);
            if (action) g_drawPool.getCurrentPool()->addAction([] {});
        };
    };
    // The rows form one sequence, since the outcome depends on whether the recording before had
    // the action. The red fill is the same throughout, so the content hash gives no reason to
    // publish after the first row.
    const struct
    {
        bool action;
        bool published;
        const char* name;
    } steps[] = {
        {false, true, "the first recording"},
        {true, true, "an action came"},
        {true, false, "the action stays"},
        {false, true, "the action went"},
        {false, false, "nothing changed"},
    };
    DrawPool* map = pool(DrawPoolType::MAP);
    for (const auto& step : steps) {
        record(DrawPoolType::MAP, frame(step.action));
        EXPECT_EQ(map->hasPendingFrame(), step.published) << step.name;
        // Empties the pending slot, so that hasPendingFrame in the next step speaks of that step
        // alone.
        map->takeFrame();
    }
}

// The same draw twice is two rectangles, in a pool with a framebuffer as in one drawn onto the window: translucent,
// it shows otherwise than once.
TEST_F(DrawPoolTest, RepeatedDrawAtTheSamePlaceIsRecordedEachTime)
{
    for (const DrawPoolType type : {DrawPoolType::MAP, DrawPoolType::LIGHT}) {
        SCOPED_TRACE(type == DrawPoolType::MAP ? "with a framebuffer" : "onto the window");
        // The first two fills share a state and join: 2 * 6 = 12 vertices. The last red one covers
        // the blue and cannot go back past it, so it stands alone with 6.
        record(type, [] {
            g_drawPool.addFilledRect(Rect(0, 0, 8, 8), Color::red);
            g_drawPool.addFilledRect(Rect(0, 0, 8, 8), Color::red);
            g_drawPool.addFilledRect(Rect(0, 0, 8, 8), Color::blue);
            g_drawPool.addFilledRect(Rect(0, 0, 8, 8), Color::red);
        });
        const auto objects = geometry(take(type));
        ASSERT_EQ(objects.size(), 3u);
        EXPECT_EQ(objects[0]->coords->getVertexCount(), 12);
        EXPECT_EQ(objects[2]->coords->getVertexCount(), 6);
    }
}

TEST_F(DrawPoolTest, CoordinateBuffersCountInTheContentHash)
{
    const TexturePtr texture = makeTexture(16, 16);
    const auto frame = [&](float x) {
        // A new buffer is made for each recording, so equal hashes for two runs of frame(0) come
        // from the coordinates in it and not from its address. With x = 3 the quad moves while
        // texture and state stay.
        return [&texture, x] {
            auto coords = std::make_shared<CoordsBuffer>();
            coords->addRect(Rect(int(x), 0, 4, 4), Rect(0, 0, 4, 4));
            g_drawPool.addTexturedCoordsBuffer(texture, coords);
        };
    };
    DrawPool* map = record(DrawPoolType::MAP, frame(0));
    map->takeFrame();
    record(DrawPoolType::MAP, frame(0));
    EXPECT_FALSE(map->hasPendingFrame());
    record(DrawPoolType::MAP, frame(3));
    EXPECT_TRUE(map->hasPendingFrame()) << "a text that moved would never show";
}

TEST_F(DrawPoolTest, RefreshDelaysGateRepaint)
{
    // A pool with a delay asks for a new recording once that time has passed since its last
    // publication, even if nothing told it of a change.
    DrawPool* fg = pool(DrawPoolType::FOREGROUND);
    EXPECT_EQ(fg->getRefreshDelay(), 100);
    EXPECT_EQ(pool(DrawPoolType::CREATURE_INFORMATION)->getRefreshDelay(), 2);
    EXPECT_EQ(pool(DrawPoolType::MAP)->getRefreshDelay(), 0);

    record(DrawPoolType::FOREGROUND, [] { g_drawPool.addFilledRect(Rect(0, 0, 4, 4)); });
    EXPECT_FALSE(fg->canRepaint()) << "the published list was not taken yet";
    fg->takeFrame();
    EXPECT_FALSE(fg->canRepaint()) << "the delay has not run";
    // restart(n) sets the timer as though n had already elapsed, which spares the test from
    // sleeping. With a delay of 100 the pool holds back at 99 and asks at 100.
    fg->getRefreshTimer().restart(99);
    EXPECT_FALSE(fg->canRepaint());
    fg->getRefreshTimer().restart(100);
    EXPECT_TRUE(fg->canRepaint());

    // Same content once the delay has run: published again, for what changed in place.
    record(DrawPoolType::FOREGROUND, [] { g_drawPool.addFilledRect(Rect(0, 0, 4, 4)); });
    EXPECT_TRUE(fg->hasPendingFrame()) << "an unchanged list once the delay has run";
    fg->takeFrame();
    EXPECT_FALSE(fg->canRepaint()) << "the delay runs again from the publication";
    // Same content inside the delay: discarded, and the delay still counts from the last publication.
    fg->getRefreshTimer().restart(60);
    // Draws what was last published with 60 of the 100 elapsed, so nothing becomes pending. The
    // timer is then checked for at least 60, as it runs on; a restart on discarding would let
    // steady recordings push the next publication off without end.
    record(DrawPoolType::FOREGROUND, [] { g_drawPool.addFilledRect(Rect(0, 0, 4, 4)); });
    EXPECT_FALSE(fg->hasPendingFrame());
    EXPECT_GE(fg->getRefreshTimerElapsed(), 60);
    // Changed content inside the delay: published at once.
    record(DrawPoolType::FOREGROUND, [] { g_drawPool.addFilledRect(Rect(2, 0, 4, 4)); });
    EXPECT_TRUE(fg->hasPendingFrame());
    fg->takeFrame();

    // A disabled pool wants nothing.
    fg->getRefreshTimer().restart(100);
    // The timer stands at 100, where an enabled pool would ask, so the refusal comes from the
    // disabling alone.
    fg->setEnable(false);
    EXPECT_FALSE(fg->canRepaint());
    fg->setEnable(true);

    // Pools without any delay never ask.
    EXPECT_FALSE(pool(DrawPoolType::LIGHT)->canRepaint());
}

// A recording stays valid (no new one is needed) until something it read changes: logic work, a repaint
// request, a texture's pixels, or the time, which a recording either reads (valid for no later moment) or reads
// naming its next change.
TEST_F(DrawPoolTest, ARecordingStaysStillUntilWhatItReadChanges)
{
    DrawPool* fg = pool(DrawPoolType::FOREGROUND);
    EXPECT_FALSE(fg->isStill(1000)) << "never recorded";

    const auto rect = [] { g_drawPool.addFilledRect(Rect(0, 0, 4, 4)); };
    // Static, so the lambdas can use it without capturing it. A source is a counter whose change
    // puts a recording that noted it out of date.
    static std::atomic<uint64_t> source {0};
    struct Case
    {
        const char* what;
        std::function<void()> draw;
        std::function<void()> after;
        int64_t stillAt; // -1: still at no time
        // Both are times handed to isStill, and -1 leaves the check out. With stillAt 1299 and
        // movedAt 1300 the recording holds at the first and no longer at the second.
        int64_t movedAt;
    };
    // A clock read matters here for what it notes on the recording; the value is dropped. millis,
    // micros and seconds make it valid for no later time, millisUntil(t) up to t - 1. Of 1500,
    // 1300 and 1400 the smallest holds, so 1299 is still and 1300 is not, and a plain read beside
    // a named change outweighs it.
    const std::vector<Case> cases = {
        { "nothing changed", rect, [] {}, 1000000, -1 },
        { "a time read outside the recording", rect, [] { (void)g_clock.millis(); }, 1000000, -1 },
        // The widgets read the game world only where they say so.
        { "a change of the world alone", rect, [] { DrawPool::noteSceneChange(); }, 1000000, -1 },
        { "a change of what the widgets show", rect, [] { DrawPool::noteInterfaceChange(); }, -1, 1000 },
        { "a change of the world after a widget read it", [rect] { rect(); DrawPool::noteSceneRead(); }, [] { DrawPool::noteSceneChange(); }, -1, 1000 },
        { "a change of a source read", [rect] { rect(); DrawPool::noteRead(source); }, [] { ++source; }, -1, 1000 },
        { "a change of a source not read", rect, [] { ++source; }, 1000000, -1 },
        { "a repaint request", rect, [fg] { fg->repaint(); }, -1, 1000 },
        { "a texture's pixels replaced", rect, [] { makeTexture(2, 2)->updateImage(std::make_shared<Image>(Size(2, 2))); }, -1, 1000 },
        { "the time read", [rect] { rect(); (void)g_clock.millis(); }, [] {}, -1, 1000 },
        { "the time read as seconds", [rect] { rect(); (void)g_clock.seconds(); }, [] {}, -1, 1000 },
        { "a named change", [rect] { rect(); (void)g_clock.millisUntil(1300); }, [] {}, 1299, 1300 },
        { "the earliest of two named changes", [rect] { rect(); (void)g_clock.millisUntil(1500); (void)g_clock.millisUntil(1300); (void)g_clock.millisUntil(1400); },
          [] {}, 1299, 1300 },
        { "a named change and a read", [rect] { rect(); (void)g_clock.millisUntil(1300); (void)g_clock.micros(); }, [] {}, -1, 1000 },
    };
    for (const auto& c : cases) {
        // A new recording replaces what the one before had noted, so the cases do not lean on each
        // other. The after step runs once the recording has ended, between what was read and the
        // question whether it still holds.
        record(DrawPoolType::FOREGROUND, c.draw);
        fg->takeFrame();
        c.after();
        if (c.stillAt >= 0) {
            EXPECT_TRUE(fg->isStill(c.stillAt)) << c.what;
        }
        if (c.movedAt >= 0) {
            EXPECT_FALSE(fg->isStill(c.movedAt)) << c.what;
        }
    }
    // Each pool keeps what its own last recording read.
    record(DrawPoolType::FOREGROUND, rect);
    // Reading the clock in the light pool's recording must not touch the foreground's notes,
    // though both were made on the same thread.
    record(DrawPoolType::LIGHT, [] { (void)g_clock.millis(); });
    EXPECT_TRUE(fg->isStill(1000));
    EXPECT_FALSE(pool(DrawPoolType::LIGHT)->isStill(1000));

    // The other pools draw the world: a change of it alone moves them.
    record(DrawPoolType::LIGHT, rect);
    EXPECT_TRUE(pool(DrawPoolType::LIGHT)->isStill(1000));
    DrawPool::noteSceneChange();
    EXPECT_FALSE(pool(DrawPoolType::LIGHT)->isStill(1000));
    // Outside a recording nothing is noted.
    DrawPool::noteRead(source);
    record(DrawPoolType::FOREGROUND, rect);
    // Would put the recording out of date had the noteRead made before it began been carried over
    // into it.
    ++source;
    EXPECT_TRUE(fg->isStill(1000));
}

TEST_F(DrawPoolTest, RepaintRequestForcesTheNextPublicationAndIsNotLostMidRecording)
{
    const auto frame = [] { g_drawPool.addFilledRect(Rect(0, 0, 4, 4)); };
    DrawPool* map = record(DrawPoolType::MAP, frame);
    map->takeFrame();

    // The contents equal the last publication, so the request alone brings the next one out, and
    // publishing uses it up: isRepaintRequested is false afterwards.
    map->repaint();
    record(DrawPoolType::MAP, frame);
    EXPECT_TRUE(map->hasPendingFrame()) << "an unchanged frame after a repaint request (e.g. a resize)";
    map->takeFrame();
    EXPECT_FALSE(map->isRepaintRequested());

    // A request that arrives while the pool records is kept for the next recording.
    record(DrawPoolType::MAP, [&] {
        frame();
        // Set after this recording began, so ending the recording must not clear it: what changed
        // may already have been drawn in its old form. This recording is kept out as unchanged and
        // the next, with the same contents, is published.
        map->repaint();
    });
    EXPECT_FALSE(map->hasPendingFrame());
    EXPECT_TRUE(map->isRepaintRequested());
    record(DrawPoolType::MAP, frame);
    EXPECT_TRUE(map->hasPendingFrame());

    DrawPool* fg = pool(DrawPoolType::FOREGROUND);
    record(DrawPoolType::FOREGROUND, frame);
    fg->takeFrame();
    EXPECT_FALSE(fg->canRepaint());
    // Goes around the foreground's delay, which has not run: canRepaint turns from false to true
    // with no wait.
    fg->repaint();
    EXPECT_TRUE(fg->canRepaint());
}

// A hidden pool (no map shows) holds up no recording, and its next recording shows it again even when it draws
// what the pool last showed.
TEST_F(DrawPoolTest, AHiddenPoolWaitsForNobodyAndShowsAgainAtItsNextRecording)
{
    const auto frame = [] { g_drawPool.addFilledRect(Rect(0, 0, 4, 4), Color::red); };
    for (const DrawPoolType type : {DrawPoolType::MAP, DrawPoolType::LIGHT}) {
        DrawPool* target = record(type, frame);
        // Drops the list that was recorded and not yet taken. If it stayed pending, whoever waits
        // for it to be taken would wait for as long as the pool is hidden.
        target->hide();
        EXPECT_FALSE(target->hasPendingFrame()) << int(type) << ": an untaken list of a hidden pool";

        // Records the same fill as before the hide, which would otherwise be kept out as
        // unchanged. Being hidden has to override that comparison, or the pool would stay blank.
        record(type, frame);
        EXPECT_FALSE(target->isHidden()) << int(type);
        EXPECT_TRUE(target->hasPendingFrame()) << int(type);
    }
}

TEST_F(DrawPoolTest, RepaintRequestsFromAnotherThreadWhileRecording)
{
    DrawPool* fg = pool(DrawPoolType::FOREGROUND);
    std::atomic<bool> stop {false};
    std::atomic<int> requests {0};
    // Runs beside 2000 recordings, so a request can fall at any point of one. The yield lets the
    // recording thread go on where processors are few.
    std::thread requester([&] {
        while (!stop.load()) {
            fg->repaint();
            requests.fetch_add(1);
            std::this_thread::yield();
        }
    });
    // Waits for the first request, so the recordings cannot be over before the other thread has
    // started.
    while (requests.load() == 0)
        std::this_thread::yield();
    int published = 0;
    for (int i = 0; i < 2000; ++i) {
        record(DrawPoolType::FOREGROUND, [] { g_drawPool.addFilledRect(Rect(0, 0, 4, 4)); });
        // How many recordings meet a request depends on the scheduler, so the count is checked for
        // more than 0 and no closer.
        published += fg->takeFrame() ? 1 : 0;
    }
    stop = true;
    // The thread refers to locals of this function, so it must end before the function does. With
    // it gone, the request that follows is certain to be the last one, and the next recording has
    // to publish.
    requester.join();
    EXPECT_GT(published, 0);
    // After the last request the next recording publishes.
    fg->repaint();
    record(DrawPoolType::FOREGROUND, [] { g_drawPool.addFilledRect(Rect(0, 0, 4, 4)); });
    EXPECT_TRUE(fg->takeFrame());
}

TEST_F(DrawPoolTest, OnlyOnceParametersLastOneDraw)
{
    record(DrawPoolType::LIGHT, [] {
        DrawPool* p = g_drawPool.getCurrentPool();
        // A lasting clip, set without the second argument. The one-shot clip below replaces it for
        // one draw, and the second white draw gets (0, 0, 100, 100) back.
        p->setClipRect(Rect(0, 0, 100, 100));
        p->setOpacity(0.5f, true);
        p->setClipRect(Rect(1, 1, 5, 5), true);
        p->setCompositionMode(CompositionMode::Addition, true);
        p->setBlendEquation(BlendEquation::Max, true);
        g_drawPool.addFilledRect(Rect(0, 0, 4, 4));
        g_drawPool.addFilledRect(Rect(0, 0, 4, 4));
        // Invalid draws restore them too.
        p->setOpacity(0.25f, true);
        // A line width of 0 records nothing, yet it uses up the one-shot opacity. If it did not,
        // 0.25 would leak into the next valid draw.
        g_drawPool.addBoundingRect(Rect(0, 0, 4, 4), Color::white, 0);
        EXPECT_FLOAT_EQ(p->getOpacity(), 1.f);
        // Set twice before a draw: the value before the first is restored.
        p->setOpacity(0.5f, true);
        // The value to go back to is saved at the first set. Saved again here it would be 0.5, and
        // the opacity would stay there after the draw instead of returning to 1.
        p->setOpacity(0.25f, true);
        g_drawPool.addFilledRect(Rect(0, 0, 4, 4), Color::red);
        EXPECT_FLOAT_EQ(p->getOpacity(), 1.f);
    });
    const auto objects = geometry(take(DrawPoolType::LIGHT));
    ASSERT_EQ(objects.size(), 3u);
    EXPECT_FLOAT_EQ(objects[0]->state.opacity, 0.5f);
    EXPECT_EQ(objects[0]->state.clipRect, Rect(1, 1, 5, 5));
    EXPECT_EQ(objects[0]->state.compositionMode, CompositionMode::Addition);
    EXPECT_EQ(objects[0]->state.blendEquation, BlendEquation::Max);
    EXPECT_EQ(objects[1]->state.blendEquation, BlendEquation::Add);
    EXPECT_FLOAT_EQ(objects[1]->state.opacity, 1.f);
    EXPECT_EQ(objects[1]->state.clipRect, Rect(0, 0, 100, 100));
    EXPECT_EQ(objects[1]->state.compositionMode, CompositionMode::Normal);
}

TEST_F(DrawPoolTest, InvalidGeometryRecordsNothing)
{
    const TexturePtr texture = makeTexture(8, 8);
    record(DrawPoolType::LIGHT, [&] {
        // The three triangles have two equal corners each: first and third, first and second,
        // second and third. Further down come a line width of 0, invalid target and source
        // rectangles, a missing texture and an empty coordinate buffer.
        g_drawPool.addFilledTriangle(Point(0, 0), Point(5, 5), Point(0, 0));
        g_drawPool.addFilledTriangle(Point(1, 1), Point(1, 1), Point(6, 2));
        g_drawPool.addFilledTriangle(Point(0, 3), Point(7, 7), Point(7, 7));
        g_drawPool.addBoundingRect(Rect(0, 0, 4, 4), Color::white, 0);
        g_drawPool.addFilledRect(Rect());
        g_drawPool.addTexturedRect(Rect(0, 0, 4, 4), texture, Rect());
        g_drawPool.addTexturedRect(Rect(), texture, Rect(0, 0, 4, 4));
        g_drawPool.addTexturedRect(Rect(0, 0, 4, 4), nullptr, Rect(0, 0, 4, 4));
        g_drawPool.addTexturedCoordsBuffer(texture, std::make_shared<CoordsBuffer>());
        g_drawPool.addTexturedRepeatedRect(Rect(0, 0, 4, 4), texture, Rect());
    });
    EXPECT_TRUE(geometry(take(DrawPoolType::LIGHT)).empty());
}

TEST_F(DrawPoolTest, PreDrawRecordsTheDrawThenTheBeforeRelease)
{
    // The third argument runs in the same recording right after the draw, with the pool still
    // selected, so its blue square comes behind the red one in the list.
    g_drawPool.preDraw(
        DrawPoolType::LIGHT, [] { g_drawPool.addFilledRect(Rect(0, 0, 2, 2), Color::red); },
        [] { g_drawPool.addFilledRect(Rect(5, 5, 2, 2), Color::blue); }, Rect(), Rect());
    const auto objects = geometry(take(DrawPoolType::LIGHT));
    ASSERT_EQ(objects.size(), 2u);
    EXPECT_EQ(objects[0]->state.color, Color::red);
    EXPECT_EQ(objects[1]->state.color, Color::blue);
}

TEST_F(DrawPoolTest, PrimitivesProduceTheirGeometry)
{
    const TexturePtr texture = makeTexture(8, 8);
    record(DrawPoolType::LIGHT, [&] {
        g_drawPool.addFilledTriangle(Point(0, 0), Point(5, 0), Point(0, 5), Color::red);
        g_drawPool.addBoundingRect(Rect(0, 0, 10, 10), Color::green, 1);
        g_drawPool.addTexturedRepeatedRect(Rect(0, 0, 10, 4), texture, Rect(0, 0, 4, 4));
        g_drawPool.addUpsideDownTexturedRect(Rect(0, 0, 4, 4), texture, Rect(0, 0, 4, 4), Color::blue);
    });
    const auto objects = geometry(take(DrawPoolType::LIGHT));
    ASSERT_EQ(objects.size(), 4u);
    EXPECT_EQ(objects[0]->coords->getVertexCount(), 3);
    // A frame is four quads, one for each side: 4 * 6 = 24.
    EXPECT_EQ(objects[1]->coords->getVertexCount(), 24);
    // Tiles of 4x4 across 10 columns start at 0, 4 and 8, so three quads of six vertices make 18;
    // the third has two columns left to fill.
    EXPECT_EQ(objects[2]->coords->getVertexCount(), 18);
    // Top and bottom of the vertices exchanged; the texture coordinates in the normal order.
    const auto& upsideDown = objects[3]->coords->getVertices();
    // The first vertex is (0, 4), at the bottom, and carries the texture coordinate (0, 0), the
    // top of the source; that pairing turns the image over. Turning both arrays, or neither, would
    // show it upright.
    EXPECT_EQ(std::vector<float>(upsideDown.begin(), upsideDown.end()), std::vector<float>({0, 4, 4, 4, 0, 0, 0, 0, 4, 4, 4, 0}));
    const auto& upsideDownUv = objects[3]->coords->getTextureCoords();
    EXPECT_EQ(std::vector<float>(upsideDownUv.begin(), upsideDownUv.end()), std::vector<float>({0, 0, 4, 0, 0, 4, 0, 4, 4, 0, 4, 4}));
}

TEST_F(DrawPoolTest, TransformOperations)
{
    record(DrawPoolType::LIGHT, [] {
        DrawPool* p = g_drawPool.getCurrentPool();
        p->translate(10, 0);
        EXPECT_FLOAT_EQ(p->getTransformMatrix().get(2, 0), 10.f);
        // Scaling sets the matrix anew, so a translation made before it is lost. To have both, the
        // scale must come first, as in the calls that follow.
        p->scale(2.f);
        EXPECT_FLOAT_EQ(p->getTransformMatrix().get(2, 0), 0.f) << "scale replaces the translation";
        EXPECT_FLOAT_EQ(p->getTransformMatrix().get(0, 0), 2.f);
        p->translate(3, 0);
        // Equal to the scale in force, so the matrix is left alone; a reset here would clear the 3
        // as the first call cleared the 10.
        p->scale(2.f);
        EXPECT_FLOAT_EQ(p->getTransformMatrix().get(2, 0), 3.f) << "a second equal scale does nothing";

        p->pushTransformMatrix();
        p->rotate(5.f, 5.f, 1.5707964f);
        EXPECT_NE(p->getTransformMatrix(), DEFAULT_MATRIX3);
        p->popTransformMatrix();
        EXPECT_FLOAT_EQ(p->getTransformMatrix().get(2, 0), 3.f);
    });
    // The next recording starts from the identity and scale 1.
    record(DrawPoolType::LIGHT, [] {
        DrawPool* p = g_drawPool.getCurrentPool();
        EXPECT_EQ(p->getTransformMatrix(), DEFAULT_MATRIX3);
        // Row vectors: (x, y, 1) times the matrix. A quarter turn around (5, 5) keeps the centre and takes
        // (6, 5) to (5, 6).
        p->pushTransformMatrix();
        p->rotate(5.f, 5.f, 1.5707964f);
        const Matrix3& m = p->getTransformMatrix();
        const auto apply = [&m](float x, float y) {
            return std::pair<float, float>(x * m.get(0, 0) + y * m.get(1, 0) + m.get(2, 0), x * m.get(0, 1) + y * m.get(1, 1) + m.get(2, 1));
        };
        EXPECT_NEAR(apply(5, 5).first, 5.f, 1e-4f);
        EXPECT_NEAR(apply(5, 5).second, 5.f, 1e-4f);
        EXPECT_NEAR(apply(6, 5).first, 5.f, 1e-4f);
        EXPECT_NEAR(apply(6, 5).second, 6.f, 1e-4f);
        p->popTransformMatrix();
        // Takes effect although the last recording ended at the same factor, so the remembered
        // scale is reset as well as the matrix; otherwise the call would pass for a repeat and do
        // nothing.
        p->scale(2.f);
        EXPECT_FLOAT_EQ(p->getTransformMatrix().get(0, 0), 2.f);
    });
}

// The pixels that a rectangle may cover drawn under scale(factor): those whose centres (index + 0.5) lie inside the
// scaled rectangle or on its edges. At 0.5 the rows 269 to 292 have their edges at 134.5 and 146.5, on the centres
// of rows 134 and 146; at 2 the columns 86 to 157 reach from 172 to 316, past the centre of column 315 only.
TEST(DrawPoolScaledPixels, ThePixelsWhoseCentresTheScaledRectangleReaches)
{
    struct Case
    {
        Rect rect;
        float factor;
        Rect pixels;
    };
    // Rect(Point, Point) takes both corners as covered pixels. The last two rectangles are each 72
    // columns wide: 454 to 525 scales to edges 227 and 263 and gives 36 columns, while 453 to 524
    // scales to 226.5 and 262.5, both on pixel centres, and gives 37, from 226 to 262.
    const Case cases[] = {
        { Rect(Point(3, 4), Point(9, 7)), 1.f, Rect(Point(3, 4), Point(9, 7)) },
        { Rect(Point(86, 58), Point(157, 81)), 2.f, Rect(Point(172, 116), Point(315, 163)) },
        { Rect(Point(454, 308), Point(525, 331)), 0.5f, Rect(Point(227, 154), Point(262, 165)) },
        { Rect(Point(453, 269), Point(524, 292)), 0.5f, Rect(Point(226, 134), Point(262, 146)) },
    };
    for (const Case& c : cases)
        EXPECT_EQ(DrawPool::scaledPixels(c.rect, c.factor), c.pixels) << "at " << c.factor;
    EXPECT_FALSE(DrawPool::scaledPixels(Rect(), 2.f).isValid()) << "nothing stays nothing";
}

// What can show of a pool's coordinates: its clip rectangle inside the target it is drawn into, which is shown
// whole: the window for the pools drawn onto it, the framebuffer for the foreground (at a HUD scale of 0.5 twice the
// window, at 2 half of it). Nothing is known (anything may show) while the draws are transformed or go into a
// temporary framebuffer, in the map pool, or without a size of the target.
TEST_F(DrawPoolTest, TheShownAreaIsTheClipInsideTheTargetThePoolIsDrawnInto)
{
    // Gives the pools drawn onto the window their target size. It is global, so the end of the
    // test sets it back to (-1, -1), where no size is known.
    g_graphics.resize(Size(800, 600));
    struct Case
    {
        const char* name;
        DrawPoolType type;
        Size foreground;
        std::function<void(DrawPool*)> set;
        std::optional<Rect> expected;
    };
    // The names follow the HUD scale and not the size: at 0.5 the foreground is twice the window,
    // 1600x1200, and at 2 it is half of it, 400x300.
    const Size unknown(-1, -1), half(1600, 1200), twice(400, 300);
    // An empty Rect means that nothing can show, nullopt that nothing is known; the first allows a
    // draw to be left out, the second does not. Worked through: a clip of (1100, 800, 600, 600)
    // reaches 1700 and 1400, is cut at 1600 and 1200 and leaves 500x400, beyond the window but
    // inside the foreground.
    const Case cases[] = {
        {"no clip", DrawPoolType::FOREGROUND_MAP, half, [](DrawPool*) {}, Rect(0, 0, 800, 600)},
        {"clip inside", DrawPoolType::CREATURE_INFORMATION, half, [](DrawPool* p) { p->setClipRect(Rect(100, 50, 200, 100)); },
            Rect(100, 50, 200, 100)},
        {"onto the window, clip across its edge", DrawPoolType::LIGHT, half, [](DrawPool* p) { p->setClipRect(Rect(700, 500, 200, 200)); },
            Rect(700, 500, 100, 100)},
        {"foreground at HUD 1", DrawPoolType::FOREGROUND, Size(800, 600), [](DrawPool* p) { p->setClipRect(Rect(700, 500, 200, 200)); },
            Rect(700, 500, 100, 100)},
        {"foreground at HUD 0.5", DrawPoolType::FOREGROUND, half, [](DrawPool*) {}, Rect(0, 0, 1600, 1200)},
        {"foreground at HUD 0.5, clip beyond the window", DrawPoolType::FOREGROUND, half,
            [](DrawPool* p) { p->setClipRect(Rect(1100, 800, 600, 600)); }, Rect(1100, 800, 500, 400)},
        {"foreground at HUD 2, clip across its edge", DrawPoolType::FOREGROUND, twice,
            [](DrawPool* p) { p->setClipRect(Rect(300, 200, 200, 200)); }, Rect(300, 200, 100, 100)},
        {"foreground at HUD 2, clip outside", DrawPoolType::FOREGROUND, twice, [](DrawPool* p) { p->setClipRect(Rect(500, 0, 10, 10)); },
            Rect()},
        {"foreground without a size", DrawPoolType::FOREGROUND, unknown, [](DrawPool*) {}, std::nullopt},
        {"translated", DrawPoolType::FOREGROUND, half, [](DrawPool* p) { p->translate(5, 0); }, std::nullopt},
        {"scaled", DrawPoolType::CREATURE_INFORMATION, half, [](DrawPool* p) { p->scale(2.f); }, std::nullopt},
        {"the map pool", DrawPoolType::MAP, half, [](DrawPool*) {}, std::nullopt},
    };
    for (const Case& c : cases) {
        // Fresh pools for each case, because a framebuffer size set for one would still be there
        // in the next; the case without a size depends on that.
        g_drawPool.terminate();
        g_drawPool.init(0);
        if (c.foreground != unknown) pool(DrawPoolType::FOREGROUND)->setFramebuffer(c.foreground);
        record(c.type, [&] {
            DrawPool* p = g_drawPool.getCurrentPool();
            c.set(p);
            EXPECT_EQ(p->getShownArea(), c.expected) << c.name;
        });
    }

    // A size asked for counts at once: the recordings that follow are drawn into it.
    pool(DrawPoolType::FOREGROUND)->requestFramebufferSize(Size(1000, 700));
    record(DrawPoolType::FOREGROUND, [] {
        DrawPool* p = g_drawPool.getCurrentPool();
        EXPECT_EQ(p->getShownArea(), Rect(0, 0, 1000, 700)) << "asked for";
        // Draws now go to another target whose place is given at the release, so no rectangle of
        // the pool can be named until then.
        p->bindFrameBuffer(Size(64, 64));
        EXPECT_EQ(p->getShownArea(), std::nullopt) << "in a temporary framebuffer";
        p->releaseFrameBuffer(Rect(0, 0, 64, 64));
        EXPECT_EQ(p->getShownArea(), Rect(0, 0, 1000, 700)) << "back on the pool";
    });
    g_graphics.resize(Size(-1, -1));
    record(DrawPoolType::FOREGROUND_MAP, [] { EXPECT_EQ(g_drawPool.getCurrentPool()->getShownArea(), std::nullopt); });
}

// A framebuffer pool's image is known to be transparent where a draw marked as clearing wrote transparent pixels,
// unless something drawn later (a later draw of its order list, any draw of a later list, an action that may write
// pixels) reaches into that area.
TEST_F(DrawPoolTest, AClearedAreaIsPublishedUntilALaterDrawReachesIntoIt)
{
    const Rect hole(100, 50, 200, 150);
    const auto filled = [](const Rect& rect, const Color& color = Color::red) { g_drawPool.addFilledRect(rect, color); };
    const auto clear = [&](const Rect& rect) {
        DrawPool* pool = g_drawPool.getCurrentPool();
        // markCleared speaks of the draw made just before it, which has to be an object by itself
        // and cover the whole hole. State actions stand on both sides; the one behind does not
        // count as a later draw, or no case here could give the hole. The last case leaves them
        // out, and its fill joins an earlier one and is not accepted.
        pool->addStateAction([] {});
        filled(rect, Color::alpha);
        pool->markCleared(hole);
        pool->addStateAction([] {});
    };
    struct Case
    {
        const char* name;
        std::function<void()> draw;
        Rect cleared;
    };
    // The hole covers columns 100 to 299 and rows 50 to 199. A draw at (290, 190) reaches its last
    // ten columns and rows, one at (310, 50) lies beside it. What counts as later is the drawing
    // order: a draw in the second list goes over a clearing in the first even if recorded before
    // it. The clip to (0, 0, 150, 100) leaves (100, 50, 50, 50) of the hole.
    const Case cases[] = {
        {"widgets before it and beside it",
         [&] {
             filled(Rect(0, 0, 400, 300));
             clear(hole);
             filled(Rect(310, 50, 20, 20));
         },
         hole},
        {"a later draw over it", [&] { clear(hole); filled(Rect(290, 190, 20, 20)); }, Rect()},
        {"a draw of a later order list, made before it",
         [&] {
             g_drawPool.getCurrentPool()->setDrawOrder(DrawOrder::SECOND);
             filled(Rect(150, 100, 10, 10));
             g_drawPool.getCurrentPool()->resetDrawOrder();
             clear(hole);
         },
         Rect()},
        {"a draw of an earlier order list, made after it",
         [&] {
             g_drawPool.getCurrentPool()->setDrawOrder(DrawOrder::SECOND);
             clear(hole);
             g_drawPool.getCurrentPool()->resetDrawOrder();
             filled(Rect(150, 100, 10, 10));
         },
         hole},
        {"a later action that may draw", [&] { clear(hole); g_drawPool.getCurrentPool()->addAction([] {}); }, Rect()},
        {"a later draw under a transform",
         [&] {
             clear(hole);
             g_drawPool.getCurrentPool()->translate(1000, 1000);
             filled(Rect(0, 0, 10, 10));
         },
         Rect()},
        {"a clip rectangle", [&] {
             g_drawPool.getCurrentPool()->setClipRect(Rect(0, 0, 150, 100));
             clear(hole);
         },
         Rect(100, 50, 50, 50)},
        {"a visible colour", [&] {
             // Alpha 1 of 255 is almost nothing to the eye, yet the pixels are no longer fully
             // transparent, so the area may not be left out.
             filled(hole, Color(0, 0, 0, 1));
             g_drawPool.getCurrentPool()->markCleared(hole);
         },
         Rect()},
        {"another rectangle than the area", [&] { clear(Rect(100, 50, 200, 149)); }, Rect()},
        {"a draw joined to an earlier one", [&] {
             filled(Rect(0, 0, 10, 10), Color::alpha);
             filled(hole, Color::alpha);
             g_drawPool.getCurrentPool()->markCleared(hole);
         },
         Rect()},
    };

    DrawPool* foreground = pool(DrawPoolType::FOREGROUND);
    for (const Case& c : cases) {
        // Makes the next recording public whatever the last one held, so the takeFrame below has a
        // list to take.
        foreground->repaint();
        record(DrawPoolType::FOREGROUND, c.draw);
        // Asked before the take, the area belongs to the list that is waiting; getClearedArea
        // after it belongs to the list now drawn. The two must change over together, or the image
        // could be left out where the list on screen does draw.
        EXPECT_EQ(foreground->getPublishedClearedArea(), c.cleared) << c.name;
        ASSERT_TRUE(foreground->takeFrame()) << c.name;
        EXPECT_EQ(foreground->getClearedArea(), c.cleared) << c.name << ": with the list drawn";
    }

    // Only a framebuffer pool has an image to leave out.
    record(DrawPoolType::FOREGROUND_MAP, [&] { clear(hole); });
    EXPECT_FALSE(pool(DrawPoolType::FOREGROUND_MAP)->getPublishedClearedArea().isValid());
}

TEST_F(DrawPoolTest, ActionsAndTemporaryFramebuffers)
{
    record(DrawPoolType::MAP, [] {
        DrawPool* p = g_drawPool.getCurrentPool();
        p->addAction([] {});
        // Looked at inside the recording, while its objects are still in their order lists. No
        // order was set, so the third list is the map pool's own choice for actions.
        EXPECT_EQ(p->getObjects(DrawOrder::THIRD).size(), 1u) << "map actions go to the third list";
    });

    uint64_t outsideHash = 0;
    uint64_t insideHash = 0;
    record(DrawPoolType::LIGHT, [&] {
        DrawPool* p = g_drawPool.getCurrentPool();
        p->setOpacity(0.5f);
        g_drawPool.addFilledRect(Rect(0, 0, 4, 4));
        // The inner draw below repeats this one with the same opacity and rectangle. Different
        // hashes keep the two from passing for one state, as they go to different targets.
        outsideHash = p->getObjects(DrawOrder::FIRST).back().state.hash;

        p->bindFrameBuffer(Size(16, 16), Color::red);
        EXPECT_FLOAT_EQ(p->getOpacity(), 1.f) << "a fresh state inside";
        p->setOpacity(0.5f);
        g_drawPool.addFilledRect(Rect(0, 0, 4, 4));
        insideHash = p->getObjects(DrawOrder::FIRST).back().state.hash;
        p->releaseFrameBuffer(Rect(0, 0, 16, 16));

        EXPECT_FLOAT_EQ(p->getOpacity(), 0.5f) << "the outer state is back";
        EXPECT_EQ(p->getCurrentState().color, Color::red) << "the colour that tints the framebuffer";
    });
    EXPECT_NE(outsideHash, insideHash);
    const auto& list = take(DrawPoolType::LIGHT);
    // Outer fill, bind, inner fill and release, in this order; the bind and the release are
    // recorded as actions.
    ASSERT_EQ(list.size(), 4u);
    EXPECT_TRUE(list[1].action);
    EXPECT_TRUE(list[2].coords);
    EXPECT_TRUE(list[3].action);
}

// A temporary framebuffer bound and never released draws nothing: the draws before it are published, the image
// placement too, and the next recordings start from the pool's own state, however many were left open. A release
// without its bind does nothing.
TEST_F(DrawPoolTest, AFramebufferBoundAndNeverReleasedLeavesThePoolAsBefore)
{
    for (const DrawPoolType type : {DrawPoolType::LIGHT, DrawPoolType::MAP}) {
        SCOPED_TRACE(int(type));
        // Goes past STATE_COUNT, so that an outer state left behind by each open bind would use up
        // the room for states before the loop ends.
        for (int i = 0; i < int(DrawPool::STATE_COUNT) + 2; ++i) {
            record(type, [i] {
                DrawPool* p = g_drawPool.getCurrentPool();
                EXPECT_FLOAT_EQ(p->getOpacity(), 1.f);
                if (i == 0) p->releaseFrameBuffer(Rect(0, 0, 4, 4));
                // The green part changes with i so that no recording equals the one before; an
                // equal one would not be published, and the checks would look at the old list.
                g_drawPool.addFilledRect(Rect(0, 0, 4, 4), Color(255, uint8_t(i), 0));
                p->setOpacity(0.5f);
                p->bindFrameBuffer(Size(8, 8));
                g_drawPool.addFilledRect(Rect(0, 0, 8, 8), Color::green);
            });
            std::vector<const DrawPool::DrawObject*> draws;
            bool placed = false;
            // The map pool adds an object that places its image, set aside here so that both pools
            // can be held to one draw. The green fill in the open framebuffer must be gone.
            for (const DrawPool::DrawObject& object : take(type)) {
                placed |= object.placesImage;
                if (!object.placesImage) draws.push_back(&object);
            }
            ASSERT_EQ(draws.size(), 1u) << "recording " << i;
            EXPECT_TRUE(draws[0]->coords);
            EXPECT_EQ(draws[0]->state.color, Color(255, uint8_t(i), 0));
            EXPECT_EQ(placed, type == DrawPoolType::MAP);
        }
    }
}

TEST_F(DrawPoolTest, AtlasRegionsBatchDifferentTexturesIntoOne)
{
    DrawPool* fm = pool(DrawPoolType::FOREGROUND_MAP);
    const TextureAtlasPtr& atlas = fm->getAtlas();
    ASSERT_TRUE(atlas);

    // Stands for the atlas texture that both regions point to; one texture behind both is what
    // lets their draws share a state.
    Texture layerTexture;
    const TexturePtr a = makeTexture(16, 16);
    const TexturePtr b = makeTexture(16, 16);
    AtlasRegion* regionA = atlas->place(101, 0, a->getSize(), false);
    AtlasRegion* regionB = atlas->place(102, 0, b->getSize(), false);
    ASSERT_TRUE(regionA && regionB);
    // Links each texture to its region by hand, under the type of the atlas the pool uses. The
    // regions are not ready yet, and until they are the textures are drawn by themselves.
    for (auto [texture, region] : {std::pair {a, regionA}, std::pair {b, regionB}}) {
        region->atlasTexture = &layerTexture;
        texture->setAtlasRegion(atlas->getType(), region);
    }

    // Not ready yet: each texture is its own batch.
    record(DrawPoolType::FOREGROUND_MAP, [&] {
        g_drawPool.addTexturedRect(Rect(0, 0, 16, 16), a, Rect(0, 0, 16, 16));
        g_drawPool.addTexturedRect(Rect(16, 0, 16, 16), b, Rect(0, 0, 16, 16));
    });
    EXPECT_EQ(geometry(take(DrawPoolType::FOREGROUND_MAP)).size(), 2u);

    regionA->ready = true;
    regionB->ready = true;
    fm->getRefreshTimer().restart(10);
    record(DrawPoolType::FOREGROUND_MAP, [&] {
        EXPECT_EQ(a->getAtlasRegion(), regionA);
        g_drawPool.addTexturedRect(Rect(0, 0, 16, 16), a, Rect(0, 0, 16, 16));
        g_drawPool.addTexturedRect(Rect(16, 0, 16, 16), b, Rect(2, 3, 4, 4));
    });
    const auto objects = geometry(take(DrawPoolType::FOREGROUND_MAP));
    ASSERT_EQ(objects.size(), 1u);
    EXPECT_FALSE(objects[0]->state.texture) << "drawn by the atlas texture's id";
    const auto& uv = objects[0]->coords->getTextureCoords();
    ASSERT_EQ(uv.size(), 24u);
    // Coordinates now point into the atlas: region corner plus source corner. A quad has six
    // pairs, so index 12 is the first x of the second draw, whose source starts at (2, 3).
    EXPECT_EQ(uv[0], float(regionA->x));
    EXPECT_EQ(uv[12], float(regionB->x + 2));
    EXPECT_EQ(uv[13], float(regionB->y + 3));
    // rfind with position 0 looks for the text at the start alone, so what follows it in the line
    // is left free.
    EXPECT_EQ(g_drawPool.getAtlasStats().rfind("map=disabled | fg=size=2048x2048 cached=2", 0), 0u) << g_drawPool.getAtlasStats();
}

TEST_F(DrawPoolTest, AtlasSidesComeFromTheConfiguration)
{
    // The sizes are taken up when the manager starts, so the running one has to end first and
    // start again after the change of configuration.
    g_drawPool.terminate();
    g_configs.applyPublicConfig("[graphics]\nmapAtlasSize=512\nforegroundAtlasSize=-1\n", "config.ini");
    g_drawPool.init(64);
    EXPECT_EQ(g_drawPool.getSpriteSize(), 64);
    EXPECT_EQ(g_drawPool.getAtlasStats().rfind("map=size=512x512", 0), 0u) << g_drawPool.getAtlasStats();
    EXPECT_NE(g_drawPool.getAtlasStats().find("| fg=disabled"), std::string::npos) << g_drawPool.getAtlasStats();
    EXPECT_FALSE(pool(DrawPoolType::LIGHT)->getAtlas());

    // The map atlas has nearest layers only; the foreground atlas, shared by three pools, both kinds; the light
    // pool none.
    g_drawPool.terminate();
    g_configs.applyPublicConfig("[graphics]\nmapAtlasSize=512\nforegroundAtlasSize=1024\n", "config.ini");
    g_drawPool.init(0);
    EXPECT_EQ(g_drawPool.getSpriteSize(), 64) << "0 keeps the sprite size";
    const TextureAtlasPtr& map = pool(DrawPoolType::MAP)->getAtlas();
    const TextureAtlasPtr& foreground = pool(DrawPoolType::FOREGROUND)->getAtlas();
    ASSERT_TRUE(map && foreground);
    EXPECT_EQ(map->getLayerCount(TextureAtlas::Linear), 0u);
    EXPECT_EQ(foreground->getLayerCount(TextureAtlas::Linear), 1u);
    EXPECT_EQ(foreground->getSize(), 1024);
    // The pools hold the same atlas object and not equal copies, so a texture placed through one
    // of them is there for the others.
    EXPECT_EQ(pool(DrawPoolType::CREATURE_INFORMATION)->getAtlas(), foreground);
    EXPECT_EQ(pool(DrawPoolType::FOREGROUND_MAP)->getAtlas(), foreground);
    EXPECT_FALSE(pool(DrawPoolType::LIGHT)->getAtlas());
    // The configuration is global and outlives the test. These sides, no map atlas and 2048 for
    // the foreground, are the ones the batching test above expects in its stats.
    g_configs.applyPublicConfig("[graphics]\nmapAtlasSize=0\nforegroundAtlasSize=2048\n", "config.ini");
}

TEST_F(DrawPoolTest, SelectionIsPerThread)
{
    EXPECT_EQ(g_drawPool.getCurrentType(), DrawPoolType::LAST);
    EXPECT_FALSE(g_drawPool.isValid());

    // Two flags make the recordings overlap for certain: the worker stops inside its foreground
    // recording until the main thread has finished a whole one of the light pool. With a selection
    // shared by threads, draws would land in the wrong pool.
    std::atomic<bool> workerInside {false};
    std::atomic<bool> mainDone {false};
    DrawPoolType seenByWorker = DrawPoolType::MAP;
    std::thread worker([&] {
        // Read before the worker's own preDraw: LAST means that nothing is selected on a new
        // thread. The variable starts as MAP, so an assignment that did not happen would show.
        seenByWorker = g_drawPool.getCurrentType();
        g_drawPool.preDraw(
            DrawPoolType::FOREGROUND,
            [&] {
                workerInside = true;
                while (!mainDone.load())
                    std::this_thread::yield();
                // 100 squares side by side in one colour join into one object: 100 * 6 = 600
                // vertices.
                for (int i = 0; i < 100; ++i)
                    g_drawPool.addFilledRect(Rect(i, 0, 1, 1), Color::green);
            },
            nullptr, Rect(), Rect());
    });
    while (!workerInside.load())
        std::this_thread::yield();
    record(DrawPoolType::LIGHT, [] {
        EXPECT_EQ(g_drawPool.getCurrentType(), DrawPoolType::LIGHT);
        EXPECT_TRUE(g_drawPool.isPreDrawing());
        g_drawPool.addFilledRect(Rect(0, 0, 1, 1), Color::red);
    });
    mainDone = true;
    worker.join();

    EXPECT_EQ(seenByWorker, DrawPoolType::LAST);
    EXPECT_EQ(g_drawPool.getCurrentType(), DrawPoolType::LAST);
    const auto light = geometry(take(DrawPoolType::LIGHT));
    ASSERT_EQ(light.size(), 1u);
    EXPECT_EQ(light[0]->state.color, Color::red);
    const auto fg = geometry(take(DrawPoolType::FOREGROUND));
    ASSERT_EQ(fg.size(), 1u);
    EXPECT_EQ(fg[0]->coords->getVertexCount(), 600);
}

TEST_F(DrawPoolTest, NonFramebufferPoolsReplaceUntakenListsAndRecycleBuffers)
{
    DrawPool* light = pool(DrawPoolType::LIGHT);
    const auto frame = [](Color color) {
        return [color] {
            g_drawPool.addFilledRect(Rect(0, 0, 1, 1), color);
            g_drawPool.addFilledRect(Rect(0, 0, 1, 1), Color::white);
        };
    };
    // Not taken before the green list is recorded, which replaces it instead of waiting behind it.
    record(DrawPoolType::LIGHT, frame(Color::red));
    record(DrawPoolType::LIGHT, frame(Color::green));
    ASSERT_TRUE(light->takeFrame());
    EXPECT_EQ(geometry(light->getDrawingObjects())[0]->state.color, Color::green) << "the newer list wins";
    EXPECT_FALSE(light->takeFrame()) << "nothing new: the last list is drawn again";
    EXPECT_EQ(light->getDrawingObjects().size(), 2u);

    // Steady frames reuse the same buffers (the colours alternate: an unchanged list is not published).
    for (int i = 0; i < 3; ++i) {
        // Records blue, red, blue, so the pool has made the buffers it needs before they are
        // counted. The next loop begins with red at i = 1, which again differs from the last list.
        record(DrawPoolType::LIGHT, frame(i % 2 ? Color::red : Color::blue));
        ASSERT_TRUE(light->takeFrame());
    }
    const size_t freeBuffers = light->getFreeBufferCount();
    std::set<const CoordsBuffer*> seen;
    for (int i = 1; i < 5; ++i) {
        record(DrawPoolType::LIGHT, frame(i % 2 ? Color::red : Color::blue));
        ASSERT_TRUE(light->takeFrame());
        for (const auto* object : geometry(light->getDrawingObjects()))
            seen.insert(object->coords.get());
    }
    EXPECT_EQ(light->getFreeBufferCount(), freeBuffers);
    // A list has two objects and so two buffers. Six allow for three lists in turn, while four
    // recordings that each made new ones would give eight.
    EXPECT_LE(seen.size(), 6u);
}

TEST_F(DrawPoolTest, PoolsWithoutFramebufferPublishOnlyAChangedList)
{
    const TexturePtr texture = makeTexture(16, 16);
    struct Frame
    {
        const char* change;
        Rect filled;
        Rect source;
        Rect clip;
        bool swapped;
    };
    const Frame base {"none", Rect(0, 0, 8, 8), Rect(0, 0, 4, 4), Rect(0, 0, 30, 30), false};
    const auto draw = [&](const Frame& frame) {
        // Refers to the frame it is given, so that one must outlive the returned function; base
        // and changes live to the end of the test.
        return [&] {
            const auto filled = [&] { g_drawPool.addFilledRect(frame.filled, Color::red); };
            const auto textured = [&] {
                // One-shot, so the filled rectangle is without a clip in either order, and
                // swapping changes nothing but the sequence.
                g_drawPool.getCurrentPool()->setClipRect(frame.clip, true);
                g_drawPool.addTexturedRect(Rect(10, 0, 4, 4), texture, frame.source);
            };
            if (frame.swapped) {
                textured();
                filled();
            } else {
                filled();
                textured();
            }
        };
    };
    // Each differs from the base where the state and rectangle hashes do not look.
    const Frame changes[] = {
        {"a wider rectangle", Rect(0, 0, 9, 8), base.source, base.clip, false},
        {"other texture coordinates", base.filled, Rect(0, 0, 4, 5), base.clip, false},
        {"a clip of another size", base.filled, base.source, Rect(0, 0, 20, 20), false},
        {"another order", base.filled, base.source, base.clip, true},
    };

    for (const DrawPoolType type : {DrawPoolType::FOREGROUND_MAP, DrawPoolType::LIGHT}) {
        DrawPool* target = pool(type);
        record(type, draw(base));
        ASSERT_TRUE(target->takeFrame());
        const size_t drawn = target->getDrawingObjects().size();
        record(type, draw(base));
        EXPECT_FALSE(target->hasPendingFrame()) << "an unchanged list is published again";
        EXPECT_EQ(target->getDrawingObjects().size(), drawn) << "the last list is drawn on";

        // Base, change, base: both steps differ from the list before and must publish. In the
        // swapped case the two draws do not touch, so the pixels are the same, yet the list counts
        // as changed because its order does.
        for (const Frame& change : changes) {
            record(type, draw(change));
            EXPECT_TRUE(target->takeFrame()) << change.change;
            record(type, draw(base));
            EXPECT_TRUE(target->takeFrame()) << "back from " << change.change;
        }

        target->repaint();
        record(type, draw(base));
        EXPECT_TRUE(target->takeFrame()) << "a repaint request publishes an unchanged list";
    }

    // A long batch of one state: a change of one draw is seen wherever it is, at the start, in the middle or at
    // the end, whatever kind of draw adds the values. The draw numbered `changed` is a pixel taller; -1 changes none.
    struct Batch
    {
        const char* name;
        std::function<void(int i, int taller)> draw;
    };
    const Batch batches[] = {
        {"filled rectangles", [](int i, int taller) { g_drawPool.addFilledRect(Rect(i * 10, 0, 8, 8 + taller), Color::red); }},
        {"texture coordinates",
         [&](int i, int taller) { g_drawPool.addTexturedRect(Rect(i * 10, 0, 8, 8), texture, Rect(0, 0, 4, 4 + taller)); }},
        {"frames", [](int i, int taller) { g_drawPool.addBoundingRect(Rect(i * 10, 0, 8, 8 + taller), Color::red, 2); }},
        // The draws after the first go to a later order list of the same state, joined to the first at release.
        {"a later order list",
         [](int i, int taller) {
             g_drawPool.getCurrentPool()->setDrawOrder(i == 0 ? DrawOrder::FIRST : DrawOrder::SECOND);
             g_drawPool.addFilledRect(Rect(i * 10, 0, 8, 8 + taller), Color::red);
             g_drawPool.getCurrentPool()->resetDrawOrder();
         }},
    };
    DrawPool* target = pool(DrawPoolType::LIGHT);
    for (const Batch& batch : batches) {
        // Draws 0 to 20 sit ten columns apart and do not overlap. The argument picks the first,
        // the middle or the last to change; no draw has number -1.
        const auto row = [&](int changed) {
            return [&batch, changed] {
                for (int i = 0; i < 21; ++i)
                    batch.draw(i, i == changed ? 1 : 0);
            };
        };
        for (const int changed : {0, 10, 20}) {
            // Makes the plain row the last published list, whatever the round before left; the
            // repeat must then be kept out and the changed row let through.
            record(DrawPoolType::LIGHT, row(-1));
            target->takeFrame();
            record(DrawPoolType::LIGHT, row(-1));
            EXPECT_FALSE(target->takeFrame()) << batch.name << ": the same batch again";
            record(DrawPoolType::LIGHT, row(changed));
            EXPECT_TRUE(target->takeFrame()) << batch.name << ", draw " << changed;
        }
        // The changed draw is thus inside one object of 21 draws, where the number of objects
        // cannot give it away.
        EXPECT_EQ(target->getDrawingObjects().size(), 1u) << batch.name << ": one object";
    }

    // A draw anywhere in the integer range keeps what the batch held before it: a changed first draw is seen
    // whatever the second one's corners are.
    Rect far;
    // setCoords takes the corners themselves: right and bottom are left and top plus 7, so the
    // rectangle is 8x8. It lies nearly two million left of zero and close to the upper end of int,
    // where a packed pair of coordinates has its high bits in use.
    far.setCoords(int(0xffe1b2a7u) - 7, 0x7fd3a5c9 - 7, int(0xffe1b2a7u), 0x7fd3a5c9);
    const auto beforeFar = [&far](int x) {
        return [&far, x] {
            g_drawPool.addFilledRect(Rect(x, 0, 8, 8), Color::red);
            g_drawPool.addFilledRect(far, Color::red);
        };
    };
    record(DrawPoolType::LIGHT, beforeFar(0));
    target->takeFrame();
    ASSERT_EQ(target->getDrawingObjects().size(), 1u);
    record(DrawPoolType::LIGHT, beforeFar(1));
    EXPECT_TRUE(target->takeFrame()) << "a moved draw before one at " << far.right() << "," << far.bottom();

    // A draw whose corner packs to the fingerprint the batch had reached does not wipe the draws before it, in
    // any pool without framebuffer: of two recordings that differ in their first draw, the second is published.
    for (const DrawPoolType type : {DrawPoolType::LIGHT, DrawPoolType::CREATURE_INFORMATION, DrawPoolType::FOREGROUND_MAP}) {
        const auto first = [](int x) { g_drawPool.addFilledRect(Rect(x, 0, 8, 8), Color::red); };
        // The corner made of the fingerprint of a batch holding only the first draw; one far corner for all.
        const auto cornerAfter = [&](int x) {
            // Records the first draw by itself to learn the fingerprint the batch has before the
            // second draw comes. It has to run before the recordings that are compared, as it
            // publishes to the same pool.
            record(type, [&] { first(x); });
            const auto& objects = take(type);
            // EXPECT and not ASSERT, since ASSERT returns without a value and this lambda returns
            // a Rect. A failure therefore goes on, hence the guard against front() on an empty
            // list.
            EXPECT_EQ(objects.size(), 1u);
            const uint64_t chain = objects.empty() ? 0 : objects.front().coords->getFingerprint();
            Rect at;
            // The lower 32 bits of the fingerprint become left and the upper ones top. Right and
            // bottom lie near the greatest int, which leaves the rectangle valid for almost
            // whatever corner comes out.
            at.setCoords(int32_t(uint32_t(chain)), int32_t(uint32_t(chain >> 32)), INT32_MAX - 1, INT32_MAX - 1);
            EXPECT_TRUE(at.isValid());
            return at;
        };
        const Rect corners[] = {cornerAfter(0), cornerAfter(1)};
        // x is both the column of the first draw and the index of its corner. If a packed corner
        // equal to the chain cancelled it, both recordings would end at one fingerprint, the moved
        // first draw would be lost, and the second recording would be kept out.
        const auto firstThenCorner = [&](int x) {
            return [&, x] {
                first(x);
                g_drawPool.addFilledRect(corners[x], Color::red);
            };
        };
        record(type, firstThenCorner(0));
        ASSERT_TRUE(pool(type)->takeFrame());
        record(type, firstThenCorner(1));
        EXPECT_TRUE(pool(type)->takeFrame()) << "pool " << int(type) << ": a moved first draw before a corner at "
                                             << corners[1].left() << "," << corners[1].top();
    }

    // What a callback draws is unknown: a list holding one is always published.
    const auto withAction = [] {
        // The second recording equals the first in all that can be compared, and is still
        // published. A framebuffer pool differs: there an unchanged recording is kept out for as
        // long as the action stays.
        g_drawPool.addFilledRect(Rect(0, 0, 8, 8), Color::red);
        g_drawPool.getCurrentPool()->addAction([] {});
    };
    DrawPool* light = record(DrawPoolType::LIGHT, withAction);
    ASSERT_TRUE(light->takeFrame());
    record(DrawPoolType::LIGHT, withAction);
    EXPECT_TRUE(light->takeFrame());
}

} // namespace
