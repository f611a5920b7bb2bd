/*
 * Runs sound sources against OpenAL: plain buffered ones, streams, a combined source and effect
 * sends. In-memory files feed the streams known PCM, and many checks read the result back from
 * OpenAL instead of relying on the source's own getters. Fades run on a clock that moves with
 * advance() and show up at the next update(), while playback runs in real time, so its end has to
 * be polled for.
 */
#include <cmath>
#include <cstring>

#include <AL/alc.h>
#include <AL/alext.h>
#include <gmock/gmock.h>

#include "sound/combinedsoundsource.h"
#include "sound/soundbuffer.h"
#include "sound/soundeffect.h"
#include "sound/soundfile.h"
#include "sound/streamsoundsource.h"
#include "soundfixture.h"

using namespace soundtest;

namespace {

// Expected queue sizes below are written as multiples of this byte count, so they follow the
// stream's buffer size if it changes.
constexpr int CHUNK = StreamSoundSource::STREAM_BUFFER_SIZE;

// A 16-bit file of generated PCM: `total` bytes, then nothing; counts its rewinds.
class FakeSoundFile : public SoundFile
{
public:
    // The base gets a null file, so the format fields are set by hand and both read() and reset()
    // are replaced.
    FakeSoundFile(int channels, int total, bool dataAfterRewind = true)
        : SoundFile(nullptr), m_total(total), m_dataAfterRewind(dataAfterRewind)
    {
        m_channels = channels;
        m_rate = 44100;
        m_bitsPerSample = 16;
        m_size = total;
    }
    int read(void* buffer, int size) override
    {
        // At the end this gives 0, the only sign of the end that a reader gets: a read that merely
        // reaches the last byte still returns a full count.
        const int n = std::min(size, m_total - m_position);
        auto* out = static_cast<uint8_t*>(buffer);
        for (int i = 0; i < n; ++i)
            out[i] = static_cast<uint8_t>(m_position + i);
        m_position += n;
        return n;
    }
    void reset() override
    {
        ++rewinds;
        // Without data after the rewind, the position jumps to the end, so each later read returns
        // 0 although the file still reports its size.
        m_position = m_dataAfterRewind ? 0 : m_total;
    }
    int rewinds{ 0 };

private:
    int m_total;
    int m_position{ 0 };
    bool m_dataAfterRewind;
};

class SoundSourceTest : public SoundTest
{
protected:
    // A plain source over a buffer of `frames` silent mono frames.
    static SoundSourcePtr bufferedSource(int frames)
    {
        auto buffer = std::make_shared<SoundBuffer>();
        // A mono 16-bit frame takes 2 bytes. At 44100 Hz, 441 frames last 10 ms and 44100 frames
        // last one second.
        std::vector<uint8_t> pcm(static_cast<size_t>(frames) * 2);
        EXPECT_TRUE(buffer->fillBuffer(AL_FORMAT_MONO16, pcm, static_cast<int>(pcm.size()), 44100));
        auto source = std::make_shared<SoundSource>();
        source->setBuffer(buffer);
        return source;
    }

    // Gives the byte sizes of the queued buffers in queue order. It stops the source and empties
    // its queue, so look at the queue or the OpenAL state before calling it. `channels` ends up
    // with the value of the last buffer and stays untouched when nothing is queued.
    static std::vector<ALint> queuedSizes(const SoundSourcePtr& source, ALint* channels = nullptr)
    {
        std::vector<ALint> sizes;
        ALint queued = 0;
        alGetSourcei(source->getSourceId(), AL_BUFFERS_QUEUED, &queued);
        // Unqueueing needs processed buffers: stop first and read the sizes while unqueueing.
        alSourceStop(source->getSourceId());
        for (ALint i = 0; i < queued; ++i) {
            ALuint id = 0;
            alSourceUnqueueBuffers(source->getSourceId(), 1, &id);
            ALint size = 0;
            alGetBufferi(id, AL_SIZE, &size);
            if (channels)
                alGetBufferi(id, AL_CHANNELS, channels);
            sizes.push_back(size);
        }
        return sizes;
    }
};

} // namespace

