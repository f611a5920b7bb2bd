// The built client driving sound from its init.lua.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gmock/gmock.h>

#include "assets/proto/sounds.pb.h"
#include "support/demosession.h"
#include "support/oggencoder.h"
#include "support/subprocess.h"

using testsupport::Subprocess;
using testsupport::TempDir;
using ::testing::HasSubstr;
namespace fs = std::filesystem;

namespace {

constexpr int RATE = 44100;

// Replaces an existing file. With empty bytes it leaves an empty file, which the game tests use as
// a signal to the running script.
void writeFile(const fs::path& path, const std::string& bytes)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// The interleaved 16-bit stereo samples of the wave writer's output.
std::vector<int16_t> readWaveSamples(const fs::path& path)
{
    // A file that does not exist yet gives no bytes and so an empty result, which lets the game
    // tests poll before the client has opened its output.
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The tag is followed by four bytes of size and then the samples, hence the offsets 4 and 8
    // below. A header that is not yet complete answers empty.
    const size_t data = bytes.find("data");
    if (data == std::string::npos || data + 8 > bytes.size())
        return {};
    uint32_t size = 0;
    std::memcpy(&size, bytes.data() + data + 4, 4);
    // The size is written when the file is closed: while the client runs, take what is there.
    const auto written = static_cast<uint32_t>(bytes.size() - data - 8);
    // A size of 0 means the file is still open, so the bytes present count. Otherwise the smaller
    // number wins, which keeps the copy inside the buffer when the file is shorter than its header
    // says.
    size = size == 0 ? written : std::min(size, written);
    // Rounds down, so a half-written last sample is dropped.
    std::vector<int16_t> samples(size / 2);
    std::memcpy(samples.data(), bytes.data() + data + 8, samples.size() * 2);
    return samples;
}

// One channel of the output, with the measurements the checks need.
struct Channel
{
    // An index counts samples of this channel, so index / RATE is the time in seconds.
    std::vector<int16_t> s;

