/*
 * Runs LoginHttp against local HTTP, HTTPS and stalling peers, checking both what the peer
 * received and what the script is told. A login starts with httpLogin, which returns while the
 * exchange is still running; the recorder then polls g_dispatcher until the resulting EnterGame
 * callback is recorded as a line. The fixture's login() wraps that round trip, while tests that
 * need the raw line, a cancel or two logins at once call httpLogin themselves. Recorded lines pile
 * up within a test, so they are cleared before the next login is judged. HTTPS trust comes from
 * the shared work directory's cacert.pem, which one test moves away and puts back.
 */
#include <algorithm>
#include <cstdlib>
#include <mutex>

#include "http/httptest.h"
#include "net/loginhttp.h"
#include "runtime/logger.h"

using httptest::Certificates;
using httptest::LoginReply;
using httptest::HttpTestServer;
using httptest::WorkDirEnvironment;

namespace {

// A successful reply with no errorCode. Its keys are not in order (name before id, sessionkey
// before lastlogintime), so the expected callback text also shows that the parts are written out
// again with sorted keys.
constexpr const char* FULL_REPLY =
    R"({"session":{"sessionkey":"k","lastlogintime":0},"playdata":{"worlds":[{"name":"W","id":1}],"characters":["A","B"]}})";

// Each test gets its own fixture, hence a fresh recorder with a new Lua state and no lines from
// the test before.
class LoginHttpTest : public ::testing::Test
{
protected:
    // The callback line of a login, "loginSuccess|..." or "loginFailed|...".
    std::string login(const HttpTestServer& server, bool useHttp, const std::string& token = "t", const std::string& password = "p")
    {
        // A new id per login makes a line left over from an earlier login fail the id check below
        // instead of passing as this one's result.
        const int requestId = ++m_requestId;
        // The temporary shared_ptr is dropped when this statement ends, so the callback has to
        // arrive without the caller keeping the object alive.
        std::make_shared<LoginHttp>()->httpLogin("127.0.0.1", "/login", static_cast<uint16_t>(server.port()), "e", password, requestId, useHttp, token);
        // The prefix matches both loginSuccess and loginFailed, so a failure ends the wait as soon
        // as a success does; the 20 s are spent only when neither arrives.
        const auto line = recorder.waitFor("login", std::chrono::seconds(20));
        if (!line)
            return "<no result>";
        const std::string out = *line;
        EXPECT_TRUE(out.find(fmt::format("|{}|", requestId)) != std::string::npos) << out;
        // Polls a little longer so that a second callback for the same login would be recorded and
        // fail the count.
        recorder.pump(std::chrono::milliseconds(5));
        EXPECT_EQ(recorder.count("login"), 1u) << "one callback per login";
        // Cuts out the request id so that expectations need not know it: "loginFailed|3|Wrong
        // password.|3" becomes "loginFailed|Wrong password.|3".
        return out.substr(0, out.find('|')) + out.substr(out.find('|', out.find('|') + 1));
    }

    httptest::CallbackRecorder recorder;
    int m_requestId{ 0 };
};

} // namespace

// Uses no fixture, as both sanitizers are static and need neither a server nor the Lua state.
TEST(LoginHttpLog, MasksSecretsInBodiesAndHeaders)
{
    struct BodyCase
    {
        const char* body;
        bool isRequest;
        const char* expected;
    };
    // Key names match whatever their case and at any depth, and a masked number becomes the string
    // "***". A password is masked in a request but kept in a reply. Text that is not JSON is
    // replaced by its size, since secrets inside it cannot be located.
    const BodyCase bodies[] = {
        { "", true, "" },
        { R"({"email":"e","Password":"p","authToken":"t","list":[{"sessionId":5}]})", true,
          R"({"Password":"***","authToken":"***","email":"e","list":[{"sessionId":"***"}]})" },
        { R"({"sessionKey":"0123456789abcdefghij","token":42,"Set-Cookie":"c","password":"kept"})", false,
          R"({"Set-Cookie":"***","password":"kept","sessionKey":"***","token":"***"})" },
        { "plain text with password=hunter2", true, "[unparsed-body] 32 bytes" },
    };
    for (const auto& c : bodies)
        EXPECT_EQ(LoginHttp::sanitizeHttpBody(c.body, c.isRequest), c.expected) << c.body;
    // The size in the expected text adds up as 10 characters before the brackets, 200000 brackets
    // and the closing brace: 200011. The body is refused for its depth without being echoed.
    const std::string deep = R"({"worlds":)" + std::string(100000, '[') + std::string(100000, ']') + "}";
    EXPECT_EQ(LoginHttp::sanitizeHttpBody(deep, false), "[nested deeper than 512 levels] 200011 bytes");

    // The value is the same harmless text in each row, which shows that the header's name alone
    // decides whether it is masked.
    const std::pair<const char*, const char*> headers[] = {
        { "Authorization", "***" }, { "X-Api-Token", "***" }, { "Set-Cookie", "***" }, { "X-Session-Id", "***" },
        { "Api-Key", "***" },       { "Client-Secret", "***" }, { "Content-Type", "application/json" }, { "User-Agent", "application/json" },
    };
    for (const auto& [name, expected] : headers)
        EXPECT_EQ(LoginHttp::sanitizeHeaderValue(name, "application/json"), expected) << name;
}

