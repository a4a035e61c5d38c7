#include "api/events/event.hpp"

#include "api/events.hpp"
#include "core/record/compact_text.hpp"

namespace tavrel::api::events {

Json to_value(const ApiEvent& e) { return rec::to_value(e); }

std::expected<void, std::string> ApiEvent::serialize(std::string& out) const {
    rec::append_compact(out, *this);
    return {};
}

std::string serialize(const ApiEvent& e) {
    std::string out;
    out.reserve(128);
    if (auto written = e.serialize(out); !written) return {};
    return out;
}

}  // namespace tavrel::api::events

namespace tavrel::api {

void HeadlessSink::emit(events::ApiEvent) {}

}  // namespace tavrel::api

// The records of console_event.hpp, then those of event.hpp.
TAVREL_RECORD_INSTANTIATE(tavrel::api::events::ConsoleCleared)
TAVREL_RECORD_INSTANTIATE(tavrel::api::events::ConsoleLineAdded)
TAVREL_RECORD_INSTANTIATE(tavrel::api::events::ConsoleEvent)
TAVREL_RECORD_INSTANTIATE(tavrel::api::events::WsEvent)
TAVREL_RECORD_INSTANTIATE(tavrel::api::events::SseEvent)
TAVREL_RECORD_INSTANTIATE(tavrel::api::events::SocketEvent)
TAVREL_RECORD_INSTANTIATE(tavrel::api::events::FileStreamEvent)
TAVREL_RECORD_INSTANTIATE(tavrel::api::events::McpEvent)
TAVREL_RECORD_INSTANTIATE(tavrel::api::events::ServerEvent)
TAVREL_RECORD_INSTANTIATE(tavrel::api::events::ToolEvent)
TAVREL_RECORD_INSTANTIATE(tavrel::api::events::LoadEvent)
TAVREL_RECORD_INSTANTIATE(tavrel::api::events::GrpcEvent)
TAVREL_RECORD_INSTANTIATE(tavrel::api::events::WorkspaceChanged)
TAVREL_RECORD_INSTANTIATE(tavrel::api::events::OpenUrl)
TAVREL_RECORD_INSTANTIATE(tavrel::api::events::QuitRequested)
TAVREL_RECORD_INSTANTIATE(tavrel::api::events::RunnerEvent)
TAVREL_RECORD_INSTANTIATE(tavrel::api::events::AgentEvent)
TAVREL_RECORD_INSTANTIATE(tavrel::api::events::ConsoleChanged)
TAVREL_RECORD_INSTANTIATE(tavrel::api::events::VariablesChanged)
TAVREL_RECORD_INSTANTIATE(tavrel::api::events::SettingsChanged)
TAVREL_RECORD_INSTANTIATE(tavrel::api::events::AcademyUpdated)
TAVREL_RECORD_INSTANTIATE(tavrel::api::events::Batch)
TAVREL_RECORD_INSTANTIATE(tavrel::api::events::ApiEvent)
