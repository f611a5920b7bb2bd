#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <system_error>

#include <asio.hpp>

#include "net/connection.h"
#include "script/luaobject.h"

class Server;
using ServerPtr = std::shared_ptr<Server>;

// A TCP listener for scripts on g_ioService: each acceptNext accepts one client as a
// connected Connection and reports it through "onAccept".
class Server : public LuaObject
{
public:
    // Loopback unless the script names an address: a listener reachable from the network by default
    // accepts unchecked peers. A script listens on every interface by naming "0.0.0.0".
    static constexpr std::string_view DEFAULT_ADDRESS = "127.0.0.1";

    // Listens on the low 16 bits of the port (0: a port the system chooses); throws on failure.
    explicit Server(int port, const std::string& address = std::string(DEFAULT_ADDRESS));
    ~Server() override;
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // A listening server, or null after logging why it could not listen.
    static ServerPtr create(int port, const std::string& address = std::string(DEFAULT_ADDRESS));

    bool isOpen() const { return m_isOpen; }
    // Throws when the server is already closed.
    void close();
    void acceptNext();

    // The port listened on; 0 once closed.
    uint16_t getPort() const;

protected:
    virtual void onAccept(const ConnectionPtr& connection, const std::error_code& error);

private:
    bool m_isOpen{ true };
    asio::ip::tcp::acceptor m_acceptor;
};