    // Left is 0 and right is 1, because the samples alternate: which = 1 takes the indices 1, 3, 5
    // and so on.
    Channel(const std::vector<int16_t>& stereo, size_t which)
    {
        for (size_t i = which; i < stereo.size(); i += 2)
            s.push_back(stereo[i]);
    }
    // Answers the size of the channel when nothing is loud enough, so callers compare with
    // s.size() before they use the index.
    size_t firstLoud(size_t from, int level = 2000) const
    {
        for (size_t i = from; i < s.size(); ++i) {
            if (std::abs(s[i]) > level)
                return i;
        }
        return s.size();
    }
    // The first index from which `window` samples stay quiet (10 ms: a tone never does).
    size_t silenceFrom(size_t from, size_t window = 441, int level = 300) const
    {
        size_t run = 0;
        for (size_t i = from; i < s.size(); ++i) {
            run = std::abs(s[i]) < level ? run + 1 : 0;
            // The run is full at its last sample, so the start lies window - 1 before it: with
            // 441, a run completed at 1440 began at 1000.
            if (run == window)
                return i + 1 - window;
        }
        // No long enough silence was found. Quiet samples at the end that do not fill the window
        // count as none too.
        return s.size();
    }
    double frequency(size_t from, size_t to) const
    {
        // A sine changes sign twice a cycle. At 440 Hz, 4410 samples (0.1 s) hold about 88
        // changes, and 88 / 2 / 0.1 gives 440. One change more or less moves the result by 5 Hz,
        // which the tolerances of the callers allow for. The range must lie inside the channel and
        // not be empty.
        size_t crossings = 0;
        for (size_t i = from + 1; i < to; ++i)
            crossings += (s[i - 1] < 0) != (s[i] < 0) ? 1 : 0;
        return crossings / 2.0 / (static_cast<double>(to - from) / RATE);
    }
    // The longest run of near-zero samples: a sine at this level never dwells near zero.
    size_t longestQuietRun(size_t from, size_t to, int level = 300) const
    {
        size_t longest = 0, run = 0;
        for (size_t i = from; i < to; ++i) {
            run = std::abs(s[i]) < level ? run + 1 : 0;
            longest = std::max(longest, run);
        }
        return longest;
    }
};

// The amplitude of one frequency in each 50 ms of a channel: every test tone makes whole cycles in
// that window, so each tone is measured without the other.
std::vector<double> toneLevels(const std::vector<int16_t>& s, double frequency)
{
    // 2205 samples. A tone of 440 Hz makes 22 whole cycles in them and one of 880 Hz makes 44; a
    // tone that does not fit evenly would leak into the level of the other.
    constexpr size_t Window = RATE / 20;
    const double coefficient = 2 * std::cos(2 * M_PI * frequency / RATE);
    std::vector<double> levels;
    // An incomplete window at the end is left out, so level i covers the 50 ms from i / 20 seconds
    // on.
    for (size_t start = 0; start + Window <= s.size(); start += Window) {
        double q1 = 0, q2 = 0;
        for (size_t i = start; i < start + Window; ++i) {
            // The Goertzel recurrence: it yields the strength of a single frequency without a
            // whole Fourier transform.
            const double q0 = coefficient * q1 - q2 + s[i];
            q2 = q1;
            q1 = q0;
        }
        // Rounding can push the squared magnitude slightly below zero, and the square root would
        // then give NaN. The factor 2 / Window turns the magnitude into the amplitude, so a sine
        // of amplitude 5000 reads as 5000.
        levels.push_back(2 * std::sqrt(std::max(q1 * q1 + q2 * q2 - coefficient * q1 * q2, 0.0)) / Window);
    }
    return levels;
}

// Runs the client on `work` with the given OpenAL environment; answers its exit code.
int runClient(Subprocess& proc)
{
    // The environment has to be set before the caller creates the process. A client that does not
    // end by itself is given 40 seconds.
    return proc.wait(std::chrono::seconds(40));
}

} // namespace

