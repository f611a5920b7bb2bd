#include <set>

#include <gmock/gmock.h>

#include "sound/soundchannel.h"
#include "soundfixture.h"

using namespace soundtest;

namespace {

class SoundChannelTest : public SoundTest
{
protected:
    void SetUp() override
    {
        SoundTest::SetUp();
        // Long enough to outlast every test; preloaded, so playing needs no decode.
        writeMonoTone("a.ogg", 44100 * 2, 8000, 300);
        writeMonoTone("b.ogg", 44100 * 2, 8000, 500);
        g_sounds.preload("/a");
        g_sounds.preload("/b");
        m_channel = g_sounds.getChannel(7);
    }

    SoundChannelPtr m_channel;
};

} // namespace

TEST_F(SoundChannelTest, EnqueueStartsAtTheNextPollAndRepeats)
{
    m_channel->enqueue("/a", 0, 0, 0);
    ASSERT_EQ(m_channel->getQueue().size(), 1u);
    EXPECT_EQ(m_channel->getQueue().front().filename, "/a.ogg");
    EXPECT_FLOAT_EQ(m_channel->getQueue().front().gain, 1.0f);
    EXPECT_FLOAT_EQ(m_channel->getQueue().front().pitch, 0.0f);
    EXPECT_FALSE(m_channel->getCurrentSound());

    pollPass();
    const SoundSourcePtr first = m_channel->getCurrentSound();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->getName(), "/a.ogg");
    EXPECT_FLOAT_EQ(sourceFloat(first, AL_PITCH), 1.0f);
    EXPECT_EQ(m_channel->getQueue().size(), 1u);

    first->stop();
    pollPass();
    ASSERT_TRUE(m_channel->getCurrentSound());
    EXPECT_NE(m_channel->getCurrentSound(), first);
}

// Every entry added shuffles the queue anew: over a few tries both orders of two entries come up.
TEST_F(SoundChannelTest, EnqueueShufflesTheQueue)
{
    std::set<std::string> fronts;
    for (int i = 0; i < 64 && fronts.size() < 2; ++i) {
        m_channel->stop(0);
        m_channel->enqueue("/a");
        m_channel->enqueue("/b");
        ASSERT_EQ(m_channel->getQueue().size(), 2u);
        fronts.insert(m_channel->getQueue().front().filename);
    }
    EXPECT_EQ(fronts, (std::set<std::string>{ "/a.ogg", "/b.ogg" }));
}

// The shuffle is uniform: the entry added last is as likely to end up first, second or third. A pick
// from the whole queue for every position would put it first in 8 of 27 cases and second in 10.
TEST_F(SoundChannelTest, EnqueueShufflesUniformly)
{
    constexpr int Tries = 12000;
    int at[3] = {};
    for (int i = 0; i < Tries; ++i) {
        m_channel->stop(0);
        m_channel->enqueue("/a");
        m_channel->enqueue("/a");
        m_channel->enqueue("/b");
        const auto& queue = m_channel->getQueue();
        ASSERT_EQ(queue.size(), 3u);
        for (size_t position = 0; position < 3; ++position)
            at[position] += queue[position].filename == "/b.ogg";
    }
    // Each share lies within five standard deviations of a third.
    for (int position = 0; position < 3; ++position)
        EXPECT_NEAR(at[position] / double(Tries), 1.0 / 3.0, 0.022) << "position " << position;
}

TEST_F(SoundChannelTest, StopFadesTheOldSoundOutBeforeTheNextFadesIn)
{
    m_channel->play("/a");
    const SoundSourcePtr a = m_channel->getCurrentSound();
    m_channel->stop(2.0f);
    m_channel->enqueue("/b", 2.0f, 1.0f, 1.0f);

    advance(900);
    pollPass();
    EXPECT_EQ(m_channel->getCurrentSound(), a);
    EXPECT_NEAR(sourceFloat(a, AL_GAIN), 0.5f, 0.01f);

    advance(900);
    pollPass();
    EXPECT_FALSE(a->isPlaying());
    const SoundSourcePtr b = m_channel->getCurrentSound();
    ASSERT_TRUE(b);
    EXPECT_EQ(b->getName(), "/b.ogg");
    EXPECT_EQ(b->getFadeState(), SoundSource::FadeIn);

    advance(900);
    pollPass();
    EXPECT_NEAR(sourceFloat(b, AL_GAIN), 0.5f, 0.01f);

    // The new sound repeats: once it ends the channel starts it again, fading in.
    b->stop();
    pollPass();
    ASSERT_TRUE(m_channel->getCurrentSound());
    EXPECT_EQ(m_channel->getCurrentSound()->getName(), "/b.ogg");
    EXPECT_EQ(m_channel->getCurrentSound()->getFadeState(), SoundSource::FadeIn);
}

TEST_F(SoundChannelTest, DisablingKeepsTheQueue)
{
    m_channel->enqueue("/a");
    m_channel->enqueue("/b");
    pollPass();
    const SoundSourcePtr playing = m_channel->getCurrentSound();
    ASSERT_TRUE(playing);

    m_channel->disable();
    EXPECT_FALSE(m_channel->getCurrentSound());
    EXPECT_FALSE(playing->isPlaying());
    EXPECT_EQ(m_channel->getQueue().size(), 2u);
    EXPECT_EQ(m_channel->play("/a"), nullptr);
    pollPass();
    EXPECT_FALSE(m_channel->getCurrentSound());

    m_channel->enable();
    EXPECT_TRUE(m_channel->getCurrentSound());
}

TEST_F(SoundChannelTest, GainScalesWhatTheChannelStarts)
{
    // Without a current sound the gain is only stored, and a fading stop does nothing.
    m_channel->stop(2.0f);
    m_channel->setGain(0.5f);
    EXPECT_FLOAT_EQ(m_channel->getGain(), 0.5f);

    const SoundSourcePtr first = m_channel->play("/a", 0, 0.8f, 1.0f);
    EXPECT_FLOAT_EQ(sourceFloat(first, AL_GAIN), 0.4f);
    m_channel->setGain(0.25f);
    EXPECT_FLOAT_EQ(sourceFloat(first, AL_GAIN), 0.25f);

    // Playing cuts the current sound off at once, also while it fades out.
    m_channel->stop(2.0f);
    const SoundSourcePtr second = m_channel->play("/b", 0, 1.0f, 1.0f);
    EXPECT_FALSE(first->isPlaying());
    EXPECT_FLOAT_EQ(sourceFloat(second, AL_GAIN), 0.25f);

    // A product of 0 plays at 1.0, as every gain of 0 does.
    m_channel->setGain(0);
    EXPECT_FLOAT_EQ(sourceFloat(m_channel->play("/a", 0, 1.0f, 1.0f), AL_GAIN), 1.0f);
}
