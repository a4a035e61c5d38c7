#include "servers/mock/handler.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <fmt/format.h>

#include <charconv>
#include <random>

#include "core/text/case.hpp"
#include "core/text/trim.hpp"
#include "core/text/utf8.hpp"
#include "servers/core/limits.hpp"
#include "servers/http/wire.hpp"
#include "servers/mock/cors.hpp"
#include "servers/mock/exchange.hpp"
#include "servers/mock/proxy.hpp"
#include "servers/mock/reply.hpp"

namespace tavrel::servers::mock {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using http::use_tuple;

namespace {

// The declared length when it is a readable unsigned number.
std::optional<std::uint64_t> declared_length(std::string_view value) {
    if (!http::is_visible_ascii(value)) return std::nullopt;
    auto t = core::text::trim(value);
    if (t.starts_with('+')) t.remove_prefix(1);
    if (t.empty()) return std::nullopt;
    std::uint64_t n = 0;
    auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), n);
    if (ec != std::errc() || p != t.data() + t.size()) return std::nullopt;
    return n;
}

unsigned percent_draw() {
    thread_local std::minstd_rand rng{std::random_device{}()};
    return std::uniform_int_distribution<unsigned>(0, 99)(rng);
}

std::string_view fault_name(workspace::MockFault f) { return rec::enum_name(f); }

http::ServerResponse finish_with(HttpExchange& exchange, std::uint16_t status, http::Headers headers, std::string body,
                                 bool is_head, std::optional<std::string> note, bool cors,
                                 std::optional<std::string_view> origin) {
    if (cors) apply_cors_headers(headers, origin);
    return exchange.finish_exchange(status, std::move(headers), std::move(body), is_head, std::move(note));
}

http::ServerResponse finish_error(HttpExchange& exchange, std::uint16_t status, std::string_view text, bool is_head,
                                  std::optional<std::string> note, bool cors, std::optional<std::string_view> origin) {
    auto e = json_error_response(text);
    return finish_with(exchange, status, std::move(e.headers), std::move(e.body), is_head, std::move(note), cors,
                       origin);
}

std::shared_ptr<const CompiledRoutes> routes_for(MockState& state, DefinitionShare& snapshot) {
    std::lock_guard lock(state.cache_mutex);
    snapshot = state.definition->current();
    if (state.cached_definition == snapshot && state.cached_routes) return state.cached_routes;
    const auto* previous = state.cached_definition ? &state.cached_definition->server.http.routes : nullptr;
    auto compiled = std::make_shared<const CompiledRoutes>(
        compile_routes(snapshot->server.http.routes, snapshot->variables, previous, state.cached_routes.get()));
    state.cached_definition = snapshot;
    state.cached_routes = compiled;
    return compiled;
}

}  // namespace

