// "oauth2.status" and "oauth2.clear": the effective configuration of the auth being edited,
// variables resolved, decides which stored token is reported or forgotten.
#include "api/send/oauth2_status.hpp"
#include "api/tests/send/send_fixture.hpp"

namespace tavrel::api::testing {
namespace {

using OAuth2Status = SendFixture;

TEST_F(OAuth2Status, ReportsAndClearsTheTokenOfTheResolvedConfiguration) {
    auto current = call("workspace.current", nullptr);
    Json meta = (*current)["meta"];
    meta["variables"] = Json::array({Json{{"key", "cid"}, {"value", "client-1"}}});
    meta["auth"] = Json{{"type", "oauth2"}, {"tokenUrl", "  https://id.example/token  "}, {"clientId", "{{cid}}"}};
    ASSERT_TRUE(call("workspace.saveMeta", Json{{"meta", meta}}));
    const auto ws = *api_->workspace_snapshot();

    const Json inherit = Json{{"auth", Json{{"type", "inherit"}}}};
    auto config = send::resolve_oauth2_config(*api_, workspace::InheritAuth{}, std::nullopt);
    ASSERT_TRUE(config);
    EXPECT_EQ(config->token_url, "https://id.example/token");
    EXPECT_EQ(config->client_id, "client-1");

    auto empty = call("oauth2.status", inherit);
    ASSERT_TRUE(empty);
    EXPECT_EQ(*empty, (Json{{"hasToken", false},
                            {"tokenPreview", nullptr},
                            {"expiresAt", nullptr},
                            {"scope", nullptr},
                            {"hasRefreshToken", false}}));

    workspace::auth::TokenSet token{"abcdef-middle-wxyz", "Bearer", 1'900'000'000'000, "r", "read", 1};
    api_->send_state().oauth_tokens->put(workspace::auth::oauth2_token_key(ws.scope_prefix(), *config), token);
    auto held = call("oauth2.status", inherit);
    ASSERT_TRUE(held);
    EXPECT_EQ(*held, (Json{{"hasToken", true},
                           {"tokenPreview", "abcdef\u2026wxyz"},
                           {"expiresAt", 1'900'000'000'000},
                           {"scope", "read"},
                           {"hasRefreshToken", true}}));

    ASSERT_TRUE(call("oauth2.clear", inherit));
    EXPECT_FALSE((*call("oauth2.status", inherit))["hasToken"].get<bool>());

    auto basic = call("oauth2.status", Json{{"auth", Json{{"type", "basic"}}}});
    ASSERT_FALSE(basic);
    EXPECT_EQ(basic.error().message, "This request does not use OAuth 2.0");
    ASSERT_TRUE(call("workspace.close", nullptr));
    auto closed = call("oauth2.status", inherit);
    ASSERT_FALSE(closed);
    EXPECT_EQ(closed.error().code, ErrorCode::no_workspace);
}

TEST(TokenPreview, ShowsTheEndsOfLongTokensOnly) {
    EXPECT_EQ(send::token_preview("123456789012"), "\u2022\u2022\u2022\u2022\u2022\u2022");
    EXPECT_EQ(send::token_preview("1234567890123"), "123456\u20260123");
    EXPECT_EQ(send::token_preview("\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9xyz1234"),
              "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u20261234");
}

}  // namespace
}  // namespace tavrel::api::testing
