// The wire forms of results that were once written by hand: each record writes exactly the keys,
// key order and absent values the front end, the agents' tools and stored files know.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "api/live/file_probe.hpp"
#include "api/results/graphql.hpp"
#include "api/results/grpc.hpp"
#include "api/results/mcp.hpp"
#include "api/results/runner.hpp"
#include "api/results/scenario.hpp"
#include "api/send/response_body.hpp"
#include "workspace/model/scenario_step.hpp"
#include "workspace/store/load_tests_store.hpp"
#include "workspace/store/servers_store.hpp"

namespace tavrel::api {
namespace {

TEST(ResultForms, ResponseTextIsAnObjectOfOneKey) {
    send::KeptResponses kept;
    kept.keep("j", std::make_shared<const std::string>("{\"a\":[1,2]}"));
    kept.keep("t", std::make_shared<const std::string>("plain\n"));
    const struct {
        const char* id;
        bool pretty;
        const char* text;
    } cases[] = {
        {"j", false, "{\"a\":[1,2]}"},
        {"j", true, "{\n  \"a\": [\n    1,\n    2\n  ]\n}"},
        {"t", true, "plain\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.id) + (c.pretty ? " pretty" : ""));
        auto text = send::response_text(kept, c.id, c.pretty);
        ASSERT_TRUE(text);
        EXPECT_EQ(text->dump(), Json({{"text", c.text}}).dump());
    }
}

// A row of "server.list": every key always, "error" only for a file that could not be read.
TEST(ResultForms, ServerRowKeepsItsKeysAndLeavesOutAnAbsentError) {
    workspace::ServerNode node{"s1", "Mock", workspace::ServerKind::websocket, "127.0.0.1", 8080, true, 3, true, {}};
    EXPECT_EQ(node.to_json().dump(),
              R"({"id":"s1","name":"Mock","kind":"websocket","host":"127.0.0.1","port":8080,"tls":true,"seq":3,)"
              R"("autoStart":true})");
    node.error = "bad YAML";
    node.port = 65535;
    EXPECT_EQ(node.to_json().dump(),
              R"({"id":"s1","name":"Mock","kind":"websocket","host":"127.0.0.1","port":65535,"tls":true,"seq":3,)"
              R"("autoStart":true,"error":"bad YAML"})");
}

// A row of "load.list": the same rule for "error".
TEST(ResultForms, LoadTestRowKeepsItsKeysAndLeavesOutAnAbsentError) {
    workspace::LoadTestNode node{"l1", "Smoke", workspace::LoadModel::arrival_rate, 2, 90, 1, {}};
    EXPECT_EQ(node.to_json().dump(),
              R"({"id":"l1","name":"Smoke","model":"arrivalRate","targets":2,"durationSecs":90,"seq":1})");
    node.error = "";
    EXPECT_EQ(node.to_json().dump(),
              R"({"id":"l1","name":"Smoke","model":"arrivalRate","targets":2,"durationSecs":90,"seq":1,"error":""})");
}

// "mcp.program": the four keys, each environment row a key/value row ("enabled" only when false,
// "description" only when set).
TEST(ResultForms, McpProgramWritesEnvironmentRowsAsKeyValueRows) {
    results::McpProgramResult program{"node server.js", "", {}, false};
    EXPECT_EQ(rec::to_value(program).dump(), R"({"command":"node server.js","cwd":"","env":[],"trusted":false})");
    program.cwd = "tools";
    program.trusted = true;
    program.env = {{"TOKEN", "****", true, ""}, {"PATH", "/bin", false, "search path"}};
    EXPECT_EQ(rec::to_value(program).dump(),
              R"({"command":"node server.js","cwd":"tools","env":[{"key":"TOKEN","value":"****"},)"
              R"({"key":"PATH","value":"/bin","enabled":false,"description":"search path"}],"trusted":true})");
}

// "mcp.catalog": the server's items as it sent them, each section always there.
TEST(ResultForms, McpCatalogKeepsTheItemsAsSent) {
    results::McpCatalogResult catalog;
    EXPECT_EQ(rec::to_value(catalog).dump(),
              R"({"tools":[],"resources":[],"resourceTemplates":[],"prompts":[],"problems":[]})");
    catalog.tools = {Json::parse(R"({"name":"echo","inputSchema":{"type":"object"},"extra":[1,null]})")};
    catalog.prompts = {Json::parse(R"({"name":"p"})"), Json(nullptr)};
    catalog.problems = {"Couldn't list the resources: boom"};
    EXPECT_EQ(
        rec::to_value(catalog).dump(),
        R"({"tools":[{"name":"echo","inputSchema":{"type":"object"},"extra":[1,null]}],"resources":[],)"
        R"("resourceTemplates":[],"prompts":[{"name":"p"},null],"problems":["Couldn't list the resources: boom"]})");
}

// "fileStream.start": the one key, as a plain number.
TEST(ResultForms, FileStreamStartIsItsTotal) {
    EXPECT_EQ(rec::to_value(live::FileStreamStartResult{1}).dump(), R"({"total":1})");
    EXPECT_EQ(rec::to_value(live::FileStreamStartResult{5'000'000'000}).dump(), R"({"total":5000000000})");
}

// "grpc.describe": services in the schema's order, each method with every key.
TEST(ResultForms, GrpcDescribeWritesEveryMethodKey) {
    results::GrpcDescribeResult none{{}, "reflection v1"};
    EXPECT_EQ(rec::to_value(none).dump(), R"({"services":[],"source":"reflection v1"})");
    results::GrpcDescribeResult d{
        {{"demo.Echo", {{"demo.Echo/Say", "Say", false, true, "demo.Req", "demo.Res", "{\n  \"text\": \"\"\n}"}}},
         {"demo.Empty", {}}},
        "proto files"};
    EXPECT_EQ(rec::to_value(d).dump(),
              R"({"services":[{"name":"demo.Echo","methods":[{"path":"demo.Echo/Say","name":"Say",)"
              R"("clientStreaming":false,"serverStreaming":true,"inputType":"demo.Req","outputType":"demo.Res",)"
              R"("example":"{\n  \"text\": \"\"\n}"}]},{"name":"demo.Empty","methods":[]}],"source":"proto files"})");
}

// "graphql.schema": the server's "data" as sent, then where it came from; "fetchedAt" is the
// clock's milliseconds as a floating-point number, so a whole value keeps its ".0".
TEST(ResultForms, GraphqlSchemaKeepsTheServersDataAndItsOrigin) {
    results::GraphqlSchema fresh{Json::parse(R"({"__schema":{"types":[{"name":"Query","z":1,"a":null}]}})"),
                                 "http://127.0.0.1:4000/graphql", 1766217600000.0, false, false};
    EXPECT_EQ(rec::to_value(fresh).dump(),
              R"({"data":{"__schema":{"types":[{"name":"Query","z":1,"a":null}]}},)"
              R"("url":"http://127.0.0.1:4000/graphql","fetchedAt":1766217600000.0,"cached":false,"legacy":false})");
    fresh.cached = true;
    fresh.legacy = true;
    fresh.fetched_at = 0.5;
    EXPECT_EQ(rec::to_value(fresh).dump(),
              R"({"data":{"__schema":{"types":[{"name":"Query","z":1,"a":null}]}},)"
              R"("url":"http://127.0.0.1:4000/graphql","fetchedAt":0.5,"cached":true,"legacy":true})");
}

// "grpc.invoke": every key always, null for no peer address, TLS or status details; "steps" only
// for a collected call (an empty list included) and "notes" only when there are some.
TEST(ResultForms, GrpcInvokeWritesStepsAndNotesOnlyWhenThere) {
    const std::string plain_head =
        R"({"status":{"code":0,"name":"OK","message":"","details":null,"local":false},)"
        R"("messages":[{"direction":"received","json":"{}","size":0,"timestamp":1.5}],)"
        R"("headers":[{"name":"content-type","value":"application/grpc"}],"trailers":[],)"
        R"("timing":{"redirectMs":0.0,"dnsMs":0.0,"connectMs":1.0,"tlsMs":0.0,"ttfbMs":2.0,"downloadMs":0.0,)"
        R"("totalMs":3.0},"remoteAddr":null,"tls":null,"requestHeaders":[],"warnings":[],"unresolved":[])";
    results::GrpcInvokeResult plain;
    plain.status.name = "OK";
    plain.messages = {{engine::http::Direction::received, "{}", 0, 1.5}};
    plain.headers = {{"content-type", "application/grpc"}};
    plain.timing.connect_ms = 1;
    plain.timing.ttfb_ms = 2;
    plain.timing.total_ms = 3;
    EXPECT_EQ(rec::to_value(plain).dump(), plain_head + "}");

    const struct {
        const char* name;
        std::optional<std::vector<results::TestResult>> steps;
        std::vector<std::string> notes;
        const char* tail;
    } cases[] = {
        {"no steps, no notes", std::nullopt, {}, "}"},
        {"steps that ran none", std::vector<results::TestResult>{}, {}, R"(,"steps":[]})"},
        {"a step and a note",
         std::vector<results::TestResult>{{"wait", false, false, "timed out"}},
         {"The stream ended first"},
         R"(,"steps":[{"name":"wait","passed":false,"skipped":false,"error":"timed out"}],)"
         R"("notes":["The stream ended first"]})"},
        {"a note alone", std::nullopt, {"n"}, R"(,"notes":["n"]})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = plain;
        r.steps = c.steps;
        r.notes = c.notes;
        EXPECT_EQ(rec::to_value(r).dump(), plain_head + c.tail);
    }

    auto full = plain;
    full.status = {5, "NOT_FOUND", "no such user", R"([{"@type":"x"}])", true};
    full.messages = {{engine::http::Direction::sent, "{\"id\":1}", 2, 1.0},
                     {engine::http::Direction::received, "{}", 0, 2.25}};
    full.remote_addr = "127.0.0.1:50051";
    full.tls = results::TlsFacts{"TLS 1.3", "TLS_AES_128_GCM_SHA256", "h2", std::nullopt};
    full.request_headers = {{"te", "trailers"}};
    full.warnings = {"bad bytes"};
    full.unresolved = {"token"};
    EXPECT_EQ(
        rec::to_value(full).dump(),
        R"({"status":{"code":5,"name":"NOT_FOUND","message":"no such user","details":"[{\"@type\":\"x\"}]",)"
        R"("local":true},"messages":[{"direction":"sent","json":"{\"id\":1}","size":2,"timestamp":1.0},)"
        R"({"direction":"received","json":"{}","size":0,"timestamp":2.25}],)"
        R"("headers":[{"name":"content-type","value":"application/grpc"}],"trailers":[],)"
        R"("timing":{"redirectMs":0.0,"dnsMs":0.0,"connectMs":1.0,"tlsMs":0.0,"ttfbMs":2.0,"downloadMs":0.0,)"
        R"("totalMs":3.0},"remoteAddr":"127.0.0.1:50051","tls":{"version":"TLS 1.3",)"
        R"("cipher":"TLS_AES_128_GCM_SHA256","alpn":"h2","certificate":null},)"
        R"("requestHeaders":[{"name":"te","value":"trailers"}],"warnings":["bad bytes"],"unresolved":["token"]})");
}

// "grpc.start": the opened connection, then the method as "grpc.describe" writes it.
TEST(ResultForms, GrpcStartWritesTheOpenedConnectionAndTheMethod) {
    results::GrpcStartResult started;
    started.method = {"demo.Echo/Chat", "Chat", true, true, "demo.Req", "demo.Res", "{}"};
    const std::string method =
        R"("method":{"path":"demo.Echo/Chat","name":"Chat","clientStreaming":true,"serverStreaming":true,)"
        R"("inputType":"demo.Req","outputType":"demo.Res","example":"{}"})";
    const std::string timing =
        R"("timing":{"redirectMs":0.0,"dnsMs":0.0,"connectMs":0.0,"tlsMs":0.0,"ttfbMs":0.0,"downloadMs":0.0,)"
        R"("totalMs":0.0})";
    EXPECT_EQ(rec::to_value(started).dump(), R"({"opened":{"remoteAddr":null,"tls":null,)" + timing +
                                                 R"(,"requestHeaders":[]},)" + method + R"(,"unresolved":[]})");
    started.opened.remote_addr = "[::1]:8443";
    started.opened.tls = results::TlsFacts{"TLS 1.2", "ECDHE", std::nullopt, std::nullopt};
    started.opened.request_headers = {{":path", "/demo.Echo/Chat"}};
    started.unresolved = {"a", "b"};
    EXPECT_EQ(rec::to_value(started).dump(),
              R"({"opened":{"remoteAddr":"[::1]:8443","tls":{"version":"TLS 1.2","cipher":"ECDHE","alpn":null,)"
              R"("certificate":null},)" +
                  timing + R"(,"requestHeaders":[{"name":":path","value":"/demo.Echo/Chat"}]},)" + method +
                  R"(,"unresolved":["a","b"]})");
}

// "runner.start" (and "scenario.run"): null without an active environment; the total is capped
// at the largest 32-bit count.
TEST(ResultForms, RunnerStartWritesNullForNoEnvironment) {
    EXPECT_EQ(rec::to_value(results::RunStarted{"r1", "orders", 3, 1, std::nullopt}).dump(),
              R"({"runId":"r1","name":"orders","total":3,"iterations":1,"environment":null})");
    EXPECT_EQ(rec::to_value(results::RunStarted{"r2", "", 4294967295u, 100000, "staging"}).dump(),
              R"({"runId":"r2","name":"","total":4294967295,"iterations":100000,"environment":"staging"})");
}

// "runner.preview": rows of text cells in the columns' order, and the whole file's count.
TEST(ResultForms, RunnerPreviewWritesRowsOfTextCells) {
    EXPECT_EQ(rec::to_value(results::DataPreview{"json", {}, {}, 0}).dump(),
              R"({"format":"json","columns":[],"rows":[],"count":0})");
    EXPECT_EQ(rec::to_value(results::DataPreview{"csv", {"id", "name"}, {{"1", "a"}, {"2", ""}}, 7}).dump(),
              R"({"format":"csv","columns":["id","name"],"rows":[["1","a"],["2",""]],"count":7})");
}

// "scenario.list": "folder" only for a folder, "children" only when there are any, "error" only
// for an entry that could not be read, and the children of a folder nested in the same form.
TEST(ResultForms, ScenarioNodeLeavesOutWhatItDoesNotHaveAtEveryLevel) {
    results::ScenarioNode folder{"checkout", "checkout", true, 0, 2, std::nullopt, {}};
    EXPECT_EQ(rec::to_value(folder).dump(), R"({"id":"checkout","name":"checkout","folder":true,"steps":0,"seq":2})");
    folder.children = {{"checkout/pay", "Pay", false, 4294967295u, 0, std::nullopt, {}},
                       {"checkout/bad", "bad", false, 0, 1, "", {}}};
    EXPECT_EQ(rec::to_value(folder).dump(),
              R"({"id":"checkout","name":"checkout","folder":true,"steps":0,"seq":2,"children":[)"
              R"({"id":"checkout/pay","name":"Pay","steps":4294967295,"seq":0},)"
              R"({"id":"checkout/bad","name":"bad","steps":0,"seq":1,"error":""}]})");
}

// "scenario.values": each kind by its name.
TEST(ResultForms, ScenarioValueNamesItsKind) {
    using K = results::KeptValueKind;
    const struct {
        K kind;
        const char* name;
    } cases[] = {
        {K::boolean, "boolean"}, {K::number, "number"}, {K::list, "list"}, {K::object, "object"}, {K::text, "text"}};
    for (const auto& c : cases)
        EXPECT_EQ(rec::to_value(results::ScenarioValue{"k", "v", c.kind, false}).dump(),
                  std::string(R"({"key":"k","value":"v","kind":")") + c.name + R"(","secret":false})");
    EXPECT_EQ(rec::to_value(results::ScenarioValue{"token", "\u2022\u2022", K::text, true}).dump(),
              "{\"key\":\"token\",\"value\":\"\u2022\u2022\",\"kind\":\"text\",\"secret\":true}");
}

// A step of "scenario.read" as its wire type describes it: the common keys only away from their
// defaults, then "type", then the keys of the type it names.
TEST(ResultForms, ScenarioStepWritesItsCommonKeysOnlyAwayFromTheirDefaults) {
    workspace::Step wait;
    wait.kind = workspace::StepWait{250};
    EXPECT_EQ(rec::to_value(wait).dump(), R"({"type":"wait","ms":250})");
    wait.name = "pause";
    wait.enabled = false;
    wait.continue_on_failure = true;
    EXPECT_EQ(rec::to_value(wait).dump(),
              R"({"name":"pause","enabled":false,"continueOnFailure":true,"type":"wait","ms":250})");
    workspace::Step loop;
    loop.kind = workspace::StepParallel{{wait}};
    EXPECT_EQ(rec::to_value(loop).dump(),
              R"({"type":"parallel","steps":[{"name":"pause","enabled":false,"continueOnFailure":true,)"
              R"("type":"wait","ms":250}]})");
}

}  // namespace
}  // namespace tavrel::api
