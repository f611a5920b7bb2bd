/*
 * Tests how an Animator reads and writes its animation data and which phase it answers at a given
 * time. Most tests build one from a byte block through legacyAnimator, set g_clock by hand and
 * compare getPhase with worked-out values. getPhase advances the animator's state, so the order of
 * clock settings and calls is part of each expectation. Asynchronous animators are reset or given
 * a phase at a known time first, while synchronous ones follow the clock itself.
 */
#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

#include "assets/proto/appearances.pb.h"
#include "resources/filestream.h"
#include "runtime/clock.h"
#include "runtime/timer.h"
#include "support/assetgen.h"
#include "world/animator.h"

using testsupport::assets::Bytes;

namespace {

// A legacy animation block for `durations` (min, max) pairs.
std::unique_ptr<Animator> legacyAnimator(uint8_t mode, int32_t loopCount, int8_t startPhase,
                                         const std::vector<std::pair<uint32_t, uint32_t>>& durations)
{
    Bytes block;
    block.u8(mode).i32(loopCount).i8(startPhase);
    for (const auto& [minimum, maximum] : durations)
        block.u32(minimum).u32(maximum);
    auto stream = std::make_shared<FileStream>("block", block.data());
    auto animator = std::make_unique<Animator>();
    animator->unserialize(static_cast<int>(durations.size()), stream);
    // The header takes 1 + 4 + 1 = 6 bytes and each phase two 4-byte numbers, so two phases must
    // leave the stream at 22: nothing unread and nothing read too far.
    EXPECT_EQ(stream->tell(), 6 + 8 * durations.size());
    return animator;
}

// The phases that getPhase answers at t = start, start + step, ...
std::vector<int> phasesEvery(Animator& animator, int64_t start, int64_t step, int count)
{
    // Each call moves the animator on, so the caller resets it at the start time first. With a
    // step equal to the phase duration, each call falls exactly on a phase change.
    std::vector<int> phases;
    for (int i = 0; i < count; ++i) {
        g_clock.setMillis(start + i * step);
        phases.push_back(animator.getPhase());
    }
    return phases;
}

} // namespace

TEST(Animator, LegacyBlock)
{
    const auto animator = legacyAnimator(0, 0, -1, { { 100, 100 }, { 200, 300 } });
    EXPECT_TRUE(animator->isAsync());
    EXPECT_EQ(animator->getLoopCount(), 0);
    EXPECT_EQ(animator->getLoopType(), 1);
    EXPECT_EQ(animator->getMinDuration(), 100);
    // Start phase -1 asks for a random one, so the call is repeated and each answer has to be a
    // valid index.
    for (int i = 0; i < 20; ++i) {
        const int start = animator->getStartPhase();
        EXPECT_TRUE(start == 0 || start == 1) << start;
    }
    EXPECT_EQ(animator->getPhaseDuration(0), 100);
    const int drawn = animator->getPhaseDuration(1);
    EXPECT_TRUE(drawn >= 200 && drawn <= 300) << drawn;

    // The 32-bit loop count is kept as a signed byte: 300 becomes 300 - 256 = 44, and 255 becomes
    // -1, the ping-pong value.
    EXPECT_EQ(legacyAnimator(1, 300, 0, { { 1, 1 } })->getLoopCount(), 44);
    EXPECT_EQ(legacyAnimator(1, 255, 0, { { 1, 1 } })->getLoopCount(), -1);
    EXPECT_FALSE(legacyAnimator(1, 255, 0, { { 1, 1 } })->isAsync());

    // The total uses the maximum durations times the loop count, (100 + 200) * 3 = 900. A count of
    // -1 adds them once, giving the 300 at the end of this test.
    const auto totals = legacyAnimator(0, 3, 0, { { 50, 100 }, { 10, 200 } });
    EXPECT_EQ(totals->getTotalDuration(), 900);
    EXPECT_EQ(totals->getMinDuration(), 10);
    // A stored minimum of 0 counts as unset: the next phase's minimum replaces it.
    EXPECT_EQ(legacyAnimator(0, 0, 0, { { 0, 100 }, { 50, 100 } })->getMinDuration(), 50);

    // Written back, the block is the bytes it was read from.
    Bytes block;
    // Start phase 2 lies beyond the two phases given, and still has to be written back as it was
    // read.
    block.u8(1).i32(-1).i8(2);
    for (const uint32_t duration : { 10, 20, 30, 40 })
        block.u32(duration);
    Animator read;
    read.unserialize(2, std::make_shared<FileStream>("block", block.data()));
    auto written = std::make_shared<FileStream>("written", std::string_view());
    read.serialize(written);
    EXPECT_EQ(std::string(written->data().begin(), written->data().end()), block.data());
    EXPECT_EQ(legacyAnimator(0, -1, 0, { { 50, 100 }, { 10, 200 } })->getTotalDuration(), 300);
}

