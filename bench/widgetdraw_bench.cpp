// Recording widget trees into the foreground pool, coloured text and text layout, each beside a
// baseline doing only the underlying work.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include <png.h>

#include "render/bitmapfont.h"
#include "render/coordsbuffer.h"
#include "render/drawpool.h"
#include "render/drawpoolmanager.h"
#include "render/fontmanager.h"
#include "render/texturemanager.h"
#include "resources/resourcemanager.h"
#include "runtime/eventdispatcher.h"
#include "script/luainterface.h"
#include "scriptapi/framework.h"
#include "support/subprocess.h"
#include "widgets/uimanager.h"
#include "widgets/uiwidget.h"

namespace {

// Writes a 16 by 16 image whose 1,024 bytes are all 200, a partly transparent grey. A row stride
// of 0 lets libpng work out the stride from the width and format.
void writeIcon(const std::filesystem::path& file)
{
    std::vector<uint8_t> rgba(16 * 16 * 4, 200);
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = 16;
    image.height = 16;
    image.format = PNG_FORMAT_RGBA;
    png_image_write_to_file(&image, file.c_str(), 0, rgba.data(), 0, nullptr);
}

// One engine, widget manager, draw pools and font for the whole program, as in the client.
struct Environment
{
    // The order matters: Lua is started before the framework is registered with it, and the search
    // paths are added before the font is imported by its bare file name. The folder member exists
    // before this body runs, so the icon can be written into it.
    Environment()
    {
        g_dispatcher.init();
        g_lua.init();
        scriptapi::registerFramework();
        g_drawPool.init(0);
        writeIcon(dir.path() / "icon.png");
        g_resources.init("widgetdraw_bench");
        g_resources.addSearchPath(dir.path().string());
        g_resources.addSearchPath("/usr/share/fonts/truetype/dejavu");
        g_fonts.init();
        g_fonts.setDefaultWidgetFont(g_fonts.getFont(g_fonts.importTTF("DejaVuSans.ttf", 12)));
        g_ui.init();
        g_ui.resize(Size(1920, 1080));
    }

