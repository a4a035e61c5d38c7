#pragma once
// The JSON forms the server commands answer and send: a running server with its counters, the
// results of starting, auto-starting, updating and importing mocks, the server events, and the
// parameters of the server methods. The traffic entry and the counters are the framework's own
// records (servers/core/traffic.hpp).
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>
#include <vector>

#include "core/record/record.hpp"
#include "core/record/tagged.hpp"
#include "servers/core/traffic.hpp"
#include "workspace/model/server.hpp"
#include "workspace/model/server_outgoing.hpp"

namespace tavrel::servers::records {

// One running server ("server.start", "server.running").
struct RunningServer {
    std::string run_id;
    std::string workspace_path;
    std::string workspace_name;
    std::string server_id;
    std::string name;
    workspace::ServerKind kind = workspace::ServerKind::http;
    std::string url;
    std::string host;
    std::uint16_t port = 0;
    bool tls = false;
    double started_at = 0;  // milliseconds since the Unix epoch; null when not finite
    ServerStats stats;

    static constexpr std::string_view record_name = "RunningServer";
    static constexpr auto fields() {
        using R = RunningServer;
        return std::tuple{rec::field("runId", &R::run_id),
                          rec::field("workspacePath", &R::workspace_path),
                          rec::field("workspaceName", &R::workspace_name),
                          rec::field("serverId", &R::server_id),
                          rec::field("name", &R::name),
                          rec::field("kind", &R::kind),
                          rec::field("url", &R::url),
                          rec::field("host", &R::host),
                          rec::field("port", &R::port),
                          rec::field("tls", &R::tls),
                          rec::field("startedAt", &R::started_at),
                          rec::field("stats", &R::stats)};
    }
    bool operator==(const RunningServer&) const = default;
};

// "server.autoStart": the servers started, and "name: message" for each that was not.
struct AutoStartResult {
    std::vector<RunningServer> started;
    std::vector<std::string> errors;

    static constexpr std::string_view record_name = "AutoStartResult";
    static constexpr auto fields() {
        return std::tuple{rec::field("started", &AutoStartResult::started),
                          rec::field("errors", &AutoStartResult::errors)};
    }
    bool operator==(const AutoStartResult&) const = default;
};

// "server.update": whether the running server took the new definition without a restart.
struct ServerUpdateResult {
    bool applied = false;

    static constexpr std::string_view record_name = "ServerUpdateResult";
    static constexpr auto fields() { return std::tuple{rec::field("applied", &ServerUpdateResult::applied)}; }
    bool operator==(const ServerUpdateResult&) const = default;
};

// "mock.fromFolder", "mock.fromOpenApi".
struct MockImportResult {
    std::string id;
    std::uint32_t routes = 0;
    std::vector<std::string> warnings;

    static constexpr std::string_view record_name = "MockImportResult";
    static constexpr auto fields() {
        return std::tuple{rec::field("id", &MockImportResult::id), rec::field("routes", &MockImportResult::routes),
                          rec::field("warnings", &MockImportResult::warnings)};
    }
    bool operator==(const MockImportResult&) const = default;
};

// The inner events of a running server, as the "server" application event carries them: a
// traffic entry, the end of the server with its error text (null when it ended without one), and
// the counters.
struct ServerTrafficEvent {
    TrafficEntry entry;

    static constexpr std::string_view record_name = "variant ServerRunEvent::Traffic";
    static constexpr auto fields() { return std::tuple{rec::field("entry", &ServerTrafficEvent::entry)}; }
    bool operator==(const ServerTrafficEvent&) const = default;
};

struct ServerStoppedEvent {
    std::optional<std::string> error;

    static constexpr std::string_view record_name = "variant ServerRunEvent::Stopped";
    static constexpr auto fields() { return std::tuple{rec::field("error", &ServerStoppedEvent::error)}; }
    bool operator==(const ServerStoppedEvent&) const = default;
};

struct ServerStatsEvent {
    ServerStats stats;

    static constexpr std::string_view record_name = "variant ServerRunEvent::Stats";
    static constexpr auto fields() { return std::tuple{rec::field("stats", &ServerStatsEvent::stats)}; }
    bool operator==(const ServerStatsEvent&) const = default;
};

using ServerRunEventVariant = std::variant<ServerTrafficEvent, ServerStoppedEvent, ServerStatsEvent>;

struct ServerRunEvent : ServerRunEventVariant {
    using variant_type = ServerRunEventVariant;
    using variant_type::variant_type;

    static constexpr std::string_view tag_key = "type";
    static constexpr std::string_view tagged_name = "ServerRunEvent";
    static constexpr std::array<std::string_view, 3> variant_names = {"traffic", "stopped", "stats"};

