// The scenario lookups and the reading scenario tools over a real workspace made through the
// front end's rpc methods.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "api/agents/scenario_lookups.hpp"
#include "api/agents/tools/registry.hpp"
#include "api/session/agents.hpp"
#include "api/tests/agents/agent_fixture.hpp"
#include "workspace/store/scenarios_store.hpp"

#include <algorithm>
#include <fstream>

namespace tavrel::api::agents {
namespace scenario_tools_tests {

using agents_testing::Fixture;

struct ScenarioTools : ::testing::Test {
    void SetUp() override {
        ASSERT_TRUE(f.call("workspace.create", Json{{"path", (f.dir / "ws").string()}, {"name", "Shop"}}));
        session = f.api->register_agent("claude-code");
    }
    std::string folder(std::string name, std::optional<std::string> parent = std::nullopt) {
        Json p{{"name", name}};
        if (parent) p["parent"] = *parent;
        auto r = f.call("scenario.createFolder", p);
        EXPECT_TRUE(r) << r.error().message;
        return r ? r->get<std::string>() : std::string();
    }
    std::string scenario(std::string name, std::string in_folder = "") {
        Json p{
            {"scenario", Json{{"name", name},
                              {"steps", Json::parse(R"([{"type": "set", "values": [{"key": "h", "value": "1"}]}])")}}}};
        if (!in_folder.empty()) p["folder"] = in_folder;
        auto r = f.call("scenario.create", p);
        EXPECT_TRUE(r) << r.error().message;
        return r ? r->get<std::string>() : std::string();
    }
    ToolOutcome tool(const std::string& name, Json args) {
        ToolCall call;
        call.arguments = std::move(args);
        call.session = session;
        return f.run(tools::dispatch_tool(f.api, name, std::move(call)));
    }
    workspace::Workspace ws() { return *f.api->workspace_snapshot(); }

    Fixture f;
    session::SessionPtr session;
};

TEST_F(ScenarioTools, FindsByIdThenByIdInAnyCaseThenByName) {
    const auto auth = folder("Auth");
    const auto shop = folder("Shop");
    const auto auth_login = scenario("Login", auth);
    const auto shop_login = scenario("Login", shop);
    const auto checkout = scenario("Checkout");
    auto list = workspace::scenarios::list(ws());
    ASSERT_TRUE(list);

    struct Case {
        std::string query;
        std::string id;     // "" : none
        std::string error;  // set: refused
    };
    const Case cases[] = {
        {"/" + checkout + "/", checkout, ""},
        {"CHECKOUT", checkout, ""},
        {" Checkout ", checkout, ""},
        {auth_login, auth_login, ""},
        {"/" + shop_login + "/", shop_login, ""},
        {"login", "",
         fmt::format("Several scenarios are called 'login': {}, {}. Give the id of the one you mean.", auth_login,
                     shop_login)},
        {"   ", "", ""},
        {" / Checkout / ", "", ""},
        {"nothing", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        auto got = find_scenario_entry(*list, c.query);
        if (!c.error.empty()) {
            ASSERT_FALSE(got);
            EXPECT_EQ(got.error().message, c.error);
            EXPECT_EQ(got.error().kind, ToolErrorKind::Invalid);
            continue;
        }
        ASSERT_TRUE(got);
        if (c.id.empty()) EXPECT_FALSE(*got);
        else {
            ASSERT_TRUE(*got);
            EXPECT_EQ((*got)->id, c.id);
        }
    }
    auto missing = find_scenario(ws(), "   ");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message, "Scenario '   ' not found (list_scenarios)");
}

TEST_F(ScenarioTools, FoldersByPathsOfSlugsOrNames) {
    const auto shop = folder("Shop");
    const auto flows = folder("Checkout flows", shop);
    scenario("Pay", flows);
    struct Case {
        std::string path;
        std::optional<std::string> id;
    };
    const Case cases[] = {
        {"", std::string()},
        {" / / ", std::string()},
        {"shop", shop},
        {" shop / Checkout flows ", flows},
        {flows, flows},
        {"Shop/nothing", std::nullopt},
        {"Checkout flows", std::nullopt},
        {flows + "/pay", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto got = find_scenario_folder(ws(), c.path);
        ASSERT_TRUE(got);
        EXPECT_EQ(*got, c.id);
    }
}

TEST_F(ScenarioTools, ListAndReadShowWhatSaveScenarioTakes) {
    auto empty = tool("list_scenarios", Json::object());
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->summary, "0 scenarios");
    EXPECT_EQ(empty->result.dump(), R"({"scenarios":[],"folders":[]})");

    const auto lib = folder("Lib");
    folder("Empty");
    const auto id = scenario("Checkout", lib);
    auto listed = tool("list_scenarios", nullptr);
    ASSERT_TRUE(listed);
    EXPECT_EQ(listed->summary, "1 scenario");
    ASSERT_EQ(listed->result["scenarios"].size(), 1u);
    const auto& entry = listed->result["scenarios"][0];
    EXPECT_EQ(entry["id"], id);
    EXPECT_EQ(entry["name"], "Checkout");
    EXPECT_EQ(entry["steps"], 1);
    EXPECT_FALSE(entry.contains("folder"));
    EXPECT_EQ(listed->result["folders"].size(), 2u);

    // A key the tool does not take is refused by name, before anything is read.
    auto extra = tool("read_scenario", Json{{"name", " checkout "}, {"extra", 1}});
    ASSERT_FALSE(extra);
    EXPECT_EQ(extra.error().message, "Invalid arguments: unknown field `extra`");
    auto read = tool("read_scenario", Json{{"name", " checkout "}});
    ASSERT_TRUE(read) << read.error().message;
    EXPECT_EQ(read->summary, " checkout ");
    EXPECT_EQ(read->result["id"], id);
    std::vector<std::string> keys;
    for (auto& [k, v] : read->result["scenario"].items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"name", "seq", "steps"}));
    EXPECT_EQ(read->result["values"], Json::array());
    ASSERT_TRUE(read->target);
    EXPECT_EQ(*read->target, session::OpenTarget{session::TargetScenario{id}});

