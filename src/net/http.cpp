/*
 * Starts HTTP requests and WebSockets for scripts, hands back an id and reports progress and
 * results later through fields of the script table g_http. Each operation has a shared record:
 * startOperation() or ws() registers it, the callbacks given to the client fill it in, and the
 * final one unregisters it and posts the outcome. Scripts are called only from events queued by
 * postToScripts(). m_mutex guards the maps of operations, sockets and downloads, and requests and
 * sockets are cancelled, closed or written to outside it. init() has to come before the first
 * request, and terminate() ends what is still running.
 */
#include "net/http.h"

#include <algorithm>
#include <limits>
#include <vector>

#include "net/beast/websocket.h"
#include "resources/resourcemanager.h"
#include "runtime/crypt.h"
#include "runtime/eventdispatcher.h"
#include "runtime/logger.h"
#include "runtime/stdext_time.h"
#include "script/luainterface.h"

Http g_http;

namespace {

// Storing and looking up both go through here, so "/img/a.png" and "img/a.png" name the same
// download. Only one slash is taken off.
std::string_view withoutLeadingSlash(std::string_view path)
{
    if (path.starts_with('/'))
        path.remove_prefix(1);
    return path;
}

const char* operationName(bool isPost, bool isDownload) { return isPost ? "post" : isDownload ? "download" : "get"; }

} // namespace

void Http::init()
{
    if (m_running)
        return;
    // The client (its thread and TLS context) is made by the first request.
    m_running = true;
}

HttpClient& Http::client()
{
    if (!m_client) {
        const std::string workDir = g_resources.getWorkDir();
        m_client = std::make_unique<HttpClient>(workDir.empty() ? std::string() : workDir + "cacert.pem");
    }
    return *m_client;
}

void Http::terminate()
{
    if (!m_running)
        return;
    m_running = false;
    // The client stops first: no request starts, and the transfers and WebSockets ended below report
    // nothing. One that got past the check just before may still post its event, but the events run
    // here, on the logic thread, and call no script once the client is not running.
    if (m_client)
        m_client->stop();

    // The handles are copied out under the lock and used after it, because the completion paths
    // take m_mutex themselves: a cancel that ran one in place, or waited for one, would hang with
    // the lock held.
    std::vector<std::shared_ptr<WebSocket>> sockets;
    std::vector<HttpRequestPtr> requests;
    {
        std::lock_guard lock(m_mutex);
        for (auto& [id, socket] : m_websockets)
            sockets.push_back(socket);
        for (auto& [id, result] : m_operations) {
            result->canceled = true;
            if (result->request)
                requests.push_back(result->request);
        }
        m_websockets.clear();
        m_operations.clear();
        m_downloads.clear();
    }
    for (const auto& request : requests)
        request->requestCancel();
    for (const auto& socket : sockets)
        socket->close(WebSocket::NORMAL_CLOSURE_CODE, WebSocket::NORMAL_CLOSURE_MESSAGE);
    m_client.reset();
}

int Http::get(const std::string& url, int timeout) { return startOperation(Kind::Get, url, {}, {}, timeout, false); }

int Http::post(const std::string& url, const std::string& data, int timeout, bool isJson, bool /*checkContentLength*/)
{
    return startOperation(Kind::Post, url, data, {}, timeout, isJson);
}

int Http::download(const std::string& url, const std::string& path, int timeout)
{
    return startOperation(Kind::Download, url, {}, path, timeout, false);
}

