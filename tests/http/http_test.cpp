/*
 * Drives the HTTP client against local servers and checks what it reports. Most tests start an
 * operation through Http, get an id, and pump the recorder until the callback line with that id
 * arrives; the lines have the form name, id, URL, error and result, split by bars. Two kinds of
 * control make timing repeatable: a step gate that holds the client between name resolution or
 * connection and what follows, and a peer process that leaves a request stuck in a chosen phase.
 * Callbacks reach the recorder through the shared g_dispatcher, so queued events must be run
 * before an Http object goes away. Some tests use HttpClient directly to watch the lifetime of a
 * single request.
 */
#include <atomic>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>

#include <malloc.h>

#include <zlib.h>

#include "http/httptest.h"
#include "net/http.h"
#include "runtime/logger.h"
#include "support/stallingpeer.h"

using httptest::Certificates;
using httptest::HttpTestServer;

namespace {

// The checksum is written without leading zeros, so empty data gives "0", the value expected for
// an empty download.
std::string crcHex(const std::string& data)
{
    return fmt::format("{:x}", crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
}

// A fresh client per test (ids from 1, no custom headers) reporting to the recorder.
class HttpTest : public ::testing::Test
{
protected:
    void SetUp() override { http.init(); }
    // This also runs after tests that have already called terminate(), so a second call has to be
    // harmless.
    void TearDown() override
    {
        http.terminate();
        g_dispatcher.poll(); // events of finished operations refer to `http`
    }

    // The completion line of an operation, e.g. "onGet|1|<error>|<body>".
    std::string completion(const std::string& name, int id)
    {
        // The bar after the id keeps id 1 from matching the line of id 10. If nothing arrives, the
        // returned text names the missing callback, so the failed comparison explains itself.
        const auto line = recorder.waitFor(fmt::format("{}|{}|", name, id));
        return line ? *line : "<no " + name + " for " + std::to_string(id) + ">";
    }

    // Members are destroyed in reverse order, so the recorder outlives the server and the client
    // that report to it.
    httptest::CallbackRecorder recorder;
    Http http;
    HttpTestServer server;
};

// Stands between the HTTP clients' name resolutions and their transfers while it lives, as a
// resolver that is slow to answer. Passing, each answer goes on at once; holding, it waits until
// release(); blocking, the client's thread itself waits in the gate until release().
class HeldResolutions
{
public:
    // In both Hold and Block the request waits, but Hold gives the client's thread back for other
    // work, while Block keeps it busy so that nothing else can be started.
    enum class Mode
    {
        Pass,
        Hold,
        Block,
    };

    HeldResolutions()
    {
        // The gate holds its own share of the state, so a call that is still running when this
        // object is destroyed does not touch freed memory. Steps other than Resolve go straight
        // on.
        HttpClient::setStepGate([state = m_state](HttpClient::Step step, const std::string&, std::function<void()> resume) {
            if (step != HttpClient::Step::Resolve)
                return resume();
            state->enter(std::move(resume));
        });
    }
    ~HeldResolutions()
    {
        // After this object is gone nobody could wake a blocked client thread or run a held
        // callback, so both are let go first.
        release();
        HttpClient::setStepGate(nullptr);
    }

    void set(Mode mode)
    {
        std::lock_guard lock(m_state->mutex);
        m_state->mode = mode;
    }
    // Waits until that many resolutions in all have been held or blocked.
    bool waitForStopped(size_t count)
    {
        std::unique_lock lock(m_state->mutex);
        // The count covers the whole life of the object and is not reset by release(). A test that
        // has stopped one resolution must wait for 2 to see the next. False means that 20 seconds
        // passed.
        return m_state->changed.wait_for(lock, std::chrono::seconds(20), [&] { return m_state->stopped >= count; });
    }
    // Lets every held and blocked resolution go on, and passes the later ones.
    void release()
    {
        // The callbacks are moved out under the lock but run after it is dropped: one that led
        // back into enter() would otherwise lock the same mutex twice.
        std::vector<std::function<void()>> held;
        {
            std::lock_guard lock(m_state->mutex);
            m_state->mode = Mode::Pass;
            // Blocked threads wait for this number to change, not for the mode.
            ++m_state->releases;
            held.swap(m_state->held);
        }
        m_state->changed.notify_all();
        for (const auto& resume : held)
            resume();
    }

private:
    struct State
    {
        void enter(std::function<void()> resume)
        {
            std::unique_lock lock(mutex);
            if (mode == Mode::Pass) {
                lock.unlock();
                resume();
                return;
            }
            // The lock stays held from the count to the storing of the callback. A test that sees
            // the new count and calls release() therefore finds the callback in the list.
            ++stopped;
            changed.notify_all();
            if (mode == Mode::Hold) {
                held.push_back(std::move(resume));
                return;
            }
            // Comparing with the number seen on entry makes each release() count. If the wait
            // tested for Pass instead, a Hold set right after a release could put the thread back
            // to sleep before it noticed.
            const size_t release = releases;
            changed.wait(lock, [&] { return releases != release; });
            lock.unlock();
            resume();
        }

        std::mutex mutex;
        std::condition_variable changed;
        Mode mode{ Mode::Pass };
        size_t stopped{ 0 };
        size_t releases{ 0 };
        std::vector<std::function<void()>> held;
    };
    std::shared_ptr<State> m_state = std::make_shared<State>();
};

} // namespace

TEST(HttpHelpers, DescribeHttpErrorPicksTheFirstMatchingRow)
{
    const auto response = [](int status, HttpErrorCode code, std::string message) {
        auto r = std::make_shared<HttpResponse>();
        r->statusCode = status;
        r->errorCode = code;
        r->errorMsg = std::move(message);
        return r;
    };
    struct Case
    {
        HttpResponsePtr response;
        bool canceled;
        const char* expected;
    };
    // The order of precedence: a missing response wins even over a cancel; a cancel wins over
    // status 200 and over the error's own text; then comes the error text, or the code's number
    // when there is no text. Any 2xx status is success and its message is ignored, and other
    // statuses show the number with the message if there is one.
    const Case cases[] = {
        { nullptr, true, "http_error::no_response" },
        { response(200, HttpErrorCode::Ok, ""), true, "canceled" },
        { response(0, HttpErrorCode::Cancelled, "aborted"), false, "canceled" },
        { response(0, HttpErrorCode::Tls, "certificate verify failed"), false, "certificate verify failed" },
        { response(0, HttpErrorCode::Timeout, ""), false, "http_error_code::8" },
        { response(204, HttpErrorCode::Ok, "ignored"), false, "" },
        { response(299, HttpErrorCode::Ok, ""), false, "" },
        { response(404, HttpErrorCode::Ok, "Not Found"), false, "http_status::404 Not Found" },
        { response(301, HttpErrorCode::Ok, ""), false, "http_status::301" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(Http::describeHttpError(c.response, c.canceled), c.expected) << c.expected;
}

TEST(HttpHelpers, ProgressIsAPercentThrottledTo100Milliseconds)
{
    // An unknown or zero total gives 0, fractions are cut off (999 of 1000 is 99, so 100 means
    // complete), and more bytes than announced stay at 100.
    const std::pair<std::pair<int64_t, int64_t>, int> percents[] = {
        { { 5, 0 }, 0 }, { { 5, -1 }, 0 }, { { 0, 10 }, 0 }, { { 1, 3 }, 33 }, { { 999, 1000 }, 99 }, { { 10, 10 }, 100 }, { { 20, 10 }, 100 },
    };
    for (const auto& [input, expected] : percents)
        EXPECT_EQ(Http::computeProgress(input.first, input.second), expected) << input.first << "/" << input.second;

    // Reports at these times (ms) with these percents: the first goes, then at most one per
    // 100 ms, and 100 percent always.
    struct Report
    {
        int64_t now;
        int percent;
        bool posted;
    };
    // A forced 100 percent report also restarts the interval. At 1200 only 40 ms have passed since
    // the one at 1160, so it is dropped; counted from 1100 it would have gone out.
    const Report reports[] = {
        { 1000, 0, true }, { 1050, 10, false }, { 1099, 20, false }, { 1100, 30, true }, { 1150, 100, true }, { 1160, 100, true }, { 1200, 50, false },
    };
    // The function updates this value when it lets a report through, so the same variable must be
    // passed for a whole transfer.
    int64_t lastEmit = 0;
    for (const auto& r : reports)
        EXPECT_EQ(Http::shouldEmitProgress(lastEmit, r.percent, r.now), r.posted) << r.now;
}

TEST(HttpHelpers, SpeedSamplesSaturateInsteadOfTurningNegative)
{
    // The sample starts at 0 bytes and 1000 ms. 500 bytes by 1500 ms are 500 in half a second, so
    // 1000 per second, and the sample moves to that point.
    Http::ProgressState state{ 0, 1000, 0 };
    EXPECT_EQ(Http::sampleSpeed(state, 500, 1500, 0), 1000);
    // Less than 1 ms later the last speed stays and the sample does not move.
    EXPECT_EQ(Http::sampleSpeed(state, 900, 1500, 1000), 1000);
    EXPECT_EQ(state.sampleBytes, 500);
    // 3 GB within a millisecond is above 2^31 bytes per second.
    EXPECT_EQ(Http::sampleSpeed(state, 500 + 3'000'000'000LL, 1501, 1000), std::numeric_limits<int32_t>::max());
}

TEST_F(HttpTest, RefusedCallsAnswerMinusOneAndTakeNoId)
{
    // This client was never initialised, so each kind of call is refused.
    Http stopped;
    EXPECT_EQ(stopped.get(server.url("/ok"), 0), -1);
    EXPECT_EQ(stopped.download(server.url("/ok"), "x", 0), -1);
    EXPECT_EQ(stopped.ws("ws://127.0.0.1:1/", 0), -1);
    // On a running client, a post with an empty body is refused as well.
    EXPECT_EQ(http.post(server.url("/echo"), "", 0, false, false), -1);

    // The refused post took no number, so this is id 1. Requests, WebSockets and downloads draw
    // from the same counter, even when the operation is bound to fail later, as the WebSocket is
    // here.
    EXPECT_EQ(http.get(server.url("/ok"), 0), 1);
    EXPECT_EQ(http.ws("ws://127.0.0.1:1/", 1), 2);
    EXPECT_EQ(http.download(server.url("/ok"), "ids.txt", 0), 3);
    http.terminate();
    EXPECT_EQ(http.get(server.url("/ok"), 0), -1);
}

TEST_F(HttpTest, StatusesReachOnGetWithTheirBodies)
{
    // Each text continues the line after the URL: a bar, the error, a bar, the body. A 404 is an
    // error but still delivers its body.
    const std::pair<const char*, const char*> cases[] = {
        { "/ok", "||hello" },
        { "/empty", "||" },
        { "/missing", "|http_status::404|not here" },
    };
    for (const auto& [path, expected] : cases) {
        const int id = http.get(server.url(path), 0);
        EXPECT_EQ(completion("onGet", id), fmt::format("onGet|{}|{}{}", id, server.url(path), expected));
    }
    const int failed = http.get("http://127.0.0.1:1/nothing-listens", 1);
    EXPECT_NE(completion("onGet", failed).find("cannot connect to 127.0.0.1:1"), std::string::npos);
}

TEST_F(HttpTest, PostSendsOneContentTypeAndACustomUserAgentWins)
{
    const int fresh = http.get(server.url("/echo"), 0);
    EXPECT_NE(completion("onGet", fresh)
                  .find("user-agent=Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
                        "Chrome/120.0.0.0 Safari/537.36\n"),
              std::string::npos)
        << "the default user agent";

    http.setUserAgent("Set/1.0");
    const int plain = http.get(server.url("/echo"), 0);
    EXPECT_NE(completion("onGet", plain).find("user-agent=Set/1.0\n"), std::string::npos);

    // Header names are matched without regard to case. The custom user agent replaces the set one,
    // while the custom content type gives way to the one the post itself chooses.
    http.addCustomHeader("content-TYPE", "text/plain");
    http.addCustomHeader("uSeR-aGeNt", "Custom/2.0");
    for (const bool json : { true, false }) {
        const int id = http.post(server.url("/echo"), "{\"a\":1}", 0, json, false);
        const std::string line = completion("onPost", id);
        EXPECT_EQ(line.find("user-agent=Set/1.0"), std::string::npos) << line;
        EXPECT_NE(line.find("user-agent=Custom/2.0\n"), std::string::npos) << line;
        const std::string contentType = json ? "content-type=application/json\n" : "content-type=application/x-www-form-urlencoded\n";
        EXPECT_NE(line.find(contentType), std::string::npos) << line;
        // Searches again from just after the first hit, so a second Content-Type header anywhere
        // in the echoed request is caught.
        EXPECT_EQ(line.find("content-type=", line.find("content-type=") + 1), std::string::npos) << "one Content-Type: " << line;
        EXPECT_NE(line.find("method=POST\nbody={\"a\":1}"), std::string::npos) << line;
        EXPECT_NE(line.find("accept=*/*\n"), std::string::npos) << line;
        EXPECT_NE(line.find("connection=close\n"), std::string::npos) << line;
    }
}

TEST_F(HttpTest, DownloadsAreStoredUnderThePathAndAFailedOneKeepsTheEarlier)
{
    const int first = http.download(server.url("/ok"), "/file.txt", 0);
    // The last two fields are the path exactly as the caller gave it, slash included, and the
    // checksum of the body. Lookups treat the path with and without the slash as the same file.
    EXPECT_EQ(completion("onDownload", first), fmt::format("onDownload|{}|{}||/file.txt|{}", first, server.url("/ok"), crcHex("hello")));
    ASSERT_TRUE(http.getFile("file.txt"));
    EXPECT_EQ(http.getFile("/file.txt"), http.getFile("file.txt"));
    EXPECT_EQ(http.getFile("file.txt")->response, "hello");

    const int failed = http.download(server.url("/missing"), "file.txt", 0);
    // The checksum belongs to the error page that was received, yet the stored file stays "hello".
    EXPECT_EQ(completion("onDownload", failed),
              fmt::format("onDownload|{}|{}|http_status::404|file.txt|{}", failed, server.url("/missing"), crcHex("not here")));
    EXPECT_EQ(http.getFile("file.txt")->response, "hello");

    // An empty body with a good status is a success, so unlike the 404 it replaces the stored
    // file.
    const int empty = http.download(server.url("/empty"), "file.txt", 0);
    EXPECT_EQ(completion("onDownload", empty), fmt::format("onDownload|{}|{}||file.txt|0", empty, server.url("/empty")));
    EXPECT_EQ(http.getFile("/file.txt")->response, "");
    EXPECT_FALSE(http.getFile("other.txt"));
}

TEST_F(HttpTest, ProgressComesBeforeTheCompletionAndNeverAfterIt)
{
    const std::string url = server.url("/big?size=4000000");
    const int id = http.download(url, "big.bin", 0);
    ASSERT_TRUE(recorder.waitFor(fmt::format("onDownload|{}|", id)));
    // Keeps events running a little longer, so that a progress report wrongly sent after the
    // completion would be recorded.
    recorder.pump(std::chrono::milliseconds(20));
    const auto& lines = recorder.lines();
    // The bar in the prefix matters: without it the search would stop at an onDownloadProgress
    // line.
    const auto done = std::find_if(lines.begin(), lines.end(), [](const auto& l) { return l.starts_with("onDownload|"); });
    ASSERT_NE(done, lines.begin()) << "the first report is never throttled";
    for (auto it = lines.begin(); it != done; ++it) {
        const std::string prefix = fmt::format("onDownloadProgress|{}|{}|", id, url);
        ASSERT_TRUE(it->starts_with(prefix)) << *it;
        const std::string fields = it->substr(prefix.size()); // percent|speed
        // The conversion stops at the bar, so the speed behind the percent does no harm here.
        const int percent = std::stoi(fields);
        EXPECT_TRUE(percent >= 0 && percent <= 100) << *it;
        const size_t bar = fields.find('|');
        ASSERT_NE(bar, std::string::npos) << "no speed in " << *it;
        EXPECT_GE(std::stoll(fields.substr(bar + 1)), 0) << *it;
    }
    EXPECT_EQ(std::count_if(done, lines.end(), [](const auto& l) { return l.starts_with("onDownloadProgress"); }), 0);
    EXPECT_EQ(http.getFile("big.bin")->size, 4000000);
}

// That a cancel ends the request at once is shown against a peer that never answers
// (CancelEndsTheRequestAtOnceInEveryPhase); here the cancel's other rules.
TEST_F(HttpTest, CancelTwiceIsOneCancelAndAfterTheEndChangesNothing)
{
    const int id = http.get(server.url("/slow"), 0);
    // The cancel should meet a request the server has already received. The wait is bounded, so
    // the test moves on even if the request never arrives.
    const auto arrived = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (server.requests() == 0 && std::chrono::steady_clock::now() < arrived)
        std::this_thread::yield();
    EXPECT_TRUE(http.cancel(id));
    EXPECT_TRUE(http.cancel(id));
    EXPECT_EQ(completion("onGet", id), fmt::format("onGet|{}|{}|canceled|", id, server.url("/slow")));

    // Cancelling an unknown id answers true, as does cancelling a finished one.
    EXPECT_TRUE(http.cancel(9999));
    const int done = http.get(server.url("/ok"), 0);
    EXPECT_EQ(completion("onGet", done), fmt::format("onGet|{}|{}||hello", done, server.url("/ok")));
    EXPECT_TRUE(http.cancel(done));
    // Gives a wrong second completion time to appear before the lines are counted.
    recorder.pump(std::chrono::milliseconds(20));
    EXPECT_EQ(recorder.count(fmt::format("onGet|{}|", done)), 1u);
    EXPECT_EQ(recorder.count(fmt::format("onGet|{}|", id)), 1u);
}

// The peer never answers, in whatever step the request waits, until the test ends: a cancel that
// waited for the step to end would never be reported.
TEST_F(HttpTest, CancelEndsTheRequestAtOnceInEveryPhase)
{
    testsupport::StallingPeer peer;
    ASSERT_NE(peer.port(), 0) << peer.process().output();
    HeldResolutions resolutions;
    // Connections to this port stay unfinished, which keeps the request in its connecting phase.
    const std::string stuck = "http://127.0.0.1:" + std::to_string(peer.stuckPort()) + "/";
    constexpr int TIMEOUT = 300; // seconds: far beyond the test
    const std::string bigBody(16 << 20, 'p'); // more than the connection's buffers hold

    // `start` makes the request and returns its id; `reached` waits until the request is really in
    // the phase under test, since an earlier cancel would test something else.
    struct Phase
    {
        const char* name;
        std::string url;
        std::function<int()> start;
        std::function<bool()> reached;
    };
    // The resolving phase must come first, because it waits for the first stopped resolution. The
    // reading phase waits for the first silent connection, which works because the canceled
    // resolving request to the same path opens none.
    const Phase phases[] = {
        { "resolving", peer.url("/silent"),
          [&] {
              resolutions.set(HeldResolutions::Mode::Hold);
              return http.get(peer.url("/silent"), TIMEOUT);
          },
          [&] { return resolutions.waitForStopped(1); } },
        { "connecting", stuck, [&] { return http.get(stuck, TIMEOUT); },
          [&] { return recorder.waitUntil([&] { return testsupport::StallingPeer::hasConnectionInHandshake(peer.stuckPort()); }); } },
        { "TLS handshake", peer.url("/", "https"), [&] { return http.get(peer.url("/", "https"), TIMEOUT); },
          [&] { return peer.waitForCount("connection tls", 1); } },
        { "sending", peer.url("/unread"), [&] { return http.post(peer.url("/unread"), bigBody, TIMEOUT, false, false); },
          [&] { return peer.waitForCount("connection unread", 1); } },
        { "reading", peer.url("/silent"), [&] { return http.get(peer.url("/silent"), TIMEOUT); },
          [&] { return peer.waitForCount("connection silent", 1); } },
    };
    for (const auto& phase : phases) {
        SCOPED_TRACE(phase.name);
        const int id = phase.start();
        // The sending phase is the one that posts, so its end arrives under another callback name.
        const std::string callback = phase.name == std::string("sending") ? "onPost" : "onGet";
        ASSERT_TRUE(phase.reached()) << peer.process().output();
        EXPECT_TRUE(http.cancel(id));
        // The completion is awaited while the request is still stuck. Only afterwards is the gate
        // opened, which also returns it to Pass for the next phase.
        EXPECT_EQ(completion(callback, id), fmt::format("{}|{}|{}|canceled|", callback, id, phase.url));
        resolutions.release();
    }
}

// A cancel that comes before the client's thread has started the request, or while a step's
// completion is on its way, starts nothing more: no connection reaches the peer.
TEST_F(HttpTest, ACanceledRequestStartsNoLaterStep)
{
    testsupport::StallingPeer peer;
    ASSERT_NE(peer.port(), 0) << peer.process().output();
    HeldResolutions resolutions;
    constexpr int TIMEOUT = 300;

    // The client's thread waits in the gate while the next request is made and canceled.
    resolutions.set(HeldResolutions::Mode::Block);
    const int blocker = http.get(peer.url("/silent"), TIMEOUT);
    ASSERT_TRUE(resolutions.waitForStopped(1));
    // The client's thread is still inside the gate, so this request can only be queued, and the
    // cancel reaches it before it has started.
    const int early = http.get(peer.url("/silent"), TIMEOUT);
    EXPECT_TRUE(http.cancel(early));
    resolutions.release();
    EXPECT_EQ(completion("onGet", early), fmt::format("onGet|{}|{}|canceled|", early, peer.url("/silent")));
    ASSERT_TRUE(peer.waitForCount("connection silent", 1)) << "the blocker goes on" << peer.process().output();
    EXPECT_TRUE(http.cancel(blocker));
    EXPECT_EQ(completion("onGet", blocker), fmt::format("onGet|{}|{}|canceled|", blocker, peer.url("/silent")));

    // The answer of a canceled request's resolution comes back after the cancel.
    resolutions.set(HeldResolutions::Mode::Hold);
    const int late = http.get(peer.url("/silent"), TIMEOUT);
    // The blocker was the first stopped resolution and this is the second. The early request must
    // not add to the count.
    ASSERT_TRUE(resolutions.waitForStopped(2));
    EXPECT_TRUE(http.cancel(late));
    EXPECT_EQ(completion("onGet", late), fmt::format("onGet|{}|{}|canceled|", late, peer.url("/silent")));
    // Only now does the canceled request get its address, and it must not connect with it.
    resolutions.release();
    // The next request's answer comes after it, and it connects after the canceled one would have.
    const int next = http.get(peer.url("/sized/2"), TIMEOUT);
    EXPECT_EQ(completion("onGet", next), fmt::format("onGet|{}|{}||aa", next, peer.url("/sized/2")));
    ASSERT_TRUE(peer.waitForCount("connection sized", 1)) << peer.process().output();
    // The next request has been answered by now, so a connection from the canceled one would
    // already be in this count.
    EXPECT_EQ(peer.count("accepted"), 2u) << "the blocker and the next request only: " << peer.process().output();
}

// A connection that completes after its request was canceled starts nothing: no request and no
// step timer, which would hold the transfer, and the request with it, for the whole time-out.
TEST(HttpClientSteps, AConnectionCompletedAfterTheCancelStartsNothing)
{
    HttpTestServer server;
    struct Held
    {
        std::mutex mutex;
        std::condition_variable changed;
        std::function<void()> resume;
    };
    // Shared with the gate, so it stays valid for any call the client's thread is still making.
    const auto held = std::make_shared<Held>();
    HttpClient::setStepGate([held](HttpClient::Step step, const std::string&, std::function<void()> resume) {
        // Holds the request after the connection is made and before anything is sent on it.
        if (step != HttpClient::Step::Connect)
            return resume();
        std::lock_guard lock(held->mutex);
        held->resume = std::move(resume);
        held->changed.notify_all();
    });
    // Removes the gate on every way out, including a failed ASSERT, which returns early. The
    // client is declared later and so is destroyed first, while the gate is still set.
    struct Ungate
    {
        ~Ungate() { HttpClient::setStepGate(nullptr); }
    } ungate;

    HttpClient client;
    auto request = client.createRequest(server.url("/ok"));
    // An hour, so a step timer started by mistake would keep the request alive far past the 20
    // second wait below.
    request->transferTimeout = 3600;
    // Watches the request without keeping it alive.
    const std::weak_ptr<HttpRequest> weak = request;
    std::promise<HttpResponsePtr> reported;
    // A second report would make set_value() throw, so the promise also guards against reporting
    // twice.
    ASSERT_TRUE(client.performRequest(request, [&](const HttpResponsePtr& response) { reported.set_value(response); }));
    std::function<void()> resume;
    {
        std::unique_lock lock(held->mutex);
        ASSERT_TRUE(held->changed.wait_for(lock, std::chrono::seconds(20), [&] { return bool(held->resume); }));
        resume = std::move(held->resume);
    }
    request->requestCancel();
    // From here on only the client's own transfer can keep the request alive.
    request.reset();
    auto response = reported.get_future();
    ASSERT_EQ(response.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_EQ(response.get()->errorCode, HttpErrorCode::Cancelled);

    // The cancel has already been reported; this lets the finished connection arrive afterwards.
    // The callback is then cleared, because what it captured could itself hold the request.
    resume();
    resume = nullptr;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!weak.expired() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    EXPECT_TRUE(weak.expired()) << "the canceled transfer still holds its request";
    // The server accepted the connection but must not have received a request on it.
    EXPECT_EQ(server.requests(), 0);
}

// A stopped client takes no request, and a transfer ended after the stop reports nothing.
TEST(HttpClientSteps, AStoppedClientStartsAndReportsNothing)
{
    testsupport::StallingPeer peer;
    ASSERT_NE(peer.port(), 0) << peer.process().output();
    HttpClient client;
    auto request = client.createRequest(peer.url("/silent"));
    const std::weak_ptr<HttpRequest> weak = request;
    // Atomic because the callback would run on the client's thread while the test reads the number
    // here.
    std::atomic_int reports{ 0 };
    ASSERT_TRUE(client.performRequest(request, [&](const HttpResponsePtr&) { ++reports; }));
    // Makes sure the transfer is in flight before the stop; otherwise there would be nothing left
    // to end silently.
    ASSERT_TRUE(peer.waitForCount("connection silent", 1)) << peer.process().output();

    client.stop();
    EXPECT_FALSE(client.performRequest(client.createRequest(peer.url("/silent")), [&](const HttpResponsePtr&) { ++reports; }));
    // A cancel after the stop still has to close the connection and free the request, but without
    // a report.
    request->requestCancel();
    request.reset();
    ASSERT_TRUE(peer.waitForCount("closed silent", 1)) << peer.process().output();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!weak.expired() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    // Checked before the number of reports: once the request is gone, its transfer can no longer
    // report anything.
    EXPECT_TRUE(weak.expired());
    EXPECT_EQ(reports.load(), 0);
}

// Terminating stops the client before it ends what is in flight: the requests and the WebSocket
// it ends post no callback, however soon the client's thread takes up their ends.
TEST_F(HttpTest, TerminatePostsNoCallback)
{
    testsupport::StallingPeer peer;
    ASSERT_NE(peer.port(), 0) << peer.process().output();
    HeldResolutions resolutions;
    resolutions.set(HeldResolutions::Mode::Hold);
    // Many requests ending together give the client's thread many chances to post a callback while
    // terminate() is still running.
    constexpr size_t REQUESTS = 300;
    for (size_t i = 0; i < REQUESTS; ++i)
        EXPECT_GT(http.get(peer.url("/silent"), 300), 0);
    ASSERT_TRUE(resolutions.waitForStopped(REQUESTS));
    // Not held by the gate for the test's purpose alone: waiting for the peer's line shows that
    // this one has really connected, so a live WebSocket is ended too.
    EXPECT_GT(http.ws("ws://127.0.0.1:" + std::to_string(peer.port()) + "/", 300), 0);
    ASSERT_TRUE(peer.waitForCount("connection websocket", 1)) << peer.process().output();

    http.terminate();
    g_dispatcher.poll(); // the client's thread has ended: whatever it posted is queued
    EXPECT_EQ(recorder.lines(), std::vector<std::string>{});
}

// An end the client's thread posted just before terminate() calls no script: the event finds the client
// stopped when it runs.
TEST_F(HttpTest, AnEndQueuedBeforeTerminateCallsNoScript)
{
    // The only event posted meanwhile: the error of a WebSocket with an invalid address.
    const auto endQueued = [] {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // waitMillis() is 0 when an event is ready to run and -1 when none is queued. Polling here
        // would run the event, so the loop only watches.
        while (g_dispatcher.waitMillis() != 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
        return g_dispatcher.waitMillis() == 0;
    };
    g_dispatcher.poll();
    ASSERT_EQ(g_dispatcher.waitMillis(), -1) << "no event is queued or scheduled";
    // The control case: without a terminate() the same error does reach the script, so the zero
    // count below means it was dropped and not that it never came.
    const int heard = http.ws("not an address", 0);
    ASSERT_TRUE(endQueued());
    g_dispatcher.poll();
    EXPECT_EQ(recorder.count(fmt::format("onWsError|{}|", heard)), 1u);

    const int dropped = http.ws("not an address", 0);
    ASSERT_TRUE(endQueued());
    // The error is already queued at this point, so stopping the client's thread alone could not
    // prevent it from being delivered.
    http.terminate();
    g_dispatcher.poll();
    EXPECT_EQ(recorder.count(fmt::format("onWsError|{}|", dropped)), 0u);
}

// A time-out is reported when it expires, also while the resolution is held back.
TEST_F(HttpTest, ATimeOutEndsAHeldResolution)
{
    HeldResolutions resolutions;
    resolutions.set(HeldResolutions::Mode::Hold);
    // The limit is 1 second. The time spent resolving counts as part of connecting, which is why
    // the message names the server's address and port.
    const int id = http.get(server.url("/ok"), 1);
    ASSERT_TRUE(resolutions.waitForStopped(1));
    EXPECT_EQ(completion("onGet", id), fmt::format("onGet|{}|{}|connecting to 127.0.0.1:{} timed out|", id, server.url("/ok"), server.port()));
}

TEST_F(HttpTest, ASlowResponseOutlastsTheTimeOutUnlessReadWriteTimeOutIsOn)
{
    const int patient = http.get(server.url("/slow"), 1);
    // The setting applies to requests made after it. The patient one keeps the behaviour in force
    // when it was made, though both have the same limit of 1 second.
    http.setEnableTimeOutOnReadWrite(true);
    const int bounded = http.get(server.url("/slow"), 1);

    const std::string timedOut = completion("onGet", bounded);
    EXPECT_NE(timedOut.find("timed out"), std::string::npos) << timedOut;
    // The patient request started first with the same limit, so its second has run out too by the
    // time the bounded one is reported.
    EXPECT_EQ(recorder.count(fmt::format("onGet|{}|", patient)), 0u);
    server.releaseSlow();
    EXPECT_EQ(completion("onGet", patient), fmt::format("onGet|{}|{}||late", patient, server.url("/slow")));
}

TEST_F(HttpTest, RedirectsLandWithinTheirLimits)
{
    HttpTestServer secure(Certificates::get().stem("good"));
    struct Case
    {
        std::string url;
        std::string expected; // error text and body after "onGet|<id>|<url>|"
    };
    // Following stops after 10 redirects. A hop from https to http is refused, while a relative
    // target stays on https and is followed. Failures carry an empty body.
    const Case cases[] = {
        { server.url("/redirect/3"), "|hello" },
        { server.url("/loop"), "more than 10 redirects|" },
        { secure.url("/to?url=") + server.url("/ok"), "refused redirect from https to '" + server.url("/ok") + "'|" },
        { secure.url("/to?url=/ok"), "|hello" },
    };
    for (const auto& c : cases) {
        const int id = http.get(c.url, 0);
        EXPECT_EQ(completion("onGet", id), fmt::format("onGet|{}|{}|{}", id, c.url, c.expected));
    }

    // After this redirect the post continues as a GET, without its body and without the header
    // describing it.
    const int seeOther = http.post(server.url("/see-other"), "data", 0, false, false);
    const std::string line = completion("onPost", seeOther);
    EXPECT_NE(line.find("method=GET\nbody="), std::string::npos) << line;
    EXPECT_EQ(line.find("content-type="), std::string::npos) << line;
}

TEST_F(HttpTest, CredentialsDoNotFollowAHopToAnotherOrigin)
{
    HttpTestServer other;
    http.addCustomHeader("Authorization", "Bearer secret");
    http.addCustomHeader("Proxy-Authorization", "Basic secret");
    http.addCustomHeader("Cookie", "session=secret");
    http.addCustomHeader("X-Keep", "kept");

    const std::string sameOrigin = "/echo";
    const std::string otherPort = other.url("/echo");
    const std::string otherHost = "http://localhost:" + std::to_string(server.port()) + "/echo";
    // A different port is another origin, and so is a different host name, even when it leads to
    // the same server. Only the relative target keeps the credentials; the ordinary header goes to
    // all three.
    for (const auto& target : { sameOrigin, otherPort, otherHost }) {
        const int id = http.get(server.url("/to?url=") + target, 0);
        const std::string line = completion("onGet", id);
        EXPECT_NE(line.find("x-keep=kept"), std::string::npos) << line;
        const bool kept = target == sameOrigin;
        for (const char* header : { "authorization=Bearer secret", "proxy-authorization=Basic secret", "cookie=session=secret" })
            EXPECT_EQ(line.find(header) != std::string::npos, kept) << target << ": " << line;
    }
}

TEST_F(HttpTest, TlsVerifiesTheChainAndTheHostName)
{
    HttpTestServer good(Certificates::get().stem("good"));
    const int ok = http.get(good.url("/ok"), 0);
    EXPECT_EQ(completion("onGet", ok), fmt::format("onGet|{}|{}||hello", ok, good.url("/ok")));

    // One certificate is for another host name, the other comes from an issuer that is not
    // accepted. Each alone must fail the connection.
    for (const char* stem : { "wrongname", "unknownca" }) {
        HttpTestServer bad(Certificates::get().stem(stem));
        const int id = http.get(bad.url("/ok"), 0);
        const std::string line = completion("onGet", id);
        EXPECT_NE(line.find("certificate verify failed"), std::string::npos) << stem << ": " << line;
        // The check has to end before the request goes out, so the server must not have seen one.
        EXPECT_EQ(bad.requests(), 0) << stem;
    }
}

// A body without end fails as soon as it passes the request's limit, and the transfer never
// holds much more than the limit: neither in pages touched (a body zero-filled ahead of the
// data) nor in bytes allocated (a string that doubles holds up to twice the limit).
TEST(HttpClientLimits, ABodyWithoutEndFailsAtTheLimitAndHoldsNoMoreThanIt)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizer's allocator keeps freed memory; the peak would measure it";
#endif
    testsupport::Subprocess peer(VANTOREL_PYTHON, { VANTOREL_SOURCE_DIR "/tests/net/stalling_peer.py" }, std::filesystem::current_path());
    ASSERT_TRUE(peer.waitForOutput("\n")) << peer.output();
    // Takes what lies between the first five characters and the end of the first line: with the
    // line break at index 10, characters 5 to 9.
    const std::string port = peer.output().substr(5, peer.output().find('\n') - 5);

    // Not a power of two: a string that doubles from any small size passes it by far.
    constexpr uint64_t LIMIT = 40 << 20;
    constexpr long SLACK = 16 << 20;
    // Reads the highest resident memory the process has had so far, in kilobytes. The mark only
    // rises, so the difference taken later shows growth past the earlier peak.
    const auto peakKilobytes = [] {
        std::ifstream in("/proc/self/status");
        std::string line;
        while (std::getline(in, line))
            if (line.rfind("VmHWM:", 0) == 0)
                return std::stol(line.substr(6));
        return -1l;
    };
    // Adds the bytes in use on the heap to those in separately mapped blocks, where large buffers
    // usually end up. Counting only the first would miss a big body.
    const auto allocatedBytes = [] {
        const struct mallinfo2 info = mallinfo2();
        return static_cast<long>(info.uordblks + info.hblkhd);
    };
    const long allocatedBefore = allocatedBytes();
    long allocatedMost = allocatedBefore; // written on the client's thread, read once the response is in
    const long before = peakKilobytes();
    HttpClient client;
    const auto request = client.createRequest("http://127.0.0.1:" + port + "/endless");
    request->maxBodySize = LIMIT;
    // Samples the allocation while the body is still growing, since it may be freed by the end.
    // Returning true lets the transfer go on.
    request->onProgressCallback = [&](int64_t, int64_t) {
        allocatedMost = std::max(allocatedMost, allocatedBytes());
        return true;
    };
    std::promise<HttpResponsePtr> done;
    ASSERT_TRUE(client.performRequest(request, [&](const HttpResponsePtr& response) { done.set_value(response); }));
    auto result = done.get_future();
    // The wait also orders the threads: after it, reading the highest sample here cannot clash
    // with the writes in the progress callback.
    ASSERT_EQ(result.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    const auto response = result.get();
    EXPECT_EQ(response->errorCode, HttpErrorCode::BodyTooLarge) << response->errorMsg;
    EXPECT_NE(response->errorMsg.find("larger than 41943040 bytes"), std::string::npos) << response->errorMsg;
    EXPECT_LT(peakKilobytes() - before, static_cast<long>((LIMIT + SLACK) / 1024));
    EXPECT_LT(allocatedMost - allocatedBefore, static_cast<long>(LIMIT + SLACK));
}
