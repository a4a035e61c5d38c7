// The live connection tools: open_connection, send_message, read_messages and wait_for_message.
// A connection an agent opens is held in the live registry of its kind like the front end's, and
// in the agent registry (connection_lookups.hpp) under its owner; its log keeps the user's
// secrets replaced, and everything shown or matched goes through the connection's redactions.
#include <fmt/format.h>

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <cmath>

#include "api/agents/connection_lookups.hpp"
#include "api/agents/gather.hpp"
#include "api/agents/host_approval.hpp"
#include "api/agents/hosts.hpp"
#include "api/agents/live_messages.hpp"
#include "api/agents/request_args.hpp"
#include "api/agents/send_result.hpp"
#include "api/agents/show.hpp"
#include "api/agents/text_forms.hpp"
#include "api/agents/tools/arg_records.hpp"
#include "api/agents/tools/bodies.hpp"
#include "api/agents/tools/send_support.hpp"
#include "api/agents/tools/tool_args.hpp"
#include "api/agents/workspace_lookups.hpp"
#include "api/session/core.hpp"
#include "api/live/open_options.hpp"
#include "api/live/registry.hpp"
#include "api/send/resolve.hpp"
#include "api/live/socket_driver.hpp"
#include "api/live/steps.hpp"
#include "api/live/ws_driver.hpp"
#include "api/session/agents.hpp"
#include "core/text/base64.hpp"
#include "core/text/case.hpp"
#include "core/text/percent.hpp"
#include "core/text/trim.hpp"
#include "formats/match/text_matcher.hpp"
#include "workspace/store/request_tree.hpp"

