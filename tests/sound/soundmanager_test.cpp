/*
 * Drives the sound manager through play, preload, channels and shutdown, with a clock that moves
 * only when a test moves it. A preloaded file plays from a buffer at once, while any other is
 * decoded on the thread pool, and its result is picked up by a later poll. Tests therefore wait
 * for the pool first and poll second. Playback itself runs in real time on the null device, so
 * waiting for a sound to end means polling until it is gone.
 */
#include <gmock/gmock.h>

#include "runtime/exception.h"
#include "script/luainterface.h"
#include "sound/soundchannel.h"
#include "sound/streamsoundsource.h"
#include "soundfixture.h"

using namespace soundtest;
using ::testing::HasSubstr;

namespace {

class SoundManagerTest : public SoundTest
{};

// Compares pointers: it asks for this very source, not for one that plays the same file.
bool contains(const std::vector<SoundSourcePtr>& sources, const SoundSourcePtr& source)
{
    return std::find(sources.begin(), sources.end(), source) != sources.end();
}

} // namespace

TEST_F(SoundManagerTest, PlayDecodesOnThePoolAndStreamsToTheEnd)
{
    // 4410 samples at 22050 Hz, a fifth of a second, so that playing to the end stays quick.
    writeMonoTone("tone.ogg", 8820, 22050);
    // The name comes without its extension, and the zeros stand for defaults: gain and pitch read
    // back as 1, and there is no fade.
    const SoundSourcePtr source = g_sounds.play("/tone", 0, 0, 0);
    ASSERT_TRUE(source);
    const auto stream = std::dynamic_pointer_cast<StreamSoundSource>(source);
    ASSERT_TRUE(stream);
    EXPECT_EQ(source->getName(), "/tone.ogg");
    // play returns before the file is decoded; the source exists and waits.
    EXPECT_TRUE(stream->isWaitingFile());
    EXPECT_FLOAT_EQ(sourceFloat(source, AL_GAIN), 1.0f);
    EXPECT_FLOAT_EQ(sourceFloat(source, AL_PITCH), 1.0f);
    EXPECT_EQ(sourceInt(source, AL_SOURCE_RELATIVE), AL_TRUE);
    EXPECT_EQ(source->getFadeState(), SoundSource::FadeNone);

    finishDecodes();
    EXPECT_EQ(g_sounds.getPendingDecodes(), 0u);
    EXPECT_FALSE(stream->isWaitingFile());
    EXPECT_EQ(sourceInt(source, AL_SOURCE_STATE), AL_PLAYING);

    EXPECT_TRUE(pollUntil([&] { return !contains(g_sounds.getSources(), source); }));
    EXPECT_TRUE(stream->isEndOfFile());

    const SoundSourcePtr faded = g_sounds.play("/tone", 1.5f, 0.5f, 2.0f);
    EXPECT_EQ(faded->getFadeState(), SoundSource::FadeIn);
    EXPECT_FLOAT_EQ(faded->getFadeGain(), 0.5f);
    // A fade-in starts from silence, and the test clock has not moved since the play, so the gain
    // is still exactly 0. The 0.5 is the level it rises to.
    EXPECT_FLOAT_EQ(sourceFloat(faded, AL_GAIN), 0.0f);
    EXPECT_FLOAT_EQ(sourceFloat(faded, AL_PITCH), 2.0f);
}

TEST_F(SoundManagerTest, PreloadCachesShortFilesOnly)
{
    // The limit itself still counts as short.
    writeMonoTone("fits.ogg", SoundManager::MAX_PRELOAD_SIZE);
    // The next size a 16-bit file can have.
    writeMonoTone("large.ogg", SoundManager::MAX_PRELOAD_SIZE + 2);

    g_sounds.preload("/fits");
    g_sounds.preload("/large.ogg");
    EXPECT_TRUE(g_sounds.isPreloaded("/fits.ogg"));
    EXPECT_FALSE(g_sounds.isPreloaded("/large"));

    const SoundSourcePtr buffered = g_sounds.play("/fits");
    // The class name tells which way was taken: a plain source has its buffer, a stream fills its
    // own as it goes.
    EXPECT_EQ(buffered->getClassName(), "SoundSource");
    EXPECT_NE(sourceInt(buffered, AL_BUFFER), 0);
    const ALint bufferId = sourceInt(buffered, AL_BUFFER);
    g_sounds.preload("/fits.ogg");
    // The same buffer id after a second preload shows that the cached entry was kept.
    EXPECT_EQ(sourceInt(g_sounds.play("/fits"), AL_BUFFER), bufferId);

    EXPECT_EQ(g_sounds.play("/large")->getClassName(), "StreamSoundSource");
    // Only the large file waits for a decode; the buffered plays added none.
    EXPECT_EQ(g_sounds.getPendingDecodes(), 1u);
}

