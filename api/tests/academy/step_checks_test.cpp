// The step checks one by one, against a lab started through the rpc entry: the saved items of
// the practice workspace, the traffic of a lab server (curl as the learner), the exchange summary
// of a send, and probes of the learner's own servers (HTTP, TCP, UDP, MCP) started in the
// practice workspace.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <fstream>

#include "academy/lesson.hpp"
#include "api/academy/observation.hpp"
#include "api/academy/saved_checks.hpp"
#include "api/academy/step_checks.hpp"
#include "api/tests/academy/lab_checks_fixture.hpp"
#include "workspace/store/scoped_values.hpp"
#include "workspace/store/local_values.hpp"
#include "workspace/store/secrets.hpp"

namespace tavrel::api::academy {
namespace {

using academy_testing::CheckFixture;
using academy_testing::course_with_labs;
using academy_testing::http_def;
using academy_testing::shell;

// One lab server with a few routes; one step that nothing in these tests does.
const char* kLab = R"(  title: Checks
  goal: Look at what the learner did.
  minutes: 3
  servers:
    api:
      name: Menu
      kind: http
      http:
        routes:
          - { method: GET, path: /menu, status: 200, body: '{"items": 3}' }
          - { method: POST, path: /orders, status: 201, body: made }
    echo:
      name: Echo
      kind: tcp
  steps:
    - text: Nothing does this.
      check: { any: [] }
      solution:
        - wait: 1
)";

struct Checks {
    explicit Checks(const std::string& data = "data") : f(course_with_labs({{"checks", kLab}}), data) {}
    CheckFixture f;
    Json view = f.start_lab("checks");

