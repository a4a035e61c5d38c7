// The server definition text and its fingerprint: the exact compact form, and a fingerprint that
// changes when, and only when, the definition changes.
#include "workspace/files/server_definition.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <set>
#include <string>

#include "workspace/store/servers_store.hpp"

namespace tavrel::workspace {
namespace server_definition_test {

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
