// The "scenario" rpc methods on a real Api and a workspace in a temporary folder, running against
// real peers: json-server for create, read, update and delete flows whose outputs feed later
// steps, nginx for cookies, redirects, 503s and a slow answer stopped mid-send. Also the store
// methods with the kept values and references that follow renames, questions and answers.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <stdlib.h>  // setenv

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_future.hpp>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "api/api.hpp"
#include "api/methods/agent_runs.hpp"
#include "api/session/context.hpp"
#include "api/tests/recording_sink.hpp"
#include "api/tests/scenario/peers.hpp"
#include "core/tests/wait_until.hpp"
#include "script/tests/workers.hpp"
#include "core/runtime/runtime.hpp"
#include "workspace/store/secret_key.hpp"
#include "core/runtime/strand.hpp"

namespace tavrel::api {
namespace {

namespace fs = std::filesystem;
using testing::ScenarioPeers;

ScenarioPeers* peers = nullptr;

class ScenarioMethods : public ::testing::Test {
protected:
    static void SetUpTestSuite() { peers = new ScenarioPeers; }
    static void TearDownTestSuite() {
        delete peers;
        peers = nullptr;
    }

    ScenarioMethods() {
        dir = testsupport::make_temp_dir("tavrel-scenario-rpc");
        // A private data home: a deleted scenario folder goes to this folder's trash, never the user's.
        ::setenv("XDG_DATA_HOME", (dir / "xdg").c_str(), 1);
        testing::write_scenario_workspace(dir / "ws", *peers);
        api = Api::create(dir / "data", sink, ApiOptions{workspace::file_key_source(dir / "data" / "secrets.key")});
    }
    ~ScenarioMethods() override { fs::remove_all(dir); }

    ApiResult call(std::string method, Json params) {
        return boost::asio::co_spawn(::tavrel::core::runtime::fresh_strand(rt.io()),
                                     rpc(api, std::move(method), std::move(params)), boost::asio::use_future)
            .get();
    }
    void open() { ASSERT_TRUE(call("workspace.open", Json{{"path", (dir / "ws").string()}})); }
    void scenario(const std::string& id, const std::string& json) {
        testing::write_file(dir / "ws", "scenarios/" + id + ".yaml", json);
    }

    // Starts the run and returns its events through "finished" (rows first).
    std::vector<Json> run(Json params) {
        auto started = call("scenario.run", std::move(params));
        EXPECT_TRUE(started) << (started ? "" : started.error().message);
        if (!started) return {};
        return sink->wait((*started)["runId"].get<std::string>());
    }
    static std::vector<Json> rows(const std::vector<Json>& events) {
        std::vector<Json> out;
        for (const auto& e : events)
            if (e["type"] == "result") out.push_back(e["result"]);
        return out;
    }

    fs::path dir;
    std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
    core::Runtime rt{2, 2};
    std::shared_ptr<Api> api;
};

TEST_F(ScenarioMethods, ACrudFlowFeedsOutputsIntoLaterStepsAndRetriesARealNotFound) {
    if (!peers->rest_port) GTEST_SKIP() << "json-server is not installed (scripts/bootstrap installs it)";
    open();
    scenario("posts", R"J({"name": "Post lifecycle", "steps": [
      {"type": "set", "values": [{"key": "title", "value": "first"}]},
      {"type": "request", "request": "posts/create.yaml",
       "checks": [{"from": "status", "op": "equals", "value": "201"},
                  {"from": "header", "path": "CONTENT-TYPE", "op": "contains", "value": "json"}],
       "outputs": [{"variable": "id", "path": "$.id"}]},
      {"type": "request", "request": "posts/read.yaml",
       "checks": [{"path": "title", "op": "equals", "value": "{{title}}"},
                  {"from": "regex", "path": "\"id\":\\s*(\\d+)", "op": "equals", "value": "{{id}}"}]},
      {"type": "set", "values": [{"key": "title", "value": "second"}]},
      {"type": "request", "request": "posts/update.yaml", "checks": [{"path": "$.title", "op": "equals", "value": "second"}]},
      {"type": "request", "request": "posts/list.yaml", "continueOnFailure": true, "outputs": [{"variable": "ids", "path": "$[*].id"}],
       "checks": [{"path": "$[*].id", "op": "contains", "value": "{{id}}"}, {"path": "$[0].nope", "op": "exists"}]},
      {"type": "request", "request": "posts/delete.yaml"},
      {"type": "request", "request": "posts/read.yaml", "retry": {"times": 2, "delayMs": 20},
       "checks": [{"from": "status", "op": "equals", "value": "200"}]},
      {"type": "set", "values": [{"key": "never", "value": "1"}]}]})J");
    const auto events = run(Json{{"id", "posts"}});
    const auto r = rows(events);
    ASSERT_EQ(r.size(), 8u) << Json(events).dump(1);
    EXPECT_EQ(r[1]["name"], "Create post");
    EXPECT_EQ(r[1]["status"], 201);
    EXPECT_EQ(r[1]["tests"][1]["name"], "Header CONTENT-TYPE contains json");
    EXPECT_TRUE(r[1]["passed"]);
    EXPECT_EQ(r[1]["step"]["saved"][0]["key"], "id");
    EXPECT_TRUE(r[2]["passed"]) << r[2].dump();
    EXPECT_TRUE(r[4]["passed"]) << r[4].dump();
    // A check that fails names what it found.
    EXPECT_EQ(
        r[5]["tests"][1],
        (Json{{"name", "$[0].nope exists"}, {"passed", false}, {"skipped", false}, {"error", "Nothing was found"}}));
    EXPECT_EQ(r[7]["status"], 404);
    EXPECT_EQ(r[7]["attempts"], 3);
    EXPECT_EQ(r[7]["tests"][0]["error"], "It is 404");
    EXPECT_EQ(r[7]["step"]["path"], "steps/7");
    const auto& summary = events.back()["summary"];
    EXPECT_EQ(summary["failed"], 2);
    EXPECT_EQ(summary["bailed"], true);
    EXPECT_EQ(summary["name"], "Post lifecycle");

