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

// A response without a reason phrase (HTTP/2 and 3) shows the standard one of its status, and an
// unassigned status none; each version has its own text.
TEST(ResponseHead, EveryStandardStatusHasItsReasonPhrase) {
    const std::pair<std::uint16_t, std::string_view> reasons[] = {
        {100, "Continue"},
        {101, "Switching Protocols"},
        {102, "Processing"},
        {103, "Early Hints"},
        {200, "OK"},
        {201, "Created"},
        {202, "Accepted"},
        {203, "Non Authoritative Information"},
        {204, "No Content"},
        {205, "Reset Content"},
        {206, "Partial Content"},
        {207, "Multi-Status"},
        {208, "Already Reported"},
        {226, "IM Used"},
        {300, "Multiple Choices"},
        {301, "Moved Permanently"},
        {302, "Found"},
        {303, "See Other"},
        {304, "Not Modified"},
        {305, "Use Proxy"},
        {307, "Temporary Redirect"},
        {308, "Permanent Redirect"},
        {400, "Bad Request"},
        {401, "Unauthorized"},
        {402, "Payment Required"},
        {403, "Forbidden"},
        {404, "Not Found"},
        {405, "Method Not Allowed"},
        {406, "Not Acceptable"},
        {407, "Proxy Authentication Required"},
        {408, "Request Timeout"},
        {409, "Conflict"},
        {410, "Gone"},
        {411, "Length Required"},
        {412, "Precondition Failed"},
        {413, "Payload Too Large"},
        {414, "URI Too Long"},
        {415, "Unsupported Media Type"},
        {416, "Range Not Satisfiable"},
        {417, "Expectation Failed"},
        {418, "I'm a teapot"},
        {421, "Misdirected Request"},
        {422, "Unprocessable Entity"},
        {423, "Locked"},
        {424, "Failed Dependency"},
        {426, "Upgrade Required"},
        {428, "Precondition Required"},
        {429, "Too Many Requests"},
        {431, "Request Header Fields Too Large"},
        {451, "Unavailable For Legal Reasons"},
        {500, "Internal Server Error"},
        {501, "Not Implemented"},
        {502, "Bad Gateway"},
        {503, "Service Unavailable"},
        {504, "Gateway Timeout"},
        {505, "HTTP Version Not Supported"},
        {506, "Variant Also Negotiates"},
        {507, "Insufficient Storage"},
        {508, "Loop Detected"},
        {510, "Not Extended"},
        {511, "Network Authentication Required"},
        {199, ""},
        {209, ""},
        {306, ""},
        {419, ""},
        {509, ""},
        {512, ""},
    };
    for (const auto& [status, reason] : reasons) {
        SCOPED_TRACE(status);
        const RawResponseHead raw{status, HttpVersion::http2, std::nullopt, {}};
        EXPECT_EQ(build_response_head(raw, "http://h/", {}, {}, std::nullopt).status_text, reason);
    }
    const std::pair<HttpVersion, std::string_view> versions[] = {{HttpVersion::http09, "HTTP/0.9"},
                                                                 {HttpVersion::http10, "HTTP/1.0"},
                                                                 {HttpVersion::http11, "HTTP/1.1"},
                                                                 {HttpVersion::http2, "HTTP/2"},
                                                                 {HttpVersion::http3, "HTTP/3"}};
    for (const auto& [version, text] : versions) {
        const RawResponseHead raw{200, version, std::nullopt, {}};
        EXPECT_EQ(build_response_head(raw, "http://h/", {}, {}, std::nullopt).http_version, text);
    }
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

// Bytes below 0x80 are taken as they are; from 0x80 up they must form UTF-8, and each byte that
// does not is shown as U+FFFD, in a value and in the status text alike.
TEST(ResponseHead, TextsAreUtf8FromTheFirstByteAbovePlainAscii) {
    const std::pair<std::string, std::string> cases[] = {
        {"a\x7f", "a\x7f"},
        {"\x80", "\xEF\xBF\xBD"},
        {std::string("\x00\x80", 2), std::string("\x00\xEF\xBF\xBD", 4)},
        {"caf\xc3\xa9", "caf\xc3\xa9"},
    };
    for (const auto& [sent, shown] : cases) {
        SCOPED_TRACE(::testing::PrintToString(sent));
        const RawResponseHead raw{200, HttpVersion::http11, sent, {{"x-a", sent}}};
        const auto h = build_response_head(raw, "http://h.example/", {}, {}, std::nullopt);
        EXPECT_EQ(h.status_text, shown);
        EXPECT_EQ(h.headers, (Headers{{"X-A", shown}}));
    }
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

// The last Max-Age that counts from now ends at 9999-12-31T23:59:59 exactly; one second more is
// past that year and stops at its last instant.
TEST(ResponseHead, MaxAgeCountsFromNowUpToTheLastSecondOf9999) {
    auto u = url::parse("http://h.example/");
    ASSERT_TRUE(u);
    const CookieTime now{1'700'000'000, 0};
    const auto last = std::to_string(253402300799 - now.seconds);
    const auto beyond = std::to_string(253402300799 - now.seconds + 1);
    auto cookies = parse_response_cookies({"a=1; Max-Age=" + last, "b=1; Max-Age=" + beyond}, *u, now);
    ASSERT_EQ(cookies.size(), 2u);
    EXPECT_EQ(cookies[0].expires, "9999-12-31T23:59:59Z");
    EXPECT_EQ(cookies[1].expires, "9999-12-31T23:59:59.999999999Z");
}

}  // namespace
}  // namespace tavrel::engine::http
