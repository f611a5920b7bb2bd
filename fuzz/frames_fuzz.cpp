// Packet framing: size field, checksum or sequence number, XTEA, per-message and continuous
// inflate, the older and the newer frame layout. The first byte picks the switches, the rest
// is a series of length-prefixed frames handed to the protocol as a relay session delivers
// them.
#include <asio.hpp>

#include "fuzzsupport.h"
#include "net/connection.h"
#include "net/gamesessioninfo.h"
#include "net/protocol.h"
#include "net/relaygateway.h"
#include "script/luainterface.h"

namespace {

uint16_t g_version = 1098;

class FuzzRelay : public RelayGateway
{
public:
    bool isActive() override { return true; }
    uint32_t addSession(uint16_t, PacketCallback onPacket, EndCallback) override
    {
        packetCallback = std::move(onPacket);
        return 1;
    }
    void removeSession(uint32_t) override { packetCallback = nullptr; }
    void send(uint32_t, const Packet&) override {}

    PacketCallback packetCallback;
};

class FuzzProtocol : public Protocol
{
public:
    size_t bodies{ 0 };

protected:
    void onRecv(const InputMessagePtr& message) override
    {
        // The body as a reader of it sees it.
        const auto bytes = message->peekBytes(message->getUnreadSize());
        bodies += bytes.size();
    }
    void onError(const std::error_code&) override { disconnect(); }
};

FuzzRelay g_relay;

void drain()
{
    g_ioService.restart();
    g_ioService.poll();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool ready = [] {
        fuzz::quietLogs();
        g_lua.init();
        g_lua.registerClass<InputMessage>();
        g_lua.registerClass<Protocol>();
        g_lua.registerClass<FuzzProtocol, Protocol>();
        GameSessionInfo::install([] { return g_version; }, [] { return std::string("Quelra"); });
        RelayGateway::install(&g_relay);
        return true;
    }();
    (void)ready;

    fuzz::Input input(data, size);
    const uint8_t switches = input.u8();
    g_version = (switches & 8) ? 1405 : 1098;

    const auto protocol = std::make_shared<FuzzProtocol>();
    fuzz::configureFraming(*protocol, switches);
    protocol->connect("proxy", 7172);
    while (!input.empty() && g_relay.packetCallback) {
        const std::string_view frame = input.piece();
        g_relay.packetCallback(std::make_shared<std::vector<uint8_t>>(frame.begin(), frame.end()));
        drain();
    }
    protocol->disconnect();
    drain();
    // Objects handed to scripts live until the collector runs.
    g_lua.collectGarbage();
    return 0;
}

// The one-time set-up runs before the fuzzer starts counting allocations.
extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    LLVMFuzzerTestOneInput(nullptr, 0);
    return 0;
}
