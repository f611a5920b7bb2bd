#pragma once

#include <cstdint>
#include <string>

#include <AL/efx-presets.h>

#include "script/luaobject.h"
#include "sound/declarations.h"

// One reverb: an EFX effect loaded into an auxiliary effect slot that sources send to.
class SoundEffect : public LuaObject
{
public:
    explicit SoundEffect(void* device);
    ~SoundEffect() override;

    // Stores the device and fetches the EFX entry points.
    void init(void* device);

    // Loads the preset of that exact name; an unknown name is logged and changes nothing.
    void setPreset(const std::string& presetName);
    // Writes the record into the effect (EAX or standard reverb) and loads the effect into the slot.
    void loadPreset(const EFXEAXREVERBPROPERTIES& preset);

    void setReverbDensity(float density) const;
    void setReverbDiffusion(float diffusion) const;
    void setReverbGain(float gain) const;
    void setReverbGainHF(float gainHF) const;
    void setReverbGainLF(float gainLF) const;
    void setReverbDecayTime(float decayTime) const;
    void setReverbDecayHfRatio(float decayHfRatio) const;
    void setReverbDecayLfRatio(float decayLfRatio) const;
    void setReverbReflectionsGain(float reflectionsGain) const;
    void setReverbReflectionsDelay(float reflectionsDelay) const;

    uint32_t getEffectSlot() const { return m_effectSlot; }
    uint32_t getEffectId() const { return m_effectId; }

private:
    // Sets one float parameter (the EAX one or the standard one; 0 where the standard reverb has
    // none) and reloads the slot.
    void setParameter(int eaxParameter, int standardParameter, float value) const;
    void reloadSlot() const;
    bool hasEntryPoints() const;

    void* m_device{ nullptr };
    uint32_t m_effectSlot{ 0 };
    uint32_t m_effectId{ 0 };
};
