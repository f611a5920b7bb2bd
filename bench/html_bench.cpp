// The HTML front-end: parsing a 1 MB page and selector queries on a 10,000-element document, each beside
// libxml2 on the same input, and a 3,000-widget page through its first complete layout flush beside the
// same widgets built from a .qvui string.

#include <benchmark/benchmark.h>

#include <libxml/HTMLparser.h>
#include <libxml/xpath.h>

#include <malloc.h>

#include <cstdio>
#include <memory>
#include <sstream>
#include <string>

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