    auto values = call("scenario.values", Json{{"id", "posts"}});
    ASSERT_TRUE(values);
    std::map<std::string, Json> kept;
    for (const auto& v : *values) kept[v["key"]] = v;
    EXPECT_EQ(kept["id"]["kind"], "number");
    EXPECT_EQ(kept["ids"]["kind"], "list");
    EXPECT_EQ(kept["ids"]["value"], "[" + kept["id"]["value"].get<std::string>() + "]");
    EXPECT_FALSE(kept.contains("never"));
}

TEST_F(ScenarioMethods, CookiesRedirectsAndRetriedServiceErrorsAgainstNginx) {
    open();
    scenario("web", R"({"name": "Web", "continueOnFailure": true, "steps": [
      {"type": "request", "request": "web/cookie.yaml", "outputs": [{"variable": "sid", "from": "cookie", "path": "sid", "secret": true}]},
      {"type": "request", "request": "web/redirect.yaml",
       "outputs": [{"variable": "ids", "path": "items[*].id"}, {"variable": "first", "path": "$.items[0]"},
                   {"variable": "gone", "path": "$.missing", "optional": true}],
       "checks": [{"from": "time", "op": "less", "value": "5000"}, {"from": "body", "op": "matches", "value": "tok-"}]},
      {"type": "forEach", "list": "{{ids}}", "as": "i", "steps": [
        {"type": "request", "request": "web/json.yaml", "outputs": [{"variable": "seen", "path": "$.n", "collect": true}]}]},
      {"type": "request", "request": "web/busy.yaml", "retry": {"times": 2}},
      {"type": "request", "request": "web/echo.yaml", "inputs": [{"key": "q", "value": "{{first}}"}, {"key": "x", "value": "{{nothing}}"}],
       "outputs": [{"variable": "uri", "path": "$.uri"}]}]})");
    const auto events = run(Json{{"id", "web"}});
    const auto r = rows(events);
    ASSERT_EQ(r.size(), 9u) << Json(events).dump(1);
    EXPECT_EQ(r[0]["step"]["saved"][0],
              (Json{{"key", "sid"}, {"value", "\u2022\u2022\u2022\u2022\u2022\u2022"}, {"secret", true}}));
    EXPECT_TRUE(r[1]["passed"]) << r[1].dump();
    EXPECT_EQ(r[1]["status"], 200);
    EXPECT_EQ(r[2]["step"]["note"], "2 items");
    EXPECT_EQ(r[3]["name"], "i = 1");
    EXPECT_EQ(r[4]["step"]["saved"][0]["value"], "[3]");
    EXPECT_EQ(r[6]["step"]["saved"][0]["value"], "[3,3]");
    EXPECT_EQ(r[6]["step"]["depth"], 1);
    EXPECT_EQ(r[7]["status"], 503);
    EXPECT_EQ(r[7]["attempts"], 3);
    EXPECT_FALSE(r[7]["passed"]);
    EXPECT_EQ(r[8]["console"][0]["message"], "Input x: {{nothing}} is not defined");
    EXPECT_EQ(r[8]["step"]["saved"][0]["value"], "/echo?q={%22id%22:1,%22tags%22:[%22a%22]}");

    auto values = call("scenario.values", Json{{"id", "web"}});
    ASSERT_TRUE(values);
    for (const auto& v : *values) {
        if (v["key"] == "sid") EXPECT_EQ(v["secret"], true);
        if (v["key"] == "first") EXPECT_EQ(v["kind"], "object");
        EXPECT_NE(v["key"], "gone");
    }
}

