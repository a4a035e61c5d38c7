// The server definition text and its fingerprint: the exact compact form, and a fingerprint that
// changes when, and only when, the definition changes.
#include "workspace/files/server_definition.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <set>
#include <string>

#include "workspace/model/json_map_writer.hpp"
#include "workspace/store/servers_store.hpp"

namespace tavrel::workspace {
namespace server_definition_test {

namespace fs = std::filesystem;

const fs::path kServers = fs::path(__FILE__).parent_path() / "fixtures" / "servers";

Server named(std::string name) {
    Server s;
    s.name = std::move(name);
    return s;
}

std::string text_of(const Server& s) {
    auto t = server_definition_text(s);
    EXPECT_TRUE(t) << t.error().message;
    return t ? *t : std::string();
}

std::string fingerprint_of(const Server& s) {
    auto f = s.fingerprint();
    EXPECT_TRUE(f) << f.error().message;
    return f ? *f : std::string();
}

TEST(ServerDefinition, CompactTextInFieldOrderWithDefaultsLeftOut) {
    const Server plain = named("s");
    EXPECT_EQ(text_of(plain), R"({"name":"s","kind":"http","seq":0,"host":"127.0.0.1","port":0})");
    // The digest of exactly those bytes.
    EXPECT_EQ(fingerprint_of(plain), "bcaf3f9e6431bb5fe4ee74beb3b2906539a678d0d2854b1c35a72b0d4089ed67");

    Server s = named("a/\"b\"\x01\t\xC3\xA9");
    s.kind = ServerKind::tcp;
    s.seq = 7;
    s.port = 9000;
    s.auto_start = true;
    s.tls.cert_path = "c.pem";
    s.http.cors = true;
    s.socket.rules.emplace_back().match = MatchKind::any;
    s.socket.length_bytes = 4;
    s.socketio.rules.emplace_back().event = "join";
    s.socketio.rules.emplace_back().event = "x";
    s.socketio.rules.back().match = MatchKind::regex;
    s.http.routes.emplace_back().sequence.emplace_back().delay_ms = 0;
    s.docs = "d";
    EXPECT_EQ(text_of(s),
              R"({"name":"a/\"b\"\u0001\té","kind":"tcp","seq":0,"host":"127.0.0.1","port":9000,)"
              R"("tls":{"enabled":false,"certPath":"c.pem"},)"
              R"("http":{"routes":[{"method":"*","path":"","status":200,"sequence":[{"status":200,"delayMs":0}]}],)"
              R"("cors":true},)"
              R"("socket":{"rules":[{"match":"any","pattern":"","reply":""}],"lengthBytes":4},)"
              R"("socketio":{"rules":[{"event":"join"},{"event":"x","match":"regex"}]},"docs":"d"})");
}

TEST(ServerDefinition, FingerprintChangesWhenAndOnlyWhenTheDefinitionChanges) {
    auto base_read =
        read_server_file(std::filesystem::path(__FILE__).parent_path() / "fixtures" / "servers" / "http.yaml");
    ASSERT_TRUE(base_read) << base_read.error().message;
    const Server base = *base_read;
    const std::string base_print = fingerprint_of(base);
    ASSERT_EQ(base_print.size(), 64u);
    EXPECT_EQ(base_print.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(fingerprint_of(base), base_print);  // stable across calls

    // Not part of the definition: its place in the list and whether it starts with the workspace.
    const std::function<void(Server&)> same[] = {
        [](Server& s) { s.seq = 99; },
        [](Server& s) { s.auto_start = !s.auto_start; },
    };
    for (const auto& change : same) {
        Server s = base;
        change(s);
        EXPECT_EQ(fingerprint_of(s), base_print);
    }

    // Every other change is seen, also one deep in a route and one in a section of another kind.
    const std::function<void(Server&)> different[] = {
        [](Server& s) { s.name += "!"; },
        [](Server& s) { s.kind = ServerKind::sse; },
        [](Server& s) { s.host = "127.0.0.2"; },
        [](Server& s) { s.port = 8081; },
        [](Server& s) { s.tls.enabled = false; },
        [](Server& s) { s.http.routes[0].sequence[0].delay_ms.reset(); },
        [](Server& s) { s.http.routes[0].match_headers[0].enabled = true; },
        [](Server& s) { s.http.routes[1].method = "GET"; },
        [](Server& s) { s.http.routes.pop_back(); },
        [](Server& s) { s.websocket.greeting = "hi"; },
        [](Server& s) { s.sse.retry_ms = 1; },
        [](Server& s) { s.dns.upstream = "system"; },
        [](Server& s) { s.proxy.target = "x:1"; },
        [](Server& s) { s.socketio.cors = true; },
        [](Server& s) { s.mcp.path = "/other"; },
        [](Server& s) { s.docs += "more"; },
    };
    std::set<std::string> seen{base_print};
    for (std::size_t i = 0; i < std::size(different); ++i) {
        SCOPED_TRACE(i);
        Server s = base;
        different[i](s);
        const auto print = fingerprint_of(s);
        EXPECT_NE(print, base_print);
        EXPECT_TRUE(seen.insert(print).second) << "two different definitions gave one fingerprint";
    }

    // Read from its JSON form, the definition has the same fingerprint.
    auto from_json = Server::from_value(base.to_value());
    ASSERT_TRUE(from_json);
    EXPECT_EQ(fingerprint_of(*from_json), base_print);
}

// Every server file of the fixtures, all kinds and every section member among them, gives the text
// its definition's JSON value gives written compact, and that text reads back as the same definition.
TEST(ServerDefinition, SavedServersGiveTheBytesOfTheirValue) {
    std::size_t files = 0;
    for (const auto& entry : fs::directory_iterator(kServers)) {
        SCOPED_TRACE(entry.path().filename().string());
        auto server = read_server_file(entry.path());
        ASSERT_TRUE(server) << server.error().message;
        Server def = *server;
        def.seq = 0;
        def.auto_start = false;
        const std::string text = text_of(*server);
        EXPECT_EQ(text, def.to_value().dump());
        auto back = Server::from_text(text);
        ASSERT_TRUE(back) << back.error().text();
        EXPECT_EQ(*back, def);
        EXPECT_EQ(text_of(*back), text);
        ++files;
    }
    EXPECT_GE(files, 9u);
}

struct SectionCase {
    std::string_view label;
    void (*write)(JsonMapWriter&);
    std::string_view text;
};

// Each section writer: its key, a comma only after a first member, and the members its record
// writes, left out at their defaults.
TEST(ServerDefinition, TheSectionWritersWriteOneMemberEach) {
    const SectionCase cases[] = {
        {"an HTTP mock with only CORS keeps its empty routes",
         [](JsonMapWriter& m) {
             HttpMockConfig http;
             http.cors = true;
             ServerJson::field_http(m, http);
         },
         R"({"http":{"routes":[],"cors":true}})"},
        {"a route's fault and a step's delay of 0",
         [](JsonMapWriter& m) {
             HttpMockConfig http;
             auto& route = http.routes.emplace_back();
             route.fault = MockFault::hang;
             route.fault_percent = 50;
             route.sequence.emplace_back().delay_ms = 0;
             route.sequence.emplace_back().fault = MockFault::reset;
             http.fallback = MockFallback::proxy;
             ServerJson::field_http(m, http);
         },
         R"({"http":{"routes":[{"method":"*","path":"","status":200,"fault":"hang","faultPercent":50,)"
         R"("sequence":[{"status":200,"delayMs":0},{"status":200,"fault":"reset"}]}],"fallback":"proxy"}})"},
        {"a reply rule always has its match, pattern and reply",
         [](JsonMapWriter& m) {
             ReplyRule any;
             any.match = MatchKind::any;
             ServerJson::field_rules(m, {any, ReplyRule{MatchKind::json, "$.a", "r", 5, false, 1000}});
         },
         R"({"rules":[{"match":"any","pattern":"","reply":""},)"
         R"({"match":"json","pattern":"$.a","reply":"r","delayMs":5,"enabled":false,"close":1000}]})"},
        {"a WebSocket mock with its mode and schedule",
         [](JsonMapWriter& m) {
             WsServerConfig ws;
             ws.mode = ReplyMode::manual;
             ws.schedule = {{"m", 0, false}};
             ServerJson::field_websocket(m, ws);
         },
         R"({"websocket":{"mode":"manual","schedule":[{"message":"m","everyMs":0,"enabled":false}]}})"},
        {"a socket mock at raw framing and 2 length bytes writes neither",
         [](JsonMapWriter& m) {
             SocketServerConfig socket;
             socket.mode = ReplyMode::discard;
             ServerJson::field_socket(m, socket);
         },
         R"({"socket":{"mode":"discard"}})"},
        {"a socket mock's encoding, framing and line ending",
         [](JsonMapWriter& m) {
             SocketServerConfig socket;
             socket.encoding = PayloadEncoding::hex;
             socket.framing = Framing::length_prefixed;
             socket.length_bytes = 4;
             socket.line_ending = LineEnding::lf;
             ServerJson::field_socket(m, socket);
         },
         R"({"socket":{"encoding":"hex","framing":"lengthPrefixed","lengthBytes":4,"lineEnding":"lf"}})"},
        {"a Socket.IO rule's match only when not any",
         [](JsonMapWriter& m) {
             SocketIoServerConfig io;
             io.rules.emplace_back().event = "a";
             io.rules.emplace_back().event = "b";
             io.rules.back().match = MatchKind::regex;
             io.schedule.push_back({"t", "", "", 5, true});
             io.path = "";
             ServerJson::field_socketio(m, io);
         },
         R"({"socketio":{"rules":[{"event":"a"},{"event":"b","match":"regex"}],)"
         R"("schedule":[{"event":"t","namespace":"","everyMs":5}],"path":""}})"},
        {"an SSE stream",
         [](JsonMapWriter& m) {
             SseServerConfig sse;
             sse.events = {{"", "d", ""}, {"e", "", "1"}};
             sse.retry_ms = 3000;
             ServerJson::field_sse(m, sse);
         },
         R"({"sse":{"events":[{"data":"d"},{"event":"e","data":"","id":"1"}],"retryMs":3000}})"},
        {"a DNS record keeps its ttl",
         [](JsonMapWriter& m) {
             ServerJson::field_dns(m, {{{"a.test", "A", "127.0.0.1", 60, true}}, ""});
         },
         R"({"dns":{"records":[{"name":"a.test","type":"A","value":"127.0.0.1","ttl":60}]}})"},
        {"a proxy always has its target",
         [](JsonMapWriter& m) {
             TcpProxyConfig proxy;
             proxy.drop_after_bytes = 9;
             ServerJson::field_proxy(m, proxy);
         },
         R"({"proxy":{"target":"","dropAfterBytes":9}})"},
        {"an MCP mock away from /mcp",
         [](JsonMapWriter& m) {
             McpServerConfig mcp;
             mcp.prompts.emplace_back().name = "p";
             mcp.prompts.back().arguments = {{"who", "", true}};
             mcp.prompts.back().messages = {{"", "hi"}};
             mcp.path = "/rpc";
             ServerJson::field_mcp(m, mcp);
         },
         R"({"mcp":{"prompts":[{"name":"p","arguments":[{"name":"who","required":true}],)"
         R"("messages":[{"text":"hi"}]}],"path":"/rpc"}})"},
        {"the second member after a comma",
         [](JsonMapWriter& m) {
             ServerJson::field_mode(m, ReplyMode::rules);
             ServerJson::field_fault(m, MockFault::error);
             ServerJson::field_match(m, MatchKind::contains);
         },
         R"({"mode":"rules","fault":"error","match":"contains"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        std::string out;
        JsonMapWriter map(out);
        c.write(map);
        map.end();
        EXPECT_EQ(out, c.text);
    }
}

TEST(ServerDefinition, TextThatIsNotUtf8IsRefusedRatherThanAltered) {
    for (const auto& bad : {std::string("\xFF"), std::string("a\xC3")}) {
        Server s = named("s");
        s.mcp.tools.emplace_back().name = bad;
        auto t = server_definition_text(s);
        ASSERT_FALSE(t);
        EXPECT_EQ(t.error().kind, WorkspaceErrorKind::invalid_input);
        EXPECT_FALSE(s.fingerprint());
    }
}

}  // namespace server_definition_test
}  // namespace tavrel::workspace
