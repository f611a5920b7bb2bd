// The collector of repeated log lines: what a line costs to sort (its shape and its text hashed, a repeat
// found among the lines written) by its length, and the heap a collector full of long lines holds.

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <string>

#include "runtime/repeatederror.h"

namespace {

// A shape of its own for each number: the words differ in letters.
std::string kind(size_t n) { return std::string{ char('a' + n % 26), char('a' + n / 26 % 26) }; }

int64_t heapInUse()
{
    const struct mallinfo2 info = mallinfo2();
    return static_cast<int64_t>(info.uordblks + info.hblkhd);
}

// The same error again, counted as a repeat: both hashes read the whole line.
void BM_RepeatOfALine(benchmark::State& state)
{
    std::string line = "Unable to load texture '/missing/tex1.png': ";
    line.resize(static_cast<size_t>(state.range(0)), 'x');
    RepeatedErrors repeats;
    const RepeatedErrors::Scope collect(repeats);
    RepeatedErrors::absorb(Fw::LogError, line);
    for (auto _ : state)
        benchmark::DoNotOptimize(RepeatedErrors::absorb(Fw::LogError, line));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_RepeatOfALine)->Arg(100)->Arg(1000)->Arg(64 * 1024);

// A collector filled with lines of 64 KiB, each of a shape of its own: the heap it holds per line stays near
// the text it keeps of a line, not the line's size.
void BM_CollectorFullOfLongLines(benchmark::State& state)
{
    std::string line(64 * 1024, '.');
    double heldPerLine = 0;
    for (auto _ : state) {
        RepeatedErrors repeats;
        const RepeatedErrors::Scope collect(repeats);
        const int64_t before = heapInUse();
        for (size_t n = 0; n < RepeatedErrors::MAX_SHAPES; ++n) {
            const std::string end = kind(n);
            line.replace(line.size() - end.size(), end.size(), end);
            benchmark::DoNotOptimize(RepeatedErrors::absorb(Fw::LogError, line));
        }
        heldPerLine = static_cast<double>(heapInUse() - before) / RepeatedErrors::MAX_SHAPES;
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * RepeatedErrors::MAX_SHAPES));
    state.counters["heap_bytes_per_line"] = heldPerLine;
    state.counters["line_bytes"] = static_cast<double>(line.size());
}
BENCHMARK(BM_CollectorFullOfLongLines)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
