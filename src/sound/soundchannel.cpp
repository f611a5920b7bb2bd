/*
 * Runs one current sound at a time from a repeating queue, starting sounds through the global
 * g_sounds. enqueue only stores an entry; update has to be called repeatedly to notice that a
 * sound has ended and to start the next.
 */
#include "sound/soundchannel.h"

#include <random>

#include "sound/soundmanager.h"
#include "sound/soundsource.h"

bool SoundChannel::canPlay() const { return g_sounds.hasDevice() && g_sounds.isAudioSwitchedOn() && m_enabled; }

SoundSourcePtr SoundChannel::play(const std::string& filename, float fadetime, float gain, float pitch)
{
    if (!canPlay())
        return nullptr;

    if (m_currentSound) {
        m_currentSound->stop();
        m_currentSound = nullptr;
    }
    m_currentSound = g_sounds.play(filename, fadetime, gain * m_gain, pitch);
    return m_currentSound;
}

void SoundChannel::stop(float fadetime)
{
    m_queue.clear();
    if (!m_currentSound)
        return;

    if (fadetime > 0) {
        // The fading sound stays current, which holds back the queue in update until it has
        // stopped playing.
        m_currentSound->setFading(SoundSource::FadeOut, fadetime);
    } else {
        m_currentSound->stop();
        m_currentSound = nullptr;
    }
}

void SoundChannel::enqueue(const std::string& filename, float fadetime, float gain, float pitch)
{
    if (gain == 0)
        gain = 1.0f;
    m_queue.push_back({ g_sounds.resolveSoundFile(filename), fadetime, gain, pitch });

    // A fresh generator each time, so the order changes whenever an entry is added.
    std::random_device device("/dev/urandom");
    std::mt19937 generator(device());
    // A Fisher-Yates shuffle: each position swaps with itself or a later one. A single entry skips
    // the loop.
    for (size_t i = 0; i + 1 < m_queue.size(); ++i) {
        std::uniform_int_distribution<size_t> pick(i, m_queue.size() - 1);
        std::swap(m_queue[i], m_queue[pick(generator)]);
    }
}

void SoundChannel::update()
{
    if (m_currentSound && !m_currentSound->isPlaying())
        m_currentSound = nullptr;

    if (!m_currentSound && !m_queue.empty() && canPlay()) {
        QueueEntry entry = m_queue.front();
        m_queue.pop_front();
        // Going back to the end makes the queue repeat, even when play returns null for this
        // entry.
        m_queue.push_back(entry);
        play(entry.filename, entry.fadetime, entry.gain, entry.pitch);
    }
}

void SoundChannel::setEnabled(bool enable)
{
    if (enable == m_enabled)
        return;

    m_enabled = enable;
    if (enable) {
        update();
    } else if (m_currentSound) {
        m_currentSound->stop();
        m_currentSound = nullptr;
    }
}

void SoundChannel::setGain(float gain)
{
    if (m_currentSound)
        m_currentSound->setGain(gain);
    m_gain = gain;
}
