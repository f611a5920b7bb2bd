#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "runtime/clock.h"
#include "runtime/eventdispatcher.h"
#include "runtime/logger.h"
#include "runtime/stats.h"
#include "runtime/stdext_thread.h"
#include "runtime/threadpool.h"

namespace {

using namespace std::chrono_literals;

class DispatcherTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        g_clock.update();
        dispatcher.init();
    }

    // Polls with a fresh clock until done() holds; false when the deadline passes first.
    template<typename Done>
    bool pollUntil(Done done, std::chrono::milliseconds limit = 5s)
    {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::yield();
            g_clock.update();
            dispatcher.poll();
        }
        return true;
    }

    EventCallback record(std::string what)
    {
        return [this, what = std::move(what)] { log.push_back(what); };
    }

    EventDispatcher dispatcher;
    std::vector<std::string> log;
};

using Log = std::vector<std::string>;

} // namespace

TEST_F(DispatcherTest, OnePollRunsEventsThenDueScheduledThenDeferred)
{
    dispatcher.deferEvent(record("deferred"));
    dispatcher.scheduleEvent(record("scheduled"), 0);
    dispatcher.cycleEvent(record("cycle"), 100000);
    dispatcher.addEvent(record("event 1"));
    dispatcher.addEvent(record("event 2"));

    dispatcher.poll();
    EXPECT_EQ(log, (Log{ "event 1", "event 2", "scheduled", "deferred" }));
    log.clear();
    dispatcher.poll();
    EXPECT_TRUE(log.empty());
}

TEST_F(DispatcherTest, WorkPostedWhileRunning)
{
    // Events posted by events wait for the next poll; deferred events posted by anything in a poll
    // run at the end of that same poll, deferred ones posted by deferred ones included.
    dispatcher.addEvent([&] {
        log.emplace_back("event");
        dispatcher.addEvent(record("event from event"));
        dispatcher.scheduleEvent(record("scheduled from event"), 0);
        dispatcher.deferEvent([&] {
            log.emplace_back("deferred from event");
            dispatcher.deferEvent(record("deferred from deferred"));
            dispatcher.addEvent(record("event from deferred"));
        });
    });

    dispatcher.poll();
    EXPECT_EQ(log, (Log{ "event", "deferred from event", "deferred from deferred" }));
    log.clear();
    dispatcher.poll();
    EXPECT_EQ(log, (Log{ "event from event", "event from deferred", "scheduled from event" }));
}

TEST_F(DispatcherTest, ScheduleRunsByDueTimeAndEqualDueTimesByArrival)
{
    // Negative delays make distinct due times that are all already due.
    dispatcher.scheduleEvent(record("-1"), -1);
    dispatcher.scheduleEvent(record("-3"), -3);
    dispatcher.scheduleEvent(record("-2 first"), -2);
    dispatcher.scheduleEvent(record("-2 second"), -2);
    dispatcher.poll();
    dispatcher.scheduleEvent(record("-2 third"), -2); // reaches the schedule one merge later
    dispatcher.scheduleEvent(record("-4"), -4);
    EXPECT_EQ(log, (Log{ "-3", "-2 first", "-2 second", "-1" }));

    log.clear();
    // Same due time, arriving at the schedule in two different merges.
    dispatcher.scheduleEvent(record("a"), 30);
    dispatcher.poll();
    dispatcher.scheduleEvent(record("b"), 30);
    dispatcher.scheduleEvent(record("c"), 30);
    dispatcher.poll();
    EXPECT_EQ(log, (Log{ "-4", "-2 third" }));

    log.clear();
    const int64_t due = g_clock.millis() + 30;
    int64_t ranAt = 0;
    dispatcher.scheduleEvent([&] { ranAt = g_clock.millis(); }, 30);
    ASSERT_TRUE(pollUntil([&] { return log.size() == 3; }));
    EXPECT_EQ(log, (Log{ "a", "b", "c" }));
    pollUntil([&] { return ranAt != 0; });
    EXPECT_GE(ranAt, due);
}

// After 24.8 days of running the low 32 bits of the due times wrap: an event due just before the
// wrap still runs before one due just after it, when it is due.
TEST_F(DispatcherTest, ScheduleKeepsItsOrderAcrossTheWrapOfThe32BitDueTime)
{
    const int64_t wrap = int64_t{ 1 } << 31;
    g_clock.setMillis(wrap - 100);
    dispatcher.scheduleEvent(record("after the wrap"), 150);
    dispatcher.scheduleEvent(record("before the wrap"), 50);
    dispatcher.poll();
    EXPECT_TRUE(log.empty());

    g_clock.setMillis(wrap - 40);
    dispatcher.poll();
    EXPECT_EQ(log, (Log{ "before the wrap" }));
    g_clock.setMillis(wrap + 60);
    dispatcher.poll();
    EXPECT_EQ(log, (Log{ "before the wrap", "after the wrap" }));
    g_clock.update();
}

