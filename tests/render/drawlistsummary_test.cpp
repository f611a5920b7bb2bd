// Where two drawing lists of a pool draw differently, and what of a list a redraw of an area must draw again,
// from lists recorded on the CPU (no GL context: the pools have no framebuffer objects, nothing is drawn).
#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "render/drawlistsummary.h"
#include "render/drawpoolmanager.h"

namespace {

// The global pool manager starts before each test and ends after it, so what one test published
// does not count as the last list in the next. The helpers record into the light pool and hand
// back summaries of its lists, which the tests compare with nothing drawn.
class DrawListSummaryTest : public ::testing::Test
{
protected:
    void SetUp() override { g_drawPool.init(0); }
    void TearDown() override { g_drawPool.terminate(); }

    // The list one recording of the light pool publishes.
    static DrawListSummary summary(const std::function<void(DrawPool*)>& draw)
    {
        // takeFrame has to come before getDrawingObjects, which otherwise still gives the list
        // taken earlier. Its result does not matter here: when a recording equals the last
        // published one nothing new is pending, and the list taken before, with the same contents,
        // is summarized again.
        g_drawPool.preDraw(DrawPoolType::LIGHT, [&] { draw(g_drawPool.getCurrentPool()); }, nullptr, Rect(), Rect());
        DrawPool* pool = g_drawPool.get(DrawPoolType::LIGHT);
        pool->takeFrame();
        return DrawListSummary(pool->getDrawingObjects());
    }

    // A red square at (0, 0), then what varies, then a green square at (40, 40).
    static std::function<void(DrawPool*)> scene(const std::function<void(DrawPool*)>& middle)
    {
        // Captured by value, since the returned function runs after scene has ended. The two
        // squares stay put around the middle, so a damaged area that reaches one of them is larger
        // than the change calls for.
        return [middle](DrawPool* pool) {
            g_drawPool.addFilledRect(Rect(0, 0, 8, 8), Color::red);
            middle(pool);
            g_drawPool.addFilledRect(Rect(40, 40, 8, 8), Color::green);
        };
    }

