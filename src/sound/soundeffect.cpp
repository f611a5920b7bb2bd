/*
 * Wraps one EFX reverb effect and the auxiliary slot that makes it usable by sources. Construction
 * loads the entry points and creates both objects; afterwards a preset or a single setter writes
 * values into the effect and loads it into the slot again. Whether the EAX or the standard reverb
 * parameters are written depends on g_sounds at the time of each call.
 */
#include "sound/soundeffect.h"

#include <AL/alc.h>

#include "runtime/logger.h"
#include "sound/openal/alerror.h"
#include "sound/openal/efx.h"
#include "sound/soundmanager.h"

SoundEffect::SoundEffect(void* device) : m_device(device)
{
    // Has to come first: the test of efx::alGenEffects below sees null until the entry points are
    // loaded.
    init(device);

    if (!alcIsExtensionPresent(static_cast<ALCdevice*>(m_device), "ALC_EXT_EFX")) {
        g_logger.error("Unable to locate OpenAl EFX extension");
        return;
    }
    if (!efx::alGenEffects) {
        g_logger.error("Unable to load OpenAl EFX extension");
        return;
    }

    // Starting at 0 lets the check below tell an object that was not created, also when the slot
    // function is missing and its call is skipped.
    ALuint effect = 0;
    ALuint slot = 0;
    // Without this an error left by earlier OpenAL code would make the creation look failed.
    openal::clearError();
    efx::alGenEffects(1, &effect);
    if (efx::alGenAuxiliaryEffectSlots)
        efx::alGenAuxiliaryEffectSlots(1, &slot);
    // Both or neither: if one object is missing, the other is deleted again and the members are
    // not assigned.
    if (alGetError() != AL_NO_ERROR || effect == 0 || slot == 0) {
        g_logger.error("Failed to generate effects or slots");
        if (effect != 0 && efx::alDeleteEffects)
            efx::alDeleteEffects(1, &effect);
        if (slot != 0 && efx::alDeleteAuxiliaryEffectSlots)
            efx::alDeleteAuxiliaryEffectSlots(1, &slot);
        return;
    }
    m_effectSlot = slot;
    m_effectId = effect;
}

SoundEffect::~SoundEffect()
{
    // An id of 0 means that the constructor gave up, so there is nothing to delete. Effect and
    // slot are handled separately, and a failure with the first does not keep the second from
    // being deleted.
    if (m_effectId != 0 && efx::alDeleteEffects) {
        openal::clearError();
        efx::alDeleteEffects(1, &m_effectId);
        if (const ALenum error = alGetError(); error != AL_NO_ERROR)
            g_logger.error("Error while deleting sound effect: {}", openal::errorText(error));
    }
    if (m_effectSlot != 0 && efx::alDeleteAuxiliaryEffectSlots) {
        // Cleared again so that this check reports only the slot's deletion.
        openal::clearError();
        efx::alDeleteAuxiliaryEffectSlots(1, &m_effectSlot);
        if (const ALenum error = alGetError(); error != AL_NO_ERROR)
            g_logger.error("Error while deleting sound aux effect slot: {}", openal::errorText(error));
    }
}

void SoundEffect::init(void* device)
{
    m_device = device;
    efx::loadEntryPoints();
}

// Tests just the four functions that loadPreset, setParameter and reloadSlot call; a missing
// getter does not prevent changes.
bool SoundEffect::hasEntryPoints() const
{
    if (efx::alEffecti && efx::alEffectf && efx::alEffectfv && efx::alAuxiliaryEffectSloti)
        return true;
    g_logger.error("Unable to change sound effect: OpenAl EFX entry points are missing");
    return false;
}

void SoundEffect::setPreset(const std::string& presetName)
{
    const auto it = EffectPresets.find(presetName);
    // An unknown name returns before anything is written, so the reverb set earlier stays in
    // force.
    if (it == EffectPresets.end()) {
        g_logger.error("Failed to find preset: {}", presetName);
        return;
    }
    loadPreset(it->second);
}

