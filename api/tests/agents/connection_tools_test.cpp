// The connection tools as an agent calls them, against real peers on 127.0.0.1: a
// python3-websockets echo server, socat echoing TCP and UDP, and mosquitto.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <thread>

#include "api/agents/connection_lookups.hpp"
#include "api/agents/gather.hpp"
#include "api/agents/tools/registry.hpp"
#include "api/live/message_log.hpp"
#include "api/session/agents.hpp"
#include "api/session/redaction.hpp"
#include "api/tests/agents/agent_fixture.hpp"
#include "core/tests/wait_until.hpp"
#include "core/text/base64.hpp"
#include "testsupport/child.hpp"
#include "testsupport/loopback.hpp"
#include "workspace/store/environments.hpp"
#include "workspace/store/request_ops.hpp"

namespace tavrel::api::agents {
namespace connection_tools_tests {

using agents_testing::Fixture;

constexpr const char* kWsPeer = R"PY(
import asyncio, sys
import websockets

port = int(sys.argv[1])
out = open(sys.argv[2], "a", buffering=1)

async def handler(ws, path=None):
    try:
        async for message in ws:
            if isinstance(message, bytes):
                await ws.send(message)
                continue
            out.write("text %s\n" % message)
            if message == "close":
                await ws.close(1000, "bye hunter2-secret")
                return
            await ws.send("echo " + message)
    except websockets.ConnectionClosed:
        pass
    out.write("closed %s %s\n" % (ws.close_code, ws.close_reason))

async def main():
    async with websockets.serve(handler, "127.0.0.1", port):
        await asyncio.Future()

asyncio.run(main())
)PY";

// The lines of a peer's log once `done` holds for them (60 s at most).
std::vector<std::string> wait_lines(const std::filesystem::path& file,
                                    const std::function<bool(const std::vector<std::string>&)>& done) {
    std::vector<std::string> lines;
    (void)core::tests::wait_until(
        [&] {
            lines.clear();
            std::ifstream in(file);
            for (std::string line; std::getline(in, line);) lines.push_back(line);
            return done(lines);
        },
        std::chrono::seconds(60));
    return lines;
}

bool has_line(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

struct ConnectionTools : ::testing::Test {
    void SetUp() override {
        ASSERT_TRUE(f.call("workspace.create", Json{{"path", (f.dir / "ws").string()}, {"name", "Live"}}));
        Json vars = Json::array({Json{{"key", "token"}, {"value", "hunter2-secret"}, {"secret", true}}});
        auto env = f.call("env.create", Json{{"environment", Json{{"name", "Prod"}, {"variables", vars}}}});
        ASSERT_TRUE(env) << env.error().message;
        ASSERT_TRUE(f.call("env.setActive", Json{{"id", *env}}));
        session = f.api->register_agent("claude-code");
    }

    ToolOutcome tool(const std::string& name, Json args, session::SessionPtr s = nullptr) {
        ToolCall call;
        call.arguments = std::move(args);
        call.session = s ? s : session;
        call.cancel = core::runtime::CancelToken();
        return f.run(tools::dispatch_tool(f.api, name, std::move(call)));
    }
    Json ok(const std::string& name, Json args) {
        auto out = tool(name, std::move(args));
        EXPECT_TRUE(out) << name << ": " << (out ? "" : out.error().message);
        return out ? out->result : Json(nullptr);
    }
    std::string error_of(const std::string& name, Json args, session::SessionPtr s = nullptr) {
        auto out = tool(name, std::move(args), std::move(s));
        return out ? "<ok>" : out.error().message;
    }

    testsupport::Child start_ws_peer() {
        if (std::system("/usr/bin/python3 -c 'import websockets' 2>/dev/null") != 0)
            ADD_FAILURE() << "the test peer python3-websockets is not installed (see scripts/bootstrap)";
        std::ofstream(f.dir / "ws_peer.py") << kWsPeer;
        ws_port = testsupport::free_port();
        testsupport::Child child(
            {"/usr/bin/python3", (f.dir / "ws_peer.py").string(), std::to_string(ws_port), ws_log.string()},
            f.dir / "ws_peer.out");
        EXPECT_TRUE(testsupport::wait_for_port(ws_port, std::chrono::seconds(60)));
        // The user let this session's messages carry secrets to the peer, a place the workspace
        // does not name (asked once per place: secret_carriage_test.cpp).
        std::lock_guard lock(session->grants_mu);
        session->grants.secret_places.insert("127.0.0.1:" + std::to_string(ws_port));
        return child;
    }
    Json ws_request() const {
        return Json{
            {"name", "Chat"}, {"kind", "websocket"}, {"url", "ws://127.0.0.1:" + std::to_string(ws_port) + "/chat"}};
    }
    std::string open_ws() {
        auto opened = ok("open_connection", Json{{"request", ws_request()}});
        return opened.value("connectionId", std::string());
    }
    std::string socat() {
        auto p = testsupport::find_program("socat");
        if (p.empty()) ADD_FAILURE() << "the test peer socat is not installed (see scripts/bootstrap)";
        return p;
    }

    Fixture f;
    session::SessionPtr session;
    std::uint16_t ws_port = 0;
    std::filesystem::path ws_log = f.dir / "ws_peer.log";
};

TEST_F(ConnectionTools, AWebSocketConversationSendsWaitsAndReads) {
    auto peer = start_ws_peer();
    auto opened = ok("open_connection", Json{{"request", ws_request()}});
    const auto id = opened.value("connectionId", std::string());
    ASSERT_TRUE(id.starts_with("agent-conn-")) << opened.dump();
    EXPECT_EQ(opened["kind"], "websocket");
    EXPECT_EQ(opened["status"], 101);
    EXPECT_EQ(opened["lastId"], 0);
    EXPECT_TRUE(opened["messages"].empty());
    EXPECT_FALSE(opened.contains("protocol"));
    EXPECT_FALSE(opened.contains("steps"));
    const auto stream = f.sink->wait_for([&](const Json& e) { return e["type"] == "stream" && e["connId"] == id; });
    ASSERT_TRUE(stream);
    EXPECT_EQ(f.sink->kept_answers(), std::vector<std::string>{"HandshakeResult"});
    EXPECT_EQ((*stream)["request"]["name"], "Chat");
    // What the connection reported as it opened, in its handshake form.
    const auto& reported = (*stream)["opened"];
    ASSERT_TRUE(reported.is_object()) << stream->dump();
    EXPECT_EQ(reported.begin().key(), "meta") << reported.dump();
    EXPECT_EQ(reported["meta"]["status"], 101) << reported.dump();
    EXPECT_FALSE(reported.contains("protocol"));

    // The reply that arrived before the wait counts; sent messages never match.
    auto sent = ok("send_message", Json{{"connectionId", id}, {"text", "hello"}});
    EXPECT_EQ(sent, (Json{{"sent", "text"}, {"sinceId", 0}}));
    auto got = ok("wait_for_message", Json{{"connectionId", id}, {"pattern", "hello"}});
    ASSERT_TRUE(got.contains("message")) << got.dump();
    EXPECT_EQ(got["message"]["text"], "echo hello");
    EXPECT_EQ(got["message"]["direction"], "received");
    const auto matched_id = got["message"]["id"].get<std::uint64_t>();

    // A second wait starts after the match: nothing more comes, so it times out.
    auto none = ok("wait_for_message", Json{{"connectionId", id}, {"timeoutMs", 0}});
    EXPECT_EQ(none["timedOut"], true);
    EXPECT_EQ(none["hint"], "Nothing matched; read_messages shows what came in.");
    EXPECT_EQ(read_cursor(*f.api, id), matched_id);

    // JSON goes out compact; a ping answers at once.
    ok("send_message", Json{{"connectionId", id}, {"json", {{"a", 1}, {"b", "x"}}}});
    auto json_reply =
        ok("wait_for_message", Json{{"connectionId", id}, {"match", "exact"}, {"pattern", R"(echo {"a":1,"b":"x"})"}});
    EXPECT_TRUE(json_reply.contains("message")) << json_reply.dump();
    auto ping = tool("send_message", Json{{"connectionId", id}, {"ping", true}});
    ASSERT_TRUE(ping);
    EXPECT_EQ(ping->summary, "Sent a ping");

    auto read = ok("read_messages", Json{{"connectionId", id}, {"limit", 0}});
    ASSERT_EQ(read["messages"].size(), 1u);
    EXPECT_EQ(read["leftOut"], read["lastId"].get<std::uint64_t>() - 1);
    auto all = tool("read_messages", Json{{"connectionId", id}});
    ASSERT_TRUE(all);
    EXPECT_EQ(all->summary, fmt::format("{} messages", all->result["messages"].size()));
    EXPECT_FALSE(all->result.contains("leftOut"));
    auto again = ok("read_messages", Json{{"connectionId", id}, {"sinceId", all->result["lastId"]}});
    EXPECT_TRUE(again["messages"].empty());
    EXPECT_FALSE(again.contains("leftOut"));
    EXPECT_GE(read_cursor(*f.api, id), all->result["lastId"].get<std::uint64_t>());

    // The server closes: the wait answers with the reason, its secret replaced.
    ok("send_message", Json{{"connectionId", id}, {"text", "close"}});
    auto closed = ok("wait_for_message", Json{{"connectionId", id}, {"pattern", "never"}, {"timeoutMs", 60000}});
    ASSERT_TRUE(closed.contains("closed")) << closed.dump();
    EXPECT_EQ(closed["closed"].get<std::string>().find("hunter2"), std::string::npos);
    EXPECT_TRUE(ok("read_messages", Json{{"connectionId", id}}).contains("closed"));
}

// A text that refers to a variable goes out with the value filled in, the agent seeing the
// secret's name; a text with braces that make no reference goes out exactly as given.
TEST_F(ConnectionTools, SentTextsFillTheirVariablesAndKeepEverythingElse) {
    auto peer = start_ws_peer();
    const auto id = open_ws();
    ASSERT_FALSE(id.empty());
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"key {{token}}!", "key hunter2-secret!"},
        {"{{ token }}", "hunter2-secret"},
        {"a {b} }} {c", "a {b} }} {c"},
        {"no {{missing}} here", "no {{missing}} here"},
        {"plain", "plain"},
    };
    for (const auto& [text, wire] : cases) {
        ok("send_message", Json{{"connectionId", id}, {"text", text}});
        const auto lines = wait_lines(ws_log, [&](const auto& l) { return has_line(l, "text " + wire); });
        EXPECT_TRUE(has_line(lines, "text " + wire)) << text;
        auto got = ok("wait_for_message", Json{{"connectionId", id}, {"match", "any"}, {"timeoutMs", 60000}});
        ASSERT_TRUE(got.contains("message")) << got.dump();
        const auto shown = got["message"]["text"].get<std::string>();
        EXPECT_EQ(shown.find("hunter2"), std::string::npos) << shown;
    }
}

