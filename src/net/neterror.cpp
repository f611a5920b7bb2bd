/*
 * Gives the packet protocol's own errors a readable text: make_error_code pairs a NetError value
 * with the category returned here, and message() on that code ends in the switch below.
 */
#include "net/neterror.h"

#include <string>

namespace {

class NetErrorCategory final : public std::error_category
{
public:
    const char* name() const noexcept override { return "net"; }

    std::string message(int value) const override
    {
        switch (static_cast<NetError>(value)) {
            case NetError::InvalidPacketSize:
                return "invalid packet size";
            case NetError::InvalidChecksum:
                return "invalid packet checksum";
            case NetError::DecryptionFailed:
                return "failed to decrypt message";
            case NetError::DecompressionFailed:
                return "failed to decompress message";
            case NetError::MalformedMessage:
                return "malformed network message";
            case NetError::MalformedRecord:
                return "not a packet record";
            case NetError::MessageTooLarge:
                return "the server sent a message too large to read";
        }
        // Reached by 0 and by numbers outside the enumeration, since an error_code can carry any
        // int.
        return "unknown network error";
    }
};

} // namespace

const std::error_category& netErrorCategory()
{
    // Categories compare by address, so equal codes stay equal only while one object serves them
    // all.
    static const NetErrorCategory category;
    return category;
}
