// The parameters of the gRPC session, MCP connection and socket methods, read through the rpc
// entry: each method names its own record in the reason, reads its keys in field order and its
// positional form element by element.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api/tests/method_fixture.hpp"

namespace tavrel::api {
namespace {

struct Case {
    std::string method;
    std::string params;  // JSON text
    std::string reason;  // after "invalidInput: Invalid parameters: "
};

TEST(LiveSessionParams, EachRecordReadsAndRefusesByItsOwnName) {
    methods_testing::Fixture f;
    const std::string request = R"({"name": "m", "kind": "mcp", "url": "http://127.0.0.1:1/mcp"})";
    const std::vector<Case> cases = {
        // "grpc.send": the session first, then the message
        {"grpc.send", "{}", "missing field `sessionId`"},
        {"grpc.send", "null", "missing field `sessionId`"},
        {"grpc.send", R"({"sessionId": "s"})", "missing field `message`"},
        {"grpc.send", R"({"message": "{}"})", "missing field `sessionId`"},
        {"grpc.send", R"(["s"])", "invalid length 1, expected struct P with 2 elements"},
        {"grpc.send", "5", "invalid type: integer `5`, expected struct P"},
        {"grpc.send", R"({"sessionId": "s", "message": {"a": 1}})", "invalid type: map, expected a string"},
        {"grpc.send", R"({"sessionId": null, "message": "{}"})", "invalid type: null, expected a string"},
        {"grpc.end", "null", "missing field `sessionId`"},
        {"grpc.end", "[]", "invalid length 0, expected struct SessionParam with 1 element"},
        {"grpc.cancel", R"({"sessionId": 3})", "invalid type: integer `3`, expected a string"},
        {"grpc.cancel", "true", "invalid type: boolean `true`, expected struct SessionParam"},
        // MCP
        {"mcp.program", "{}", "missing field `request`"},
        {"mcp.trust", R"({"path": "a"})", "missing field `request`"},
        {"mcp.trust", R"({"request": null})", "invalid type: null, expected struct Request"},
        {"mcp.program", R"({"request": {}})", "missing field `name`"},
        {"mcp.program", "[" + request + "]", "invalid length 1, expected struct RequestParam with 2 elements"},
        {"mcp.program", R"({"request": )" + request + R"(, "path": 5})",
         "invalid type: integer `5`, expected a string"},
        {"mcp.catalog", "null", "missing field `connId`"},
        {"mcp.catalog", "[]", "invalid length 0, expected struct ConnParam with 1 element"},
        {"mcp.close", R"({"connId": 7})", "invalid type: integer `7`, expected a string"},
        // sockets
        {"socket.close", R"({"connId": 7})", "invalid type: integer `7`, expected a string"},
        {"socket.close", "[]", "invalid length 0, expected struct ConnParam with 1 element"},
        {"socket.stopRepeat", "null", "missing field `connId`"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method + " " + c.params);
        EXPECT_EQ(f.error(c.method, Json::parse(c.params)), "invalidInput: Invalid parameters: " + c.reason);
    }
}

// Read forms that pass the reader reach the method itself: an unknown session or connection.
TEST(LiveSessionParams, ReadFormsReachTheMethod) {
    methods_testing::Fixture f;
    EXPECT_EQ(f.error("grpc.send", Json::parse(R"(["s1", "{}"])")), "notFound: The call is not open");
    EXPECT_EQ(f.error("grpc.send", Json::parse(R"({"sessionId": "s1", "message": "{}", "extra": 1})")),
              "notFound: The call is not open");
    EXPECT_EQ(f.error("grpc.end", Json::parse(R"(["s1"])")), "notFound: The call is not open");
    // [request, null] reads "path" as none: the method itself then needs a workspace.
    const Json req = Json::parse(R"({"name": "m", "kind": "mcp", "url": "http://127.0.0.1:1/mcp"})");
    EXPECT_EQ(f.error("mcp.program", Json::array({req, nullptr})), "noWorkspace: No workspace is open");
    EXPECT_EQ(f.error("mcp.program", Json{{"request", req}, {"path", nullptr}}), "noWorkspace: No workspace is open");
}

}  // namespace
}  // namespace tavrel::api
