/*
 * Pins down the timing rules that the event system builds on. The clock keeps a snapshot that
 * moves when update is called, and timers and scheduled events measure against it, so tests
 * refresh it once and can then expect exact tick counts. Event tests also watch when a callback is
 * released, since captured objects live as long as the callback does.
 */
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <memory>
#include <thread>
#include <vector>

#include "runtime/clock.h"
#include "runtime/event.h"
#include "runtime/scheduledevent.h"
#include "runtime/timer.h"

namespace {

// A callback whose captured state can be watched for release.
struct Probe
{
    std::shared_ptr<int> runs = std::make_shared<int>(0);
    // Declared after `runs`, which has to exist when this is initialised from it.
    std::weak_ptr<int> watch = runs;

    EventCallback callback()
    {
        // Each callback holds its own reference to the counter, so the count stays readable after
        // the event has dropped its callback.
        return [runs = runs] { ++*runs; };
    }
    // Meaningful only after the test has reset `runs`; until then its own reference keeps the
    // counter alive.
    bool released() const { return watch.expired(); }
};

} // namespace

TEST(Clock, SnapshotIsConsistentAndOnlyMovesOnUpdate)
{
    g_clock.update();
    const int64_t micros = g_clock.micros();
    EXPECT_EQ(g_clock.millis(), micros / 1000);
    EXPECT_FLOAT_EQ(g_clock.seconds(), static_cast<float>(micros) / 1000000.f);

    // The snapshot holds still while the live clock runs on.
    const int64_t liveBefore = g_clock.realMicros();
    // Spins until the live clock has moved by at least a microsecond, which makes the strict
    // comparison after the next update certain.
    while (g_clock.realMicros() == liveBefore) {}
    EXPECT_EQ(g_clock.micros(), micros);
    EXPECT_GE(g_clock.realMillis(), g_clock.millis());

    g_clock.update();
    EXPECT_GT(g_clock.micros(), micros);
}

// Work watched on a thread reports whether its result depends on the time: reading the snapshot (any unit, or
// through a timer's elapsed count) does; stamping a start or peeking does not; a named change keeps the earliest.
// Other threads' reads do not count.
TEST(Clock, WatchTellsWhetherWorkReadTheTime)
{
    // A fixed time gives the named changes below known numbers: they lie 300, 400 and 600 ms
    // ahead.
    g_clock.setMillis(5000);
    Timer timer;
    struct Case
    {
        const char* what;
        std::function<void()> work;
        bool read;
        // The earliest time named through millisUntil, or the largest int64_t when none was.
        // Naming 5400, 5300 and 5600 leaves 5300, and `read` stays false because the dependence is
        // fully described by that time.
        int64_t changesAt;
    };
    constexpr int64_t NEVER = std::numeric_limits<int64_t>::max();
    const std::vector<Case> cases = {
        { "nothing", [] {}, false, NEVER },
        { "millis", [] { (void)g_clock.millis(); }, true, NEVER },
        { "micros", [] { (void)g_clock.micros(); }, true, NEVER },
        { "seconds", [] { (void)g_clock.seconds(); }, true, NEVER },
        { "a timer's elapsed count", [&] { (void)timer.ticksElapsed(); }, true, NEVER },
        { "a timer's restart", [&] { timer.restart(); }, false, NEVER },
        { "a peek", [] { (void)g_clock.peekMillis(); }, false, NEVER },
        { "named changes", [] { EXPECT_EQ(g_clock.millisUntil(5400), 5000); (void)g_clock.millisUntil(5300); (void)g_clock.millisUntil(5600); }, false, 5300 },
        { "another thread's read", [] { std::thread([] { (void)g_clock.millis(); }).join(); }, false, NEVER },
    };
    for (const auto& c : cases) {
        Clock::beginWatch();
        c.work();
        const Clock::TimeUse use = Clock::endWatch();
        EXPECT_EQ(use.read, c.read) << c.what;
        EXPECT_EQ(use.changesAt, c.changesAt) << c.what;
    }
    // Unwatched reads leave the next watch clean.
    (void)g_clock.millis();
    Clock::beginWatch();
    EXPECT_FALSE(Clock::endWatch().read);
    g_clock.update();
}

