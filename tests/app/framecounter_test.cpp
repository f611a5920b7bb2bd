#include <gtest/gtest.h>

#include "app/framecounter.h"
#include "runtime/stdext.h"

// The rate the counter keeps: a target wins over a maximum, a maximum over the fallback (the display's rate
// kept when vertical sync does not hold the swap), and without any of them the loop is not paced.
TEST(AdaptativeFrameCounter, LimitComesFromTargetThenMaximumThenFallback)
{
    struct Case
    {
        uint16_t target, max, fallback, limit;
    };
    for (const Case& c : {Case {60, 0, 0, 60}, Case {0, 0, 0, 0}, Case {0, 0, 50, 50}, Case {0, 100, 50, 100}, Case {40, 100, 50, 40}}) {
        AdaptativeFrameCounter counter;
        counter.setTargetFps(c.target);
        counter.setMaxFps(c.max);
        counter.setFallbackFps(c.fallback);
        EXPECT_EQ(counter.getLimit(), c.limit) << c.target << " " << c.max << " " << c.fallback;
        EXPECT_EQ(counter.getMaxFps(), c.max) << "the fallback is not reported as a maximum";
    }

    // A frame started just now at the fallback's rate of 50: wait for the rest of its 20 ms, less the margin.
    AdaptativeFrameCounter counter;
    counter.resetTargetFps();
    counter.setFallbackFps(50);
    counter.restartLastFrame();
    const int64_t wait = counter.computeWait(static_cast<int64_t>(stdext::micros()));
    EXPECT_GT(wait, 0);
    EXPECT_LE(wait, 19000);
    counter.setFallbackFps(0);
    EXPECT_EQ(counter.computeWait(static_cast<int64_t>(stdext::micros())), 0) << "no limit, no wait";
}

// A resting loop draws nothing: the second still ends, reporting the frames it had, then 0, and only a change
// of the rate counts as a new second.
TEST(AdaptativeFrameCounter, IdleSecondsReportTheFramesTheyHad)
{
    AdaptativeFrameCounter counter;
    counter.resetTargetFps();
    const auto start = static_cast<uint32_t>(stdext::millis());
    for (int frame = 0; frame < 3; ++frame)
        counter.update();
    EXPECT_FALSE(counter.rollIdleSecond(start + 500)) << "the second has not ended";
    EXPECT_EQ(counter.getFps(), 0);
    EXPECT_TRUE(counter.rollIdleSecond(start + 1500));
    EXPECT_EQ(counter.getFps(), 3);
    EXPECT_TRUE(counter.rollIdleSecond(start + 2600));
    EXPECT_EQ(counter.getFps(), 0) << "a second without frames";
    EXPECT_FALSE(counter.rollIdleSecond(start + 3700)) << "still 0: nothing new to report";
    EXPECT_EQ(counter.getFps(), 0);
}
