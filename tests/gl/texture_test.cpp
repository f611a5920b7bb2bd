/*
 * Runs textures against a live GL context: loading and caching through the texture manager,
 * animated PNGs, reload, release of idle entries, then single textures and the atlas that gathers
 * them. Manager tests write picture files into a temporary directory that is also the resource
 * write directory, then ask for them by path. Pixels are checked by drawing a texture into a
 * framebuffer and reading it back. Time moves by setting g_clock rather than by waiting, and work
 * queued for the render thread runs when g_mainDispatcher is polled. The atlas links are static
 * state of Texture, so a test that sets them clears them again at its end.
 */
#include "app/garbagecollection.h"
#include "glfixture.h"

#include <chrono>
#include <filesystem>
#include <thread>

#include "render/pngfixtures.h"

#include "render/animatedtexture.h"
#include "render/coordsbuffer.h"
#include "render/framebuffer.h"
#include "render/image.h"
#include "render/painter.h"
#include "render/texture.h"
#include "render/textureatlas.h"
#include "render/texturemanager.h"
#include "resources/resourcemanager.h"
#include "runtime/clock.h"
#include "runtime/eventdispatcher.h"
#include "support/downloads.h"
#include "widgets/uiwidget.h"

using namespace gltest;
using namespace pngfixtures;

namespace {

// Gives the encoded bytes, not a file: callers write them to disk or store them as a download.
std::string pngOf(uint32_t w, uint32_t h, uint8_t r, uint8_t g, uint8_t b, uint8_t a = 255)
{
    return encodeRgba(w, h, solid(w, h, r, g, b, a));
}

// The colour of texel (x, y) of a texture, drawn 1:1 into a framebuffer and read back.
Rgba texel(const TexturePtr& texture, int x, int y)
{
    // A loaded texture may hold only its pending image; this makes the GL object that the draw
    // below samples.
    texture->create();
    const Size size = texture->getSize();
    auto target = std::make_shared<FrameBuffer>();
    target->resize(size);
    g_painter->resetState();
    target->bind();
    // Replace writes the texel with its own alpha, where blending would mix it with what the new
    // framebuffer holds.
    g_painter->setCompositionMode(CompositionMode::Replace);
    g_painter->setTexture(texture);
    CoordsBuffer quad;
    quad.addRect(Rect(0, 0, size.width(), size.height()), Rect(0, 0, size.width(), size.height()));
    g_painter->drawCoords(quad);
    // Has to be read while the target is still bound. GL counts rows from the bottom, so the
    // height is needed to count y from the top.
    const Rgba result = pixelFromTop(x, y, size.height());
    g_painter->setCompositionMode(CompositionMode::Normal);
    target->release();
    return result;
}

// Red, green and blue 2 x 2 frames that loop for ever (0 plays). Tests change the returned builder
// before build(), for example its play count or its number of frames, so it is handed back
// unbuilt.
ApngBuilder threeFrames()
{
    ApngBuilder apng;
    apng.width = 2;
    apng.height = 2;
    apng.numPlays = 0;
    const uint8_t colours[3][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
    for (const auto& c : colours) {
        Frame frame;
        frame.width = 2;
        frame.height = 2;
        frame.delayNum = 0; // 0 ms: every update advances
        frame.rgba = solid(2, 2, c[0], c[1], c[2], 255);
        apng.frames.push_back(frame);
    }
    return apng;
}

} // namespace

// Tests here compare absolute cache counts on the global g_textures, so nothing cached may pass
// from one test to the next. That is why each one starts the services it needs and shuts the
// manager down afterwards.
class TextureManagerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The process id keeps two runs at the same time out of each other's files.
        m_dir = std::filesystem::temp_directory_path() / ("gl_texture_test_" + std::to_string(::getpid()));
        std::filesystem::create_directories(m_dir);
        g_resources.init("texture_test");
        // From here a file written as m_dir/live.png is found by the manager as "/live.png".
        ASSERT_TRUE(g_resources.setWriteDir(m_dir.string()));
        g_http.init();
        g_painter->resetState();
    }
    void TearDown() override
    {
        // Also stops a live reload a test started.
        g_textures.terminate();
        // The texture manager goes first, while the services it loads through still exist; the
        // directory goes last, when nothing reads from it any more.
        g_http.terminate();
        g_resources.terminate();
        std::filesystem::remove_all(m_dir);
    }

    void write(const std::string& name, const std::string& bytes) const
    {
        // The name may contain directories, as in "images/red.png".
        std::filesystem::create_directories((m_dir / name).parent_path());
        // Binary mode keeps the bytes unchanged on every platform. The temporary stream closes at
        // the end of the statement, so the file is complete before a test loads it, and an
        // existing file is replaced.
        std::ofstream(m_dir / name, std::ios::binary) << bytes;
    }

    std::filesystem::path m_dir;
};

