// The MCP mock against real clients on 127.0.0.1: the official SDK client over Streamable HTTP
// and over HTTP+SSE, the inspector's command-line client, and curl for the exchanges a client
// library hides (batches, refusals, session ends, bounds, streams).
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <future>
#include <thread>

#include "core/json/text_reader.hpp"
#include "testsupport/json.hpp"
#include "core/text/case.hpp"
#include "servers/mcp/mcp_server.hpp"
#include "servers/tests/mock_peer.hpp"
#include "testsupport/child.hpp"
#include "testsupport/temp_dir.hpp"

namespace tavrel::servers {
namespace {

using testing::MockPeer;
using testing::run;

std::filesystem::path mcp_peers_dir() {
    return std::filesystem::path(__FILE__).parent_path().parent_path() / "peers-mcp";
}

bool have_node_peers() {
    return !testsupport::find_program("node").empty() &&
           std::filesystem::exists(mcp_peers_dir() / "node_modules" / "@modelcontextprotocol" / "sdk");
}

workspace::Server mcp_server() {
    workspace::Server s;
    s.name = "Tools";
    s.kind = workspace::ServerKind::mcp;
    s.host = "127.0.0.1";
    auto& c = s.mcp;
    c.version = "3.1.4";
    c.instructions = "Ask about the weather";
    workspace::McpToolMock weather;
    weather.name = "weather";
    weather.description = "The forecast";
    weather.input_schema = R"({"type":"object","properties":{"city":{"type":"string"}},"required":["city"]})";
    weather.output_schema = R"({"type":"object","properties":{"city":{"type":"string"},"days":{"type":"number"}}})";
    weather.result = R"({"city":"{{args.city}}","days":{{args.days}}})";
    weather.delay_ms = 50;
    workspace::McpToolMock hidden;
    hidden.name = "hidden";
    hidden.enabled = false;
    c.tools = {weather, hidden};
    workspace::McpResourceMock readme;
    readme.uri = "file:///readme.txt";
    readme.name = "readme";
    readme.text = "Read me";
    workspace::McpResourceMock profile;
    profile.uri = "users://{id}/profile";
    profile.mime_type = "application/json";
    profile.text = R"({"id":"{{params.id}}"})";
    c.resources = {readme, profile};
    workspace::McpPromptMock greet;
    greet.name = "greet";
    greet.arguments = {{"who", "Whom to greet", true}};
    greet.messages = {{"assistant", "Hello {{args.who}}"}};
    c.prompts = {greet};
    return s;
}

using testsupport::parse;

// The same JSON whatever the order of keys (the SDK client rebuilds the objects it reads).
::testing::AssertionResult same_json(const Json& value, std::string_view expected) {
    const auto a = nlohmann::json::parse(value.dump());
    const auto b = nlohmann::json::parse(expected);
    if (a == b) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << value.dump() << " is not " << expected;
}

struct Reply {
    int status = 0;
    std::string head;  // lower case
    std::string body;
};

// One exchange with curl; `args` holds the method, headers, body and URL.
Reply curl(const std::string& args) {
    const auto out = run("curl -s -i --max-time 20 " + args);
    Reply r;
    const auto end = out.text.find("\r\n\r\n");
    r.head = core::text::ascii_lower(out.text.substr(0, end));
    if (end != std::string::npos) r.body = out.text.substr(end + 4);
    // "http/1.1 200" or "http/2 200"
    if (const auto space = r.head.find(' '); space != std::string::npos && r.head.size() > space + 3)
        r.status = std::atoi(r.head.substr(space + 1, 3).c_str());
    return r;
}

std::string post(const std::string& url, const std::string& body, const std::string& extra = "") {
    return fmt::format("-X POST -H 'Content-Type: application/json' {} --data-binary '{}' '{}'", extra, body, url);
}

std::string header_value(const Reply& r, std::string_view name) {
    const auto key = "\r\n" + std::string(name) + ": ";
    const auto at = r.head.find(key);
    if (at == std::string::npos) return {};
    const auto start = at + key.size();
    return r.head.substr(start, r.head.find("\r\n", start) - start);
}

// The session id an initialize answer carries (in its original case).
std::string initialize(const std::string& url) {
    const auto out = run(fmt::format("curl -s -D - -o /dev/null --max-time 20 {}",
                                     post(url, R"({"jsonrpc":"2.0","id":1,"method":"initialize"})")));
    const auto at = core::text::ascii_lower(out.text).find("mcp-session-id: ");
    if (at == std::string::npos) return {};
    return out.text.substr(at + 16, 24);
}

std::vector<TrafficEntry> entries_with(MockPeer& peer, TrafficKind kind, std::string_view summary) {
    std::vector<TrafficEntry> out;
    for (const auto& e : peer.entries())
        if (e.kind == kind && e.summary == summary) out.push_back(e);
    return out;
}

// How many entries of that kind and summary the log holds.
std::size_t count_of(const std::vector<TrafficEntry>& log, TrafficKind kind, std::string_view summary) {
    return static_cast<std::size_t>(
        std::count_if(log.begin(), log.end(), [&](const auto& e) { return e.kind == kind && e.summary == summary; }));
}

// Waits (up to 20 s) until an entry of that kind and summary is in the log.
bool wait_for_entry(MockPeer& peer, TrafficKind kind, std::string_view summary,
                    std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    return peer.wait_until([&](const auto& log) { return count_of(log, kind, summary) > 0; }, limit);
}

// A client process whose output lines are read as they come (its whole process group is killed
// when it goes).
using LineReader = testsupport::ShellLines;

// Adds tools to the running definition until the server has sent a tools list_changed event
// down a stream (the client opens its stream in its own time).
bool change_tools_until_notified(MockPeer& peer, workspace::Server def) {
    for (int i = 0; i < 80; ++i) {
        workspace::McpToolMock extra;
        extra.name = fmt::format("added{}", i);
        def.mcp.tools.push_back(extra);
        EXPECT_TRUE(peer.server().apply_definition(def, {}));
        if (wait_for_entry(peer, TrafficKind::data, "notifications/tools/list_changed", std::chrono::milliseconds(250)))
            return true;
    }
    return false;
}

// Runs sdk_client.mjs over one transport and checks what it saw.
void check_sdk_client(std::string_view transport, const std::string& url, MockPeer& peer) {
    LineReader client(fmt::format("cd '{}' && timeout 30 node sdk_client.mjs '{}' {} 2>&1", mcp_peers_dir().string(),
                                  url, transport));
    std::vector<Json> lines;
    for (;;) {
        auto line = client.next_line();
        ASSERT_TRUE(line) << "the client ended early";
        lines.push_back(parse(*line));
        ASSERT_FALSE(lines.back().contains("failed")) << *line;
        if (lines.back().contains("ready")) break;
    }
    ASSERT_EQ(lines.size(), 13u);
    EXPECT_TRUE(same_json(lines[0]["server"], R"({"name":"Tools","version":"3.1.4"})"));
    EXPECT_EQ(lines[0]["instructions"], "Ask about the weather");
    EXPECT_EQ(lines[0]["session"], transport == "http");
    ASSERT_EQ(lines[1]["tools"].size(), 1u);
    EXPECT_EQ(lines[1]["tools"][0]["name"], "weather");
    EXPECT_EQ(lines[1]["tools"][0]["description"], "The forecast");
    EXPECT_TRUE(same_json(lines[2]["call"]["structuredContent"], R"({"city":"Oslo","days":3})"));
    EXPECT_EQ(lines[2]["call"]["content"][0]["text"], R"({"city":"Oslo","days":3})");
    EXPECT_EQ(lines[3]["call"]["isError"], true);
    EXPECT_EQ(lines[3]["call"]["content"][0]["text"], "Missing required argument: city");
    EXPECT_EQ(lines[4]["call"]["code"], -32602);
    EXPECT_NE(lines[4]["call"]["message"].get<std::string>().find("Unknown tool: nope"), std::string::npos);
    EXPECT_TRUE(
        same_json(lines[5]["resources"], R"([{"name":"readme","uri":"file:///readme.txt","mimeType":"text/plain"}])"));
    EXPECT_TRUE(same_json(
        lines[6]["templates"],
        R"([{"name":"users://{id}/profile","uriTemplate":"users://{id}/profile","mimeType":"application/json"}])"));
    EXPECT_TRUE(same_json(lines[7]["read"]["contents"],
                          R"([{"uri":"users://42/profile","mimeType":"application/json","text":"{\"id\":\"42\"}"}])"));
    EXPECT_EQ(lines[8]["read"]["code"], -32002);
    EXPECT_TRUE(same_json(lines[9]["prompts"][0]["arguments"],
                          R"([{"name":"who","required":true,"description":"Whom to greet"}])"));
    EXPECT_TRUE(same_json(lines[10]["prompt"]["messages"],
                          R"([{"role":"assistant","content":{"type":"text","text":"Hello Ann"}}])"));
    EXPECT_EQ(lines[11]["prompt"]["code"], -32602);

    ASSERT_TRUE(change_tools_until_notified(peer, mcp_server()));
    auto changed = client.next_line();
    ASSERT_TRUE(changed);
    const auto names = parse(*changed)["changed"];
    ASSERT_GE(names.size(), 2u) << *changed;
    EXPECT_EQ(names[0], "weather");
    EXPECT_EQ(names[1], "added0");
    auto done = client.next_line();
    ASSERT_TRUE(done);
    EXPECT_EQ(*done, R"({"done":true})");

    // The log: one open entry, each message in and its answer out under the session's number.
    const auto opens = peer.wait_for(TrafficKind::open, 1);
    ASSERT_EQ(opens.size(), 1u);
    EXPECT_EQ(opens[0].conn, 1u);
    EXPECT_TRUE(opens[0].summary.starts_with("#1 connected from 127.0.0.1:")) << opens[0].summary;
    const auto calls = entries_with(peer, TrafficKind::data, "tools/call weather");
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].conn, 1u);
    EXPECT_EQ(calls[0].direction, TrafficDirection::in);
    EXPECT_EQ(entries_with(peer, TrafficKind::data, "result of tools/call weather").size(), 1u);
    EXPECT_EQ(entries_with(peer, TrafficKind::data, "tools/call weather failed (isError)").size(), 1u);
    EXPECT_EQ(entries_with(peer, TrafficKind::data, "error: Unknown tool: nope").size(), 1u);
}

TEST(McpMock, SdkClientOverStreamableHttp) {
    if (!have_node_peers()) GTEST_SKIP() << "node or the MCP SDK is missing (scripts/bootstrap installs it)";
    MockPeer peer;
    peer.start_or_fail(mcp_server());
    check_sdk_client("http", peer.url() + "/mcp", peer);
    ASSERT_TRUE(wait_for_entry(peer, TrafficKind::close, "Disconnected: the client ended the session"));
    EXPECT_EQ(peer.server().stats().connections_open, 0u);
}

TEST(McpMock, SdkClientOverHttpSse) {
    if (!have_node_peers()) GTEST_SKIP() << "node or the MCP SDK is missing (scripts/bootstrap installs it)";
    // The server notices a client that left when it next writes to its stream.
    ServerDeps deps;
    deps.mcp_caps.keep_alive = std::chrono::milliseconds(200);
    MockPeer peer;
    peer.start_or_fail(mcp_server(), deps);
    check_sdk_client("sse", peer.url() + "/sse", peer);
    ASSERT_TRUE(wait_for_entry(peer, TrafficKind::close, "Disconnected: the client left"));
    EXPECT_EQ(peer.server().stats().connections_open, 0u);
}

TEST(McpMock, InspectorCli) {
    const auto inspector = mcp_peers_dir() / "node_modules" / "@modelcontextprotocol" / "inspector-cli";
    if (!have_node_peers() || !std::filesystem::exists(inspector / "build" / "cli.js"))
        GTEST_SKIP() << "node or the MCP inspector is missing (scripts/bootstrap installs it)";
    MockPeer peer;
    peer.start_or_fail(mcp_server());
    struct Case {
        std::string_view path, args, key, expected;
    };
    const Case cases[] = {
        {"/mcp", "--method tools/list", "/tools/0/name", R"("weather")"},
        {"/mcp", "--method tools/call --tool-name weather --tool-arg city=Rome days=2", "/structuredContent",
         R"({"city":"Rome","days":2})"},
        {"/mcp", "--method resources/read --uri file:///readme.txt", "/contents/0/text", R"("Read me")"},
        {"/mcp", "--method prompts/get --prompt-name greet --prompt-args who=Bo", "/messages/0/content/text",
         R"("Hello Bo")"},
        {"/sse", "--method resources/templates/list", "/resourceTemplates/0/uriTemplate", R"("users://{id}/profile")"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        // The inspector finds its own package.json relative to the folder it runs in.
        const auto out = run(fmt::format("cd '{}' && timeout 90 node cli.js --cli '{}{}' {} 2>&1",
                                         (inspector / "build").string(), peer.url(), c.path, c.args));
        ASSERT_EQ(out.status, 0) << out.text;
        const auto v = parse(out.text.substr(out.text.find('{')));
        EXPECT_EQ(v.value(Json::json_pointer(std::string(c.key)), Json()).dump(), c.expected) << out.text;
    }
}

TEST(McpMock, StreamableHttpExchanges) {
    auto def = mcp_server();
    def.mcp.path = " mcp/ ";
    MockPeer peer;
    peer.start_or_fail(def);
    const auto url = peer.url();
    const std::string landing =
        "This is an MCP server: clients connect to /mcp (or /sse for the older HTTP+SSE transport)\n";
    struct Case {
        std::string args;
        int status;
        std::string body;  // "*" skips the check
    };
    const Case cases[] = {
        {post(
             url + "/mcp/",
             R"([{"jsonrpc":"2.0","id":"b","method":"ping"},{"jsonrpc":"2.0","method":"notifications/initialized"},{"jsonrpc":"2.0","id":1,"method":"initialize"}])"),
         200, "*"},
        {post(url + "/mcp", "[]"), 202, ""},
        {post(url + "/mcp", R"([{"method":"notifications/initialized"},{"id":1,"result":{}}])"), 202, ""},
        {post(url + "/mcp", "7"), 202, ""},
        {post(url + "/mcp", "{", "-H 'Mcp-Session-Id: unknown'"), 400, "*"},
        {post(url + "/mcp", "", ""), 400, "*"},
        {post(url + "/mcp", R"({"id":1,"method":"ping"})", "-H 'Mcp-Session-Id: unknown'"), 404,
         "No such session: initialize again\n"},
        {post(url + "/mcp", R"({"id":1,"method":"tools/list"})"), 200, "*"},
        {fmt::format("'{}/mcp'", url), 405, "Open a session first (initialize)\n"},
        {fmt::format("-X DELETE '{}/mcp'", url), 400, "Mcp-Session-Id is missing\n"},
        {fmt::format("-X DELETE -H \"Mcp-Session-Id: $(printf 'a\\200b')\" '{}/mcp'", url), 400,
         "Mcp-Session-Id is missing\n"},
        {fmt::format("-X DELETE -H 'Mcp-Session-Id: nope' '{}/mcp'", url), 404, "No such session\n"},
        {post(url + "//mcp", "{}"), 404, landing},
        {fmt::format("-X PUT '{}/mcp'", url), 404, landing},
        {fmt::format("'{}/'", url), 404, landing},
        {post(url + "/messages?sessionId=zzz", "{}"), 404, "No such session: open /sse first\n"},
        {fmt::format("-X OPTIONS '{}/anything'", url), 204, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        const auto r = curl(c.args);
        EXPECT_EQ(r.status, c.status) << r.head;
        if (c.body != "*") EXPECT_EQ(r.body, c.body);
        EXPECT_EQ(header_value(r, "mcp-session-id"), "");
        EXPECT_EQ(header_value(r, "access-control-allow-origin"), "");
    }
    // The batch: two answers in request order, no session although it holds an initialize.
    const auto batch = parse(curl(cases[0].args).body);
    ASSERT_EQ(batch.size(), 2u);
    EXPECT_EQ(batch[0]["id"], "b");
    EXPECT_EQ(batch[1]["result"]["serverInfo"]["name"], "Tools");
    const auto broken = parse(curl(cases[4].args).body);
    EXPECT_EQ(broken["error"]["code"], -32700);
    EXPECT_EQ(peer.server().stats().connections_total, 0u);
    // A message outside any session is logged without a connection number.
    const auto lists = entries_with(peer, TrafficKind::data, "tools/list");
    ASSERT_EQ(lists.size(), 1u);
    EXPECT_FALSE(lists[0].conn.has_value());
    EXPECT_EQ(entries_with(peer, TrafficKind::data, "response").size(), 2u);  // 7, and the result in a batch
}

TEST(McpMock, SessionsOpenAnswerAndEnd) {
    MockPeer peer;
    // A stream's head goes out with its first keep-alive: a short period shows the test when a
    // stream is open.
    ServerDeps deps;
    deps.mcp_caps.keep_alive = std::chrono::milliseconds(100);
    peer.start_or_fail(mcp_server(), deps);
    const auto url = peer.url() + "/mcp";
    // An initialize sent as a notification still opens a session.
    const auto quiet = curl(post(url, R"({"jsonrpc":"2.0","method":"initialize"})"));
    EXPECT_EQ(quiet.status, 202);
    EXPECT_EQ(quiet.body, "");
    EXPECT_EQ(header_value(quiet, "mcp-session-id").size(), 24u);
    const auto id = initialize(url);
    ASSERT_EQ(id.size(), 24u);
    EXPECT_TRUE(std::all_of(id.begin(), id.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)); }));
    const auto with = fmt::format("-H 'Mcp-Session-Id: {}'", id);
    const auto ping = curl(post(url, R"({"jsonrpc":"2.0","id":5,"method":"ping"})", with));
    EXPECT_EQ(ping.status, 200);
    EXPECT_EQ(ping.body, R"({"jsonrpc":"2.0","id":5,"result":{}})");
    EXPECT_EQ(header_value(ping, "mcp-session-id"), "");
    EXPECT_EQ(curl(post(url, R"({"jsonrpc":"2.0","method":"notifications/initialized"})", with)).status, 202);
    // The same over HTTP/2, where the host travels as :authority.
    const auto h2 = curl(post(url, R"({"jsonrpc":"2.0","id":6,"method":"ping"})", "--http2-prior-knowledge " + with));
    EXPECT_TRUE(h2.head.starts_with("http/2 200")) << h2.head;
    EXPECT_EQ(h2.body, R"({"jsonrpc":"2.0","id":6,"result":{}})");
    const auto legacy = curl(post(peer.url() + "/messages?sessionId=" + id, "{}"));
    EXPECT_EQ(legacy.status, 400);
    EXPECT_EQ(legacy.body, "This session doesn't use the HTTP+SSE transport\n");
    // A stream of the session ends with it. It is open once its head came.
    testsupport::ShellLines stream(fmt::format("curl -s -i -N --max-time 20 {} '{}'", with, url));
    Reply ended;
    for (;;) {
        const auto line = stream.next_line(std::chrono::seconds(20));
        ASSERT_TRUE(line) << "the stream's head did not come: " << ended.head;
        if (*line == "\r") break;
        ended.head += core::text::ascii_lower(*line) + "\n";
    }
    EXPECT_EQ(curl(fmt::format("-X DELETE {} '{}'", with, url)).status, 200);
    // Keep-alive comments aside, nothing came down the stream.
    while (const auto line = stream.next_line(std::chrono::seconds(20)))
        if (*line != ": keep-alive" && !line->empty()) ended.body += *line + "\n";
    EXPECT_FALSE(stream.timed_out()) << "the stream did not end with its session";
    if (ended.head.size() > 12) ended.status = std::atoi(ended.head.substr(9, 3).c_str());
    EXPECT_EQ(ended.status, 200);
    EXPECT_EQ(header_value(ended, "content-type"), "text/event-stream");
    EXPECT_EQ(ended.body, "");
    const auto again = curl(fmt::format("-X DELETE {} '{}'", with, url));
    EXPECT_EQ(again.status, 404);
    EXPECT_EQ(again.body, "No such session\n");
    EXPECT_EQ(curl(post(url, R"({"id":1,"method":"ping"})", with)).status, 404);
    const auto closes = peer.wait_for(TrafficKind::close, 1);
    ASSERT_EQ(closes.size(), 1u);
    EXPECT_EQ(closes[0].summary, "Disconnected: the client ended the session");
    EXPECT_EQ(closes[0].conn, 2u);
    const auto stats = peer.server().stats();
    EXPECT_EQ(stats.connections_total, 2u);
    EXPECT_EQ(stats.connections_open, 1u);
}

// A session is in the table before it is logged as open: the user's close by its connection id,
// sent the moment the open is seen (the server's task waits on it meanwhile), ends it.
TEST(McpMock, ASessionSeenOpenCanBeClosedAtOnce) {
    MockPeer peer;
    peer.on_entry([](ServerHandle& server, const TrafficEntry& e) {
        if (e.kind != TrafficKind::open || !e.conn) return;
        ServerCommand close;
        close.kind = ServerCommand::Kind::close;
        close.conn = *e.conn;
        server.send(std::move(close));
        // Commands are carried out in order: once this send is answered, the close was done.
        auto answered = std::make_shared<std::promise<void>>();
        ServerCommand after;
        after.kind = ServerCommand::Kind::send_all;
        after.message = workspace::OutgoingMessage{workspace::OutgoingText{"x"}};
        after.reply = [answered](CommandReply) { answered->set_value(); };
        server.send(std::move(after));
        (void)answered->get_future().wait_for(std::chrono::seconds(5));
    });
    peer.start_or_fail(mcp_server());
    const auto url = peer.url() + "/mcp";
    constexpr std::size_t rounds = 10;
    for (std::size_t i = 1; i <= rounds; ++i) {
        SCOPED_TRACE(fmt::format("round {}", i));
        const auto id = initialize(url);
        ASSERT_EQ(id.size(), 24u);
        const auto ping =
            curl(post(url, R"({"jsonrpc":"2.0","id":5,"method":"ping"})", fmt::format("-H 'Mcp-Session-Id: {}'", id)));
        EXPECT_EQ(ping.status, 404);
        const auto closes = peer.wait_for(TrafficKind::close, i);
        ASSERT_EQ(closes.size(), i);
        EXPECT_EQ(closes.back().summary, "Disconnected: closed by you");
    }
    EXPECT_EQ(peer.server().stats().connections_open, 0u);
}

TEST(McpMock, MessageBodiesUpTo4MiB) {
    MockPeer peer;
    peer.start_or_fail(mcp_server());
    testsupport::TempDir dir;
    struct Case {
        std::size_t size;
        int status;
    };
    // A JSON string padded with blanks to the size.
    const Case cases[] = {{4'194'304, 202}, {4'194'305, 413}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        const auto file = dir.path / "body.json";
        {
            std::ofstream out(file, std::ios::binary);
            out << "\"x\"" << std::string(c.size - 3, ' ');
        }
        const auto r =
            curl(fmt::format("-X POST -H 'Expect:' --data-binary '@{}' '{}/mcp'", file.string(), peer.url()));
        EXPECT_EQ(r.status, c.status);
        if (c.status == 413) EXPECT_EQ(r.body, "The message is larger than 4 MB\n");
    }
}

TEST(McpMock, ForeignOriginsAndHostsAreRefused) {
    struct Case {
        bool cors;
        std::string_view header;
        int status;
    };
    const Case cases[] = {
        {false, "Origin: http://evil.example", 403},
        {false, "Origin: null", 403},
        {false, "Origin: http://localhost:3000", 200},
        {false, "Origin: https://[::1]", 200},
        {true, "Origin: http://evil.example", 200},
        {false, "Host: evil.example", 403},
        {true, "Host: evil.example:80", 403},
        {false, "Host: LOCALHOST:1234", 200},
        {false, "Host: [::1]:9", 200},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.header);
        auto def = mcp_server();
        def.mcp.cors = c.cors;
        MockPeer peer;
        peer.start_or_fail(def);
        const auto r = curl(post(peer.url() + "/mcp", R"({"id":1,"method":"ping"})", fmt::format("-H '{}'", c.header)));
        EXPECT_EQ(r.status, c.status) << r.body;
        EXPECT_EQ(header_value(r, "access-control-expose-headers"), c.cors ? "mcp-session-id" : "");
        if (c.status != 403) {
            EXPECT_EQ(peer.server().stats().errors, 0u);
            continue;
        }
        const auto value = c.header.substr(c.header.find(": ") + 2);
        EXPECT_NE(r.body.find(fmt::format("\"{}\"", value)), std::string::npos) << r.body;
        const auto errors = peer.wait_for(TrafficKind::error, 1);
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0].summary + "\n", r.body);
        EXPECT_TRUE(entries_with(peer, TrafficKind::data, "ping").empty());
    }
}

// Over HTTP/2 the authority names the host, and the same check reads it.
TEST(McpMock, ForeignAuthoritiesAreRefusedOverHttp2) {
    struct Case {
        std::string_view authority;
        int status;
    };
    const Case cases[] = {
        {"evil.example", 403}, {"evil.example:80", 403}, {"localhost:1234", 200}, {"127.0.0.1", 200}, {"[::1]:9", 200},
    };
    MockPeer peer;
    peer.start_or_fail(mcp_server());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.authority);
        const auto r = curl(post(peer.url() + "/mcp", R"({"id":1,"method":"ping"})",
                                 fmt::format("--http2-prior-knowledge -H 'Host: {}'", c.authority)));
        EXPECT_TRUE(r.head.starts_with("http/2 ")) << r.head;
        EXPECT_EQ(r.status, c.status) << r.body;
        if (c.status == 403) EXPECT_NE(r.body.find(fmt::format("\"{}\"", c.authority)), std::string::npos) << r.body;
        else EXPECT_EQ(r.body, R"({"jsonrpc":"2.0","id":1,"result":{}})");
    }
}

