// "vars.local": this machine's local values that concern the open workspace, by scope.
#include "api/tests/method_fixture.hpp"
#include "workspace/store/local_values.hpp"
#include "workspace/store/scoped_values.hpp"

namespace tavrel::api {
namespace {

using methods_testing::Fixture;

constexpr const char* kBullets = "\u2022\u2022\u2022\u2022\u2022\u2022";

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

TEST(VarsLocal, NeedsAnOpenWorkspace) {
    Fixture f;
    EXPECT_EQ(f.error("vars.local"), "noWorkspace: No workspace is open");
    // Parameters are not read: any value is accepted.
    EXPECT_EQ(f.error("vars.local", Json(42)), "noWorkspace: No workspace is open");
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

    const Json expected = Json::array({
        entry("workspace", nullptr, "a", "1"),
        entry("workspace", nullptr, "b", "2"),
        entry("environment", f.dev, "host", "dev.test"),
        entry("environment", f.prod, "host", "prod.test"),
        entry("globals", nullptr, "g", "global"),
    });
    const Json got = f.ok("vars.local");
    EXPECT_EQ(got, expected);
    // The keys of each entry, in order.
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got[0].dump(), R"({"scope":"workspace","environmentId":null,"key":"a","value":"1"})");
}

TEST(VarsLocal, ValuesOfSecretVariablesAreMasked) {
    LocalValuesFixture f;
    f.set(workspace::workspace_scope_key(f.key), {{"token", std::string("workspace-secret")}});
    f.set(workspace::env_scope_key(f.key, f.dev), {{"pass", std::string("dev-secret")}});
    // The same name is not secret in the other environment.
    f.set(workspace::env_scope_key(f.key, f.prod), {{"pass", std::string("plain")}});
    const Json expected = Json::array({
        entry("workspace", nullptr, "token", kBullets),
        entry("environment", f.dev, "pass", kBullets),
        entry("environment", f.prod, "pass", "plain"),
    });
    EXPECT_EQ(f.ok("vars.local"), expected);
}

}  // namespace
}  // namespace tavrel::api
