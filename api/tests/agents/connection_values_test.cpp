// The values a live connection's scripts set, against a python3-websockets echo peer on
// 127.0.0.1: the pre-request script's kept where they belong (never a local one, a secret in the
// secrets store), the message scripts' as messages come; open_connection, read_messages and
// wait_for_message answer without them. A script the agent wrote that the user declined keeps
// nothing, and the connection never opens. Socket.IO (a node socket.io peer) keeps them the same
// way.
#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "api/session/redaction.hpp"
#include "api/tests/agents/tool_answers.hpp"
#include "core/tests/wait_until.hpp"
#include "load/tests/peer.hpp"
#include "testsupport/child.hpp"
#include "testsupport/loopback.hpp"
#include "workspace/store/local_values.hpp"

namespace tavrel::api::agents {
namespace connection_values_tests {

using agents_testing::Fixture;
using agents_testing::ToolRun;
using ::tavrel::load::testing::TestWorkspace;

constexpr std::string_view kToken = "tok-secret-5566";
constexpr std::string_view kApiKey = "key-secret-4411";
constexpr std::string_view kNewToken = "new-secret-value-7788";
constexpr std::string_view kMessageToken = "msg-secret-value-9911";

constexpr const char* kEchoPeer = R"PY(
import asyncio, sys
import websockets

port = int(sys.argv[1])
out = open(sys.argv[2], "a", buffering=1)

async def handler(ws, path=None):
    out.write("connected\n")
    try:
        async for message in ws:
            await ws.send("echo " + message)
    except websockets.ConnectionClosed:
        pass

async def main():
    async with websockets.serve(handler, "127.0.0.1", port):
        await asyncio.Future()

asyncio.run(main())
)PY";

// Sets one value of each kind the result lists, and one local value it does not.
const std::string kSetting =
    "pm.environment.set(\"seen\", \"yes\");\n"
    "pm.environment.set(\"token\", \"new-secret-value-7788\");\n"
    "pm.environment.set(\"copy\", pm.environment.get(\"apiKey\"));\n"
    "pm.environment.unset(\"baseUrl\");\n"
    "pm.globals.set(\"g\", \"1\");\n"
    "pm.collectionVariables.set(\"c\", \"2\");\n"
    "pm.variables.set(\"loc\", \"3\");\n";

// Runs on every message received: the last text in the globals, a new secret, "seen" again.
const std::string kOnMessage =
    "pm.globals.set(\"last\", pm.message.text());\n"
    "pm.environment.set(\"token\", \"msg-secret-value-9911\");\n"
    "pm.environment.set(\"seen\", \"again\");\n";

// The echo peer on 127.0.0.1; an open workspace (with the user's own saved WebSocket request
// "own.yaml") whose active environment holds the secrets "token" and "apiKey" and the plain
// "baseUrl"; agents on with the default permissions (loopback passes, scripts asked about).
struct ValuesSetup {
    Fixture f;
    std::optional<testsupport::Child> peer;
    std::optional<TestWorkspace> ws;
    std::uint16_t port = 0;
    std::filesystem::path peer_log = f.dir / "peer.log";

