// "vars.local": this machine's local values that concern the open workspace, by scope.
#include "api/tests/method_fixture.hpp"
#include "workspace/store/local_values.hpp"
#include "workspace/store/scoped_values.hpp"

namespace tavrel::api {
namespace {

using methods_testing::Fixture;

Json entry(const char* scope, Json env, const char* key, const char* value) {
    return Json{{"scope", scope}, {"environmentId", std::move(env)}, {"key", key}, {"value", value}};
}

struct LocalValuesFixture : Fixture {
    LocalValuesFixture() {
        ok("workspace.create", Json{{"path", (dir / "ws").string()}, {"name", "W"}});
        Json meta = ok("workspace.current")["meta"];
        meta["variables"] = Json::array({Json{{"key", " token "}, {"value", "s"}, {"secret", true}}});
        ok("workspace.saveMeta", Json{{"meta", meta}});
        dev = ok("env.create",
                 Json{{"environment",
                       {{"name", "Dev"},
                        {"variables", Json::array({Json{{"key", "pass"}, {"value", "p"}, {"secret", true}}})}}}})
                  .get<std::string>();
        prod = ok("env.create", Json{{"environment", {{"name", "Prod"}}}}).get<std::string>();
        key = api->workspace_snapshot()->scope_prefix();
    }
    void set(const std::string& scope, std::vector<workspace::LocalValueChange> changes) {
        ASSERT_TRUE(api->local_values().apply_script_changes(scope, changes));
    }
    std::string dev, prod, key;
};

// Without an open workspace it lists the globals, and never fails.
TEST(VarsLocal, WithoutAWorkspaceListsTheGlobals) {
    Fixture f;
    EXPECT_EQ(f.ok("vars.local"), Json::array());
    ASSERT_TRUE(
        f.api->local_values().apply_script_changes("globals", {{"b", std::string("2")}, {"a", std::string("1")}}));
    const Json expected = Json::array({entry("globals", nullptr, "a", "1"), entry("globals", nullptr, "b", "2")});
    EXPECT_EQ(f.ok("vars.local"), expected);
    // Parameters are not read: any value is accepted.
    EXPECT_EQ(f.ok("vars.local", Json(42)), expected);
}

TEST(VarsLocal, ListsTheWorkspaceEachEnvironmentAndTheGlobals) {
    LocalValuesFixture f;
    EXPECT_EQ(f.ok("vars.local"), Json::array());

    f.set(workspace::workspace_scope_key(f.key), {{"b", std::string("2")}, {"a", std::string("1")}});
    f.set(workspace::env_scope_key(f.key, f.dev), {{"host", std::string("dev.test")}});
    f.set(workspace::env_scope_key(f.key, f.prod), {{"host", std::string("prod.test")}});
    f.set("globals", {{"g", std::string("global")}});
    // Scopes of another workspace are not this workspace's concern.
    f.set(workspace::workspace_scope_key("other-000000000000"), {{"x", std::string("no")}});

    // In ascending order of the scope keys: "<key>/env/<id>" before "<key>/workspace".
    const auto [first, second] = f.dev < f.prod ? std::pair(f.dev, f.prod) : std::pair(f.prod, f.dev);
    const Json expected = Json::array({
        entry("environment", first, "host", first == f.dev ? "dev.test" : "prod.test"),
        entry("environment", second, "host", second == f.dev ? "dev.test" : "prod.test"),
        entry("workspace", nullptr, "a", "1"),
        entry("workspace", nullptr, "b", "2"),
        entry("globals", nullptr, "g", "global"),
    });
    const Json got = f.ok("vars.local");
    EXPECT_EQ(got, expected);
    // The keys of each entry, in order.
    ASSERT_EQ(got.size(), 5u);
    EXPECT_EQ(got[2].dump(), R"({"scope":"workspace","environmentId":null,"key":"a","value":"1"})");

    // The values of an environment since deleted are still this machine's, and listed.
    f.set(workspace::env_scope_key(f.key, "~gone"), {{"old", std::string("kept")}});
    // A scope key that names no environment at all is nobody's, and not listed.
    f.set(workspace::env_scope_key(f.key, ""), {{"stray", std::string("no")}});
    const Json again = f.ok("vars.local");
    ASSERT_EQ(again.size(), 6u);
    EXPECT_EQ(again[2], entry("environment", "~gone", "old", "kept")) << again.dump();
}

// The window's panel shows what this machine keeps, a secret variable's local value too.
TEST(VarsLocal, ValuesOfSecretVariablesAreTheStoredOnes) {
    LocalValuesFixture f;
    f.set(workspace::workspace_scope_key(f.key), {{"token", std::string("workspace-secret")}});
    f.set(workspace::env_scope_key(f.key, f.dev), {{"pass", std::string("dev-secret")}});
    // The same name is not secret in the other environment.
    f.set(workspace::env_scope_key(f.key, f.prod), {{"pass", std::string("plain")}});
    const Json expected = Json::array({
        entry("environment", f.dev, "pass", "dev-secret"),
        entry("environment", f.prod, "pass", "plain"),
        entry("workspace", nullptr, "token", "workspace-secret"),
    });
    EXPECT_EQ(f.ok("vars.local"), expected);
}

}  // namespace
}  // namespace tavrel::api