    bool operator==(const ServerRunEvent& o) const {
        return static_cast<const variant_type&>(*this) == static_cast<const variant_type&>(o);
    }
};

// What the framework's sink received, as the front end is told it.
ServerRunEvent run_event(ServerEvent event);

// Parameters of the server methods.
struct ServerIdParam {  // "server.read", "server.delete", "server.duplicate"
    std::string id;
    static constexpr std::string_view record_name = "IdParam";
    static constexpr auto fields() { return std::tuple{rec::required("id", &ServerIdParam::id)}; }
    bool operator==(const ServerIdParam&) const = default;
};

struct ServerRunParam {  // "server.stop", "server.log", "server.clearLog"
    std::string run_id;
    static constexpr std::string_view record_name = "RunParam";
    static constexpr auto fields() { return std::tuple{rec::required("runId", &ServerRunParam::run_id)}; }
    bool operator==(const ServerRunParam&) const = default;
};

struct ServerDefinitionParams {  // "server.save" and "server.start"
    std::string id;
    workspace::Server server;
    static constexpr std::string_view record_name = "P";
    static constexpr auto fields() {
        return std::tuple{rec::required("id", &ServerDefinitionParams::id),
                          rec::required("server", &ServerDefinitionParams::server)};
    }
    bool operator==(const ServerDefinitionParams&) const = default;
};

struct ServerReorderParams {  // "server.reorder"
    std::vector<std::string> ids;
    static constexpr std::string_view record_name = "P";
    static constexpr auto fields() { return std::tuple{rec::required("ids", &ServerReorderParams::ids)}; }
    bool operator==(const ServerReorderParams&) const = default;
};

struct ServerUpdateParams {  // "server.update"
    std::string run_id;
    workspace::Server server;
    static constexpr std::string_view record_name = "P";
    static constexpr auto fields() {
        return std::tuple{rec::required("runId", &ServerUpdateParams::run_id),
                          rec::required("server", &ServerUpdateParams::server)};
    }
    bool operator==(const ServerUpdateParams&) const = default;
};

struct ServerDisconnectParams {  // "server.disconnect"
    std::string run_id;
    std::uint64_t conn = 0;
    static constexpr std::string_view record_name = "P";
    static constexpr auto fields() {
        return std::tuple{rec::required("runId", &ServerDisconnectParams::run_id),
                          rec::required("conn", &ServerDisconnectParams::conn)};
    }
    bool operator==(const ServerDisconnectParams&) const = default;
};

// The "message" of "server.send", checked by `OutgoingMessage::from_value` where the record meets
// it, so a bad message is reported before a key that comes after it or is missing. The value is
// kept as it came (the wire types leave it open).
struct OutgoingMessageValue {
    template <class Src>
    static rec::ReadResult<void> read(Src& s, Json& out) {
        if (auto r = s.any(out); !r) return r;
        if (auto m = workspace::OutgoingMessage::from_value(out); !m) return std::unexpected(std::move(m.error()));
        return {};
    }
    static Json write(const Json& v) { return v; }
};

struct ServerSendParams {  // "server.send"
    std::string run_id;
    std::optional<std::uint64_t> conn;
    Json message;
    static constexpr std::string_view record_name = "P";
    static constexpr std::size_t positional_min_elements = 3;
    static constexpr auto fields() {
        return std::tuple{rec::required("runId", &ServerSendParams::run_id),
                          rec::field("conn", &ServerSendParams::conn),
                          rec::required<OutgoingMessageValue>("message", &ServerSendParams::message)};
    }
    bool operator==(const ServerSendParams&) const = default;
};

}  // namespace tavrel::servers::records

TAVREL_RECORD_EXTERN(tavrel::servers::records::RunningServer)
TAVREL_RECORD_EXTERN(tavrel::servers::records::AutoStartResult)
TAVREL_RECORD_EXTERN(tavrel::servers::records::ServerUpdateResult)
TAVREL_RECORD_EXTERN(tavrel::servers::records::MockImportResult)
TAVREL_RECORD_EXTERN(tavrel::servers::records::ServerTrafficEvent)
TAVREL_RECORD_EXTERN(tavrel::servers::records::ServerStoppedEvent)
TAVREL_RECORD_EXTERN(tavrel::servers::records::ServerStatsEvent)
TAVREL_RECORD_EXTERN(tavrel::servers::records::ServerRunEvent)
TAVREL_RECORD_EXTERN(tavrel::servers::records::ServerIdParam)
TAVREL_RECORD_EXTERN(tavrel::servers::records::ServerRunParam)
TAVREL_RECORD_EXTERN(tavrel::servers::records::ServerDefinitionParams)
TAVREL_RECORD_EXTERN(tavrel::servers::records::ServerReorderParams)
TAVREL_RECORD_EXTERN(tavrel::servers::records::ServerUpdateParams)
TAVREL_RECORD_EXTERN(tavrel::servers::records::ServerDisconnectParams)
TAVREL_RECORD_EXTERN(tavrel::servers::records::ServerSendParams)