    // A folder of this run's own: two runs at once do not share their files.
    testsupport::TempDir dir;
};

// The first call builds the environment and later calls do nothing, so each benchmark that needs
// the engine can call this whatever filter or order is used.
void ensureEnvironment() { static Environment environment; }

DrawPool* foreground() { return g_drawPool.get(DrawPoolType::FOREGROUND); }

// Widgets of 24 by 12 in rows under one panel, each with a background, an image and a short text.
UIWidgetPtr buildPanel(int count)
{
    // The panel hangs under the root widget, so it is drawn with the root until the caller
    // destroys it.
    auto panel = std::make_shared<UIWidget>();
    g_ui.getRootWidget()->addChild(panel);
    panel->setRect(Rect(0, 0, 1920, 1080));
    for (int i = 0; i < count; ++i) {
        auto widget = std::make_shared<UIWidget>();
        panel->addChild(widget);
        // 80 columns of 24 and 90 rows of 12 fill 1920 by 1080 exactly. Widget 165 lands at (120,
        // 24). Widget 7200 starts again at the top left, so with 10,000 widgets the last 2,800 lie
        // over earlier ones.
        widget->setRect(Rect((i % 80) * 24, (i / 80) % 90 * 12, 24, 12));
        widget->setBackgroundColor(Color(40, 60, i % 255, 255));
        widget->setImageSource("/icon");
        widget->setText(std::to_string(i % 100));
    }
    // Runs what the building left pending in the dispatcher, so that it does not fall into a timed
    // loop.
    g_dispatcher.poll();
    return panel;
}

void renderOnce()
{
    g_ui.render(DrawPoolType::FOREGROUND);
    foreground()->takeFrame();
}

void BM_RenderWidgets(benchmark::State& state)
{
    ensureEnvironment();
    const auto panel = buildPanel(int(state.range(0)));
    renderOnce(); // caches the image and text coordinates
    for (auto _ : state)
        renderOnce();
    state.SetItemsProcessed(state.iterations() * state.range(0));
    // The library may call this function several times while it looks for an iteration count. A
    // panel left under the root would be drawn again in the next call and inflate its time.
    panel->destroy();
    g_dispatcher.poll();
}
BENCHMARK(BM_RenderWidgets)->Arg(2000)->Arg(10000)->Unit(benchmark::kMicrosecond);

// The same rectangles, built once, added to the pool in a plain loop.
void BM_AddPrebuiltRectangles(benchmark::State& state)
{
    ensureEnvironment();
    const auto panel = buildPanel(int(state.range(0)));
    // One pass first, so that the image coordinates read from the widgets below have been cached.
    renderOnce();
    struct Prebuilt
    {
        Rect rect;
        Color background;
        TexturePtr image;
        CoordsBufferPtr imageCoords;
        CoordsBufferPtr textCoords;
    };
    const TexturePtr fontTexture = g_fonts.getDefaultWidgetFont()->getTexture();
    std::vector<Prebuilt> prebuilt;
    for (const auto& widget : panel->getChildren()) {
        // Text coordinates are computed here, before timing, from each widget's own text,
        // alignment and glyph positions; the loop then only hands over finished buffers.
        auto text = std::make_shared<CoordsBuffer>();
        g_fonts.getDefaultWidgetFont()->fillTextCoords(*text, widget->getDrawText(), widget->getTextSize(), widget->getTextAlign(),
                                                       widget->getRect(), widget->getGlyphsPositions());
        prebuilt.push_back({ widget->getRect(), widget->getBackgroundColor(), widget->getImageTexture(), widget->getImageCoords(), text });
    }
    for (auto _ : state) {
        // Three additions per widget, in the order background, image, text, so 2,000 widgets make
        // 6,000 calls. No widget is visited inside the loop.
        g_drawPool.preDraw(
            DrawPoolType::FOREGROUND,
            [&] {
                for (const auto& p : prebuilt) {
                    g_drawPool.addFilledRect(p.rect, p.background);
                    g_drawPool.addTexturedCoordsBuffer(p.image, p.imageCoords, Color::white);
                    g_drawPool.addTexturedCoordsBuffer(fontTexture, p.textCoords, Color::white);
                }
            },
            nullptr, Rect(), Rect());
        // The frame is taken in each pass just as renderOnce does, so both benchmarks carry that
        // cost.
        foreground()->takeFrame();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
    panel->destroy();
    g_dispatcher.poll();
}
BENCHMARK(BM_AddPrebuiltRectangles)->Arg(2000)->Arg(10000)->Unit(benchmark::kMicrosecond);

// About 10 KB: 100 pieces of plain words, a coloured group and a tagged word.
const std::string& colouredTenKilobytes()
{
    static const std::string text = [] {
        std::string out;
        // A piece is 95 characters plus its number, which makes 9,690 bytes in all.
        for (int i = 0; i < 100; ++i)
            out += "Some plain words before the group " + std::to_string(i) + " {coloured part, #ff8000} and [text-event]word[/text-event]. ";
        return out;
    }();
    return text;
}

void BM_SetColoredText(benchmark::State& state)
{
    ensureEnvironment();
    auto widget = std::make_shared<UIWidget>();
    widget->setRect(Rect(0, 0, 400, 2000));
    const std::string& text = colouredTenKilobytes();
    for (auto _ : state)
        widget->setColoredText(text, true);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(BM_SetColoredText)->Unit(benchmark::kMicrosecond);

// The two pattern searches alone over the same text.
void BM_ColouredTextRegexSearches(benchmark::State& state)
{
    // Static, so compiling the patterns stays out of the timing. The first group runs to the last
    // comma before the closing brace: "{coloured part, #ff8000}" yields "coloured part" and
    // "#ff8000".
    static const std::regex group(R"(\{([^\}]+),[ ]*([^\}]+)\})", std::regex::ECMAScript);
    // The lazy .*? stops at the nearest closing tag. A greedy one would swallow everything from
    // the first opening tag to the last closing tag as a single match.
    static const std::regex tag(R"(\[text-event\](.*?)\[/text-event\])", std::regex::ECMAScript);
    const std::string& text = colouredTenKilobytes();
    for (auto _ : state) {
        size_t matches = 0;
        for (const std::regex* pattern : { &group, &tag }) {
            // A default-made iterator marks the end of the matches. Each pattern finds 100, so a
            // pass counts 200.
            for (auto it = std::sregex_iterator(text.begin(), text.end(), *pattern); it != std::sregex_iterator(); ++it)
                ++matches;
        }
        benchmark::DoNotOptimize(matches);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(BM_ColouredTextRegexSearches)->Unit(benchmark::kMicrosecond);

const std::string& plainTenKilobytes()
{
    static const std::string text = [] {
        std::string out;
        // The sentence has 77 characters, so 130 copies are added and the text ends at 10,010
        // bytes.
        while (out.size() < 10000)
            out += "The quick brown fox jumps over the lazy dog while the widget wraps its text. ";
        return out;
    }();
    return text;
}

void BM_UpdateWrappedText(benchmark::State& state)
{
    ensureEnvironment();
    auto widget = std::make_shared<UIWidget>();
    // The width of 300 is also the one given to wrapText in the baseline below; keep the two equal
    // for the comparison to hold.
    widget->setRect(Rect(0, 0, 300, 4000));
    widget->setTextWrap(true);
    // The text is set once before the loop, which then repeats only the update of unchanged text.
    widget->setText(plainTenKilobytes());
    for (auto _ : state)
        widget->updateText();
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(plainTenKilobytes().size()));
}
BENCHMARK(BM_UpdateWrappedText)->Unit(benchmark::kMicrosecond);

void BM_WrapTextAlone(benchmark::State& state)
{
    ensureEnvironment();
    const BitmapFontPtr font = g_fonts.getDefaultWidgetFont();
    const WrapOptions options;
    for (auto _ : state)
        benchmark::DoNotOptimize(font->wrapText(plainTenKilobytes(), 300, options));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(plainTenKilobytes().size()));
}
BENCHMARK(BM_WrapTextAlone)->Unit(benchmark::kMicrosecond);

} // namespace

// Nothing is set up here: the engine starts when a selected benchmark first asks for it, and a run
// of the regex searches alone does without it.
BENCHMARK_MAIN();
