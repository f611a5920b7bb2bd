#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// An absolute http, https, ws or wss URL split into the parts a client connects with.
struct Url
{
    std::string scheme; // lower case
    std::string host;   // without the brackets of an IPv6 literal
    uint16_t port{ 0 };
    std::string target; // path and query, at least "/"; no fragment

    // None when the text is not an absolute URL of one of the four schemes with a host.
    static std::optional<Url> parse(std::string_view text);

    bool isSecure() const { return scheme == "https" || scheme == "wss"; }
    bool isDefaultPort() const { return port == (isSecure() ? 443 : 80); }
    // host[:port] as the Host header carries it (the port only when it is not the default).
    std::string hostHeader() const;
    bool sameOrigin(const Url& other) const { return scheme == other.scheme && host == other.host && port == other.port; }
    std::string toString() const;

    // The absolute URL a Location (absolute, scheme-relative, absolute-path or relative)
    // points to from this one; none when it does not make a valid URL.
    std::optional<Url> resolve(std::string_view reference) const;
};
