/*
 * Runs the real client executable as a child process on a generated init.lua and judges it by its
 * output and by what the peers received. The script starts six operations at once: a get, a post,
 * two downloads, a WebSocket and a login. Each one's final callback, error or not, lowers a
 * counter, and the client exits when it reaches zero. A failed operation therefore still ends the
 * run, and shows up as a missing line in the output.
 */
#include "http/httptest.h"

using httptest::Certificates;
using httptest::HttpTestServer;
using httptest::WsEchoServer;
using testsupport::Subprocess;
using testsupport::TempDir;
namespace fs = std::filesystem;

namespace {

// Replaces each occurrence of a non-empty from; an empty one would match again at every step and
// never finish.
std::string replaceAll(std::string text, const std::string& from, const std::string& to)
{
    // The search resumes behind the inserted text, so a replacement that contains the placeholder
    // is not expanded again.
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// Every g_http operation and a login, each logging its outcome; the client exits when all
// six have reported.
constexpr const char* INIT_LUA = R"(
local pending = 6
local function done()
  pending = pending - 1
  if pending == 0 then g_logger.info('all reported') g_app.exit() end
end

g_http.onGet = function(id, url, err, body) g_logger.info('get ' .. id .. ' [' .. err .. '] ' .. body) done() end
g_http.onPost = function(id, url, err, body) g_logger.info('post ' .. id .. ' [' .. err .. ']\n' .. body) done() end
g_http.onDownload = function(id, url, err, path, crc)
  g_logger.info('download ' .. path .. ' [' .. err .. '] ' .. crc)
  if path == '/file.txt' then
    g_logger.info('read back: ' .. g_resources.readFileContents('/downloads/file.txt'))
  else
    g_textures.preload('/downloads/pic.png')
    g_logger.info('texture loaded')
  end
  done()
end
g_http.onWsOpen = function(id, text) g_logger.info('ws ' .. text) g_http.wsSend(id, 'echo me') end
g_http.onWsMessage = function(id, message) g_logger.info('ws message: ' .. message) g_http.wsClose(id) end
g_http.onWsClose = function(id, text) g_logger.info('ws ' .. text) done() end
g_http.onWsError = function(id, text) g_logger.info('ws ' .. text) done() end

EnterGame = {
  loginSuccess = function(id, session, worlds, characters)
    g_logger.info('login ' .. id .. ' session ' .. session .. ' worlds ' .. worlds .. ' characters ' .. characters)
    done()
  end,
  loginFailed = function(id, message, code) g_logger.info('login ' .. id .. ' failed: ' .. message .. ' ' .. code) done() end,
}

g_logger.info('first id ' .. g_http.get('@HTTPS@/ok', 5))
g_logger.info('post id ' .. g_http.post('@HTTP@/echo', '{"a":1}', 5, true, false))
g_http.download('@HTTP@/ok', '/file.txt', 5)
g_http.download('@HTTP@/pic.png', '/pic.png', 5)
g_http.ws('@WSS@', 5)
login = LoginHttp.create()
login:httpLogin('127.0.0.1', '/login', @LOGIN_PORT@, 'e', 'p', 7, false, 't')
)";

} // namespace

TEST(ScriptsOverTheNetwork, InitLuaUsesHttpWebSocketAndLoginAgainstOutsidePeers)
{
    HttpTestServer plain;
    HttpTestServer secure(Certificates::get().stem("good"));
    // The same certificate serves HTTPS and the secure WebSocket, as both are reached at
    // 127.0.0.1.
    WsEchoServer echo(Certificates::get().stem("good"));
    secure.setLoginReply({ 200, R"({"session":{"key":"k"},"playdata":{"worlds":[],"characters":["C"]}})" });

    TempDir work;
    // The client runs in its own directory, so it needs its own copy of the test CA; without it
    // the HTTPS and login peers would not be trusted.
    fs::copy_file(Certificates::get().caFile(), work.path() / "cacert.pem");
    std::string script = INIT_LUA;
    // The order of these replacements does not matter, since no placeholder is part of another:
    // "@HTTP@" does not occur in "@HTTPS@".
    script = replaceAll(script, "@HTTPS@", secure.url(""));
    script = replaceAll(script, "@HTTP@", plain.url(""));
    script = replaceAll(script, "@WSS@", echo.url());
    script = replaceAll(script, "@LOGIN_PORT@", std::to_string(secure.port()));
    // The temporary stream closes at the end of the statement, so the script is complete on disk
    // before the client starts.
    std::ofstream(work.path() / "init.lua") << script;

    Subprocess client(VANTOREL_EXE, {}, work.path());
    ASSERT_TRUE(client.waitForOutput("all reported", std::chrono::seconds(60))) << client.output();
    // Waiting for the exit also ensures that the output searched below is complete.
    EXPECT_EQ(client.wait(), 0) << client.output();
    const std::string& out = client.output();
    // Looked up one by one without regard to order, since the six operations finish in any order.
    // Empty brackets mean that the callback got an empty error text.
    for (const char* expected : {
             "first id 1",
             "get 1 [] hello",
             "post id 2",
             "post 2 []",
             "content-type=application/json",
             "method=POST",
             R"(body={"a":1})",
             "download /file.txt [] 3610a686",
             "read back: hello",
             "download /pic.png []",
             "texture loaded",
             "ws code::websocket_open",
             "ws message: echo me",
             "ws close_code::normal",
             R"(login 7 session {"key":"k"} worlds [] characters ["C"])",
         })
        EXPECT_NE(out.find(expected), std::string::npos) << expected << "\n" << out;
    // The script logs "texture loaded" after preload whether or not the picture could be read, so
    // the absence of this message is what shows that it was.
    EXPECT_EQ(out.find("Unable to load texture"), std::string::npos) << out;
    ASSERT_EQ(secure.loginBodies().size(), 1u);
    EXPECT_EQ(secure.loginBodies()[0], R"({"authenticatorToken":"t","email":"e","password":"p","stayloggedin":true,"token":"t","type":"login"})");
}
