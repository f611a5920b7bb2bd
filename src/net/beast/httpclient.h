#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

class HttpService;

// Header names compare without regard to letter case.
struct CaseInsensitiveLess
{
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const;
};
using HttpHeaders = std::map<std::string, std::string, CaseInsensitiveLess>;

// Why a transfer ended without a response; 0 once a response was read, whatever its status.
enum class HttpErrorCode : int
{
    Ok = 0,
    InvalidUrl = 1,
    InvalidHeader = 2,
    Resolve = 3,
    Connect = 4,
    Tls = 5,
    Send = 6,
    Receive = 7,
    Timeout = 8,
    TooManyRedirects = 9,
    RedirectRefused = 10,
    BodyTooLarge = 11,
    Cancelled = 15,
};

struct HttpResponse
{
    int statusCode{ 0 };
    HttpErrorCode errorCode{ HttpErrorCode::Ok };
    std::string errorMsg;
    std::string body;
};
using HttpResponsePtr = std::shared_ptr<HttpResponse>;

// One request as the client carries it out. Set the fields before performRequest.
class HttpRequest
{
public:
    // Bytes of the response body so far and its announced length (0 when not announced).
    // Runs on the client's thread; answering false abandons the transfer as cancelled.
    using ProgressCallback = std::function<bool(int64_t current, int64_t total)>;

    // The default body limit: the scripts' transfers.
    static constexpr uint64_t MAX_BODY_SIZE = uint64_t{ 1 } << 30;

    std::string url;
    std::string verb{ "GET" };
    HttpHeaders extraHeaders;
    std::string body;
    int connectTimeout{ 60 };   // seconds: resolving, connecting and the TLS handshake of each hop
    int transferTimeout{ 600 }; // seconds: sending the request and reading the response of each hop
    bool followRedirects{ true };
    int maxRedirects{ 10 };
    // A response body past this size fails the transfer as soon as it passes it; the transfer
    // holds at most this much of it.
    uint64_t maxBodySize{ MAX_BODY_SIZE };
    ProgressCallback onProgressCallback;
    std::atomic_bool cancel{ false };

    // Sets `cancel` and abandons a running transfer at once; its report says cancelled.
    void requestCancel();

private:
    friend class HttpTransfer;
    void setAbortHandler(std::function<void()> handler);

    std::mutex m_abortMutex;
    std::function<void()> m_abortHandler;
};
using HttpRequestPtr = std::shared_ptr<HttpRequest>;

// Asynchronous HTTP(S) client with a thread of its own, which runs every transfer and
// WebSocket made with it. TLS verifies the chain and the host name against OpenSSL's
// default trust store plus an optional extra CA file. Redirects are followed within the
// same or a more secure scheme; credentials do not follow a hop to another origin.
class HttpClient
{
public:
    using ResponseCallback = std::function<void(const HttpResponsePtr&)>;
    // The steps of a transfer a gate stands behind.
    enum class Step
    {
        Resolve,
        Connect,
    };
    // Stands between every name resolution or connection and the transfer that waits for it:
    // called on the client's thread when the step has come back, with the step, the host and
    // `resume`, which hands the outcome on (from any thread, once). The gate must call or drop
    // `resume` while the client exists.
    using StepGate = std::function<void(Step step, const std::string& host, std::function<void()> resume)>;

    static constexpr size_t MIN_BODY_CAPACITY = 64 * 1024;

    // The capacity a body of unknown length grows to when it needs `needed` bytes: the
    // smallest of the limit's halvings that holds them, at least MIN_BODY_CAPACITY.
    static size_t growBodyCapacity(size_t needed, uint64_t limit);

    // Starts the client's thread. A missing or unreadable extra CA file is skipped.
    explicit HttpClient(const std::string& extraCaFile = {});
    // Abandons every transfer and WebSocket without reporting them, and joins the thread.
    ~HttpClient();
    // Takes no further request; transfers and WebSockets that end from now on report nothing.
    void stop();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    HttpRequestPtr createRequest(const std::string& url, const std::string& verb = "GET") const;
    // Queues the request; `onResponse` runs once on the client's thread with the outcome.
    // False when the client no longer takes requests.
    bool performRequest(const HttpRequestPtr& request, ResponseCallback onResponse);

    const std::shared_ptr<HttpService>& getService() const { return m_service; }

    // Tests only: a gate for the resolutions and connections of every client, to hold a transfer
    // in a step (none by default: an outcome goes on at once).
    static void setStepGate(StepGate gate);

private:
    std::shared_ptr<HttpService> m_service;
};