// Every field counts, and so does the order; an edit that changes nothing is no change.
TEST(McpMock, ListEqualitiesSeeEveryFieldAndTheOrder) {
    const auto base = mcp_server().mcp;
    EXPECT_TRUE(mcp::mcp_tools_eq(base.tools, mcp_server().mcp.tools));
    EXPECT_TRUE(mcp::mcp_resources_eq(base.resources, mcp_server().mcp.resources));
    EXPECT_TRUE(mcp::mcp_prompts_eq(base.prompts, mcp_server().mcp.prompts));
    using Edit = std::function<void(workspace::McpServerConfig&)>;
    const std::pair<std::string_view, Edit> tool_edits[] = {
        {"name", [](auto& c) { c.tools[0].name += "x"; }},
        {"title", [](auto& c) { c.tools[0].title = "T"; }},
        {"description", [](auto& c) { c.tools[0].description += "x"; }},
        {"inputSchema", [](auto& c) { c.tools[0].input_schema += " "; }},
        {"outputSchema", [](auto& c) { c.tools[0].output_schema += " "; }},
        {"result", [](auto& c) { c.tools[0].result += " "; }},
        {"isError", [](auto& c) { c.tools[0].is_error = true; }},
        {"delayMs", [](auto& c) { c.tools[0].delay_ms = 51; }},
        {"enabled", [](auto& c) { c.tools[1].enabled = true; }},
        {"order", [](auto& c) { std::swap(c.tools[0], c.tools[1]); }},
        {"length", [](auto& c) { c.tools.pop_back(); }},
    };
    for (const auto& [field, edit] : tool_edits) {
        SCOPED_TRACE(field);
        auto c = base;
        edit(c);
        EXPECT_FALSE(mcp::mcp_tools_eq(base.tools, c.tools));
    }
    const std::pair<std::string_view, Edit> resource_edits[] = {
        {"uri", [](auto& c) { c.resources[0].uri += "x"; }},
        {"name", [](auto& c) { c.resources[0].name += "x"; }},
        {"title", [](auto& c) { c.resources[0].title = "T"; }},
        {"description", [](auto& c) { c.resources[0].description = "D"; }},
        {"mimeType", [](auto& c) { c.resources[0].mime_type = "text/markdown"; }},
        {"text", [](auto& c) { c.resources[0].text += "x"; }},
        {"enabled", [](auto& c) { c.resources[0].enabled = false; }},
        {"order", [](auto& c) { std::swap(c.resources[0], c.resources[1]); }},
    };
    for (const auto& [field, edit] : resource_edits) {
        SCOPED_TRACE(field);
        auto c = base;
        edit(c);
        EXPECT_FALSE(mcp::mcp_resources_eq(base.resources, c.resources));
    }
    const std::pair<std::string_view, Edit> prompt_edits[] = {
        {"name", [](auto& c) { c.prompts[0].name += "x"; }},
        {"title", [](auto& c) { c.prompts[0].title = "T"; }},
        {"description", [](auto& c) { c.prompts[0].description = "D"; }},
        {"argument name", [](auto& c) { c.prompts[0].arguments[0].name += "x"; }},
        {"argument description", [](auto& c) { c.prompts[0].arguments[0].description += "x"; }},
        {"argument required", [](auto& c) { c.prompts[0].arguments[0].required = false; }},
        {"another argument", [](auto& c) { c.prompts[0].arguments.push_back({}); }},
        {"message role", [](auto& c) { c.prompts[0].messages[0].role = "user"; }},
        {"message text", [](auto& c) { c.prompts[0].messages[0].text += "x"; }},
        {"another message", [](auto& c) { c.prompts[0].messages.push_back({}); }},
        {"enabled", [](auto& c) { c.prompts[0].enabled = false; }},
        {"another prompt", [](auto& c) { c.prompts.push_back({}); }},
    };
    for (const auto& [field, edit] : prompt_edits) {
        SCOPED_TRACE(field);
        auto c = base;
        edit(c);
        EXPECT_FALSE(mcp::mcp_prompts_eq(base.prompts, c.prompts));
    }
}

