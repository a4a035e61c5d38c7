// The sending tools: send_request (HTTP and GraphQL, MCP, DNS, gRPC and Server-Sent Events, read
// as a bounded batch of events), graphql_schema and grpc_describe. Each asks the user about the
// hosts it reaches (or the program an MCP request starts) before anything goes out, sends under
// the context of that answer, and hands back only redacted text.
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include <chrono>
#include <cmath>

#include "api/agents/agent_file_path.hpp"
#include "api/agents/gate.hpp"
#include "api/agents/graphql_sdl.hpp"
#include "api/agents/hosts.hpp"
#include "api/agents/method_label.hpp"
#include "api/agents/policy.hpp"
#include "api/agents/secret_carriage.hpp"
#include "api/agents/send_result.hpp"
#include "api/agents/show.hpp"
#include "api/agents/text_forms.hpp"
#include "api/agents/tools/bodies.hpp"
#include "api/agents/tools/send_support.hpp"
#include "api/agents/workspace_lookups.hpp"
#include "api/session/core.hpp"
#include "api/session/blocking.hpp"
#include "api/params/dns.hpp"
#include "api/params/graphql.hpp"
#include "api/params/grpc.hpp"
#include "api/params/send.hpp"
#include "api/send/auth_step.hpp"
#include "api/send/client_options.hpp"
#include "api/send/prepare.hpp"
#include "api/send/resolve.hpp"
#include "api/send/response_body.hpp"
#include "api/send/road.hpp"
#include "api/send/sse.hpp"
#include "api/send/state.hpp"
#include "api/session/agents.hpp"
#include "engine/graphql/subscription.hpp"
#include "engine/live/open_socket.hpp"
#include "core/json/describe.hpp"
#include "core/record/sources.hpp"
#include "formats/filters/response_filter.hpp"

