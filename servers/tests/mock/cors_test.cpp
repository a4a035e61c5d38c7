// CORS headers: the loopback allow-list, expose lists and preflight answers.
#include <gtest/gtest.h>

#include "core/text/case.hpp"
#include "servers/mock/cors.hpp"
#include "servers/tests/mock_peer.hpp"

namespace tavrel::servers::mock {
namespace {

TEST(Cors, CredentialsOnlyForLoopbackOrigins) {
    struct Case {
        std::string_view origin;
        bool loopback;
    };
    constexpr Case cases[] = {
        {"http://localhost", true},           {"https://localhost:8443", true},
        {"http://127.0.0.1:3000", true},      {"http://[::1]:80", true},
        {"http://localhost.evil.com", false}, {"https://example.com", false},
        {"http://127.0.0.1:abc", false},      {"null", false},
        {"ftp://localhost", false},           {"http://127.0.0.1:3000/", false},
        {"http://localhost:65535", true},     {"http://localhost:123456", false},
        {"http://localhost:", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.origin);
        EXPECT_EQ(is_loopback_origin(c.origin), c.loopback);
        http::Headers h = {{"content-type", "x"}, {"x-request-id", "1"}};
        apply_cors_headers(h, c.origin);
        EXPECT_EQ(*http::find_header(h, "access-control-allow-origin"), c.loopback ? c.origin : "*");
        EXPECT_EQ(http::has_header(h, "access-control-allow-credentials"), c.loopback);
        EXPECT_EQ(*http::find_header(h, "access-control-expose-headers"),
                  c.loopback ? "content-type, x-request-id, vary" : "content-type, x-request-id");
    }
    http::Headers own = {{"access-control-allow-origin", "https://app.example"}};
    apply_cors_headers(own, "http://localhost");
    EXPECT_EQ(own, (http::Headers{{"access-control-allow-origin", "https://app.example"}}));
    // "Origin" joins the answer's own "vary" values, which stay together.
    http::Headers varied = {{"vary", "Accept"}, {"x-a", "1"}};
    apply_cors_headers(varied, "http://localhost");
    EXPECT_EQ(varied, (http::Headers{{"vary", "Accept"},
                                     {"vary", "Origin"},
                                     {"x-a", "1"},
                                     {"access-control-allow-origin", "http://localhost"},
                                     {"access-control-allow-credentials", "true"},
                                     {"access-control-expose-headers", "vary, x-a"}}));
}

TEST(Cors, PreflightAnswersListMethodsAndGrantsPrivateNetworkWhenAskedExactly) {
    const auto loop = cors_preflight_response({{"origin", "http://localhost:5173"},
                                               {"access-control-request-method", "patch"},
                                               {"access-control-request-headers", "X-A, X-B"},
                                               {"access-control-request-private-network", "true"}});
    EXPECT_EQ(loop, (http::Headers{{"access-control-allow-origin", "http://localhost:5173"},
                                   {"access-control-allow-credentials", "true"},
                                   {"vary", "Origin"},
                                   {"vary", "Access-Control-Request-Method, Access-Control-Request-Headers"},
                                   {"access-control-allow-methods", "GET, POST, PUT, PATCH, DELETE, HEAD, OPTIONS"},
                                   {"access-control-allow-headers", "X-A, X-B"},
                                   {"access-control-allow-private-network", "true"},
                                   {"access-control-max-age", "600"}}));
    const auto other = cors_preflight_response({{"origin", "https://example.com"},
                                                {"access-control-request-method", " PURGE "},
                                                {"access-control-request-private-network", "true"}});
    EXPECT_EQ(other,
              (http::Headers{{"access-control-allow-origin", "*"},
                             {"access-control-allow-methods", "GET, POST, PUT, PATCH, DELETE, HEAD, OPTIONS, PURGE"},
                             {"access-control-allow-private-network", "true"},
                             {"access-control-max-age", "600"},
                             {"vary", "Access-Control-Request-Method, Access-Control-Request-Headers"}}));
    // Without an origin too; credentials stay with loopback origins alone.
    const auto none = cors_preflight_response({{"access-control-request-private-network", "true"}});
    EXPECT_EQ(*http::find_header(none, "access-control-allow-private-network"), "true");
    EXPECT_FALSE(http::has_header(none, "access-control-allow-credentials"));
    const auto upper =
        cors_preflight_response({{"origin", "http://localhost"}, {"access-control-request-private-network", "TRUE"}});
    EXPECT_FALSE(http::has_header(upper, "access-control-allow-private-network"));
    // A blank method equals no listed one: it is appended as it is after trimming, empty.
    const auto blank = cors_preflight_response({{"access-control-request-method", "  "}});
    EXPECT_EQ(*http::find_header(blank, "access-control-allow-methods"),
              "GET, POST, PUT, PATCH, DELETE, HEAD, OPTIONS, ");
}

// The header lines as a client reads them, from the status line to the blank line, lower-cased.
std::vector<std::string> head_lines(const std::string& text) {
    std::vector<std::string> out;
    std::size_t at = 0;
    while (at < text.size()) {
        auto end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        auto line = text.substr(at, end - at);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() && !out.empty()) break;
        if (!line.empty()) out.push_back(core::text::ascii_lower(line));
        at = end + 1;
    }
    return out;
}

// On the wire the values of "vary" stand together: a preflight's two after the credentials, an
// answer's "Origin" beside the route's own.
TEST(Cors, VaryValuesStayTogetherOnTheWire) {
    auto r = testing::route("GET", "/v", 200, "hi");
    r.headers = {testing::kv("Vary", "Accept"), testing::kv("X-A", "1")};
    auto def = testing::http_mock({r});
    def.http.cors = true;
    testing::MockPeer peer;
    peer.start_or_fail(def);
    const std::string curl = "curl -s -S --max-time 20 --http1.1 -o /dev/null -D - -H 'Origin: http://localhost:5173' ";
    const auto pre = head_lines(
        testing::run(curl + "-X OPTIONS -H 'Access-Control-Request-Method: GET' '" + peer.url() + "/v'").text);
    ASSERT_GE(pre.size(), 6u);
    const auto credentials = std::find(pre.begin(), pre.end(), "access-control-allow-credentials: true") - pre.begin();
    ASSERT_LT(credentials + 3, static_cast<std::ptrdiff_t>(pre.size()));
    EXPECT_EQ(pre[credentials + 1], "vary: origin");
    EXPECT_EQ(pre[credentials + 2], "vary: access-control-request-method, access-control-request-headers");
    EXPECT_TRUE(pre[credentials + 3].starts_with("access-control-allow-methods: ")) << pre[credentials + 3];
    const auto got = head_lines(testing::run(curl + "'" + peer.url() + "/v'").text);
    const auto accept = std::find(got.begin(), got.end(), "vary: accept") - got.begin();
    ASSERT_LT(accept + 2, static_cast<std::ptrdiff_t>(got.size()));
    EXPECT_EQ(got[accept + 1], "vary: origin");
    EXPECT_EQ(got[accept + 2], "x-a: 1");
}

}  // namespace
}  // namespace tavrel::servers::mock
