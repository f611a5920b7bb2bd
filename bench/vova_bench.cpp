// VOVA parsing speed against JSON parsing of the same data.

#include <benchmark/benchmark.h>

#include "benchsummary.h"

#include <algorithm>
#include <map>
#include <sstream>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "markup/vovadocument.h"

namespace {

// The corpus grows until its VOVA text reaches this size, 1,048,576 bytes. The size is tested
// before a record is added, so the text ends a little above it.
constexpr size_t TARGET_BYTES = 1 << 20;

struct Corpus
{
    std::string vova;
    std::string json;
    size_t records = 0;
};

// Records of a widget catalogue: scalars, a nested block, an inline list and a text block.
// Both texts carry the same data.
const Corpus& corpus()
{
    // Built on the first call and kept for the whole run, so the benchmarks and the closing
    // comparison in main share the same texts and record count.
    static const Corpus result = [] {
        Corpus c;
        nlohmann::json items = nlohmann::json::array();
        // The accent colour is defined once here and each record refers to it as $accent, while
        // the JSON has no references and repeats the resolved colour in each item.
        c.vova = "&accent: #ff8800ff\ncatalogue:\n  title: Widget catalogue\n  version: 3\n  items:\n";
        for (size_t i = 0; c.vova.size() < TARGET_BYTES; ++i) {
            const std::string name = fmt::format("widget{}", i);
            const std::string description = fmt::format("Widget number {} of the catalogue.\nIt is drawn with the accent colour.\n", i);
            // The arguments fill the braces strictly in order. Record 45 gives enabled true,
            // weight 45.5, tags item45 and group13, size 61 29 and margin 5; the last argument is
            // the number inside the description.
            c.vova += fmt::format("    -\n"
                                  "      id: {}\n"
                                  "      name: {}\n"
                                  "      enabled: {}\n"
                                  "      weight: {}.{}\n"
                                  "      tags: [ui, item{}, group{}]\n"
                                  "      style:\n"
                                  "        color: $accent\n"
                                  "        size: {} {}\n"
                                  "        margin: {}\n"
                                  "        anchors:\n"
                                  "          left: parent.left\n"
                                  "          top: prev.bottom\n"
                                  "      description: |\n"
                                  "        Widget number {} of the catalogue.\n"
                                  "        It is drawn with the accent colour.\n",
                                  i, name, i % 3 == 0 ? "true" : "false", i % 100, i % 10, i, i % 16, 16 + i % 64,
                                  16 + i % 32, i % 8, i);
            // These expressions repeat the ones in the format call above and must change together
            // with them, or the two texts stop carrying the same data. A brace list becomes a JSON
            // object only when each element is a pair starting with a string, so tags and size
            // stay arrays.
            items.push_back({ { "id", i },
                              { "name", name },
                              { "enabled", i % 3 == 0 },
                              { "weight", static_cast<double>(i % 100) + static_cast<double>(i % 10) / 10.0 },
                              { "tags", { "ui", fmt::format("item{}", i), fmt::format("group{}", i % 16) } },
                              { "style",
                                { { "color", "#ff8800ff" },
                                  { "size", { 16 + i % 64, 16 + i % 32 } },
                                  { "margin", i % 8 },
                                  { "anchors", { { "left", "parent.left" }, { "top", "prev.bottom" } } } } },
                              { "description", description } });
            c.records = i + 1;
        }
        const nlohmann::json document = {
            { "accent", "#ff8800ff" },
            { "catalogue", { { "title", "Widget catalogue" }, { "version", 3 }, { "items", items } } },
        };
        // Indented by two spaces, so the JSON carries whitespace too, and that whitespace counts
        // in its byte rate.
        c.json = document.dump(2);
        return c;
    }();
    return result;
}

void BM_VovaParse(benchmark::State& state)
{
    const auto& c = corpus();
    for (auto _ : state) {
        // Parsing consumes the stream, so each pass needs a new one; filling it with the text is
        // part of the measured time.
        std::istringstream in(c.vova);
        auto doc = VOVADocument::parse(in, "/data/catalogue.vova");
        benchmark::DoNotOptimize(doc);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * c.vova.size()));
    state.counters["records"] = static_cast<double>(c.records);
}
BENCHMARK(BM_VovaParse)->Unit(benchmark::kMillisecond);

void BM_JsonParse(benchmark::State& state)
{
    const auto& c = corpus();
    for (auto _ : state) {
        auto doc = nlohmann::json::parse(c.json);
        benchmark::DoNotOptimize(doc);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * c.json.size()));
    state.counters["records"] = static_cast<double>(c.records);
}
BENCHMARK(BM_JsonParse)->Unit(benchmark::kMillisecond);

void BM_VovaEmit(benchmark::State& state)
{
    const auto& c = corpus();
    std::istringstream in(c.vova);
    // Parsed once before the loop, so only emit is timed.
    const auto doc = VOVADocument::parse(in, "/data/catalogue.vova");
    size_t bytes = 0;
    for (auto _ : state) {
        const std::string text = doc->emit();
        // The rate is based on the emitted length, which need not equal the length of the corpus
        // text.
        bytes += text.size();
        benchmark::DoNotOptimize(text);
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_VovaEmit)->Unit(benchmark::kMillisecond);

// Console output as usual; the times of the summary rows feed the closing comparison.
class SummaryReporter : public benchsummary::Rows
{
public:
    SummaryReporter() : Rows(OO_Tabular) {}

    // Seconds of one iteration of the benchmark, 0 when it did not run.
    double seconds(const std::string& name) const
    {
        const auto* run = find(name);
        // The adjusted time is per iteration in the run's own unit, and the multiplier is the
        // number of those units in a second: 5 ms becomes 5 / 1000 = 0.005.
        return run ? run->GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run->time_unit) : 0;
    }
};

} // namespace

int main(int argc, char** argv)
{
    // Initialize takes the flags it knows out of argv, so whatever is left is reported as
    // unrecognised and ends the program.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;

    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    // The names must match the registered functions. A filter that skips either one gives 0 here,
    // which drops the comparison and avoids dividing by zero.
    const double vova = reporter.seconds("BM_VovaParse");
    const double json = reporter.seconds("BM_JsonParse");
    if (vova > 0 && json > 0) {
        const auto& c = corpus();
        const double vovaRate = static_cast<double>(c.vova.size()) / vova / 1e6;
        const double jsonRate = static_cast<double>(c.json.size()) / json / 1e6;
        fmt::print("\nSame {} records: VOVA {:.2f} MB in {:.2f} ms = {:.1f} MB/s; JSON {:.2f} MB in {:.2f} ms = {:.1f} MB/s\n",
                   c.records, static_cast<double>(c.vova.size()) / 1e6, vova * 1e3, vovaRate,
                   static_cast<double>(c.json.size()) / 1e6, json * 1e3, jsonRate);
        // The two ratios differ because the texts differ in length. If VOVA took 10 ms for 1 MB
        // and JSON 10 ms for 1.5 MB, the ratio would be 0.67 by rate but 1.00 by time.
        fmt::print("Ratio VOVA/JSON: {:.2f} by MB/s, {:.2f} by time for the same data (above 1 means VOVA takes longer)\n",
                   vovaRate / jsonRate, vova / json);
    }
    return 0;
}
