#include "api/live/live_send.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <fmt/format.h>

#include <cmath>
#include <fmt/ranges.h>

#include "api/live/grpc_exchange.hpp"
#include "api/live/notifier.hpp"
#include "api/live/opener.hpp"
#include "api/live/shared.hpp"
#include "api/live/steps.hpp"
#include "core/text/trim.hpp"
#include "engine/grpc/call.hpp"
#include "engine/grpc/reflection.hpp"
#include "engine/grpc/status.hpp"
#include "engine/http/proxy.hpp"
#include "engine/live/ws_session.hpp"

namespace tavrel::api::live {

namespace asio = boost::asio;
namespace http = engine::http;
using Clock = std::chrono::steady_clock;

core::Task<void> ws_quiet_pump(engine::live::WsEventReceiver& events, MessageLog& log,
                               const MessageScriptHandle* scripts) {
    for (;;) {
        auto e = co_await events.receive();
        if (!e) break;
        log_ws_event(log, *e);
        if (const auto* m = std::get_if<http::WsMessage>(&*e); m && scripts) scripts->offer_ws(*m);
        if (std::holds_alternative<engine::live::WsClosed>(*e)) break;
    }
    log.set_close_reason("The connection closed");
}

core::Task<void> socket_quiet_pump(engine::live::EventReceiver& events, MessageLog& log,
                                   const MessageScriptHandle* scripts) {
    for (;;) {
        auto e = co_await events.receive();
        if (!e) break;
        log_socket_event(log, *e);
        if (const auto* m = std::get_if<engine::live::SessionMessage>(&*e); m && scripts) scripts->offer_socket(*m);
        if (std::holds_alternative<engine::live::SessionClosed>(*e)) break;
    }
    log.set_close_reason("The connection closed");
}

namespace {

// The messages of one send (a connection's bounded log) and whether the connection ended.
struct SendLog {
    std::shared_ptr<MessageLog> messages = MessageLog::create(true);
    std::mutex mutex;
    bool ended = false;
    Notifier changed;