TEST_F(SoundSourceTest, PlainSourceDefaultsPlaybackAndStop)
{
    const SoundSourcePtr source = bufferedSource(441);
    EXPECT_FLOAT_EQ(source->getGain(), 1.0f);
    EXPECT_FLOAT_EQ(source->getReferenceDistance(), 128.0f);
    // Never played (initial) counts as playing.
    EXPECT_TRUE(source->isPlaying());

    source->play();
    // The sound lasts 10 ms of real time, which the fake clock does not control, hence the
    // polling.
    EXPECT_TRUE(pollUntil([&] { return !source->isPlaying(); }));

    const SoundSourcePtr stopped = bufferedSource(44100);
    stopped->play();
    stopped->stop();
    // stop() also detaches the buffer, so the play() that follows has nothing to play and the
    // source does not count as playing.
    EXPECT_EQ(sourceInt(stopped, AL_BUFFER), 0);
    stopped->play();
    EXPECT_FALSE(stopped->isPlaying());
}

TEST_F(SoundSourceTest, FadesFollowTheClock)
{
    // Ten seconds of sound outlast the test, so the AL_STOPPED found below comes from the fade and
    // not from the sound running out.
    const SoundSourcePtr out = bufferedSource(44100 * 10);
    out->setGain(0.8f);
    out->play();
    out->setFading(SoundSource::FadeOut, 2.0f);
    // Off the middle of the fade a falling line and a rising one give different gains.
    advance(500);
    // 0.5 s into 2 s leaves three quarters of the gain: 0.8 * 0.75 = 0.6. After 1.5 s a quarter is
    // left, 0.2.
    out->update();
    EXPECT_NEAR(sourceFloat(out, AL_GAIN), 0.6f, 0.01f);
    advance(1000);
    out->update();
    EXPECT_NEAR(sourceFloat(out, AL_GAIN), 0.2f, 0.01f);
    EXPECT_EQ(sourceInt(out, AL_SOURCE_STATE), AL_PLAYING);
    advance(500);
    out->update();
    // A finished fade-out stops the source and puts the OpenAL gain back to the set 0.8 instead of
    // leaving it at 0.
    EXPECT_FLOAT_EQ(sourceFloat(out, AL_GAIN), 0.8f);
    EXPECT_EQ(sourceInt(out, AL_SOURCE_STATE), AL_STOPPED);
    EXPECT_EQ(out->getFadeState(), SoundSource::FadeNone);

    const SoundSourcePtr in = bufferedSource(44100 * 10);
    in->setGain(0.8f);
    in->setFading(SoundSource::FadeIn, 2.0f);
    // Starting a fade-in silences the source at once, before any update().
    EXPECT_FLOAT_EQ(sourceFloat(in, AL_GAIN), 0.0f);
    advance(500);
    // The rising line gives 0.8 * 0.5 / 2 = 0.2 here and 0.8 * 1.5 / 2 = 0.6 a second later.
    in->update();
    EXPECT_NEAR(sourceFloat(in, AL_GAIN), 0.2f, 0.01f);
    advance(1000);
    in->update();
    EXPECT_NEAR(sourceFloat(in, AL_GAIN), 0.6f, 0.01f);
    EXPECT_EQ(in->getFadeState(), SoundSource::FadeIn);
    // Exactly at the fade time the fade is over.
    advance(500);
    in->update();
    // The fade ends on its target, whatever the last update set.
    EXPECT_FLOAT_EQ(sourceFloat(in, AL_GAIN), 0.8f);
    EXPECT_EQ(in->getFadeState(), SoundSource::FadeNone);

    // A fade of 0 s acts at once.
    const SoundSourcePtr instant = bufferedSource(44100);
    instant->setGain(0.6f);
    // No update() follows either of these two calls: setFading() itself must set the final gain or
    // stop the source.
    instant->setFading(SoundSource::FadeIn, 0);
    EXPECT_FLOAT_EQ(sourceFloat(instant, AL_GAIN), 0.6f);
    EXPECT_EQ(instant->getFadeState(), SoundSource::FadeNone);
    instant->play();
    instant->setFading(SoundSource::FadeOut, 0);
    EXPECT_EQ(sourceInt(instant, AL_SOURCE_STATE), AL_STOPPED);
}