// A file that holds secrets but cannot be read leaves the user's secrets unknown: a message
// could then fill one in and carry it to the peer unasked, so nothing is sent, whatever the
// payload; once the file reads again, the next message goes out as usual.
TEST_F(ConnectionTools, NothingIsSentWhileTheSecretsCannotBeGathered) {
    auto peer = start_ws_peer();
    const auto id = open_ws();
    ASSERT_FALSE(id.empty());
    const auto damaged = f.dir / "ws" / "requests" / "damaged.yaml";
    std::filesystem::create_directories(damaged.parent_path());
    std::ofstream(damaged) << "name: [unclosed\n";
    ASSERT_FALSE(gather_agent_redactions(*f.api));
    const Json payloads[] = {
        Json{{"text", "key={{token}}"}},
        Json{{"json", {{"key", "{{token}}"}}}},
        Json{{"hex", "68 75 6e 74 65 72 32"}},
        Json{{"ping", true}},
    };
    for (auto args : payloads) {
        SCOPED_TRACE(args.dump());
        args["connectionId"] = id;
        auto out = tool("send_message", args);
        ASSERT_FALSE(out);
        EXPECT_EQ(out.error().kind, ToolErrorKind::Failed);
        EXPECT_EQ(out.error().message, session::unreadable_message);
    }
    EXPECT_EQ(read_cursor(*f.api, id), 0u);

    std::filesystem::remove(damaged);
    ok("send_message", Json{{"connectionId", id}, {"text", "after"}});
    // Messages reach the peer in order: what it logged before "after" is all it got.
    const auto lines = wait_lines(ws_log, [](const auto& l) { return has_line(l, "text after"); });
    ASSERT_TRUE(has_line(lines, "text after"));
    EXPECT_EQ(lines, (std::vector<std::string>{"text after"}));
}

