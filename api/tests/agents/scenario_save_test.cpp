// save_scenario as an agent calls it: unknown fields refused by path, references checked and
// pointed at ids, the user's approval asked (always, when the scenario holds code), and the
// scenario saved through the front end's own methods.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fstream>

#include "api/agents/tools/bodies.hpp"
#include "api/agents/tools/registry.hpp"
#include "api/session/agents.hpp"
#include "api/tests/agents/agent_fixture.hpp"
#include "workspace/store/scenarios_store.hpp"

namespace tavrel::api::agents {
namespace scenario_save_tests {

using agents_testing::Fixture;

TEST(UnknownScenarioFields, ReportsEveryKeyTheRecordDoesNotHaveByPath) {
    const auto scenario = Json::parse(R"({
      "name": "x", "colour": 1,
      "variables": [{"key": "a", "value": "1", "secret": true}],
      "steps": [
        {"type": "request", "request": "a.yaml", "url": "u", "outputs": [{"variable": "v", "path": "$", "from2": 1}],
         "retry": {"times": 1, "every": 2}},
        {"type": "if", "when": {"rules": [{"value": "1", "op": "equals", "to": "1", "x": 0}]},
         "elseIf": [{"when": {"all": []}, "steps": [{"type": "wait", "ms": 1, "s": 2}]}],
         "else": [{"type": "stop", "why": 1}]},
        {"type": "nope", "anything": 1},
        {"type": "set", "values": [{"key": "k", "value": "v", "note": ""}], "steps": [{"type": "script", "code": "", "lang": 1}]}
      ],
      "always": [{"type": "wait", "ms": 1}, {"type": "repeat", "times": 2, "until": {"any": true, "nope": 1}}]
    })");
    EXPECT_EQ(tools::unknown_scenario_fields(scenario),
              (std::vector<std::string>{"scenario.colour", "scenario.variables[0].secret", "scenario.steps[0].url",
                                        "scenario.steps[0].outputs[0].from2", "scenario.steps[0].retry.every",
                                        "scenario.steps[1].when.rules[0].x", "scenario.steps[1].elseIf[0].when.all",
                                        "scenario.steps[1].elseIf[0].steps[0].s", "scenario.steps[1].else[0].why",
                                        "scenario.steps[3].steps", "scenario.steps[3].values[0].note",
                                        "scenario.steps[3].steps[0].lang", "scenario.always[1].until.nope"}));
    EXPECT_TRUE(tools::unknown_scenario_fields(Json("text")).empty());
}

struct ScenarioSave : ::testing::Test {
    void SetUp() override {
        ASSERT_TRUE(f.call("workspace.create", Json{{"path", (f.dir / "ws").string()}, {"name", "Shop"}}));
        session = f.api->register_agent("claude-code");
        std::filesystem::create_directories(f.dir / "ws" / "requests");
        std::ofstream(f.dir / "ws" / "requests" / "cart.yaml")
            << "name: Cart\nmethod: GET\nurl: http://127.0.0.1:9/cart\n";
    }
    std::future<ToolOutcome> start(Json args) {
        ToolCall call;
        call.arguments = std::move(args);
        call.session = session;
        return f.spawn(tools::dispatch_tool(f.api, "save_scenario", std::move(call)));
    }
    ToolOutcome now(Json args) { return start(std::move(args)).get(); }
    // Waits for the next question, checks it and answers it.
    Json answer(bool allow, std::size_t seen = 0) {
        auto confirm = f.sink->wait_for([](const Json& e) { return e["type"] == "confirm"; }, seen);
        EXPECT_TRUE(confirm);
        if (!confirm) return nullptr;
        const auto q = (*confirm)["request"];
        EXPECT_TRUE(f.call("agent.answer", Json{{"id", q["id"]}, {"allow", allow}}));
        return q;
    }
    void allow_changes() {
        auto s = f.api->settings_snapshot();
        s.agents.changes = workspace::AgentPermission::allow;
        f.api->set_settings(s);
    }
    workspace::Workspace ws() { return *f.api->workspace_snapshot(); }