int Http::startOperation(Kind kind, const std::string& url, const std::string& data, const std::string& path, int timeout, bool isJson)
{
    if (kind == Kind::Post && data.empty()) {
        g_logger.error("Invalid post request for {}, empty data, use get instead", url);
        return -1;
    }
    if (!m_running) {
        g_logger.error("Http::{} called while the client is not running ({})", operationName(kind == Kind::Post, kind == Kind::Download), url);
        return -1;
    }

    int operationId = 0;
    // Registered before the request is queued, since onComplete() may run before performRequest()
    // returns and has to find the entry to remove. The other way round, a finished operation would
    // stay in the map.
    const HttpResultPtr result = registerOperation(url, operationId);
    if (kind == Kind::Post)
        result->postData = data;

    const HttpRequestPtr request = buildRequest(url, kind == Kind::Post ? "POST" : "GET", timeout);
    if (kind == Kind::Post) {
        request->body = data;
        // buildRequest() has already copied the custom headers, so for a POST these three fixed
        // values override them. Erasing first also drops a custom spelling, as assigning to an
        // existing key would keep its old letter case.
        request->extraHeaders.erase("Accept");
        request->extraHeaders.erase("Connection");
        request->extraHeaders.erase("Content-Type");
        request->extraHeaders["Accept"] = "*/*";
        request->extraHeaders["Connection"] = "close";
        request->extraHeaders["Content-Type"] = isJson ? "application/json" : "application/x-www-form-urlencoded";
    }
    // cancel() and terminate() reach the transfer through this field, so it is set before the
    // request is queued.
    result->request = request;

    auto state = std::make_shared<ProgressState>();
    state->sampleTime = stdext::millis();
    // The record is held weakly here: the request lives in the record.
    request->onProgressCallback = [this, kind, weak = std::weak_ptr<HttpResult>(result), state](int64_t current, int64_t total) {
        const auto record = weak.lock();
        return record && onProgress(kind, record, *state, current, total);
    };
    const bool queued = client().performRequest(
        request, [this, kind, result, path](const HttpResponsePtr& response) { onComplete(kind, result, path, response); });

    if (!queued) {
        result->finished = true;
        result->error = "http_error::queue";
        unregisterOperation(operationId);
        deliver(kind, result, path, g_crypt.crc32(result->response, false));
    }
    return operationId;
}

HttpResultPtr Http::registerOperation(const std::string& url, int& operationId)
{
    // Requests and WebSockets draw from one counter, so an id stands for a single operation of
    // either kind and cancel() can search both maps with it.
    operationId = m_nextOperationId.fetch_add(1);
    auto result = std::make_shared<HttpResult>();
    result->url = url;
    result->operationId = operationId;
    std::lock_guard lock(m_mutex);
    m_operations[operationId] = result;
    return result;
}

void Http::unregisterOperation(int operationId)
{
    std::lock_guard lock(m_mutex);
    m_operations.erase(operationId);
}

HttpRequestPtr Http::buildRequest(const std::string& url, const std::string& verb, int timeout)
{
    // 0 asks for the default. The limit is applied to connecting in either case, but to the
    // transfer only with m_enableTimeOutOnReadWrite set; otherwise transferTimeout stays as
    // createRequest() left it.
    const int seconds = timeout == 0 ? DEFAULT_TIMEOUT : timeout;
    HttpRequestPtr request = client().createRequest(url, verb);
    request->connectTimeout = seconds;
    if (m_enableTimeOutOnReadWrite)
        request->transferTimeout = seconds;
    request->followRedirects = true;
    request->extraHeaders["User-Agent"] = m_userAgent;
    copyHeaders(request->extraHeaders);
    return request;
}

void Http::copyHeaders(HttpHeaders& to) const
{
    for (const auto& [name, value] : m_customHeaders) {
        // The custom name's own spelling replaces a header of any letter case.
        to.erase(name);
        to.emplace(name, value);
    }
}

// A total below 1 gives 0, as no share can be worked out. The fraction is cut, not rounded: 999 of
// 1000 bytes is 99.9 and shows as 99. A count above the total is held at 100.
int Http::computeProgress(int64_t current, int64_t total)
{
    if (total < 1)
        return 0;
    const double percent = static_cast<double>(current) / static_cast<double>(total) * 100.0;
    return static_cast<int>(std::clamp(percent, 0.0, 100.0));
}

// A lastEmitTime of 0 stands for no report yet and lets the first one through, and 100 percent
// passes at any time so that the end is not held back. A refused report leaves lastEmitTime alone;
// if it were updated, frequent calls would put off the next report for ever.
bool Http::shouldEmitProgress(int64_t& lastEmitTime, int progress, int64_t now)
{
    if (progress < 100 && lastEmitTime != 0 && now - lastEmitTime < PROGRESS_INTERVAL_MS)
        return false;
    lastEmitTime = now;
    return true;
}