TEST_F(ConnectionTools, ASavedPlainWebSocketRequestOpensForTheAgentAndForTheWindow) {
    auto peer = start_ws_peer();
    // Nothing but a kind and an address: no saved messages, no steps, no scripts.
    std::filesystem::create_directories(f.dir / "ws" / "requests");
    std::ofstream(f.dir / "ws" / "requests" / "chat.yaml") << ws_request().dump();
    auto out = tool("open_connection", Json{{"path", "chat.yaml"}});
    ASSERT_TRUE(out) << out.error().message;
    EXPECT_EQ(out->summary, fmt::format("Connected \u00b7 ws://127.0.0.1:{}/chat", ws_port));
    ASSERT_TRUE(out->target);
    EXPECT_EQ(*out->target, session::OpenTarget{session::TargetRequest{"chat.yaml"}});
    const auto& opened = out->result;
    EXPECT_EQ(opened["kind"], "websocket");
    EXPECT_EQ(opened["status"], 101);
    EXPECT_FALSE(opened.contains("savedMessages"));
    EXPECT_FALSE(opened.contains("steps"));
    EXPECT_FALSE(opened.contains("closed"));
    const auto id = opened["connectionId"].get<std::string>();
    ok("send_message", Json{{"connectionId", id}, {"text", "hi"}});
    EXPECT_TRUE(ok("wait_for_message", Json{{"connectionId", id}, {"pattern", "echo hi"}}).contains("message"));

    // The window opens the same saved request as a WebSocket of its own; the socket opener,
    // which holds the other kinds, sends it to that one.
    auto connected = f.call("ws.connect", Json{{"connId", "w1"}, {"request", ws_request()}, {"path", "chat.yaml"}});
    ASSERT_TRUE(connected) << connected.error().message;
    EXPECT_EQ((*connected)["meta"]["status"], 101);
    auto as_socket = f.call("socket.connect", Json{{"connId", "s1"}, {"request", ws_request()}, {"path", "chat.yaml"}});
    ASSERT_FALSE(as_socket);
    EXPECT_EQ(as_socket.error().message, "This request is not a TCP, UDP, MQTT or Socket.IO connection");
    ASSERT_TRUE(f.call("ws.close", Json{{"connId", "w1"}}));
}

// The inner "closed" event of the connection `conn`, once it came.
std::optional<Json> closed_event(agents_testing::AgentSink& sink, const std::string& conn) {
    const auto is_closed = [&](const Json& e) { return e["connId"] == conn && e["event"]["type"] == "closed"; };
    for (const auto& e : sink.wait_ws([&](const auto& all) { return std::ranges::any_of(all, is_closed); }))
        if (is_closed(e)) return e["event"];
    return std::nullopt;
}

TEST_F(ConnectionTools, AWebSocketTheUserOrTheAgentStopsEndsWithItsClosedEvent) {
    auto peer = start_ws_peer();
    // The window's connection, stopped without a code.
    ASSERT_TRUE(f.call("ws.connect", Json{{"connId", "w1"}, {"request", ws_request()}}));
    ASSERT_TRUE(f.call("ws.close", Json{{"connId", "w1"}}));
    auto closed = closed_event(*f.sink, "w1");
    ASSERT_TRUE(closed) << "no closed event for w1";
    EXPECT_EQ((*closed)["byClient"], true) << closed->dump();

    // The agent's connection, closed with the tool: code 1000 when none is given.
    const auto id = open_ws();
    ASSERT_FALSE(id.empty());
    auto out = tool("close_connection", Json{{"connectionId", id}});
    ASSERT_TRUE(out) << out.error().message;
    closed = closed_event(*f.sink, id);
    ASSERT_TRUE(closed) << "no closed event for " << id;
    EXPECT_EQ((*closed)["byClient"], true) << closed->dump();
    EXPECT_EQ((*closed)["code"], 1000) << closed->dump();
    auto lines = wait_lines(ws_log, [](const auto& l) { return has_line(l, "closed 1000 "); });
    EXPECT_TRUE(has_line(lines, "closed 1000 ")) << testing::PrintToString(lines);

    // Both went out of the live registry once their closing handshake ended.
    EXPECT_TRUE(core::tests::wait_until(
        [&] {
            return !f.call("ws.send", Json{{"connId", "w1"}, {"message", {{"type", "text"}, {"text", "x"}}}}) &&
                   !f.call("ws.send", Json{{"connId", id}, {"message", {{"type", "text"}, {"text", "x"}}}});
        },
        std::chrono::seconds(30)));
}

