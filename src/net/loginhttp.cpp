/*
 * Logs in to an account server by posting JSON over HTTPS or HTTP and hands the outcome to the
 * scripts. httpLogin starts a pool task; runLogin sends the request through postLogin, parses the
 * reply and posts one event that calls either loginSuccess or loginFailed. A LoginResult carries
 * the texts from the task to that event, so the object's own result fields are not written on the
 * pool thread. Each exchange is registered with its owner while it runs, which lets cancel end it
 * from another thread. A canceled login reports nothing to the scripts.
 */
#include "net/loginhttp.h"

#include <algorithm>
#include <limits>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "net/loginexchange.h"
#include "resources/resourcemanager.h"
#include "runtime/eventdispatcher.h"
#include "runtime/jsonnesting.h"
#include "runtime/logger.h"
#include "runtime/stdext_string.h"
#include "runtime/threadpool.h"
#include "script/luainterface.h"

using json = nlohmann::json;

namespace {

constexpr std::string_view CONNECT_FAILED = "Failed to connect to login server.";
constexpr const char* USER_AGENT = "Mozilla/5.0";

// A reply's "errorCode": any JSON number, saturated to int (a cast of a number out of range would
// be undefined or wrap a large code to 0, which reads as no error). Other types throw type_error.
int errorCodeOf(const json& value)
{
    constexpr int low = std::numeric_limits<int>::min();
    constexpr int high = std::numeric_limits<int>::max();
    // Asked first because the library also counts an unsigned number as an integer, and reading a
    // huge one as int64_t would turn it negative. 4294967296 becomes 2147483647 here, where a
    // plain cast would give 0.
    if (value.is_number_unsigned())
        return static_cast<int>(std::min<uint64_t>(value.get<uint64_t>(), high));
    if (value.is_number_integer())
        return static_cast<int>(std::clamp<int64_t>(value.get<int64_t>(), low, high));
    if (value.is_number_float()) // never NaN: JSON has no way to write one
        return static_cast<int>(std::clamp(value.get<double>(), double(low), double(high)));
    return value.get<int>();
}

std::string lowerCopy(std::string_view text)
{
    std::string out(text);
    stdext::tolower(out);
    return out;
}

// Matches anywhere in the text and is case-sensitive, so callers pass lowered text and lower-case
// words.
bool containsAny(std::string_view text, std::initializer_list<std::string_view> words)
{
    for (const auto word : words)
        if (text.find(word) != std::string_view::npos)
            return true;
    return false;
}

// Members whose keys name a secret become "***", in requests and responses alike: the first and
// last bytes of a session key are part of the secret, and logs travel further than the client.
void sanitizeJson(json& value, bool isRequest)
{
    // Recurses once per nesting level. sanitizeHttpBody limits the nesting before it parses, which
    // bounds the stack used here.
    if (value.is_array()) {
        for (auto& element : value)
            sanitizeJson(element, isRequest);
        return;
    }
    if (!value.is_object())
        return;
    for (auto& [key, member] : value.items()) {
        const std::string lowered = lowerCopy(key);
        const bool secret = isRequest ? containsAny(lowered, { "password", "token", "session" })
                                      : containsAny(lowered, { "token", "session", "cookie" });
        // The whole member is replaced, whatever its type: a reply's "session" object becomes the
        // one string "***". A request's "authenticatorToken" is caught by the word "token".
        if (secret)
            member = "***";
        else
            sanitizeJson(member, isRequest);
    }
}

std::string buildLoginRequest(const std::string& email, const std::string& password, const std::string& token, bool https)
{
    json request;
    request["email"] = email;
    request["password"] = password;
    request["stayloggedin"] = true;
    request["type"] = "login";
    if (!token.empty()) {
        request["token"] = token;
        if (https)
            request["authenticatorToken"] = token;
    }
    // dump throws when a text is not valid UTF-8; runLogin catches that and reports a failed login
    // without anything having been sent.
    return request.dump();
}

bool isLoopbackHost(std::string_view host)
{
    const std::string lowered = lowerCopy(host);
    if (lowered == "localhost" || lowered == "::1" || lowered == "[::1]")
        return true;
    // 127.0.0.0/8, written as an address (a name that merely starts with "127." is not one).
    return lowered.starts_with("127.") && lowered.find_first_not_of("0123456789.") == std::string::npos;
}

// Tells the owner of an exchange when it starts (true) and ends (false).
using ExchangeTracker = std::function<void(LoginExchange*, bool)>;

// Keeps an exchange known to its owner while it runs.
class TrackedExchange
{
public:
    TrackedExchange(LoginExchange& exchange, const ExchangeTracker& track)
        : m_exchange(exchange)
        , m_track(track)
    {
        m_track(&m_exchange, true);
    }
    ~TrackedExchange() { m_track(&m_exchange, false); }
    TrackedExchange(const TrackedExchange&) = delete;
    TrackedExchange& operator=(const TrackedExchange&) = delete;

private:
    LoginExchange& m_exchange;
    // Kept by reference like the exchange, so both must outlive this object.
    const ExchangeTracker& m_track;
};

// Posts the body within the limits. The exchange log sees the reply's body as it was held.
template<class Client>
LoginHttp::HttpResponse postLogin(Client& client, bool https, const std::string& path, const std::string& body,
                                  const LoginHttp::Limits& limits, LoginHttp::LoginResult& result, const ExchangeTracker& track)
{
    const char* scheme = https ? "HTTPS" : "HTTP";
    LoginExchange exchange(limits.totalTimeout, limits.maxReplySize);
    // Declared after the exchange and therefore destroyed before it: the owner drops its pointer
    // while the exchange still exists.
    const TrackedExchange tracked(exchange, track);
    client.set_connection_timeout(std::chrono::duration_cast<std::chrono::microseconds>(limits.connectTimeout));
    // The exchange's deadline ends a read or write well before the library's own time-outs.
    client.set_read_timeout(std::chrono::duration_cast<std::chrono::microseconds>(2 * limits.totalTimeout));
    client.set_write_timeout(std::chrono::duration_cast<std::chrono::microseconds>(2 * limits.totalTimeout));
    // The exchange needs the socket before the connect starts, or a cancel or the deadline could
    // not interrupt a slow connect.
    client.set_socket_options([&exchange](int socket) { exchange.adoptSocket(socket); });

    httplib::Request request;
    request.method = "POST";
    request.path = path;
    request.headers = { { "User-Agent", USER_AGENT }, { "Content-Type", "application/json" } };
    request.body = body;
    // With a content receiver set, the library leaves storing the body to the receiver, which
    // appends it here. The callbacks hold references to these locals, which is sound because send
    // returns before they go.
    httplib::Response reply;
    bool tooLarge = false;
    // The body as the library hands it over, decoded: a small compressed reply cannot grow past the limit either.
    request.content_receiver = [&](const char* data, size_t size, uint64_t, uint64_t) {
        if (exchange.ended() != LoginExchange::End::None)
            return false;
        // Written as a subtraction so that no sum can overflow; it cannot wrap either, since the
        // held body never exceeds the limit. With a limit of 1000 and 900 bytes held, a piece of
        // 100 fits and one of 101 is refused.
        if (size > limits.maxReplySize - reply.body.size()) {
            tooLarge = true;
            return false;
        }
        reply.body.append(data, size);
        return true;
    };
    // Gives up on a reply whose announced length is already over the limit, instead of first
    // reading up to the limit. Returning false makes send fail, as it does in the receiver.
    request.progress = [&](uint64_t, uint64_t announced) {
        if (announced > limits.maxReplySize) {
            tooLarge = true;
            return false;
        }
        return exchange.ended() == LoginExchange::End::None;
    };

    LoginHttp::HttpResponse out;
    httplib::Error error = httplib::Error::Success;
    if (!client.send(request, reply, error)) {
        // Shutting the socket down looks like an ordinary connection error to the library, so the
        // exchange is asked for the real cause before the library's error is used.
        const auto end = exchange.ended();
        if (end == LoginExchange::End::Canceled) {
            // Makes runLogin return without posting an event, so neither script function is
            // called.
            result.abandoned = true;
            return out;
        }
        // The flag covers the decoded body and the announced length; the exchange's own end covers
        // the raw bytes received, headers included. Either one can trip without the other.
        if (tooLarge || end == LoginExchange::End::TooLarge) {
            result.lastError = fmt::format("The login server's reply is larger than {} bytes.", limits.maxReplySize);
            g_logger.warning("{} error: the reply is larger than {} bytes", scheme, limits.maxReplySize);
        } else if (end == LoginExchange::End::Expired) {
            // Converted to a floating-point count so that a limit of 1500 ms is logged as 1.5 s.
            const auto seconds = std::chrono::duration_cast<std::chrono::duration<double>>(limits.totalTimeout).count();
            result.lastError = fmt::format("Failed to connect to server ({}). Check the address and port.", scheme);
            g_logger.warning("{} error: no complete reply within {} s", scheme, seconds);
        } else {
            result.lastError = fmt::format("Failed to connect to server ({}). Check the address and port.", scheme);
            g_logger.warning("{} error: {}", scheme, httplib::to_string(error));
        }
        return out;
    }
    // Set for every status, errors included: it tells describeFailure that the status and the body
    // can be used.
    out.received = true;
    out.status = reply.status;
    out.reason = reply.reason;
    out.body = std::move(reply.body);
    if (out.status == 200) {
        g_logger.debug("{} status: HTTP {}", scheme, 200);
    } else {
        result.lastError = fmt::format("HTTP {}", out.status);
        if (!out.reason.empty())
            result.lastError += " - " + out.reason;
        g_logger.warning("{} request returned HTTP {} {}", scheme, out.status, out.reason);
    }
    return out;
}

} // namespace

