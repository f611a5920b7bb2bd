// One keystroke in a large text edit and one mouse move over a large widget tree, each beside a
// baseline doing only the underlying work.

#include <benchmark/benchmark.h>

#include "benchsummary.h"

#include <cstdio>
#include <cstring>
#include <tuple>
#include <string>
#include <vector>

#include "platform/inputevent.h"
#include "render/bitmapfont.h"
#include "render/drawpoolmanager.h"
#include "render/fontmanager.h"
#include "resources/resourcemanager.h"
#include "runtime/eventdispatcher.h"
#include "script/luainterface.h"
#include "scriptapi/framework.h"
#include "widgets/uimanager.h"
#include "widgets/uitextedit.h"
#include "widgets/uiwidget.h"

namespace {

// One engine, widget manager and font for the whole program, as in the client.
struct Environment
{
    // The order matters: the font's directory has to be a search path before importTTF can find
    // the file by name, and the default widget font is set before the widget manager starts.
    Environment()
    {
        g_dispatcher.init();
        g_lua.init();
        scriptapi::registerFramework();
        g_drawPool.init(0);
        g_resources.init("input_bench");
        g_resources.addSearchPath("/usr/share/fonts/truetype/dejavu");
        g_fonts.init();
        font = g_fonts.getFont(g_fonts.importTTF("DejaVuSans.ttf", 12));
        g_fonts.setDefaultWidgetFont(font);
        g_ui.init();
        g_ui.resize(Size(1920, 1080));
    }
    // Kept so that the glyph placement baseline measures with the same font as the text edit.
    BitmapFontPtr font;
};

// Built on the first call, inside the first benchmark that needs it and not during static
// initialization, then shared by the rest.
Environment& environment()
{
    static Environment env;
    return env;
}

// The sentence has 44 characters, so 1490 copies make 65,560 bytes, which are then cut to exactly
// 65,536.
std::string text64k()
{
    std::string text;
    while (text.size() < 64 * 1024)
        text += "the quick brown fox jumps over the lazy dog ";
    text.resize(64 * 1024);
    return text;
}

void BM_KeystrokeInLargeTextEdit(benchmark::State& state)
{
    environment();
    auto edit = std::make_shared<UITextEdit>();
    g_ui.getRootWidget()->addChild(edit);
    edit->setRect(Rect(0, 0, 400, 200));
    edit->setText(text64k());
    // In the middle of the text, so each edit has half of it to move.
    edit->setCursorPos(32 * 1024);
    for (auto _ : state) {
        edit->appendText("x");
        // Undoes the insertion, so the text doesn't grow from one iteration to the next.
        edit->removeCharacter(false);
    }
    state.SetItemsProcessed(state.iterations() * 2);
    edit->destroy();
    // Runs the events still queued, so they don't fall into the timing of the next benchmark.
    g_dispatcher.poll();
}
BENCHMARK(BM_KeystrokeInLargeTextEdit)->Unit(benchmark::kMicrosecond);

// What the two edits of an iteration above cannot avoid: for each, moving the bytes after the
// cursor and placing every glyph again.
void BM_MemmoveAndGlyphPositions(benchmark::State& state)
{
    const BitmapFontPtr font = environment().font;
    std::string text = text64k();
    // One spare byte for the inserted character; the second placement below leaves it out again.
    text.push_back(' ');
    std::vector<Point> positions;
    Size box;
    for (auto _ : state) {
        // Source and destination overlap in all but one byte, which memcpy doesn't allow.
        std::memmove(text.data() + 32 * 1024 + 1, text.data() + 32 * 1024, 32 * 1024 - 1);
        font->calculateGlyphsPositions(text, Fw::AlignTopLeft, positions, &box);
        benchmark::DoNotOptimize(positions.data());
        std::memmove(text.data() + 32 * 1024, text.data() + 32 * 1024 + 1, 32 * 1024 - 1);
        // A view of the text without its last byte, which avoids timing a copy of the string.
        font->calculateGlyphsPositions(std::string_view(text).substr(0, text.size() - 1), Fw::AlignTopLeft, positions, &box);
        benchmark::DoNotOptimize(positions.data());
    }
    state.SetItemsProcessed(state.iterations() * 2);
}
BENCHMARK(BM_MemmoveAndGlyphPositions)->Unit(benchmark::kMicrosecond);

// 5,000 widgets: 50 panels of 100 cells.
UIWidgetPtr buildTree()
{
    auto top = std::make_shared<UIWidget>();
    g_ui.getRootWidget()->addChild(top);
    top->setRect(Rect(0, 0, 1920, 1080));
    for (int p = 0; p < 50; ++p) {
        auto panel = std::make_shared<UIWidget>();
        top->addChild(panel);
        // Ten panels per row and five rows. The last one starts at (1710, 840) and ends at (1890,
        // 1040), inside the 1920 x 1080 parent.
        panel->setRect(Rect((p % 10) * 190, (p / 10) * 210, 180, 200));
        // 99 cells and their panel make 100 widgets, and 50 panels make 5,000; top comes on top of
        // that.
        for (int c = 0; c < 99; ++c) {
            auto cell = std::make_shared<UIWidget>();
            panel->addChild(cell);
            // Positions are absolute, hence the panel's own offset. Nine columns and eleven rows
            // take up 178 x 196 of the panel's 180 x 200, with gaps of 2 pixels, so a point lies
            // in one cell at most.
            cell->setRect(Rect(panel->getX() + (c % 9) * 20, panel->getY() + (c / 9) * 18, 18, 16));
        }
    }
    // Runs what building the tree has queued, before the caller starts timing.
    g_dispatcher.poll();
    return top;
}

void BM_MouseMoveOverTree(benchmark::State& state)
{
    environment();
    const auto tree = buildTree();
    InputEvent event;
    event.reset(Fw::MouseMoveInputEvent);
    int i = 0;
    for (auto _ : state) {
        // Scatters the positions so that successive moves mostly land in different panels: i = 0
        // gives (5, 5), i = 10 gives (375, 535). BM_RecursiveHitTest uses the same formula, so
        // both visit the same points.
        event.mousePos = Point(5 + (i * 37) % 1900, 5 + (i * 53) % 1000);
        event.mouseMoved = Point(1, 1);
        g_ui.inputEvent(event);
        ++i;
    }
    state.SetItemsProcessed(state.iterations());
    tree->destroy();
    g_dispatcher.poll();
}
BENCHMARK(BM_MouseMoveOverTree)->Unit(benchmark::kMicrosecond);

// A child whose rect misses the point is skipped with its whole subtree. Widgets are added after
// their children, so the deepest comes first: (5, 5) in the benchmark tree gives cell, panel, top.
// The starting widget is added without testing its own rect.
void hitTest(const UIWidgetPtr& widget, const Point& p, std::vector<UIWidget*>& out)
{
    for (const auto& child : widget->children()) {
        if (child->getRect().contains(p))
            hitTest(child, p, out);
    }
    out.push_back(widget.get());
}

// The plain recursive rect hit test of the same tree.
void BM_RecursiveHitTest(benchmark::State& state)
{
    environment();
    const auto tree = buildTree();
    std::vector<UIWidget*> found;
    int i = 0;
    for (auto _ : state) {
        // Keeps the capacity, so later iterations don't allocate.
        found.clear();
        hitTest(tree, Point(5 + (i * 37) % 1900, 5 + (i * 53) % 1000), found);
        benchmark::DoNotOptimize(found.data());
        ++i;
    }
    state.SetItemsProcessed(state.iterations());
    tree->destroy();
    g_dispatcher.poll();
}
BENCHMARK(BM_RecursiveHitTest)->Unit(benchmark::kMicrosecond);

// Prints each pair's time ratio, ours / baseline, from the summary rows (medians with repetitions).
class RatioReporter : public benchsummary::Rows
{
public:
    void Finalize() override
    {
        Rows::Finalize();
        // The names have to match the registered benchmarks; a pair with a missing half is
        // skipped.
        const std::tuple<const char*, const char*, const char*> pairs[] = {
            { "BM_KeystrokeInLargeTextEdit", "BM_MemmoveAndGlyphPositions", "two edits of a 64 KiB text edit vs memmove + glyph placement" },
            { "BM_MouseMoveOverTree", "BM_RecursiveHitTest", "mouse move over 5,000 widgets vs plain recursive hit test" },
        };
        std::printf("\nTime ratios, ours / baseline:\n");
        for (const auto& [ours, theirs, label] : pairs) {
            const Run* a = find(ours);
            const Run* b = find(theirs);
            // The adjusted time is in the unit each benchmark was registered with. The "us" in the
            // output is right only while all four use kMicrosecond.
            if (a && b && b->GetAdjustedCPUTime() > 0)
                std::printf("  %-64s %9.2f us / %9.2f us  ratio %.2f\n", label, a->GetAdjustedCPUTime(), b->GetAdjustedCPUTime(),
                            a->GetAdjustedCPUTime() / b->GetAdjustedCPUTime());
        }
    }
};

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