TEST(SoundClient, ScriptPlaysAStereoFileHeardWholeThenAPreloadedOne)
{
    TempDir work;
    // The channels carry different tones, so swapped or mixed sides would show up in the
    // frequencies.
    writeFile(work.path() / "stereo.ogg", testsupport::toneOgg({ 440, 660 }, 3 * RATE));
    writeFile(work.path() / "short.ogg", testsupport::toneOgg({ 1000 }, RATE / 4));
    // The script asks every 20 ms whether a source still plays and starts the short tone after the
    // long one has ended, so the two do not overlap in the output. The class names it logs show
    // which kind of source was chosen, and g_app.exit ends the process the test waits for.
    writeFile(work.path() / "init.lua", R"(
soundTest = {}
g_sounds.preload('short')
soundTest.long = g_sounds.play('stereo')
g_logger.info('stereo plays as ' .. soundTest.long:getClassName())
soundTest.waitShort = function()
  if soundTest.short:isPlaying() then g_dispatcher.scheduleEvent(soundTest.waitShort, 20) return end
  g_logger.info('all played')
  g_app.exit()
end
soundTest.waitLong = function()
  if soundTest.long:isPlaying() then g_dispatcher.scheduleEvent(soundTest.waitLong, 20) return end
  soundTest.short = g_sounds.play('short')
  g_logger.info('short plays as ' .. soundTest.short:getClassName())
  soundTest.waitShort()
end
g_dispatcher.scheduleEvent(soundTest.waitLong, 20)
)");
    const fs::path wave = work.path() / "out.wav";
    // The wave driver writes the mix to a file instead of a device. Stereo and int16 are what
    // readWaveSamples expects.
    writeFile(work.path() / "alsoft.conf", "[general]\ndrivers = wave\nfrequency = 44100\nchannels = stereo\nsample-type = int16\n[wave]\nfile = "
                                               + wave.string() + "\n");
    // This variable takes precedence over the drivers line of the configuration file, so a value
    // from outside would replace the wave driver.
    unsetenv("ALSOFT_DRIVERS");
    setenv("ALSOFT_CONF", (work.path() / "alsoft.conf").c_str(), 1);
    Subprocess proc(VANTOREL_EXE, {}, work.path());
    ASSERT_EQ(runClient(proc), 0);
    unsetenv("ALSOFT_CONF");
    // The file that was not preloaded is streamed, while the preloaded one plays as a plain
    // source.
    EXPECT_THAT(proc.output(), HasSubstr("stereo plays as StreamSoundSource"));
    EXPECT_THAT(proc.output(), HasSubstr("short plays as SoundSource"));
    EXPECT_THAT(proc.output(), HasSubstr("all played"));

    const std::vector<int16_t> samples = readWaveSamples(wave);
    const Channel left(samples, 0), right(samples, 1);
    const size_t onset = left.firstLoud(0);
    ASSERT_LT(onset, left.s.size());
    // Both sides must start within 8 samples of each other. The smaller index is taken from the
    // larger one because the type is unsigned.
    EXPECT_LT(std::max(onset, right.firstLoud(0)) - std::min(onset, right.firstLoud(0)), 8u);

    // Three seconds of each channel's own tone, without a gap.
    const size_t end = left.silenceFrom(onset);
    EXPECT_NEAR(static_cast<double>(end - onset) / RATE, 3.0, 0.02);
    EXPECT_NEAR(static_cast<double>(right.silenceFrom(onset) - onset) / RATE, 3.0, 0.02);
    // Steps of 0.1 s through the three seconds, with 100 samples left out at both ends so that the
    // edges do not disturb the count.
    for (size_t from = onset + 100; from + 4410 < onset + 3 * RATE - 100; from += 4410) {
        EXPECT_NEAR(left.frequency(from, from + 4410), 440, 12) << from;
        EXPECT_NEAR(right.frequency(from, from + 4410), 660, 12) << from;
    }
    // The onset proves an amplitude above 2000. At 440 Hz such a sine moves about 125 a sample
    // near zero and crosses the band from -300 to 300 in about 5 samples, so a run of 6 means a
    // gap.
    EXPECT_LT(left.longestQuietRun(onset + 10, end - 10), 6u);
    EXPECT_LT(right.longestQuietRun(onset + 10, end - 10), 6u);

    // Then the preloaded mono tone, on both sides.
    const size_t shortOnset = left.firstLoud(end, 1000);
    // The tone lasts 0.25 s and the first 0.2 s are measured; this keeps that range inside the
    // channel.
    ASSERT_LT(shortOnset + RATE / 5, left.s.size());
    EXPECT_NEAR(left.frequency(shortOnset + 100, shortOnset + RATE / 5), 1000, 20);
    EXPECT_NEAR(right.frequency(shortOnset + 100, shortOnset + RATE / 5), 1000, 20);
}

TEST(SoundClient, WithoutAnAudioDeviceTheClientRunsSilent)
{
    TempDir work;
    // The file is a valid one, so the nil results below come from the absent device.
    writeFile(work.path() / "tone.ogg", testsupport::toneOgg({ 440 }, 4410));
    writeFile(work.path() / "init.lua", R"(
g_sounds.preload('tone')
local played = g_sounds.play('tone')
local channel = g_sounds.getChannel(1):play('tone')
g_logger.info('play ' .. tostring(played) .. ', channel ' .. tostring(channel) .. ', enabled ' .. tostring(g_sounds.isAudioEnabled()))
g_app.exit()
)");
    // No driver has this name, so no device can be opened, whatever the machine offers.
    setenv("ALSOFT_DRIVERS", "none-available", 1);
    Subprocess proc(VANTOREL_EXE, {}, work.path());
    // Exit code 0 means that the script ran through to g_app.exit without a device.
    ASSERT_EQ(runClient(proc), 0);
    unsetenv("ALSOFT_DRIVERS");
    EXPECT_THAT(proc.output(), HasSubstr("Unable to open audio device"));
    EXPECT_THAT(proc.output(), HasSubstr("play nil, channel nil, enabled false"));
}

