#include "mcp/api/agent_core_api.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "api/agents/call.hpp"
#include "api/agents/prompts.hpp"
#include "api/agents/tools/registry.hpp"
#include "api/api.hpp"
#include "api/error.hpp"
#include "api/events.hpp"
#include "api/session/agents.hpp"
#include "core/runtime/strand.hpp"

namespace tavrel::mcp {
namespace {

namespace asio = boost::asio;

// Without the window open_workspace cannot be approved, so the tools' "no workspace" text, which
// tells the agent to call it, points to the app instead.
constexpr std::string_view headless_no_workspace =
    "No workspace is open in Tavrel. Without the Tavrel window, agents work in the workspace the app had open "
    "last, and open_workspace cannot be approved here: ask the user to open the Tavrel app and choose the "
    "workspace there (a .tavrel folder in the repository is a good default), then try again.";

void replace_all(std::string& text, std::string_view from, std::string_view to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

void point_to_the_app(api::agents::ToolCallResult& result) {
    static const std::string desktop_text =
        api::agents::ToolError::from_api_error(api::ApiError::no_workspace()).message;
    replace_all(result.text, desktop_text, headless_no_workspace);
    if (!result.structured || !result.structured->is_object()) return;
    for (auto& [key, value] : result.structured->items())
        if (value.is_string() && value.get_ref<const std::string&>() == desktop_text) value = headless_no_workspace;
}

// Tools whose work outlives the call or spreads over many connections (a server, a collection or
// scenario run, a load test) run on the shared context, where the work they start stays, as the
// same calls from the page do.
bool starts_shared_work(const std::string& tool) {
    return tool == "start_server" || tool == "run_collection" || tool == "run_scenario" || tool == "run_load_test";
}

core::Task<std::optional<Json>> call_through_api(std::shared_ptr<api::Api> api, ToolCall call,
                                                 std::optional<asio::any_io_executor> shared) {
    auto session = std::static_pointer_cast<api::session::AgentSession>(call.session.session);
    const bool headless = api->headless();
    std::shared_ptr<ProgressReporter> reporter = call.progress;
    auto relay = std::make_shared<const api::agents::ProgressReporter>(
        [reporter](double progress, std::optional<double> total, const std::string& message) {
            if (reporter) reporter->report(progress, total, message);
        });
    const bool elsewhere = shared && starts_shared_work(call.name);
    auto calling = api::agents::call_tool(std::move(api), std::move(session), std::move(call.name),
                                          std::move(call.arguments), std::move(relay), call.cancel);
    std::optional<api::agents::ToolCallResult> result;
    if (elsewhere) {
        auto moved = asio::co_spawn(core::runtime::fresh_strand(*shared), std::move(calling), asio::use_awaitable);
        result = co_await std::move(moved);
    } else {
        result = co_await std::move(calling);
    }
    if (!result) co_return std::nullopt;
    if (headless) point_to_the_app(*result);
    co_return api::agents::tool_result_json(*result);
}

AgentCore catalog_hooks() {
    AgentCore core = fallback_agent_core();
    core.tools_list = [] { return api::agents::tools::tools_list_result(); };
    core.prompts_list = [] { return api::agents::list_prompts(); };
    core.get_prompt = [](const std::string& name, const Json& arguments) {
        return api::agents::get_prompt(name, arguments);
    };
    return core;
}

}  // namespace

std::shared_ptr<const AgentCore> api_agent_core(std::shared_ptr<api::Api> api,
                                                std::optional<asio::any_io_executor> shared) {
    AgentCore core = catalog_hooks();
    std::weak_ptr<api::Api> weak = api;
    core.register_session = [weak](const std::string& client) {
        auto a = weak.lock();
        if (!a) return AgentSessionRef{};
        auto session = a->register_agent(client);
        return AgentSessionRef{session, session->cancel};
    };
    core.unregister_session = [weak](const AgentSessionRef& ref) {
        auto session = std::static_pointer_cast<api::session::AgentSession>(ref.session);
        if (auto a = weak.lock(); a && session) a->unregister_agent(session);
        else ref.cancel.cancel();
    };
    core.call_tool = [api, shared](ToolCall call) { return call_through_api(api, std::move(call), shared); };
    return std::make_shared<const AgentCore>(std::move(core));
}

std::shared_ptr<const AgentCore> registry_catalog() { return std::make_shared<const AgentCore>(catalog_hooks()); }

std::shared_ptr<const AgentCore> headless_agent_core(const std::filesystem::path& data_dir) {
    auto api = api::Api::create(data_dir, std::make_shared<api::HeadlessSink>());
    api->set_headless(true);
    // As the desktop program does at its start: the agent finds the user's workspace open.
    api->reopen_last_workspace();
    return api_agent_core(std::move(api));
}

}  // namespace tavrel::mcp
