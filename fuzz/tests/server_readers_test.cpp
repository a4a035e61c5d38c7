#include "fuzz/model/server_readers.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "core/json/text_reader.hpp"
#include "workspace/model/server.hpp"

namespace tavrel::fuzz {

using namespace tavrel::workspace;

namespace {

// The fuzz hook aborts when a record read by any server reader does not read back equal; these
// inputs reach each reader's success path at least once, plus some that every reader refuses.
TEST(ServerFuzzHook, WrittenRecordsReadBackEqualForSeedInputs) {
    Server full;
    full.name = "all";
    full.kind = ServerKind::socketio;
    full.http.routes.push_back(MockRoute{});
    full.http.routes.back().sequence.push_back(MockStep{});
    full.websocket.rules.push_back(ReplyRule{});
    full.websocket.schedule.push_back(ScheduledMessage{});
    full.socketio.schedule.push_back(SocketIoScheduled{});
    full.mcp.prompts.push_back(McpPromptMock{});
    full.mcp.prompts.back().arguments.push_back(McpPromptArgument{});
    const std::string written = full.to_value().dump();

    const std::string inputs[] = {
        written,
        "{}",
        "[]",
        "null",
        R"({"name": "a", "name": "b"})",
        R"(["x", "tcp", 1, "h", 2, [true, "c", "k"], true])",
        R"([{"everyMs": 1, "close": 1005, "namespace": ""}])",
        R"([["n", "A", "v", 1, false]])",
        R"([{"name": "t", "arguments": [["a", "", true]], "messages": [["user", "hi"]]}])",
        R"({"type": "emit", "event": "e", "namespace": "/n"})",
        R"(["binary", "AAE="])",
        R"("tcpProxy")",
        R"({"hang": null})",
        R"({"name": "\u00e9\ud83d\ude00", "docs": "tab\there"})",
        R"({"name": 1)",  // not JSON: only the text readers run
    };
    for (const auto& text : inputs) {
        SCOPED_TRACE(text);
        auto v = json::parse_json(text);
        fuzz_server_readers(v ? *v : Json(), text);
    }
    SUCCEED();
}

}  // namespace
}  // namespace tavrel::fuzz