TEST(Animator, AsynchronousCatchUpAndLoops)
{
    // A late call takes the overshoot from the next phase; far behind, one phase per call.
    auto animator = legacyAnimator(0, 0, 0, { { 100, 100 }, { 100, 100 }, { 100, 100 } });
    g_clock.setMillis(900);
    EXPECT_EQ(animator->getPhase(), 1) << "right after reading, the first call leaves the start phase";
    g_clock.setMillis(1000);
    animator->setPhase(0);
    // 250 ms after setPhase(0), phase 0 has used 100 and the other 150 exceed the 100 of phase 1,
    // so phase 1 is answered with no time left. One millisecond later phase 2 begins with 99 ms,
    // which holds it at 1349 and ends it at 1350.
    g_clock.setMillis(1250);
    EXPECT_EQ(animator->getPhase(), 1);
    g_clock.setMillis(1251);
    EXPECT_EQ(animator->getPhase(), 2);
    g_clock.setMillis(1349);
    EXPECT_EQ(animator->getPhase(), 2);
    g_clock.setMillis(1350);
    EXPECT_EQ(animator->getPhase(), 0);

    auto counted = legacyAnimator(0, 2, 0, { { 100, 100 }, { 100, 100 }, { 100, 100 } });
    g_clock.setMillis(10000);
    counted->resetAnimation();
    // Two loops of three phases, after which the last phase stays and the animator is complete.
    EXPECT_EQ(phasesEvery(*counted, 10000, 100, 9), (std::vector<int>{ 0, 1, 2, 0, 1, 2, 2, 2, 2 }));
    EXPECT_TRUE(counted->isComplete());

    auto pingPong = legacyAnimator(0, -1, 0, { { 100, 100 }, { 100, 100 }, { 100, 100 }, { 100, 100 } });
    g_clock.setMillis(20000);
    pingPong->resetAnimation();
    EXPECT_EQ(phasesEvery(*pingPong, 20000, 100, 9), (std::vector<int>{ 0, 1, 2, 3, 2, 1, 0, 1, 2 }));
    // A reset on the way back swings forwards again from the start phase.
    auto swinging = legacyAnimator(0, -1, 2, { { 100, 100 }, { 100, 100 }, { 100, 100 }, { 100, 100 } });
    g_clock.setMillis(25000);
    swinging->resetAnimation();
    EXPECT_EQ(phasesEvery(*swinging, 25000, 100, 4), (std::vector<int>{ 2, 3, 2, 1 }));
    // The clock still stands at 25300 from the last call above. If the backward direction survived
    // the reset, the next series would begin 2, 1 instead of 2, 3.
    swinging->resetAnimation();
    EXPECT_EQ(phasesEvery(*swinging, 25300, 100, 3), (std::vector<int>{ 2, 3, 2 }));

    // A single phase has no other to move to, so the animator completes even with loop count 0.
    auto single = legacyAnimator(0, 0, 0, { { 100, 100 } });
    g_clock.setMillis(30000);
    single->resetAnimation();
    EXPECT_EQ(phasesEvery(*single, 30000, 100, 3), (std::vector<int>{ 0, 0, 0 }));
    EXPECT_TRUE(single->isComplete());

    // Requested phases: 255 is the first, one out of range the start phase.
    auto requested = legacyAnimator(0, 0, 1, { { 100, 100 }, { 100, 100 }, { 100, 100 } });
    g_clock.setMillis(40000);
    // Phase 2 is set first so that the 0 after 255 is a real change, and the start phase is 1 to
    // tell the two rules apart. The clock stays at 40000, so getPhase does not advance anything.
    requested->setPhase(2);
    requested->setPhase(255);
    EXPECT_EQ(requested->getPhase(), 0);
    requested->setPhase(7);
    EXPECT_EQ(requested->getPhase(), 1);
    // 254 asks for a random phase.
    std::set<int> drawn;
    // With even draws, the chance that 60 tries miss one of the three phases is below one in a
    // billion.
    for (int i = 0; i < 60; ++i) {
        requested->setPhase(254);
        drawn.insert(requested->getPhase());
    }
    EXPECT_EQ(drawn, (std::set<int>{ 0, 1, 2 }));
}

TEST(Animator, SynchronousAnimatorsShareTheClock)
{
    auto first = legacyAnimator(1, 0, 0, { { 100, 100 }, { 200, 200 }, { 300, 300 } });
    // Start phase 2 must have no effect: a synchronous animator takes its phase from the clock
    // alone, and this one is not reset in the loop.
    auto second = legacyAnimator(1, 0, 2, { { 100, 100 }, { 200, 200 }, { 300, 300 } });
    for (const int64_t t : { 6000, 6099, 6100, 6299, 6300, 6599, 6600, 7234 }) {
        g_clock.setMillis(t);
        // The cycle lasts 100 + 200 + 300 = 600 ms. For example 6299 is 299 into it, still phase
        // 1, and 7234 is 34 into it, phase 0.
        const int expected = (t % 600) < 100 ? 0 : (t % 600) < 300 ? 1 : 2;
        first->resetAnimation();
        EXPECT_EQ(first->getPhase(), expected) << t;
        EXPECT_EQ(second->getPhase(), first->getPhase()) << t;
    }
    // Between recalculations it leaves its phase when the clock's cycle does.
    g_clock.setMillis(6150);
    // At 6150 the cycle is 150 ms in and phase 1 ends at 300, so 150 ms remain and the change
    // falls at 6300.
    first->resetAnimation();
    g_clock.setMillis(6299);
    EXPECT_EQ(first->getPhase(), 1);
    g_clock.setMillis(6300);
    EXPECT_EQ(first->getPhase(), 2);
}

