// Events per second through EventDispatcher (per-thread intake slots under spin locks) against a
// queue of the same events behind one mutex, with 1, 2 and 8 producers and one polling consumer.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "runtime/eventdispatcher.h"

namespace {

constexpr int EVENTS_PER_BATCH = 120000;

// The plain alternative: one mutex over one vector, swapped out by the consumer.
class MutexEventQueue
{
public:
    EventPtr addEvent(EventCallback callback)
    {
        auto event = std::make_shared<Event>(std::move(callback), "Event");
        EventPtr queued = event;
        std::lock_guard lock(m_mutex);
        m_events.push_back(std::move(queued));
        return event;
    }

    void poll()
    {
        {
            std::lock_guard lock(m_mutex);
            m_running.swap(m_events);
        }
        for (const auto& event : m_running)
            event->execute();
        m_running.clear();
    }

private:
    std::mutex m_mutex;
    std::vector<EventPtr> m_events;
    std::vector<EventPtr> m_running;
};

EventDispatcher& dispatcher()
{
    static EventDispatcher* instance = [] {
        auto* d = new EventDispatcher;
        d->init();
        return d;
    }();
    return *instance;
}

// Producers post their share of a batch as fast as they can while this thread polls until every
// event has run. Times from the start signal to the last event.
template<typename Queue>
void runBatches(benchmark::State& state, Queue& queue)
{
    const int producers = static_cast<int>(state.range(0));
    const int perProducer = EVENTS_PER_BATCH / producers;
    const int total = perProducer * producers;

    double postingSeconds = 0;
    for (auto _ : state) {
        int executed = 0;
        std::atomic<int> ready = 0;
        std::atomic_bool go = false;
        std::vector<std::chrono::steady_clock::time_point> postedAt(producers);
        std::vector<std::thread> threads;
        threads.reserve(producers);
        for (int p = 0; p < producers; ++p) {
            threads.emplace_back([&, p] {
                ++ready;
                while (!go.load(std::memory_order_acquire))
                    std::this_thread::yield();
                for (int i = 0; i < perProducer; ++i)
                    queue.addEvent([&executed] { ++executed; });
                postedAt[p] = std::chrono::steady_clock::now();
            });
        }
        while (ready.load() < producers)
            std::this_thread::yield();

        const auto start = std::chrono::steady_clock::now();
        go.store(true, std::memory_order_release);
        while (executed < total)
            queue.poll();
        const auto end = std::chrono::steady_clock::now();

        for (auto& thread : threads)
            thread.join();
        const auto lastPost = *std::max_element(postedAt.begin(), postedAt.end());
        postingSeconds += std::chrono::duration<double>(lastPost - start).count();
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    }
    state.SetItemsProcessed(state.iterations() * total);
    // Producer side alone: events posted per second until the last producer was done.
    state.counters["posted_per_second"] = static_cast<double>(state.iterations()) * total / postingSeconds;
}

void BM_EventDispatcher(benchmark::State& state) { runBatches(state, dispatcher()); }

void BM_MutexVectorQueue(benchmark::State& state)
{
    MutexEventQueue queue;
    runBatches(state, queue);
}

// The cost of a poll with nothing to run: the logic and render loops poll at every turn.
void BM_EmptyPoll(benchmark::State& state)
{
    EventDispatcher& queue = dispatcher();
    for (auto _ : state)
        queue.poll();
}

BENCHMARK(BM_EmptyPoll);
BENCHMARK(BM_EventDispatcher)->Arg(1)->Arg(2)->Arg(8)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MutexVectorQueue)->Arg(1)->Arg(2)->Arg(8)->UseManualTime()->Unit(benchmark::kMillisecond);

// Console output as usual, plus a closing table of dispatcher against mutex queue per producer count.
class SummaryReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            // Single runs, or the median when repetitions are aggregated.
            const bool usable = run.run_type == Run::RT_Iteration || run.aggregate_name == "median";
            if (!usable || run.error_occurred)
                continue;
            const auto rate = run.counters.find("items_per_second");
            const auto posted = run.counters.find("posted_per_second");
            if (rate == run.counters.end() || posted == run.counters.end())
                continue;
            const int producers = std::stoi(run.run_name.args);
            auto& rates = run.run_name.function_name == "BM_EventDispatcher" ? m_dispatcher : m_mutex;
            rates[producers] = { rate->second.value, posted->second.value };
        }
    }

    void printSummary() const
    {
        std::printf("\n%-9s  %-32s  %-32s  %s\n", "", "dispatcher (Mev/s)", "mutex vector (Mev/s)", "ratio");
        std::printf("%-9s  %15s %16s  %15s %16s  %8s %8s\n", "producers", "polled", "posted", "polled", "posted", "polled", "posted");
        for (const auto& [producers, rate] : m_dispatcher) {
            const auto other = m_mutex.find(producers);
            if (other == m_mutex.end() || other->second.polled <= 0 || other->second.posted <= 0)
                continue;
            std::printf("%9d  %15.2f %16.2f  %15.2f %16.2f  %7.2fx %7.2fx\n", producers, rate.polled / 1e6, rate.posted / 1e6,
                        other->second.polled / 1e6, other->second.posted / 1e6, rate.polled / other->second.polled,
                        rate.posted / other->second.posted);
        }
    }

private:
    struct Rates
    {
        double polled;
        double posted;
    };
    std::map<int, Rates> m_dispatcher;
    std::map<int, Rates> m_mutex;
};

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printSummary();
    benchmark::Shutdown();
    return 0;
}
