// Game asset loading beside the bare work underneath it: .spr decoding against memcpy of the
// same pixels and against libpng decoding them as the PNGs of a .cwm; a sprite-sheet load
// against liblzma alone on the same stream; loadDat against reading the file's bytes.

#include <benchmark/benchmark.h>

#include <lzma.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>

#include "assets/spriteappearances.h"
#include "assets/spritemanager.h"
#include "assets/thingtypemanager.h"
#include "render/image.h"
#include "resources/resourcemanager.h"
#include "session/game.h"
#include "session/gameconfig.h"
#include "support/assetgen.h"
#include "support/subprocess.h"

using namespace testsupport::assets;

namespace {

// Sprite ids run from 1 to this count. The three sprite benchmarks report it as items per
// iteration, so their rates compare sprite for sprite.
constexpr int SpriteCount = 10000;
constexpr int S = 32;

// A sprite: a shaded disc on a transparent square, so runs alternate as in game art.
std::vector<uint8_t> spritePixels(int id)
{
    std::vector<uint8_t> pixels = solid(S * S, { 0, 0, 0, 0 });
    // The radius runs from 10 to 15. Around the centre (16, 16) even the largest disc covers only
    // 1 to 31, so each sprite keeps a transparent border at row and column 0.
    const int radius = 10 + id % 6;
    for (int y = 0; y < S; ++y)
        for (int x = 0; x < S; ++x) {
            const int dx = x - S / 2;
            const int dy = y - S / 2;
            // The id wraps at 256 when cast, so ids 1 and 257 share a red value. The other
            // channels reach at most 31 * 8 = 248 and fit a byte.
            if (dx * dx + dy * dy <= radius * radius)
                fill(pixels, S, x, y, { static_cast<uint8_t>(id), static_cast<uint8_t>(x * 8), static_cast<uint8_t>(y * 8), 255 });
        }
    return pixels;
}

// A sheet with gradients and a little noise, which compresses like game art.
std::vector<uint8_t> sheetPicture()
{
    // A fixed seed gives the same picture, and so the same compression work, in every run.
    std::mt19937 rng(5);
    std::vector<uint8_t> pixels(static_cast<size_t>(SheetSide) * SheetSide * 4);
    for (int y = 0; y < SheetSide; ++y)
        for (int x = 0; x < SheetSide; ++x) {
            const uint8_t noise = static_cast<uint8_t>(rng() & 7);
            // Each 32-pixel cell loses its first 4 columns and first 3 rows to flat magenta,
            // leaving 28 x 29 shaded pixels.
            const bool hole = (x % 32) < 4 || (y % 32) < 3;
            // The red gradient wraps past 255 (x = 255 with noise 3 gives 2), while the sine term
            // stays between 28 and 228, so its conversion from floating point is in range.
            fill(pixels, SheetSide, x, y,
                 hole ? std::array<uint8_t, 4>{ 255, 0, 255, 255 }
                      : std::array<uint8_t, 4>{ static_cast<uint8_t>(x + noise), static_cast<uint8_t>(y), static_cast<uint8_t>(128 + 100 * std::sin((x + y) * 0.05)), 255 });
        }
    return pixels;
}

// Holds the inputs in memory and the directory with their files. The constructor also fills the
// global managers, so benchmarks depend on it even when they read none of its fields.
struct Fixture
{
    testsupport::TempDir dir;
    std::vector<std::vector<uint8_t>> sprites;
    std::vector<std::string> pngs;
    std::string sheet;
    std::string datFile;