TEST(McpMock, DefinitionProblemsReachTheLogOnce) {
    auto def = mcp_server();
    def.mcp.tools.push_back(def.mcp.tools[0]);
    MockPeer peer;
    peer.start_or_fail(def);
    auto errors = peer.wait_for(TrafficKind::error, 1);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].summary, "Two tools are named \"weather\"");
    def.mcp.path = "messages";
    ASSERT_TRUE(peer.server().apply_definition(def, {}));
    errors = peer.wait_for(TrafficKind::error, 3);
    ASSERT_EQ(errors.size(), 3u);
    EXPECT_EQ(errors[1].summary, "The endpoint path must start with / (got \"messages\")");
    EXPECT_EQ(errors[2].summary, "The endpoint path can't be /messages: the older HTTP+SSE transport uses it");
}

TEST(McpMock, PreflightWithCors) {
    auto def = mcp_server();
    def.mcp.cors = true;
    MockPeer peer;
    peer.start_or_fail(def);
    const auto r =
        curl(fmt::format("-X OPTIONS -H 'Origin: http://localhost:5173' -H 'Access-Control-Request-Method: POST' "
                         "-H 'Access-Control-Request-Headers: mcp-session-id' '{}/x'",
                         peer.url()));
    EXPECT_EQ(r.status, 204);
    EXPECT_EQ(header_value(r, "access-control-allow-origin"), "http://localhost:5173");
    EXPECT_EQ(header_value(r, "access-control-allow-headers"), "mcp-session-id");
    EXPECT_EQ(header_value(r, "access-control-expose-headers"), "mcp-session-id");
}