TEST_F(ScenarioMethods, QuestionsReachTheFrontEndAndAnswersComeBack) {
    open();
    scenario("ask", R"({"name": "Ask", "steps": [
      {"type": "ask", "variable": "pin", "message": "PIN for {{web}}?", "secret": true},
      {"type": "ask", "variable": "user"},
      {"type": "stop", "what": "fail", "message": "pin was {{pin}}"}]})");
    auto started = call("scenario.run", Json{{"id", "ask"}});
    ASSERT_TRUE(started);
    const auto id = (*started)["runId"].get<std::string>();
    auto asked = sink->wait(id, "ask");
    ASSERT_FALSE(asked.empty());
    EXPECT_EQ(asked.back(), (Json{{"type", "ask"},
                                  {"variable", "pin"},
                                  {"message", "PIN for " + peers->nginx_base() + "?"},
                                  {"secret", true}}));
    // An answer for another run is dropped; the right one goes through once.
    ASSERT_TRUE(call("scenario.answer", Json{{"runId", "someone-else"}, {"value", "0000"}}));
    ASSERT_TRUE(call("scenario.answer", Json{{"runId", id}, {"value", "4321-9876"}}));
    // The second question gets no value.
    ASSERT_TRUE(core::tests::wait_until([&] {
        std::size_t asks = 0;
        for (const auto& e : sink->wait(id, "ask"))
            if (e["type"] == "ask") ++asks;
        return asks == 2;
    })) << "the second question never came";
    ASSERT_TRUE(call("scenario.answer", Json{{"runId", id}, {"value", nullptr}}));
    const auto r = rows(sink->wait(id));
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0]["step"]["saved"][0]["value"], "\u2022\u2022\u2022\u2022\u2022\u2022");
    EXPECT_EQ(r[1]["error"], "No value was given for 'user'");
}

TEST_F(ScenarioMethods, StoppingDuringASlowSendEndsTheRunAtOnceAndFreesTheSlot) {
    open();
    scenario("slow", R"({"name": "Slow", "iterations": 3, "steps": [
      {"type": "set", "values": [{"key": "a", "value": "1"}]},
      {"type": "request", "request": "web/slow.yaml"}],
      "always": [{"type": "set", "values": [{"key": "b", "value": "1"}]}]})");
    const auto connections = peers->nginx_connections();
    auto started = call("scenario.run", Json{{"id", "slow"}});
    ASSERT_TRUE(started);
    const auto id = (*started)["runId"].get<std::string>();
    auto busy = call("scenario.run", Json{{"id", "slow"}});
    ASSERT_FALSE(busy);
    EXPECT_EQ(busy.error().message, "A run is in progress. Stop it first.");
    ASSERT_FALSE(sink->wait(id, "result").empty());
    // The slow send is under way once its connection to nginx is open.
    ASSERT_TRUE(core::tests::wait_until([&] { return peers->nginx_connections() > connections; }))
        << "the slow request never reached nginx";
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_TRUE(call("runner.stop", Json{{"runId", id}}));
    const auto events = sink->wait(id);
    ASSERT_FALSE(events.empty());
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
    EXPECT_EQ(rows(events).size(), 1u);
    EXPECT_EQ(events.back()["summary"]["stopped"], true);
    // The abandoned send leaves no console entry.
    auto console = call("console.list", nullptr);
    ASSERT_TRUE(console);
    EXPECT_TRUE(console->empty()) << console->dump();
    auto again = call("scenario.run", Json{{"id", "slow"}, {"only", "steps/0"}});
    ASSERT_TRUE(again) << again.error().message;
    sink->wait((*again)["runId"].get<std::string>());
}

TEST_F(ScenarioMethods, StepErrorsPassThroughTheRunsRedactions) {
    open();
    scenario("secret",
             R"({"name": "Secret", "steps": [{"type": "stop", "what": "fail", "message": "bad token {{token}}"}]})");
    const auto r = rows(run(Json{{"id", "secret"}}));
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0]["error"], "bad token {{token}}");
}

TEST_F(ScenarioMethods, ExpressionsAndScriptStepsRunOnTheScriptEngine) {
    open();
    scenario("calc", R"({"name": "Calc", "steps": [
      {"type": "set", "values": [{"key": "n", "value": "=1 + 2"}, {"key": "list", "value": "=[n, n * 2]"}]},
      {"type": "script", "name": "Double", "code": "pm.test('n is 3', () => pm.expect(pm.variables.get('n')).to.equal(3)); console.log('doubling'); pm.variables.set('m', pm.variables.get('n') * 2); pm.environment.set('e', [pm.variables.get('n')]);"},
      {"type": "request", "request": "web/echo.yaml", "inputs": [{"key": "q", "value": "{{m}}"}], "outputs": [{"variable": "uri", "path": "$.uri"}]},
      {"type": "set", "values": [{"key": "bad", "value": "=nope("}]}]})");
    const auto events = run(Json{{"id", "calc"}});
    const auto r = rows(events);
    ASSERT_EQ(r.size(), 4u) << Json(events).dump(1);
    EXPECT_EQ(r[0]["step"]["saved"][0]["value"], "3");
    EXPECT_EQ(r[0]["step"]["saved"][1]["value"], "[3,6]");
    EXPECT_TRUE(r[1]["passed"]) << r[1].dump();
    // A local value lives in the scripts' layer; other scopes become scenario variables.
    ASSERT_EQ(r[1]["step"]["saved"].size(), 1u) << r[1].dump();
    EXPECT_EQ(r[1]["step"]["saved"][0]["key"], "e");
    EXPECT_EQ(r[1]["step"]["saved"][0]["value"], "[3]");
    EXPECT_EQ(r[1]["tests"][0]["name"], "n is 3");
    EXPECT_EQ(r[1]["console"][0]["message"], "doubling");
    EXPECT_EQ(r[2]["step"]["saved"][0]["value"], "/echo?q=6");
    EXPECT_FALSE(r[3]["passed"]);
    EXPECT_TRUE(r[3]["error"].get<std::string>().starts_with("bad: `nope(`: ")) << r[3].dump();
}

