// The scenario as save_scenario takes it and read_scenario gives it: every field an agent is meant
// to write, with a text for the agent. One flat step object holds the fields of every step type;
// nested step lists are not described again. The choices of "from" and "op" come from the
// record's own enumerations, so the schema follows them.
#include "api/agents/tools/builders.hpp"
#include "api/agents/tools/schemas.hpp"
#include "workspace/model/scenario_step.hpp"
#include "workspace/model/scenario_values.hpp"

namespace tavrel::api::agents::tools {

using namespace build;

namespace {

constexpr std::string_view kFromText =
    "json (default): a JSONPath into the body, e.g. $.id, $.items[0].id; a path that can match several values "
    "($.items[*].id, a filter, ..) gives a list. header: a response header by name. cookie: a cookie the response set. "
    "regex: a regular expression over the body (its first group). status: the status code. body: the whole body. "
    "time: the response time in ms.";

template <class E>
Json names_of() {
    Json out = Json::array();
    for (auto n : enum_names(E{})) out.push_back(std::string(n));
    return out;
}

Json choice(Json values, std::string_view description = {}) {
    return schema_enum("string", std::move(values), description);
}

Json described_list(std::string_view description, Json items) {
    return schema_described_list(description, std::move(items));
}

// A list of {key, value, enabled} rows; key and value required.
Json scenario_value_list_schema(std::string_view description) {
    return described_list(description, schema_object(props({{"key", str()}, {"value", str()}, {"enabled", boolean()}}),
                                                     {"key", "value"}));
}

// A condition: rules that must all hold, or one of them with any.
Json condition_schema(std::string_view description) {
    Json rule = schema_object(
        props({{"value", str("The left side: text with {{variables}}, or JavaScript after =.")},
               {"op", choice(names_of<workspace::CheckOp>(),
                             "Default equals. Numbers compare as numbers (201 equals \"201\"). exists: defined and not "
                             "empty. in / notIn: `to` is a JSON array or values separated by commas. isTrue / isFalse, "
                             "exists / notExists take no `to`.")},
               {"to", str("The right side: text with {{variables}}, or JavaScript after =.")}}),
        {"value"});
    return schema_described_object(
        description,
        props({{"any", boolean("true: one rule that holds is enough (default: all must hold).")},
               {"rules", list_of(std::move(rule))}}),
        {"rules"});
}

}  // namespace

Json scenario_schema() {
    const Json nested = typed("object");
    Json output = schema_object(props({{"variable", str("Variable name (no spaces or braces).")},
                                       {"from", choice(names_of<workspace::OutputSource>(), kFromText)},
                                       {"path", str("The JSONPath, header or cookie name, or regular expression.")},
                                       {"secret", boolean("Hide the value in results (a token).")},
                                       {"optional", boolean("Finding nothing is fine: the variable is then unset.")},
                                       {"collect", boolean("Add the value to a list under this name (one per round of "
                                                           "a loop) instead of replacing it.")},
                                       {"key", str()},
                                       {"value", str()},
                                       {"enabled", boolean()}}),
                                {});
    Json check = schema_object(props({{"from", choice(names_of<workspace::OutputSource>(), kFromText)},
                                      {"path", str()},
                                      {"op", choice(names_of<workspace::CheckOp>())},
                                      {"value", str("What it is compared with: text with {{variables}}, or JavaScript "
                                                    "after =.")},
                                      {"enabled", boolean()}}),
                               {});
    Json retry = schema_object(
        props({{"times", integer("More tries after the first one when the step fails.")}, {"delayMs", integer()}}),
        {"times"});
    Json step = schema_object(
        props(
            {{"type",
              choice(enum_values({"request", "if", "forEach", "repeat", "parallel", "set", "wait", "stop", "scenario",
                                  "script", "ask"}),
                     "request: send a saved request. if: run `steps` when `when` holds, else the first of `elseIf` "
                     "that holds, else `else`. forEach: run `steps` once per item of `list` ({{item}}, {{item.field}}, "
                     "{{index}} from 0). repeat: run `steps` `times` times, or until `until` holds (it fails when it "
                     "never does). parallel: run `steps` at the same time (each with its own copy of the values, put "
                     "together at the end). set: set `values`. wait: pause `ms`. stop: leave the loop, or end the "
                     "scenario. scenario: run another scenario with its own values. script: JavaScript with the pm "
                     "API. ask: ask the user for a value (a run you start must give it in `variables`).")},
             {"name", str("Shown in the list and the results (default: the request's name, or what the step does).")},
             {"enabled", boolean("false: left out of runs.")},
             {"continueOnFailure", boolean("Go on with the next step when this one fails (the run still fails).")},
             {"request", str("request: the request's path as list_requests shows it, e.g. \"Cart/Create cart.yaml\".")},
             {"inputs", scenario_value_list_schema(
                            "request, scenario: values for this step only; they win over every other variable, so "
                            "the request's own {{name}} takes them. In a scenario step: the values the other scenario "
                            "starts with.")},
             {"outputs",
              described_list("request: values saved from the response for the steps after it, used as {{variable}}. "
                             "An output that finds nothing fails the step unless optional. scenario: [{key, value}] "
                             "values to bring back, each value read with the other scenario's values, e.g. {key: "
                             "\"token\", value: \"{{token}}\"}.",
                             std::move(output))},
             {"checks", described_list("request: checks on the response; each is a test in the results. A request "
                                       "with checks or tests passes when all of them pass; without any, when the "
                                       "status is below 400.",
                                       std::move(check))},
             {"retry", std::move(retry)},
             {"when", condition_schema("if: the condition.")},
             {"steps", described_list("if, forEach, repeat, parallel: the steps inside (the same shape as these "
                                      "steps).",
                                      nested)},
             {"elseIf", described_list("if: more branches, [{when, steps}].", nested)},
             {"else", described_list("if: the steps when no condition holds.", nested)},
             {"list", str("forEach: {{variable}} holding a list, a JSON array, values separated by commas, or "
                          "JavaScript after =.")},
             {"as", str("forEach: the variable each item is in (default item).")},
             {"times", integer("repeat: how many rounds (with `until`: at most).")},
             {"until", condition_schema("repeat: stop when this holds after a round.")},
             {"delayMs", integer("repeat: pause between two rounds.")},
             {"values", scenario_value_list_schema(
                            "set: [{key, value}]. A value is text with {{variables}}, or JavaScript after = (e.g. \"= "
                            "Number(total) + 1\"; variables by name, all of them in `vars`).")},
             {"ms", integer("wait: milliseconds.")},
             {"what", choice(enum_values({"loop", "scenario", "fail"}),
                             "stop: loop = leave the loop it is in; scenario (default) = end the scenario as passed; "
                             "fail = end it as failed.")},
             {"message", str("stop: why. ask: the question.")},
             {"scenario", str("scenario: the name of the scenario to run.")},
             {"code", str("script: JavaScript. pm.variables.set(name, value) saves a value of the scenario; pm.test, "
                          "pm.expect and pm.sendRequest work as in request scripts.")},
             {"variable", str("ask: the variable the answer goes in.")},
             {"secret", boolean("ask: hide the answer in results.")}}),
        {"type"});
    return schema_object(
        props(
            {{"variables", scenario_value_list_schema(
                               "The values a run starts with, [{key, value}]. Everything a scenario sets (these, "
                               "outputs, what scripts set) stays in the scenario: environments and collection "
                               "variables are read, never changed. Values are data: {{ }} inside a saved value is not "
                               "expanded again.")},
             {"steps", described_list("What runs, in order.", step)},
             {"always", described_list("Steps that run at the end whatever happened before (clean up).", step)},
             {"dataFile", str("CSV or JSON data file inside the workspace folder: the scenario runs once per row, the "
                              "columns as variables.")},
             {"iterations", integer("How many times it runs (default: once per data row, or once).")},
             {"continueOnFailure", boolean("Go on after a failed step (default: the first failed step ends the run; "
                                           "`always` still runs).")},
             {"docs", str("Markdown notes: what the scenario checks and what it needs.")}}),
        {"steps"});
}

}  // namespace tavrel::api::agents::tools
