// CORS headers: the loopback allow-list, expose lists and preflight answers.
#include <gtest/gtest.h>

#include "servers/mock/cors.hpp"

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
}

TEST(Cors, PreflightAnswersListMethodsAndGrantsPrivateNetworkWhenAskedExactly) {
    const auto loop = cors_preflight_response({{"origin", "http://localhost:5173"},
                                               {"access-control-request-method", "patch"},
                                               {"access-control-request-headers", "X-A, X-B"},
                                               {"access-control-request-private-network", "true"}});
    EXPECT_EQ(loop, (http::Headers{{"access-control-allow-origin", "http://localhost:5173"},
                                   {"access-control-allow-credentials", "true"},
                                   {"vary", "Origin"},
                                   {"access-control-allow-methods", "GET, POST, PUT, PATCH, DELETE, HEAD, OPTIONS"},
                                   {"access-control-allow-headers", "X-A, X-B"},
                                   {"access-control-allow-private-network", "true"},
                                   {"access-control-max-age", "600"},
                                   {"vary", "Access-Control-Request-Method, Access-Control-Request-Headers"}}));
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

}  // namespace
}  // namespace tavrel::servers::mock
