/*
 * Listens from construction on and hands each accept result to the script's onAccept field. One
 * acceptNext call takes one client, so a script calls it again for the next.
 */
#include "net/server.h"

#include "runtime/logger.h"

Server::Server(int port, const std::string& address) : m_acceptor(g_ioService)
{
    const asio::ip::tcp::endpoint endpoint(asio::ip::make_address(address), static_cast<uint16_t>(port & 0xFFFF));
    m_acceptor.open(endpoint.protocol());
    // Must be set before bind to have an effect on it.
    m_acceptor.set_option(asio::ip::tcp::acceptor::reuse_address(true));
    m_acceptor.bind(endpoint);
    m_acceptor.listen(asio::socket_base::max_listen_connections);
}

Server::~Server()
{
    // The overload with an error code does not throw, as a destructor must not.
    std::error_code ignored;
    m_acceptor.close(ignored);
}

ServerPtr Server::create(int port, const std::string& address)
{
    try {
        return std::make_shared<Server>(port, address);
    } catch (const std::exception& e) {
        g_logger.error("Failed to initialize server: {}", e.what());
        return nullptr;
    }
}

void Server::close()
{
    m_isOpen = false;
    m_acceptor.cancel();
    m_acceptor.close();
}

void Server::acceptNext()
{
    const auto connection = std::make_shared<Connection>();
    connection->setAccepting();
    // The handler holds both the server and the connection, so they outlive the wait even if the
    // script lets go of them.
    m_acceptor.async_accept(connection->getSocket(), Connection::turnHandler([self = static_self_cast<Server>(), connection](const std::error_code& error) {
        // The connection's state is settled before the script sees it.
        connection->setAccepted(!error);
        self->onAccept(connection, error);
    }));
}

uint16_t Server::getPort() const
{
    std::error_code error;
    const auto endpoint = m_acceptor.local_endpoint(error);
    return error ? 0 : endpoint.port();
}

void Server::onAccept(const ConnectionPtr& connection, const std::error_code& error)
{
    callLuaField("onAccept", connection, error.message(), error.value());
}
