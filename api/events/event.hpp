#pragma once
// The application event: everything the back end tells the front end outside the answer to an
// rpc call, written as one compact JSON object whose first key "type" names its kind. Each inner
// event is typed: a record held here, or its owner's record kept whole (`rec::Held`, for an owner
// above this folder) and written straight to text with the event; a kind whose owner has no
// record of it carries any JSON value.
//
// Kinds, in order: "ws", "sse", "workspaceChanged", "openUrl", "socket", "fileStream", "mcp",
// "server", "tool", "quitRequested", "load", "grpc", "runner", "agent", "console",
// "variablesChanged", "settingsChanged", "academy", "batch".
#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <variant>
#include <vector>

#include "api/events/console_event.hpp"
#include "api/results/agents.hpp"
#include "api/results/run_records.hpp"
#include "core/json/json.hpp"
#include "core/record/held.hpp"
#include "core/record/record.hpp"
#include "core/record/tagged.hpp"
#include "workspace/model/settings.hpp"

namespace tavrel::servers::records {
struct ServerRunEvent;  // a running server's inner event (servers/records/results.hpp)
}

namespace tavrel::api::live {
struct WsEventRecord;          // api/live/events.hpp
struct SocketEventRecord;      // api/live/events.hpp
struct FileStreamEventRecord;  // api/live/file_stream.hpp
}  // namespace tavrel::api::live

namespace tavrel::api::send {
struct SseEventRecord;  // api/send/sse_events.hpp
}

namespace tavrel::api::results {
struct AcademyUpdate;  // api/results/academy.hpp
}

namespace tavrel::api::grpc {
struct GrpcEventRecord;  // api/grpc/events.hpp
}

namespace tavrel::api::mcp {
struct McpEventRecord;  // api/mcp/events.hpp
}

namespace tavrel::api::tools {
struct ToolEvent;  // api/tools/net_records.hpp
}

namespace tavrel::api::results {
struct LoadRunEvent;  // api/results/load.hpp
}

namespace tavrel::api::events {

// An event of a registry entry: the entry's id under `IdKey` and its inner event, made by the
// entry's owner: an `Inner` record (`rec::hold`), or any JSON value while `Inner` is void.
template <const char* Name, const char* IdKey, class Inner = void>
struct IdEvent {
    std::string id;
    std::conditional_t<std::is_void_v<Inner>, Json, rec::Held<Inner>> event;

    static constexpr std::string_view record_name = Name;
    static constexpr auto fields() {
        return std::tuple{rec::field(IdKey, &IdEvent::id), rec::field("event", &IdEvent::event)};
    }
    bool operator==(const IdEvent&) const = default;
};

inline constexpr char kConnId[] = "connId";
inline constexpr char kRunId[] = "runId";
inline constexpr char kSessionId[] = "sessionId";
inline constexpr char kWsName[] = "variant ApiEvent::Ws";
inline constexpr char kSseName[] = "variant ApiEvent::Sse";
inline constexpr char kSocketName[] = "variant ApiEvent::Socket";
inline constexpr char kFileStreamName[] = "variant ApiEvent::FileStream";
inline constexpr char kMcpName[] = "variant ApiEvent::Mcp";
inline constexpr char kServerName[] = "variant ApiEvent::Server";
inline constexpr char kToolName[] = "variant ApiEvent::Tool";
inline constexpr char kLoadName[] = "variant ApiEvent::Load";
inline constexpr char kGrpcName[] = "variant ApiEvent::Grpc";

using WsEvent = IdEvent<kWsName, kConnId, live::WsEventRecord>;
using SseEvent = IdEvent<kSseName, kConnId, send::SseEventRecord>;
using SocketEvent = IdEvent<kSocketName, kConnId, live::SocketEventRecord>;
using FileStreamEvent = IdEvent<kFileStreamName, kConnId, live::FileStreamEventRecord>;
using McpEvent = IdEvent<kMcpName, kConnId, mcp::McpEventRecord>;
using ServerEvent = IdEvent<kServerName, kRunId, servers::records::ServerRunEvent>;
using ToolEvent = IdEvent<kToolName, kRunId, tools::ToolEvent>;
using LoadEvent = IdEvent<kLoadName, kRunId, results::LoadRunEvent>;
using GrpcEvent = IdEvent<kGrpcName, kSessionId, grpc::GrpcEventRecord>;

// Files of the open workspace changed.
struct WorkspaceChanged {
    std::vector<std::string> paths;