TEST(SoundClient, ScriptDrivesChannelsEffectsAndSources)
{
    TempDir work;
    writeFile(work.path() / "sounds" / "tone.ogg", testsupport::toneOgg({ 440 }, RATE / 2));
    // The name says ogg but the bytes do not begin as an Ogg file does, so preload has to refuse
    // the content.
    writeFile(work.path() / "sounds" / "riff.ogg", "RIFF....WAVE");
    vantorel::protobuf::sounds::Sounds bank;
    bank.add_sound()->set_id(5);
    bank.mutable_sound(0)->set_filename("tone.ogg");
    writeFile(work.path() / "sounds" / "bank.dat", bank.SerializeAsString());
    // The second entry names a file that is not written, to show that one failing bank does not
    // spoil the load.
    writeFile(work.path() / "sounds" / "catalog-sound.json", R"([{"type": "sounds", "file": "bank.dat"}, {"type": "sounds", "file": "gone.dat"}])");
    // The preset is set in two spellings, of which one is known. The failing preload runs under
    // pcall, so the script goes on and can log the error. The last steps run 300 ms later, when
    // the enqueued tone has had time to start, and play is tried once more after the audio has
    // been disabled.
    writeFile(work.path() / "init.lua", R"(
soundTest = {}
soundTest.effect = g_sounds.createSoundEffect()
soundTest.effect:setPreset('generic')
soundTest.effect:setPreset('Generic')
soundTest.source = SoundSource.create()
soundTest.source:setEffect(soundTest.effect)
soundTest.source:removeEffect()
local ok, err = pcall(g_sounds.preload, '/sounds/riff')
g_logger.info('preload failed: ' .. tostring(err))
soundTest.channel = g_sounds.getChannel(2)
soundTest.channel:setGain(0.5)
soundTest.channel:enqueue('/sounds/tone', 0.2)
g_sounds.setPosition({x = 3, y = 4})
g_logger.info('catalogue ' .. tostring(g_sounds.loadClientFiles('/sounds/')) .. ', sound 5 is ' .. g_sounds.getAudioFileNameById(5))
g_logger.info('eax ' .. tostring(g_sounds.isEaxEnabled()) .. ', gain ' .. soundTest.channel:getGain() .. ', id ' .. soundTest.channel:getId())
soundTest.finish = function()
  soundTest.channel:stop(0.1)
  g_sounds.stopAll()
  g_sounds.disableAudio()
  g_logger.info('after stop enabled ' .. tostring(g_sounds.isAudioEnabled()) .. ', play ' .. tostring(g_sounds.play('/sounds/tone')))
  g_app.exit()
end
g_dispatcher.scheduleEvent(soundTest.finish, 300)
)");
    // The null driver opens as a device but gives no sound, so audio is enabled even on a machine
    // without hardware.
    setenv("ALSOFT_DRIVERS", "null", 1);
    Subprocess proc(VANTOREL_EXE, {}, work.path());
    ASSERT_EQ(runClient(proc), 0);
    const std::string& out = proc.output();
    EXPECT_THAT(out, HasSubstr("Failed to find preset: Generic"));
    EXPECT_EQ(out.find("Failed to find preset: generic"), std::string::npos);
    // The script passes the path without its extension; the message shows the file that was found
    // for it.
    EXPECT_THAT(out, HasSubstr("preload failed: C++ call failed: unknown sound file format /sounds/riff.ogg"));
    EXPECT_THAT(out, HasSubstr("eax true, gain 0.5, id 2"));
    EXPECT_THAT(out, HasSubstr("Failed to load soundbank 'gone.dat': unable to open file '/sounds/gone.dat'"));
    // The catalogue still loads as true after the failure of gone.dat, and the id is resolved
    // through the bank that was read.
    EXPECT_THAT(out, HasSubstr("catalogue true, sound 5 is tone.ogg"));
    EXPECT_THAT(out, HasSubstr("after stop enabled false, play nil"));
}