TEST_F(ConnectionTools, ArgumentsAndConnectionsThatAreNotTheCallers) {
    auto peer = start_ws_peer();
    const auto id = open_ws();
    ASSERT_FALSE(id.empty());
    auto other = f.api->register_agent("cursor");
    struct Case {
        std::string tool;
        Json args;
        std::string error;
    };
    const Case cases[] = {
        {"send_message", Json{{"text", "x"}}, "No connection '' of yours; open_connection opens one"},
        {"read_messages", Json{{"connectionId", 7}}, "No connection '' of yours; open_connection opens one"},
        {"wait_for_message", Json{{"connectionId", "agent-conn-999"}},
         "No connection 'agent-conn-999' of yours; open_connection opens one"},
        {"send_message", Json{{"connectionId", id}}, "Give exactly one of text, json, hex, message or ping"},
        {"send_message", Json{{"connectionId", id}, {"text", "a"}, {"hex", "61"}},
         "Give exactly one of text, json, hex, message or ping"},
        {"send_message", Json{{"connectionId", id}, {"ping", false}},
         "Give exactly one of text, json, hex, message or ping"},
        {"send_message", Json{{"connectionId", id}, {"json", nullptr}},
         "Give exactly one of text, json, hex, message or ping"},
        {"send_message", Json{{"connectionId", id}, {"hex", "616"}},
         "The message is not valid hex: Hex needs two digits per byte"},
        {"send_message", Json{{"connectionId", id}, {"message", "Hello"}},
         "The request has no saved message named 'Hello'"},
        {"send_message", Json{{"connectionId", id}, {"text", "a"}, {"qos", 300}}, "Invalid arguments: "},
        {"send_message", Json{{"connectionId", id}, {"text", "a"}, {"ack", nullptr}}, "Invalid arguments: "},
        {"wait_for_message", Json{{"connectionId", id}, {"match", "regex"}, {"pattern", "("}}, "pattern: "},
        {"wait_for_message", Json{{"connectionId", id}, {"match", "glob"}}, "Invalid arguments: "},
        {"wait_for_message", Json{{"connectionId", id}, {"event", nullptr}}, "Invalid arguments: "},
        {"read_messages", Json{{"connectionId", id}, {"limit", -1}}, "Invalid arguments: "},
        {"open_connection", Json::object(), "Give path (a saved request) and/or request"},
        {"open_connection", Json{{"request", {{"name", "H"}, {"url", "http://127.0.0.1:1/"}}}},
         "open_connection opens websocket, socketio, tcp, udp and mqtt requests; send_request sends the others"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tool + " " + c.args.dump());
        auto out = tool(c.tool, c.args);
        ASSERT_FALSE(out);
        EXPECT_EQ(out.error().kind, ToolErrorKind::Invalid);
        if (c.error.ends_with(": ")) EXPECT_TRUE(out.error().message.starts_with(c.error)) << out.error().message;
        else EXPECT_EQ(out.error().message, c.error);
    }
    // qos acts on MQTT connections only: on a WebSocket any unsigned 8-bit value is taken and the
    // text is sent.
    EXPECT_EQ(ok("send_message", Json{{"connectionId", id}, {"text", "a"}, {"qos", 3}})["sent"], "text");
    // Another session's connection is not found, in the same words as one that does not exist.
    EXPECT_EQ(error_of("read_messages", Json{{"connectionId", id}}, other),
              fmt::format("No connection '{}' of yours; open_connection opens one", id));
}

TEST_F(ConnectionTools, SecretsAreReplacedBeforeTheyAreShownOrMatched) {
    auto peer = start_ws_peer();
    const auto id = open_ws();
    ASSERT_FALSE(id.empty());
    // {{token}} is filled in on the way out; the echo holds the value, which the agent never sees.
    ok("send_message", Json{{"connectionId", id}, {"text", "key={{token}}"}});
    auto lines = wait_lines(ws_log, [](const auto& l) { return has_line(l, "text key=hunter2-secret"); });
    ASSERT_TRUE(has_line(lines, "text key=hunter2-secret"));
    auto by_value = ok("wait_for_message", Json{{"connectionId", id}, {"pattern", "hunter2"}, {"timeoutMs", 300}});
    EXPECT_EQ(by_value["timedOut"], true);
    auto by_name = ok("wait_for_message", Json{{"connectionId", id}, {"sinceId", 0}, {"pattern", "key={{token}}"}});
    ASSERT_TRUE(by_name.contains("message")) << by_name.dump();
    EXPECT_EQ(by_name["message"]["text"], "echo key={{token}}");
    auto read = ok("read_messages", Json{{"connectionId", id}});
    EXPECT_EQ(read.dump().find("hunter2"), std::string::npos);
}

