// Sound: decoding a 60-second stereo Ogg Vorbis file through OggSoundFile beside vorbisfile's own
// file reader on the same file; one sound poll with 64 streams playing on the null backend
// beside a poll with none.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

#include "resources/resourcemanager.h"
#include "runtime/eventdispatcher.h"
#include "runtime/threadpool.h"
#include "sound/oggsoundfile.h"
#include "sound/soundmanager.h"
#include "sound/soundsource.h"
#include "support/oggencoder.h"
#include "support/subprocess.h"

namespace {

constexpr int RATE = 44100;

// The sound folder, written once: a 60-second and a 10-second stereo file.
const std::filesystem::path& soundFolder()
{
    static testsupport::TempDir dir;
    static const bool written = [] {
        std::ofstream(dir.path() / "long.ogg", std::ios::binary) << testsupport::toneOgg({ 440, 660 }, 60 * RATE);
        std::ofstream(dir.path() / "loop.ogg", std::ios::binary) << testsupport::toneOgg({ 440, 660 }, 10 * RATE);
        g_resources.init("sound_bench");
        g_resources.addSearchPath(dir.path().string());
        return true;
    }();
    (void)written;
    return dir.path();
}

void BM_DecodeOggSoundFile(benchmark::State& state)
{
    soundFolder();
    std::vector<char> buffer(102400);
    int64_t bytes = 0;
    for (auto _ : state) {
        const SoundFilePtr file = SoundFile::loadSoundFile("/long.ogg");
        int read = 0;
        while ((read = file->read(buffer.data(), static_cast<int>(buffer.size()))) > 0)
            bytes += read;
    }
    state.SetBytesProcessed(bytes);
}
BENCHMARK(BM_DecodeOggSoundFile)->Unit(benchmark::kMillisecond);

void BM_DecodeVorbisFileOnly(benchmark::State& state)
{
    const std::string path = (soundFolder() / "long.ogg").string();
    std::vector<char> buffer(102400);
    int64_t bytes = 0;
    for (auto _ : state) {
        OggVorbis_File vf;
        if (ov_fopen(path.c_str(), &vf) != 0) {
            state.SkipWithError("ov_fopen failed");
            return;
        }
        int bitstream = 0;
        for (;;) {
            // The same request size as OggSoundFile's reads.
            int total = 0;
            long n = 0;
            while (total < static_cast<int>(buffer.size())
                   && (n = ov_read(&vf, buffer.data() + total, static_cast<int>(buffer.size()) - total, 0, 2, 1, &bitstream)) > 0)
                total += static_cast<int>(n);
            bytes += total;
            if (n <= 0)
                break;
        }
        ov_clear(&vf);
    }
    state.SetBytesProcessed(bytes);
}
BENCHMARK(BM_DecodeVorbisFileOnly)->Unit(benchmark::kMillisecond);

int64_t s_pollClock = 0;
int64_t pollClock() { return s_pollClock; }

// Argument: streams playing.
void BM_SoundPoll(benchmark::State& state)
{
    soundFolder();
    setenv("ALSOFT_DRIVERS", "null", 1);
    g_dispatcher.init();
    SoundManager::setMillisSource(&pollClock);
    g_sounds.init();
    g_sounds.setAudioEnabled(true);
    std::vector<SoundSourcePtr> sources;
    for (int64_t i = 0; i < state.range(0); ++i) {
        sources.push_back(g_sounds.play("/loop.ogg"));
        sources.back()->setLooping(true);
    }
    g_asyncDispatcher.wait();
    s_pollClock += SoundManager::POLL_INTERVAL;
    g_sounds.poll();

    for (auto _ : state) {
        // Every call is due: the poll interval has passed.
        s_pollClock += SoundManager::POLL_INTERVAL;
        g_sounds.poll();
    }
    state.counters["playing"] = static_cast<double>(g_sounds.getSources().size());
    sources.clear();
    g_sounds.terminate();
}
BENCHMARK(BM_SoundPoll)->Arg(0)->Arg(64)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
