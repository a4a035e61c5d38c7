// Tracked reading of the records the agent tools take (requests, servers and their mock routes,
// load tests): the plain reader's record or error, plus the exact paths of the unknown keys in
// the order they stand.
#include <gtest/gtest.h>

#include <array>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/record/options.hpp"
#include "testsupport/json.hpp"
#include "workspace/model/body.hpp"
#include "workspace/model/example.hpp"
#include "workspace/model/load_test.hpp"
#include "workspace/model/mock_route.hpp"
#include "workspace/model/request.hpp"
#include "workspace/model/server.hpp"

namespace tavrel::workspace {
namespace {

using testsupport::parse;

struct TrackedCase {
    std::string_view input;
    std::vector<std::string> paths;  // in order
    std::string_view error = {};     // empty: reads
};

// Reads every case with the tracked reader `R::from_value_tracked` and with the plain
// `R::from_value`: the same record or error, and the paths recorded before the end.
template <class R>
void check_tracked(std::initializer_list<TrackedCase> cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        rec::Warnings warnings;
        auto tracked = R::from_value_tracked(parse(c.input), rec::root_path, warnings);
        auto plain = R::from_value(parse(c.input));
        EXPECT_EQ(warnings.entries(), c.paths);
        if (c.error.empty()) {
            ASSERT_TRUE(tracked) << tracked.error().text();
            ASSERT_TRUE(plain);
            EXPECT_TRUE(*tracked == *plain);
        } else {
            ASSERT_FALSE(tracked);
            ASSERT_FALSE(plain);
            EXPECT_EQ(tracked.error().text(), c.error);
            EXPECT_EQ(plain.error().text(), c.error);
        }
    }
}

// One case of a part read under its key: "<ok>" or the error, and the paths recorded.
struct KeyedCase {
    std::string_view key;
    std::string_view input;
    std::string_view outcome;
    std::vector<std::string> paths;
};

// Reads each case with the tracked reader of the record whose key it names (`keys[i]` for the
// i-th of `R`), under that key.
template <class... R>
void check_keyed(std::span<const KeyedCase> cases, const std::array<std::string_view, sizeof...(R)>& keys) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        rec::Warnings w;
        const rec::ValuePath at{&rec::root_path, rec::ValuePath::Kind::key, c.key, 0};
        auto outcome = [](const auto& r) { return r ? std::string("<ok>") : r.error().text(); };
        std::string got = "<no reader>";
        std::size_t i = 0;
        ((keys[i++] == c.key ? (got = outcome(R::from_value_tracked(parse(c.input), at, w)), 0) : 0), ...);
        EXPECT_EQ(got, c.outcome);
        EXPECT_EQ(w.entries(), c.paths);
    }
}

TEST(TrackedRequest, RecordsUnknownKeysAtEveryDepthAndForm) {
    check_tracked<Request>({
        {R"({"name":"a"})", {}},
        {R"({"name":"a","colour":1})", {"colour"}},
        {R"({"b":1,"name":"a","a":2})", {"b", "a"}},
        {R"({"a":2,"name":"a","b":1})", {"a", "b"}},
        {R"({"name":"a","big":{"x":{"y":1},"z":[{"w":1}]}})", {"big"}},
        {R"({"name":"a","a.b":1,"settings":{"":1}})", {"a.b", "settings."}},
        {R"({"name":"a","headers":[{"key":"a"},{"key":"b","x":1},{"key":"c"},{"key":"d","y":1}]})",
         {"headers.1.x", "headers.3.y"}},
        {R"({"name":"a","headers":[{"Key":"a"}]})", {"headers.0.Key"}},
        {R"({"name":"a","disabledParams":[{"key":"a","p":1}],"pathParams":[["id","1",true,"",9]]})",
         {"disabledParams.0.p"},
         "invalid length 5, expected fewer elements in array"},
        {R"({"name":"a","openapi":null})", {}},
        {R"({"name":"a","openapi":{"operation":"op","removed":true,"x":0}})", {"openapi.?.x"}},
        {R"({"name":"a","openapi":["op"]})", {}},
        {R"({"name":"a","settings":{"repeat":null,"stream":null,"httpVersion":null}})", {}},
        {R"({"name":"a","settings":{"repeat":{"condition":"x","colour":1,"shade":{"a":1}}}})",
         {"settings.repeat.?.colour", "settings.repeat.?.shade"}},
        {R"({"name":"a","settings":{"repeat":{"TimeoutMs":5}}})", {"settings.repeat.?.TimeoutMs"}},
        {R"({"name":"a","settings":{"stream":{"q":1},"z":2}})", {"settings.stream.?.q", "settings.z"}},
        {R"({"name":"a","settings":{"repeat":["x",5,6,{"c":1}]}})",
         {},
         "invalid length 4, expected fewer elements in array"},
        {R"({"name":"a","settings":{"repeat":{"colour":1,"intervalMs":"x"}}})",
         {"settings.repeat.?.colour"},
         "invalid type: string \"x\", expected u64"},
        {R"({"name":"a","settings":{"stream":{"maxEvents":-1}}})", {}, "invalid value: integer `-1`, expected u32"},
        {R"({"name":"a","settings":{"httpVersion":{"http2":1}}})", {}, "invalid type: integer `1`, expected unit"},
        {R"({"name":"a","settings":{"httpVersion":"HTTP2"}})",
         {},
         "unknown variant `HTTP2`, expected one of `auto`, `http1`, `http2`, `http3`"},
        {R"({"name":"a","examples":[{"name":"e"},{"name":"f","colour":1,"headers":[{"key":"k","q":1}]}]})",
         {"examples.1.colour", "examples.1.headers.0.q"}},
        {R"({"name":"a","body":{"type":"multipart","multipart":[{"key":"k","x":1}],"graphql":{"query":"q","y":1},"z":1}})",
         {"body.multipart.0.x", "body.graphql.y", "body.z"}},
        {R"({"name":"a","auth":{"type":"bearer","token":"t","colour":1}})", {}},
        {R"({"name":"a","auth":{"type":"oauth2","config":{"deep":{"x":1}}}})", {}},
        {R"({"name":"a","websocket":{"onConnect":[{"type":"send","message":"hi","colour":1}]}})", {}},
        {R"({"name":"a","websocket":{"onConnect":[["repeat","ping",1000]],"messages":[{"name":"a","colour":1}]}})",
         {"websocket.messages.0.colour"}},
        {R"({"name":"a","websocket":{"subprotocols":["a"],"onMessage":[{"x":1}],"w":1}})",
         {"websocket.onMessage.0.x", "websocket.w"}},
        {R"({"name":"a","socketio":{"messages":[["a","json",{"t":1}]],"onMessage":[{},{"y":1}]}})",
         {},
         "invalid type: map, expected a string"},
        {R"({"name":"a","socketio":{"onMessage":[{},{"y":1}],"s":1}})", {"socketio.onMessage.1.y", "socketio.s"}},
        {R"({"name":"a","grpc":{"protoFiles":["a"],"messages":[{"name":"m","k":1}],"u":1}})",
         {"grpc.messages.0.k", "grpc.u"}},
        {R"({"name":"a","grpc":{"protoFiles":"a"}})", {}, "invalid type: string \"a\", expected a sequence"},
        {R"({"name":"a","mqtt":{"subscriptions":[{"topic":"t","w":1},{"topic":"u"}],"m":1}})",
         {"mqtt.subscriptions.0.w", "mqtt.m"}},
        {R"({"name":"a","mqtt":{"subscriptions":[{"topic":"t","qos":300}]}})",
         {},
         "invalid value: integer `300`, expected u8"},
        {R"({"name":"a","mcp":{"m":1},"scripts":{"pre":1},"socket":{"s":1},"dns":{"d":1}})",
         {"mcp.m", "scripts.pre", "socket.s", "dns.d"}},
        // The positional form: element 9 is the body.
        {R"(["a","http",0,"GET","",[],[],[],[{"key":"k","h":1}],{"colour":1}])", {"8.0.h", "9.colour"}},
        {R"({"colour":1})", {"colour"}, "missing field `name`"},
        {R"({"Name":"a"})", {"Name"}, "missing field `name`"},
        {R"([])", {}, "invalid length 0, expected struct Request with 23 elements"},
        {R"(null)", {}, "invalid type: null, expected struct Request"},
    });
}