namespace tavrel::api::agents::tools {

namespace asio = boost::asio;
using namespace boost::asio::experimental::awaitable_operators;

namespace {

constexpr std::uint64_t kMaxSdlChars = 60000;
constexpr std::uint64_t kMaxEventDataChars = 8000;
constexpr auto kProgressEvery = std::chrono::seconds(5);
constexpr std::string_view kCancelled = "Cancelled.";

// A non-negative integer written as one; anything else (5.0 and 1e3 included) counts as absent.
std::optional<std::uint64_t> count_arg(const Json& args, std::string_view key) {
    if (!args.is_object()) return std::nullopt;
    auto it = args.find(std::string(key));
    if (it == args.end()) return std::nullopt;
    if (it->is_number_unsigned()) return it->get<std::uint64_t>();
    if (it->is_number_integer() && it->get<std::int64_t>() >= 0)
        return static_cast<std::uint64_t>(it->get<std::int64_t>());
    return std::nullopt;
}

bool is_live_kind(workspace::RequestKind k) {
    using K = workspace::RequestKind;
    return k == K::websocket || k == K::tcp || k == K::udp || k == K::mqtt || k == K::socketio;
}

using Pairs = std::vector<std::pair<std::string, std::string>>;

core::Task<void> send_cancel(std::shared_ptr<session::Core> api, std::string request_id, session::AgentContext ctx) {
    auto cancelling = rpc(std::move(api), std::string("http.cancel"),
                          rec::to_value(params::CancelSendParams{std::move(request_id)}), std::move(ctx));
    auto cancelled = co_await std::move(cancelling);
    (void)cancelled;
}

// "http.cancel" under the send's id once the agent cancels the call, for as long as the
// registration is kept.
core::runtime::CancelRegistration cancel_with_call(const std::shared_ptr<session::Core>& api,
                                                   const asio::any_io_executor& executor, const std::string& request_id,
                                                   const session::AgentContext& ctx, const ToolCall& call) {
    std::weak_ptr<session::Core> weak = api;
    // The callback lives in the call's token, so the context it keeps must not hold that token:
    // the token would hold itself, and the session with it, for good when the call ends
    // uncancelled.
    session::AgentContext cancel_ctx = ctx;
    cancel_ctx.call = {};
    return call.cancel.on_cancel([weak, executor, request_id, cancel_ctx] {
        if (auto strong = weak.lock())
            asio::co_spawn(executor, send_cancel(strong, request_id, cancel_ctx), asio::detached);
    });
}

// Waits for a send started through the rpc entry. Once the agent's call is cancelled while the
// send is in flight, "http.cancel" goes out under the send's id; the send is still awaited, so
// its own answer (its cancellation, as a rule) is what the tool gets.
template <class Answer>
core::Task<Answer> run_send_cancellable(std::string request_id, core::Task<Answer> send,
                                        std::shared_ptr<session::Core> api, session::AgentContext ctx,
                                        const ToolCall& call) {
    auto cancelling = cancel_with_call(api, co_await asio::this_coro::executor, request_id, ctx, call);
    co_return co_await std::move(send);
}

// The window's event of an agent's send: the method's answer goes in as its record, under the
// kind that names it.
template <class Answer>
void emit_response(session::Core& api, const std::optional<std::string>& saved, workspace::Request request,
                   std::string_view kind, const Answer& answer) {
    session::emit_agent_event(
        api, session::AgentEventBody{session::ResponseEvent{saved, std::move(request), std::string(kind),
                                                            rec::hold_as<results::AgentSendAnswer>(answer)}});
}

std::optional<session::OpenTarget> request_target(const std::optional<std::string>& saved) {
    if (!saved) return std::nullopt;
    return session::OpenTarget{session::TargetRequest{*saved}};
}

// The filter of an HTTP answer, run on a blocking worker on the whole kept body with its secrets
// already replaced: what a filter makes of the text (its characters taken apart, reversed or
// re-cased) is made of what the agent may see anyway. A body the send kept only in part loses its
// tail first, as the shown body does.
core::Task<void> apply_filter(session::Core& api, const Json& filter, const std::string& response_id, bool kept_in_part,
                              std::shared_ptr<const session::Redactor> redactor, std::uint64_t limit,
                              AgentSendResult& value) {
    // Read as every other language value is: its name, or an object whose one key is the name.
    std::optional<workspace::FilterLanguage> read;
    if (const auto lang = filter.find("language"); lang != filter.end())
        if (auto named = rec::from_value<workspace::FilterLanguage>(*lang)) read = *named;
    if (!read) {
        value.filter_error = "filter.language must be jsonPath or jq";
        co_return;
    }
    const workspace::FilterLanguage language = *read;
    const auto expr = filter.find("expression");
    auto expression = std::make_shared<const std::string>(
        expr != filter.end() && expr->is_string() ? expr->get<std::string>() : std::string());
    auto body = api.send_state().kept.get(response_id);
    if (!body) co_return;
    auto run = on_blocking(api, [body, expression, language, kept_in_part, redactor] {
        const auto shown = kept_in_part ? session::redact_cut_body(*redactor, *body) : redactor->redact_text(*body);
        return formats::filters::filter_response(shown, language, *expression);
    });
    auto filtered = co_await std::move(run);
    if (!filtered) {
        value.filter_error = "The filter stopped unexpectedly";
        co_return;
    }
    if (!*filtered) {
        value.filter_error = redactor->redact_text(filtered->error());
        co_return;
    }
    const auto redacted = redactor->redact_text((*filtered)->text);
    auto cut = truncate_chars(redacted, limit);
    value.body = std::move(cut.text);
    value.filtered = AgentFilterInfo{(*filtered)->count, (*filtered)->cut || cut.truncated};
}

// `req` is the caller's: its request moves into the window's event.
core::Task<ToolOutcome> send_http(std::shared_ptr<session::Core> api, const ToolCall& call, ToolRequest& req,
                                  const std::optional<std::string>& saved, session::AgentContext ctx,
                                  std::uint64_t limit) {
    // Read in place by the send, which moves the request into its history row.
    params::SendParams params{"agent-" + send::random_uuid(), req.request, req.path, false, nullptr};
    // The result shows the sent headers redacted; what went out is what a peer can echo.
    const auto wire = std::make_shared<session::SentHeaders>();
    ctx.sent_headers = wire;
    // Once the agent cancels the call while the send is in flight, "http.cancel" goes out under
    // the send's id; the send is still awaited, so its own answer is what the tool gets.
    auto cancelling = cancel_with_call(api, co_await asio::this_coro::executor, params.request_id, ctx, call);
    auto sending = rpc_http_send(api, params, std::move(ctx));
    auto sent = co_await std::move(sending);
    cancelling.reset();
    if (!sent) co_return std::unexpected(send_error_for_agent(*api, call, std::move(sent.error()), wire->headers()));
    auto& result = sent;
    // The window's event carries the result as "http.send" answers it; the request is not needed
    // past the event and moves into it.
    if (session::agent_events_heard(*api)) emit_response(*api, saved, std::move(req.request), "http", *result);
    auto made = output_redactor(*api, wire->headers());
    if (!made) co_return std::unexpected(std::move(made.error()));
    const auto redactor = std::make_shared<const session::Redactor>(std::move(*made));
    const auto& head = result->meta;
    auto text = fmt::format("{} {} \u00b7 {} ms", head.status, head.status_text, std::llround(result->timing.total_ms));
    auto value = send_result_for_agent(*result, *redactor, limit);
    if (call.arguments.contains("filter") && call.arguments["filter"].is_object()) {
        const bool kept_in_part = result->body.download_truncated;  // the kept body is the whole download
        co_await apply_filter(*api, call.arguments["filter"], result->response_id, kept_in_part, redactor, limit,
                              value);
    }
    ToolOutput out{redactor->redact_text(text), rec::to_value(value), request_target(saved)};
    co_return out;
}

core::Task<ToolOutcome> send_dns(std::shared_ptr<session::Core> api, const ToolCall& call, ToolRequest req,
                                 std::optional<std::string> saved, session::AgentContext ctx) {
    const auto request_id = "agent-" + send::random_uuid();
    // The query renders with the workspace's variables alone: no folder of the request adds any.
    const params::DnsQueryParams params{req.request, request_id};
    auto sending = rpc_dns_query(api, params, ctx);
    auto querying = run_send_cancellable(request_id, std::move(sending), api, ctx, call);
    auto answer = co_await std::move(querying);
    if (!answer) co_return std::unexpected(tool_error_from_send_error(call, std::move(answer.error())));
    emit_response(*api, saved, req.request, "dns", *answer);
    co_return ToolOutput{fmt::format("{} \u00b7 {} answers", answer->rcode, answer->answers.size()),
                         rec::to_value(*answer), request_target(saved)};
}

Json member_or_null(const Json& o, std::string_view key) {
    if (!o.is_object()) return nullptr;
    auto it = o.find(std::string(key));
    return it == o.end() ? Json(nullptr) : *it;
}

// What a unary gRPC call answers the agent, mostly as the send gave it: "messages" is null when
// the result lists none, "sent" is written only when a message went out, "steps" and "notes"
// only when the result has them.
struct GrpcResult {
    Json status;
    std::optional<std::vector<Json>> messages;
    Json headers;
    Json trailers;
    Json time_ms;
    Json warnings;
    Json unresolved_variables;
    std::vector<Json> sent;
    Json steps;
    Json notes;

