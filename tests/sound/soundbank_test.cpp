/*
 * Checks how the sound manager reads a folder's catalogue and its protobuf sound banks, and what
 * it then plays: one-shot effects, music, ambience loops and loops that depend on the items near
 * the player. A test builds a bank in memory, writes it with a catalogue into the test folder,
 * loads it through g_sounds and reads back source names, gains, queues or log lines. The manager,
 * game, clock and dispatcher are globals shared between tests, so the fixture resets the game view
 * and client version. Timed behaviour is reached by moving the clock by hand and then polling.
 */
#include <map>
#include <optional>

#include <gmock/gmock.h>

#include "assets/proto/sounds.pb.h"
#include "runtime/clock.h"
#include "session/game.h"
#include "session/gameconfig.h"
#include "sound/soundchannel.h"
#include "sound/streamsoundsource.h"
#include "soundfixture.h"

using namespace soundtest;
using ::testing::HasSubstr;
namespace pb = vantorel::protobuf::sounds;

namespace {

// Adds bank building, loading and source counting to SoundTest. A game view without callbacks is
// the neutral state on entry and exit; a test that needs a world installs its own.
class SoundBankTest : public SoundTest
{
protected:
    void SetUp() override
    {
        SoundTest::SetUp();
        g_sounds.setGameView({});
    }
    void TearDown() override
    {
        // Callbacks installed by a test are dropped before the base tears down. The client version
        // goes back to 0 because it decides whether a failed catalogue is logged, which would
        // change what later tests capture.
        g_sounds.setGameView({});
        g_game.setClientVersion(0);
        SoundTest::TearDown();
    }

    void writeBank(const std::string& name, const pb::Sounds& bank) const { writeFile(name, bank.SerializeAsString()); }

    // The bank's bytes as hex pairs: the file as the game's tools write it, by field number.
    static std::string bankBytes(const pb::Sounds& bank)
    {
        std::string text;
        // The cast keeps bytes from 0x80 up as two hex digits; where char is signed they would
        // otherwise be formatted as negative numbers. The separator is left out while the text is
        // still empty, so there is no leading space.
        for (const char c : bank.SerializeAsString())
            text += fmt::format("{}{:02x}", text.empty() ? "" : " ", static_cast<uint8_t>(c));
        return text;
    }

    // Loads the bank as the catalogue's only one, with a tone file for each of its sounds.
    bool loadSingleBank(const pb::Sounds& bank) const
    {
        // The file names are fixed, so a second call in the same test replaces the bank and
        // catalogue of the first.
        writeBank("snd/bank.dat", bank);
        writeFile("snd/catalog-sound.json", R"([{"type": "sounds", "file": "bank.dat"}])");
        // Tones go under the names the bank itself gives, so a sound id resolved through the
        // loaded bank leads to a file that exists.
        for (const auto& sound : bank.sound())
            writeMonoTone("snd/" + sound.filename(), 44100 * 4);
        return g_sounds.loadClientFiles("/snd/");
    }

    static void addSound(pb::Sounds& bank, uint32_t id, const std::string& file)
    {
        auto* sound = bank.add_sound();
        sound->set_id(id);
        sound->set_filename(file);
    }

    // Appends an effect that plays one sound. The bank owns the returned message; callers use it
    // to add a random list, volume or pitch to the same effect.
    static pb::NumericSoundEffect* addSimpleEffect(pb::Sounds& bank, uint32_t id, uint32_t soundId)
    {
        auto* effect = bank.add_numeric_sound_effect();
        effect->set_id(id);
        effect->mutable_simple_sound_effect()->set_sound_id(soundId);
        return effect;
    }

    // Sources the manager started for a file, by its resolved name.
    static size_t playing(const std::string& file)
    {
        size_t n = 0;
        for (const auto& source : g_sounds.getSources())
            n += source->getName() == file && source->isPlaying() ? 1 : 0;
        return n;
    }
};

} // namespace