TEST(TrackedServer, RecordsUnknownKeysOfEverySection) {
    check_tracked<Server>({
        {R"({"name":"s"})", {}},
        {R"({"name":"s","http":{"routes":[{}]}})", {}},
        {R"({"name":"s","http":{"routes":[{},{"colour":1}]}})", {"http.routes.1.colour"}},
        {R"({"name":"s","http":{"routes":[{},{"sequence":[{"k":1}],"headers":[{"key":"a","h":1}]}],"f":1}})",
         {"http.routes.1.sequence.0.k", "http.routes.1.headers.0.h", "http.f"}},
        {R"(["s","http",0,"127.0.0.1",0,{},false,{"x":1}])", {"7.x"}},
        {R"({"name":"s","tls":{"t":1},"proxy":{"p":1}})", {"tls.t", "proxy.p"}},
        {R"({"name":"s","websocket":{"rules":[{"r":1}],"schedule":[{"message":"m","everyMs":5,"s":1}]}})",
         {"websocket.rules.0.r", "websocket.schedule.0.s"}},
        {R"({"name":"s","sse":{"events":[{"e":1}],"x":1}})", {"sse.events.0.e", "sse.x"}},
        {R"({"name":"s","socket":{"rules":[{"x":1}]}})", {"socket.rules.0.x"}},
        {R"({"name":"s","dns":{"records":[{"name":"a","x":1}],"y":1}})", {"dns.records.0.x", "dns.y"}},
        {R"({"name":"s","socketio":{"rules":[{"r":1}],"schedule":[{"everyMs":5,"s":1}]}})",
         {"socketio.rules.0.r", "socketio.schedule.0.s"}},
        {R"({"name":"s","mcp":{"tools":[{"t":1}],"resources":[{"r":1}],"prompts":[{"arguments":[{"a":1}],"messages":[{"m":1}],"p":1}]}})",
         {"mcp.tools.0.t", "mcp.resources.0.r", "mcp.prompts.0.arguments.0.a", "mcp.prompts.0.messages.0.m",
          "mcp.prompts.0.p"}},
        {R"({"name":"s","port":70000,"x":1})", {}, "invalid value: integer `70000`, expected u16"},
        {R"({"x":1})", {"x"}, "missing field `name`"},
        {R"([])", {}, "invalid length 0, expected struct Server with 16 elements"},
    });
}

