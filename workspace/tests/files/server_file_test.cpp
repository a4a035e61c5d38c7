// Server files: every kind read from its file and written back byte for byte through the store's
// item-file reader and writer, the values of what a file leaves out, and the reading errors with
// their paths and positions.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "workspace/model/server.hpp"
#include "testsupport/temp_dir.hpp"
#include "workspace/store/item_files.hpp"
#include "workspace/store/servers_store.hpp"
#include "workspace/yaml/read.hpp"
#include "workspace/yaml/record_writer.hpp"

namespace tavrel::workspace {
namespace server_file_test {

namespace fs = std::filesystem;

fs::path fixture(std::string_view name) { return fs::path(__FILE__).parent_path() / "fixtures" / "servers" / name; }

std::string file_text(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

using testsupport::TempDir;

Server named(std::string name) {
    Server s;
    s.name = std::move(name);
    return s;
}

struct KindFile {
    std::string_view file;
    ServerKind kind;
};

constexpr KindFile kKinds[] = {
    {"http.yaml", ServerKind::http},
    {"websocket.yaml", ServerKind::websocket},
    {"sse.yaml", ServerKind::sse},
    {"tcp.yaml", ServerKind::tcp},
    {"udp.yaml", ServerKind::udp},
    {"dns.yaml", ServerKind::dns},
    {"tcp_proxy.yaml", ServerKind::tcp_proxy},
    {"socketio.yaml", ServerKind::socketio},
    {"mcp.yaml", ServerKind::mcp},
};

TEST(ServerFile, EveryKindReadsAndWritesBackByteForByte) {
    TempDir dir;
    for (const auto& k : kKinds) {
        SCOPED_TRACE(k.file);
        const auto path = fixture(k.file);
        auto server = read_server_file(path);
        ASSERT_TRUE(server) << server.error().message;
        EXPECT_EQ(server->kind, k.kind);
        // The section of the kind holds something: the file did not just fall back to defaults.
        Server identity = named(server->name);
        identity.kind = k.kind;
        identity.seq = server->seq;
        identity.host = server->host;
        identity.port = server->port;
        EXPECT_NE(*server, identity);

        const auto out = dir.path / k.file;
        ASSERT_TRUE(write_item_file(out, *server));
        EXPECT_EQ(file_text(out), file_text(path));

        // The JSON form holds the same definition.
        auto from_json = Server::from_value(server->to_value());
        ASSERT_TRUE(from_json) << from_json.error().text();
        EXPECT_EQ(*from_json, *server);
    }
}

TEST(ServerFile, LeftOutKeysAndSectionsTakeTheirDefaults) {
    auto only_name = yaml::from_yaml_text<Server>("name: s\n");
    ASSERT_TRUE(only_name) << only_name.error().text();
    EXPECT_EQ(*only_name, named("s"));
    EXPECT_EQ(only_name->host, "127.0.0.1");
    EXPECT_EQ(only_name->mcp.path, "/mcp");
    EXPECT_EQ(only_name->socketio.path, "/socket.io/");
    EXPECT_EQ(only_name->socket.length_bytes, 2);
    EXPECT_EQ(*yaml::to_yaml_text(*only_name), "name: s\nkind: http\nseq: 0\nhost: 127.0.0.1\nport: 0\n");

    // Empty sections and sections of unknown keys read as left-out ones.
    auto empty_sections = yaml::from_yaml_text<Server>(
        "name: s\nhttp:\nwebsocket: {}\nsse:\nsocket: {}\ndns:\nproxy:\nsocketio:\n  other: 1\nmcp:\ntls:\n");
    ASSERT_TRUE(empty_sections) << empty_sections.error().text();
    EXPECT_EQ(*empty_sections, *only_name);

    struct Case {
        std::string_view yaml;
        bool (*holds)(const Server&);
    };
    const Case cases[] = {
        {"name: s\nhost:\n", [](const Server& s) { return s.host.empty(); }},
        {"name: s\nkind: tcpProxy\ntcpProxy:\n  target: x:1\n", [](const Server& s) { return s.proxy.is_default(); }},
        {"name: s\nkind: !websocket\n", [](const Server& s) { return s.kind == ServerKind::websocket; }},
        {"name: s\nmcp:\n  path: ''\n", [](const Server& s) { return s.mcp.path.empty() && !s.mcp.is_default(); }},
        {"name: s\nsocketio:\n  path: /socket.io\n", [](const Server& s) { return !s.socketio.is_default(); }},
        {"name: s\nsocket:\n  framing: lengthPrefixed\n",
         [](const Server& s) { return s.socket.length_bytes == 2 && s.socket.framing == Framing::length_prefixed; }},
        {"name: s\nsocket:\n  lengthBytes: 0x04\n", [](const Server& s) { return s.socket.length_bytes == 4; }},
        {"name: s\nsocket:\n  framng: line\n", [](const Server& s) { return s.socket.is_default(); }},
        {"name: s\nwebsocket:\n  mode: rules\n", [](const Server& s) { return !s.websocket.is_default(); }},
        {"name: s\nhttp:\n  routes:\n  -\n  - method: GET\n",
         [](const Server& s) {
             return s.http.routes.size() == 2 && s.http.routes[0] == MockRoute{} && s.http.routes[1].path.empty();
         }},
        {"name: s\nhttp:\n  routes:\n  - sequence:\n    - status: 503\n    - delayMs: 0\n    - delayMs: ~\n",
         [](const Server& s) {
             const auto& q = s.http.routes[0].sequence;
             return q[0].delay_ms == std::nullopt && q[1].delay_ms == 0u && q[2].delay_ms == std::nullopt;
         }},
        {"name: s\nwebsocket:\n  rules:\n  - reply: r\n  - close: null\n  - close: 0\n",
         [](const Server& s) {
             const auto& r = s.websocket.rules;
             return r[0].match == MatchKind::contains && !r[1].close && r[2].close == 0;
         }},
        {"name: s\ndns:\n  records:\n  - name: a\n    type: A\n    value: 1.2.3.4\n",
         [](const Server& s) { return s.dns.records[0].ttl == 60 && s.dns.records[0].enabled; }},
        {"name: s\nsocketio:\n  schedule:\n  - everyMs: 1000\n",
         [](const Server& s) { return s.socketio.schedule[0].ns == "/" && s.socketio.schedule[0].enabled; }},
        {"name: s\nhttp:\n  routes:\n  - matchjson: x\n    faultPercent: 250\n",
         [](const Server& s) { return s.http.routes[0].match_json.empty() && s.http.routes[0].fault_percent == 250; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.yaml);
        auto s = yaml::from_yaml_text<Server>(c.yaml);
        ASSERT_TRUE(s) << s.error().text();
        EXPECT_TRUE(c.holds(*s));
    }
}

struct ErrorCase {
    std::string_view yaml;
    std::string_view error;
};

// clang-format off
constexpr ErrorCase kErrors[] = {
    {"", "missing field `name`"},
    {"other: 1\n", "missing field `name`"},
    {"- name: s\n", "invalid type: sequence, expected struct Server"},
    {"name: a\nname: a\n", "duplicate field `name`"},
    {"name: s\nkind: http\nseq: 0\nport: 70000\n",
     "port: invalid value: integer `70000`, expected u16 at line 4 column 7"},
    {"name: s\nkind: tcpproxy\n",
     "kind: unknown variant `tcpproxy`, expected one of `http`, `websocket`, `sse`, `tcp`, `udp`, `dns`, `tcpProxy`, "
     "`socketio`, `mcp` at line 2 column 7"},
    {"name: s\nmcp: ~\n", "mcp: invalid type: unit value, expected struct McpServerConfig at line 2 column 6"},
    {"name: s\nproxy:\n  delayMs: true\n",
     "proxy.delayMs: invalid type: boolean `true`, expected u64 at line 3 column 12"},
    {"name: s\nsocket:\n  lengthBytes: 256\n",
     "socket.lengthBytes: invalid value: integer `256`, expected u8 at line 3 column 16"},
    {"name: s\nsocket:\n  lengthBytes: '4'\n",
     "socket.lengthBytes: invalid type: string \"4\", expected u8 at line 3 column 16"},
    {"name: s\nwebsocket:\n  mode: Echo\n",
     "websocket.mode: unknown variant `Echo`, expected one of `echo`, `rules`, `manual`, `discard` at line 3 column 9"},
    {"name: s\nwebsocket:\n  mode: rules\n  mode: rules\n", "websocket: duplicate field `mode` at line 3 column 3"},
    {"name: s\ndns:\n  records:\n  - {}\n  - ttl: -5\n",
     "dns.records[1].ttl: invalid type: integer `-5`, expected u32 at line 5 column 10"},
    {"name: s\ndns:\n  records:\n  - ~\n", "dns.records[0]: invalid type: unit value, expected struct DnsRecord at line 4 column 5"},
    {"name: s\nmcp:\n  prompts:\n  - enabled: yes\n",
     "mcp.prompts[0].enabled: invalid type: string \"yes\", expected a boolean at line 4 column 14"},
    {"name: s\nhttp:\n  routes:\n  - status: 70000\n",
     "http.routes[0].status: invalid value: integer `70000`, expected u16 at line 4 column 13"},
    {"name: s\nhttp:\n  routes:\n  - {}\n  - {}\n  - sequence:\n    - {}\n    - fault: timeout\n",
     "http.routes[2].sequence[1].fault: unknown variant `timeout`, expected one of `none`, `error`, `reset`, `hang` "
     "at line 8 column 14"},
    {"name: s\nhttp:\n  routes:\n  - faultPercent: 256\n",
     "http.routes[0].faultPercent: invalid value: integer `256`, expected u8 at line 4 column 19"},
    {"name: s\nhttp:\n  routes:\n  - enabled: 'false'\n",
     "http.routes[0].enabled: invalid type: string \"false\", expected a boolean at line 4 column 14"},
    {"name: s\nhttp:\n  routes:\n  - delayMs: ~\n",
     "http.routes[0].delayMs: invalid type: unit value, expected u64 at line 4 column 14"},
    {"name: s\nhttp:\n  routes:\n  - status: 1\n    status: 1\n",
     "http.routes[0]: duplicate field `status` at line 4 column 5"},
    {"name: s\nwebsocket:\n  rules:\n  - match: Contains\n",
     "websocket.rules[0].match: unknown variant `Contains`, expected one of `any`, `contains`, `exact`, `regex`, "
     "`json` at line 4 column 12"},
    {"name: s\nsocket:\n  rules:\n  - {}\n  - {}\n  - {}\n  - close: 70000\n",
     "socket.rules[3].close: invalid value: integer `70000`, expected u16 at line 7 column 12"},
    {"name: s\nsocketio: ~\n",
     "socketio: invalid type: unit value, expected struct SocketIoServerConfig at line 2 column 11"},
    {"name: s\nsocketio:\n  schedule:\n  - event: tick\n",
     "socketio.schedule[0]: missing field `everyMs` at line 4 column 5"},
    {"name: s\nsocketio:\n  mode: reply\n",
     "socketio.mode: unknown variant `reply`, expected one of `echo`, `rules`, `manual`, `discard` at line 3 column 9"},
    {"name: s\nsocketio:\n  rules:\n  - replyArgs:\n    - 1\n    - 2\n",
     "socketio.rules[0].replyArgs: invalid type: sequence, expected a string at line 5 column 5"},
    {"name: s\nsocketio:\n  rules:\n  - match: Regex\n",
     "socketio.rules[0].match: unknown variant `Regex`, expected one of `any`, `contains`, `exact`, `regex`, "
     "`json` at line 4 column 12"},
    {"name: s\nsse:\n  intervalMs: '500'\n",
     "sse.intervalMs: invalid type: string \"500\", expected u64 at line 3 column 15"},
    {"name: s\nwebsocket:\n  schedule:\n  - message: m\n",
     "websocket.schedule[0]: missing field `everyMs` at line 4 column 5"},
};
// clang-format on

TEST(ServerFile, ReadingErrorsNameThePathAndPosition) {
    for (const auto& c : kErrors) {
        SCOPED_TRACE(c.yaml);
        auto s = yaml::from_yaml_text<Server>(c.yaml);
        ASSERT_FALSE(s);
        EXPECT_EQ(s.error().text(), c.error);
    }
}

TEST(ServerFile, StoreReportsABlankFileAsInvalidYaml) {
    TempDir dir;
    const auto path = dir.path / "blank.yaml";
    std::ofstream(path) << "  \n\n";
    auto s = read_server_file(path);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().kind, WorkspaceErrorKind::parse);
    EXPECT_EQ(s.error().message, display_path(path) + ": Invalid YAML: missing field `name`");
}

TEST(ServerFile, SectionsAreWrittenWhenTheyDifferFromTheirDefaultWhateverTheKind) {
    Server s = named("s");
    s.websocket.greeting = "hi";  // an HTTP server with a changed WebSocket section
    s.http.cors = true;           // routes are written with the section, "[]" when none
    s.socket.length_bytes = 4;
    s.socketio.path = "/socket.io";
    s.mcp.path = "";
    s.http.routes.emplace_back().fault_percent = 50;
    auto text = yaml::to_yaml_text(s);
    ASSERT_TRUE(text) << text.error().message;
    EXPECT_EQ(*text,
              "name: s\nkind: http\nseq: 0\nhost: 127.0.0.1\nport: 0\n"
              "http:\n  routes:\n  - method: '*'\n    path: ''\n    status: 200\n    faultPercent: 50\n  cors: true\n"
              "websocket:\n  greeting: hi\n"
              "socket:\n  lengthBytes: 4\n"
              "socketio:\n  path: /socket.io\n"
              "mcp:\n  path: ''\n");
    auto back = yaml::from_yaml_text<Server>(*text);
    ASSERT_TRUE(back) << back.error().text();
    EXPECT_EQ(*back, s);
}

}  // namespace server_file_test
}  // namespace tavrel::workspace
