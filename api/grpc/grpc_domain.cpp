#include "api/grpc/grpc_domain.hpp"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <optional>

#include "api/events/event.hpp"
#include "api/grpc/collect.hpp"
#include "api/grpc/events.hpp"
#include "api/grpc/schema_cache.hpp"
#include "api/live/grpc_exchange.hpp"
#include "api/live/registry.hpp"
#include "api/send/grpc_protos.hpp"
#include "api/live/periodic.hpp"
#include "api/live/shared.hpp"
#include "api/live/steps.hpp"
#include "api/domain/route.hpp"
#include "api/params/grpc.hpp"
#include "api/results/grpc.hpp"
#include "api/runner/collection_run.hpp"
#include "api/send/client_options.hpp"
#include "api/send/connect_log.hpp"
#include "api/send/console.hpp"
#include "api/send/history_record.hpp"
#include "api/send/prepare.hpp"
#include "api/send/resolve.hpp"
#include "api/send/response_body.hpp"
#include "api/send/road.hpp"
#include "api/send/state.hpp"
#include "api/session/redaction.hpp"
#include "core/runtime/offload.hpp"
#include "core/text/trim.hpp"
#include "core/url/url.hpp"
#include "engine/grpc/call.hpp"
#include "engine/grpc/message.hpp"
#include "engine/grpc/reflection.hpp"
#include "engine/grpc/schema.hpp"
#include "engine/http/tls.hpp"
#include "workspace/store/fsutil.hpp"
#include "workspace/store/workspace.hpp"
#include "workspace/vars/render.hpp"
#include "workspace/vars/send_scope.hpp"