    static constexpr std::string_view record_name = "gRPC send result";
    static constexpr auto fields() {
        using G = GrpcResult;
        constexpr auto o = rec::Omit::when_default;
        return std::tuple{rec::field("status", &G::status),
                          rec::field("messages", &G::messages),
                          rec::field("headers", &G::headers),
                          rec::field("trailers", &G::trailers),
                          rec::field("timeMs", &G::time_ms),
                          rec::field("warnings", &G::warnings),
                          rec::field("unresolvedVariables", &G::unresolved_variables),
                          rec::field("sent", &G::sent, o),
                          rec::field("steps", &G::steps, o),
                          rec::field("notes", &G::notes, o)};
    }
    bool operator==(const GrpcResult&) const = default;
};

core::Task<ToolOutcome> send_grpc(std::shared_ptr<session::Core> api, const ToolCall& call, ToolRequest req,
                                  std::optional<std::string> saved, session::AgentContext ctx) {
    if (auto stream = send::AgentStreamParams::from_args(call.arguments)) {
        if (!*stream) co_return std::unexpected(ToolError::invalid(stream->error()));
        auto& until = req.request.settings.stream.emplace();
        until.event = (*stream)->until_event;
        until.max_events = (*stream)->max_events;
        until.timeout_ms = (*stream)->timeout_ms;
    }
    const auto request_id = "agent-" + send::random_uuid();
    params::GrpcInvokeParams params;
    params.request_id = request_id;
    params.request = req.request;
    params.path = req.path;
    auto sending = rpc_grpc_invoke(api, params, ctx);
    auto invoking = run_send_cancellable(request_id, std::move(sending), api, ctx, call);
    auto invoked = co_await std::move(invoking);
    if (!invoked) co_return std::unexpected(tool_error_from_send_error(call, std::move(invoked.error())));
    emit_response(*api, saved, req.request, "grpc", *invoked);
    // The agent's answer is read from the call's answer as the method writes it.
    const Json r = rec::to_value(*invoked);
    // The metadata as it went out is what the server can echo in its messages or headers.
    Pairs wire;
    for (const auto& h : invoked->request_headers) wire.emplace_back(h.name, h.value);
    auto redactor = output_redactor(*api, wire);
    if (!redactor) co_return std::unexpected(std::move(redactor.error()));
    GrpcResult value;
    value.status = member_or_null(r, "status");
    if (auto received = message_payloads(r, *redactor, "received")) value.messages = std::move(*received);
    value.headers = member_or_null(r, "headers");
    value.trailers = member_or_null(r, "trailers");
    value.time_ms = member_or_null(member_or_null(r, "timing"), "totalMs");
    value.warnings = member_or_null(r, "warnings");
    value.unresolved_variables = member_or_null(r, "unresolved");
    if (auto sent = message_payloads(r, *redactor, "sent")) value.sent = std::move(*sent);
    value.steps = member_or_null(r, "steps");
    value.notes = member_or_null(r, "notes");
    const auto name = member_or_null(member_or_null(r, "status"), "name");
    co_return ToolOutput{name.is_string() ? name.get<std::string>() : std::string(),
                         redactor->redact_json(rec::to_value(value)), request_target(saved)};
}

const char* ended_name(send::SseStop s) {
    switch (s) {
        case send::SseStop::until_event: return "event";
        case send::SseStop::max_events: return "count";
        case send::SseStop::timeout: return "timeout";
        case send::SseStop::ended: return "closed";
        case send::SseStop::not_event_stream: return "notAStream";
    }
    return "closed";
}

core::Task<void> report_reading(std::shared_ptr<const ProgressReporter> progress,
                                std::chrono::steady_clock::time_point start, double total_seconds) {
    asio::steady_timer timer(co_await asio::this_coro::executor);
    for (auto next = start + kProgressEvery;; next += kProgressEvery) {
        timer.expires_at(next);
        boost::system::error_code ec;
        co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
        if (ec) co_return;
        const std::chrono::duration<double> waited = std::chrono::steady_clock::now() - start;
        if (progress && *progress) (*progress)(waited.count(), total_seconds, "Reading events");
    }
}

// What a bounded read of events gave, from an SSE stream or a subscription.
struct EventBatch {
    std::uint16_t status = 0;
    std::string status_text;
    Pairs headers;
    struct Event {
        std::string event;
        std::string data;
        std::optional<std::string> id;
    };
    std::vector<Event> events;
    std::string ended = "closed";
    std::uint32_t not_kept = 0;
    std::optional<std::string> body;
    std::optional<std::string> error;
    std::vector<std::string> unresolved;
    std::chrono::nanoseconds elapsed{0};
    Pairs sent;  // the request headers as they went out, secrets filled in
};

using BatchResult = std::expected<EventBatch, ApiError>;

BatchResult timed_out(const send::AgentStreamParams& limits) {
    return std::unexpected(
        ApiError::make(ErrorCode::timeout, fmt::format("No answer within {} ms", limits.timeout_ms)));
}

EventBatch batch_of(send::SseReadResult read, std::vector<std::string> unresolved) {
    EventBatch b;
    b.status = read.head.status;
    b.status_text = read.head.status_text;
    for (const auto& h : read.head.headers) b.headers.emplace_back(h.name, h.value);
    for (const auto& h : read.head.connection.request_headers) b.sent.emplace_back(h.name, h.value);
    for (auto& e : read.events) b.events.push_back({std::move(e.event), std::move(e.data), std::move(e.id)});
    b.ended = ended_name(read.stopped_by);
    b.not_kept = read.not_kept;
    b.body = std::move(read.body);
    b.error = std::move(read.error);
    b.unresolved = std::move(unresolved);
    b.elapsed = read.elapsed;
    return b;
}

core::Task<BatchResult> open_and_read(std::shared_ptr<session::Core> api, workspace::Request request,
                                      std::optional<std::string> path, send::AgentStreamParams limits,
                                      std::chrono::steady_clock::time_point start, core::runtime::CancelToken token,
                                      std::shared_ptr<const engine::http::HostApproval> hook) {
    asio::steady_timer deadline(co_await asio::this_coro::executor);
    deadline.expires_at(start + std::chrono::milliseconds(limits.timeout_ms));
    auto opening = send::open_sse(api, std::move(request), std::move(path), token, std::move(hook));
    auto raced = co_await (std::move(opening) || deadline.async_wait(asio::as_tuple(asio::use_awaitable)));
    if (raced.index() == 1) {
        token.cancel();
        co_return timed_out(limits);
    }
    auto opened = std::get<0>(std::move(raced));
    if (!opened) co_return std::unexpected(std::move(opened.error()));
    auto unresolved = opened->unresolved;
    auto reading = send::read_sse_events(std::move(*opened), limits, start, token);
    auto read = co_await std::move(reading);
    if (!read) co_return std::unexpected(std::move(read.error()));
    co_return batch_of(std::move(*read), std::move(unresolved));
}

// A GraphQL subscription opened as the request's own tab opens one (variables, auth, cookies),
// each result an event named "next", read until the limits say stop. The request's headers, as
// they go out after variables and auth, are noted in `wire` before anything is sent, so an
// opening that fails can hide them too.
core::Task<BatchResult> open_and_read_subscription(std::shared_ptr<session::Core> api, workspace::Request request,
                                                   std::optional<std::string> path, send::AgentStreamParams limits,
                                                   std::chrono::steady_clock::time_point start,
                                                   core::runtime::CancelToken token,
                                                   std::shared_ptr<const engine::http::HostApproval> hook,
                                                   std::shared_ptr<session::SentHeaders> wire) {
    auto ws = api->require_workspace();
    if (!ws) co_return std::unexpected(std::move(ws.error()));
    auto& st = api->send_state();
    const auto settings = api->settings_snapshot();
    auto scope = send::send_scope(*api, *ws);
    ws->meta = scope.meta;
    auto rendered = send::render_saved_request(*ws, false, scope.context, request, path);
    if (!rendered) co_return std::unexpected(std::move(rendered.error()));
    if (!rendered->graphql_subscription)
        co_return std::unexpected(ApiError::invalid_input("The request's operation is not a subscription"));
    // The client options, the Digest or NTLM responder, the jar and the OAuth 2.0 token, as every
    // open of the app has them.
    send::OpenStep step{settings, request.kind, request.settings, request.name, std::move(hook), scope.redactions};
    asio::steady_timer deadline(co_await asio::this_coro::executor);
    deadline.expires_at(start + std::chrono::milliseconds(limits.timeout_ms));
    auto preparing = send::prepare_open(api, *ws, std::move(step), &*rendered);
    auto ready =
        co_await (std::move(preparing) || deadline.async_wait(asio::as_tuple(asio::use_awaitable)) || token.wait());
    if (ready.index() == 1) {
        token.cancel();
        co_return timed_out(limits);
    }
    if (ready.index() == 2) co_return std::unexpected(send::cancelled_error());
    auto prepared = std::get<0>(std::move(ready));
    if (!prepared) co_return std::unexpected(std::move(prepared.error()));
    auto options = std::optional(std::move(prepared->options));
    auto jar = std::move(prepared->jar);

    auto engine_request = send::engine_request(*rendered);
    wire->note(engine_request.headers);
    engine::live::SocketOpenRequest open;
    open.kind = request.kind;
    open.url = engine_request.url;
    open.socket = request.socket;
    open.stop = token.stop_token();
    open.graphql_subscription = true;
    engine::graphql::GraphqlOpenRequest g;
    g.connect_url = rendered->graphql_subscription->url;
    g.connection_params = rendered->graphql_subscription->connection_params;
    g.transport = rendered->graphql_subscription->transport;
    g.cookie_jar = jar.get();
    g.request = std::move(engine_request);
    open.graphql = std::move(g);

    auto opening = engine::live::open_socket_connection(std::move(open), std::move(*options), st.tls());
    auto raced =
        co_await (std::move(opening) || deadline.async_wait(asio::as_tuple(asio::use_awaitable)) || token.wait());
    if (raced.index() == 1) {
        token.cancel();
        co_return timed_out(limits);
    }
    if (raced.index() == 2) co_return std::unexpected(send::cancelled_error());
    auto opened = std::get<0>(std::move(raced));
    if (!opened) co_return std::unexpected(ApiError::network(opened.error()));
    if (jar) st.cookie_jars.save(send::workspace_key(*ws), *jar);

    auto reading = send::read_subscription_events(send::opened_subscription(std::move(*opened)), limits, start, token);
    auto read = co_await std::move(reading);
    if (!read) co_return std::unexpected(std::move(read.error()));
    co_return batch_of(std::move(*read), std::move(rendered->unresolved));
}

// Whether the request opens a GraphQL subscription when rendered; a request that does not render
// is left to the send, which reports why.
bool is_subscription(session::Core& api, const workspace::Workspace& ws, const workspace::Request& r,
                     const std::optional<std::string>& path) {
    if (r.kind != workspace::RequestKind::http || r.body.type != workspace::BodyType::graphql) return false;
    auto scope = send::send_scope(api, ws);
    auto filled = ws;
    filled.meta = scope.meta;
    auto rendered = send::render_saved_request(filled, false, scope.context, r, path);
    return rendered && rendered->graphql_subscription.has_value();
}

// An event as the agent reads it: "id" when the event had one, "dataTruncated" only when true.
struct AgentEvent {
    std::string event;
    std::string data;
    std::optional<std::string> id;
    bool data_truncated = false;