// Two good banks define the same ids differently, with unusable entries between them. The later
// bank must still be read after the failures, and the clashing ids show which definition is kept
// for each kind of entry.
TEST_F(SoundBankTest, CatalogueLoadsEveryBankAndBrokenOnesFailAlone)
{
    pb::Sounds first;
    addSound(first, 1, "one.ogg");
    addSound(first, 2, "two.ogg");
    addSimpleEffect(first, 10, 1);
    first.add_music_template()->set_id(30);
    first.mutable_music_template(0)->set_sound_id(1);
    // Comparing with fixed bytes ties the test to the field numbers. Writing and reading with the
    // same generated classes would agree with each other even if a number in the schema had
    // changed.
    EXPECT_EQ(bankBytes(first), "0a 0b 08 01 12 07 6f 6e 65 2e 6f 67 67 0a 0b 08 02 12 07 74 77 6f 2e 6f 67 67 "
                                "12 06 08 0a 2a 02 08 01 2a 04 08 1e 10 01");
    writeBank("snd/first.dat", first);

    pb::Sounds second;
    // The second bank renames sound 1 and points effect 10 and music 30 at sound 2 instead of
    // sound 1, so the name that plays tells which bank's definition was used.
    addSound(second, 1, "one-again.ogg");
    addSimpleEffect(second, 10, 2);
    second.add_music_template()->set_id(30);
    second.mutable_music_template(0)->set_sound_id(2);
    writeBank("snd/second.dat", second);

    // The literal is split because a hex escape takes in all hex digits that follow, and a, b and
    // c are such digits. The explicit size makes the string exactly these five bytes.
    writeFile("snd/broken.dat", std::string("\x0a\x05" "abc", 5));
    writeFile("snd/catalog-sound.json", R"([
        {"type": "sounds", "file": "first.dat"},
        {"type": "appearances", "file": "ignored.dat"},
        {"file": "no-type.dat"},
        {"type": "sounds", "file": "missing.dat"},
        {"type": "sounds", "file": "broken.dat"},
        {"type": "sounds", "file": "second.dat"}
    ])");

    LogCapture log(Fw::LogWarning);
    EXPECT_TRUE(g_sounds.loadClientFiles("/snd/"));
    // Two lines for six entries: the one of another type and the one without a type are passed
    // over without a warning. The load as a whole still succeeds although two banks failed.
    ASSERT_EQ(log.lines().size(), 2u);
    EXPECT_THAT(log.lines()[0], HasSubstr("Failed to load soundbank 'missing.dat': unable to open file"));
    EXPECT_EQ(log.lines()[1], "Failed to load soundbank 'broken.dat': Couldn't parse appearances lib.");

    // The later file name of a sound id wins; every other id keeps its first definition.
    EXPECT_EQ(g_sounds.getAudioFileNameById(1), "one-again.ogg");
    EXPECT_EQ(g_sounds.getAudioFileNameById(2), "two.ogg");
    // An id that no bank defines gives an empty name, and so does a negative one.
    EXPECT_EQ(g_sounds.getAudioFileNameById(3), "");
    EXPECT_EQ(g_sounds.getAudioFileNameById(-1), "");

    // The tones are written after the load, which shows that loading a catalogue does not need the
    // audio files to exist; playing does.
    writeMonoTone("snd/one-again.ogg", 44100);
    writeMonoTone("snd/two.ogg", 44100);
    // Effect 10 keeps its first definition, sound 1, while sound 1 has its later file name. The
    // two rules together give one-again.ogg; had the second effect 10 won, two.ogg would play.
    g_sounds.playClientSoundEffect(10, 1.0f, 3);
    EXPECT_EQ(playing("/snd/one-again.ogg"), 1u);
    g_sounds.playClientMusic(30);
    // Music 30 resolves the same way, through the first template to sound 1 and its later name. It
    // is checked in the queue of channel 1, where it waits with a fade time of 2 seconds.
    ASSERT_EQ(g_sounds.getChannel(1)->getQueue().size(), 1u);
    EXPECT_EQ(g_sounds.getChannel(1)->getQueue().front().filename, "/snd/one-again.ogg");
    EXPECT_FLOAT_EQ(g_sounds.getChannel(1)->getQueue().front().fadetime, 2.0f);
}