TEST_F(SoundSourceTest, ReplacedFadeCountsAsPartlyDone)
{
    const SoundSourcePtr source = bufferedSource(44100);
    source->setFading(SoundSource::FadeIn, 4.0f);
    advance(1000);
    // The clock counts milliseconds, while fade times and start times are in seconds.
    const float now = static_cast<float>(fakeNow()) / 1000.0f;
    source->setFading(SoundSource::FadeOut, 2.0f);
    // One second of a 4 s fade-in reaches a quarter of the gain. A 2 s fade-out is at a quarter
    // after 1.5 s, so its start is dated back by that much and the gain does not jump.
    EXPECT_NEAR(source->getFadeStartTime(), now - 1.5f, 0.002f);

    const float fadeOutStart = source->getFadeStartTime();
    advance(500);
    source->setFading(SoundSource::FadeIn, 1.0f);
    // 2 s into a 2 s fade-out (1.5 + 0.5): the fade-in starts as if its full second were done.
    EXPECT_NEAR(source->getFadeStartTime(), fadeOutStart + 2.0f - 1.0f, 0.002f);

    source->setFading(SoundSource::FadeOut, 0);
    // The fade before this one had a length of 0, so working out its finished share by division
    // could give NaN or infinity, which would then reach the gain.
    source->setFading(SoundSource::FadeIn, 2.0f);
    advance(100);
    source->update();
    EXPECT_TRUE(std::isfinite(sourceFloat(source, AL_GAIN)));
}

// Each case plays a file of known length and compares the queue right after play(). At most four
// buffers are filled, and the end of the file is noticed only when a read comes up short.
TEST_F(SoundSourceTest, StreamQueuesChunksUntilTheFileEnds)
{
    struct Case
    {
        int channels;
        StreamSoundSource::DownMix mix;
        // Bytes in the file before any down-mix, so a down-mixed stereo file queues half of this.
        int total;
        std::vector<ALint> sizes;
        ALint queuedChannels;
        bool eof;
    };
    // Ten chunks fill the four buffers with data to spare, so the end is not seen. Three stereo
    // chunks, down-mixed, are read as two and then one, which become one mono chunk and a half.
    // Eight stereo chunks are used up by exactly four reads, yet the end stays unseen because no
    // fifth read happens.
    const Case cases[] = {
        // An exact multiple: the read after the last full chunk queues nothing.
        { 1, StreamSoundSource::MixNone, 2 * CHUNK, { CHUNK, CHUNK }, 1, true },
        { 1, StreamSoundSource::MixNone, 10 * CHUNK, { CHUNK, CHUNK, CHUNK, CHUNK }, 1, false },
        { 1, StreamSoundSource::MixNone, CHUNK + 1000, { CHUNK, 1000 }, 1, true },
        // Down-mixed stereo: reads of two chunks give mono chunks; mono stays whole.
        { 2, StreamSoundSource::MixLeft, 3 * CHUNK, { CHUNK, 2 * CHUNK / 4 }, 1, true },
        { 2, StreamSoundSource::MixRight, 8 * CHUNK, { CHUNK, CHUNK, CHUNK, CHUNK }, 1, false },
        { 1, StreamSoundSource::MixLeft, 4 * CHUNK, { 2 * CHUNK, 2 * CHUNK }, 1, true },
        { 2, StreamSoundSource::MixNone, 2 * CHUNK, { CHUNK, CHUNK }, 2, true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.total);
        auto stream = std::make_shared<StreamSoundSource>();
        stream->downMix(c.mix);
        stream->setSoundFile(std::make_shared<FakeSoundFile>(c.channels, c.total));
        stream->play();
        EXPECT_TRUE(stream->isPlaying());
        EXPECT_EQ(stream->isEndOfFile(), c.eof);
        // Starts at 0, which no case expects, so an empty queue fails the channel check too.
        ALint channels = 0;
        EXPECT_EQ(queuedSizes(stream, &channels), c.sizes);
        EXPECT_EQ(channels, c.queuedChannels);
    }
}

// Stereo frames whose left sample is positive and right sample negative.
class SidedStereoFile : public SoundFile
{
public:
    // A stereo 16-bit frame takes 4 bytes.
    explicit SidedStereoFile(int frames) : SoundFile(nullptr), m_frames(frames)
    {
        m_channels = 2;
        m_rate = 44100;
        m_bitsPerSample = 16;
        m_size = frames * 4;
    }
    int read(void* buffer, int size) override
    {
        // Counts whole frames only, so left and right never swap places between two reads.
        const int frames = std::min(size / 4, m_frames - m_frame);
        auto* out = static_cast<int16_t*>(buffer);
        for (int i = 0; i < frames; ++i) {
            out[2 * i] = 12000;
            out[2 * i + 1] = -12000;
        }
        m_frame += frames;
        return frames * 4;
    }
    void reset() override { m_frame = 0; }

private:
    int m_frames;
    int m_frame{ 0 };
};