TEST_F(LoginHttpTest, TheServerReceivesTheCredentialsAsSortedJson)
{
    HttpTestServer secure(Certificates::get().stem("good"));
    HttpTestServer plain;
    secure.setLoginReply({ 200, FULL_REPLY });
    plain.setLoginReply({ 200, FULL_REPLY });

    // The three logins cover the token's variants: over HTTPS it is sent as both
    // authenticatorToken and token, over HTTP as token only, and an empty token leaves both keys
    // out.
    login(secure, false);
    recorder.clear();
    login(plain, true);
    recorder.clear();
    login(plain, true, "");
    // These sizes are asserted, not just expected, because the indexing below would run past the
    // end if a login had not arrived.
    ASSERT_EQ(secure.loginBodies().size(), 1u);
    ASSERT_EQ(plain.loginBodies().size(), 2u);
    EXPECT_EQ(secure.loginBodies()[0],
              R"({"authenticatorToken":"t","email":"e","password":"p","stayloggedin":true,"token":"t","type":"login"})");
    EXPECT_EQ(plain.loginBodies()[0], R"({"email":"e","password":"p","stayloggedin":true,"token":"t","type":"login"})");
    EXPECT_EQ(plain.loginBodies()[1], R"({"email":"e","password":"p","stayloggedin":true,"type":"login"})");
    for (const HttpTestServer* server : { &secure, &plain }) {
        for (const auto& agent : server->loginHeader("user-agent"))
            EXPECT_EQ(agent, "Mozilla/5.0");
        for (const auto& type : server->loginHeader("content-type"))
            EXPECT_EQ(type, "application/json");
    }

    // The synchronous probe posts the same headers, its body indented, over HTTPS with the
    // TLS defaults, which take the trusted authorities from SSL_CERT_FILE.
    const char* previous = std::getenv("SSL_CERT_FILE");
    // Copied before setenv, which may invalidate the pointer getenv returned; afterwards that
    // pointer serves only to tell whether the variable was set at all.
    const std::string previousValue = previous ? previous : "";
    setenv("SSL_CERT_FILE", Certificates::get().caFile().c_str(), 1);
    // Nothing is polled after this call: it returns once the exchange is over, so the body can be
    // checked right away.
    std::make_shared<LoginHttp>()->startHttpLogin("127.0.0.1", "/login", static_cast<uint16_t>(secure.port()), "e", "p");
    if (previous)
        setenv("SSL_CERT_FILE", previousValue.c_str(), 1);
    else
        unsetenv("SSL_CERT_FILE");
    // The secure server already holds the body of the first login, so the probe's body and headers
    // are at index 1.
    ASSERT_EQ(secure.loginBodies().size(), 2u);
    EXPECT_EQ(secure.loginBodies()[1], "{\n \"email\": \"e\",\n \"password\": \"p\",\n \"stayloggedin\": true,\n \"type\": \"login\"\n}");
    EXPECT_EQ(secure.loginHeader("User-Agent")[1], "Mozilla/5.0");
    EXPECT_EQ(secure.loginHeader("Content-Type")[1], "application/json");
}