TEST_F(TextureManagerTest, LoadsGuessesTheExtensionAndCaches)
{
    write("images/red.png", pngOf(3, 2, 255, 0, 0));
    const TexturePtr texture = g_textures.getTexture("/images/red", true);
    ASSERT_TRUE(texture);
    EXPECT_FALSE(texture->isAnimatedTexture());
    EXPECT_EQ(texture->getSize(), Size(3, 2));
    EXPECT_TRUE(texture->isSmooth());
    EXPECT_TRUE(texture->canCacheInAtlas());
    EXPECT_EQ(texture->getId(), 0u) << "uploaded at its first create";
    EXPECT_GT(texture->getLoadTime(), 0);
    EXPECT_EQ(g_textures.getCachedCount(), 1u);

    // The second request gives the same object but applies its own smooth argument, so the latest
    // caller decides the filtering for everyone who holds the texture.
    const TexturePtr again = g_textures.getTexture("/images/red", false);
    EXPECT_EQ(again, texture);
    EXPECT_FALSE(again->isSmooth());
    EXPECT_EQ(g_textures.getCachedCount(), 1u);

    // texel() calls create(), which uploads the image: hence the GL name and the missing pending
    // image just below.
    EXPECT_EQ(texel(texture, 2, 1), (Rgba {255, 0, 0, 255}));
    EXPECT_NE(texture->getId(), 0u);
    EXPECT_FALSE(texture->hasPendingImage());

    g_textures.preload("/images/red", false);
    EXPECT_EQ(g_textures.getCachedCount(), 1u);
    // Empties the cache even though this test still holds the texture, unlike releaseUnused(),
    // which keeps textures held elsewhere.
    g_textures.clearCache();
    EXPECT_EQ(g_textures.getCachedCount(), 0u);
}

// Sharing is told by pointer, not by pixels: two requests for one stored download give two objects
// and leave the cached count at 0.
TEST_F(TextureManagerTest, DownloadsAreDecodedEveryTimeAndNotCached)
{
    testsupport::storeDownload("pic.png", pngOf(2, 2, 0, 0, 255));
    const TexturePtr first = g_textures.getTexture("/downloads/pic.png");
    const TexturePtr second = g_textures.getTexture("/downloads/pic.png");
    ASSERT_TRUE(first);
    ASSERT_TRUE(second);
    EXPECT_NE(first, second);
    EXPECT_EQ(g_textures.getCachedCount(), 0u);
    EXPECT_EQ(texel(first, 0, 0), (Rgba {0, 0, 255, 255}));

    // Without such a download the path is read from the file system, and cached.
    write("downloads/disk.png", pngOf(2, 2, 0, 255, 0));
    const TexturePtr disk = g_textures.getTexture("/downloads/disk.png");
    ASSERT_TRUE(disk);
    EXPECT_EQ(g_textures.getCachedCount(), 1u);
    EXPECT_EQ(g_textures.getTexture("/downloads/disk.png"), disk);
}

TEST_F(TextureManagerTest, BadFilesAreLoggedAndGiveNothing)
{
    const std::string png = pngOf(4, 4, 1, 2, 3);
    write("text.png", "this is not an image");
    // Half the file still begins with a valid PNG signature, so this case covers a decode that
    // fails on the missing rest rather than on the first bytes.
    write("truncated.png", png.substr(0, png.size() / 2));
    write("empty.png", "");

    struct Case
    {
        const char* file;
        const char* reason;
    };
    const Case cases[] = {
        {"/text", "failed to decode PNG"},
        {"/truncated.png", "failed to decode PNG"},
        {"/empty", "failed to decode PNG"},
        {"/missing", ""},
    };
    for (const Case& c : cases) {
        // A new capture for each file, so the count of one line below belongs to this load alone:
        // a failure is logged once, not once per extension tried.
        LogCapture log(Fw::LogError);
        EXPECT_EQ(g_textures.getTexture(c.file), nullptr) << c.file;
        const auto lines = log.lines();
        ASSERT_EQ(lines.size(), 1u) << c.file;
        EXPECT_TRUE(lines[0].starts_with(fmt::format("Unable to load texture '{}': {}", c.file, c.reason))) << lines[0];
    }
    EXPECT_EQ(g_textures.getCachedCount(), 0u);

    LogCapture log;
    std::stringstream garbage("garbage");
    // Reporting is the work of the load by path; a caller that passes a stream learns of the
    // failure only from the null result.
    EXPECT_EQ(g_textures.loadTexture(garbage), nullptr);
    EXPECT_TRUE(log.lines().empty()) << "loadTexture fails quietly";
}

