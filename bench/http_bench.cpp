// The scripts' HTTP client over loopback: a 100 MB download through Http::download (MB/s and
// peak resident memory over the body size) beside cpp-httplib's own client and a memcpy of
// the same bytes; WebSocket echo round trips of 1 KB through g_http.ws, the dispatcher and a
// Lua callback, beside a bare Beast client.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include <httplib.h>

#include "benchmemory.h"
#include "net/http.h"
#include "runtime/eventdispatcher.h"
#include "script/luainterface.h"
#include "scriptapi/network.h"
#include "support/httppeers.h"

namespace {

// 104,857,600 bytes. The size check in BM_HttpDownload100MB casts this to int32_t, so it has to
// stay below 2 GiB.
constexpr size_t BODY_SIZE = 100 * 1024 * 1024;

// Built once, on the first call. The download benchmarks call it before they read their memory
// baseline, so the source bytes count as already resident and not as memory used by the client.
const std::string& body()
{
    static const std::string data(BODY_SIZE, 'v');
    return data;
}

// Serves /body from memory in 1 MB pieces, without copying it per request.
class BodyServer
{
public:
    // The port is bound before the thread starts, so port() is valid as soon as the object exists.
    // The constructor returns only once the server is running, so a client can connect at once.
    BodyServer()
    {
        m_server.Get("/body", [](const httplib::Request&, httplib::Response& res) {
            res.set_content_provider(BODY_SIZE, "application/octet-stream", [](size_t offset, size_t length, httplib::DataSink& sink) {
                // httplib calls the provider again with a later offset until BODY_SIZE bytes are
                // sent. Capping each call at 1 MiB gives 100 calls, the last with offset 99 MiB.
                sink.write(body().data() + offset, std::min<size_t>(length, 1 << 20));
                return true;
            });
        });
        m_port = m_server.bind_to_any_port("127.0.0.1");
        m_thread = std::thread([this] { m_server.listen_after_bind(); });
        while (!m_server.is_running())
            std::this_thread::yield();
    }
    ~BodyServer()
    {
        // Makes listen_after_bind return; without it the join below would wait forever.
        m_server.stop();
        m_thread.join();
    }
    int port() const { return m_port; }

private:
    httplib::Server m_server;
    int m_port{ 0 };
    std::thread m_thread;
};

using benchmemory::resetPeak;
using benchmemory::statusKb;

// Works in kB from the process status: a peak 102,400 kB above the baseline gives 102,400 * 1024 /
// BODY_SIZE = 1.0, one whole body. The baseline passed in is that of the last iteration.
void reportMemory(benchmark::State& state, long baselineKb)
{
    state.counters["peak_over_body"] = static_cast<double>(statusKb("VmHWM:") - baselineKb) * 1024.0 / BODY_SIZE;
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * BODY_SIZE));
}