// The cap makes room by closing the least recently active session; nothing else closes one that
// sits unused, with or without a stream.
TEST(McpMock, SessionsAreBoundedAndUnusedOnesStay) {
    auto def = mcp_server();
    ServerDeps deps;
    deps.mcp_caps.sessions = 2;
    deps.mcp_caps.keep_alive = std::chrono::milliseconds(100);
    MockPeer peer;
    peer.start_or_fail(def, deps);
    const auto url = peer.url() + "/mcp";
    const auto first = initialize(url);
    const auto second = initialize(url);
    const auto ping = [&](const std::string& id) {
        return curl(post(url, R"({"id":1,"method":"ping"})", fmt::format("-H 'Mcp-Session-Id: {}'", id))).status;
    };
    EXPECT_EQ(ping(first), 200);  // now the second is the least recently active
    const auto third = initialize(url);
    EXPECT_EQ(ping(second), 404);
    EXPECT_EQ(ping(first), 200);
    EXPECT_EQ(ping(third), 200);
    auto closes = peer.wait_for(TrafficKind::close, 1);
    ASSERT_EQ(closes.size(), 1u);
    EXPECT_EQ(closes[0].summary, "Disconnected: too many sessions, closed the least active one");
    EXPECT_EQ(closes[0].conn, 2u);
    // The third keeps a stream open while the first sits unused; ten keep-alives later both are
    // still there and only the cap's close was logged.
    LineReader stream(fmt::format("curl -s -N --max-time 30 -H 'Mcp-Session-Id: {}' '{}'", third, url));
    for (int seen = 0; seen < 10;) {
        const auto line = stream.next_line(std::chrono::seconds(10));
        ASSERT_TRUE(line) << "the stream ended after " << seen << " keep-alives";
        if (*line == ": keep-alive") ++seen;
    }
    EXPECT_EQ(peer.wait_for(TrafficKind::close, 1).size(), 1u);
    EXPECT_EQ(ping(first), 200);
    EXPECT_EQ(ping(third), 200);
    EXPECT_EQ(curl(fmt::format("-X DELETE -H 'Mcp-Session-Id: {}' '{}'", third, url)).status, 200);
    EXPECT_EQ(ping(first), 200);
    closes = peer.wait_for(TrafficKind::close, 2);
    ASSERT_EQ(closes.size(), 2u);
    EXPECT_EQ(closes[1].summary, "Disconnected: the client ended the session");
    EXPECT_EQ(closes[1].conn, 3u);
}