// Runs each bad catalogue under versions on both sides of 1300. Loading returns false on both
// sides; from 1300 on it also logs one warning that names the cause.
TEST_F(SoundBankTest, CatalogueFailuresWarnFromClientVersion1300)
{
    g_gameConfig.setLastSupportedVersion(1340);
    struct Case
    {
        // An empty optional means that no catalogue file is written at all, which is a different
        // case from a file with bad content.
        std::optional<std::string> catalogue;
        const char* message;
    };
    const Case cases[] = {
        { std::nullopt, "unable to open file '/snd/catalog-sound.json'" },
        { "[{\"type\": \"sounds\", \"file\": \"a.dat\"},", "parse error" },
        { "[\"sounds\"]", "catalogue element is not an object" },
        { "[{\"type\": \"sounds\"}]", "key 'file' not found" },
        { "[{\"type\": \"sounds\", \"file\": 7}]", "type must be string" },
        { "[" + std::string(100000, '[') + std::string(100000, ']') + "]", "the catalogue nests deeper than 512 levels" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        // Removes what the previous case wrote, so the case without a catalogue does not depend on
        // its place in the list. Removing a file that is not there is no error.
        std::filesystem::remove(m_dir.path() / "snd" / "catalog-sound.json");
        if (c.catalogue)
            writeFile("snd/catalog-sound.json", *c.catalogue);
        // Version 1300 is the first that warns, and 1299 in the loop below is the last that stays
        // silent.
        for (const uint16_t version : { 1300, 1340 }) {
            SCOPED_TRACE(version);
            g_game.setClientVersion(version);
            LogCapture log(Fw::LogWarning);
            EXPECT_FALSE(g_sounds.loadClientFiles("/snd/"));
            ASSERT_EQ(log.lines().size(), 1u);
            EXPECT_THAT(log.lines()[0], HasSubstr("Failed to load '/snd/' (Sounds): "));
            EXPECT_THAT(log.lines()[0], HasSubstr(c.message));
        }
        for (const uint16_t version : { 0, 1299 }) {
            SCOPED_TRACE(version);
            g_game.setClientVersion(version);
            LogCapture log(Fw::LogWarning);
            EXPECT_FALSE(g_sounds.loadClientFiles("/snd/"));
            // The streamed text is evaluated only when the check fails, so lines()[0] is never
            // read from an empty list.
            EXPECT_TRUE(log.lines().empty()) << log.lines()[0];
        }
    }
}

TEST_F(SoundBankTest, NamesOutsideTheAudioFolderAreRefused)
{
    pb::Sounds bank;
    addSound(bank, 201, "../../outside.ogg");
    addSound(bank, 202, "/absolute.ogg");
    addSound(bank, 203, "effects/inside.ogg");
    addSound(bank, 204, "effects/..hidden/inside.ogg");
    writeBank("snd/bank.dat", bank);
    // The same valid bank is also placed above the audio folder. The entry "../bank.dat" therefore
    // names a file that exists, and its refusal cannot be put down to a missing file.
    writeBank("bank.dat", bank);
    writeFile("snd/catalog-sound.json", R"([{"type": "sounds", "file": "../bank.dat"}, {"type": "sounds", "file": "bank.dat"}])");

    LogCapture log(Fw::LogError);
    EXPECT_TRUE(g_sounds.loadClientFiles("/snd/"));
    // One line for the refused bank path and one for each refused sound. The sounds are dropped
    // one by one: 203 and 204 from the same bank stay usable.
    ASSERT_EQ(log.lines().size(), 3u);
    EXPECT_THAT(log.lines()[0], HasSubstr("Failed to load soundbank '../bank.dat': "));
    EXPECT_THAT(log.lines()[1], HasSubstr("Failed to load soundbank 'bank.dat': sound 201 names a file outside the audio folder"));
    EXPECT_THAT(log.lines()[2], HasSubstr("Failed to load soundbank 'bank.dat': sound 202 names a file outside the audio folder"));
    EXPECT_EQ(g_sounds.getAudioFileNameById(201), "");
    EXPECT_EQ(g_sounds.getAudioFileNameById(202), "");
    EXPECT_EQ(g_sounds.getAudioFileNameById(203), "effects/inside.ogg");
    // Two dots at the start of a longer folder name are not a step to the parent folder, so
    // "..hidden" is accepted.
    EXPECT_EQ(g_sounds.getAudioFileNameById(204), "effects/..hidden/inside.ogg");
}

// Covers how an effect's sound, pitch and gain are picked, then the requests that must start
// nothing. Ranges with equal minimum and maximum make the random draw exact.
TEST_F(SoundBankTest, NumericEffectsChooseSoundPitchAndGain)
{
    pb::Sounds bank;
    addSound(bank, 1, "single.ogg");
    addSound(bank, 2, "random-a.ogg");
    addSound(bank, 3, "random-b.ogg");
    auto* both = addSimpleEffect(bank, 1, 1);
    both->mutable_random_sound_effect()->add_random_sound_id(2);
    both->mutable_random_sound_effect()->add_random_sound_id(3);
    auto* quiet = addSimpleEffect(bank, 2, 1);
    quiet->mutable_random_volume()->set_min_value(0.005f);
    quiet->mutable_random_volume()->set_max_value(0.005f);
    quiet->mutable_random_pitch()->set_min_value(1.5f);
    quiet->mutable_random_pitch()->set_max_value(1.5f);
    // A pitch range without a maximum is no range: the pitch is exactly 1, whatever its minimum.
    addSimpleEffect(bank, 3, 1)->mutable_random_pitch()->set_min_value(0.5f);
    EXPECT_EQ(bankBytes(bank), "0a 0e 08 01 12 0a 73 69 6e 67 6c 65 2e 6f 67 67 "
                               "0a 10 08 02 12 0c 72 61 6e 64 6f 6d 2d 61 2e 6f 67 67 "
                               "0a 10 08 03 12 0c 72 61 6e 64 6f 6d 2d 62 2e 6f 67 67 "
                               "12 0c 08 01 2a 02 08 01 32 04 08 02 08 03 "
                               "12 1e 08 02 1a 0a 0d 00 00 c0 3f 15 00 00 c0 3f 22 0a 0d 0a d7 a3 3b 15 0a d7 a3 3b 2a 02 08 01 "
                               "12 0d 08 03 1a 05 0d 00 00 00 3f 2a 02 08 01");
    ASSERT_TRUE(loadSingleBank(bank));

    // With both a single sound and a random list, the list decides.
    for (int i = 0; i < 8; ++i)
        g_sounds.playClientSoundEffect(1, 1.0f, 3);
    EXPECT_EQ(playing("/snd/single.ogg"), 0u);
    // Which of the two files a single play picks is random, so only the sum over the eight plays
    // can be checked.
    EXPECT_EQ(playing("/snd/random-a.ogg") + playing("/snd/random-b.ogg"), 8u);
    const SoundSourcePtr last = g_sounds.getSources().back();
    EXPECT_FLOAT_EQ(sourceFloat(last, AL_PITCH), 1.0f);
    EXPECT_FLOAT_EQ(sourceFloat(last, AL_GAIN), 1.0f);

    // Volume times channel gain times the caller's gain, at least 0.01.
    g_sounds.getChannel(5)->setGain(0.5f);
    g_sounds.playClientSoundEffect(2, 0.8f, 5);
    // 0.005 from the effect, 0.5 from the channel and 0.8 from the caller multiply to 0.002, which
    // is raised to 0.01.
    EXPECT_FLOAT_EQ(sourceFloat(g_sounds.getSources().back(), AL_GAIN), 0.01f);
    EXPECT_FLOAT_EQ(sourceFloat(g_sounds.getSources().back(), AL_PITCH), 1.5f);
    g_sounds.playClientSoundEffect(3, 1.0f, 3);
    EXPECT_FLOAT_EQ(sourceFloat(g_sounds.getSources().back(), AL_PITCH), 1.0f);

    // A caller's gain of 0, an unknown effect and a disabled channel each leave the source list
    // unchanged. A gain of 0 means no sound here; it is not raised to the minimum of 0.01.
    const size_t count = g_sounds.getSources().size();
    g_sounds.playClientSoundEffect(1, 0.0f, 3);
    g_sounds.playClientSoundEffect(99, 1.0f, 3);
    g_sounds.getChannel(6)->disable();
    g_sounds.playClientSoundEffect(1, 1.0f, 6);
    EXPECT_EQ(g_sounds.getSources().size(), count);
}

// Follows one ambience from start to silence: its loop goes into the queue of channel 2, while the
// delayed effect is run by dispatcher events that schedule themselves again.
TEST_F(SoundBankTest, AmbienceLoopsAndItsDelayedEffectsEndWithIt)
{
    pb::Sounds bank;
    addSound(bank, 1, "wind.ogg");
    addSound(bank, 2, "bird.ogg");
    addSimpleEffect(bank, 5, 2);
    auto* ambience = bank.add_ambience_stream();
    ambience->set_id(7);
    ambience->set_looping_sound_id(1);
    auto* delayed = ambience->add_delayed_effects();
    delayed->set_numeric_sound_effect_id(5);
    delayed->set_delay_seconds(1);
    EXPECT_EQ(bankBytes(bank), "0a 0c 08 01 12 08 77 69 6e 64 2e 6f 67 67 0a 0c 08 02 12 08 62 69 72 64 2e 6f 67 67 "
                               "12 06 08 05 2a 02 08 02 1a 0a 08 07 10 01 1a 04 08 05 10 01");
    ASSERT_TRUE(loadSingleBank(bank));

    // The dispatcher's clock is driven from here on: real time spent in the test moves nothing.
    int64_t now = 1000000;
    g_clock.setMillis(now);
    LogCapture log(Fw::LogInfo);
    g_sounds.playClientAmbient(7);
    EXPECT_THAT(log.lines(), ::testing::Contains("ambient sound 7 (wind.ogg)"));
    const SoundChannelPtr channel = g_sounds.getChannel(2);
    ASSERT_EQ(channel->getQueue().size(), 1u);
    EXPECT_EQ(channel->getQueue().front().filename, "/snd/wind.ogg");
    EXPECT_FLOAT_EQ(channel->getQueue().front().fadetime, 1.5f);

    // A delay below 2 s counts as 2 s: the effect comes after 1.4 to 2.6 seconds, and again.
    const auto dispatchAfter = [&now](int64_t millis) {
        g_clock.setMillis(now += millis);
        g_dispatcher.poll();
    };
    // 1300 ms is just short of the earliest possible moment, 1400 ms, and the next poll at 2700 ms
    // is just past the latest, 2600 ms. The outcome is therefore the same whatever delay was
    // drawn.
    dispatchAfter(1300);
    EXPECT_EQ(playing("/snd/bird.ogg"), 0u);
    dispatchAfter(1400);
    EXPECT_EQ(playing("/snd/bird.ogg"), 1u);
    // The next delay is at most 2600 ms, so 2700 ms more is enough for a second bird. The first
    // still counts because its tone has not ended.
    dispatchAfter(2700);
    EXPECT_EQ(playing("/snd/bird.ogg"), 2u);

    // Silencing the ambience fades the loop out and ends the chain.
    g_sounds.playClientAmbient(0);
    // Ten seconds is far beyond the longest delay, so an event left in the chain would have fired
    // by now.
    dispatchAfter(10000);
    EXPECT_EQ(playing("/snd/bird.ogg"), 2u);
    EXPECT_TRUE(channel->getQueue().empty());

    // Clearing the log lets the next check compare the whole list with a single line.
    log.clear();
    g_sounds.playClientAmbient(99);
    EXPECT_EQ(log.lines(), std::vector<std::string>{ "unknown ambient sound 99" });
    g_sounds.playClientMusic(98);
    EXPECT_EQ(log.lines().back(), "unknown music 98");
    // Takes the clock off the hand-set time, so that later tests do not start from it.
    g_clock.update();
}

// Moves a player and items around a small world and checks which loop each item ambience plays.
// Stream 40 changes its sound with the count; stream 41 has one threshold and shows that two
// streams can count the same item.
TEST_F(SoundBankTest, ItemAmbienceFollowsTheItemsAroundThePlayer)
{
    pb::Sounds bank;
    addSound(bank, 1, "fire-small.ogg");
    addSound(bank, 2, "fire-large.ogg");
    addSound(bank, 3, "crackle.ogg");
    addSound(bank, 4, "fire-medium.ogg");
    auto* fire = bank.add_ambience_object_stream();
    fire->set_id(40);
    fire->add_counted_appearance_types(1000);
    auto* small = fire->add_sound_effects();
    small->set_count(1);
    small->set_looping_sound_id(1);
    // Of two entries with the same threshold the later one counts.
    auto* medium = fire->add_sound_effects();
    medium->set_count(5);
    medium->set_looping_sound_id(4);
    auto* large = fire->add_sound_effects();
    large->set_count(5);
    large->set_looping_sound_id(2);
    auto* crackle = bank.add_ambience_object_stream();
    crackle->set_id(41);
    crackle->add_counted_appearance_types(1000);
    crackle->add_sound_effects()->set_count(1);
    crackle->mutable_sound_effects(0)->set_looping_sound_id(3);
    EXPECT_EQ(bankBytes(bank), "0a 12 08 01 12 0e 66 69 72 65 2d 73 6d 61 6c 6c 2e 6f 67 67 "
                               "0a 12 08 02 12 0e 66 69 72 65 2d 6c 61 72 67 65 2e 6f 67 67 "
                               "0a 0f 08 03 12 0b 63 72 61 63 6b 6c 65 2e 6f 67 67 "
                               "0a 13 08 04 12 0f 66 69 72 65 2d 6d 65 64 69 75 6d 2e 6f 67 67 "
                               "22 17 08 28 10 e8 07 1a 04 08 01 10 01 1a 04 08 05 10 04 1a 04 08 05 10 02 "
                               "22 0b 08 29 10 e8 07 1a 04 08 01 10 03");
    ASSERT_TRUE(loadSingleBank(bank));
    // Loaded again, as at the next game start: each item still counts once.
    ASSERT_TRUE(loadSingleBank(bank));

    // A tiny world: items by tile, the player at (100, 100, 7).
    static std::map<std::tuple<int, int, int>, std::vector<uint16_t>> tiles;
    static std::optional<Position> player;
    tiles.clear();
    player = Position(100, 100, 7);
    g_sounds.setGameView({ .localPlayerPosition = [] { return player; },
                           .forEachItemOnTile = [](const Position& pos, const std::function<void(uint16_t)>& visit) {
                               const auto it = tiles.find({ pos.x, pos.y, pos.z });
                               if (it != tiles.end())
                                   for (const uint16_t id : it->second)
                                       visit(id);
                           } });
    // A step of 1000 ms is just over the 999 ms that must pass, so each call makes the items be
    // counted again.
    const auto update = [] {
        advance(1000);
        g_sounds.poll();
    };
    // Tells three states apart: "none" when the ambience has no entry, an empty string when the
    // entry has no source, and otherwise the name of the source's file.
    const auto activeSound = [](uint32_t ambience) {
        const auto& active = g_sounds.getActiveItemAmbients();
        const auto it = active.find(ambience);
        return it == active.end() ? std::string("none") : it->second.second ? it->second.second->getName() : std::string();
    };

    // Three fires on screen (one at the corner of the 17x13 area); the ones on another floor and just
    // outside would make five.
    tiles[{ 100, 100, 7 }] = { 1000, 1000 };
    // The area reaches 8 tiles sideways and 6 up and down from the player, so x runs from 92 to
    // 108 and y from 94 to 106. This tile is the last one inside; x 109 and y 107 are the first
    // outside.
    tiles[{ 108, 106, 7 }] = { 1000 };
    tiles[{ 100, 100, 6 }] = { 1000, 1000 };
    tiles[{ 109, 100, 7 }] = { 1000, 1000 };
    tiles[{ 100, 107, 7 }] = { 1000, 1000 };
    update();
    EXPECT_EQ(activeSound(40), "/snd/fire-small.ogg");
    EXPECT_EQ(activeSound(41), "/snd/crackle.ogg");
    // Holding the source keeps it available after the manager replaces it, so that its stop can be
    // checked further down.
    const SoundSourcePtr smallFire = g_sounds.getActiveItemAmbients().at(40).second;
    EXPECT_EQ(smallFire->getFadeState(), SoundSource::FadeIn);
    const auto stream = std::dynamic_pointer_cast<StreamSoundSource>(smallFire);
    // A streamed source keeps the loop flag itself, while a source of another kind has it set on
    // the OpenAL source, so the place to look depends on the kind.
    EXPECT_TRUE(stream ? stream->isLooping() : sourceInt(smallFire, AL_LOOPING) == AL_TRUE) << "item sounds loop";

    // Five: the threshold of 5 is reached.
    tiles[{ 92, 94, 7 }] = { 1000, 1000 };
    update();
    EXPECT_EQ(activeSound(40), "/snd/fire-large.ogg");
    // The old loop is no longer playing once the update returns, while its replacement is still
    // fading in: the change is not a cross-fade.
    EXPECT_FALSE(smallFire->isPlaying());
    EXPECT_EQ(g_sounds.getActiveItemAmbients().at(40).second->getFadeState(), SoundSource::FadeIn);

    // Stopping everything forgets the playing loops; the next update starts them again.
    g_sounds.stopAll();
    EXPECT_TRUE(g_sounds.getActiveItemAmbients().empty());

    // Disabling the ambience channel stops the loops; enabling lets the next update start them.
    g_sounds.getChannel(2)->disable();
    update();
    EXPECT_TRUE(g_sounds.getActiveItemAmbients().empty());
    g_sounds.getChannel(2)->enable();
    update();
    EXPECT_EQ(activeSound(40), "/snd/fire-large.ogg");

    // The items are looked at again once more than 999 ms have passed, on a poll pass.
    player = Position(200, 200, 7);
    // 899 ms and one poll interval make 999 ms, which is not yet more than 999, so the loop stays
    // although the player has left. One interval later the items are looked at again and it ends.
    advance(899);
    g_sounds.poll();
    advance(SoundManager::POLL_INTERVAL);
    g_sounds.poll();
    EXPECT_EQ(activeSound(40), "/snd/fire-large.ogg") << "999 ms after the last update";
    advance(SoundManager::POLL_INTERVAL);
    g_sounds.poll();
    EXPECT_TRUE(g_sounds.getActiveItemAmbients().empty());
    player = Position(100, 100, 7);
    // The same steps starting from 900 ms reach 1000 ms, the first value that is past the limit.
    advance(900);
    g_sounds.poll();
    advance(SoundManager::POLL_INTERVAL);
    g_sounds.poll();
    EXPECT_EQ(activeSound(40), "/snd/fire-large.ogg") << "1000 ms after the last update";
    player = Position(200, 200, 7);
    update();
    EXPECT_TRUE(g_sounds.getActiveItemAmbients().empty());

    // A fire is put where the player last stood. Without a player position nothing is counted, so
    // the previous position must not be used in its place.
    player = std::nullopt;
    tiles[{ 200, 200, 7 }] = { 1000 };
    update();
    EXPECT_TRUE(g_sounds.getActiveItemAmbients().empty());
}

// Checks how listings add up. Item 1000 is listed twice, so one of it counts as two; item 2000 is
// listed once, through a stream whose own definition is not used.
TEST_F(SoundBankTest, EveryListingOfAnItemCountsTowardItsAmbience)
{
    pb::Sounds bank;
    addSound(bank, 1, "one.ogg");
    addSound(bank, 2, "two.ogg");
    // Stream 40 lists item 1000 twice; a second stream 40 (its definition dropped) lists item 2000.
    auto* fire = bank.add_ambience_object_stream();
    fire->set_id(40);
    fire->add_counted_appearance_types(1000);
    fire->add_counted_appearance_types(1000);
    // The sound id equals the threshold, so the file that plays shows the count: one.ogg for 1 and
    // two.ogg for 2.
    for (const auto& [count, sound] : { std::pair{ 1u, 1u }, std::pair{ 2u, 2u } }) {
        auto* effect = fire->add_sound_effects();
        effect->set_count(count);
        effect->set_looping_sound_id(sound);
    }
    auto* again = bank.add_ambience_object_stream();
    again->set_id(40);
    again->add_counted_appearance_types(2000);

    static std::vector<uint16_t> items;
    g_sounds.setGameView({ .localPlayerPosition = [] { return std::optional<Position>(Position(100, 100, 7)); },
                           .forEachItemOnTile = [](const Position& pos, const std::function<void(uint16_t)>& visit) {
                               if (pos == Position(100, 100, 7))
                                   for (const uint16_t id : items)
                                       visit(id);
                           } });
    const struct
    {
        std::vector<uint16_t> items;
        const char* sound;
    } cases[] = {
        { { 1000 }, "/snd/two.ogg" },
        { { 2000 }, "/snd/one.ogg" },
        { { 2000, 2000 }, "/snd/two.ogg" },
    };
    // Loading the catalogue again, as at the next game start, changes no count.
    for (int load = 1; load <= 2; ++load) {
        ASSERT_TRUE(loadSingleBank(bank));
        for (const auto& c : cases) {
            items = c.items;
            // Forgets the loop of the previous case, so the source found after the poll was
            // started for the present items.
            g_sounds.stopAll();
            advance(1000);
            g_sounds.poll();
            const auto& active = g_sounds.getActiveItemAmbients();
            // Both checks are fatal because the next line looks up the entry and dereferences its
            // source.
            ASSERT_TRUE(active.contains(40)) << "load " << load;
            ASSERT_TRUE(active.at(40).second) << "load " << load;
            EXPECT_EQ(active.at(40).second->getName(), c.sound) << "load " << load << ", " << c.items.size() << " items";
        }
    }
}

// A load that fails, of the whole catalogue or of one bank, leaves the tables, the item index and the
// audio folder as they were: the item ambience, the effects and the music go on.
TEST_F(SoundBankTest, FailedReloadKeepsWhatWasLoaded)
{
    pb::Sounds bank;
    addSound(bank, 1, "fire.ogg");
    addSound(bank, 2, "theme.ogg");
    addSimpleEffect(bank, 10, 1);
    auto* fire = bank.add_ambience_object_stream();
    fire->set_id(40);
    fire->add_counted_appearance_types(1000);
    fire->add_sound_effects()->set_count(1);
    fire->mutable_sound_effects(0)->set_looping_sound_id(1);
    bank.add_music_template()->set_id(30);
    bank.mutable_music_template(0)->set_sound_id(2);
    ASSERT_TRUE(loadSingleBank(bank));

    g_sounds.setGameView({ .localPlayerPosition = [] { return std::optional<Position>(Position(100, 100, 7)); },
                           .forEachItemOnTile = [](const Position& pos, const std::function<void(uint16_t)>& visit) {
                               if (pos == Position(100, 100, 7))
                                   visit(1000);
                           } });
    // Exercises item ambience, a sound name, an effect and music in one go. Stopping everything
    // first is essential: a loop left from before a failed load would otherwise hide that the
    // tables were lost.
    const auto everythingPlays = [this] {
        g_sounds.stopAll();
        advance(1000);
        g_sounds.poll();
        const auto& active = g_sounds.getActiveItemAmbients();
        EXPECT_TRUE(active.contains(40) && active.at(40).second && active.at(40).second->getName() == "/snd/fire.ogg")
            << "item ambience";
        EXPECT_EQ(g_sounds.getAudioFileNameById(2), "theme.ogg");
        // The ambience loop plays the same file as effect 10, so the effect is recognised by the
        // count rising by one and not by the count itself.
        const size_t before = playing("/snd/fire.ogg");
        g_sounds.playClientSoundEffect(10, 1.0f, 3);
        EXPECT_EQ(playing("/snd/fire.ogg"), before + 1) << "the effect";
        g_sounds.playClientMusic(30);
        ASSERT_FALSE(g_sounds.getChannel(1)->getQueue().empty());
        // The queued name includes the folder, so this also notices a failed load that switched
        // the audio folder: the music would then be looked for under /other/.
        EXPECT_EQ(g_sounds.getChannel(1)->getQueue().back().filename, "/snd/theme.ogg");
    };
    everythingPlays();

    const struct
    {
        const char* name;
        // The entries run in order and their files stay on disk. The last one breaks only the bank
        // and relies on the catalogue that the entry before it wrote.
        std::function<bool()> load;
    } failures[] = {
        { "a folder without a catalogue", [] { return g_sounds.loadClientFiles("/missing/"); } },
        { "a catalogue that is no JSON",
          [this] {
              writeFile("snd/catalog-sound.json", "[{");
              return g_sounds.loadClientFiles("/snd/");
          } },
        // Catalogues in another folder that read as JSON and fail on an element: neither the folder nor a
        // bank listed before the bad element is taken.
        { "an element that is no object",
          [this] {
              writeFile("other/catalog-sound.json", R"([5])");
              return g_sounds.loadClientFiles("/other/");
          } },
        { "a bank without a file name",
          [this] {
              writeFile("other/catalog-sound.json", R"([{"type": "sounds"}])");
              return g_sounds.loadClientFiles("/other/");
          } },
        { "a good bank before a bad element",
          [this] {
              // This bank is valid and gives sound 2 another name. Had it been taken before the
              // bad element was met, getAudioFileNameById(2) would return other-theme.ogg.
              pb::Sounds other;
              addSound(other, 2, "other-theme.ogg");
              writeBank("other/bank.dat", other);
              writeFile("other/catalog-sound.json", R"([{"type": "sounds", "file": "bank.dat"}, 5])");
              return g_sounds.loadClientFiles("/other/");
          } },
        { "a bank that is gone",
          [this] {
              writeFile("snd/catalog-sound.json", R"([{"type": "sounds", "file": "bank.dat"}])");
              std::filesystem::remove(m_dir.path() / "snd" / "bank.dat");
              return g_sounds.loadClientFiles("/snd/");
          } },
        { "a bank that is no bank",
          [this] {
              writeFile("snd/bank.dat", std::string("\x0a\x05" "abc", 5));
              return g_sounds.loadClientFiles("/snd/");
          } },
    };
    // Failures of the whole catalogue are logged only from version 1300 on, and the loop below
    // expects a log line for each case.
    g_gameConfig.setLastSupportedVersion(1340);
    g_game.setClientVersion(1340);
    for (const auto& failure : failures) {
        SCOPED_TRACE(failure.name);
        LogCapture log(Fw::LogWarning);
        // The result is not compared, because a failed bank does not have to fail the whole load:
        // a catalogue with two bad banks among good ones returns true. The log line is the sign
        // these cases share.
        failure.load();
        EXPECT_FALSE(log.lines().empty()) << "the failure is logged";
        everythingPlays();
    }
}
