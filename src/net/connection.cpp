/*
 * Runs a TCP client as a chain of completion handlers on one io_context: resolve, connect, then
 * the reads its owner asks for, with a guard timer over each step. Output passes through two
 * buffers: write() fills one, internal_write() makes it the batch in flight, and onWrite() returns
 * it to a pool shared by all connections and starts the next. Failures and expiries meet in
 * handleError(), which reports and then closes. Handlers share ownership of the connection, so it
 * outlives its pending work, and they recheck its state because close() may have run meanwhile.
 */
#include "net/connection.h"

#include "runtime/initorder.h"
#include "runtime/logger.h"
#include "runtime/stats.h"
#include "runtime/stdext_time.h"

VANTOREL_INIT_WORLD asio::io_context g_ioService;

VANTOREL_INIT_BASE std::list<Connection::Stream> Connection::s_outputStreams;
std::chrono::milliseconds Connection::s_timeout = Connection::DEFAULT_TIMEOUT;

Connection::Connection()
    : m_readTimer(g_ioService)
    , m_writeTimer(g_ioService)
    , m_delayedWriteTimer(g_ioService)
    , m_resolver(g_ioService)
    , m_socket(g_ioService)
    , m_activityTime(stdext::micros())
{}

Connection::~Connection() { close(); }

int64_t Connection::currentMicros() { return stdext::micros(); }

void Connection::poll()
{
    AutoStat stat(statId<1, "PollConnection">());
    // A context that ran out of work stays stopped, and poll() on it would return at once without
    // running later handlers.
    g_ioService.restart();
    s_handlersRun += g_ioService.poll();
}

void Connection::waitForWork(std::chrono::microseconds timeout)
{
    s_waiting = true;
    s_handlersRun += g_ioService.run_one_for(timeout);
    // Still set when the sleep timed out without running a handler; left so, the next poll() would
    // take its first handler for a turn of its own and update the clock in mid-turn.
    s_waiting = false;
}

void Connection::terminate()
{
    g_ioService.stop();
    s_outputStreams.clear();
}

void Connection::connect(const std::string& host, uint16_t port, ConnectCallback callback)
{
    // The socket and timers are reused, so a close that is still flushing is cut short here and
    // its remaining output is lost. The late completion of its batch no longer matches
    // m_writingStream, and onWrite() ignores it.
    if (m_closing)
        finishClose();
    m_connected = false;
    m_connecting = true;
    m_error.clear();
    m_connectCallback = std::move(callback);

    m_resolver.async_resolve(host, std::to_string(port), asio::ip::resolver_base::address_configured,
                             turnHandler([self = static_self_cast<Connection>()](const std::error_code& error, const asio::ip::tcp::resolver::results_type& results) {
                                 self->onResolve(error, results);
                             }));
    armTimer(m_readTimer);
}

void Connection::internal_connect(const asio::ip::tcp::endpoint& endpoint)
{
    std::error_code ignored;
    if (m_socket.is_open())
        m_socket.close(ignored);
    m_socket.async_connect(endpoint, turnHandler([self = static_self_cast<Connection>()](const std::error_code& error) { self->onConnect(error); }));
    armTimer(m_readTimer);
}

void Connection::close()
{
    if (!m_connected && !m_connecting)
        return;

    // Bytes written since the last poll leave before the socket shuts down, after the batch in
    // flight if there is one. A connection being destroyed has no completion to wait for.
    const bool flush = m_connected && !m_error && (m_outputStream || m_writingStream) && !weak_from_this().expired();

    // Flags and callbacks go first: a handler already queued can no longer be cancelled, but it
    // then finds the connection down and reports nothing.
    m_connected = false;
    m_connecting = false;
    m_connectCallback = nullptr;
    m_errorCallback = nullptr;
    m_recvCallback = nullptr;

    m_resolver.cancel();
    cancelTimer(m_readTimer);
    m_delayedWriteTimer.cancel();

    if (flush) {
        // This flag lets internal_write() go on although m_connected is false. With a batch in
        // flight that call does nothing, and onWrite() carries on when the batch completes. The
        // write timer bounds the wait, since its expiry ends in finishClose().
        m_closing = true;
        std::error_code ignored;
        m_socket.shutdown(asio::ip::tcp::socket::shutdown_receive, ignored); // a pending read ends
        internal_write();
        return;
    }
    finishClose();
}

