#include "net/protocol.h"

#include <random>

#include "net/gamesessioninfo.h"
#include "net/neterror.h"
#include "net/relaygateway.h"
#include "runtime/logger.h"
#include "runtime/stdext_time.h"

namespace {

constexpr uint32_t COMPRESSED_FLAG = 0x80000000;
constexpr uint8_t SYNC_FLUSH_MARKER[4] = { 0x00, 0x00, 0xFF, 0xFF };

// Decompression output of all protocols; used on the logic thread only.
constexpr uint32_t INFLATE_BUFFER_SIZE = 65536;
uint8_t s_inflateBuffer[INFLATE_BUFFER_SIZE];

std::string zlibMessage(const z_stream& stream) { return stream.msg ? stream.msg : ""; }

// The inflated body over the compressed bytes.
std::error_code storeInflated(InputMessage& message, uint32_t size)
{
    std::memcpy(message.getReadBuffer(), s_inflateBuffer, size);
    message.setUnreadSize(size);
    return {};
}

} // namespace

Protocol::Protocol() : m_inputMessage(InputMessage::create()) { inflateInit2(&m_zstream, -15); }

Protocol::~Protocol()
{
    if (m_proxy) {
        if (auto* relay = RelayGateway::get())
            relay->removeSession(m_proxy);
    } else if (m_connection) {
        m_connection->close();
        m_connection = nullptr;
    }
    inflateEnd(&m_zstream);
}

bool Protocol::isNewerFraming() const { return GameSessionInfo::getClientVersion() >= 1405; }

uint16_t Protocol::receiveHeaderSize() const
{
    // size field, checksum or sequence field, then padding count (newer) or inner length (older, XTEA)
    uint16_t size = 2;
    if (m_checksumEnabled || m_sequencedPackets)
        size += 4;
    if (isNewerFraming())
        size += 1;
    else if (m_xteaEncryptionEnabled)
        size += 2;
    return size;
}

void Protocol::connect(const std::string& host, uint16_t port)
{
    auto* relay = RelayGateway::get();
    if (relay && ((host == "127.0.0.1" && relay->isActive()) || host == "0.0.0.0" || host == "proxy")) {
        m_disconnected = false;
        const auto self = static_self_cast<Protocol>();
        m_proxy = relay->addSession(
            port, [self](const RelayGateway::Packet& packet) { self->onProxyPacket(packet); },
            [self](const std::error_code& error) { self->onLocalDisconnected(error); });
        onConnect();
        return;
    }

    m_disconnected = false;
    m_proxy = 0;
    inflateReset(&m_zstream);

    // The previous link ends here: its late end-of-file or time-out must not reach this protocol,
    // which by then runs on the new one.
    if (m_connection) {
        m_connection->setErrorCallback(nullptr);
        m_connection->close();
    }
    m_connection = std::make_shared<Connection>();
    const std::weak_ptr<Protocol> weak = static_self_cast<Protocol>();
    m_connection->setErrorCallback([weak](const std::error_code& error) {
        if (const auto self = weak.lock())
            self->onError(error);
    });
    m_connection->connect(host, port, [weak] {
        const auto self = weak.lock();
        if (self && !self->m_disconnected)
            self->onConnect();
    });
}

void Protocol::disconnect()
{
    m_disconnected = true;
    if (m_proxy) {
        if (auto* relay = RelayGateway::get())
            relay->removeSession(m_proxy);
    } else if (m_connection) {
        m_connection->close();
        m_connection = nullptr;
    }
}

bool Protocol::isConnected()
{
    if (m_proxy || m_player)
        return !m_disconnected;
    return m_connection && m_connection->isConnected();
}

bool Protocol::isConnecting()
{
    if (m_proxy || m_player)
        return false;
    return m_connection && m_connection->isConnecting();
}

void Protocol::setConnection(const ConnectionPtr& connection)
{
    // A connection handed over no longer reports to this protocol.
    if (m_connection && m_connection != connection)
        m_connection->setErrorCallback(nullptr);
    m_connection = connection;
    if (!connection)
        return;
    m_disconnected = false;
    const std::weak_ptr<Protocol> weak = static_self_cast<Protocol>();
    connection->setErrorCallback([weak](const std::error_code& error) {
        if (const auto self = weak.lock())
            self->onError(error);
    });
}

