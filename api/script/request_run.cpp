#include "api/script/request_run.hpp"

#include <boost/asio/this_coro.hpp>

#include <algorithm>

#include "api/send/grpc_protos.hpp"
#include "api/live/live_send.hpp"
#include "api/send/mcp_send.hpp"
#include "api/script/cookies.hpp"
#include "api/script/event_stream.hpp"
#include "api/script/host.hpp"
#include "api/script/request_view.hpp"
#include "api/script/spec_check.hpp"
#include "core/text/trim.hpp"
#include "core/url/url.hpp"
#include "workspace/store/request_tree.hpp"

namespace tavrel::api::script {

namespace http = engine::http;

namespace {

constexpr std::string_view skipped_message = "Skipped by a pre-request script (pm.execution.skipRequest)";

sc::ScriptInput stage_input(sc::ScriptKind kind, const sc::ScriptInfo& info, const ScriptState& state,
                            sc::ScriptRequest request, std::optional<sc::ScriptResponse> response) {
    sc::ScriptInput in;
    in.kind = kind;
    in.info = info;
    if (state.environment) in.environment_name = state.environment->name;
    in.request = std::move(request);
    in.response = std::move(response);
    in.variables = state.variables;
    return in;
}

void keep_stage(ScriptState& state, StageOutcome& outcome) {
    state.variables = std::move(outcome.variables);
    for (auto& c : outcome.changes) state.changes.push_back(std::move(c));
    for (auto& c : outcome.made) state.made.push_back(std::move(c));
}

void merge_stage(results::ScriptResults& results, StageOutcome& outcome) {
    for (auto& t : outcome.tests) results.tests.push_back(std::move(t));
    for (auto& line : outcome.console) {
        if (results.console.size() >= max_stage_console_lines) break;
        results.console.push_back(std::move(line));
    }
    for (auto& e : outcome.errors) results.errors.push_back(std::move(e));
    if (outcome.visualization) results.visualization = std::move(outcome.visualization);
}

// The console entry of a request that never reached its protocol's client (a pre-request script
// stopped it, or it could not be rendered, authenticated or prepared): its URL and enabled headers
// rendered as far as the run's values go, with the error. Only the kinds whose method means
// something on the wire (HTTP, GraphQL, SSE, gRPC) show one.
void log_unsent(const send::SendRoad& road, const workspace::Request& request, const workspace::ResolveContext& values,
                const std::string& url, const std::string& error) {
    if (!road.console) return;
    using workspace::RequestKind;
    send::ExchangeItem item;
    item.protocol = protocol_label(request);
    if (request.kind == RequestKind::http || request.kind == RequestKind::sse || request.kind == RequestKind::grpc)
        item.method = request.method;
    item.url = url::mask_password(url);
    item.error = send::cut_text(error);
    auto details = std::make_shared<send::ExchangeDetails>();
    for (const auto& h : request.headers) {
        if (!h.enabled || text::trim(h.key).empty()) continue;
        workspace::Unresolved left;
        details->request_headers.push_back(
            {workspace::render_template(values, h.key, left), workspace::render_template(values, h.value, left)});
    }
    // A typed Basic pair that holds a secret is masked in its Base64 form too.
    auto console = *road.console;
    console.redactions = send::with_basic_pairs(road.redactions, details->request_headers);
    console.exchange(std::move(item), std::move(details));
}

// The same for a send that failed before the client had the request: the URL as rendered when
// the road got that far, else rendered here. A cancelled send has its own line, not this one.
void log_not_sent(const send::SendRoad& road, const workspace::Request& request, const ScriptState& state,
                  const send::SentExchange& sent, const std::optional<send::CancelToken>& token) {
    if (sent.outcome || sent.request) return;
    const auto& e = sent.outcome.error();
    if (e.network_kind == NetworkKind::cancelled || (token && token->cancelled())) return;
    const auto values = script_values(state);
    auto url = sent.url;
    if (url.empty()) {
        workspace::Unresolved left;
        url = workspace::render_template(values, text::trim(request.url), left);
    }
    log_unsent(road, request, values, url, e.message);
}

std::shared_ptr<sc::ScriptCancel> new_cancel() { return std::make_shared<sc::ScriptCancel>(); }

}  // namespace

sc::ScriptInfo script_run_info(const std::string& name, const std::optional<std::string>& path,
                               const std::vector<workspace::FolderMeta>& folders, std::uint32_t iteration,
                               std::uint32_t iterations) {
    sc::ScriptInfo info;
    info.request_name = name;
    info.request_id = path.value_or("");
    info.iteration = iteration;
    info.iteration_count = iterations;
    for (const auto& f : folders) info.location.push_back(f.name);
    info.location.push_back(name);
    return info;
}

core::Task<std::expected<PreRequestOutcome, ApiError>> run_pre_request_stage(
    workspace::Request& request, std::vector<StageScript> scripts, const sc::ScriptInfo& info, ScriptState& state,
    sc::ScriptLimits limits, std::shared_ptr<ApiScriptHost> host, const std::string& url) {
    PreRequestOutcome out;
    const bool environment_active = state.environment || state.accept_environment_changes;
    const auto given = script_request_view(request);
    auto input = stage_input(sc::ScriptKind::prerequest, info, state, given, std::nullopt);
    for (const auto& c : input_cookies(host->jar(), url)) input.cookies.push_back(script_cookie(c));
    // Named, not a temporary of the co_await expression: g++ 12 destroys such temporaries twice.
    StageRun stage_run{std::move(scripts), std::move(input),         limits,      host,
                       environment_active, ScriptStage::pre_request, new_cancel()};
    auto stage = co_await run_stage_blocking(std::move(stage_run));
    if (!stage) co_return std::unexpected(std::move(stage.error()));
    keep_stage(state, *stage);
    apply_script_request_edits(request, given, stage->request);
    out.next = std::move(stage->next_request);
    merge_stage(out.results, *stage);
    if (!out.results.errors.empty())
        out.stop = ApiError::make(ErrorCode::script, script_failure_text(out.results.errors.front()));
    else if (stage->skip_request) out.stop = ApiError::make(ErrorCode::skipped, std::string(skipped_message));
    co_return out;
}

std::chrono::nanoseconds script_time_limit(std::uint64_t ms) {
    return std::chrono::milliseconds(std::clamp<std::uint64_t>(ms, 100, 60'000));
}

std::string protocol_label(const workspace::Request& request) {
    using workspace::RequestKind;
    switch (request.kind) {
        case RequestKind::http: return request.body.type == workspace::BodyType::graphql ? "GraphQL" : "HTTP";
        case RequestKind::websocket: return "WebSocket";
        case RequestKind::sse: return "SSE";
        case RequestKind::tcp: return "TCP";
        case RequestKind::udp: return "UDP";
        case RequestKind::dns: return "DNS";
        case RequestKind::mqtt: return "MQTT";
        case RequestKind::grpc: return "gRPC";
        case RequestKind::socketio: return "Socket.IO";
        case RequestKind::mcp: return "MCP";
    }
    return "HTTP";
}

core::Task<RequestRunResult> run_request_with_scripts(RequestRun run) {
    const auto& road = *run.road;
    auto& state = *run.state;
    RequestRunResult out;
    out.sent.redactions = road.redactions;

    const auto folders = run.path ? workspace::folder_chain(road.ws, *run.path) : std::vector<workspace::FolderMeta>{};
    sc::ScriptLimits limits;
    limits.memory_limit = sc::default_memory_limit;
    limits.time_limit = script_time_limit(road.settings.script_timeout_ms);
    const auto info = script_run_info(run.request.name, run.path, folders, run.iteration, run.iterations);

    auto pre_scripts = collect_stage_scripts(road.ws.meta, folders, run.request, ScriptStage::pre_request);
    auto post_scripts = collect_stage_scripts(road.ws.meta, folders, run.request, ScriptStage::post_response);
    if (run.extra_post_response) post_scripts.push_back(*run.extra_post_response);

    // The script host, when some script is to run (a request without any goes straight to the send).
    workspace::Unresolved left;
    const auto url = workspace::render_template(script_values(state), text::trim(run.request.url), left);
    std::shared_ptr<ApiScriptHost> host;
    const bool live_kind =
        run.request.kind == workspace::RequestKind::websocket || run.request.kind == workspace::RequestKind::socketio;
    const bool message_scripts_run =
        live_kind && live::MessageScriptContext::build(run.request, run.path, info, state, limits, nullptr) != nullptr;
    if (!pre_scripts.empty() || !post_scripts.empty() || message_scripts_run) {
        auto executor = co_await boost::asio::this_coro::executor;
        auto made = ApiScriptHost::create(road, url, road.console, executor, run.token);
        if (!made) {
            out.sent.outcome = std::unexpected(std::move(made.error()));
            co_return out;
        }
        host = std::move(*made);
    }
    const bool environment_active = state.environment || state.accept_environment_changes;

    // Pre-request stage.
    if (!pre_scripts.empty()) {
        out.ran_scripts = true;
        auto pre_task = run_pre_request_stage(run.request, std::move(pre_scripts), info, state, limits, host, url);
        auto pre = co_await std::move(pre_task);
        if (!pre) {
            out.sent.outcome = std::unexpected(std::move(pre.error()));
            co_return out;
        }
        out.next = std::move(pre->next);
        out.results = std::move(pre->results);
        if (pre->stop) {
            workspace::Unresolved ignored;
            const auto values = script_values(state);
            out.sent.url = workspace::render_template(values, text::trim(run.request.url), ignored);
            if (pre->stop->code == ErrorCode::script)
                log_unsent(road, run.request, values, out.sent.url, pre->stop->message);
            out.sent.outcome = std::unexpected(std::move(*pre->stop));
            co_return out;
        }
    }

    // The one send, rendered with the values the scripts see. An event stream is read until its
    // stream settings say stop.
    auto events = std::make_shared<std::vector<http::SseEvent>>();
    auto stream_stop = std::make_shared<std::optional<StreamStop>>();
    if (run.request.kind == workspace::RequestKind::sse) add_event_stream_headers(run.request);
    send::SendCall call{run.request, run.path, script_values(state), false, run.token, {}};
    call.events = events;  // a GraphQL subscription's results, and why their reading stopped
    call.stream_stop = stream_stop;
    if (run.request.kind == workspace::RequestKind::sse) {
        const auto until = run.request.settings.stream.value_or(workspace::StreamUntil{});
        call.exchange = [tls = road.tls, jar = road.jar, until, events, stream_stop](
                            const workspace::render::RenderedRequest&, http::EngineRequest request,
                            http::ClientOptions options) {
            return read_event_stream(std::move(request), tls, std::move(options), jar.get(), until, events,
                                     stream_stop);
        };
    }
    // A WebSocket or Socket.IO request opens its connection, lets its message scripts work on
    // the traffic and closes it; what the scripts set joins the run's state afterwards.
    auto live_outcome = std::make_shared<live::LiveSendOutcome>();
    std::shared_ptr<live::MessageScriptContext> message_scripts;
    if (live_kind) {
        message_scripts = live::MessageScriptContext::build(run.request, run.path, info, state, limits, host);
        live::LiveSend base;
        base.kind = run.request.kind;
        base.socketio_options = run.request.socketio;
        base.websocket_options = run.request.websocket;
        base.values = script_values(state);
        base.tls = road.tls;
        base.jar = road.jar.get();
        base.scripts = message_scripts;
        base.outcome = live_outcome;
        call.exchange = [base = std::move(base), jar = road.jar](const workspace::render::RenderedRequest& rendered,
                                                                 http::EngineRequest request,
                                                                 http::ClientOptions options) {
            auto send = base;
            send.request = std::move(request);
            send.socketio = rendered.socketio;
            send.options = std::move(options);
            return live::send_live_request(std::move(send));
        };
    }
    // A gRPC request makes its call once, with its on-connect steps; its .proto files are found
    // before anything is sent.
    if (run.request.kind == workspace::RequestKind::grpc) {
        std::optional<engine::grpc::ProtoLoad> protos;
        if (send::uses_proto_files(run.request)) {
            auto load = send::proto_load(run.request, road.ws.root, road.allow_outside_files);
            if (!load) {
                out.sent.outcome = std::unexpected(std::move(load.error()));
                log_not_sent(road, run.request, state, out.sent, run.token);
                co_return out;
            }
            protos = std::move(*load);
        }
        live::LiveSend base;
        base.kind = run.request.kind;
        base.grpc_method = run.request.method;
        base.grpc_body = run.request.body.text;
        base.grpc_options = run.request.grpc;
        base.protos = std::move(protos);
        base.blocking = road.blocking;
        base.values = script_values(state);
        base.tls = road.tls;
        base.outcome = live_outcome;
        call.exchange = [base = std::move(base)](const workspace::render::RenderedRequest&, http::EngineRequest request,
                                                 http::ClientOptions options) {
            auto send = base;
            send.request = std::move(request);
            send.options = std::move(options);
            return live::send_live_request(std::move(send));
        };
    }
    if (run.request.kind == workspace::RequestKind::mcp) {
        auto mcp_send = send::send_mcp_request(&road, std::move(call));
        out.sent = co_await std::move(mcp_send);
    } else {
        out.sent = co_await send::send_request(&road, std::move(call));
    }
    if (message_scripts) {
        auto taken = message_scripts->take_changes();
        state.variables = std::move(taken.variables);
        for (auto& c : taken.changes) state.changes.push_back(std::move(c));
    }
    if (!live_outcome->tests.empty() || !live_outcome->lines.empty()) out.ran_scripts = true;
    for (auto& t : live_outcome->tests) out.results.tests.push_back(std::move(t));
    for (auto& line : live_outcome->lines) out.results.console.push_back({results::LogLevel::info, std::move(line)});
    if (!out.sent.outcome) {
        log_not_sent(road, run.request, state, out.sent, run.token);
        // A stream or subscription that gave no answer in its time is a time-out, not a network
        // failure.
        auto& e = out.sent.outcome.error();
        if ((run.request.kind == workspace::RequestKind::sse || out.sent.subscription) &&
            e.network_kind == NetworkKind::timeout)
            e.code = ErrorCode::timeout;
        co_return out;
    }
    const auto& response = *out.sent.outcome;
    if (*stream_stop) {
        out.stream_stop = *stream_stop;
        out.stream_events = events->size();
    }

    // Post-response stage.
    if (!post_scripts.empty()) {
        auto scripts = std::move(post_scripts);
        out.ran_scripts = true;
        const auto values = script_values(state);
        auto request_view = out.sent.request
                                ? post_response_request_view(*out.sent.request, response, run.request, values)
                                : script_request_view(run.request);
        auto response_view = script_response_view(response, limits.memory_limit);
        for (const auto& c : response.head.cookies) response_view.cookies.push_back(script_cookie(c));
        if (run.request.kind == workspace::RequestKind::sse || out.sent.subscription) {
            response_view.events.emplace();
            for (const auto& e : *events) response_view.events->push_back({e.event, e.data, e.id});
        }
        auto input = stage_input(sc::ScriptKind::test, info, state, std::move(request_view), std::move(response_view));
        const auto& final_url = response.head.url.empty() ? url : response.head.url;
        for (const auto& c : input_cookies(host->jar(), final_url)) input.cookies.push_back(script_cookie(c));
        StageRun stage_run{std::move(scripts), std::move(input),           limits,      host,
                           environment_active, ScriptStage::post_response, new_cancel()};
        auto stage = co_await run_stage_blocking(std::move(stage_run));
        if (stage) {
            keep_stage(state, *stage);
            if (stage->next_request) out.next = std::move(stage->next_request);
            merge_stage(out.results, *stage);
        } else {
            out.results.errors.push_back({"Post-response scripts", stage.error().message, std::nullopt});
        }
    }

    if (auto finding =
            check_response_against_spec(shared_description_cache(), road.ws.root, folders, run.request, response))
        out.results.tests.push_back(std::move(*finding));
    co_return out;
}

}  // namespace tavrel::api::script