TEST_F(DispatcherTest, CyclicEventRunsOncePerPollAndKeepsItsGrid)
{
    int zeroPeriodRuns = 0;
    dispatcher.cycleEvent([&] { ++zeroPeriodRuns; }, 0);
    for (int i = 0; i < 3; ++i)
        dispatcher.poll();
    EXPECT_EQ(zeroPeriodRuns, 3);

    // Fallen behind by several periods: catches up one run per poll, each due one period after the last.
    int runs = 0;
    const auto cycle = dispatcher.cycleEvent([&] { ++runs; }, 10);
    const int firstDue = cycle->ticks();
    const int64_t start = g_clock.millis();
    while (g_clock.millis() < start + 45)
        g_clock.update();
    dispatcher.poll(); // merges; the event is overdue by four periods
    EXPECT_EQ(runs, 1);
    dispatcher.poll();
    dispatcher.poll();
    EXPECT_EQ(runs, 3);
    EXPECT_EQ(cycle->ticks(), firstDue + 10 * runs);
    EXPECT_EQ(cycle->cyclesExecuted(), runs);
    EXPECT_TRUE(cycle->isExecuted());
}

TEST_F(DispatcherTest, EachKindCarriesItsNameAndCycleLimit)
{
    struct Case
    {
        const char* kind;
        EventPtr handle;
        std::string name;
        int maxCycles; // -1: not a scheduled event
    };
    const std::vector<Case> cases = {
        { "addEvent", dispatcher.addEvent([] {}), "Event", -1 },
        { "addEventEx", dispatcher.addEventEx("net", [] {}), "net", -1 },
        { "scheduleEvent", dispatcher.scheduleEvent([] {}, 5), "ScheduledEvent", 1 },
        { "scheduleEventEx", dispatcher.scheduleEventEx("later", [] {}, 5), "later", 1 },
        { "cycleEvent", dispatcher.cycleEvent([] {}, 5), "CycleEvent", 0 },
        { "cycleEventEx", dispatcher.cycleEventEx("tick", [] {}, 5), "tick", 0 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        EXPECT_EQ(c.handle->getName(), c.name);
        // Runs are timed under their name among the event statistics.
        EXPECT_EQ(c.handle->statId(), g_stats.id(EventDispatcher::STAT_TYPE, c.name));
        if (c.maxCycles >= 0) {
            EXPECT_EQ(std::static_pointer_cast<ScheduledEvent>(c.handle)->maxCycles(), c.maxCycles);
        }
    }
}

TEST_F(DispatcherTest, MergeKeepsTheLargerListInPlaceAndAppendsTheSmallerOne)
{
    // Two producer threads in different intake slots, the one posting fewer events in the lower slot:
    // its single event moves in first and is then appended behind the larger list of the other slot.
    const size_t slots = std::max<size_t>(g_asyncDispatcher.get_thread_count(), 1);
    const auto postFromNewThread = [slots](const std::function<void()>& post) {
        int16_t id = 0;
        std::thread([&] {
            id = stdext::getThreadId();
            post();
        }).join();
        return static_cast<uint16_t>(id) % slots;
    };
    for (int attempt = 0; attempt < 10; ++attempt) {
        log.clear();
        const size_t fewSlot = postFromNewThread([&] { dispatcher.addEvent(record("few")); });
        const size_t manySlot = postFromNewThread([&] {
            for (const char* name : { "many 1", "many 2", "many 3" })
                dispatcher.addEvent(record(name));
        });
        dispatcher.poll();
        if (fewSlot < manySlot) {
            EXPECT_EQ(log, (Log{ "many 1", "many 2", "many 3", "few" }));
            return;
        }
    }
    FAIL() << "no two producer threads in ascending slots";
}

TEST_F(DispatcherTest, CancelledEventsNeverRun)
{
    const auto event = dispatcher.addEvent(record("event"));
    const auto scheduled = dispatcher.scheduleEvent(record("scheduled"), 0);
    int cycleRuns = 0;
    ScheduledEventPtr cycle;
    cycle = dispatcher.cycleEvent(
        [&] {
            if (++cycleRuns == 2)
                cycle->cancel();
        },
        0);
    event->cancel();
    scheduled->cancel();

    for (int i = 0; i < 4; ++i)
        dispatcher.poll();
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(cycleRuns, 2);
    EXPECT_FALSE(event->isExecuted());
    EXPECT_TRUE(event->isCanceled());

    const auto handle = dispatcher.addEvent(record("late cancel"));
    dispatcher.poll();
    handle->cancel(); // after the run: nothing happens
    EXPECT_TRUE(handle->isExecuted());
    EXPECT_EQ(log, Log{ "late cancel" });
}

TEST_F(DispatcherTest, CallbackExceptionReachesCallerAndQueueStaysSound)
{
    dispatcher.addEvent(record("before"));
    const auto thrower = dispatcher.addEvent([] { throw std::runtime_error("event"); });
    dispatcher.addEvent(record("after"));
    int cycleRuns = 0;
    dispatcher.cycleEvent(
        [&] {
            if (++cycleRuns == 1)
                throw std::runtime_error("cycle");
        },
        0);
    dispatcher.scheduleEvent(record("scheduled"), 0);

    EXPECT_THROW(dispatcher.poll(), std::runtime_error);
    EXPECT_EQ(log, Log{ "before" });
    EXPECT_THROW(dispatcher.poll(), std::runtime_error); // the throwing cycle run
    EXPECT_EQ(log, (Log{ "before", "after" }));
    dispatcher.poll();
    dispatcher.poll();
    EXPECT_EQ(log, (Log{ "before", "after", "scheduled" }));
    EXPECT_EQ(cycleRuns, 3);
    EXPECT_FALSE(thrower->isExecuted());
}

TEST_F(DispatcherTest, ShutdownDrainsEventsOnlyThenRefusesWork)
{
    dispatcher.scheduleEvent(record("scheduled"), 0);
    dispatcher.deferEvent(record("deferred"));
    dispatcher.addEvent([&] {
        log.emplace_back("event");
        dispatcher.addEvent([&] {
            log.emplace_back("event from drain");
            dispatcher.scheduleEvent(record("scheduled from drain"), 0);
            dispatcher.deferEvent(record("deferred from drain"));
        });
    });

    dispatcher.shutdown();
    EXPECT_EQ(log, (Log{ "event", "event from drain" }));

    const auto event = dispatcher.addEvent(record("late event"));
    const auto scheduled = dispatcher.scheduleEvent(record("late scheduled"), 0);
    const auto cycle = dispatcher.cycleEvent(record("late cycle"), 0);
    dispatcher.deferEvent(record("late deferred"));
    dispatcher.poll();
    dispatcher.poll();
    EXPECT_EQ(log.size(), 2u);
    EXPECT_FALSE(event->isExecuted());
    EXPECT_FALSE(scheduled->isExecuted());
    event->execute(); // inert handles hold no callback
    EXPECT_EQ(log.size(), 2u);
}

TEST_F(DispatcherTest, ShutdownReleasesTheCallbacksOfDroppedEventsWhoseHandlesLiveOn)
{
    // Each owner keeps the handle of an event whose callback holds the owner: a cycle that only the
    // dispatcher can break, since the event never runs.
    struct Owner
    {
        EventPtr event;
    };
    std::vector<std::pair<std::string, std::weak_ptr<Owner>>> owners;
    for (const std::string how : { "scheduled", "scheduled, not yet polled", "cycle" }) {
        const auto owner = std::make_shared<Owner>();
        const auto callback = [owner] { (void)owner; };
        owner->event = how == "cycle" ? dispatcher.cycleEvent(callback, 100000) : dispatcher.scheduleEvent(callback, 100000);
        if (how != "scheduled, not yet polled")
            dispatcher.poll();
        owners.emplace_back(how, owner);
    }

    dispatcher.shutdown();
    for (const auto& [how, owner] : owners)
        EXPECT_TRUE(owner.expired()) << how;
}

TEST_F(DispatcherTest, ShutdownOfAnEventThatKeepsPostingEndsWithAWarning)
{
    int runs = 0;
    std::function<void()> repost = [&] {
        ++runs;
        dispatcher.addEvent(repost);
    };
    dispatcher.addEvent(repost);

    dispatcher.shutdown(); // returns: the drain is bounded
    EXPECT_GT(runs, 0);
    EXPECT_LE(runs, EventDispatcher::MAX_SHUTDOWN_ROUNDS);
    const auto history = g_logger.getHistory();
    ASSERT_FALSE(history.empty());
    EXPECT_EQ(history.back().message,
              fmt::format("Event dispatcher shutdown dropped 1 queued events after {} rounds", EventDispatcher::MAX_SHUTDOWN_ROUNDS));
}

TEST(Dispatcher, UninitialisedDispatcherHandsOutInertHandles)
{
    EventDispatcher dispatcher;
    bool ran = false;
    const auto event = dispatcher.addEvent([&] { ran = true; });
    dispatcher.scheduleEvent([&] { ran = true; }, 0);
    dispatcher.deferEvent([&] { ran = true; });
    dispatcher.poll();
    event->execute();
    EXPECT_FALSE(ran);
    EXPECT_FALSE(event->isExecuted());
}

TEST(Dispatcher, MainDispatcherRunsAtOnceOnlyOnTheMainThread)
{
    g_mainDispatcher.init();
    bool ranHere = false;
    const auto immediate = g_mainDispatcher.addEvent([&] { ranHere = true; });
    EXPECT_TRUE(ranHere);
    immediate->execute();

    std::atomic_bool ranQueued = false;
    std::thread([&] { g_mainDispatcher.addEvent([&] { ranQueued = true; }); }).join();
    EXPECT_FALSE(ranQueued);
    g_mainDispatcher.poll();
    EXPECT_TRUE(ranQueued);

    // Only addEvent takes the direct path.
    bool scheduledRan = false;
    g_mainDispatcher.scheduleEvent([&] { scheduledRan = true; }, 0);
    EXPECT_FALSE(scheduledRan);
    g_mainDispatcher.poll();
    EXPECT_TRUE(scheduledRan);
}

// Every poll of a dispatcher is one measurement "PollDispatcher": among the polls (type 1) for the logic
// thread's dispatcher, among the other dispatchers' work (type 2) for the others.
TEST(Dispatcher, EachPollIsTimedUnderItsDispatchersStatisticsType)
{
    struct Case
    {
        const char* name;
        EventDispatcher& dispatcher;
        int type;
    };
    const std::vector<Case> cases = {
        { "g_dispatcher", g_dispatcher, 1 },
        { "g_textDispatcher", g_textDispatcher, 2 },
        { "g_mainDispatcher", g_mainDispatcher, 2 },
    };
    const auto polls = [](int type) {
        // Plain rows: name|calls|total microseconds.
        const std::string table = g_stats.get(type, 100, false);
        std::smatch match;
        return std::regex_search(table, match, std::regex(R"(\nPollDispatcher\|(\d+)\|)")) ? std::stoi(match[1]) : 0;
    };
    g_stats.resume();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.dispatcher.init();
        g_stats.clear(1);
        g_stats.clear(2);
        // A poll that takes a measurable time, so that the table has something to show.
        c.dispatcher.scheduleEvent([] {
            const auto until = std::chrono::steady_clock::now() + 2ms;
            while (std::chrono::steady_clock::now() < until) {
            }
        }, 0);
        c.dispatcher.poll();
        c.dispatcher.poll();
        EXPECT_EQ(polls(c.type), 2);
        EXPECT_EQ(polls(3 - c.type), 0);
    }
}

