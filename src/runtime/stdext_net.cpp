/*
 * Converts IPv4 addresses between text and integers, lists the hosts of a subnet and splits URLs.
 * Addresses enter and leave in network byte order; only the subnet arithmetic works in host order.
 * Bad address text and too wide subnets throw, whereas a malformed URL is reported through empty
 * fields.
 */
#include "runtime/stdext_net.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "runtime/exception.h"

namespace stdext {

std::string ip_to_string(uint32_t address)
{
    char buffer[INET_ADDRSTRLEN] = {};
    in_addr addr{};
    addr.s_addr = address;
    inet_ntop(AF_INET, &addr, buffer, sizeof(buffer));
    return buffer;
}

uint32_t string_to_ip(std::string_view text)
{
    in_addr addr{};
    // inet_pton needs a terminated string, which a string_view does not promise, hence the copy.
    if (inet_pton(AF_INET, std::string(text).c_str(), &addr) != 1)
        throw std::system_error(std::make_error_code(std::errc::invalid_argument),
                                "invalid IPv4 address '" + std::string(text) + "'");
    return addr.s_addr;
}

std::vector<uint32_t> listSubnetAddresses(uint32_t address, uint8_t prefix)
{
    // These prefixes leave before the mask is computed, as shifting a 32-bit value by 32 or more
    // is undefined.
    if (prefix >= 32)
        return { address };
    if (prefix < 8)
        throw stdext::exception("listSubnetAddresses: a prefix of {} would list {} addresses; the shortest prefix listed is 8",
                                prefix, uint64_t{ 1 } << (32 - prefix));
    const uint32_t hostMask = 0xFFFFFFFFu >> prefix;
    const uint32_t network = ntohl(address) & ~hostMask;
    std::vector<uint32_t> result;
    result.reserve(hostMask + 1);
    for (uint32_t host = 0;; ++host) {
        const uint32_t hostOrder = network | host;
        const uint32_t lastOctet = hostOrder & 0xFF;
        if (lastOctet != 0 && lastOctet != 255)
            result.push_back(htonl(hostOrder));
        if (host == hostMask)
            break;
    }
    return result;
}

} // namespace stdext

ParsedURI parseURI(std::string_view url)
{
    const auto isSchemeChar = [](char c) { return std::string_view("httpswHTTPSW").find(c) != std::string_view::npos; };
    std::string_view scheme;
    std::string_view rest = url;
    const size_t separator = url.find("://");
    if (separator >= 2 && separator <= 5 && std::all_of(url.begin(), url.begin() + separator, isSchemeChar)) {
        scheme = url.substr(0, separator);
        rest = url.substr(separator + 3);
    }
    const size_t hostEnd = std::min(rest.find_first_of("/ :"), rest.size());
    const std::string_view host = rest.substr(0, hostEnd);
    size_t pathBegin = hostEnd;
    std::string_view port;
    const bool hasPort = pathBegin < rest.size() && rest[pathBegin] == ':';
    if (hasPort) {
        const size_t digitsEnd = std::min(rest.find_first_not_of("0123456789", pathBegin + 1), rest.size());
        port = rest.substr(pathBegin + 1, digitsEnd - pathBegin - 1);
        pathBegin = digitsEnd;
    }
    const std::string_view path = rest.substr(pathBegin);
    // A path is required, so "host:80" alone does not match; nor does a colon without digits after
    // it.
    const bool matches = !host.empty() && (!hasPort || !port.empty()) && path.starts_with('/') &&
                         path.find_first_of("\r\n") == std::string_view::npos;
    ParsedURI result;
    if (!matches)
        return result;
    result.scheme = scheme.empty() ? "http" : std::string(scheme);
    result.host = std::string(host);
    if (!port.empty())
        result.port = std::string(port);
    else
        result.port = (scheme == "https" || scheme == "wss") ? "443" : "80";
    result.path = std::string(path);
    return result;
}
