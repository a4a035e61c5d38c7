// The wire forms of results that were once written by hand: each record writes exactly the keys,
// key order and absent values the front end, the agents' tools and stored files know.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "api/live/file_probe.hpp"
#include "api/results/grpc.hpp"
#include "api/results/mcp.hpp"
#include "api/send/response_body.hpp"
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

// "mcp.program": the four keys, each environment row with all four of its own.
TEST(ResultForms, McpProgramWritesEveryKeyOfEachRow) {
    results::McpProgramResult program{"node server.js", "", {}, false};
    EXPECT_EQ(rec::to_value(program).dump(), R"({"command":"node server.js","cwd":"","env":[],"trusted":false})");
    program.cwd = "tools";
    program.trusted = true;
    program.env = {{"TOKEN", "****", true, ""}, {"PATH", "/bin", true, ""}};
    EXPECT_EQ(rec::to_value(program).dump(),
              R"({"command":"node server.js","cwd":"tools","env":[{"key":"TOKEN","value":"****","enabled":true,)"
              R"("description":""},{"key":"PATH","value":"/bin","enabled":true,"description":""}],"trusted":true})");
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

}  // namespace
}  // namespace tavrel::api
