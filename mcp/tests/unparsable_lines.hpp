#pragma once
// Lines that are no JSON-RPC message, each with the one answer every door of the agent link
// gives it (the listener and tavrel mcp's standard input alike): -32700 with a null id.
#include <string>
#include <vector>

namespace tavrel::mcp::test_lines {

struct UnparsableLine {
    const char* name;
    std::string line;
    std::string answer;
};

inline std::vector<UnparsableLine> unparsable_lines() {
    const std::string not_json = R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Not JSON"}})";
    return {
        {"lone high surrogate", R"({"id":14,"method":"ping","params":{"x":"\ud800"}})", not_json},
        {"lone low surrogate in the id", R"({"id":"\udc00","method":"ping"})", not_json},
        {"high surrogate before a letter", R"({"id":15,"method":"ping","params":{"x":"\ud800\u0041"}})", not_json},
        {"surrogate as bytes", "{\"id\":16,\"method\":\"ping\",\"params\":{\"x\":\"\xed\xa0\x80\"}}",
         R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Message is not UTF-8"}})"},
        {"text after the message", R"({"id":17,"method":"ping"} x)", not_json},
        {"cut short", R"({"id":18,"method":"pi)", not_json},
    };
}

}  // namespace tavrel::mcp::test_lines
