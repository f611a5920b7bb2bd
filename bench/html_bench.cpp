// The HTML front-end: parsing a 1 MB page and selector queries on a 10,000-element document, each beside
// libxml2 on the same input, a 3,000-widget page through its first complete layout flush beside the
// same widgets built from a .qvui string, and pages under large style sheets.

#include <benchmark/benchmark.h>

#include <libxml/HTMLparser.h>
#include <libxml/xpath.h>

#include <fmt/format.h>
#include <malloc.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "benchmemory.h"
#include "benchsummary.h"
#include "html/htmlmanager.h"
#include "html/htmlparser.h"
#include "markup/vovadocument.h"
#include "resources/resourcemanager.h"
#include "resources/resourcetestutil.h"
#include "runtime/eventdispatcher.h"
#include "script/luainterface.h"
#include "scriptapi/framework.h"
#include "widgets/uimanager.h"
#include "widgets/uiwidget.h"

namespace {

// About 1 MB of nested lists, paragraphs, attributes, references and comments.
const std::string& megabytePage()
{
    static const std::string page = [] {
        std::string out = "<!DOCTYPE html><html><head><title>Bench</title></head><body>";
        for (int i = 0; out.size() < (1 << 20); ++i) {
            out += "<div class=\"section s" + std::to_string(i % 7) + "\" id=\"d" + std::to_string(i) + "\">";
            out += "<h2>Section " + std::to_string(i) + "</h2><p>Some text &amp; a <b>bold</b> word, <i>italic</i> too.</p>";
            out += "<ul><li>one</li><li>two &lt;2&gt;</li><li><a href=\"#x\">three</a></li></ul><!-- note --><br></div>";
        }
        return out + "</body></html>";
    }();
    return page;
}

// 100 lists of 99 items: 10,000 elements.
const std::string& tenThousandElements()
{
    static const std::string page = [] {
        std::string out = "<html><body>";
        int n = 0;
        for (int i = 0; i < 100; ++i) {
            out += "<ul class=\"list c" + std::to_string(i % 10) + "\" id=\"u" + std::to_string(i) + "\">";
            for (int j = 0; j < 99; ++j, ++n)
                out += "<li class=\"item c" + std::to_string(j % 10) + "\" id=\"e" + std::to_string(n) + "\">x</li>";
            out += "</ul>";
        }
        return out + "</body></html>";
    }();
    return page;
}

// Heap bytes held by one parsed copy of the page.
template<typename Parse>
double heapBytesOf(Parse parse)
{
    const size_t before = mallinfo2().uordblks;
    auto kept = parse();
    const size_t after = mallinfo2().uordblks;
    benchmark::DoNotOptimize(kept);
    return static_cast<double>(after - before);
}

void BM_ParseHtml(benchmark::State& state)
{
    const std::string& page = megabytePage();
    for (auto _ : state)
        benchmark::DoNotOptimize(parseHtml(page));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * page.size()));
    state.counters["heap"] = heapBytesOf([&] { return parseHtml(page); });
}
// A second per run, so that the first parse, which pays for fresh heap pages, does not stand alone.
BENCHMARK(BM_ParseHtml)->Unit(benchmark::kMillisecond)->MinTime(1.0);

void BM_LibXml2HtmlReadMemory(benchmark::State& state)
{
    const std::string& page = megabytePage();
    for (auto _ : state) {
        htmlDocPtr doc = htmlReadMemory(page.data(), static_cast<int>(page.size()), nullptr, "UTF-8",
                                        HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET);
        benchmark::DoNotOptimize(doc);
        xmlFreeDoc(doc);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * page.size()));
    state.counters["heap"] = heapBytesOf([&] {
        return std::unique_ptr<xmlDoc, void (*)(xmlDocPtr)>(
            htmlReadMemory(page.data(), static_cast<int>(page.size()), nullptr, "UTF-8",
                           HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET),
            xmlFreeDoc);
    });
}
BENCHMARK(BM_LibXml2HtmlReadMemory)->Unit(benchmark::kMillisecond)->MinTime(1.0);

// Selectors and the XPath expressions that find the same elements.
const char* const kSelectors[] = { "#e5000", ".c7", "li", "ul li", "li:nth-child(2n+1)" };
const char* const kXPaths[] = { "//*[@id='e5000']", "//*[contains(concat(' ', normalize-space(@class), ' '), ' c7 ')]", "//li",
                                "//ul//li", "//ul/li[position() mod 2 = 1]" };

