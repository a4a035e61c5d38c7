#include "api/agents/show.hpp"

#include "api/api.hpp"
#include "api/events/event.hpp"

namespace tavrel::api::agents {

void show_in_app(Api& api, OpenTarget target, bool explicit_) {
    api.events().emit(events::to_value(
        events::ApiEvent{events::AgentEvent{AgentEventBody{ShowEvent{std::move(target), explicit_}}}}));
}

}  // namespace tavrel::api::agents
