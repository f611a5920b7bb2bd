/*
 * Lets a group of sounds be driven as one source. Commands go to each member in the order in which
 * the members were added, while the two state queries combine the members' answers into one. No
 * setting is remembered here, so members hold all the state.
 */
#include "sound/combinedsoundsource.h"

// The tag selects the base constructor that creates no source of its own; the members do the
// playing.
CombinedSoundSource::CombinedSoundSource() : SoundSource(WithoutSource{}) {}

// Releases the references to the members before the base destructor runs.
CombinedSoundSource::~CombinedSoundSource() { m_sources.clear(); }

void CombinedSoundSource::play() { forEach([](SoundSource& s) { s.play(); }); }
void CombinedSoundSource::stop() { forEach([](SoundSource& s) { s.stop(); }); }

// One buffering member is enough, and the search stops there; an empty group answers false.
bool CombinedSoundSource::isBuffering()
{
    for (const auto& source : m_sources) {
        if (source->isBuffering())
            return true;
    }
    return false;
}

bool CombinedSoundSource::isPlaying()
{
    for (const auto& source : m_sources) {
        if (source->isPlaying())
            return true;
    }
    return false;
}

void CombinedSoundSource::setLooping(bool looping) { forEach([=](SoundSource& s) { s.setLooping(looping); }); }
void CombinedSoundSource::setRelative(bool relative) { forEach([=](SoundSource& s) { s.setRelative(relative); }); }
void CombinedSoundSource::setReferenceDistance(float distance) { forEach([=](SoundSource& s) { s.setReferenceDistance(distance); }); }
void CombinedSoundSource::setGain(float gain) { forEach([=](SoundSource& s) { s.setGain(gain); }); }
void CombinedSoundSource::setPitch(float pitch) { forEach([=](SoundSource& s) { s.setPitch(pitch); }); }
// Capturing by reference is sound because forEach runs the function before returning.
void CombinedSoundSource::setPosition(const Point& pos) { forEach([&](SoundSource& s) { s.setPosition(pos); }); }
void CombinedSoundSource::setVelocity(const Point& velocity) { forEach([&](SoundSource& s) { s.setVelocity(velocity); }); }
void CombinedSoundSource::setRolloff(float rolloff) { forEach([=](SoundSource& s) { s.setRolloff(rolloff); }); }
void CombinedSoundSource::setFading(FadeState state, float fadeTime) { forEach([=](SoundSource& s) { s.setFading(state, fadeTime); }); }
void CombinedSoundSource::setEffect(const SoundEffectPtr& effect) { forEach([&](SoundSource& s) { s.setEffect(effect); }); }
void CombinedSoundSource::removeEffect() { forEach([](SoundSource& s) { s.removeEffect(); }); }
void CombinedSoundSource::update() { forEach([](SoundSource& s) { s.update(); }); }
