// The scenario schema save_scenario offers: its shape where agents read it, and ajv (the reference
// validator) accepting the scenarios the workspace itself writes and refusing a misspelled type.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "api/agents/tools/registry.hpp"
#include "api/agents/tools/schemas.hpp"
#include "api/tests/agents/agent_fixture.hpp"
#include "testsupport/child.hpp"
#include "workspace/store/scenarios_store.hpp"

namespace tavrel::api::agents {
namespace scenario_schema_tests {

using agents_testing::Fixture;

std::vector<std::string> keys_of(const Json& v) {
    std::vector<std::string> out;
    for (auto& [k, x] : v.items()) out.push_back(k);
    return out;
}

TEST(ScenarioSchema, TheShapeAgentsRead) {
    const auto s = tools::scenario_schema();
    EXPECT_EQ(keys_of(s), (std::vector<std::string>{"type", "properties", "required"}));
    EXPECT_EQ(s["required"], Json::array({"steps"}));
    EXPECT_EQ(keys_of(s["properties"]), (std::vector<std::string>{"variables", "steps", "always", "dataFile",
                                                                  "iterations", "continueOnFailure", "docs"}));
    const auto& steps = s["properties"]["steps"];
    EXPECT_EQ(keys_of(steps), (std::vector<std::string>{"type", "description", "items"}));
    EXPECT_EQ(steps["items"], s["properties"]["always"]["items"]);
    const auto& step = steps["items"];
    EXPECT_EQ(step["required"], Json::array({"type"}));
    EXPECT_EQ(step["properties"]["type"]["enum"].size(), 11u);
    EXPECT_EQ(step["properties"]["steps"]["items"], (Json{{"type", "object"}}));
    EXPECT_EQ(step["properties"]["else"]["items"], (Json{{"type", "object"}}));
    EXPECT_FALSE(step["properties"]["retry"].contains("description"));
    EXPECT_EQ(step["properties"]["retry"]["required"], Json::array({"times"}));
    const auto& when = step["properties"]["when"];
    EXPECT_EQ(keys_of(when), (std::vector<std::string>{"type", "description", "properties", "required"}));
    EXPECT_EQ(when["required"], Json::array({"rules"}));
    EXPECT_EQ(when["properties"]["rules"]["items"]["required"], Json::array({"value"}));
    EXPECT_EQ(when["properties"]["rules"]["items"]["properties"]["op"]["enum"].size(), 15u);
    const auto& output = step["properties"]["outputs"]["items"];
    const auto& check = step["properties"]["checks"]["items"];
    EXPECT_EQ(output["required"], Json::array());
    EXPECT_EQ(output["properties"]["from"], check["properties"]["from"]);
    EXPECT_EQ(output["properties"]["from"]["enum"],
              Json::parse(R"(["json","header","cookie","regex","status","body","time"])"));
    EXPECT_FALSE(check["properties"]["path"].contains("description"));
    EXPECT_EQ(step["properties"]["inputs"]["items"]["required"], Json::array({"key", "value"}));
    // The tool list carries the same schema as save_scenario's "scenario".
    for (const auto& e : tools::tools_list_result())
        if (e["name"] == "save_scenario") EXPECT_EQ(e["inputSchema"]["properties"]["scenario"], s);
}

TEST(ScenarioSchema, AjvAcceptsTheWorkspacesOwnScenarios) {
    const auto node = testsupport::find_program("node");
    if (node.empty()) GTEST_SKIP() << "node is not installed";
    const auto peers = std::filesystem::path(__FILE__).parent_path() / "peers";
    ASSERT_TRUE(std::filesystem::exists(peers / "node_modules/ajv")) << "run scripts/bootstrap";
    Fixture f;
    ASSERT_TRUE(f.call("workspace.create", Json{{"path", (f.dir / "ws").string()}, {"name", "Shop"}}));
    const auto every_type = Json::parse(R"J({"name": "All", "variables": [{"key": "a", "value": "1"}], "steps": [
      {"type": "request", "request": "cart.yaml", "inputs": [{"key": "q", "value": "{{a}}"}],
       "outputs": [{"variable": "id", "from": "json", "path": "$.id", "optional": true}],
       "checks": [{"from": "status", "op": "equals", "value": "200"}], "retry": {"times": 2, "delayMs": 10}},
      {"type": "if", "when": {"any": true, "rules": [{"value": "{{a}}", "op": "equals", "to": "1"}]},
       "steps": [{"type": "wait", "ms": 1}], "elseIf": [{"when": {"rules": [{"value": "1"}]}, "steps": []}],
       "else": [{"type": "stop", "what": "fail", "message": "no"}]},
      {"type": "forEach", "list": "[1,2]", "as": "n", "steps": [{"type": "set", "values": [{"key": "b", "value": "= n"}]}]},
      {"type": "repeat", "times": 3, "until": {"rules": [{"value": "{{b}}", "op": "exists"}]}, "delayMs": 5, "steps": []},
      {"type": "parallel", "steps": []},
      {"type": "scenario", "scenario": "Other", "inputs": [{"key": "x", "value": "1"}], "outputs": [{"key": "t", "value": "{{t}}"}]},
      {"type": "script", "code": "pm.variables.set('c', 1)"},
      {"type": "ask", "variable": "otp", "message": "Code?", "secret": true}],
      "always": [{"type": "wait", "ms": 1, "name": "Pause", "enabled": false, "continueOnFailure": true}],
      "dataFile": "data.csv", "iterations": 2, "continueOnFailure": true, "docs": "notes"})J");
    auto created = f.call("scenario.create", Json{{"scenario", every_type}});
    ASSERT_TRUE(created) << created.error().message;
    auto read = workspace::scenarios::read(*f.api->workspace_snapshot(), created->get<std::string>());
    ASSERT_TRUE(read);
    auto written = workspace::Scenario::to_value(*read);
    ASSERT_TRUE(written);
    written->erase("name");
    written->erase("seq");
    Json misspelled = *written;
    misspelled["steps"][0]["type"] = "requst";

    const auto in = f.dir / "cases.json";
    std::ofstream(in) << Json{{"schema", tools::scenario_schema()}, {"good", *written}, {"bad", misspelled}}.dump();
    const auto script = f.dir / "check.js";
    std::ofstream(script) << "const Ajv2020 = require(" << Json((peers / "node_modules/ajv/dist/2020").string()).dump()
                          << ");\n"
                          << R"JS(
const ajv = new Ajv2020({strict: true, allErrors: true});
const c = JSON.parse(require('fs').readFileSync(process.argv[2], 'utf8'));
const validate = ajv.compile(c.schema);
const good = validate(c.good);
if (!good) console.log(JSON.stringify(validate.errors));
const bad = validate(c.bad);
console.log('good', good, 'bad', bad);
)JS";
    const auto out = f.dir / "ajv.out";
    const auto cmd = node + " " + script.string() + " " + in.string() + " > " + out.string() + " 2>&1";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    std::ifstream o(out);
    std::stringstream ss;
    ss << o.rdbuf();
    EXPECT_NE(ss.str().find("good true bad false"), std::string::npos) << ss.str();
}

}  // namespace scenario_schema_tests
}  // namespace tavrel::api::agents
