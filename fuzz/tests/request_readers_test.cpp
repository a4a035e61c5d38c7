#include "fuzz/model/request_readers.hpp"

#include <gtest/gtest.h>

#include <string>

#include "core/json/text_reader.hpp"
#include "workspace/model/request.hpp"

namespace tavrel::fuzz {

using namespace tavrel::workspace;

namespace {

// Every prefix of a rich request's text, and every such prefix closed as well as it can be,
// goes through the fuzzing entry without aborting: readers fail cleanly or read back equal.
TEST(RequestFuzz, PrefixesOfARichRequestReadCleanly) {
    const std::string text = R"({"name":"n","kind":"websocket","seq":3,"method":"POST","url":"u",
        "headers":[{"key":"A","value":"b","enabled":false}],"body":{"type":"multipart","contentType":null,
        "multipart":[["f","a.png",true,"image/png",false]],"graphql":{"transport":"sse"}},
        "auth":{"type":"none"},"settings":[5000,null,3,true,"http2",false,{},{"maxEvents":2}],
        "socket":["line",4,"lf",true],"dns":{"recursion":false},"mqtt":{"subscriptions":[{"topic":"t"}]},
        "grpc":{"onConnect":[["wait","regex","x",5]]},"socketio":{"path":"","onMessage":[[]]},
        "websocket":{"messages":[["m","binary","00"]],"onConnect":[{"message":"m","type":"send"},["repeat","m",1]]},
        "mcp":{"env":[["K","V"]],"call":{"prompt":null}},"scripts":["a"],"docs":"d","openapi":{"operation":"o"},
        "examples":[["ok",201,[["h","v"]],"b","u"]]})";
    for (std::size_t n = 0; n <= text.size(); ++n) {
        const std::string_view prefix(text.data(), n);
        auto value = json::parse_json(prefix);
        fuzz_request_readers(value ? *value : Json(), prefix);
    }
    auto whole = json::parse_json(text);
    ASSERT_TRUE(whole);
    auto request = Request::from_value(*whole);
    ASSERT_TRUE(request) << request.error().message;
}

}  // namespace
}  // namespace tavrel::fuzz
