// The whole client at 1523 on a copy of the sample whose sprite sheet is garbled from 30 % of its
// length on: the game goes on, and a sprite of a thing that cannot be fetched, though the map asks for
// it at every frame, is reported once, with the count of the failures that followed.
#include <map>
#include <regex>

#include "e2e/playrun.h"
#include "runtime/repeatederror.h"

namespace {

using namespace e2e;

void garbleFromThirtyPercent(const std::filesystem::path& file)
{
    std::string bytes = readFile(file);
    uint32_t state = 2024;
    for (size_t i = bytes.size() * 3 / 10; i < bytes.size(); ++i) {
        state = state * 1664525u + 1013904223u;
        bytes[i] = static_cast<char>(state >> 24);
    }
    writeFile(file, bytes);
}

} // namespace

TEST(CorruptAssets, SpriteThatCannotBeFetchedIsReportedOnceWithItsCount)
{
    if (!haveTools())
        GTEST_SKIP() << "needs xdotool and Xvfb";
    PlayRun run(1523, PlaySetup{ .substitutions = { { "%ATTEMPTS%", "{ 'demo', PORT }" }, { "%PATH%", "" }, { "%CLOSE_AT%", "" } },
                                 .ownWorkDir = true,
                                 .changeWorkDir = [](const std::filesystem::path& work) {
                                     garbleFromThirtyPercent(work / "data/things/1523/sheet-1.lzma");
                                 } });
    ASSERT_TRUE(run.started()) << run.why();
    Subprocess& client = run.client();
    ASSERT_TRUE(client.waitForOutput("[e2e] account login", std::chrono::seconds(60))) << client.output();
    if (client.output().find("[e2e] account login no") != std::string::npos)
        GTEST_SKIP() << "this build has no account login over HTTP, which the session key of this version needs";
    // Three seconds of the game drawn.
    ASSERT_TRUE(client.waitForOutput("[e2e] screenshot start", std::chrono::seconds(90))) << client.output().substr(0, 8000);
    client.signal(SIGTERM);
    EXPECT_EQ(client.wait(std::chrono::seconds(60)), 0) << client.output().substr(0, 8000);

    const std::string out = testsupport::withoutColourCodes(client.output());
    // Each failure once, whatever thread met it and whenever: while the game runs, as it ends, at exit.
    std::map<std::string, int> lines;
    std::map<std::string, size_t> linesOfThing;
    const std::regex failed(R"(\[error\] (Failed to fetch sprite id \d+ for thing (.+?) \(\d+, [^\n]*))");
    for (auto it = std::sregex_iterator(out.begin(), out.end(), failed); it != std::sregex_iterator(); ++it) {
        ++lines[(*it)[1].str()];
        ++linesOfThing[(*it)[2].str()];
    }
    EXPECT_TRUE(linesOfThing.contains("grass")) << out.substr(0, 8000);
    for (const auto& [line, count] : lines)
        EXPECT_EQ(count, 1) << line << "\n" << out.substr(0, 8000);
    for (const auto& [thing, count] : linesOfThing)
        EXPECT_LE(count, RepeatedErrors::DISTINCT_LINES) << thing << "\n" << out.substr(0, 8000);
    long repeats = 0;
    const std::regex counted(R"(The line "Failed to fetch sprite id \d+ for thing [^"]*" repeated (\d+) more times)");
    for (auto it = std::sregex_iterator(out.begin(), out.end(), counted); it != std::sregex_iterator(); ++it)
        repeats += std::stol((*it)[1].str());
    EXPECT_GT(repeats, 0) << out.substr(0, 8000);
}
