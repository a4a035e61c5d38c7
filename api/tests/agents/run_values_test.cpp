// The values a collection run's scripts stored, as the agent reads them under "setVariables" of
// run_collection (and get_run_status): each scope and name once where it was first set, holding
// the value stored last, a secret variable's value as "••••••", a copy of a secret as its name,
// an unset as null, never a local value. A run the user declined stores nothing.
#include <gtest/gtest.h>

#include <map>

#include "api/agents/tools/run_status.hpp"
#include "api/runner/collection_run.hpp"
#include "api/session/redaction.hpp"
#include "api/tests/agents/tool_peer.hpp"
#include "load/tests/peer.hpp"
#include "workspace/store/local_values.hpp"

namespace tavrel::api::agents {
namespace run_values_tests {

using namespace tool_peer;
using ::tavrel::load::testing::TestWorkspace;

constexpr std::string_view kToken = "tok-secret-5566";
constexpr std::string_view kApiKey = "key-secret-4411";
constexpr std::string_view kNewToken = "new-secret-value-7788";

// The first request sets one value of each kind the result lists and a local one it does not;
// the second sets "count" again and unsets "baseUrl".
const std::string kFirst =
    "scripts:\n  postResponse: |\n"
    "    pm.environment.set(\"seen\", \"yes\");\n"
    "    pm.environment.set(\"token\", \"new-secret-value-7788\");\n"
    "    pm.globals.set(\"count\", \"1\");\n"
    "    pm.collectionVariables.set(\"c\", \"2\");\n"
    "    pm.variables.set(\"loc\", \"3\");\n";
const std::string kSecond =
    "scripts:\n  postResponse: |\n"
    "    pm.globals.set(\"count\", \"2\");\n"
    "    pm.environment.set(\"copy\", pm.environment.get(\"apiKey\"));\n"
    "    pm.environment.unset(\"baseUrl\");\n";

// nginx on 127.0.0.1; the folder "orders" with the two requests; the active environment holds
// the secrets "token" and "apiKey" and the plain "baseUrl"; every host asked about.
struct RunValuesSetup {
    Fixture f;
    std::optional<Peer> peer;
    std::optional<TestWorkspace> ws;

    bool start() {
        peer = start_peer(f.dir, "");
        if (!peer) return false;
        ws.emplace(peer->url("127.0.0.1", ""));
        ws->write("requests/orders/_folder.yaml", "name: Orders\n");
        ws->request("orders/a_first.yaml", "First", "{{base}}/first", kFirst);
        ws->request("orders/b_second.yaml", "Second", "{{base}}/second", kSecond);
        EXPECT_TRUE(f.call("workspace.open", Json{{"path", ws->root.string()}}));
        Json vars = Json::array({Json{{"key", "token"}, {"value", std::string(kToken)}, {"secret", true}},
                                 Json{{"key", "apiKey"}, {"value", std::string(kApiKey)}, {"secret", true}},
                                 Json{{"key", "baseUrl"}, {"value", "http://127.0.0.1:9"}}});
        auto env = f.call("env.create", Json{{"environment", Json{{"name", "Prod"}, {"variables", vars}}}});
        EXPECT_TRUE(env && f.call("env.setActive", Json{{"id", *env}}));
        agents_ask_everything(f);
        return true;
    }
    std::map<std::string, std::string> local_values() { return agents_testing::local_values(f); }
    std::string environment_value(std::string_view key) { return agents_testing::environment_value(f, key); }
};

TEST(AgentRunValues, AnAllowedRunListsWhatItsScriptsStoredMaskedAndRedacted) {
    RunValuesSetup s;
    if (!s.start()) GTEST_SKIP() << "nginx is not installed";
    auto running = start_tool(s.f, "run_collection", Json{{"folder", "orders"}, {"waitSeconds", 60}});
    auto q = question(s.f);
    ASSERT_TRUE(q);
    answer(s.f, *q, true);
    auto out = finish(running);
    ASSERT_TRUE(out) << out.error().message;
    ASSERT_EQ(out->result["status"], "finished") << out->result.dump();
    const Json expected = Json::array({
        Json{{"scope", "environment"}, {"key", "seen"}, {"value", "yes"}},
        Json{{"scope", "environment"}, {"key", "token"}, {"value", std::string(session::bullets)}, {"secret", true}},
        Json{{"scope", "globals"}, {"key", "count"}, {"value", "2"}},
        Json{{"scope", "collection"}, {"key", "c"}, {"value", "2"}},
        Json{{"scope", "environment"}, {"key", "copy"}, {"value", "{{apiKey}}"}},
        Json{{"scope", "environment"}, {"key", "baseUrl"}, {"value", nullptr}},
    });
    EXPECT_EQ(out->result["setVariables"], expected) << out->result.dump();
    const auto dumped = out->result.dump();
    for (auto secret : {kToken, kApiKey, kNewToken}) EXPECT_EQ(dumped.find(secret), std::string::npos) << secret;

    // What the list says is what was kept: the new secret in the secrets store, the rest local.
    EXPECT_EQ(s.environment_value("token"), kNewToken);
    auto local = s.local_values();
    EXPECT_EQ(local["seen"], "yes");
    EXPECT_EQ(local["count"], "2");
    EXPECT_FALSE(local.contains("loc"));

    // The status of the finished run reads the same list.
    auto status = start_tool(s.f, "get_run_status", Json{{"runId", out->result["runId"]}}, running.session);
    auto again = finish(status);
    ASSERT_TRUE(again) << again.error().message;
    EXPECT_EQ(again->result["setVariables"], expected);
}

TEST(AgentRunValues, ADeclinedRunStoresNothingOverTheUsersValues) {
    RunValuesSetup s;
    if (!s.start()) GTEST_SKIP() << "nginx is not installed";
    ASSERT_TRUE(s.f.api->local_values().apply_script_changes("globals", {{"count", "mine"}}));
    auto running = start_tool(s.f, "run_collection", Json{{"folder", "orders"}});
    auto q = question(s.f);
    ASSERT_TRUE(q);
    answer(s.f, *q, false);
    auto out = finish(running);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().message, "The user declined this in Tavrel.");
    EXPECT_EQ(s.environment_value("token"), kToken);
    EXPECT_EQ(s.environment_value("baseUrl"), "http://127.0.0.1:9");
    auto local = s.local_values();
    EXPECT_EQ(local["count"], "mine");
    for (auto key : {"seen", "copy", "c"}) EXPECT_FALSE(local.contains(key)) << key;
    EXPECT_TRUE(s.peer->lines().empty()) << s.peer->log();
}

// A run whose scripts stored nothing has no list; each scope and name is listed once, where it
// was first set, with the value stored last (an unset among them).
TEST(AgentRunValues, TheListHoldsEachNameOnceWithItsLastValue) {
    runner::StoredRun run;
    EXPECT_FALSE(tools::run_result_for_agent("r", run).result.contains("setVariables"));
    runner::merge_set_variables(run.set_variables, {{results::ValueScope::globals, "a", "1", false},
                                                    {results::ValueScope::environment, "a", "x", false},
                                                    {results::ValueScope::globals, "a", std::nullopt, false}});
    EXPECT_EQ(tools::run_result_for_agent("r", run).result["setVariables"],
              Json::array({Json{{"scope", "globals"}, {"key", "a"}, {"value", nullptr}},
                           Json{{"scope", "environment"}, {"key", "a"}, {"value", "x"}}}));
}

}  // namespace run_values_tests
}  // namespace tavrel::api::agents
