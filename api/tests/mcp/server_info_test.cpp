// The server's description as "mcp.connect" answers it: every key in its order, the ones a server
// or transport may not give written as null.
#include "api/mcp/catalog.hpp"

#include <gtest/gtest.h>

namespace tavrel::api::mcp {
namespace {

TEST(McpServerInfo, EveryKeyInOrderWithNullForWhatIsNotGiven) {
    engine::mcp::McpServerInfo bare;
    bare.transport = "stdio";
    bare.protocol_version = "2025-06-18";
    bare.name = "echo";
    bare.version = "1.0";
    bare.capabilities = Json{{"tools", Json::object()}};
    bare.connect_ms = 12.5;
    auto full = bare;
    full.title = "Echo";
    full.instructions = "Say it twice";
    full.session_id = "s-1";
    full.pid = 4242;
    const struct {
        const engine::mcp::McpServerInfo* info;
        std::string_view json;
    } cases[] = {
        {&bare, R"({"transport":"stdio","protocolVersion":"2025-06-18","name":"echo","title":null,"version":"1.0",)"
                R"("instructions":null,"capabilities":{"tools":{}},"sessionId":null,"pid":null,"connectMs":12.5})"},
        {&full,
         R"({"transport":"stdio","protocolVersion":"2025-06-18","name":"echo","title":"Echo","version":"1.0",)"
         R"("instructions":"Say it twice","capabilities":{"tools":{}},"sessionId":"s-1","pid":4242,"connectMs":12.5})"},
    };
    for (const auto& c : cases) EXPECT_EQ(rec::to_value(*c.info).dump(), c.json);
    EXPECT_EQ(rec::to_value(McpConnectResult{bare, {"token"}})["unresolved"], Json::array({"token"}));
}

}  // namespace
}  // namespace tavrel::api::mcp
