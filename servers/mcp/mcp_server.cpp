#include "servers/mcp/mcp_server.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <fmt/format.h>

#include <algorithm>

#include "core/json/text_reader.hpp"
#include "core/runtime/channel.hpp"
#include "core/text/case.hpp"
#include "core/text/trim.hpp"
#include "servers/core/limits.hpp"
#include "servers/http/answers.hpp"
#include "servers/http/wire.hpp"
#include "servers/mcp/methods.hpp"
#include "servers/mock/cors.hpp"
#include "servers/mock/mock_request.hpp"

namespace tavrel::servers::mcp {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using http::plain_text_response;
using http::use_tuple;

namespace {

constexpr std::string_view legacy_stream_path = "/sse";
constexpr std::string_view legacy_messages_path = "/messages";

bool is_loopback_host(std::string_view host) {
    if (core::text::iequals(host, "localhost")) return true;
    boost::system::error_code ec;
    const auto address = asio::ip::make_address(std::string(host), ec);
    return !ec && address.is_loopback();
}

std::string_view without_trailing_slashes(std::string_view p) {
    while (!p.empty() && p.back() == '/') p.remove_suffix(1);
    return p;
}

// The host name of a Host header, without its port.
std::string_view host_name(std::string_view host) {
    if (host.starts_with('[')) {
        const auto end = host.find(']');
        return end == std::string_view::npos ? host : host.substr(0, end + 1);
    }
    return host.substr(0, host.find(':'));
}

bool is_loopback_name(std::string_view name) {
    return core::text::iequals(name, "localhost") || name == "127.0.0.1" || name == "[::1]";
}

// The sentence that refuses a request a page of another site may have made through DNS
// rebinding, or none for a request to let through.
std::optional<std::string> rebinding_refusal(const http::ServerRequest& request, bool cors, bool loopback_listener) {
    if (auto origin = request.header("origin"); origin && !cors && !mock::is_loopback_origin(*origin))
        return fmt::format(
            "Refused a request from the origin \"{}\": this MCP server only answers pages of this "
            "computer (turn on CORS to allow other origins)",
            http::is_visible_ascii(*origin) ? *origin : std::string_view("(unreadable)"));
    if (!loopback_listener) return std::nullopt;
    if (auto host = request.host(); host && !is_loopback_name(host_name(core::text::trim(*host))))
        return fmt::format(
            "Refused a request for the host \"{}\": this MCP server listens on this computer only and "
            "answers localhost, 127.0.0.1 or [::1]",
            http::is_visible_ascii(*host) ? *host : std::string_view("(unreadable)"));
    return std::nullopt;
}

std::optional<std::string> session_header(const http::ServerRequest& request) {
    auto v = request.header("mcp-session-id");
    if (!v || !http::is_visible_ascii(*v)) return std::nullopt;
    return std::string(*v);
}

std::string compact(const Json& v) { return v.dump(-1, ' ', false, Json::error_handler_t::replace); }

std::string answer_summary(const Json& answer, const Json& request) {
    if (auto e = answer.find("error"); e != answer.end()) {
        if (e->is_object())
            if (auto m = e->find("message"); m != e->end() && m->is_string()) return "error: " + m->get<std::string>();
        return "error: ";
    }
    if (auto r = answer.find("result"); r != answer.end() && r->is_object())
        if (auto f = r->find("isError"); f != r->end() && f->is_boolean() && f->get<bool>())
            return describe_mcp_message(request) + " failed (isError)";
    return "result of " + describe_mcp_message(request);
}

// One message, logged in and (when answered) out.
core::Task<std::optional<Json>> handle_mcp_message(Json message, std::optional<std::uint64_t> conn, std::string peer,
                                                   std::shared_ptr<McpState> state, StopToken cancel) {
    const auto text = compact(message);
    state->events.data(conn, peer, TrafficDirection::in, text, describe_mcp_message(message));
    auto answer = co_await answer_mcp_message(state->definition, message, cancel);
    if (answer)
        state->events.data(conn, peer, TrafficDirection::out, compact(*answer), answer_summary(*answer, message));
    co_return answer;
}

// A batch is answered element by element, in order; the answers that exist form an array.
core::Task<std::optional<Json>> handle_mcp_body(Json body, std::optional<std::uint64_t> conn, std::string peer,
                                                std::shared_ptr<McpState> state, StopToken cancel) {
    if (!body.is_array()) co_return co_await handle_mcp_message(std::move(body), conn, peer, state, cancel);
    Json answers = Json::array();
    for (auto& element : body) {
        auto one = co_await handle_mcp_message(std::move(element), conn, peer, state, cancel);
        if (cancel.cancelled()) co_return std::nullopt;
        if (one) answers.push_back(std::move(*one));
    }
    if (answers.empty()) co_return std::nullopt;
    co_return answers;
}

// Reads a message body: the value, or the answer that refuses it.
core::Task<std::expected<Json, http::ServerResponse>> read_message(http::ServerRequest& request) {
    http::BodyRead read;
    if (request.body) read = co_await request.body->read_all(message_bytes, limits::request_body_wait);
    if (read.outcome != http::BodyRead::Outcome::complete)
        co_return std::unexpected(plain_text_response(413, "The message is larger than 4 MB\n"));
    auto value = json::parse_json(read.bytes);
    if (!value) co_return std::unexpected(http::json_value_response(400, mcp_parse_error_response(value.error())));
    co_return std::move(*value);
}

// Comments every keep-alive period until the session closes or the client leaves; then the
// stream ends.
core::Task<void> run_keep_alive(Stream stream, StopToken closed, std::chrono::milliseconds period) {
    const auto ex = co_await asio::this_coro::executor;
    auto bell = std::make_shared<core::runtime::Doorbell>();
    stream->notify_abandon(bell);
    std::stop_callback on_close(closed.token(), [bell] { bell->ring(); });
    while (!closed.cancelled() && !stream->abandoned()) {
        asio::steady_timer timer(ex, period);
        auto r = co_await (timer.async_wait(use_tuple) || bell->wait());
        if (r.index() == 1 || closed.cancelled() || stream->abandoned()) break;
        if (!co_await stream->push(": keep-alive\n\n")) break;
    }
    stream->close();
}

// The keep-alive of an HTTP+SSE stream; a client that leaves ends its session (a stream cut
// because the server stops is not a client leaving).
core::Task<void> watch_legacy_stream(Session session, std::shared_ptr<McpState> state) {
    co_await run_keep_alive(session->legacy, session->closed, state->sessions.caps().keep_alive);
    if (!state->stop.cancelled()) state->sessions.close(session->id, reason_client_left);
}

// Notes a session's activity when one of its requests has been answered (the session cap closes
// the least recently active one).
struct InFlight {
    explicit InFlight(Session s) : session(std::move(s)) {}
    ~InFlight() {
        if (session) session->touch();
    }
    InFlight(const InFlight&) = delete;
    InFlight& operator=(const InFlight&) = delete;
    Session session;
};

core::Task<void> answer_legacy_message(Session session, Json body, std::shared_ptr<McpState> state) {
    InFlight busy(session);
    auto answer = co_await handle_mcp_body(std::move(body), session->conn, session->peer, state, session->closed);
    if (!answer) co_return;
    co_await session->legacy->push(sse_event_bytes("message", compact(*answer)));
}

http::ServerResponse event_stream_response(Stream stream) {
    http::ServerResponse r;
    r.status = 200;
    r.headers.push_back({"content-type", "text/event-stream"});
    r.headers.push_back({"cache-control", "no-cache"});
    r.headers.push_back({"x-accel-buffering", "no"});
    r.stream = std::move(stream);
    return r;
}

http::ServerResponse no_session_id_answer() {
    return plain_text_response(503, "Could not make a session id: the system's random source failed\n");
}

core::Task<http::ServiceResult> post_endpoint(http::ServerRequest request, http::RequestContext context,
                                              std::shared_ptr<McpState> state) {
    auto body = co_await read_message(request);
    if (!body) co_return std::move(body.error());
    Session session;
    bool created = false;
    if (body->is_object() && body->value("method", Json()) == "initialize") {
        auto id = new_mcp_session_id();
        if (!id) co_return no_session_id_answer();
        session = std::make_shared<McpServerSession>(std::move(*id), context.peer, state->events.next_connection_id(),
                                                     nullptr);
        state->sessions.insert(session);
        created = true;
    } else if (auto id = session_header(request)) {
        session = state->sessions.find(*id);
        if (!session) co_return plain_text_response(404, "No such session: initialize again\n");
    }
    std::optional<Json> answer;
    {
        InFlight busy(session);
        std::optional<std::uint64_t> conn;
        if (session) conn = session->conn;
        answer = co_await handle_mcp_body(std::move(*body), conn, context.peer, state, context.cancel);
    }
    http::ServerResponse r;
    if (answer) r = http::json_value_response(200, *answer);
    else r.status = 202;
    if (created) r.headers.push_back({"mcp-session-id", session->id});
    co_return r;
}

http::ServerResponse delete_endpoint(const http::ServerRequest& request, McpState& state) {
    const auto id = session_header(request);
    if (!id) return plain_text_response(400, "Mcp-Session-Id is missing\n");
    if (!state.sessions.close(*id, reason_client_ended)) return plain_text_response(404, "No such session\n");
    http::ServerResponse r;
    r.status = 200;
    return r;
}

core::Task<http::ServiceResult> open_mcp_stream(std::optional<std::string> id, std::shared_ptr<McpState> state) {
    Session session;
    if (id) session = state->sessions.find(*id);
    if (!session) {
        auto r = plain_text_response(405, "Open a session first (initialize)\n");
        r.headers.push_back({"allow", "POST"});
        co_return r;
    }
    auto stream = std::make_shared<http::BodyQueue>(stream_chunks);
    session->add_stream(stream);
    asio::co_spawn(co_await asio::this_coro::executor,
                   run_keep_alive(stream, session->closed, state->sessions.caps().keep_alive), asio::detached);
    co_return event_stream_response(std::move(stream));
}

core::Task<http::ServiceResult> open_legacy_stream(std::string peer, std::shared_ptr<McpState> state) {
    auto id = new_mcp_session_id();
    if (!id) co_return no_session_id_answer();
    auto stream = std::make_shared<http::BodyQueue>(stream_chunks);
    auto session =
        std::make_shared<McpServerSession>(std::move(*id), std::move(peer), state->events.next_connection_id(), stream);
    state->sessions.insert(session);
    stream->try_push(sse_event_bytes("endpoint", fmt::format("{}?sessionId={}", legacy_messages_path, session->id)));
    const auto ex = co_await asio::this_coro::executor;
    asio::co_spawn(ex, watch_legacy_stream(session, state), asio::detached);
    co_return event_stream_response(std::move(stream));
}

core::Task<http::ServiceResult> post_legacy_message(http::ServerRequest request, std::shared_ptr<McpState> state) {
    std::string id;
    for (const auto& [name, value] : mock::parse_query_pairs(request.query()))
        if (name == "sessionId") {
            id = value;
            break;
        }
    auto session = state->sessions.find(id);
    if (!session) co_return plain_text_response(404, "No such session: open /sse first\n");
    if (!session->legacy) co_return plain_text_response(400, "This session doesn't use the HTTP+SSE transport\n");
    auto body = co_await read_message(request);
    if (!body) co_return std::move(body.error());
    asio::co_spawn(co_await asio::this_coro::executor, answer_legacy_message(session, std::move(*body), state),
                   asio::detached);
    co_return plain_text_response(202, "Accepted\n");
}

core::Task<http::ServiceResult> route_mcp_request(http::ServerRequest request, http::RequestContext context,
                                                  std::string endpoint, std::shared_ptr<McpState> state) {
    const auto path = request.path();
    const auto here = without_trailing_slashes(path);
    const auto method = request.method;
    if (here == without_trailing_slashes(endpoint)) {
        if (method == "POST") co_return co_await post_endpoint(std::move(request), std::move(context), state);
        if (method == "GET") co_return co_await open_mcp_stream(session_header(request), state);
        if (method == "DELETE") co_return delete_endpoint(request, *state);
    }
    if (method == "POST" && here == legacy_messages_path)
        co_return co_await post_legacy_message(std::move(request), state);
    if (method == "GET" && here == legacy_stream_path) co_return co_await open_legacy_stream(context.peer, state);
    co_return plain_text_response(
        404, fmt::format("This is an MCP server: clients connect to {} (or /sse for the older HTTP+SSE transport)\n",
                         endpoint));
}

// Offers each notification to every stream of every session, without waiting.
void notify_sessions(McpState& state, const std::vector<std::string_view>& changes) {
    for (const auto& session : state.sessions.all()) {
        const auto streams = session->streams();
        const std::optional<std::string_view> event =
            session->legacy ? std::optional<std::string_view>("message") : std::nullopt;
        for (auto name : changes) {
            Json note = Json::object();
            note["jsonrpc"] = "2.0";
            note["method"] = std::string(name);
            const auto text = compact(note);
            for (const auto& stream : streams)
                if (stream->try_push(sse_event_bytes(event, text)))
                    state.events.data(session->conn, session->peer, TrafficDirection::out, text, std::string(name));
        }
    }
}

core::Task<void> watch_mcp_definition(std::shared_ptr<McpState> state) {
    auto seen = state->definition->version();
    auto baseline = state->definition->current()->server.mcp;
    while (!state->stop.cancelled()) {
        co_await (state->stop.wait() || state->definition->changed_since(seen));
        if (state->stop.cancelled()) co_return;
        seen = state->definition->version();
        auto next = state->definition->current()->server.mcp;
        std::vector<std::string_view> changes;
        if (!mcp_tools_eq(next.tools, baseline.tools)) changes.push_back("notifications/tools/list_changed");
        if (!mcp_resources_eq(next.resources, baseline.resources))
            changes.push_back("notifications/resources/list_changed");
        if (!mcp_prompts_eq(next.prompts, baseline.prompts)) changes.push_back("notifications/prompts/list_changed");
        baseline = std::move(next);
        if (!changes.empty()) notify_sessions(*state, changes);
    }
}

}  // namespace

McpState::McpState(std::shared_ptr<DefinitionChannel> def, ServerEvents ev, StopToken server_stop, McpCaps caps)
    : definition(std::move(def)), events(ev), stop(std::move(server_stop)), sessions(std::move(ev), caps) {
    loopback_listener = is_loopback_host(definition->current()->server.host);
}

std::string endpoint_path(std::string_view path) {
    auto p = core::text::trim(path);
    while (!p.empty() && p.front() == '/') p.remove_prefix(1);
    while (!p.empty() && p.back() == '/') p.remove_suffix(1);
    return "/" + std::string(p);
}

bool mcp_tools_eq(const std::vector<workspace::McpToolMock>& a, const std::vector<workspace::McpToolMock>& b) {
    return std::ranges::equal(a, b, [](const auto& x, const auto& y) {
        return x.name == y.name && x.title == y.title && x.description == y.description &&
               x.input_schema == y.input_schema && x.output_schema == y.output_schema && x.result == y.result &&
               x.is_error == y.is_error && x.delay_ms == y.delay_ms && x.enabled == y.enabled;
    });
}

bool mcp_resources_eq(const std::vector<workspace::McpResourceMock>& a,
                      const std::vector<workspace::McpResourceMock>& b) {
    return std::ranges::equal(a, b, [](const auto& x, const auto& y) {
        return x.uri == y.uri && x.name == y.name && x.title == y.title && x.description == y.description &&
               x.mime_type == y.mime_type && x.text == y.text && x.enabled == y.enabled;
    });
}

bool mcp_prompts_eq(const std::vector<workspace::McpPromptMock>& a, const std::vector<workspace::McpPromptMock>& b) {
    const auto same_argument = [](const auto& x, const auto& y) {
        return x.name == y.name && x.description == y.description && x.required == y.required;
    };
    const auto same_message = [](const auto& x, const auto& y) { return x.role == y.role && x.text == y.text; };
    return std::ranges::equal(a, b, [&](const auto& x, const auto& y) {
        return x.name == y.name && x.title == y.title && x.description == y.description &&
               std::ranges::equal(x.arguments, y.arguments, same_argument) &&
               std::ranges::equal(x.messages, y.messages, same_message) && x.enabled == y.enabled;
    });
}

core::Task<http::ServiceResult> handle_mcp_request(http::ServerRequest request, http::RequestContext context,
                                                   std::shared_ptr<McpState> state) {
    const auto def = state->definition->current();
    const auto endpoint = endpoint_path(def->server.mcp.path);
    const bool cors = def->server.mcp.cors;
    http::ServerResponse r;
    if (auto refusal = rebinding_refusal(request, cors, state->loopback_listener)) {
        state->events.error(std::nullopt, context.peer, *refusal);
        r = plain_text_response(403, *refusal + "\n");
    } else if (request.method == "OPTIONS") {
        r.status = 204;
        if (cors) r.headers = mock::cors_preflight_response(request.headers);
    } else {
        auto routed = co_await route_mcp_request(request, std::move(context), endpoint, state);
        if (!routed) co_return routed;
        r = std::move(*routed);
    }
    if (cors) {
        mock::apply_cors_headers(r.headers, request.header("origin"));
        http::set_header(r.headers, "access-control-expose-headers", "Mcp-Session-Id");
    }
    co_return r;
}

http::Service mcp_service(std::shared_ptr<McpState> state) {
    return [state](http::ServerRequest request, http::RequestContext context) {
        return handle_mcp_request(std::move(request), std::move(context), state);
    };
}

core::Task<void> run_mcp_background(std::shared_ptr<McpState> state) { co_await watch_mcp_definition(state); }

}  // namespace tavrel::servers::mcp
