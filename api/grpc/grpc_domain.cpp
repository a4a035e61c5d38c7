#include "api/grpc/grpc_domain.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include <map>
#include <mutex>

#include "api/methods/route.hpp"
#include "api/send/client_options.hpp"
#include "api/send/console.hpp"
#include "api/send/history_record.hpp"
#include "api/send/redaction.hpp"
#include "api/send/resolve.hpp"
#include "api/send/road.hpp"
#include "api/send/state.hpp"
#include "core/runtime/offload.hpp"
#include "core/text/trim.hpp"
#include "engine/grpc/call.hpp"
#include "engine/grpc/reflection.hpp"
#include "engine/grpc/schema.hpp"
#include "engine/http/tls.hpp"
#include "core/url/url.hpp"
#include "workspace/store/fsutil.hpp"
#include "workspace/store/workspace.hpp"
#include "workspace/vars/render.hpp"
#include "workspace/vars/send_scope.hpp"

namespace tavrel::api::grpc {

namespace asio = boost::asio;
namespace eg = engine::grpc;

namespace {

struct DescribeParams {
    workspace::Request request;
    std::optional<std::string> path;
    bool refresh = false;
    static constexpr std::string_view record_name = "DescribeParams";
    static constexpr auto fields() {
        using P = DescribeParams;
        return std::tuple{rec::required("request", &P::request), rec::field("path", &P::path),
                          rec::field("refresh", &P::refresh)};
    }
};

struct InvokeParams {
    std::string request_id;
    workspace::Request request;
    std::optional<std::string> path;
    static constexpr std::string_view record_name = "InvokeParams";
    static constexpr auto fields() {
        using P = InvokeParams;
        return std::tuple{rec::required("requestId", &P::request_id), rec::required("request", &P::request),
                          rec::field("path", &P::path)};
    }
};

struct StartParams {
    std::string session_id;
    std::optional<std::string> request_id;
    workspace::Request request;
    std::optional<std::string> path;
    static constexpr std::string_view record_name = "StartParams";
    static constexpr auto fields() {
        using P = StartParams;
        return std::tuple{rec::required("sessionId", &P::session_id), rec::field("requestId", &P::request_id),
                          rec::required("request", &P::request), rec::field("path", &P::path)};
    }
};

struct SessionParam {
    std::string session_id;
    static constexpr std::string_view record_name = "SessionParam";
    static constexpr auto fields() { return std::tuple{rec::required("sessionId", &SessionParam::session_id)}; }
};

struct SendMessageParams {
    std::string message;
    std::string session_id;
    static constexpr std::string_view record_name = "SendMessageParams";
    static constexpr auto fields() {
        using P = SendMessageParams;
        return std::tuple{rec::required("message", &P::message), rec::required("sessionId", &P::session_id)};
    }
};

// ---- the live sessions of every application object in this process

struct Session {
    std::uint64_t number = 0;
    std::shared_ptr<eg::GrpcCall> call;  // none while the call is being opened
    bool cancelled = false;
};

struct Sessions {
    std::mutex mutex;
    std::map<std::pair<const Api*, std::string>, Session> map;
    std::uint64_t next = 0;
};

Sessions& sessions() {
    static Sessions s;
    return s;
}

ApiError network(const engine::http::EngineError& e) { return send::network_error(e); }

Json metadata_json(const eg::Metadata& md) {
    Json out = Json::array();
    for (const auto& [k, v] : md) out.push_back(Json{{"name", k}, {"value", v}});
    return out;
}

Json headers_json(const engine::http::Headers& headers) {
    Json out = Json::array();
    for (const auto& h : headers) out.push_back(Json{{"name", h.name}, {"value", h.value}});
    return out;
}

Json status_json(const eg::GrpcStatus& s) {
    return Json{{"code", s.code},
                {"name", s.code_name},
                {"message", s.message},
                {"details", s.details ? Json(*s.details) : Json(nullptr)},
                {"local", s.local}};
}

Json method_json(const eg::GrpcMethodInfo& m) {
    return Json{{"path", m.path},
                {"name", m.name},
                {"clientStreaming", m.client_streaming},
                {"serverStreaming", m.server_streaming},
                {"inputType", m.input_type},
                {"outputType", m.output_type},
                {"example", m.template_json}};
}

Json message_json(const eg::GrpcMessageEvent& m) {
    return Json{{"direction", m.received ? "received" : "sent"}, {"json", m.json}, {"size", m.size}, {"timestamp", m.at}};
}

// The request rendered for sending: variables resolved, authentication headers added.
struct Prepared {
    workspace::render::RenderedRequest rendered;
    engine::http::ClientOptions options;
    workspace::Workspace ws;
};

std::expected<Prepared, ApiError> prepare(Api& api, const workspace::Request& request,
                                          const std::optional<std::string>& path) {
    auto ws = api.require_workspace();
    if (!ws) return std::unexpected(ws.error());
    if (request.kind != workspace::RequestKind::grpc)
        return std::unexpected(ApiError::invalid_input("The request is not a gRPC request"));
    const auto settings = api.settings_snapshot();
    auto scope = send::send_scope(api, *ws);
    ws->meta = std::move(scope.meta);
    auto rendered = send::render_saved_request(*ws, settings.files_outside_workspace, scope.context, request, path);
    if (!rendered) return std::unexpected(rendered.error());
    auto options = send::client_options(settings, request.settings);
    if (!options) return std::unexpected(options.error());
    return Prepared{std::move(*rendered), std::move(*options), std::move(*ws)};
}

eg::Metadata metadata_of(const workspace::render::RenderedRequest& r) {
    eg::Metadata md;
    for (const auto& h : r.headers) md.emplace_back(h.name, h.value);
    return md;
}

// The request message: the body's text with the workspace's variables; the names left unresolved.
struct RenderedMessage {
    std::string text;
    std::vector<std::string> unresolved;
};
RenderedMessage render_message(Api& api, const workspace::Workspace& ws, std::string_view text) {
    workspace::Unresolved unresolved;
    auto out = workspace::render_template(send::resolve_context(api, ws), text, unresolved);
    return {std::move(out), {unresolved.begin(), unresolved.end()}};
}

bool uses_proto_files(const workspace::Request& request) {
    for (const auto& f : request.grpc.proto_files)
        if (!core::text::is_blank(f)) return true;
    return false;
}

// The request's .proto files and import folders; relative paths start at the workspace root,
// and unless files outside the workspace are allowed, none may leave it.
eg::ProtoLoad proto_load(const workspace::Request& request, const std::filesystem::path& ws_root, bool allow_outside) {
    eg::ProtoLoad load;
    const auto root = std::filesystem::absolute(ws_root).lexically_normal();
    auto place = [&root](std::string_view p) {
        const std::filesystem::path path(p);
        return (path.is_relative() ? root / path : path).lexically_normal().string();
    };
    for (const auto& f : request.grpc.proto_files)
        if (!core::text::is_blank(f)) load.files.push_back(place(core::text::trim(f)));
    for (const auto& i : request.grpc.import_paths) load.import_paths.push_back(place(i));
    if (!allow_outside) load.confine_to = root;
    return load;
}

core::Task<engine::http::Result<eg::GrpcSchema>> compile_on_worker(eg::ProtoLoad load) {
    co_return eg::load_proto_files(load);
}

// Compiled on a blocking worker.
core::Task<std::expected<eg::GrpcSchema, ApiError>> compile_protos(std::shared_ptr<Api> api, workspace::Request request) {
    auto ws = api->require_workspace();
    if (!ws) co_return std::unexpected(ws.error());
    const bool allow = api->settings_snapshot().files_outside_workspace;
    auto schema = co_await asio::co_spawn(api->send_state().blocking().get_executor(),
                                          compile_on_worker(proto_load(request, ws->root, allow)), asio::use_awaitable);
    if (!schema) co_return std::unexpected(network(schema.error()));
    co_return std::move(*schema);
}

// The schema of a request: its .proto files inside the workspace, else server reflection.
core::Task<std::expected<eg::GrpcSchema, ApiError>> load_schema(std::shared_ptr<Api> api, workspace::Request request,
                                                                 std::optional<std::string> path) {
    auto& st = api->send_state();
    if (uses_proto_files(request)) co_return co_await compile_protos(api, std::move(request));
    auto prepared = prepare(*api, request, path);
    if (!prepared) co_return std::unexpected(prepared.error());
    auto schema = co_await eg::grpc_reflect_with_timeout(prepared->rendered.url, metadata_of(prepared->rendered),
                                                         prepared->options, st.tls());
    if (!schema) co_return std::unexpected(network(schema.error()));
    co_return std::move(*schema);
}

core::Task<ApiResult> describe(std::shared_ptr<Api> api, Json params) {
    auto p = read_params<DescribeParams>(std::move(params));
    if (!p) co_return std::unexpected(p.error());
    if (!api->workspace_snapshot()) co_return std::unexpected(ApiError::no_workspace());
    auto schema = co_await load_schema(api, std::move(p->request), std::move(p->path));
    if (!schema) co_return std::unexpected(schema.error());
    Json services = Json::array();
    for (const auto& svc : schema->describe()) {
        Json methods = Json::array();
        for (const auto& m : svc.methods) methods.push_back(method_json(m));
        services.push_back(Json{{"name", svc.name}, {"methods", std::move(methods)}});
    }
    co_return Json{{"services", std::move(services)}, {"source", schema->source}};
}

std::optional<ApiError> refuse_steps(const workspace::Request& request) {
    if (request.grpc.on_connect.empty()) return std::nullopt;
    return ApiError::invalid_input("On-connect steps of gRPC requests are not supported yet; remove them to call");
}

// The HTTP status that stands for a gRPC status in the console and the history.
std::uint16_t http_equivalent(std::uint32_t code) {
    constexpr std::uint16_t table[] = {200, 499, 500, 400, 504, 404, 409, 403, 429, 400, 409, 400, 501, 500, 503, 500, 401};
    return code < std::size(table) ? table[code] : 500;
}

// What one invoke leaves behind, with the workspace's secret values masked.
struct InvokeRecord {
    std::string url;  // as called (variables resolved), else as typed
    std::optional<eg::UnaryOutcome> outcome;
    std::optional<std::string> error;
    double elapsed_ms = 0;
    engine::http::Headers request_headers;
};

core::Task<void> record_invoke(std::shared_ptr<Api> api, InvokeParams* p, const workspace::Workspace* ws,
                               const send::Redactions* redactions, InvokeRecord* r) {
    auto& st = api->send_state();
    const auto settings = api->settings_snapshot();
    const auto url = send::redact(url::mask_password(r->url), **redactions);
    auto console = send::ConsoleContext{st.console, *redactions, send::ConsoleSource::user, std::nullopt}.with_label(p->request.name);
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
        item.status = http_equivalent(status.code);
        item.status_text = status.message.empty() ? status.code_name : status.code_name + " \u00b7 " + status.message;
        if (status.code != 0) item.error = status.code_name + ": " + status.message;
        item.duration_ms = o.timing.total_ms;
        std::uint64_t total = 0;
        for (const auto& m : o.messages) total += m.size;
        item.size = total;
        size = static_cast<std::int64_t>(total);
        details->request_body = o.request_json;
        details->status = item.status;
        details->status_text = item.status_text;
        details->http_version = "HTTP/2 (gRPC)";
        for (const auto& [k, v] : o.headers) details->response_headers.push_back({k, v});
        for (const auto& [k, v] : o.trailers) details->response_headers.push_back({k, v});
        if (o.messages.size() == 1) details->response_body = o.messages[0].json;
        history_status = status.code == 0 ? std::optional<std::uint16_t>(200) : std::nullopt;
        if (status.code != 0) history_error = status.code_name + ": " + status.message;
    } else {
        item.error = r->error;
    }
    console.exchange(std::move(item), std::move(details));
    send::HistoryQueue::Row row{{workspace::display_path(ws->root), p->request, p->path, url, history_status,
                                 history_error, r->outcome ? r->outcome->timing.total_ms : r->elapsed_ms, size,
                                 settings.history_limit},
                                std::nullopt};
    co_await st.queue_history(api->history(), std::move(row));
}

// The call itself: schema, method, message and the unary call. `r` receives what is recorded.
core::Task<ApiResult> invoke_call(std::shared_ptr<Api> api, InvokeParams* p, InvokeRecord* r) {
    auto schema = co_await load_schema(api, p->request, p->path);
    if (!schema) co_return std::unexpected(schema.error());
    auto prepared = prepare(*api, p->request, p->path);
    if (!prepared) co_return std::unexpected(prepared.error());
    r->url = prepared->rendered.url;
    auto method = eg::find_grpc_method(*schema, p->request.method);
    if (!method) co_return std::unexpected(network(method.error()));
    auto body = render_message(*api, prepared->ws, p->request.body.text);
    auto request_headers = eg::grpc_encode_metadata(metadata_of(prepared->rendered), prepared->options.send_default_headers);
    if (request_headers) r->request_headers = request_headers->headers;
    auto out = co_await eg::grpc_invoke(prepared->rendered.url, metadata_of(prepared->rendered), prepared->options,
                                        *method, body.text, api->send_state().tls());
    if (!out) co_return std::unexpected(network(out.error()));
    r->outcome = *out;
    Json messages = Json::array();
    for (const auto& m : out->messages) messages.push_back(message_json(m));
    co_return Json{{"status", status_json(out->status)},
                   {"messages", std::move(messages)},
                   {"headers", metadata_json(out->headers)},
                   {"trailers", metadata_json(out->trailers)},
                   {"timing", rec::to_value(out->timing)},
                   {"remoteAddr", nullptr},
                   {"tls", nullptr},
                   {"requestHeaders", headers_json(r->request_headers)},
                   {"warnings", Json::array()},
                   {"unresolved", body.unresolved}};
}

core::Task<ApiResult> invoke(std::shared_ptr<Api> api, Json params) {
    auto p = read_params<InvokeParams>(std::move(params));
    if (!p) co_return std::unexpected(p.error());
    auto ws = api->require_workspace();
    if (!ws) co_return std::unexpected(ws.error());
    if (auto e = refuse_steps(p->request)) co_return std::unexpected(*e);
    const auto started = std::chrono::steady_clock::now();
    const auto scope = send::send_scope(*api, *ws);
    InvokeRecord record;
    record.url = p->request.url;
    auto result = co_await invoke_call(api, &*p, &record);
    record.elapsed_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
    if (!result) record.error = result.error().message;
    co_await record_invoke(api, &*p, &*ws, &scope.redactions, &record);
    co_return result;
}

void emit(Api& api, const std::string& session_id, Json item) {
    if (auto sink = api.events_ptr())
        sink->emit(Json{{"type", "grpc"}, {"sessionId", session_id}, {"event", std::move(item)}});
}

Json item_json(const eg::GrpcCallEvent& e) {
    if (const auto* h = std::get_if<eg::GrpcHeadersEvent>(&e))
        return Json{{"type", "headers"}, {"headers", metadata_json(h->metadata)}, {"timestamp", h->at}};
    if (const auto* m = std::get_if<eg::GrpcMessageEvent>(&e)) return Json{{"type", "message"}, {"message", message_json(*m)}};
    if (const auto* d = std::get_if<eg::GrpcDecodeErrorEvent>(&e)) return Json{{"type", "error"}, {"message", d->text}};
    const auto& f = std::get<eg::GrpcFinishedEvent>(e);
    return Json{{"type", "end"}, {"status", status_json(f.status)}, {"trailers", metadata_json(f.trailers)},
                {"timing", rec::to_value(f.timing)}};
}

// Reports the call's items until its end, then lets go of the session.
core::Task<void> pump_session(std::shared_ptr<Api> api, std::string session_id, std::uint64_t number,
                              std::shared_ptr<eg::GrpcCall> call) {
    auto forget = [&] {
        auto& s = sessions();
        std::lock_guard lock(s.mutex);
        auto it = s.map.find({api.get(), session_id});
        if (it != s.map.end() && it->second.number == number) s.map.erase(it);
    };
    for (;;) {
        auto e = co_await call->next_event();
        if (!e) break;
        // The session is gone before its end is reported: a send after "end" finds no call.
        if (std::holds_alternative<eg::GrpcFinishedEvent>(*e)) forget();
        emit(*api, session_id, item_json(*e));
        if (std::holds_alternative<eg::GrpcFinishedEvent>(*e)) break;
    }
    forget();
}

core::Task<ApiResult> start(std::shared_ptr<Api> api, Json params) {
    auto p = read_params<StartParams>(std::move(params));
    if (!p) co_return std::unexpected(p.error());
    if (!api->workspace_snapshot()) co_return std::unexpected(ApiError::no_workspace());
    if (auto e = refuse_steps(p->request)) co_return std::unexpected(*e);
    auto& reg = sessions();
    const std::pair<const Api*, std::string> key{api.get(), p->session_id};
    std::uint64_t number = 0;
    {
        std::lock_guard lock(reg.mutex);
        number = ++reg.next;
        if (auto it = reg.map.find(key); it != reg.map.end() && it->second.call) it->second.call->cancel();
        reg.map[key] = Session{number, nullptr, false};
    }
    auto forget = [&] {
        std::lock_guard lock(reg.mutex);
        if (auto it = reg.map.find(key); it != reg.map.end() && it->second.number == number) reg.map.erase(it);
    };
    auto schema = co_await load_schema(api, p->request, p->path);
    if (!schema) {
        forget();
        co_return std::unexpected(schema.error());
    }
    auto prepared = prepare(*api, p->request, p->path);
    if (!prepared) {
        forget();
        co_return std::unexpected(prepared.error());
    }
    auto method = eg::find_grpc_method(*schema, p->request.method);
    if (!method) {
        forget();
        co_return std::unexpected(network(method.error()));
    }
    auto call = co_await eg::GrpcCall::start(prepared->rendered.url, metadata_of(prepared->rendered), prepared->options,
                                             *method, api->send_state().tls());
    if (!call) {
        forget();
        co_return std::unexpected(network(call.error()));
    }
    {
        std::lock_guard lock(reg.mutex);
        auto it = reg.map.find(key);
        if (it == reg.map.end() || it->second.number != number || it->second.cancelled) {
            (*call)->cancel();  // cancelled or replaced while opening
        } else {
            it->second.call = *call;
        }
    }
    asio::co_spawn(co_await asio::this_coro::executor, pump_session(api, p->session_id, number, *call), asio::detached);
    const auto info = eg::describe_method(*method);
    auto request_headers = eg::grpc_encode_metadata(metadata_of(prepared->rendered), prepared->options.send_default_headers);
    co_return Json{{"opened", Json{{"remoteAddr", (*call)->remote_address()},
                                   {"tls", nullptr},
                                   {"timing", rec::to_value((*call)->start_timing())},
                                   {"requestHeaders", request_headers ? headers_json(request_headers->headers) : Json::array()}}},
                   {"method", method_json(info)},
                   {"unresolved", prepared->rendered.unresolved}};
}

std::shared_ptr<eg::GrpcCall> open_call(const Api& api, const std::string& session_id) {
    auto& reg = sessions();
    std::lock_guard lock(reg.mutex);
    auto it = reg.map.find({&api, session_id});
    return it == reg.map.end() ? nullptr : it->second.call;
}

core::Task<ApiResult> send_message(std::shared_ptr<Api> api, Json params) {
    auto p = read_params<SendMessageParams>(std::move(params));
    if (!p) co_return std::unexpected(p.error());
    std::string text = p->message;
    if (text.find("{{") != std::string::npos) {
        workspace::Unresolved unresolved;  // not reported for a sent message
        if (auto ws = api->require_workspace()) text = workspace::render_template(send::resolve_context(*api, *ws), text, unresolved);
        else text = workspace::render_template(workspace::ResolveContext{}, text, unresolved);
    }
    auto call = open_call(*api, p->session_id);
    if (!call) co_return std::unexpected(ApiError::not_found("The call is not open"));
    if (auto r = call->send_json(text); !r) co_return std::unexpected(network(r.error()));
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
    auto& reg = sessions();
    std::lock_guard lock(reg.mutex);
    if (auto it = reg.map.find({api.get(), p->session_id}); it != reg.map.end()) {
        it->second.cancelled = true;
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
    {"grpc.describe", describe}, {"grpc.invoke", invoke},  {"grpc.start", start},
    {"grpc.send", send_message}, {"grpc.end", end_call}, {"grpc.cancel", cancel_call},
};

}  // namespace

core::Task<ApiResult> dispatch_grpc(std::shared_ptr<Api> api, std::string method, Json params) {
    for (const auto& v : verbs)
        if (v.name == method) co_return co_await v.handler(std::move(api), std::move(params));
    co_return std::unexpected(ApiError::unknown_method(method));
}

}  // namespace tavrel::api::grpc
