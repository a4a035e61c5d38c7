// The values a send's scripts set: kept where they belong (environment, collection, globals;
// never a local one), a secret in the secrets store, and not listed in the send's result. A
// script the agent wrote keeps nothing the user did not allow: declined, the user's values,
// secrets included, stay as they were.
#include <gtest/gtest.h>

#include <map>

#include "api/agents/send_result.hpp"
#include "api/tests/agents/tool_answers.hpp"
#include "api/tests/agents/tool_peer.hpp"
#include "load/tests/peer.hpp"
#include "workspace/store/local_values.hpp"

namespace tavrel::api::agents {
namespace script_values_tests {

using agents_testing::Fixture;
using agents_testing::ToolRun;
using ::tavrel::load::testing::TestWorkspace;

constexpr std::string_view kToken = "tok-secret-5566";
constexpr std::string_view kApiKey = "key-secret-4411";
constexpr std::string_view kNewToken = "new-secret-value-7788";

// Sets one value of each kind the result lists, and one local value it does not.
const std::string kSetting =
    "pm.environment.set(\"seen\", \"yes\");\n"
    "pm.environment.set(\"token\", \"new-secret-value-7788\");\n"
    "pm.environment.set(\"copy\", pm.environment.get(\"apiKey\"));\n"
    "pm.environment.unset(\"baseUrl\");\n"
    "pm.globals.set(\"g\", \"1\");\n"
    "pm.collectionVariables.set(\"c\", \"2\");\n"
    "pm.variables.set(\"loc\", \"3\");\n";

// nginx on 127.0.0.1 ("/" answers 204); an open workspace whose active environment holds the
// secrets "token" and "apiKey" and the plain "baseUrl"; agents on with the default permissions
// (loopback passes, changes asked about).
struct ValuesSetup {
    Fixture f;
    std::optional<tool_peer::Peer> peer;
    std::optional<TestWorkspace> ws;

    bool start() {
        peer = tool_peer::start_peer(f.dir, "");
        if (!peer) return false;
        ws.emplace(peer->url("127.0.0.1", ""));
        ws->request("own.yaml", "Own", "{{base}}/own",
                    "scripts:\n  postResponse: |\n    pm.globals.set(\"own\", \"1\");\n");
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
    Json request() const {
        return Json{{"url", peer->url("127.0.0.1", "/x")}, {"scripts", Json{{"postResponse", kSetting}}}};
    }
    std::map<std::string, std::string> local_values() { return agents_testing::local_values(f); }
    std::string environment_value(std::string_view key) { return agents_testing::environment_value(f, key); }
};

TEST(AgentScriptValues, AnAllowedScriptsValuesAreListedInOrderMaskedAndKept) {
    ValuesSetup s;
    ASSERT_TRUE(s.start()) << "nginx is needed (scripts/bootstrap)";
    ToolRun run(s.f);
    auto out = run.run_answering("send_request", Json{{"request", s.request()}}, true);
    ASSERT_TRUE(out) << out.error().message;
    // The send result carries no list of the values set: neither the agent's answer nor the
    // response the window is shown.
    EXPECT_FALSE(out->result.contains("setVariables")) << out->result.dump();
    const auto dumped = out->result.dump();
    for (auto secret : {kToken, kApiKey, kNewToken}) EXPECT_EQ(dumped.find(secret), std::string::npos) << secret;
    bool shown = false;
    for (const auto& e : s.f.sink->agent_events())
        if (e["type"] == "response") {
            shown = true;
            EXPECT_FALSE(e["result"]["scripts"].contains("setVariables")) << e.dump();
            EXPECT_EQ(e["result"].dump().find(kNewToken), std::string::npos);
        }
    EXPECT_TRUE(shown);
    // What the list says is what was kept: the new secret in the secrets store, the rest local.
    EXPECT_EQ(s.environment_value("token"), kNewToken);
    auto local = s.local_values();
    EXPECT_EQ(local["seen"], "yes");
    EXPECT_EQ(local["g"], "1");
    EXPECT_FALSE(local.contains("loc"));

    // The user's own saved script asks nothing; what it sets is kept all the same.
    auto own = run.run("send_request", Json{{"path", "own.yaml"}});
    ASSERT_TRUE(own) << own.error().message;
    EXPECT_EQ(s.local_values()["own"], "1");
    EXPECT_EQ(run.questions_put(), 1u);
}

TEST(AgentScriptValues, ADeclinedScriptKeepsNothingOverTheUsersValues) {
    ValuesSetup s;
    ASSERT_TRUE(s.start()) << "nginx is needed (scripts/bootstrap)";
    // The user's own value under a name the script sets.
    ASSERT_TRUE(s.f.api->local_values().apply_script_changes("globals", {{"g", "mine"}}));
    ToolRun run(s.f);
    auto out = run.run_answering("send_request", Json{{"request", s.request()}}, false);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().message, "The user declined this in Tavrel.");
    EXPECT_EQ(s.environment_value("token"), kToken);
    EXPECT_EQ(s.environment_value("baseUrl"), "http://127.0.0.1:9");
    auto local = s.local_values();
    EXPECT_EQ(local["g"], "mine");
    for (auto key : {"seen", "copy", "c", "token"}) EXPECT_FALSE(local.contains(key)) << key;
    EXPECT_TRUE(s.peer->lines().empty()) << s.peer->log();
}

}  // namespace script_values_tests
}  // namespace tavrel::api::agents