TEST_F(TextureManagerTest, SizesAboveTheCardsMaximumStayBlank)
{
    const int max = g_graphics.getMaxTextureSize();
    ASSERT_GT(max, 0);
    LogCapture log(Fw::LogError);

    // One row is enough to reach the limit. A square image at a maximum of 16384 would take 16384
    // x 16384 x 4 bytes, 1 GiB, where this one takes 64 KiB.
    Texture fits(std::make_shared<Image>(Size(max, 1)));
    EXPECT_EQ(fits.getSize(), Size(max, 1));

    Texture tooWide(std::make_shared<Image>(Size(max + 1, 1)));
    // The refused size is not stored, so a caller sees -1 x -1 rather than the size it asked for.
    EXPECT_EQ(tooWide.getSize(), Size(-1, -1));
    tooWide.create();
    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 2u) << "the constructor and the upload both refuse it";
    EXPECT_EQ(lines[0],
        fmt::format("Loading texture with size {}x1 failed, the maximum size allowed by the graphics card is {}x{}, "
                    "to prevent crashes the texture will be displayed as a blank texture",
            max + 1, max, max));
}

TEST_F(TextureManagerTest, TextureMatricesAreSharedBySizeAndOrientation)
{
    const uint16_t plain = g_textures.getMatrixId({32, 32}, false);
    const uint16_t flipped = g_textures.getMatrixId({32, 32}, true);
    EXPECT_NE(plain, flipped);
    EXPECT_EQ(g_textures.getMatrixId({32, 32}, false), plain);
    EXPECT_EQ(g_textures.getMatrixId({32, 32}, true), flipped);
    EXPECT_NE(g_textures.getMatrixId({32, 16}, false), plain);

    const Matrix3* matrix = g_textures.getMatrixById(flipped);
    ASSERT_TRUE(matrix);
    // Taking (x, y, 1) as a row vector, y = 8 gives -8/32 + 1 = 0.75 here and 8/32 = 0.25 with the
    // plain matrix. The 1 in the last row moves the flipped range back into 0 to 1.
    EXPECT_EQ(*matrix, (Matrix3 {1.f / 32, 0, 0, 0, -1.f / 32, 0, 0, 1, 1}));
    EXPECT_EQ(*g_textures.getMatrixById(plain), (Matrix3 {1.f / 32, 0, 0, 0, 1.f / 32, 0, 0, 0, 1}));
    // An id that was not handed out gives null, not some default matrix.
    EXPECT_EQ(g_textures.getMatrixById(60000), nullptr);
}

TEST_F(TextureManagerTest, AnimatedPngBecomesAnAnimatedTexture)
{
    // The count is compared with this start value, so the check holds whatever the list of
    // animations already contains.
    const size_t animatedBefore = g_textures.getAnimatedCount();
    write("anim.png", threeFrames().build());
    const TexturePtr texture = g_textures.getTexture("/anim");
    ASSERT_TRUE(texture);
    ASSERT_TRUE(texture->isAnimatedTexture());
    // The static cast is valid only because the assertion above has established the type.
    const auto animated = std::static_pointer_cast<AnimatedTexture>(texture);
    EXPECT_EQ(animated->getFrameCount(), 3u);
    EXPECT_EQ(g_textures.getAnimatedCount(), animatedBefore + 1);

    animated->create();
    g_textures.poll(); // the first update only takes the current frame's GL name
    EXPECT_EQ(animated->getCurrentFrameIndex(), 0u);
    EXPECT_EQ(animated->getId(), animated->getCurrentFrame()->getId());
    EXPECT_EQ(texel(animated, 0, 0), (Rgba {255, 0, 0, 255}));

    animated->update();
    EXPECT_EQ(animated->getCurrentFrameIndex(), 1u);
    EXPECT_EQ(texel(animated, 1, 1), (Rgba {0, 255, 0, 255}));
    // With delays of 0 each update moves one frame, so these two go from 1 to 2 and then round to
    // 0.
    animated->update();
    animated->update();
    EXPECT_EQ(animated->getCurrentFrameIndex(), 0u);
    EXPECT_FALSE(animated->isFinished());

    // get() steps the index and timer its caller passes in. Starting from the last frame with a
    // delay of 0 it moves on at once to frame 0, which is also where the animation itself stands
    // now.
    uint32_t frame = 2;
    Timer timer;
    EXPECT_EQ(animated->get(frame, timer), animated->getCurrentFrame()) << "wraps to frame 0";

    // Two frames animate; a hidden default image is not one of them.
    ApngBuilder two = threeFrames();
    two.frames.pop_back();
    // A picture shown only by decoders without animation support. Its grey differs from the red
    // first frame, so taking it as a frame by mistake would show in the pixel check below.
    two.hiddenDefault = solid(2, 2, 9, 9, 9, 255);
    write("two.png", two.build());
    const TexturePtr pair = g_textures.getTexture("/two");
    ASSERT_TRUE(pair && pair->isAnimatedTexture());
    const auto twoFrames = std::static_pointer_cast<AnimatedTexture>(pair);
    EXPECT_EQ(twoFrames->getFrameCount(), 2u);
    EXPECT_EQ(texel(twoFrames->getCurrentFrame(), 0, 0), (Rgba {255, 0, 0, 255}));

    const TexturePtr still = [this] {
        write("still.png", pngOf(1, 1, 9, 9, 9));
        return g_textures.getTexture("/still");
    }();
    ASSERT_TRUE(still);
    EXPECT_FALSE(still->isAnimatedTexture());
}

