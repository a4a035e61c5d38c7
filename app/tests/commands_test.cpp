#include "app/bridge/commands.hpp"
#include "app/config.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>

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
    const std::string main(config::window_label);
    const Case cases[] = {
        {"rpc from the entry page", token, "tavrel://app/index.html", "rpc", true},
        {"quit from a route of the page", token, "tavrel://app/settings", "quit", true},
        {"the open dialog", token, "tavrel://app/index.html", "plugin:dialog|open", true},
        {"the save dialog", token, "tavrel://app/index.html", "plugin:dialog|save", true},
        {"the open dialog from a page on the web", token, "https://example.com/", "plugin:dialog|open", false},
        {"the opener", token, "tavrel://app/index.html", "plugin:opener|open_url", true},
        {"the opener from a page on the web", token, "https://example.com/", "plugin:opener|open_url", false},
        {"minimize", token, "tavrel://app/index.html", "plugin:window|minimize", true},
        {"toggle_maximize", token, "tavrel://app/index.html", "plugin:window|toggle_maximize", true},
        {"the title bar's double click", token, "tavrel://app/index.html", "plugin:window|internal_toggle_maximize",
         true},
        {"is_maximized", token, "tavrel://app/index.html", "plugin:window|is_maximized", true},
        {"close", token, "tavrel://app/index.html", "plugin:window|close", true},
        {"start_dragging", token, "tavrel://app/index.html", "plugin:window|start_dragging", true},
        {"request_user_attention", token, "tavrel://app/index.html", "plugin:window|request_user_attention", true},
        {"the web view's zoom", token, "tavrel://app/index.html", "plugin:webview|set_webview_zoom", true},
        {"the web view's zoom from a page on the web", token, "https://example.com/", "plugin:webview|set_webview_zoom",
         false},
        {"close from a page on the web", token, "https://example.com/", "plugin:window|close", false},
        {"start_dragging without the token", "", "tavrel://app/index.html", "plugin:window|start_dragging", false},
        {"no token", "", "tavrel://app/index.html", "rpc", false},
        {"a wrong token of the right length", std::string(64, '0'), "tavrel://app/index.html", "rpc", false},
        {"a prefix of the token", token.substr(0, 63), "tavrel://app/index.html", "rpc", false},
        {"a page on the web", token, "https://example.com/", "rpc", false},
        {"another host of the scheme", token, "tavrel://other/index.html", "rpc", false},
        {"a data page", token, "data:text/html,x", "rpc", false},
        {"an update command", token, "tavrel://app/index.html", "update_check", true},
        {"an update command from a page on the web", token, "https://example.com/", "update_install", false},
        // Only a development build takes the front end's development server for its own.
        {"the development server's page", token, "http://localhost:14200/", "rpc", config::development_frontend},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto refusal = refuse(token, c.page, main, Invocation{c.token, c.command, Json::object()});
        if (c.allowed) {
            EXPECT_FALSE(refusal);
            continue;
        }
        ASSERT_TRUE(refusal);
        EXPECT_EQ(*refusal, Json::parse(R"({"ok":false,"error":"Command )" + c.command + R"( not allowed by ACL"})"));
    }
}