LoginHttp::~LoginHttp() = default;

void LoginHttp::httpLogin(const std::string& host, const std::string& path, uint16_t port, const std::string& email,
                          const std::string& password, int32_t requestId, bool useHttp, const std::string& token)
{
    m_lastError.clear();
    // The task takes its own copies of the arguments and the limits, so a later change to either
    // does not reach a login already started.
    g_asyncDispatcher.detach_task(
        [self = static_self_cast<LoginHttp>(), host, path, port, email, password, requestId, useHttp, token, limits = m_limits] {
            self->runLogin(host, path, port, email, password, requestId, useHttp, token, limits);
        });
}

void LoginHttp::runLogin(const std::string& host, const std::string& path, uint16_t port, const std::string& email,
                         const std::string& password, int32_t requestId, bool useHttp, const std::string& token, const Limits& limits)
{
    // Catches a cancel that came while the task was still queued; no connection is made then.
    if (m_canceled)
        return;
    const auto self = static_self_cast<LoginHttp>();
    // Shared because the event reads it after this function has returned. Nothing writes to it
    // once the event is posted.
    auto result = std::make_shared<LoginResult>();
    HttpResponse response;
    try {
        response = useHttp ? loginHttpJson(host, path, port, email, password, token, limits, *result)
                           : loginHttpsJson(host, path, port, email, password, token, limits, *result);
    } catch (const std::exception& e) {
        // The log gets the actual reason, for example a password that is not valid UTF-8, while
        // lastError gets only the general text.
        g_logger.warning("Cannot build the login request: {}", e.what());
        result->lastError = CONNECT_FAILED;
    }
    if (result->abandoned)
        return;

    // The parse comes last because it also fills the result: the three JSON texts on success, or
    // lastError, which describeFailure then builds on.
    if (response.received && response.status == 200 && parseJsonResponse(response.body, *result)) {
        g_dispatcher.addEvent([self, requestId, result] {
            // Asked again because a cancel may arrive between the posting of the event and its
            // run.
            if (self->m_canceled)
                return;
            self->m_lastError = result->lastError;
            self->m_sessionJson = result->sessionJson;
            self->m_worldsJson = result->worldsJson;
            self->m_charactersJson = result->charactersJson;
            g_lua.callGlobalField("EnterGame", "loginSuccess", requestId, result->sessionJson, result->worldsJson, result->charactersJson);
        });
        return;
    }

    auto failure = describeFailure(response, *result);
    g_dispatcher.addEvent([self, requestId, result, message = std::move(failure.first), code = failure.second] {
        if (self->m_canceled)
            return;
        // Keeps the text found by the exchange or the parser. The scripts get the message from
        // describeFailure, which falls back to other texts when this one is empty.
        self->m_lastError = result->lastError;
        g_lua.callGlobalField("EnterGame", "loginFailed", requestId, message, code);
    });
}

