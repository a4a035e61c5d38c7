// Token requests against a real authorization server on 127.0.0.1: every grant with both kinds of
// client authentication, caching and refreshing under an injected clock, the endpoint's error
// answers turned into messages, and the reading of token answers and implicit redirects.
#include <gtest/gtest.h>

#include <boost/asio/thread_pool.hpp>

#include "engine/oauth2/token_request.hpp"
#include "engine/tests/http/test_peers.hpp"
#include "engine/tests/oauth2/authorization_server.hpp"

namespace tavrel::engine::oauth2 {
namespace {

using namespace std::chrono_literals;
using http::testing::run_task;
using testing::OAuthServer;
using workspace::OAuth2ClientAuth;
using workspace::OAuth2GrantType;

constexpr std::int64_t kT0 = 1'700'000'000'000;

class TokenRequests : public ::testing::Test {
protected:
    core::Runtime rt{2, 2};
    http::TlsConfigCache cache;
    OAuthServer server;
    std::unique_ptr<OAuthTokens> tokens = OAuthTokens::in_memory();
    std::int64_t now = kT0;

    TokenClient client() {
        TokenClient c{&cache, &rt.blocking(), {}, nullptr, [this] { return now; }};
        c.options.timeout = 10s;
        return c;
    }
    OAuth2Config config(OAuth2GrantType grant, OAuth2ClientAuth auth = OAuth2ClientAuth::basic_header) {
        OAuth2Config c;
        c.grant_type = grant;
        c.token_url = server.url("/token");
        c.auth_url = server.url("/authorize");
        c.client_id = "app one";
        c.client_secret = "s3cr@t";
        c.username = "alice";
        c.password = "wonder land";
        c.client_auth = auth;
        return c;
    }
    Result<TokenSet> get(const OAuth2Config& c) { return run_task(rt, oauth2_get_token("ws-1", client(), *tokens, c)); }
};

TEST_F(TokenRequests, EveryGrantWithEitherClientAuthentication) {
    struct Case {
        OAuth2GrantType grant;
        OAuth2ClientAuth auth;
        std::string scope, audience;
        std::string_view body, authorization;
    };
    // "app one" and "s3cr@t" are form-encoded before base64: YXBwK29uZTpzM2NyJTQwdA== is "app+one:s3cr%40t".
    const Case cases[] = {
        {OAuth2GrantType::client_credentials, OAuth2ClientAuth::basic_header, "  read write  ", "",
         "grant_type=client_credentials&scope=read+write", "Basic YXBwK29uZTpzM2NyJTQwdA=="},
        {OAuth2GrantType::client_credentials, OAuth2ClientAuth::body, " ", " https://api ",
         "grant_type=client_credentials&audience=https%3A%2F%2Fapi&client_id=app+one&client_secret=s3cr%40t", ""},
        {OAuth2GrantType::password, OAuth2ClientAuth::basic_header, "", "",
         "grant_type=password&username=alice&password=wonder+land", "Basic YXBwK29uZTpzM2NyJTQwdA=="},
        {OAuth2GrantType::password, OAuth2ClientAuth::body, "a", "",
         "grant_type=password&username=alice&password=wonder+land&scope=a&client_id=app+one&client_secret=s3cr%40t",
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        auto cfg = config(c.grant, c.auth);
        cfg.scope = c.scope;
        cfg.audience = c.audience;
        auto token = get(cfg);
        ASSERT_TRUE(token) << token.error().message;
        const auto seen = server.token_requests().back();
        EXPECT_EQ(seen.body, c.body);
        EXPECT_EQ(seen.authorization, c.authorization);
        EXPECT_EQ(seen.content_type, "application/x-www-form-urlencoded");
        EXPECT_EQ(seen.accept, "application/json");
        EXPECT_EQ(token->token_type, "Bearer");
        EXPECT_EQ(token->obtained_at, kT0);
        EXPECT_EQ(token->expires_at, kT0 + 3'600'000);
        EXPECT_EQ(tokens->get(workspace::auth::oauth2_token_key("ws-1", cfg)), *token);  // stored
    }

    // Body authentication with an empty secret sends the client id alone; the server refuses it.
    auto cfg = config(OAuth2GrantType::client_credentials, OAuth2ClientAuth::body);
    cfg.client_secret.clear();
    auto refused = get(cfg);
    EXPECT_EQ(server.token_requests().back().body, "grant_type=client_credentials&client_id=app+one");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, Errc::auth);
    EXPECT_EQ(refused.error().message, "Token request failed (401): invalid_client Client authentication failed");

    auto wrong_password = config(OAuth2GrantType::password);
    wrong_password.password = "guess";
    auto bad = get(wrong_password);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message, "Token request failed (400): invalid_grant Bad user credentials");
}

TEST_F(TokenRequests, ReusesRefreshesAndFallsBackUnderTheClock) {
    const auto cfg = config(OAuth2GrantType::client_credentials);
    auto first = get(cfg);
    ASSERT_TRUE(first) << first.error().message;
    EXPECT_EQ(first->refresh_token, "refresh-1");

    now = kT0 + 3'600'000 - 31'000;  // 31 seconds before expiry: still usable
    EXPECT_EQ(*get(cfg), *first);
    EXPECT_EQ(server.token_requests().size(), 1u);

    now = kT0 + 3'600'000 - 30'000;  // 30 seconds: due, refreshed
    auto refreshed = get(cfg);
    ASSERT_TRUE(refreshed) << refreshed.error().message;
    EXPECT_EQ(server.token_requests().back().body, "grant_type=refresh_token&refresh_token=refresh-1");
    EXPECT_EQ(refreshed->access_token, "refresh_token-2");
    EXPECT_EQ(refreshed->refresh_token, "refresh-2");  // the server's new one
    EXPECT_EQ(refreshed->expires_at, now + 3'600'000);

    // A refresh answered without refresh_token keeps the one just used.
    OAuthServer::Behaviour keep_refresh;
    keep_refresh.rotate = false;
    server.set(keep_refresh);
    now += 3'600'000;
    auto kept = get(cfg);
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->access_token, "refresh_token-3");
    EXPECT_EQ(kept->refresh_token, "refresh-2");
    EXPECT_EQ(tokens->get(workspace::auth::oauth2_token_key("ws-1", cfg))->refresh_token, "refresh-2");

