// URLs of scripts and the Location of redirects: the input's first line is parsed as an
// absolute URL (a fixed one when it is not), the rest resolved against it as a Location.
#include "fuzzsupport.h"
#include "net/url.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::quietLogs();
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const size_t newline = text.find('\n');
    const std::string_view first = text.substr(0, newline);
    const std::string_view reference = newline == std::string_view::npos ? text : text.substr(newline + 1);

    const auto parsed = Url::parse(first);
    const Url base = parsed ? *parsed : *Url::parse("https://login.example.org:7443/dir/page?q=1");
    base.hostHeader();
    if (const auto next = base.resolve(reference)) {
        const std::string again = next->toString();
        // What the client connects to after a redirect parses back to itself.
        const auto reparsed = Url::parse(again);
        if (!reparsed || reparsed->toString() != again || !reparsed->sameOrigin(*next))
            __builtin_trap();
        next->hostHeader();
    }
    return 0;
}
