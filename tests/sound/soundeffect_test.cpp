/*
 * Checks the reverb preset table and the effect objects that g_sounds creates, by reading
 * parameters back from OpenAL instead of asking the wrapper. The base fixture opens the sound
 * manager on the null backend before a test body runs, so effects and slots are real OpenAL
 * objects. Where the number of writes matters, a recorder takes the place of four EFX entry
 * points, counts, and passes the call on. It is made after the effect, so that only the step under
 * test is counted. Its state is static, so one recorder at a time may live.
 */
#include <gmock/gmock.h>

#include "sound/openal/efx.h"
#include "sound/soundeffect.h"
#include "soundfixture.h"

using namespace soundtest;

namespace {

// Counts the parameter writes and slot loads that go through the EFX entry points.
struct EfxRecorder
{
    // Static because the replacements below are lambdas without captures: only those convert to
    // the plain function pointers that efx holds, and they cannot reach an instance.
    static inline int parameters = 0;
    // Slot and effect id of each load, in call order; tests compare the whole list, so an extra
    // load fails too.
    static inline std::vector<std::pair<ALuint, ALint>> slotLoads;
    // The entry points found at construction. The replacements forward through these four
    // pointers, so a second recorder made while one lives would save the first one's replacements
    // here, and each call would then recurse without end.
    static inline LPALEFFECTI effecti = nullptr;
    static inline LPALEFFECTF effectf = nullptr;
    static inline LPALEFFECTFV effectfv = nullptr;
    static inline LPALAUXILIARYEFFECTSLOTI sloti = nullptr;

    // Statics outlive a test, so the counts start from zero here and not in the initialisers
    // alone.
    EfxRecorder()
    {
        parameters = 0;
        slotLoads.clear();
        // The exchange installs the replacement and returns the old pointer in one step. No EFX
        // call may come between that and the assignment, since the replacement forwards through
        // effecti.
        effecti = std::exchange(efx::alEffecti, [](ALuint e, ALenum p, ALint v) {
            // The effect type is passed on but not counted, so the total is that of the reverb
            // parameters alone.
            if (p != AL_EFFECT_TYPE)
                ++parameters;
            effecti(e, p, v);
        });
        effectf = std::exchange(efx::alEffectf, [](ALuint e, ALenum p, ALfloat v) {
            ++parameters;
            effectf(e, p, v);
        });
        effectfv = std::exchange(efx::alEffectfv, [](ALuint e, ALenum p, const ALfloat* v) {
            // A vector counts as one write: a pan of three floats adds 1, not 3.
            ++parameters;
            effectfv(e, p, v);
        });
        sloti = std::exchange(efx::alAuxiliaryEffectSloti, [](ALuint s, ALenum p, ALint v) {
            // Other slot settings go through unrecorded. The effect id arrives as a signed ALint,
            // which is why a comparison with getEffectId needs a cast.
            if (p == AL_EFFECTSLOT_EFFECT)
                slotLoads.emplace_back(s, v);
            sloti(s, p, v);
        });
    }
    // Runs at the end of the test body, before the fixture's TearDown, so the manager shuts down
    // with the entry points it started with.
    ~EfxRecorder()
    {
        efx::alEffecti = effecti;
        efx::alEffectf = effectf;
        efx::alEffectfv = effectfv;
        efx::alAuxiliaryEffectSloti = sloti;
    }
};

// Reads go through the alGet entry points, which the recorder leaves alone, so a check never
// alters the counts.
class SoundEffectTest : public SoundTest
{
protected:
    // The -1 stays when the query writes nothing. No integer expected in these tests is -1, so a
    // failed query shows up as a mismatch.
    static ALint effectInt(const SoundEffectPtr& effect, ALenum param)
    {
        ALint value = -1;
        efx::alGetEffecti(effect->getEffectId(), param, &value);
        return value;
    }
    // Works like effectInt: the scalar values expected here are zero or above, so a leftover -1
    // cannot pass for one.
    static float effectFloat(const SoundEffectPtr& effect, ALenum param)
    {
        ALfloat value = -1;
        efx::alGetEffectf(effect->getEffectId(), param, &value);
        return value;
    }
};

} // namespace