// The down-mixed chunk carries the chosen side: heard on a loopback device, which renders the mix
// into memory.
TEST_F(SoundSourceTest, DownMixKeepsTheChosenSide)
{
    // Loopback rendering is an OpenAL extension whose functions must be looked up at run time.
    // Where they are absent the test is skipped.
    const auto openLoopback = reinterpret_cast<LPALCLOOPBACKOPENDEVICESOFT>(alcGetProcAddress(nullptr, "alcLoopbackOpenDeviceSOFT"));
    const auto renderSamples = reinterpret_cast<LPALCRENDERSAMPLESSOFT>(alcGetProcAddress(nullptr, "alcRenderSamplesSOFT"));
    if (!openLoopback || !renderSamples)
        GTEST_SKIP() << "OpenAL without loopback rendering";

    // Kept so that it can be made current again after each round, before the loopback context is
    // destroyed.
    ALCcontext* const previous = alcGetCurrentContext();
    // The sign is the polarity of the chosen side in SidedStereoFile: left samples are positive,
    // right ones negative.
    for (const auto& [mix, sign] : { std::pair{ StreamSoundSource::MixLeft, 1 }, std::pair{ StreamSoundSource::MixRight, -1 } }) {
        ALCdevice* device = openLoopback(nullptr);
        ASSERT_TRUE(device);
        // The device renders in exactly this format, which must match the interleaved 16-bit
        // stereo of `out`. The 0 ends the list.
        const ALCint attributes[] = { ALC_FORMAT_CHANNELS_SOFT, ALC_STEREO_SOFT, ALC_FORMAT_TYPE_SOFT, ALC_SHORT_SOFT, ALC_FREQUENCY, 44100, 0 };
        ALCcontext* context = alcCreateContext(device, attributes);
        ASSERT_TRUE(context);
        alcMakeContextCurrent(context);
        std::vector<int16_t> out(2 * 8192);
        {
            // The stream lives in its own scope so that it is released while the context holding
            // its source and buffers is still current.
            auto stream = std::make_shared<StreamSoundSource>();
            stream->downMix(mix);
            stream->setSoundFile(std::make_shared<SidedStereoFile>(44100));
            stream->play();
            // Mixes 8192 frames during the call itself, so no waiting or real-time playback is
            // involved.
            renderSamples(device, out.data(), 8192);
        }
        alcMakeContextCurrent(previous);
        alcDestroyContext(context);
        alcCloseDevice(device);

        // Past the first frames (the gain ramps up), both speakers play the one side, centred.
        int64_t left = 0, right = 0;
        for (size_t frame = 1024; frame < 8192; ++frame) {
            left += out[2 * frame];
            right += out[2 * frame + 1];
        }
        // 7168 frames are summed, so the average must exceed 1000 with the right sign. The wrong
        // side would give a negative product, and an even mix of both sides would cancel out near
        // 0.
        EXPECT_GT(sign * left, 7168 * 1000) << int(mix);
        EXPECT_GT(sign * right, 7168 * 1000) << int(mix);
    }
}

TEST_F(SoundSourceTest, LoopingStreamRewindsIntoTheChunk)
{
    auto stream = std::make_shared<StreamSoundSource>();
    // With one and a half chunks per pass, the second buffer takes the last half chunk, rewinds
    // and takes another half. The third takes the remaining chunk, and the fourth rewinds before
    // it reads: two rewinds for four full buffers.
    auto file = std::make_shared<FakeSoundFile>(1, CHUNK + CHUNK / 2);
    stream->setSoundFile(file);
    stream->setLooping(true);
    stream->play();
    EXPECT_EQ(queuedSizes(stream), (std::vector<ALint>{ CHUNK, CHUNK, CHUNK, CHUNK }));
    EXPECT_EQ(file->rewinds, 2);
    EXPECT_FALSE(stream->isEndOfFile());
    // queuedSizes() has already stopped the OpenAL source, so this cannot rest on the OpenAL state
    // alone.
    EXPECT_TRUE(stream->isPlaying());
}

