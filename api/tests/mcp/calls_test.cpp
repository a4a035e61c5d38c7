// Saved MCP calls: their MCP method and parameters, and their outcomes on a real session with the
// small server on standard streams (engine/tests/peers-mcp/stdio_server.js).
#include "api/send/mcp_calls.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <filesystem>

#include "core/runtime/runtime.hpp"
#include "testsupport/child.hpp"
#include "core/runtime/strand.hpp"

namespace tavrel::api::send {
namespace {

using Kind = workspace::McpCallKind;

workspace::render::McpCall saved(Kind kind, std::string name, Json arguments) {
    workspace::render::McpCall c;
    c.call = kind;
    c.name = std::move(name);
    c.arguments = std::move(arguments);
    return c;
}

TEST(McpCalls, SavedCallsBecomeMethodsAndParameters) {
    struct Case {
        workspace::render::McpCall call;
        std::string method;
        Json params;
    };
    const Json args{{"id", 42}, {"q", "a b"}, {"flag", true}};
    const Case cases[] = {
        {saved(Kind::tool, "echo", args), "tools/call", Json{{"name", "echo"}, {"arguments", args}}},
        {saved(Kind::prompt, "greet", args), "prompts/get",
         Json{{"name", "greet"}, {"arguments", Json{{"id", "42"}, {"q", "a b"}, {"flag", "true"}}}}},
        {saved(Kind::resource, "mem://{id}/{+q}/{missing}/{?flag}{tail", args), "resources/read",
         Json{{"uri", "mem://42/a b/{missing}/true{tail"}}},
    };
    for (const auto& c : cases) {
        auto m = build_mcp_call(c.call);
        ASSERT_TRUE(m.has_value()) << c.method;
        EXPECT_EQ(m->method, c.method);
        EXPECT_EQ(m->params, c.params) << c.method;
    }
    for (const auto& [kind, what] :
         {std::pair{Kind::tool, "tool"}, {Kind::resource, "resource URI"}, {Kind::prompt, "prompt"}})
        EXPECT_EQ(build_mcp_call(saved(kind, "", Json::object())).error().message,
                  fmt::format("Choose the {} to call", what));
}

core::Task<std::vector<std::string>> run_calls(std::string command) {
    static engine::http::TlsConfigCache cache;
    engine::mcp::McpConnectRequest r;
    r.target = std::move(command);
    r.tls_cache = &cache;
    auto c = co_await engine::mcp::McpClient::connect(std::move(r));
    if (!c) co_return std::vector<std::string>{"connect: " + c.error().message};
    std::vector<std::string> out;
    auto describe = [](const std::expected<McpCallOutcome, ApiError>& o) -> std::string {
        if (!o) return std::string(o.error().code_name()) + ": " + o.error().message;
        if (o->error) return fmt::format("error {} {}", o->error->code, o->error->message);
        return fmt::format("result {} isError={}", o->result->dump(), o->is_error);
    };
    // Built before each co_await: g++ 12 cannot keep a braced list alive across one.
    Json hi = Json::object();
    hi["message"] = "hi";
    auto echo = saved(Kind::tool, "echo", std::move(hi));
    auto nope = saved(Kind::tool, "nope", Json::object());
    auto hang = saved(Kind::tool, "hang", Json::object());
    auto first = co_await run_mcp_call(c->session, std::move(echo), std::chrono::seconds(10));
    out.push_back(describe(first));
    auto second = co_await run_mcp_call(c->session, std::move(nope), std::chrono::seconds(10));
    out.push_back(describe(second));
    auto third = co_await run_mcp_call(c->session, std::move(hang), std::chrono::milliseconds(100));
    out.push_back(describe(third));
    c->session.close("done");
    co_await c->session.wait_closed();
    co_return out;
}

TEST(McpCalls, OutcomesOnARealSession) {
    const auto node = testsupport::find_program("node");
    const auto script = std::filesystem::path(__FILE__).parent_path().parent_path().parent_path().parent_path() /
                        "engine/tests/peers-mcp/stdio_server.js";
    ASSERT_FALSE(node.empty()) << "node is not installed (see scripts/bootstrap)";
    core::Runtime rt(1, 1);
    auto lines = boost::asio::co_spawn(::tavrel::core::runtime::fresh_strand(rt.io()),
                                       run_calls(node + " " + script.string()), boost::asio::use_future)
                     .get();
    EXPECT_EQ(lines, (std::vector<std::string>{
                         R"(result {"content":[{"type":"text","text":"Echo: hi"}]} isError=false)",
                         "error -32602 Unknown tool: nope",
                         "mcp: The server didn't answer tools/call within 100ms",
                     }));
}

}  // namespace
}  // namespace tavrel::api::send