void BM_HttpDownload100MB(benchmark::State& state)
{
    body();
    BodyServer server;
    const std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + "/body";
    g_dispatcher.init();
    Http http;
    long baseline = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // This also runs on the first pass, before init has been called here, so terminate has to
        // accept a client that was not started.
        http.terminate();
        http.init();
        // The peak is reset and the baseline read after the restart and with the timer paused, so
        // neither the restart nor the reading of the status counts as download cost.
        resetPeak();
        baseline = statusKb("VmRSS:");
        state.ResumeTiming();
        http.download(url, "body.bin", 0);
        // The download is stored by its completion event on the logic thread.
        while (!http.getFile("body.bin")) {
            // This thread acts as the logic thread: without the poll the completion event would
            // not run and getFile would keep finding nothing.
            g_dispatcher.poll();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (http.getFile("body.bin")->size != static_cast<int32_t>(BODY_SIZE))
            state.SkipWithError("short body");
    }
    reportMemory(state, baseline);
    http.terminate();
}
// Wall time is used because the transfer runs on other threads and this one mostly sleeps; its CPU
// time would leave out most of the work.
BENCHMARK(BM_HttpDownload100MB)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_HttplibClientDownload100MB(benchmark::State& state)
{
    body();
    BodyServer server;
    httplib::Client client("127.0.0.1", server.port());
    long baseline = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // The previous result went out of scope at the end of its iteration, so its body is freed
        // before this baseline is read.
        resetPeak();
        baseline = statusKb("VmRSS:");
        state.ResumeTiming();
        const auto result = client.Get("/body");
        if (!result || result->body.size() != BODY_SIZE)
            state.SkipWithError("short body");
    }
    reportMemory(state, baseline);
}
BENCHMARK(BM_HttplibClientDownload100MB)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Memcpy100MB(benchmark::State& state)
{
    // Filling the target touches its pages before the loop, which keeps first-use page faults out
    // of the timing.
    std::string target(BODY_SIZE, '\0');
    for (auto _ : state) {
        std::memcpy(target.data(), body().data(), BODY_SIZE);
        benchmark::DoNotOptimize(target.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * BODY_SIZE));
}
BENCHMARK(BM_Memcpy100MB)->Unit(benchmark::kMillisecond);

constexpr int ROUND_TRIPS = 2000;

// Each round trip: g_http.wsSend, the echo, the message event on g_dispatcher, the Lua
// onWsMessage that sends the next one.
void BM_WebSocketEchoThroughHttp(benchmark::State& state)
{
    // Static, so the lambdas below can use it without a capture.
    static bool signalled = false;
    testsupport::WsEchoServer server;
    g_dispatcher.init();
    g_lua.init();
    scriptapi::registerHttp();
    g_lua.bindGlobalFunction("signal", [] { signalled = true; });
    g_http.init();
    // Needs the g_http table and signal to be in place already. One message is sent to start, and
    // each echo below the limit sends the next: echoes 1 to 1999 send again and echo 2000 signals,
    // which makes exactly ROUND_TRIPS.
    g_lua.runBuffer(fmt::format(R"(
        payload = string.rep('x', 1024)
        g_http.onWsOpen = function() signal() end
        g_http.onWsMessage = function(id, message)
            received = received + 1
            if received < {} then g_http.wsSend(id, message) else signal() end
        end
    )",
                                ROUND_TRIPS),
                    "bench");
    const auto waitForSignal = [] {
        while (!signalled)
            g_dispatcher.poll();
        signalled = false;
    };
    const int id = g_http.ws(server.url(), 5);
    // Uses up the signal from onWsOpen, so the first wait in the loop can't end on it.
    waitForSignal();
    // Sets received to 0 before sending, so the handler finds a number on the first echo and a
    // fresh count in each iteration.
    const std::string start = "received = 0 g_http.wsSend(" + std::to_string(id) + ", payload)";
    for (auto _ : state) {
        g_lua.runBuffer(start, "bench");
        waitForSignal();
    }
    state.counters["round_trips_per_s"] = benchmark::Counter(static_cast<double>(state.iterations() * ROUND_TRIPS), benchmark::Counter::kIsRate);
    // Closed before Lua, because its message events end in Lua callbacks.
    g_http.terminate();
    g_lua.terminate();
}
BENCHMARK(BM_WebSocketEchoThroughHttp)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_WebSocketEchoBareBeast(benchmark::State& state)
{
    testsupport::WsEchoServer server;
    testsupport::WsBlockingClient client(server.port());
    // The same size and content as the payload of the Lua script.
    const std::string payload(1024, 'x');
    for (auto _ : state)
        for (int i = 0; i < ROUND_TRIPS; ++i)
            client.roundTrip(payload);
    state.counters["round_trips_per_s"] = benchmark::Counter(static_cast<double>(state.iterations() * ROUND_TRIPS), benchmark::Counter::kIsRate);
    client.close();
}
BENCHMARK(BM_WebSocketEchoBareBeast)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