TEST_F(LoginHttpTest, EveryReplyEndsInOneCallback)
{
    HttpTestServer server;
    struct Case
    {
        LoginReply reply;
        const char* expected;
    };
    // Expected lines have the request id removed by login(). The last field of a failure is the
    // reply's errorCode if it has a usable one, otherwise the HTTP status: a 401 with errorCode 9
    // reports 9 but keeps the HTTP 401 text, and a 200 without playdata reports 200. The code
    // 4294967296 is 2^32, which would wrap to 0 and let its otherwise complete reply pass as a
    // success; it is clamped to 2147483647 instead.
    const Case cases[] = {
        { { 200, FULL_REPLY },
          R"(loginSuccess|{"lastlogintime":0,"sessionkey":"k"}|[{"id":1,"name":"W"}]|["A","B"])" },
        { { 200, R"({"errorCode":0,"session":"s","playdata":{"worlds":1,"characters":"c"}})" }, R"(loginSuccess|"s"|1|"c")" },
        { { 200, R"({"errorCode":6})" }, "loginFailed|Authenticator token required.|6" },
        { { 200, R"({"errorCode":3,"errorMessage":"Wrong password."})" }, "loginFailed|Wrong password.|3" },
        { { 401, "denied" }, "loginFailed|HTTP 401 - Unauthorized|401" },
        { { 401, R"({"errorCode":9,"errorMessage":"unused"})" }, "loginFailed|HTTP 401 - Unauthorized|9" },
        { { 200, "plain text" }, "loginFailed|Invalid response received from server (expected JSON).|200" },
        { { 200, R"([1,2])" }, "loginFailed|Missing session or playdata.|200" },
        { { 200, R"({"errorCode":0,"session":{}})" }, "loginFailed|Missing session or playdata.|0" },
        { { 200, R"({"session":{},"playdata":{"worlds":[]}})" }, "loginFailed|Missing characters or worlds.|200" },
        // An empty failure text falls back on the code: 200 reads as an invalid reply, any other
        // as that code with the reply's reason phrase.
        { { 200, R"({"errorCode":200,"errorMessage":""})" }, "loginFailed|Invalid response received from server (expected JSON).|200" },
        { { 200, R"({"errorCode":7,"errorMessage":""})" }, "loginFailed|HTTP 7 - OK|7" },
        // Codes out of int's range are errors all the same, not 0 after a wrap.
        { { 200, R"({"errorCode":4294967296,"errorMessage":"Banned.","session":"s","playdata":{"worlds":1,"characters":"c"}})" },
          "loginFailed|Banned.|2147483647" },
        { { 200, R"({"errorCode":-6e51})" }, "loginFailed|Authenticator token required.|-2147483648" },
        // Readable as JSON but not as a login reply.
        { { 200, R"({"errorCode":"six"})" }, "loginFailed|Invalid response received from server (expected JSON).|200" },
        { { 200, R"({"errorCode":6,"errorMessage":{"text":"x"}})" }, "loginFailed|Invalid response received from server (expected JSON).|200" },
    };
    for (const auto& c : cases) {
        server.setLoginReply(c.reply);
        EXPECT_EQ(login(server, true), c.expected) << c.reply.body;
        // Without this the next login() would find this reply's line first and count two.
        recorder.clear();
    }

    // Nesting: 512 levels in all are read, deeper replies are refused before anything walks them.
    const auto nested = [](int levels) { return std::string(levels, '[') + std::string(levels, ']'); };
    // The reply object itself is one level, so 511 brackets make exactly the 512 allowed and 512
    // brackets make 513.
    const std::pair<int, std::string> deep[] = {
        { 511, "loginSuccess|" + nested(511) + "|[]|[]" },
        { 512, "loginFailed|The login server's reply nests deeper than 512 levels.|200" },
        { 100000, "loginFailed|The login server's reply nests deeper than 512 levels.|200" },
    };
    for (const auto& [levels, expected] : deep) {
        server.setLoginReply({ 200, R"({"session":)" + nested(levels) + R"(,"playdata":{"worlds":[],"characters":[]}})" });
        EXPECT_EQ(login(server, true), expected) << levels;
        recorder.clear();
    }
}