namespace tavrel::api::agents::tools {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using workspace::RequestKind;

namespace {

constexpr std::uint64_t kDefaultStepsWaitSeconds = 30;
constexpr std::uint64_t kMaxStepsWaitSeconds = 600;
constexpr std::size_t kFirstMessages = 20;
constexpr std::size_t kFetchedMessages = 1000;
constexpr std::uint64_t kDefaultReadLimit = 50;
constexpr std::uint64_t kMaxReadLimit = 500;
constexpr std::uint64_t kDefaultWaitMs = 10000;
constexpr std::uint64_t kMaxWaitMs = 120000;

constexpr std::string_view kStepsStillRunning =
    "Still running; they go on in the background (read_messages shows what happens)";
constexpr std::string_view kLostMessages =
    "Messages came in faster than they could be checked: some were dropped from the log (it keeps 1000 messages or "
    "8 MB) before they were looked at; read_messages shows what is kept";

// ---- building the request -------------------------------------------------------------------

// The request to open: a saved one (`path`), a saved one with the agent's changes over it, or an
// unsaved one, read as every request tool reads it.
using BuiltRequest = ToolRequest;

bool openable(RequestKind k) {
    return k == RequestKind::websocket || k == RequestKind::socketio || k == RequestKind::tcp ||
           k == RequestKind::udp || k == RequestKind::mqtt;
}

// waitSeconds as open_connection takes it: a non-negative integer, 0 read as 1, at most 600;
// anything else the default.
std::uint64_t steps_wait_seconds(const std::optional<Json>& v) {
    if (!v || !(v->is_number_unsigned() || (v->is_number_integer() && v->get<std::int64_t>() >= 0)))
        return kDefaultStepsWaitSeconds;
    return std::clamp<std::uint64_t>(v->get<std::uint64_t>(), 1, kMaxStepsWaitSeconds);
}

std::size_t open_connections_of(AgentConnections& reg, const std::string& owner) {
    std::lock_guard lock(reg.mu);
    std::size_t n = 0;
    for (const auto& [id, c] : reg.entries)
        if (c.owner == owner && !c.log->close_reason()) ++n;
    return n;
}

void close_by_kind(session::Core& api, const std::string& id, RequestKind kind,
                   std::optional<std::uint16_t> code = std::nullopt, std::optional<std::string> reason = std::nullopt) {
    if (kind == RequestKind::websocket) live::close_ws_connection(api, id, code, std::move(reason));
    else live::close_live_connection(api, id);
}

using Dropped = std::vector<decltype(AgentConnections::entries)::node_type>;

// Takes out the oldest closed connections of `owner` so that nine stay; open ones are never
// dropped. The caller holds the lock and destroys what it gets after it (see AgentConnection).
Dropped prune_closed(AgentConnections& reg, const std::string& owner) {
    std::vector<std::pair<std::uint64_t, std::string>> closed;
    for (const auto& [id, c] : reg.entries)
        if (c.owner == owner && c.log->close_reason()) closed.emplace_back(c.sequence, id);
    Dropped dropped;
    if (closed.size() <= kept_closed_connections) return dropped;
    std::sort(closed.begin(), closed.end());
    for (std::size_t i = 0; i + kept_closed_connections < closed.size(); ++i)
        dropped.push_back(reg.entries.extract(closed[i].second));
    return dropped;
}

// When the session ends (the agent disconnected) its connection closes and leaves the registry;
// the registration is kept in the connection's entry.
void watch_agent_disconnect(std::shared_ptr<session::Core> api, const ToolCall& call, std::string id,
                            RequestKind kind) {
    if (!call.session) return;
    std::weak_ptr<session::Core> weak = api;
    auto watch = call.session->cancel.on_cancel([weak, id, kind] {
        auto a = weak.lock();
        if (!a) return;
        close_by_kind(*a, id, kind, std::uint16_t{1001}, std::string("The AI agent disconnected"));
        auto reg = agent_connections(*a);
        std::lock_guard lock(reg->mu);
        reg->entries.erase(id);  // this callback's own registration: dropping it here does not wait
    });
    auto reg = agent_connections(*api);
    std::lock_guard lock(reg->mu);
    if (auto it = reg->entries.find(id); it != reg->entries.end()) it->second.on_disconnect = std::move(watch);
}

// The value of the handshake response header `name` (ASCII case ignored), first row only.
std::optional<std::string> header_from_details(const Json& details, std::string_view name) {
    if (!details.is_object() || !details.contains("meta") || !details["meta"].is_object()) return std::nullopt;
    const auto& meta = details["meta"];
    if (!meta.contains("headers") || !meta["headers"].is_array()) return std::nullopt;
    for (const auto& row : meta["headers"]) {
        if (!row.is_object() || !row.contains("name") || !row["name"].is_string()) continue;
        if (!text::iequals(row["name"].get<std::string>(), name)) continue;
        if (row.contains("value") && row["value"].is_string()) return row["value"].get<std::string>();
        return std::nullopt;
    }
    return std::nullopt;
}

Json total_ms(const Json& details) {
    double ms = 0;
    if (details.is_object() && details.contains("timing") && details["timing"].is_object()) {
        const auto& t = details["timing"];
        if (t.contains("totalMs") && t["totalMs"].is_number()) ms = std::round(t["totalMs"].get<double>());
    }
    return std::isfinite(ms) ? Json(ms) : Json(nullptr);
}

Json copied(const Json& details, std::string_view key) {
    if (details.is_object() && details.contains(key)) return details[std::string(key)];
    return nullptr;
}

struct Opened {
    rec::Held<results::StreamOpened> report;  // the open result, for the window's event
    Json details = nullptr;                   // the open result in its JSON form, for the agent
    std::shared_ptr<live::ConnectStepsReport> steps;
};

// Opens the connection under `id`; when the call is cancelled while it opens, the opening entry
// is closed (which ends the open) and the result is "Cancelled.".
core::Task<std::expected<Opened, ToolError>> open_live(std::shared_ptr<session::Core> api, const ToolCall& call,
                                                       session::AgentContext ctx, std::string id, BuiltRequest built,
                                                       std::shared_ptr<live::MessageLog> log) {
    const auto kind = built.request.kind;
    auto opening = std::make_shared<std::atomic<bool>>(true);
    std::weak_ptr<session::Core> weak = api;
    auto stop_opening = call.cancel.on_cancel([weak, id, kind, opening] {
        if (!opening->load()) return;
        if (auto a = weak.lock()) close_by_kind(*a, id, kind);
    });
    live::LiveOpenOptions extras{ctx.host_hook, std::make_shared<live::ConnectStepsReport>(),
                                 std::make_shared<const session::AgentContext>(ctx)};
    Opened out;
    out.steps = extras.steps;
    std::expected<void, ApiError> result;
    if (kind == RequestKind::websocket) {
        auto task = live::connect_ws(api, id, std::move(built.request), std::move(built.path), log, extras);
        auto r = co_await std::move(task);
        if (r) {
            out.details = rec::to_value(*r);
            out.report = rec::hold_as<results::StreamOpened>(std::move(*r));
        } else result = std::unexpected(std::move(r.error()));
    } else {
        auto task = live::connect_socket(api, id, std::move(built.request), std::move(built.path), log, extras);
        auto r = co_await std::move(task);
        if (r) {
            out.details = rec::to_value(r->opened);
            out.report = rec::hold_as<results::StreamOpened>(std::move(r->opened));
        } else result = std::unexpected(std::move(r.error()));
    }
    opening->store(false);
    if (call.cancel.cancelled()) {
        close_by_kind(*api, id, kind);
        co_return std::unexpected(ToolError::failed("Cancelled."));
    }
    if (!result) {
        close_by_kind(*api, id, kind);
        co_return std::unexpected(tool_error_from_send_error(call, std::move(result.error())));
    }
    co_return out;
}

// Waits for the on-connect steps up to `seconds`; none when they ended without a list.
core::Task<std::optional<std::vector<live::StepOutcome>>> wait_for_steps(
    std::shared_ptr<live::ConnectStepsReport> report, core::runtime::CancelToken cancel, std::uint64_t seconds,
    bool* timed_out) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    asio::steady_timer timer(co_await asio::this_coro::executor);
    for (;;) {
        const auto seen = report->changed().version();
        if (report->done()) co_return report->outcomes();
        if (cancel.cancelled() || std::chrono::steady_clock::now() >= deadline) break;
        timer.expires_at(deadline);
        auto changed = report->changed().wait_past(seen);
        co_await (std::move(changed) || timer.async_wait(asio::as_tuple(asio::use_awaitable)) || cancel.wait());
    }
    *timed_out = true;
    co_return std::nullopt;
}

struct Window {
    std::vector<live::LiveMessage> messages;
    std::uint64_t last_id = 0;
    std::uint64_t left_out = 0;
};

// The newest `limit` kept messages after `since`, oldest first, and what the window leaves out.
Window message_window(const live::MessageLog& log, std::uint64_t since, std::uint64_t limit) {
    // One look under the log's lock: a message logged between the scan and a later read of the
    // newest id would move the cursor past a message neither shown nor counted.
    return log.scan_to_last(
        [&](const std::deque<live::LiveMessage>& kept, const std::optional<std::string>&, std::uint64_t newest) {
            Window out;
            std::uint64_t after = 0;
            for (const auto& m : kept)
                if (m.id > since) ++after;
            const auto keep = std::min<std::uint64_t>(after, limit);
            std::uint64_t skip = after - keep;
            for (const auto& m : kept) {
                if (m.id <= since) continue;
                if (skip > 0) {
                    --skip;
                    continue;
                }
                out.messages.push_back(m);
            }
            out.left_out = after - keep;
            if (!kept.empty()) {
                const auto oldest = kept.front().id;
                if (oldest > since + 1) out.left_out += oldest - since - 1;
                out.last_id = kept.back().id;
            }
            if (newest > out.last_id) {
                // Messages logged but no longer kept (or never kept) count as left out.
                if (out.messages.empty() && newest > since) out.left_out = std::max(out.left_out, newest - since);
                out.last_id = newest;
            }
            return out;
        });
}

// ---- send_message ---------------------------------------------------------------------------

// Null counts as absent for every argument except those a tool refuses as null.
std::optional<ToolError> refuse_null(const Json& args, std::initializer_list<std::string_view> keys) {
    if (!args.is_object()) return std::nullopt;
    for (auto k : keys) {
        auto it = args.find(std::string(k));
        if (it != args.end() && it->is_null())
            return ToolError::invalid(fmt::format("Invalid arguments: `{}` must not be null", k));
    }
    return std::nullopt;
}

std::uint64_t waited_ms(std::chrono::steady_clock::time_point start) {
    const auto d = std::chrono::steady_clock::now() - start;
    return d.count() < 0 ? 0 : std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}

// What read_messages answers.
struct ReadResult {
    std::vector<AgentMessage> messages;
    std::uint64_t last_id = 0;
    std::uint64_t left_out = 0;
    std::optional<std::string> closed;