// Widgets share a cached animation: one taking it as its image restarts it for every widget that shows it.
TEST_F(TextureManagerTest, AWidgetTakingASharedAnimationRestartsIt)
{
    write("anim.png", threeFrames().build());
    const auto first = std::make_shared<UIWidget>();
    first->setImageSource("/anim");
    const auto animated = std::dynamic_pointer_cast<AnimatedTexture>(first->getImageTexture());
    ASSERT_TRUE(animated);
    animated->create();
    animated->update(); // takes the first frame's GL name
    animated->update();
    ASSERT_EQ(animated->getCurrentFrameIndex(), 1u);

    const auto second = std::make_shared<UIWidget>();
    second->setImageSource("/anim");
    // Both widgets must hold the same object, or the restart checked below would say nothing about
    // the first widget.
    EXPECT_EQ(second->getImageTexture(), animated);
    // The frame index is read only after the queued render thread tasks have run, so a restart
    // that was posted counts too.
    g_mainDispatcher.poll();
    EXPECT_EQ(animated->getCurrentFrameIndex(), 0u);
}

// Each frame shows for its own delay, timed from the frame change; a delay of 0 moves on at the next update.
TEST_F(TextureManagerTest, AnimationShowsEachFrameForItsOwnDelay)
{
    constexpr int64_t start = 20'000;
    // The clock is set before the animation exists, so that its first frame is timed from a known
    // moment.
    g_clock.setMillis(start);
    std::vector<ImagePtr> images;
    for (const uint8_t shade : {10, 20, 30})
        images.push_back(std::make_shared<Image>(Size(2, 2), 4, solid(2, 2, shade, shade, shade, 255).data()));
    const auto animated = std::make_shared<AnimatedTexture>(Size(2, 2), images, std::vector<uint16_t> {100, 200, 0}, 0);
    animated->create();
    animated->update(); // takes the first frame's GL name

    // Pairs of milliseconds after the start and the frame then shown. Frame 0 lasts until 100 and
    // frame 1 until 300. At 300 the first update gives frame 2 and the second, its delay being 0,
    // frame 0: one update moves one frame at most. Frame 0 is then timed from 300, so it lasts
    // until 400, and frame 1 until 600.
    const std::pair<int64_t, uint32_t> updates[] = {
        {99, 0}, {100, 1}, {299, 1}, {300, 2}, {300, 0}, {399, 0}, {400, 1}, {599, 1}, {600, 2}, {601, 0}};
    for (const auto& [after, frame] : updates) {
        g_clock.setMillis(start + after);
        animated->update();
        EXPECT_EQ(animated->getCurrentFrameIndex(), frame) << after << " ms after the start";
    }
    EXPECT_FALSE(animated->isFinished()) << "a play count of 0 plays for ever";
    EXPECT_EQ(animated->getId(), animated->getCurrentFrame()->getId());
}

TEST_F(TextureManagerTest, AnimationStopsAfterItsPlays)
{
    ApngBuilder apng = threeFrames();
    apng.numPlays = 2;
    std::stringstream stream(apng.build());
    const auto animated = std::dynamic_pointer_cast<AnimatedTexture>(g_textures.loadTexture(stream));
    ASSERT_TRUE(animated);
    animated->create();
    animated->update();
    // Two plays of three frames are six moves: 1, 2, 0, 1, 2 and back to 0, where it stops. The
    // update before the loop does not count, as it only takes the GL name.
    for (int i = 0; i < 6; ++i)
        animated->update();
    EXPECT_TRUE(animated->isFinished());
    EXPECT_EQ(animated->getCurrentFrameIndex(), 0u);
    // With a delay of 0 this would move to frame 1 if the animation were still playing.
    animated->update();
    EXPECT_EQ(animated->getCurrentFrameIndex(), 0u);
}

// Flags of an animated texture change at once on any thread; its frames change on the render thread, one
// task per call, and a second mipmap request posts nothing.
TEST_F(TextureManagerTest, AnimatedTextureFlagsChangeAtOnceAndItsFramesOnTheRenderThread)
{
    std::stringstream stream(threeFrames().build());
    const auto animated = std::dynamic_pointer_cast<AnimatedTexture>(g_textures.loadTexture(stream));
    ASSERT_TRUE(animated);
    animated->create();
    std::vector<TexturePtr> frames;
    // Starting at the last frame makes the first get() wrap to 0, so the loop collects frames 0, 1
    // and 2 in order.
    uint32_t index = static_cast<uint32_t>(animated->getFrameCount()) - 1;
    Timer timer;
    for (size_t i = 0; i < animated->getFrameCount(); ++i)
        frames.push_back(animated->get(index, timer));
    ASSERT_EQ(frames.size(), 3u);
    // Runs what setting up has queued, so that the count taken next covers only the calls made on
    // the thread.
    g_mainDispatcher.poll();
    const uint64_t runs = g_mainDispatcher.getEventsRun();

    // The join makes the flags written there visible here. Nothing polls the dispatcher in
    // between, so the frames must still be unchanged when they are checked.
    std::thread([&animated] {
        animated->setSmooth(true);
        animated->buildHardwareMipmaps();
        animated->buildHardwareMipmaps();
    }).join();
    EXPECT_TRUE(animated->isSmooth());
    EXPECT_TRUE(animated->hasMipmap());
    for (const TexturePtr& frame : frames) {
        EXPECT_FALSE(frame->isSmooth());
        EXPECT_FALSE(frame->hasMipmap());
    }

    g_mainDispatcher.poll();
    // Three calls, two tasks: one for the smoothness and one for the first mipmap request.
    EXPECT_EQ(g_mainDispatcher.getEventsRun(), runs + 2);
    for (const TexturePtr& frame : frames) {
        EXPECT_TRUE(frame->isSmooth());
        EXPECT_TRUE(frame->hasMipmap());
    }
}

