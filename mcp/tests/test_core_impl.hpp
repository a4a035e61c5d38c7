#pragma once
// The body of the scripted core; included once by each test program that uses it.
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <sstream>
#include <thread>

#include "mcp/tests/test_core.hpp"

namespace tavrel::mcp::testkit {

inline core::Task<std::optional<Json>> test_tool(std::shared_ptr<TestCoreState> state, ToolCall call) {
    if (call.name == "echo") {
        Json r = tool_text_result(call.arguments.dump(2), false);
        r["structuredContent"] = call.arguments;
        co_return r;
    }
    if (call.name == "wait") {
        ++state->waits_running;
        state->changed();
        co_await call.cancel.wait();
        --state->waits_running;
        ++state->waits_cancelled;
        state->changed();
        co_return std::nullopt;
    }
    if (call.name == "progress") {
        for (int i = 1; i <= 3; ++i)
            call.progress->report(i, i == 1 ? std::optional<double>(10) : std::nullopt, "step");
        co_return tool_text_result("done", false);
    }
    if (call.name == "gate") {
        ++state->gate_running;
        state->changed();
        co_await state->gate.wait();
        --state->gate_running;
        state->changed();
        co_return tool_text_result("passed", false);
    }
    if (call.name == "thread") {
        // The thread the call runs on, for tests of where a connection's work runs.
        std::ostringstream id;
        id << std::this_thread::get_id();
        co_return tool_text_result(id.str(), false);
    }
    co_return tool_text_result("Unknown tool '" + call.name + "'", true);
}

inline std::shared_ptr<const AgentCore> make_test_core(std::shared_ptr<TestCoreState> state) {
    AgentCore core = fallback_agent_core();
    core.tools_list = [] {
        Json tools = Json::array();
        for (const char* name : {"echo", "wait", "progress", "gate"})
            tools.push_back(Json{{"name", name}, {"inputSchema", Json{{"type", "object"}}}});
        return tools;
    };
    core.prompts_list = [] { return Json::array({Json{{"name", "map_apis"}}}); };
    core.get_prompt = [](const std::string& name, const Json&) -> std::optional<Json> {
        if (name != "map_apis") return std::nullopt;
        return Json{{"description", "Map"}, {"messages", Json::array()}};
    };
    core.register_session = [state](const std::string& client) {
        AgentSessionRef s{std::make_shared<std::string>(client), core::runtime::CancelToken{}};
        {
            std::lock_guard lock(state->mutex);
            state->clients.push_back(client);
            state->sessions.push_back(s);
        }
        state->changed();
        return s;
    };
    core.unregister_session = [state](const AgentSessionRef& s) {
        s.cancel.cancel();
        {
            std::lock_guard lock(state->mutex);
            std::erase_if(state->sessions, [&](const AgentSessionRef& x) { return x.session == s.session; });
        }
        state->changed();
    };
    core.call_tool = [state](ToolCall call) { return test_tool(state, std::move(call)); };
    return std::make_shared<const AgentCore>(std::move(core));
}

}  // namespace tavrel::mcp::testkit