TEST(Commands, TheTableDecidesWhichBuiltInCommandsRunAndFromWhichWindow) {
    const std::string token = new_token();
    const std::string page = "tavrel://app/index.html";
    const std::string main(config::window_label);
    enum class Answer { runs, not_allowed, unknown };
    struct Case {
        const char* command;
        std::string window;
        Answer answer;
    };
    const Case cases[] = {
        {"plugin:dialog|message", main, Answer::not_allowed},
        {"plugin:dialog|ask", main, Answer::not_allowed},
        {"plugin:opener|open_path", main, Answer::not_allowed},
        {"plugin:opener|reveal_item_in_dir", main, Answer::not_allowed},
        {"plugin:updater|check", main, Answer::not_allowed},
        {"plugin:updater|download", main, Answer::not_allowed},
        {"plugin:updater|install", main, Answer::not_allowed},
        {"plugin:updater|download_and_install", main, Answer::not_allowed},
        {"plugin:window|set_title", main, Answer::not_allowed},
        {"plugin:window|set_size", main, Answer::not_allowed},
        {"plugin:window|create", main, Answer::not_allowed},
        {"plugin:webview|create_webview", main, Answer::not_allowed},
        {"plugin:webview|set_webview_size", main, Answer::not_allowed},
        // A bare name is one of the program's own commands, never looked up in the table.
        {"minimize", main, Answer::unknown},
        {"pick_folder", main, Answer::unknown},
        // Listed, but the shell serves no such command.
        {"plugin:window|title", main, Answer::unknown},
        {"plugin:path|join", main, Answer::unknown},
        {"plugin:event|emit", main, Answer::unknown},
        {"plugin:window|is_maximized", main, Answer::runs},
        // Allowed commands only for the window "main"; the program's own from any window.
        {"plugin:window|is_maximized", "other", Answer::not_allowed},
        {"plugin:dialog|open", "other", Answer::not_allowed},
        {"plugin:window|title", "other", Answer::not_allowed},
        {"rpc", "other", Answer::runs},
        {"quit", "other", Answer::runs},
        {"update_check", "other", Answer::runs},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.command) + " from " + c.window);
        const auto refusal = refuse(token, page, c.window, Invocation{token, c.command, Json::object()});
        switch (c.answer) {
            case Answer::runs: EXPECT_FALSE(refusal); break;
            case Answer::not_allowed:
                ASSERT_TRUE(refusal);
                EXPECT_EQ(*refusal, rejected("Command " + std::string(c.command) + " not allowed by ACL"));
                break;
            case Answer::unknown:
                ASSERT_TRUE(refusal);
                EXPECT_EQ(*refusal, rejected("Command " + std::string(c.command) + " not found"));
                break;
        }
    }
}

TEST(Commands, ThePermissionTableHoldsExactlyTheGrantedCommands) {
    const auto table = allowed_commands();
    ASSERT_EQ(table.size(), 101u);
    for (std::size_t i = 1; i < table.size(); ++i) EXPECT_LT(table[i - 1].key, table[i].key) << table[i].key;
    std::map<std::string, int> per_plugin;
    for (const auto& p : table) {
        ASSERT_TRUE(p.key.starts_with("plugin:")) << p.key;
        const auto bar = p.key.find('|');
        ASSERT_NE(bar, std::string_view::npos) << p.key;
        ++per_plugin[std::string(p.key.substr(7, bar - 7))];
        const bool twice = p.key == "plugin:window|internal_toggle_maximize" || p.key == "plugin:window|is_maximized";
        EXPECT_EQ(p.entries, twice ? 2 : 1) << p.key;
        // Nothing the table lists as a window setter or window maker.
        EXPECT_FALSE(p.key.starts_with("plugin:window|set_")) << p.key;
    }
    const std::map<std::string, int> expected{{"app", 8},   {"dialog", 2},  {"event", 4},  {"image", 5},
                                              {"menu", 22}, {"opener", 1},  {"path", 8},   {"resources", 1},
                                              {"tray", 12}, {"webview", 5}, {"window", 33}};
    EXPECT_EQ(per_plugin, expected);
    // Every built-in command the shell serves is on the list.
    for (const auto& p : table) {
        if (find_command(p.key)) {
            EXPECT_TRUE(acl_allows(p.key, config::window_label)) << p.key;
        }
    }
}

TEST(Commands, TheOpenerOpensOnlyWebMailAndTelephoneAddresses) {
    struct Case {
        const char* url;
        bool opens;
    };
    const Case cases[] = {
        {"https://example.com/a?b", true},    {"http://127.0.0.1:8080/", true},
        {"mailto:someone@example.com", true}, {"tel:+15551234", true},
        {"file:///etc/passwd", false},        {"ftp://example.com/", false},
        {"javascript:alert(1)", false},       {"http:/one-slash", false},
        {"xhttps://example.com", false},      {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(opener_allows(c.url), c.opens) << c.url;
}

TEST(Commands, OnlyTheProgramsOwnPagesGetTheMicrophone) {
    struct Case {
        const char* page;
        bool allowed;
    };
    const Case cases[] = {
        {"tavrel://app/index.html", true},
        {"tavrel://app/", true},
        {"tavrel://other/index.html", true},  // the program's scheme, whatever the host
        {"tavrel:", true},
        {"https://example.com/", false},
        {"http://app/index.html", false},  // the host name alone is not the program's
        {"https://tavrel.example.com/", false},
        {"xtavrel://app/", false},
        {"tavrelx://app/", false},
        {"TAVREL://app/", true},
        {"file:///tmp/tavrel://app/", false},
        {"data:text/html,tavrel://app/", false},
        {"about:blank", false},
        {"tavrel//app/", false},
        {"://app/", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(microphone_allowed(c.page), c.allowed) << c.page;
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