LoginHttp::HttpResponse LoginHttp::loginHttpsJson(const std::string& host, const std::string& path, uint16_t port, const std::string& email,
                                                  const std::string& password, const std::string& token, const Limits& limits,
                                                  LoginResult& result)
{
    const std::string body = buildLoginRequest(email, password, token, true);
    httplib::SSLClient client(host, port);
    client.set_logger(&LoginHttp::Logger);
    // The authorities that the server's certificate is checked against come from a file in the
    // work directory, not from a path relative to wherever the process was started.
    client.set_ca_cert_path(g_resources.getWorkDir() + std::string(CA_FILE_NAME), "");
    // Covers the chain and the host name.
    client.enable_server_certificate_verification(true);
    return postLogin(client, true, path, body, limits, result,
                     [this](LoginExchange* exchange, bool started) { trackExchange(exchange, started); });
}

LoginHttp::HttpResponse LoginHttp::loginHttpJson(const std::string& host, const std::string& path, uint16_t port, const std::string& email,
                                                 const std::string& password, const std::string& token, const Limits& limits,
                                                 LoginResult& result)
{
    const std::string body = buildLoginRequest(email, password, token, false);
    // Plain HTTP within this machine (a local test server) is no risk worth a word.
    if (!isLoopbackHost(host))
        g_logger.warning("The login to {}:{} sends the password over plain HTTP", host, port);
    httplib::Client client(host, port);
    client.set_logger(&LoginHttp::Logger);
    return postLogin(client, false, path, body, limits, result,
                     [this](LoginExchange* exchange, bool started) { trackExchange(exchange, started); });
}