// In a game against the demo server, the crate near the player plays its item ambience: the
// loop is heard while the game runs and stops once it has ended.
TEST(SoundClient, ItemAmbienceOfTheGameAroundThePlayer)
{
    // Has to be the type of the item near the player, since the ambience in the bank below counts
    // this type.
    constexpr uint32_t Crate = 108;
    // The script and the test work hand in hand. A log line about ambience 40 starts the polling
    // for the file "heard"; once the test has written it, the script logs out. It exits two
    // seconds after the game has ended, so the output also records the silence that follows. A
    // timer of 45 seconds ends a client that gets stuck.
    constexpr const char* Script = R"lua(
callbacks = {}
say('bank', tostring(g_sounds.loadClientFiles('/sounds/')))
callbacks.gameStart = function() say('game start') end
-- The game goes on until the test has heard two seconds of the loop (a busy machine starts it late).
callbacks.onLog = function(level, message)
  if not callbacks.started and message:find('item ambient sound 40', 1, true) then
    callbacks.started = true
    callbacks.waitUntilHeard()
  end
end
g_logger.setOnLog(callbacks.onLog)
callbacks.waitUntilHeard = function()
  if g_resources.fileExistsInWorkDir('heard') then
    g_game.safeLogout()
  else
    g_dispatcher.scheduleEvent(callbacks.waitUntilHeard, 100)
  end
end
callbacks.gameEnd = function() say('game end') g_dispatcher.scheduleEvent(callbacks.quit, 2000) end
callbacks.quit = function() g_app.exit() end
g_game.onGameStart = callbacks.gameStart
g_game.onGameEnd = callbacks.gameEnd
g_game.onLoginError = callbacks.quit
g_game.onConnectionError = callbacks.quit
g_dispatcher.scheduleEvent(callbacks.quit, 45000)
g_game.loginWorld('1234', 'demo', 'Demo', '127.0.0.1', %PORT%, 'Hero', '', '', '')
)lua";
    testsupport::DemoClientSetup setup;
    setup.prepare = [](const fs::path& work, testsupport::SubprocessOptions& client) {
        // The file is one second long, so sound that goes on for longer shows that it loops.
        writeFile(work / "sounds" / "hum.ogg", testsupport::toneOgg({ 440 }, RATE));
        vantorel::protobuf::sounds::Sounds bank;
        bank.add_sound()->set_id(1);
        bank.mutable_sound(0)->set_filename("hum.ogg");
        auto* ambience = bank.add_ambience_object_stream();
        ambience->set_id(40);
        ambience->add_counted_appearance_types(Crate);
        // One crate on screen is enough to start this effect, which plays sound 1 as a loop.
        ambience->add_sound_effects()->set_count(1);
        ambience->mutable_sound_effects(0)->set_looping_sound_id(1);
        writeFile(work / "sounds" / "bank.dat", bank.SerializeAsString());
        writeFile(work / "sounds" / "catalog-sound.json", R"([{"type": "sounds", "file": "bank.dat"}])");
        writeFile(work / "alsoft.conf", "[general]\ndrivers = wave\nfrequency = 44100\nchannels = stereo\nsample-type = int16\n"
                                        "[wave]\nfile = " + (work / "out.wav").string() + "\n");
        client.environment = { "ALSOFT_DRIVERS", "ALSOFT_CONF=" + (work / "alsoft.conf").string() };
    };
    setup.whileRunning = [](const fs::path& work, Subprocess& client) {
        // Two seconds of sound from its onset (twice the file: it loops), then the script logs out.
        const auto heardEnough = [&](const std::string&) {
            // Reads the growing output afresh and ignores the text it is passed. It answers true
            // when the tone has begun, no silence of 10 ms has followed, and at least two seconds
            // have been written since the onset.
            const Channel left(readWaveSamples(work / "out.wav"), 0);
            const size_t onset = left.firstLoud(0);
            return onset < left.s.size() && left.silenceFrom(onset) == left.s.size() && left.s.size() - onset >= 2 * RATE;
        };
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(45);
        while (std::chrono::steady_clock::now() < deadline) {
            const auto turn = std::chrono::steady_clock::now();
            if (client.waitFor(heardEnough, std::chrono::milliseconds(100))) {
                writeFile(work / "heard", "");
                return;
            }
            // Without this, a wait that returns at once would turn the loop into a busy one that
            // rereads the whole file; now a turn takes at least 100 ms.
            std::this_thread::sleep_until(turn + std::chrono::milliseconds(100)); // the output may have ended
        }
    };
    // The output is read once the client has ended, before the work directory goes.
    std::vector<int16_t> samples;
    setup.finish = [&](const fs::path& work) { samples = readWaveSamples(work / "out.wav"); };
    const auto run = testsupport::runAgainstDemoServer(760, testsupport::demoClientScript(760, "63", Script), {}, setup);
    EXPECT_THAT(run.clientOutput, HasSubstr("[check] bank true"));
    EXPECT_THAT(run.clientOutput, HasSubstr("item ambient sound 40 (1 on screen, hum.ogg)"));
    EXPECT_THAT(run.clientOutput, HasSubstr("[check] game end"));

    const Channel left(samples, 0);
    const size_t onset = left.firstLoud(0);
    // Also keeps the half second measured next inside the channel.
    ASSERT_LT(onset + RATE, left.s.size()) << "the loop was not heard";
    EXPECT_NEAR(left.frequency(onset + 100, onset + RATE / 2), 440, 12);
    // 1.5 s without a break is more than the one second of the file.
    EXPECT_GT(left.silenceFrom(onset) - onset, static_cast<size_t>(RATE * 3 / 2)) << "it loops while the game runs";
    // The silence must begin more than half a second before the end of the output. The two seconds
    // between game end and exit leave room for that.
    EXPECT_LT(left.silenceFrom(onset), left.s.size() - RATE / 2) << "it stops after the game has ended";
}