// Looks names up twice: first a few chosen pairs, then the complete list, where records are also
// compared with one another.
TEST_F(SoundEffectTest, PresetTableMapsNamesToThePublishedValues)
{
    // The full list below has 95 different names as well. Equal size plus every listed name found
    // means that the table holds those names and no others.
    EXPECT_EQ(EffectPresets.size(), 95u);
    struct Case
    {
        const char* name;
        // The preset macros expand to brace initialisers, not to values, so they can fill a field
        // or a variable but cannot be passed or compared directly.
        EFXEAXREVERBPROPERTIES expected;
    };
    // Several of these names do not follow from the macro by rule: "sports" stands for SPORT, and
    // "domedSaintPauls" sits beside "domeTomb" though both macros begin with DOME.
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
        // Must be an ASSERT: the next line dereferences the iterator, which is not allowed for
        // end().
        ASSERT_NE(it, EffectPresets.end()) << c.name;
        // Compares bits, not float values. The record is made of four-byte floats and one int, so
        // there is no padding that could differ, but -0.0 in place of 0.0 would fail.
        EXPECT_EQ(std::memcmp(&it->second, &c.expected, sizeof(EFXEAXREVERBPROPERTIES)), 0) << c.name;
    }
    // A name left out of the table. To add it, change this line, the size of 95 and the full list
    // together.
    EXPECT_FALSE(EffectPresets.contains("castleShortPassage"));

    // Every name a module author may use holds its own published record, and no two names share one
    // (the published presets all differ).
    const Case all[] = {
        { "generic", EFX_REVERB_PRESET_GENERIC },
        { "paddedCell", EFX_REVERB_PRESET_PADDEDCELL },
        { "room", EFX_REVERB_PRESET_ROOM },
        { "bathroom", EFX_REVERB_PRESET_BATHROOM },
        { "livingRoom", EFX_REVERB_PRESET_LIVINGROOM },
        { "stoneRoom", EFX_REVERB_PRESET_STONEROOM },
        { "auditorium", EFX_REVERB_PRESET_AUDITORIUM },
        { "concertHall", EFX_REVERB_PRESET_CONCERTHALL },
        { "cave", EFX_REVERB_PRESET_CAVE },
        { "arena", EFX_REVERB_PRESET_ARENA },
        { "hangar", EFX_REVERB_PRESET_HANGAR },
        { "carpetedHallway", EFX_REVERB_PRESET_CARPETEDHALLWAY },
        { "hallway", EFX_REVERB_PRESET_HALLWAY },
        { "stoneCorridor", EFX_REVERB_PRESET_STONECORRIDOR },
        { "alley", EFX_REVERB_PRESET_ALLEY },
        { "forest", EFX_REVERB_PRESET_FOREST },
        { "city", EFX_REVERB_PRESET_CITY },
        { "mountains", EFX_REVERB_PRESET_MOUNTAINS },
        { "quarry", EFX_REVERB_PRESET_QUARRY },
        { "plain", EFX_REVERB_PRESET_PLAIN },
        { "parkingLot", EFX_REVERB_PRESET_PARKINGLOT },
        { "sewerPipe", EFX_REVERB_PRESET_SEWERPIPE },
        { "underWater", EFX_REVERB_PRESET_UNDERWATER },
        { "drugged", EFX_REVERB_PRESET_DRUGGED },
        { "dizzy", EFX_REVERB_PRESET_DIZZY },
        { "psychotic", EFX_REVERB_PRESET_PSYCHOTIC },
        { "castleSmallRoom", EFX_REVERB_PRESET_CASTLE_SMALLROOM },
        { "castleMediumRoom", EFX_REVERB_PRESET_CASTLE_MEDIUMROOM },
        { "castleLargeRoom", EFX_REVERB_PRESET_CASTLE_LARGEROOM },
        { "castleHall", EFX_REVERB_PRESET_CASTLE_HALL },
        { "castleCupboard", EFX_REVERB_PRESET_CASTLE_CUPBOARD },
        { "castleCourtyard", EFX_REVERB_PRESET_CASTLE_COURTYARD },
        { "castleAlcove", EFX_REVERB_PRESET_CASTLE_ALCOVE },
        { "factoryHall", EFX_REVERB_PRESET_FACTORY_HALL },
        { "factoryShortPassage", EFX_REVERB_PRESET_FACTORY_SHORTPASSAGE },
        { "factoryLongPassage", EFX_REVERB_PRESET_FACTORY_LONGPASSAGE },
        { "factorySmallRoom", EFX_REVERB_PRESET_FACTORY_SMALLROOM },
        { "factoryMediumRoom", EFX_REVERB_PRESET_FACTORY_MEDIUMROOM },
        { "factoryLargeRoom", EFX_REVERB_PRESET_FACTORY_LARGEROOM },
        { "icePalaceAlcove", EFX_REVERB_PRESET_ICEPALACE_ALCOVE },
        { "icePalaceHall", EFX_REVERB_PRESET_ICEPALACE_HALL },
        { "icePalaceLargeRoom", EFX_REVERB_PRESET_ICEPALACE_LARGEROOM },
        { "icePalaceMediumRoom", EFX_REVERB_PRESET_ICEPALACE_MEDIUMROOM },
        { "icePalaceSmallRoom", EFX_REVERB_PRESET_ICEPALACE_SMALLROOM },
        { "spaceStationSmallRoom", EFX_REVERB_PRESET_SPACESTATION_SMALLROOM },
        { "spaceStationMediumRoom", EFX_REVERB_PRESET_SPACESTATION_MEDIUMROOM },
        { "spaceStationLargeRoom", EFX_REVERB_PRESET_SPACESTATION_LARGEROOM },
        { "spaceStationHall", EFX_REVERB_PRESET_SPACESTATION_HALL },
        { "spaceStationCupboard", EFX_REVERB_PRESET_SPACESTATION_CUPBOARD },
        { "spaceStationAlcove", EFX_REVERB_PRESET_SPACESTATION_ALCOVE },
        { "woodenAlcove", EFX_REVERB_PRESET_WOODEN_ALCOVE },
        { "woodenHall", EFX_REVERB_PRESET_WOODEN_HALL },
        { "woodenCupboard", EFX_REVERB_PRESET_WOODEN_CUPBOARD },
        { "woodenSmallRoom", EFX_REVERB_PRESET_WOODEN_SMALLROOM },
        { "woodenMediumRoom", EFX_REVERB_PRESET_WOODEN_MEDIUMROOM },
        { "woodenLargeRoom", EFX_REVERB_PRESET_WOODEN_LARGEROOM },
        { "sportsEmptyStadium", EFX_REVERB_PRESET_SPORT_EMPTYSTADIUM },
        { "sportsSquashCourt", EFX_REVERB_PRESET_SPORT_SQUASHCOURT },
        { "sportsSmallSwimmingPool", EFX_REVERB_PRESET_SPORT_SMALLSWIMMINGPOOL },
        { "sportsLargeSwimmingPool", EFX_REVERB_PRESET_SPORT_LARGESWIMMINGPOOL },
        { "sportsGymnasium", EFX_REVERB_PRESET_SPORT_GYMNASIUM },
        { "sportsFullStadium", EFX_REVERB_PRESET_SPORT_FULLSTADIUM },
        { "sportsStadiumTannoy", EFX_REVERB_PRESET_SPORT_STADIUMTANNOY },
        { "prefabWorkshop", EFX_REVERB_PRESET_PREFAB_WORKSHOP },
        { "prefabSchoolroom", EFX_REVERB_PRESET_PREFAB_SCHOOLROOM },
        { "prefabOutHouse", EFX_REVERB_PRESET_PREFAB_OUTHOUSE },
        { "prefabCaravan", EFX_REVERB_PRESET_PREFAB_CARAVAN },
        { "prefabPractiseRoom", EFX_REVERB_PRESET_PREFAB_PRACTISEROOM },
        { "domeTomb", EFX_REVERB_PRESET_DOME_TOMB },
        { "pipeSmall", EFX_REVERB_PRESET_PIPE_SMALL },
        { "domedSaintPauls", EFX_REVERB_PRESET_DOME_SAINTPAULS },
        { "pipeLongThin", EFX_REVERB_PRESET_PIPE_LONGTHIN },
        { "pipeLarge", EFX_REVERB_PRESET_PIPE_LARGE },
        { "pipeResonant", EFX_REVERB_PRESET_PIPE_RESONANT },
        { "outdoorsBackyard", EFX_REVERB_PRESET_OUTDOORS_BACKYARD },
        { "outdoorsRollingPlains", EFX_REVERB_PRESET_OUTDOORS_ROLLINGPLAINS },
        { "outdoorsDeepCanyon", EFX_REVERB_PRESET_OUTDOORS_DEEPCANYON },
        { "outdoorsCreek", EFX_REVERB_PRESET_OUTDOORS_CREEK },
        { "outdoorsValley", EFX_REVERB_PRESET_OUTDOORS_VALLEY },
        { "moodHeaven", EFX_REVERB_PRESET_MOOD_HEAVEN },
        { "moodHell", EFX_REVERB_PRESET_MOOD_HELL },
        { "moodMemory", EFX_REVERB_PRESET_MOOD_MEMORY },
        { "drivingCommentator", EFX_REVERB_PRESET_DRIVING_COMMENTATOR },
        { "drivingPitGarage", EFX_REVERB_PRESET_DRIVING_PITGARAGE },
        { "drivingFullGrandstand", EFX_REVERB_PRESET_DRIVING_FULLGRANDSTAND },
        { "drivingEmptyGrandstand", EFX_REVERB_PRESET_DRIVING_EMPTYGRANDSTAND },
        { "drivingTunnel", EFX_REVERB_PRESET_DRIVING_TUNNEL },
        { "cityStreets", EFX_REVERB_PRESET_CITY_STREETS },
        { "citySubway", EFX_REVERB_PRESET_CITY_SUBWAY },
        { "cityMuseum", EFX_REVERB_PRESET_CITY_MUSEUM },
        { "cityLibrary", EFX_REVERB_PRESET_CITY_LIBRARY },
        { "cityUnderpass", EFX_REVERB_PRESET_CITY_UNDERPASS },
        { "dustyRoom", EFX_REVERB_PRESET_DUSTYROOM },
        { "chapel", EFX_REVERB_PRESET_CHAPEL },
        { "smallWaterRoom", EFX_REVERB_PRESET_SMALLWATERROOM },
    };
    // Goes by index rather than by element because the inner loop needs to know which entries came
    // earlier.
    for (size_t i = 0; i < std::size(all); ++i) {
        const auto it = EffectPresets.find(all[i].name);
        ASSERT_NE(it, EffectPresets.end()) << all[i].name;
        EXPECT_EQ(std::memcmp(&it->second, &all[i].expected, sizeof(EFXEAXREVERBPROPERTIES)), 0) << all[i].name;
        // Stopping below i compares each pair once and no record with itself, 95 * 94 / 2 = 4465
        // comparisons in all. The at() cannot throw here: earlier rounds have already found those
        // names.
        for (size_t j = 0; j < i; ++j)
            EXPECT_NE(std::memcmp(&it->second, &EffectPresets.at(all[j].name), sizeof(EFXEAXREVERBPROPERTIES)), 0) << all[i].name << " " << all[j].name;
    }
}