bool LoginHttp::parseJsonResponse(const std::string& body, LoginResult& result) const
{
    if (m_canceled)
        return false;
    // Tested on the raw text, before a tree exists, because writing the parts back with dump
    // recurses once per level.
    if (!jsonNestingWithin(body)) {
        g_logger.warning("The login reply nests deeper than {} levels", MAX_JSON_NESTING);
        result.lastError = fmt::format("The login server's reply nests deeper than {} levels.", MAX_JSON_NESTING);
        result.unreadable = true;
        return false;
    }
    json reply;
    try {
        reply = json::parse(body);
    } catch (const json::exception&) {
        g_logger.warning("Failed to parse json response");
        // The reply is not marked unreadable here. describeFailure tries the body again, fails the
        // same way and keeps this text with the HTTP status.
        result.lastError = INVALID_RESPONSE;
        return false;
    }
    try {
        if (!reply.is_object()) {
            result.lastError = "Missing session or playdata.";
            return false;
        }
        // An errorCode of 0 is no error and the reply is read on. Any other code ends the login
        // with the server's errorMessage, or with the token text when there is none; a message
        // that is not a string throws and lands in the handler below.
        if (reply.contains("errorCode")) {
            const int code = errorCodeOf(reply.at("errorCode"));
            if (code != 0) {
                result.lastError = reply.contains("errorMessage") ? reply.at("errorMessage").get<std::string>() : "Authenticator token required.";
                g_logger.debug("Error code: {}, message: {}", code, result.lastError);
                return false;
            }
        }
        // at() would throw on a missing key and end in the general invalid-response text; asking
        // first gives a message that names what is missing.
        if (!reply.contains("session") || !reply.contains("playdata")) {
            result.lastError = "Missing session or playdata.";
            return false;
        }
        const json& playdata = reply.at("playdata");
        if (!playdata.is_object() || !playdata.contains("characters") || !playdata.contains("worlds")) {
            result.lastError = "Missing characters or worlds.";
            return false;
        }
        // The parts are passed on as JSON text. If a later dump throws, the fields already filled
        // do no harm, since the failure path reads only lastError and the unreadable mark.
        result.sessionJson = reply.at("session").dump();
        result.charactersJson = playdata.at("characters").dump();
        result.worldsJson = playdata.at("worlds").dump();
        return true;
    } catch (const json::exception&) {
        // A key of the wrong type, or text that cannot be written back as JSON.
        result.lastError = INVALID_RESPONSE;
        result.unreadable = true;
        return false;
    }
}

// Returns the message and the code for loginFailed. The code is -1 without a reply, otherwise the
// body's errorCode if it can be read, otherwise the HTTP status. An HTTP 500 whose body holds
// errorCode 3 gives a message starting with "HTTP 500" and the code 3.
std::pair<std::string, int> LoginHttp::describeFailure(const HttpResponse& response, const LoginResult& result)
{
    const std::string& lastError = result.lastError;
    if (result.unreadable)
        return { lastError, response.status };
    if (!response.received)
        return { lastError.empty() ? std::string(CONNECT_FAILED) : lastError, -1 };
    std::string message = lastError;
    int code = response.status;
    try {
        // Thrown only to reach the handler below, so that a body nested too deep is treated like
        // one that is not JSON.
        if (!jsonNestingWithin(response.body))
            throw std::length_error("nested too deep");
        const json body = json::parse(response.body);
        // value() throws when the body is not an object or errorMessage is not a string, and
        // errorCode is then not looked at.
        if (message.empty())
            message = body.value("errorMessage", std::string());
        if (body.is_object() && body.contains("errorCode"))
            code = errorCodeOf(body.at("errorCode"));
    } catch (const std::exception&) {
        // Not JSON, or the two keys are not of their types: keep what the exchange found.
    }
    if (message.empty()) {
        if (code == 200)
            message = INVALID_RESPONSE;
        else
            message = fmt::format("HTTP {} - {}", code, response.reason.empty() ? "Unknown status" : response.reason);
    }
    return { message, code };
}

