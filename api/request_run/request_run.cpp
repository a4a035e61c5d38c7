#include "api/request_run/request_run.hpp"

#include <boost/asio/this_coro.hpp>

#include <algorithm>
#include <chrono>

#include "api/live/live_send.hpp"
#include "api/script/cookies.hpp"
#include "api/script/host.hpp"
#include "api/script/request_stages.hpp"
#include "api/script/request_view.hpp"
#include "api/script/spec_check.hpp"
#include "api/send/grpc_protos.hpp"
#include "api/send/mcp_send.hpp"
#include "api/send/sse_events.hpp"
#include "core/text/trim.hpp"
#include "core/url/url.hpp"
#include "engine/http/timing.hpp"
#include "workspace/store/request_tree.hpp"

namespace tavrel::api::request_run {

namespace http = engine::http;

namespace {

// The console entry of a request that never reached its protocol's client (a pre-request script
// stopped it, or it could not be rendered, authenticated or prepared): its URL and enabled headers
// rendered as far as the run's values go, with the error. Only the kinds whose method means
// something on the wire (HTTP, GraphQL, SSE, gRPC) show one.
// Its time is the time from the start of the run to the entry.
void log_unsent(const send::SendRoad& road, const workspace::Request& request, const workspace::ResolveContext& values,
                const std::string& url, const std::string& error, std::chrono::steady_clock::time_point start) {
    if (!road.console) return;
    using workspace::RequestKind;
    send::ExchangeItem item;
    item.protocol = send::protocol_label(request);
    item.duration_ms = send::elapsed_ms(std::chrono::steady_clock::now() - start);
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
void log_not_sent(const send::SendRoad& road, const workspace::Request& request, const script::ScriptState& state,
                  const send::SentExchange& sent, const std::optional<send::CancelToken>& token,
                  std::chrono::steady_clock::time_point start) {
    if (sent.outcome || sent.request) return;
    const auto& e = sent.outcome.error();
    if (e.network_kind == NetworkKind::cancelled || (token && token->cancelled())) return;
    const auto values = script::script_values(state);
    auto url = sent.url;
    if (url.empty()) {
        workspace::Unresolved left;
        url = workspace::render_template(values, text::trim(request.url), left);
    }
    log_unsent(road, request, values, url, e.message, start);
}

std::shared_ptr<sc::ScriptCancel> new_cancel() { return std::make_shared<sc::ScriptCancel>(); }

}  // namespace

core::Task<RequestRunResult> run_request_with_scripts(const RequestRun& run) {
    const auto start = std::chrono::steady_clock::now();
    const auto& road = *run.road;
    auto& state = *run.state;
    RequestRunResult out;
    out.sent.redactions = road.redactions;
    // The request as the pre-request scripts leave it: the caller's own, read in place, until a
    // script may edit it.
    const workspace::Request* req = run.request;
    std::optional<workspace::Request> edited;

    // The settings of the folders along the path, read as the request starts: once for its
    // scripts and its send.
    const auto chain = std::make_shared<const std::vector<workspace::FolderMeta>>(
        run.path ? road.ws.folder_chain(*run.path) : std::vector<workspace::FolderMeta>{});
    const auto& folders = *chain;
    sc::ScriptLimits limits;
    limits.memory_limit = sc::default_memory_limit;
    limits.time_limit = script::script_time_limit(road.settings.script_timeout_ms);
    const auto info = script::script_run_info(req->name, run.path, folders, run.iteration, run.iterations);

    auto pre_scripts = script::collect_stage_scripts(road.ws.meta, folders, *req, script::ScriptStage::pre_request);
    auto post_scripts = script::collect_stage_scripts(road.ws.meta, folders, *req, script::ScriptStage::post_response);
    if (run.extra_post_response) post_scripts.push_back(*run.extra_post_response);

    // The script host, when some script is to run (a request without any goes straight to the send).
    workspace::Unresolved left;
    // The values the scripts see; a pre-request script may change them.
    auto values = script::script_values(state);
    const auto url = workspace::render_template(values, text::trim(req->url), left);
    std::shared_ptr<script::ApiScriptHost> host;
    const bool live_kind =
        req->kind == workspace::RequestKind::websocket || req->kind == workspace::RequestKind::socketio;
    const bool message_scripts_run =
        live_kind && live::MessageScriptContext::build(*req, run.path, info, state, limits, nullptr) != nullptr;
    if (!pre_scripts.empty() || !post_scripts.empty() || message_scripts_run) {
        auto executor = co_await boost::asio::this_coro::executor;
        auto made = script::ApiScriptHost::create(road, url, road.console, executor, run.token);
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
        req = &edited.emplace(*run.request);
        auto pre_task = script::run_pre_request_stage(*edited, std::move(pre_scripts), info, state, limits, host, url);
        auto pre = co_await std::move(pre_task);
        if (!pre) {
            out.sent.outcome = std::unexpected(std::move(pre.error()));
            co_return out;
        }
        out.next = std::move(pre->next);
        out.results = std::move(pre->results);
        values = script::script_values(state);
        if (pre->stop) {
            workspace::Unresolved ignored;
            out.sent.url = workspace::render_template(values, text::trim(req->url), ignored);
            if (pre->stop->code == ErrorCode::script)
                log_unsent(road, *req, values, out.sent.url, pre->stop->message, start);
            out.sent.outcome = std::unexpected(std::move(*pre->stop));
            co_return out;
        }
    }

    // The one send, rendered with the values the scripts see. An event stream is read until its
    // stream settings say stop (the send road's own reading).
    auto events = std::make_shared<std::vector<http::SseEvent>>();
    auto stream_stop = std::make_shared<std::optional<send::StreamStop>>();
    send::SendCall call{req, run.path, std::move(values), false, run.token, {}};
    call.folders = chain;  // rendered with the chain the scripts saw, not read again
    call.events = events;  // a stream's events, and why their reading stopped
    call.stream_stop = stream_stop;
    // A WebSocket or Socket.IO request opens its connection, lets its message scripts work on
    // the traffic and closes it; what the scripts set joins the run's state afterwards.
    auto live_outcome = std::make_shared<live::LiveSendOutcome>();
    std::shared_ptr<live::MessageScriptContext> message_scripts;
    if (live_kind) {
        message_scripts = live::MessageScriptContext::build(*req, run.path, info, state, limits, host);
        live::LiveSend base;
        base.kind = req->kind;
        base.socketio_options = req->socketio;
        base.websocket_options = req->websocket;
        base.values = script::script_values(state);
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
    if (req->kind == workspace::RequestKind::grpc) {
        std::optional<engine::grpc::ProtoLoad> protos;
        if (send::uses_proto_files(*req)) {
            auto load = send::proto_load(*req, road.ws.root, road.allow_outside_files);
            if (!load) {
                out.sent.outcome = std::unexpected(std::move(load.error()));
                log_not_sent(road, *req, state, out.sent, run.token, start);
                co_return out;
            }
            protos = std::move(*load);
        }
        live::LiveSend base;
        base.kind = req->kind;
        base.grpc_method = req->method;
        base.grpc_body = req->body.text;
        base.grpc_options = req->grpc;
        base.protos = std::move(protos);
        base.blocking = road.blocking;
        base.values = script::script_values(state);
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
    if (req->kind == workspace::RequestKind::mcp) {
        auto mcp_send = send::send_mcp_request(&road, call);
        out.sent = co_await std::move(mcp_send);
    } else {
        out.sent = co_await send::send_request(&road, call);
    }
    if (message_scripts) {
        auto taken = message_scripts->take_changes();
        state.variables = std::move(taken.variables);
        for (auto& c : taken.changes) state.changes.push_back(std::move(c));
    }
    if (!live_outcome->tests.empty() || !live_outcome->lines.empty()) out.ran_scripts = true;
    if (!out.sent.outcome) {
        log_not_sent(road, *req, state, out.sent, run.token, start);
        co_return out;
    }
    const auto& response = *out.sent.outcome;
    // The exchange's own lines reach the request console; the message scripts' texts do not.
    if (road.console) {
        const auto own = std::min(live_outcome->own_lines, live_outcome->lines.size());
        for (std::size_t i = 0; i < own; ++i) road.console->push("info", live_outcome->lines[i]);
    }
    if (*stream_stop) {
        out.stream_stop = *stream_stop;
        out.stream_events = events->size();
    }

    // Post-response stage.
    if (!post_scripts.empty()) {
        auto scripts = std::move(post_scripts);
        out.ran_scripts = true;
        const auto values = script::script_values(state);
        auto request_view = out.sent.request
                                ? script::post_response_request_view(*out.sent.request, response, *req, values)
                                : script::script_request_view(*req);
        auto response_view = script::script_response_view(response, limits.memory_limit);
        for (const auto& c : response.head.cookies)
            response_view.cookies.push_back(sc::ScriptCookie::from_jar_cookie(c));
        if (req->kind == workspace::RequestKind::sse || out.sent.subscription) {
            response_view.events.emplace();
            for (const auto& e : *events) {
                auto message = send::sse_event_name(e);
                response_view.events->push_back({std::move(message.event), std::move(message.data), e.id});
            }
        }
        auto input = sc::ScriptInput::for_stage(sc::ScriptKind::test, info, state, std::move(request_view),
                                                std::move(response_view));
        const auto& final_url = response.head.url.empty() ? url : response.head.url;
        for (const auto& c : script::input_cookies(host->jar(), final_url))
            input.cookies.push_back(sc::ScriptCookie::from_jar_cookie(c));
        script::StageRun stage_run{
            std::move(scripts), std::move(input), limits, host, environment_active, script::ScriptStage::post_response,
            new_cancel()};
        auto stage = co_await script::run_stage_blocking(std::move(stage_run));
        if (stage) {
            script::keep_stage(state, *stage);
            if (stage->next_request) out.next = std::move(stage->next_request);
            script::merge_stage(out.results, *stage);
        } else {
            out.results.errors.push_back({"Post-response scripts", stage.error().message, std::nullopt});
        }
    }

    if (auto finding = script::check_response_against_spec(script::shared_description_cache(), road.ws.root, folders,
                                                           *req, response))
        out.results.tests.push_back(std::move(*finding));
    // Last come the exchange's own tests and lines: its on-connect steps, then its message scripts.
    for (auto& t : live_outcome->tests) out.results.tests.push_back(std::move(t));
    for (auto& line : live_outcome->lines) out.results.console.push_back({results::LogLevel::info, std::move(line)});
    co_return out;
}

}  // namespace tavrel::api::request_run