    static constexpr std::string_view record_name = "read_messages result";
    static constexpr auto fields() {
        using R = ReadResult;
        constexpr auto o = rec::Omit::when_default;
        return std::tuple{rec::field("messages", &R::messages), rec::field("lastId", &R::last_id),
                          rec::field("leftOut", &R::left_out, o), rec::field("closed", &R::closed, o)};
    }
    bool operator==(const ReadResult&) const = default;
};

// What wait_for_message answers: the message that matched, the close that came first, or the
// time-out with its hint.
struct WaitMatched {
    AgentMessage message;
    std::uint64_t waited_ms = 0;

    static constexpr std::string_view record_name = "wait_for_message result";
    static constexpr auto fields() {
        return std::tuple{rec::field("message", &WaitMatched::message),
                          rec::field("waitedMs", &WaitMatched::waited_ms)};
    }
    bool operator==(const WaitMatched&) const = default;
};

struct WaitClosed {
    std::string closed;
    std::uint64_t waited_ms = 0;

    static constexpr std::string_view record_name = "wait_for_message result";
    static constexpr auto fields() {
        return std::tuple{rec::field("closed", &WaitClosed::closed), rec::field("waitedMs", &WaitClosed::waited_ms)};
    }
    bool operator==(const WaitClosed&) const = default;
};

struct WaitTimedOut {
    bool timed_out = true;
    std::uint64_t waited_ms = 0;
    std::string hint = "Nothing matched; read_messages shows what came in.";

