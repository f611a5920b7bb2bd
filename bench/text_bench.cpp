// Text layout and TrueType sheet building against plain baselines: wrapping 1 MB of mixed text against a
// plain greedy wrap of it, and a 16 x 16 glyph sheet against FreeType rendering the same glyphs alone.

#include <benchmark/benchmark.h>

#include "benchsummary.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_GLYPH_H
#include FT_STROKER_H

#include <algorithm>
#include <cstdio>
#include <map>
#include <random>
#include <string>

#include "render/bitmapfont.h"
#include "render/ttfloader.h"
#include "resources/resourcemanager.h"
#include "runtime/eventdispatcher.h"

namespace {

// The font must be installed in this folder. When it cannot be loaded, main prints the path and
// returns 1 before any benchmark runs.
const char* const FONT_DIR = "/usr/share/fonts/truetype/dejavu";
const char* const FONT_FILE = "DejaVuSans.ttf";
constexpr int FONT_SIZE = 14;
// RatioReporter looks up the stroked runs by names ending in "/2". A new value here needs the same
// change there, or that pair is left out of the ratios.
constexpr int STROKE = 2;
constexpr int WRAP_WIDTH = 300;

// The search path is added before the font is loaded, since both the loader and readFileContents
// go through the resource manager. The FreeType library opened here serves BM_FreeTypeAlone.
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
    // FT_New_Memory_Face does not copy the data it is given, so these bytes must outlive each face
    // opened on them.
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
        // A fixed seed gives the same text on each run. Plain modulo is used because the standard
        // distributions may differ between library implementations, while mt19937 itself does not.
        std::mt19937 random(7);
        // Multi-byte characters are kept as whole sequences, so the text never contains half of
        // one.
        const char* const pieces[] = {"\xC3\xA9", "\xC3\xBC", "\xE4\xB8\xAD", "\xE6\x96\x87", "-", "\xC2\xAD", "\xC2\xA0"};
        std::string out;
        out.reserve(1 << 20);
        // The size is checked between words, so the text ends at or slightly above 1,048,576
        // bytes.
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

// A plain greedy wrap of the same text: UTF-8 sequences decoded and measured by the advances of
// their bytes, spaces and hyphens as break points, soft hyphens as hidden break points, a newline
// put at the last break point of an overflowing line (or at the overflow when there is none).
std::string plainWrap(std::string_view text, const int* advances, int maxWidth)
{
    constexpr size_t NoBreak = std::string::npos;
    std::string out;
    out.reserve(text.size() + text.size() / 8);
    int lineWidth = 0;
    // An offset into out, not into text, because the newline is inserted into what has already
    // been written. widthAtBreak is the line's width up to that point.
    size_t breakAt = NoBreak;
    int widthAtBreak = 0;
    for (size_t pos = 0; pos < text.size();) {
        const auto byte = uint8_t(text[pos]);
        if (byte == '\n') {
            out += '\n';
            lineWidth = 0;
            breakAt = NoBreak;
            ++pos;
            continue;
        }
        // The lead byte gives the sequence length. The limit to the remaining bytes keeps a
        // sequence cut off at the end of the text from being read past it.
        const size_t length = std::min(text.size() - pos, size_t(byte < 0x80 ? 1 : byte < 0xE0 ? 2 : byte < 0xF0 ? 3 : 4));
        // The shift leaves the lead byte's payload bits: 0x1F for two bytes, 0x0F for three, 0x07
        // for four. For 0xC3, 0xA9 that is 3, then 3 * 64 + 0x29 = 0xE9.
        uint32_t codePoint = length == 1 ? byte : byte & (0x7F >> length);
        int width = advances[byte];
        for (size_t i = 1; i < length; ++i) {
            codePoint = codePoint << 6 | (uint8_t(text[pos + i]) & 0x3F);
            width += advances[uint8_t(text[pos + i])];
        }
        // A soft hyphen is neither written nor measured. It just records that the line may break
        // here.
        if (codePoint == 0xAD) {
            breakAt = out.size();
            widthAtBreak = lineWidth;
            pos += length;
            continue;
        }
        // The first test lets a character wider than the limit stand alone on its line instead of
        // putting an empty line before it.
        if (lineWidth > 0 && lineWidth + width > maxWidth) {
            // With a limit of 300, a break at width 250 and a line of 290, a character 20 wide
            // overflows. The newline goes in at the break and the line carries on at 40, then 60
            // with the character.
            if (breakAt != NoBreak && widthAtBreak > 0) {
                out.insert(breakAt, 1, '\n');
                lineWidth -= widthAtBreak;
            } else {
                out += '\n';
                lineWidth = 0;
            }
            // This break is used up. Keeping it would let the next overflow split at the same
            // place again.
            breakAt = NoBreak;
        }
        out.append(text.substr(pos, length));
        lineWidth += width;
        // The break lies after the character, so a space or hyphen stays on the upper line and its
        // width counts there. A non-breaking space has another code and gives no break.
        if (codePoint == ' ' || codePoint == '-') {
            breakAt = out.size();
            widthAtBreak = lineWidth;
        }
        pos += length;
    }
    return out;
}

void BM_PlainGreedyWrap(benchmark::State& state)
{
    // Taken from the same font that BM_WrapText uses, so both wraps measure with equal advances.
    const auto& advances = setup().font->getGlyphsAdvance();
    const std::string& text = mixedText();
    for (auto _ : state)
        benchmark::DoNotOptimize(plainWrap(text, advances.data(), WRAP_WIDTH));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}

void BM_TrueTypeSheet(benchmark::State& state)
{
    // Called for its side effects: the loader and the search path must be ready before the first
    // timed load.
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
        // FreeType takes the radius in 1/64 pixel units, so a stroke of 2 is passed as 128.
        FT_Stroker_Set(stroker, stroke * 64, FT_STROKER_LINECAP_ROUND, FT_STROKER_LINEJOIN_ROUND, 0);
    }
    for (auto _ : state) {
        FT_Face face = nullptr;
        FT_New_Memory_Face(s.library, reinterpret_cast<const FT_Byte*>(s.fontFile.data()), FT_Long(s.fontFile.size()), 0, &face);
        // A width of 0 means the same as the height.
        FT_Set_Pixel_Sizes(face, 0, FONT_SIZE);
        int64_t pixels = 0;
        for (FT_ULong code = 32; code < 256; ++code) {
            if (FT_Load_Char(face, code, FT_LOAD_DEFAULT) != 0) continue;
            if (stroker) {
                FT_Glyph glyph = nullptr;
                // FT_Get_Glyph copies the glyph out of the slot, so stroking leaves the slot's
                // outline intact for FT_Render_Glyph below. It has to come first, because
                // rendering turns the slot into a bitmap.
                FT_Get_Glyph(face->glyph, &glyph);
                FT_Glyph_StrokeBorder(&glyph, stroker, 0, 1);
                // The last argument destroys the glyph being replaced, here and in the stroke call
                // above, so a single FT_Done_Glyph releases what is left.
                FT_Glyph_To_Bitmap(&glyph, FT_RENDER_MODE_NORMAL, nullptr, 1);
                pixels += reinterpret_cast<FT_BitmapGlyph>(glyph)->bitmap.rows;
                FT_Done_Glyph(glyph);
            }
            FT_Render_Glyph(face->glyph, FT_RENDER_MODE_NORMAL);
            pixels += face->glyph->bitmap.rows;
        }
        // The sum of bitmap rows has no meaning as a result; it keeps the rendering from being
        // optimized away.
        benchmark::DoNotOptimize(pixels);
        FT_Done_Face(face);
    }
    if (stroker) FT_Stroker_Done(stroker);
}

