#include "api/live/socket_driver.hpp"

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
#include "core/runtime/chained_strand.hpp"
#include "engine/http/cookie_jar.hpp"
#include "engine/live/open_socket.hpp"

namespace tavrel::api::live {

namespace asio = boost::asio;
namespace http = engine::http;
namespace el = engine::live;
using namespace asio::experimental::awaitable_operators;
using workspace::RequestKind;

namespace socket_driver_impl {

struct SocketOpened {
    el::SocketSession session;
    std::vector<std::string> unresolved;
    std::shared_ptr<MessageScriptContext> message_scripts;
    std::vector<results::SetVariable> set_variables;  // what the pre-request script kept
};

struct SocketAttempt {
    std::expected<SocketOpened, ApiError> outcome = std::unexpected(ApiError{});
    std::optional<std::string> url;
    send::Redactions redactions;
    std::shared_ptr<MessageLog> log;  // the connection's: takes the sensitive header values
};

LiveNotice socket_notice_fn(std::shared_ptr<EventSink> sink, std::string conn_id) {
    return [sink = std::move(sink), conn_id = std::move(conn_id)](std::string text, bool error) {
        emit_socket(*sink, conn_id, socket_notice(std::move(text), error));
    };
}

std::string render_with(const workspace::ResolveContext& ctx, std::string_view text) {
    workspace::Unresolved unresolved;
    return workspace::render_template(ctx, text, unresolved);
}

ApiError engine_failure(const http::EngineError& e) {
    // A request the engine cannot open as a socket is the caller's mistake, not the network's.
    if (e.kind == http::ErrorKind::invalid_request && e.message == el::not_a_socket_request)
        return ApiError::invalid_input(e.message);
    return send::network_error(e);
}

core::Task<void> open_socket_session(std::shared_ptr<session::Core> api, workspace::Workspace ws,
                                     workspace::Request request, std::optional<std::string> path, std::string conn_id,
                                     CancelToken stop, CancelToken steps,
                                     std::shared_ptr<const http::HostApproval> host_hook,
                                     std::shared_ptr<const session::AgentContext> agent, SocketAttempt* out) {
    auto& st = api->send_state();
    const auto settings = api->settings_snapshot();
    auto notice = socket_notice_fn(api->events_ptr(), conn_id);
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
    const auto& req = prepared->request;
    auto& rendered = resolved->rendered;
    out->url = rendered.url;
    out->redactions = resolved->redactions;
    // A GraphQL subscription opens with an HTTP head whatever the request's kind says.
    const auto token_kind = rendered.graphql_subscription ? RequestKind::http : req.kind;
    send::OpenStep open_step{settings, token_kind, req.settings, req.name, std::move(host_hook), resolved->redactions};
    auto opening = send::prepare_open(api, ws, std::move(open_step), &rendered);
    auto ready = co_await std::move(opening);
    if (!ready) {
        out->outcome = std::unexpected(std::move(ready.error()));
        co_return;
    }
    auto options = std::optional(std::move(ready->options));
    auto jar = std::move(ready->jar);

    auto engine_request = send::engine_request(rendered);
    if (out->log) hide_sensitive_headers(*out->log, engine_request.headers);
    el::SocketOpenRequest open;
    open.kind = req.kind;
    open.url = engine_request.url;
    open.socket = req.socket;
    open.stop = stop.stop_token();
    if (rendered.graphql_subscription) {
        open.graphql_subscription = true;
        engine::graphql::GraphqlOpenRequest g;
        g.connect_url = rendered.graphql_subscription->url;
        g.connection_params = rendered.graphql_subscription->connection_params;
        g.transport = rendered.graphql_subscription->transport;
        g.cookie_jar = jar.get();
        g.request = std::move(engine_request);
        open.graphql = std::move(g);
    } else if (req.kind == RequestKind::mqtt) {
        engine::mqtt::MqttConnectRequest m;
        m.url = open.url;
        m.headers = engine_request.headers;
        m.client_id = render_with(resolved->vars, req.mqtt.client_id);
        m.v5 = req.mqtt.version == workspace::MqttVersion::v5;
        m.clean = req.mqtt.clean_session;
        m.keep_alive_secs = req.mqtt.keep_alive_secs;
        for (const auto& s : req.mqtt.subscriptions)
            if (s.enabled && !text::trim(s.topic).empty())
                m.subscriptions.emplace_back(std::string(text::trim(render_with(resolved->vars, s.topic))), s.qos);
        open.mqtt = std::move(m);
    } else if (req.kind == RequestKind::socketio) {
        engine::socketio::SocketIoConnectRequest s;
        s.url = open.url;
        s.headers = engine_request.headers;
        s.path = req.socketio.path;
        s.transport = req.socketio.transport;
        if (rendered.socketio) {
            s.auth = rendered.socketio->auth;
            s.auto_ack_args = rendered.socketio->ack_args;
        }
        s.stop = open.stop;
        open.socketio = std::move(s);
    }
    // The door hands the jar to the Socket.IO handshake and the GraphQL subscription.
    auto task = el::open_socket_connection(std::move(open), std::move(*options), st.tls(), jar.get());
    std::optional<http::Result<el::SocketSession>> opened = co_await std::move(task);
    if (!*opened) {
        out->outcome = std::unexpected(engine_failure(opened->error()));
        co_return;
    }
    if (jar) {
        const auto key = send::workspace_key(ws);
        if (auto text = st.cookie_jars.text_to_save(key, *jar, false))
            co_await st.in_history_order([jars = &st.cookie_jars, k = &key, t = &*text] { jars->write(*k, *t); });
    }
    out->outcome = SocketOpened{std::move(**opened), std::move(rendered.unresolved), prepared->message_scripts,
                                std::move(prepared->set_variables)};
}

core::Task<void> race_socket_open(std::shared_ptr<session::Core> api, workspace::Workspace ws,
                                  workspace::Request request, std::optional<std::string> path, std::string conn_id,
                                  CancelToken stop, CancelToken steps,
                                  std::shared_ptr<const http::HostApproval> host_hook,
                                  std::shared_ptr<const session::AgentContext> agent, SocketAttempt* out) {
    auto work =
        open_socket_session(std::move(api), std::move(ws), std::move(request), std::move(path), std::move(conn_id),
                            stop, std::move(steps), std::move(host_hook), std::move(agent), out);
    auto race = stopped_first(std::move(work), stop);
    const bool stopped = co_await std::move(race);
    if (stopped) out->outcome = std::unexpected(send::cancelled_error());
}

// An automatic Socket.IO acknowledgement is not something the user sent.
bool is_auto_ack(const http::SocketMessage& m) {
    constexpr std::string_view prefix = "acknowledgement of #";
    return m.detail && m.detail->size() >= 20 && m.detail->starts_with(prefix);
}

// One engine event to the message scripts, the console, the status, the message log and the front
// end, in that order; true for the close.
bool on_socket_event(PumpState& p, const el::SessionEvent& ev) {
    if (p.runner) forward_socket_message_to_scripts(*p.runner, ev);
    const auto* closed = std::get_if<el::SessionClosed>(&ev);
    if (closed) p.console.log("info", fmt::format("Connection closed: {}", closed->reason));
    if (const auto* m = std::get_if<http::SocketMessage>(&ev)) {
        if (m->direction == http::Direction::sent && !is_auto_ack(*m)) p.status->note_sent();
    } else if (const auto* e = std::get_if<el::SessionError>(&ev)) {
        p.status->note_error(e->message);
    } else if (closed) {
        p.status->note_closed();
    }
    log_socket_event(*p.log, ev);
    emit_socket(*p.sink, p.conn_id, socket_event_record(ev));
    return closed != nullptr;
}

core::Task<void> socket_connect_steps_task(std::weak_ptr<session::Core> weak, std::shared_ptr<EventSink> sink,
                                           std::string conn_id, std::uint64_t generation,
                                           workspace::SocketIoOptions options, std::shared_ptr<MessageLog> log,
                                           CancelToken steps, std::shared_ptr<ConnectStepsReport> report) {
    StepsReportGuard guard{report};
    auto ex = co_await asio::this_coro::executor;
    std::shared_ptr<const TextRenderer> renderer = verbatim_renderer();
    if (auto api = weak.lock()) renderer = workspace_context(*api);
    ConnectStepActions actions;
    actions.notice = socket_notice_fn(sink, conn_id);
    actions.send = [weak, conn_id, generation,
                    renderer](const workspace::SavedMessage& m) -> std::optional<std::string> {
        auto out = saved_message_outgoing(RequestKind::socketio, m, *renderer);
        if (!out) return out.error();
        auto api = weak.lock();
        if (!api) return std::string(socket_not_connected);
        auto sent = api->live().send(conn_id, generation, std::move(*out));
        if (!sent) return sent.error().message;
        return std::nullopt;
    };
    actions.keep_sending = [weak, sink, conn_id, generation, steps, ex](const workspace::SavedMessage& m,
                                                                        std::chrono::milliseconds every) {
        emit_socket(
            *sink, conn_id,
            socket_notice(fmt::format("On connect: sending {} every {}", m.name, interval_label(every)), false));
        auto api = weak.lock();
        if (!api) return;
        start_periodic_socket_send(ex, api, conn_id, RequestKind::socketio, generation, m, every, steps.child());
    };
    auto run = run_connect_steps(std::move(options.messages), std::move(options.on_connect), std::move(log),
                                 std::move(steps), std::move(actions));
    auto outcomes = co_await std::move(run);
    if (report) report->finish(std::move(outcomes));
}

}  // namespace socket_driver_impl
using namespace socket_driver_impl;

std::shared_ptr<MessageLog> socket_connect_log(const workspace::Request& request) {
    return MessageLog::create(request.kind == RequestKind::socketio && !request.socketio.on_connect.empty());
}

core::Task<std::expected<results::SocketConnectResult, ApiError>> connect_socket(
    std::shared_ptr<session::Core> api, std::string conn_id, workspace::Request request,
    std::optional<std::string> path, std::shared_ptr<MessageLog> log, LiveOpenOptions extras) {
    auto ws = api->workspace_snapshot();
    if (!ws) co_return std::unexpected(ApiError::no_workspace());
    auto& reg = api->live();
    if (!log) log = socket_connect_log(request);
    const auto registered = register_connection(reg, reg.socket_connections, conn_id, request.kind, log);
    const auto& stop = registered.stop;
    const auto& steps = registered.steps;
    const auto generation = registered.generation;
    const auto& status = registered.status;

    const auto start = std::chrono::steady_clock::now();
    const auto sio = request.socketio;
    SocketAttempt attempt;
    attempt.log = log;
    {
        auto strand = asio::make_strand(co_await asio::this_coro::executor);
        auto task =
            race_socket_open(api, *ws, request, path, conn_id, stop, steps, extras.host_hook, extras.agent, &attempt);
        co_await asio::co_spawn(strand, std::move(task), asio::use_awaitable);
    }

    LiveConnectOutcome outcome = attempt.outcome ? LiveConnectOutcome{ConnectOpened{attempt.outcome->session.protocol}}
                                                 : LiveConnectOutcome{ConnectFailed{attempt.outcome.error()}};
    // Work done for an agent (its opens are asked about through the host hook) is listed as the agent's.
    const auto source = extras.host_hook ? send::ConsoleSource::agent : send::ConsoleSource::user;
    auto console = log_live_connect(*api, request, attempt.url, start, outcome, attempt.redactions, source);

    if (!attempt.outcome) {
        reg.remove_own(reg.socket_connections, conn_id, generation);
        co_return std::unexpected(std::move(attempt.outcome.error()));
    }
    auto& opened = *attempt.outcome;
    const bool attached = attach_sender(reg, reg.socket_connections, conn_id, generation, &LiveConnection::outgoing,
                                        opened.session.commands);
    if (!attached) co_return std::unexpected(send::cancelled_error());
    opened.session.commands = {};
    // What the pre-request script kept travels with the connection's log, as the message scripts' will.
    log->note_kept_values(std::move(opened.set_variables));

    std::shared_ptr<MessageScriptRunner> runner;
    if (opened.message_scripts) {
        std::weak_ptr<session::Core> weak = api;
        LiveScriptSend reply = [weak, conn_id, generation](std::optional<std::string> event,
                                                           std::string text) -> std::expected<void, ApiError> {
            auto a = weak.lock();
            if (!a) return std::unexpected(ApiError::not_found(std::string(socket_not_connected)));
            workspace::SocketEmit emit;
            emit.event = event ? *event : std::string("message");
            emit.args = std::move(text);
            return a->live().send(conn_id, generation, workspace::SocketOutgoing{std::move(emit)});
        };
        auto script_executor = co_await asio::this_coro::executor;
        runner = start_message_scripts(script_executor, api, *ws, request.name, opened.message_scripts,
                                       std::move(reply), socket_notice_fn(api->events_ptr(), conn_id), steps, log);
    }

    results::SocketConnectResult result;
    result.opened.protocol = opened.session.protocol;
    result.opened.remote_addr = opened.session.remote_addr;
    result.opened.local_addr = opened.session.local_addr;
    if (opened.session.tls) result.opened.tls = send::result_tls_facts(*opened.session.tls);
    result.opened.timing = opened.session.timing;
    result.unresolved = std::move(opened.unresolved);

    auto ex = co_await asio::this_coro::executor;
    PumpState pump{api, api->events_ptr(), conn_id, status, log, steps, generation, runner, console};
    // The pump takes the session's events on the thread that queued them (see chained_strand.hpp).
    asio::co_spawn(core::runtime::chained_strand(ex),
                   event_pump(std::move(pump), std::move(opened.session.events), &on_socket_event,
                              &LiveRegistry::socket_connections),
                   asio::detached);
    if (request.kind == RequestKind::socketio && !sio.on_connect.empty()) {
        if (extras.steps) extras.steps->mark_started();
        asio::co_spawn(
            asio::make_strand(ex),
            socket_connect_steps_task(api, api->events_ptr(), conn_id, generation, sio, log, steps, extras.steps),
            asio::detached);
    }
    co_return result;
}

}  // namespace tavrel::api::live