    static constexpr std::string_view record_name = "event";
    static constexpr auto fields() {
        constexpr auto o = rec::Omit::when_default;
        return std::tuple{rec::field("event", &AgentEvent::event), rec::field("data", &AgentEvent::data),
                          rec::field("id", &AgentEvent::id, o),
                          rec::field("dataTruncated", &AgentEvent::data_truncated, o)};
    }
    bool operator==(const AgentEvent&) const = default;
};

// A batch of events: "eventsNotKept", "body", "error" and "unresolvedVariables" only when there
// are any.
struct EventsResult {
    std::uint16_t status = 0;
    std::string status_text;
    std::vector<std::string> headers;  // "Name: value" lines
    std::string ended;
    std::vector<AgentEvent> events;
    std::int64_t time_ms = 0;
    std::uint32_t events_not_kept = 0;
    std::optional<std::string> body;
    std::optional<std::string> error;
    std::vector<std::string> unresolved_variables;

    static constexpr std::string_view record_name = "events result";
    static constexpr auto fields() {
        using E = EventsResult;
        constexpr auto o = rec::Omit::when_default;
        return std::tuple{rec::field("status", &E::status),
                          rec::field("statusText", &E::status_text),
                          rec::field("headers", &E::headers),
                          rec::field("ended", &E::ended),
                          rec::field("events", &E::events),
                          rec::field("timeMs", &E::time_ms),
                          rec::field("eventsNotKept", &E::events_not_kept, o),
                          rec::field("body", &E::body, o),
                          rec::field("error", &E::error, o),
                          rec::field("unresolvedVariables", &E::unresolved_variables, o)};
    }
    bool operator==(const EventsResult&) const = default;
};

// An SSE request or a GraphQL subscription read as one batch of events.
core::Task<ToolOutcome> read_events_for_agent(std::shared_ptr<session::Core> api, const ToolCall& call, ToolRequest req,
                                              std::optional<std::string> saved, session::AgentContext ctx) {
    send::AgentStreamParams limits;
    if (auto given = send::AgentStreamParams::from_args(call.arguments)) {
        if (!*given) co_return std::unexpected(ToolError::invalid(given->error()));
        limits = **given;
    }
    const auto start = std::chrono::steady_clock::now();
    auto token = call.cancel.child();
    auto strand = asio::make_strand(co_await asio::this_coro::executor);
    auto ws = require_workspace_for_tool(*api);
    if (!ws) co_return std::unexpected(std::move(ws.error()));
    // What went out, for the redaction of the answer or of the error.
    const auto wire = std::make_shared<session::SentHeaders>();
    auto work = is_subscription(*api, *ws, req.request, req.path)
                    ? open_and_read_subscription(api, req.request, req.path, limits, start, token, ctx.host_hook, wire)
                    : open_and_read(api, req.request, req.path, limits, start, token, ctx.host_hook);
    auto reading = asio::co_spawn(strand, std::move(work), asio::use_awaitable);
    auto progress = report_reading(call.progress, start, double(limits.timeout_ms) / 1000);
    auto raced = co_await (std::move(reading) || std::move(progress));
    if (raced.index() != 0) co_return std::unexpected(ToolError::failed(std::string(kCancelled)));
    auto read = std::get<0>(std::move(raced));
    if (!read) co_return std::unexpected(send_error_for_agent(*api, call, std::move(read.error()), wire->headers()));

    wire->note(read->sent);
    auto redactor = output_redactor(*api, wire->headers());
    if (!redactor) co_return std::unexpected(std::move(redactor.error()));
    EventsResult value;
    for (const auto& e : read->events) {
        auto data = truncate_chars(redactor->redact_text(e.data), kMaxEventDataChars);
        AgentEvent item{redactor->redact_text(e.event), std::move(data.text), std::nullopt, data.truncated};
        if (e.id) item.id = redactor->redact_text(*e.id);
        value.events.push_back(std::move(item));
    }
    value.status = read->status;
    value.status_text = read->status_text;
    value.headers = redactor->redact_headers(read->headers);
    value.ended = read->ended;
    value.time_ms = std::chrono::duration_cast<std::chrono::milliseconds>(read->elapsed).count();
    value.events_not_kept = read->not_kept;
    if (read->body) value.body = redactor->redact_text(*read->body);
    if (read->error) value.error = redactor->redact_text(*read->error);
    for (const auto& n : read->unresolved) value.unresolved_variables.push_back(redactor->redact_text(n));
    auto text = fmt::format("{} \u00b7 {}", read->status, plural(value.events.size(), "event"));
    co_return ToolOutput{std::move(text), rec::to_value(value), request_target(saved)};
}

// What graphql_schema answers: the schema as SDL, cut to the characters the agent allows.
struct SdlResult {
    std::string sdl;
    bool truncated = false;

