// The values a collection run's scripts stored: kept where they belong (never a local value, a
// secret in the secrets store), and not listed in what run_collection and get_run_status answer.
// A run the user declined stores nothing.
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

TEST(AgentRunValues, AnAllowedRunKeepsWhatItsScriptsStoredAndAnswersWithoutIt) {
    RunValuesSetup s;
    if (!s.start()) GTEST_SKIP() << "nginx is not installed";
    auto running = start_tool(s.f, "run_collection", Json{{"folder", "orders"}, {"waitSeconds", 60}});
    auto q = question(s.f);
    ASSERT_TRUE(q);
    answer(s.f, *q, true);
    auto out = finish(running);
    ASSERT_TRUE(out) << out.error().message;
    ASSERT_EQ(out->result["status"], "finished") << out->result.dump();
    EXPECT_FALSE(out->result.contains("setVariables")) << out->result.dump();
    const auto dumped = out->result.dump();
    for (auto secret : {kToken, kApiKey, kNewToken}) EXPECT_EQ(dumped.find(secret), std::string::npos) << secret;

    // Kept: the new secret in the secrets store, the rest local, the last value of each.
    EXPECT_EQ(s.environment_value("token"), kNewToken);
    auto local = s.local_values();
    EXPECT_EQ(local["seen"], "yes");
    EXPECT_EQ(local["count"], "2");
    EXPECT_FALSE(local.contains("loc"));

    auto status = start_tool(s.f, "get_run_status", Json{{"runId", out->result["runId"]}}, running.session);
    auto again = finish(status);
    ASSERT_TRUE(again) << again.error().message;
    EXPECT_FALSE(again->result.contains("setVariables")) << again->result.dump();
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

// The failures come one at a time, the first 50 rows that did not pass, in run order; a row's
// failed tests are those that neither passed nor were skipped.
TEST(AgentRunValues, FailuresAreTheFirstFiftyRowsThatDidNotPass) {
    const auto row = [](int n, bool passed) {
        runner::RunResult r;
        r.name = "r" + std::to_string(n);
        r.path = "p/" + r.name + ".yaml";
        r.passed = passed;
        return r;
    };
    struct Case {
        const char* name;
        int failing;  // rows that did not pass, each after one that passed
        std::size_t given;
    };
    const Case cases[] = {{"none failed", 0, 0}, {"fifty", 50, 50}, {"fifty-one", 51, 50}, {"sixty", 60, 50}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<runner::RunResult> rows;
        for (int i = 1; i <= c.failing; ++i) {
            rows.push_back(row(i, true));
            rows.push_back(row(i, false));
        }
        tools::RunFailures failures{rows};
        std::vector<std::string> names;
        while (auto f = tools::failure_for_agent(failures)) names.push_back((*f)["name"]);
        ASSERT_EQ(names.size(), c.given);
        for (std::size_t i = 0; i < names.size(); ++i) EXPECT_EQ(names[i], "r" + std::to_string(i + 1));
    }

    runner::RunResult r = row(1, false);
    r.iteration = 0;
    r.tests = {{"ok", true, false, std::nullopt},
               {"no reason", false, false, std::nullopt},
               {"skipped", false, true, std::nullopt},
               {"why", false, false, "expected 200"}};
    r.script_errors = {"boom"};
    r.unresolved = {"host"};
    std::vector<runner::RunResult> one{r};
    tools::RunFailures failures{one};
    const auto f = tools::failure_for_agent(failures);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->dump(), R"({"name":"r1","path":"p/r1.yaml","iteration":1,"status":null,"error":null,)"
                         R"("failedTests":[{"name":"no reason","error":null},{"name":"why","error":"expected 200"}],)"
                         R"("scriptErrors":["boom"],"unresolvedVariables":["host"]})");
    EXPECT_FALSE(tools::failure_for_agent(failures));
    tools::FailedTests tests{r.tests};
    std::vector<std::string> failed;
    while (auto t = tools::failed_tests_for_agent(tests)) failed.push_back((*t)["name"]);
    EXPECT_EQ(failed, (std::vector<std::string>{"no reason", "why"}));
}

// A finished run answers its status, id, summary and failures, whatever its scripts stored.
TEST(AgentRunValues, AFinishedRunHasItsFourKeysOnly) {
    runner::StoredRun run;
    runner::merge_set_variables(run.set_variables, {{results::ValueScope::globals, "a", "1", false}});
    const auto value = tools::run_result_for_agent("r", run).result;
    std::vector<std::string> keys;
    for (auto it = value.begin(); it != value.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"status", "runId", "summary", "failures"}));
}

}  // namespace run_values_tests
}  // namespace tavrel::api::agents