TEST_F(SoundSourceTest, LoopingStreamWithoutDataAfterRewindStopsWithOneError)
{
    LogCapture log(Fw::LogError);
    auto stream = std::make_shared<StreamSoundSource>();
    stream->setSoundFile(std::make_shared<FakeSoundFile>(1, 4000, false));
    stream->setLooping(true);
    stream->play();
    // The repeated update() calls also show that the error is logged once and not on each pass.
    EXPECT_TRUE(pollUntil([&] {
        stream->update();
        return !stream->isPlaying();
    }));
    EXPECT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.count("no sound data after rewinding"), 1u);
}

TEST_F(SoundSourceTest, StreamToldToPlayBeforeItsFileStartsWhenTheFileArrives)
{
    auto stream = std::make_shared<StreamSoundSource>();
    stream->play();
    // Without a file, play() only records the request. That request outlasts the stop() below, so
    // the arriving file still starts playback.
    EXPECT_TRUE(stream->isWaitingFile());
    stream->stop();
    EXPECT_FALSE(stream->isPlaying());
    stream->setSoundFile(std::make_shared<FakeSoundFile>(1, 10 * CHUNK));
    EXPECT_FALSE(stream->isWaitingFile());
    EXPECT_TRUE(stream->isPlaying());
    EXPECT_EQ(sourceInt(stream, AL_SOURCE_STATE), AL_PLAYING);
    stream->setFading(SoundSource::FadeOut, 2.0f);
    advance(500);
    stream->update();
    // The gain was left at 1, so 0.5 s of a 2 s fade-out gives 0.75.
    EXPECT_NEAR(sourceFloat(stream, AL_GAIN), 0.75f, 0.01f) << "a stream's update runs its fade";

    stream->stop();
    EXPECT_EQ(sourceInt(stream, AL_BUFFERS_QUEUED), 0);
}

TEST_F(SoundSourceTest, CombinedSourceForwardsToItsSources)
{
    auto combined = std::make_shared<CombinedSoundSource>();
    // An empty combination is not playing, unlike a plain source that was never played.
    EXPECT_FALSE(combined->isPlaying());

    const SoundSourcePtr a = bufferedSource(44100);
    const SoundSourcePtr b = bufferedSource(44100);
    combined->addSource(a);
    combined->addSource(b);
    combined->setGain(0.3f);
    combined->setPitch(1.5f);
    combined->play();
    for (const auto& s : { a, b }) {
        EXPECT_FLOAT_EQ(sourceFloat(s, AL_GAIN), 0.3f);
        EXPECT_FLOAT_EQ(sourceFloat(s, AL_PITCH), 1.5f);
        EXPECT_EQ(sourceInt(s, AL_SOURCE_STATE), AL_PLAYING);
    }
    // The fade runs in each source.
    combined->setFading(SoundSource::FadeOut, 2.0f);
    advance(500);
    combined->update();
    // A quarter of the fade is done: 0.3 * 0.75 = 0.225.
    for (const auto& s : { a, b })
        EXPECT_NEAR(sourceFloat(s, AL_GAIN), 0.225f, 0.005f);
    // One source that still plays is enough for the whole to count as playing.
    a->stop();
    EXPECT_TRUE(combined->isPlaying());
    combined->stop();
    EXPECT_FALSE(combined->isPlaying());
}

TEST_F(SoundSourceTest, EffectSendFollowsTheEffectSlot)
{
    const SoundEffectPtr effect = g_sounds.createSoundEffect();
    // Slot 0 stands for no effect, so with it the comparison after setEffect() could pass without
    // anything being attached.
    ASSERT_NE(effect->getEffectSlot(), 0u);
    const SoundSourcePtr source = bufferedSource(441);
    LogCapture log(Fw::LogError);
    source->setEffect(effect);
    EXPECT_EQ(source->getEffectSlot(), effect->getEffectSlot());
    source->removeEffect();
    EXPECT_EQ(source->getEffectSlot(), 0u);
    // A null effect is accepted and means the same as removing it, with no error logged.
    source->setEffect(nullptr);
    EXPECT_EQ(source->getEffectSlot(), 0u);
    EXPECT_TRUE(log.lines().empty());
}