    static constexpr std::string_view record_name = "variant ApiEvent::WorkspaceChanged";
    static constexpr auto fields() { return std::tuple{rec::field("paths", &WorkspaceChanged::paths)}; }
    bool operator==(const WorkspaceChanged&) const = default;
};

// Asks the front end to open an address.
struct OpenUrl {
    std::string url;

    static constexpr std::string_view record_name = "variant ApiEvent::OpenUrl";
    static constexpr auto fields() { return std::tuple{rec::field("url", &OpenUrl::url)}; }
    bool operator==(const OpenUrl&) const = default;
};

// The program was asked to quit while work still runs.
struct QuitRequested {
    std::uint32_t running = 0;
    bool load_test = false;  // a load run is among the work

    static constexpr std::string_view record_name = "variant ApiEvent::QuitRequested";
    static constexpr auto fields() {
        return std::tuple{rec::field("running", &QuitRequested::running),
                          rec::field("loadTest", &QuitRequested::load_test)};
    }
    bool operator==(const QuitRequested&) const = default;
};

// A collection or scenario run; "agent" is written only as true, for a run an agent started.
struct RunnerEvent {
    std::string run_id;
    results::RunnerEventBody event;
    bool agent = false;

    static constexpr std::string_view record_name = "variant ApiEvent::Runner";
    static constexpr auto fields() {
        return std::tuple{rec::field("runId", &RunnerEvent::run_id), rec::field("event", &RunnerEvent::event),
                          rec::field("agent", &RunnerEvent::agent, rec::Omit::when_default)};
    }
    bool operator==(const RunnerEvent&) const = default;
};

// An agent session, activity entry or approval question changed (api/results/agents.hpp).
struct AgentEvent {
    results::AgentEventBody event;

    static constexpr std::string_view record_name = "variant ApiEvent::Agent";
    static constexpr auto fields() { return std::tuple{rec::field("event", &AgentEvent::event)}; }
    bool operator==(const AgentEvent&) const = default;
};

struct ConsoleChanged {
    ConsoleEvent event;

    static constexpr std::string_view record_name = "variant ApiEvent::Console";
    static constexpr auto fields() { return std::tuple{rec::field("event", &ConsoleChanged::event)}; }
    bool operator==(const ConsoleChanged&) const = default;
};

struct VariablesChanged {
    static constexpr std::string_view record_name = "variant ApiEvent::VariablesChanged";
    static constexpr auto fields() { return std::tuple{}; }
    bool operator==(const VariablesChanged&) const = default;
};

// The settings as they now stand, in the form of the settings file.
struct SettingsChanged {
    workspace::Settings settings;

    static constexpr std::string_view record_name = "variant ApiEvent::SettingsChanged";
    static constexpr auto fields() { return std::tuple{rec::field("settings", &SettingsChanged::settings)}; }
    bool operator==(const SettingsChanged&) const = default;
};

// The lab, the progress and the rewards after a course action (api/academy writes it).
struct AcademyUpdated {
    rec::Held<results::AcademyUpdate> update;

    static constexpr std::string_view record_name = "variant ApiEvent::Academy";
    static constexpr auto fields() { return std::tuple{rec::field("update", &AcademyUpdated::update)}; }
    bool operator==(const AcademyUpdated&) const = default;
};

struct ApiEvent;

// Events handed over together, each written whole, in queue order.
struct Batch {
    std::vector<ApiEvent> events;