TEST_F(SoundManagerTest, PreloadRaisesTheFileLayersErrors)
{
    writeFile("riff.ogg", "RIFF....WAVE");
    struct Case
    {
        const char* file;
        const char* message;
    };
    const Case cases[] = {
        { "/riff", "unknown sound file format /riff.ogg" },
        { "/missing", "unable to open file '/missing.ogg'" },
    };
    for (const auto& c : cases) {
        try {
            g_sounds.preload(c.file);
            // Reached only when preload did not throw.
            ADD_FAILURE() << c.file;
        } catch (const stdext::exception& e) {
            EXPECT_THAT(e.what(), HasSubstr(c.message));
        }
    }
}

// In contrast to preload, play does not throw for a bad file: the caller gets a source first, and
// the failure appears once the decode is collected.
TEST_F(SoundManagerTest, UndecodableFileGivesAStreamThatThePollStopsAndDrops)
{
    writeFile("junk.ogg", std::string("OggS").append(300, '\1'));
    LogCapture log(Fw::LogError);
    struct Case
    {
        const char* file;
        const char* logged;
    };
    const Case cases[] = {
        { "/missing", "unable to open file '/missing.ogg'" },
        { "/junk", "Ogg file not supported: /junk.ogg" },
    };
    for (const auto& c : cases) {
        const SoundSourcePtr source = g_sounds.play(c.file);
        ASSERT_TRUE(source) << c.file;
        // A stream still waiting for its file counts as playing.
        EXPECT_TRUE(source->isPlaying());
        finishDecodes();
        EXPECT_FALSE(source->isPlaying());
        EXPECT_FALSE(contains(g_sounds.getSources(), source));
        EXPECT_EQ(log.count(c.logged), 1u) << c.file;
    }
}

TEST_F(SoundManagerTest, PollWorksAtMostEvery100Milliseconds)
{
    writeMonoTone("tone.ogg", 4410);
    // Sets the time of the last poll to now, so the two steps of 50 below are measured from here.
    pollPass();
    g_sounds.play("/tone");
    // The decode is finished now, so what stays pending at 50 ms is due to the interval, not to a
    // slow worker.
    g_asyncDispatcher.wait();

    advance(50);
    g_sounds.poll();
    EXPECT_EQ(g_sounds.getPendingDecodes(), 1u);
    advance(50);
    g_sounds.poll();
    EXPECT_EQ(g_sounds.getPendingDecodes(), 0u);
}

TEST_F(SoundManagerTest, SwitchingAudioOffStopsSourcesForGood)
{
    // Two seconds of sound, so the source cannot run out by itself while the test looks at it.
    writeMonoTone("tone.ogg", 44100 * 4);
    g_sounds.preload("/tone");
    const SoundSourcePtr first = g_sounds.play("/tone");
    EXPECT_TRUE(first->isPlaying());

    g_sounds.setAudioEnabled(false);
    EXPECT_FALSE(g_sounds.isAudioEnabled());
    EXPECT_FALSE(first->isPlaying());
    EXPECT_EQ(g_sounds.play("/tone"), nullptr);
    EXPECT_EQ(g_sounds.getChannel(1)->play("/tone"), nullptr);

    // Switching on again allows new plays but does not resume the stopped source.
    g_sounds.enableAudio();
    EXPECT_TRUE(g_sounds.isAudioEnabled());
    EXPECT_FALSE(first->isPlaying());
    EXPECT_TRUE(g_sounds.play("/tone"));

    // Closing switches audio off: after a new start nothing plays until it is switched on again.
    g_sounds.terminate();
    g_sounds.init();
    EXPECT_FALSE(g_sounds.play("/tone"));
    EXPECT_FALSE(g_sounds.isAudioEnabled());
}

TEST_F(SoundManagerTest, StopAllStopsSourcesAndChannels)
{
    writeMonoTone("tone.ogg", 44100 * 4);
    g_sounds.preload("/tone");
    const SoundSourcePtr source = g_sounds.play("/tone");
    const SoundChannelPtr channel = g_sounds.getChannel(4);
    channel->enqueue("/tone");
    // The channel starts its queued sound in a poll, so without this there would be no current
    // sound to stop.
    pollPass();
    ASSERT_TRUE(channel->getCurrentSound());
    const uint32_t generation = g_sounds.getAmbientGeneration();

    g_sounds.stopAll();
    EXPECT_FALSE(source->isPlaying());
    EXPECT_FALSE(channel->getCurrentSound());
    EXPECT_TRUE(channel->getQueue().empty());
    EXPECT_EQ(g_sounds.getAmbientGeneration(), generation + 1);
}

