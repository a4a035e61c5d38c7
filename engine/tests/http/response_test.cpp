#include "engine/http/response.hpp"

#include <gtest/gtest.h>

namespace tavrel::engine::http {
namespace {

TEST(ResponseHead, NamesStatusTextAndSize) {
    const std::pair<std::string_view, std::string_view> names[] = {
        {"content-type", "Content-Type"}, {"x-API-key", "X-Api-Key"}, {"a--b", "A--B"}, {"-x", "-X"}};
    for (auto [in, want] : names) EXPECT_EQ(canonical_header_name(in), want);

    RawResponseHead raw{200, HttpVersion::http11, std::string("Fine"), {{"a", "1"}, {"b", "2"}, {"A", "3"}}};
    auto h = build_response_head(raw, "http://h/", {}, {}, std::nullopt);
    EXPECT_EQ(h.status_text, "Fine");
    EXPECT_EQ(h.headers, (Headers{{"A", "1"}, {"A", "3"}, {"B", "2"}}));
    EXPECT_EQ(h.headers_size, 3u * 6);

    raw = {299, HttpVersion::http2, std::nullopt, {{"content-type", "text/plain"}, {"x", "y"}}};
    h = build_response_head(raw, "http://h/", {}, {}, std::nullopt);
    EXPECT_EQ(h.status_text, "");
    EXPECT_EQ(h.http_version, "HTTP/2");
    EXPECT_EQ(h.headers_size, 32u);
    raw.status = 404;
    EXPECT_EQ(build_response_head(raw, "x", {}, {}, std::nullopt).status_text, "Not Found");
}

TEST(ResponseHead, GroupsEveryNameAndReadsItsCookies) {
    // Names interleaved and in mixed case, a value that is not UTF-8 and a Set-Cookie row far down.
    RawResponseHead raw{200,
                        HttpVersion::http11,
                        std::nullopt,
                        {{"x-a", "1"},
                         {"X-B", "2"},
                         {"x-b", "\xff"},
                         {"X-A", "3"},
                         {"c", "4"},
                         {"SET-cookie", "sid=7; Path=/p"},
                         {"x-b", "5"},
                         {"set-cookie", "novalue"}}};
    auto h = build_response_head(raw, "http://h.example/x", {}, {}, std::nullopt);
    EXPECT_EQ(h.headers, (Headers{{"X-A", "1"},
                                  {"X-A", "3"},
                                  {"X-B", "2"},
                                  {"X-B", "\xEF\xBF\xBD"},
                                  {"X-B", "5"},
                                  {"C", "4"},
                                  {"Set-Cookie", "sid=7; Path=/p"},
                                  {"Set-Cookie", "novalue"}}));
    ASSERT_EQ(h.cookies.size(), 1u);
    EXPECT_EQ(h.cookies[0].name, "sid");
    EXPECT_EQ(h.cookies[0].domain, "h.example");
    EXPECT_EQ(h.cookies[0].path, "/p");
    // A final URL that does not parse gives no cookies; without a Set-Cookie row there are none.
    EXPECT_TRUE(build_response_head(raw, "http://[bad", {}, {}, std::nullopt).cookies.empty());
    raw.headers.resize(5);
    EXPECT_TRUE(build_response_head(raw, "http://h.example/x", {}, {}, std::nullopt).cookies.empty());
}

TEST(ResponseHead, CookiesAsTheResponseSetThem) {
    auto u = url::parse("http://h.example/p/q");
    ASSERT_TRUE(u);
    const CookieTime now{1'700'000'000, 0};
    auto cookies = parse_response_cookies(
        {"sid=1; Domain=..intra; Max-Age=0", "novalue", "k=v; Expires=Wed, 21 Oct 2026 07:28:00 GMT; HttpOnly",
         "s=1; SameSite=lax; Secure", "far=1; Max-Age=999999999999999999999; Domain=Other.Example",
         "soon=1; Max-Age=60; Expires=Wed, 21 Oct 2026 07:28:00 GMT", "past=1; Max-Age=-5"},
        *u, now);
    ASSERT_EQ(cookies.size(), 6u);
    // Max-Age wins over Expires and counts from now; beyond 9999 it stops at that year's last instant.
    EXPECT_EQ(cookies[3].expires, "9999-12-31T23:59:59.999999999Z");
    EXPECT_EQ(cookies[3].domain, "Other.Example") << "the Domain attribute as written";
    EXPECT_EQ(cookies[4].expires, rfc3339_text({now.seconds + 60, 0}));
    EXPECT_EQ(cookies[5].expires, rfc3339_text(now));
    EXPECT_EQ(cookies[0].domain, "intra");
    EXPECT_EQ(cookies[0].path, "/");
    EXPECT_EQ(cookies[0].expires, rfc3339_text(now));
    EXPECT_EQ(cookies[1].domain, "h.example");
    EXPECT_EQ(cookies[1].expires, "2026-10-21T07:28:00Z");
    EXPECT_TRUE(cookies[1].http_only);
    EXPECT_EQ(cookies[1].same_site, std::nullopt);
    EXPECT_EQ(cookies[2].same_site, "Lax");
    EXPECT_TRUE(cookies[2].secure);
}

}  // namespace
}  // namespace tavrel::engine::http
