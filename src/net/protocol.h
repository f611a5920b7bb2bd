#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include <zlib.h>

#include "net/connection.h"
#include "net/inputmessage.h"
#include "net/outputmessage.h"
#include "net/packetplayer.h"
#include "net/packetrecorder.h"
#include "net/xtea.h"
#include "script/luaobject.h"

class Protocol;
using ProtocolPtr = std::shared_ptr<Protocol>;

// The framed packet protocol over one transport (a TCP connection, a relay session or a
// record being replayed): size field, Adler-32 checksum or sequence number, XTEA and, on
// receive, raw inflate. Frames up to client version 1404 carry a size and an encrypted inner
// length; from 1405 a block count and an encrypted padding count.
class Protocol : public LuaObject
{
public:
    enum class InflateMode : uint8_t
    {
        Unknown = 0,
        PerMessage = 1,
        Continuous = 2,
    };

    Protocol();
    ~Protocol() override;
    Protocol(const Protocol&) = delete;
    Protocol& operator=(const Protocol&) = delete;

    static ProtocolPtr create() { return std::make_shared<Protocol>(); }

    void connect(const std::string& host, uint16_t port);
    void disconnect();

    virtual bool isConnected();
    bool isConnecting();

    ConnectionPtr getConnection() { return m_connection; }
    void setConnection(const ConnectionPtr& connection);

    virtual void send(const OutputMessagePtr& message, bool raw = false);
    virtual void recv();

    void setXteaKey(uint32_t a, uint32_t b, uint32_t c, uint32_t d) { m_xteaKey = { a, b, c, d }; }
    std::vector<uint32_t> getXteaKey() const { return { m_xteaKey.begin(), m_xteaKey.end() }; }
    void generateXteaKey();

    void enableXteaEncryption() { m_xteaEncryptionEnabled = true; }
    void enabledSequencedPackets() { m_sequencedPackets = true; }
    void enableChecksum() { m_checksumEnabled = true; }
    bool isXteaEncryptionEnabled() const { return m_xteaEncryptionEnabled; }
    bool isSequencedPackets() const { return m_sequencedPackets; }
    bool isChecksumEnabled() const { return m_checksumEnabled; }

    void playRecord(const PacketPlayerPtr& player);
    // A replay reads a record instead of a connection: nothing it sends leaves the process.
    bool isReplaying() const { return m_player != nullptr; }
    void setRecorder(const PacketRecorderPtr& recorder) { m_recorder = recorder; }

    // Milliseconds since the last completed read or connect; -1 without a connected connection.
    // Virtual so that a transport without a socket can answer from a driven clock.
    virtual int64_t getElapsedTicksSinceLastRead();
    InflateMode getInflateMode() const { return m_inflateMode; }

protected:
    virtual void onConnect();
    virtual void onRecv(const InputMessagePtr& inputMessage);
    virtual void onError(const std::error_code& error);
    virtual void onSend() {}

private:
    bool isNewerFraming() const;
    uint16_t receiveHeaderSize() const;

    void internalRecvHeader(const uint8_t* buffer, uint16_t size);
    void internalRecvData(const uint8_t* buffer, uint32_t size);
    // Checks, decrypts and inflates the frame in the input message; false when it was rejected.
    bool unframe();
    bool xteaDecrypt(InputMessage& message);
    void xteaEncrypt(OutputMessage& message);
    // Inflates the unread bytes in place; the error that rejects the frame, none when it went well.
    std::error_code inflateMessage(InputMessage& message);
    // The body grew past `limit` bytes: logs the whole size it inflates to and answers the error.
    std::error_code rejectLargeMessage(uint32_t inflated, uint32_t limit, int flush);
    void rejectFrame(const std::error_code& error);

    void onProxyPacket(const std::shared_ptr<std::vector<uint8_t>>& packet);
    void onPlayerPacket(const std::shared_ptr<std::vector<uint8_t>>& packet);
    void onLocalDisconnected(const std::error_code& error);

    bool m_disconnected{ false };
    uint32_t m_proxy{ 0 };
    xtea::Key m_xteaKey{};
    uint32_t m_packetNumber{ 0 };
    PacketPlayerPtr m_player;
    PacketRecorderPtr m_recorder;
    bool m_checksumEnabled{ false };
    bool m_sequencedPackets{ false };
    bool m_xteaEncryptionEnabled{ false };
    ConnectionPtr m_connection;
    InputMessagePtr m_inputMessage;
    InflateMode m_inflateMode{ InflateMode::Unknown };
    z_stream m_zstream{};
};
