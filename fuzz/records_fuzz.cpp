// Packet record files: the text a record replay reads.
#include "fuzzsupport.h"
#include "net/packetplayer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::quietLogs();
    try {
        PacketPlayer::parse(std::string_view(reinterpret_cast<const char*>(data), size));
    } catch (const std::exception&) {
    }
    return 0;
}
