#include "mcp/api/agent_core_api.hpp"

#include "api/agents/call.hpp"
#include "api/agents/prompts.hpp"
#include "api/agents/session.hpp"
#include "api/agents/tools/registry.hpp"
#include "api/api.hpp"
#include "api/events.hpp"

namespace tavrel::mcp {
namespace {

core::Task<std::optional<Json>> call_through_api(std::shared_ptr<api::Api> api, ToolCall call) {
    auto session = std::static_pointer_cast<api::agents::AgentSession>(call.session.session);
    std::shared_ptr<ProgressReporter> reporter = call.progress;
    auto relay = std::make_shared<const api::agents::ProgressReporter>(
        [reporter](double progress, std::optional<double> total, const std::string& message) {
            if (reporter) reporter->report(progress, total, message);
        });
    auto calling = api::agents::call_tool(std::move(api), std::move(session), std::move(call.name),
                                          std::move(call.arguments), std::move(relay), call.cancel);
    std::optional<api::agents::ToolCallResult> result = co_await std::move(calling);
    if (!result) co_return std::nullopt;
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

std::shared_ptr<const AgentCore> api_agent_core(std::shared_ptr<api::Api> api) {
    AgentCore core = catalog_hooks();
    std::weak_ptr<api::Api> weak = api;
    core.register_session = [weak](const std::string& client) {
        auto a = weak.lock();
        if (!a) return AgentSessionRef{};
        auto session = a->register_agent(client);
        return AgentSessionRef{session, session->cancel};
    };
    core.unregister_session = [weak](const AgentSessionRef& ref) {
        auto session = std::static_pointer_cast<api::agents::AgentSession>(ref.session);
        if (auto a = weak.lock(); a && session) a->unregister_agent(session);
        else ref.cancel.cancel();
    };
    core.call_tool = [api](ToolCall call) { return call_through_api(api, std::move(call)); };
    return std::make_shared<const AgentCore>(std::move(core));
}

std::shared_ptr<const AgentCore> registry_catalog() { return std::make_shared<const AgentCore>(catalog_hooks()); }

std::shared_ptr<const AgentCore> headless_agent_core(const std::filesystem::path& data_dir) {
    auto api = api::Api::create(data_dir, std::make_shared<api::HeadlessSink>());
    api->set_headless(true);
    return api_agent_core(std::move(api));
}

}  // namespace tavrel::mcp
