/*
 * Splits absolute web URLs into the parts needed to connect, and works out where a reference leads
 * from a given URL. Parsing cuts the fragment first, then checks characters, scheme, authority and
 * port, and gives nothing at the first failure. References that start with a scheme or two slashes
 * go back through the parser; others change only the target of a copy. The host is kept without
 * brackets, which are added again when the URL is written.
 */
#include "net/url.h"

#include <cctype>
#include <charconv>
#include <vector>

#include "runtime/stdext_string.h"

namespace {

bool isKnownScheme(std::string_view scheme) { return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss"; }

std::string lowered(std::string_view text)
{
    std::string out(text);
    stdext::tolower(out);
    return out;
}

// Blanks and control characters would end the request line or split a header.
bool hasForbiddenCharacter(std::string_view text)
{
    // Read as unsigned, since UTF-8 bytes of 0x80 and up would be negative in a signed char and be
    // refused as control characters.
    for (const unsigned char c : text)
        if (c <= 0x20 || c == 0x7f)
            return true;
    return false;
}

std::string_view withoutFragment(std::string_view text) { return text.substr(0, text.find('#')); }

// The length of an RFC 3986 scheme followed by ':' at the start of the text, or 0.
size_t schemeLength(std::string_view text)
{
    if (text.empty() || !std::isalpha(static_cast<unsigned char>(text[0])))
        return 0;
    for (size_t i = 1; i < text.size(); ++i) {
        const char c = text[i];
        if (c == ':')
            return i;
        // A slash ends the search, so the relative path "a/b:c" has no scheme, while "mailto:x"
        // gives 6.
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.')
            return 0;
    }
    return 0;
}

// RFC 3986 remove_dot_segments for an absolute path.
std::string removeDotSegments(std::string_view path)
{
    std::vector<std::string_view> segments;
    size_t pos = 1;
    // The bound includes path.size() so that a trailing slash yields one last empty segment: "/a/"
    // becomes "a" and "", which are joined to "/a/" again.
    while (pos <= path.size()) {
        size_t end = path.find('/', pos);
        if (end == std::string_view::npos)
            end = path.size();
        const std::string_view segment = path.substr(pos, end - pos);
        const bool last = end == path.size();
        if (segment == "..") {
            if (!segments.empty())
                segments.pop_back();
            // A closing ".." names a directory, so an empty segment keeps its slash: "/a/b/.."
            // gives "/a/". With nothing left to pop, "/.." gives "/".
            if (last)
                segments.emplace_back();
        } else if (segment == ".") {
            if (last)
                segments.emplace_back();
        } else {
            segments.push_back(segment);
        }
        pos = end + 1;
    }
    std::string out;
    for (const auto& segment : segments) {
        out += '/';
        out += segment;
    }
    return out.empty() ? "/" : out;
}

} // namespace

std::optional<Url> Url::parse(std::string_view text)
{
    text = withoutFragment(text);
    if (hasForbiddenCharacter(text))
        return std::nullopt;
    const size_t schemeEnd = text.find("://");
    if (schemeEnd == std::string_view::npos)
        return std::nullopt;
    Url url;
    url.scheme = lowered(text.substr(0, schemeEnd));
    if (!isKnownScheme(url.scheme))
        return std::nullopt;

    std::string_view rest = text.substr(schemeEnd + 3);
    const size_t authorityEnd = rest.find_first_of("/?");
    std::string_view authority = rest.substr(0, authorityEnd);
    const std::string_view target = authorityEnd == std::string_view::npos ? std::string_view() : rest.substr(authorityEnd);
    if (const size_t at = authority.rfind('@'); at != std::string_view::npos)
        authority.remove_prefix(at + 1); // credentials in URLs are not sent

    std::string_view portText;
    if (authority.starts_with('[')) {
        const size_t close = authority.find(']');
        if (close == std::string_view::npos)
            return std::nullopt;
        // For "[::1]:8080" close is 4, so the host is the 3 characters "::1" and ":8080" remains
        // for the port.
        url.host = lowered(authority.substr(1, close - 1));
        const std::string_view after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after[0] != ':')
                return std::nullopt;
            portText = after.substr(1);
        }
    } else {
        const size_t colon = authority.rfind(':');
        url.host = lowered(authority.substr(0, colon));
        if (colon != std::string_view::npos)
            portText = authority.substr(colon + 1);
    }
    // A colon or bracket left in the host makes no valid authority (an IPv6 literal goes in
    // brackets), and the Host header written from it would name another host.
    if (url.host.empty() || url.host.find_first_of(authority.starts_with('[') ? "[]" : ":[]") != std::string::npos)
        return std::nullopt;

    if (portText.empty()) {
        url.port = url.isSecure() ? 443 : 80;
    } else {
        unsigned value = 0;
        const auto [end, error] = std::from_chars(portText.data(), portText.data() + portText.size(), value);
        // The number must fill the whole text: "80x" stops early, "65536" is out of range and 0 is
        // refused.
        if (error != std::errc() || end != portText.data() + portText.size() || value == 0 || value > 65535)
            return std::nullopt;
        url.port = static_cast<uint16_t>(value);
    }

    // A bare query gets a path in front, so "?x=1" becomes "/?x=1".
    if (target.empty() || target.front() == '?')
        url.target = '/';
    url.target += target;
    return url;
}

std::string Url::hostHeader() const
{
    const bool ipv6 = host.find(':') != std::string::npos;
    std::string out;
    if (ipv6)
        out += '[';
    out += host;
    if (ipv6)
        out += ']';
    if (!isDefaultPort()) {
        out += ':';
        out += std::to_string(port);
    }
    return out;
}

std::string Url::toString() const { return scheme + "://" + hostHeader() + target; }

std::optional<Url> Url::resolve(std::string_view reference) const
{
    reference = withoutFragment(reference);
    if (hasForbiddenCharacter(reference))
        return std::nullopt;
    // A reference of only a fragment, such as "#top", is empty by now and leads to the same URL.
    if (reference.empty())
        return *this;
    if (schemeLength(reference) > 0)
        return parse(reference);
    // Tested before the single slash below, which would take the host for a path.
    if (reference.starts_with("//"))
        return parse(scheme + ":" + std::string(reference));

    Url out = *this;
    const std::string_view basePath = std::string_view(target).substr(0, target.find('?'));
    if (reference.front() == '?') {
        out.target = std::string(basePath) + std::string(reference);
        return out;
    }
    // Base "/a/b?x=1" with "../c?y=2" merges to "/a/../c?y=2": the base loses its query and
    // everything after its last slash.
    std::string merged;
    if (reference.front() == '/')
        merged = reference;
    else
        merged = std::string(basePath.substr(0, basePath.rfind('/') + 1)) + std::string(reference);
    // Dots are removed only before the '?', so the query is carried over unchanged; the example
    // ends as "/c?y=2".
    const size_t query = merged.find('?');
    out.target = removeDotSegments(std::string_view(merged).substr(0, query));
    if (query != std::string::npos)
        out.target += merged.substr(query);
    return out;
}