// Follows one effect from its empty state through a preset to a single setter, watching both the
// stored parameters and the loads of the slot.
TEST_F(SoundEffectTest, PresetSetsTheEaxReverbAndReloadsTheSlot)
{
    const SoundEffectPtr effect = g_sounds.createSoundEffect();
    // Id 0 is what an effect without EFX reports, and reads through it would say nothing about
    // presets.
    ASSERT_NE(effect->getEffectId(), 0u);
    // A new effect has no type yet; setPreset has to make it an EAX reverb, as reverb parameters
    // are refused on a null effect.
    EXPECT_EQ(effectInt(effect, AL_EFFECT_TYPE), AL_EFFECT_NULL);

    // Made only now, so the calls that created the effect and its slot stay out of the counts.
    EfxRecorder recorder;
    effect->setPreset("generic");
    EXPECT_EQ(effectInt(effect, AL_EFFECT_TYPE), AL_EFFECT_EAXREVERB);
    // One write per field of the record: 20 single floats, 2 pan vectors and 1 integer, the decay
    // limit.
    EXPECT_EQ(EfxRecorder::parameters, 23);
    // Exactly one load for the whole preset, not one per parameter. The load is needed because a
    // slot takes over the effect's parameters at the moment of loading; later writes to the effect
    // do not reach it by themselves.
    EXPECT_EQ(EfxRecorder::slotLoads,
              (std::vector<std::pair<ALuint, ALint>>{ { effect->getEffectSlot(), static_cast<ALint>(effect->getEffectId()) } }));

    // The macro needs a variable to initialise before its fields can be read.
    const EFXEAXREVERBPROPERTIES generic = EFX_REVERB_PRESET_GENERIC;
    EXPECT_FLOAT_EQ(effectFloat(effect, AL_EAXREVERB_DENSITY), generic.flDensity);
    EXPECT_FLOAT_EQ(effectFloat(effect, AL_EAXREVERB_GAIN), generic.flGain);
    EXPECT_FLOAT_EQ(effectFloat(effect, AL_EAXREVERB_DECAY_TIME), generic.flDecayTime);
    EXPECT_FLOAT_EQ(effectFloat(effect, AL_EAXREVERB_HFREFERENCE), generic.flHFReference);
    EXPECT_EQ(effectInt(effect, AL_EAXREVERB_DECAY_HFLIMIT), generic.iDecayHFLimit);

    // A single parameter is audible at once: the slot is loaded again.
    effect->setReverbDecayTime(3.5f);
    EXPECT_FLOAT_EQ(effectFloat(effect, AL_EAXREVERB_DECAY_TIME), 3.5f);
    // One load from the preset and one from the setter.
    EXPECT_EQ(EfxRecorder::slotLoads.size(), 2u);
}