void BM_QuerySelectorAll(benchmark::State& state)
{
    static const HtmlNodePtr root = parseHtml(tenThousandElements());
    const char* selector = kSelectors[state.range(0)];
    size_t found = 0;
    for (auto _ : state) {
        const auto nodes = root->querySelectorAll(selector);
        found = nodes.size();
        benchmark::DoNotOptimize(found);
    }
    state.SetLabel(std::string(selector) + " -> " + std::to_string(found));
}
BENCHMARK(BM_QuerySelectorAll)->DenseRange(0, 4)->Unit(benchmark::kMicrosecond);

void BM_LibXml2XPath(benchmark::State& state)
{
    const std::string& page = tenThousandElements();
    static const htmlDocPtr doc = htmlReadMemory(page.data(), static_cast<int>(page.size()), nullptr, "UTF-8",
                                                 HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET);
    xmlXPathContextPtr context = xmlXPathNewContext(doc);
    const char* expression = kXPaths[state.range(0)];
    int found = 0;
    for (auto _ : state) {
        xmlXPathObjectPtr result = xmlXPathEvalExpression(reinterpret_cast<const xmlChar*>(expression), context);
        found = result && result->nodesetval ? result->nodesetval->nodeNr : 0;
        benchmark::DoNotOptimize(found);
        xmlXPathFreeObject(result);
    }
    xmlXPathFreeContext(context);
    state.SetLabel(std::string(expression) + " -> " + std::to_string(found));
}
BENCHMARK(BM_LibXml2XPath)->DenseRange(0, 4)->Unit(benchmark::kMicrosecond);

// One engine, widget manager and module folder for the widget benchmarks, as in the client.
struct Environment
{
    Environment()
    {
        g_dispatcher.init();
        g_lua.init();
        scriptapi::registerFramework();
        g_ui.init();
        g_ui.resize(Size(1024, 768));
        g_resources.init("html_bench");
        g_resources.addSearchPath(dir.str());
        std::istringstream styles("UIHTML < UIWidget\n  phantom: true\ndiv < UIHTML\n  display: block\n  width: auto\n  height: auto\n");
        g_ui.importStylesFromVOVA(VOVADocument::parse(styles, "html-bench"));
        std::string page = "<style>.row { height: 10px; margin-bottom: 1px }</style><html><div id=main>";
        std::string qvui = "UIWidget\n  id: main\n  size: 1024 768\n";
        for (int i = 1; i < 3000; ++i) {
            page += "<div class=row></div>";
            qvui += "  UIWidget\n    height: 10\n    margin-bottom: 1\n";
        }
        dir.write("modules/bench/page.html", page + "</div></html>");
        qvuiPage = qvui;
    }

    TempDir dir;
    std::string qvuiPage;
};

Environment& environment()
{
    static Environment env;
    return env;
}

using benchmemory::resetPeak;
using benchmemory::statusKb;

// Enough dispatcher turns for every deferred flush of a fresh page.
void flushLayout()
{
    for (int i = 0; i < 8; ++i)
        g_dispatcher.poll();
}