// The sections of a definition take every key as optional, by name or by position, and their
// enums by name or as a one-key map.
TEST(TrackedServer, SectionsAndEnumsByTheirForms) {
    check_tracked<Server>({
        {R"({"name":"s","proxy":{}})", {}},
        {R"({"name":"s","proxy":[]})", {}},
        {R"({"name":"s","proxy":["t",true,250]})", {}},
        {R"({"name":"s","proxy":["t",true,1,2,3,4,5]})", {}, "invalid length 7, expected fewer elements in array"},
        {R"({"name":"s","proxy":["t",true,"x",2,3,4,5]})", {}, "invalid type: string \"x\", expected u64"},
        {R"({"name":"s","proxy":{"delayMs":null}})", {}, "invalid type: null, expected u64"},
        {R"({"name":"s","proxy":{"delayMs":-1}})", {}, "invalid value: integer `-1`, expected u64"},
        {R"({"name":"s","proxy":{"delayMs":1e3}})", {}, "invalid type: floating point `1000.0`, expected u64"},
        {R"({"name":"s","proxy":{"Target":"x"}})", {"proxy.Target"}},
        {R"({"name":"s","proxy":{"colour":{"a":[1,{"b":2}]}}})", {"proxy.colour"}},
        {R"({"name":"s","http":null})", {}, "invalid type: null, expected struct HttpMockConfig"},
        {R"({"name":"s","tls":null})", {}, "invalid type: null, expected struct ServerTls"},
        {R"({"name":"s","dns":5})", {}, "invalid type: integer `5`, expected struct DnsServerConfig"},
        {R"({"name":"s","websocket":"x"})", {}, "invalid type: string \"x\", expected struct WsServerConfig"},
        {R"({"name":"s","proxy":true})", {}, "invalid type: boolean `true`, expected struct TcpProxyConfig"},
        {R"({"name":"s","http":{"fallback":"NotFound"}})",
         {},
         "unknown variant `NotFound`, expected `notFound` or `proxy`"},
        {R"({"name":"s","http":{"fallback":{"proxy":null}}})", {}},
        {R"({"name":"s","http":{"fallback":{"proxy":{}}}})", {}, "invalid type: map, expected unit"},
        {R"({"name":"s","http":{"fallback":{}}})", {}, "invalid value: map, expected map with a single key"},
        {R"({"name":"s","http":{"fallback":["proxy"]}})", {}, "invalid type: sequence, expected string or map"},
        {R"({"name":"s","kind":"TcpProxy"})",
         {},
         "unknown variant `TcpProxy`, expected one of `http`, `websocket`, `sse`, `tcp`, `udp`, `dns`, `tcpProxy`, "
         "`socketio`, `mcp`"},
        {R"({"name":"s","websocket":{"mode":"Echo"}})",
         {},
         "unknown variant `Echo`, expected one of `echo`, `rules`, `manual`, `discard`"},
        {R"({"name":"s","http":{"routes":[{"fault":"Hang"}]}})",
         {},
         "unknown variant `Hang`, expected one of `none`, `error`, `reset`, `hang`"},
        {R"({"name":"s","websocket":{"rules":[{"match":"Any"}]}})",
         {},
         "unknown variant `Any`, expected one of `any`, `contains`, `exact`, `regex`, `json`"},
        {R"({"name":"s","websocket":{"mode":"rules"}})", {}},
        {R"({"name":"s","websocket":{"rules":{}}})", {}, "invalid type: map, expected a sequence"},
        {R"({"name":"s","tls":{"enabled":true}})", {}},
        {R"({"name":"s","tls":{"enabled":true,"keyPath":"k","certPath":"c","KeyPath":1}})", {"tls.KeyPath"}},
    });
    rec::Warnings warnings;
    auto proxy = Server::from_value_tracked(parse(R"({"name":"s","proxy":["t",true,250]})"), rec::root_path, warnings);
    ASSERT_TRUE(proxy);
    EXPECT_EQ(proxy->proxy, (TcpProxyConfig{"t", true, 250, 0, 0, 0}));
    auto fallback = Server::from_value_tracked(parse(R"({"name":"s","http":{"fallback":{"proxy":null}}})"),
                                               rec::root_path, warnings);
    ASSERT_TRUE(fallback);
    EXPECT_EQ(fallback->http.fallback, MockFallback::proxy);
    auto ws =
        Server::from_value_tracked(parse(R"({"name":"s","websocket":{"mode":"rules"}})"), rec::root_path, warnings);
    ASSERT_TRUE(ws);
    EXPECT_EQ(ws->websocket, (WsServerConfig{ReplyMode::rules, "", {}, {}}));
    auto tls = Server::from_value_tracked(parse(R"({"name":"s","tls":{"enabled":true}})"), rec::root_path, warnings);
    ASSERT_TRUE(tls);
    EXPECT_EQ(tls->tls, (ServerTls{true, "", ""}));
    EXPECT_TRUE(warnings.empty());
}

// The mock sections of the MCP, SSE, socket and Socket.IO servers, each read on its own under its
// server key: absent keys take their defaults ("/mcp", "/socket.io/", lengthBytes 2), an explicit
// empty path stays empty, and the unknown keys are recorded by path.
TEST(TrackedServer, MockSectionsReadOnTheirOwn) {
    const KeyedCase cases[] = {
        {"socket", "{}", "<ok>", {}},
        {"socket", R"({"lengthBytes":255})", "<ok>", {}},
        {"socket", R"({"lengthBytes":256})", "invalid value: integer `256`, expected u8", {}},
        {"socket", R"({"lengthBytes":null})", "invalid type: null, expected u8", {}},
        {"socket", R"(["rules"])", "<ok>", {}},
        {"socket",
         R"(["echo","",[],"text","raw",2,"none",1])",
         "invalid length 8, expected fewer elements in array",
         {}},
        {"socket",
         R"({"framing":"lengthprefixed"})",
         "unknown variant `lengthprefixed`, expected one of `raw`, `line`, `lengthPrefixed`",
         {}},
        {"socket", R"({"encoding":"base64"})", "unknown variant `base64`, expected `text` or `hex`", {}},
        {"socket", R"({"rules":[{"x":1}],"greting":"hi"})", "<ok>", {"socket.rules.0.x", "socket.greting"}},
        {"socket", "5", "invalid type: integer `5`, expected struct SocketServerConfig", {}},
        {"mcp", "{}", "<ok>", {}},
        {"mcp", R"(["demo","1.0"])", "<ok>", {}},
        {"mcp", R"(["demo","1.0","",[],[],[],"/m",false])", "<ok>", {}},
        {"mcp", R"(["demo","1.0","",[],[],[],"/m",false,1])", "invalid length 9, expected fewer elements in array", {}},
        {"mcp", R"({"tools":[{"t":1}],"Path":"/x"})", "<ok>", {"mcp.tools.0.t", "mcp.Path"}},
        {"mcp", "null", "invalid type: null, expected struct McpServerConfig", {}},
        {"socketio", R"({"path":"/io"})", "<ok>", {}},
        {"socketio", R"({"greetingArgs":["a"]})", "invalid type: sequence, expected a string", {}},
        {"socketio", R"({"schedule":[{"everyMs":5,"s":1}],"x":1})", "<ok>", {"socketio.schedule.0.s", "socketio.x"}},
        {"socketio", "true", "invalid type: boolean `true`, expected struct SocketIoServerConfig", {}},
        {"sse", R"({"intervalMs":500,"closeAfterLast":true})", "<ok>", {}},
        {"sse", R"({"retryMs":"1000"})", "invalid type: string \"1000\", expected u64", {}},
        {"sse", R"({"event":[]})", "<ok>", {"sse.event"}},
        {"sse", R"([[],0,false,0,false,1])", "invalid length 6, expected fewer elements in array", {}},
        {"sse", "[]", "<ok>", {}},
        {"sse", R"("x")", "invalid type: string \"x\", expected struct SseServerConfig", {}},
    };
    check_keyed<SocketServerConfig, McpServerConfig, SocketIoServerConfig, SseServerConfig>(
        cases, {"socket", "mcp", "socketio", "sse"});

    rec::Warnings w;
    auto socket = SocketServerConfig::from_value_tracked(parse(R"(["rules"])"), rec::root_path, w);
    ASSERT_TRUE(socket);
    EXPECT_EQ(socket->mode, ReplyMode::rules);
    EXPECT_EQ(socket->length_bytes, 2);
    EXPECT_EQ(*socket, (SocketServerConfig{.mode = ReplyMode::rules}));
    auto mcp = McpServerConfig::from_value_tracked(parse(R"(["demo", "1.0"])"), rec::root_path, w);
    ASSERT_TRUE(mcp);
    EXPECT_EQ(mcp->server_name, "demo");
    EXPECT_EQ(mcp->version, "1.0");
    EXPECT_EQ(mcp->path, "/mcp");
    auto empty_path = McpServerConfig::from_value_tracked(parse(R"({"path": ""})"), rec::root_path, w);
    ASSERT_TRUE(empty_path);
    EXPECT_EQ(empty_path->path, "");
    auto io = SocketIoServerConfig::from_value_tracked(parse("{}"), rec::root_path, w);
    ASSERT_TRUE(io);
    EXPECT_EQ(io->path, "/socket.io/");
    EXPECT_EQ(io->mode, ReplyMode::echo);
    auto sse =
        SseServerConfig::from_value_tracked(parse(R"({"intervalMs": 500, "closeAfterLast": true})"), rec::root_path, w);
    ASSERT_TRUE(sse);
    EXPECT_EQ(*sse, (SseServerConfig{.interval_ms = 500, .close_after_last = true}));
    EXPECT_TRUE(w.empty());
}

