#include "api/agents/show.hpp"

#include "api/api.hpp"
#include "api/events/event.hpp"

namespace tavrel::api::agents {

void show_in_app(Api& api, OpenTarget target, bool explicit_) {
    emit_agent_event(api, AgentEventBody{ShowEvent{std::move(target), explicit_}});
}

void emit_agent_event(Api& api, AgentEventBody event) {
    api.events().emit(events::to_value(events::ApiEvent{events::AgentEvent{std::move(event)}}));
}

}  // namespace tavrel::api::agents
