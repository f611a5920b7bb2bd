#pragma once

#include <system_error>

// Errors of the packet protocol itself (rejected frames, unreadable records), reported like
// transport errors.
enum class NetError
{
    InvalidPacketSize = 1,
    InvalidChecksum,
    DecryptionFailed,
    DecompressionFailed,
    MalformedMessage,
    MalformedRecord,
    MessageTooLarge,
};

const std::error_category& netErrorCategory();

inline std::error_code make_error_code(NetError e) { return { static_cast<int>(e), netErrorCategory() }; }

template<>
struct std::is_error_code_enum<NetError> : std::true_type
{};
