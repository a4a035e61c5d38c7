#include "api/agents/show.hpp"

#include "api/session/core.hpp"
#include "api/session/agents.hpp"

namespace tavrel::api::agents {

void show_in_app(session::Core& api, session::OpenTarget target, bool explicit_) {
    session::emit_agent_event(api, session::AgentEventBody{session::ShowEvent{std::move(target), explicit_}});
}

}  // namespace tavrel::api::agents
