#pragma once
// The records of agent work that the front end reads: a session's summary, one tool call as the
// activity log shows it, an approval question, the place in the app a result points at, and the
// "agent" event that carries them. Each is described once; its JSON form comes from the table.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>
#include <vector>

#include "api/results/runner.hpp"
#include "core/json/json.hpp"
#include "core/record/held.hpp"
#include "core/record/record.hpp"
#include "core/record/tagged.hpp"
#include "workspace/model/request.hpp"

namespace tavrel::engine::dns {
struct DnsQueryResult;  // engine/dns/result.hpp
}

namespace tavrel::api::results {

struct SendResult;        // api/results/send.hpp
struct HandshakeResult;   // api/results/send.hpp
struct ConnectionInfo;    // api/results/send.hpp
struct GrpcInvokeResult;  // api/results/grpc.hpp

struct SessionSummary {
    std::string id;
    std::string client;
    double connected_at = 0;

    static constexpr std::string_view record_name = "SessionSummary";
    static constexpr auto fields() {
        using S = SessionSummary;
        return std::tuple{rec::field("id", &S::id), rec::field("client", &S::client),
                          rec::field("connectedAt", &S::connected_at)};
    }
    bool operator==(const SessionSummary&) const = default;
};

enum class ActivityStatus : std::uint8_t { running, done, failed, denied };
constexpr std::array<std::string_view, 4> enum_names(ActivityStatus) { return {"running", "done", "failed", "denied"}; }

// Where in the app window a result points.
struct TargetRequest {
    std::string path;
    static constexpr std::string_view record_name = "variant OpenTarget::Request";
    static constexpr auto fields() { return std::tuple{rec::field("path", &TargetRequest::path)}; }
    bool operator==(const TargetRequest&) const = default;
};
struct TargetFolder {
    std::string path;
    static constexpr std::string_view record_name = "variant OpenTarget::Folder";
    static constexpr auto fields() { return std::tuple{rec::field("path", &TargetFolder::path)}; }
    bool operator==(const TargetFolder&) const = default;
};
struct TargetLoadTest {
    std::string id;
    static constexpr std::string_view record_name = "variant OpenTarget::LoadTest";
    static constexpr auto fields() { return std::tuple{rec::field("id", &TargetLoadTest::id)}; }
    bool operator==(const TargetLoadTest&) const = default;
};
struct TargetServer {
    std::string id;
    static constexpr std::string_view record_name = "variant OpenTarget::Server";
    static constexpr auto fields() { return std::tuple{rec::field("id", &TargetServer::id)}; }
    bool operator==(const TargetServer&) const = default;
};
struct TargetRunner {
    std::string folder;
    std::string name;
    static constexpr std::string_view record_name = "variant OpenTarget::Runner";
    static constexpr auto fields() {
        return std::tuple{rec::field("folder", &TargetRunner::folder), rec::field("name", &TargetRunner::name)};
    }
    bool operator==(const TargetRunner&) const = default;
};
struct TargetScenario {
    std::string id;
    static constexpr std::string_view record_name = "variant OpenTarget::Scenario";
    static constexpr auto fields() { return std::tuple{rec::field("id", &TargetScenario::id)}; }
    bool operator==(const TargetScenario&) const = default;
};
struct TargetEnvironments {
    static constexpr std::string_view record_name = "variant OpenTarget::Environments";
    static constexpr auto fields() { return std::tuple{}; }
    bool operator==(const TargetEnvironments&) const = default;
};

using OpenTargetVariant = std::variant<TargetRequest, TargetFolder, TargetLoadTest, TargetServer, TargetRunner,
                                       TargetScenario, TargetEnvironments>;
struct OpenTarget : OpenTargetVariant {
    using variant_type = OpenTargetVariant;
    using variant_type::variant_type;
    static constexpr std::string_view tag_key = "type";
    static constexpr std::string_view tagged_name = "OpenTarget";
    static constexpr std::array<std::string_view, 7> variant_names = {"request", "folder",   "loadTest",    "server",
                                                                      "runner",  "scenario", "environments"};
    bool operator==(const OpenTarget& o) const {
        return static_cast<const variant_type&>(*this) == static_cast<const variant_type&>(o);
    }
};

// One tool call as the user sees it. Every key is written; absent values as null.
struct AgentActivity {
    std::string id;
    std::string session_id;
    std::string client;
    std::string tool;
    std::string title;
    ActivityStatus status = ActivityStatus::running;
    std::optional<std::string> detail;
    double started_at = 0;
    std::optional<double> duration_ms;
    std::optional<OpenTarget> target;