TEST(McpMock, StreamsCarryKeepAlivesAndListChangesInOrder) {
    auto def = mcp_server();
    ServerDeps deps;
    deps.mcp_caps.keep_alive = std::chrono::milliseconds(200);
    MockPeer peer;
    peer.start_or_fail(def, deps);
    const auto url = peer.url() + "/mcp";
    const auto id = initialize(url);
    auto stream = std::async(std::launch::async, [&] {
        return run(fmt::format("curl -s -N --max-time 4 -H 'Mcp-Session-Id: {}' '{}'", id, url)).text;
    });
    // Every round edits a tool, a resource and a prompt, and the name only: three events.
    bool notified = false;
    for (int i = 0; i < 40 && !notified; ++i) {
        def.mcp.tools[0].description = fmt::format("v{}", i);
        def.mcp.resources[0].text = fmt::format("v{}", i);
        def.mcp.prompts[0].enabled = i % 2 == 0 ? false : true;
        def.mcp.server_name = fmt::format("name {}", i);
        ASSERT_TRUE(peer.server().apply_definition(def, {}));
        notified = wait_for_entry(peer, TrafficKind::data, "notifications/prompts/list_changed",
                                  std::chrono::milliseconds(100));
    }
    ASSERT_TRUE(notified);
    // A change of the name only sends nothing.
    def.mcp.server_name = "other";
    def.mcp.instructions = "other";
    ASSERT_TRUE(peer.server().apply_definition(def, {}));
    const auto text = stream.get();
    const std::string expected =
        "data: {\"jsonrpc\":\"2.0\",\"method\":\"notifications/tools/list_changed\"}\n\n"
        "data: {\"jsonrpc\":\"2.0\",\"method\":\"notifications/resources/list_changed\"}\n\n"
        "data: {\"jsonrpc\":\"2.0\",\"method\":\"notifications/prompts/list_changed\"}\n\n";
    EXPECT_NE(text.find(expected), std::string::npos) << text;
    EXPECT_NE(text.find(": keep-alive\n\n"), std::string::npos) << text;
    std::string rest = text;
    for (std::string_view piece : {std::string_view(expected), std::string_view(": keep-alive\n\n")})
        for (auto at = rest.find(piece); at != std::string::npos; at = rest.find(piece)) rest.erase(at, piece.size());
    EXPECT_EQ(rest, "");  // nothing else, the name change included
    const auto sent = entries_with(peer, TrafficKind::data, "notifications/tools/list_changed");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].direction, TrafficDirection::out);
    EXPECT_EQ(sent[0].conn, 1u);
}