void Protocol::send(const OutputMessagePtr& message, bool raw)
{
    if (!message)
        return;
    message->checkBounds(); // a script may have set any size
    if (m_player) {
        m_player->onOutputPacket(*message);
        return;
    }
    if (m_recorder)
        m_recorder->addOutputPacket(*message, raw);

    if (!raw) {
        const bool newer = isNewerFraming();
        if (newer)
            message->writePaddingAmount();
        if (m_xteaEncryptionEnabled)
            xteaEncrypt(*message);
        if (m_sequencedPackets)
            message->writeSequence(m_packetNumber++);
        else if (m_checksumEnabled)
            message->writeChecksum();
        if (newer)
            message->writeHeaderSize();
        else
            message->writeMessageSize();
    }

    onSend();

    const uint8_t* frame = message->getHeaderBuffer();
    const uint32_t size = message->getMessageSize();
    if (m_proxy) {
        if (auto* relay = RelayGateway::get())
            relay->send(m_proxy, std::make_shared<std::vector<uint8_t>>(frame, frame + size));
    } else if (m_connection) {
        m_connection->write(frame, size);
    }
    message->reset();
}

void Protocol::recv()
{
    if (m_proxy)
        return;

    m_inputMessage->reset();
    m_inputMessage->setHeaderSize(receiveHeaderSize());
    // A read holds the protocol until it completes; the connection drops its read callback when it
    // closes or fails, which ends the cycle protocol - connection - callback.
    if (m_connection) {
        m_connection->read(2, [self = static_self_cast<Protocol>()](const uint8_t* buffer, uint16_t size) {
            self->internalRecvHeader(buffer, size);
        });
    }
}

void Protocol::generateXteaKey()
{
    std::random_device device("/dev/urandom");
    for (auto& word : m_xteaKey)
        word = device();
}

void Protocol::playRecord(const PacketPlayerPtr& player)
{
    if (!player)
        return;
    m_disconnected = false;
    m_player = player;
    const auto self = static_self_cast<Protocol>();
    player->start([self](const PacketPlayer::Packet& packet) { self->onPlayerPacket(packet); },
                  [self](const std::error_code& error) { self->onLocalDisconnected(error); });
    onConnect();
}

int64_t Protocol::getElapsedTicksSinceLastRead()
{
    if (m_proxy || !m_connection || !m_connection->isConnected())
        return -1;
    return (stdext::micros() - m_connection->getActivityTime()) / 1000;
}

void Protocol::onConnect()
{
    if (GameSessionInfo::getClientVersion() >= 1200) {
        // The world name goes first, unframed; every frame after it is sequenced.
        const auto message = OutputMessage::create();
        message->addBytes(GameSessionInfo::getWorldName() + "\n");
        send(message, true);
        enabledSequencedPackets();
    }
    callLuaField("onConnect");
}

void Protocol::onRecv(const InputMessagePtr& inputMessage) { callLuaField("onRecv", inputMessage); }

void Protocol::onError(const std::error_code& error)
{
    callLuaField("onError", error.message(), error.value());
    disconnect();
}

void Protocol::internalRecvHeader(const uint8_t* buffer, uint16_t size)
{
    try {
        m_inputMessage->fillBuffer(buffer, size);
        const uint16_t value = m_inputMessage->getU16();
        const uint32_t length = isNewerFraming() ? uint32_t(value) * 8 + 4 : value;
        // A frame that would take the message past its largest size is refused like one past the field's range.
        if (length == 0 || length >= 65536 || length > m_inputMessage->getUnreadCapacity()) {
            g_logger.error("invalid packet size = {}", length);
            rejectFrame(NetError::InvalidPacketSize);
            return;
        }
        if (m_connection) {
            m_connection->read(static_cast<uint16_t>(length), [self = static_self_cast<Protocol>()](const uint8_t* data, uint16_t dataSize) {
                self->internalRecvData(data, dataSize);
            });
        }
    } catch (const std::exception& e) {
        g_logger.error("malformed network message: {}", e.what());
        rejectFrame(NetError::MalformedMessage);
    }
}

void Protocol::internalRecvData(const uint8_t* buffer, uint32_t size)
{
    const bool alive = m_proxy ? !m_disconnected : (m_connection && m_connection->isConnected());
    if (!alive) {
        g_logger.traceError("received data while disconnected");
        return;
    }

    try {
        m_inputMessage->fillBuffer(buffer, size);
        if (!unframe())
            return;
        if (m_recorder)
            m_recorder->addInputPacket(*m_inputMessage);
        onRecv(m_inputMessage);
    } catch (const std::exception& e) {
        g_logger.error("malformed network message: {}", e.what());
        rejectFrame(NetError::MalformedMessage);
    }
}