TEST_F(DispatcherTest, ManyProducersEveryEventRunsExactlyOnceInProducerOrder)
{
    for (const int producers : { 1, 3, 16 }) {
        SCOPED_TRACE(producers);
        constexpr int PER_PRODUCER = 3000;
        // Consumer-side only: callbacks run on this thread.
        std::vector<std::vector<int>> runs(producers, std::vector<int>(PER_PRODUCER * 3, 0));
        std::vector<int> lastEvent(producers, -1);
        bool orderKept = true;
        int total = 0;

        std::atomic<int> ready = 0;
        std::atomic_bool go = false;
        std::vector<std::thread> threads;
        for (int p = 0; p < producers; ++p) {
            threads.emplace_back([&, p] {
                ++ready;
                while (!go)
                    std::this_thread::yield();
                for (int i = 0; i < PER_PRODUCER; ++i) {
                    dispatcher.addEvent([&, p, i] {
                        ++runs[p][i];
                        ++total;
                        orderKept = orderKept && lastEvent[p] < i;
                        lastEvent[p] = i;
                    });
                    dispatcher.scheduleEvent(
                        [&, p, i] {
                            ++runs[p][PER_PRODUCER + i];
                            ++total;
                        },
                        0);
                    dispatcher.deferEvent([&, p, i] {
                        ++runs[p][2 * PER_PRODUCER + i];
                        ++total;
                    });
                }
            });
        }
        while (ready < producers)
            std::this_thread::yield();
        go = true;

        const int expected = producers * PER_PRODUCER * 3;
        const bool finished = pollUntil([&] { return total >= expected; }, 20s);
        for (auto& thread : threads)
            thread.join();
        dispatcher.poll();
        ASSERT_TRUE(finished);
        EXPECT_EQ(total, expected);
        EXPECT_TRUE(orderKept);
        for (int p = 0; p < producers; ++p)
            for (int i = 0; i < PER_PRODUCER * 3; ++i)
                ASSERT_EQ(runs[p][i], 1) << "producer " << p << " item " << i;
    }
}

