// Text layout and TrueType sheet building against plain baselines: wrapping 1 MB of mixed text against a loop
// that only sums glyph advances, and a 16 x 16 glyph sheet against FreeType rendering the same glyphs alone.

#include <benchmark/benchmark.h>

#include "benchsummary.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_GLYPH_H
#include FT_STROKER_H

#include <cstdio>
#include <map>
#include <random>
#include <string>

#include "render/bitmapfont.h"
#include "render/ttfloader.h"
#include "resources/resourcemanager.h"
#include "runtime/eventdispatcher.h"

namespace {

const char* const FONT_DIR = "/usr/share/fonts/truetype/dejavu";
const char* const FONT_FILE = "DejaVuSans.ttf";
constexpr int FONT_SIZE = 14;
constexpr int STROKE = 2;
constexpr int WRAP_WIDTH = 300;

struct Setup
{
    Setup()
    {
        g_dispatcher.init();
        g_resources.init("text_bench");
        g_resources.addSearchPath(FONT_DIR);
        TTFLoader::init();
        font = TTFLoader::load(FONT_FILE, FONT_SIZE);
        fontFile = g_resources.readFileContents(std::string("/") + FONT_FILE);
        FT_Init_FreeType(&library);
    }

    BitmapFontPtr font;
    std::string fontFile;
    FT_Library library {nullptr};
};

Setup& setup()
{
    static Setup instance;
    return instance;
}

// About 1 MB of words: ASCII, accented letters, CJK, hyphens, non-breaking and soft hyphens, some newlines.
const std::string& mixedText()
{
    static const std::string text = [] {
        std::mt19937 random(7);
        const char* const pieces[] = {"\xC3\xA9", "\xC3\xBC", "\xE4\xB8\xAD", "\xE6\x96\x87", "-", "\xC2\xAD", "\xC2\xA0"};
        std::string out;
        out.reserve(1 << 20);
        while (out.size() < (1 << 20)) {
            const int length = 1 + int(random() % 12);
            for (int i = 0; i < length; ++i) {
                if (random() % 10 == 0)
                    out += pieces[random() % std::size(pieces)];
                else
                    out += char('a' + random() % 26);
            }
            out += random() % 40 == 0 ? '\n' : ' ';
        }
        return out;
    }();
    return text;
}

void BM_WrapText(benchmark::State& state)
{
    const BitmapFontPtr& font = setup().font;
    const std::string& text = mixedText();
    const WrapOptions options;
    for (auto _ : state)
        benchmark::DoNotOptimize(font->wrapText(text, WRAP_WIDTH, options));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}

void BM_SumAdvances(benchmark::State& state)
{
    const auto& advances = setup().font->getGlyphsAdvance();
    const std::string& text = mixedText();
    for (auto _ : state) {
        int64_t width = 0;
        for (const char c : text)
            width += advances[uint8_t(c)];
        benchmark::DoNotOptimize(width);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}

void BM_TrueTypeSheet(benchmark::State& state)
{
    setup();
    const int stroke = int(state.range(0));
    for (auto _ : state)
        benchmark::DoNotOptimize(TTFLoader::load(FONT_FILE, FONT_SIZE, stroke, Color::black));
}

// FreeType alone: the face from memory and codes 32 to 255 rendered once, outlined first when stroked.
void BM_FreeTypeAlone(benchmark::State& state)
{
    Setup& s = setup();
    const int stroke = int(state.range(0));
    FT_Stroker stroker = nullptr;
    if (stroke > 0) {
        FT_Stroker_New(s.library, &stroker);
        FT_Stroker_Set(stroker, stroke * 64, FT_STROKER_LINECAP_ROUND, FT_STROKER_LINEJOIN_ROUND, 0);
    }
    for (auto _ : state) {
        FT_Face face = nullptr;
        FT_New_Memory_Face(s.library, reinterpret_cast<const FT_Byte*>(s.fontFile.data()), FT_Long(s.fontFile.size()), 0, &face);
        FT_Set_Pixel_Sizes(face, 0, FONT_SIZE);
        int64_t pixels = 0;
        for (FT_ULong code = 32; code < 256; ++code) {
            if (FT_Load_Char(face, code, FT_LOAD_DEFAULT) != 0) continue;
            if (stroker) {
                FT_Glyph glyph = nullptr;
                FT_Get_Glyph(face->glyph, &glyph);
                FT_Glyph_StrokeBorder(&glyph, stroker, 0, 1);
                FT_Glyph_To_Bitmap(&glyph, FT_RENDER_MODE_NORMAL, nullptr, 1);
                pixels += reinterpret_cast<FT_BitmapGlyph>(glyph)->bitmap.rows;
                FT_Done_Glyph(glyph);
            }
            FT_Render_Glyph(face->glyph, FT_RENDER_MODE_NORMAL);
            pixels += face->glyph->bitmap.rows;
        }
        benchmark::DoNotOptimize(pixels);
        FT_Done_Face(face);
    }
    if (stroker) FT_Stroker_Done(stroker);
}

BENCHMARK(BM_WrapText)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_SumAdvances)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_TrueTypeSheet)->Arg(0)->Arg(STROKE)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_FreeTypeAlone)->Arg(0)->Arg(STROKE)->Unit(benchmark::kMillisecond)->MinTime(1.0);

// Prints each pair's time ratio (ours / baseline) after the table.
class RatioReporter : public benchsummary::Rows
{
public:
    void Finalize() override
    {
        Rows::Finalize();
        const struct
        {
            const char* label;
            const char* ours;
            const char* baseline;
        } pairs[] = {
            {"wrapText of 1 MB / summing its advances", "BM_WrapText", "BM_SumAdvances"},
            {"glyph sheet / FreeType alone", "BM_TrueTypeSheet/0", "BM_FreeTypeAlone/0"},
            {"stroked glyph sheet / FreeType alone, stroked", "BM_TrueTypeSheet/2", "BM_FreeTypeAlone/2"},
        };
        std::printf("\nTime, ours / baseline:\n");
        for (const auto& pair : pairs) {
            const auto* ours = find(pair.ours);
            const auto* baseline = find(pair.baseline);
            if (!ours || !baseline || baseline->GetAdjustedRealTime() <= 0) continue;
            std::printf("  %-48s %10.3f ms vs %10.3f ms  ratio %.2f\n", pair.label, ours->GetAdjustedRealTime(),
                baseline->GetAdjustedRealTime(), ours->GetAdjustedRealTime() / baseline->GetAdjustedRealTime());
        }
    }
};

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    if (!setup().font) {
        std::fprintf(stderr, "%s/%s could not be loaded\n", FONT_DIR, FONT_FILE);
        return 1;
    }
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