TEST_F(TextureManagerTest, ReloadPicksUpChangedFiles)
{
    write("live.png", pngOf(2, 2, 255, 0, 0));
    const TexturePtr texture = g_textures.getTexture("/live");
    ASSERT_TRUE(texture);
    EXPECT_EQ(texel(texture, 0, 0), (Rgba {255, 0, 0, 255}));

    g_textures.reloadChangedFiles();
    EXPECT_EQ(texel(texture, 0, 0), (Rgba {255, 0, 0, 255})) << "unchanged file";

    write("live.png", pngOf(2, 2, 0, 255, 0));
    // Two writes close together can get nearly the same file time. Setting it an hour ahead makes
    // the file newer than the load for certain; the later steps use two and three hours so that
    // each is newer than the last.
    std::filesystem::last_write_time(m_dir / "live.png", std::filesystem::file_time_type::clock::now() + std::chrono::hours(1));
    const int64_t fileTime = g_resources.getFileTime("/live.png");
    // The comparison is strict: a load time equal to the file time means up to date, and one unit
    // less, as below, brings the reload.
    texture->setLoadTime(fileTime);
    g_textures.reloadChangedFiles();
    EXPECT_EQ(texel(texture, 0, 0), (Rgba {255, 0, 0, 255})) << "loaded at the file's own time";
    texture->setLoadTime(fileTime - 1);
    g_textures.reloadChangedFiles();
    EXPECT_EQ(texel(texture, 0, 0), (Rgba {0, 255, 0, 255}));

    // A broken file is reported and the texture keeps its pixels.
    write("live.png", "broken");
    std::filesystem::last_write_time(m_dir / "live.png", std::filesystem::file_time_type::clock::now() + std::chrono::hours(2));
    // A load time of 0 makes the file count as changed, so the broken bytes really are read and
    // refused.
    texture->setLoadTime(0);
    g_textures.reloadChangedFiles();
    EXPECT_EQ(texel(texture, 0, 0), (Rgba {0, 255, 0, 255}));

    // Live reload: one scan a second on the main dispatcher, however often it is started.
    write("live.png", pngOf(2, 2, 0, 0, 255));
    std::filesystem::last_write_time(m_dir / "live.png", std::filesystem::file_time_type::clock::now() + std::chrono::hours(3));
    const int64_t start = g_clock.millis() + 10'000'000;
    g_clock.setMillis(start);
    const uint64_t runs = g_mainDispatcher.getEventsRun();
    g_textures.liveReload();
    // A second scan started here would run beside the first and raise the count by two at 1000 ms.
    g_textures.liveReload();
    g_clock.setMillis(start + 999);
    g_mainDispatcher.poll();
    EXPECT_EQ(g_mainDispatcher.getEventsRun(), runs);
    // The first scan comes a full second after the start, not at once: nothing has run at 999 ms.
    g_clock.setMillis(start + 1000);
    g_mainDispatcher.poll();
    EXPECT_EQ(g_mainDispatcher.getEventsRun(), runs + 1) << "one repeating scan";
    EXPECT_EQ(texel(texture, 0, 0), (Rgba {0, 0, 255, 255}));
}

TEST_F(TextureManagerTest, PollAdvancesAnimationsAtMostEvery16Milliseconds)
{
    write("poll.png", threeFrames().build());
    // A manager of its own has not polled yet, so the poll at 0 ms is sure to advance the
    // animation whatever the global manager did before.
    TextureManager manager;
    const auto animated = std::dynamic_pointer_cast<AnimatedTexture>(manager.getTexture("/poll"));
    ASSERT_TRUE(animated);
    animated->create();
    animated->update(); // takes the first frame's GL name

    const int64_t start = g_clock.millis();
    // The 16 ms count from the last poll that advanced: 15 is too early, 16 advances, 31 is only
    // 15 after that one, and 32 advances again and wraps to frame 0.
    const std::pair<int64_t, uint32_t> polls[] = {{0, 1}, {15, 1}, {16, 2}, {31, 2}, {32, 0}};
    for (const auto& [after, frame] : polls) {
        g_clock.setMillis(start + after);
        manager.poll();
        EXPECT_EQ(animated->getCurrentFrameIndex(), frame) << after << " ms after the first poll";
    }
}