    CheckContext context() {
        auto ws = f.api->workspace_snapshot();
        return f.api->academy().lab().with_slot(
            [&](std::optional<ActiveLab>& lab) { return CheckContext::from_lab(*lab, f.api, *ws); });
    }
    bool holds(const Json& check, bool probe = true, bool saved = true) {
        auto c = ::tavrel::academy::LabCheck::from_value(check);
        EXPECT_TRUE(c) << check.dump() << ": " << (c ? "" : c.error().message);
        if (!c) return false;
        const auto ctx = context();
        auto task = evaluate_check(0, *c, ctx, probe, saved);
        return boost::asio::co_spawn(f.runtime.io(), std::move(task), boost::asio::use_future).get();
    }
    std::string url() { return view["servers"][0]["url"]; }
    std::string var(std::string_view key) {
        for (const auto& v : view["vars"])
            if (v["key"] == key) return v["value"];
        return "<none>";
    }
};

TEST(SavedItemCheck, EachKindOfItemAsTheWorkspaceHoldsIt) {
    Checks c;
    auto& f = c.f;
    f.ok("folder.create", Json{{"parent", ""}, {"name", "Signups"}});
    f.ok("request.create", Json{{"parent", "Signups"},
                                {"request", {{"name", "Greetings"}, {"method", "GET"}, {"url", "{{api}}/greetings"}}}});
    f.ok("env.create",
         Json{{"environment", {{"name", "Dev"}, {"variables", {{{"key", "baseUrl"}, {"value", "http://x"}}}}}}});
    // A broken request file is skipped; the others still count.
    std::ofstream(f.root / "requests" / "Signups" / "broken.yaml") << "name: [unclosed";
    const auto ctx = c.context();
    struct Case {
        const char* expected;
        bool holds;
    } cases[] = {
        {R"({})", true},
        {R"("request")", false},
        {R"([])", false},
        {R"(null)", false},
        {R"({"request": {"name": "Greetings", "method": "GET", "url": "*/greetings"}})", true},
        {R"({"request": {"path": "Signups/*"}})", true},
        {R"({"request": {"name": "Greetings", "method": "POST"}})", false},
        {R"({"folder": {"name": "Signups"}})", true},
        {R"({"environment": {"name": "Dev", "variables": [{"key": "baseUrl"}]}})", true},
        {R"({"environment": {"name": "Dev", "variables": [{"key": "other"}]}})", false},
        // The lab's own server never counts.
        {R"({"server": {"name": "*Menu*"}})", false},
        {R"({"scenario": {}})", false},
        {R"({"request": {"name": "Greetings"}, "scenario": {}})", false},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.expected);
        EXPECT_EQ(check_saved_item(ctx, Json::parse(k.expected)), k.holds);
    }
}

TEST(SavedItemCheck, ServersOfTheLearnerCountWhileTheyRunAndTheSettingsSeeLocalValues) {
    Checks c;
    auto& f = c.f;
    const auto run = f.start_server(http_def("Cafe API", Json::array()));
    const auto ctx = c.context();
    EXPECT_TRUE(check_saved_item(ctx, Json::parse(R"({"server": {"name": "Cafe API", "running": true}})")));
    f.ok("server.stop", Json{{"runId", run["runId"]}});
    EXPECT_TRUE(CheckFixture::eventually(
        [&] { return !check_saved_item(ctx, Json::parse(R"({"server": {"name": "Cafe API", "running": true}})")); }));
    EXPECT_TRUE(check_saved_item(ctx, Json::parse(R"({"server": {"name": "Cafe API", "running": false}})")));

    // Workspace settings: the local value laid over the saved one.
    auto ws = f.api->workspace_snapshot();
    auto m = ws->meta;
    m.variables.push_back({"region", "eu", true, false});
    ASSERT_TRUE(ws->save_meta(m));
    f.api->local_values().apply_script_changes(workspace::workspace_scope_key(ws->scope_prefix()), {{"region", "us"}});
    const auto fresh = c.context();
    EXPECT_TRUE(
        check_saved_item(fresh, Json::parse(R"({"workspace": {"variables": [{"key": "region", "value": "us"}]}})")));
}

TEST(SavedItemCheck, TheSettingsSeeTheStoredValuesOfSecretVariables) {
    Checks c;
    auto& f = c.f;
    auto ws = f.api->workspace_snapshot();
    auto m = ws->meta;
    // A secret variable keeps its value in the secret store, not in the settings file; a plain
    // variable of another name shows what the file holds even when the store has a value for it.
    m.variables.push_back({"apiKey", "", true, true});
    m.variables.push_back({"plain", "from-file", true, false});
    ASSERT_TRUE(ws->save_meta(m));
    ASSERT_TRUE(f.api->secrets().set_values(workspace::workspace_scope_key(ws->scope_prefix()),
                                            {{"apiKey", "k-123"}, {"plain", "from-store"}}));
    const auto ctx = c.context();
    struct Case {
        const char* expected;
        bool holds;
    };
    const Case cases[] = {
        {R"({"workspace": {"variables": [{"key": "apiKey", "value": "k-123"}]}})", true},
        {R"({"workspace": {"variables": [{"key": "apiKey", "value": ""}]}})", false},
        {R"({"workspace": {"variables": [{"key": "plain", "value": "from-file"}]}})", true},
        {R"({"workspace": {"variables": [{"key": "plain", "value": "from-store"}]}})", false},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.expected);
        EXPECT_EQ(check_saved_item(ctx, Json::parse(k.expected)), k.holds);
    }
}

TEST(SavedItemCheck, TheSettingsSeeLocalValuesAsASendDoes) {
    Checks c;
    auto& f = c.f;
    auto ws = f.api->workspace_snapshot();
    const auto scope = workspace::workspace_scope_key(ws->scope_prefix());
    auto m = ws->meta;
    m.variables.push_back({"off", "file", false, false});      // switched off, has a local value
    m.variables.push_back({" padded ", "file", true, false});  // white space around its key
    m.variables.push_back({"stays", "file", false, false});    // switched off, no local value
    m.variables.push_back({"token", "", true, true});          // secret, stored and local values
    ASSERT_TRUE(ws->save_meta(m));
    ASSERT_TRUE(f.api->secrets().set_values(scope, {{"token", "stored"}}));
    ASSERT_TRUE(f.api->local_values().apply_script_changes(
        scope, {{"off", "mine"}, {"padded", "mine"}, {"token", "mine"}, {"added", "new"}}));
    const auto ctx = c.context();
    struct Case {
        const char* variable;  // one expected entry of "variables"
        bool holds;
    };
    const Case cases[] = {
        // A local value switches its variable on.
        {R"({"key": "off", "value": "mine", "enabled": null})", true},
        {R"({"key": "off", "enabled": false})", false},
        // It is found by the key without its surrounding white space.
        {R"({"key": "padded", "value": "mine"})", true},
        {R"({"key": "padded", "value": "file"})", false},
        // A local value that no variable names is one more variable, switched on and not secret.
        {R"({"key": "added", "value": "new", "enabled": null, "secret": null})", true},
        // Without a local value a variable stays as the file has it.
        {R"({"key": "stays", "value": "file", "enabled": false})", true},
        // The local value lies over the stored secret; the variable stays secret.
        {R"({"key": "token", "value": "mine", "secret": true})", true},
        {R"({"key": "token", "value": "stored"})", false},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.variable);
        const auto expected = Json{{"workspace", {{"variables", Json::array({Json::parse(k.variable)})}}}};
        EXPECT_EQ(check_saved_item(ctx, expected), k.holds);
    }
}

TEST(StepCheck, TrafficOfALabServerCountsFromTheLabStart) {
    Checks c;
    const auto url = c.url();
    EXPECT_TRUE(c.holds(R"({"request": {"server": "api", "count": 0}})"_json));
    EXPECT_FALSE(c.holds(R"({"request": {"server": "api"}})"_json));
    EXPECT_FALSE(c.holds(R"({"request": {"server": "nope", "count": 0}})"_json));
    for (int i = 0; i < 3; ++i) shell("curl -s -o /dev/null '" + url + "/menu?x=1&x=2'");
    shell("printf hello | timeout 10 socat -t 1 - TCP:" + c.var("echo_host"));
    shell("curl -s -o /dev/null -X POST -H 'Content-Type: application/json' -d 'not json' " + url + "/orders");
    struct Case {
        const char* check;
        bool holds;
    } cases[] = {
        {R"({"request": {"server": "api", "path": "/menu", "query": {"x": "1"}, "status": 200}})", true},
        {R"({"request": {"server": "api", "path": "/menu", "query": {"x": "2"}}})", false},
        {R"({"request": {"server": "api", "path": "/menu", "count": "3"}})", true},
        {R"({"request": {"server": "api", "path": "/menu", "count": 4}})", false},
        {R"({"request": {"server": "api", "path": "/menu", "count": -1}})", true},
        {R"({"request": {"server": "api", "path": "/menu", "count": 2.5}})", true},
        {R"({"request": {"server": "api", "path": "/menu", "count": "x"}})", true},
        {R"({"request": {"server": "api", "method": "POST", "json": null, "body": "not json", "status": 201, "headers": {"content-type": "application/json"}}})",
         true},
        // A message check never sees HTTP exchanges; it sees the connections.
        {R"({"message": {"server": "api", "kind": "http"}})", false},
        {R"({"message": {"server": "api", "count": 0}})", true},
        {R"({"message": {"server": "echo", "kind": "data", "direction": "in", "text": "hello*"}})", true},
        {R"({"message": {"server": "echo", "kind": "data", "text": "bye*"}})", false},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.check);
        EXPECT_EQ(c.holds(Json::parse(k.check)), k.holds);
    }
}

TEST(StepCheck, GroupsAnswersAndSwitchedOffKinds) {
    Checks c;
    EXPECT_TRUE(c.holds(R"({"all": []})"_json));
    EXPECT_FALSE(c.holds(R"({"any": []})"_json));
    EXPECT_FALSE(c.holds(R"({"answer": ["3", "three"]})"_json));  // nothing typed yet
    c.f.api->academy().lab().with_slot([](std::optional<ActiveLab>& lab) { lab->set_answer(0, "three"); });
    EXPECT_TRUE(c.holds(R"({"answer": ["3", "three"]})"_json));
    EXPECT_FALSE(c.holds(R"({"answer": "4"})"_json));
    // Switched off: no work, no pass.
    EXPECT_FALSE(c.holds(R"({"saved": {}})"_json, true, false));
    EXPECT_TRUE(c.holds(R"({"saved": {}})"_json, true, true));
    EXPECT_FALSE(c.holds(R"({"probe": {"kind": "http", "expect": "*"}})"_json, false, true));
}

// The running-server registry records a folder as text with invalid UTF-8 replaced; the probe and
// the saved-server check find the learner's servers by that same text.
TEST(StepCheck, FindsTheLearnersServersWhenTheDataFolderNameIsNotUtf8) {
    Checks c("data-\xff");
    c.f.start_server(http_def("Kitchen", Json::parse(R"([{"method": "GET", "path": "/menu", "status": 200}])")));
    EXPECT_TRUE(c.holds(R"({"probe": {"kind": "http", "path": "/menu", "expect": {"status": 200}}})"_json));
    EXPECT_TRUE(c.holds(R"({"saved": {"server": {"name": "Kitchen", "running": true}}})"_json));
}

TEST(StepCheck, ProbesTheLearnersOwnServersOnly) {
    Checks c;
    auto& f = c.f;
    // The lab's own server answers /menu, but is never probed.
    EXPECT_FALSE(c.holds(R"({"probe": {"kind": "http", "path": "/menu", "expect": {"status": 200}}})"_json));
    auto routes = Json::parse(R"([
        {"method": "GET", "path": "/menu", "status": 200, "body": "{\"items\": 7}",
         "headers": [{"key": "Content-Type", "value": "application/json"}]},
        {"method": "GET", "path": "/broken", "status": 500, "body": "down"},
        {"method": "GET", "path": "/hop", "status": 302, "headers": [{"key": "Location", "value": "/menu"}]},
        {"method": "GET", "path": "/agent", "status": 200, "body": "by {{request.headers.user-agent}}"}
    ])");
    // A chain: /c0 -> /c1 -> ... -> /c10 -> /menu.
    for (int i = 0; i <= 10; ++i)
        routes.push_back({{"method", "GET"},
                          {"path", "/c" + std::to_string(i)},
                          {"status", 307},
                          {"headers", Json::array({{{"key", "Location"},
                                                    {"value", i < 10 ? "/c" + std::to_string(i + 1) : "/menu"}}})}});
    f.start_server(http_def("Kitchen", routes));
    EXPECT_TRUE(c.holds(
        R"({"probe": {"kind": "http", "path": "menu", "expect": {"status": 200, "json": {"items": 7}}}})"_json));
    EXPECT_TRUE(c.holds(
        R"({"probe": {"kind": "http", "name": "Kit*", "path": "/broken", "expect": {"status": 500, "body": "down"}}})"_json));
    EXPECT_FALSE(
        c.holds(R"({"probe": {"kind": "http", "name": "Other", "path": "/menu", "expect": {"status": 200}}})"_json));
    // The probe sends the default headers, as a send does.
    EXPECT_TRUE(c.holds(R"({"probe": {"kind": "http", "path": "/agent", "expect": {"body": "by Tavrel/*"}}})"_json));
    // Redirects are followed, ten at most: the answer at the end of ten is the observation, an
    // eleventh gives none.
    EXPECT_TRUE(c.holds(
        R"({"probe": {"kind": "http", "path": "/hop", "expect": {"status": 200, "json": {"items": 7}}}})"_json));
    EXPECT_TRUE(c.holds(R"({"probe": {"kind": "http", "path": "/c1", "expect": {"status": 200}}})"_json));
    EXPECT_FALSE(c.holds(R"({"probe": {"kind": "http", "path": "/c0", "expect": "*"}})"_json));

    f.start_server(Json{{"name", "Echo"}, {"kind", "tcp"}, {"host", "127.0.0.1"}, {"port", 0}});
    EXPECT_TRUE(
        c.holds(R"({"probe": {"kind": "tcp", "body": "ping {{api_port}}", "expect": {"text": "ping *"}}})"_json));
    f.start_server(Json{{"name", "Datagrams"}, {"kind", "udp"}, {"host", "127.0.0.1"}, {"port", 0}});
    EXPECT_TRUE(c.holds(R"({"probe": {"kind": "udp", "body": "hi", "expect": {"text": "hi"}}})"_json));

    f.start_server(Json{{"name", "Tools"}, {"kind", "mcp"}, {"host", "127.0.0.1"}, {"port", 0}});
    EXPECT_TRUE(c.holds(R"({"probe": {"kind": "mcp", "body": "  ", "expect": {"result": {"tools": []}}}})"_json));
    // Blank by Unicode white space (a no-break and an em space): no parameters, not a parse.
    EXPECT_TRUE(
        c.holds(R"({"probe": {"kind": "mcp", "body": "\u00a0\u2003\n", "expect": {"result": {"tools": []}}}})"_json));
    EXPECT_TRUE(
        c.holds(R"({"probe": {"kind": "mcp", "method": "no/such", "expect": {"error": {"code": -32601}}}})"_json));
    EXPECT_FALSE(c.holds(R"({"probe": {"kind": "mcp", "body": "{not json", "expect": "*"}})"_json));
}

TEST(HeadersToObject, JoinsRepeatedNamesAtTheirFirstPlace) {
    EXPECT_EQ(headers_to_object(
                  Json::parse(R"([{"name": "X-A", "value": "1"}, {"name": "x-a", "value": "2"}, {"name": "B"}, 5])")),
              Json::parse(R"({"x-a": "1, 2"})"));
    EXPECT_EQ(headers_to_object(Json::parse(R"({"name": "X"})")), Json::object());
}

TEST(HttpSendSummary, CutsTheBodyCountsTestsAndNamesTheAuth) {
    const std::string big(70000, 'a');
    Json result{
        {"meta",
         {{"status", 200},
          {"url", "http://h/x"},
          {"redirects", Json::array()},
          {"request", {{"method", "GET"}, {"url", "http://h/x"}, {"headers", Json::array()}}}}},
        {"body", {{"text", "[" + big + "]"}}},
        {"scripts", {{"tests", Json::parse(R"([{"name": "a", "passed": true}, {"name": "b", "passed": "true"}])")}}}};
    const auto s = summarize_http_send(Json{{"url", "http://h/x"}, {"auth", {{"type", "bearer"}}}}, ApiResult(result));
    EXPECT_EQ(s["body"].get<std::string>().size(), 65536u);
    EXPECT_EQ(s["json"], nullptr);
    EXPECT_EQ(s["testsPassed"], 1);
    EXPECT_EQ(s["testsFailed"], 1);
    EXPECT_EQ(s["redirects"], 0);
    EXPECT_EQ(s["visualization"], false);
    EXPECT_EQ(s["auth"], "bearer");
    EXPECT_EQ(s["kind"], "http");
    // A body of multi-byte characters is cut by characters, never inside one.
    std::string accents;
    for (int i = 0; i < 65540; ++i) accents += "\xC3\xA9";
    result["body"]["text"] = accents;
    const auto cut = summarize_http_send(Json(nullptr), ApiResult(result));
    EXPECT_EQ(cut["body"].get<std::string>().size(), 2u * 65536u);
    EXPECT_EQ(cut["auth"], "inherit");
    const auto bare = summarize_http_send(Json(nullptr), ApiResult(Json{{"meta", nullptr}}));
    EXPECT_EQ(bare["tests"], Json::array());
    EXPECT_EQ(bare["body"], nullptr);
}

// A call's result goes into the lab's log, but for the calls whose results are too large or too
// private for it; a failure keeps its error either way.
TEST(ObservedCall, KeepsResultsButThoseTooLargeOrPrivate) {
    const Json result{{"answer", 1}};
    struct Case {
        std::string_view method;
        bool kept;
    };
    const Case cases[] = {
        {"grpc.describe", false},    {"response.save", false},    {"graphql.schema", false},  {"workspace.open", false},
        {"workspace.create", false}, {"workspace.reload", false}, {"grpc.invoke", true},      {"response.list", true},
        {"graphql.send", true},      {"workspace.close", true},   {"workspace.opened", true}, {"dns.query", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method);
        const auto ok = observed_call(c.method, Json{{"a", 1}}, ApiResult(result));
        EXPECT_EQ(ok["result"], c.kept ? result : Json()) << ok.dump();
        EXPECT_EQ(ok["ok"], true);
        EXPECT_EQ(ok["params"], (Json{{"a", 1}}));
        const auto failed = observed_call(c.method, Json::object(),
                                          ApiResult(std::unexpected(ApiError::make(ErrorCode::internal, "x"))));
        EXPECT_EQ(failed["result"], nullptr);
        EXPECT_EQ(failed["error"], (Json{{"code", "internal"}, {"message", "x"}})) << failed.dump();
    }
}

}  // namespace
}  // namespace tavrel::api::academy