    static constexpr std::string_view record_name = "wait_for_message result";
    static constexpr auto fields() {
        return std::tuple{rec::field("timedOut", &WaitTimedOut::timed_out),
                          rec::field("waitedMs", &WaitTimedOut::waited_ms), rec::field("hint", &WaitTimedOut::hint)};
    }
    bool operator==(const WaitTimedOut&) const = default;
};

// A saved message of the request, as open_connection lists them.
struct SavedMessageEntry {
    std::string name;
    std::string event;
    workspace::MessageFormat format{};

    static constexpr std::string_view record_name = "saved message";
    static constexpr auto fields() {
        return std::tuple{rec::field("name", &SavedMessageEntry::name),
                          rec::field("event", &SavedMessageEntry::event, rec::Omit::when_default),
                          rec::field("format", &SavedMessageEntry::format)};
    }
    bool operator==(const SavedMessageEntry&) const = default;
};

// What open_connection answers. A WebSocket adds its handshake ("status", null without one,
// "url", and "protocol", "extensions" and "undefinedVariables" when there are any) after the
// messages; the other kinds add the "protocol" and "remoteAddr" the details carry (null when
// absent) before "timeMs".
struct OpenedConnection {
    std::string connection_id;
    RequestKind kind{};
    std::vector<AgentMessage> messages;
    std::uint64_t last_id = 0;
    std::uint64_t more_messages = 0;
    std::vector<SavedMessageEntry> saved_messages;
    Json status;
    std::string url;
    Json socket_protocol;
    Json remote_addr;
    Json time_ms;
    std::optional<std::string> protocol;
    std::optional<std::string> extensions;
    std::vector<std::string> undefined_variables;
    Json steps;
    std::optional<std::string> closed;

    static bool websocket(const OpenedConnection& o) { return o.kind == RequestKind::websocket; }
    static bool socket(const OpenedConnection& o) { return o.kind != RequestKind::websocket; }

    static constexpr std::string_view record_name = "open_connection result";
    static constexpr auto fields() {
        using O = OpenedConnection;
        constexpr auto o = rec::Omit::when_default;
        // "protocol" is named twice: at most one of the two is written.
        return std::tuple{
            rec::field("connectionId", &O::connection_id),
            rec::field("kind", &O::kind),
            rec::field("messages", &O::messages),
            rec::field("lastId", &O::last_id),
            rec::field("moreMessages", &O::more_messages, o),
            rec::field("savedMessages", &O::saved_messages, o),
            rec::field_if("status", &O::status, &O::websocket),
            rec::field_if("url", &O::url, &O::websocket),
            rec::field_if("protocol", &O::socket_protocol, &O::socket),
            rec::field_if("remoteAddr", &O::remote_addr, &O::socket),
            rec::field("timeMs", &O::time_ms),
            rec::field_if("protocol", &O::protocol, [](const O& c) { return websocket(c) && c.protocol.has_value(); }),
            rec::field("extensions", &O::extensions, o),
            rec::field("undefinedVariables", &O::undefined_variables, o),
            rec::field("steps", &O::steps, o),
            rec::field("closed", &O::closed, o)};
    }
};

// What send_message answers: what was sent, and the id to read the answers after.
struct SentMessage {
    std::string sent;
    std::uint64_t since_id = 0;

    static constexpr std::string_view record_name = "send_message result";
    static constexpr auto fields() {
        return std::tuple{rec::field("sent", &SentMessage::sent), rec::field("sinceId", &SentMessage::since_id)};
    }
    bool operator==(const SentMessage&) const = default;
};

}  // namespace

