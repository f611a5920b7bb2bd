/*
 * Owns one OpenAL source and passes its settings straight through, keeping a copy of the gain for
 * fades. setFading records the start, length and target gain, and each update computes the gain
 * from the time elapsed, so fades advance only while the owner calls update. The source also holds
 * a reference to its attached buffer and remembers the effect slot it sends to, and both are
 * undone before the OpenAL source is deleted.
 */
#include "sound/soundsource.h"

#include <AL/al.h>
#include <AL/efx.h>

#include "runtime/logger.h"
#include "runtime/stdext_time.h"
#include "sound/openal/alerror.h"
#include "sound/soundbuffer.h"
#include "sound/soundeffect.h"

namespace {

SoundSource::MillisSource s_sourceMillisSource = &stdext::millis;

} // namespace

SoundSource::SoundSource()
{
    alGenSources(1, &m_sourceId);
    // In OpenAL's default distance model attenuation starts beyond this distance: with rolloff 1,
    // a source 256 units away plays at half gain.
    if (m_sourceId != 0)
        alSourcef(m_sourceId, AL_REFERENCE_DISTANCE, 128);
    else
        alGetError(); // the refusal is the owner's to report; later checks start clean
}

SoundSource::~SoundSource()
{
    removeEffect();
    if (m_sourceId != 0) {
        // Named with its class because a destructor does not dispatch to derived overrides; a
        // derived class cleans up its own part.
        SoundSource::stop();
        alDeleteSources(1, &m_sourceId);
    }
    m_buffer.reset();
}

void SoundSource::setMillisSource(MillisSource source) { s_sourceMillisSource = source ? source : &stdext::millis; }

float SoundSource::nowSeconds() { return static_cast<float>(s_sourceMillisSource()) / 1000.0f; }

void SoundSource::play() { alSourcePlay(m_sourceId); }

// Also detaches the buffer, so playing again needs a new setBuffer. OpenAL will not delete a
// buffer still attached to a source, hence the detach before the reference is dropped.
void SoundSource::stop()
{
    alSourceStop(m_sourceId);
    if (m_buffer) {
        alSourcei(m_sourceId, AL_BUFFER, 0);
        m_buffer.reset();
    }
}

bool SoundSource::isBuffering()
{
    // Preset so that a query that fails reads as still playing. Initial and paused sources count
    // as buffering too; only AL_STOPPED does not.
    ALint state = AL_PLAYING;
    alGetSourcei(m_sourceId, AL_SOURCE_STATE, &state);
    return state != AL_STOPPED;
}

// The buffer must not be null. OpenAL accepts a new one only while the source is initial or
// stopped.
void SoundSource::setBuffer(const SoundBufferPtr& buffer)
{
    alSourcei(m_sourceId, AL_BUFFER, static_cast<ALint>(buffer->getBufferId()));
    m_buffer = buffer;
}

void SoundSource::setLooping(bool looping) { alSourcei(m_sourceId, AL_LOOPING, looping ? AL_TRUE : AL_FALSE); }

void SoundSource::setRelative(bool relative) { alSourcei(m_sourceId, AL_SOURCE_RELATIVE, relative ? AL_TRUE : AL_FALSE); }

void SoundSource::setReferenceDistance(float distance) { alSourcef(m_sourceId, AL_REFERENCE_DISTANCE, distance); }

float SoundSource::getReferenceDistance() const
{
    ALfloat distance = 0;
    alGetSourcef(m_sourceId, AL_REFERENCE_DISTANCE, &distance);
    return distance;
}

// During a fade the next update overwrites a gain set here, as it works from the stored target.
void SoundSource::setGain(float gain)
{
    alSourcef(m_sourceId, AL_GAIN, gain);
    m_gain = gain;
}

void SoundSource::setPitch(float pitch) { alSourcef(m_sourceId, AL_PITCH, pitch); }