// A record whose fields all differ: each must reach the EAX parameter of its own name.
TEST_F(SoundEffectTest, EveryFieldOfARecordReachesItsOwnParameter)
{
    // The record goes in directly, without a name, so the preset table plays no part here.
    const SoundEffectPtr effect = g_sounds.createSoundEffect();
    // Values follow the field order of the struct and stay inside the ranges EFX accepts, hence
    // 0.022 for the late delay and 0.97 for air absorption: OpenAL refuses a value outside them.
    // The second pan mirrors the first with its middle negated, so swapped pans or axes show. The
    // final 0 turns off the decay limit, which is on by default, so a forgotten write shows as
    // well.
    const EFXEAXREVERBPROPERTIES record = { 0.11f, 0.12f, 0.13f, 0.14f, 0.15f, 1.6f, 1.7f, 1.8f, 0.19f, 0.2f, { 0.1f, 0.2f, 0.3f }, 0.21f,
                                            0.022f, { 0.3f, -0.2f, 0.1f }, 0.23f, 0.24f, 0.25f, 0.26f, 0.97f, 2800.f, 280.f, 0.29f, 0 };
    effect->loadPreset(record);

    struct Case
    {
        ALenum parameter;
        float expected;
    };
    // The 20 single floats; the two pans and the integer need other getters and are checked after
    // the loop.
    const Case cases[] = {
        { AL_EAXREVERB_DENSITY, record.flDensity },
        { AL_EAXREVERB_DIFFUSION, record.flDiffusion },
        { AL_EAXREVERB_GAIN, record.flGain },
        { AL_EAXREVERB_GAINHF, record.flGainHF },
        { AL_EAXREVERB_GAINLF, record.flGainLF },
        { AL_EAXREVERB_DECAY_TIME, record.flDecayTime },
        { AL_EAXREVERB_DECAY_HFRATIO, record.flDecayHFRatio },
        { AL_EAXREVERB_DECAY_LFRATIO, record.flDecayLFRatio },
        { AL_EAXREVERB_REFLECTIONS_GAIN, record.flReflectionsGain },
        { AL_EAXREVERB_REFLECTIONS_DELAY, record.flReflectionsDelay },
        { AL_EAXREVERB_LATE_REVERB_GAIN, record.flLateReverbGain },
        { AL_EAXREVERB_LATE_REVERB_DELAY, record.flLateReverbDelay },
        { AL_EAXREVERB_ECHO_TIME, record.flEchoTime },
        { AL_EAXREVERB_ECHO_DEPTH, record.flEchoDepth },
        { AL_EAXREVERB_MODULATION_TIME, record.flModulationTime },
        { AL_EAXREVERB_MODULATION_DEPTH, record.flModulationDepth },
        { AL_EAXREVERB_AIR_ABSORPTION_GAINHF, record.flAirAbsorptionGainHF },
        { AL_EAXREVERB_HFREFERENCE, record.flHFReference },
        { AL_EAXREVERB_LFREFERENCE, record.flLFReference },
        { AL_EAXREVERB_ROOM_ROLLOFF_FACTOR, record.flRoomRolloffFactor },
    };
    // Hex on failure, to match the way the EFX header writes its constants.
    for (const auto& c : cases)
        EXPECT_FLOAT_EQ(effectFloat(effect, c.parameter), c.expected) << std::hex << c.parameter;
    // Starts from -9, which neither pan contains, so an element that the query leaves unwritten
    // fails the comparison.
    const auto vector = [&](ALenum parameter) {
        std::vector<float> values(3, -9.f);
        efx::alGetEffectfv(effect->getEffectId(), parameter, values.data());
        return values;
    };
    EXPECT_EQ(vector(AL_EAXREVERB_REFLECTIONS_PAN), (std::vector<float>{ 0.1f, 0.2f, 0.3f }));
    EXPECT_EQ(vector(AL_EAXREVERB_LATE_REVERB_PAN), (std::vector<float>{ 0.3f, -0.2f, 0.1f }));
    EXPECT_EQ(effectInt(effect, AL_EAXREVERB_DECAY_HFLIMIT), AL_FALSE);

    // Each single setter changes its own parameter and nothing else.
    struct Setter
    {
        // Fits const members that take one float; a setter with another signature needs a check of
        // its own.
        void (SoundEffect::*set)(float) const;
        ALenum parameter;
        float value;
    };
    // Each value differs from what the record put there, for example 5.6 against a decay time of
    // 1.6, so a setter that does nothing fails. They too stay in range, hence 0.06 for the delay.
    const Setter setters[] = {
        { &SoundEffect::setReverbDensity, AL_EAXREVERB_DENSITY, 0.51f },
        { &SoundEffect::setReverbDiffusion, AL_EAXREVERB_DIFFUSION, 0.52f },
        { &SoundEffect::setReverbGain, AL_EAXREVERB_GAIN, 0.53f },
        { &SoundEffect::setReverbGainHF, AL_EAXREVERB_GAINHF, 0.54f },
        { &SoundEffect::setReverbGainLF, AL_EAXREVERB_GAINLF, 0.55f },
        { &SoundEffect::setReverbDecayTime, AL_EAXREVERB_DECAY_TIME, 5.6f },
        { &SoundEffect::setReverbDecayHfRatio, AL_EAXREVERB_DECAY_HFRATIO, 0.57f },
        { &SoundEffect::setReverbDecayLfRatio, AL_EAXREVERB_DECAY_LFRATIO, 0.58f },
        { &SoundEffect::setReverbReflectionsGain, AL_EAXREVERB_REFLECTIONS_GAIN, 0.59f },
        { &SoundEffect::setReverbReflectionsDelay, AL_EAXREVERB_REFLECTIONS_DELAY, 0.06f },
    };
    // All setters work on the same effect, one after the other, and each is read back right after
    // its call. The raw pointer is needed because shared_ptr has no ->* operator.
    for (const auto& s : setters) {
        (effect.get()->*s.set)(s.value);
        EXPECT_FLOAT_EQ(effectFloat(effect, s.parameter), s.value) << std::hex << s.parameter;
    }
    // No setter above touches the echo time, so it must still hold the 0.23 of the record.
    EXPECT_FLOAT_EQ(effectFloat(effect, AL_EAXREVERB_ECHO_TIME), record.flEchoTime);
}