    struct Case {
        Json args;
        std::string error;
    };
    const Case cases[] = {
        {Json::object(), "Invalid arguments: missing field `name`"},
        {nullptr, "Invalid arguments: missing field `name`"},
        {Json{{"name", 5}}, "Invalid arguments: "},
        {Json{{"name", "Nope"}}, "Scenario 'Nope' not found (list_scenarios)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.dump());
        auto out = tool("read_scenario", c.args);
        ASSERT_FALSE(out);
        EXPECT_EQ(out.error().kind, ToolErrorKind::Invalid);
        if (c.error.ends_with(": ")) EXPECT_TRUE(out.error().message.starts_with(c.error)) << out.error().message;
        else EXPECT_EQ(out.error().message, c.error);
    }
}

void write_file(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

TEST_F(ScenarioTools, RunScenarioRunsAndAnswersWithItsRowsAndValues) {
    write_file(f.dir / "ws" / "scenarios" / "setup.yaml", R"({"name": "Setup", "steps": [
      {"type": "set", "values": [{"key": "cart", "value": "c-1"}]},
      {"type": "set", "values": [{"key": "user", "value": "{{who}}"}]}]})");
    auto out = tool("run_scenario", Json{{"name", "setup"}, {"variables", {{"who", "ann"}}}, {"waitSeconds", 120}});
    ASSERT_TRUE(out) << out.error().message;
    ASSERT_EQ(out->result["status"], "finished") << out->result.dump();
    ASSERT_TRUE(out->target);
    EXPECT_EQ(*out->target, session::OpenTarget{session::TargetScenario{"setup"}});
    std::vector<std::string> keys;
    for (auto& [k, v] : out->result.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"status", "runId", "summary", "failures", "steps", "values"}));
    const auto& steps = out->result["steps"];
    ASSERT_TRUE(steps.is_array()) << steps.dump();
    ASSERT_EQ(steps.size(), 2u);
    EXPECT_EQ(steps[0]["step"], "steps/0");
    EXPECT_EQ(steps[0]["type"], "set");
    EXPECT_EQ(steps[0]["passed"], true);
    EXPECT_EQ(steps[1]["saved"], (Json{{"user", "ann"}}));
    EXPECT_FALSE(steps[0].contains("iteration"));
    bool cart = false;
    for (const auto& v : out->result["values"]) cart = cart || (v["key"] == "cart" && v["value"] == "c-1");
    EXPECT_TRUE(cart) << out->result["values"].dump();
    auto announced = f.sink->wait_for([](const Json& e) { return e["type"] == "scenarioRun"; });
    ASSERT_TRUE(announced);
    EXPECT_EQ((*announced)["id"], "setup");
    EXPECT_EQ((*announced)["run"]["runId"], out->result["runId"]);
    // Every "runner" event of the run, its start included, says an agent started it.
    const auto of_run = [&](const std::vector<Json>& all) {
        std::vector<Json> mine;
        for (const auto& e : all)
            if (e["runId"] == out->result["runId"]) mine.push_back(e);
        return mine;
    };
    const auto events = of_run(f.sink->wait_runner([&](const std::vector<Json>& all) {
        const auto mine = of_run(all);
        return !mine.empty() && mine.back()["event"]["type"] == "finished";
    }));
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events.front()["event"]["type"], "started");
    EXPECT_EQ(events.back()["event"]["type"], "finished");
    for (const auto& e : events) EXPECT_EQ(e.value("agent", false), true) << e.dump();

    EXPECT_EQ(tool("run_scenario", Json{{"name", "nope"}}).error().message,
              "Scenario 'nope' not found (list_scenarios)");
    EXPECT_TRUE(tool("run_scenario", Json{{"name", "setup"}, {"variables", {{"who", 1}}}})
                    .error()
                    .message.starts_with("Invalid arguments: "));
    EXPECT_TRUE(tool("run_scenario", Json{{"name", "setup"}, {"waitSeconds", -1}})
                    .error()
                    .message.starts_with("Invalid arguments: "));
}