    Fixture()
    {
        g_resources.init("assets_bench");
        // The paths starting with "/" used below and in the benchmarks are resolved by
        // g_resources, so the directory is added before the first load.
        g_resources.addSearchPath(dir.path().string());
        g_gameConfig.setLastSupportedVersion(1412);
        g_game.setClientVersion(1098);
        g_game.enableFeature(Zel::GameSpriteIdsU32);
        g_things.init();
        g_sprites.init();
        g_spriteAppearances.init();

        std::vector<std::optional<std::string>> runs;
        // The same pixels are kept raw, as runs and as PNG, so the three sprite benchmarks work on
        // identical pictures. Sprite id sits at index id - 1.
        for (int id = 1; id <= SpriteCount; ++id) {
            sprites.push_back(spritePixels(id));
            runs.emplace_back(encodeSpriteRuns(sprites.back(), S, false));
            pngs.push_back(encodePng(sprites.back(), S, S));
        }
        writeFile(dir.path() / "things/Quelra.spr", buildSpr(1, runs, true));
        // The path leaves out the extension of the file just written. A failed load ends the
        // program here, before any time is taken.
        if (!g_sprites.loadSpr("/things/Quelra"))
            std::abort();

        // The same bytes are kept in memory for BM_SheetLzmaOnly and written to disk for
        // BM_SheetLoad.
        sheet = buildSheet(sheetBitmap(sheetPicture()));
        writeFile(dir.path() / "assets/sheet.lzma", sheet);
        g_spriteAppearances.setPath("/assets/");

        // 40,000 types: mostly 1 x 1 items with a few attributes, every tenth a 2 x 2 thing
        // with several phases; outfits with frame groups are left to the readers' tests.
        DatFile dat;
        for (int i = 0; i < 40000; ++i) {
            DatThing thing{ Bytes().u8(0).u16(static_cast<uint16_t>(100 + i % 50)).u8(5).u8(29).u16(static_cast<uint16_t>(i % 200)) };
            if (i % 10 == 0) {
                // This refers into thing, so the group has to be filled in before thing is moved
                // into its list below.
                DatFrameGroup& group = thing.groups[0];
                group.width = 2;
                group.height = 2;
                group.realSize = 64;
                group.patternX = 2;
                group.phases = 3;
            }
            // Every fourth type goes to list 2 (10,000) and the rest to list 0 (30,000). The 2 x 2
            // things land in both: i = 10 goes to list 0, i = 20 to list 2.
            dat.things[i % 4 == 0 ? 2 : 0].push_back(std::move(thing));
        }
        // The id width has to agree with the GameSpriteIdsU32 feature enabled above.
        datFile = buildDat(dat, { .spriteIdsU32 = true });
        writeFile(dir.path() / "things/Big.dat", datFile);
    }
};

Fixture& fixture()
{
    // Built on the first call and then shared. Benchmarks call fixture() before their timed loop,
    // so the setup is not measured, and the library's repeated calls of a benchmark function do
    // not rebuild it.
    static Fixture instance;
    return instance;
}

void BM_SprDecode(benchmark::State& state)
{
    fixture();
    for (auto _ : state) {
        for (int id = 1; id <= SpriteCount; ++id) {
            bool retry = false;
            benchmark::DoNotOptimize(g_sprites.getSpriteImage(id, retry));
        }
    }
    state.SetItemsProcessed(state.iterations() * SpriteCount);
}

void BM_SprMemcpy(benchmark::State& state)
{
    const auto& sprites = fixture().sprites;
    for (auto _ : state) {
        for (const auto& pixels : sprites) {
            // Allocating the image is part of the baseline. The copy relies on both sides holding
            // 32 * 32 * 4 = 4096 bytes.
            auto image = std::make_shared<Image>(Size(S, S), 4);
            std::memcpy(image->getPixelData(), pixels.data(), pixels.size());
            benchmark::DoNotOptimize(image.get());
        }
    }
    state.SetItemsProcessed(state.iterations() * SpriteCount);
}

void BM_SprPngDecode(benchmark::State& state)
{
    const auto& pngs = fixture().pngs;
    for (auto _ : state) {
        for (const auto& png : pngs)
            benchmark::DoNotOptimize(Image::loadPNG(png.data(), png.size()));
    }
    state.SetItemsProcessed(state.iterations() * SpriteCount);
}

void BM_SheetLoad(benchmark::State& state)
{
    fixture();
    for (auto _ : state) {
        // A new sheet object for each iteration, so no load starts from one that is already
        // filled.
        const auto sheet = std::make_shared<SpriteSheet>(1, 144, 0, "sheet.lzma");
        if (!g_spriteAppearances.loadSpriteSheet(sheet))
            state.SkipWithError("sheet load failed");
        benchmark::DoNotOptimize(sheet->pixels());
    }
}

// liblzma alone: the raw LZMA1 stream of the same file into a buffer.
void BM_SheetLzmaOnly(benchmark::State& state)
{
    const std::string& file = fixture().sheet;
    // Padding (4), skipped (4), variable-length integer (3), properties, dictionary, size (8).
    const size_t header = 4 + 4 + 3;
    const auto properties = static_cast<uint8_t>(file[header]);
    lzma_options_lzma options{};
    // The LZMA properties byte packs (pb * 5 + lp) * 9 + lc. For example, 93 gives lc = 3, lp = 0
    // and pb = 2.
    options.lc = properties % 9;
    options.lp = (properties / 9) % 5;
    options.pb = properties / 45;
    // Copied bytewise because offset 12 comes from a char buffer; the value is taken in the host's
    // byte order, which must be little-endian to match the format.
    std::memcpy(&options.dict_size, file.data() + header + 1, 4);
    // The stream begins at 11 + 1 + 4 + 8 = 24. The size field is skipped, since the raw decoder
    // takes no header.
    const size_t dataStart = header + 1 + 4 + 8;
    // Allocated once outside the loop, so neither the allocation nor the zeroing is timed.
    std::vector<uint8_t> out(122 + 384 * 384 * 4);
    for (auto _ : state) {
        const lzma_filter filters[] = { { LZMA_FILTER_LZMA1, &options }, { LZMA_VLI_UNKNOWN, nullptr } };
        // The decoder is set up and released in each iteration, so that cost counts towards the
        // baseline.
        lzma_stream stream = LZMA_STREAM_INIT;
        if (lzma_raw_decoder(&stream, filters) != LZMA_OK)
            state.SkipWithError("decoder setup failed");
        stream.next_in = reinterpret_cast<const uint8_t*>(file.data()) + dataStart;
        stream.avail_in = file.size() - dataStart;
        stream.next_out = out.data();
        stream.avail_out = out.size();
        // All input and output space is given at once, so one call has to reach the end of the
        // stream. LZMA_OK would only mean that decoding stopped before it.
        if (lzma_code(&stream, LZMA_RUN) != LZMA_STREAM_END)
            state.SkipWithError("decode failed");
        lzma_end(&stream);
        benchmark::DoNotOptimize(out.data());
    }
}

void BM_LoadDat40k(benchmark::State& state)
{
    fixture();
    for (auto _ : state) {
        // Every pass after the first loads into a manager that is already filled.
        if (!g_things.loadDat("/things/Big.dat"))
            state.SkipWithError("loadDat failed");
    }
    state.SetItemsProcessed(state.iterations() * 40000);
}

void BM_ReadDat40kBytes(benchmark::State& state)
{
    fixture();
    for (auto _ : state)
        benchmark::DoNotOptimize(g_resources.readFileContents("/things/Big.dat"));
    // Counts types although none are parsed here, so the rate lines up with that of BM_LoadDat40k.
    state.SetItemsProcessed(state.iterations() * 40000);
}

// RatioReporter looks these functions up by name and prints their times as ms, so a renamed
// function or another unit has to be changed there too.
BENCHMARK(BM_SprDecode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SprMemcpy)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SprPngDecode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SheetLoad)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SheetLzmaOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadDat40k)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadDat40kBytes)->Unit(benchmark::kMillisecond);

