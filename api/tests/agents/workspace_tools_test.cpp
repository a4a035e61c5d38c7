// The workspace reading tools against a real workspace in a temporary folder: what each answers,
// key for key, and the refusals of bad arguments and of no open workspace.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "api/agents/call.hpp"
#include "api/agents/tools/registry.hpp"
#include "api/session/agents.hpp"
#include "api/tests/agents/agent_fixture.hpp"
#include "workspace/store/load_tests_store.hpp"
#include "workspace/store/local_values.hpp"
#include "workspace/store/request_ops.hpp"
#include "workspace/store/scoped_values.hpp"

namespace tavrel::api::agents {
namespace workspace_tools_tests {

using agents_testing::Fixture;

constexpr std::string_view kNoWorkspace =
    "No workspace is open in Tavrel. Ask the user which folder to use (a .tavrel folder in the repository is a "
    "good default) and call open_workspace.";

ToolOutcome run_tool(Fixture& f, const std::string& name, Json args = Json::object()) {
    ToolCall call;
    call.arguments = std::move(args);
    call.session = f.api->register_agent("claude");
    return f.run(tools::dispatch_tool(f.api, name, std::move(call)));
}

workspace::Workspace open_shop(Fixture& f) {
    EXPECT_TRUE(f.call("workspace.create", Json{{"path", (f.dir / "ws").string()}, {"name", "Shop"}}));
    return *f.api->workspace_snapshot();
}

std::string make_request(const workspace::Workspace& ws, const std::string& parent, const std::string& name) {
    workspace::Request r;
    r.name = name;
    r.url = "https://shop.test/" + name;
    auto path = ws.create_request(parent, r);
    EXPECT_TRUE(path) << path.error().message;
    return path.value_or("");
}

std::string make_env(Fixture& f, const std::string& name, Json vars) {
    auto env = f.call("env.create", Json{{"environment", Json{{"name", name}, {"variables", std::move(vars)}}}});
    EXPECT_TRUE(env) << env.error().message;
    return env ? env->get<std::string>() : std::string();
}

void set_local(Fixture& f, const std::string& scope, const std::string& key, const std::string& value) {
    ASSERT_TRUE(f.api->local_values().apply_script_changes(scope, {{key, value}}));
}

TEST(WorkspaceTools, GetWorkspaceWithNothingOpenListsTheRecentOnes) {
    Fixture f;
    auto none = run_tool(f, "get_workspace");
    ASSERT_TRUE(none) << none.error().message;
    EXPECT_EQ(none->summary, "No workspace open");
    EXPECT_EQ(none->result, (Json{{"open", false}, {"recent", Json::array()}, {"hint", kNoWorkspace}}));
    EXPECT_FALSE(none->target);

    open_shop(f);
    ASSERT_TRUE(f.call("workspace.close"));
    auto closed = run_tool(f, "get_workspace", nullptr);
    ASSERT_TRUE(closed);
    EXPECT_EQ(closed->result["recent"], Json::array({Json{{"name", "Shop"}, {"path", (f.dir / "ws").string()}}}));
}

TEST(WorkspaceTools, GetWorkspaceCountsAndNames) {
    Fixture f;
    auto ws = open_shop(f);
    auto users = ws.create_folder("", "users");
    ASSERT_TRUE(users);
    auto admin = ws.create_folder(*users, "admin");
    ASSERT_TRUE(admin);
    make_request(ws, *admin, "Get admin");

    // One request, no environments: the singular, an empty list and no active one.
    auto one = run_tool(f, "get_workspace", Json::object());
    ASSERT_TRUE(one) << one.error().message;
    EXPECT_EQ(one->summary, "Shop: 1 request");
    EXPECT_EQ(one->result.dump(),
              Json({{"open", true},
                    {"name", "Shop"},
                    {"path", (f.dir / "ws").string()},
                    {"requests", 1},
                    {"folders", 2},
                    {"environments", Json::array()},
                    {"activeEnvironment", nullptr},
                    {"collectionVariables", Json::array()},
                    {"loadTests", 0},
                    {"scenarios", 0},
                    {"servers", 0},
                    {"files",
                     "Requests are YAML files under requests/ in the workspace folder (environments/, loadtests/, "
                     "scenarios/, servers/ beside it)."}})
                  .dump());

    make_request(ws, "", "Top");
    make_env(f, "Staging", Json::array());
    const auto prod = make_env(f, "Prod", Json::array());
    Json meta = f.call("workspace.current").value()["meta"];
    meta["variables"] =
        Json::array({Json{{"key", "base"}, {"value", "x"}}, Json{{"key", "off"}, {"value", "y"}, {"enabled", false}}});
    ASSERT_TRUE(f.call("workspace.saveMeta", Json{{"meta", meta}}));
    workspace::LoadTest lt;
    lt.name = "Peak";
    ASSERT_TRUE(ws.create_load_test(lt));

    // An active id naming no environment gives null; then the one named.
    f.api->change_state([&](workspace::LocalState& s) { s.active_env.entries.emplace_back(ws.meta.id, "gone"); });
    auto two = run_tool(f, "get_workspace");
    ASSERT_TRUE(two);
    EXPECT_EQ(two->summary, "Shop: 2 requests");
    EXPECT_EQ(two->result["activeEnvironment"], nullptr);
    EXPECT_EQ(two->result["environments"], Json::array({"Prod", "Staging"}));
    EXPECT_EQ(two->result["collectionVariables"], Json::array({"base", "off"}));
    EXPECT_EQ(two->result["loadTests"], 1);
    ASSERT_TRUE(f.call("env.setActive", Json{{"id", prod}}));
    EXPECT_EQ(run_tool(f, "get_workspace")->result["activeEnvironment"], "Prod");

    // A load-test folder that cannot be listed counts none; the call still succeeds.
    std::filesystem::remove_all(ws.root / "loadtests");
    std::ofstream(ws.root / "loadtests") << "not a folder";
    auto unreadable = run_tool(f, "get_workspace");
    ASSERT_TRUE(unreadable) << unreadable.error().message;
    EXPECT_EQ(unreadable->result["loadTests"], 0);
}

TEST(WorkspaceTools, ReadRequestArgumentsAndEntries) {
    Fixture f;
    // Arguments are read before the workspace is looked at; then the workspace before the rules.
    auto bad_first = run_tool(f, "read_request", Json{{"path", 3}});
    ASSERT_FALSE(bad_first);
    EXPECT_TRUE(bad_first.error().message.starts_with("Invalid arguments: ")) << bad_first.error().message;
    auto closed = run_tool(f, "read_request", Json::object());
    ASSERT_FALSE(closed);
    EXPECT_EQ(closed.error().kind, ToolErrorKind::Invalid);
    EXPECT_EQ(closed.error().message, kNoWorkspace);

    auto ws = open_shop(f);
    auto users = ws.create_folder("", "users");
    ASSERT_TRUE(users);
    const auto get = make_request(ws, *users, "Get");
    const auto stored = f.call("request.read", Json{{"path", get}});
    ASSERT_TRUE(stored) << stored.error().message;

    const std::vector<std::string> fifty(50, get), fifty_one(51, get);
    struct Case {
        std::string name;
        Json args;
        std::string error;  // empty: success
        std::string summary;
    };
    const std::string give = "Give path, or paths for several requests";
    const std::string count = "paths: give 1 to 50 request paths";
    const Case cases[] = {
        {"one path", Json{{"path", get}}, "", get},
        {"no arguments", Json::object(), give, ""},
        {"null path", Json{{"path", nullptr}}, give, ""},
        {"null arguments", nullptr, give, ""},
        {"both", Json{{"path", get}, {"paths", Json::array({get})}}, give, ""},
        {"no paths", Json{{"paths", Json::array()}}, count, ""},
        {"51 paths", Json{{"paths", fifty_one}}, count, ""},
        {"50 paths", Json{{"paths", fifty}}, "", "50 requests"},
        {"one of paths", Json{{"paths", Json::array({get})}}, "", "1 request"},
        {"missing", Json{{"path", "users/nope.yaml"}},
         "Request 'users/nope.yaml' not found (it may have been moved or deleted)", ""},
        {"wrong type", Json{{"paths", "users"}}, "Invalid arguments: ", ""},
        {"text arguments", Json("users"), "Invalid arguments: ", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto out = run_tool(f, "read_request", c.args);
        if (c.error.empty()) {
            ASSERT_TRUE(out) << out.error().message;
            EXPECT_EQ(out->summary, c.summary);
            continue;
        }
        ASSERT_FALSE(out);
        EXPECT_EQ(out.error().kind, ToolErrorKind::Invalid);
        if (c.error.ends_with(": ")) EXPECT_TRUE(out.error().message.starts_with(c.error)) << out.error().message;
        else EXPECT_EQ(out.error().message, c.error);
    }

    auto one = run_tool(f, "read_request", Json{{"path", get}});
    ASSERT_TRUE(one);
    EXPECT_EQ(one->result, (Json{{"path", get}, {"request", *stored}}));

    // A missing entry of several does not fail the call: it carries "error" instead.
    auto some = run_tool(f, "read_request", Json{{"paths", Json::array({"gone.yaml", get})}});
    ASSERT_TRUE(some) << some.error().message;
    EXPECT_EQ(some->summary, "2 requests");
    EXPECT_EQ(some->result,
              (Json{{"requests", Json::array({Json{{"path", "gone.yaml"},
                                                   {"error",
                                                    "Request 'gone.yaml' not found (it may have been moved "
                                                    "or deleted)"}},
                                              Json{{"path", get}, {"request", *stored}}})}}));
}

// Through the whole tool call: a saved bearer token never reaches the agent.
TEST(WorkspaceTools, ReadRequestThroughTheCallHidesSavedCredentials) {
    Fixture f;
    auto ws = open_shop(f);
    workspace::Request r;
    r.name = "Me";
    r.url = "https://shop.test/me";
    r.auth = workspace::BearerAuth{"tok-5f1e9a7c3d", "Bearer"};
    auto path = ws.create_request("", r);
    ASSERT_TRUE(path);
    auto s = f.api->settings_snapshot();
    s.agents.enabled = true;
    f.api->set_settings(std::move(s));

    auto session = f.api->register_agent("claude");
    auto task = call_tool(f.api, session, "read_request", Json{{"path", *path}}, nullptr, {});
    auto result = f.run(std::move(task));
    ASSERT_TRUE(result);
    EXPECT_FALSE(result->is_error) << result->text;
    EXPECT_EQ(result->text.find("tok-5f1e9a7c3d"), std::string::npos) << result->text;
    ASSERT_TRUE(result->structured);
    EXPECT_EQ((*result->structured)["request"]["auth"]["token"], "\u2022\u2022\u2022\u2022\u2022\u2022");
}

TEST(WorkspaceTools, ListEnvironmentsMasksSecretsAndShowsScriptValues) {
    Fixture f;
    auto closed = run_tool(f, "list_environments");
    ASSERT_FALSE(closed);
    EXPECT_EQ(closed.error().message, kNoWorkspace);

    auto ws = open_shop(f);
    auto empty = run_tool(f, "list_environments");
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->summary, "0 environments");
    EXPECT_EQ(empty->result.dump(), R"({"active":null,"environments":[],"collectionVariables":[]})");

    const auto prod = make_env(f, "Prod",
                               Json::array({Json{{"key", "token"}, {"value", "prod-secret-1"}, {"secret", true}},
                                            Json{{"key", "host"}, {"value", "prod.test"}},
                                            Json{{"key", "old"}, {"value", "o"}, {"enabled", false}}}));
    make_env(f, "Dev", Json::array({Json{{"key", "host"}, {"value", "dev.test"}}}));
    ASSERT_TRUE(f.call("env.setActive", Json{{"id", prod}}));
    Json meta = f.call("workspace.current").value()["meta"];
    meta["variables"] = Json::array({Json{{"key", "base"}, {"value", "/v1"}}});
    ASSERT_TRUE(f.call("workspace.saveMeta", Json{{"meta", meta}}));
    const auto prefix = f.api->workspace_snapshot()->scope_prefix();
    set_local(f, workspace::env_scope_key(prefix, prod), "token", "script-secret");
    set_local(f, workspace::env_scope_key(prefix, prod), "session", "abc");
    set_local(f, workspace::workspace_scope_key(prefix), "base", "/v2");

    auto out = run_tool(f, "list_environments");
    ASSERT_TRUE(out) << out.error().message;
    EXPECT_EQ(out->summary, "2 environments");
    const Json expected = {
        {"active", "Prod"},
        {"environments",
         Json::array(
             {Json{{"name", "Dev"},
                   {"active", false},
                   {"variables", Json::array({Json{{"key", "host"}, {"value", "dev.test"}}})}},
              Json{{"name", "Prod"},
                   {"active", true},
                   {"variables", Json::array({Json{{"key", "token"},
                                                   {"value", "\u2022\u2022\u2022\u2022\u2022\u2022"},
                                                   {"secret", true},
                                                   {"setByScript", true}},
                                              Json{{"key", "host"}, {"value", "prod.test"}},
                                              Json{{"key", "old"}, {"value", "o"}, {"enabled", false}},
                                              Json{{"key", "session"}, {"value", "abc"}, {"setByScript", true}}})}}})},
        {"collectionVariables", Json::array({Json{{"key", "base"}, {"value", "/v2"}, {"setByScript", true}}})}};
    EXPECT_EQ(out->result.dump(), expected.dump());
}

// A script's value goes over the variable of exactly its key; one whose key differs only in the
// spaces around it is listed on its own, masked when that secret is what it resolves to.
TEST(WorkspaceTools, ListEnvironmentsMatchesScriptValuesByTheirExactKey) {
    Fixture f;
    auto ws = open_shop(f);
    const auto prod = make_env(f, "Prod",
                               Json::array({Json{{"key", " pad "}, {"value", "p"}},
                                            Json{{"key", " key "}, {"value", "stored-secret-1"}, {"secret", true}},
                                            Json{{"key", "old"}, {"value", "o"}, {"enabled", false}}}));
    const auto prefix = f.api->workspace_snapshot()->scope_prefix();
    set_local(f, workspace::env_scope_key(prefix, prod), "pad", "script-pad");
    set_local(f, workspace::env_scope_key(prefix, prod), "key", "script-secret-2");
    set_local(f, workspace::env_scope_key(prefix, prod), "old", "new");
    set_local(f, workspace::env_scope_key(prefix, "other"), "pad", "elsewhere");

    auto out = run_tool(f, "list_environments");
    ASSERT_TRUE(out) << out.error().message;
    const std::string mask = "\u2022\u2022\u2022\u2022\u2022\u2022";
    const Json expected =
        Json::array({Json{{"key", " pad "}, {"value", "p"}}, Json{{"key", " key "}, {"value", mask}, {"secret", true}},
                     Json{{"key", "old"}, {"value", "new"}, {"enabled", false}, {"setByScript", true}},
                     Json{{"key", "key"}, {"value", mask}, {"setByScript", true}},
                     Json{{"key", "pad"}, {"value", "script-pad"}, {"setByScript", true}}});
    EXPECT_EQ(out->result["environments"][0]["variables"].dump(), expected.dump());
    EXPECT_EQ(out->result.dump().find("script-secret-2"), std::string::npos);
}

TEST(WorkspaceTools, GetVariablesInPrecedenceOrder) {
    Fixture f;
    auto closed = run_tool(f, "get_variables");
    ASSERT_FALSE(closed);
    EXPECT_EQ(closed.error().message, kNoWorkspace);

    auto ws = open_shop(f);
    Json meta = f.call("workspace.current").value()["meta"];
    meta["variables"] = Json::array({Json{{"key", "host"}, {"value", "ws.test"}},
                                     Json{{"key", "  "}, {"value", "blank"}}, Json{{"key", "path"}, {"value", "/v1"}},
                                     Json{{"key", "off"}, {"value", "x"}, {"enabled", false}}});
    ASSERT_TRUE(f.call("workspace.saveMeta", Json{{"meta", meta}}));
    set_local(f, "globals", "path", "/global");
    set_local(f, "globals", "trace", "on");

    // Without an active environment: the workspace, then the globals.
    auto bare = run_tool(f, "get_variables");
    ASSERT_TRUE(bare) << bare.error().message;
    EXPECT_EQ(bare->summary, "3 variables");
    EXPECT_EQ(
        bare->result.dump(),
        Json({{"activeEnvironment", nullptr},
              {"variables",
               Json::array({Json{{"key", "host"}, {"value", "ws.test"}, {"source", "workspace"}},
                            Json{{"key", "path"}, {"value", "/v1"}, {"source", "workspace"}},
                            Json{{"key", "trace"}, {"value", "on"}, {"source", "globals"}, {"setByScript", true}}})}})
            .dump());

    const auto prod = make_env(f, "Prod",
                               Json::array({Json{{"key", "host"}, {"value", "prod.test"}},
                                            Json{{"key", "key"}, {"value", "k-123456"}, {"secret", true}}}));
    ASSERT_TRUE(f.call("env.setActive", Json{{"id", prod}}));
    auto active = run_tool(f, "get_variables");
    ASSERT_TRUE(active);
    EXPECT_EQ(active->summary, "4 variables");
    EXPECT_EQ(
        active->result.dump(),
        Json({{"activeEnvironment", "Prod"},
              {"variables",
               Json::array({Json{{"key", "host"}, {"value", "prod.test"}, {"source", "environment"}},
                            Json{{"key", "key"},
                                 {"value", "\u2022\u2022\u2022\u2022\u2022\u2022"},
                                 {"source", "environment"},
                                 {"secret", true}},
                            Json{{"key", "path"}, {"value", "/v1"}, {"source", "workspace"}},
                            Json{{"key", "trace"}, {"value", "on"}, {"source", "globals"}, {"setByScript", true}}})}})
            .dump());
}

}  // namespace workspace_tools_tests
}  // namespace tavrel::api::agents