// A variable named like one of the script's own globals or words is never handed to an expression:
// the global keeps its meaning and a word keeps the expression's text valid. Each name, with a
// variable of that name in the scenario, is looked up from inside the expression; a variable that
// reached the expression would read as a text there (a word would not even compile). Names next
// to them are variables like any other.
TEST_F(ScenarioMethods, AnExpressionSeesTheScriptsOwnNamesAndNotVariablesOfThoseNames) {
    const std::vector<std::string> own = {"vars",
                                          "pm",
                                          "postman",
                                          "console",
                                          "require",
                                          "arguments",
                                          "eval",
                                          "undefined",
                                          "NaN",
                                          "Infinity",
                                          "globalThis",
                                          "Number",
                                          "String",
                                          "Boolean",
                                          "Array",
                                          "Object",
                                          "JSON",
                                          "Math",
                                          "Date",
                                          "RegExp",
                                          "Error",
                                          "Map",
                                          "Set",
                                          "Promise",
                                          "Symbol",
                                          "BigInt",
                                          "Buffer",
                                          "parseInt",
                                          "parseFloat",
                                          "isNaN",
                                          "isFinite",
                                          "encodeURIComponent",
                                          "decodeURIComponent",
                                          "encodeURI",
                                          "decodeURI",
                                          "atob",
                                          "btoa",
                                          "setTimeout",
                                          "setInterval",
                                          "clearTimeout",
                                          "clearInterval",
                                          "_",
                                          "break",
                                          "case",
                                          "catch",
                                          "class",
                                          "const",
                                          "continue",
                                          "debugger",
                                          "default",
                                          "delete",
                                          "do",
                                          "else",
                                          "enum",
                                          "export",
                                          "extends",
                                          "false",
                                          "finally",
                                          "for",
                                          "function",
                                          "if",
                                          "import",
                                          "in",
                                          "instanceof",
                                          "let",
                                          "new",
                                          "null",
                                          "return",
                                          "static",
                                          "super",
                                          "switch",
                                          "this",
                                          "throw",
                                          "true",
                                          "try",
                                          "typeof",
                                          "var",
                                          "void",
                                          "while",
                                          "with",
                                          "yield",
                                          "await",
                                          "async",
                                          "of",
                                          "implements",
                                          "interface",
                                          "package",
                                          "private",
                                          "protected",
                                          "public"};
    const std::vector<std::string> neighbours = {"Vars",       "vars_",  "pm2",    "$pm",   "Console",
                                                 "undefined_", "__",     "_x",     "Break", "cases",
                                                 "of_",        "async2", "Public", "JSON5", "Maths"};
    Json variables = Json::array(), steps = Json::array();
    for (const auto* list : {&own, &neighbours})
        for (const auto& name : *list) {
            variables.push_back(Json{{"key", name}, {"value", "shadow"}});
            const auto expression = fmt::format(
                R"(=(() => {{ try {{ return typeof eval("{}"); }} catch (e) {{ return "no value"; }} }})())", name);
            steps.push_back(Json{{"type", "set"},
                                 {"name", name},
                                 {"continueOnFailure", true},
                                 {"values", Json::array({Json{{"key", "seen"}, {"value", expression}}})}});
        }
    open();
    scenario("names", Json{{"name", "Names"}, {"variables", variables}, {"steps", steps}}.dump());
    const auto events = run(Json{{"id", "names"}});
    const auto r = rows(events);
    ASSERT_EQ(r.size(), own.size() + neighbours.size()) << Json(events).dump(1).substr(0, 3000);
    for (std::size_t i = 0; i < r.size(); ++i) {
        const bool is_own = i < own.size();
        SCOPED_TRACE(is_own ? own[i] : neighbours[i - own.size()]);
        EXPECT_TRUE(r[i]["passed"]) << r[i].dump();
        const auto saved = r[i].value(Json::json_pointer("/step/saved"), Json::array());
        const Json seen = saved.empty() ? Json() : saved[0].value("value", Json());
        if (is_own) EXPECT_NE(seen, "string");
        else EXPECT_EQ(seen, "string");
    }
}

