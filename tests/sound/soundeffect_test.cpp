#include <gmock/gmock.h>

#include "sound/openal/efx.h"
#include "sound/soundeffect.h"
#include "soundfixture.h"

using namespace soundtest;

namespace {

// Counts the parameter writes and slot loads that go through the EFX entry points.
struct EfxRecorder
{
    static inline int parameters = 0;
    static inline std::vector<std::pair<ALuint, ALint>> slotLoads;
    static inline LPALEFFECTI effecti = nullptr;
    static inline LPALEFFECTF effectf = nullptr;
    static inline LPALEFFECTFV effectfv = nullptr;
    static inline LPALAUXILIARYEFFECTSLOTI sloti = nullptr;

    EfxRecorder()
    {
        parameters = 0;
        slotLoads.clear();
        effecti = std::exchange(efx::alEffecti, [](ALuint e, ALenum p, ALint v) {
            if (p != AL_EFFECT_TYPE)
                ++parameters;
            effecti(e, p, v);
        });
        effectf = std::exchange(efx::alEffectf, [](ALuint e, ALenum p, ALfloat v) {
            ++parameters;
            effectf(e, p, v);
        });
        effectfv = std::exchange(efx::alEffectfv, [](ALuint e, ALenum p, const ALfloat* v) {
            ++parameters;
            effectfv(e, p, v);
        });
        sloti = std::exchange(efx::alAuxiliaryEffectSloti, [](ALuint s, ALenum p, ALint v) {
            if (p == AL_EFFECTSLOT_EFFECT)
                slotLoads.emplace_back(s, v);
            sloti(s, p, v);
        });
    }
    ~EfxRecorder()
    {
        efx::alEffecti = effecti;
        efx::alEffectf = effectf;
        efx::alEffectfv = effectfv;
        efx::alAuxiliaryEffectSloti = sloti;
    }
};

class SoundEffectTest : public SoundTest
{
protected:
    static ALint effectInt(const SoundEffectPtr& effect, ALenum param)
    {
        ALint value = -1;
        efx::alGetEffecti(effect->getEffectId(), param, &value);
        return value;
    }
    static float effectFloat(const SoundEffectPtr& effect, ALenum param)
    {
        ALfloat value = -1;
        efx::alGetEffectf(effect->getEffectId(), param, &value);
        return value;
    }
};

} // namespace

TEST_F(SoundEffectTest, PresetTableMapsNamesToThePublishedValues)
{
    EXPECT_EQ(EffectPresets.size(), 95u);
    struct Case
    {
        const char* name;
        EFXEAXREVERBPROPERTIES expected;
    };
    const Case cases[] = {
        { "generic", EFX_REVERB_PRESET_GENERIC },
        { "underWater", EFX_REVERB_PRESET_UNDERWATER },
        { "castleSmallRoom", EFX_REVERB_PRESET_CASTLE_SMALLROOM },
        { "icePalaceAlcove", EFX_REVERB_PRESET_ICEPALACE_ALCOVE },
        { "sportsStadiumTannoy", EFX_REVERB_PRESET_SPORT_STADIUMTANNOY },
        { "domedSaintPauls", EFX_REVERB_PRESET_DOME_SAINTPAULS },
        { "domeTomb", EFX_REVERB_PRESET_DOME_TOMB },
        { "city", EFX_REVERB_PRESET_CITY },
        { "cityStreets", EFX_REVERB_PRESET_CITY_STREETS },
        { "smallWaterRoom", EFX_REVERB_PRESET_SMALLWATERROOM },
    };
    for (const auto& c : cases) {
        const auto it = EffectPresets.find(c.name);
        ASSERT_NE(it, EffectPresets.end()) << c.name;
        EXPECT_EQ(std::memcmp(&it->second, &c.expected, sizeof(EFXEAXREVERBPROPERTIES)), 0) << c.name;
    }
    EXPECT_FALSE(EffectPresets.contains("castleShortPassage"));
}

TEST_F(SoundEffectTest, PresetSetsTheEaxReverbAndReloadsTheSlot)
{
    const SoundEffectPtr effect = g_sounds.createSoundEffect();
    ASSERT_NE(effect->getEffectId(), 0u);
    EXPECT_EQ(effectInt(effect, AL_EFFECT_TYPE), AL_EFFECT_NULL);

    EfxRecorder recorder;
    effect->setPreset("generic");
    EXPECT_EQ(effectInt(effect, AL_EFFECT_TYPE), AL_EFFECT_EAXREVERB);
    EXPECT_EQ(EfxRecorder::parameters, 23);
    EXPECT_EQ(EfxRecorder::slotLoads,
              (std::vector<std::pair<ALuint, ALint>>{ { effect->getEffectSlot(), static_cast<ALint>(effect->getEffectId()) } }));

    const EFXEAXREVERBPROPERTIES generic = EFX_REVERB_PRESET_GENERIC;
    EXPECT_FLOAT_EQ(effectFloat(effect, AL_EAXREVERB_DENSITY), generic.flDensity);
    EXPECT_FLOAT_EQ(effectFloat(effect, AL_EAXREVERB_GAIN), generic.flGain);
    EXPECT_FLOAT_EQ(effectFloat(effect, AL_EAXREVERB_DECAY_TIME), generic.flDecayTime);
    EXPECT_FLOAT_EQ(effectFloat(effect, AL_EAXREVERB_HFREFERENCE), generic.flHFReference);
    EXPECT_EQ(effectInt(effect, AL_EAXREVERB_DECAY_HFLIMIT), generic.iDecayHFLimit);

    // A single parameter is audible at once: the slot is loaded again.
    effect->setReverbDecayTime(3.5f);
    EXPECT_FLOAT_EQ(effectFloat(effect, AL_EAXREVERB_DECAY_TIME), 3.5f);
    EXPECT_EQ(EfxRecorder::slotLoads.size(), 2u);
}

TEST_F(SoundEffectTest, UnknownPresetNameChangesNothing)
{
    const SoundEffectPtr effect = g_sounds.createSoundEffect();
    EfxRecorder recorder;
    LogCapture log(Fw::LogError);
    effect->setPreset("Generic");
    EXPECT_EQ(log.lines(), std::vector<std::string>{ "Failed to find preset: Generic" });
    EXPECT_EQ(effectInt(effect, AL_EFFECT_TYPE), AL_EFFECT_NULL);
    EXPECT_EQ(EfxRecorder::parameters, 0);
    EXPECT_TRUE(EfxRecorder::slotLoads.empty());
}
