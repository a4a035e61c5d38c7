#include "workspace/model/server.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "core/json/text_reader.hpp"
#include "testsupport/json.hpp"
#include "workspace/tests/model/read_cases.hpp"

namespace tavrel::workspace {
namespace {

using testsupport::parse;

std::string error_of(std::string_view text) {
    auto r = Server::from_value(parse(text));
    workspace::testing::expect_tracked_same(parse(text), r);
    return r ? std::string("<ok>") : r.error().text();
}

// A definition of the given kind whose own section differs from its default in every key.
Server sample(ServerKind kind) {
    Server s;
    s.name = "Orders";
    s.kind = kind;
    s.seq = 3;
    s.host = "0.0.0.0";
    s.port = 8443;
    s.docs = "# Notes";
    switch (kind) {
        case ServerKind::http: {
            MockRoute r;
            r.method = "GET";
            r.path = "/orders/:id";
            r.sequence.push_back(
                MockStep{.status = 503, .headers = {}, .body = "", .delay_ms = 0, .fault = MockFault::none});
            s.http.routes.push_back(r);
            s.http.fallback = MockFallback::proxy;
            s.http.proxy_url = "https://api.example.com";
            s.http.cors = true;
            s.tls.enabled = true;
            break;
        }
        case ServerKind::websocket:
            s.websocket.mode = ReplyMode::rules;
            s.websocket.greeting = "hello";
            s.websocket.rules.push_back(ReplyRule{.match = MatchKind::regex,
                                                  .pattern = "^ping",
                                                  .reply = "pong",
                                                  .delay_ms = 5,
                                                  .enabled = false,
                                                  .close = 4001});
            s.websocket.schedule.push_back(ScheduledMessage{.message = "tick", .every_ms = 1000, .enabled = true});
            break;
        case ServerKind::sse:
            s.sse.events.push_back(SseEventTemplate{.event = "update", .data = "{}", .id = "1"});
            s.sse.interval_ms = 250;
            s.sse.repeat = true;
            s.sse.retry_ms = 3000;
            s.sse.close_after_last = true;
            break;
        case ServerKind::tcp:
        case ServerKind::udp:
            s.socket.mode = ReplyMode::discard;
            s.socket.greeting = "48656c6c6f";
            s.socket.rules.push_back(ReplyRule{});
            s.socket.encoding = PayloadEncoding::hex;
            s.socket.framing = Framing::length_prefixed;
            s.socket.length_bytes = 4;
            s.socket.line_ending = LineEnding::cr_lf;
            break;
        case ServerKind::dns:
            s.dns.records.push_back(
                DnsRecord{.name = "*.test", .type = "A", .value = "10.0.0.1", .ttl = 0, .enabled = false});
            s.dns.upstream = "system";
            break;
        case ServerKind::tcp_proxy:
            s.proxy = TcpProxyConfig{.target = "db:5432",
                                     .upstream_tls = true,
                                     .delay_ms = 10,
                                     .bytes_per_second = 1024,
                                     .drop_after_ms = 5000,
                                     .drop_after_bytes = 1 << 20};
            break;
        case ServerKind::socketio:
            s.socketio.mode = ReplyMode::manual;
            s.socketio.greeting_event = "welcome";
            s.socketio.greeting_args = R"(["hi", 1])";
            s.socketio.rules.push_back(SocketIoRule{.event = "chat",
                                                    .match = MatchKind::json,
                                                    .pattern = "$[0].a",
                                                    .ack = "true",
                                                    .reply_event = "echo",
                                                    .reply_args = "[]",
                                                    .broadcast = true,
                                                    .delay_ms = 1,
                                                    .enabled = false});
            s.socketio.schedule.push_back(
                SocketIoScheduled{.event = "news", .args = "", .ns = "/chat", .every_ms = 0, .enabled = false});
            s.socketio.path = "/io/";
            s.socketio.cors = true;
            break;
        case ServerKind::mcp:
            s.mcp.server_name = "mock";
            s.mcp.version = "1.2.3";
            s.mcp.instructions = "Use the tools.";
            s.mcp.tools.push_back(McpToolMock{.name = "add",
                                              .title = "",
                                              .description = "",
                                              .input_schema = "{}",
                                              .output_schema = "",
                                              .result = "{{args}}",
                                              .is_error = true,
                                              .delay_ms = 0,
                                              .enabled = true});
            s.mcp.resources.push_back(McpResourceMock{.uri = "res://{id}",
                                                      .name = "r",
                                                      .title = "",
                                                      .description = "",
                                                      .mime_type = "text/markdown",
                                                      .text = "x",
                                                      .enabled = true});
            s.mcp.prompts.push_back(McpPromptMock{.name = "p",
                                                  .title = "",
                                                  .description = "",
                                                  .arguments = {{.name = "a", .description = "", .required = true}},
                                                  .messages = {{.role = "", .text = "hi"}},
                                                  .enabled = true});
            s.mcp.path = "/sse";
            s.mcp.cors = true;
            break;
    }
    return s;
}

constexpr ServerKind kKinds[] = {ServerKind::http,      ServerKind::websocket, ServerKind::sse,
                                 ServerKind::tcp,       ServerKind::udp,       ServerKind::dns,
                                 ServerKind::tcp_proxy, ServerKind::socketio,  ServerKind::mcp};

TEST(Server, EveryKindReadsBackEqualFromItsValueAndItsText) {
    for (auto kind : kKinds) {
        SCOPED_TRACE(rec::enum_name(kind));
        const Server s = sample(kind);
        const Json written = s.to_value();
        EXPECT_EQ(written["kind"], rec::enum_name(kind));
        auto from_value = Server::from_value(written);
        ASSERT_TRUE(from_value) << from_value.error().text();
        EXPECT_EQ(*from_value, s);
        auto from_text = Server::from_text(written.dump(2));
        ASSERT_TRUE(from_text) << from_text.error().text();
        EXPECT_EQ(*from_text, s);
    }
    Server all = sample(ServerKind::http);  // every section at once
    for (auto kind : kKinds) {
        const Server one = sample(kind);
        all.websocket = kind == ServerKind::websocket ? one.websocket : all.websocket;
        all.sse = kind == ServerKind::sse ? one.sse : all.sse;
        all.socket = kind == ServerKind::tcp ? one.socket : all.socket;
        all.dns = kind == ServerKind::dns ? one.dns : all.dns;
        all.proxy = kind == ServerKind::tcp_proxy ? one.proxy : all.proxy;
        all.socketio = kind == ServerKind::socketio ? one.socketio : all.socketio;
        all.mcp = kind == ServerKind::mcp ? one.mcp : all.mcp;
    }
    all.auto_start = true;
    auto back = Server::from_value(all.to_value());
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, all);
}

TEST(Server, NameAloneReadsAsDefaultsAndWritesTheFiveFixedKeys) {
    auto s = Server::from_value(parse(R"({"name": "api"})"));
    ASSERT_TRUE(s);
    EXPECT_EQ(s->kind, ServerKind::http);
    EXPECT_EQ(s->host, "127.0.0.1");
    EXPECT_EQ(s->socketio.path, "/socket.io/");
    EXPECT_EQ(s->mcp.path, "/mcp");
    EXPECT_EQ(s->to_value().dump(), R"({"name":"api","kind":"http","seq":0,"host":"127.0.0.1","port":0})");
}

// Sections are written by their content, never by the kind.
TEST(Server, WritesTheSectionsThatDifferFromTheirDefault) {
    Server s;
    s.name = "x";
    s.kind = ServerKind::tcp;
    s.http.routes.push_back(MockRoute{});
    s.socket.length_bytes = 2;
    const Json w = s.to_value();
    EXPECT_TRUE(w.contains("http"));
    EXPECT_FALSE(w.contains("socket"));
    EXPECT_FALSE(w.contains("autoStart"));
    EXPECT_FALSE(w.contains("docs"));
    EXPECT_EQ(w["http"].dump(), R"({"routes":[{"method":"*","path":"","status":200}]})");
    s.socketio.path = "/socket.io";
    s.mcp.path = "";
    EXPECT_EQ(s.to_value()["socketio"].dump(), R"({"path":"/socket.io"})");
    EXPECT_EQ(s.to_value()["mcp"].dump(), R"({"path":""})");
}

TEST(Server, ReadingGivesTheExactMessages) {
    struct Case {
        std::string_view input;
        std::string_view error;
    };
    const Case cases[] = {
        {"{}", "missing field `name`"},
        {"[]", "invalid length 0, expected struct Server with 16 elements"},
        {R"(["a","http",0,"h",0,{},false,{},{},{},{},{},{},{},{},"",1])",
         "invalid length 17, expected fewer elements in array"},
        {R"("abc")", "invalid type: string \"abc\", expected struct Server"},
        {"null", "invalid type: null, expected struct Server"},
        {R"({"name": "a", "port": 65535})", "<ok>"},
        {R"({"name": "a", "port": 65536})", "invalid value: integer `65536`, expected u16"},
        {R"({"name": "a", "port": -1})", "invalid value: integer `-1`, expected u16"},
        {R"({"name": "a", "port": 80.0})", "invalid type: floating point `80.0`, expected u16"},
        {R"({"name": "a", "port": "8080"})", "invalid type: string \"8080\", expected u16"},
        {R"({"name": "a", "seq": 4294967295})", "<ok>"},
        {R"({"name": "a", "seq": 4294967296})", "invalid value: integer `4294967296`, expected u32"},
        {R"({"name": "a", "kind": "HTTP"})",
         "unknown variant `HTTP`, expected one of `http`, `websocket`, `sse`, `tcp`, `udp`, `dns`, `tcpProxy`, "
         "`socketio`, `mcp`"},
        {R"({"name": "a", "kind": {}})", "invalid value: map, expected map with a single key"},
        {R"({"name": "a", "kind": 3})", "invalid type: integer `3`, expected string or map"},
        {R"({"name": "a", "kind": {"tcp": 1}})", "invalid type: integer `1`, expected unit"},
        {R"({"name": "a", "tls": null})", "invalid type: null, expected struct ServerTls"},
        {R"({"name": null})", "invalid type: null, expected a string"},
        // An entry's fault wins over the missing name.
        {R"({"autoStart": 1})", "invalid type: integer `1`, expected a boolean"},
        // A nested fault ends the whole read unchanged.
        {R"({"name": "a", "http": {"routes": [{"sequence": [{"fault": "boom"}]}]}})",
         "unknown variant `boom`, expected one of `none`, `error`, `reset`, `hang`"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(error_of(c.input), c.error);
    }
}

TEST(Server, ReadsPositionalFormsAndSkipsUnknownKeys) {
    auto one = Server::from_value(parse(R"(["solo"])"));
    ASSERT_TRUE(one);
    EXPECT_EQ(one->name, "solo");
    EXPECT_EQ(one->kind, ServerKind::http);
    auto two = Server::from_value(parse(R"(["duo", "tcp"])"));
    ASSERT_TRUE(two);
    EXPECT_EQ(two->kind, ServerKind::tcp);
    auto kind_obj = Server::from_value(parse(R"({"name": "a", "kind": {"tcpProxy": null}, "Port": 9})"));
    ASSERT_TRUE(kind_obj);
    EXPECT_EQ(kind_obj->kind, ServerKind::tcp_proxy);
    EXPECT_EQ(kind_obj->port, 0);
    auto sio = Server::from_value(parse(R"({"name": "a", "socketio": {}})"));
    ASSERT_TRUE(sio);
    EXPECT_EQ(sio->socketio.path, "/socket.io/");
}

// A JSON value holds a key once (the later value wins), while the text reader refuses the repeat;
// text errors carry their position. A skipped key is passed over without recursion, however deep.
TEST(Server, TextReadingRefusesRepeatedKeysAndBoundsNesting) {
    constexpr std::string_view twice = R"({"name": "a", "name": "b"})";
    auto from_value = Server::from_value(parse(twice));
    ASSERT_TRUE(from_value);
    EXPECT_EQ(from_value->name, "b");
    auto from_text = Server::from_text(twice);
    ASSERT_FALSE(from_text);
    EXPECT_EQ(from_text.error().message, "duplicate field `name`");
    EXPECT_TRUE(from_text.error().has_pos);

    const std::string deep = R"({"name": "a", "extra": )" + std::string(100000, '[') + std::string(100000, ']') + "}";
    auto skipped = Server::from_text(deep);
    ASSERT_TRUE(skipped);
    EXPECT_EQ(skipped->name, "a");
    auto unbalanced = Server::from_text(R"({"name": "a", "extra": )" + std::string(100000, '['));
    ASSERT_FALSE(unbalanced);
}

}  // namespace
}  // namespace tavrel::workspace