core::Task<ToolOutcome> open_connection_tool(std::shared_ptr<session::Core> api, ToolCall call) {
    auto ws = require_workspace_for_tool(*api);
    if (!ws) co_return std::unexpected(std::move(ws.error()));
    auto args = read_tool_args<args::OpenConnection>(call.arguments, "open_connection");
    if (!args) co_return std::unexpected(std::move(args.error()));
    auto built = request_from_tool_args(*ws, call.arguments);
    if (!built) co_return std::unexpected(std::move(built.error()));
    auto& request = built->request;
    if (!openable(request.kind))
        co_return std::unexpected(ToolError::invalid(
            "open_connection opens websocket, socketio, tcp, udp and mqtt requests; send_request sends the others"));
    std::optional<std::string> saved_path;
    if (built->path)
        if (auto file = workspace::resolve_request_file(*ws, *built->path))
            if (workspace::read_request_file(*file)) saved_path = built->path;

    auto reg = agent_connections(*api);
    const std::string owner = call.session ? call.session->id : std::string();
    if (open_connections_of(*reg, owner) >= max_agent_connections)
        co_return std::unexpected(
            ToolError::invalid(fmt::format("Close a connection first: {} are open", max_agent_connections)));

    // Scripts the agent gave or changed run on what the connection sends and receives, with the
    // user's secrets: the user reads and allows them first.
    if (auto lines = agent_script_lines(request, built->stored ? &*built->stored : nullptr); !lines.empty()) {
        auto asking = approve_agent_scripts(api, call, fmt::format("Connect to {}", request.url), std::move(lines));
        auto allowed = co_await std::move(asking);
        if (!allowed) co_return std::unexpected(std::move(allowed.error()));
    }
    auto hosts = request_target_hosts(*api, *ws, request, built->path);
    const auto action = fmt::format("Connect to {}", request.url);
    auto checking = approve_request_secrets(api, call, action, request, built->path, built->stored);
    auto carriage = co_await std::move(checking);
    if (!carriage) co_return std::unexpected(std::move(carriage.error()));
    auto approved = co_await approve_hosts(api, call, std::move(hosts), action);
    if (!approved) co_return std::unexpected(std::move(approved.error()));
    guard_secret_hosts(*approved, *api, *ws, *carriage);
    auto targets = carriage->carries() ? carriage->targets : request_endpoints(*api, *ws, request, built->path);

    const auto number = reg->next_number();
    const auto id = fmt::format("agent-conn-{}", number);
    // The log keeps the user's secrets replaced; the agent reads only what it keeps.
    auto secrets = gather_agent_redactions(*api);
    if (!secrets) co_return std::unexpected(std::move(secrets.error()));
    auto log = live::MessageLog::create(true, std::move(*secrets));

    const auto kind = request.kind;
    const auto url = request.url;
    const auto request_copy = request;
    AgentConnection entry;
    entry.owner = owner;
    entry.kind = kind;
    if (kind == RequestKind::websocket) entry.saved_messages = request.websocket.messages;
    if (kind == RequestKind::socketio) entry.saved_messages = request.socketio.messages;
    entry.mqtt_topic = request.mqtt.topic;
    entry.retain = request.mqtt.retain;
    entry.qos = request.mqtt.qos;
    entry.log = log;
    entry.sequence = number;
    entry.targets = std::move(targets);
    const auto saved_messages = entry.saved_messages;

    auto opened = co_await open_live(api, call, *approved, id, std::move(*built), log);
    if (!opened) co_return std::unexpected(std::move(opened.error()));

    Dropped dropped;
    {
        std::lock_guard lock(reg->mu);
        dropped = prune_closed(*reg, owner);
        reg->entries[id] = std::move(entry);
    }
    dropped.clear();
    watch_agent_disconnect(api, call, id, kind);

    session::emit_agent_event(
        *api, session::AgentEventBody{session::StreamEvent{saved_path, request_copy, id, opened->report}});

    const session::Redactor r(connection_redactions(*api, *log));
    const auto& details = opened->details;
    Json steps = nullptr;
    if (opened->steps->started()) {
        bool timed_out = false;
        auto waited =
            co_await wait_for_steps(opened->steps, call.cancel, steps_wait_seconds(args->wait_seconds), &timed_out);
        if (waited) {
            std::vector<AgentStepResult> shown;
            for (const auto& s : *waited) shown.push_back(step_result_for_agent(s, r));
            steps = rec::to_value(shown);
        } else if (timed_out) {
            AgentStepResult still;
            still.step = "On-connect steps";
            still.error = std::string(kStepsStillRunning);
            steps = rec::to_value(std::vector<AgentStepResult>{std::move(still)});
        }
    }

    auto window = message_window(*log, 0, kFetchedMessages);
    set_read_cursor(*api, id, window.last_id);

    OpenedConnection out;
    out.connection_id = id;
    out.kind = kind;
    for (std::size_t i = 0; i < window.messages.size() && i < kFirstMessages; ++i)
        out.messages.push_back(message_for_agent(window.messages[i], r));
    out.last_id = window.last_id;
    if (window.messages.size() > kFirstMessages) out.more_messages = window.messages.size() - kFirstMessages;
    for (const auto& m : saved_messages) out.saved_messages.push_back({m.name, m.event, m.format});
    out.time_ms = total_ms(details);
    if (kind == RequestKind::websocket) {
        const auto meta = copied(details, "meta");
        if (meta.is_object() && meta.contains("status")) out.status = meta["status"];
        if (meta.is_object() && meta.contains("url") && meta["url"].is_string())
            out.url = r.redact_text(meta["url"].get<std::string>());
        if (auto p = header_from_details(details, "Sec-WebSocket-Protocol")) out.protocol = r.redact_text(*p);
        if (auto e = header_from_details(details, "Sec-WebSocket-Extensions")) out.extensions = r.redact_text(*e);
        const auto unresolved = copied(details, "unresolved");
        if (unresolved.is_array())
            for (const auto& u : unresolved)
                out.undefined_variables.push_back(u.is_string() ? r.redact_text(u.get<std::string>()) : "");
    } else {
        out.socket_protocol = copied(details, "protocol");
        out.remote_addr = copied(details, "remoteAddr");
    }
    out.steps = std::move(steps);
    if (auto reason = log->close_reason()) out.closed = r.redact_text(*reason);

    ToolOutput result{fmt::format("Connected \u00b7 {}", url), rec::to_value(out), std::nullopt};
    if (saved_path) result.target = session::OpenTarget{session::TargetRequest{*saved_path}};
    co_return result;
}

