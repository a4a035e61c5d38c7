#include "workspace/render/live_fields.hpp"

#include <gtest/gtest.h>

#include "workspace/render/graphql_operation.hpp"
#include "workspace/render/render_request.hpp"
#include "workspace/tests/render/fixtures.hpp"

namespace tavrel::workspace::render {
namespace {

using testing::row;
using testing::vars;

Request of_kind(RequestKind kind, std::string url = "https://api.test/graphql") {
    Request r;
    r.name = "r";
    r.kind = kind;
    r.url = std::move(url);
    return r;
}

TEST(GraphqlOperationKind, FindsTheSelectedOperation) {
    using K = GraphqlOperationKind;
    struct Case {
        std::string doc;
        std::optional<std::string> name;
        std::optional<K> want;
    };
    const std::vector<Case> cases = {
        {"{ a }", std::nullopt, K::query},
        {"subscription { tick }", std::nullopt, K::subscription},
        {"mutation M($x: In = {a: 1}) @d { m(x: $x) { id } }", std::nullopt, K::mutation},
        {"# subscription in a comment\nquery Q { subscription }", std::nullopt, K::query},
        {"query A { a } subscription B { b }", std::nullopt, std::nullopt},
        {"query A { a } subscription B { b }", " B ", K::subscription},
        {"query A { a } subscription B { b }", "C", std::nullopt},
        {"query A { a } subscription B { b }", "  ", std::nullopt},
        {"fragment F on T { f } subscription S { ...F }", std::nullopt, K::subscription},
        {"query Q { a(s: \"} subscription X {\", b: \"\"\"\n}\"\"\") }", std::nullopt, K::query},
        {"", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.doc);
        const auto name = c.name ? std::optional<std::string_view>(*c.name) : std::nullopt;
        EXPECT_EQ(graphql_operation_kind(c.doc, name), c.want);
    }
}

TEST(ParseJsonArgument, ReadsJsonWithUnresolvedReferencesAsNull) {
    struct Case {
        std::string text;
        std::optional<Json> want;
        bool fails = false;
    };
    const std::vector<Case> cases = {
        {"   ", std::nullopt},
        {" [1, \"a\"] ", Json::parse(R"([1,"a"])")},
        {R"({"city": {{city}}})", Json::parse(R"({"city":null})")},
        {"{city: 1}", std::nullopt, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto out = parse_json_argument("The arguments are", c.text);
        if (c.fails) {
            ASSERT_FALSE(out);
            EXPECT_EQ(out.error().kind, WorkspaceErrorKind::invalid_input);
            EXPECT_TRUE(out.error().message.starts_with("The arguments are not valid JSON: ")) << out.error().message;
            continue;
        }
        ASSERT_TRUE(out) << out.error().message;
        EXPECT_EQ(*out, c.want);
    }
}

TEST(LiveFields, GraphqlSubscriptionOnlyForSubscribingDocuments) {
    auto r = of_kind(RequestKind::http, "https://api.test/:v/graphql");
    r.path_params = {row("v", "v2")};
    r.body.type = BodyType::graphql;
    r.body.graphql.query = "subscription OnTick { tick }";
    r.body.graphql.transport = GraphqlTransport::sse;
    r.body.graphql.connection_params = R"({"token": "{{token}}", "n": {{n}}})";
    const auto ctx = vars({{"token", "t"}, {"spaces", "  "}, {"nothing", ""}});

    struct Case {
        std::string subscription_url;
        std::string want;
    };
    const std::vector<Case> cases = {
        {"", "https://api.test/v2/graphql"},
        {"{{nothing}}", "https://api.test/v2/graphql"},
        {"{{spaces}}", "  "},
        {" wss://live.test/ws ", "wss://live.test/ws"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.subscription_url);
        r.body.graphql.subscription_url = c.subscription_url;
        auto out = render_request(r, {}, ctx);
        ASSERT_TRUE(out) << out.error().message;
        ASSERT_TRUE(out->graphql_subscription);
        EXPECT_EQ(out->graphql_subscription->url, c.want);
        EXPECT_EQ(out->graphql_subscription->transport, GraphqlTransport::sse);
        EXPECT_EQ(out->graphql_subscription->connection_params, Json::parse(R"({"token":"t","n":null})"));
    }

    r.body.graphql.connection_params = "{bad";
    auto bad = render_request(r, {}, ctx);
    ASSERT_FALSE(bad);
    EXPECT_TRUE(bad.error().message.starts_with("Connection params are not valid JSON: ")) << bad.error().message;

    r.body.graphql.query = "query { tick }";  // a query: no subscription, and its params are not read
    auto query = render_request(r, {}, ctx);
    ASSERT_TRUE(query);
    EXPECT_FALSE(query->graphql_subscription);
    EXPECT_FALSE(query->socketio);
    EXPECT_FALSE(query->mcp);
}

TEST(LiveFields, SocketIoAuthAndAcknowledgementArguments) {
    struct Case {
        std::string ack;
        std::optional<std::vector<Json>> want;
    };
    const std::vector<Case> cases = {
        {"", std::nullopt},
        {"   ", std::nullopt},
        {R"([1, "two"])", std::vector<Json>{1, "two"}},
        {R"("ok")", std::vector<Json>{"ok"}},
        {"{{empty}}", std::vector<Json>{}},
    };
    auto r = of_kind(RequestKind::socketio, "https://io.test/");
    r.socketio.auth = R"({"user": "{{user}}"})";
    const auto ctx = vars({{"user", "ada"}, {"empty", ""}});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ack);
        r.socketio.auto_ack = c.ack;
        auto out = render_request(r, {}, ctx);
        ASSERT_TRUE(out) << out.error().message;
        ASSERT_TRUE(out->socketio);
        EXPECT_EQ(out->socketio->auth, Json::parse(R"({"user":"ada"})"));
        EXPECT_EQ(out->socketio->ack_args, c.want);
    }
    r.socketio.auth = "";
    r.socketio.auto_ack = "[1,";
    auto bad = render_request(r, {}, ctx);
    ASSERT_FALSE(bad);
    EXPECT_TRUE(bad.error().message.starts_with("The acknowledgement arguments are not valid JSON: "));
    r.socketio.auth = "nope";
    bad = render_request(r, {}, ctx);
    ASSERT_FALSE(bad);
    EXPECT_TRUE(bad.error().message.starts_with("The auth payload is not valid JSON: "));
}

TEST(LiveFields, McpCallArgumentsEnvironmentAndFolder) {
    auto r = of_kind(RequestKind::mcp, "https://mcp.test/");
    r.mcp.transport = McpTransport::stdio;
    r.mcp.call = McpCallKind::prompt;
    r.mcp.name = " {{tool}} ";
    r.mcp.env = {row(" {{var}} ", "{{val}}"), row("OFF", "1", false), row(" ", "blank")};
    RenderInputs in;
    in.root = "/srv/ws";
    const auto ctx = vars({{"tool", "weather"}, {"var", "API_KEY"}, {"val", "k"}});

    struct Case {
        std::string arguments;
        std::string cwd;
        std::optional<Json> want_args;  // none: fails with `message`
        std::string want_cwd;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"", "", Json::object(), "/srv/ws", ""},
        {R"({"city": {{city}}})", " sub ", Json::parse(R"({"city":null})"), "/srv/ws/sub", ""},
        {R"({"city": "Lisbon"})", "/opt/server", Json::parse(R"({"city":"Lisbon"})"), "/opt/server", ""},
        {"5", "", std::nullopt, "", R"(The arguments must be a JSON object, like {"city": "Lisbon"})"},
        {"[1]", "", std::nullopt, "", R"(The arguments must be a JSON object, like {"city": "Lisbon"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments);
        r.mcp.arguments = c.arguments;
        r.mcp.cwd = c.cwd;
        auto out = render_request(r, in, ctx);
        if (!c.want_args) {
            ASSERT_FALSE(out);
            EXPECT_EQ(out.error().message, c.message);
            continue;
        }
        ASSERT_TRUE(out) << out.error().message;
        ASSERT_TRUE(out->mcp);
        EXPECT_EQ(out->mcp->arguments, *c.want_args);
        EXPECT_EQ(out->mcp->cwd, c.want_cwd);
        EXPECT_EQ(out->mcp->name, "weather");
        EXPECT_EQ(out->mcp->env, (Headers{{"API_KEY", "k"}}));
        EXPECT_EQ(out->mcp->transport, McpTransport::stdio);
        EXPECT_EQ(out->mcp->call, McpCallKind::prompt);
    }
}

TEST(LiveFields, OtherKindsCarryNoLiveFields) {
    for (auto kind : {RequestKind::websocket, RequestKind::sse, RequestKind::tcp, RequestKind::udp, RequestKind::dns,
                      RequestKind::mqtt, RequestKind::grpc}) {
        SCOPED_TRACE(static_cast<int>(kind));
        auto r = of_kind(kind);
        r.socketio.auth = "{bad";  // not read for these kinds
        r.mcp.arguments = "{bad";
        auto out = render_request(r, {}, {});
        ASSERT_TRUE(out) << out.error().message;
        EXPECT_FALSE(out->graphql_subscription || out->socketio || out->mcp);
    }
}

}  // namespace
}  // namespace tavrel::workspace::render