TEST_F(LoginHttpTest, FailuresBeforeAReplyReportMinusOne)
{
    // This certificate is signed by the trusted CA but names other.example, so only the host name
    // check can reject it.
    HttpTestServer wrongName(Certificates::get().stem("wrongname"));
    HttpTestServer good(Certificates::get().stem("good"));
    good.setLoginReply({ 200, FULL_REPLY });
    const std::string failed = "loginFailed|Failed to connect to server (HTTPS). Check the address and port.|-1";

    EXPECT_EQ(login(wrongName, false), failed);
    recorder.clear();
    // The handshake failed before the request was sent, so the credentials never reached the
    // server.
    EXPECT_EQ(wrongName.loginBodies().size(), 0u);

    // Without the work directory's CA file nothing is trusted.
    const auto aside = WorkDirEnvironment::caFile().string() + ".aside";
    // The server and its certificate stay good here; only the trust file is gone. It is put back
    // before the result is checked, because later tests in this process use the same directory.
    std::filesystem::rename(WorkDirEnvironment::caFile(), aside);
    const std::string withoutCa = login(good, false);
    std::filesystem::rename(aside, WorkDirEnvironment::caFile());
    EXPECT_EQ(withoutCa, failed);
    recorder.clear();

    // These bytes are not valid UTF-8 and cannot go into a JSON body, so the login fails before
    // sending anything and has its own text, without scheme or address hint.
    EXPECT_EQ(login(good, true, "t", "\xff\xfe"), "loginFailed|Failed to connect to login server.|-1");
    EXPECT_TRUE(good.loginBodies().empty());
}

// A port where nothing listens: the player reads that no connection was made, over either scheme.
TEST_F(LoginHttpTest, ARefusedConnectionSaysSo)
{
    // The server picks a port and gives it up at the end of the block, leaving a number at which
    // connections are refused.
    int port = 0;
    {
        HttpTestServer gone;
        port = gone.port();
    }
    for (const bool useHttp : { true, false }) {
        const int requestId = ++m_requestId;
        std::make_shared<LoginHttp>()->httpLogin("127.0.0.1", "/login", static_cast<uint16_t>(port), "e", "p", requestId, useHttp, "");
        const auto line = recorder.waitFor("login", std::chrono::seconds(20));
        ASSERT_TRUE(line);
        // The whole line is compared, id included, since the text differs by scheme.
        EXPECT_EQ(*line, fmt::format("loginFailed|{}|Failed to connect to server ({}). Check the address and port.|-1", requestId,
                                     useHttp ? "HTTP" : "HTTPS"));
        recorder.clear();
    }
}

// The password crosses plain HTTP unwarned only within this machine.
TEST_F(LoginHttpTest, PlainHttpIsWarnedAboutUnlessTheServerIsThisMachine)
{
    HttpTestServer plain;
    plain.setLoginReply({ 200, FULL_REPLY });
    // The log callback and the checks below share the list, and messages may come from another
    // thread than the test's.
    std::mutex mutex;
    std::vector<std::string> warnings;
    g_logger.setOnLog([&](Fw::LogLevel level, std::string_view message, int64_t) {
        std::lock_guard lock(mutex);
        if (level >= Fw::LogWarning)
            warnings.emplace_back(message);
    });
    // 0.0.0.0 reaches this machine too, but names no loopback address.
    const std::pair<const char*, bool> hosts[] = { { "127.0.0.1", false }, { "localhost", false }, { "0.0.0.0", true } };
    for (const auto& [host, warned] : hosts) {
        std::make_shared<LoginHttp>()->httpLogin(host, "/login", static_cast<uint16_t>(plain.port()), "e", "p", ++m_requestId, true, "");
        ASSERT_TRUE(recorder.waitFor("loginSuccess", std::chrono::seconds(20))) << host;
        recorder.pump(std::chrono::milliseconds(50));
        // Locked only after the polling is done: a message logged on this thread while the lock
        // was held would try to take the same mutex again.
        std::lock_guard lock(mutex);
        // Other warnings may be logged as well, so only those that mention plain HTTP count.
        const bool logged = std::any_of(warnings.begin(), warnings.end(), [](const std::string& line) { return line.find("plain HTTP") != std::string::npos; });
        EXPECT_EQ(logged, warned) << host;
        warnings.clear();
        recorder.clear();
    }
    g_logger.setOnLog(nullptr);
}