    // A refused refresh falls back to a new grant without a word.
    server.revoke_refresh_tokens();
    now += 3'600'000;
    auto regranted = get(cfg);
    ASSERT_TRUE(regranted) << regranted.error().message;
    const auto seen = server.token_requests();
    ASSERT_EQ(seen.size(), 5u);
    EXPECT_EQ(seen[3].form.get("grant_type"), "refresh_token");
    EXPECT_EQ(seen[4].form.get("grant_type"), "client_credentials");
    EXPECT_EQ(regranted->access_token, "client_credentials-4");  // the refused refresh issued nothing
}

TEST_F(TokenRequests, InteractiveGrantsNeverStartASignIn) {
    auto cfg = config(OAuth2GrantType::authorization_code);
    const auto key = workspace::auth::oauth2_token_key("ws-1", cfg);
    // Nothing stored, or due without refresh token: the message, and no traffic.
    auto none = get(cfg);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().message, kNeedsSignInMessage);
    tokens->put(key, TokenSet{"old", "Bearer", kT0 - 1, std::nullopt, std::nullopt, kT0 - 3'600'000});
    EXPECT_EQ(get(cfg).error().message, kNeedsSignInMessage);
    EXPECT_TRUE(server.token_requests().empty());

    // Due with a refresh token the server no longer knows: one refresh, then the message.
    tokens->put(key, TokenSet{"old", "Bearer", kT0 - 1, "gone", std::nullopt, kT0 - 3'600'000});
    EXPECT_EQ(get(cfg).error().message, kNeedsSignInMessage);
    ASSERT_EQ(server.token_requests().size(), 1u);
    EXPECT_EQ(server.token_requests()[0].form.get("grant_type"), "refresh_token");
    EXPECT_EQ(tokens->get(key)->access_token, "old");  // a failure removes nothing

    // A token without expiry is used for ever.
    tokens->put(key, TokenSet{"forever", "Bearer", std::nullopt, std::nullopt, std::nullopt, 0});
    now = kT0 + 10LL * 365 * 24 * 3'600'000;
    EXPECT_EQ(get(cfg)->access_token, "forever");
    EXPECT_EQ(server.token_requests().size(), 1u);

    auto implicit = config(OAuth2GrantType::implicit);
    auto grant = run_task(rt, oauth2_grant_request(client(), implicit, {}));
    EXPECT_EQ(grant.error().message, "The implicit grant gets its token by signing in");
}

