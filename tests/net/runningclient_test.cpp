/*
 * Runs the built client as a process of its own against a Python peer and checks that framed,
 * encrypted messages pass in both directions. The peer starts first and prints its port; the test
 * then writes an init.lua holding both ports and the script, and starts the client in that
 * directory. The two processes talk directly over loopback, so the test judges the exchange by
 * what each of them prints.
 */
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>

#include "support/subprocess.h"

using testsupport::Subprocess;
using testsupport::TempDir;
namespace fs = std::filesystem;

namespace {

// A port that was free a moment ago.
int freePort()
{
    // The address leaves the port at 0, so bind lets the system pick one and getsockname reads it
    // back. The socket is closed again so that the script's server can listen there.
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    close(fd);
    return ntohs(address.sin_port);
}

// The script side of the exchange: a Protocol that talks to the peer, and a Server whose
// accepted connection runs a Protocol of its own. Both frame with checksums and XTEA.
const char* const EXCHANGE_SCRIPT = R"(
local function secure(p)
  p:enableChecksum()
  p:enableXteaEncryption()
  p:setXteaKey(0x01020304, 0x05060708, 0x090A0B0C, 0x0D0E0F10)
end

client = Protocol.create()
secure(client)
client.onConnect = function(self)
  local message = OutputMessage.create()
  message:addString("hello from the client")
  message:addU32(123456789)
  self:send(message)
  self:recv()
end
client.onRecv = function(self, message)
  g_logger.info("client got: " .. message:getString() .. " " .. message:getU16())
end
client.onError = function(self, text) g_logger.error("client error: " .. text) end

server = Server.create(SERVER_PORT)
server.onAccept = function(self, connection, text, code)
  accepted = Protocol.create()
  secure(accepted)
  accepted.onRecv = function(p, message)
    g_logger.info("server got: " .. message:getString())
    local reply = OutputMessage.create()
    reply:addString("welcome")
    p:send(reply)
  end
  accepted:setConnection(connection)
  accepted:recv()
end
server:acceptNext()
client:connect("127.0.0.1", PEER_PORT)
)";

} // namespace

TEST(RunningClient, ProtocolAndServerExchangeFramesWithAPeerOutsideTheProcess)
{
    const int serverPort = freePort();
    // The peer is told the server's port up front because it also connects to the script's server,
    // besides accepting the client.
    Subprocess peer("/usr/bin/python3", { std::string(VANTOREL_SOURCE_DIR) + "/tests/net/framed_peer.py", std::to_string(serverPort) },
                    fs::current_path());
    // Waits for the line break, so that the port number is complete before it is cut out.
    ASSERT_TRUE(peer.waitForOutput("\n")) << peer.output();
    const std::string portLine = peer.output().substr(0, peer.output().find('\n'));
    // rfind from position 0 matches at the very start or not at all; "port 40123" then yields
    // 40123 through substr(5).
    ASSERT_EQ(portLine.rfind("port ", 0), 0u) << peer.output();

    TempDir work;
    // The ports are written as Lua globals ahead of the script that reads them. The temporary
    // stream closes at the end of the statement, so the file is complete before the client starts.
    std::ofstream(work.path() / "init.lua") << "PEER_PORT = " << portLine.substr(5) << "\nSERVER_PORT = " << serverPort << "\n"
                                            << EXCHANGE_SCRIPT;
    Subprocess client(VANTOREL_EXE, {}, work.path());

    EXPECT_TRUE(peer.waitForOutput("peer done")) << peer.output() << client.output();
    EXPECT_NE(peer.output().find("peer got: hello from the client 123456789"), std::string::npos) << peer.output();
    EXPECT_NE(peer.output().find("peer got from server: welcome"), std::string::npos) << peer.output();
    EXPECT_TRUE(client.waitForOutput("server got: hello server")) << client.output();
    EXPECT_TRUE(client.waitForOutput("client got: hello from the peer 4242")) << client.output();

    // SIGTERM has to lead to an orderly exit with code 0, not death by the signal.
    client.signal(SIGTERM);
    EXPECT_EQ(client.wait(), 0) << client.output();
    // Searched after the exit, so messages logged during shutdown count too.
    for (const char* failure : { "client error", "Lua exception", "malformed", "invalid" })
        EXPECT_EQ(client.output().find(failure), std::string::npos) << client.output();
}