TEST_F(SoundManagerTest, PlaysPastTheDeviceSourceLimitAreRefused)
{
    // A click lasts 50 ms, but nothing polls the manager during the loop, so ended clicks are not
    // dropped and their device sources do not come free.
    writeMonoTone("click.ogg", 4410);
    writeMonoTone("tone.ogg", 44100);
    g_sounds.preload("/click");
    LogCapture log(Fw::LogWarning);
    std::vector<SoundSourcePtr> playing;
    size_t refused = 0;
    for (int i = 0; i < 300; ++i) {
        if (SoundSourcePtr source = g_sounds.play("/click"))
            playing.push_back(std::move(source));
        else
            ++refused;
    }
    ASSERT_GT(refused, 0u) << "300 sources stay within the device's limit";
    EXPECT_EQ(log.count("Unable to play '/click.ogg': the sound device has no free source"), refused);
    EXPECT_EQ(log.lines().size(), refused) << "one warning per refused play";
    EXPECT_EQ(g_sounds.getSources().size(), playing.size());
    for (const auto& source : playing)
        ASSERT_NE(source->getSourceId(), 0u);

    // A stream is refused before its file is decoded: nothing waits for it.
    EXPECT_FALSE(g_sounds.play("/tone"));
    EXPECT_EQ(g_sounds.getPendingDecodes(), 0u);

    // Stopped, every source leaves the manager; released, they make room again.
    g_sounds.stopAll();
    pollPass();
    EXPECT_TRUE(g_sounds.getSources().empty());
    // The list's references keep the stopped sources, and with them the device's, in use even
    // after the manager has let go.
    playing.clear();
    EXPECT_TRUE(g_sounds.play("/tone"));
}

// The script's own collector is stopped: only the manager's full collection empties the weak table.
TEST_F(SoundManagerTest, EveryTwentySixthFinishedSourceRunsAFullLuaCollection)
{
    // The manager's count of finished sources is not reset between tests, so the test first finds
    // a known point and then counts from there.
    g_lua.init();
    const auto dropGarbage = [] {
        // The table inside weak has no other reference, so it vanishes at the next full
        // collection. With the collector stopped, nothing else in the script starts one.
        g_lua.runBuffer("collectgarbage('stop') weak = setmetatable({}, { __mode = 'v' }) weak[1] = {}", "test");
    };
    // Leaves the Lua stack as it was: the call pushes one result, which is read and popped.
    const auto collected = [] {
        g_lua.loadBuffer("return next(weak) == nil", "test");
        g_lua.safeCall(0, 1);
        const bool empty = g_lua.castValue<bool>(-1);
        g_lua.pop();
        return empty;
    };
    writeMonoTone("click.ogg", 4410);
    g_sounds.preload("/click");
    // Stops the sources first and drops them all in a single poll pass.
    const auto finish = [](int count) {
        for (int i = 0; i < count; ++i)
            g_sounds.play("/click")->stop();
        pollPass();
    };

    // Earlier tests left the count of finished sources anywhere: run up to the next collection.
    dropGarbage();
    // One source at a time, so the loop ends right on a collection and the count starts afresh.
    for (int i = 0; i < SoundManager::SOURCES_PER_COLLECTION && !collected(); ++i)
        finish(1);
    ASSERT_TRUE(collected());

    dropGarbage();
    // 25 finished sources are not enough; the next one is the 26th.
    finish(25);
    EXPECT_FALSE(collected());
    finish(1);
    EXPECT_TRUE(collected());
    g_lua.terminate();
}

TEST_F(SoundManagerTest, ChannelsAreMadeOncePerId)
{
    // Zero, negative and widely spaced ids all work, so an id is a key and not an index.
    for (const int id : { 0, -5, 3, 1000 }) {
        const SoundChannelPtr channel = g_sounds.getChannel(id);
        EXPECT_EQ(channel->getId(), id);
        EXPECT_EQ(g_sounds.getChannel(id), channel);
    }
}

TEST_F(SoundManagerTest, ListenerPositionAndEax)
{
    g_sounds.setPosition(Point(12, -7));
    // z starts at 1, so the expected 0 must really have been written.
    ALfloat x = 0, y = 0, z = 1;
    alGetListener3f(AL_POSITION, &x, &y, &z);
    EXPECT_FLOAT_EQ(x, 12);
    EXPECT_FLOAT_EQ(y, -7);
    EXPECT_FLOAT_EQ(z, 0);
    EXPECT_TRUE(g_sounds.isEaxEnabled());
}