namespace {

// The renderer send_message fills a message's {{variables}} with: each text is rendered with the
// open workspace as it is at that moment. A text without "{{" is its own rendering, so no context
// is gathered for it.
live::TextRenderer render_with_workspace(std::shared_ptr<session::Core> api) {
    return live::TextRenderer{[api = std::move(api)](std::string_view text) {
        if (text.find("{{") == std::string_view::npos) return std::string(text);
        return send::render_text(*api, text);
    }};
}

}  // namespace

core::Task<ToolOutcome> send_message_tool(std::shared_ptr<session::Core> api, ToolCall call) {
    auto conn = connection_from_args(*api, call);
    if (!conn) co_return std::unexpected(std::move(conn.error()));
    if (auto refused = refuse_null(call.arguments, {"ping", "event", "ack"}))
        co_return std::unexpected(std::move(*refused));
    auto args = read_tool_args<args::SendMessage>(call.arguments, "send_message");
    if (!args) co_return std::unexpected(std::move(args.error()));
    const bool ping = args->ping.value_or(false);
    const int given = int(args->text.has_value()) + int(args->json.has_value()) + int(args->hex.has_value()) +
                      int(args->message.has_value()) + int(ping);
    if (given != 1)
        co_return std::unexpected(ToolError::invalid("Give exactly one of text, json, hex, message or ping"));

    // Without the user's secrets a message could fill one in and carry it unasked, and nothing
    // that answers it could be shown: then nothing is sent.
    std::optional<session::RedactionList> secrets;
    if (api->workspace_snapshot()) {
        auto gathered = gather_agent_redactions(*api);
        if (!gathered) co_return std::unexpected(std::move(gathered.error()));
        conn->log->add_redactions(*gathered);
        secrets = std::move(*gathered);
    }

    workspace::SavedMessage m;
    std::string label;
    if (args->text) {
        m.text = *args->text;
        label = "text";
    } else if (args->json) {
        m.text = args->json->dump();
        m.format = workspace::MessageFormat::json;
        label = "JSON";
    } else if (args->hex) {
        m.text = *args->hex;
        m.format = workspace::MessageFormat::binary;
        label = "binary";
    } else if (args->message) {
        auto saved = find_saved_message(*api, conn->id, *args->message);
        if (!saved) co_return std::unexpected(std::move(saved.error()));
        m = std::move(*saved);
        label = "saved message";
    } else {
        if (conn->kind != RequestKind::websocket)
            co_return std::unexpected(ToolError::invalid("ping is for WebSocket connections"));
        const auto n = conn->log->last_id();
        auto sent = live::send_ws_message(*api, conn->id, std::nullopt, workspace::WsOutgoing{workspace::WsPing{}});
        if (!sent) co_return std::unexpected(ToolError::failed(sent.error().message));
        set_read_cursor(*api, conn->id, n);
        co_return ToolOutput{"Sent a ping", rec::to_value(SentMessage{"ping", n}), std::nullopt};
    }
    const auto event = args->event.value_or("");
    if (!text::trim(event).empty()) m.event = event;
    m.ack = m.ack || args->ack.value_or(false);

    // An MQTT message goes to the topic given, else to the connection's own; filled in before the
    // secret check below, since a topic the agent wrote is sent as much as the text is.
    std::uint8_t qos = 0;
    bool retain = false;
    if (conn->kind == RequestKind::mqtt) {
        auto reg = agent_connections(*api);
        std::string topic;
        {
            std::lock_guard lock(reg->mu);
            if (auto it = reg->entries.find(conn->id); it != reg->entries.end()) {
                topic = it->second.mqtt_topic;
                qos = it->second.qos;
                retain = it->second.retain;
            }
        }
        if (text::trim(m.event).empty()) m.event = args->topic ? *args->topic : topic;
        if (args->qos) qos = *args->qos;
        if (args->retain) retain = *args->retain;
    }

    const auto renderer = render_with_workspace(api);
    // A message the agent wrote that fills in a secret is asked about as a request carrying it
    // would be, for the place the connection went; a saved one is the user's own (and was looked
    // at when the connection opened).
    if ((!args->message || args->topic) && secrets) {
        std::vector<std::string> carried;
        if (!args->message) {
            add_carried_secrets(carried, renderer.render(m.text), *secrets, m.text);
            add_carried_secrets(carried, renderer.render(m.event), *secrets, m.event);
        }
        if (args->topic) add_carried_secrets(carried, renderer.render(*args->topic), *secrets, *args->topic);
        if (!carried.empty()) {
            std::vector<Endpoint> targets;
            {
                auto reg = agent_connections(*api);
                std::lock_guard lock(reg->mu);
                if (auto it = reg->entries.find(conn->id); it != reg->entries.end()) targets = it->second.targets;
            }
            auto asking = approve_secret_carriage(api, call, fmt::format("Send a {} message", label),
                                                  std::move(carried), std::move(targets));
            auto allowed = co_await std::move(asking);
            if (!allowed) co_return std::unexpected(std::move(allowed.error()));
        }
    }
    const auto n = conn->log->last_id();
    std::expected<void, ApiError> sent;
    if (conn->kind == RequestKind::websocket) {
        auto out = live::saved_message_ws_outgoing(m, renderer);
        if (!out) co_return std::unexpected(ToolError::invalid(out.error()));
        sent = live::send_ws_message(*api, conn->id, std::nullopt, std::move(*out));
    } else {
        auto out = live::saved_message_outgoing(conn->kind, m, renderer);
        if (!out) co_return std::unexpected(ToolError::invalid(out.error()));
        if (auto* p = std::get_if<workspace::SocketPublish>(&*out)) {
            // The session refuses a QoS above 2 (the agent's or the request's) only once the
            // message is on its way: refused here, in its words, so the call does not answer
            // "Sent" for a message that is never published.
            if (qos > 2)
                co_return std::unexpected(
                    ToolError::invalid(fmt::format("QoS {} does not exist (use 0, 1 or 2)", qos)));
            p->qos = qos;
            p->retain = retain;
        }
        sent = live::send_socket_message(*api, conn->id, std::nullopt, std::move(*out));
    }
    if (!sent) co_return std::unexpected(ToolError::failed(sent.error().message));
    set_read_cursor(*api, conn->id, n);
    co_return ToolOutput{fmt::format("Sent {}", label), rec::to_value(SentMessage{label, n}), std::nullopt};
}