core::Task<http::ServiceResult> handle_mock_request(http::ServerRequest request, http::RequestContext context,
                                                    std::shared_ptr<MockState> state) {
    // 1. Arrival.
    const std::string_view target = request.target;
    const std::string path = request.path();
    const std::string query = request.query();
    const std::string record_path = query.empty() ? path : path + "?" + query;
    auto pairs = header_pairs(request.headers);
    std::uint64_t bytes_in = request.method.size() + record_path.size() + 12;
    for (const auto& h : request.headers) bytes_in += h.name.size() + h.value.size() + 4;
    const bool is_head = request.method == "HEAD";
    HttpExchange exchange(state->events, context.conn, context.peer, request.method, record_path,
                          std::string(http::version_text(request.version)), pairs, bytes_in);
    // 2. Definition snapshot.
    DefinitionShare snapshot;
    auto compiled = routes_for(*state, snapshot);
    const auto& config = snapshot->server.http;
    const auto& variables = snapshot->variables;
    const bool cors = config.cors;
    // 3. Origin.
    const auto origin_header = request.header("origin");
    const std::optional<std::string> origin_value =
        origin_header ? std::optional<std::string>(std::string(*origin_header)) : std::nullopt;
    const auto origin = origin_value ? std::optional<std::string_view>(*origin_value) : std::nullopt;
    // 4. Declared size.
    if (auto cl = request.header("content-length")) {
        if (auto n = declared_length(*cl); n && *n > limits::request_body_bytes)
            co_return finish_error(exchange, 413, "The request body is larger than 10 MB", is_head, std::nullopt, cors,
                                   origin);
    }
    // 5. Body.
    auto body = co_await request.body->read_all(limits::request_body_bytes, limits::request_body_wait);
    switch (body.outcome) {
        case http::BodyRead::Outcome::complete: break;
        case http::BodyRead::Outcome::too_large:
            co_return finish_error(exchange, 413, "The request body is larger than 10 MB", is_head, std::nullopt, cors,
                                   origin);
        case http::BodyRead::Outcome::timed_out:
            co_return finish_error(exchange, 408, "The request body did not arrive in time", is_head, std::nullopt,
                                   cors, origin);
        case http::BodyRead::Outcome::failed:
            state->events.error(context.conn, context.peer,
                                fmt::format("Could not read the request body: {}", body.error));
            co_return std::unexpected(http::DroppedWithoutAnswer{});
    }
    exchange.add_bytes_in(body.bytes.size());
    exchange.set_request_body(body_preview_text(body.bytes));
    // 6. CORS preflight.
    if (cors && request.method == "OPTIONS" && request.header("access-control-request-method"))
        co_return exchange.finish_exchange(204, cors_preflight_response(request.headers), std::string(), is_head,
                                           std::string("CORS preflight"));
    // 7. Request view.
    MockRequest view;
    view.method = request.method;
    view.path = path;
    view.query = query;
    view.query_pairs = parse_query_pairs(query);
    for (const auto& p : pairs) view.headers.emplace_back(p.name, p.value);
    view.body = core::text::lossy_utf8(body.bytes);
    // 8. Route choice.
    const auto& routes = config.routes;
    auto match = match_route(routes, *compiled, view, variables, request.method);
    if (!match && is_head) match = match_route(routes, *compiled, view, variables, "GET");
    if (!match) {
        // 13. Fallback.
        if (config.fallback == workspace::MockFallback::proxy) {
            ProxyInputs in{config.proxy_url,
                           variables,
                           request.method,
                           std::string(target),
                           request.headers,
                           std::move(body.bytes),
                           is_head,
                           origin,
                           cors,
                           context.cancel,
                           state->client};
            co_return co_await proxy_request(std::move(in), exchange);
        }
        Json listed = Json::array();
        std::size_t n = 0;
        for (const auto& r : routes) {
            if (!r.enabled) continue;
            if (n++ == limits::routes_in_not_found) break;
            listed.push_back(method_label(r.method) + " " + std::string(core::text::trim(r.path)));
        }
        Json answer = Json::object();
        answer["error"] = fmt::format("No route matches {} {}", request.method, record_path);
        answer["routes"] = std::move(listed);
        co_return finish_with(exchange, 404, {{"content-type", "application/json"}},
                              answer.dump(2, ' ', false, Json::error_handler_t::replace), is_head, std::nullopt, cors,
                              origin);
    }
    const auto& route = *match->route;
    view.params = std::move(match->params);
    const auto label = route_label(route);
    exchange.set_route(label);
    // 9. Sequence position.
    const workspace::MockStep* step = nullptr;
    std::optional<std::string> step_note;
    if (!route.sequence.empty()) {
        const auto n = route.sequence.size();
        const auto count = compiled->counters[match->index]->fetch_add(1);
        const auto position = route.sequence_repeat ? count % (n + 1) : count;
        if (position < n) step = &route.sequence[position];
        if (position <= n) step_note = fmt::format("answer {} of {}", position + 1, n + 1);
    }
    // 10. Fault.
    auto fault = workspace::MockFault::none;
    if (step) {
        fault = step->fault;
    } else if (route.fault != workspace::MockFault::none) {
        if (route.fault_percent >= 100 || percent_draw() < route.fault_percent) fault = route.fault;
    }
    std::optional<std::string> fault_note;
    if (fault != workspace::MockFault::none)
        fault_note =
            step_note ? fmt::format("{} \u00b7 {}", fault_name(fault), *step_note) : std::string(fault_name(fault));
    // 11. Hang and delay.
    if (fault == workspace::MockFault::hang) {
        exchange.finish_exchange_without_answer(*fault_note);
        co_await context.cancel.wait();
        co_return std::unexpected(http::DroppedWithoutAnswer{});
    }
    const std::uint64_t delay = step && step->delay_ms ? *step->delay_ms : route.delay_ms;
    if (delay > 0) {
        const auto ex = co_await asio::this_coro::executor;
        asio::steady_timer timer(ex, limits::clamped_ms(delay));
        auto outcome = co_await (timer.async_wait(use_tuple) || context.cancel.wait());
        if (outcome.index() == 1 || context.cancel.cancelled()) co_return std::unexpected(http::DroppedWithoutAnswer{});
    }
    // 12. Answer.
    if (fault == workspace::MockFault::error)
        co_return finish_error(exchange, 500, fmt::format("Injected fault on route {}", label), is_head, fault_note,
                               cors, origin);
    if (fault == workspace::MockFault::reset) {
        exchange.finish_exchange_without_answer(*fault_note);
        co_return std::unexpected(http::DroppedWithoutAnswer{});
    }
    static const std::optional<std::string> unknown_type;
    const auto& body_type =
        match->index < compiled->body_types.size() ? compiled->body_types[match->index] : unknown_type;
    auto reply = build_mock_reply(route, step, view, variables, body_type);
    for (const auto& w : reply.warnings)
        state->events.error(context.conn, context.peer, fmt::format("Route {}: {}", label, w));
    co_return finish_with(exchange, reply.status, std::move(reply.headers), std::move(reply.body), is_head, step_note,
                          cors, origin);
}

http::Service mock_http_service(std::shared_ptr<MockState> state) {
    return [state](http::ServerRequest request, http::RequestContext context) {
        return handle_mock_request(std::move(request), std::move(context), state);
    };
}

}  // namespace tavrel::servers::mock
