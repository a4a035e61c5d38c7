// A request with OAuth 2.0 auth: the send fetches a token from a real token endpoint, keeps it,
// reuses it on the next send, and an explicit Authorization header wins over it.
#include <gtest/gtest.h>

#include "api/tests/send/send_fixture.hpp"
#include "engine/tests/oauth2/authorization_server.hpp"

namespace tavrel::api {
namespace {

class OAuth2Send : public testing::SendFixture {};

TEST_F(OAuth2Send, FetchesKeepsAndReusesTheToken) {
    engine::oauth2::testing::OAuthServer auth_server;
    testsupport::RecordingHttp target{testing::send_route};
    Json req = request(target.url("/data"));
    req["auth"] = Json{{"type", "oauth2"},
                       {"grantType", "clientCredentials"},
                       {"tokenUrl", auth_server.url("/token")},
                       {"clientId", "app one"},
                       {"clientSecret", "s3cr@t"}};
    auto first = call("http.send", send_params(req));
    ASSERT_TRUE(first) << first.error().message;
    const auto head = target.last().head;
    EXPECT_NE(head.find("Authorization: Bearer "), std::string::npos) << head;
    auto second = call("http.send", send_params(req, "r2"));
    ASSERT_TRUE(second) << second.error().message;
    EXPECT_EQ(target.last().head.substr(target.last().head.find("Authorization:"), 60),
              head.substr(head.find("Authorization:"), 60));
    auto status = call("oauth2.status", Json{{"auth", req["auth"]}});
    ASSERT_TRUE(status) << status.error().message;
    EXPECT_EQ((*status)["hasToken"], true);

    // A wrong client secret: the endpoint's refusal is the answer, with the secret masked.
    call("oauth2.clear", Json{{"auth", req["auth"]}});
    req["auth"]["clientSecret"] = "wrong-secret";
    auto refused = call("http.send", send_params(req, "r3"));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, ErrorCode::auth);
    EXPECT_EQ(refused.error().message.find("wrong-secret"), std::string::npos) << refused.error().message;

    // An explicit Authorization header takes precedence: no token is fetched.
    req["headers"] = Json::array({{{"key", "Authorization"}, {"value", "Bearer mine"}}});
    auto explicit_header = call("http.send", send_params(req, "r4"));
    ASSERT_TRUE(explicit_header) << explicit_header.error().message;
    EXPECT_NE(target.last().head.find("Authorization: Bearer mine"), std::string::npos);
}

}  // namespace
}  // namespace tavrel::api

namespace tavrel::api {
namespace {

TEST_F(OAuth2Send, GetTokenGrantsNowOrNeedsABrowser) {
    engine::oauth2::testing::OAuthServer auth_server;
    Json auth = {{"type", "oauth2"},
                 {"grantType", "clientCredentials"},
                 {"tokenUrl", auth_server.url("/token")},
                 {"clientId", "app one"},
                 {"clientSecret", "s3cr@t"}};
    auto got = call("oauth2.getToken", Json{{"auth", auth}});
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_EQ((*got)["hasToken"], true);
    EXPECT_EQ((*got)["hasRefreshToken"], true);
    // The token request of the Auth tab's button is listed in the request console like a send's.
    auto listed = call("console.list", Json());
    ASSERT_TRUE(listed) << listed.error().message;
    ASSERT_EQ(listed->size(), 1u) << listed->dump();
    EXPECT_EQ((*listed)[0]["item"]["origin"], "OAuth 2.0 token");
    EXPECT_EQ((*listed)[0]["item"]["method"], "POST");
    EXPECT_EQ((*listed)[0]["item"]["status"], 200);

    auth["grantType"] = "authorizationCode";
    auth["authUrl"] = auth_server.url("/authorize");
    auth["redirectUri"] = "http://127.0.0.1:0/callback";
    auto interactive = call("oauth2.getToken", Json{{"auth", auth}});
    ASSERT_FALSE(interactive);  // the test's sink opens no browser
    EXPECT_EQ(call("oauth2.getToken", Json::object()).error().message, "Invalid parameters: missing field `auth`");
}

// The token a sign-in stored is the one a send finds: the send trims the token URL, the
// authorization URL, the redirect URI and the client id as "oauth2.getToken" does, so spaces
// around them neither hide the stored token nor make the send ask for a new one.
TEST_F(OAuth2Send, ASendFindsTheTokenStoredForTheTrimmedConfiguration) {
    engine::oauth2::testing::OAuthServer auth_server;
    testsupport::RecordingHttp target{testing::send_route};
    Json auth = {{"type", "oauth2"},
                 {"grantType", "clientCredentials"},
                 {"tokenUrl", " " + auth_server.url("/token") + " "},
                 {"authUrl", " " + auth_server.url("/authorize") + "\t"},
                 {"redirectUri", " http://127.0.0.1:1/callback "},
                 {"clientId", " app one "},
                 {"clientSecret", "s3cr@t"}};
    auto got = call("oauth2.getToken", Json{{"auth", auth}});
    ASSERT_TRUE(got) << got.error().message;
    ASSERT_EQ(auth_server.token_requests().size(), 1u);

    Json req = request(target.url("/data"));
    req["auth"] = auth;
    auto sent = call("http.send", send_params(req));
    ASSERT_TRUE(sent) << sent.error().message;
    EXPECT_NE(target.last().head.find("Authorization: Bearer "), std::string::npos) << target.last().head;
    EXPECT_EQ(auth_server.token_requests().size(), 1u);  // the stored token, no second request
}

}  // namespace
}  // namespace tavrel::api