namespace {
std::atomic<int> s_wakeUps {0};
void countWakeUp() { s_wakeUps.fetch_add(1); }
} // namespace

TEST_F(DispatcherTest, WaitTellsWhenWorkIsDueAndWorkAddedDuringTheWaitWakesTheConsumerOnce)
{
    s_wakeUps = 0;
    dispatcher.setWakeUp(&countWakeUp);
    const auto waitFromAnotherThread = [&](auto add) { std::thread([&] { add(); }).join(); };

    dispatcher.beginWait();
    EXPECT_EQ(dispatcher.waitMillis(), -1) << "nothing queued, nothing scheduled";
    dispatcher.endWait();

    // Not waiting: producers do not wake anybody.
    dispatcher.addEvent(record("early"));
    EXPECT_EQ(s_wakeUps, 0);
    dispatcher.beginWait();
    EXPECT_EQ(dispatcher.waitMillis(), 0) << "an event queued before the wait";
    dispatcher.endWait();
    dispatcher.poll();

    dispatcher.scheduleEvent(record("later"), 10000);
    dispatcher.poll();
    dispatcher.beginWait();
    const int wait = dispatcher.waitMillis();
    EXPECT_GT(wait, 0);
    EXPECT_LE(wait, 10000) << "the wait ends when the scheduled event is due";

    // Each kind of work wakes a waiting consumer; one wake-up per wait.
    waitFromAnotherThread([&] { dispatcher.addEvent(record("posted")); });
    EXPECT_EQ(s_wakeUps, 1);
    waitFromAnotherThread([&] { dispatcher.addEvent(record("posted again")); });
    EXPECT_EQ(s_wakeUps, 1);
    EXPECT_EQ(dispatcher.waitMillis(), 0);
    dispatcher.endWait();
    dispatcher.poll();

    dispatcher.beginWait();
    waitFromAnotherThread([&] { dispatcher.scheduleEvent(record("scheduled"), 1000); });
    EXPECT_EQ(s_wakeUps, 2);
    dispatcher.endWait();
    dispatcher.beginWait();
    waitFromAnotherThread([&] { dispatcher.deferEvent(record("deferred")); });
    EXPECT_EQ(s_wakeUps, 3);
    EXPECT_EQ(dispatcher.waitMillis(), 0);
    dispatcher.endWait();
    dispatcher.poll();
    // Events of two producer threads keep no order between them.
    ASSERT_EQ(log.size(), 4u);
    std::sort(log.begin() + 1, log.end() - 1);
    EXPECT_EQ(log, (Log {"early", "posted", "posted again", "deferred"}));
}

