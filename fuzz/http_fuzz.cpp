// HTTP responses as the scripts' HTTP client reads them: a server on 127.0.0.1 answers each
// connection with the next piece of the input, so a redirect (to a path of the same server,
// or any other location) is followed into the next piece. The first byte picks GET or POST
// and a redirect limit.
#include <future>

#include "fuzzsupport.h"
#include "net/http.h"
#include "rawpeer.h"

namespace {

HttpClient& client()
{
    static HttpClient* const instance = new HttpClient;
    return *instance;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::quietLogs();
    fuzz::Input input(data, size);
    const uint8_t flags = input.u8();
    std::vector<std::string> replies;
    while (!input.empty() && replies.size() < 4)
        replies.emplace_back(input.piece());

    auto& peer = fuzz::rawPeer();
    peer.reset([replies](size_t connection, const std::string&) { return connection < replies.size() ? replies[connection] : std::string(); });

    const std::string url = "http://127.0.0.1:" + std::to_string(peer.port()) + "/file?name=a";
    const auto request = client().createRequest(url, (flags & 1) ? "POST" : "GET");
    request->connectTimeout = 2;
    request->transferTimeout = 2;
    request->maxRedirects = 1 + (flags >> 1) % 4;
    request->extraHeaders["User-Agent"] = std::string(Http::DEFAULT_USER_AGENT);
    if (flags & 1) {
        request->body = "{\"a\":1}";
        request->extraHeaders["Content-Type"] = "application/json";
        request->extraHeaders["Connection"] = "close";
    }
    Http::ProgressState state;
    int32_t speed = 0;
    request->onProgressCallback = [&](int64_t current, int64_t total) {
        const int progress = Http::computeProgress(current, total);
        Http::shouldEmitProgress(state.lastEmitTime, progress, state.sampleTime + current);
        speed = Http::sampleSpeed(state, current, state.sampleTime + 1 + current, speed);
        return true;
    };

    std::promise<HttpResponsePtr> done;
    if (client().performRequest(request, [&done](const HttpResponsePtr& response) { done.set_value(response); })) {
        const HttpResponsePtr response = done.get_future().get();
        Http::describeHttpError(response, false);
    }
    peer.waitIdle();
    return 0;
}
