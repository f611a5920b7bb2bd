#include "runtime/stdext_net.h"

#include <arpa/inet.h>

#include <cerrno>
#include <regex>
#include <system_error>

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
    if (inet_pton(AF_INET, std::string(text).c_str(), &addr) != 1)
        throw std::system_error(std::make_error_code(std::errc::invalid_argument),
                                "invalid IPv4 address '" + std::string(text) + "'");
    return addr.s_addr;
}

std::vector<uint32_t> listSubnetAddresses(uint32_t address, uint8_t prefix)
{
    if (prefix >= 32)
        return { address };
    if (prefix < 8)
        return {};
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
    static const std::regex pattern(R"((([httpsw]{2,5})://)?([^/ :]+)(:(\d+))?(/(.+)?))",
                                    std::regex::ECMAScript | std::regex::icase);
    ParsedURI result;
    std::match_results<std::string_view::const_iterator> match;
    if (!std::regex_match(url.begin(), url.end(), match, pattern))
        return result;
    result.scheme = match[2].matched ? match[2].str() : "http";
    result.host = match[3].str();
    if (match[5].matched)
        result.port = match[5].str();
    else
        result.port = (match[2].str() == "https" || match[2].str() == "wss") ? "443" : "80";
    result.path = match[6].str();
    return result;
}
