/*
 * Drives the garbage collector through a fake clock and a fake set of thing types, so periods of
 * seconds and minutes pass without waiting. The fixture installs both sources before a test and
 * removes them afterwards; pollAt moves the clock, polls once and hands back the visits that poll
 * caused. The Lua test uses the same clock but counts finalizers in a real Lua state.
 */
#include <gtest/gtest.h>

#include <vector>

#include "app/garbagecollection.h"
#include "script/luainterface.h"

namespace {

int64_t g_now = 0;
int64_t fakeMillis()
{
    return g_now;
}

// One call of the visit callback; the defaulted equality lets whole lists of visits be compared.
struct Visit
{
    uint8_t category;
    size_t index;
    bool operator==(const Visit&) const = default;
};

} // namespace

class GarbageCollectionTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Reset before the source is installed, so the clock never shows the time an earlier test
        // left.
        g_now = 0;
        GarbageCollection::setMillisSource(fakeMillis);
        GarbageCollection::setThingTypeSource({
            [this](uint8_t category) { return m_counts[category]; },
            [this](uint8_t category, size_t index, int64_t idleMillis) {
                EXPECT_EQ(idleMillis, 60000);
                m_visits.push_back({category, index});
            },
        });
    }
    void TearDown() override
    {
        // The callbacks hold a pointer to this fixture, which is destroyed after the test; a later
        // poll through them would reach a dead object.
        GarbageCollection::setThingTypeSource({});
        GarbageCollection::setMillisSource(nullptr);
    }

    // Advances the fake clock and polls; the visits of that poll.
    std::vector<Visit> pollAt(int64_t now)
    {
        g_now = now;
        m_visits.clear();
        GarbageCollection::poll();
        return m_visits;
    }

    // Type counts by category: 1200 needs several passes, 0 is an empty category, 3 and 2 fit into
    // one pass each.
    std::vector<size_t> m_counts {1200, 0, 3, 2};
    std::vector<Visit> m_visits;
};

TEST_F(GarbageCollectionTest, ThingTypesAreWalkedInSlicesEveryTwoSeconds)
{
    EXPECT_TRUE(pollAt(1999).empty());

    // 1200 types: three passes of 500, 500 and 200, then the next category.
    const std::vector<std::pair<size_t, size_t>> slices {{0, 500}, {500, 1000}, {1000, 1200}};
    // The passes fall at 3999, 5999 and 7999. The extra poll after the first comes at 5998, one
    // millisecond early, and must find nothing.
    int64_t now = 1999;
    for (const auto& [first, last] : slices) {
        now += 2000;
        const auto visits = pollAt(now);
        // Has to stop on a mismatch, since front and back of an empty list are undefined.
        ASSERT_EQ(visits.size(), last - first);
        EXPECT_EQ(visits.front(), (Visit {0, first}));
        EXPECT_EQ(visits.back(), (Visit {0, last - 1}));
        EXPECT_TRUE(pollAt(now + 1999).empty()) << "the period restarts at each pass";
    }
    // The pass that reached 1200 has already moved on to the next category, without spending
    // another period.
    EXPECT_EQ(GarbageCollection::getCategory(), 1);
    EXPECT_EQ(GarbageCollection::getIndex(), 0u);

    // An empty category only moves on; the last one wraps to the first.
    now += 2000;
    EXPECT_TRUE(pollAt(now).empty());
    now += 2000;
    EXPECT_EQ(pollAt(now), (std::vector<Visit> {{2, 0}, {2, 1}, {2, 2}}));
    now += 2000;
    EXPECT_EQ(pollAt(now), (std::vector<Visit> {{3, 0}, {3, 1}}));
    EXPECT_EQ(GarbageCollection::getCategory(), 0);
    now += 2000;
    // Back in the first category, the walk starts again with a full slice of 500.
    EXPECT_EQ(pollAt(now).size(), 500u);
}

TEST_F(GarbageCollectionTest, LuaGarbageIsCollectedEveryFifteenMinutes)
{
    g_lua.init();
    // With automatic collection stopped, the counter rises only through a full collection: each
    // proxy is unreachable once makeGarbage returns, and its __gc adds one.
    g_lua.runBuffer(R"(
        collectgarbage("stop") -- only full collections from here on
        collected = 0
        function makeGarbage()
            local p = newproxy(true)
            getmetatable(p).__gc = function() collected = collected + 1 end
        end
    )",
        "gc_test");
    const auto collected = [] {
        g_lua.getGlobal("collected");
        return int(g_lua.popInteger());
    };

    g_lua.runBuffer("makeGarbage()", "gc_test");
    pollAt(15 * 60 * 1000 - 1);
    EXPECT_EQ(collected(), 0);
    pollAt(15 * 60 * 1000);
    EXPECT_EQ(collected(), 1);

    // New garbage is needed for the second period, because a finalizer that has run does not count
    // again.
    g_lua.runBuffer("makeGarbage()", "gc_test");
    pollAt(30 * 60 * 1000 - 1);
    EXPECT_EQ(collected(), 1) << "the period restarted at the last collection";
    pollAt(30 * 60 * 1000);
    EXPECT_EQ(collected(), 2);
    g_lua.terminate();
}