TEST(Timer, RestartShiftAndStop)
{
    g_clock.update();
    Timer timer;
    // Starts the timer as if it had begun 500 ms ago.
    timer.restart(500);
    EXPECT_EQ(timer.ticksElapsed(), 500);
    EXPECT_TRUE(timer.running());

    timer.stop();
    EXPECT_FALSE(timer.running());
    EXPECT_EQ(timer.ticksElapsed(), 500); // stopping does not freeze the count

    timer.restart();
    EXPECT_EQ(timer.ticksElapsed(), 0);
    EXPECT_TRUE(timer.running());
}

TEST(Event, RunsOnceAndReleasesItsCallback)
{
    Probe probe;
    Event event(probe.callback(), "test");
    event.execute();
    event.execute();
    EXPECT_EQ(*probe.runs, 1);
    EXPECT_TRUE(event.isExecuted());
    EXPECT_FALSE(event.isCanceled());
    // Drops the test's reference; expiry then proves that the event let go of its own after
    // running.
    probe.runs.reset();
    EXPECT_TRUE(probe.released());
}

TEST(Event, CancelBeforeRunReleasesAtOnceAndNeverRuns)
{
    Probe probe;
    Event event(probe.callback(), "test");
    event.cancel();
    probe.runs.reset();
    EXPECT_TRUE(probe.released());
    event.execute();
    EXPECT_TRUE(event.isCanceled());
    EXPECT_FALSE(event.isExecuted());
}

TEST(Event, CancelInsideOwnCallbackKeepsCallbackAliveUntilItReturns)
{
    EventPtr event;
    auto state = std::make_shared<std::vector<int>>();
    std::weak_ptr<std::vector<int>> watch = state;
    event = std::make_shared<Event>(
        [&event, state] {
            event->cancel();
            state->push_back(1); // the capture must still be alive here
        },
        "self");
    // Leaves the callback's copy as the sole owner, so expiry after the run shows exactly when the
    // callback was destroyed.
    state.reset();

    event->execute();
    EXPECT_TRUE(event->isCanceled());
    EXPECT_TRUE(watch.expired());
}

TEST(Event, ThrowingCallbackIsReleasedAndNotMarkedExecuted)
{
    Event event([] { throw std::runtime_error("boom"); }, "throws");
    EXPECT_THROW(event.execute(), std::runtime_error);
    EXPECT_FALSE(event.isExecuted());
    // The callback was dropped although it threw, so a second run does not repeat the exception.
    EXPECT_NO_THROW(event.execute()); // nothing left to run
}

TEST(Event, CopyKeepsNameCallbackAndFlags)
{
    Probe probe;
    Event original(probe.callback(), "original");
    Event copy = original;
    EXPECT_EQ(copy.getName(), "original");
    // The copied callback shares the counter with the first one, but the executed flag belongs to
    // each event.
    copy.execute();
    EXPECT_EQ(*probe.runs, 1);
    EXPECT_TRUE(copy.isExecuted());
    EXPECT_FALSE(original.isExecuted());

    Event executedCopy = copy;
    EXPECT_TRUE(executedCopy.isExecuted());
}

TEST(ScheduledEvent, DueTimeAndRemainingTicks)
{
    g_clock.update();
    const ScheduledEvent later("later", [] {}, 250, 1);
    EXPECT_EQ(later.ticks(), static_cast<int32_t>(g_clock.millis() + 250));
    EXPECT_EQ(later.remainingTicks(), 250);

    const ScheduledEvent now("now", [] {}, 0, 1);
    EXPECT_EQ(now.remainingTicks(), 0);

    // A negative delay puts the due time in the past, and the remaining ticks keep the sign
    // instead of stopping at 0.
    const ScheduledEvent overdue("overdue", [] {}, -40, 1);
    EXPECT_EQ(overdue.remainingTicks(), -40);
}