TEST_F(TextureManagerTest, UnusedTexturesAreReleased)
{
    write("a.png", pngOf(1, 1, 1, 1, 1));
    write("b.png", pngOf(1, 1, 2, 2, 2));
    const TexturePtr held = g_textures.getTexture("/a");
    // The result is dropped, so only the cache holds this texture, while "/a" is also held by the
    // test.
    g_textures.getTexture("/b");
    ASSERT_EQ(g_textures.getCachedCount(), 2u);
    g_textures.releaseUnused(60000);
    EXPECT_EQ(g_textures.getCachedCount(), 2u) << "recently used";
    // An entry goes when it was idle for more than the limit. Used in this same millisecond it was
    // idle for 0, which is more than -1 but would not be more than 0.
    g_textures.releaseUnused(-1);
    EXPECT_EQ(g_textures.getCachedCount(), 1u) << "a texture held elsewhere stays";
}

// The collector looks at the cache every half hour and drops what only the cache holds and nobody used for
// more than 25 minutes.
TEST_F(TextureManagerTest, CollectorDropsTexturesIdleForOverTwentyFiveMinutesEveryHalfHour)
{
    write("old.png", pngOf(1, 1, 1, 1, 1));
    write("recent.png", pngOf(1, 1, 2, 2, 2));
    const int64_t start = g_clock.millis();
    // The periods run on the frame clock from now.
    GarbageCollection::setMillisSource(nullptr);
    g_textures.getTexture("/old");
    // Five minutes on: at the pass after 30 minutes the first texture has been idle for 1800000 ms
    // and this one for exactly 1500000, which is not over the limit.
    g_clock.setMillis(start + 300000);
    g_textures.getTexture("/recent");
    ASSERT_EQ(g_textures.getCachedCount(), 2u);

    g_clock.setMillis(start + 1800000 - 1);
    GarbageCollection::poll();
    EXPECT_EQ(g_textures.getCachedCount(), 2u) << "the pass is not due";
    g_clock.setMillis(start + 1800000);
    GarbageCollection::poll();
    EXPECT_EQ(g_textures.getCachedCount(), 1u) << "the old one goes; the recent one was idle 25 minutes, no more";
    g_clock.setMillis(start + 1800001);
    // One millisecond later the idle time is 1500001 and the entry goes. It is released directly
    // because the next pass of the collector is half an hour away.
    g_textures.releaseUnused(1500000);
    EXPECT_EQ(g_textures.getCachedCount(), 0u);
}

// The same pass drops an animation that only the manager's list of animations holds (one decoded from a
// stream or a download, which the cache does not keep) once nobody used it for more than 25 minutes.
TEST_F(TextureManagerTest, CollectorDropsAnimationsOnlyItsListHoldsIdleForOverTwentyFiveMinutes)
{
    const auto decode = [] {
        std::stringstream stream(threeFrames().build());
        const auto animated = std::dynamic_pointer_cast<AnimatedTexture>(g_textures.loadTexture(stream));
        // An ASSERT returns without a value and so cannot stand in a lambda that returns one.
        EXPECT_TRUE(animated);
        return animated;
    };
    const size_t before = g_textures.getAnimatedCount();
    const int64_t start = g_clock.millis();
    GarbageCollection::setMillisSource(nullptr);
    // The returned pointer dies with this statement, so from here the manager's list is the only
    // owner and the weak pointer shows when it lets go.
    const std::weak_ptr<AnimatedTexture> old = decode();
    const AnimatedTexturePtr held = decode();
    g_clock.setMillis(start + 300000);
    const std::weak_ptr<AnimatedTexture> recent = decode();
    ASSERT_EQ(g_textures.getAnimatedCount(), before + 3);

    g_clock.setMillis(start + 1800000);
    GarbageCollection::poll();
    EXPECT_TRUE(old.expired()) << "only the list held it, for 30 minutes";
    EXPECT_FALSE(recent.expired()) << "idle 25 minutes, no more";
    EXPECT_EQ(g_textures.getAnimatedCount(), before + 2);

    g_clock.setMillis(start + 1800001);
    g_textures.releaseUnused(GarbageCollection::TEXTURE_IDLE_TIME);
    EXPECT_TRUE(recent.expired());
    EXPECT_EQ(g_textures.getAnimatedCount(), before + 1) << "the one held elsewhere stays, however old";
    // The two owners are this variable and the manager's list, so the release neither dropped the
    // entry nor left an extra reference behind.
    EXPECT_EQ(held.use_count(), 2);
}

namespace {

// The GL names and smoothness flags that the removal link was called with, in order. At namespace
// scope the link lambdas reach it without a capture.
std::vector<std::pair<uint32_t, bool>> g_removed;
// What the other link reports as the atlas now in use; -1 means that no pool is recording.
int g_currentAtlas = -1;

} // namespace