// A scenario run started in the app lists its sends and its script steps' lines in the request
// console as the runner's, under the request's name and the step's label.
TEST_F(ScenarioMethods, TheRunsSendsAndScriptLinesAreListedInTheConsoleAsTheRunners) {
    open();
    scenario("logs", R"({"name": "Logs", "steps": [
      {"type": "script", "name": "Say", "code": "console.log('hello from the step');"},
      {"type": "request", "request": "web/echo.yaml", "inputs": [{"key": "q", "value": "1"}]}]})");
    const auto r = rows(run(Json{{"id", "logs"}}));
    ASSERT_EQ(r.size(), 2u);
    auto console = call("console.list", nullptr);
    ASSERT_TRUE(console);
    ASSERT_EQ(console->size(), 2u) << console->dump();
    const auto& line = (*console)[0];
    EXPECT_EQ(line["source"], "runner");
    EXPECT_EQ(line["request"], "Say");
    EXPECT_EQ(line["item"]["type"], "log");
    EXPECT_EQ(line["item"]["message"], "hello from the step");
    const auto& sent = (*console)[1];
    EXPECT_EQ(sent["source"], "runner");
    EXPECT_EQ(sent["item"]["type"], "exchange");
    EXPECT_EQ(sent["item"]["status"], 200);
    EXPECT_EQ(sent["request"], "Echo");
}

// A script step that fails shows its failure in its row and, at level error under the step's
// label, in the run's console.
TEST_F(ScenarioMethods, AFailingScriptStepWritesItsFailureToTheConsole) {
    open();
    scenario("throws", R"({"name": "Throws", "steps": [
      {"type": "script", "name": "  Boom  ", "code": "console.log('before');\nthrow new Error('broken');"}]})");
    const auto r = rows(run(Json{{"id", "throws"}}));
    ASSERT_EQ(r.size(), 1u);
    ASSERT_EQ(r[0]["scriptErrors"].size(), 1u) << r[0].dump();
    const auto failure = r[0]["scriptErrors"][0].get<std::string>();
    EXPECT_TRUE(failure.starts_with("The script failed at line 2: ")) << failure;
    auto console = call("console.list", nullptr);
    ASSERT_TRUE(console);
    ASSERT_EQ(console->size(), 2u) << console->dump();
    const auto& line = (*console)[1];
    EXPECT_EQ(line["request"], "Boom");
    EXPECT_EQ(line["item"]["level"], "error") << line.dump();
    EXPECT_EQ(line["item"]["message"], failure);
}

TEST_F(ScenarioMethods, StoppingDuringAnEndlessScriptStepEndsTheRunAtOnce) {
    open();
    scenario("spin", R"({"name": "Spin", "steps": [
      {"type": "set", "values": [{"key": "a", "value": "1"}]},
      {"type": "script", "code": "while (true) {}"}]})");
    auto started = call("scenario.run", Json{{"id", "spin"}});
    ASSERT_TRUE(started);
    const auto id = (*started)["runId"].get<std::string>();
    ASSERT_FALSE(sink->wait(id, "result").empty());
    ASSERT_FALSE(::tavrel::script::testing::wait_for_running_worker().empty())
        << "no worker started running the script";
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_TRUE(call("runner.stop", Json{{"runId", id}}));
    const auto events = sink->wait(id);
    ASSERT_FALSE(events.empty());
    // Well inside the scripts' own time limit of five seconds.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(3));
    EXPECT_EQ(rows(events).size(), 1u) << Json(events).dump(1);
    EXPECT_EQ(events.back()["summary"]["stopped"], true);
    // A stopped run says so in its summary and nowhere else: the script's stop is no error of a
    // row, nor a line of the console.
    auto console = call("console.list", nullptr);
    ASSERT_TRUE(console);
    EXPECT_TRUE(console->empty()) << console->dump();
    EXPECT_EQ(events.back()["summary"]["error"], nullptr);
    // The slot is free again and the engine still runs scripts.
    scenario("after", R"({"name": "After", "steps": [{"type": "set", "values": [{"key": "x", "value": "=40 + 2"}]}]})");
    const auto again = rows(run(Json{{"id", "after"}}));
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(again[0]["step"]["saved"][0]["value"], "42");
}

TEST_F(ScenarioMethods, WhatARequestsScriptsSetReachesLaterSteps) {
    open();
    testing::write_file(dir / "ws", "requests/web/login.yaml",
                        "name: Login\nmethod: GET\nurl: '{{web}}/json'\nscripts:\n  postResponse: |\n"
                        "    const b = pm.response.json();\n"
                        "    pm.variables.set('tok', b.token);\n"
                        "    pm.environment.set('count', b.n);\n"
                        "    pm.variables.set('seenQ', pm.variables.get('q'));\n");
    scenario("login", R"({"name": "Login", "steps": [
      {"type": "set", "values": [{"key": "q", "value": "from-scenario"}]},
      {"type": "request", "request": "web/login.yaml"},
      {"type": "request", "request": "web/echo.yaml", "inputs": [{"key": "q", "value": "{{tok}}-{{count}}-{{seenQ}}"}],
       "outputs": [{"variable": "uri", "path": "$.uri"}]},
      {"type": "set", "values": [{"key": "n2", "value": "=count + 1"}]}]})");
    const auto events = run(Json{{"id", "login"}});
    const auto r = rows(events);
    ASSERT_EQ(r.size(), 4u) << Json(events).dump(1);
    EXPECT_TRUE(r[1]["passed"]) << r[1].dump();
    EXPECT_EQ(r[2]["step"]["saved"][0]["value"], "/echo?q=tok-9f8e7d-3-from-scenario") << r[2].dump();
    // The number a script set stays a number.
    EXPECT_EQ(r[3]["step"]["saved"][0]["value"], "4") << r[3].dump();
}