TEST(McpMock, EveryStreamOfASessionGetsTheNotification) {
    auto def = mcp_server();
    MockPeer peer;
    peer.start_or_fail(def);
    const auto url = peer.url() + "/mcp";
    const auto id = initialize(url);
    const auto open = [&] {
        return std::async(std::launch::async, [&] {
            return run(fmt::format("curl -s -N --max-time 3 -H 'Mcp-Session-Id: {}' '{}'", id, url)).text;
        });
    };
    auto first = open();
    auto second = open();
    // Edits until one of them reaches both streams (each stream opens in its own time).
    bool both = false;
    for (int i = 0; i < 25 && !both; ++i) {
        const auto before = entries_with(peer, TrafficKind::data, "notifications/tools/list_changed").size();
        def.mcp.tools[0].result = fmt::format("v{}", i);
        ASSERT_TRUE(peer.server().apply_definition(def, {}));
        both = peer.wait_until(
            [&](const auto& log) {
                return count_of(log, TrafficKind::data, "notifications/tools/list_changed") == before + 2;
            },
            std::chrono::milliseconds(100));
    }
    ASSERT_TRUE(both);
    const std::string event = "data: {\"jsonrpc\":\"2.0\",\"method\":\"notifications/tools/list_changed\"}\n\n";
    EXPECT_NE(first.get().find(event), std::string::npos);
    EXPECT_NE(second.get().find(event), std::string::npos);
}

