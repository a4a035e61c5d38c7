// The one live driver: `connect_ws` and `connect_socket` run the same life on their wire.
#include "api/live/driver.hpp"

#include <fmt/format.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "api/live/open_options.hpp"
#include "api/live/socket_driver.hpp"
#include "api/live/steps.hpp"
#include "api/live/ws_driver.hpp"
#include "api/send/auth_step.hpp"
#include "api/send/prepare.hpp"
#include "api/send/resolve.hpp"
#include "api/send/road.hpp"
#include "api/send/state.hpp"
#include "api/session/core.hpp"
#include "core/runtime/chained_strand.hpp"
#include "engine/http/cookie_jar.hpp"

namespace tavrel::api::live {

namespace asio = boost::asio;
namespace http = engine::http;
using namespace asio::experimental::awaitable_operators;

namespace driver_impl {

// What a driver keeps of the entry it registered.
struct Registered {
    CancelToken stop;
    CancelToken steps;
    std::uint64_t generation = 0;
    std::shared_ptr<LiveStatus> status;
};

// A fresh entry for `conn_id` on `wire` (replacing one there) with a new generation.
Registered register_connection(LiveRegistry& reg, LiveWire wire, const std::string& conn_id,
                               workspace::RequestKind kind, std::shared_ptr<MessageLog> log) {
    LiveConnection entry;
    entry.status = std::make_shared<LiveStatus>();
    entry.generation = reg.next_generation();
    entry.kind = kind;
    entry.log = std::move(log);
    Registered out{entry.stop, entry.steps, entry.generation, entry.status};
    reg.insert_replacing(wire, conn_id, std::move(entry));
    return out;
}

template <class Wire>
struct Opened {
    typename Wire::Connection conn;
    std::vector<std::string> unresolved;
    std::shared_ptr<MessageScriptContext> message_scripts;
    std::vector<results::SetVariable> set_variables;  // what the pre-request script kept
};

template <class Wire>
struct Attempt {
    std::expected<Opened<Wire>, ApiError> outcome = std::unexpected(ApiError{});
    std::optional<std::string> url;           // as rendered, once it was
    std::optional<http::EngineRequest> sent;  // as handed to the client, once it was
    send::Redactions redactions;
};

// What one open needs; the coroutines below take it by value.
struct OpenInput {
    std::shared_ptr<session::Core> api;
    workspace::Workspace ws;
    workspace::Request request;
    std::optional<std::string> path;
    std::string conn_id;
    CancelToken stop;
    CancelToken steps;
    std::shared_ptr<MessageLog> log;  // takes the sensitive header values
    std::shared_ptr<const http::HostApproval> host_hook;
    std::shared_ptr<const session::AgentContext> agent;
};

// Preparation and open; the caller races it against the connection's stop token.
template <class Wire>
core::Task<void> prepare_and_open(OpenInput in, Attempt<Wire>* out) {
    auto& api = in.api;
    auto& st = api->send_state();
    const auto settings = api->settings_snapshot();
    auto notice = Wire::notice(api->events_ptr(), in.conn_id);
    auto prepared =
        co_await live_pre_request_script(api, in.ws, std::move(in.request), in.path, notice, in.steps, in.agent);
    if (!prepared) {
        out->outcome = std::unexpected(std::move(prepared.error()));
        co_return;
    }
    auto resolved = resolve_live_request(*api, in.ws, prepared->request, in.path, prepared->script_variables,
                                         prepared->folders.get(), in.host_hook != nullptr);
    if (!resolved) {
        out->outcome = std::unexpected(std::move(resolved.error()));
        co_return;
    }
    const auto& req = prepared->request;
    auto& rendered = resolved->rendered;
    out->url = rendered.url;
    out->redactions = resolved->redactions;
    const auto token_kind = Wire::token_kind(req, rendered);
    send::OpenStep open_step{
        settings, token_kind, req.settings, req.name, std::move(in.host_hook), resolved->redactions};
    auto opening = send::prepare_open(api, in.ws, std::move(open_step), &rendered);
    auto ready = co_await std::move(opening);
    if (!ready) {
        out->outcome = std::unexpected(std::move(ready.error()));
        co_return;
    }
    auto options = std::optional(std::move(ready->options));
    auto jar = std::move(ready->jar);

    auto engine_request = send::engine_request(rendered);
    if (in.log) hide_sensitive_headers(*in.log, engine_request.headers);
    out->sent = engine_request;
    auto open = Wire::open_request(req, *resolved, std::move(engine_request), in.stop.stop_token());
    auto connecting = Wire::open(std::move(open), std::move(*options), st.tls(), jar.get());
    auto opened = co_await std::move(connecting);
    if (!opened) {
        out->outcome = std::unexpected(Wire::open_failure(opened.error()));
        co_return;
    }
    if (jar) {
        const auto key = send::workspace_key(in.ws);
        if (auto text = st.cookie_jars.text_to_save(key, *jar, false))
            co_await st.in_history_order([jars = &st.cookie_jars, k = &key, t = &*text] { jars->write(*k, *t); });
    }
    out->outcome = Opened<Wire>{std::move(*opened), std::move(rendered.unresolved), prepared->message_scripts,
                                std::move(prepared->set_variables)};
}

// Runs `work` until it ends or `stop` is cancelled; true when the stop came first (the work is
// then cancelled).
core::Task<bool> stopped_first(core::Task<void> work, CancelToken stop) {
    auto stopped = stop.wait();
    auto r = co_await (std::move(work) || std::move(stopped));
    co_return r.index() == 1;
}

// The end of a pump: the status closes, the log gets "The connection closed" unless it holds a
// reason already, the steps stop, the entry goes when it is still this connection's, and the
// scripts are let go.
void end_pump(PumpState& p, LiveWire wire) {
    p.status->note_closed();
    p.log->set_close_reason("The connection closed");
    p.steps.cancel();
    if (auto api = p.api.lock()) api->live().remove_own(wire, p.conn_id, p.generation);
    if (p.runner) p.runner->close();
}

// Carries every event of the connection to the wire until its close or the end of the channel,
// then ends the pump.
template <class Wire, class Receiver>
core::Task<void> event_pump(PumpState p, Receiver events) {
    for (;;) {
        auto next = events.receive();
        auto ev = co_await std::move(next);
        if (!ev) break;
        if (Wire::on_event(p, *ev)) break;
    }
    end_pump(p, Wire::wire);
}

template <class Wire>
core::Task<void> connect_steps_task(std::weak_ptr<session::Core> weak, std::shared_ptr<EventSink> sink,
                                    std::string conn_id, std::uint64_t generation, ConnectPlan plan,
                                    std::shared_ptr<MessageLog> log, CancelToken steps,
                                    std::shared_ptr<ConnectStepsReport> report) {
    StepsReportGuard guard{report};
    auto ex = co_await asio::this_coro::executor;
    std::shared_ptr<const TextRenderer> renderer = verbatim_renderer();
    if (auto api = weak.lock()) renderer = workspace_context(*api);
    ConnectStepActions actions;
    actions.notice = Wire::notice(sink, conn_id);
    actions.send = [weak, conn_id, generation,
                    renderer](const workspace::SavedMessage& m) -> std::optional<std::string> {
        auto out = Wire::saved_outgoing(m, *renderer);
        if (!out) return out.error();
        auto api = weak.lock();
        if (!api) return std::string(Wire::not_connected);
        auto sent = Wire::queue(api->live(), conn_id, generation, std::move(*out));
        if (!sent) return sent.error().message;
        return std::nullopt;
    };
    actions.keep_sending = [weak, notice = actions.notice, conn_id, generation, steps, ex](
                               const workspace::SavedMessage& m, std::chrono::milliseconds every) {
        notice(fmt::format("On connect: sending {} every {}", m.name, interval_label(every)), false);
        auto api = weak.lock();
        if (!api) return;
        Wire::start_periodic(ex, api, conn_id, generation, m, every, steps.child());
    };
    auto run = run_connect_steps(std::move(plan.messages), std::move(plan.on_connect), std::move(log), std::move(steps),
                                 std::move(actions));
    auto outcomes = co_await std::move(run);
    if (report) report->finish(std::move(outcomes));
}

template <class Wire>
core::Task<std::expected<typename Wire::Result, ApiError>> connect_live(std::shared_ptr<session::Core> api,
                                                                        std::string conn_id, workspace::Request request,
                                                                        std::optional<std::string> path,
                                                                        std::shared_ptr<MessageLog> log,
                                                                        LiveOpenOptions extras) {
    auto ws = api->workspace_snapshot();
    if (!ws) co_return std::unexpected(ApiError::no_workspace());
    auto& reg = api->live();
    const auto registered = register_connection(reg, Wire::wire, conn_id, Wire::entry_kind(request), log);
    const auto& steps = registered.steps;
    const auto generation = registered.generation;

    const auto start = std::chrono::steady_clock::now();
    const auto plan = Wire::connect_steps(request);
    Attempt<Wire> attempt;
    {
        // On a strand of its own: the race against the stop token cancels the losing side from
        // the winner's completion, which must not run beside the loser on another thread.
        auto strand = asio::make_strand(co_await asio::this_coro::executor);
        OpenInput in{api, *ws, request, path, conn_id, registered.stop, steps, log, extras.host_hook, extras.agent};
        auto work = prepare_and_open<Wire>(std::move(in), &attempt);
        auto race = stopped_first(std::move(work), registered.stop);
        const bool stopped = co_await asio::co_spawn(strand, std::move(race), asio::use_awaitable);
        if (stopped) attempt.outcome = std::unexpected(send::cancelled_error());
    }

    send::LiveConnectOutcome outcome = attempt.outcome
                                           ? Wire::outcome(attempt.outcome->conn)
                                           : send::LiveConnectOutcome{send::ConnectFailed{attempt.outcome.error()}};
    // Work done for an agent (its opens are asked about through the host hook) is listed as the agent's.
    const auto source = extras.host_hook ? send::ConsoleSource::agent : send::ConsoleSource::user;
    auto console = send::log_live_connect(*api, request, attempt.url, start, outcome, attempt.redactions, source,
                                          attempt.sent ? &*attempt.sent : nullptr);

    if (!attempt.outcome) {
        reg.remove_own(Wire::wire, conn_id, generation);
        co_return std::unexpected(std::move(attempt.outcome.error()));
    }
    auto& opened = *attempt.outcome;
    const bool attached = reg.with_entry(Wire::wire, conn_id, [&](LiveConnection* c) {
        if (!c || c->generation != generation) return false;
        (*c).*Wire::slot = opened.conn.commands;
        return true;
    });
    // The entry went or was replaced meanwhile: the connection was closed while it opened.
    if (!attached) co_return std::unexpected(send::cancelled_error());
    // The registry holds the one sender now: dropping the entry lets the connection close.
    opened.conn.commands = {};
    // What the pre-request script kept travels with the connection's log, as the message scripts' will.
    log->note_kept_values(std::move(opened.set_variables));

    std::shared_ptr<MessageScriptRunner> runner;
    if (opened.message_scripts) {
        std::weak_ptr<session::Core> weak = api;
        LiveScriptSend reply = [weak, conn_id, generation](std::optional<std::string> event,
                                                           std::string text) -> std::expected<void, ApiError> {
            auto a = weak.lock();
            if (!a) return std::unexpected(ApiError::not_found(std::string(Wire::not_connected)));
            return Wire::queue(a->live(), conn_id, generation, Wire::script_message(std::move(event), std::move(text)));
        };
        auto script_executor = co_await asio::this_coro::executor;
        runner = start_message_scripts(script_executor, api, *ws, request.name, opened.message_scripts,
                                       std::move(reply), Wire::notice(api->events_ptr(), conn_id), steps, log);
    }

    auto result = Wire::result(opened.conn, std::move(opened.unresolved));
    auto ex = co_await asio::this_coro::executor;
    PumpState pump{api, api->events_ptr(), conn_id, registered.status, log, steps, generation, runner, console};
    // The pump takes the connection's events on the thread that queued them (see chained_strand.hpp).
    asio::co_spawn(core::runtime::chained_strand(ex), event_pump<Wire>(std::move(pump), std::move(opened.conn.events)),
                   asio::detached);
    if (plan) {
        if (extras.steps) extras.steps->mark_started();
        asio::co_spawn(
            asio::make_strand(ex),
            connect_steps_task<Wire>(api, api->events_ptr(), conn_id, generation, *plan, log, steps, extras.steps),
            asio::detached);
    }
    co_return result;
}

}  // namespace driver_impl
using namespace driver_impl;

std::shared_ptr<MessageLog> socket_connect_log(const workspace::Request& request) {
    return MessageLog::create(request.kind == workspace::RequestKind::socketio && !request.socketio.on_connect.empty());
}

core::Task<std::expected<results::HandshakeResult, ApiError>> connect_ws(
    std::shared_ptr<session::Core> api, std::string conn_id, workspace::Request request,
    std::optional<std::string> path, std::shared_ptr<MessageLog> log, LiveOpenOptions extras) {
    if (!log) log = MessageLog::create(true);
    return connect_live<WsWire>(std::move(api), std::move(conn_id), std::move(request), std::move(path), std::move(log),
                                std::move(extras));
}

core::Task<std::expected<results::SocketConnectResult, ApiError>> connect_socket(
    std::shared_ptr<session::Core> api, std::string conn_id, workspace::Request request,
    std::optional<std::string> path, std::shared_ptr<MessageLog> log, LiveOpenOptions extras) {
    if (!log) log = socket_connect_log(request);
    return connect_live<SocketWire>(std::move(api), std::move(conn_id), std::move(request), std::move(path),
                                    std::move(log), std::move(extras));
}

}  // namespace tavrel::api::live