// Each section's own reader, given the path of its key under the definition.
TEST(TrackedServer, EachSectionReadsOnItsOwnUnderItsKey) {
    const auto under = [](std::string_view key) {
        return rec::ValuePath{&rec::root_path, rec::ValuePath::Kind::key, key, 0};
    };
    rec::Warnings warnings;
    auto proxy = TcpProxyConfig::from_value_tracked(parse(R"({"Target":"t","delayMs":5})"), under("proxy"), warnings);
    ASSERT_TRUE(proxy);
    EXPECT_EQ(*proxy, (TcpProxyConfig{"", false, 5, 0, 0, 0}));
    auto tls = ServerTls::from_value_tracked(parse(R"(["enabled"])"), under("tls"), warnings);
    ASSERT_FALSE(tls);
    EXPECT_EQ(tls.error().text(), "invalid type: string \"enabled\", expected a boolean");
    auto http = HttpMockConfig::from_value_tracked(parse(R"({"cors":true,"x":1})"), under("http"), warnings);
    ASSERT_TRUE(http);
    EXPECT_TRUE(http->cors);
    auto ws = WsServerConfig::from_value_tracked(parse(R"({"schedule":[{"everyMs":5,"y":1}]})"), under("websocket"),
                                                 warnings);
    ASSERT_TRUE(ws);
    auto dns = DnsServerConfig::from_value_tracked(parse("null"), under("dns"), warnings);
    ASSERT_FALSE(dns);
    EXPECT_EQ(dns.error().text(), "invalid type: null, expected struct DnsServerConfig");
    EXPECT_EQ(warnings.entries(), (std::vector<std::string>{"proxy.Target", "http.x", "websocket.schedule.0.y"}));
}

TEST(TrackedMockRoute, RoutesAndTheirLists) {
    check_tracked<MockRoute>({
        {R"({})", {}},
        {R"([])", {}},
        {R"({"colour":[1,2]})", {"colour"}},
        {R"({"matchQuery":[{"key":"q","m":1}],"matchHeaders":[{"key":"h","n":1}],"sequence":[{},{"s":1}]})",
         {"matchQuery.0.m", "matchHeaders.0.n", "sequence.1.s"}},
        {R"({"faultPercent":256,"x":1})", {}, "invalid value: integer `256`, expected u8"},
    });
    rec::Warnings warnings;
    rec::ValuePath http{&rec::root_path, rec::ValuePath::Kind::key, "http", 0};
    rec::ValuePath routes{&http, rec::ValuePath::Kind::key, "routes", 0};
    auto list =
        MockRoute::list_from_value_tracked(parse(R"([{}, {"x": 1, "sequence": [{"y": 2}]}])"), routes, warnings);
    ASSERT_TRUE(list);
    EXPECT_EQ(list->size(), 2u);
    EXPECT_EQ(warnings.entries(), (std::vector<std::string>{"http.routes.1.x", "http.routes.1.sequence.0.y"}));
}