// Writes a whole preset record into the effect. Both branches read the same record; the standard
// reverb has no parameters for the low-frequency gain and decay ratio, the two pan vectors, echo,
// modulation and the reference frequencies, so those fields are left out there.
void SoundEffect::loadPreset(const EFXEAXREVERBPROPERTIES& preset)
{
    if (!hasEntryPoints())
        return;

    if (g_sounds.isEaxEnabled()) {
        g_logger.debug("Using EAX Reverb");
        // The type goes first, because the parameters that follow are only valid for an effect of
        // this type.
        efx::alEffecti(m_effectId, AL_EFFECT_TYPE, AL_EFFECT_EAXREVERB);
        efx::alEffectf(m_effectId, AL_EAXREVERB_DENSITY, preset.flDensity);
        efx::alEffectf(m_effectId, AL_EAXREVERB_DIFFUSION, preset.flDiffusion);
        efx::alEffectf(m_effectId, AL_EAXREVERB_GAIN, preset.flGain);
        efx::alEffectf(m_effectId, AL_EAXREVERB_GAINHF, preset.flGainHF);
        efx::alEffectf(m_effectId, AL_EAXREVERB_GAINLF, preset.flGainLF);
        efx::alEffectf(m_effectId, AL_EAXREVERB_DECAY_TIME, preset.flDecayTime);
        efx::alEffectf(m_effectId, AL_EAXREVERB_DECAY_HFRATIO, preset.flDecayHFRatio);
        efx::alEffectf(m_effectId, AL_EAXREVERB_DECAY_LFRATIO, preset.flDecayLFRatio);
        efx::alEffectf(m_effectId, AL_EAXREVERB_REFLECTIONS_GAIN, preset.flReflectionsGain);
        efx::alEffectf(m_effectId, AL_EAXREVERB_REFLECTIONS_DELAY, preset.flReflectionsDelay);
        // The pans are three-component vectors, hence the call that takes a pointer.
        efx::alEffectfv(m_effectId, AL_EAXREVERB_REFLECTIONS_PAN, preset.flReflectionsPan);
        efx::alEffectf(m_effectId, AL_EAXREVERB_LATE_REVERB_GAIN, preset.flLateReverbGain);
        efx::alEffectf(m_effectId, AL_EAXREVERB_LATE_REVERB_DELAY, preset.flLateReverbDelay);
        efx::alEffectfv(m_effectId, AL_EAXREVERB_LATE_REVERB_PAN, preset.flLateReverbPan);
        efx::alEffectf(m_effectId, AL_EAXREVERB_ECHO_TIME, preset.flEchoTime);
        efx::alEffectf(m_effectId, AL_EAXREVERB_ECHO_DEPTH, preset.flEchoDepth);
        efx::alEffectf(m_effectId, AL_EAXREVERB_MODULATION_TIME, preset.flModulationTime);
        efx::alEffectf(m_effectId, AL_EAXREVERB_MODULATION_DEPTH, preset.flModulationDepth);
        efx::alEffectf(m_effectId, AL_EAXREVERB_AIR_ABSORPTION_GAINHF, preset.flAirAbsorptionGainHF);
        efx::alEffectf(m_effectId, AL_EAXREVERB_HFREFERENCE, preset.flHFReference);
        efx::alEffectf(m_effectId, AL_EAXREVERB_LFREFERENCE, preset.flLFReference);
        efx::alEffectf(m_effectId, AL_EAXREVERB_ROOM_ROLLOFF_FACTOR, preset.flRoomRolloffFactor);
        // The limit is an on/off integer and needs alEffecti, unlike the float values above.
        efx::alEffecti(m_effectId, AL_EAXREVERB_DECAY_HFLIMIT, preset.iDecayHFLimit);
    } else {
        g_logger.debug("Using Standard Reverb");
        efx::alEffecti(m_effectId, AL_EFFECT_TYPE, AL_EFFECT_REVERB);
        efx::alEffectf(m_effectId, AL_REVERB_DENSITY, preset.flDensity);
        efx::alEffectf(m_effectId, AL_REVERB_DIFFUSION, preset.flDiffusion);
        efx::alEffectf(m_effectId, AL_REVERB_GAIN, preset.flGain);
        efx::alEffectf(m_effectId, AL_REVERB_GAINHF, preset.flGainHF);
        efx::alEffectf(m_effectId, AL_REVERB_DECAY_TIME, preset.flDecayTime);
        efx::alEffectf(m_effectId, AL_REVERB_DECAY_HFRATIO, preset.flDecayHFRatio);
        efx::alEffectf(m_effectId, AL_REVERB_REFLECTIONS_GAIN, preset.flReflectionsGain);
        efx::alEffectf(m_effectId, AL_REVERB_REFLECTIONS_DELAY, preset.flReflectionsDelay);
        efx::alEffectf(m_effectId, AL_REVERB_LATE_REVERB_GAIN, preset.flLateReverbGain);
        efx::alEffectf(m_effectId, AL_REVERB_LATE_REVERB_DELAY, preset.flLateReverbDelay);
        efx::alEffectf(m_effectId, AL_REVERB_AIR_ABSORPTION_GAINHF, preset.flAirAbsorptionGainHF);
        efx::alEffectf(m_effectId, AL_REVERB_ROOM_ROLLOFF_FACTOR, preset.flRoomRolloffFactor);
        efx::alEffecti(m_effectId, AL_REVERB_DECAY_HFLIMIT, preset.iDecayHFLimit);
    }
    // One load after all values are written, so the slot takes over the preset as a whole.
    reloadSlot();
}