    static constexpr std::string_view record_name = "graphql_schema result";
    static constexpr auto fields() {
        return std::tuple{rec::field("sdl", &SdlResult::sdl), rec::field("truncated", &SdlResult::truncated)};
    }
    bool operator==(const SdlResult&) const = default;
};

}  // namespace

core::Task<ToolOutcome> send_request_tool(std::shared_ptr<session::Core> api, ToolCall call) {
    auto ws = require_workspace_for_tool(*api);
    if (!ws) co_return std::unexpected(std::move(ws.error()));
    auto req = request_from_tool_args(*ws, call.arguments);
    if (!req) co_return std::unexpected(std::move(req.error()));
    const auto saved = saved_request_path(*ws, req->path);
    const auto limit = std::min(count_arg(call.arguments, "maxBodyChars").value_or(default_body_chars), max_body_chars);
    const auto kind = req->request.kind;
    // The method as saved, "GraphQL", or the kind's name for requests that are not HTTP ("websocket").
    const auto label = request_method_label(req->request);
    if (is_live_kind(kind))
        co_return std::unexpected(ToolError::invalid(fmt::format(
            "{} requests are live sessions: use open_connection, then send_message and wait_for_message", label)));
    const auto title = fmt::format("Send {} {}", label, req->request.url);

    using K = workspace::RequestKind;
    // The .proto files a gRPC request reads, and what they import, are read for the agent.
    if (kind == K::grpc)
        if (auto hidden = hidden_grpc_read(ws->root, req->request.grpc.proto_files, req->request.grpc.import_paths))
            co_return std::unexpected(ToolError::invalid(std::move(*hidden)));
    // A script the agent gave or changed runs with the user's secrets and sets their values:
    // the user reads it and allows it first, whatever host it goes to (loopback included).
    if (kind == K::http || kind == K::mcp)
        if (auto lines = agent_script_lines(*req); !lines.empty()) {
            auto asking = approve_agent_scripts(api, call, title, std::move(lines));
            auto allowed = co_await std::move(asking);
            if (!allowed) co_return std::unexpected(std::move(allowed.error()));
        }
    // A secret the request carries to a place the workspace does not name is asked about first:
    // a peer there may send it back in any encoding.
    auto checking = approve_request_secrets(api, call, title, req->request, req->path, req->stored);
    auto carriage = co_await std::move(checking);
    if (!carriage) co_return std::unexpected(std::move(carriage.error()));
    std::expected<session::AgentContext, ToolError> approved = std::unexpected(ToolError::failed(""));
    if (kind == K::mcp) {
        auto asking = approve_mcp_request(api, call, *ws, req->request, req->path, title);
        approved = co_await std::move(asking);
    } else {
        // Under "allow" no host is asked about: the request is not rendered to name them.
        std::vector<std::string> hosts;
        if (agent_policy(api->settings_snapshot()).traffic != workspace::FileAccessPolicy::allow)
            hosts = kind == K::dns ? dns_target_hosts(*api, *ws, req->request)
                                   : request_target_hosts(*api, *ws, req->request, req->path);
        auto asking = approve_request_hosts(api, std::move(hosts), title, call);
        approved = co_await std::move(asking);
    }
    if (!approved) co_return std::unexpected(std::move(approved.error()));
    guard_secret_hosts(*approved, *api, *ws, *carriage);

    switch (kind) {
        case K::dns: {
            auto t = send_dns(api, call, std::move(*req), saved, std::move(*approved));
            co_return co_await std::move(t);
        }
        case K::grpc: {
            auto t = send_grpc(api, call, std::move(*req), saved, std::move(*approved));
            co_return co_await std::move(t);
        }
        case K::sse: {
            auto t = read_events_for_agent(api, call, std::move(*req), saved, std::move(*approved));
            co_return co_await std::move(t);
        }
        default: {
            if (is_subscription(*api, *ws, req->request, req->path)) {
                auto events = read_events_for_agent(api, call, std::move(*req), saved, std::move(*approved));
                co_return co_await std::move(events);
            }
            auto t = send_http(api, call, *req, saved, std::move(*approved), limit);
            co_return co_await std::move(t);
        }
    }
}

core::Task<ToolOutcome> graphql_schema_tool(std::shared_ptr<session::Core> api, ToolCall call) {
    auto ws = require_workspace_for_tool(*api);
    if (!ws) co_return std::unexpected(std::move(ws.error()));
    auto req = request_from_tool_args(*ws, call.arguments);
    if (!req) co_return std::unexpected(std::move(req.error()));
    auto hosts = request_target_hosts(*api, *ws, req->request, req->path);
    const auto limit = std::min(count_arg(call.arguments, "maxChars").value_or(kMaxSdlChars), kMaxSdlChars);
    const auto action = fmt::format("Fetch the GraphQL schema of {}", req->request.url);
    auto checking = approve_request_secrets(api, call, action, req->request, req->path, req->stored);
    auto carriage = co_await std::move(checking);
    if (!carriage) co_return std::unexpected(std::move(carriage.error()));
    auto asking = approve_request_hosts(api, std::move(hosts), action, call);
    auto approved = co_await std::move(asking);
    if (!approved) co_return std::unexpected(std::move(approved.error()));
    guard_secret_hosts(*approved, *api, *ws, *carriage);
    params::GraphqlSchemaParams params;
    params.path = req->path;
    params.request = req->request;
    auto fetching = rpc(api, std::string("graphql.schema"), rec::to_value(params), *approved);
    auto raced = co_await (std::move(fetching) || call.cancel.wait());
    if (raced.index() == 1) co_return std::unexpected(ToolError::failed(std::string(kCancelled)));
    auto result = std::get<0>(std::move(raced));
    if (!result) co_return std::unexpected(tool_error_from_send_error(call, std::move(result.error())));
    const auto sdl = introspection_to_sdl(member_or_null(*result, "data"));
    std::size_t lines = 0;
    for (std::size_t i = 0; i < sdl.size(); ++i)
        if (sdl[i] == '\n') ++lines;
    if (!sdl.empty() && sdl.back() != '\n') ++lines;
    auto cut = truncate_chars(sdl, limit);
    const SdlResult value{std::move(cut.text), cut.truncated};
    co_return ToolOutput{fmt::format("{} lines of SDL", lines), rec::to_value(value), std::nullopt};
}

core::Task<ToolOutcome> grpc_describe_tool(std::shared_ptr<session::Core> api, ToolCall call) {
    auto ws = require_workspace_for_tool(*api);
    if (!ws) co_return std::unexpected(std::move(ws.error()));
    auto req = request_from_tool_args(*ws, call.arguments);
    if (!req) co_return std::unexpected(std::move(req.error()));
    if (auto hidden = hidden_grpc_read(ws->root, req->request.grpc.proto_files, req->request.grpc.import_paths))
        co_return std::unexpected(ToolError::invalid(std::move(*hidden)));
    std::vector<std::string> hosts;
    if (req->request.grpc.proto_files.empty()) hosts = request_target_hosts(*api, *ws, req->request, req->path);
    const auto action = fmt::format("Ask {} for its gRPC services", req->request.url);
    SecretCarriage secret_carriage;
    if (req->request.grpc.proto_files.empty()) {
        auto checking = approve_request_secrets(api, call, action, req->request, req->path, req->stored);
        auto carriage = co_await std::move(checking);
        if (!carriage) co_return std::unexpected(std::move(carriage.error()));
        secret_carriage = std::move(*carriage);
    }
    auto asking = approve_request_hosts(api, std::move(hosts), action, call);
    auto approved = co_await std::move(asking);
    if (!approved) co_return std::unexpected(std::move(approved.error()));
    guard_secret_hosts(*approved, *api, *ws, secret_carriage);
    params::GrpcDescribeParams params;
    params.request = req->request;
    params.path = req->path;
    auto describing = rpc(api, std::string("grpc.describe"), rec::to_value(params), *approved);
    auto raced = co_await (std::move(describing) || call.cancel.wait());
    if (raced.index() == 1) co_return std::unexpected(ToolError::failed(std::string(kCancelled)));
    auto result = std::get<0>(std::move(raced));
    if (!result) co_return std::unexpected(tool_error_from_send_error(call, std::move(result.error())));
    const auto services = member_or_null(*result, "services");
    const auto count = services.is_array() ? services.size() : 0;
    co_return ToolOutput{plural(count, "service"), std::move(*result), std::nullopt};
}

}  // namespace tavrel::api::agents::tools