TEST_F(TokenRequests, EndpointAnswersBecomeMessages) {
    struct Case {
        std::string name;
        OAuthServer::Canned reply;
        std::string message;  // empty: a token
    };
    const std::string html(1000, 'x');
    const Case cases[] = {
        {"error with 200",
         {200, "application/json", R"({"error":"invalid_grant"})"},
         "Token request failed (200): invalid_grant"},
        {"error and description",
         {400, "application/json", R"({"error":"invalid_scope","error_description":"No."})"},
         "Token request failed (400): invalid_scope No."},
        // Not JSON and no form pairs of a token answer: read as neither, whatever the status.
        {"html 500",
         {500, "text/html", html},
         "Token endpoint returned 500 with a non-JSON body: " + html.substr(0, 300) + "\u2026"},
        {"exactly 300",
         {502, "application/json", "\"" + std::string(298, 'y') + "\""},
         "Token request failed with status 502: \"" + std::string(298, 'y') + "\""},
        {"plain ok", {200, "text/plain", "ok"}, "Token endpoint returned 200 with a non-JSON body: ok"},
        {"array", {200, "application/json", "[1]"}, "Token response has no access_token"},
        {"empty token", {200, "application/json", R"({"access_token":""})"}, "Token response has no access_token"},
        {"number token", {200, "application/json", R"({"access_token":7})"}, "Token response has no access_token"},
        // An answer that echoes what it was sent never shows the secret.
        {"echoed secret",
         {400, "text/plain", "client_secret=s3cr%40t&error=nope&error_description=s3cr@t was wrong"},
         "Token request failed (400): nope \u2022\u2022\u2022\u2022\u2022\u2022 was wrong"},
        {"form answer",
         {200, "application/x-www-form-urlencoded", "access_token=abc&token_type=mac&expires_in=3600"},
         ""},
    };
    const auto cfg = config(OAuth2GrantType::client_credentials);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.push_reply(c.reply);
        auto token = run_task(rt, oauth2_grant_request(client(), cfg, {}));
        if (c.message.empty()) {
            ASSERT_TRUE(token) << token.error().message;
            EXPECT_EQ(*token, (TokenSet{"abc", "mac", kT0 + 3'600'000, std::nullopt, std::nullopt, kT0}));
            continue;
        }
        ASSERT_FALSE(token);
        EXPECT_EQ(token.error().code, Errc::auth);
        EXPECT_EQ(token.error().message, c.message);
        EXPECT_FALSE(token.error().network);
    }
    EXPECT_FALSE(tokens->get(workspace::auth::oauth2_token_key("ws-1", cfg)));  // grant requests store nothing
}

// Only the endpoint's answer is masked: a secret of one letter leaves the message's own words whole.
TEST_F(TokenRequests, ASecretIsMaskedInTheAnswerAloneNotInTheMessagesWords) {
    auto cfg = config(OAuth2GrantType::client_credentials);
    cfg.client_secret = "e";
    const std::string bullets = "\u2022\u2022\u2022\u2022\u2022\u2022";
    server.push_reply({400, "application/json", R"({"error":"denied","error_description":"see"})"});
    auto token = run_task(rt, oauth2_grant_request(client(), cfg, {}));
    ASSERT_FALSE(token);
    EXPECT_EQ(token.error().message,
              "Token request failed (400): d" + bullets + "ni" + bullets + "d s" + bullets + bullets);
    server.push_reply({502, "text/plain", "\"e\""});
    token = run_task(rt, oauth2_grant_request(client(), cfg, {}));
    ASSERT_FALSE(token);
    EXPECT_EQ(token.error().message, "Token request failed with status 502: \"" + bullets + "\"");
}