TEST(TrackedLoadTest, TargetsCapturesThresholdsAndStages) {
    check_tracked<LoadTest>({
        {R"({"name":"l","foo":1})", {"foo"}},
        {R"({"name":"l","thresholds":[{"metric":"p95","op":"<","value":1},{"metric":"p95","op":"<","value":1,"foo":1}]})",
         {"thresholds.1.foo"}},
        {R"({"name":"l","thresholds":[["p95","<",500,null,true,10]]})", {}},
        {R"({"name":"l","targets":[{"request":"r"},{"request":"r"},{"request":"r","captures":[{"variable":"v","from":"json","path":"p","foo":1}]}]})",
         {"targets.2.captures.0.foo"}},
        {R"({"name":"l","targets":[["r",1,true,[]],{"request":"r","x":{"deep":1}}]})", {"targets.1.x"}},
        {R"({"name":"l","stages":[{"durationSecs":1,"target":2,"x":1}]})", {"stages.0.x"}},
        {R"({"name":"l","targets":[{"request":"r","weight":1.0}]})",
         {},
         "invalid type: floating point `1.0`, expected u32"},
        {R"({"name":"l","y":1,"targets":[{"request":"r","weight":-1}]})",
         {"y"},
         "invalid value: integer `-1`, expected u32"},
        {R"({"name":"l","targets":[[]]})", {}, "invalid length 0, expected struct LoadTarget with 4 elements"},
        {R"({"foo":1})", {"foo"}, "missing field `name`"},
    });
}

TEST(TrackedSmallReaders, OptionalValuesAndListsOfTexts) {
    rec::Warnings w;
    auto none = rec::optional_string_from_value_tracked(Json(nullptr), rec::root_path, w);
    ASSERT_TRUE(none);
    EXPECT_FALSE(none->has_value());
    auto text = rec::optional_string_from_value_tracked(Json(5), rec::root_path, w);
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error().message, "invalid type: integer `5`, expected a string");
    auto big = rec::optional_u32_from_value_tracked(Json(4294967296ull), rec::root_path, w);
    ASSERT_FALSE(big);
    EXPECT_EQ(big.error().message, "invalid value: integer `4294967296`, expected u32");
    auto list = rec::vec_string_from_value_tracked(parse(R"(["a", 1])"), rec::root_path, w);
    ASSERT_FALSE(list);
    EXPECT_EQ(list.error().message, "invalid type: integer `1`, expected a string");
    auto null_list = rec::vec_string_from_value_tracked(Json(nullptr), rec::root_path, w);
    ASSERT_FALSE(null_list);
    EXPECT_EQ(null_list.error().message, "invalid type: null, expected a sequence");
    EXPECT_TRUE(w.empty());
}

// The tracked readers of the optional parts of settings and of the OpenAPI link, each read under
// its key: null is none and records nothing, a present record is read under an optional step.
TEST(TrackedSmallReaders, RepeatStreamAndOpenApiParts) {
    const KeyedCase cases[] = {
        {"repeat", "null", "<ok>", {}},
        {"repeat", "{}", "<ok>", {}},
        {"repeat", R"({"condition":"x","colour":1,"shade":{"a":1}})", "<ok>", {"repeat.?.colour", "repeat.?.shade"}},
        {"repeat", R"({"TimeoutMs":5})", "<ok>", {"repeat.?.TimeoutMs"}},
        {"repeat", R"(["x",5,6])", "<ok>", {}},
        {"repeat", R"(["x",5,6,7])", "invalid length 4, expected fewer elements in array", {}},
        {"repeat", R"({"colour":1,"intervalMs":"x"})", "invalid type: string \"x\", expected u64", {"repeat.?.colour"}},
        {"repeat", "5", "invalid type: integer `5`, expected struct RepeatUntil", {}},
        {"stream", "null", "<ok>", {}},
        {"stream", R"({"event":"done","q":1})", "<ok>", {"stream.?.q"}},
        {"stream", "[1]", "invalid type: integer `1`, expected a string", {}},
        {"stream", R"({"maxEvents":4294967295})", "<ok>", {}},
        {"stream", R"({"maxEvents":4294967296})", "invalid value: integer `4294967296`, expected u32", {}},
        {"stream", R"({"maxEvents":-1})", "invalid value: integer `-1`, expected u32", {}},
        {"openapi", "null", "<ok>", {}},
        {"openapi", R"({"operation":"op","removed":true,"x":0})", "<ok>", {"openapi.?.x"}},
        {"openapi", R"(["op"])", "<ok>", {}},
        {"openapi", "{}", "missing field `operation`", {}},
        {"openapi", "[]", "invalid length 0, expected struct OpenApiOperation with 2 elements", {}},
        {"openapi", R"(["op",false,1])", "invalid length 3, expected fewer elements in array", {}},
        {"openapi", R"("op")", "invalid type: string \"op\", expected struct OpenApiOperation", {}},
    };
    check_keyed<RepeatUntil, StreamUntil, OpenApiOperation>(cases, {"repeat", "stream", "openapi"});

    rec::Warnings w;
    auto repeat = RepeatUntil::from_value_tracked(parse("{}"), rec::root_path, w);
    ASSERT_TRUE(repeat && repeat->has_value());
    EXPECT_EQ(**repeat, (RepeatUntil{.condition = "", .interval_ms = 1000, .timeout_ms = 30000}));
    auto stream = StreamUntil::from_value_tracked(parse("[]"), rec::root_path, w);
    ASSERT_TRUE(stream && stream->has_value());
    EXPECT_EQ(**stream, (StreamUntil{.event = "", .max_events = 100, .timeout_ms = 10000}));
    auto none = OpenApiOperation::from_value_tracked(Json(nullptr), rec::root_path, w);
    ASSERT_TRUE(none);
    EXPECT_FALSE(none->has_value());
    auto link = OpenApiOperation::from_value_tracked(parse(R"(["op"])"), rec::root_path, w);
    ASSERT_TRUE(link && link->has_value());
    EXPECT_EQ(**link, (OpenApiOperation{.operation = "op", .removed = false}));
    EXPECT_TRUE(w.empty());
}