    static constexpr std::string_view record_name = "variant ApiEvent::Batch";
    static constexpr auto fields() { return std::tuple{rec::field("events", &Batch::events)}; }
    bool operator==(const Batch&) const = default;
};

using ApiEventVariant =
    std::variant<WsEvent, SseEvent, WorkspaceChanged, OpenUrl, SocketEvent, FileStreamEvent, McpEvent, ServerEvent,
                 ToolEvent, QuitRequested, LoadEvent, GrpcEvent, RunnerEvent, AgentEvent, ConsoleChanged,
                 VariablesChanged, SettingsChanged, AcademyUpdated, Batch>;

struct ApiEvent : ApiEventVariant {
    using variant_type = ApiEventVariant;
    using variant_type::variant_type;

    static constexpr std::string_view tag_key = "type";
    static constexpr std::string_view tagged_name = "ApiEvent";
    static constexpr std::array<std::string_view, 19> variant_names = {"ws",
                                                                       "sse",
                                                                       "workspaceChanged",
                                                                       "openUrl",
                                                                       "socket",
                                                                       "fileStream",
                                                                       "mcp",
                                                                       "server",
                                                                       "tool",
                                                                       "quitRequested",
                                                                       "load",
                                                                       "grpc",
                                                                       "runner",
                                                                       "agent",
                                                                       "console",
                                                                       "variablesChanged",
                                                                       "settingsChanged",
                                                                       "academy",
                                                                       "batch"};

    bool operator==(const ApiEvent& o) const {
        return static_cast<const variant_type&>(*this) == static_cast<const variant_type&>(o);
    }

    // Appends the event's compact text to `out`, key by key in one pass over the event and the
    // records it holds (no JSON value is built for it).
    // On an error nothing of the event stays in `out`.
    std::expected<void, std::string> serialize(std::string& out) const;
};

// The event as a JSON value, keys in their order.
Json to_value(const ApiEvent& e);

// The event's compact text, as the front end receives it (`ApiEvent::serialize` into a buffer of
// its own). Text that is not valid UTF-8 (a peer's bytes, a script's output) is written with
// U+FFFD in place of the bad bytes, never refused.
std::string serialize(const ApiEvent& e);

}  // namespace tavrel::api::events

TAVREL_RECORD_EXTERN(tavrel::api::events::WsEvent)
TAVREL_RECORD_EXTERN(tavrel::api::events::SseEvent)
TAVREL_RECORD_EXTERN(tavrel::api::events::SocketEvent)
TAVREL_RECORD_EXTERN(tavrel::api::events::FileStreamEvent)
TAVREL_RECORD_EXTERN(tavrel::api::events::McpEvent)
TAVREL_RECORD_EXTERN(tavrel::api::events::ServerEvent)
TAVREL_RECORD_EXTERN(tavrel::api::events::ToolEvent)
TAVREL_RECORD_EXTERN(tavrel::api::events::LoadEvent)
TAVREL_RECORD_EXTERN(tavrel::api::events::GrpcEvent)
TAVREL_RECORD_EXTERN(tavrel::api::events::WorkspaceChanged)
TAVREL_RECORD_EXTERN(tavrel::api::events::OpenUrl)
TAVREL_RECORD_EXTERN(tavrel::api::events::QuitRequested)
TAVREL_RECORD_EXTERN(tavrel::api::events::RunnerEvent)
TAVREL_RECORD_EXTERN(tavrel::api::events::AgentEvent)
TAVREL_RECORD_EXTERN(tavrel::api::events::ConsoleChanged)
TAVREL_RECORD_EXTERN(tavrel::api::events::VariablesChanged)
TAVREL_RECORD_EXTERN(tavrel::api::events::SettingsChanged)
TAVREL_RECORD_EXTERN(tavrel::api::events::AcademyUpdated)
TAVREL_RECORD_EXTERN(tavrel::api::events::Batch)
TAVREL_RECORD_EXTERN(tavrel::api::events::ApiEvent)