    Fixture f;
    session::SessionPtr session;
};

TEST_F(ScenarioSave, CreatesInTheFolderAfterTheUserAgrees) {
    auto saving = start(Json{{"name", " Checkout "},
                             {"folder", "/Shop/Checkout flows/"},
                             {"scenario", Json::parse(R"({"steps": [{"type": "request", "request": "cart.yaml"},
                                                                    {"type": "request", "request": "cart.yaml"}]})")}});
    auto q = answer(true);
    EXPECT_EQ(q["title"], "Create scenario \u201c Checkout \u201d in Shop/Checkout flows?");
    EXPECT_EQ(q["message"], "Claude Code wants to change your collection:");
    EXPECT_EQ(q["items"], Json::array({"2 steps", "1 request"}));
    auto out = saving.get();
    ASSERT_TRUE(out) << out.error().message;
    EXPECT_EQ(out->summary, "Saved  Checkout ");
    const auto id = out->result["id"].get<std::string>();
    EXPECT_EQ(out->result["name"], " Checkout ");
    auto saved = workspace::scenarios::read(ws(), id);
    ASSERT_TRUE(saved) << id;
    EXPECT_EQ(saved->name, "Checkout");
    EXPECT_EQ(saved->steps.size(), 2u);
    EXPECT_NE(id.find('/'), std::string::npos) << id;
    auto show = f.sink->wait_for([](const Json& e) { return e["type"] == "show"; });
    ASSERT_TRUE(show);
    EXPECT_EQ((*show)["target"]["id"], id);
    EXPECT_EQ((*show)["explicit"], false);

    // The same name in that folder again replaces it, asked as an update.
    auto again = start(
        Json{{"name", "checkout"}, {"folder", "shop / checkout flows"}, {"scenario", Json::parse(R"({"steps": []})")}});
    auto q2 = answer(true, 1);
    EXPECT_EQ(q2["title"], "Update scenario \u201ccheckout\u201d?");
    auto replaced = again.get();
    ASSERT_TRUE(replaced) << replaced.error().message;
    EXPECT_EQ(replaced->result["id"], id);
    EXPECT_TRUE(workspace::scenarios::read(ws(), id)->steps.empty());

    // A refusal writes nothing.
    auto refused = start(Json{{"name", "Other"}, {"scenario", Json::parse(R"({"steps": []})")}});
    answer(false, 2);
    EXPECT_FALSE(refused.get());
    EXPECT_EQ(workspace::scenarios::list(ws())->size(), 1u);
}

TEST_F(ScenarioSave, RefusesWhatItCannotSaveBeforeAsking) {
    allow_changes();
    struct Case {
        Json args;
        std::string error;
    };
    const Case cases[] = {
        {Json{{"scenario", Json::object()}}, "Invalid arguments: missing field `name`"},
        {Json{{"name", "A"}}, "Invalid arguments: missing field `scenario`"},
        {Json{{"name", "A"}, {"scenario", Json::parse(R"({"steps": [], "colour": 1})")}},
         "scenario: unknown field `scenario.colour`. Nothing was saved; the tool's input schema lists every field of "
         "each "
         "step type."},
        {Json{{"name", "A"}, {"scenario", Json::parse(R"({"steps": [{"type": "wait", "ms": 1, "a": 1, "b": 2}]})")}},
         "scenario: unknown fields `scenario.steps[0].a`, `scenario.steps[0].b`. Nothing was saved; the tool's input "
         "schema lists every field of each step type."},
        {Json{{"name", "A"}, {"scenario", "text"}}, "scenario: "},
        {Json{{"name", "A"}, {"scenario", Json::parse(R"({"steps": [{"type": "request", "request": "gone.yaml"},
                                                                  {"type": "request", "request": "x/y.yaml"}]})")}},
         "Not in the collection: gone.yaml, x/y.yaml. Steps send saved requests (paths as list_requests shows them): "
         "save "
         "them first with save_requests."},
        {Json{{"name", "A"}, {"scenario", Json::parse(R"({"steps": [{"type": "scenario", "scenario": "A"}]})")}},
         "Scenario 'A' not found (list_scenarios): save it first"},
        {Json{{"name", "A"}, {"scenario", Json::parse(R"({"steps": [], "dataFile": "../../etc/passwd"})")}},
         "scenario: dataFile '../../etc/passwd' must be a path inside the workspace folder"},
        {Json{{"name", "A"}, {"scenario", Json::parse(R"({"steps": [], "dataFile": "/etc/passwd"})")}},
         "scenario: dataFile '/etc/passwd' must be a path inside the workspace folder"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.dump());
        auto out = now(c.args);
        ASSERT_FALSE(out);
        EXPECT_EQ(out.error().kind, ToolErrorKind::Invalid);
        if (c.error.ends_with(": ")) EXPECT_TRUE(out.error().message.starts_with(c.error)) << out.error().message;
        else EXPECT_EQ(out.error().message, c.error);
    }
    EXPECT_TRUE(workspace::scenarios::list(ws())->empty());
    EXPECT_TRUE(f.sink->of_type("confirm").empty());
}

TEST_F(ScenarioSave, ScenarioStepsPointAtIdsAndCodeIsAlwaysShown) {
    allow_changes();
    auto helper = now(Json{{"name", "Login"}, {"folder", "Lib"}, {"scenario", Json::parse(R"({"steps": []})")}});
    ASSERT_TRUE(helper) << helper.error().message;
    const auto helper_id = helper->result["id"].get<std::string>();
    auto caller = now(Json{{"name", "Caller"},
                           {"scenario", Json::parse(R"({"steps": [{"type": "scenario", "scenario": "login"}]})")}});
    ASSERT_TRUE(caller) << caller.error().message;
    auto saved = workspace::scenarios::read(ws(), caller->result["id"].get<std::string>());
    ASSERT_TRUE(saved);
    EXPECT_EQ(rec::to_value(saved->steps[0])["scenario"], helper_id);
    EXPECT_TRUE(f.sink->of_type("confirm").empty());

    // Changes are allowed, but a scenario that runs code is shown to the user with its code.
    auto coding = start(Json{{"name", "Code"}, {"scenario", Json::parse(R"J({"steps": [
        {"type": "script", "code": "pm.variables.set('a', 1)"},
        {"type": "set", "values": [{"key": "b", "value": "= 1 + 2"}]}]})J")}});
    auto q = answer(true);
    EXPECT_EQ(q["items"], Json::array({"2 steps", "0 requests", "pm.variables.set('a', 1)", "= 1 + 2"}));
    EXPECT_EQ(q["sessionOption"], false);
    ASSERT_TRUE(coding.get());
}

ToolOutcome move(ScenarioSave& t, Json args) {
    ToolCall call;
    call.arguments = std::move(args);
    call.session = t.session;
    return t.f.run(tools::dispatch_tool(t.f.api, "move_scenario", std::move(call)));
}

TEST_F(ScenarioSave, MoveScenarioRenamesThenMovesAndCallersFollow) {
    allow_changes();
    auto helper = now(Json{{"name", "Login"}, {"folder", "Shop"}, {"scenario", Json::parse(R"({"steps": []})")}});
    ASSERT_TRUE(helper) << helper.error().message;
    auto caller = now(Json{{"name", "Caller"},
                           {"scenario", Json::parse(R"({"steps": [{"type": "scenario", "scenario": "Login"}]})")}});
    ASSERT_TRUE(caller) << caller.error().message;
    const auto caller_id = caller->result["id"].get<std::string>();

    auto moved = move(*this, Json{{"scenario", "login"}, {"toFolder", " Auth / Flows "}, {"newName", " Sign in "}});
    ASSERT_TRUE(moved) << moved.error().message;
    const auto id = moved->result["id"].get<std::string>();
    EXPECT_EQ(moved->summary, id);
    EXPECT_TRUE(id.starts_with("auth/flows/") || id.starts_with("Auth/Flows/")) << id;
    ASSERT_TRUE(moved->target);
    EXPECT_EQ(*moved->target, session::OpenTarget{session::TargetScenario{id}});
    auto read = workspace::scenarios::read(ws(), id);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->name, "Sign in");
    // The step that ran it follows it.
    EXPECT_EQ(rec::to_value(workspace::scenarios::read(ws(), caller_id)->steps[0])["scenario"], id);

    // A folder to the top level, asked about when changes are not allowed for the session.
    auto s = f.api->settings_snapshot();
    s.agents.changes = workspace::AgentPermission::ask;
    f.api->set_settings(s);
    ToolCall call;
    call.arguments = Json{{"folder", "auth/flows"}, {"toFolder", " "}};
    call.session = session;
    auto asking = f.spawn(tools::dispatch_tool(f.api, "move_scenario", std::move(call)));
    auto q = answer(true);
    ASSERT_EQ(q["items"].size(), 1u);
    EXPECT_TRUE(q["items"][0].get<std::string>().ends_with(" \u2192 top level")) << q.dump();
    EXPECT_EQ(q["title"], "Move or rename?");
    auto folder_moved = asking.get();
    ASSERT_TRUE(folder_moved) << folder_moved.error().message;
    EXPECT_FALSE(folder_moved->target);
    EXPECT_EQ(folder_moved->result["id"].get<std::string>().find('/'), std::string::npos);

    struct Case {
        Json args;
        std::string error;
    };
    const Case cases[] = {
        {nullptr, "Give toFolder and/or newName"},
        {Json{{"scenario", "Caller"}, {"folder", "x"}, {"toFolder", ""}}, "Give either scenario or folder"},
        {Json{{"toFolder", ""}}, "Give either scenario or folder"},
        {Json{{"scenario", "Nope"}, {"newName", "x"}}, "Scenario 'Nope' not found (list_scenarios)"},
        {Json{{"folder", "Nope"}, {"newName", "x"}}, "Folder 'Nope' not found (list_scenarios `folders`)"},
        {Json{{"folder", " / "}, {"newName", "x"}}, "Folder ' / ' not found (list_scenarios `folders`)"},
        {Json{{"scenario", 5}, {"toFolder", ""}}, "Invalid arguments: "},
        // By position all four stand: scenario, folder, toFolder, newName.
        {Json::array({"Nope", nullptr, ""}), "Invalid arguments: invalid length 3, expected struct A with 4 elements"},
        {Json::array({"Nope", nullptr, "", nullptr}), "Scenario 'Nope' not found (list_scenarios)"},
        {Json::array({"Nope", nullptr, "", nullptr, nullptr}),
         "Invalid arguments: invalid length 5, expected fewer elements in array"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.dump());
        auto out = move(*this, c.args);
        ASSERT_FALSE(out);
        EXPECT_EQ(out.error().kind, ToolErrorKind::Invalid);
        if (c.error.ends_with(": ")) EXPECT_TRUE(out.error().message.starts_with(c.error)) << out.error().message;
        else EXPECT_EQ(out.error().message, c.error);
    }

    // A folder path's pieces are folder names, ".." among them: folders of that name are made.
    allow_changes();
    auto dotted = move(*this, Json{{"scenario", "Caller"}, {"toFolder", "a/../b"}});
    ASSERT_TRUE(dotted) << dotted.error().message;
    const auto dotted_id = dotted->result["id"].get<std::string>();
    EXPECT_TRUE(dotted_id.starts_with("a/")) << dotted_id;
    EXPECT_TRUE(workspace::scenarios::read(ws(), dotted_id)) << dotted_id;
}

}  // namespace scenario_save_tests
}  // namespace tavrel::api::agents