    static constexpr std::string_view record_name = "AgentActivity";
    static constexpr auto fields() {
        using A = AgentActivity;
        return std::tuple{rec::field("id", &A::id),
                          rec::field("sessionId", &A::session_id),
                          rec::field("client", &A::client),
                          rec::field("tool", &A::tool),
                          rec::field("title", &A::title),
                          rec::field("status", &A::status),
                          rec::field("detail", &A::detail),
                          rec::field("startedAt", &A::started_at),
                          rec::field("durationMs", &A::duration_ms),
                          rec::field("target", &A::target)};
    }
    bool operator==(const AgentActivity&) const = default;
};

// The kind of step a question asks about.
enum class ConfirmKind : std::uint8_t { enable, change, traffic, delete_, load_test, server, workspace, file, program };
constexpr std::array<std::string_view, 9> enum_names(ConfirmKind) {
    return {"enable", "change", "traffic", "delete", "loadTest", "server", "workspace", "file", "program"};
}

// An approval question as the app shows it.
struct AgentConfirm {
    std::string id;
    std::string session_id;
    std::string client;
    ConfirmKind kind = ConfirmKind::change;
    std::string title;
    std::string message;
    std::vector<std::string> items;
    std::string confirm_label;
    bool session_option = false;
    bool danger = false;
    double expires_at = 0;

    static constexpr std::string_view record_name = "AgentConfirm";
    static constexpr auto fields() {
        using C = AgentConfirm;
        return std::tuple{rec::field("id", &C::id),
                          rec::field("sessionId", &C::session_id),
                          rec::field("client", &C::client),
                          rec::field("kind", &C::kind),
                          rec::field("title", &C::title),
                          rec::field("message", &C::message),
                          rec::field("items", &C::items),
                          rec::field("confirmLabel", &C::confirm_label),
                          rec::field("sessionOption", &C::session_option),
                          rec::field("danger", &C::danger),
                          rec::field("expiresAt", &C::expires_at)};
    }
    bool operator==(const AgentConfirm&) const = default;
};

// "agent.state": the sessions in registration order, the activity oldest first, the open
// questions in asking order.
struct AgentStateResult {
    std::vector<SessionSummary> sessions;
    std::vector<AgentActivity> activity;
    std::vector<AgentConfirm> pending;