void SoundSource::setPosition(const Point& pos)
{
    alSource3f(m_sourceId, AL_POSITION, static_cast<float>(pos.x), static_cast<float>(pos.y), 0);
}

void SoundSource::setVelocity(const Point& velocity)
{
    alSource3f(m_sourceId, AL_VELOCITY, static_cast<float>(velocity.x), static_cast<float>(velocity.y), 0);
}

void SoundSource::setRolloff(float rolloff) { alSourcef(m_sourceId, AL_ROLLOFF_FACTOR, rolloff); }

void SoundSource::setFading(FadeState state, float fadeTime)
{
    float now = nowSeconds();
    if (m_fadeState != FadeNone && m_fadeTime > 0) {
        // The new fade starts as far along as the running one was.
        const float elapsed = now - m_fadeStartTime;
        // Moves the start into the past. One second into a fade-in of 4, a new 2-second fade-out
        // gets 2 * (0.25 - 1) = -1.5, so it has 0.5 seconds left.
        if (m_fadeState == FadeIn)
            now += fadeTime * (elapsed / m_fadeTime - 1);
        else if (m_fadeState == FadeOut)
            now -= fadeTime * elapsed / m_fadeTime;
    }

    m_fadeState = state;
    m_fadeStartTime = now;
    m_fadeTime = fadeTime;
    m_fadeGain = m_gain;

    // Only after the target is saved, or the fade would rise to 0.
    if (state == FadeIn)
        setGain(0);
    // A fade without length finishes at once, before any division by its time; a fade-out then
    // stops the source immediately.
    if (state != FadeNone && fadeTime <= 0)
        advanceFade();
}

void SoundSource::update() { advanceFade(); }

void SoundSource::advanceFade()
{
    const float elapsed = nowSeconds() - m_fadeStartTime;
    if (m_fadeState == FadeOut) {
        if (elapsed >= m_fadeTime) {
            // Puts back the gain from before the fade, so the source is not left silent if used
            // again.
            setGain(m_fadeGain);
            stop();
            m_fadeState = FadeNone;
        } else {
            // With a target of 0.8 and 1 of 4 seconds gone this gives 0.6; the fade-in below gives
            // 0.2.
            setGain((m_fadeTime - elapsed) / m_fadeTime * m_fadeGain);
        }
    } else if (m_fadeState == FadeIn) {
        if (elapsed < m_fadeTime) {
            setGain(elapsed / m_fadeTime * m_fadeGain);
        } else {
            // A finished fade-in reaches its target whatever the last update's gain was.
            setGain(m_fadeGain);
            m_fadeState = FadeNone;
        }
    }
}

void SoundSource::setEffect(const SoundEffectPtr& effect)
{
    // A null effect leaves the current one in place; removeEffect is the way to clear it.
    if (!effect || m_sourceId == 0)
        return;
    // Only the slot number is kept, not a reference to the effect.
    m_effectSlot = effect->getEffectSlot();
    // Drops older errors, so that the one read below belongs to this call.
    openal::clearError();
    alSource3i(m_sourceId, AL_AUXILIARY_SEND_FILTER, static_cast<ALint>(m_effectSlot), 0, AL_FILTER_NULL);
    if (const ALenum error = alGetError(); error != AL_NO_ERROR)
        g_logger.error("Failed to set effect on source: {}", openal::errorText(error));
}

void SoundSource::removeEffect()
{
    if (m_effectSlot == 0)
        return;
    // Forgotten before the OpenAL call, so a failure is logged once and not tried again by the
    // destructor.
    m_effectSlot = 0;
    if (m_sourceId == 0)
        return;
    openal::clearError();
    alSource3i(m_sourceId, AL_AUXILIARY_SEND_FILTER, AL_EFFECTSLOT_NULL, 0, AL_FILTER_NULL);
    if (const ALenum error = alGetError(); error != AL_NO_ERROR)
        g_logger.error("Failed to remove effect on source: {}", openal::errorText(error));
}