// A value step 1's script sets in a scope is the value step 2's script reads in that scope.
TEST_F(ScenarioMethods, AValueAScriptSetsIsWhatTheNextStepsScriptReads) {
    open();
    testing::write_file(dir / "ws", "requests/web/first.yaml",
                        "name: First\nmethod: GET\nurl: '{{web}}/json'\nscripts:\n  preRequest: |\n"
                        "    pm.environment.set('token', 'from-step-1');\n"
                        "    pm.globals.set('g', 'global-1');\n");
    testing::write_file(
        dir / "ws", "requests/web/second.yaml",
        "name: Second\nmethod: GET\nurl: '{{web}}/json'\nscripts:\n  preRequest: |\n"
        "    pm.test('environment', () => pm.expect(pm.environment.get('token')).to.equal('from-step-1'));\n"
        "    pm.test('globals', () => pm.expect(pm.globals.get('g')).to.equal('global-1'));\n");
    scenario("chain", R"({"name": "Chain", "steps": [
      {"type": "request", "request": "web/first.yaml"},
      {"type": "request", "request": "web/second.yaml"}]})");
    const auto r = rows(run(Json{{"id", "chain"}}));
    ASSERT_EQ(r.size(), 2u);
    ASSERT_EQ(r[1]["tests"].size(), 2u) << r[1].dump();
    for (const auto& t : r[1]["tests"]) EXPECT_EQ(t["passed"], true) << t.dump();
}

TEST_F(ScenarioMethods, StartsAreCheckedBeforeAnythingRuns) {
    open();
    scenario("three", R"({"name": "Three", "steps": [{"type": "wait", "ms": 0}, {"type": "wait", "ms": 0},
      {"type": "repeat", "times": 1, "steps": [{"type": "wait", "ms": 0}]}]})");
    scenario(
        "off",
        R"({"name": "Off", "steps": [{"type": "repeat", "enabled": false, "steps": [{"type": "wait", "ms": 0}]}]})");
    scenario("zero", R"({"name": "Zero", "iterations": 0, "steps": [{"type": "wait", "ms": 0}]})");
    struct Bad {
        Json params;
        std::string message;
    };
    for (const auto& b : std::vector<Bad>{
             {Json{{"id", "three"}, {"to", "steps/9"}}, "That step is no longer in the scenario"},
             {Json{{"id", "three"}, {"variables", Json{{" ", "x"}}}}, "a value has no name"},
             {Json{{"id", "three"}, {"variables", Json{{"a b", "x"}}}},
              "'a b' can't be a variable name (no spaces or braces)"},
             {Json{{"id", "off"}}, "'Off' has no steps to run"},
             {Json{{"id", "zero"}}, "Iterations must be between 1 and 100000"},
             {Json{{"id", "nope"}}, "Scenario 'nope' not found"},
             // The values given are parameters: refused before the scenario is read.
             {Json{{"id", "nope"}, {"variables", nullptr}}, "Invalid parameters: invalid type: null, expected a map"},
             {Json{{"id", "nope"}, {"variables", Json{{"a", 3}}}},
              "Invalid parameters: invalid type: integer `3`, expected a string"},
             // They are read as the object is walked: the first bad value met wins.
             {Json{{"variables", nullptr}}, "Invalid parameters: invalid type: null, expected a map"},
             {Json{{"variables", 5}, {"id", 7}}, "Invalid parameters: invalid type: integer `5`, expected a map"}}) {
        auto r = call("scenario.run", b.params);
        ASSERT_FALSE(r) << b.params.dump();
        EXPECT_TRUE(r.error().message.starts_with(b.message)) << r.error().message;
    }
    auto nested =
        call("scenario.run", Json{{"id", "three"}, {"to", "steps/2/steps/0"}, {"variables", Json{{" padded ", "x"}}}});
    ASSERT_TRUE(nested) << nested.error().message;
    EXPECT_EQ((*nested)["total"], 0);
    EXPECT_EQ((*nested)["iterations"], 1);
    sink->wait((*nested)["runId"].get<std::string>());
    auto zero_to = call("scenario.run", Json{{"id", "zero"}, {"only", "steps/0"}, {"to", "nowhere"}});
    ASSERT_TRUE(zero_to) << zero_to.error().message;
    sink->wait((*zero_to)["runId"].get<std::string>());
}