void Connection::finishClose()
{
    m_closing = false;
    cancelTimer(m_writeTimer);

    if (m_socket.is_open()) {
        std::error_code ignored;
        m_socket.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
        m_socket.close(ignored);
    }

    // Unsent bytes are discarded before the buffer returns to the pool, or the next connection to
    // take it would send them.
    if (m_outputStream) {
        m_outputStream->consume(m_outputStream->size());
        s_outputStreams.push_back(std::move(m_outputStream));
    }
    m_writingStream = nullptr;
}

void Connection::write(const uint8_t* data, size_t size)
{
    if (!m_connected)
        return;

    if (!m_outputStream) {
        if (s_outputStreams.empty()) {
            m_outputStream = std::make_shared<asio::streambuf>();
        } else {
            m_outputStream = std::move(s_outputStreams.front());
            s_outputStreams.pop_front();
        }
        // An expiry of now makes the handler due at the next poll, and only the write that opens a
        // buffer starts the timer. Three writes of 10, 20 and 30 bytes before that poll leave as
        // one batch of 60.
        m_delayedWriteTimer.expires_at(std::chrono::steady_clock::now());
        m_delayedWriteTimer.async_wait(turnHandler([self = static_self_cast<Connection>()](const std::error_code& error) { self->onCanWrite(error); }));
    }

    auto buffers = m_outputStream->prepare(size);
    asio::buffer_copy(buffers, asio::buffer(data, size));
    m_outputStream->commit(size);
}

void Connection::onCanWrite(const std::error_code& error)
{
    if (error == asio::error::operation_aborted)
        return;
    if (m_connected)
        internal_write();
}

void Connection::internal_write()
{
    // One batch in flight at a time; the next one starts when it completes.
    if ((!m_connected && !m_closing) || m_writingStream || !m_outputStream)
        return;

    // The move leaves m_outputStream null, so writes made during the transfer open another buffer;
    // the one asio is reading must not grow or move.
    m_writingStream = std::move(m_outputStream);
    asio::async_write(m_socket, m_writingStream->data(),
                      turnHandler([self = static_self_cast<Connection>(), stream = m_writingStream](const std::error_code& error, size_t size) {
                          self->onWrite(error, size, stream);
                      }));
    armTimer(m_writeTimer);
}

void Connection::onWrite(const std::error_code& error, size_t, const Stream& stream)
{
    if (stream != m_writingStream)
        return; // a batch of an earlier, closed connection
    cancelTimer(m_writeTimer);
    m_writingStream = nullptr;
    if (error == asio::error::operation_aborted)
        return;

    stream->consume(stream->size());
    s_outputStreams.push_back(stream);

    if (m_closing) {
        if (!error && m_outputStream)
            internal_write();
        else
            finishClose();
        return;
    }
    if (!m_connected)
        return;
    if (error) {
        handleError(error);
        return;
    }
    if (m_outputStream)
        internal_write();
}

void Connection::read(uint16_t bytes, RecvCallback callback)
{
    if (!m_connected)
        return;

    m_recvCallback = std::move(callback);
    // Inside a receive callback the delivered bytes are still in the stream and must not count
    // towards the next read. With 10 bytes held, 2 of them being delivered, a read of 20 finds 8
    // and fetches 12 more, while a read of 8 fetches none.
    const size_t buffered = m_inputStream.size() - m_delivering;
    if (buffered >= bytes) {
        // Posted rather than called, so that the onRecv() now running can first consume its own
        // bytes; a direct call would hand those out again.
        asio::post(g_ioService, turnHandler([self = static_self_cast<Connection>(), bytes] { self->onRecv({}, bytes); }));
    } else {
        asio::async_read(m_socket, m_inputStream, asio::transfer_exactly(bytes - buffered),
                         turnHandler([self = static_self_cast<Connection>(), bytes](const std::error_code& error, size_t) { self->onRecv(error, bytes); }));
    }
    armTimer(m_readTimer);
}

void Connection::read_until(const std::string& delimiter, RecvCallback callback)
{
    if (!m_connected)
        return;

    m_recvCallback = std::move(callback);
    asio::async_read_until(m_socket, m_inputStream, delimiter,
                           turnHandler([self = static_self_cast<Connection>()](const std::error_code& error, size_t size) { self->onRecv(error, size); }));
    armTimer(m_readTimer);
}

