#pragma once
// The practice server's route table: one description per route (methods, path pattern with typed
// parameters, handler, the text the index lists) from which the dispatch, the index and the
// "Allow" answers all follow. Paths match literally ("/json"), by segment ("{user}", typed as
// "{code:u16}", "{n:u32}", "{ms:u64}") or by the rest of the path ("{*rest}"). No route: 404;
// a method the route lacks: 405 with "Allow"; an unreadable parameter: 400; a body over 2 MiB
// where a route reads it: 413. Other areas add their rows (the GraphQL routes) with `add`.
#include <cstdint>
#include <ctime>
#include "core/expected.hpp"
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/task.hpp"
#include "servers/http/message.hpp"
#include "testkit/forms.hpp"
#include "testkit/state.hpp"

namespace tavrel::testkit {

using servers::http::ServerRequest;
using servers::http::ServerResponse;

class RouteTable;
class BodySlots;

// One request as a route handler sees it.
struct PracticeCall {
    ServerRequest request;
    servers::http::RequestContext context;
    QueryMap query;                                           // the query, last value winning
    std::vector<std::pair<std::string, std::string>> params;  // decoded text parameters
    std::vector<std::pair<std::string, std::uint64_t>> numbers;
    std::shared_ptr<PracticeState> state;
    const RouteTable* table = nullptr;
    std::shared_ptr<BodySlots> slots;

    std::string_view param(std::string_view name) const;
    std::uint64_t number(std::string_view name) const;
    // The whole body within 2 MiB, or the answer to give instead (413 over the limit).
    core::Task<std::expected<std::string, ServerResponse>> read_body();
};

// Handlers are named coroutines; the call outlives the handler's frame.
using Handler = core::Task<ServerResponse> (*)(PracticeCall&);

struct Route {
    std::vector<std::string> methods;  // empty: every method; "GET" also serves HEAD
    std::string pattern;
    Handler handler = nullptr;
    std::string index;  // listed by "/" in table order; empty: not listed
};

class RouteTable {
public:
    explicit RouteTable(PracticeSettings settings = {});
    ~RouteTable();
    // Rows match in the order added. Add before the table is shared.
    void add(Route route);
    // Never fails: every problem of the request is an answer.
    core::Task<ServerResponse> call(ServerRequest request, servers::http::RequestContext context) const;
    std::vector<std::string> index() const;
    // "GET,HEAD", "POST", "GET,HEAD,POST"; empty for a route that takes every method.
    std::string allow(std::size_t row) const;
    const std::shared_ptr<PracticeState>& state() const { return state_; }

    struct Compiled;

private:
    std::vector<Compiled> rows_;
    std::shared_ptr<PracticeState> state_;
    std::shared_ptr<BodySlots> slots_;
};

// The practice routes, in table order.
std::vector<Route> practice_routes();
// A new table with the practice routes and fresh state of its own.
std::shared_ptr<RouteTable> practice_router(PracticeSettings settings = {});

// The "date" header every answer carries unless its handler set one: `when` in GMT as
// "Sun, 06 Nov 1994 08:49:37 GMT".
std::string http_date(std::time_t when);

// Small answers the handlers share.
ServerResponse empty_response(std::uint16_t status);
ServerResponse text_response(std::uint16_t status, std::string text);       // text/plain; charset=utf-8
ServerResponse json_text_response(std::uint16_t status, std::string json);  // application/json
// Adds the header, or when `value` cannot be a header value, leaves it out and makes the body
// the text "failed to parse header value" (the status stays).
void add_checked_header(ServerResponse& response, std::string name, std::string value);
// The 400 answer to a request that cannot become a WebSocket (no "Connection: upgrade", no
// "Upgrade: websocket", a version other than 13, no key, or an HTTP/2 stream); none when it can.
std::optional<ServerResponse> websocket_upgrade_refusal(const PracticeCall& call);

}  // namespace tavrel::testkit