// The tracked readers of a request's settings, socket and DNS options and scripts, each read
// under its request key: the record or the plain reader's error, and the unknown keys by path.
TEST(TrackedRequestParts, SettingsSocketDnsAndScripts) {
    const KeyedCase cases[] = {
        {"settings", "{}", "<ok>", {}},
        {"settings", R"({"timeoutMs":5000,"timeoutMS":1})", "<ok>", {"settings.timeoutMS"}},
        {"settings", R"({"repeat":{"colour":1}})", "<ok>", {"settings.repeat.?.colour"}},
        {"settings", "[5000,true]", "<ok>", {}},
        {"settings", "[null,null,null,null,null,null,null,null]", "<ok>", {}},
        {"settings",
         "[null,null,null,null,null,null,null,null,1]",
         "invalid length 9, expected fewer elements in array",
         {}},
        {"settings", R"({"timeoutMs":1.5})", "invalid type: floating point `1.5`, expected u64", {}},
        {"settings", "null", "invalid type: null, expected struct RequestSettings", {}},
        {"socket", R"({"lengthBytes":255})", "<ok>", {}},
        {"socket", R"({"lengthBytes":256})", "invalid value: integer `256`, expected u8", {}},
        {"socket", R"({"lineEnding":"crlf"})", "unknown variant `crlf`, expected one of `none`, `lf`, `crLf`", {}},
        {"socket", R"(["raw",2,"none",false,1])", "invalid length 5, expected fewer elements in array", {}},
        {"dns", R"({"recursion":false,"port":53})", "<ok>", {"dns.port"}},
        {"dns", "null", "invalid type: null, expected struct DnsOptions", {}},
        {"scripts", R"({"preRequest":5})", "invalid type: integer `5`, expected a string", {}},
        {"scripts", R"(["a","b",1])", "invalid length 3, expected fewer elements in array", {}},
    };
    check_keyed<RequestSettings, SocketOptions, DnsOptions, Scripts>(cases, {"settings", "socket", "dns", "scripts"});

    rec::Warnings w;
    auto settings = RequestSettings::from_value_tracked(parse("[5000, true]"), rec::root_path, w);
    ASSERT_TRUE(settings);
    EXPECT_EQ(settings->timeout_ms, 5000u);
    EXPECT_EQ(settings->follow_redirects, true);
    EXPECT_FALSE(settings->max_redirects.has_value());
    auto socket = SocketOptions::from_value_tracked(parse(R"({"framing": "lengthPrefixed", "lengthBytes": 4})"),
                                                    rec::root_path, w);
    ASSERT_TRUE(socket);
    EXPECT_EQ(socket->line_ending, LineEnding::none);
    auto dns = DnsOptions::from_value_tracked(parse("{}"), rec::root_path, w);
    ASSERT_TRUE(dns);
    EXPECT_TRUE(dns->recursion);
}

// The tracked readers of a request's MCP and MQTT options, read under "mcp" and "mqtt".
TEST(TrackedRequestParts, McpAndMqttOptions) {
    const KeyedCase cases[] = {
        {"mcp", R"({"transport":"stdio","timeoutMs":1})", "<ok>", {"mcp.timeoutMs"}},
        {"mcp", R"({"env":[{"key":"k","foo":1}]})", "<ok>", {"mcp.env.0.foo"}},
        {"mcp", "null", "invalid type: null, expected struct McpOptions", {}},
        {"mcp", R"(["auto",[],"","tool","",""])", "<ok>", {}},
        {"mcp", R"(["auto",[],"","tool","","",1])", "invalid length 7, expected fewer elements in array", {}},
        {"mcp", R"({"transport":{"sse":1}})", "invalid type: integer `1`, expected unit", {}},
        {"mcp", R"({"transport":null})", "invalid type: null, expected string or map", {}},
        {"mcp",
         R"({"transport":"STDIO"})",
         "unknown variant `STDIO`, expected one of `auto`, `streamableHttp`, `sse`, `stdio`",
         {}},
        {"mcp", R"({"arguments":{}})", "invalid type: map, expected a string", {}},
        {"mqtt", "null", "invalid type: null, expected struct MqttOptions", {}},
        {"mqtt", R"({"keepAliveSecs":65535,"x":1})", "<ok>", {"mqtt.x"}},
        {"mqtt", R"({"keepAliveSecs":65536})", "invalid value: integer `65536`, expected u16", {}},
        {"mqtt", R"({"keepAliveSecs":30.0})", "invalid type: floating point `30.0`, expected u16", {}},
        {"mqtt", R"({"qos":255})", "<ok>", {}},
        {"mqtt", R"({"qos":256})", "invalid value: integer `256`, expected u8", {}},
        {"mqtt", R"({"version":"v3"})", "unknown variant `v3`, expected `v311` or `v5`", {}},
        {"mqtt", R"(["","v5",true,30,[],"",0,false,1])", "invalid length 9, expected fewer elements in array", {}},
    };
    check_keyed<McpOptions, MqttOptions>(cases, {"mcp", "mqtt"});

    rec::Warnings w;
    auto mcp = McpOptions::from_value_tracked(parse(R"(["stdio"])"), rec::root_path, w);
    ASSERT_TRUE(mcp);
    EXPECT_EQ(*mcp, McpOptions{.transport = McpTransport::stdio});
    auto mqtt = MqttOptions::from_value_tracked(parse("{}"), rec::root_path, w);
    ASSERT_TRUE(mqtt);
    EXPECT_EQ(*mqtt, MqttOptions{});
    EXPECT_TRUE(mqtt->clean_session);
    EXPECT_EQ(mqtt->keep_alive_secs, 30u);
}