// The server changes the music twice in a game: the first fades in; at the change it fades out over two
// seconds, and only then the second fades in over two seconds, as the client's sound output has it.
TEST(SoundClient, AMusicChangeFadesTheOldMusicOutBeforeTheNewFadesIn)
{
    // An octave apart, and both make whole cycles in the 50 ms window of toneLevels.
    constexpr double First = 440, Second = 880;
    // Follows from the window of RATE / 20 in toneLevels; the two have to change together.
    constexpr size_t PerSecond = 20; // levels a second
    // The stage keeps the script in order: the file "switch" counts in the first stage and "heard"
    // in the second, so the second music is requested once. The step runs again every 50 ms until
    // the logout, and a timer of 50 seconds ends a client that gets stuck.
    constexpr const char* Script = R"lua(
music = {}
say('bank', tostring(g_sounds.loadClientFiles('/sounds/')))
-- The test tells by files when it has heard enough of each music.
music.step = function()
  if music.stage == 'first' and g_resources.fileExistsInWorkDir('switch') then
    music.stage = 'second'
    g_game.talk('!music 2')
  elseif music.stage == 'second' and g_resources.fileExistsInWorkDir('heard') then
    music.stage = 'done'
    g_game.safeLogout()
    return
  end
  g_dispatcher.scheduleEvent(music.step, 50)
end
music.gameStart = function()
  say('game start')
  music.stage = 'first'
  g_game.talk('!music 1')
  music.step()
end
music.gameEnd = function() say('game end') g_app.exit() end
music.quit = function() g_app.exit() end
g_game.onGameStart = music.gameStart
g_game.onGameEnd = music.gameEnd
g_game.onLoginError = music.quit
g_game.onConnectionError = music.quit
g_dispatcher.scheduleEvent(music.quit, 50000)
g_game.loginWorld('1234', 'demo', 'Demo', '127.0.0.1', %PORT%, 'Hero', '', '', '')
)lua";
    testsupport::DemoClientSetup setup;
    setup.server = fs::path(VANTOREL_SOURCE_DIR) / "tests/sound/music_peer.py";
    setup.prepare = [&](const fs::path& work, testsupport::SubprocessOptions& client) {
        vantorel::protobuf::sounds::Sounds bank;
        // Sound and music template share the id, so music 1 is the 440 Hz tone and music 2 the 880
        // Hz tone. The files last ten seconds, longer than the fades and the three seconds the
        // test listens for.
        for (const auto& [id, frequency] : { std::pair{ 1u, First }, std::pair{ 2u, Second } }) {
            const std::string file = "music" + std::to_string(id) + ".ogg";
            writeFile(work / "sounds" / file, testsupport::toneOgg({ frequency }, 10 * RATE));
            auto* sound = bank.add_sound();
            sound->set_id(id);
            sound->set_filename(file);
            auto* music = bank.add_music_template();
            music->set_id(id);
            music->set_sound_id(id);
        }
        writeFile(work / "sounds" / "bank.dat", bank.SerializeAsString());
        writeFile(work / "sounds" / "catalog-sound.json", R"([{"type": "sounds", "file": "bank.dat"}])");
        writeFile(work / "alsoft.conf", "[general]\ndrivers = wave\nfrequency = 44100\nchannels = stereo\nsample-type = int16\n"
                                        "[wave]\nfile = " + (work / "out.wav").string() + "\n");
        client.environment = { "ALSOFT_DRIVERS", "ALSOFT_CONF=" + (work / "alsoft.conf").string() };
    };
    setup.whileRunning = [&](const fs::path& work, Subprocess& client) {
        // Three seconds of a tone past its onset (its fade-in done), read from the output as it grows.
        const auto heard = [&work](double frequency) {
            // The level of this one tone decides, so the first music still sounding cannot be
            // taken for the second.
            const auto levels = toneLevels(Channel(readWaveSamples(work / "out.wav"), 0).s, frequency);
            const auto onset = std::find_if(levels.begin(), levels.end(), [](double level) { return level > 500; });
            // Three seconds are 60 levels. They are counted from the first level above 500, which
            // lies within the two seconds of the fade-in, so the tone has reached its full
            // strength by then.
            return onset != levels.end() && static_cast<size_t>(levels.end() - onset) >= 3 * PerSecond;
        };
        // The order matters: "switch" makes the script ask for the second music, and the second
        // tone can be heard only after that.
        for (const auto& [frequency, file] : { std::pair{ First, "switch" }, std::pair{ Second, "heard" } }) {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(40);
            while (!heard(frequency) && std::chrono::steady_clock::now() < deadline) {
                const auto turn = std::chrono::steady_clock::now();
                // The client is not expected to print this byte, so the call serves as a wait of
                // up to 100 ms.
                client.waitForOutput("\x01", std::chrono::milliseconds(100));
                std::this_thread::sleep_until(turn + std::chrono::milliseconds(100)); // the client may have ended
            }
            // Written after a timeout too, so the script can move on and the checks after the run
            // report what was missing.
            writeFile(work / file, "");
        }
    };
    std::vector<int16_t> samples;
    // The samples are copied out here because the work directory is gone when the run returns.
    setup.finish = [&](const fs::path& work) { samples = readWaveSamples(work / "out.wav"); };
    const auto run = testsupport::runAgainstDemoServer(760, testsupport::demoClientScript(760, "63, 95", Script), {}, setup);
    EXPECT_THAT(run.clientOutput, HasSubstr("[check] bank true"));
    EXPECT_THAT(run.serverLog, HasSubstr("info music id=2"));
    EXPECT_THAT(run.clientOutput, HasSubstr("[check] game end"));

    const Channel left(samples, 0);
    const std::vector<double> first = toneLevels(left.s, First), second = toneLevels(left.s, Second);
    // A tone's full strength: the middle of its levels above half its peak.
    const auto full = [](std::vector<double> levels) {
        const double peak = levels.empty() ? 0 : *std::max_element(levels.begin(), levels.end());
        // Drops silence and the weak part of the fades, which would pull the middle value down.
        std::erase_if(levels, [peak](double level) { return level < peak / 2; });
        // Puts the middle element in its place without a full sort. The function takes its levels
        // by value, so the order of the caller's list is kept.
        std::nth_element(levels.begin(), levels.begin() + levels.size() / 2, levels.end());
        return levels.empty() ? 0 : levels[levels.size() / 2];
    };
    const double fullFirst = full(first), fullSecond = full(second);
    // The limits below are fractions of these strengths, so they mean something only when both
    // tones were heard.
    ASSERT_GT(fullFirst, 2000) << "the first music was not heard";
    ASSERT_GT(fullSecond, 2000) << "the second music was not heard";
    // Answers the size of the list when no level meets the condition, so the result can lie one
    // past the end.
    const auto firstIndex = [](const std::vector<double>& levels, size_t from, auto condition) {
        size_t i = from;
        while (i < levels.size() && !condition(levels[i]))
            ++i;
        return i;
    };
    const auto seconds = [](size_t levels) { return static_cast<double>(levels) / PerSecond; };
    // The new music counts as begun at 10 % of its full strength, so traces of noise do not set
    // the onset.
    const size_t secondOnset = firstIndex(second, 0, [&](double level) { return level > 0.1 * fullSecond; });
    ASSERT_LT(secondOnset, second.size());
    // The fade-out, from the last moment the first music sounded in full before the second came: its gain
    // falls evenly over 2 s, from 90 % to 10 % in 1.6 s.
    size_t fadeStart = secondOnset;
    // Goes back from the onset of the second music over the levels below 90 %. With a full
    // strength of 100 and levels of 100, 100, 85, 50, 5 before the onset at 5, it stops at index
    // 2, the first level below 90.
    while (fadeStart > 0 && first[fadeStart - 1] < 0.9 * fullFirst)
        --fadeStart;
    ASSERT_GT(fadeStart, 0u) << "the first music never sounded in full before the second";
    // In the same example this is index 4, where the level is below 10.
    const size_t silent = firstIndex(first, fadeStart, [&](double level) { return level < 0.1 * fullFirst; });
    // 1.6 s are 32 levels, and the tolerance of 0.35 s allows 7 levels either way.
    EXPECT_NEAR(seconds(silent - fadeStart), 1.6, 0.35) << "the old music fades out over 2 s";
    // From the onset of the new music to the end of the output the old one has to stay below 10 %,
    // which rules out a crossfade as well as a later return.
    for (size_t i = secondOnset; i < first.size(); ++i)
        ASSERT_LT(first[i], 0.1 * fullFirst) << "the old music still sounds " << seconds(i - secondOnset) << " s into the new one";
    // The fade-in of the new music: 10 % to 90 % of its strength in 1.6 s.
    const size_t secondFull = firstIndex(second, secondOnset, [&](double level) { return level >= 0.9 * fullSecond; });
    // Measured from 10 % to 90 %, because the exact start and end of a fade are hard to tell from
    // the levels.
    EXPECT_NEAR(seconds(secondFull - secondOnset), 1.6, 0.35) << "the new music fades in over 2 s";
}
