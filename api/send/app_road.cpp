#include "api/send/app_road.hpp"

#include "api/send/mcp_programs.hpp"
#include "api/send/resolve.hpp"
#include "api/send/state.hpp"

namespace tavrel::api::send {

SendRoad app_send_road(session::Core& api, workspace::Workspace ws, workspace::SendScope& scope,
                       std::string_view label) {
    auto& st = api.send_state();
    SendRoad road;
    road.ws = std::move(ws);
    road.ws.meta = std::move(scope.meta);
    road.settings = api.settings_snapshot();
    road.allow_outside_files = road.settings.files_outside_workspace;
    road.tls = &st.tls();
    road.blocking = &st.blocking();
    road.tokens = st.oauth_tokens.get();
    road.redactions = scope.redactions;
    road.console = Console{st.console, scope.redactions, ConsoleSource::user, std::nullopt}.with_label(label);
    road.program_gate = trusted_program_gate(api.trusted_programs(), workspace_key(road.ws));
    return road;
}

void give_to_agent(SendRoad& road, std::shared_ptr<const session::AgentContext> agent) {
    if (!agent) return;
    road.agent = std::move(agent);
    road.settings.files_outside_workspace = false;
    road.allow_outside_files = false;
    if (road.console) road.console->source = ConsoleSource::agent;
}

}  // namespace tavrel::api::send
