#include "http/httptest.h"
#include "net/http.h"

using httptest::Certificates;
using httptest::WsEchoServer;

namespace {

class WebSocketTest : public ::testing::Test
{
protected:
    void SetUp() override { http.init(); }
    void TearDown() override
    {
        http.terminate();
        g_dispatcher.poll();
    }

    std::string next(const std::string& name, int id)
    {
        const auto line = recorder.waitFor(fmt::format("{}|{}|", name, id));
        return line ? *line : "<no " + name + " for " + std::to_string(id) + ">";
    }

    httptest::CallbackRecorder recorder;
    Http http;
};

} // namespace

TEST_F(WebSocketTest, OpensEchoesBytesAndReportsAPeerCloseAsNormal)
{
    for (const bool secure : { false, true }) {
        SCOPED_TRACE(secure ? "wss" : "ws");
        WsEchoServer server(secure ? Certificates::get().stem("good") : std::filesystem::path());
        http.setUserAgent("Agent/3");
        if (secure) // custom headers go into the handshake and win over the user agent
            http.addCustomHeader("uSeR-aGeNt", "Custom/4");
        const int id = http.ws(server.url(), 0);
        // Handed over before the connection opens, sent once it does.
        EXPECT_TRUE(http.wsSend(id, std::string("a\0b", 3)));
        EXPECT_EQ(next("onWsOpen", id), fmt::format("onWsOpen|{}|code::websocket_open", id));
        EXPECT_EQ(next("onWsMessage", id), fmt::format("onWsMessage|{}|{}", id, std::string("a\0b", 3)));
        EXPECT_EQ(server.lastUserAgent(), secure ? "Custom/4" : "Agent/3");
        EXPECT_EQ(server.messageKinds(), "t") << "scripts send text messages";

        EXPECT_TRUE(http.wsSend(id, "close4000"));
        EXPECT_EQ(next("onWsClose", id), fmt::format("onWsClose|{}|close_code::normal", id));
        EXPECT_FALSE(http.wsSend(id, "late"));
        EXPECT_EQ(recorder.count(fmt::format("onWsError|{}|", id)), 0u);
    }
}

TEST_F(WebSocketTest, AFailedConnectionIsOneErrorReport)
{
    httptest::HttpTestServer plainHttp;
    WsEchoServer wrongName(Certificates::get().stem("wrongname"));
    struct Case
    {
        std::string url;
        const char* reason;
    };
    const Case cases[] = {
        { "ws://127.0.0.1:" + std::to_string(plainHttp.port()) + "/ok", "WebSocket handshake with 127.0.0.1" },
        { wrongName.url(), "certificate verify failed" },
        { "ws://127.0.0.1:1/", "cannot connect to 127.0.0.1:1" },
        { "wss:/missing-slash", "invalid URL" },
    };
    for (const auto& c : cases) {
        const int id = http.ws(c.url, 0);
        const std::string line = next("onWsError", id);
        EXPECT_TRUE(line.starts_with(fmt::format("onWsError|{}|close_code::error ", id))) << line;
        EXPECT_NE(line.find(c.reason), std::string::npos) << line;
        recorder.pump(std::chrono::milliseconds(10));
        EXPECT_EQ(recorder.count(fmt::format("onWsClose|{}|", id)), 0u) << c.url;
        EXPECT_FALSE(http.wsSend(id, "x")) << c.url;
    }
    EXPECT_EQ(wrongName.handshakes(), 0);

    // A peer that never answers the upgrade: the time-out 0 stands for two seconds.
    const auto started = std::chrono::steady_clock::now();
    const int stalled = http.ws("ws://127.0.0.1:" + std::to_string(plainHttp.port()) + "/slow", 0);
    const std::string line = next("onWsError", stalled);
    EXPECT_NE(line.find("timed out"), std::string::npos) << line;
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
}

TEST_F(WebSocketTest, SharesIdsWithHttpAndClosesOnRequest)
{
    httptest::HttpTestServer plainHttp;
    WsEchoServer server;
    EXPECT_EQ(http.get(plainHttp.url("/ok"), 0), 1);
    const int id = http.ws(server.url(), 0);
    EXPECT_EQ(id, 2);
    EXPECT_EQ(next("onWsOpen", id), fmt::format("onWsOpen|{}|code::websocket_open", id));
    EXPECT_TRUE(http.wsClose(id));
    EXPECT_TRUE(http.wsClose(id));
    EXPECT_EQ(next("onWsClose", id), fmt::format("onWsClose|{}|close_code::normal", id));
    EXPECT_EQ(server.waitForClose(), "1000 Normal closure");
    recorder.pump(std::chrono::milliseconds(10));
    EXPECT_EQ(recorder.count(fmt::format("onWsClose|{}|", id)), 1u);
    EXPECT_TRUE(http.wsClose(77));

    // A close asked for before the connection opens ends it with a close report.
    const int early = http.ws(server.url(), 0);
    EXPECT_TRUE(http.cancel(early));
    EXPECT_EQ(next("onWsClose", early), fmt::format("onWsClose|{}|close_code::normal", early));
}