// The tracked readers of the GraphQL body part and of the gRPC, Socket.IO and WebSocket options.
TEST(TrackedRequestParts, GraphqlGrpcSocketIoAndWebSocket) {
    const KeyedCase cases[] = {
        {"graphql", R"({"q":1,"operationName":null})", "<ok>", {"graphql.q"}},
        {"graphql", R"({"variables":{}})", "invalid type: map, expected a string", {}},
        {"graphql",
         R"({"transport":"graphql-ws"})",
         "unknown variant `graphql-ws`, expected one of `websocket`, `websocketLegacy`, `sse`",
         {}},
        {"graphql", R"(["","",null,"sse","","",1])", "invalid length 7, expected fewer elements in array", {}},
        {"grpc", R"({"messages":[{"name":"m","x":1}]})", "<ok>", {"grpc.messages.0.x"}},
        {"grpc", R"([[],[],[],[],false,""])", "<ok>", {}},
        {"grpc", R"([[],[],[],[],false,"",1])", "invalid length 7, expected fewer elements in array", {}},
        {"socketio", R"({"autoAck":true})", "invalid type: boolean `true`, expected a string", {}},
        {"socketio", R"({"onMessage":[{"direction":"both","d":1}]})", "<ok>", {"socketio.onMessage.0.d"}},
        {"socketio",
         R"({"transport":"ws"})",
         "unknown variant `ws`, expected one of `auto`, `websocket`, `polling`",
         {}},
        {"socketio", "null", "invalid type: null, expected struct SocketIoOptions", {}},
        {"socketio",
         R"(["","","auto","",false,[],[],[],"",1])",
         "invalid length 10, expected fewer elements in array",
         {}},
        {"websocket", R"({"replyKey":"id","r":1})", "<ok>", {"websocket.r"}},
        {"websocket",
         R"({"onMessage":[{"direction":"Both"}]})",
         "unknown variant `Both`, expected one of `received`, `sent`, `both`",
         {}},
        {"websocket", R"([[],[],[],[],"",1])", "invalid length 6, expected fewer elements in array", {}},
    };
    check_keyed<GraphqlBody, GrpcOptions, SocketIoOptions, WebSocketOptions>(
        cases, {"graphql", "grpc", "socketio", "websocket"});

    rec::Warnings w;
    auto sio = SocketIoOptions::from_value_tracked(parse("{}"), rec::root_path, w);
    ASSERT_TRUE(sio);
    EXPECT_EQ(sio->path, "/socket.io/");
    auto empty_path = SocketIoOptions::from_value_tracked(parse(R"({"path": ""})"), rec::root_path, w);
    ASSERT_TRUE(empty_path);
    EXPECT_EQ(empty_path->path, "");
    auto gql = GraphqlBody::from_value_tracked(parse(R"({"operationName": ""})"), rec::root_path, w);
    ASSERT_TRUE(gql);
    EXPECT_EQ(gql->operation_name, std::optional<std::string>(""));
}

// The tracked reader of a request body, read under "body".
TEST(TrackedRequestParts, Body) {
    struct Case {
        std::string_view input;
        std::string_view outcome;  // "<ok>" or the error
        std::vector<std::string> paths;
    };
    const Case cases[] = {
        {"{}", "<ok>", {}},
        {R"({"type":"json","x":{"y":1}})", "<ok>", {"body.x"}},
        {R"({"graphql":{"q":1},"form":[{"key":"k","f":1}]})", "<ok>", {"body.graphql.q", "body.form.0.f"}},
        {R"({"contentType":null})", "<ok>", {}},
        {R"({"text":null})", "invalid type: null, expected a string", {}},
        {R"({"type":"JSON"})",
         "unknown variant `JSON`, expected one of `none`, `json`, `text`, `xml`, `formUrlencoded`, `multipart`, "
         "`binary`, `graphql`",
         {}},
        {R"({"type":{"json":1}})", "invalid type: integer `1`, expected unit", {}},
        {R"({"type":{}})", "invalid value: map, expected map with a single key", {}},
        {"null", "invalid type: null, expected struct Body", {}},
        {R"(["none","",null,[],[],"",{}])", "<ok>", {}},
        {R"(["none","",null,[],[],"",{},1])", "invalid length 8, expected fewer elements in array", {}},
    };
    const rec::ValuePath at{&rec::root_path, rec::ValuePath::Kind::key, "body", 0};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        rec::Warnings w;
        auto r = Body::from_value_tracked(parse(c.input), at, w);
        EXPECT_EQ(r ? std::string("<ok>") : r.error().text(), c.outcome);
        EXPECT_EQ(w.entries(), c.paths);
    }

    rec::Warnings w;
    auto two = Body::from_value_tracked(parse(R"(["json", "{}"])"), at, w);
    ASSERT_TRUE(two);
    EXPECT_EQ(*two, (Body{.type = BodyType::json, .text = "{}"}));
    auto typed = Body::from_value_tracked(parse(R"({"type": {"json": null}})"), at, w);
    ASSERT_TRUE(typed);
    EXPECT_EQ(typed->type, BodyType::json);
}

