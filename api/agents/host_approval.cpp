#include "api/agents/host_approval.hpp"

#include "api/agents/confirm.hpp"

namespace tavrel::api::agents {

core::Task<std::expected<session::AgentContext, ToolError>> approve_hosts(std::shared_ptr<session::Core> api,
                                                                          const ToolCall& call,
                                                                          std::vector<std::string> hosts,
                                                                          std::string purpose) {
    auto asking = approve_request_hosts(api, call, std::move(purpose), std::move(hosts));
    auto hook = co_await std::move(asking);
    if (!hook) co_return std::unexpected(std::move(hook.error()));
    auto ctx = session::AgentContext::for_call(call.session, call.cancel, call.blocked);
    ctx.host_hook = std::move(*hook);
    co_return ctx;
}

}  // namespace tavrel::api::agents
