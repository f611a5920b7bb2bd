#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/clock.h"
#include "runtime/eventdispatcher.h"
#include "runtime/logger.h"
#include "runtime/repeatederror.h"

namespace {

// Lines are written to the console too; keep the test output readable, but show it when the test failed.
class QuietRepeats
{
public:
    QuietRepeats() { testing::internal::CaptureStdout(); }
    ~QuietRepeats()
    {
        const std::string captured = testing::internal::GetCapturedStdout();
        if (testing::Test::HasFailure())
            std::cout << captured;
    }
};

class RepeatedErrorsTest : public testing::Test
{
protected:
    void SetUp() override
    {
        g_dispatcher.init();
        static int runs = 0;
        m_marker = "repeated errors test " + std::to_string(++runs);
        g_logger.info(m_marker);
    }
    void TearDown() override
    {
        g_logger.setNativeTracebackProvider(nullptr);
        g_dispatcher.poll();
    }

    // What g_logger wrote since the test began.
    std::vector<std::string> written() const
    {
        std::vector<std::string> lines;
        for (const auto& record : g_logger.getHistory()) {
            if (record.message == m_marker)
                lines.clear();
            else
                lines.push_back(record.message);
        }
        return lines;
    }

    // A shape of its own for each number: the words differ in letters, not only in digits.
    static std::string kind(size_t n) { return std::string{ char('a' + n % 26), char('a' + n / 26 % 26) }; }

private:
    QuietRepeats m_quiet;
    std::string m_marker;
};

TEST_F(RepeatedErrorsTest, TracedLinesPayForTheNativeStackOnlyWhenWritten)
{
    int stacks = 0;
    g_logger.setNativeTracebackProvider([&stacks](std::string_view, int, int) {
        ++stacks;
        return std::string("\nnative stack");
    });
    {
        RepeatedErrors repeats;
        const RepeatedErrors::Scope collect(repeats);
        for (int i = 0; i < 100; ++i)
            g_logger.traceError("failed to apply style to widget 'widget{}': bad value", i);
        EXPECT_EQ(stacks, 1);
        EXPECT_EQ(written(), std::vector<std::string>{ "failed to apply style to widget 'widget0': bad value\nnative stack" });
    }
    const auto lines = written();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(lines[1].starts_with("The line \"failed to apply style to widget 'widget0': bad value\" repeated 99 more times"))
        << lines[1];
}

// A collector that lives as long as the client does: once every shape it keeps has had a line, a new
// one is counted with the other shapes until a period is over; then the ended shapes make room.
TEST_F(RepeatedErrorsTest, FullTableMakesRoomOnceThePeriodsOfItsShapesAreOver)
{
    constexpr int64_t period = 1000;
    RepeatedErrors repeats(period);
    const RepeatedErrors::Scope collect(repeats);
    for (size_t n = 0; n < RepeatedErrors::MAX_SHAPES; ++n) {
        g_logger.error("kind {} failed", kind(n));
        g_logger.error("kind {} failed", kind(n));
    }
    ASSERT_EQ(written().size(), RepeatedErrors::MAX_SHAPES);

    g_logger.error("a new kind failed");
    g_logger.error("yet another kind failed");
    EXPECT_EQ(written().size(), RepeatedErrors::MAX_SHAPES + 1) << "the first further shape is written, the next counted with it";
    EXPECT_EQ(written().back(), "a new kind failed");

    g_clock.setMillis(g_clock.millis() + period);
    g_logger.error("yet another kind failed");
    const auto lines = written();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "yet another kind failed");
    // Each shape that ended reported its repeat as it went.
    size_t summaries = 0;
    for (const auto& line : lines)
        summaries += line.starts_with("The line \"") && line.find("\" repeated 1 more times") != std::string::npos;
    EXPECT_EQ(summaries, RepeatedErrors::MAX_SHAPES + 1);
}

} // namespace