void Connection::read_some(RecvCallback callback)
{
    if (!m_connected)
        return;

    m_recvCallback = std::move(callback);
    m_socket.async_read_some(m_inputStream.prepare(READ_SOME_MAXSIZE), turnHandler([self = static_self_cast<Connection>()](const std::error_code& error, size_t size) {
        self->m_inputStream.commit(size);
        self->onRecv(error, size);
    }));
    armTimer(m_readTimer);
}

void Connection::onResolve(const std::error_code& error, const asio::ip::tcp::resolver::results_type& results)
{
    cancelTimer(m_readTimer);
    // A result may already be queued when close() cancels the resolver, and then arrives without
    // the abort code; m_connecting tells it apart.
    if (error == asio::error::operation_aborted || !m_connecting)
        return;
    if (error) {
        handleError(error);
        return;
    }
    if (results.empty()) {
        handleError(asio::error::host_not_found);
        return;
    }
    internal_connect(results.begin()->endpoint());
}

void Connection::onConnect(const std::error_code& error)
{
    cancelTimer(m_readTimer);
    m_activityTime = stdext::micros();
    if (error == asio::error::operation_aborted || !m_connecting)
        return;

    if (error) {
        handleError(error);
        m_connecting = false;
        return;
    }

    m_connected = true;
    std::error_code ignored;
    m_socket.set_option(asio::ip::tcp::no_delay(true), ignored);

    if (m_connectCallback) {
        const auto callback = m_connectCallback; // the callback may close this connection
        callback();
    }
    m_connecting = false;
}

void Connection::onRecv(const std::error_code& error, size_t recvSize)
{
    cancelTimer(m_readTimer);
    m_activityTime = stdext::micros();
    if (error == asio::error::operation_aborted)
        return;

    if (m_connected && error) {
        handleError(error);
        return;
    }
    if (error)
        return;

    if (m_connected && m_recvCallback) {
        // The callback may start the next read or close the connection; the bytes stay at the
        // front of the input stream until it returns.
        const auto callback = std::move(m_recvCallback);
        m_delivering = recvSize;
        callback(static_cast<const uint8_t*>(m_inputStream.data().data()), static_cast<uint16_t>(recvSize));
        m_delivering = 0;
    }
    m_inputStream.consume(recvSize);
}

void Connection::armTimer(GuardTimer& guard)
{
    // Each arming takes a new number, and cancelTimer() steps it as well. An expiry already queued
    // cannot be cancelled and carries no abort code: armed as 5, then cancelled to 6, it is
    // dropped in onTimeout() because 5 is not 6.
    const uint32_t generation = ++guard.generation;
    guard.timer.expires_after(s_timeout);
    guard.timer.async_wait(turnHandler([self = static_self_cast<Connection>(), guard = &guard, generation](const std::error_code& error) {
        self->onTimeout(error, guard, generation);
    }));
}

void Connection::cancelTimer(GuardTimer& guard)
{
    ++guard.generation;
    guard.timer.cancel();
}

void Connection::onTimeout(const std::error_code& error, GuardTimer* guard, uint32_t generation)
{
    if (error == asio::error::operation_aborted || generation != guard->generation)
        return;
    handleError(asio::error::timed_out);
}

void Connection::handleError(const std::error_code& error)
{
    if (error == asio::error::operation_aborted)
        return;
    if (m_closing) {
        // the last bytes of a closed connection could not leave
        m_error = error;
        finishClose();
        return;
    }

    // Set before the callback, which can then read it through getError(), and before close(),
    // which skips the flush when there is an error.
    m_error = error;
    if (m_errorCallback) {
        const auto callback = m_errorCallback; // the callback may close this connection
        callback(error);
    }
    if (m_connected || m_connecting)
        close();
}

uint32_t Connection::getIp()
{
    std::error_code error;
    const auto endpoint = m_socket.remote_endpoint(error);
    if (error) {
        g_logger.log(Fw::LogError, "Getting remote ip");
        return 0;
    }
    // The first octet lands in the lowest byte whatever the byte order of the machine: octets 1,
    // 2, 3, 4 give 0x04030201.
    const auto bytes = endpoint.address().to_v4().to_bytes();
    return uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 | uint32_t(bytes[3]) << 24;
}