    bool start() {
        if (std::system("/usr/bin/python3 -c 'import websockets' 2>/dev/null") != 0) return false;
        std::ofstream(f.dir / "peer.py") << kEchoPeer;
        port = testsupport::free_port();
        peer.emplace(std::vector<std::string>{"/usr/bin/python3", (f.dir / "peer.py").string(), std::to_string(port),
                                              peer_log.string()},
                     f.dir / "peer.out");
        if (!testsupport::wait_for_port(port, std::chrono::seconds(60))) return false;
        ws.emplace(url());
        ws->request("own.yaml", "Own", url(),
                    "kind: websocket\nscripts:\n  preRequest: |\n    pm.globals.set(\"own\", \"1\");\n");
        EXPECT_TRUE(f.call("workspace.open", Json{{"path", ws->root.string()}}));
        Json vars = Json::array({Json{{"key", "token"}, {"value", std::string(kToken)}, {"secret", true}},
                                 Json{{"key", "apiKey"}, {"value", std::string(kApiKey)}, {"secret", true}},
                                 Json{{"key", "baseUrl"}, {"value", "http://127.0.0.1:9"}}});
        auto env = f.call("env.create", Json{{"environment", Json{{"name", "Prod"}, {"variables", vars}}}});
        EXPECT_TRUE(env && f.call("env.setActive", Json{{"id", *env}}));
        auto s = f.api->settings_snapshot();
        s.agents.enabled = true;
        f.api->set_settings(std::move(s));
        return true;
    }
    std::string url() const { return "ws://127.0.0.1:" + std::to_string(port) + "/chat"; }
    Json request(Json websocket = Json::object()) const {
        Json r{{"name", "Chat"}, {"kind", "websocket"}, {"url", url()}, {"scripts", Json{{"preRequest", kSetting}}}};
        if (!websocket.empty()) r["websocket"] = std::move(websocket);
        return r;
    }
    std::string peer_lines() const {
        std::ifstream in(peer_log);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    std::map<std::string, std::string> local_values() { return agents_testing::local_values(f); }
    std::string environment_value(std::string_view key) { return agents_testing::environment_value(f, key); }
};

void expect_no_secret(const Json& result) {
    const auto dumped = result.dump();
    for (auto secret : {kToken, kApiKey, kNewToken, kMessageToken})
        EXPECT_EQ(dumped.find(secret), std::string::npos) << secret << " in " << dumped;
}

TEST(AgentConnectionValues, AnAllowedPreRequestScriptsValuesAreKeptAndNotListed) {
    ValuesSetup s;
    ASSERT_TRUE(s.start()) << "python3-websockets is needed (scripts/bootstrap)";
    ToolRun run(s.f);
    auto out = run.run_answering("open_connection", Json{{"request", s.request()}}, true);
    ASSERT_TRUE(out) << out.error().message;
    EXPECT_FALSE(out->result.contains("setVariables")) << out->result.dump();
    expect_no_secret(out->result);
    // Kept where they belong: the new secret in the secrets store, the rest local, never a local
    // variable, an unset gone.
    EXPECT_EQ(s.environment_value("token"), kNewToken);
    auto local = s.local_values();
    EXPECT_EQ(local["seen"], "yes");
    EXPECT_EQ(local["g"], "1");
    EXPECT_EQ(local["c"], "2");
    EXPECT_FALSE(local.contains("loc"));

    const auto id = out->result.value("connectionId", std::string());
    auto read = run.run("read_messages", Json{{"connectionId", id}});
    ASSERT_TRUE(read) << read.error().message;
    EXPECT_FALSE(read->result.contains("setVariables")) << read->result.dump();

    // The user's own saved script asks nothing; what it sets is kept all the same.
    auto own = run.run("open_connection", Json{{"path", "own.yaml"}});
    ASSERT_TRUE(own) << own.error().message;
    EXPECT_FALSE(own->result.contains("setVariables")) << own->result.dump();
    EXPECT_EQ(s.local_values()["own"], "1");
    EXPECT_EQ(run.questions_put(), 1u);
}

TEST(AgentConnectionValues, MessageScriptsValuesAreKeptAsMessagesCome) {
    ValuesSetup s;
    ASSERT_TRUE(s.start()) << "python3-websockets is needed (scripts/bootstrap)";
    ToolRun run(s.f);
    const Json websocket{{"onMessage", Json::array({Json{{"name", "keep"}, {"script", kOnMessage}}})}};
    auto out = run.run_answering("open_connection", Json{{"request", s.request(websocket)}}, true);
    ASSERT_TRUE(out) << out.error().message;
    const auto id = out->result.value("connectionId", std::string());

    auto sent = run.run("send_message", Json{{"connectionId", id}, {"text", "hi " + std::string(kApiKey)}});
    ASSERT_TRUE(sent) << sent.error().message;
    auto got = run.run("wait_for_message", Json{{"connectionId", id}, {"pattern", "echo"}});
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_EQ(got->result.size(), 2u) << got->result.dump();  // "message" and "waitedMs"
    expect_no_secret(got->result);

    // The message script's values are kept once it ran: the global and the environment's value
    // are stored one after the other, so the test waits for both.
    const std::string last = "echo hi " + std::string(kApiKey);
    const bool kept = core::tests::wait_until(
        [&] { return s.local_values()["last"] == last && s.environment_value("token") == kMessageToken; },
        std::chrono::seconds(60));
    EXPECT_TRUE(kept);
    EXPECT_EQ(s.local_values()["last"], last);
    EXPECT_EQ(s.environment_value("token"), kMessageToken);
    if (!kept) return;
    auto read = run.run("read_messages", Json{{"connectionId", id}});
    ASSERT_TRUE(read) << read.error().message;
    EXPECT_FALSE(read->result.contains("setVariables")) << read->result.dump();
    expect_no_secret(read->result);
}

// The Socket.IO driver keeps the same: the user's own saved request (nothing asked), its
// pre-request value on open, its message script's once an "echo" event came back.
TEST(AgentConnectionValues, ASocketIoConnectionKeepsWhatItsScriptsSet) {
    ValuesSetup s;
    ASSERT_TRUE(s.start()) << "python3-websockets is needed (scripts/bootstrap)";
    const auto node = testsupport::find_program("node");
    const auto peers = std::filesystem::path(__FILE__).parent_path().parent_path().parent_path().parent_path() /
                       "engine" / "tests" / "peers-sio";
    ASSERT_FALSE(node.empty()) << "node is not installed (see scripts/bootstrap)";
    ASSERT_TRUE(std::filesystem::exists(peers / "node_modules" / "socket.io"))
        << "the socket.io test peer is not installed (the npm ci of scripts/bootstrap installs engine/tests/peers-sio)";
    const auto port = testsupport::free_port();
    testsupport::Child server({node, (peers / "sio4_server.js").string(), std::to_string(port)}, s.f.dir / "sio.out");
    ASSERT_TRUE(testsupport::wait_for_port(port, std::chrono::seconds(60)));
    const Json saved{
        {"name", "Chat"},
        {"kind", "socketio"},
        {"url", "http://127.0.0.1:" + std::to_string(port)},
        {"scripts", Json{{"preRequest", "pm.environment.set(\"token\", \"new-secret-value-7788\");"}}},
        {"socketio",
         Json{{"onMessage", Json::array({Json{{"name", "keep"},
                                              {"event", "echo"},
                                              {"script", "pm.globals.set(\"lastEvent\", pm.message.event);"}}})}}}};
    s.ws->write("requests/sio.yaml", saved.dump());
    ToolRun run(s.f);
    auto out = run.run("open_connection", Json{{"path", "sio.yaml"}});
    ASSERT_TRUE(out) << out.error().message;
    EXPECT_FALSE(out->result.contains("setVariables")) << out->result.dump();
    EXPECT_EQ(s.environment_value("token"), kNewToken);
    const auto id = out->result.value("connectionId", std::string());
    auto sent = run.run("send_message", Json{{"connectionId", id}, {"text", "hi"}, {"event", "echo"}});
    ASSERT_TRUE(sent) << sent.error().message;
    const bool kept =
        core::tests::wait_until([&] { return s.local_values()["lastEvent"] == "echo"; }, std::chrono::seconds(60));
    ASSERT_TRUE(kept);
    EXPECT_EQ(run.questions_put(), 0u);
}

TEST(AgentConnectionValues, ADeclinedScriptKeepsNothingOverTheUsersValues) {
    ValuesSetup s;
    ASSERT_TRUE(s.start()) << "python3-websockets is needed (scripts/bootstrap)";
    // The user's own value under a name the script sets.
    ASSERT_TRUE(s.f.api->local_values().apply_script_changes("globals", {{"g", "mine"}}));
    ToolRun run(s.f);
    const Json websocket{{"onMessage", Json::array({Json{{"name", "keep"}, {"script", kOnMessage}}})}};
    auto out = run.run_answering("open_connection", Json{{"request", s.request(websocket)}}, false);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().message, "The user declined this in Tavrel.");
    EXPECT_EQ(s.environment_value("token"), kToken);
    EXPECT_EQ(s.environment_value("baseUrl"), "http://127.0.0.1:9");
    auto local = s.local_values();
    EXPECT_EQ(local["g"], "mine");
    for (auto key : {"seen", "copy", "c", "token", "last"}) EXPECT_FALSE(local.contains(key)) << key;
    EXPECT_EQ(s.peer_lines(), "");
}

}  // namespace connection_values_tests
}  // namespace tavrel::api::agents