TEST(ScheduledEvent, MaxCyclesBoundRunsAndNextCycleKeepsTheGrid)
{
    // A maximum of 0 means no bound. With 3, the third run makes nextCycle answer false, so the
    // loop ends after two requeues and the due time is firstDue + 20; with 0, seven requeues give
    // firstDue + 70.
    struct Case
    {
        int maxCycles;
        int attempts;
        int expectedRuns;
    };
    for (const Case& c : { Case{ 1, 4, 1 }, Case{ 3, 6, 3 }, Case{ 0, 7, 7 } }) {
        SCOPED_TRACE(c.maxCycles);
        g_clock.update();
        Probe probe;
        ScheduledEvent event("cycle", probe.callback(), 10, c.maxCycles);
        const int firstDue = event.ticks();
        int requeued = 0;
        for (int i = 0; i < c.attempts; ++i) {
            event.execute();
            if (!event.nextCycle())
                break;
            ++requeued;
        }
        EXPECT_EQ(*probe.runs, c.expectedRuns);
        EXPECT_EQ(event.cyclesExecuted(), c.maxCycles == 0 ? c.attempts : c.maxCycles);
        // Each cycle is one period after the previous due time, not after "now".
        EXPECT_EQ(event.ticks(), firstDue + 10 * requeued);
        // An unbounded event still holds its callback for the next cycle, so release is checked
        // for bounded ones alone.
        if (c.maxCycles != 0) {
            probe.runs.reset();
            EXPECT_TRUE(probe.released());
        }
    }
}

TEST(ScheduledEvent, ExecutingPastItsLastCycleOnlyReleasesTheCallback)
{
    g_clock.update();
    Probe probe;
    ScheduledEvent event("once", probe.callback(), 0, 1);
    event.execute();
    event.execute();
    EXPECT_EQ(*probe.runs, 1);
    probe.runs.reset();
    EXPECT_TRUE(probe.released());
}

TEST(ScheduledEvent, WithoutCallbackItCountsItsTurnButNeverComesBack)
{
    g_clock.update();
    ScheduledEvent inert("inert", nullptr, 10, 0);
    const int due = inert.ticks();
    // The turn is counted although nothing runs. nextCycle then refuses despite the unbounded
    // maximum and leaves the due time alone, so a queue would drop the event.
    inert.execute();
    EXPECT_EQ(inert.cyclesExecuted(), 1);
    EXPECT_FALSE(inert.isExecuted());
    EXPECT_FALSE(inert.nextCycle());
    EXPECT_EQ(inert.ticks(), due);
}

TEST(ScheduledEvent, CancelInsideCallbackStopsTheCycle)
{
    g_clock.update();
    int runs = 0;
    ScheduledEventPtr event;
    // No bound and a period of 0: without the cancel inside the callback, this event would always
    // ask for another cycle.
    event = std::make_shared<ScheduledEvent>(
        "cycle",
        [&] {
            ++runs;
            event->cancel();
        },
        0, 0);

    event->execute();
    EXPECT_FALSE(event->nextCycle());
    event->execute();
    EXPECT_EQ(runs, 1);
    EXPECT_TRUE(event->isCanceled());
}

TEST(ScheduledEvent, PostponeRestartsThePeriodFromNow)
{
    g_clock.update();
    ScheduledEvent event("postpone", [] {}, 100, 0);
    event.execute();
    event.nextCycle();
    // The snapshot has not moved, so the first due time of 100 plus one period lies 200 ahead.
    // Postponing counts from the snapshot instead and brings it back to 100.
    EXPECT_EQ(event.remainingTicks(), 200);
    event.postpone();
    EXPECT_EQ(event.remainingTicks(), 100);
}
