// The variable layers of the open workspace as "vars.list" shows them and as a send resolves
// them (environment, then workspace file, then globals; secrets filled, local values over them),
// and "vars.clearLocal".
#include "api/send/resolve.hpp"
#include "api/tests/send/send_fixture.hpp"
#include "workspace/store/secrets.hpp"
#include "workspace/files/workspace_files.hpp"
#include "workspace/store/local_values.hpp"
#include "workspace/store/scoped_values.hpp"

namespace tavrel::api::testing {
namespace {

class VarLayers : public SendFixture {
protected:
    VarLayers() {
        auto current = call("workspace.current", nullptr);
        Json meta = (*current)["meta"];
        meta["variables"] = Json::array({
            Json{{"key", "name"}, {"value", "from-workspace"}},
            Json{{"key", "  spaced  "}, {"value", "file"}},
            Json{{"key", "tok"}, {"value", "stored-secret"}, {"secret", true}},
            Json{{"key", "path"}, {"value", "json"}},
        });
        EXPECT_TRUE(call("workspace.saveMeta", Json{{"meta", meta}}));
        ws_ = *api_->workspace_snapshot();
        workspace::Environment env{
            "Dev",
            {{"name", "from-env", true, false}, {"path", "nowhere", false, false}, {"host", "127.0.0.1", true, false}}};
        EXPECT_TRUE(workspace::Environment::save_yaml(ws_.root / "environments" / "dev.yaml", env));
        api_->change_state([&](workspace::LocalState& s) { s.active_env.entries.emplace_back(ws_.meta.id, "dev"); });
        const auto key = ws_.scope_prefix();
        EXPECT_TRUE(api_->local_values().apply_script_changes(workspace::workspace_scope_key(key),
                                                              {{"spaced", std::string("local")}}));
        EXPECT_TRUE(api_->local_values().apply_script_changes(
            "globals", {{"g", std::string("global")}, {"name", std::string("global-name")}}));
    }
    workspace::Workspace ws_;
};

TEST_F(VarLayers, ListsEachReachableNameOnceInPrecedenceOrder) {
    auto rows = call("vars.list", nullptr);
    ASSERT_TRUE(rows) << rows.error().message;
    const auto bullets = "\u2022\u2022\u2022\u2022\u2022\u2022";
    const Json expected = Json::array({
        Json{{"key", "name"}, {"value", "from-env"}, {"source", "environment"}, {"secret", false}, {"local", false}},
        Json{{"key", "host"}, {"value", "127.0.0.1"}, {"source", "environment"}, {"secret", false}, {"local", false}},
        Json{{"key", "  spaced  "}, {"value", "local"}, {"source", "workspace"}, {"secret", false}, {"local", true}},
        Json{{"key", "tok"}, {"value", bullets}, {"source", "workspace"}, {"secret", true}, {"local", false}},
        Json{{"key", "path"}, {"value", "json"}, {"source", "workspace"}, {"secret", false}, {"local", false}},
        Json{{"key", "g"}, {"value", "global"}, {"source", "globals"}, {"secret", false}, {"local", true}},
    });
    EXPECT_EQ(*rows, expected);
}

TEST_F(VarLayers, ASendResolvesThroughTheSameLayers) {
    // "path" is disabled in the environment, so the workspace's value applies; "tok" is the
    // stored secret; "host" exists only in the environment.
    const auto port = server_.url("").substr(std::string("http://127.0.0.1:").size());
    auto r = call("http.send", send_params(request("http://{{host}}:" + port + "/{{path}}?t={{tok}}&n={{name}}")));
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_NE(server_.last().head.find("GET /json?t=stored-secret&n=from-env "), std::string::npos)
        << server_.last().head;

    api_->change_state([](workspace::LocalState& s) { s.active_env.entries.clear(); });
    auto none = call("http.send", send_params(request("http://{{host}}:" + port + "/json")));
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().code, ErrorCode::undefined_variable);
}

// The layers one by one: secret values filled from the store, local values over them (a disabled
// variable with one turns enabled; a name only the local values have is added), globals in name order.
TEST_F(VarLayers, EachLayerFillsSecretsAndLaysLocalValuesOver) {
    const auto key = ws_.scope_prefix();
    const auto env_scope = workspace::env_scope_key(key, "dev");
    workspace::Environment env{"Dev",
                               {{"name", "from-env", true, false},
                                {"path", "nowhere", false, false},
                                {"key", "in-file", true, true},
                                {"host", "127.0.0.1", true, false}}};
    ASSERT_TRUE(workspace::Environment::save_yaml(ws_.root / "environments" / "dev.yaml", env));
    ASSERT_TRUE(api_->secrets().set_values(env_scope, {{"key", "stored"}}));
    ASSERT_TRUE(api_->local_values().apply_script_changes(
        env_scope, {{"path", std::string("local-path")}, {"added", std::string("new")}}));

    using V = workspace::Variable;
    EXPECT_EQ(send::environment_layer(*api_, ws_), (std::vector<V>{{"name", "from-env", true, false},
                                                                   {"path", "local-path", true, false},
                                                                   {"key", "stored", true, true},
                                                                   {"host", "127.0.0.1", true, false},
                                                                   {"added", "new", true, false}}));
    // A local value of a secret's name stands over the stored value; the flag stays.
    ASSERT_TRUE(api_->local_values().apply_script_changes(env_scope, {{"key", std::string("local-key")}}));
    EXPECT_EQ(send::environment_layer(*api_, ws_)[2], (V{"key", "local-key", true, true}));

    const auto meta = send::workspace_variables(*api_, ws_);
    ASSERT_EQ(meta.variables.size(), 4u);
    EXPECT_EQ(meta.variables[1], (V{"  spaced  ", "file", true, false}));
    EXPECT_EQ(meta.variables[2].value, "stored-secret");
    const auto layer = send::workspace_layer(*api_, ws_);
    ASSERT_EQ(layer.size(), 4u);
    EXPECT_EQ(layer[1].value, "local");
    EXPECT_EQ(layer[2].value, "stored-secret");
    EXPECT_EQ(send::globals_layer(*api_),
              (std::vector<V>{{"g", "global", true, false}, {"name", "global-name", true, false}}));

    // No environment chosen: its layer is empty and no error is raised; so is an unknown one.
    for (const char* active : {"", "gone"}) {
        SCOPED_TRACE(active);
        api_->change_state([&](workspace::LocalState& s) {
            s.active_env.entries.clear();
            if (*active) s.active_env.entries.emplace_back(ws_.meta.id, active);
        });
        EXPECT_TRUE(send::environment_layer(*api_, ws_).empty());
        EXPECT_EQ(send::resolve_context(*api_, ws_).layers.size(), 3u);
    }
}

// Rendering with the three layers: the environment over the workspace file over the globals.
TEST_F(VarLayers, TextsAndRequestsRenderThroughTheLayers) {
    EXPECT_EQ(send::render_text(*api_, "{{name}} {{path}} {{g}} {{tok}} {{Name}} {{nope}}"),
              "from-env json global stored-secret {{Name}} {{nope}}");

    struct Case {
        const char* url;
        const char* sent;     // what the loose rendering gives
        const char* refused;  // the strict rendering's message; nullptr: rendered as the loose one
    };
    const char* tail =
        " in the URL is not defined. Select an environment that defines it, or add it under "
        "Environments. Names are case-sensitive.";
    const Case cases[] = {
        {"http://{{host}}/{{path}}", "http://127.0.0.1/json", nullptr},
        {"http://{{host}}/{{nope}}", "http://127.0.0.1/{{nope}}", nullptr},
        {"http://{{NAME}}/x", "http://{{NAME}}/x", "{{NAME}}"},
        {"{{scheme}}://{{other}}/x", "{{scheme}}://{{other}}/x", "{{other}}, {{scheme}}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        workspace::Request req;
        req.url = c.url;
        auto loose = send::resolve_request(*api_, ws_, req, std::nullopt);
        ASSERT_TRUE(loose) << loose.error().message;
        EXPECT_EQ(loose->url, c.sent);
        auto strict = send::resolve_request_strict(*api_, ws_, req, std::nullopt);
        if (!c.refused) {
            ASSERT_TRUE(strict) << strict.error().message;
            EXPECT_EQ(strict->url, c.sent);
            continue;
        }
        ASSERT_FALSE(strict);
        EXPECT_EQ(strict.error().code, ErrorCode::undefined_variable);
        EXPECT_EQ(strict.error().message, std::string(c.refused) + tail);
    }

    ASSERT_TRUE(call("workspace.close", nullptr));
    EXPECT_EQ(send::render_text(*api_, "{{name}} {{$guid}}"), "{{name}} {{$guid}}");
}

TEST_F(VarLayers, ClearLocalChoosesItsScopeOrRefuses) {
    struct Case {
        Json params;
        const char* code;  // nullptr: succeeds
        const char* message;
    };
    const Case cases[] = {
        {Json{{"scope", "environment"}}, "invalidInput", "environmentId is required"},
        {Json{{"scope", "Globals"}}, "invalidInput", "Unknown scope 'Globals'"},
        {Json{{"scope", "globals"}, {"key", "g"}}, nullptr, ""},
        {Json{{"scope", "workspace"}}, nullptr, ""},
        {Json{{"scope", "environment"}, {"environmentId", "dev"}, {"key", "absent"}}, nullptr, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.params.dump());
        auto r = call("vars.clearLocal", c.params);
        if (!c.code) {
            EXPECT_TRUE(r) << r.error().message;
            continue;
        }
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().code_name(), c.code);
        EXPECT_EQ(r.error().message, c.message);
    }
    EXPECT_EQ(workspace::scoped_values_get(api_->local_values(), "globals").size(), 1u);
    EXPECT_TRUE(
        workspace::scoped_values_get(api_->local_values(), workspace::workspace_scope_key(ws_.scope_prefix())).empty());

    ASSERT_TRUE(call("workspace.close", nullptr));
    auto r = call("vars.clearLocal", Json{{"scope", "environment"}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "environmentId is required");  // checked before the workspace
    r = call("vars.clearLocal", Json{{"scope", "workspace"}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, ErrorCode::no_workspace);
    EXPECT_TRUE(call("vars.clearLocal", Json{{"scope", "globals"}}));
}

}  // namespace
}  // namespace tavrel::api::testing
