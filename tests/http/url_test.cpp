#include <gtest/gtest.h>

#include "net/url.h"

TEST(Url, ParsesTheFourSchemesAndRejectsTheRest)
{
    struct Case
    {
        const char* text;
        const char* expected; // scheme host port target, or "" when invalid
    };
    const Case cases[] = {
        { "http://example.com", "http example.com 80 /" },
        { "HTTPS://Example.COM:8443/a/b?q=1#frag", "https example.com 8443 /a/b?q=1" },
        { "ws://127.0.0.1:9000?x", "ws 127.0.0.1 9000 /?x" },
        { "wss://[::1]/socket", "wss ::1 443 /socket" },
        { "http://user:secret@host/path", "http host 80 /path" },
        { "ftp://host/", "" },
        { "host/path", "" },
        { "http://:80/", "" },
        { "http://host:0/", "" },
        { "http://host:65536/", "" },
        { "http://host:80x/", "" },
        { "http://host/a b", "" },
        { "http://host/a\r\nInjected: yes", "" },
        { "https://:[:1]:8443/", "" },
        { "http://a:b:80/", "" },
        { "http://[a[b]/", "" },
    };
    for (const auto& c : cases) {
        const auto url = Url::parse(c.text);
        const std::string got = url ? url->scheme + " " + url->host + " " + std::to_string(url->port) + " " + url->target : "";
        EXPECT_EQ(got, c.expected) << c.text;
    }
    EXPECT_EQ(Url::parse("http://[::1]:8080/x")->hostHeader(), "[::1]:8080");
    EXPECT_EQ(Url::parse("https://host:443/x")->hostHeader(), "host");
}

TEST(Url, ResolvesRedirectLocations)
{
    const Url base = *Url::parse("https://site.test:8443/dir/page?old=1");
    struct Case
    {
        const char* location;
        const char* expected; // "" when invalid
    };
    const Case cases[] = {
        { "http://other.test/x", "http://other.test/x" },
        { "//cdn.test/lib.js", "https://cdn.test/lib.js" },
        { "/root?a=1", "https://site.test:8443/root?a=1" },
        { "next", "https://site.test:8443/dir/next" },
        { "../up/./file#part", "https://site.test:8443/up/file" },
        { "../../../../top", "https://site.test:8443/top" },
        { "?new=2", "https://site.test:8443/dir/page?new=2" },
        { "", "https://site.test:8443/dir/page?old=1" },
        { "mailto:someone", "" },
        { "/bad path", "" },
    };
    for (const auto& c : cases) {
        const auto url = base.resolve(c.location);
        EXPECT_EQ(url ? url->toString() : "", c.expected) << c.location;
    }
}