// Measures the rate since the previous sample, not since the start: 500000 new bytes in 250 ms
// give 500000 * 1000 / 250 = 2000000 bytes per second. Within the same millisecond the old value
// is returned and the sample is kept, which avoids a division by zero and counts those bytes next
// time.
int32_t Http::sampleSpeed(ProgressState& state, int64_t current, int64_t now, int32_t previous)
{
    const int64_t elapsed = now - state.sampleTime;
    if (elapsed < 1)
        return previous;
    // Bodies stay below 2^53 bytes, so the product fits; loopback passes 2^31 bytes per second.
    const int64_t perSecond = (current - state.sampleBytes) * 1000 / elapsed;
    state.sampleTime = now;
    state.sampleBytes = current;
    // A plain cast would wrap: 3000000000 bytes per second would come out as -1294967296.
    return static_cast<int32_t>(std::clamp<int64_t>(perSecond, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

bool Http::onProgress(Kind kind, const HttpResultPtr& result, ProgressState& state, int64_t current, int64_t total)
{
    const int percent = computeProgress(current, total);
    if (result->finished || result->canceled)
        return false;
    if (kind == Kind::Download)
        result->speed = sampleSpeed(state, current, stdext::millis(), result->speed);
    result->progress = percent;
    if (!shouldEmitProgress(state.lastEmitTime, percent, stdext::millis()))
        return true;

    const int speed = result->speed;
    postToScripts([kind, result, percent, speed] {
        // The transfer may have ended since this event was posted. The report is then dropped, so
        // a script may not see 100 percent and must rely on the final event.
        if (result->finished || result->canceled)
            return;
        switch (kind) {
            case Kind::Get:
                g_lua.callGlobalField("g_http", "onGetProgress", result->operationId, result->url, percent);
                break;
            case Kind::Post:
                g_lua.callGlobalField("g_http", "onPostProgress", result->operationId, result->url, percent);
                break;
            case Kind::Download:
                g_lua.callGlobalField("g_http", "onDownloadProgress", result->operationId, result->url, percent, speed);
                break;
        }
    });
    return true;
}

void Http::onComplete(Kind kind, const HttpResultPtr& result, const std::string& path, const HttpResponsePtr& response)
{
    result->finished = true;
    if (response) {
        result->status = response->statusCode;
        result->response = std::move(response->body);
        result->size = static_cast<int32_t>(result->response.size());
        result->progress = 100;
    }
    result->error = describeHttpError(response, result->canceled);
    std::string checksum = kind == Kind::Download ? g_crypt.crc32(result->response, false) : std::string();
    // Removed before the script is told, so a cancel() from within its handler finds no operation
    // to cancel.
    unregisterOperation(result->operationId);
    deliver(kind, result, path, std::move(checksum));
}

void Http::postToScripts(EventCallback callback)
{
    g_dispatcher.addEvent([this, callback = std::move(callback)] {
        if (m_running)
            callback();
    });
}

// The record is complete and no longer written: the event reads its body in place.
void Http::deliver(Kind kind, const HttpResultPtr& result, const std::string& path, std::string checksum)
{
    postToScripts([this, kind, result, path, checksum = std::move(checksum)] {
        switch (kind) {
            case Kind::Get:
                g_lua.callGlobalField("g_http", "onGet", result->operationId, result->url, result->error, result->response);
                break;
            case Kind::Post:
                g_lua.callGlobalField("g_http", "onPost", result->operationId, result->url, result->error, result->response);
                break;
            case Kind::Download:
                // Stored before the script is called, so that its handler can already get the file
                // by its path. A failed download stores nothing and leaves an earlier one under
                // that path in place.
                if (result->error.empty())
                    storeDownload(path, result);
                g_lua.callGlobalField("g_http", "onDownload", result->operationId, result->url, result->error, path, checksum);
                break;
        }
    });
}

// An empty text means success, and deliver() relies on that to store a download. The order
// matters: a cancel hides both error codes and a 2xx status. Without an error code or a cancel,
// 204 gives the empty text and 404 gives "http_status::404", followed by the message if there is
// one.
std::string Http::describeHttpError(const HttpResponsePtr& response, bool canceled)
{
    if (!response)
        return "http_error::no_response";
    if (canceled || response->errorCode == HttpErrorCode::Cancelled)
        return "canceled";
    if (response->errorCode != HttpErrorCode::Ok)
        return response->errorMsg.empty() ? fmt::format("http_error_code::{}", static_cast<int>(response->errorCode)) : response->errorMsg;
    if (response->statusCode >= 200 && response->statusCode <= 299)
        return {};
    if (!response->errorMsg.empty())
        return fmt::format("http_status::{} {}", response->statusCode, response->errorMsg);
    return fmt::format("http_status::{}", response->statusCode);
}

// Marks and signals only; the map entries go when onComplete() runs or the socket reports Close or
// Error. The result is true for an unknown id too.
bool Http::cancel(int operationId)
{
    std::shared_ptr<WebSocket> socket;
    HttpRequestPtr request;
    {
        std::lock_guard lock(m_mutex);
        if (const auto it = m_websockets.find(operationId); it != m_websockets.end())
            socket = it->second;
        // An operation already canceled is skipped, so its request is signalled once. The record
        // of a WebSocket has no request, and closing the socket does the work.
        if (const auto it = m_operations.find(operationId); it != m_operations.end() && !it->second->canceled) {
            it->second->canceled = true;
            request = it->second->request;
        }
    }
    if (socket)
        socket->close(WebSocket::NORMAL_CLOSURE_CODE, WebSocket::NORMAL_CLOSURE_MESSAGE);
    if (request)
        request->requestCancel();
    return true;
}

HttpResultPtr Http::getFile(std::string_view path)
{
    const std::string name(withoutLeadingSlash(path));
    std::lock_guard lock(m_mutex);
    const auto it = m_downloads.find(name);
    return it != m_downloads.end() ? it->second : nullptr;
}

void Http::storeDownload(std::string_view path, const HttpResultPtr& result)
{
    std::string name(withoutLeadingSlash(path));
    std::lock_guard lock(m_mutex);
    // A later download to the same path replaces the record. The map keeps the whole body in
    // memory until then or until terminate() clears it.
    m_downloads[std::move(name)] = result;
}

// ---------------------------------------------------------------- WebSocket

int Http::ws(const std::string& url, int timeout)
{
    if (!m_running) {
        g_logger.error("Http::ws called while the client is not running ({})", url);
        return -1;
    }
    int operationId = 0;
    const HttpResultPtr result = registerOperation(url, operationId);

    auto socket = std::make_shared<WebSocket>(client());
    socket->setUrl(url);
    socket->setHandshakeTimeout(timeout == 0 ? DEFAULT_TIMEOUT : timeout);
    socket->setPingInterval(WEBSOCKET_PING_INTERVAL);
    HttpHeaders headers;
    headers["User-Agent"] = m_userAgent;
    copyHeaders(headers);
    socket->setExtraHeaders(std::move(headers));
    socket->setOnMessageCallback([this, result](const WebSocketMessage& message) { onWebSocketMessage(result, message); });
    {
        std::lock_guard lock(m_mutex);
        // Entered before start(), because a connect that fails at once reports on the client's
        // thread, and takeWebSocket() has to find the socket then. Added afterwards, a dead socket
        // would stay in the map.
        m_websockets[operationId] = socket;
    }
    socket->start();
    return operationId;
}

bool Http::wsSend(int operationId, const std::string& message)
{
    // The copy keeps the socket alive during the send if a Close report takes it out of the map
    // meanwhile.
    std::shared_ptr<WebSocket> socket;
    {
        std::lock_guard lock(m_mutex);
        if (const auto it = m_websockets.find(operationId); it != m_websockets.end())
            socket = it->second;
    }
    if (!socket)
        return false;
    socket->send(message, false);
    return true;
}

bool Http::wsClose(int operationId) { return cancel(operationId); }

// Clears the id from both maps under one lock and hands over the map's reference. Null comes back
// when terminate() has already emptied them.
std::shared_ptr<WebSocket> Http::takeWebSocket(int operationId)
{
    std::lock_guard lock(m_mutex);
    std::shared_ptr<WebSocket> socket;
    if (const auto it = m_websockets.find(operationId); it != m_websockets.end()) {
        socket = std::move(it->second);
        m_websockets.erase(it);
    }
    m_operations.erase(operationId);
    return socket;
}

void Http::onWebSocketMessage(const HttpResultPtr& result, const WebSocketMessage& message)
{
    const int id = result->operationId;
    switch (message.type) {
        case WebSocketMessageType::Message:
            postToScripts([id, payload = message.str] { g_lua.callGlobalField("g_http", "onWsMessage", id, payload); });
            break;
        case WebSocketMessageType::Open:
            result->connected = true;
            postToScripts([id] { g_lua.callGlobalField("g_http", "onWsOpen", id, "code::websocket_open"); });
            break;
        case WebSocketMessageType::Close:
            // The event holds the socket so that it is released on the logic thread.
            postToScripts([id, socket = takeWebSocket(id)] { g_lua.callGlobalField("g_http", "onWsClose", id, "close_code::normal"); });
            break;
        case WebSocketMessageType::Error: {
            result->error = message.errorReason;
            std::string text = fmt::format("close_code::error {}", message.errorReason);
            // The capture runs takeWebSocket() now, not when the event runs: the id is
            // unregistered at once, and a wsSend() made before the script hears of the error
            // returns false.
            postToScripts([id, text = std::move(text), socket = takeWebSocket(id)] {
                g_lua.callGlobalField("g_http", "onWsError", id, text);
            });
            break;
        }
    }
}
