#pragma once
// Bringing a place of the app into view: the agent event "show" with the place and whether the
// agent asked for it ("explicit") or a tool shows what it has just made; and the other agent
// events the tools send.
#include "api/session/agent_records.hpp"

namespace tavrel::api::session {
class Core;
}

namespace tavrel::api::agents {

void show_in_app(session::Core& api, session::OpenTarget target, bool explicit_);

}  // namespace tavrel::api::agents
