// apply_auth: where each signing scheme's result lands, and what a failure looks like.
#include <gtest/gtest.h>

#include "workspace/auth/apply.hpp"
#include "workspace/auth/simple.hpp"
#include "workspace/tests/auth/fixtures.hpp"

namespace tavrel::workspace::auth {
namespace {

SigningSources fixed_sources() {
    SigningSources s;
    s.now = [] { return std::chrono::system_clock::time_point(std::chrono::seconds(1700000000)); };
    s.random_hex = [](std::size_t n) { return std::string(2 * n, 'f'); };
    s.uuid = [] { return std::string("00000000-0000-4000-8000-000000000000"); };
    return s;
}

TEST(ApplyAuth, PlacesEachSchemesResult) {
    OAuth1Config oauth1;
    oauth1.consumer_key = "ck";
    OAuth1Config oauth1_query = oauth1;
    oauth1_query.location = AuthLocation::query;
    EdgeGridConfig edgegrid;
    edgegrid.client_token = "ct", edgegrid.client_secret = "cs", edgegrid.access_token = "at";
    AsapConfig asap;
    asap.issuer = "iss", asap.audience = "aud", asap.key_id = "kid";
    asap.private_key = testing::read_fixture("keys/rsa2048.pem");
    struct Case {
        std::string name;
        SigningAuth auth;
        std::string want_header_start;  // "" when the URL carries the result
        std::string want_url_start;
    };
    const Case cases[] = {
        {"oauth1 header", oauth1, "OAuth oauth_consumer_key=\"ck\", oauth_nonce=\"ffffffffffffffffffffffffffffffff\", ",
         "https://h/p?a=1"},  // trimmed
        {"oauth1 query", oauth1_query, "", "https://h/p?a=1&oauth_consumer_key=ck&oauth_nonce=ffff"},
        {"edgegrid", edgegrid,
         "EG1-HMAC-SHA256 client_token=ct;access_token=at;timestamp=20231114T22:13:20+0000;nonce=00000000-0000-4000-"
         "8000-000000000000;signature=",
         " https://h/p?a=1 "},
        {"asap", asap, "Bearer eyJhbGciOiJSUzI1NiIsInR5cCI6IkpXVCIsImtpZCI6ImtpZCJ9.", " https://h/p?a=1 "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SignInput req{"GET", " https://h/p?a=1 ", {{"AUTHORIZATION", "old"}, {"Accept", "*/*"}}, ""};
        ASSERT_TRUE(apply_auth(req, c.auth, fixed_sources()));
        if (c.want_header_start.empty()) {
            EXPECT_EQ(req.headers.size(), 2u);
        } else {
            ASSERT_EQ(req.headers.size(), 2u);
            EXPECT_EQ(req.headers[0].name, "Accept");
            EXPECT_EQ(req.headers[1].name, "Authorization");
            EXPECT_TRUE(req.headers[1].value.starts_with(c.want_header_start)) << req.headers[1].value;
        }
        EXPECT_TRUE(req.url.starts_with(c.want_url_start)) << req.url;
    }

    // A presigned URL is signed for an hour.
    AwsSigV4Config sigv4;
    sigv4.access_key = "ak", sigv4.secret_key = "sk", sigv4.region = "us-east-1", sigv4.service = "s3";
    sigv4.location = AuthLocation::query;
    SignInput req{"GET", "https://h/p?a=1", {}, ""};
    ASSERT_TRUE(apply_auth(req, sigv4, fixed_sources()));
    EXPECT_NE(req.url.find("&X-Amz-Expires=3600&"), std::string::npos) << req.url;
}

TEST(ApplyAuth, FailuresAreAuthErrorsAndChangeNothing) {
    AsapConfig asap;
    asap.claims = "[]";
    EdgeGridConfig edgegrid;
    HawkConfig hawk;
    const std::pair<SigningAuth, std::string> cases[] = {
        {asap, "The extra claims must be a JSON object ({ \u2026 })"},
        {edgegrid, "Akamai EdgeGrid needs a client token."},
        {hawk, "Hawk needs a key id and a key."},
    };
    for (const auto& [auth, want] : cases) {
        SCOPED_TRACE(want);
        SignInput req{"GET", "https://h/", {{"X", "1"}}, ""};
        auto r = apply_auth(req, auth, fixed_sources());
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind, WorkspaceErrorKind::auth);
        EXPECT_EQ(r.error().message, want);
        EXPECT_EQ(req.url, "https://h/");
        EXPECT_EQ(req.headers, (Headers{{"X", "1"}}));
    }
}

TEST(ApplyAuth, PushesAnOAuth2Token) {
    Headers h = {{"Accept", "*/*"}};
    push_authorization_header(h, "  Bearer ", "tok");
    push_authorization_header(h, " ", "bare");
    EXPECT_EQ(h, (Headers{{"Accept", "*/*"}, {"Authorization", "Bearer tok"}, {"Authorization", "bare"}}));
}

}  // namespace
}  // namespace tavrel::workspace::auth