bool Protocol::unframe()
{
    InputMessage& message = *m_inputMessage;

    bool compressed = false;
    if (m_sequencedPackets) {
        compressed = (message.getU32() & COMPRESSED_FLAG) != 0;
    } else if (m_checksumEnabled && !message.readChecksum()) {
        std::string header;
        for (const uint8_t* p = message.getHeaderBuffer(); p < message.getDataBuffer(); ++p)
            header += fmt::format("{:02X} ", *p);
        g_logger.error("got a network message with invalid checksum, header: {}, size: {}", header, message.getMessageSize());
        rejectFrame(NetError::InvalidChecksum);
        return false;
    }

    // From 1405 the padding count and its zero bytes are stripped also with XTEA off: every frame of
    // that framing carries them (send adds them whatever the switches), and left in place the count
    // would be read as the body's first byte and the zeros as further fields.
    if (m_xteaEncryptionEnabled || isNewerFraming()) {
        if (!xteaDecrypt(message)) {
            g_logger.traceError("failed to decrypt message");
            rejectFrame(NetError::DecryptionFailed);
            return false;
        }
    }

    if (compressed) {
        if (const std::error_code error = inflateMessage(message)) {
            rejectFrame(error);
            return false;
        }
    }
    return true;
}

bool Protocol::xteaDecrypt(InputMessage& message)
{
    const uint32_t encrypted = message.getUnreadSize();
    if (m_xteaEncryptionEnabled) {
        if (encrypted == 0 || encrypted % 8 != 0) {
            g_logger.traceError("invalid encrypted network message");
            return false;
        }
        xtea::decrypt(message.getReadBuffer(), encrypted, m_xteaKey);
    }

    if (isNewerFraming()) {
        // padding count, body, padding
        const uint8_t padding = message.getU8();
        if (padding + 1u > encrypted) {
            g_logger.traceError("invalid decrypted network message");
            return false;
        }
        message.setUnreadSize(encrypted - 1 - padding);
    } else {
        // inner length, body, zero fill
        const uint16_t length = message.getU16();
        if (length + 2u > encrypted) {
            g_logger.traceError("invalid decrypted network message");
            return false;
        }
        message.setUnreadSize(length);
    }
    return true;
}

void Protocol::xteaEncrypt(OutputMessage& message)
{
    if (!isNewerFraming())
        message.writeMessageSize();
    const uint32_t size = message.getMessageSize();
    if (size % 8 != 0)
        message.addPaddingBytes(8 - size % 8);
    uint8_t* const region = message.getXteaEncryptionBuffer();
    if (region + message.getMessageSize() > message.getBufferEnd())
        throw stdext::exception("OutputMessage max buffer size reached");
    xtea::encrypt(region, message.getMessageSize(), m_xteaKey);
}

