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