TEST(McpMock, LegacyStreamAnswersAsMessageEvents) {
    MockPeer peer;
    peer.start_or_fail(mcp_server());
    LineReader stream(fmt::format("curl -s -N --max-time 10 '{}/sse'", peer.url()));
    EXPECT_EQ(stream.next_line(), "event: endpoint");
    const auto data = stream.next_line();
    ASSERT_TRUE(data && data->starts_with("data: /messages?sessionId=")) << data.value_or("(none)");
    const auto address = data->substr(6);
    EXPECT_EQ(address.size(), std::string("/messages?sessionId=").size() + 24);
    EXPECT_EQ(stream.next_line(), "");
    const auto accepted = curl(post(peer.url() + address, R"({"jsonrpc":"2.0","id":9,"method":"tools/list"})"));
    EXPECT_EQ(accepted.status, 202);
    EXPECT_EQ(accepted.body, "Accepted\n");
    EXPECT_EQ(stream.next_line(), "event: message");
    const auto answer = stream.next_line();
    ASSERT_TRUE(answer && answer->starts_with("data: {\"jsonrpc\":\"2.0\",\"id\":9,\"result\":{\"tools\":"));
    EXPECT_EQ(stream.next_line(), "");
    // Streamable HTTP requests work on the same session and answer in the HTTP response.
    const auto id = address.substr(address.size() - 24);
    const auto direct = curl(
        post(peer.url() + "/mcp", R"({"jsonrpc":"2.0","id":3,"method":"ping"})", "-H 'Mcp-Session-Id: " + id + "'"));
    EXPECT_EQ(direct.body, R"({"jsonrpc":"2.0","id":3,"result":{}})");
    // Ending the session there ends its stream.
    EXPECT_EQ(curl(fmt::format("-X DELETE -H 'Mcp-Session-Id: {}' '{}/mcp'", id, peer.url())).status, 200);
    EXPECT_EQ(stream.next_line(), std::nullopt);
    const auto closes = peer.wait_for(TrafficKind::close, 1);
    ASSERT_EQ(closes.size(), 1u);
    EXPECT_EQ(closes[0].summary, "Disconnected: the client ended the session");
}