// Prints the time ratios of the pairs after the table (medians when repetitions are asked).
class RatioReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred)
                continue;
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if (run.run_type != Run::RT_Iteration && !median)
                continue;
            const std::string name = run.run_name.function_name;
            // Without repetitions the single run is stored. With them the first run is stored and
            // the median replaces it: runs of 5.0, 4.0 and 4.2 leave 4.2.
            if (median || !m_times.count(name))
                m_times[name] = run.GetAdjustedRealTime();
        }
    }

    void Finalize() override
    {
        ConsoleReporter::Finalize();
        const std::tuple<const char*, const char*, const char*> pairs[] = {
            { "BM_SprDecode", "BM_SprMemcpy", ".spr decode of 10,000 sprites / memcpy of their pixels" },
            { "BM_SprDecode", "BM_SprPngDecode", ".spr decode / libpng decode of the same sprites as PNGs" },
            { "BM_SheetLoad", "BM_SheetLzmaOnly", "sheet load / liblzma alone on the same stream" },
            { "BM_LoadDat40k", "BM_ReadDat40kBytes", "loadDat of 40,000 types / reading the file's bytes" },
        };
        std::printf("\nTime ratios:\n");
        for (const auto& [ours, base, label] : pairs) {
            const auto a = m_times.find(ours);
            const auto b = m_times.find(base);
            // A pair is left out when a filter or an error kept either side from being recorded;
            // the last test avoids dividing by zero.
            if (a == m_times.end() || b == m_times.end() || b->second <= 0)
                continue;
            // A ratio above 1 means the first of the pair is slower: 12 ms against 3 ms prints
            // 4.00.
            std::printf("  %-62s %9.3f ms / %9.3f ms  ratio %.2f\n", label, a->second, b->second, a->second / b->second);
        }
    }

private:
    std::map<std::string, double> m_times;
};

} // namespace

int main(int argc, char** argv)
{
    // Removes the flags the library knows from argv, so whatever remains is reported as
    // unrecognized.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