namespace tavrel::api::grpc {

namespace asio = boost::asio;
namespace eg = engine::grpc;
using namespace asio::experimental::awaitable_operators;

namespace {

// The parameter records (api/params/grpc.hpp) under the names this file reads them by.
using DescribeParams = params::GrpcDescribeParams;
using InvokeParams = params::GrpcInvokeParams;
using StartParams = params::GrpcStartParams;
using SessionParam = params::GrpcSessionParam;
using P = params::GrpcSendParams;

// ---- the live sessions, kept in the application object's live registry

using Session = live::GrpcSession;
using Sessions = live::LiveRegistry::GrpcSessions;

Sessions& sessions(Api& api) { return live::live_registry(api).grpc_sessions; }

std::vector<results::HeaderField> metadata_view(const eg::Metadata& md) {
    std::vector<results::HeaderField> out;
    out.reserve(md.size());
    for (const auto& [k, v] : md) out.push_back({k, v});
    return out;
}

std::vector<results::HeaderField> headers_view(const engine::http::Headers& headers) {
    std::vector<results::HeaderField> out;
    out.reserve(headers.size());
    for (const auto& h : headers) out.push_back({h.name, h.value});
    return out;
}

results::GrpcStatus status_view(const eg::GrpcStatus& s) {
    return {s.code, s.code_name, s.message, s.details, s.local};
}

results::GrpcMethod method_view(const eg::GrpcMethodInfo& m) {
    return {m.path, m.name, m.client_streaming, m.server_streaming, m.input_type, m.output_type, m.template_json};
}

results::GrpcMessage message_view(const eg::GrpcMessageEvent& m) {
    return {m.received ? engine::http::Direction::received : engine::http::Direction::sent, m.json, m.size, m.at};
}

// ---- the schemas loaded before, by what they were loaded from

std::string quoted_list(const std::vector<std::string>& paths) {
    std::string out = "[";
    for (std::size_t i = 0; i < paths.size(); ++i) {
        if (i) out += ", ";
        out += Json(paths[i]).dump();
    }
    return out + "]";
}

// The request rendered for sending: variables resolved, authentication headers added.
struct Prepared {
    workspace::render::RenderedRequest rendered;
    engine::http::ClientOptions options;
    workspace::Workspace ws;
    bool for_agent = false;  // prepared with an agent's host hook
};

// Work for an AI agent (a host hook given) reads files only inside the workspace.
// The token of OAuth 2.0 auth goes in as metadata "authorization" (the gRPC client writes every
// metadata key in lower case).
core::Task<std::expected<Prepared, ApiError>> prepare_grpc_request(
    std::shared_ptr<Api> api, workspace::Request request, std::optional<std::string> path,
    std::shared_ptr<const engine::http::HostApproval> host_hook) {
    if (request.kind != workspace::RequestKind::grpc)
        co_return std::unexpected(ApiError::invalid_input("This request is not a gRPC request"));
    auto ws = api->require_workspace();
    if (!ws) co_return std::unexpected(ws.error());
    const bool for_agent = host_hook != nullptr;
    const auto settings = api->settings_snapshot(for_agent);
    auto scope = send::send_scope(*api, *ws);
    ws->meta = std::move(scope.meta);
    auto rendered = send::render_saved_request(*ws, settings.files_outside_workspace, scope.context, request, path);
    if (!rendered) co_return std::unexpected(rendered.error());
    send::OpenStep step{settings, request.kind, request.settings, request.name, std::move(host_hook), scope.redactions};
    auto opening = send::prepare_open(api, *ws, std::move(step), &*rendered);
    auto ready = co_await std::move(opening);
    if (!ready) co_return std::unexpected(std::move(ready.error()));
    co_return Prepared{std::move(*rendered), std::move(ready->options), std::move(*ws), for_agent};
}

eg::Metadata metadata_of(const workspace::render::RenderedRequest& r) {
    eg::Metadata md;
    for (const auto& h : r.headers) md.emplace_back(h.name, h.value);
    return md;
}

// A message text with the workspace's variables; the names left unresolved are added to `list`
// in byte order, each once.
std::string render_collecting_unresolved(Api& api, const workspace::Workspace& ws, std::string_view text,
                                         std::vector<std::string>& list) {
    workspace::Unresolved unresolved;
    auto out = workspace::render_template(send::resolve_context(api, ws), text, unresolved);
    for (const auto& name : unresolved)
        if (std::find(list.begin(), list.end(), name) == list.end()) list.push_back(name);
    return out;
}

core::Task<engine::http::Result<eg::GrpcSchema>> compile_on_worker(eg::ProtoLoad load) {
    co_return eg::load_proto_files(load);
}

// Compiled on a blocking worker, unless a compiled schema of the same files is still fresh. Work
// for an AI agent reads files only inside the workspace.
core::Task<std::expected<eg::GrpcSchema, ApiError>> compile_protos(std::shared_ptr<Api> api, workspace::Request request,
                                                                   bool refresh, bool for_agent) {
    auto ws = api->require_workspace();
    if (!ws) co_return std::unexpected(ws.error());
    const bool allow = api->settings_snapshot(for_agent).files_outside_workspace;
    auto resolved = send::proto_load(request, ws->root, allow);
    if (!resolved) co_return std::unexpected(resolved.error());
    auto& load = *resolved;
    const auto key = fmt::format("files\n{}\n{}\n{}", allow, quoted_list(load.files), quoted_list(load.import_paths));
    auto& cache = api->grpc_schema_cache();
    if (!refresh)
        if (auto cached = cache.find(key)) co_return std::move(*cached);
    // The compile is not told of a cancellation of this call (it cannot stop halfway, and a worker
    // thread must not see the cancellation raised): a cancelled call ends at its next wait instead.
    auto schema =
        co_await asio::co_spawn(api->send_state().blocking().get_executor(), compile_on_worker(std::move(load)),
                                asio::bind_cancellation_slot(asio::cancellation_slot(), asio::use_awaitable));
    if (!schema) co_return std::unexpected(send::proto_schema_error(schema.error()));
    if (!allow)
        if (auto inside = send::check_imports_inside(ws->root, schema->files); !inside)
            co_return std::unexpected(inside.error());
    std::vector<ProtoFileStamp> stamps;
    for (const auto& f : schema->files) stamps.push_back(ProtoFileStamp::of(f));
    cache.insert(key, *schema, std::move(stamps));
    co_return std::move(*schema);
}

// The schema of a request: its .proto files inside the workspace, else server reflection with the
// prepared request (none: prepared here). `refresh` skips the cache. `for_agent`: the files are read
// for an AI agent (as they are for a request prepared with an agent's hook).
core::Task<std::expected<eg::GrpcSchema, ApiError>> load_grpc_schema(std::shared_ptr<Api> api,
                                                                     workspace::Request request,
                                                                     std::optional<std::string> path,
                                                                     const Prepared* prepared, bool refresh,
                                                                     bool for_agent = false) {
    if (send::uses_proto_files(request))
        co_return co_await compile_protos(api, std::move(request), refresh,
                                          for_agent || (prepared && prepared->for_agent));
    std::optional<Prepared> own;
    if (!prepared) {
        auto making = prepare_grpc_request(api, request, path, nullptr);
        auto p = co_await std::move(making);
        if (!p) co_return std::unexpected(p.error());
        own = std::move(*p);
        prepared = &*own;
    }
    const auto url = std::string(core::text::trim(prepared->rendered.url));
    if (url.empty()) co_return std::unexpected(ApiError::invalid_input("Enter the server URL to load its services"));
    const auto key = "reflection\n" + url;
    auto& cache = api->grpc_schema_cache();
    if (!refresh)
        if (auto cached = cache.find(key)) co_return std::move(*cached);
    auto schema = co_await eg::grpc_reflect_with_timeout(prepared->rendered.url, metadata_of(prepared->rendered),
                                                         prepared->options, api->send_state().tls());
    if (!schema) co_return std::unexpected(ApiError::network(schema.error()));
    cache.insert(key, *schema, {});
    co_return std::move(*schema);
}

// The method the request names. A miss in a cached schema loads it again once: the server or the
// files may have gained the method since.
core::Task<std::expected<eg::GrpcMethod, ApiError>> resolve_grpc_method(std::shared_ptr<Api> api,
                                                                        workspace::Request request,
                                                                        std::optional<std::string> path,
                                                                        const Prepared* prepared) {
    auto schema = co_await load_grpc_schema(api, request, path, prepared, false);
    if (!schema) co_return std::unexpected(schema.error());
    auto method = eg::find_grpc_method(*schema, request.method);
    if (!method && !core::text::is_blank(request.method)) {
        schema = co_await load_grpc_schema(api, request, path, prepared, true);
        if (!schema) co_return std::unexpected(schema.error());
        method = eg::find_grpc_method(*schema, request.method);
    }
    if (!method) co_return std::unexpected(ApiError::network(method.error()));
    co_return std::move(*method);
}

std::optional<results::TlsFacts> tls_json_facts(const std::optional<engine::http::TlsFacts>& tls) {
    if (!tls) return std::nullopt;
    return send::result_tls_facts(*tls);
}

core::Task<ApiResult> describe_with(std::shared_ptr<Api> api, Json params,
                                    std::shared_ptr<const engine::http::HostApproval> host_hook) {
    auto p = read_params<DescribeParams>(std::move(params));
    if (!p) co_return std::unexpected(p.error());
    p->host_hook = std::move(host_hook);
    if (!api->workspace_snapshot()) co_return std::unexpected(ApiError::no_workspace());
    // An agent's reflection goes through its hook; a schema it has not contacted the host for
    // (cached from the user's work) is not handed to it.
    std::optional<Prepared> prepared;
    if (p->host_hook && !send::uses_proto_files(p->request)) {
        auto making = prepare_grpc_request(api, p->request, p->path, p->host_hook);
        auto made = co_await std::move(making);
        if (!made) co_return std::unexpected(made.error());
        prepared = std::move(*made);
    }
    const bool refresh = p->refresh || prepared.has_value();
    const bool for_agent = p->host_hook != nullptr;
    auto schema = co_await load_grpc_schema(api, std::move(p->request), std::move(p->path),
                                            prepared ? &*prepared : nullptr, refresh, for_agent);
    if (!schema) co_return std::unexpected(schema.error());
    results::GrpcDescribeResult out;
    out.source = schema->source;
    for (const auto& svc : schema->describe()) {
        auto& service = out.services.emplace_back();
        service.name = svc.name;
        for (const auto& m : svc.methods) service.methods.push_back(method_view(m));
    }
    co_return rec::to_value(out);
}

// What one invoke leaves behind, with the workspace's secret values masked.
struct InvokeRecord {
    std::string url;  // as called (variables resolved), else as typed
    std::optional<eg::UnaryOutcome> outcome;
    std::optional<std::string> error;
    bool cancelled = false;
    bool streaming = false;  // the outcome's messages are both ways, not the one answer
    double elapsed_ms = 0;
    engine::http::Headers request_headers;
};

// Every secret variable of the layers, in their order: the history URL hides each value longer
// than 2 bytes, shorter than the send road's lists go, since a URL is short and a stored row keeps it.
std::vector<runner::Secret> secret_variables(const workspace::SendScope& scope) {
    std::vector<runner::Secret> out;
    for (const auto* layer : {&scope.environment, &scope.workspace, &scope.globals})
        for (const auto& v : *layer)
            if (v.secret) out.emplace_back(std::string(core::text::trim(v.key)), v.value);
    return out;
}

core::Task<void> record_invoke(std::shared_ptr<Api> api, InvokeParams* p, const workspace::Workspace* ws,
                               const workspace::SendScope* scope, InvokeRecord* r) {
    auto& st = api->send_state();
    const auto settings = api->settings_snapshot();
    const auto url = runner::redact_secret_values(url::mask_password(r->url), secret_variables(*scope));
    const auto source = p->host_hook ? send::ConsoleSource::agent : send::ConsoleSource::user;
    auto console = send::Console{st.console, scope->redactions, source, std::nullopt}.with_label(p->request.name);
    send::ExchangeItem item{"gRPC", p->request.method, url, {}, {}, {}, r->elapsed_ms, {}, {}};
    auto details = std::make_shared<send::ExchangeDetails>();
    details->request_headers = r->request_headers;
    details->prepared = true;
    std::optional<std::uint16_t> history_status;
    std::optional<std::string> history_error = r->error;
    std::optional<std::int64_t> size;
    if (r->outcome) {
        const auto& o = *r->outcome;
        const auto& status = o.status;
        item.status = eg::http_status_for_grpc_code(status.code);
        item.status_text = status.message.empty() ? status.code_name : status.code_name + " \u00b7 " + status.message;
        if (status.code != 0) item.error = send::cut_text(status.code_name + ": " + status.message);
        item.duration_ms = o.timing.total_ms;
        // Both ways: the unary outcome lists only the answers, the request counts too.
        std::uint64_t total = o.request_size;
        for (const auto& m : o.messages) total += m.size;
        item.size = total;
        size = static_cast<std::int64_t>(total);
        details->request_body = o.request_json;
        // The request's size is that of the messages sent, as encoded on the wire (the unary
        // outcome keeps its one request message apart from the answers).
        std::uint64_t sent = o.request_size;
        for (const auto& m : o.messages)
            if (!m.received) sent += m.size;
        details->request_body_size = sent;
        details->status = item.status;
        details->status_text = item.status_text;
        details->http_version = "HTTP/2 (gRPC)";
        for (const auto& [k, v] : o.headers) details->response_headers.push_back({k, v});
        for (const auto& [k, v] : o.trailers) details->response_headers.push_back({k, v});
        live::add_grpc_status_header(details->response_headers, status.code);
        std::vector<std::string> received;
        for (const auto& m : o.messages)
            if (m.received) received.push_back(m.json);
        // The log's own entries decide the form: one message as it is, any other number as a list.
        details->response_body = send::body_text(live::grpc_exchange_body(o.messages.size(), received));
        if (!o.remote_address.empty()) details->remote_addr = o.remote_address;
        details->tls = o.tls;
        details->timing = o.timing;
        if (!o.decode_errors.empty()) details->warning = fmt::format("{}", fmt::join(o.decode_errors, "; "));
        history_status = status.code == 0 ? std::optional<std::uint16_t>(200) : std::nullopt;
        if (status.code != 0) history_error = status.code_name + ": " + status.message;
    } else {
        item.error = r->error ? std::optional(send::cut_text(*r->error)) : std::nullopt;
    }
    // A cancelled invoke (by its id, or replaced by a newer one) leaves neither a console line nor
    // a history row, as a cancelled connect leaves none.
    if (r->cancelled) co_return;
    console.exchange(std::move(item), std::move(details));
    // A failed call is recorded under the request's URL as given (no password), a finished one
    // under the URL it went to, secrets written back as references.
    const std::string history_url = r->outcome ? url : url::mask_password(p->request.url);
    send::HistoryQueue::Row row{
        {workspace::display_path(ws->root), p->request, p->path, history_url, history_status, history_error,
         r->outcome ? r->outcome->timing.total_ms : r->elapsed_ms, size, settings.history_limit},
        std::nullopt};
    co_await st.queue_history(api->history(), std::move(row));
}

// The call itself: schema, method, message, and the unary call or, for a method that streams on
// either side, the collecting call. `r` receives what is recorded.
using InvokeAnswer = std::expected<results::GrpcInvokeResult, ApiError>;

core::Task<InvokeAnswer> invoke_call(std::shared_ptr<Api> api, InvokeParams* p, InvokeRecord* r) {
    auto making = prepare_grpc_request(api, p->request, p->path, p->host_hook);
    auto prepared = co_await std::move(making);
    if (!prepared) co_return std::unexpected(prepared.error());
    r->url = prepared->rendered.url;
    auto method = co_await resolve_grpc_method(api, p->request, p->path, &*prepared);
    if (!method) co_return std::unexpected(method.error());
    std::vector<std::string> unresolved;
    const auto body = render_collecting_unresolved(*api, prepared->ws, p->request.body.text, unresolved);
    auto request_headers =
        eg::grpc_encode_metadata(metadata_of(prepared->rendered), prepared->options.send_default_headers);
    if (request_headers) r->request_headers = request_headers->headers;
    std::optional<std::vector<results::TestResult>> steps;
    std::vector<std::string> notes;
    if (method->client_streaming() || method->server_streaming()) {
        CollectInput in{prepared->rendered.url,
                        metadata_of(prepared->rendered),
                        prepared->options,
                        *method,
                        body,
                        p->request.settings.stream,
                        p->request.grpc,
                        live::workspace_context(*api),
                        &api->send_state().tls()};
        auto collected = co_await collect_grpc_call(std::move(in));
        if (!collected) co_return std::unexpected(collected.error());
        r->streaming = true;
        r->outcome = std::move(collected->outcome);
        steps = std::move(collected->steps);
        notes = std::move(collected->notes);
    } else {
        auto out = co_await eg::grpc_invoke(prepared->rendered.url, metadata_of(prepared->rendered), prepared->options,
                                            *method, body, api->send_state().tls());
        if (!out) co_return std::unexpected(ApiError::network(out.error()));
        r->outcome = std::move(*out);
    }
    if (!r->outcome->request_headers.empty()) r->request_headers = r->outcome->request_headers;
    const auto& out = *r->outcome;
    results::GrpcInvokeResult result;
    result.status = status_view(out.status);
    result.messages.reserve(out.messages.size());
    for (const auto& m : out.messages) result.messages.push_back(message_view(m));
    result.headers = metadata_view(out.headers);
    result.trailers = metadata_view(out.trailers);
    result.timing = out.timing;
    if (!out.remote_address.empty()) result.remote_addr = out.remote_address;
    result.tls = tls_json_facts(out.tls);
    result.request_headers = headers_view(r->request_headers);
    result.warnings = out.decode_errors;
    result.unresolved = std::move(unresolved);
    result.steps = std::move(steps);
    result.notes = std::move(notes);
    co_return result;
}

// The running-request registration of one invoke or start: cancelling the id (through
// "http.cancel", or a newer run under the same id) cancels `token`.
struct Registration {
    std::shared_ptr<send::RunRegistry> registry;
    std::string id;
    std::uint64_t number = 0;
    send::CancelToken token;