void SoundEffect::reloadSlot() const
{
    // The slot holds a copy of the effect: loading it again makes the new values audible.
    efx::alAuxiliaryEffectSloti(m_effectSlot, AL_EFFECTSLOT_EFFECT, static_cast<ALint>(m_effectId));
}

// Writes one value under the constant that fits the current mode, then reloads the slot. A
// standardParameter of 0 marks a value that only the EAX reverb has; in standard mode such a call
// returns without changing anything. The mode is read anew here, so after it changes loadPreset
// has to set the matching effect type before single values are written.
void SoundEffect::setParameter(int eaxParameter, int standardParameter, float value) const
{
    if (!hasEntryPoints())
        return;
    if (g_sounds.isEaxEnabled())
        efx::alEffectf(m_effectId, eaxParameter, value);
    else if (standardParameter != 0)
        efx::alEffectf(m_effectId, standardParameter, value);
    else
        return;
    reloadSlot();
}

// Each setter only pairs the EAX constant with its standard counterpart. The two sets are numbered
// separately, so both constants have to be given.
void SoundEffect::setReverbDensity(float v) const { setParameter(AL_EAXREVERB_DENSITY, AL_REVERB_DENSITY, v); }
void SoundEffect::setReverbDiffusion(float v) const { setParameter(AL_EAXREVERB_DIFFUSION, AL_REVERB_DIFFUSION, v); }
void SoundEffect::setReverbGain(float v) const { setParameter(AL_EAXREVERB_GAIN, AL_REVERB_GAIN, v); }
void SoundEffect::setReverbGainHF(float v) const { setParameter(AL_EAXREVERB_GAINHF, AL_REVERB_GAINHF, v); }
// Passes 0 because the standard reverb has no low-frequency gain: setReverbGainLF(0.5f) changes
// the effect in EAX mode and does nothing otherwise.
void SoundEffect::setReverbGainLF(float v) const { setParameter(AL_EAXREVERB_GAINLF, 0, v); }
void SoundEffect::setReverbDecayTime(float v) const { setParameter(AL_EAXREVERB_DECAY_TIME, AL_REVERB_DECAY_TIME, v); }
void SoundEffect::setReverbDecayHfRatio(float v) const { setParameter(AL_EAXREVERB_DECAY_HFRATIO, AL_REVERB_DECAY_HFRATIO, v); }
// The low-frequency decay ratio, too, exists only in the EAX reverb.
void SoundEffect::setReverbDecayLfRatio(float v) const { setParameter(AL_EAXREVERB_DECAY_LFRATIO, 0, v); }
void SoundEffect::setReverbReflectionsGain(float v) const { setParameter(AL_EAXREVERB_REFLECTIONS_GAIN, AL_REVERB_REFLECTIONS_GAIN, v); }
void SoundEffect::setReverbReflectionsDelay(float v) const { setParameter(AL_EAXREVERB_REFLECTIONS_DELAY, AL_REVERB_REFLECTIONS_DELAY, v); }
