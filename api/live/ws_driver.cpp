#include "api/live/ws_driver.hpp"

#include <fmt/format.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "api/session/core.hpp"
#include "api/live/driver.hpp"
#include "api/live/events.hpp"
#include "api/live/open_options.hpp"
#include "api/live/periodic.hpp"
#include "api/live/registry.hpp"
#include "api/live/scripts.hpp"
#include "api/live/shared.hpp"
#include "api/live/steps.hpp"
#include "api/send/auth_step.hpp"
#include "api/send/client_options.hpp"
#include "api/send/prepare.hpp"
#include "api/send/resolve.hpp"
#include "api/send/response_body.hpp"
#include "api/send/road.hpp"
#include "api/send/state.hpp"
#include "core/http/header.hpp"
#include "core/runtime/chained_strand.hpp"
#include "engine/http/cookie_jar.hpp"
#include "engine/http/request.hpp"

namespace tavrel::api::live {

namespace asio = boost::asio;
namespace http = engine::http;
namespace el = engine::live;
using namespace asio::experimental::awaitable_operators;

namespace ws_driver_impl {

struct Opened {
    el::WsConnection conn;
    std::vector<std::string> unresolved;
    std::shared_ptr<MessageScriptContext> message_scripts;
    std::vector<results::SetVariable> set_variables;  // what the pre-request script kept
};

struct Attempt {
    std::expected<Opened, ApiError> outcome = std::unexpected(ApiError{});
    std::optional<std::string> url;  // as rendered, once it was
    send::Redactions redactions;
};

bool has_header(const core::http::Headers& headers, std::string_view name) {
    for (const auto& h : headers)
        if (http::iequals(h.name, name)) return true;
    return false;
}

LiveNotice ws_notice_fn(std::shared_ptr<EventSink> sink, std::string conn_id) {
    return [sink = std::move(sink), conn_id = std::move(conn_id)](std::string text, bool error) {
        emit_ws(*sink, conn_id, ws_notice(std::move(text), error));
    };
}

// Preparation and handshake; the caller races it against the connection's stop token.
core::Task<void> prepare_and_open(std::shared_ptr<session::Core> api, workspace::Workspace ws,
                                  workspace::Request request, std::optional<std::string> path, std::string conn_id,
                                  CancelToken stop, CancelToken steps, std::shared_ptr<MessageLog> log,
                                  std::shared_ptr<const http::HostApproval> host_hook,
                                  std::shared_ptr<const session::AgentContext> agent, Attempt* out) {
    auto& st = api->send_state();
    const auto settings = api->settings_snapshot();
    auto notice = ws_notice_fn(api->events_ptr(), conn_id);
    auto prepared = co_await live_pre_request_script(api, ws, std::move(request), path, notice, steps, agent);
    if (!prepared) {
        out->outcome = std::unexpected(std::move(prepared.error()));
        co_return;
    }
    auto resolved = resolve_live_request(*api, ws, prepared->request, path, prepared->script_variables);
    if (!resolved) {
        out->outcome = std::unexpected(std::move(resolved.error()));
        co_return;
    }
    out->url = resolved->rendered.url;
    out->redactions = resolved->redactions;
    send::OpenStep open_step{settings,
                             prepared->request.kind,
                             prepared->request.settings,
                             prepared->request.name,
                             std::move(host_hook),
                             resolved->redactions};
    auto opening = send::prepare_open(api, ws, std::move(open_step), &resolved->rendered);
    auto ready = co_await std::move(opening);
    if (!ready) {
        out->outcome = std::unexpected(std::move(ready.error()));
        co_return;
    }
    auto options = std::optional(std::move(ready->options));
    auto jar = std::move(ready->jar);

    auto engine_request = send::engine_request(resolved->rendered);
    if (log) hide_sensitive_headers(*log, engine_request.headers);
    el::WsConnectRequest wr;
    wr.url = engine_request.url;
    wr.headers = std::move(engine_request.headers);
    const auto& protocols = prepared->request.websocket.subprotocols;
    if (!protocols.empty() && !has_header(wr.headers, "Sec-WebSocket-Protocol")) {
        std::string joined;
        for (const auto& p : protocols) {
            if (text::trim(p).empty()) continue;
            if (!joined.empty()) joined += ", ";
            joined += text::trim(p);
        }
        if (!joined.empty()) wr.headers.push_back({"Sec-WebSocket-Protocol", joined});
    }
    wr.stop = stop.stop_token();
    auto opened = co_await el::ws_connect(std::move(wr), st.tls(), std::move(*options), jar.get());
    if (!opened) {
        out->outcome = std::unexpected(send::network_error(opened.error()));
        co_return;
    }
    if (jar) {
        const auto key = send::workspace_key(ws);
        if (auto text = st.cookie_jars.text_to_save(key, *jar, false))
            co_await st.in_history_order([jars = &st.cookie_jars, k = &key, t = &*text] { jars->write(*k, *t); });
    }
    out->outcome = Opened{std::move(*opened), std::move(resolved->rendered.unresolved), prepared->message_scripts,
                          std::move(prepared->set_variables)};
}

core::Task<void> race_open(std::shared_ptr<session::Core> api, workspace::Workspace ws, workspace::Request request,
                           std::optional<std::string> path, std::string conn_id, CancelToken stop, CancelToken steps,
                           std::shared_ptr<MessageLog> log, std::shared_ptr<const http::HostApproval> host_hook,
                           std::shared_ptr<const session::AgentContext> agent, Attempt* out) {
    auto work = prepare_and_open(std::move(api), std::move(ws), std::move(request), std::move(path), std::move(conn_id),
                                 stop, std::move(steps), std::move(log), std::move(host_hook), std::move(agent), out);
    auto race = stopped_first(std::move(work), stop);
    const bool stopped = co_await std::move(race);
    if (stopped) out->outcome = std::unexpected(send::cancelled_error());
}

std::string closed_line(const el::WsClosed& c) {
    return fmt::format("WebSocket: {}{}{}", c.by_client ? "Closed" : "Closed by the server",
                       c.code ? fmt::format(" ({})", *c.code) : std::string(),
                       c.reason.empty() ? std::string() : fmt::format(": {}", c.reason));
}

// One engine event to the message scripts, the console, the status, the message log and the front
// end, in that order; true for the close.
bool on_ws_event(PumpState& p, const el::WsEvent& ev) {
    if (p.runner) forward_ws_message_to_scripts(*p.runner, ev);
    const auto* closed = std::get_if<el::WsClosed>(&ev);
    if (closed) {
        p.console.log("info", closed_line(*closed));
        p.status->note_closed();
    } else if (const auto* m = std::get_if<http::WsMessage>(&ev)) {
        if (m->direction == http::Direction::sent && m->kind == http::WsKind::binary) p.status->note_sent();
    }
    log_ws_event(*p.log, ev);
    emit_ws(*p.sink, p.conn_id, ws_event_record(ev));
    return closed != nullptr;
}

core::Task<void> ws_connect_steps_task(std::weak_ptr<session::Core> weak, std::shared_ptr<EventSink> sink,
                                       std::string conn_id, std::uint64_t generation,
                                       workspace::WebSocketOptions options, std::shared_ptr<MessageLog> log,
                                       CancelToken steps, std::shared_ptr<ConnectStepsReport> report) {
    StepsReportGuard guard{report};
    auto ex = co_await asio::this_coro::executor;
    std::shared_ptr<const TextRenderer> renderer = verbatim_renderer();
    if (auto api = weak.lock()) renderer = workspace_context(*api);
    ConnectStepActions actions;
    actions.notice = ws_notice_fn(sink, conn_id);
    actions.send = [weak, conn_id, generation,
                    renderer](const workspace::SavedMessage& m) -> std::optional<std::string> {
        auto out = saved_message_ws_outgoing(m, *renderer);
        if (!out) return out.error();
        auto api = weak.lock();
        if (!api) return std::string(ws_not_connected);
        auto sent = api->live().send_ws(conn_id, generation, std::move(*out));
        if (!sent) return sent.error().message;
        return std::nullopt;
    };
    actions.keep_sending = [weak, sink, conn_id, generation, steps, ex](const workspace::SavedMessage& m,
                                                                        std::chrono::milliseconds every) {
        emit_ws(*sink, conn_id,
                ws_notice(fmt::format("On connect: sending {} every {}", m.name, interval_label(every)), false));
        auto api = weak.lock();
        if (!api) return;
        start_periodic_ws_send(ex, api, conn_id, generation, m, every, steps.child());
    };
    auto run = run_connect_steps(std::move(options.messages), std::move(options.on_connect), std::move(log),
                                 std::move(steps), std::move(actions));
    auto outcomes = co_await std::move(run);
    if (report) report->finish(std::move(outcomes));
}

}  // namespace ws_driver_impl
using namespace ws_driver_impl;

core::Task<std::expected<results::HandshakeResult, ApiError>> connect_ws(
    std::shared_ptr<session::Core> api, std::string conn_id, workspace::Request request,
    std::optional<std::string> path, std::shared_ptr<MessageLog> log, LiveOpenOptions extras) {
    auto ws = api->workspace_snapshot();
    if (!ws) co_return std::unexpected(ApiError::no_workspace());
    auto& reg = api->live();
    if (!log) log = MessageLog::create(true);
    const auto registered =
        register_connection(reg, reg.ws_connections, conn_id, workspace::RequestKind::websocket, log);
    const auto& stop = registered.stop;
    const auto& steps = registered.steps;
    const auto generation = registered.generation;
    const auto& status = registered.status;

    const auto start = std::chrono::steady_clock::now();
    const auto options = request.websocket;
    Attempt attempt;
    {
        // On a strand of its own: the race against the stop token cancels the losing side from
        // the winner's completion, which must not run beside the loser on another thread.
        auto strand = asio::make_strand(co_await asio::this_coro::executor);
        auto task =
            race_open(api, *ws, request, path, conn_id, stop, steps, log, extras.host_hook, extras.agent, &attempt);
        co_await asio::co_spawn(strand, std::move(task), asio::use_awaitable);
    }

    LiveConnectOutcome outcome = attempt.outcome ? LiveConnectOutcome{ConnectExchange{attempt.outcome->conn.head}}
                                                 : LiveConnectOutcome{ConnectFailed{attempt.outcome.error()}};
    // Work done for an agent (its opens are asked about through the host hook) is listed as the agent's.
    const auto source = extras.host_hook ? send::ConsoleSource::agent : send::ConsoleSource::user;
    auto console = log_live_connect(*api, request, attempt.url, start, outcome, attempt.redactions, source);

    if (!attempt.outcome) {
        reg.remove_own(reg.ws_connections, conn_id, generation);
        co_return std::unexpected(std::move(attempt.outcome.error()));
    }
    auto& opened = *attempt.outcome;
    const bool attached =
        attach_sender(reg, reg.ws_connections, conn_id, generation, &LiveConnection::ws_outgoing, opened.conn.commands);
    if (!attached) co_return std::unexpected(send::cancelled_error());
    // The registry holds the one sender now: dropping the entry lets the connection close.
    opened.conn.commands = {};
    // What the pre-request script kept travels with the connection's log, as the message scripts' will.
    log->note_kept_values(std::move(opened.set_variables));

    std::shared_ptr<MessageScriptRunner> runner;
    if (opened.message_scripts) {
        auto sink = api->events_ptr();
        std::weak_ptr<session::Core> weak = api;
        LiveScriptSend reply = [weak, conn_id, generation](std::optional<std::string>,
                                                           std::string text) -> std::expected<void, ApiError> {
            auto a = weak.lock();
            if (!a) return std::unexpected(ApiError::not_found(std::string(ws_not_connected)));
            return a->live().send_ws(conn_id, generation, workspace::WsOutgoing{workspace::WsText{std::move(text)}});
        };
        auto script_executor = co_await asio::this_coro::executor;
        runner = start_message_scripts(script_executor, api, *ws, request.name, opened.message_scripts,
                                       std::move(reply), ws_notice_fn(sink, conn_id), steps, log);
    }

    auto ex = co_await asio::this_coro::executor;
    PumpState pump{api, api->events_ptr(), conn_id, status, log, steps, generation, runner, console};
    // The pump takes the connection's events on the thread that queued them (see chained_strand.hpp).
    asio::co_spawn(
        core::runtime::chained_strand(ex),
        event_pump(std::move(pump), std::move(opened.conn.events), &on_ws_event, &LiveRegistry::ws_connections),
        asio::detached);
    if (!options.on_connect.empty()) {
        if (extras.steps) extras.steps->mark_started();
        asio::co_spawn(
            asio::make_strand(ex),
            ws_connect_steps_task(api, api->events_ptr(), conn_id, generation, options, log, steps, extras.steps),
            asio::detached);
    }

    results::HandshakeResult result{send::result_head(opened.conn.head), opened.conn.timing,
                                    std::move(opened.unresolved)};
    co_return result;
}

}  // namespace tavrel::api::live