TEST_F(TokenRequests, NoRequestWithoutATokenUrlAndNetworkFailuresKeepTheClientError) {
    auto blank = config(OAuth2GrantType::client_credentials);
    blank.token_url = " \u3000 ";
    auto empty = get(blank);
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error().message, "OAuth 2.0 token URL is empty");
    EXPECT_TRUE(server.token_requests().empty());

    auto closed = config(OAuth2GrantType::client_credentials);
    closed.token_url = fmt::format("http://127.0.0.1:{}/token", http::testing::free_port());
    auto failed = get(closed);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().code, Errc::network);
    EXPECT_EQ(failed.error().network, http::ErrorKind::connect);
    EXPECT_TRUE(failed.error().message.starts_with("Could not connect to 127.0.0.1:")) << failed.error().message;
}

TEST(TokenResponse, ReadsLifetimesTypesAndScopes) {
    struct Case {
        std::string_view body;
        std::optional<std::int64_t> expires_at;
        std::string_view type;
        std::optional<std::string> refresh, scope;
    };
    constexpr std::int64_t now = 1000;
    const Case cases[] = {
        {R"({"access_token":"t"})", std::nullopt, "Bearer", std::nullopt, std::nullopt},
        {R"( {"access_token":"t","expires_in":"3600"} )", now + 3'600'000, "Bearer", std::nullopt, std::nullopt},
        {R"({"access_token":"t","expires_in":"+60","token_type":""})", now + 60'000, "", std::nullopt, std::nullopt},
        {R"({"access_token":"t","expires_in":3600.5})", std::nullopt, "Bearer", std::nullopt, std::nullopt},
        {R"({"access_token":"t","expires_in":-5})", now - 5000, "Bearer", std::nullopt, std::nullopt},
        {R"({"access_token":"t","expires_in":"+-5"})", std::nullopt, "Bearer", std::nullopt, std::nullopt},
        {R"({"access_token":"t","expires_in":9223372036854775807})", INT64_MAX, "Bearer", std::nullopt, std::nullopt},
        {R"({"access_token":"t","expires_in":9223372036854775808})", std::nullopt, "Bearer", std::nullopt,
         std::nullopt},
        {R"({"access_token":"t","expires_in":true,"refresh_token":"","scope":"a b","token_type":1})", std::nullopt,
         "Bearer", "", "a b"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        auto t = oauth2_parse_token_response(200, c.body, now);
        ASSERT_TRUE(t) << t.error().message;
        EXPECT_EQ(*t, (TokenSet{"t", std::string(c.type), c.expires_at, c.refresh, c.scope, now}));
    }
    EXPECT_EQ(oauth2_parse_token_response(200, R"({"access_token":"t"} x)", now).error().message,
              "Token endpoint returned 200 with a non-JSON body: {\"access_token\":\"t\"} x");
    // Every 2xx status is a success, and only those.
    EXPECT_TRUE(oauth2_parse_token_response(299, R"({"access_token":"t"})", now));
    for (const std::uint16_t status : {199, 300})
        EXPECT_EQ(oauth2_parse_token_response(status, R"({"access_token":"t"})", now).error().message,
                  fmt::format("Token request failed with status {}: {{\"access_token\":\"t\"}}", status));
}

TEST(TokenResponse, ImplicitRedirectParameters) {
    using Params = std::map<std::string, std::string>;
    auto t = oauth2_parse_fragment({{"access_token", "a"}, {"expires_in", "3600"}, {"scope", "s"}}, 5);
    ASSERT_TRUE(t);
    EXPECT_EQ(*t, (TokenSet{"a", "Bearer", 5 + 3'600'000, std::nullopt, "s", 5}));
    EXPECT_EQ(oauth2_parse_fragment({{"access_token", "a"}, {"expires_in", "soon"}, {"token_type", ""}}, 5)->token_type,
              "");
    for (const auto& p : {Params{}, Params{{"access_token", ""}}}) {
        auto e = oauth2_parse_fragment(p, 5);
        ASSERT_FALSE(e);
        EXPECT_EQ(e.error().message, "The redirect did not include an access token");
    }
}

}  // namespace
}  // namespace tavrel::engine::oauth2