// The three list readers of request parts: a multipart body's parts, a request's examples and
// key/value rows. Each case is read under its list's key by the tracked reader and by its plain
// twin: the same records (written back, defaults left out) or the same error, and the paths of
// the unknown keys, which stay recorded when a later element fails.
TEST(TrackedListsOfParts, MultipartExamplesAndRows) {
    enum Reader { rows, examples, parts };
    struct Case {
        Reader reader;
        std::string_view input;
        std::string_view outcome;  // the records written back, or the error
        std::vector<std::string> paths;
    };
    const Case cases[] = {
        {rows, "[]", "[]", {}},
        {rows, "[{}]", R"([{"key":"","value":""}])", {}},
        {rows, "[[]]", R"([{"key":"","value":""}])", {}},
        {rows, R"([["Accept","text/plain"]])", R"([{"key":"Accept","value":"text/plain"}])", {}},
        {rows, R"([["Accept","text/plain",false]])", R"([{"key":"Accept","value":"text/plain","enabled":false}])", {}},
        {rows, R"([["a","b",true,"d"]])", R"([{"key":"a","value":"b","description":"d"}])", {}},
        {rows, R"([["a","b",true,"d",1]])", "invalid length 5, expected fewer elements in array", {}},
        {rows, R"([{"Key":"a"}])", R"([{"key":"","value":""}])", {"headers.0.Key"}},
        {rows,
         R"([{"key":"a"},{"key":"k","value":"v","colour":"red"}])",
         R"([{"key":"a","value":""},{"key":"k","value":"v"}])",
         {"headers.1.colour"}},
        {rows, R"([{"key":"a"},7,{"key":"b"}])", "invalid type: integer `7`, expected struct KeyValue", {}},
        {rows, R"([{"x":1},7])", "invalid type: integer `7`, expected struct KeyValue", {"headers.0.x"}},
        {rows, "null", "invalid type: null, expected a sequence", {}},
        {rows, "{}", "invalid type: map, expected a sequence", {}},
        {rows, R"([{"description":null}])", "invalid type: null, expected a string", {}},
        {rows, R"([{"key":5}])", "invalid type: integer `5`, expected a string", {}},
        {rows, R"([{"enabled":1}])", "invalid type: integer `1`, expected a boolean", {}},
        {rows, R"([{"enabled":null}])", "invalid type: null, expected a boolean", {}},

        {examples, "[{}]", "missing field `name`", {}},
        {examples, "[[]]", "invalid length 0, expected struct Example with 5 elements", {}},
        {examples, R"([["ok"]])", R"([{"name":"ok","status":200}])", {}},
        {examples, R"([{"name":"ok","status":404}])", R"([{"name":"ok","status":404}])", {}},
        {examples,
         R"([{"name":"a","status":0},{"name":"b","status":65535}])",
         R"([{"name":"a","status":0},{"name":"b","status":65535}])",
         {}},
        {examples, R"([{"name":"a","status":65536}])", "invalid value: integer `65536`, expected u16", {}},
        {examples, R"([{"name":"a","status":70000}])", "invalid value: integer `70000`, expected u16", {}},
        {examples, R"([{"name":"a","status":-1}])", "invalid value: integer `-1`, expected u16", {}},
        {examples, R"([{"name":"a","status":200.0}])", "invalid type: floating point `200.0`, expected u16", {}},
        {examples, R"([{"name":"a","status":200.5}])", "invalid type: floating point `200.5`, expected u16", {}},
        {examples, R"([{"name":"a","status":null}])", "invalid type: null, expected u16", {}},
        {examples, R"([{"name":"a","headers":null}])", "invalid type: null, expected a sequence", {}},
        {examples, R"([{"name":"a","body":null}])", "invalid type: null, expected a string", {}},
        {examples, R"([{"name":"a","url":null}])", "invalid type: null, expected a string", {}},
        {examples,
         R"([{"name":"a","headers":[{"key":"k","note":"n"}]}])",
         R"([{"name":"a","status":200,"headers":[{"key":"k","value":""}]}])",
         {"examples.0.headers.0.note"}},
        {examples,
         R"([["a",201,[{"key":"k"},{"note":1}],"b","u"]])",
         R"([{"name":"a","status":201,"headers":[{"key":"k","value":""},{"key":"","value":""}],"body":"b","url":"u"}])",
         {"examples.0.2.1.note"}},
        {examples, R"([["a",200,[],"","",""]])", "invalid length 6, expected fewer elements in array", {}},
        {examples, R"([{"name":"a","Status":1}])", R"([{"name":"a","status":200}])", {"examples.0.Status"}},

        {parts, "[{}]", R"([{"key":"","value":""}])", {}},
        {parts, "[[]]", R"([{"key":"","value":""}])", {}},
        {parts, R"([{"contentType":null}])", R"([{"key":"","value":""}])", {}},
        {parts, R"([{"contentType":""}])", R"([{"key":"","value":"","contentType":""}])", {}},
        {parts,
         R"([["f","/tmp/a",true,"image/png",false]])",
         R"([{"key":"f","value":"/tmp/a","file":true,"contentType":"image/png","enabled":false}])",
         {}},
        {parts, R"([["f","v",false,null,true,1]])", "invalid length 6, expected fewer elements in array", {}},
        {parts, R"([{"file":"yes"}])", "invalid type: string \"yes\", expected a boolean", {}},
        {parts, R"([{"contentType":5}])", "invalid type: integer `5`, expected a string", {}},
        {parts, R"([{"key":"a","Enabled":false}])", R"([{"key":"a","value":""}])", {"multipart.0.Enabled"}},
        {parts, "[5]", "invalid type: integer `5`, expected struct MultipartField", {}},
    };
    const auto written = [](const auto& r) { return r ? rec::to_value(*r).dump() : r.error().text(); };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        rec::Warnings w;
        std::string tracked, plain;
        switch (c.reader) {
            case rows: {
                const rec::ValuePath at{&rec::root_path, rec::ValuePath::Kind::key, "headers", 0};
                tracked = written(KeyValue::from_value_tracked(parse(c.input), at, w));
                plain = written(KeyValue::from_value(parse(c.input)));
                break;
            }
            case examples: {
                const rec::ValuePath at{&rec::root_path, rec::ValuePath::Kind::key, "examples", 0};
                tracked = written(Example::from_value_tracked(parse(c.input), at, w));
                plain = written(Example::list_from_value(parse(c.input)));
                break;
            }
            case parts: {
                const rec::ValuePath at{&rec::root_path, rec::ValuePath::Kind::key, "multipart", 0};
                tracked = written(MultipartField::list_from_value_tracked(parse(c.input), at, w));
                plain = written(MultipartField::list_from_value(parse(c.input)));
                break;
            }
        }
        EXPECT_EQ(tracked, c.outcome);
        EXPECT_EQ(plain, c.outcome);
        EXPECT_EQ(w.entries(), c.paths);
    }
}

// The keys of a multipart part and of an example: whole and case-sensitive, in declaration order;
// any other key gives the field count.
TEST(TrackedListsOfParts, MatchFieldKnowsEachKeyInOrder) {
    const std::string_view part_keys[] = {"key", "value", "file", "contentType", "enabled"};
    for (std::size_t i = 0; i < std::size(part_keys); ++i) EXPECT_EQ(MultipartField::match_field(part_keys[i]), i);
    const std::string_view example_keys[] = {"name", "status", "headers", "body", "url"};
    for (std::size_t i = 0; i < std::size(example_keys); ++i) EXPECT_EQ(Example::match_field(example_keys[i]), i);
    for (std::string_view other : {"Key", "content_type", "contenttype", "", "enabled "})
        EXPECT_EQ(MultipartField::match_field(other), 5u) << other;
    for (std::string_view other : {"Name", "statusCode", "", "headers "}) EXPECT_EQ(Example::match_field(other), 5u);
}

}  // namespace
}  // namespace tavrel::workspace