// Preset names are case-sensitive: "Generic" differs from a known name only in its first letter.
TEST_F(SoundEffectTest, UnknownPresetNameChangesNothing)
{
    const SoundEffectPtr effect = g_sounds.createSoundEffect();
    EfxRecorder recorder;
    LogCapture log(Fw::LogError);
    effect->setPreset("Generic");
    // Compares the complete list, so a second error line would fail too.
    EXPECT_EQ(log.lines(), std::vector<std::string>{ "Failed to find preset: Generic" });
    // Read separately because the recorder does not count writes of the type; zero parameters
    // alone would not show that the type was left alone.
    EXPECT_EQ(effectInt(effect, AL_EFFECT_TYPE), AL_EFFECT_NULL);
    EXPECT_EQ(EfxRecorder::parameters, 0);
    EXPECT_TRUE(EfxRecorder::slotLoads.empty());
}

// Destroying an effect frees its effect object and its slot; one made for a device without the EFX
// extension has neither.
TEST_F(SoundEffectTest, EffectAndSlotLiveAsLongAsTheEffect)
{
    SoundEffectPtr effect = g_sounds.createSoundEffect();
    // Copied out first: once the effect is gone, its ids can no longer be asked for.
    const ALuint id = effect->getEffectId();
    const ALuint slot = effect->getEffectSlot();
    // Without these two checks the EXPECT_FALSE lines below would also pass for ids that were
    // never valid.
    ASSERT_TRUE(efx::alIsEffect(id));
    ASSERT_TRUE(efx::alIsAuxiliaryEffectSlot(slot));
    // Drops the test's reference. The checks below hold only if g_sounds keeps none of its own.
    effect.reset();
    EXPECT_FALSE(efx::alIsEffect(id));
    EXPECT_FALSE(efx::alIsAuxiliaryEffectSlot(slot));

    LogCapture log(Fw::LogError);
    // A null device takes the path without EFX: construction logs one error and leaves both ids at
    // 0, and the object can still be queried and destroyed.
    const SoundEffect none(nullptr);
    EXPECT_EQ(none.getEffectId(), 0u);
    EXPECT_EQ(none.getEffectSlot(), 0u);
    EXPECT_EQ(log.lines(), std::vector<std::string>{ "Unable to locate OpenAl EFX extension" });
}