void BM_HtmlLoad3000WidgetsWithFlush(benchmark::State& state)
{
    environment();
    for (auto _ : state) {
        const uint32_t id = g_html.load("bench", "page.html", g_ui.getRootWidget());
        flushLayout();
        state.PauseTiming();
        g_html.destroy(id);
        flushLayout();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_HtmlLoad3000WidgetsWithFlush)->Unit(benchmark::kMillisecond);

void BM_QvuiLoad3000Widgets(benchmark::State& state)
{
    const Environment& env = environment();
    for (auto _ : state) {
        const UIWidgetPtr widget = g_ui.loadUIFromString(env.qvuiPage, g_ui.getRootWidget());
        g_dispatcher.poll();
        state.PauseTiming();
        widget->destroy();
        g_dispatcher.poll();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_QvuiLoad3000Widgets)->Unit(benchmark::kMillisecond);

// The first flush alone, against a 16 ms frame.
void BM_HtmlFirstFlush3000Widgets(benchmark::State& state)
{
    environment();
    for (auto _ : state) {
        state.PauseTiming();
        const uint32_t id = g_html.load("bench", "page.html", g_ui.getRootWidget());
        state.ResumeTiming();
        flushLayout();
        state.PauseTiming();
        g_html.destroy(id);
        flushLayout();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_HtmlFirstFlush3000Widgets)->Unit(benchmark::kMillisecond);

// Inputs that once cost time growing with the square of their size, each at a size n and at 8n: a
// linear cost takes about 8 times as long at 8n. Some also run at a size that makes a page of about
// 1 MB. The page is loaded, laid out and destroyed each time.
struct ScaledInput
{
    const char* name;
    int64_t small;
    int64_t large;
    std::string (*page)(int64_t n);
    // The n that makes a page of about 1 MB, run once beside n and 8n; 0 for none.
    int64_t megabyte{ 0 };
};

std::string sheetPage(const std::string& sheet)
{
    std::string page = "<style>" + sheet + "</style><html><div id=main class=a>";
    for (int i = 0; i < 50; ++i)
        page += "<div class=row><p class=b>text</p><span>more</span></div>";
    return page + "</div></html>";
}

// n random bytes without '<', which would end a style element.
std::string randomSheet(int64_t n)
{
    std::string sheet;
    uint64_t state = 0x9E3779B97F4A7C15ull;
    while (static_cast<int64_t>(sheet.size()) < n) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        const char c = static_cast<char>(state >> 56);
        if (c != '<')
            sheet += c;
    }
    return sheet;
}

std::string siblingsPage(int64_t n)
{
    std::string page = "<html>";
    for (int64_t i = 0; i < n; ++i)
        page += "<div></div>";
    return page + "</html>";
}

std::string attributesPage(int64_t n)
{
    std::string page = "<html><div";
    for (int64_t i = 0; i < n; ++i)
        page += " data-a" + std::to_string(i) + "=\"v\"";
    return page + "></div></html>";
}

const ScaledInput kScaledInputs[] = {
    // n attributes on one element, each handed to the attribute hook with the element's markup.
    { "attributes", 2000, 16000, attributesPage, 65000 },
    // n sibling blocks: made, laid out and destroyed one by one by the document's destruction. At 1 MB
    // they are more children than a widget holds: the page is refused.
    { "siblings", 4000, 32000, siblingsPage, 95325 },
    // n inline siblings of one block, a few to a line.
    { "inline siblings", 4000, 32000,
      [](int64_t n) {
          std::string page = "<style>b { display: inline-block; width: 100px; height: 10px }</style><html><div>";
          for (int64_t i = 0; i < n; ++i)
              page += "<b></b>";
          return page + "</div></html>";
      } },
    // n bytes of random bytes as a style sheet.
    { "sheet of random bytes", 131072, 1048576, [](int64_t n) { return sheetPage(randomSheet(n)); } },
    // n rules of one declaration each.
    { "rules", 625, 5000,
      [](int64_t n) {
          std::string sheet;
          for (int64_t i = 0; i < n; ++i)
              sheet += "div{color:red}";
          return sheetPage(sheet);
      },
      74000 },
    // One rule with n selectors.
    { "selectors of one rule", 1250, 10000,
      [](int64_t n) {
          std::string sheet;
          for (int64_t i = 0; i < n; ++i)
              sheet += (i ? ",div.c" : "div.c") + std::to_string(i);
          return sheetPage(sheet + "{color:red}");
      },
      96000 },
    // n sibling blocks spread over four parents (1 MB of them is allowed, unlike under one parent).
    { "siblings of 4 parents", 0, 0,
      [](int64_t n) {
          std::string page = "<html>";
          for (int64_t p = 0; p < 4; ++p) {
              page += "<div>";
              for (int64_t i = p; i < n; i += 4)
                  page += "<div></div>";
              page += "</div>";
          }
          return page + "</html>";
      },
      95300 },
};

// Hooks that take the markup, as the sample's HTML module installs them.
void installMarkupHooks()
{
    g_lua.runBuffer("function UIWidget:__applyOrBindHtmlAttribute(name, value, inheritable, module, html) end "
                    "function UIWidget:onCreateByHTML(tag, attributes, module, html) end",
                    "=bench");
}

void BM_ScaledInput(benchmark::State& state)
{
    const Environment& env = environment();
    const ScaledInput& input = kScaledInputs[state.range(0)];
    const int64_t n = state.range(1) == 2 ? input.megabyte : state.range(1) ? input.large : input.small;
    const std::string page = input.page(n);
    const std::string file = "scaled" + std::to_string(state.range(0)) + "_" + std::to_string(n) + ".html";
    env.dir.write("modules/bench/" + file, page);
    installMarkupHooks();
    malloc_trim(0);
    resetPeak();
    const long baselineKb = statusKb("VmRSS:");
    const double heapBefore = static_cast<double>(mallinfo2().uordblks);
    double heapHeld = 0;
    bool refused = false;
    for (auto _ : state) {
        uint32_t id = 0;
        try {
            id = g_html.load("bench", file, g_ui.getRootWidget());
        } catch (const std::exception&) {
            refused = true;
        }
        flushLayout();
        heapHeld = static_cast<double>(mallinfo2().uordblks) - heapBefore;
        g_html.destroy(id);
        flushLayout();
    }
    // The heap the laid-out page holds, per unit of n, and the peak resident growth over the page's size.
    state.counters["held_per_n"] = heapHeld / static_cast<double>(n);
    state.counters["peak_MB"] = static_cast<double>(statusKb("VmHWM:") - baselineKb) / 1024.0;
    state.counters["peak_over_page"] = static_cast<double>(statusKb("VmHWM:") - baselineKb) * 1024.0 / static_cast<double>(page.size());
    state.SetLabel(std::string(input.name) + " n=" + std::to_string(n) + " (" + std::to_string(page.size()) + " bytes)" +
                   (refused ? ", refused" : ""));
}
// Rows with n and 8n run both; rows with a 1 MB size run it (second argument 2).
void scaledInputArgs(benchmark::internal::Benchmark* bench)
{
    for (int64_t i = 0; i < static_cast<int64_t>(std::size(kScaledInputs)); ++i) {
        if (kScaledInputs[i].small > 0) {
            bench->Args({ i, 0 });
            bench->Args({ i, 1 });
        }
        if (kScaledInputs[i].megabyte > 0)
            bench->Args({ i, 2 });
    }
}
BENCHMARK(BM_ScaledInput)->Apply(scaledInputArgs)->Unit(benchmark::kMillisecond)->Iterations(1);

// Global sheets of about 1 MB (one of them a single rule of 10,000 selectors) over a page of 1,000
// divs each holding one: the sheet added with addGlobalStyle and the page loaded, laid out and
// destroyed, as a module does it. The sheet is dropped again after each run.
struct GlobalSheet
{
    const char* name;
    std::string (*sheet)();
};

const GlobalSheet kGlobalSheets[] = {
    { "74,000 rules div",
      [] {
          std::string sheet;
          for (int i = 0; i < 74000; ++i)
              sheet += "div{color:red}";
          return sheet;
      } },
    { "74,000 rules .cN",
      [] {
          std::string sheet;
          for (int i = 0; i < 74000; ++i)
              sheet += ".c" + std::to_string(i) + "{color:red}";
          return sheet;
      } },
    { "10,000 selectors div.cN .in",
      [] {
          std::string sheet;
          for (int i = 0; i < 10000; ++i)
              sheet += (i ? ",div.c" : "div.c") + std::to_string(i) + " .in";
          return sheet + "{color:red}";
      } },
    { "1 MB of random bytes", [] { return randomSheet(1 << 20); } },
};

void BM_GlobalSheet(benchmark::State& state)
{
    const Environment& env = environment();
    std::string page = "<html>";
    for (int i = 0; i < 1000; ++i)
        page += "<div class=c" + std::to_string(i) + "><div class=in></div></div>";
    env.dir.write("modules/bench/thousand.html", page + "</html>");
    const GlobalSheet& input = kGlobalSheets[state.range(0)];
    const std::string sheet = input.sheet();
    const std::string file = "global" + std::to_string(state.range(0)) + ".css";
    env.dir.write(file, sheet);
    installMarkupHooks();
    malloc_trim(0);
    resetPeak();
    const long baselineKb = statusKb("VmRSS:");
    for (auto _ : state) {
        g_html.addGlobalStyle("/" + file);
        const uint32_t id = g_html.load("bench", "thousand.html", g_ui.getRootWidget());
        flushLayout();
        g_html.destroy(id);
        flushLayout();
        state.PauseTiming();
        g_html.terminate();
        state.ResumeTiming();
    }
    state.counters["peak_MB"] = static_cast<double>(statusKb("VmHWM:") - baselineKb) / 1024.0;
    state.SetLabel(std::string(input.name) + " (" + std::to_string(sheet.size()) + " bytes)");
}
BENCHMARK(BM_GlobalSheet)->DenseRange(0, static_cast<int64_t>(std::size(kGlobalSheets)) - 1)->Unit(benchmark::kMillisecond)->Iterations(1);

// A query whose selector holds n colons, on the 10,000-element document (9,900 candidates).
void BM_SelectorOfColons(benchmark::State& state)
{
    static const HtmlNodePtr root = parseHtml(tenThousandElements());
    const std::string selector = "li" + std::string(static_cast<size_t>(state.range(0)), ':');
    for (auto _ : state)
        benchmark::DoNotOptimize(root->querySelectorAll(selector));
}
BENCHMARK(BM_SelectorOfColons)->Arg(12500)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(1);

// Prints the comparisons after the table: throughput and heap of the parsers, the query time
// ratios, the page load against the .qvui load, and the first flush against a 16 ms frame.
class SummaryReporter : public benchsummary::Rows
{
public:
    void Finalize() override
    {
        Rows::Finalize();
        if (const Run* ours = find("BM_ParseHtml"), *theirs = find("BM_LibXml2HtmlReadMemory"); ours && theirs) {
            const double oursRate = benchsummary::counter(*ours, "bytes_per_second");
            const double theirRate = benchsummary::counter(*theirs, "bytes_per_second");
            if (theirRate > 0 && oursRate > 0)
                std::printf("\nparseHtml %.1f MB/s (heap %.1f MB) vs libxml2 %.1f MB/s (heap %.1f MB): time ratio ours / libxml2 %.2f\n",
                            oursRate / 1e6, benchsummary::counter(*ours, "heap") / 1e6, theirRate / 1e6,
                            benchsummary::counter(*theirs, "heap") / 1e6, theirRate / oursRate);
        }
        for (int i = 0; i < 5; ++i) {
            const Run* ours = find("BM_QuerySelectorAll/" + std::to_string(i));
            const Run* theirs = find("BM_LibXml2XPath/" + std::to_string(i));
            if (ours && theirs && theirs->GetAdjustedCPUTime() > 0)
                std::printf("querySelectorAll %-20s %10.2f us vs XPath %10.2f us: time ratio ours / XPath %.2f\n", kSelectors[i],
                            ours->GetAdjustedCPUTime(), theirs->GetAdjustedCPUTime(),
                            ours->GetAdjustedCPUTime() / theirs->GetAdjustedCPUTime());
        }
        if (const Run* html = find("BM_HtmlLoad3000WidgetsWithFlush"), *qvui = find("BM_QvuiLoad3000Widgets");
            html && qvui && qvui->GetAdjustedCPUTime() > 0)
            std::printf("3,000-widget page %.1f ms vs .qvui %.1f ms: ratio %.2f\n", html->GetAdjustedCPUTime(),
                        qvui->GetAdjustedCPUTime(), html->GetAdjustedCPUTime() / qvui->GetAdjustedCPUTime());
        for (size_t i = 0; i < std::size(kScaledInputs); ++i) {
            const Run* small = find(fmt::format("BM_ScaledInput/{}/0", i));
            const Run* large = find(fmt::format("BM_ScaledInput/{}/1", i));
            if (small && large && small->GetAdjustedCPUTime() > 0)
                std::printf("%-24s n %8.1f ms, 8n %8.1f ms: ratio %.1f (linear: 8)\n", kScaledInputs[i].name,
                            small->GetAdjustedCPUTime(), large->GetAdjustedCPUTime(),
                            large->GetAdjustedCPUTime() / small->GetAdjustedCPUTime());
            if (const Run* megabyte = find(fmt::format("BM_ScaledInput/{}/2", i)))
                std::printf("%-24s 1 MB %8.1f ms, peak %.1f MB, %.1f times the page\n", kScaledInputs[i].name,
                            megabyte->GetAdjustedCPUTime(), benchsummary::counter(*megabyte, "peak_MB"),
                            benchsummary::counter(*megabyte, "peak_over_page"));
        }
        if (const Run* small = find("BM_SelectorOfColons/12500"), *large = find("BM_SelectorOfColons/100000");
            small && large && small->GetAdjustedCPUTime() > 0)
            std::printf("%-24s n %8.1f ms, 8n %8.1f ms: ratio %.1f (linear: 8)\n", "colons in one selector", small->GetAdjustedCPUTime(),
                        large->GetAdjustedCPUTime(), large->GetAdjustedCPUTime() / small->GetAdjustedCPUTime());
        for (size_t i = 0; i < std::size(kGlobalSheets); ++i) {
            if (const Run* run = find(fmt::format("BM_GlobalSheet/{}", i)))
                std::printf("global sheet %-28s %8.1f ms (goal: under 1000 ms), peak %.1f MB\n", kGlobalSheets[i].name,
                            run->GetAdjustedCPUTime(), benchsummary::counter(*run, "peak_MB"));
        }
        if (const Run* flush = find("BM_HtmlFirstFlush3000Widgets"))
            std::printf("first flush %.1f ms against a 16 ms frame: %.2f frames\n", flush->GetAdjustedCPUTime(),
                        flush->GetAdjustedCPUTime() / 16.0);
    }
};

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