TEST_F(ScenarioTools, AnAgentsRunAsksNobodyItsAskStepsTakeGivenOrKeptValuesOrFail) {
    write_file(f.dir / "ws" / "scenarios" / "login.yaml", R"({"name": "Login", "steps": [
      {"type": "ask", "variable": "user", "message": "Who?"},
      {"type": "set", "values": [{"key": "code", "value": "7"}]},
      {"type": "ask", "variable": "code", "message": "Code?"},
      {"type": "ask", "variable": "pin", "message": "PIN?", "secret": true}]})");
    // A run that waited for an answer would still be running when the wait ends.
    auto out = tool("run_scenario", Json{{"name", "Login"}, {"variables", {{"user", "ann"}}}, {"waitSeconds", 60}});
    ASSERT_TRUE(out) << out.error().message;
    ASSERT_EQ(out->result["status"], "finished") << out->result.dump();
    const auto& steps = out->result["steps"];
    ASSERT_EQ(steps.size(), 4u) << steps.dump();
    struct Row {
        std::string_view step, note, error;
        bool passed;
    };
    const Row rows[] = {
        {"steps/0", "given for this run", "", true},
        {"steps/1", "", "", true},
        {"steps/2", "kept its value", "", true},
        {"steps/3", "", "Nobody can be asked for 'pin' in this run: give it a value when starting the run", false},
    };
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE(steps[i].dump());
        EXPECT_EQ(steps[i]["step"], rows[i].step);
        EXPECT_EQ(steps[i]["passed"], rows[i].passed);
        EXPECT_EQ(steps[i].value("note", ""), rows[i].note);
        EXPECT_EQ(steps[i].value("error", ""), rows[i].error);
    }
    // No question went to the window, and every event of the run carries the agent flag.
    const auto run_id = out->result["runId"];
    const auto events = f.sink->wait_runner([&](const std::vector<Json>& all) {
        return std::ranges::any_of(
            all, [&](const Json& e) { return e["runId"] == run_id && e["event"]["type"] == "finished"; });
    });
    std::size_t mine = 0;
    for (const auto& e : events) {
        if (e["runId"] != run_id) continue;
        ++mine;
        EXPECT_NE(e["event"]["type"], "ask") << e.dump();
        EXPECT_EQ(e.value("agent", false), true) << e.dump();
    }
    EXPECT_GE(mine, 2u);
}

TEST_F(ScenarioTools, RunScenarioAsksAboutTheHostsTheAgentsValuesLeadTo) {
    // The saved request goes to this computer unless the agent's value points it elsewhere.
    write_file(f.dir / "ws" / "requests" / "ping.yaml", "name: Ping\nmethod: GET\nurl: 'http://{{host}}:9/ping'\n");
    ASSERT_TRUE(f.call(
        "env.create",
        Json{{"environment",
              Json{{"name", "Local"}, {"variables", Json::array({Json{{"key", "host"}, {"value", "127.0.0.1"}}})}}}}));
    write_file(f.dir / "ws" / "scenarios" / "pinger.yaml", R"({"name": "Pinger", "steps": [
      {"type": "request", "request": "ping.yaml"}]})");
    auto asking = f.spawn(tools::dispatch_tool(f.api, "run_scenario", [&] {
        ToolCall call;
        call.arguments = Json{{"name", "Pinger"}, {"variables", {{"host", "api.example.invalid"}}}};
        call.session = session;
        return call;
    }()));
    auto confirm = f.sink->wait_for([](const Json& e) { return e["type"] == "confirm"; });
    ASSERT_TRUE(confirm);
    const auto& q = (*confirm)["request"];
    EXPECT_EQ(q["title"], "Run scenario \u201cPinger\u201d (1 step)?");
    EXPECT_EQ(q["items"], Json::array({"api.example.invalid"}));
    ASSERT_TRUE(f.call("agent.answer", Json{{"id", q["id"]}, {"allow", false}}));
    auto refused = asking.get();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, ToolErrorKind::Denied);
    EXPECT_TRUE(f.sink->of_type("scenarioRun").empty());
}

}  // namespace scenario_tools_tests
}  // namespace tavrel::api::agents