TEST(TextureLifetime, DestructionDeletesTheNameAndLeavesTheAtlases)
{
    Texture::setAtlasLinks([](uint32_t id, bool smooth) { g_removed.emplace_back(id, smooth); }, [] { return g_currentAtlas; });
    g_removed.clear();
    uint32_t id = 0;
    {
        Texture texture(Size(4, 4));
        id = texture.getId();
        ASSERT_NE(id, 0u);
        EXPECT_TRUE(glIsTexture(id));
        texture.setSmooth(true);
    }
    EXPECT_FALSE(glIsTexture(id));
    // One entry only: the change to smooth above reported nothing, as that texture was not in the
    // atlas cache, so this one comes from the destruction.
    ASSERT_EQ(g_removed.size(), 1u);
    EXPECT_EQ(g_removed[0], std::make_pair(id, true));

    // A texture in the atlas cache that changes its smoothness leaves the atlas it was placed in.
    Texture cached(Size(8, 8));
    cached.allowAtlasCache();
    // Cleared again so that only the change of smoothness is counted.
    g_removed.clear();
    cached.setSmooth(true);
    ASSERT_EQ(g_removed.size(), 1u);
    // The flag is the smoothness before the change. An atlas keeps nearest and linear textures in
    // separate layers, so the texture has to be looked up where it was placed, not where it would
    // go now.
    EXPECT_EQ(g_removed[0], std::make_pair(cached.getId(), false));

    // A smooth texture let into the atlas cache stays smooth; its own filters become nearest.
    Texture smooth(Size(8, 8));
    smooth.setSmooth(true);
    smooth.allowAtlasCache();
    EXPECT_TRUE(smooth.isSmooth());
    // The query below reads the texture bound to GL_TEXTURE_2D, so this one must be bound first.
    smooth.bind();
    GLint magnify = 0;
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, &magnify);
    EXPECT_EQ(magnify, GL_NEAREST);
    // Done while the two textures above still live, so their destruction at the end of the test no
    // longer reaches the links.
    Texture::setAtlasLinks(nullptr, nullptr);
}

// A texture's hash, which draw lists are told apart by, is the texture's own: the same before and after its first GL
// object is made, another once a new object replaces its pixels, and never that of a deleted texture, whatever
// GL name the new one gets.
TEST(TextureHash, FollowsTheTextureNotItsGlName)
{
    Texture texture(std::make_shared<Image>(Size(4, 4)));
    const uint64_t pending = texture.hash();
    texture.create();
    ASSERT_NE(texture.getId(), 0u);
    EXPECT_EQ(texture.hash(), pending);
    // The new image gets a new GL object at the next create(), and the hash must change with it,
    // or a draw list recorded with the old pixels would pass for the new one.
    texture.updateImage(std::make_shared<Image>(Size(4, 4)));
    texture.create();
    EXPECT_NE(texture.hash(), pending);

    uint64_t deleted = 0;
    {
        const Texture first(Size(4, 4));
        deleted = first.hash();
    }
    // Made after the first one is gone, so the driver is free to hand out the same GL name again;
    // a hash taken from the name could then repeat.
    const Texture second(Size(4, 4));
    EXPECT_NE(second.hash(), deleted);
}

// Minifying filters by smoothness and mipmaps; three-channel images upload as RGB.
TEST(TextureUpload, FiltersAndChannelFormats)
{
    for (const bool smooth : {false, true}) {
        Texture texture(Size(4, 4));
        texture.setSmooth(smooth);
        texture.buildHardwareMipmaps();
        texture.bind();
        GLint minify = 0;
        glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &minify);
        EXPECT_EQ(minify, smooth ? GL_LINEAR_MIPMAP_LINEAR : GL_NEAREST_MIPMAP_NEAREST) << smooth;
    }

    // Red and blue, three bytes each. Reading the second texel as blue shows that the upload steps
    // by 3 bytes and not 4, and its alpha reads 255 because GL fills in the channel an RGB texture
    // lacks.
    const uint8_t rgb[] = {255, 0, 0, 0, 0, 255};
    const auto texture = std::make_shared<Texture>(std::make_shared<Image>(Size(2, 1), 3, rgb));
    EXPECT_EQ(texel(texture, 0, 0), (Rgba {255, 0, 0, 255}));
    EXPECT_EQ(texel(texture, 1, 0), (Rgba {0, 0, 255, 255}));
}