TEST_F(ScenarioMethods, KeptValuesAndReferencesFollowRenamesMovesAndDeletes) {
    open();
    auto folder = call("scenario.createFolder", Json{{"name", "lib"}});
    ASSERT_TRUE(folder) << folder.error().message;
    auto created =
        call("scenario.create",
             Json{{"folder", *folder},
                  {"scenario",
                   Json{{"name", "Helper"},
                        {"steps", Json::parse(R"([{"type": "set", "values": [{"key": "h", "value": "1"}]}])")}}}});
    ASSERT_TRUE(created) << created.error().message;
    const auto helper = created->get<std::string>();
    auto caller =
        call("scenario.create",
             Json{{"scenario",
                   Json{{"name", "Caller"},
                        {"steps",
                         Json::parse(
                             R"([{"type": "if", "when": {"rules": []}, "steps": [{"type": "scenario", "scenario": ")" +
                             helper + R"("}]}])")}}}});
    ASSERT_TRUE(caller);
    run(Json{{"id", helper}});
    auto values = call("scenario.values", Json{{"id", helper}});
    ASSERT_TRUE(values);
    EXPECT_EQ(values->size(), 1u);

    auto renamed = call("scenario.renameFolder", Json{{"id", *folder}, {"name", "shared"}});
    ASSERT_TRUE(renamed) << renamed.error().message;
    const auto moved_id = renamed->get<std::string>() + helper.substr(folder->get<std::string>().size());
    EXPECT_EQ(call("scenario.values", Json{{"id", helper}})->size(), 0u);
    EXPECT_EQ(call("scenario.values", Json{{"id", moved_id}})->size(), 1u);
    auto read = call("scenario.read", Json{{"id", caller->get<std::string>()}});
    ASSERT_TRUE(read);
    EXPECT_EQ((*read)["steps"][0]["steps"][0]["scenario"], moved_id);

    ASSERT_TRUE(call("scenario.clearValues", Json{{"id", moved_id}, {"key", "nothing"}}));
    EXPECT_EQ(call("scenario.values", Json{{"id", moved_id}})->size(), 1u);
    auto missing = call("scenario.delete", Json{{"id", "not/there"}});
    ASSERT_FALSE(missing);
    ASSERT_TRUE(call("scenario.deleteFolder", Json{{"id", renamed->get<std::string>()}}));
    EXPECT_EQ(call("scenario.values", Json{{"id", moved_id}})->size(), 0u);

    auto list = call("scenario.list", Json(nullptr));
    ASSERT_TRUE(list);
    for (const auto& n : *list) EXPECT_NE(n["name"], "shared");
    auto unknown = call("scenario.stop", Json(nullptr));
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().code, ErrorCode::not_found);
    EXPECT_EQ(unknown.error().message, "Unknown method 'scenario.stop'");
    auto no_scenario = call("scenario.create", Json(nullptr));
    ASSERT_FALSE(no_scenario);
    EXPECT_EQ(no_scenario.error().message, "Invalid parameters: missing field `scenario`");
    auto bad_folder =
        call("scenario.create", Json{{"scenario", Json{{"name", "X"}, {"steps", Json::array()}}}, {"folder", nullptr}});
    ASSERT_FALSE(bad_folder);
    EXPECT_EQ(bad_folder.error().message, "Invalid parameters: invalid type: null, expected a string");
}

// The window shows kept values as the agent tools do: a secret of the active environment (its
// stored value) found in a value, plain or form-encoded, is written as its reference; one of two
// bytes is left in place.
TEST_F(ScenarioMethods, KeptValuesShowTheActiveEnvironmentsSecretsAsReferences) {
    open();
    const Json vars = Json::array({Json{{"key", "token"}, {"value", "hunter2 secret"}, {"secret", true}},
                                   Json{{"key", "ab"}, {"value", "ab"}, {"secret", true}}});
    auto env = call("env.create", Json{{"environment", Json{{"name", "Prod"}, {"variables", vars}}}});
    ASSERT_TRUE(env) << env.error().message;
    ASSERT_TRUE(call("env.setActive", Json{{"id", *env}}));
    scenario("keep", R"({"name": "Keep", "steps": [{"type": "set", "values": [
      {"key": "link", "value": "https://h/?t={{token}}&u=hunter2+secret"},
      {"key": "two", "value": "x{{ab}}y"}]}]})");
    run(Json{{"id", "keep"}});
    auto values = call("scenario.values", Json{{"id", "keep"}});
    ASSERT_TRUE(values) << values.error().message;
    std::map<std::string, Json> kept;
    for (const auto& v : *values) kept[v["key"]] = v;
    EXPECT_EQ(
        kept["link"],
        (Json{{"key", "link"}, {"value", "https://h/?t={{token}}&u={{token}}"}, {"kind", "text"}, {"secret", false}}));
    EXPECT_EQ(kept["two"]["value"], "xaby");
}