std::error_code Protocol::inflateMessage(InputMessage& message)
{
    // The body goes back where the compressed bytes were: no more than the message holds behind its
    // framing fields, so that its size still fits the message's 16-bit size.
    const uint32_t limit = std::min(INFLATE_BUFFER_SIZE, message.getUnreadCapacity());

    if (m_inflateMode != InflateMode::Continuous) {
        // One complete deflate stream per message?
        m_zstream.next_in = message.getReadBuffer();
        m_zstream.avail_in = message.getUnreadSize();
        m_zstream.next_out = s_inflateBuffer;
        m_zstream.avail_out = limit;
        const int result = inflate(&m_zstream, Z_FINISH);
        const uint32_t produced = limit - m_zstream.avail_out;
        if (result != Z_STREAM_END && m_zstream.avail_out == 0) {
            const std::error_code error = rejectLargeMessage(produced, limit, Z_FINISH);
            inflateReset(&m_zstream);
            if (error)
                return error;
        }
        const std::string error = zlibMessage(m_zstream);
        inflateReset(&m_zstream);

        if (result == Z_STREAM_END && produced > 0) {
            m_inflateMode = InflateMode::PerMessage;
            return storeInflated(message, produced);
        }
        if (m_inflateMode == InflateMode::PerMessage) {
            g_logger.error("failed to decompress message - {}", error);
            return NetError::DecompressionFailed;
        }
        m_inflateMode = InflateMode::Continuous;
    }

    // All messages form one deflate stream, each ending on a sync flush. A piece sent without its
    // flush marker gets it as an input of its own: the piece may fill the message to its end.
    const uint32_t unread = message.getUnreadSize();
    const bool marked = unread >= 4 && std::memcmp(message.getReadBuffer() + unread - 4, SYNC_FLUSH_MARKER, 4) == 0;

    m_zstream.next_in = message.getReadBuffer();
    m_zstream.avail_in = unread;
    m_zstream.next_out = s_inflateBuffer;
    m_zstream.avail_out = limit;
    int result = inflate(&m_zstream, Z_SYNC_FLUSH);
    uint32_t produced = limit - m_zstream.avail_out;

    if (result == Z_OK && m_zstream.avail_out == 0) {
        if (const std::error_code error = rejectLargeMessage(produced, limit, Z_SYNC_FLUSH))
            return error;
    }
    if (!marked && (result == Z_OK || result == Z_BUF_ERROR)) {
        m_zstream.next_in = const_cast<uint8_t*>(SYNC_FLUSH_MARKER);
        m_zstream.avail_in = sizeof SYNC_FLUSH_MARKER;
        m_zstream.next_out = s_inflateBuffer + produced;
        m_zstream.avail_out = limit - produced;
        result = inflate(&m_zstream, Z_SYNC_FLUSH);
        produced = limit - m_zstream.avail_out;
    }
    if (result != Z_OK && result != Z_STREAM_END) {
        g_logger.error("failed to decompress message - {}", zlibMessage(m_zstream));
        return NetError::DecompressionFailed;
    }
    if (produced == 0) {
        g_logger.error("invalid size of decompressed message - {}", produced);
        return NetError::DecompressionFailed;
    }
    return storeInflated(message, produced);
}

std::error_code Protocol::rejectLargeMessage(uint32_t inflated, uint32_t limit, int flush)
{
    // The rest is inflated only to be counted: its input is one frame, so this ends.
    uint8_t scratch[16384];
    uint64_t whole = inflated;
    int result = Z_OK;
    do {
        m_zstream.next_out = scratch;
        m_zstream.avail_out = sizeof scratch;
        result = inflate(&m_zstream, flush);
        whole += sizeof scratch - m_zstream.avail_out;
    } while ((result == Z_OK || result == Z_BUF_ERROR) && m_zstream.avail_out == 0);
    if (whole == inflated)
        return {};
    g_logger.error("message too large: it decompresses to {} bytes, more than the limit of {} bytes", whole, limit);
    return NetError::MessageTooLarge;
}

// A rejected frame ends the transport through onError instead of leaving it open with no read
// pending: a script protocol has no watchdog, so a mute connection would never be reported.
void Protocol::rejectFrame(const std::error_code& error) { onError(error); }

void Protocol::onProxyPacket(const std::shared_ptr<std::vector<uint8_t>>& packet)
{
    asio::post(g_ioService, Connection::turnHandler([self = static_self_cast<Protocol>(), packet] {
        if (self->m_disconnected)
            return;
        auto& message = *self->m_inputMessage;
        message.reset();
        message.setHeaderSize(self->receiveHeaderSize());
        if (packet->size() < 2) {
            g_logger.error("invalid packet size = {}", packet->size());
            self->rejectFrame(NetError::InvalidPacketSize);
            return;
        }
        message.fillBuffer(packet->data(), 2);
        message.getU16(); // the frame is the whole packet
        self->internalRecvData(packet->data() + 2, static_cast<uint32_t>(packet->size() - 2));
    }));
}

void Protocol::onPlayerPacket(const std::shared_ptr<std::vector<uint8_t>>& packet)
{
    asio::post(g_ioService, Connection::turnHandler([self = static_self_cast<Protocol>(), packet] {
        if (self->m_disconnected)
            return;
        try {
            auto& message = *self->m_inputMessage;
            message.reset();
            message.setHeaderSize(0);
            message.fillBuffer(packet->data(), static_cast<uint32_t>(packet->size()));
            self->onRecv(self->m_inputMessage);
        } catch (const std::exception& e) {
            g_logger.error("failed to replay a recorded packet: {}", e.what());
        }
    }));
}

void Protocol::onLocalDisconnected(const std::error_code& error)
{
    asio::post(g_ioService, Connection::turnHandler([self = static_self_cast<Protocol>(), error] {
        if (self->m_disconnected)
            return;
        self->m_disconnected = true;
        self->onError(error);
    }));
}