core::Task<ToolOutcome> read_messages_tool(std::shared_ptr<session::Core> api, ToolCall call) {
    auto conn = connection_from_args(*api, call);
    if (!conn) co_return std::unexpected(std::move(conn.error()));
    auto args = read_tool_args<args::ReadMessages>(call.arguments, "read_messages");
    if (!args) co_return std::unexpected(std::move(args.error()));
    const auto since = args->since_id.value_or(0);
    const auto limit = std::clamp<std::uint64_t>(args->limit.value_or(kDefaultReadLimit), 1, kMaxReadLimit);
    auto window = message_window(*conn->log, since, limit);
    raise_read_cursor(*api, conn->id, window.last_id);
    const session::Redactor r(connection_redactions(*api, *conn->log));
    ReadResult out;
    for (const auto& m : window.messages) out.messages.push_back(message_for_agent(m, r));
    out.last_id = window.last_id;
    out.left_out = window.left_out;
    if (auto reason = conn->log->close_reason()) out.closed = r.redact_text(*reason);
    co_return ToolOutput{plural(out.messages.size(), "message"), rec::to_value(out), std::nullopt};
}

core::Task<ToolOutcome> wait_for_message_tool(std::shared_ptr<session::Core> api, ToolCall call) {
    auto conn = connection_from_args(*api, call);
    if (!conn) co_return std::unexpected(std::move(conn.error()));
    if (auto refused = refuse_null(call.arguments, {"event", "pattern"}))
        co_return std::unexpected(std::move(*refused));
    auto args = read_tool_args<args::WaitForMessage>(call.arguments, "wait_for_message");
    if (!args) co_return std::unexpected(std::move(args.error()));

    workspace::WaitStep target;
    target.match = args->match.value_or(workspace::MatchKind::contains);
    target.pattern = args->pattern.value_or("");
    target.event = std::string(text::trim(args->event.value_or("")));
    auto matcher = formats::match::TextMatcher::compile(target.match, target.pattern);
    if (!matcher) co_return std::unexpected(ToolError::invalid(fmt::format("pattern: {}", matcher.error())));

    const auto limit_ms =
        !args->timeout_ms ? kDefaultWaitMs : std::clamp<std::uint64_t>(*args->timeout_ms, 1, kMaxWaitMs);
    std::uint64_t position = args->since_id ? *args->since_id : read_cursor(*api, conn->id);
    const auto start = std::chrono::steady_clock::now();
    const auto deadline = start + std::chrono::milliseconds(limit_ms);
    const session::Redactor r(connection_redactions(*api, *conn->log));
    const auto described = live::describe_wait_target(target);
    auto& log = *conn->log;

    for (;;) {
        const auto seen = log.changed().version();
        struct Check {
            std::optional<live::LiveMessage> matched;
            std::optional<std::string> closed;
            bool lost = false;
        };
        auto check = log.scan([&](const std::deque<live::LiveMessage>& kept, const std::optional<std::string>& reason) {
            Check c;
            const bool lost = !kept.empty() && position + 1 < kept.front().id;
            // Ids rise along the log: the walk starts at the first message past the position.
            const auto first = std::partition_point(kept.begin(), kept.end(),
                                                    [&](const live::LiveMessage& m) { return m.id <= position; });
            for (auto at = first; at != kept.end(); ++at) {
                const auto& m = *at;
                position = m.id;
                if (m.direction != live::direction_received) continue;
                if (!target.event.empty() && (!m.event || r.redact_text(*m.event) != target.event)) continue;
                std::string body;
                if (m.text) body = *m.text;
                else if (m.base64) body = text::base64_decode(*m.base64).value_or(std::string());
                if (matcher->matches(r.redact_text(body))) {
                    c.matched = m;
                    return c;
                }
            }
            if (lost) c.lost = true;
            else if (reason) c.closed = *reason;
            return c;
        });
        if (check.matched) {
            set_read_cursor(*api, conn->id, check.matched->id);
            WaitMatched out{message_for_agent(*check.matched, r), waited_ms(start)};
            co_return ToolOutput{fmt::format("Got {}", described), rec::to_value(out), std::nullopt};
        }
        if (check.lost) co_return std::unexpected(ToolError::failed(std::string(kLostMessages)));
        if (check.closed) {
            WaitClosed out{r.redact_text(*check.closed), waited_ms(start)};
            co_return ToolOutput{out.closed, rec::to_value(out), std::nullopt};
        }
        if (call.cancel.cancelled()) co_return std::unexpected(ToolError::failed("Cancelled."));
        if (std::chrono::steady_clock::now() >= deadline) break;
        // The pump that logs the reply resumes this wait on its own thread (see wait_change).
        auto waiting = log.wait_change(seen, deadline, call.cancel);
        const auto end = co_await std::move(waiting);
        // The task itself was cancelled (the call lost a race): nothing is looked at again.
        if (end == live::LogWaitEnd::cancelled && !call.cancel.cancelled())
            co_return std::unexpected(ToolError::failed("Cancelled."));
    }
    WaitTimedOut out;
    out.waited_ms = waited_ms(start);
    co_return ToolOutput{fmt::format("Nothing matched {}", described), rec::to_value(out), std::nullopt};
}

}  // namespace tavrel::api::agents::tools
