#include "engine/http/request.hpp"

#include <gtest/gtest.h>

#include "core/version.hpp"
#include "engine/http/cookie_jar.hpp"

namespace tavrel::engine::http {
namespace {

TEST(RequestUrl, ParsesWhatUsersTypeOrSaysWhy) {
    struct Case {
        std::string_view in;
        std::string_view href;   // empty: must fail
        std::string_view error;  // message prefix on failure
    };
    const Case cases[] = {
        {"  localhost/a#top ", "http://localhost/a", ""},
        {"localhost:3000", "http://localhost:3000/", ""},
        {"[::1]:8080/x", "http://[::1]:8080/x", ""},
        {"HTTPS://H/", "https://h/", ""},
        {"10.0.0.1:81", "http://10.0.0.1:81/", ""},
        {"   ", "", "URL is empty"},
        {"ftp://x/", "", "Unsupported URL scheme 'ftp' (use http or https)"},
        {"http://", "", "Invalid URL 'http://': "},
        {"http://user:secret@[::zz]/", "", "Invalid URL 'http://user:****@[::zz]/': "},
        {"mailto:a", "", "Unsupported URL scheme 'mailto'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        auto u = parse_http_url(c.in);
        if (c.href.empty()) {
            ASSERT_FALSE(u);
            EXPECT_EQ(u.error().kind, ErrorKind::invalid_request);
            EXPECT_TRUE(u.error().message.starts_with(c.error)) << u.error().message;
            continue;
        }
        ASSERT_TRUE(u) << u.error().message;
        EXPECT_EQ(u->href(), c.href);
    }
}

TEST(RequestUrl, MethodIsATokenKeptAsWritten) {
    EngineRequest r{" get ", "localhost", {{" X-A ", "1"}, {"  ", "dropped"}}, nullptr, {}};
    auto p = prepare_request(r);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->method, "get");
    ASSERT_EQ(p->headers.size(), 1u);
    EXPECT_EQ(p->headers[0].name, "X-A");
    r.method = "  ";
    EXPECT_EQ(prepare_request(r).error().message, "HTTP method is empty");
    r.method = "GE T";
    EXPECT_EQ(prepare_request(r).error().message, "Invalid HTTP method 'GE T'");
}

PreparedRequest prepared(std::string method, std::string url, Headers rows = {}, std::string body = {}) {
    auto p = prepare_request(
        {std::move(method), std::move(url), std::move(rows), std::make_shared<const std::string>(std::move(body)), {}});
    EXPECT_TRUE(p);
    return *p;
}

TEST(RequestHeaders, AutomaticRowsInOrder) {
    ClientOptions o;
    auto rows = build_request_headers(prepared("POST", "http://u:p%3Aw@h:8080/x", {{"Transfer-Encoding", "x"}}), o,
                                      nullptr, {});
    const Headers want{
        {"Host", "h:8080"}, {"Authorization", basic_auth_value("u", "p:w")}, {"User-Agent", tavrel::user_agent},
        {"Accept", "*/*"},  {"Accept-Encoding", "gzip, deflate, br, zstd"},  {"Content-Length", "0"}};
    EXPECT_EQ(rows, want);

    o.send_default_headers = false;
    rows = build_request_headers(prepared("DELETE", "https://h/", {{"host", "localhost:9000"}}, "12345"), o, nullptr,
                                 {.omit_host = true});
    EXPECT_EQ(rows, (Headers{{"host", "localhost:9000"}, {"Content-Length", "5"}}));
    EXPECT_EQ(host_header_value(rows), "localhost:9000");

    o.send_default_headers = true;
    o.decompress = false;
    rows = build_request_headers(prepared("GET", "http://:pw@h/"), o, nullptr, {});
    EXPECT_EQ(rows, (Headers{{"Host", "h"}, {"User-Agent", tavrel::user_agent}, {"Accept", "*/*"}}));
}

// Without a body, the methods that carry one say so with a length of 0; the others send no length.
TEST(RequestHeaders, AnEmptyBodyHasALengthOfZeroForPostPutAndPatchOnly) {
    ClientOptions o;
    o.send_default_headers = false;
    const struct {
        const char* method;
        bool length;
    } cases[] = {{"POST", true},    {"PUT", true},      {"PATCH", true}, {"GET", false},
                 {"DELETE", false}, {"OPTIONS", false}, {"HEAD", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method);
        const auto rows = build_request_headers(prepared(c.method, "http://h/"), o, nullptr, {});
        EXPECT_EQ(header_text(rows, "content-length"), c.length ? std::optional<std::string>("0") : std::nullopt);
    }
}

TEST(RequestHeaders, JarCookiesYieldToTheUsersOwn) {
    CookieJar jar;
    jar.store_response_cookies({"http", "h", "/"}, {"a=9", "b=2"});
    ClientOptions o;
    o.send_default_headers = false;
    auto rows = build_request_headers(prepared("GET", "http://h/", {{"Cookie", "a=1;"}}), o, &jar, {});
    EXPECT_EQ(rows.back(), (Header{"Cookie", "a=1; b=2"}));
    rows = build_request_headers(prepared("GET", "http://h/"), o, &jar, {});
    EXPECT_EQ(rows.back(), (Header{"Cookie", "a=9; b=2"}));

    ProxyUrl proxy{"p", "user", std::nullopt, 3128};
    rows = build_request_headers(prepared("GET", "http://other/"), o, &jar, {.proxy_in_head = true, .proxy = &proxy});
    EXPECT_EQ(rows.back(), (Header{"Proxy-Authorization", basic_auth_value("user", "")}));
}

TEST(RequestHead, TargetsAndPerVersionFiltering) {
    auto u = parse_http_url("http://h:81/a b?q=1");
    ASSERT_TRUE(u);
    EXPECT_EQ(build_request_uri(*u, false, std::nullopt), "/a%20b?q=1");
    EXPECT_EQ(build_request_uri(*u, true, std::nullopt), "http://h:81/a%20b?q=1");
    EXPECT_EQ(build_request_uri(*u, true, std::string("localhost:9000")), "http://localhost:9000/a%20b?q=1");
    EXPECT_EQ(build_request_uri(*u, true, std::string("bad host")).error().message,
              "Invalid Host header 'bad host': invalid uri character");

    const Headers rows{{"Host", "h"}, {"Connection", "x"}, {"te", "trailers"}, {"TE", "gzip"}, {"X", "\t\xc3\xa9"}};
    auto h2 = build_request_head("GET", "/", HttpVersion::http2, rows);
    ASSERT_TRUE(h2);
    EXPECT_EQ(h2->headers.size(), 3u);
    auto h3 = build_request_head("GET", "/", HttpVersion::http3, rows);
    ASSERT_TRUE(h3);
    EXPECT_EQ(h3->headers, (Headers{{"te", "trailers"}, {"X", "\t\xc3\xa9"}}));
    EXPECT_EQ(build_request_head("GET", "/", HttpVersion::http11, rows)->headers.size(), rows.size());
    // Each connection-specific field stays off a multiplexed connection, in any case of its name.
    for (std::string_view name :
         {"HOST", "connection", "Keep-Alive", "Proxy-Connection", "transfer-encoding", "Upgrade"}) {
        const Headers one{{std::string(name), "x"}, {"X", "1"}};
        for (auto version : {HttpVersion::http2, HttpVersion::http3}) {
            auto head = build_request_head("GET", "/", version, one);
            ASSERT_TRUE(head);
            EXPECT_EQ(head->headers, (Headers{{"X", "1"}})) << name;
        }
        EXPECT_EQ(build_request_head("GET", "/", HttpVersion::http11, one)->headers, one) << name;
    }
    EXPECT_EQ(build_request_head("GET", "/", HttpVersion::http11, {{"X", "a\nb"}}).error().message,
              "Invalid value for header 'X' (line breaks are not allowed)");
    EXPECT_EQ(build_request_head("GET", "/", HttpVersion::http11, {{"a b", "1"}}).error().message,
              "Invalid header name 'a b'");
}

// Rows are refused with their own messages; what the request builder then refuses comes back as
// "Invalid request: " and its reason, and a formed request passes unchanged.
TEST(RequestHead, TheBuildersRefusals) {
    const struct {
        std::string method, target;
        Headers rows;
        std::string message;  // empty: formed
    } cases[] = {
        {"GET", "/a?b=1", {{"X", "1"}}, ""},
        {"OPTIONS", "*", {}, ""},
        {"GET", "http://h:81/a", {}, ""},
        {"GE T", "/", {}, "Invalid request: invalid HTTP method"},
        {"", "/", {}, "Invalid request: invalid HTTP method"},
        {"GET", "/a b", {}, "Invalid request: invalid uri character"},
        {"GET", "/a\x7f", {}, "Invalid request: invalid uri character"},
        {"GET", "", {}, "Invalid request: invalid uri character"},
        {"GE T", "/", {{"a b", "1"}}, "Invalid header name 'a b'"},
        // A value takes tabs, spaces, printable ASCII and bytes from 0x80; other controls and DEL
        // are refused.
        {"GET", "/", {{"X", "\t ~\x80\xff"}}, ""},
        {"GET", "/", {{"X", "a\x1f"}}, "Invalid value for header 'X' (line breaks are not allowed)"},
        {"GET", "/", {{"X", "\x01"}}, "Invalid value for header 'X' (line breaks are not allowed)"},
        {"GET", "/", {{"X", "a\x7f"}}, "Invalid value for header 'X' (line breaks are not allowed)"},
        {"GET", "/", {{"X", std::string("a\0b", 3)}}, "Invalid value for header 'X' (line breaks are not allowed)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method + " " + c.target);
        auto head = build_request_head(c.method, c.target, HttpVersion::http11, c.rows);
        if (c.message.empty()) {
            ASSERT_TRUE(head) << head.error().message;
            EXPECT_EQ(head->method, c.method);
            EXPECT_EQ(head->target, c.target);
            EXPECT_EQ(head->headers, c.rows);
            continue;
        }
        ASSERT_FALSE(head);
        EXPECT_EQ(head.error().message, c.message);
        EXPECT_EQ(head.error().kind, ErrorKind::invalid_request);
    }
    auto formed = request_build_error(RequestHead{"GET", "/", HttpVersion::http2, {{"x", "1"}}});
    ASSERT_TRUE(formed);
    EXPECT_EQ(formed->headers, (Headers{{"x", "1"}}));
    auto refused = request_build_error(std::unexpected(std::string("reason")));
    EXPECT_EQ(refused.error().message, "Invalid request: reason");
    EXPECT_EQ(refused.error().kind, ErrorKind::invalid_request);
}

TEST(Redirects, MethodBodyAndHeaderRules) {
    struct Case {
        std::string_view method;
        std::uint16_t status;
        std::string_view location;
        std::string_view want_method;
        bool keeps_body;
        bool keeps_auth;
        std::string_view want_url;
    };
    const Case cases[] = {
        {"POST", 302, "/b", "GET", false, true, "http://h/b"},
        {"POST", 307, "/b", "POST", true, true, "http://h/b"},
        {"HEAD", 303, "/b", "HEAD", true, true, "http://h/b"},
        {"PUT", 303, "/b", "GET", false, true, "http://h/b"},
        {"PUT", 301, "/b", "PUT", true, true, "http://h/b"},
        {"POST", 308, "http://h:81/b", "POST", true, false, "http://h:81/b"},
        {"GET", 302, "../b?q#f", "GET", false, true, "http://h/b?q"},
        {"GET", 302, "https://other/", "GET", false, false, "https://other/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.location);
        auto p = prepare_request(
            {std::string(c.method),
             "http://h/a/x",
             {{"Content-Type", "t"}, {"Authorization", "A"}, {"Cookie", "c"}, {"X-Api-Key", "k"}, {"X-Other", "o"}},
             std::make_shared<const std::string>(c.method == "GET" ? "" : "body"),
             {"X-Api-Key"}});
        ASSERT_TRUE(p);
        auto n = redirect_request(std::move(*p), c.status, c.location);
        ASSERT_TRUE(n) << n.error().message;
        EXPECT_EQ(n->method, c.want_method);
        EXPECT_EQ(n->url.href(), c.want_url);
        EXPECT_EQ(header_text(n->headers, "content-type").has_value(), c.keeps_body || c.method == "GET");
        EXPECT_EQ(header_text(n->headers, "authorization").has_value(), c.keeps_auth);
        EXPECT_EQ(header_text(n->headers, "x-api-key").has_value(), c.keeps_auth);
        EXPECT_EQ(header_text(n->headers, "cookie").has_value(), c.keeps_auth);
        EXPECT_TRUE(header_text(n->headers, "x-other"));
    }
    auto p = prepared("GET", "http://h/");
    EXPECT_EQ(redirect_request(p, 302, "mailto:a@b").error().message, "Redirect to unsupported URL 'mailto:a@b'");
    EXPECT_TRUE(redirect_request(p, 302, "http://[::zz]/")
                    .error()
                    .message.starts_with("Invalid redirect location 'http://[::zz]/': "));
}

TEST(RequestHelpers, SchemeTestTargetPathAndConnectionClose) {
    const std::pair<std::string_view, bool> schemes[] = {{"localhost:8080/x", false},
                                                         {"mailto:a", true},
                                                         {"a.b:c", false},
                                                         {":x", false},
                                                         {"x://y", true},
                                                         {"1a:b", false},
                                                         {"localhost:9", false},
                                                         {"localhost:", true},
                                                         // A text cut at its colon from a longer one: the
                                                         // port digits past its end are not its own.
                                                         {std::string_view("localhost:8080").substr(0, 10), true}};
    for (auto [t, want] : schemes) {
        SCOPED_TRACE(t);
        EXPECT_EQ(has_url_scheme(t), want);
    }
    EXPECT_EQ(request_target_path(""), "/");
    EXPECT_EQ(request_target_path("a?b"), "/a?b");
    EXPECT_EQ(request_target_path("*"), "*");
    const std::pair<std::optional<std::string>, bool> connection[] = {
        {"Close", true},       {"keep-alive, close", true},
        {"CLOSE", true},       {"Keep-Alive, CLOSED", true},
        {"keep-alive", false}, {"", false},
        {std::nullopt, false}};
    for (const auto& [value, closes] : connection) {
        SCOPED_TRACE(value.value_or("(none)"));
        EXPECT_EQ(asks_to_close(value), closes);
    }
}

}  // namespace
}  // namespace tavrel::engine::http