    void end() {
        {
            std::lock_guard lock(mutex);
            ended = true;
        }
        changed.notify();
    }
    bool has_ended() {
        std::lock_guard lock(mutex);
        return ended;
    }
};

core::Task<void> pump_ws(std::shared_ptr<engine::live::WsEventReceiver> events, std::shared_ptr<SendLog> log,
                         std::optional<MessageScriptHandle> scripts) {
    auto pumping = ws_quiet_pump(*events, *log->messages, scripts ? &*scripts : nullptr);
    co_await std::move(pumping);
    scripts.reset();
    log->end();
}

core::Task<void> pump_socket(std::shared_ptr<engine::live::EventReceiver> events, std::shared_ptr<SendLog> log,
                             std::optional<MessageScriptHandle> scripts) {
    auto pumping = socket_quiet_pump(*events, *log->messages, scripts ? &*scripts : nullptr);
    co_await std::move(pumping);
    scripts.reset();
    log->end();
}

// The on-connect steps of a send: one test per step, their lines first among the send's own.
core::Task<void> run_steps(std::vector<workspace::SavedMessage> messages, std::vector<workspace::ConnectStep> steps,
                           std::shared_ptr<SendLog> log, CancelToken token,
                           std::function<std::optional<std::string>(const workspace::SavedMessage&)> send,
                           std::shared_ptr<LiveSendOutcome> outcome) {
    if (steps.empty()) co_return;
    auto running =
        run_connect_steps_collected(std::move(messages), std::move(steps), log->messages, token, std::move(send));
    auto ran = co_await std::move(running);
    for (auto& o : ran.outcomes) outcome->tests.push_back({std::move(o.label), o.ok, o.skipped, std::move(o.error)});
    for (auto& line : ran.lines) outcome->lines.push_back(std::move(line));
    outcome->own_lines = outcome->lines.size();
}

std::shared_ptr<const TextRenderer> renderer_of(workspace::ResolveContext values) {
    auto out = std::make_shared<TextRenderer>();
    out->render = [values = std::move(values)](std::string_view text) {
        workspace::Unresolved left;
        return workspace::render_template(values, text, left);
    };
    return out;
}

core::Task<void> wait_ended(std::shared_ptr<SendLog> log, std::chrono::milliseconds limit) {
    auto waited = log->changed.wait_until([log] { return log->has_ended(); }, Clock::now() + limit);
    co_await std::move(waited);
}

// The message scripts' end: their tests and texts, with the warning when they had to be stopped.
core::Task<void> finish_message_scripts(std::optional<MessageScriptHandle> handle, send::CancelToken token,
                                        std::shared_ptr<LiveSendOutcome> outcome) {
    if (!handle) co_return;
    handle->close();
    auto waiting = handle->wait_ended(scripts_final_wait);
    const bool ended = co_await std::move(waiting);
    if (!ended) token.cancel();
    auto& collected = *handle->collected();
    std::lock_guard lock(collected.mutex);
    for (auto& t : collected.tests) outcome->tests.push_back(std::move(t));
    for (auto& line : collected.texts) outcome->lines.push_back(std::move(line));
    collected.tests.clear();
    collected.texts.clear();
    if (!ended) outcome->lines.emplace_back(scripts_still_running);
}

http::HttpResponse response_of(http::ResponseHead head, const SendLog& log, Clock::time_point start) {
    http::HttpResponse out;
    out.head = std::move(head);
    out.body = message_log_json(log.messages->since(0));
    out.wire_size = out.body.size();
    const auto elapsed = Clock::now() - start;
    out.timing.total_ms = elapsed.count() < 0 ? 0 : std::chrono::duration<double, std::milli>(elapsed).count();
    return out;
}

// Ends the connection and the scripts however the send ends, a cancelled one included: the
// worker's send hook holds the connection open, and the connection's pump holds the worker's queue.
struct StopAll {
    std::shared_ptr<std::stop_source> stop;
    send::CancelToken token;
    ~StopAll() {
        token.cancel();
        stop->request_stop();
    }
};

MessageScriptHooks hooks_of(std::function<std::optional<std::string>(const sc::ScriptSend&)> send) {
    MessageScriptHooks hooks;
    hooks.send = std::move(send);
    hooks.note = [](const std::string&, bool) {};  // a request run shows the lines in its results
    return hooks;
}

core::Task<http::Result<http::HttpResponse>> send_ws(LiveSend s) {
    const auto start = Clock::now();
    auto stop = std::make_shared<std::stop_source>();
    LiveOpen open;
    open.kind = workspace::RequestKind::websocket;
    open.request = s.request;
    open.stop = stop->get_token();  // the rendered headers offer the subprotocols already
    auto connecting = open_ws_connection(std::move(open), s.options, *s.tls, s.jar);
    auto connected = co_await std::move(connecting);
    if (!connected) co_return std::unexpected(std::move(connected.error()));
    auto executor = co_await asio::this_coro::executor;

    auto log = std::make_shared<SendLog>();
    send::CancelToken token;
    const StopAll stop_all{stop, token};
    std::optional<MessageScriptHandle> scripts;
    if (s.scripts) {
        auto commands = connected->commands;
        scripts = run_message_script_on(
            executor, s.scripts, hooks_of([commands](const sc::ScriptSend& m) -> std::optional<std::string> {
                auto sent = engine::live::WsSession::send(commands, workspace::WsText{m.text});
                if (!sent) return sent.error().message;
                return std::nullopt;
            }),
            token);
    }
    auto events = std::make_shared<engine::live::WsEventReceiver>(std::move(connected->events));
    asio::co_spawn(executor, pump_ws(events, log, scripts), asio::detached);

    auto renderer = renderer_of(std::move(s.values));
    auto step_commands = connected->commands;
    auto stepping = run_steps(
        s.websocket_options.messages, s.websocket_options.on_connect, log, token,
        [renderer, step_commands](const workspace::SavedMessage& m) -> std::optional<std::string> {
            auto out = saved_message_ws_outgoing(m, *renderer);
            if (!out) return out.error();
            auto sent = engine::live::WsSession::send(step_commands, std::move(*out));
            if (!sent) return sent.error().message;
            return std::nullopt;
        },
        s.outcome);
    co_await std::move(stepping);
    step_commands = {};

    if (scripts) {
        auto idle = scripts->wait_idle(scripts_idle_wait);
        co_await std::move(idle);
    }
    (void)engine::live::WsSession::send(connected->commands, workspace::WsClose{1000, std::nullopt});
    connected->commands = {};
    auto closing = wait_ended(log, connection_end_wait);
    co_await std::move(closing);
    auto finishing = finish_message_scripts(std::move(scripts), token, s.outcome);
    co_await std::move(finishing);
    stop->request_stop();
    co_return response_of(std::move(connected->head), *log, start);
}

core::Task<http::Result<http::HttpResponse>> send_socketio(LiveSend s) {
    const auto start = Clock::now();
    auto stop = std::make_shared<std::stop_source>();
    LiveOpen open;
    open.kind = workspace::RequestKind::socketio;
    open.request = s.request;
    open.stop = stop->get_token();
    open.socketio = s.socketio_options;
    // A run's send keeps the default Socket.IO path for an empty one.
    if (open.socketio.path.empty()) open.socketio.path = workspace::kDefaultSocketIoPath;
    open.socketio_call = s.socketio;
    auto connecting = open_socket_session(std::move(open), s.options, *s.tls, s.jar);
    auto connected = co_await std::move(connecting);
    if (!connected) co_return std::unexpected(std::move(connected.error()));
    auto executor = co_await asio::this_coro::executor;

    auto log = std::make_shared<SendLog>();
    send::CancelToken token;
    const StopAll stop_all{stop, token};
    std::optional<MessageScriptHandle> scripts;
    if (s.scripts) {
        auto commands = connected->commands;
        scripts = run_message_script_on(
            executor, s.scripts, hooks_of([commands](const sc::ScriptSend& m) -> std::optional<std::string> {
                auto sent = engine::live::SocketSession::send(commands, workspace::emit_from_text(m.event, m.text));
                if (!sent) return sent.error().message;
                return std::nullopt;
            }),
            token);
    }
    auto events = std::make_shared<engine::live::EventReceiver>(std::move(connected->events));
    asio::co_spawn(executor, pump_socket(events, log, scripts), asio::detached);

    auto renderer = renderer_of(std::move(s.values));
    auto step_commands = connected->commands;
    auto stepping = run_steps(
        s.socketio_options.messages, s.socketio_options.on_connect, log, token,
        [renderer, step_commands](const workspace::SavedMessage& m) -> std::optional<std::string> {
            auto out = saved_message_outgoing(workspace::RequestKind::socketio, m, *renderer);
            if (!out) return out.error();
            auto sent = engine::live::SocketSession::send(step_commands, std::move(*out));
            if (!sent) return sent.error().message;
            return std::nullopt;
        },
        s.outcome);
    co_await std::move(stepping);
    step_commands = {};

    if (scripts) {
        auto idle = scripts->wait_idle(scripts_idle_wait);
        co_await std::move(idle);
    }
    auto finishing = finish_message_scripts(std::move(scripts), token, s.outcome);
    co_await std::move(finishing);
    // Letting go of the outgoing queue ends the connection.
    connected->commands = {};
    auto closing = wait_ended(log, connection_end_wait);
    co_await std::move(closing);
    stop->request_stop();
    if (!connected->response_head)
        co_return http::fail(http::ErrorKind::protocol, "The Socket.IO handshake gave no answer");
    co_return response_of(std::move(*connected->response_head), *log, start);
}

// ---- gRPC

namespace eg = engine::grpc;

// What a gRPC call sent back, filled by its pump and read once the call ended or was stopped.
struct GrpcReplies {
    std::mutex mutex;
    eg::Metadata headers;
    std::vector<std::string> messages;  // received, as JSON
    std::size_t log_entries = 0;        // messages both ways
    std::uint64_t sent_bytes = 0;
    std::uint64_t bytes = 0;
    std::vector<std::string> decode_errors;
    std::optional<eg::GrpcFinishedEvent> finished;
    std::optional<std::string> stopped;  // why reading stopped before the call ended
};

core::Task<void> pump_grpc(std::shared_ptr<eg::GrpcCall> call, std::shared_ptr<SendLog> log,
                           std::shared_ptr<GrpcReplies> replies) {
    for (;;) {
        auto e = co_await call->next_event();
        if (!e) break;
        bool stop = false;
        {
            std::lock_guard lock(replies->mutex);
            if (const auto* h = std::get_if<eg::GrpcHeadersEvent>(&*e)) {
                replies->headers = h->metadata;
            } else if (const auto* m = std::get_if<eg::GrpcMessageEvent>(&*e)) {
                log_grpc_stream_item(*log->messages, *e);
                ++replies->log_entries;
                if (!m->received) replies->sent_bytes += m->size;
                if (m->received) {
                    replies->messages.push_back(m->json);
                    replies->bytes += m->size;
                    if (replies->messages.size() >= max_log_messages)
                        replies->stopped = fmt::format("Stopped reading after {} messages", max_log_messages);
                    else if (replies->bytes >= max_log_bytes)
                        replies->stopped = fmt::format("Stopped reading after {} MB of messages", max_log_bytes >> 20);
                    stop = replies->stopped.has_value();
                }
            } else if (const auto* d = std::get_if<eg::GrpcDecodeErrorEvent>(&*e)) {
                replies->decode_errors.push_back(d->text);
            } else {
                log_grpc_stream_item(*log->messages, *e);
                replies->finished = std::get<eg::GrpcFinishedEvent>(*e);
                stop = true;
            }
        }
        if (stop) break;
    }
    log->end();
}

core::Task<http::Result<eg::GrpcSchema>> compile_protos(eg::ProtoLoad load) { co_return eg::load_proto_files(load); }

http::HttpResponse grpc_response(const LiveSend& s, GrpcReplies& r, bool streaming, const eg::GrpcCall& call,
                                 Clock::time_point start) {
    const auto status = r.finished ? r.finished->status : eg::local_status(1, r.stopped.value_or("Call stopped"));
    http::HttpResponse out;
    auto& head = out.head;
    head.status = eg::http_status_for_grpc_code(status.code);
    head.status_text = status.message.empty() ? status.code_name : status.code_name + " \u00b7 " + status.message;
    head.http_version = "HTTP/2 (gRPC)";
    head.url = s.request.url;
    for (const auto& [k, v] : r.headers) head.headers.push_back({k, v});
    if (r.finished)
        for (const auto& [k, v] : r.finished->trailers) head.headers.push_back({k, v});
    add_grpc_status_header(head.headers, status.code);
    head.connection.method = "POST";
    head.connection.protocol = "HTTP/2";
    head.connection.request_headers = call.request_headers();
    head.connection.request_body_size = r.sent_bytes;
    head.connection.remote_ip = call.remote_address();
    if (!r.decode_errors.empty()) head.connection.note = fmt::format("{}", fmt::join(r.decode_errors, "; "));
    head.tls = call.tls_facts();
    // A unary call's body stays its one answer (empty without one); a streaming call's log holds
    // both ways.
    out.body = grpc_exchange_body(streaming ? r.log_entries : 1, r.messages);
    out.wire_size = r.bytes;
    const auto elapsed = Clock::now() - start;
    out.timing = r.finished ? r.finished->timing : http::Timing{};
    out.timing.total_ms = elapsed.count() < 0 ? 0 : std::chrono::duration<double, std::milli>(elapsed).count();
    return out;
}

core::Task<http::Result<http::HttpResponse>> send_grpc(LiveSend s) {
    const auto start = Clock::now();
    eg::Metadata metadata;
    for (const auto& h : s.request.headers) metadata.emplace_back(h.name, h.value);

    // The services: from the listed .proto files, else by reflection.
    http::Result<eg::GrpcSchema> schema = http::fail(http::ErrorKind::invalid_request, "No services");
    if (s.protos) {
        auto compiling =
            asio::co_spawn(s.blocking->get_executor(), compile_protos(std::move(*s.protos)), asio::use_awaitable);
        schema = co_await std::move(compiling);
    } else {
        auto reflecting = eg::grpc_reflect_with_timeout(s.request.url, metadata, s.options, *s.tls);
        schema = co_await std::move(reflecting);
    }
    if (!schema) co_return std::unexpected(std::move(schema.error()));
    auto method = eg::find_grpc_method(*schema, s.grpc_method);
    if (!method) co_return std::unexpected(std::move(method.error()));
    const bool client_streaming = method->client_streaming();
    const bool streaming = client_streaming || method->server_streaming();

    auto starting = eg::GrpcChannel::call(s.request.url, metadata, s.options, *method, *s.tls);
    auto started = co_await std::move(starting);
    if (!started) co_return std::unexpected(std::move(started.error()));
    auto call = std::move(*started);
    // However the send ends, the call ends with it.
    struct CancelCall {
        std::shared_ptr<eg::GrpcCall> call;
        ~CancelCall() { call->cancel(); }
    } const cancel_call{call};

    auto log = std::make_shared<SendLog>();
    auto replies = std::make_shared<GrpcReplies>();
    auto executor = co_await asio::this_coro::executor;
    asio::co_spawn(executor, pump_grpc(call, log, replies), asio::detached);

    // The request message, then the on-connect steps.
    // A call that takes one message gets one: an empty body is the empty message.
    auto renderer = renderer_of(std::move(s.values));
    auto body = std::string(core::text::trim(renderer->render(s.grpc_body)));
    if (body.empty() && !client_streaming) body = "{}";
    if (!body.empty())
        if (auto sent = call->send_json(body); !sent) co_return std::unexpected(std::move(sent.error()));
    // Its one message sent, such a call's side ends at once: the server answers only then.
    if (!client_streaming) call->close_send();
    send::CancelToken token;
    auto stepping = run_steps(
        s.grpc_options.messages, s.grpc_options.on_connect, log, token,
        [renderer, call](const workspace::SavedMessage& m) -> std::optional<std::string> {
            auto json = grpc_saved_message_json(m, *renderer);
            if (!json) return json.error();
            if (auto sent = call->send_json(*json); !sent) return sent.error().message;
            return std::nullopt;
        },
        s.outcome);
    co_await std::move(stepping);
    // A streaming request stays open after its steps only when they say so.
    if (s.grpc_options.on_connect.empty() || s.grpc_options.end_after_steps || !client_streaming) call->close_send();

    const auto limit =
        s.options.timeout.value_or(std::chrono::duration_cast<std::chrono::milliseconds>(grpc_default_read_limit));
    auto waiting =
        wait_ended(log, std::chrono::duration_cast<std::chrono::milliseconds>(limit - (Clock::now() - start)));
    co_await std::move(waiting);
    if (!log->has_ended()) {
        {
            std::lock_guard lock(replies->mutex);
            if (replies->messages.empty())
                co_return http::fail(http::ErrorKind::timeout,
                                     fmt::format("No answer within {}", http::format_duration_short(limit)));
            replies->stopped = fmt::format("Stopped reading after {} ms",
                                           std::chrono::duration_cast<std::chrono::milliseconds>(limit).count());
        }
        call->cancel();
        auto closing = wait_ended(log, connection_end_wait);
        co_await std::move(closing);
    }

    std::lock_guard lock(replies->mutex);
    auto& lines = s.outcome->lines;
    for (const auto& d : replies->decode_errors) lines.push_back(d);
    if (replies->stopped) lines.push_back(*replies->stopped);
    if (replies->finished && !replies->stopped) {
        const auto& st = replies->finished->status;
        if (st.code != 0 || !st.message.empty())
            lines.push_back(std::string(core::text::trim(fmt::format("gRPC status {} {}", st.code, st.message))));
    }
    s.outcome->own_lines = lines.size();
    co_return grpc_response(s, *replies, streaming, *call, start);
}

}  // namespace

std::string message_log_json(const std::vector<LiveMessage>& messages) {
    Json out = Json::array();
    for (const auto& m : messages) {
        Json row = Json::object();
        row["direction"] = m.direction == direction_sent ? "sent" : "received";
        row["size"] = m.size;
        row["timestamp"] = std::isfinite(m.timestamp) ? Json(m.timestamp) : Json(nullptr);
        if (m.event) row["event"] = *m.event;
        if (m.text) row["text"] = *m.text;
        else if (m.base64) row["base64"] = *m.base64;
        out.push_back(std::move(row));
    }
    return out.dump(2);
}

core::Task<http::Result<http::HttpResponse>> send_live_request(LiveSend send) {
    if (send.kind == workspace::RequestKind::grpc) {
        auto grpc = send_grpc(std::move(send));
        co_return co_await std::move(grpc);
    }
    if (send.kind == workspace::RequestKind::socketio) {
        auto sio = send_socketio(std::move(send));
        co_return co_await std::move(sio);
    }
    auto ws = send_ws(std::move(send));
    co_return co_await std::move(ws);
}

}  // namespace tavrel::api::live
