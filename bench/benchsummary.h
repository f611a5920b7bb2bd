#pragma once

// The rows that the closing summaries of the benchmarks compare: one per benchmark, the median
// when repetitions are aggregated, else the single run.

#include <benchmark/benchmark.h>

#include <map>
#include <string>

namespace benchsummary {

using Run = benchmark::BenchmarkReporter::Run;

// A console reporter that keeps, by benchmark name (function and arguments, without the
// settings such as min_time), the value each summary row gives.
class Rows : public benchmark::ConsoleReporter
{
public:
    using ConsoleReporter::ConsoleReporter;

    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred)
                continue;
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            const bool single = run.run_type == Run::RT_Iteration && run.repetitions <= 1;
            if (!median && !single)
                continue;
            std::string name = run.run_name.function_name;
            if (!run.run_name.args.empty())
                name += "/" + run.run_name.args;
            m_runs.insert_or_assign(name, run);
        }
    }

    // The summary row of a benchmark, or null when it did not run.
    const Run* find(const std::string& name) const
    {
        const auto it = m_runs.find(name);
        return it == m_runs.end() ? nullptr : &it->second;
    }

private:
    std::map<std::string, Run> m_runs;
};

// A rate counter of a summary row ("bytes_per_second" ...), 0 when absent.
inline double counter(const Run& run, const std::string& name)
{
    const auto it = run.counters.find(name);
    return it == run.counters.end() ? 0 : it->second.value;
}

} // namespace benchsummary