TEST(TextureAtlasGl, CopiesPendingTexturesIntoTheirLayers)
{
    g_painter->resetState();
    // No removal link is needed here; the other one lets getAtlasRegion() without an argument pick
    // the atlas that g_currentAtlas names.
    Texture::setAtlasLinks(nullptr, [] { return g_currentAtlas; });
    TextureAtlas atlas(Fw::MapAtlas, 32, true);

    auto nearestImage = std::make_shared<Image>(Size(8, 8));
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            nearestImage->setPixel(x, y, Color::red);
    // One corner in another colour, so that the check after the flush also proves that the copy is
    // whole and the right way up.
    nearestImage->setPixel(7, 7, Color::blue);
    auto nearest = std::make_shared<Texture>(nearestImage);
    nearest->create();

    auto smoothImage = std::make_shared<Image>(Size(4, 4));
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            smoothImage->setPixel(x, y, Color::green);
    auto smooth = std::make_shared<Texture>(smoothImage);
    smooth->setSmooth(true);
    smooth->create();

    auto tiny = std::make_shared<Texture>(std::make_shared<Image>(Size(7, 20)));
    tiny->create();
    // Refused although 7 x 20 would fit into a 32 x 32 layer. Adding it all the same, further
    // down, does no more than leave it without a region.
    EXPECT_FALSE(atlas.canAdd(tiny));
    EXPECT_TRUE(atlas.canAdd(smooth)) << "4 x 4 padded to 8 x 8";

    atlas.addTexture(nearest);
    atlas.addTexture(smooth);
    atlas.addTexture(tiny);
    EXPECT_EQ(tiny->getAtlasRegion(Fw::MapAtlas), nullptr);
    const AtlasRegion* nearestRegion = nearest->getAtlasRegion(Fw::MapAtlas);
    const AtlasRegion* smoothRegion = smooth->getAtlasRegion(Fw::MapAtlas);
    ASSERT_TRUE(nearestRegion);
    ASSERT_TRUE(smoothRegion);
    // Adding only reserves the place. The pixels are copied by flush(), and until then the region
    // must not be drawn from.
    EXPECT_FALSE(nearestRegion->isReady());
    ASSERT_TRUE(nearestRegion->atlasTexture);
    EXPECT_EQ(nearestRegion->atlasTexture->getSize(), Size(32, 32));
    EXPECT_NE(nearestRegion->atlasTexture, smoothRegion->atlasTexture) << "nearest and linear layers";
    // The 4 x 4 picture has 2 texels of padding on each side, 2 + 4 + 2 = 8, so its own pixels
    // start at (2, 2) of a region that begins in the corner of the layer.
    EXPECT_EQ(smoothRegion->x, 2);
    EXPECT_EQ(smoothRegion->y, 2);

    // The same region is now asked for through the link: it is given only when this atlas is the
    // current one and the copy is done.
    g_currentAtlas = Fw::MapAtlas;
    EXPECT_EQ(nearest->getAtlasRegion(), nullptr) << "not ready before the flush";
    atlas.flush();
    EXPECT_TRUE(nearestRegion->isReady());
    EXPECT_TRUE(smoothRegion->isReady());
    EXPECT_EQ(nearest->getAtlasRegion(), nearestRegion);
    g_currentAtlas = Fw::ForegroundAtlas;
    EXPECT_EQ(nearest->getAtlasRegion(), nullptr) << "no region in the foreground atlas";
    g_currentAtlas = -1;
    EXPECT_EQ(nearest->getAtlasRegion(), nullptr) << "no pool recording";
    EXPECT_EQ(atlas.getPendingCount(TextureAtlas::Nearest) + atlas.getPendingCount(TextureAtlas::Linear), 0u);

    auto& nearestLayer = atlas.getLayers(TextureAtlas::Nearest)[0];
    // The pixel reads work on the bound framebuffer, so each layer is bound for its own checks and
    // released before the other is used.
    nearestLayer.framebuffer->internalBind();
    const int nx = nearestRegion->x, ny = nearestRegion->y;
    EXPECT_EQ(pixelFromTop(nx, ny, 32), (Rgba {255, 0, 0, 255}));
    EXPECT_EQ(pixelFromTop(nx + 7, ny + 7, 32), (Rgba {0, 0, 255, 255}));
    nearestLayer.framebuffer->internalRelease();

    auto& linearLayer = atlas.getLayers(TextureAtlas::Linear)[0];
    linearLayer.framebuffer->internalBind();
    EXPECT_EQ(pixelFromTop(2, 2, 32), (Rgba {0, 255, 0, 255}));
    // Linear filtering at the picture's edge also reads the texels beside it. The padding repeats
    // the edge colour there, so that no neighbour or empty space bleeds in.
    EXPECT_EQ(pixelFromTop(0, 0, 32), (Rgba {0, 255, 0, 255})) << "padding filled from the edges";
    EXPECT_EQ(pixelFromTop(7, 7, 32), (Rgba {0, 255, 0, 255}));
    // The padded region covers 0 to 7, so (8, 8) is the first texel past its corner and must still
    // be transparent.
    EXPECT_EQ(pixelFromTop(8, 8, 32), (Rgba {0, 0, 0, 0})) << "outside the padded region";
    linearLayer.framebuffer->internalRelease();
    // The flush draws with its own state and must leave blending on for whatever is drawn next.
    EXPECT_EQ(glIsEnabled(GL_BLEND), GL_TRUE);
    Texture::setAtlasLinks(nullptr, nullptr);
}
