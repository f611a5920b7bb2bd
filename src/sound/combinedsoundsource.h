/*
 * Declares a composite that can stand wherever a single sound source is expected, with a list of
 * members behind it. Members are added first and then controlled together.
 */
#pragma once

#include <vector>

#include "sound/soundsource.h"

// A source without an OpenAL source of its own that forwards every operation to a list of sources.
class CombinedSoundSource : public SoundSource
{
public:
    CombinedSoundSource();
    ~CombinedSoundSource() override;

    // Earlier settings are not replayed, so set gain or position after adding. The pointer must
    // not be null, because forEach dereferences it.
    void addSource(const SoundSourcePtr& source) { m_sources.push_back(source); }
    const std::vector<SoundSourcePtr>& getSources() const { return m_sources; }

    void play() override;
    void stop() override;
    bool isBuffering() override;
    bool isPlaying() override;

    void setLooping(bool looping) override;
    void setRelative(bool relative) override;
    void setReferenceDistance(float distance) override;
    void setGain(float gain) override;
    void setPitch(float pitch) override;
    void setPosition(const Point& pos) override;
    void setVelocity(const Point& velocity) override;
    void setRolloff(float rolloff) override;
    void setFading(FadeState state, float fadeTime) override;
    void setEffect(const SoundEffectPtr& effect) override;
    void removeEffect() override;
    void update() override;

private:
    // The function must not add members, since growing the vector would invalidate the running
    // loop.
    template<typename F> void forEach(F&& f)
    {
        for (const auto& source : m_sources)
            f(*source);
    }

    std::vector<SoundSourcePtr> m_sources;
};