void LoginHttp::Logger(const httplib::Request& request, const httplib::Response& response)
{
    // Tested first so that no body is parsed and masked for lines that would not be written.
    if (!g_logger.isEnabled(Fw::LogDebug))
        return;
    g_logger.debug("======= HTTP LOG =======");
    g_logger.debug("-- REQUEST --");
    g_logger.debug(request.method);
    g_logger.debug(request.path);
    g_logger.debug(sanitizeHttpBody(request.body, true));
    for (const auto& [name, value] : request.headers)
        g_logger.debug("{}\t{}", name, sanitizeHeaderValue(name, value));
    g_logger.debug("-- RESPONSE --");
    g_logger.debug(response.version);
    g_logger.debug("{}", response.status);
    g_logger.debug(response.reason);
    g_logger.debug(sanitizeHttpBody(response.body, false));
    g_logger.debug(response.location);
    for (const auto& [name, value] : response.headers)
        g_logger.debug("{}\t{}", name, sanitizeHeaderValue(name, value));
    g_logger.debug("=========");
}

std::string LoginHttp::sanitizeHttpBody(const std::string& body, bool isRequest)
{
    if (body.empty())
        return {};
    if (!jsonNestingWithin(body))
        return fmt::format("[nested deeper than {} levels] {} bytes", MAX_JSON_NESTING, body.size());
    try {
        json value = json::parse(body);
        sanitizeJson(value, isRequest);
        // Written on one line. The replace handler substitutes invalid text instead of throwing,
        // as the default would.
        return value.dump(-1, ' ', false, json::error_handler_t::replace);
    } catch (const json::exception&) {
        // Raw text may carry anything; only its size is logged.
        return fmt::format("[unparsed-body] {} bytes", body.size());
    }
}

std::string LoginHttp::sanitizeHeaderValue(std::string_view name, std::string_view value)
{
    // Matched as parts of the lowered name: "Authorization" is hidden by "auth" and "Set-Cookie"
    // by "cookie", while "Content-Type" is logged as it is.
    const std::string lowered = lowerCopy(name);
    if (containsAny(lowered, { "token", "auth", "key", "secret", "session", "cookie" }))
        return "***";
    return std::string(value);
}

// Runs on the calling thread and blocks it until the request is over. The outcome goes to the log
// alone: no result field changes and no script function is called.
void LoginHttp::startHttpLogin(const std::string& host, const std::string& path, uint16_t port, const std::string& email,
                               const std::string& password)
{
    json request;
    request["email"] = email;
    request["password"] = password;
    request["stayloggedin"] = true;
    request["type"] = "login";
    std::string body;
    try {
        body = request.dump(1);
    } catch (const json::exception& e) {
        g_logger.warning("Cannot build the login request: {}", e.what());
        return;
    }
    httplib::SSLClient client(host, port);
    client.set_logger(&LoginHttp::Logger);
    const auto reply = client.Post(path, httplib::Headers{ { "User-Agent", USER_AGENT } }, body, "application/json");
    // A failed request yields an empty result, which must be ruled out before the status is read.
    if (!reply)
        g_logger.warning("HTTP error: {}", httplib::to_string(reply.error()));
    else if (reply->status == 200)
        g_logger.debug(sanitizeHttpBody(reply->body, false));
}

// Applies to the exchanges of every LoginHttp object. They end as canceled, so their logins finish
// without an event.
void LoginHttp::abandonAll() { LoginExchange::cancelAll(); }

void LoginHttp::cancel()
{
    // Set before the lock is taken. An exchange registered earlier is found in the list below, and
    // one registered later sees the flag in trackExchange, so none slips between the two.
    m_canceled = true;
    std::lock_guard lock(m_exchangesMutex);
    // Holding the lock keeps these pointers valid: an exchange has to unregister under the same
    // lock before it is destroyed.
    for (LoginExchange* exchange : m_exchanges)
        exchange->cancel();
}

void LoginHttp::trackExchange(LoginExchange* exchange, bool started)
{
    std::lock_guard lock(m_exchangesMutex);
    if (!started) {
        std::erase(m_exchanges, exchange);
        return;
    }
    m_exchanges.push_back(exchange);
    if (m_canceled)
        exchange->cancel();
}
