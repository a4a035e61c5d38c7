// The OAuth routes driven by a real OAuth client (requests-oauthlib): code with PKCE S256,
// client credentials, password and refresh grants, then the protected resource.
#include <gtest/gtest.h>

#include "core/json/json.hpp"
#include "testkit/tests/support.hpp"

namespace tavrel::testkit {
namespace {

using testing::fetch;
using testing::PracticePeer;
using testing::run;

TEST(PracticeOAuth, FlowsOfARealClient) {
    PracticePeer peer;
    const auto out = run(testing::python() + " " + testing::peers_dir() + "/oauth_flows.py " + peer.url() +
                         " demo-tenant lamp-hollow otter quillstone 2>&1")
                         .text;
    EXPECT_EQ(out,
              "authorize 302 True True\n"
              "code Bearer True [''] 200\n"
              "spent 400 {'error': 'invalid_grant'}\n"
              "plain 400 {'error': 'invalid_grant'}\n"
              "client_credentials 3600 [''] True 200\n"
              "wrong secret 401 {'error': 'invalid_client'}\n"
              "password 200\n"
              "refresh True 200 200 401\n"
              "never minted 401\n");
}

TEST(PracticeOAuth, TokenEndpointAnswersByTheTable) {
    PracticePeer peer;
    const auto token = [&](const std::string& args) { return fetch(peer, args, peer.url("/oauth/token")); };
    // On a fresh server the sequence starts at 0. Every grant, client credentials included, gets a
    // refresh token minted after the access token.
    const auto first = token("-d grant_type=client_credentials -d client_id=demo-tenant -d client_secret=lamp-hollow");
    EXPECT_EQ(first.body, R"({"access_token":"access-0","token_type":"Bearer","expires_in":3600,)"
                          R"("refresh_token":"refresh-1","scope":""})");
    const auto renewed = token("-d client_id=demo-tenant -d grant_type=refresh_token -d refresh_token=refresh-9");
    EXPECT_EQ(renewed.body, R"({"access_token":"access-2","token_type":"Bearer","expires_in":3600,)"
                            R"("refresh_token":"refresh-3","scope":""})");
    struct Case {
        std::string args;
        int status;
        std::string error;  // "" for success
    };
    const Case cases[] = {
        {"-d grant_type=client_credentials -d client_id=demo-tenant -d client_secret=x", 401, "invalid_client"},
        {"-d grant_type=client_credentials -d client_secret=lamp-hollow", 401, "invalid_client"},
        {"-u other:lamp-hollow -d grant_type=client_credentials -d client_id=demo-tenant", 401, "invalid_client"},
        {"-u demo-tenant:lamp-hollow -d grant_type=client_credentials", 200, ""},
        {"-d client_id=demo-tenant", 400, "unsupported_grant_type"},
        {"-d client_id=demo-tenant -d grant_type=implicit", 400, "unsupported_grant_type"},
        {"-d client_id=demo-tenant -d grant_type=refresh_token -d refresh_token=access-1", 400,
         "unsupported_grant_type"},
        {"-d client_id=demo-tenant -d grant_type=refresh_token -d refresh_token=refresh-77", 200, ""},
        {"-d client_id=demo-tenant -d grant_type=password -d username=x -d password=y", 401, "invalid_client"},
        {"-d client_id=demo-tenant -d grant_type=authorization_code -d code=code-999 -d redirect_uri=x", 400,
         "invalid_grant"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        const auto r = token(c.args);
        EXPECT_EQ(r.status, c.status);
        if (!c.error.empty()) EXPECT_EQ(r.body, R"({"error":")" + c.error + R"("})");
        EXPECT_FALSE(r.header("www-authenticate"));
    }
    // A code tried with the wrong redirect is spent.
    const auto authorize = fetch(
        peer, "", peer.url("/oauth/authorize?response_type=code&redirect_uri=http%3A%2F%2Fa%2Fcb%3Fx%3D1&state=a+b"));
    EXPECT_EQ(authorize.status, 302);
    const auto location = authorize.header("location").value_or("");
    EXPECT_TRUE(location.starts_with("http://a/cb?x=1&code=code-")) << location;
    EXPECT_TRUE(location.ends_with("&state=a%20b")) << location;
    const auto code = location.substr(location.find("code=") + 5, location.find("&state") - location.find("code=") - 5);
    EXPECT_EQ(
        token("-d client_id=demo-tenant -d grant_type=authorization_code -d code=" + code + " -d redirect_uri=wrong")
            .status,
        400);
    EXPECT_EQ(token("-d client_id=demo-tenant -d grant_type=authorization_code -d code=" + code +
                    " --data-urlencode redirect_uri=http://a/cb?x=1")
                  .body,
              R"({"error":"invalid_grant"})");
    struct Authorize {
        std::string query;
        int status;
        std::string body;
    };
    const Authorize refusals[] = {{"?response_type=code", 400, "missing redirect_uri"},
                                  {"?redirect_uri=x", 400, "response_type must be code"},
                                  {"?redirect_uri=x&response_type=token", 400, "response_type must be code"},
                                  {"?redirect_uri=%0A&response_type=code", 302, "failed to parse header value"}};
    for (const auto& c : refusals) {
        SCOPED_TRACE(c.query);
        const auto r = fetch(peer, "", peer.url("/oauth/authorize" + c.query));
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.body, c.body);
    }
}

}  // namespace
}  // namespace tavrel::testkit
