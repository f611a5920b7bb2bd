#pragma once

// Runs the built client against the demo game server: the server starts on a free port,
// the build's demo assets are copied into a fresh work directory whose init.lua is the given
// script with %PORT%, %RSA_N%, %RSA_E% and %SESSION_KEY% filled in.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/subprocess.h"

namespace testsupport {

struct DemoRun
{
    std::string clientOutput;
    std::string serverLog;
};

inline std::string readWholeFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

inline std::string firstMatch(const std::string& text, const std::string& pattern)
{
    std::smatch found;
    return std::regex_search(text, found, std::regex(pattern)) ? found[1].str() : std::string{};
}

// The account login over HTTP: the session key of the game login from client version 1221.
inline std::string demoSessionKey(int port)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        close(fd);
        return {};
    }
    const std::string body = R"({"type": "login", "email": "1234", "password": "demo"})";
    const std::string request = "POST /login HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: " +
                                std::to_string(body.size()) + "\r\n\r\n" + body;
    if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
        close(fd);
        return {};
    }
    std::string reply;
    char buffer[4096];
    for (ssize_t n; (n = recv(fd, buffer, sizeof(buffer), 0)) > 0;)
        reply.append(buffer, static_cast<size_t>(n));
    close(fd);
    return firstMatch(reply, R"re("sessionkey": "([0-9a-f]+)")re");
}

inline void replaceAll(std::string& text, const std::string& key, const std::string& value)
{
    for (size_t at; (at = text.find(key)) != std::string::npos;)
        text.replace(at, key.size(), value);
}

// The start of every demo client script: `say` logs a "[check]" line; the version, its
// features, the server's key and the build's demo assets are set up. `body` follows.
inline std::string demoClientScript(int version, const std::string& features, const std::string& body)
{
    std::string script = R"lua(local function say(...) g_logger.info('[check] ' .. table.concat({...}, ' ')) end
local version = %VERSION%
g_gameConfig.setLastSupportedVersion(1523)
g_game.setClientVersion(version)
g_game.setProtocolVersion(version)
for _, feature in ipairs({%FEATURES%}) do g_game.enableFeature(feature) end
g_crypt.rsaSetPublicKey('%RSA_N%', '%RSA_E%')
if version == 760 then
  assert(g_things.loadDat('/things/760/Quelra'))
else
  assert(g_things.loadAppearances('/things/1523/'))
end
)lua";
    replaceAll(script, "%VERSION%", std::to_string(version));
    replaceAll(script, "%FEATURES%", features);
    return script + body;
}

// Stops a demo server once its game is over (it serves games until it is stopped): waits for the
// game's end in its log, then sends what Ctrl-C sends; answers the server's exit code.
inline int stopDemoServer(Subprocess& server, const std::filesystem::path& log)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (readWholeFile(log).find("info game-over") == std::string::npos && std::chrono::steady_clock::now() < deadline)
        server.waitForOutput("\x01", std::chrono::milliseconds(100));
    server.signal(SIGTERM);
    return server.wait(std::chrono::seconds(30));
}

// What a run adds to the work directory and the client's environment before the client starts,
// and what it reads from the work directory once both processes have ended.
struct DemoClientSetup
{
    std::function<void(const std::filesystem::path& work, SubprocessOptions& client)> prepare;
    // Called while the client runs (a test that watches its output files and answers through them).
    std::function<void(const std::filesystem::path& work, Subprocess& client)> whileRunning;
    std::function<void(const std::filesystem::path& work)> finish;
    // A peer that takes the demo server's arguments in its place (a script of the tests).
    std::filesystem::path server;
};

inline DemoRun runAgainstDemoServer(int version, std::string script, const std::vector<std::string>& serverOptions = {},
                                    const DemoClientSetup& setup = {})
{
    namespace fs = std::filesystem;
    TempDir work;
    const fs::path source(VANTOREL_SOURCE_DIR);
    const fs::path serverScript = setup.server.empty() ? source / "tools/demo-server/demo_server.py" : setup.server;
    std::vector<std::string> arguments = { "python3", serverScript.string(), "--port", "0",
                                           "--version", std::to_string(version), "--timeout", "60", "--log",
                                           (work.path() / "server.log").string(), "--key-file", (work.path() / "key.vova").string(),
                                           "--wander-interval", "0", "--no-greeting", "--ping-interval", "0" };
    arguments.insert(arguments.end(), serverOptions.begin(), serverOptions.end());
    Subprocess server("/usr/bin/env", arguments, work.path());
    if (!server.waitForOutput("listening", std::chrono::seconds(60))) {
        ADD_FAILURE() << "the demo server did not start: " << server.output();
        return {};
    }
    const int port = std::stoi(firstMatch(server.output(), R"(listening 127\.0\.0\.1 (\d+))"));
    const std::string key = readWholeFile(work.path() / "key.vova");

    const fs::path assets = fs::path(VANTOREL_EXE).parent_path() / "game_data/data/things";
    fs::copy(assets, work.path() / "things", fs::copy_options::recursive);

    replaceAll(script, "%RSA_N%", firstMatch(key, R"(rsa-n: (\d+))"));
    replaceAll(script, "%RSA_E%", firstMatch(key, R"(rsa-e: (\d+))"));
    replaceAll(script, "%PORT%", std::to_string(port));
    replaceAll(script, "%SESSION_KEY%", version >= 1221 ? demoSessionKey(port) : "");
    std::ofstream(work.path() / "init.lua") << script;
    SubprocessOptions clientOptions;
    if (setup.prepare)
        setup.prepare(work.path(), clientOptions);

    Subprocess client(VANTOREL_EXE, {}, work.path(), clientOptions);
    if (setup.whileRunning)
        setup.whileRunning(work.path(), client);
    EXPECT_EQ(client.wait(std::chrono::seconds(60)), 0) << client.output();
    EXPECT_EQ(stopDemoServer(server, work.path() / "server.log"), 0) << server.output();
    if (setup.finish)
        setup.finish(work.path());
    return { client.output(), readWholeFile(work.path() / "server.log") };
}

} // namespace testsupport