// A scenario run reads its data file as a collection run does: the user's own run where the
// settings allow, an AI agent's run inside the workspace whatever they say.
TEST_F(ScenarioMethods, AnAgentsRunReadsItsDataFileOnlyInsideTheWorkspace) {
    open();
    auto settings = api->settings_snapshot();
    settings.files_outside_workspace = true;
    api->set_settings(std::move(settings));
    const auto outside = dir / "outside.csv";
    testing::write_file(dir, "outside.csv", "id\n1\n2\n");
    scenario("rows", R"({"name": "Rows", "dataFile": ")" + outside.string() + R"(", "steps": [
      {"type": "set", "values": [{"key": "seen", "value": "{{id}}"}]}]})");

    const auto events = run(Json{{"id", "rows"}});
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back()["summary"]["iterations"], 2) << Json(events).dump(1);

    auto session = api->register_agent("claude");
    auto context = std::make_shared<const session::AgentContext>(session::AgentContext::for_call(session, {}));
    auto refused =
        boost::asio::co_spawn(::tavrel::core::runtime::fresh_strand(rt.io()),
                              agent_scenario_run(api, Json{{"id", "rows"}}, context), boost::asio::use_future)
            .get();
    ASSERT_FALSE(refused) << refused->dump();
    EXPECT_EQ(refused.error().code, ErrorCode::invalid_input);
    EXPECT_NE(refused.error().message.find("is outside the workspace folder"), std::string::npos)
        << refused.error().message;
}

// The store calls of list, read, save, create, duplicate, move and the folder commands run in the
// command's own task: with every thread of the blocking pool taken, each still answers.
TEST_F(ScenarioMethods, StoreCommandsAnswerWhileTheBlockingPoolIsBusy) {
    open();
    scenario("busy/one", R"({"name": "One", "steps": []})");
    std::mutex m;
    std::condition_variable cv;
    int started = 0;
    bool release = false;
    constexpr int pool_threads = 2;
    for (int i = 0; i < pool_threads; ++i)
        boost::asio::post(api->blocking_pool(), [&] {
            std::unique_lock lock(m);
            ++started;
            cv.notify_all();
            cv.wait(lock, [&] { return release; });
        });
    const auto free_pool = [&] {
        std::lock_guard lock(m);
        release = true;
        cv.notify_all();
    };
    bool all_started = false;
    {
        std::unique_lock lock(m);
        all_started = cv.wait_for(lock, std::chrono::seconds(30), [&] { return started == pool_threads; });
    }
    if (!all_started) free_pool();
    ASSERT_TRUE(all_started);
    const Json saved = Json{{"name", "One"}, {"steps", Json::array()}};
    const std::pair<const char*, Json> calls[] = {
        {"scenario.list", Json(nullptr)},
        {"scenario.read", Json{{"id", "busy/one"}}},
        {"scenario.save", Json{{"id", "busy/one"}, {"scenario", saved}}},
        {"scenario.create", Json{{"scenario", Json{{"name", "two"}, {"steps", Json::array()}}}}},
        {"scenario.duplicate", Json{{"id", "busy/one"}}},
        {"scenario.createFolder", Json{{"name", "more"}}},
        {"scenario.move", Json{{"id", "two"}, {"parent", "more"}}},
        {"scenario.renameFolder", Json{{"id", "more"}, {"name", "most"}}},
    };
    for (const auto& [method, params] : calls) {
        SCOPED_TRACE(method);
        auto answer = boost::asio::co_spawn(::tavrel::core::runtime::fresh_strand(rt.io()), rpc(api, method, params),
                                            boost::asio::use_future);
        // The limit only bounds a hang: on the busy pool the answer would wait for it.
        const bool answered = answer.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
        if (!answered) free_pool();
        ASSERT_TRUE(answered);
        auto r = answer.get();
        EXPECT_TRUE(r) << r.error().message;
    }
    free_pool();
    auto moved = call("scenario.read", Json{{"id", "most/two"}});
    EXPECT_TRUE(moved) << moved.error().message;
}

TEST_F(ScenarioMethods, ValuesAndAnswersNeedNoOpenWorkspace) {
    auto values = call("scenario.values", Json{{"id", "never/ran"}});
    ASSERT_TRUE(values);
    EXPECT_EQ(*values, Json::array());
    EXPECT_TRUE(call("scenario.answer", Json{{"runId", "x"}}));
    // A start whose parameters do not read says so, open workspace or not.
    auto bad_start = call("scenario.run", Json{{"id", "a"}, {"variables", nullptr}});
    ASSERT_FALSE(bad_start);
    EXPECT_EQ(bad_start.error().code, ErrorCode::invalid_input);
    EXPECT_EQ(call("scenario.run", Json{{"id", "a"}}).error().code, ErrorCode::no_workspace);
    auto list = call("scenario.list", Json(nullptr));
    ASSERT_FALSE(list);
    EXPECT_EQ(list.error().code, ErrorCode::no_workspace);
}

}  // namespace
}  // namespace tavrel::api