    static constexpr std::string_view record_name = "AgentStateResult";
    static constexpr auto fields() {
        using R = AgentStateResult;
        return std::tuple{rec::field("sessions", &R::sessions), rec::field("activity", &R::activity),
                          rec::field("pending", &R::pending)};
    }
    bool operator==(const AgentStateResult&) const = default;
};

// The inner events of the api event "agent".
struct SessionsEvent {
    std::vector<SessionSummary> sessions;
    static constexpr std::string_view record_name = "variant AgentEvent::Sessions";
    static constexpr auto fields() { return std::tuple{rec::field("sessions", &SessionsEvent::sessions)}; }
    bool operator==(const SessionsEvent&) const = default;
};
struct ActivityEvent {
    AgentActivity entry;
    static constexpr std::string_view record_name = "variant AgentEvent::Activity";
    static constexpr auto fields() { return std::tuple{rec::field("entry", &ActivityEvent::entry)}; }
    bool operator==(const ActivityEvent&) const = default;
};
struct ConfirmEvent {
    AgentConfirm request;
    static constexpr std::string_view record_name = "variant AgentEvent::Confirm";
    static constexpr auto fields() { return std::tuple{rec::field("request", &ConfirmEvent::request)}; }
    bool operator==(const ConfirmEvent&) const = default;
};
struct ConfirmClosedEvent {
    std::string id;
    static constexpr std::string_view record_name = "variant AgentEvent::ConfirmClosed";
    static constexpr auto fields() { return std::tuple{rec::field("id", &ConfirmClosedEvent::id)}; }
    bool operator==(const ConfirmClosedEvent&) const = default;
};

// Brings a place into view: "explicit" when the agent asked for it (open_in_app), not when a tool
// shows what it just made.
struct ShowEvent {
    OpenTarget target;
    bool explicit_ = false;
    static constexpr std::string_view record_name = "variant AgentEvent::Show";
    static constexpr auto fields() {
        return std::tuple{rec::field("target", &ShowEvent::target), rec::field("explicit", &ShowEvent::explicit_)};
    }
    bool operator==(const ShowEvent&) const = default;
};
// What an agent's send answered, its method's own record, by the "kind" beside it: "http" for
// HTTP and MCP sends ("http.send"), "dns" ("dns.query") or "grpc" ("grpc.invoke"). The event
// keeps the record (`rec::hold_as`) and writes it as its method does.
struct AgentSendAnswer {
    using choice_type = std::variant<SendResult, engine::dns::DnsQueryResult, GrpcInvokeResult>;
    static constexpr std::string_view by_key = "kind";
    static constexpr std::array<std::string_view, 3> variant_names = {"http", "dns", "grpc"};
};

// A request an agent sent and what came back (its saved path, or null for one built by the call).
struct ResponseEvent {
    std::optional<std::string> path;
    workspace::Request request;
    std::string kind;
    rec::Held<AgentSendAnswer> result;
    static constexpr std::string_view record_name = "variant AgentEvent::Response";
    static constexpr auto fields() {
        using E = ResponseEvent;
        return std::tuple{rec::field("path", &E::path), rec::field("request", &E::request),
                          rec::field("kind", &E::kind), rec::field("result", &E::result)};
    }
    bool operator==(const ResponseEvent&) const = default;
};
// A collection run an agent started, with the start's answer.
struct RunEvent {
    std::string folder;
    RunStarted run;
    static constexpr std::string_view record_name = "variant AgentEvent::Run";
    static constexpr auto fields() {
        return std::tuple{rec::field("folder", &RunEvent::folder), rec::field("run", &RunEvent::run)};
    }
    bool operator==(const RunEvent&) const = default;
};
// A scenario run an agent started, by the scenario's id.
struct ScenarioRunEvent {
    std::string id;
    RunStarted run;
    static constexpr std::string_view record_name = "variant AgentEvent::ScenarioRun";
    static constexpr auto fields() {
        return std::tuple{rec::field("id", &ScenarioRunEvent::id), rec::field("run", &ScenarioRunEvent::run)};
    }
    bool operator==(const ScenarioRunEvent&) const = default;
};
// What a live connection reported as it opened: "ws.connect"'s handshake, or "socket.connect"'s
// facts of the connection, kept as the record (`rec::hold_as`).
struct StreamOpened {
    using choice_type = std::variant<HandshakeResult, ConnectionInfo>;
};

// A live connection an agent opened, and what it reported as it opened: the handshake (keys
// "meta", "timing", "unresolved") for WebSocket and event streams, the connection's facts (keys
// "protocol", "remoteAddr", "localAddr", "tls", "timing") for the others.
struct StreamEvent {
    std::optional<std::string> path;
    workspace::Request request;
    std::string conn_id;
    rec::Held<StreamOpened> opened;
    static constexpr std::string_view record_name = "variant AgentEvent::Stream";
    static constexpr auto fields() {
        using E = StreamEvent;
        return std::tuple{rec::field("path", &E::path), rec::field("request", &E::request),
                          rec::field("connId", &E::conn_id), rec::field("opened", &E::opened)};
    }
    bool operator==(const StreamEvent&) const = default;
};
// The window takes up what an agent changed (a workspace opened, the active environment).
struct WorkspaceChangedEvent {
    static constexpr std::string_view record_name = "variant AgentEvent::WorkspaceChanged";
    static constexpr auto fields() { return std::tuple{}; }
    bool operator==(const WorkspaceChangedEvent&) const = default;
};

using AgentEventVariant = std::variant<SessionsEvent, ActivityEvent, ConfirmEvent, ConfirmClosedEvent, ShowEvent,
                                       ResponseEvent, RunEvent, ScenarioRunEvent, StreamEvent, WorkspaceChangedEvent>;
struct AgentEventBody : AgentEventVariant {
    using variant_type = AgentEventVariant;
    using variant_type::variant_type;
    static constexpr std::string_view tag_key = "type";
    static constexpr std::string_view tagged_name = "AgentEvent";
    static constexpr std::array<std::string_view, 10> variant_names = {
        "sessions", "activity", "confirm",     "confirmClosed", "show",
        "response", "run",      "scenarioRun", "stream",        "workspaceChanged"};
    bool operator==(const AgentEventBody& o) const {
        return static_cast<const variant_type&>(*this) == static_cast<const variant_type&>(o);
    }
};

}  // namespace tavrel::api::results

TAVREL_RECORD_EXTERN(tavrel::api::results::SessionSummary)
TAVREL_RECORD_EXTERN(tavrel::api::results::AgentActivity)
TAVREL_RECORD_EXTERN(tavrel::api::results::AgentConfirm)