TEST(Dispatcher, WorkLeftInADestroyedDispatcherIsNeverDestroyed)
{
    // At exit the owners held by queued callbacks may need singletons destroyed before the
    // dispatcher: the work is left as it is.
    struct Owner
    {
        bool* destroyed{ nullptr };
        ~Owner() { *destroyed = true; }
    };
    bool destroyed = false;
    {
        EventDispatcher dispatcher;
        dispatcher.init();
        auto owner = std::make_shared<Owner>();
        owner->destroyed = &destroyed;
        dispatcher.addEvent([owner] {});
        dispatcher.scheduleEvent([owner] {}, 60000);
        dispatcher.deferEvent([owner] {});
        dispatcher.poll(); // the scheduled event moves into the schedule; the others run
        dispatcher.addEvent([owner] {});
    }
    EXPECT_FALSE(destroyed);

    // A dispatcher that was shut down holds nothing, and its end destroys nothing late.
    bool dropped = false;
    {
        EventDispatcher dispatcher;
        dispatcher.init();
        auto owner = std::make_shared<Owner>();
        owner->destroyed = &dropped;
        dispatcher.scheduleEvent([owner] {}, 60000);
        owner.reset();
        dispatcher.shutdown();
        EXPECT_TRUE(dropped);
    }
}
