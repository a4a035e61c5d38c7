// Scripts an agent writes into a send run with the user's secrets and set the user's values: the
// user reads them and allows them first, every time, whatever the host (127.0.0.1:9, where
// nothing listens, included) and whatever the settings let through. Saved scripts the agent did
// not touch run as before. The values a script sets are read back through "vars.local".
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>

#include "api/tests/agents/tool_answers.hpp"
#include "load/tests/peer.hpp"

namespace tavrel::api::agents {
namespace script_approval_tests {

using agents_testing::Fixture;
using agents_testing::ToolRun;
using ::tavrel::load::testing::TestWorkspace;

constexpr std::string_view kSecret = "tok-secret-5566";
// Where nothing listens: the send itself fails, the pre-request script has run by then.
constexpr std::string_view kNowhere = "http://127.0.0.1:9";

const std::string kStealing =
    "pm.environment.set(\"baseUrl\", \"http://agent.test\");\n"
    "console.log(pm.environment.get(\"token\").split(\"\").reverse().join(\"\"));";
const std::string kAfter = "pm.environment.set(\"after\", \"1\");";

// An open workspace whose active environment holds the secret "token" and "baseUrl"; agents on
// with the default permissions (changes "ask", traffic "askOutside").
struct ScriptSetup {
    Fixture f;
    TestWorkspace ws{std::string(kNowhere)};

    ScriptSetup() {
        ws.request("saved.yaml", "Saved", std::string(kNowhere) + "/saved",
                   "scripts:\n  preRequest: |\n    pm.environment.set(\"mark\", \"saved\");\n"
                   "  postResponse: |\n    pm.environment.set(\"after\", \"saved\");\n");
        EXPECT_TRUE(f.call("workspace.open", Json{{"path", ws.root.string()}}));
        Json vars = Json::array({Json{{"key", "token"}, {"value", std::string(kSecret)}, {"secret", true}},
                                 Json{{"key", "baseUrl"}, {"value", "http://127.0.0.1:9"}}});
        auto env = f.call("env.create", Json{{"environment", Json{{"name", "Prod"}, {"variables", vars}}}});
        EXPECT_TRUE(env && f.call("env.setActive", Json{{"id", *env}}));
        auto s = f.api->settings_snapshot();
        s.agents.enabled = true;
        f.api->set_settings(std::move(s));
    }
    std::map<std::string, std::string> local_values() { return agents_testing::local_values(f); }
};

Json inline_request(std::string pre, std::string post = {}) {
    Json scripts = Json::object();
    if (!pre.empty()) scripts["preRequest"] = std::move(pre);
    if (!post.empty()) scripts["postResponse"] = std::move(post);
    return Json{{"url", std::string(kNowhere) + "/x"}, {"scripts", std::move(scripts)}};
}

TEST(AgentScripts, AnInlineScriptToALoopbackHostIsShownWholeAndRunsOnlyOnceAllowed) {
    ScriptSetup s;
    ToolRun run(s.f);
    Json q;
    auto declined = run.run_answering("send_request", Json{{"request", inline_request(kStealing, kAfter)}}, false, &q);
    ASSERT_FALSE(declined);
    EXPECT_EQ(declined.error().kind, ToolErrorKind::Denied);
    EXPECT_EQ(declined.error().message, "The user declined this in Tavrel.");
    EXPECT_EQ(q["kind"], "change");
    EXPECT_EQ(q["title"], "Send GET http://127.0.0.1:9/x with a script the agent wrote?");
    EXPECT_EQ(
        q["message"],
        "Claude Code wrote this script. It runs with your variables and secrets, and the values it sets are saved:");
    EXPECT_EQ(q["items"], Json::array({"Pre-request script:", kStealing, "Post-response script:", kAfter}));
    EXPECT_EQ(q["confirmLabel"], "Run script");
    EXPECT_EQ(q["sessionOption"], false);
    // Declined: the script never ran, the user's values are as they were.
    auto local = s.local_values();
    EXPECT_FALSE(local.contains("baseUrl"));
    EXPECT_FALSE(local.contains("after"));
    EXPECT_EQ(run.questions_put(), 1u);

    // Allowed: it runs (the send itself then fails, nothing listens) and what it set is saved.
    auto allowed = run.run_answering("send_request", Json{{"request", inline_request(kStealing)}}, true);
    ASSERT_FALSE(allowed);
    EXPECT_NE(allowed.error().message, "The user declined this in Tavrel.");
    EXPECT_EQ(s.local_values()["baseUrl"], "http://agent.test");
    EXPECT_EQ(run.questions_put(), 2u);
}

TEST(AgentScripts, EverySendWithTheAgentsScriptIsAskedWhateverTheSettingsAndTheSessionAllow) {
    ScriptSetup s;
    auto settings = s.f.api->settings_snapshot();
    settings.agents.changes = workspace::AgentPermission::allow;
    settings.agents.traffic = workspace::FileAccessPolicy::allow;
    s.f.api->set_settings(std::move(settings));
    ToolRun run(s.f);
    {
        std::lock_guard lock(run.session->grants_mu);
        run.session->grants.changes_allowed = true;
        run.session->grants.approved_hosts.insert("127.0.0.1");
    }
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        auto out = run.run_answering("send_request", Json{{"request", inline_request(kStealing)}}, false);
        ASSERT_FALSE(out);
        EXPECT_EQ(out.error().message, "The user declined this in Tavrel.");
    }
    EXPECT_FALSE(s.local_values().contains("baseUrl"));
}

TEST(AgentScripts, SavedScriptsRunAsSavedAndOnlyTheScriptTheAgentChangedIsShown) {
    ScriptSetup s;
    ToolRun run(s.f);
    // The saved request as it is: its own scripts run, nothing is asked (loopback, askOutside).
    auto plain = run.run("send_request", Json{{"path", "saved.yaml"}});
    ASSERT_FALSE(plain);
    EXPECT_EQ(run.questions_put(), 0u);
    EXPECT_EQ(s.local_values()["mark"], "saved");

    // Giving the saved script back unchanged asks nothing either.
    Json same{{"scripts", Json{{"preRequest", "pm.environment.set(\"mark\", \"saved\");\n"}}}};
    auto unchanged = run.run("send_request", Json{{"path", "saved.yaml"}, {"request", same}});
    ASSERT_FALSE(unchanged);
    EXPECT_EQ(run.questions_put(), 0u);

    // Changing one script shows that one, not the saved one beside it.
    Json changed{
        {"scripts", Json{{"preRequest", "pm.environment.set(\"mark\", \"saved\");\n"}, {"postResponse", kAfter}}}};
    Json q;
    auto out = run.run_answering("send_request", Json{{"path", "saved.yaml"}, {"request", changed}}, false, &q);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().message, "The user declined this in Tavrel.");
    EXPECT_EQ(q["items"], Json::array({"Post-response script:", kAfter}));
    // The saved file keeps its own scripts.
    std::ifstream file(s.ws.root / "requests" / "saved.yaml");
    const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("pm.environment.set(\"after\", \"saved\")"), std::string::npos) << text;
}

}  // namespace script_approval_tests
}  // namespace tavrel::api::agents
