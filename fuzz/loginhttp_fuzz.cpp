// The web login's reply. The first byte picks what the input is: odd, the whole reply a server
// sends (status line, headers, body), read by the login's HTTP client from a server on
// 127.0.0.1; even, the JSON body of a reply with the status of the second byte's choice. Either
// way the outcome is judged as the login does: a 200 reply's body read as the login data, any
// other outcome described for the failure callback; and the body is masked for the exchange log.
#include "fuzzsupport.h"
#include "net/loginhttp.h"
#include "rawpeer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::quietLogs();
    fuzz::Input input(data, size);
    const uint8_t mode = input.u8();
    const auto login = std::make_shared<LoginHttp>();
    LoginHttp::LoginResult result;
    LoginHttp::HttpResponse response;

    if (mode & 1) {
        auto& peer = fuzz::rawPeer();
        const std::string reply(input.rest());
        peer.reset([reply](size_t connection, const std::string&) { return connection == 0 ? reply : std::string(); });
        response = login->loginHttpJson("127.0.0.1", "/login", peer.port(), "player@example.org", "secret", (mode & 2) ? "123456" : "",
                                        LoginHttp::Limits{}, result);
        peer.waitIdle();
    } else {
        static constexpr int32_t STATUSES[] = { 200, 200, 200, 200, 400, 401, 403, 404, 500, 503, 302, 204 };
        response.received = true;
        response.status = STATUSES[input.u8() % std::size(STATUSES)];
        response.reason = response.status == 200 ? "OK" : (mode & 2) ? "" : "Error";
        response.body = std::string(input.rest());
        if (response.status != 200)
            result.lastError = "HTTP " + std::to_string(response.status);
    }

    if (!(response.received && response.status == 200 && login->parseJsonResponse(response.body, result)))
        LoginHttp::describeFailure(response, result);
    LoginHttp::sanitizeHttpBody(response.body, false);
    return 0;
}