// A login given up while the server is silent closes its connection at once and reports nothing.
TEST_F(LoginHttpTest, CancelClosesTheConnectionAtOnce)
{
    using namespace std::chrono_literals;
    testsupport::Subprocess peer(VANTOREL_PYTHON, { VANTOREL_SOURCE_DIR "/tests/net/stalling_peer.py" }, std::filesystem::current_path());
    ASSERT_TRUE(peer.waitForOutput("\n")) << peer.output();
    // The peer's first line has five characters before the port number. Waiting for the newline
    // first ensures that all the digits have arrived, and stoi stops after them.
    const auto port = static_cast<uint16_t>(std::stoi(peer.output().substr(5)));

    const auto object = std::make_shared<LoginHttp>();
    object->httpLogin("127.0.0.1", "/silent", port, "e", "p", ++m_requestId, true, "");
    // Cancels only once the peer has seen the request's connection, so that an exchange in
    // progress is cut off and not one that has yet to start.
    ASSERT_TRUE(peer.waitForOutput("connection silent", 10s)) << peer.output();
    const auto canceled = std::chrono::steady_clock::now();
    object->cancel();
    ASSERT_TRUE(peer.waitForOutput("closed silent", 10s)) << peer.output();
    // Well within the exchange's 30 s.
    EXPECT_LT(std::chrono::steady_clock::now() - canceled, 5s);
    // Leaves time for a late callback to show up before the count is taken.
    recorder.pump(200ms);
    EXPECT_EQ(recorder.count("login"), 0u);
}

// The results may arrive in either order, so each is awaited by its own id.
TEST_F(LoginHttpTest, ConcurrentLoginsOnOneObjectDeliverTheirOwnResults)
{
    HttpTestServer first;
    HttpTestServer second;
    first.setLoginReply({ 200, R"({"session":1,"playdata":{"worlds":1,"characters":1}})" });
    // With an empty body there is no errorCode or message to report, so the text is built from the
    // status and its reason phrase.
    second.setLoginReply({ 500, "" });
    const auto object = std::make_shared<LoginHttp>();
    object->httpLogin("127.0.0.1", "/login", static_cast<uint16_t>(first.port()), "e", "p", 1, true, "");
    object->httpLogin("127.0.0.1", "/login", static_cast<uint16_t>(second.port()), "e", "p", 2, true, "");
    ASSERT_TRUE(recorder.waitFor("loginSuccess|1|"));
    ASSERT_TRUE(recorder.waitFor("loginFailed|2|"));
    EXPECT_EQ(*recorder.waitFor("loginSuccess|1|"), "loginSuccess|1|1|1|1");
    EXPECT_EQ(*recorder.waitFor("loginFailed|2|"), "loginFailed|2|HTTP 500 - Internal Server Error|500");
    // The failed login leaves the successful one's session in place, whichever of the two finishes
    // last.
    EXPECT_EQ(object->getSession(), "1");
}

TEST_F(LoginHttpTest, AStalledExchangeEndsAtItsTimeOut)
{
    using namespace std::chrono_literals;
    testsupport::Subprocess peer(VANTOREL_PYTHON, { VANTOREL_SOURCE_DIR "/tests/net/stalling_peer.py" }, std::filesystem::current_path());
    ASSERT_TRUE(peer.waitForOutput("\n")) << peer.output();
    const auto port = static_cast<uint16_t>(std::stoi(peer.output().substr(5)));

    struct Case
    {
        const char* path;
        bool useHttp;
        LoginHttp::Limits limits;
        const char* expected;
    };
    // In each row one bound is short and the other 30 s, so ending early shows which of the two
    // took effect.
    const Case cases[] = {
        { "/silent", true, { .connectTimeout = 30s, .totalTimeout = 1s }, "Failed to connect to server (HTTP). Check the address and port." },
        { "/drip", true, { .connectTimeout = 30s, .totalTimeout = 1500ms }, "Failed to connect to server (HTTP). Check the address and port." },
        // The peer never answers the TLS handshake, which counts as connecting.
        { "/login", false, { .connectTimeout = 1s, .totalTimeout = 30s }, "Failed to connect to server (HTTPS). Check the address and port." },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const int requestId = ++m_requestId;
        const auto object = std::make_shared<LoginHttp>();
        // Set before the login starts, so that the exchange runs under these limits from the
        // beginning.
        object->setLimits(c.limits);
        const auto started = std::chrono::steady_clock::now();
        object->httpLogin("127.0.0.1", c.path, port, "e", "p", requestId, c.useHttp, "");
        const auto line = recorder.waitFor("login", 20s);
        ASSERT_TRUE(line);
        // Well before the 30 s of the other bound.
        EXPECT_LT(std::chrono::steady_clock::now() - started, 15s);
        EXPECT_EQ(*line, fmt::format("loginFailed|{}|{}|-1", requestId, c.expected));
        recorder.clear();
    }
}