    Registration(Api& api, std::string key) : registry(api.send_state().sends), id(std::move(key)) {
        number = api.send_state().next_number();
        registry->add(id, number, token);
    }
    void release() const { registry->remove_own(id, number); }
};

core::Task<InvokeAnswer> invoke_record(std::shared_ptr<Api> api, InvokeParams params,
                                       std::shared_ptr<const engine::http::HostApproval> host_hook) {
    auto* p = &params;
    p->host_hook = std::move(host_hook);
    auto ws = api->require_workspace();
    if (!ws) co_return std::unexpected(ws.error());
    const auto started = std::chrono::steady_clock::now();
    const Registration reg(*api, p->request_id);
    const auto scope = send::send_scope(*api, *ws);
    InvokeRecord record;
    record.url = p->request.url;
    // The losing side is dropped: a cancelled call's connection closes with it.
    auto raced = co_await (invoke_call(api, p, &record) || reg.token.wait());
    reg.release();
    InvokeAnswer result = raced.index() == 0 ? std::move(std::get<0>(raced)) : std::unexpected(send::cancelled_error());
    record.elapsed_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
    if (!result) {
        record.error = result.error().message;
        record.cancelled = result.error().network_kind == NetworkKind::cancelled;
        record.outcome.reset();
    }
    co_await record_invoke(api, p, &*ws, &scope, &record);
    co_return result;
}

core::Task<ApiResult> invoke_with(std::shared_ptr<Api> api, Json params,
                                  std::shared_ptr<const engine::http::HostApproval> host_hook) {
    auto p = read_params<InvokeParams>(std::move(params));
    if (!p) co_return std::unexpected(p.error());
    auto invoking = invoke_record(std::move(api), std::move(*p), std::move(host_hook));
    auto answer = co_await std::move(invoking);
    if (!answer) co_return std::unexpected(std::move(answer.error()));
    co_return rec::to_value(*answer);
}

core::Task<ApiResult> describe(std::shared_ptr<Api> api, Json params) {
    co_return co_await describe_with(std::move(api), std::move(params), nullptr);
}

core::Task<ApiResult> invoke(std::shared_ptr<Api> api, Json params) {
    co_return co_await invoke_with(std::move(api), std::move(params), nullptr);
}

void emit(session::Core& api, const std::string& session_id, const GrpcEventRecord& item) {
    if (auto sink = api.events_ptr()) sink->emit(events::ApiEvent{events::GrpcEvent{session_id, rec::hold(item)}});
}

GrpcEventRecord item_record(const eg::GrpcCallEvent& e) {
    if (const auto* h = std::get_if<eg::GrpcHeadersEvent>(&e))
        return GrpcHeadersItem{metadata_view(h->metadata), h->at};
    if (const auto* m = std::get_if<eg::GrpcMessageEvent>(&e)) return GrpcMessageItem{message_view(*m)};
    if (const auto* d = std::get_if<eg::GrpcDecodeErrorEvent>(&e)) return live::LiveErrorEvent{d->text};
    const auto& f = std::get<eg::GrpcFinishedEvent>(e);
    return GrpcEndItem{status_view(f.status), metadata_view(f.trailers), f.timing};
}

// Lets go of a session, unless a newer start took its id.
void forget_session(Api& api, const std::string& session_id, std::uint64_t number) {
    auto& s = sessions(api);
    std::lock_guard lock(s.mu);
    auto it = s.entries.find(session_id);
    if (it != s.entries.end() && it->second.generation == number) s.entries.erase(it);
}

// Reports the call's items until its end, then lets go of the session and its registration.
// `stop_call` (cancelling the id ends the call) is held while the call is pumped.
core::Task<void> pump_session(std::shared_ptr<Api> api, std::string session_id, std::uint64_t number,
                              std::shared_ptr<eg::GrpcCall> call, Registration reg,
                              std::shared_ptr<live::MessageLog> log, send::CancelToken steps,
                              core::runtime::CancelRegistration stop_call) {
    for (;;) {
        auto e = co_await call->next_event();
        if (!e) break;
        live::log_grpc_stream_item(*log, *e);
        // The end is reported while the session still holds its call; the closing steps follow.
        emit(*api, session_id, item_record(*e));
        if (std::holds_alternative<eg::GrpcFinishedEvent>(*e)) break;
    }
    log->set_close_reason("The connection closed");
    steps.cancel();
    forget_session(*api, session_id, number);
    reg.release();
    stop_call.reset();
}

GrpcEventRecord info_item(std::string text) { return live::LiveInfoEvent{std::move(text), eg::grpc_time_stamp()}; }

GrpcEventRecord error_item(std::string text) { return live::LiveErrorEvent{std::move(text)}; }

// Queues a message on the session's call while the session is still this one.
std::optional<std::string> send_on_session(Api& api, const std::string& session_id, std::uint64_t number,
                                           std::string_view json) {
    auto& s = sessions(api);
    std::lock_guard lock(s.mu);
    auto it = s.entries.find(session_id);
    if (it == s.entries.end() || it->second.generation != number || !it->second.call)
        return std::string("The call is not open");
    if (auto sent = it->second.call->send_json(json); !sent) return sent.error().message;
    return std::nullopt;
}

// The request's on-connect steps on an open session. With "endAfterSteps", a client-streaming call
// whose steps all passed and started no periodic sender has its side closed after them.
core::Task<void> run_session_steps(std::shared_ptr<Api> api, std::string session_id, std::uint64_t number,
                                   workspace::GrpcOptions options, bool client_streaming,
                                   std::shared_ptr<live::MessageLog> log, send::CancelToken steps) {
    const bool repeats = std::any_of(options.on_connect.begin(), options.on_connect.end(), [](const auto& step) {
        return std::holds_alternative<workspace::RepeatStep>(step);
    });
    const std::weak_ptr<Api> weak = api;
    // Queues a saved message on the session, rendered with the variables `renderer` holds.
    auto sender = [weak, session_id, number](std::shared_ptr<const live::TextRenderer> renderer) {
        return [weak, session_id, number,
                renderer = std::move(renderer)](const workspace::SavedMessage& m) -> std::optional<std::string> {
            auto json = live::grpc_saved_message_json(m, *renderer);
            if (!json) return json.error();
            auto held = weak.lock();
            if (!held) return std::string("The call is not open");
            return send_on_session(*held, session_id, number, *json);
        };
    };
    live::ConnectStepActions actions;
    actions.send = sender(live::workspace_context(*api));
    actions.notice = [weak, session_id](std::string text, bool error) {
        auto held = weak.lock();
        if (!held) return;
        emit(*held, session_id, error ? error_item(std::move(text)) : info_item(std::move(text)));
    };
    auto ex = co_await asio::this_coro::executor;
    // A periodic sender renders with the variables of the moment it starts, not those the steps
    // began with.
    actions.keep_sending = [weak, session_id, steps, ex, sender](const workspace::SavedMessage& m,
                                                                 std::chrono::milliseconds every) {
        auto held = weak.lock();
        if (!held) return;
        emit(*held, session_id,
             info_item(fmt::format("On connect: sending {} every {}", m.name, live::interval_label(every))));
        std::function<std::optional<std::string>(session::Core&)> once =
            [send_saved = sender(live::workspace_context(*held)), m](session::Core&) { return send_saved(m); };
        std::function<void(session::Core&, std::string)> report = [session_id](session::Core& a, std::string text) {
            emit(a, session_id, error_item(std::move(text)));
        };
        live::start_periodic_send(ex, held, m, every, steps.child(), std::move(once), std::move(report));
    };
    auto running = live::run_connect_steps(std::move(options.messages), std::move(options.on_connect), std::move(log),
                                           steps, std::move(actions));
    const auto outcomes = co_await std::move(running);
    const bool passed = std::all_of(outcomes.begin(), outcomes.end(), [](const live::StepOutcome& o) { return o.ok; });
    if (!options.end_after_steps || !passed || !client_streaming || repeats || steps.cancelled()) co_return;
    // Reported under the lock, so the note comes before the end the close leads to.
    auto& s = sessions(*api);
    std::lock_guard lock(s.mu);
    auto it = s.entries.find(session_id);
    if (it == s.entries.end() || it->second.generation != number || !it->second.call) co_return;
    it->second.call->close_send();
    emit(*api, session_id, info_item("On connect: ended the stream (no more messages from this side)"));
}

struct Opened {
    std::shared_ptr<eg::GrpcCall> call;
    eg::GrpcMethodInfo method;
    engine::http::Headers request_headers;
    std::vector<std::string> unresolved;
};

// Schema, method and the open call of a start. A method that takes one request message has it
// checked before the call opens, sent, and its side of the call closed before the start answers;
// a client-streaming one sends nothing yet. `url` receives the address as called.
core::Task<std::expected<Opened, ApiError>> open_session_call(std::shared_ptr<Api> api, StartParams* p,
                                                              std::string* url) {
    auto making = prepare_grpc_request(api, p->request, p->path, nullptr);
    auto prepared = co_await std::move(making);
    if (!prepared) co_return std::unexpected(prepared.error());
    *url = prepared->rendered.url;
    auto method = co_await resolve_grpc_method(api, p->request, p->path, &*prepared);
    if (!method) co_return std::unexpected(method.error());
    // As for an invoke, only the request message's own names are reported.
    std::vector<std::string> unresolved;
    std::optional<std::string> first;
    if (!method->client_streaming()) {
        auto body = render_collecting_unresolved(*api, prepared->ws, p->request.body.text, unresolved);
        if (auto checked = eg::check_grpc_message_size(*method, body); !checked)
            co_return std::unexpected(ApiError::network(checked.error()));
        first = std::move(body);
    }
    auto call = co_await eg::GrpcChannel::call(prepared->rendered.url, metadata_of(prepared->rendered),
                                               prepared->options, *method, api->send_state().tls());
    if (!call) co_return std::unexpected(ApiError::network(call.error()));
    if (first) {
        if (auto sent = (*call)->send_json(*first); !sent) {
            (*call)->cancel();
            co_return std::unexpected(ApiError::network(sent.error()));
        }
        (*call)->close_send();
    }
    auto request_headers = (*call)->request_headers();
    co_return Opened{std::move(*call), eg::describe_method(*method), std::move(request_headers), std::move(unresolved)};
}

core::Task<ApiResult> start(std::shared_ptr<Api> api, Json params) {
    auto p = read_params<StartParams>(std::move(params));
    if (!p) co_return std::unexpected(p.error());
    auto ws = api->workspace_snapshot();
    if (!ws) co_return std::unexpected(ApiError::no_workspace());
    auto& reg = sessions(*api);
    const std::string& key = p->session_id;
    // Cancelling the request id (or the session) while the call opens stops the start. The start
    // is registered by its id and by its session under the sessions' lock, so that a cancel which
    // sees the one also finds the other.
    std::optional<Registration> registered;
    const send::CancelToken steps;
    std::uint64_t number = 0;
    {
        std::lock_guard lock(reg.mu);
        registered.emplace(*api, p->request_id.value_or(p->session_id));
        number = reg.next++;
        if (auto it = reg.entries.find(key); it != reg.entries.end()) {
            it->second.cancel.cancel();
            it->second.steps_cancel.cancel();
            if (it->second.call) it->second.call->cancel();
        }
        reg.entries[key] = Session{registered->token, steps, number, nullptr};
    }
    const Registration& running = *registered;
    const auto started = std::chrono::steady_clock::now();
    std::string called = p->request.url;
    auto raced = co_await (open_session_call(api, &*p, &called) || running.token.wait());
    std::expected<Opened, ApiError> opened =
        raced.index() == 0 ? std::move(std::get<0>(raced)) : std::unexpected(send::cancelled_error());
    {
        // The console entry of the attempt (none for a cancelled one).
        const auto scope = send::send_scope(*api, *ws);
        const auto remote = opened ? opened->call->remote_address() : std::string();
        const send::LiveConnectOutcome outcome =
            opened ? send::LiveConnectOutcome{send::ConnectDone{remote.empty() ? std::string("Stream opened")
                                                                               : "Stream opened \u00b7 " + remote}}
                   : send::LiveConnectOutcome{send::ConnectFailed{opened.error()}};
        (void)send::log_live_connect(*api, p->request, url::mask_password(called), started, outcome, scope.redactions);
    }
    // An open call is kept while the session is still this start's, even when a cancel came
    // after it opened: the cancel then ends the kept call, as it ends any open one.
    bool kept = false;
    if (opened) {
        std::lock_guard lock(reg.mu);
        auto it = reg.entries.find(key);
        if (it != reg.entries.end() && it->second.generation == number) {
            it->second.call = opened->call;
            kept = true;
        }
    }
    if (!kept) {
        if (opened) opened->call->cancel();  // replaced while opening
        forget_session(*api, p->session_id, number);
        running.release();
        co_return std::unexpected(opened ? send::cancelled_error() : opened.error());
    }
    // From now on a cancellation by id ends the open call (at once, when one came already).
    auto stop_call = running.token.on_cancel([weak = std::weak_ptr<eg::GrpcCall>(opened->call)] {
        if (auto c = weak.lock()) c->cancel();
    });
    auto call = opened->call;
    // The message log feeds the steps' waits; without steps it keeps nothing.
    const auto& grpc = p->request.grpc;
    auto log = live::MessageLog::create(!grpc.on_connect.empty());
    auto ex = co_await asio::this_coro::executor;
    asio::co_spawn(ex, pump_session(api, p->session_id, number, call, running, log, steps, std::move(stop_call)),
                   asio::detached);
    if (!grpc.on_connect.empty())
        asio::co_spawn(ex,
                       run_session_steps(api, p->session_id, number, grpc, opened->method.client_streaming, log, steps),
                       asio::detached);
    results::GrpcStartResult result;
    if (auto remote = call->remote_address(); !remote.empty()) result.opened.remote_addr = std::move(remote);
    result.opened.tls = tls_json_facts(call->tls_facts());
    result.opened.timing = call->start_timing();
    result.opened.request_headers = headers_view(opened->request_headers);
    result.method = method_view(opened->method);
    result.unresolved = opened->unresolved;
    co_return rec::to_value(result);
}

std::shared_ptr<eg::GrpcCall> open_call(Api& api, const std::string& session_id) {
    auto& reg = sessions(api);
    std::lock_guard lock(reg.mu);
    auto it = reg.entries.find(session_id);
    return it == reg.entries.end() ? nullptr : it->second.call;
}

}  // namespace

std::shared_ptr<eg::GrpcCall> live_call(Api& api, const std::string& session_id) { return open_call(api, session_id); }

namespace {

core::Task<ApiResult> send_message(std::shared_ptr<Api> api, Json params) {
    auto p = read_params<P>(std::move(params));
    if (!p) co_return std::unexpected(p.error());
    std::string text = p->message;
    if (text.find("{{") != std::string::npos) {
        workspace::Unresolved unresolved;  // not reported for a sent message
        if (auto ws = api->require_workspace())
            text = workspace::render_template(send::resolve_context(*api, *ws), text, unresolved);
        else text = workspace::render_template(workspace::ResolveContext{}, text, unresolved);
    }
    auto call = open_call(*api, p->session_id);
    if (!call) co_return std::unexpected(ApiError::not_found("The call is not open"));
    if (auto r = call->send_json(text); !r) co_return std::unexpected(ApiError::network(r.error()));
    co_return nullptr;
}

core::Task<ApiResult> end_call(std::shared_ptr<Api> api, Json params) {
    auto p = read_params<SessionParam>(std::move(params));
    if (!p) co_return std::unexpected(p.error());
    auto call = open_call(*api, p->session_id);
    if (!call) co_return std::unexpected(ApiError::not_found("The call is not open"));
    call->close_send();
    co_return nullptr;
}

core::Task<ApiResult> cancel_call(std::shared_ptr<Api> api, Json params) {
    auto p = read_params<SessionParam>(std::move(params));
    if (!p) co_return std::unexpected(p.error());
    auto& reg = sessions(*api);
    std::lock_guard lock(reg.mu);
    if (auto it = reg.entries.find(p->session_id); it != reg.entries.end()) {
        it->second.cancel.cancel();
        if (it->second.call) it->second.call->cancel();
    }
    co_return nullptr;
}

using Verb = core::Task<ApiResult> (*)(std::shared_ptr<Api>, Json);
struct VerbRoute {
    std::string_view name;
    Verb handler;
};
constexpr VerbRoute verbs[] = {
    {"grpc.describe", describe}, {"grpc.invoke", invoke}, {"grpc.start", start},
    {"grpc.send", send_message}, {"grpc.end", end_call},  {"grpc.cancel", cancel_call},
};

}  // namespace

core::Task<ApiResult> agent_grpc(std::shared_ptr<Api> api, std::string method, Json params,
                                 std::shared_ptr<const engine::http::HostApproval> host_hook) {
    if (method == "grpc.describe")
        co_return co_await describe_with(std::move(api), std::move(params), std::move(host_hook));
    if (method == "grpc.invoke")
        co_return co_await invoke_with(std::move(api), std::move(params), std::move(host_hook));
    co_return std::unexpected(ApiError::unknown_method(method));
}

core::Task<std::expected<results::GrpcInvokeResult, ApiError>> agent_grpc_invoke(
    std::shared_ptr<Api> api, params::GrpcInvokeParams params,
    std::shared_ptr<const engine::http::HostApproval> host_hook) {
    co_return co_await invoke_record(std::move(api), std::move(params), std::move(host_hook));
}

core::Task<ApiResult> dispatch_grpc(std::shared_ptr<Api> api, std::string method, Json params) {
    for (const auto& v : verbs)
        if (v.name == method) co_return co_await v.handler(std::move(api), std::move(params));
    co_return std::unexpected(ApiError::unknown_method(method));
}

}  // namespace tavrel::api::grpc
