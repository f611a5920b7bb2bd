#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace stdext {

// IPv4 addresses as they lie in memory in network byte order ("127.0.0.1" is 16777343).
std::string ip_to_string(uint32_t address);
// Throws std::system_error when the text is not a dotted IPv4 address.
uint32_t string_to_ip(std::string_view text);
// Host addresses of the subnet, ascending, skipping those whose last octet is 0 or 255.
// A prefix of 32 or more gives the base alone. A prefix below 8 throws stdext::exception: its tens of millions
// to billions of addresses would exhaust the memory of the client that asked, and an empty list would read as a
// subnet without hosts.
std::vector<uint32_t> listSubnetAddresses(uint32_t address, uint8_t prefix);

} // namespace stdext

struct ParsedURI
{
    std::string scheme;
    std::string host;
    std::string port;
    std::string path;
};

// Splits "[scheme://]host[:port]/path"; all fields empty when the text does not match.
ParsedURI parseURI(std::string_view url);