BENCHMARK(BM_WrapText)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_PlainGreedyWrap)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_TrueTypeSheet)->Arg(0)->Arg(STROKE)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_FreeTypeAlone)->Arg(0)->Arg(STROKE)->Unit(benchmark::kMillisecond)->MinTime(1.0);

// Prints each pair's time ratio (ours / baseline) after the table.
class RatioReporter : public benchsummary::Rows
{
public:
    void Finalize() override
    {
        Rows::Finalize();
        // Names must match the registered benchmarks, with the argument after a slash. The base
        // class finishes first, so these lines follow its output.
        const struct
        {
            const char* label;
            const char* ours;
            const char* baseline;
        } pairs[] = {
            {"wrapText of 1 MB / a plain greedy wrap", "BM_WrapText", "BM_PlainGreedyWrap"},
            {"glyph sheet / FreeType alone", "BM_TrueTypeSheet/0", "BM_FreeTypeAlone/0"},
            {"stroked glyph sheet / FreeType alone, stroked", "BM_TrueTypeSheet/2", "BM_FreeTypeAlone/2"},
        };
        std::printf("\nTime, ours / baseline:\n");
        for (const auto& pair : pairs) {
            const auto* ours = find(pair.ours);
            const auto* baseline = find(pair.baseline);
            // A filter on the command line can leave out one side of a pair, which is then
            // skipped. The test for zero guards the division.
            if (!ours || !baseline || baseline->GetAdjustedRealTime() <= 0) continue;
            // The "ms" is fixed text. It holds because the four benchmarks are registered with
            // kMillisecond, the unit in which GetAdjustedRealTime reports.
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
    // This first call to setup does the loading outside any timed loop, and it stops the program
    // before BM_WrapText could use a null font.
    if (!setup().font) {
        std::fprintf(stderr, "%s/%s could not be loaded\n", FONT_DIR, FONT_FILE);
        return 1;
    }
    // The custom reporter is the reason for a hand-written main, as BENCHMARK_MAIN would use the
    // default one.
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