TEST(McpMock, DelayedToolHoldsOnlyItsOwnCallAndCommands) {
    auto def = mcp_server();
    def.mcp.tools[0].delay_ms = 7'200'000;
    MockPeer peer;
    peer.start_or_fail(def);
    const auto url = peer.url() + "/mcp";
    auto slow = std::async(std::launch::async, [&] {
        return run(fmt::format(
            "curl -s --max-time 3 {}",
            post(url, R"({"id":1,"method":"tools/call","params":{"name":"weather","arguments":{"city":"x"}}})")));
    });
    ASSERT_TRUE(wait_for_entry(peer, TrafficKind::data, "tools/call weather"));
    EXPECT_EQ(curl(post(url, R"({"id":2,"method":"ping"})")).body, R"({"jsonrpc":"2.0","id":2,"result":{}})");
    EXPECT_EQ(slow.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    EXPECT_EQ(slow.get().text, "");  // curl gave up; the call ends without an answer

    const auto id = initialize(url);
    ASSERT_FALSE(id.empty());
    auto reply = std::make_shared<std::promise<CommandReply>>();
    ServerCommand send;
    send.kind = ServerCommand::Kind::send_all;
    send.message = workspace::OutgoingMessage{workspace::OutgoingText{"hi"}};
    send.reply = [reply](CommandReply r) { reply->set_value(std::move(r)); };
    peer.server().send(std::move(send));
    EXPECT_EQ(reply->get_future().get(), CommandReply(std::unexpected(std::string(mcp::nothing_to_send))));
    ServerCommand close;
    close.kind = ServerCommand::Kind::close;
    close.conn = 1;
    peer.server().send(std::move(close));
    const auto closes = peer.wait_for(TrafficKind::close, 1);
    ASSERT_EQ(closes.size(), 1u);
    EXPECT_EQ(closes[0].summary, "Disconnected: closed by you");
    EXPECT_EQ(entries_with(peer, TrafficKind::data, "result of tools/call weather").size(), 0u);
}

}  // namespace
}  // namespace tavrel::servers