TEST(Animator, PhaseAtTimerAndSpeed)
{
    auto animator = legacyAnimator(0, 0, 0, { { 100, 100 }, { 100, 100 }, { 100, 100 } });
    struct Case
    {
        int64_t elapsed;
        float speed;
        int phase;
        bool restarted;
    };
    // Speed 2 halves each duration to 50 ms, so the cycle of 300 ms ends at 150. At the end of the
    // cycle the last phase is answered and the timer restarted.
    const Case cases[] = {
        { 0, 1, 0, false },  { 99, 1, 0, false },  { 100, 1, 1, false }, { 199, 1, 1, false }, { 299, 1, 2, false },
        { 300, 1, 2, true }, { 49, 2, 0, false },  { 50, 2, 1, false },  { 149, 2, 2, false }, { 150, 2, 2, true },
    };
    for (const auto& c : cases) {
        // The clock is held still, so the timer reads exactly the elapsed time it was started
        // with.
        g_clock.setMillis(50000);
        Timer timer;
        timer.restart(static_cast<int>(c.elapsed));
        EXPECT_EQ(animator->getPhaseAt(timer, c.speed), c.phase) << c.elapsed << " at speed " << c.speed;
        // A timer that began at 0 reads 0 without a restart, hence the second condition.
        EXPECT_EQ(timer.ticksElapsed() == 0, c.restarted || c.elapsed == 0) << c.elapsed;
    }
}

TEST(Animator, AppearanceAnimation)
{
    vantorel::protobuf::appearances::SpriteAnimation animation;
    animation.set_default_start_phase(200);
    animation.set_loop_count(2);
    for (const auto& [minimum, maximum] : { std::pair{ 0, 0 }, std::pair{ 0, 500 }, std::pair{ 0, 0 } }) {
        auto* phase = animation.add_sprite_phase();
        phase->set_duration_min(minimum);
        phase->set_duration_max(maximum);
    }
    Animator animator;
    animator.unserializeAppearance(animation);
    EXPECT_TRUE(animator.isAsync());
    EXPECT_EQ(animator.getAnimationPhases(), 3);
    EXPECT_EQ(animator.getLoopType(), 0) << "absent loop type";
    EXPECT_EQ(animator.getMinDuration(), 0);
    // The phases stored as 0, 0 also read as 0 to 500, like the one between them.
    for (const auto& duration : animator.getPhaseDurations())
        EXPECT_EQ(duration, (std::pair<uint16_t, uint16_t>(0, 500)));

    // The same animator is read again, so the two new phases must replace the earlier three. The
    // loop count of 2 is still set in the message, yet the ping-pong type gives -1. Phases with no
    // durations at all become 1, 1.
    animation.clear_sprite_phase();
    animation.add_sprite_phase();
    animation.add_sprite_phase();
    animation.set_loop_type(vantorel::protobuf::appearances::ANIMATION_LOOP_TYPE_PINGPONG);
    animation.set_synchronized(true);
    animator.unserializeAppearance(animation);
    EXPECT_FALSE(animator.isAsync());
    EXPECT_EQ(animator.getLoopType(), -1);
    EXPECT_EQ(animator.getPhaseDurations(), (std::vector<std::pair<uint16_t, uint16_t>>{ { 1, 1 }, { 1, 1 } }));
}

TEST(Animator, SharedStateAdvancedFromSeveralThreads)
{
    // Things of one type share the animator; frames may be recorded on several threads.
    auto animator = legacyAnimator(0, -1, 0, { { 1, 1 }, { 1, 1 }, { 1, 1 }, { 1, 1 } });
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // The index is captured by value because the loop changes it. A failed ASSERT_TRUE returns
        // from this lambda only, so the other threads run on.
        threads.emplace_back([&animator, t] {
            for (int i = 0; i < 20000; ++i) {
                // One thread alone moves the clock, by 1 ms per turn to match the 1 ms phases, so
                // changes fall due constantly while the others read. The interleaving is open, so
                // only the range of the phase is checked.
                if (t == 0)
                    g_clock.setMillis(100000 + i);
                const int phase = animator->getPhase();
                ASSERT_TRUE(phase >= 0 && phase < 4) << phase;
            }
        });
    }
    // The threads hold a reference to the local animator and must end before it is destroyed.
    for (auto& thread : threads)
        thread.join();
}
