#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "net/beast/httpclient.h"
#include "runtime/event.h"

class WebSocket;
struct WebSocketMessage;

// The shared record of one HTTP operation or WebSocket. The result fields are written on
// the client's thread before `finished` is read as set by anyone else.
struct HttpResult
{
    std::string url;
    int32_t operationId{ 0 };
    int32_t status{ 0 };
    int32_t size{ 0 };
    std::atomic<int32_t> progress{ 0 };
    std::atomic<int32_t> speed{ 0 };
    std::atomic_bool connected{ false };
    std::atomic_bool finished{ false };
    std::atomic_bool canceled{ false };
    std::string postData;
    std::string response;
    std::string error;
    HttpRequestPtr request;
};
using HttpResultPtr = std::shared_ptr<HttpResult>;

// Asynchronous HTTP and WebSocket for scripts (g_http). Calls answer an operation id at
// once; progress and results reach the functions scripts store on the g_http table, always
// from events on the logic thread, and none after terminate(). Successful downloads stay in memory for the run and are
// served to the file system and the texture cache under "/downloads/<name>".
class Http
{
public:
    static constexpr std::string_view DEFAULT_USER_AGENT =
        "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 Safari/537.36";
    // Seconds used for a time-out of 0.
    static constexpr int DEFAULT_TIMEOUT = 2;
    static constexpr int64_t PROGRESS_INTERVAL_MS = 100;
    static constexpr int WEBSOCKET_PING_INTERVAL = 10;

    // Per operation, on the client's thread: the last posted progress event and the last speed sample.
    struct ProgressState
    {
        int64_t lastEmitTime{ 0 };
        int64_t sampleTime{ 0 };
        int64_t sampleBytes{ 0 };
    };

    void init();
    void terminate();
    bool isRunning() const { return m_running.load(); }

    int get(const std::string& url, int timeout);
    int post(const std::string& url, const std::string& data, int timeout, bool isJson, bool checkContentLength);
    int download(const std::string& url, const std::string& path, int timeout);
    int ws(const std::string& url, int timeout);
    bool wsSend(int operationId, const std::string& message);
    bool wsClose(int operationId);
    bool cancel(int operationId);

    void setUserAgent(const std::string& userAgent) { m_userAgent = userAgent; }
    void setEnableTimeOutOnReadWrite(bool enable) { m_enableTimeOutOnReadWrite = enable; }
    void addCustomHeader(const std::string& name, const std::string& value) { m_customHeaders[name] = value; }

    // The download stored under the path less one leading "/", or null. Any thread.
    HttpResultPtr getFile(std::string_view path);
    // Stores a finished download under the path less one leading "/", replacing an earlier one.
    void storeDownload(std::string_view path, const HttpResultPtr& result);

    static std::string describeHttpError(const HttpResponsePtr& response, bool canceled);
    // Percent 0..100 of current over total; 0 while the total is unknown.
    static int computeProgress(int64_t current, int64_t total);
    // Whether a progress report at `now` is posted; records `now` as the last post when it is.
    static bool shouldEmitProgress(int64_t& lastEmitTime, int progress, int64_t now);
    // Bytes per second since the last sample, saturated to 32 bits; the sample moves when at
    // least 1 ms passed, else `previous` is kept.
    static int32_t sampleSpeed(ProgressState& state, int64_t current, int64_t now, int32_t previous);

private:
    enum class Kind
    {
        Get,
        Post,
        Download,
    };

    // Logic thread: the client, made on first use.
    HttpClient& client();
    int startOperation(Kind kind, const std::string& url, const std::string& data, const std::string& path, int timeout, bool isJson);
    HttpResultPtr registerOperation(const std::string& url, int& operationId);
    void unregisterOperation(int operationId);
    HttpRequestPtr buildRequest(const std::string& url, const std::string& verb, int timeout);
    void copyHeaders(HttpHeaders& to) const;
    bool onProgress(Kind kind, const HttpResultPtr& result, ProgressState& state, int64_t current, int64_t total);
    void onComplete(Kind kind, const HttpResultPtr& result, const std::string& path, const HttpResponsePtr& response);
    void deliver(Kind kind, const HttpResultPtr& result, const std::string& path, std::string checksum);
    void onWebSocketMessage(const HttpResultPtr& result, const WebSocketMessage& message);
    // Any thread: runs the callback in an event on the logic thread unless terminate() came first.
    void postToScripts(EventCallback callback);
    std::shared_ptr<WebSocket> takeWebSocket(int operationId);

    std::atomic_bool m_running{ false };
    bool m_enableTimeOutOnReadWrite{ false };
    std::atomic<int32_t> m_nextOperationId{ 1 };
    std::string m_userAgent{ DEFAULT_USER_AGENT };
    std::unordered_map<std::string, std::string> m_customHeaders;
    std::unique_ptr<HttpClient> m_client;

    std::mutex m_mutex; // guards the three maps below
    std::unordered_map<int, HttpResultPtr> m_operations;
    std::unordered_map<int, std::shared_ptr<WebSocket>> m_websockets;
    std::unordered_map<std::string, HttpResultPtr> m_downloads;
};

extern Http g_http;
