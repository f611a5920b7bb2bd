/*
 * Makes two pool workers meet on the shared sprite sources and checks that the one that comes
 * second is told to retry and still ends with the right image. A meeting depends on scheduling, so
 * the first two tests repeat rounds of askOnTwoWorkers until a retry is seen or 20 seconds have
 * passed. The last test changes the sheet list from its own thread while workers keep asking for a
 * sprite. The tests wait on the workers' futures before the locals those tasks refer to go out of
 * scope.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <latch>

#include "render/image.h"
#include "runtime/threadpool.h"
#include "support/gamefixture.h"

using namespace testsupport::assets;

namespace {

// After the loop in askOnTwoWorkers, image is the last answer; with 50 answers the 49 before it
// have been overwritten.
struct Outcome
{
    std::shared_ptr<Image> image;
    int retries{ 0 };
};

// Runs `ask` on two pool workers that start together; each gets `answers` answers, asking again
// after every "retry", and counts the retries.
std::array<Outcome, 2> askOnTwoWorkers(const std::function<std::shared_ptr<Image>(bool&)>& ask, int answers = 1)
{
    // The tasks refer to start, ask and answers, so the function must not return before both are
    // done; the get() calls at the end wait for them.
    std::latch start(2);
    std::array<std::future<Outcome>, 2> results;
    for (auto& result : results) {
        result = g_asyncDispatcher.submit([&] {
            Outcome outcome;
            // Needs two pool threads free at once: with one, the first task would block here and
            // the second would never start.
            start.arrive_and_wait();
            // A retry does not advance the count: 50 answers with 3 retries make 53 calls.
            for (int answered = 0; answered < answers;) {
                bool retry = false;
                outcome.image = ask(retry);
                if (!retry) {
                    ++answered;
                    continue;
                }
                ++outcome.retries;
                std::this_thread::yield();
            }
            return outcome;
        });
    }
    return { results[0].get(), results[1].get() };
}

class SharedSourcesTest : public testsupport::GameTest
{
};

} // namespace

TEST_F(SharedSourcesTest, OneWorkerDecodesASheetTheOtherRetries)
{
    useVersion(1098);
    g_game.setProtocolVersion(1281);
    auto pixels = solid(SheetSide * SheetSide, { 4, 5, 6, 255 });
    write("assets/sheet.lzma", buildSheet(sheetBitmap(pixels)));
    g_spriteAppearances.setPath("/assets/");

    int retried = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (retried == 0 && std::chrono::steady_clock::now() < deadline) {
        // A round needs a sheet that is not decoded yet, hence the new object; the one from the
        // last round is already in state 2.
        g_spriteAppearances.unload();
        const auto sheet = std::make_shared<SpriteSheet>(1, 144, 0, "sheet.lzma");
        g_spriteAppearances.addSpriteSheet(sheet);
        const auto outcomes = askOnTwoWorkers([](bool& retry) { return g_spriteAppearances.getSpriteImage(77, retry); });
        for (const auto& outcome : outcomes) {
            ASSERT_TRUE(outcome.image);
            EXPECT_TRUE(outcome.image->getPixels() == solid(32 * 32, { 4, 5, 6, 255 }));
            // Counts workers, not calls: one that had to ask 500 times adds 1.
            retried += outcome.retries > 0 ? 1 : 0;
        }
        EXPECT_FALSE(outcomes[0].retries > 0 && outcomes[1].retries > 0) << "one of them decoded";
        EXPECT_EQ(sheet->state.load(), 2);
    }
    EXPECT_GT(retried, 0) << "the workers never met on the sheet";
    // lines().front() is evaluated only when the expectation fails, so an empty log is never
    // indexed.
    EXPECT_TRUE(lines().empty()) << lines().front();
}

TEST_F(SharedSourcesTest, WorkersSharingAStreamSlotRetry)
{
    useVersion(860);
    // Large sprites keep a worker in the slot long enough for the other to meet it, also on one core.
    constexpr int Size = 128;
    write("data/setup.vova", fmt::format("game\n  sprite-size: {}\n", Size));
    g_gameConfig.init();
    std::vector<std::optional<std::string>> sprites;
    std::vector<std::vector<uint8_t>> expected;
    for (int i = 0; i < 64; ++i) {
        // The first colour channel is the index, so a mixed-up sprite shows: id 6 must come back
        // as { 5, 1, 2, 255 }.
        expected.push_back(solid(Size * Size, { static_cast<uint8_t>(i), 1, 2, 255 }));
        sprites.emplace_back(encodeSpriteRuns(expected.back(), Size, false));
    }
    write("things/Quelra.spr", buildSpr(1, sprites, false));
    ASSERT_TRUE(g_sprites.loadSpr("/things/Quelra"));

    // Without asynchronous loading every thread reads through slot 0.
    int retries = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (int round = 0; retries == 0 && std::chrono::steady_clock::now() < deadline; ++round) {
        // Ids start at 1 and wrap: round 63 asks for id 64, round 64 for id 1 again.
        const int id = round % 64 + 1;
        const auto outcomes = askOnTwoWorkers([id](bool& retry) { return g_sprites.getSpriteImage(id, retry); }, 50);
        for (const auto& outcome : outcomes) {
            ASSERT_TRUE(outcome.image);
            EXPECT_TRUE(outcome.image->getPixels() == expected[static_cast<size_t>(id - 1)]);
            retries += outcome.retries;
        }
    }
    EXPECT_GT(retries, 0) << "the workers never met on the slot";
    EXPECT_TRUE(lines().empty()) << lines().front();
    // The configuration is global, so the size goes back to 32 for whatever runs next.
    write("data/setup.vova", "game\n  sprite-size: 32\n");
    g_gameConfig.init();
}

// The registry reloads the sheet list while pool workers look sprites up in it: each answer is the
// sprite, nothing (between the clearing and the new list) or a retry, never a torn list.
TEST_F(SharedSourcesTest, SheetListReloadsWhileWorkersLookUpSprites)
{
    useVersion(1098);
    g_game.setProtocolVersion(1281);
    write("assets/sheet.lzma", buildSheet(sheetBitmap(solid(SheetSide * SheetSide, { 4, 5, 6, 255 }))));
    g_spriteAppearances.setPath("/assets/");
    g_spriteAppearances.addSpriteSheet(std::make_shared<SpriteSheet>(1, 144, 0, "sheet.lzma"));

    std::atomic<bool> reloading{ true };
    std::atomic<int> wrong{ 0 };
    std::array<std::future<void>, 2> workers;
    for (auto& worker : workers) {
        worker = g_asyncDispatcher.submit([&] {
            while (reloading.load()) {
                bool retry = false;
                const auto image = g_spriteAppearances.getSpriteImage(77, retry);
                if (image && image->getPixels() != solid(32 * 32, { 4, 5, 6, 255 }))
                    ++wrong;
            }
        });
    }
    for (int reload = 0; reload < 300; ++reload) {
        g_spriteAppearances.unload();
        // Sheets ahead of the one asked for, so that a worker walks the list while it changes.
        for (int sheet = 0; sheet < 40; ++sheet)
            g_spriteAppearances.addSpriteSheet(std::make_shared<SpriteSheet>(1000 + sheet * 144, 1143 + sheet * 144, 0, "none.lzma"));
        // The 40 ranges before this one run from 1000 to 6759, so id 77 is found only here, at the
        // end of the walk.
        g_spriteAppearances.addSpriteSheet(std::make_shared<SpriteSheet>(1, 144, 0, "sheet.lzma"));
        g_spriteAppearances.setPath("/assets/");
    }
    // Must come before get(), as the workers loop until they see it.
    reloading = false;
    for (auto& worker : workers)
        worker.get();
    EXPECT_EQ(wrong.load(), 0);
    g_spriteAppearances.unload();
}
