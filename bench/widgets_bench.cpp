// Widget trees: loading and destroying them from .qvui text, anchor passes and box insertions,
// each beside a baseline doing only the underlying work.

#include <benchmark/benchmark.h>

#include <array>
#include <ctime>
#include <malloc.h>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "markup/vovadocument.h"
#include "runtime/eventdispatcher.h"
#include "script/luainterface.h"
#include "scriptapi/framework.h"
#include "widgets/uianchorlayout.h"
#include "widgets/uimanager.h"
#include "widgets/uiverticallayout.h"
#include "widgets/uiwidget.h"

namespace {

// Counts only the processor time of the calling thread, so sleeping and the work of other threads
// do not show. 2 s and 500,000,000 ns give 2.5.
double threadSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// One engine and widget manager for the whole program, as in the client.
struct Environment
{
    // Lua is started before the framework is registered with it, and the widget manager comes up
    // before its root is given a size.
    Environment()
    {
        g_dispatcher.init();
        g_lua.init();
        scriptapi::registerFramework();
        g_ui.init();
        g_ui.resize(Size(1024, 768));
    }
};

void ensureEnvironment() { static Environment environment; }

// A main widget with 99 groups of 100 rows: 10,000 widgets.
const std::string& tenThousandWidgets()
{
    static const std::string text = [] {
        // Indentation sets the nesting: two spaces put a group under main, four put a row under
        // its group. The total is 1 + 99 + 9,900 = 10,000, a number the benchmarks below repeat as
        // a literal.
        std::string out = "Row < UIWidget\n  height: 10\nUIWidget\n  id: main\n";
        for (int group = 0; group < 99; ++group) {
            out += "  UIWidget\n";
            for (int row = 0; row < 100; ++row)
                out += "    Row\n";
        }
        return out;
    }();
    return text;
}

// Counters: the creation alone (the load and the poll that settles it) per widget, in
// microseconds of the thread's CPU time, and the heap it holds per widget until destroyed.
void BM_LoadAndDestroyTenThousandWidgets(benchmark::State& state)
{
    ensureEnvironment();
    const std::string& text = tenThousandWidgets();
    double creationSeconds = 0;
    double heapBytes = 0;
    for (auto _ : state) {
        // Bytes of heap in use before the load. The second reading comes after the poll and before
        // destroy, so the difference is what the settled tree holds.
        const size_t heapBefore = mallinfo2().uordblks;
        const auto start = threadSeconds();
        auto widget = g_ui.loadUIFromString(text, g_ui.getRootWidget());
        g_dispatcher.poll();
        creationSeconds += threadSeconds() - start;
        // Both readings become doubles before the subtraction, since an unsigned difference would
        // wrap round if the heap had shrunk.
        heapBytes += static_cast<double>(mallinfo2().uordblks) - static_cast<double>(heapBefore);
        // The tree is destroyed, the local reference dropped and the dispatcher polled, so that
        // the next pass starts without it. This counts in the benchmark's own time but not in the
        // creation counter.
        widget->destroy();
        widget.reset();
        g_dispatcher.poll();
    }
    state.SetItemsProcessed(state.iterations() * 10000);
    const double widgets = static_cast<double>(state.iterations()) * 10000;
    // With 10 passes taking 0.5 s together, this is 500,000 / 100,000 = 5 microseconds per widget.
    state.counters["create_us_per_widget"] = creationSeconds * 1e6 / widgets;
    state.counters["heap_bytes_per_widget"] = heapBytes / widgets;
}
BENCHMARK(BM_LoadAndDestroyTenThousandWidgets)->Unit(benchmark::kMillisecond);

void BM_ParseTenThousandWidgetsText(benchmark::State& state)
{
    // Only the text is parsed and no widget is made, so this benchmark does not start the engine.
    const std::string& text = tenThousandWidgets();
    for (auto _ : state) {
        std::istringstream in(text);
        benchmark::DoNotOptimize(VOVADocument::parse(in, "(string)"));
    }
    state.SetItemsProcessed(state.iterations() * 10000);
}
BENCHMARK(BM_ParseTenThousandWidgetsText)->Unit(benchmark::kMillisecond);

void BM_MakeSharedTenThousandWidgetSizedObjects(benchmark::State& state)
{
    using Block = std::array<char, sizeof(UIWidget)>;
    std::vector<std::shared_ptr<Block>> objects;
    // Reserved once, and clear keeps the capacity, so the passes measure making and freeing the
    // objects and not growth of the vector.
    objects.reserve(10000);
    for (auto _ : state) {
        for (int i = 0; i < 10000; ++i)
            objects.push_back(std::make_shared<Block>());
        benchmark::DoNotOptimize(objects.data());
        objects.clear();
    }
    state.SetItemsProcessed(state.iterations() * 10000);
    state.counters["widget_bytes"] = sizeof(UIWidget);
}
BENCHMARK(BM_MakeSharedTenThousandWidgetSizedObjects)->Unit(benchmark::kMillisecond);

constexpr int CHAIN = 1000;

// Each pass moves every child: the parent's top padding alternates between 0 and 1.
void BM_AnchorPassOverAThousandChainedChildren(benchmark::State& state)
{
    ensureEnvironment();
    auto parent = std::make_shared<UIWidget>();
    g_ui.getRootWidget()->addChild(parent);
    parent->setRect(Rect(0, 0, 200, 20000));
    for (int i = 0; i < CHAIN; ++i) {
        auto child = std::make_shared<UIWidget>();
        parent->addChild(child);
        child->resize(50, 10);
        // The first child hangs from the parent's top and each later one from the bottom of the
        // child before it, so moving the first moves the whole chain.
        child->addAnchor(Fw::AnchorTop, i == 0 ? "parent" : "prev", i == 0 ? Fw::AnchorTop : Fw::AnchorBottom);
        child->addAnchor(Fw::AnchorLeft, "parent", Fw::AnchorLeft);
    }
    g_dispatcher.poll();
    const auto layout = parent->getLayout();
    int padding = 0;
    for (auto _ : state) {
        state.PauseTiming();
        padding ^= 1;
        // Updates are held back while the padding changes, so that the pass is left to the
        // explicit update call, the only step timed here.
        layout->disableUpdates();
        parent->setPaddingTop(padding);
        layout->enableUpdates();
        state.ResumeTiming();
        layout->update();
        state.PauseTiming();
        // Events left by the moves are run with the clock stopped, so they neither count nor pile
        // up for the next pass.
        g_dispatcher.poll();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * CHAIN);
    parent->destroy();
    g_dispatcher.poll();
}

BENCHMARK(BM_AnchorPassOverAThousandChainedChildren)->Unit(benchmark::kMicrosecond);

// The same rects computed by a plain loop.
void BM_PlainLoopOverAThousandChainedRects(benchmark::State& state)
{
    std::vector<Rect> rects(CHAIN);
    int padding = 0;
    for (auto _ : state) {
        padding ^= 1;
        int top = padding;
        for (auto& rect : rects) {
            // Each top depends on the rect before it, as in the anchored chain, so the rects must
            // be computed in order.
            rect = Rect(0, top, 50, 10);
            top = rect.bottom();
        }
        benchmark::DoNotOptimize(rects.data());
    }
    state.SetItemsProcessed(state.iterations() * CHAIN);
}
BENCHMARK(BM_PlainLoopOverAThousandChainedRects)->Unit(benchmark::kMicrosecond);

// A vertical box that counts its passes.
class CountingVerticalLayout : public UIVerticalLayout
{
public:
    using UIVerticalLayout::UIVerticalLayout;
    // Set to zero before each insertion and read after the poll that follows it.
    int passes{ 0 };

protected:
    // Counts each call, whether or not the base class reports a change, and passes its answer on
    // untouched.
    bool internalUpdate() override
    {
        ++passes;
        return UIVerticalLayout::internalUpdate();
    }
};

// One row inserted in the middle of 1,000 rows, up to the end of the dispatcher poll that settles it.
void BM_InsertOneRowIntoAThousandRowVerticalBox(benchmark::State& state)
{
    ensureEnvironment();
    auto parent = std::make_shared<UIWidget>();
    g_ui.getRootWidget()->addChild(parent);
    parent->setRect(Rect(0, 0, 200, 20000));
    auto layout = std::make_shared<CountingVerticalLayout>(parent);
    // The layout is in place before the rows are added, and the poll after them settles the box
    // before timing starts.
    parent->setLayout(layout);
    for (int i = 0; i < 1000; ++i) {
        auto row = std::make_shared<UIWidget>();
        row->resize(200, 10);
        parent->addChild(row);
    }
    g_dispatcher.poll();
    int passes = 0;
    for (auto _ : state) {
        // Cleared here because taking out the previous row may have caused passes of its own,
        // which must not count as part of an insertion.
        layout->passes = 0;
        auto row = std::make_shared<UIWidget>();
        row->resize(200, 10);
        parent->insertChild(500, row);
        g_dispatcher.poll();
        passes += layout->passes;
        state.PauseTiming();
        // Taking the row out again, untimed, keeps the box at 1,000 rows, so each insertion meets
        // the same box.
        parent->removeChild(row);
        g_dispatcher.poll();
        state.ResumeTiming();
    }
    // The average is worked out here and stored as a plain counter, which is shown as it is: 300
    // passes over 100 insertions read as 3.
    state.counters["passes_per_insert"] = benchmark::Counter(static_cast<double>(passes) / static_cast<double>(state.iterations()));
    parent->destroy();
    g_dispatcher.poll();
}
BENCHMARK(BM_InsertOneRowIntoAThousandRowVerticalBox)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
