/*
 * Checks the text reports that Stats builds from timings and widget counts, and the timers that
 * feed it. Timings enter through add() or, by an interned id, through record(); both fill a table
 * per type, read with get(), and a list of slow measurements, read with getSlow(). Widgets are
 * registered by address, and getWidgetsInfo() compares them with the tree below the root that a
 * provider supplies. The tests use a Stats of their own, except the scope timer's, which writes to
 * the global g_stats. Reports come in a plain form with '|' between fields and a pretty form with
 * aligned columns.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "runtime/stats.h"
#include "runtime/stdext.h"

#include <deque>
#include <thread>
#include <vector>

namespace {

std::unique_ptr<Stat> makeStat(const std::string& name, int64_t micros, const std::string& description = {})
{
    auto stat = std::make_unique<Stat>();
    stat->name = name;
    stat->timeMicros = micros;
    stat->description = description;
    return stat;
}

// Counts newline characters, so a report's header is one line and an empty answer has none.
// Expected values are therefore 1 plus the number of rows.
size_t countLines(const std::string& text) { return static_cast<size_t>(std::count(text.begin(), text.end(), '\n')); }

class StatsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        stdext::millisleep(2); // a non-zero elapsed time since clear()
        stats.clearAll();
    }
    // GoogleTest builds a new fixture for each test, so no table or slow list carries over from
    // one test to another.
    Stats stats;
};

} // namespace

TEST_F(StatsTest, SlowThresholdAndCap)
{
    // The slow list takes what lasts longer than 1000 microseconds: 1000 itself stays out and 1001
    // goes in.
    stats.add(1, makeStat("exact", 1000));
    stats.add(1, makeStat("over", 1001));
    const std::string slow = stats.getSlow(1, 100, 0, false);
    EXPECT_EQ(slow.find("exact|"), std::string::npos);
    EXPECT_NE(slow.find("over|1001|"), std::string::npos);
    // both are counted in the table
    const std::string table = stats.get(1, 10, false);
    EXPECT_NE(table.find("exact|1|1000"), std::string::npos);
    EXPECT_NE(table.find("over|1|1001"), std::string::npos);

    stats.clearSlow(2);
    // All 10002 measurements are slow, but the list keeps 10001, so adding the last one pushes out
    // the oldest, s0. The limit of 20000 passed below is larger than the list and cuts nothing.
    for (int i = 0; i < 10002; ++i)
        stats.add(2, makeStat(fmt::format("s{}", i), 2000));
    const std::string all = stats.getSlow(2, 20000, 0, false);
    EXPECT_EQ(countLines(all), 1u + 10001u);
    EXPECT_EQ(all.find("\ns0|"), std::string::npos);
    EXPECT_NE(all.find("\ns1|"), std::string::npos);
}

TEST_F(StatsTest, GetRowLimitsAndEmptyTables)
{
    // A type without measurements answers an empty text, without even a header.
    EXPECT_EQ(stats.get(3, 10, false), "");
    stats.clear(3);
    stdext::millisleep(1);
    for (int i = 0; i < 5; ++i)
        stats.add(3, makeStat("e" + std::to_string(i), 10 * (i + 1)));

    struct Case { int limit; size_t rows; };
    // A limit of n shows up to n + 1 rows: 0 gives one and 2 gives three. With -1 only the header
    // is left, and 100 is bounded by the five entries.
    for (const Case c : { Case{ 0, 1 }, Case{ 2, 3 }, Case{ -1, 0 }, Case{ 100, 5 } }) {
        EXPECT_EQ(countLines(stats.get(3, c.limit, false)), 1 + c.rows) << c.limit;
        EXPECT_EQ(countLines(stats.get(3, c.limit, true)), 1 + c.rows) << c.limit;
    }
    // the largest total comes first
    const std::string plain = stats.get(3, 0, false);
    EXPECT_NE(plain.find("\ne4|1|50\n"), std::string::npos) << plain;

    stats.clear(3);
    EXPECT_EQ(stats.get(3, 10, false), "");
    // 7 and -1 are no valid types; they are answered like an empty table.
    EXPECT_EQ(stats.get(7, 10, false), "");
    EXPECT_EQ(stats.get(-1, 10, false), "");
}

TEST_F(StatsTest, PrettyLayout)
{
    stats.add(4, makeStat("callback", 3999));
    const std::string pretty = stats.get(4, 0, true);
    const std::string header = pretty.substr(0, pretty.find('\n'));
    // The columns are 45, 5, 10, 10 and 10 characters wide, with the numbers aligned to the right.
    // The offsets below follow from that: 50 is the end of the calls, and 70 is the start of the
    // CPU share.
    EXPECT_EQ(header, "Function" + std::string(37, ' ') + "Calls" + " Time (ms)" + "  Time (%)" + "   Cpu (%)");
    const std::string row = pretty.substr(pretty.find('\n') + 1);
    EXPECT_EQ(row.substr(0, 50), "callback" + std::string(41, ' ') + "1");
    // Milliseconds are cut, not rounded: 3999 microseconds show as 3. The only entry of a table
    // has 100 percent of its time. The CPU share depends on the real clock, so it is not compared
    // here.
    EXPECT_EQ(row.substr(50, 20), std::string(9, ' ') + "3" + std::string(7, ' ') + "100");

    // Names are cut to 45 characters; the CPU share is of the time since the type's start,
    // so a measurement longer than that shows more than 100.
    const std::string longName = std::string(45, 'n') + "TAIL";
    // 10^12 microseconds are 10^9 milliseconds, whose ten digits fill the time column completely.
    stats.add(2, makeStat(longName, 1'000'000'000'000));
    const std::string cut = stats.get(2, 0, true);
    const std::string cutRow = cut.substr(cut.find('\n') + 1);
    EXPECT_EQ(cutRow.substr(0, 50), std::string(45, 'n') + "    1") << cut;
    EXPECT_EQ(cutRow.substr(50, 20), "1000000000" + std::string(7, ' ') + "100") << cut;
    EXPECT_GT(std::stoll(cutRow.substr(70)), 100) << cut;

    stats.add(5, makeStat("slowCall", 9999, "extra"));
    const std::string slow = stats.getSlow(5, 0, 0, true);
    // In the slow layout the time ends at column 50 and the description is aligned to the right in
    // the 20 after it: 15 blanks and "extra". 9999 microseconds are cut to 9.
    EXPECT_EQ(slow, "Function" + std::string(33, ' ') + "Time (ms)" + std::string(3, ' ') + "Extra description\n" + "slowCall" +
                        std::string(41, ' ') + "9" + std::string(15, ' ') + "extra\n");
}

TEST_F(StatsTest, PlainHeadersCarryTheirFields)
{
    // Read before the clear, so that the time from here to the end is an upper bound for the
    // elapsed field, however slowly the test runs.
    const int64_t beforeClear = stdext::micros();
    stats.clear(3);
    stdext::millisleep(1);
    stats.add(3, makeStat("a", 10));
    stats.add(3, makeStat("b", 20));
    // The readings before and after the call enclose the report's own "now", so the check needs no
    // exact time.
    const int64_t before = stdext::micros();
    const std::string table = stats.get(3, 4, false);
    const int64_t after = stdext::micros();
    // Stats|type|limit|now|sum|elapsed
    const auto fields = stdext::split(table.substr(0, table.find('\n')), "|");
    ASSERT_EQ(fields.size(), 6u) << table;
    EXPECT_EQ(fields[0], "Stats");
    EXPECT_EQ(fields[1], "3");
    EXPECT_EQ(fields[2], "4");
    EXPECT_GE(std::stoll(fields[3]), before);
    EXPECT_LE(std::stoll(fields[3]), after);
    // The sum of the measured times, 10 + 20, not the number of calls.
    EXPECT_EQ(fields[4], "30");
    EXPECT_GE(std::stoll(fields[5]), 1000); // counted from the clear
    EXPECT_LE(std::stoll(fields[5]), after - beforeClear);

    // Slow|type|limit|minimum|now
    stats.add(5, makeStat("s", 2000));
    const std::string slow = stats.getSlow(5, 7, 2, false);
    const auto slowFields = stdext::split(slow.substr(0, slow.find('\n')), "|");
    ASSERT_EQ(slowFields.size(), 5u) << slow;
    // The first four fields joined: "Slow", type 5, limit 7 and minimum 2.
    EXPECT_EQ(slowFields[0] + slowFields[1] + slowFields[2] + slowFields[3], "Slow572");
    EXPECT_GE(std::stoll(slowFields[4]), after);

    // Only measured time counts: a table whose entries all took 0 microseconds answers nothing.
    stats.add(0, makeStat("instant", 0));
    EXPECT_EQ(stats.get(0, 10, false), "");
}

TEST_F(StatsTest, SlowMinimumTimeNewestFirst)
{
    stats.add(5, makeStat("a", 4999));
    stats.add(5, makeStat("b", 5000, "first"));
    stats.add(5, makeStat("c", 9000, "second"));
    // The minimum is in milliseconds and includes its bound: 5000 microseconds pass and 4999 do
    // not. This differs from the threshold for entering the list, which excludes its bound.
    const std::string slow = stats.getSlow(5, 10, 5, false);
    EXPECT_EQ(slow.substr(slow.find('\n') + 1), "c|9000|second\nb|5000|first\n");
    // A negative limit leaves only the header, which getSlow() writes even when there are no rows.
    EXPECT_EQ(countLines(stats.getSlow(5, -1, 0, false)), 1u);
    // Limit 0 shows one row, limit 1 two.
    const std::string one = stats.getSlow(5, 0, 0, false);
    EXPECT_EQ(one.substr(one.find('\n') + 1), "c|9000|second\n");
    EXPECT_EQ(countLines(stats.getSlow(5, 1, 0, false)), 3u);

    // Clearing a type's table keeps its slow list; clearing another type's slow list too; clearAll empties it.
    stats.clear(5);
    stats.clearSlow(4);
    // The header and the three entries a, b and c, now without a minimum time.
    EXPECT_EQ(countLines(stats.getSlow(5, 10, 0, false)), 4u);
    stats.add(3, makeStat("other", 2000));
    stats.clearSlow(3);
    EXPECT_EQ(countLines(stats.getSlow(3, 10, 0, false)), 1u);
    stats.clearAll();
    EXPECT_EQ(countLines(stats.getSlow(5, 10, 0, false)), 1u);
}

TEST_F(StatsTest, PauseDiscardsAndResumeCounts)
{
    stats.pause();
    stats.add(6, makeStat("x", 5000));
    EXPECT_EQ(stats.get(6, 10, false), "");
    stats.resume();
    stats.add(6, makeStat("x", 5000));
    // One call, not two: what arrives during a pause is dropped, not held back until resume().
    EXPECT_NE(stats.get(6, 10, false).find("x|1|5000"), std::string::npos);
}

TEST(StatsWidgets, CountsAndUnusedWidgets)
{
    // Implements the interface through which Stats looks at a widget, with the children as a plain
    // list that the test can set.
    struct FakeWidget : StatsWidget
    {
        std::string id;
        std::vector<StatsWidget*> kids;
        std::string statsId() const override { return id; }
        std::string statsSource() const override { return "/ui/test.qvui"; }
        int statsUseCount() const override { return 2; }
        std::vector<StatsWidget*> statsChildren() const override { return kids; }
    };
    Stats stats;
    FakeWidget root, child, orphan;
    root.id = "root";
    child.id = "child";
    orphan.id = "orphan";
    root.kids = { &child };
    stats.addWidget(&root);
    stats.addWidget(&child);
    stats.addWidget(&orphan);
    stats.setRootWidgetProvider([&] { return &root; });

    const std::string plain = stats.getWidgetsInfo(0, false);
    // The fields are the widgets present, removals, additions and unused widgets. The orphan is
    // registered but cannot be reached from the root, so it is the one unused.
    EXPECT_EQ(plain.substr(0, plain.find('\n')), "3|0|3|1");
    EXPECT_NE(plain.find("UnusedWidgets|Source|Widgets|UseCount\n/ui/test.qvui|1|2\n"), std::string::npos) << plain;
    stats.removeWidget(&orphan);
    EXPECT_EQ(stats.getWidgetsInfo(0, false).substr(0, 8), "2|1|3|0\n");
    // Every call counts, whether or not the widget was in the set.
    stats.removeWidget(&orphan);
    stats.addWidget(&root);
    // The number present comes from the set, so it stays 2, while the second removal and the
    // repeated addition still raise their counters to 2 and 4.
    EXPECT_EQ(stats.getWidgetsInfo(0, false).substr(0, 8), "2|2|4|0\n");
}

TEST(StatsWidgets, TreeAndSourceTablesKeepTheirThresholdsAndOrder)
{
    struct Node : StatsWidget
    {
        std::string id, source;
        int uses{ 1 };
        std::vector<StatsWidget*> kids;
        std::string statsId() const override { return id; }
        std::string statsSource() const override { return source; }
        int statsUseCount() const override { return uses; }
        std::vector<StatsWidget*> statsChildren() const override { return kids; }
    };
    Stats stats;
    // Stats and the lists of children keep the addresses of the nodes. A deque leaves its elements
    // in place when it grows at the end; a vector would move them and leave those pointers
    // dangling.
    std::deque<Node> nodes;
    const auto make = [&](const std::string& id, const std::string& source, int uses = 1) -> Node& {
        Node& node = nodes.emplace_back();
        node.id = id;
        node.source = source;
        node.uses = uses;
        stats.addWidget(&node);
        return node;
    };
    // The root, panel and small together with their 50 + 49 children make 102 widgets, and the
    // three lost ones make 105. The root has 101 descendants.
    Node& root = make("root", "/root.qvui");
    Node& panel = make("panel", "/root.qvui");
    Node& small = make("small", "/root.qvui");
    root.kids = { &panel, &small };
    // 50 descendants are listed, 49 are not; equal widget counts go in reverse order of source.
    for (int i = 0; i < 50; ++i)
        panel.kids.push_back(&make(fmt::format("p{}", i), i < 25 ? "/a.qvui" : "/b.qvui"));
    // Two uses each, so that the use count of a source differs from its number of widgets: 29
    // widgets of /d.qvui give 58.
    for (int i = 0; i < 49; ++i)
        small.kids.push_back(&make(fmt::format("s{}", i), i < 20 ? "/c.qvui" : "/d.qvui", 2));
    // Not reachable from the root.
    make("lost1", "/x.qvui", 3);
    make("lost2", "/x.qvui", 3);
    make("lost3", "/y.qvui", 0);
    stats.setRootWidgetProvider([&] { return &root; });
    // For textures, creatures and things the report gives present, removed and added: two textures
    // added and one removed read 1|1|2.
    stats.addTexture();
    stats.addTexture();
    stats.removeTexture();
    stats.addCreature();
    for (int i = 0; i < 3; ++i)
        stats.addThing();
    stats.removeThing();

    // Limit 2 shows two levels of the tree and two rows per table. /a.qvui ties with /b.qvui at 25
    // widgets and is the one cut off. /root.qvui, with 3 widgets, is too small for the table of
    // all widgets, but the table of unused ones lists even a source with a single widget.
    EXPECT_EQ(stats.getWidgetsInfo(2, false),
              "105|0|105|3\n"
              "1|1|2\n"
              "1|0|1\n"
              "2|1|3\n"
              "Active widgets (Widget|Childerns)\n"
              "root|101\n"
              "-panel|50\n"
              "AllWidgets|Source|Widgets|UseCount\n"
              "/d.qvui|29|58\n"
              "/b.qvui|25|25\n"
              "UnusedWidgets|Source|Widgets|UseCount\n"
              "/x.qvui|2|6\n"
              "/y.qvui|1|0\n");

    // Limit 0: no tree lines and one row per table; the limit of the tree is its depth.
    const std::string none = stats.getWidgetsInfo(0, false);
    EXPECT_NE(none.find("Childerns)\nAllWidgets|Source|Widgets|UseCount\n/d.qvui|29|58\nUnusedWidgets|Source|Widgets|UseCount\n"
                        "/x.qvui|2|6\n"),
              std::string::npos)
        << none;
    EXPECT_NE(stats.getWidgetsInfo(1, false).find("Childerns)\nroot|101\nAllWidgets"), std::string::npos);
    // A source with 20 widgets stays out of the table of all widgets.
    EXPECT_EQ(stats.getWidgetsInfo(10, false).find("/c.qvui"), std::string::npos);
    EXPECT_NE(stats.getWidgetsInfo(10, false).find("/b.qvui|25|25\n/a.qvui|25|25\nUnused"), std::string::npos);

    // The pretty form puts the number present first and the other counters in brackets, in the
    // same order as the plain fields.
    EXPECT_EQ(stats.getWidgetsInfo(1, true),
              "Widgets: 105 (0/105/3)\n"
              "Textures: 1 (1/2)\n"
              "Creatures: 1 (0/1)\n"
              "Things: 2 (1/3)\n"
              "Active widgets (Widget|Childerns)\n"
              "root|101\n"
              "\n\nAll Widgets (Source|Widgets|UseCount)\n\n"
              "/d.qvui|29|58\n"
              "\n\nUnused Widgets (Source|Widgets|UseCount)\n\n"
              "/x.qvui|2|6\n");
}

TEST_F(StatsTest, MeasurementsOfEveryThreadAddUpAndClearHidesThem)
{
    // An id stands for a type and a name together: the same pair gives the same id again, and the
    // same name under another type gives a different one. An invalid type yields INVALID_STAT_ID.
    const StatId id = stats.id(2, "work");
    EXPECT_EQ(stats.id(2, "work"), id);
    EXPECT_NE(stats.id(3, "work"), id);
    EXPECT_EQ(stats.id(7, "work"), INVALID_STAT_ID);

    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 1000; ++i)
                stats.record(id, 2);
        });
    // The joins must come before the report, since a thread still running could have measurements
    // missing from it.
    for (auto& thread : threads)
        thread.join();
    stats.record(id, 3);
    // 4 × 1000 + 1 calls, and 4000 × 2 + 3 = 8003 microseconds.
    EXPECT_NE(stats.get(2, 10, false).find("\nwork|4001|8003\n"), std::string::npos) << stats.get(2, 10, false);

    // Measurements before a clear no longer show; the entry comes back with the next one.
    stats.clear(2);
    EXPECT_EQ(stats.get(2, 10, false), "");
    stdext::millisleep(1);
    // An id outlives clear(): it is used again without another call to id(), and the counts start
    // from zero.
    stats.record(id, 5);
    EXPECT_NE(stats.get(2, 10, false).find("\nwork|1|5\n"), std::string::npos);
    stats.clearAll();
    EXPECT_EQ(stats.get(2, 10, false), "");
}

TEST_F(StatsTest, RecordedSlowMeasurementKeepsItsNameAndDescription)
{
    const std::string description = "widget7";
    // record() follows the same threshold as add(): 1000 microseconds are counted in the table but
    // do not enter the slow list.
    stats.record(stats.id(1, "quick"), 1000, description);
    stats.record(stats.id(1, "slow"), 1001, description);
    const std::string slow = stats.getSlow(1, 10, 0, false);
    EXPECT_EQ(slow.substr(slow.find('\n') + 1), "slow|1001|widget7\n");

    stats.pause();
    stats.record(stats.id(1, "paused"), 5000);
    stats.resume();
    // The table still holds "quick" and "slow", so the paused entry is looked for by name instead
    // of expecting an empty answer.
    EXPECT_EQ(stats.get(1, 10, false).find("paused"), std::string::npos);
}

TEST(StatsTimer, ScopeTimesTheGlobalStatisticsInWholeMicroseconds)
{
    const StatId id = statId<0, "StatsTimerTestScope">();
    EXPECT_EQ((statId<0, "StatsTimerTestScope">()), id);
    // g_stats is shared by the whole process, so the type is cleared first to let the row show
    // exactly one call.
    g_stats.clear(0);
    {
        // The time is recorded when the object goes out of scope, so the table may be read only
        // after this block has closed.
        AutoStat stat(id);
        stdext::millisleep(3);
    }
    const std::string table = g_stats.get(0, 100, false);
    const size_t row = table.find("\nStatsTimerTestScope|1|");
    // The test must stop here when the row is missing, because its position is used as an offset
    // into the text below.
    ASSERT_NE(row, std::string::npos) << table;
    const long micros = std::stol(table.substr(row + std::string_view("\nStatsTimerTestScope|1|").size()));
    // a lower bound only: the sleep lasts at least this long
    EXPECT_GE(micros, 2900);
}

// The rate of the scopes' counter comes from two readings of it beside the steady clock. A counter
// that reads below the start-up reading (another host's, after the machine was resumed there) or that
// stands still must not hold the first timed scope of the program.
TEST(StatsTimer, CounterRateIsMeasuredFromAReadingOfTheCounterInUse)
{
    struct Case
    {
        const char* name;
        StatClock::Reading start;
        uint64_t ticksPerNano; // of the counter read from now on
        double microsPerTick;
    };
    // Three ticks per nanosecond are 3000 per microsecond, so a tick lasts 1/3000 microsecond. A
    // start of 2^62 lies above every later reading, so the rate has to come from fresh readings
    // alone. A counter that does not move gives no rate, and the result is then 0.001, as if it
    // ticked once per nanosecond.
    const Case cases[] = {
        { "counter past its start-up reading", { 1'000'000, 0 }, 3, 1.0 / 3000 },
        { "start-up reading of another counter, far ahead", { uint64_t(1) << 62, 0 }, 3, 1.0 / 3000 },
        { "counter that stands still", { 1'000'000, 0 }, 0, 0.001 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each reading half a millisecond after the one before.
        int64_t nanos = 1'000'000;
        // Time passes only when this is called, so a measurement that waits for the clock moves on
        // with each reading and the test never sleeps. With 3 ticks per nanosecond the first two
        // readings are 4,000,000 ticks at 1 ms and 5,500,000 at 1.5 ms: 1,500,000 ticks in 500
        // microseconds.
        const auto read = [&] {
            const StatClock::Reading reading{ 1'000'000 + static_cast<uint64_t>(nanos) * c.ticksPerNano, nanos };
            nanos += 500'000;
            return reading;
        };
        // The tolerance is relative, one part in 10^9, because the expected values differ in size.
        EXPECT_NEAR(StatClock::measureMicrosPerTick(c.start, read), c.microsPerTick, c.microsPerTick * 1e-9);
    }
}
