// Relay sessions: the numbered data frames of the relay links (packet id, cumulative
// acknowledgement, payload) put back in order, interleaved with packets the client sends.
#include <asio/io_context.hpp>

#include "fuzzsupport.h"
#include "net/session.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::quietLogs();
    asio::io_context context;
    size_t delivered = 0;
    bool ended = false;
    const auto session = std::make_shared<Session>(
        context, 77, 7171, [&](const Session::Packet& packet) { delivered += packet->size(); }, [&](const std::error_code&) { ended = true; });

    fuzz::Input input(data, size);
    while (!input.empty() && !ended) {
        const uint8_t kind = input.u8();
        if (kind & 1) {
            const std::string_view bytes = input.piece();
            session->onPacket(std::make_shared<std::vector<uint8_t>>(bytes.begin(), bytes.end()));
        } else {
            // Ids near the next expected one, now and then far ahead.
            const uint32_t packetId = (kind & 2) ? input.u32() : input.u16() % 2048u;
            const uint32_t acknowledgement = input.u16();
            const std::string_view bytes = input.piece();
            session->onProxyPacket(packetId, acknowledgement, std::make_shared<std::vector<uint8_t>>(bytes.begin(), bytes.end()));
        }
        context.restart();
        context.poll();
    }
    session->terminate(asio::error::eof);
    context.restart();
    context.poll();
    return 0;
}
