#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "script/luaobject.h"

namespace httplib {
struct Request;
struct Response;
} // namespace httplib

class LoginExchange;
class LoginHttp;
using LoginHttpPtr = std::shared_ptr<LoginHttp>;

// The account login of the web login service: posts the credentials as JSON over HTTPS (or
// plain HTTP for old servers) on a pool thread and answers the scripts with
// EnterGame.loginSuccess or EnterGame.loginFailed on the logic thread, once per login.
class LoginHttp : public LuaObject
{
public:
    // The outcome of one exchange.
    struct HttpResponse
    {
        bool received{ false };
        int32_t status{ -1 };
        std::string reason;
        std::string body;
    };

    // What one login found; copied into the object on the logic thread when it is delivered.
    struct LoginResult
    {
        std::string lastError;
        std::string sessionJson;
        std::string charactersJson;
        std::string worldsJson;
        bool unreadable{ false }; // JSON, but not of the reply's types or not writable back as JSON
        bool abandoned{ false };  // the program is shutting down: nothing is reported
    };

    // Bounds of one exchange, so that a login server can neither hold the login (nor the
    // program's shutdown, which waits on the pool) nor fill memory. The connect time-out covers
    // resolving and connecting; the total time-out the whole exchange, so that a server that
    // stalls or drips its reply is given up; the whole reply (status line, headers and body, as
    // received) is held up to `maxReplySize`.
    struct Limits
    {
        std::chrono::milliseconds connectTimeout{ std::chrono::seconds(10) };
        std::chrono::milliseconds totalTimeout{ std::chrono::seconds(30) };
        size_t maxReplySize{ size_t{ 4 } << 20 };
    };

    static constexpr std::string_view CA_FILE_NAME = "cacert.pem";
    static constexpr std::string_view INVALID_RESPONSE = "Invalid response received from server (expected JSON).";

    ~LoginHttp() override;

    void httpLogin(const std::string& host, const std::string& path, uint16_t port, const std::string& email, const std::string& password,
                   int32_t requestId, bool useHttp, const std::string& token);

    // One exchange each; they throw nlohmann's error when the request cannot be written as JSON.
    HttpResponse loginHttpsJson(const std::string& host, const std::string& path, uint16_t port, const std::string& email,
                                const std::string& password, const std::string& token, const Limits& limits, LoginResult& result);
    HttpResponse loginHttpJson(const std::string& host, const std::string& path, uint16_t port, const std::string& email,
                               const std::string& password, const std::string& token, const Limits& limits, LoginResult& result);
    // Whether the reply is a success; fills the result's JSON texts, or its lastError. Never throws.
    bool parseJsonResponse(const std::string& body, LoginResult& result) const;
    // The message and code of a failed login, from the exchange and the reply's own fields.
    static std::pair<std::string, int> describeFailure(const HttpResponse& response, const LoginResult& result);

    // The exchange log, written only when debug lines are emitted.
    static void Logger(const httplib::Request& request, const httplib::Response& response);
    static std::string sanitizeHttpBody(const std::string& body, bool isRequest);
    static std::string sanitizeHeaderValue(std::string_view name, std::string_view value);

    // Gives up every login of this object: nothing is reported, and an exchange in flight closes its connection at once.
    void cancel();
    void setLimits(const Limits& limits) { m_limits = limits; }
    // Ends every exchange in flight at once, reporting nothing: for shutdown.
    static void abandonAll();
    std::string getCharacterList() const { return m_charactersJson; }
    std::string getWorldList() const { return m_worldsJson; }
    std::string getSession() const { return m_sessionJson; }

    // A synchronous probe over HTTPS with the library's default trust; logs what it gets.
    void startHttpLogin(const std::string& host, const std::string& path, uint16_t port, const std::string& email,
                        const std::string& password);

private:
    // Adds an exchange that starts (ending it at once when the logins were given up), or removes one that ended.
    void trackExchange(LoginExchange* exchange, bool started);
    void runLogin(const std::string& host, const std::string& path, uint16_t port, const std::string& email, const std::string& password,
                  int32_t requestId, bool useHttp, const std::string& token, const Limits& limits);

    std::string m_charactersJson;
    std::string m_worldsJson;
    std::string m_sessionJson;
    std::string m_lastError;
    std::atomic_bool m_canceled{ false };
    // The exchanges in flight on pool threads, which cancel() ends.
    std::mutex m_exchangesMutex;
    std::vector<LoginExchange*> m_exchanges;
    Limits m_limits; // logic thread; each login takes a copy
};