    static void framebuffer(DrawPool* pool, const Color& inside, const Rect& dest)
    {
        // Records three objects in order: the bind, the fill and the release. The fill is in the
        // framebuffer's own coordinates from (0, 0); dest alone says where its image shows in the
        // pool.
        pool->bindFrameBuffer(Size(8, 8));
        g_drawPool.addFilledRect(Rect(0, 0, 8, 8), inside);
        pool->releaseFrameBuffer(dest);
    }
};

TEST_F(DrawListSummaryTest, TwoListsDifferWhereTheirObjectsDiffer)
{
    const auto nothing = [](DrawPool*) {};
    const auto blue = [](const Rect& rect) { return [rect](DrawPool*) { g_drawPool.addFilledRect(rect, Color::blue); }; };
    const auto clipped = [](const Rect& clip) {
        return [clip](DrawPool* pool) {
            // The second argument limits the clip to the next draw, the blue one. If it stayed, a
            // clip of (20, 20, 4, 4) would also cut away the green square at (40, 40).
            pool->setClipRect(clip, true);
            g_drawPool.addFilledRect(Rect(20, 20, 8, 8), Color::blue);
        };
    };
    const auto turned = [](float angle) {
        return [angle](DrawPool* pool) {
            pool->pushTransformMatrix();
            pool->rotate(20.f, 20.f, angle);
            g_drawPool.addFilledRect(Rect(20, 20, 8, 8), Color::blue);
            pool->popTransformMatrix();
        };
    };
    const auto placedFramebuffer = [](const Color& inside, const Point& at) {
        return [inside, at](DrawPool* pool) { framebuffer(pool, inside, Rect(at, Size(8, 8))); };
    };
    const auto movedFramebuffer = [](const Color& inside) {
        return [inside](DrawPool* pool) {
            pool->pushTransformMatrix();
            pool->translate(10.f, 0.f);
            framebuffer(pool, inside, Rect(20, 20, 8, 8));
            pool->popTransformMatrix();
        };
    };
    const auto action = [](uint64_t hash) { return [hash](DrawPool* pool) { pool->addAction([] {}, hash); }; };

    struct Case
    {
        const char* name;
        std::function<void(DrawPool*)> drawn, next;
        bool bounded;
        std::optional<Rect> area; // none: nowhere; else a rectangle the area covers and keeps close to
    };
    // A moved square counts at both places: columns 20 to 27 and 24 to 31 make an area 12 wide. A
    // framebuffer drawn back at column 20 and then at 30 gives columns 20 to 37, so 18.
    const Case cases[] = {
        {"the same list", blue(Rect(20, 20, 8, 8)), blue(Rect(20, 20, 8, 8)), true, std::nullopt},
        {"a square moves: where it was and where it is", blue(Rect(20, 20, 8, 8)), blue(Rect(24, 20, 8, 8)), true, Rect(20, 20, 12, 8)},
        {"a square comes", nothing, blue(Rect(20, 20, 8, 8)), true, Rect(20, 20, 8, 8)},
        {"its clip grows from its corner", clipped(Rect(20, 20, 4, 4)), clipped(Rect(20, 20, 8, 8)), true, Rect(20, 20, 8, 8)},
        {"a turned square turns further: anywhere", turned(0.1f), turned(0.2f), false, std::nullopt},
        {"a temporary framebuffer's content changes: where it is drawn back", placedFramebuffer(Color::red, Point(20, 20)),
            placedFramebuffer(Color::blue, Point(20, 20)), true, Rect(20, 20, 8, 8)},
        {"it is drawn back elsewhere: both places", placedFramebuffer(Color::red, Point(20, 20)), placedFramebuffer(Color::red, Point(30, 20)),
            true, Rect(20, 20, 18, 8)},
        {"one drawn back under a transform changes: anywhere", movedFramebuffer(Color::red), movedFramebuffer(Color::blue), false,
            std::nullopt},
        {"the same one drawn back under a transform", movedFramebuffer(Color::red), movedFramebuffer(Color::red), true, std::nullopt},
        {"an action of unknown hash may draw anything", action(0), action(0), false, std::nullopt},
        {"an action of known hash draws what it drew", action(7), action(7), true, std::nullopt},
        {"a state action changes: nothing is drawn differently",
            [](DrawPool* pool) { pool->addStateAction([] {}, 1); }, [](DrawPool* pool) { pool->addStateAction([] {}, 2); }, true,
            std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const DrawListSummary drawn = summary(scene(c.drawn));
        const DrawListSummary next = summary(scene(c.next));
        Rect area;
        // A wrong answer ends the test here, as the area means something only when damagedArea
        // says the difference is bounded.
        ASSERT_EQ(drawn.damagedArea(next, area), c.bounded);
        if (!c.bounded) continue;
        if (!c.area) {
            EXPECT_FALSE(area.isValid());
            continue;
        }
        EXPECT_TRUE(area.contains(*c.area)) << area.left() << "," << area.top() << " " << area.width() << "x" << area.height();
        Rect near = *c.area;
        // Leaves two pixels of slack. Even the widest expectation, columns 20 to 37, then stops
        // short of the green square's column 40.
        near.expand(2);
        EXPECT_TRUE(near.contains(area)) << "the squares around it are left out";
    }
}

// A partial redraw draws again the objects that reach the area. All of a temporary framebuffer's objects go with
// where it is drawn back; drawn back under a transform, that is anywhere.
TEST_F(DrawListSummaryTest, ObjectsReachTheAreaWhereTheyShow)
{
    const DrawListSummary list = summary([](DrawPool* pool) {
        g_drawPool.addFilledRect(Rect(0, 0, 8, 8), Color::red); // 0
        framebuffer(pool, Color::blue, Rect(20, 0, 8, 8)); // 1 bind, 2 fill, 3 release
        pool->pushTransformMatrix();
        pool->translate(0.f, 30.f);
        framebuffer(pool, Color::green, Rect(20, 0, 8, 8)); // 4 bind, 5 fill, 6 release: shown at (20, 30)
        g_drawPool.addFilledRect(Rect(0, 0, 8, 8), Color::green); // 7, transformed
        pool->popTransformMatrix();
    });
    ASSERT_EQ(list.size(), 8u);
    struct Case
    {
        Rect area;
        std::vector<bool> reached;
    };
    // The first area lies on object 0 and the second on the framebuffer shown at (20, 0), whose
    // bind and fill go with its release. The third touches no object placed without a transform.
    // Objects 4 to 7 are reached in all three, though their squares lie elsewhere.
    const Case cases[] = {
        {Rect(2, 2, 2, 2), {true, false, false, false, true, true, true, true}},
        {Rect(22, 2, 2, 2), {false, true, true, true, true, true, true, true}},
        {Rect(50, 40, 2, 2), {false, false, false, false, true, true, true, true}},
    };
    for (const Case& c : cases) {
        for (size_t i = 0; i < list.size(); ++i)
            EXPECT_EQ(list.reaches(i, c.area), c.reached[i]) << "object " << i << " in " << c.area.left() << "," << c.area.top();
    }
    // A fill inside a framebuffer names the index of the release that shows it; one drawn straight
    // into the pool has NONE.
    EXPECT_EQ(list[2].shownBy, 3u);
    EXPECT_EQ(list[5].shownBy, 6u);
    EXPECT_EQ(list[0].shownBy, DrawListSummary::NONE);
}

TEST(BandsAroundTest, AreaLessAHoleIsFourBands)
{
    // The bands split 200 pixels less a hole of 12 without overlap: 20x2 above, 20x5 below, 5x3
    // left and 11x3 right make 40 + 100 + 15 + 33 = 188. The side bands take just the hole's rows,
    // so the corners are not covered twice.
    const Rect area(0, 0, 20, 10);
    const auto bands = bandsAround(area, Rect(5, 2, 4, 3));
    EXPECT_EQ(bands[0], Rect(0, 0, 20, 2));
    EXPECT_EQ(bands[1], Rect(0, 5, 20, 5));
    EXPECT_EQ(bands[2], Rect(0, 2, 5, 3));
    EXPECT_EQ(bands[3], Rect(9, 2, 11, 3));
    const auto outside = bandsAround(area, Rect(30, 30, 2, 2));
    EXPECT_EQ(outside[0], area) << "a hole outside leaves the whole area";
    EXPECT_FALSE(outside[1].isValid());
}

} // namespace
