#include "app/bridge/commands.hpp"
#include "app/config.hpp"

#include <gtest/gtest.h>

namespace tavrel::app::bridge {
namespace {

TEST(Commands, OnlyTheTokenHolderOnTheProgramsOwnPageMayCall) {
    const std::string token = new_token();
    ASSERT_EQ(token.size(), 64u);
    EXPECT_NE(token, new_token());
    struct Case {
        const char* what;
        std::string token;
        std::string page;
        std::string command;
        bool allowed;
    };
    const Case cases[] = {
        {"rpc from the entry page", token, "tavrel://app/index.html", "rpc", true},
        {"quit from a route of the page", token, "tavrel://app/settings", "quit", true},
        {"the open dialog", token, "tavrel://app/index.html", "plugin:dialog|open", true},
        {"the save dialog", token, "tavrel://app/index.html", "plugin:dialog|save", true},
        {"the open dialog from a page on the web", token, "https://example.com/", "plugin:dialog|open", false},
        {"the old name of the folder dialog", token, "tavrel://app/index.html", "pick_folder", false},
        {"the opener", token, "tavrel://app/index.html", "open_url", true},
        {"the opener from a page on the web", token, "https://example.com/", "open_url", false},
        {"minimize", token, "tavrel://app/index.html", "minimize", true},
        {"toggle_maximize", token, "tavrel://app/index.html", "toggle_maximize", true},
        {"is_maximized", token, "tavrel://app/index.html", "is_maximized", true},
        {"close", token, "tavrel://app/index.html", "close", true},
        {"start_dragging", token, "tavrel://app/index.html", "start_dragging", true},
        {"request_user_attention", token, "tavrel://app/index.html", "request_user_attention", true},
        {"the web view's zoom", token, "tavrel://app/index.html", "set_webview_zoom", true},
        {"the web view's zoom from a page on the web", token, "https://example.com/", "set_webview_zoom", false},
        {"close from a page on the web", token, "https://example.com/", "close", false},
        {"start_dragging without the token", "", "tavrel://app/index.html", "start_dragging", false},
        {"a window setter (not served)", token, "tavrel://app/index.html", "set_title", false},
        {"no token", "", "tavrel://app/index.html", "rpc", false},
        {"a wrong token of the right length", std::string(64, '0'), "tavrel://app/index.html", "rpc", false},
        {"a prefix of the token", token.substr(0, 63), "tavrel://app/index.html", "rpc", false},
        {"a page on the web", token, "https://example.com/", "rpc", false},
        {"another host of the scheme", token, "tavrel://other/index.html", "rpc", false},
        {"a data page", token, "data:text/html,x", "rpc", false},
        {"an update command", token, "tavrel://app/index.html", "update_check", true},
        {"an update command from a page on the web", token, "https://example.com/", "update_install", false},
        {"a plug-in command", token, "tavrel://app/index.html", "plugin:dialog|message", false},
        // Only a development build takes the front end's development server for its own.
        {"the development server's page", token, "http://localhost:14200/", "rpc", config::development_frontend},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto refusal = refuse(token, c.page, Invocation{c.token, c.command, Json::object()});
        if (c.allowed) {
            EXPECT_FALSE(refusal);
            continue;
        }
        ASSERT_TRUE(refusal);
        EXPECT_EQ(*refusal, Json::parse(R"({"ok":false,"error":"Command )" + c.command + R"( not allowed by ACL"})"));
    }
}

TEST(Commands, ReadsInvocationsAndRpcArguments) {
    EXPECT_FALSE(read_invocation(Json::parse(R"("rpc")")));
    EXPECT_FALSE(read_invocation(Json::parse(R"({"cmd":"rpc"})")));
    EXPECT_FALSE(read_invocation(Json::parse(R"({"token":"t","cmd":"rpc","args":[1]})")));
    const auto call = read_invocation(Json::parse(R"({"token":"t","cmd":"quit"})"));
    ASSERT_TRUE(call);
    EXPECT_EQ(call->args, Json::object());

    struct Case {
        const char* args;
        const char* error;  // empty: accepted
    };
    const Case cases[] = {
        {R"({"method":"settings.get","params":{}})", ""},
        {R"({"method":"settings.get","params":null})", ""},
        {R"({"method":"settings.get"})", "command rpc missing required key params"},
        {R"({"params":{}})", "command rpc missing required key method"},
        {R"({"method":7,"params":{}})", "invalid args `method` for command rpc: expected a string"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        const auto parsed = rpc_args(Json::parse(c.args));
        if (*c.error) {
            ASSERT_FALSE(parsed);
            EXPECT_EQ(parsed.error(), c.error);
        } else {
            ASSERT_TRUE(parsed) << parsed.error();
            EXPECT_EQ(parsed->method, "settings.get");
        }
    }
}

TEST(Commands, TheZoomFactorIsAPositiveNumber) {
    struct Case {
        const char* args;
        double factor;  // 0: refused with `error`
        const char* error;
    };
    const Case cases[] = {
        {R"({"value":1.25})", 1.25, ""},
        {R"({"value":2})", 2, ""},
        {R"({"value":0.5})", 0.5, ""},
        {R"({})", 0, "command set_webview_zoom missing required key value"},
        {R"({"value":"1.5"})", 0, "invalid args `value` for command set_webview_zoom: expected a positive number"},
        {R"({"value":0})", 0, "invalid args `value` for command set_webview_zoom: expected a positive number"},
        {R"({"value":-1})", 0, "invalid args `value` for command set_webview_zoom: expected a positive number"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        const auto factor = zoom_args(Json::parse(c.args));
        if (c.factor == 0) {
            ASSERT_FALSE(factor);
            EXPECT_EQ(factor.error(), c.error);
        } else {
            ASSERT_TRUE(factor) << factor.error();
            EXPECT_EQ(*factor, c.factor);
        }
    }
}

TEST(Commands, RpcAnswersTravelInAnEnvelopeWithTheFullErrorRecord) {
    EXPECT_EQ(rpc_envelope(api::ApiResult(Json::parse(R"({"a":1})"))), Json::parse(R"({"ok":true,"value":{"a":1}})"));
    EXPECT_EQ(rpc_envelope(api::ApiResult(nullptr)), Json::parse(R"({"ok":true,"value":null})"));
    const auto unknown = rpc_envelope(std::unexpected(api::ApiError::unknown_method("no.such")));
    EXPECT_EQ(unknown.dump(),
              R"({"ok":false,"error":{"code":"notFound","message":"Unknown method 'no.such'","networkKind":null}})");
    api::ApiError timeout = api::ApiError::make(api::ErrorCode::network, "Timed out");
    timeout.network_kind = api::NetworkKind::timeout;
    EXPECT_EQ(rpc_envelope(std::unexpected(timeout))["error"]["networkKind"], "timeout");
}

}  // namespace
}  // namespace tavrel::app::bridge