// Redaction fails closed from one call to the next: a secret changed, a credential in a file
// written since and the secrets of a workspace opened since are each hidden in the very next
// round trip, though the same text went through plain just before.
TEST_F(ConnectionTools, EachRoundTripHidesTheSecretsOfItsMoment) {
    auto peer = start_ws_peer();
    const auto id = open_ws();
    ASSERT_FALSE(id.empty());
    // The echo of `text` as the next wait_for_message shows it.
    auto round_trip = [&](const std::string& text) {
        ok("send_message", Json{{"connectionId", id}, {"text", text}});
        auto got = ok("wait_for_message", Json{{"connectionId", id}, {"pattern", "echo"}, {"timeoutMs", 60000}});
        EXPECT_TRUE(got.contains("message")) << got.dump();
        return got.contains("message") ? got["message"].value("text", std::string()) : got.dump();
    };
    auto secret = [](std::string_view key, std::string_view value) {
        return Json{{"key", key}, {"value", value}, {"secret", true}};
    };
    struct Case {
        const char* name;
        std::string value;
        std::function<void()> change;
        std::string shown;
    };
    const Case cases[] = {
        {"an environment's secret changed", "Rt8vQz2mLw4n",
         [&] {
             const auto ws = *f.api->workspace_snapshot();
             const auto envs = ws.list_environments();
             ASSERT_EQ(envs.size(), 1u);
             auto saved =
                 f.call("env.save",
                        Json{{"id", envs[0].id},
                             {"environment",
                              Json{{"name", "Prod"}, {"variables", Json::array({secret("token", "Rt8vQz2mLw4n")})}}}});
             ASSERT_TRUE(saved) << saved.error().message;
         },
         "echo {{token}}"},
        {"a request file written since", "Bx5nKe9pYt3d",
         [&] {
             workspace::Request r;
             r.name = "Login";
             r.url = "https://shop.test/login";
             r.auth = workspace::BearerAuth{"Bx5nKe9pYt3d", "Bearer"};
             ASSERT_TRUE(f.api->workspace_snapshot()->create_request("", r));
         },
         "echo \u2022\u2022\u2022\u2022\u2022\u2022"},
        {"another workspace opened", "Hj6wUc1sFa7g",
         [&] {
             ASSERT_TRUE(f.call("workspace.create", Json{{"path", (f.dir / "other").string()}, {"name", "Other"}}));
             Json meta = rec::to_value(f.api->workspace_snapshot()->meta);
             meta["variables"] = Json::array({secret("otherKey", "Hj6wUc1sFa7g")});
             auto saved = f.call("workspace.saveMeta", Json{{"meta", meta}});
             ASSERT_TRUE(saved) << saved.error().message;
         },
         "echo {{otherKey}}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(round_trip(c.value), "echo " + c.value);
        c.change();
        EXPECT_EQ(round_trip(c.value), c.shown);
    }
}

TEST_F(ConnectionTools, TcpAndUdpEchoHexAndText) {
    const auto prog = socat();
    const auto tcp_port = testsupport::free_port();
    testsupport::Child tcp(
        {prog, "-T", "60", "TCP-LISTEN:" + std::to_string(tcp_port) + ",bind=127.0.0.1,reuseaddr,fork", "PIPE"});
    ASSERT_TRUE(testsupport::wait_for_port(tcp_port, std::chrono::seconds(60)));
    const auto udp_port = testsupport::free_port();
    testsupport::Child udp(
        {prog, "UDP-RECVFROM:" + std::to_string(udp_port) + ",bind=127.0.0.1,reuseaddr,fork", "PIPE"});

    struct Case {
        std::string kind;
        std::uint16_t port;
    };
    for (const auto& c : {Case{"tcp", tcp_port}, Case{"udp", udp_port}}) {
        SCOPED_TRACE(c.kind);
        auto opened = ok(
            "open_connection",
            Json{{"request",
                  {{"name", "Echo"}, {"kind", c.kind}, {"url", c.kind + "://127.0.0.1:" + std::to_string(c.port)}}}});
        const auto id = opened.value("connectionId", std::string());
        ASSERT_FALSE(id.empty()) << opened.dump();
        EXPECT_EQ(opened["kind"], c.kind);
        EXPECT_TRUE(opened.contains("remoteAddr"));
        EXPECT_EQ(error_of("send_message", Json{{"connectionId", id}, {"ping", true}}),
                  "ping is for WebSocket connections");
        // UDP: send until the echo server is up; each send moves the wait past the ones before.
        Json got;
        for (int attempt = 0; attempt < 20; ++attempt) {
            auto sent = ok("send_message", Json{{"connectionId", id}, {"hex", "0x48 0x69,00"}});
            EXPECT_EQ(sent["sent"], "binary");
            got = ok("wait_for_message", Json{{"connectionId", id}, {"match", "any"}, {"timeoutMs", 3000}});
            if (got.contains("message")) break;
        }
        ASSERT_TRUE(got.contains("message")) << got.dump();
        const auto& m = got["message"];
        const auto payload = m.contains("base64") ? *text::base64_decode(m["base64"].get<std::string>())
                                                  : m.value("text", std::string());
        EXPECT_EQ(payload.substr(0, 2), "Hi");
    }
    // Each window event carries the connection's facts as the record they were opened with.
    ASSERT_TRUE(f.sink->wait_for([](const Json& e) { return e["type"] == "stream"; }, 1));
    EXPECT_EQ(f.sink->kept_answers(), (std::vector<std::string>{"ConnectionInfo", "ConnectionInfo"}));
}

// A connection the agent closes stays its own: the log and the close reason remain readable.
TEST_F(ConnectionTools, AClosedConnectionKeepsItsLogAndReason) {
    const auto tcp_port = testsupport::free_port();
    testsupport::Child tcp(
        {socat(), "-T", "60", "TCP-LISTEN:" + std::to_string(tcp_port) + ",bind=127.0.0.1,reuseaddr,fork", "PIPE"});
    ASSERT_TRUE(testsupport::wait_for_port(tcp_port, std::chrono::seconds(60)));
    auto peer = start_ws_peer();
    const Json requests[] = {
        Json{{"name", "Echo"}, {"kind", "tcp"}, {"url", "tcp://127.0.0.1:" + std::to_string(tcp_port)}},
        ws_request(),
    };
    for (const auto& request : requests) {
        SCOPED_TRACE(request["kind"].get<std::string>());
        auto opened = ok("open_connection", Json{{"request", request}});
        const auto id = opened.value("connectionId", std::string());
        ASSERT_FALSE(id.empty()) << opened.dump();
        ok("send_message", Json{{"connectionId", id}, {"text", "hello"}});
        auto echoed = ok("wait_for_message", Json{{"connectionId", id}, {"match", "any"}, {"timeoutMs", 60000}});
        ASSERT_TRUE(echoed.contains("message")) << echoed.dump();

        EXPECT_EQ(ok("close_connection", Json{{"connectionId", id}}), (Json{{"closing", true}}));
        auto closed = ok("wait_for_message", Json{{"connectionId", id}, {"pattern", "never"}, {"timeoutMs", 60000}});
        ASSERT_TRUE(closed.contains("closed")) << closed.dump();
        auto read = ok("read_messages", Json{{"connectionId", id}, {"sinceId", 0}});
        EXPECT_EQ(read["closed"], closed["closed"]);
        EXPECT_FALSE(read["messages"].empty()) << read.dump();
    }
}

TEST_F(ConnectionTools, MqttPublishesWithTheTopicQosAndRetainTheAgentGives) {
    const auto mosquitto = testsupport::find_program("mosquitto");
    ASSERT_FALSE(mosquitto.empty()) << "the test peer mosquitto is not installed (see scripts/bootstrap)";
    const auto port = testsupport::free_port();
    const auto conf = f.dir / "mosquitto.conf";
    std::ofstream(conf) << "listener " << port << " 127.0.0.1\npersistence false\nallow_anonymous true\n"
                        << (::geteuid() == 0 ? "user root\n" : "");
    testsupport::Child broker({mosquitto, "-c", conf.string()}, f.dir / "mosquitto.out");
    ASSERT_TRUE(testsupport::wait_for_port(port, std::chrono::seconds(60)));

    Json req{{"name", "Broker"},
             {"kind", "mqtt"},
             {"url", "mqtt://127.0.0.1:" + std::to_string(port)},
             {"mqtt",
              {{"clientId", "agent-test"},
               {"topic", "t/default"},
               {"subscriptions", Json::array({{{"topic", "t/#"}, {"qos", 1}}})}}}};
    auto opened = ok("open_connection", Json{{"request", req}});
    const auto id = opened.value("connectionId", std::string());
    ASSERT_FALSE(id.empty()) << opened.dump();

    // The subscription may not be in place at once: publish until its echo comes.
    Json got;
    for (int attempt = 0; attempt < 20 && !got.contains("message"); ++attempt) {
        ok("send_message", Json{{"connectionId", id}, {"text", "one"}, {"topic", "t/a"}, {"qos", 1}});
        got = ok("wait_for_message", Json{{"connectionId", id}, {"event", " t/a "}, {"timeoutMs", 3000}});
    }
    ASSERT_TRUE(got.contains("message")) << got.dump();
    EXPECT_EQ(got["message"]["event"], "t/a");
    EXPECT_EQ(got["message"]["text"], "one");
    // The highest QoS there is, and the first that is not, whether the agent or the request gives
    // it: refused before anything is queued, after the message itself was checked.
    ok("send_message", Json{{"connectionId", id}, {"text", "q2"}, {"topic", "t/a"}, {"qos", 2}});
    EXPECT_TRUE(
        ok("wait_for_message", Json{{"connectionId", id}, {"event", "t/a"}, {"pattern", "q2"}}).contains("message"));
    EXPECT_EQ(error_of("send_message", Json{{"connectionId", id}, {"text", "q3"}, {"topic", "t/a"}, {"qos", 3}}),
              "QoS 3 does not exist (use 0, 1 or 2)");
    EXPECT_EQ(error_of("send_message", Json{{"connectionId", id}, {"text", "q3"}, {"topic", " "}, {"qos", 3}}),
              "The message has no topic to publish to");
    {
        Json q3 = req;
        q3["mqtt"]["clientId"] = "agent-test-q3";
        q3["mqtt"]["qos"] = 3;
        const auto q3_id = ok("open_connection", Json{{"request", q3}}).value("connectionId", std::string());
        ASSERT_FALSE(q3_id.empty());
        EXPECT_EQ(error_of("send_message", Json{{"connectionId", q3_id}, {"text", "q3"}}),
                  "QoS 3 does not exist (use 0, 1 or 2)");
        EXPECT_EQ(ok("send_message", Json{{"connectionId", q3_id}, {"text", "q1"}, {"qos", 1}})["sent"], "text");
    }
    // Without a topic the request's own topic is used; an event wins over the topic.
    ok("send_message", Json{{"connectionId", id}, {"text", "two"}});
    EXPECT_TRUE(ok("wait_for_message", Json{{"connectionId", id}, {"event", "t/default"}, {"pattern", "two"}})
                    .contains("message"));
    ok("send_message", Json{{"connectionId", id}, {"text", "three"}, {"event", "t/b"}, {"topic", "t/a"}});
    EXPECT_TRUE(
        ok("wait_for_message", Json{{"connectionId", id}, {"event", "t/b"}, {"pattern", "three"}}).contains("message"));
    // A retained message is kept by the broker for the next subscriber.
    ok("send_message", Json{{"connectionId", id}, {"text", "kept"}, {"topic", "r/x"}, {"retain", true}});
    const auto sub = testsupport::find_program("mosquitto_sub");
    if (!sub.empty()) {
        const auto out = f.dir / "sub.out";
        testsupport::Child reader({sub, "-h", "127.0.0.1", "-p", std::to_string(port), "-t", "r/x", "-C", "1"}, out);
        auto lines = wait_lines(out, [](const auto& l) { return has_line(l, "kept"); });
        EXPECT_TRUE(has_line(lines, "kept"));
        // A topic's variables are filled in, whatever the text holds. This one fills in a secret,
        // which goes to the broker once the user allowed that place (as asked once per session).
        {
            std::lock_guard lock(session->grants_mu);
            session->grants.secret_places.insert("127.0.0.1:" + std::to_string(port));
        }
        ok("send_message", Json{{"connectionId", id}, {"text", "on"}, {"topic", "v/{{token}}"}, {"retain", true}});
        const auto filled = f.dir / "filled.out";
        testsupport::Child topic_reader(
            {sub, "-h", "127.0.0.1", "-p", std::to_string(port), "-t", "v/hunter2-secret", "-C", "1"}, filled);
        lines = wait_lines(filled, [](const auto& l) { return has_line(l, "on"); });
        EXPECT_TRUE(has_line(lines, "on"));
    }
}

TEST_F(ConnectionTools, TheAgentLeavingClosesItsConnections) {
    auto peer = start_ws_peer();
    const auto id = open_ws();
    ASSERT_FALSE(id.empty());
    ok("send_message", Json{{"connectionId", id}, {"text", "hi"}});
    wait_lines(ws_log, [](const auto& l) { return has_line(l, "text hi"); });
    f.api->unregister_agent(session);
    auto lines = wait_lines(ws_log, [](const auto& l) { return has_line(l, "closed 1001 The AI agent disconnected"); });
    EXPECT_TRUE(has_line(lines, "closed 1001 The AI agent disconnected"));
    auto reg = agent_connections(*f.api);
    std::lock_guard lock(reg->mu);
    EXPECT_FALSE(reg->entries.contains(id));
}

TEST_F(ConnectionTools, TheRequestsScriptsAreShownFirstAndSendOnlyToApprovedHosts) {
    auto peer = start_ws_peer();
    Json req = ws_request();
    const std::string script = "pm.sendRequest('http://blocked.example.invalid/x', function (err) {});";
    req["scripts"] = {{"preRequest", script}};
    ToolCall call;
    call.arguments = Json{{"request", req}};
    call.session = session;
    const auto blocked = call.blocked;
    auto opening = f.spawn(tools::dispatch_tool(f.api, "open_connection", std::move(call)));
    // The agent wrote the script: the user reads it whole and allows it before the connection opens.
    auto asked = f.sink->wait_for([](const Json& e) { return e["type"] == "confirm"; });
    ASSERT_TRUE(asked);
    const auto& q = (*asked)["request"];
    EXPECT_EQ(q["items"], Json::array({"Pre-request script:", script}));
    EXPECT_EQ(q["confirmLabel"], "Run script");
    EXPECT_FALSE(q["sessionOption"].get<bool>());
    ASSERT_TRUE(f.call("agent.answer", Json{{"id", q["id"]}, {"allow", true}, {"forSession", false}}));
    ASSERT_EQ(opening.wait_for(std::chrono::seconds(120)), std::future_status::ready);
    auto opened = opening.get();
    ASSERT_TRUE(opened) << opened.error().message;
    // The script's request was put to the call's hook, which stopped it and noted the host there.
    EXPECT_TRUE(blocked->hosts().contains("blocked.example.invalid"));
}

TEST_F(ConnectionTools, AHostOutsideThisComputerIsAskedAboutFirst) {
    auto settings = f.api->settings_snapshot();
    settings.agents.traffic = workspace::FileAccessPolicy::ask;
    f.api->set_settings(settings);
    auto peer = start_ws_peer();
    auto asking = f.spawn(tools::dispatch_tool(f.api, "open_connection", [&] {
        ToolCall call;
        call.arguments = Json{{"request", ws_request()}};
        call.session = session;
        return call;
    }()));
    auto confirm = f.sink->wait_for([](const Json& e) { return e["type"] == "confirm"; });
    ASSERT_TRUE(confirm);
    const auto& q = (*confirm)["request"];
    EXPECT_EQ(q["title"], fmt::format("Connect to ws://127.0.0.1:{}/chat?", ws_port));
    EXPECT_EQ(q["message"], "Claude Code wants to send requests to:");
    ASSERT_TRUE(f.call("agent.answer", Json{{"id", q["id"]}, {"allow", false}}));
    auto refused = asking.get();
    ASSERT_FALSE(refused);
    auto reg = agent_connections(*f.api);
    std::lock_guard lock(reg->mu);
    EXPECT_TRUE(reg->entries.empty());
}

TEST_F(ConnectionTools, SocketIoRunsItsStepsAndSendsSavedMessagesEventsAndAcks) {
    const auto node = testsupport::find_program("node");
    const auto peers = std::filesystem::path(__FILE__).parent_path().parent_path().parent_path().parent_path() /
                       "engine" / "tests" / "peers-sio";
    ASSERT_FALSE(node.empty()) << "node is not installed (see scripts/bootstrap)";
    ASSERT_TRUE(std::filesystem::exists(peers / "node_modules" / "socket.io"))
        << "the socket.io test peer is not installed (the npm ci of scripts/bootstrap installs engine/tests/peers-sio)";
    const auto port = testsupport::free_port();
    testsupport::Child server({node, (peers / "sio4_server.js").string(), std::to_string(port)}, f.dir / "sio.out");
    ASSERT_TRUE(testsupport::wait_for_port(port, std::chrono::seconds(60)));

    // A saved request: the result points at it and lists its saved messages.
    Json sio{{"messages", Json::array({{{"name", "say"}, {"event", "echo"}, {"text", "hi there"}},
                                       {{"name", "plain"}, {"format", "json"}, {"text", "[1, 2]"}}})},
             {"onConnect",
              Json::array({{{"type", "send"}, {"message", "say"}},
                           {{"type", "wait"}, {"event", "echo"}, {"match", "contains"}, {"pattern", "hi there"}}})}};
    Json saved{
        {"name", "Chat"}, {"kind", "socketio"}, {"url", "http://127.0.0.1:" + std::to_string(port)}, {"socketio", sio}};
    std::filesystem::create_directories(f.dir / "ws" / "requests");
    std::ofstream(f.dir / "ws" / "requests" / "chat.yaml") << saved.dump();
    auto out = tool("open_connection", Json{{"path", "chat.yaml"}, {"waitSeconds", 60}});
    ASSERT_TRUE(out) << out.error().message;
    ASSERT_TRUE(out->target);
    EXPECT_EQ(*out->target, session::OpenTarget{session::TargetRequest{"chat.yaml"}});
    const auto& opened = out->result;
    const auto id = opened["connectionId"].get<std::string>();
    EXPECT_EQ(opened["savedMessages"],
              Json::parse(R"([{"name":"say","event":"echo","format":"text"},{"name":"plain","format":"json"}])"));
    ASSERT_TRUE(opened.contains("steps")) << opened.dump();
    // The wait step reports what it waited for and the message that ended it.
    ASSERT_EQ(opened["steps"].size(), 1u) << opened.dump();
    EXPECT_EQ(opened["steps"][0]["step"], "Wait for the event \"echo\" with arguments containing \"hi there\"");
    EXPECT_EQ(opened["steps"][0]["pass"], true);
    EXPECT_EQ(opened["steps"][0]["message"]["event"], "echo");
    EXPECT_TRUE(opened.contains("protocol"));
    EXPECT_GT(opened["lastId"].get<std::uint64_t>(), 0u);
    EXPECT_EQ(read_cursor(*f.api, id), opened["lastId"].get<std::uint64_t>());

    // A saved message by its exact name; its event can be replaced; a blank event is no event.
    EXPECT_EQ(ok("send_message", Json{{"connectionId", id}, {"message", "say"}})["sent"], "saved message");
    auto echoed = ok("wait_for_message", Json{{"connectionId", id}, {"event", "echo"}, {"pattern", "hi there"}});
    EXPECT_EQ(echoed["message"]["event"], "echo");
    EXPECT_EQ(error_of("send_message", Json{{"connectionId", id}, {"text", "x"}, {"event", "  "}}),
              "The message has no event to emit");
    ok("send_message", Json{{"connectionId", id}, {"json", Json::array({"a", 1})}, {"event", "echo"}, {"ack", true}});
    auto json_match = ok("wait_for_message",
                         Json{{"connectionId", id}, {"event", "echo"}, {"match", "json"}, {"pattern", "$[0] == a"}});
    EXPECT_TRUE(json_match.contains("message")) << json_match.dump();
    // The acknowledgement shows as a received message.
    auto acked = ok("wait_for_message", Json{{"connectionId", id}, {"sinceId", 0}, {"pattern", "got"}});
    EXPECT_TRUE(acked.contains("message")) << acked.dump();
    // Only "hello" arrives under that name; an event filter never matches another event.
    auto other =
        ok("wait_for_message", Json{{"connectionId", id}, {"event", "nope"}, {"sinceId", 0}, {"timeoutMs", 200}});
    EXPECT_EQ(other["timedOut"], true);
}

TEST_F(ConnectionTools, AnAgentHoldsAtMostSixtyFourOpenConnections) {
    auto reg = agent_connections(*f.api);
    {
        std::lock_guard lock(reg->mu);
        for (int i = 0; i < 64; ++i) {
            AgentConnection c;
            c.owner = session->id;
            c.log = live::MessageLog::create(true);
            reg->entries["held-" + std::to_string(i)] = std::move(c);
        }
    }
    Json req{{"name", "Echo"}, {"kind", "tcp"}, {"url", "tcp://127.0.0.1:9"}};
    EXPECT_EQ(error_of("open_connection", Json{{"request", req}}), "Close a connection first: 64 are open");
    // Closed ones do not count, and another session's do not either.
    {
        std::lock_guard lock(reg->mu);
        reg->entries["held-0"].log->set_close_reason("The connection closed");
    }
    EXPECT_NE(error_of("open_connection", Json{{"request", req}}), "Close a connection first: 64 are open");
}

// A connection of this session whose log the test fills itself (no peer: the tools only read).
std::shared_ptr<live::MessageLog> held_log(Fixture& f, const session::SessionPtr& s, const std::string& id) {
    auto log = live::MessageLog::create(true, std::vector<workspace::Redaction>{});
    auto reg = agent_connections(*f.api);
    std::lock_guard lock(reg->mu);
    AgentConnection c;
    c.owner = s->id;
    c.kind = workspace::RequestKind::tcp;
    c.log = log;
    reg->entries[id] = std::move(c);
    return log;
}

live::LiveMessage received(std::string text) {
    live::LiveMessage m;
    m.direction = live::direction_received;
    m.size = text.size();
    m.text = std::move(text);
    return m;
}

TEST_F(ConnectionTools, ReadMessagesPagesThroughWhatTheLogKeeps) {
    auto log = held_log(f, session, "held");
    for (int i = 1; i <= 60; ++i) log->append(received("m" + std::to_string(i)));
    auto first = tool("read_messages", Json{{"connectionId", "held"}});
    ASSERT_TRUE(first) << first.error().message;
    EXPECT_EQ(first->summary, "50 messages");
    EXPECT_EQ(first->result["messages"][0]["id"], 11);
    EXPECT_EQ(first->result["lastId"], 60);
    EXPECT_EQ(first->result["leftOut"], 10);
    EXPECT_EQ(read_cursor(*f.api, "held"), 60u);
    auto one = tool("read_messages", Json{{"connectionId", "held"}, {"sinceId", 58}, {"limit", 1}});
    EXPECT_EQ(one->summary, "1 message");
    EXPECT_EQ(one->result["messages"][0]["id"], 60);
    EXPECT_EQ(one->result["leftOut"], 1);
    auto past = ok("read_messages", Json{{"connectionId", "held"}, {"sinceId", 99}});
    EXPECT_TRUE(past["messages"].empty());
    EXPECT_FALSE(past.contains("leftOut"));

    // The log keeps the newest 1000: what it dropped counts as left out.
    for (int i = 61; i <= 1200; ++i) log->append(received("m" + std::to_string(i)));
    auto kept = ok("read_messages", Json{{"connectionId", "held"}, {"sinceId", 0}, {"limit", 50}});
    EXPECT_EQ(kept["messages"][0]["id"], 1151);
    EXPECT_EQ(kept["leftOut"], 1150);
    EXPECT_EQ(ok("read_messages", Json{{"connectionId", "held"}, {"limit", 1000}})["messages"].size(), 500u);

    // A wait from before the oldest kept message cannot know what it missed.
    auto lost = tool("wait_for_message", Json{{"connectionId", "held"}, {"sinceId", 0}, {"pattern", "never"}});
    ASSERT_FALSE(lost);
    EXPECT_EQ(lost.error().kind, ToolErrorKind::Failed);
    EXPECT_TRUE(lost.error().message.starts_with("Messages came in faster than they could be checked"))
        << lost.error().message;
    auto found = ok("wait_for_message",
                    Json{{"connectionId", "held"}, {"sinceId", 0}, {"match", "exact"}, {"pattern", "m1100"}});
    EXPECT_EQ(found["message"]["id"], 1100);
    // From a position inside the kept log only what follows it is looked at.
    auto next = ok("wait_for_message", Json{{"connectionId", "held"}, {"sinceId", 1100}, {"pattern", "m11"}});
    EXPECT_EQ(next["message"]["id"], 1101);
    auto passed = ok(
        "wait_for_message",
        Json{{"connectionId", "held"}, {"sinceId", 1150}, {"match", "exact"}, {"pattern", "m1100"}, {"timeoutMs", 0}});
    EXPECT_EQ(passed["timedOut"], true);

    // A close with nothing matching answers with the reason; the cursor stays.
    log->set_close_reason("The connection closed");
    const auto cursor = read_cursor(*f.api, "held");
    auto closed = tool("wait_for_message", Json{{"connectionId", "held"}, {"pattern", "never"}});
    ASSERT_TRUE(closed) << closed.error().message;
    EXPECT_EQ(closed->summary, "The connection closed");
    EXPECT_EQ(closed->result["closed"], "The connection closed");
    EXPECT_EQ(read_cursor(*f.api, "held"), cursor);
    EXPECT_EQ(ok("read_messages", Json{{"connectionId", "held"}})["closed"], "The connection closed");
}

TEST_F(ConnectionTools, WaitForMessageMatchesBinaryAndWakesOnANewMessage) {
    auto log = held_log(f, session, "held");
    live::LiveMessage bad;
    bad.direction = live::direction_received;
    bad.base64 = "not base64!";
    log->append(bad);
    auto empty = ok("wait_for_message", Json{{"connectionId", "held"}, {"match", "any"}});
    EXPECT_EQ(empty["message"]["id"], 1);
    live::LiveMessage bin;
    bin.direction = live::direction_received;
    bin.base64 = text::base64_encode("binary hello");
    log->append(bin);
    EXPECT_EQ(ok("wait_for_message", Json{{"connectionId", "held"}, {"pattern", "hello"}})["message"]["id"], 2);

    // Nothing there yet: the wait sleeps until the message is logged.
    auto waiting = f.spawn(tools::dispatch_tool(f.api, "wait_for_message", [&] {
        ToolCall call;
        call.arguments = Json{{"connectionId", "held"}, {"pattern", "late"}, {"timeoutMs", 120000}};
        call.session = session;
        return call;
    }()));
    log->append(received("too early"));
    log->append(received("late reply"));
    auto got = waiting.get();
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_EQ(got->result["message"]["text"], "late reply");
    EXPECT_EQ(got->summary, "Got a message containing \"late\"");
}

}  // namespace connection_tools_tests
}  // namespace tavrel::api::agents
