// Route matching: path patterns, conditions, and sequence counters across edits.
#include <gtest/gtest.h>

#include "servers/core/limits.hpp"
#include "servers/mock/routes.hpp"

namespace tavrel::servers::mock {
namespace {

TEST(MatchPath, CapturesParametersByThePatternsSegments) {
    struct Case {
        std::string_view pattern, path;
        bool matches;
        TextPairs params;
    };
    const Case cases[] = {
        {"/users/:id", "/users/42", true, {{"id", "42"}}},
        {"/users/:id", "/users", false, {}},
        {"/users/:id", "/users/42/x", false, {}},
        {"/users/:id", "/users//42/", true, {{"id", "42"}}},
        {"/api/jobs/{job}:cancel", "/api/jobs/7:cancel", true, {{"job", "7"}}},
        {"/api/jobs/{job}:cancel", "/api/jobs/:cancel", false, {}},
        {"/api/jobs/:job:cancel", "/api/jobs/7:cancel", true, {{"job", "7"}}},
        {"/files/{name}.json", "/files/a.b.json", true, {{"name", "a.b"}}},
        {"/files/*", "/files", true, {{"*", ""}}},
        {"/files/*", "/files/a/b", true, {{"*", "a/b"}}},
        {"/a/*/c", "/a/x/c", true, {}},
        {"/caf%C3%A9", "/caf%c3%a9", true, {}},
        {"/Users", "/users", false, {}},
        {"/f/:name", "/f/a%2Fb", true, {{"name", "a/b"}}},
        {"/x/{}", "/x/{}", true, {}},                   // an empty name is a literal
        {"/x/{{v}}", "/x/{{v}}", true, {}},             // a template is a literal
        {"/x/:a:b:c", "/x/1", true, {{"a:b:c", "1"}}},  // a suffix with a second ":" is no suffix
        {"/x/{open", "/x/{open", true, {}},             // no "}": a literal
        {"/p/:a/:a", "/p/1/2", true, {{"a", "1"}, {"a", "2"}}},
        // Before a ":" suffix the name ends in a letter or digit of any script, or "_".
        {"/x/:caf\u00e9:cancel", "/x/7:cancel", true, {{"caf\u00e9", "7"}}},
        {"/x/:n_:cancel", "/x/7:cancel", true, {{"n_", "7"}}},
        {"/x/:a\u20ac:cancel", "/x/7:cancel", true, {{"a\u20ac:cancel", "7:cancel"}}},
        {"/x/{a\u20ac}:cancel", "/x/7:cancel", true, {{"a\u20ac}:cancel", "7:cancel"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.pattern) + " " + std::string(c.path));
        const auto m = match_path(c.pattern, c.path);
        ASSERT_EQ(m.has_value(), c.matches);
        if (m) EXPECT_EQ(*m, c.params);
    }
}

workspace::MockRoute route(std::string method, std::string path) {
    workspace::MockRoute r;
    r.method = std::move(method);
    r.path = std::move(path);
    return r;
}

MockRequest request(std::string method, std::string path, std::string query, TextPairs headers, std::string body) {
    MockRequest r;
    r.method = std::move(method);
    r.path = std::move(path);
    r.query = query;
    r.query_pairs = parse_query_pairs(query);
    r.headers = std::move(headers);
    r.body = std::move(body);
    return r;
}

TEST(MatchRoute, TakesTheFirstEnabledRouteWhoseConditionsAllHold) {
    workspace::ResolveContext vars;
    vars.layers.push_back({{{"key", "s3cret"}}, false});
    auto off = route("*", "/a");
    off.enabled = false;
    auto search = route("get", "/search?q=");
    auto exact = route("Any", "/search?q=x");
    auto header = route("", "/h");
    header.match_headers.push_back({" X-Api-Key ", "", true, ""});
    auto keyed = route("", "/k");
    keyed.match_headers.push_back({"x-api-key", "{{key}}", true, ""});
    auto body = route("POST", "/b");
    body.match_body = "needle";
    auto json = route("POST", "/j");
    json.match_json = "$.user.role == admin";
    auto broken = route("POST", "/broken");
    broken.match_json = "$.[[";
    auto query = route("GET", "/q");
    query.match_query.push_back({"page", "2", true, ""});
    // The pattern ends at "#"; the query part is all that follows "?".
    auto hashed = route("GET", "/f?x=1#y");
    // A condition with a dynamic value is rendered for each request.
    auto dynamic = route("POST", "/d");
    dynamic.match_json = "$.n == {{$randomInt(5, 5)}}";
    const std::vector routes = {
        off, route("GET", "/a"), exact, search, header, keyed, body, json, broken, query, hashed, dynamic};
    const auto compiled = compile_routes(routes, vars, nullptr, nullptr);
    struct Case {
        MockRequest req;
        std::optional<std::size_t> index;
    };
    const Case cases[] = {
        {request("GET", "/a", "", {}, ""), 1},
        {request("POST", "/a", "", {}, ""), std::nullopt},
        {request("GET", "/search", "q=x", {}, ""), 2},
        {request("GET", "/search", "q=y", {}, ""), 3},
        {request("GET", "/search", "", {}, ""), std::nullopt},
        {request("PUT", "/h", "", {{"x-api-key", "anything"}}, ""), 4},
        {request("PUT", "/h", "", {}, ""), std::nullopt},
        {request("GET", "/k", "", {{"X-API-KEY", " s3cret "}}, ""), 5},
        {request("GET", "/k", "", {{"X-API-KEY", "wrong"}}, ""), std::nullopt},
        {request("POST", "/b", "", {}, "a needle here"), 6},
        {request("POST", "/b", "", {}, "Needle"), std::nullopt},
        {request("POST", "/j", "", {}, R"({"user":{"role":"admin"}})"), 7},
        {request("POST", "/j", "", {}, R"({"user":{"role":"guest"}})"), std::nullopt},
        {request("POST", "/j", "", {}, "not json"), std::nullopt},
        {request("POST", "/broken", "", {}, "{}"), std::nullopt},
        {request("GET", "/q", "page=2&x", {}, ""), 9},
        {request("GET", "/q", "page=3", {}, ""), std::nullopt},
        {request("GET", "/f", "x=1", {}, ""), std::nullopt},
        {request("GET", "/f", "x=1%23y", {}, ""), 10},
        {request("POST", "/d", "", {}, R"({"n":5})"), 11},
        {request("POST", "/d", "", {}, R"({"n":6})"), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.req.method + " " + c.req.path + "?" + c.req.query);
        const auto m = match_route(routes, compiled, c.req, vars, c.req.method);
        ASSERT_EQ(m.has_value(), c.index.has_value());
        if (!m) continue;
        EXPECT_EQ(m->index, *c.index);
        EXPECT_EQ(m->route, &routes[*c.index]);  // the matched route itself, from the list given
    }
}

TEST(CompileRoutes, UnchangedRoutesKeepTheirSequenceCounters) {
    auto a = route("GET", "/a");
    a.sequence.push_back({});
    auto b = route("GET", "/b");
    const std::vector before = {a, b};
    const auto first = compile_routes(before, {}, nullptr, nullptr);
    first.counters[0]->fetch_add(2);
    first.counters[1]->fetch_add(5);
    auto renamed = a;
    renamed.name = "renamed";
    renamed.delay_ms = 10;
    auto moved = b;
    moved.path = "/b2";
    const std::vector after = {renamed, moved};
    const auto second = compile_routes(after, {}, &before, &first);
    EXPECT_EQ(second.counters[0]->load(), 2u);  // name and delay do not restart the sequence
    EXPECT_EQ(second.counters[1]->load(), 0u);  // a new path does
    EXPECT_EQ(second.counters[0], first.counters[0]);
}

TEST(MockRequest, ParsesItsJsonBodyOnceAndOnlyWhenWhole) {
    struct Case {
        std::string_view body;
        bool json;
    };
    // Arrays and objects nest as deep as the mocks' limit, not one level more.
    const auto nested = [](std::size_t levels) {
        std::string text;
        for (std::size_t i = 0; i < levels; ++i) text += i % 2 ? "{\"a\":" : "[";
        text += "1";
        for (std::size_t i = levels; i-- > 0;) text += i % 2 ? "}" : "]";
        return text;
    };
    const std::string deepest = nested(limits::json_body_depth), too_deep = nested(limits::json_body_depth + 1);
    const Case cases[] = {{"{\"a\":1}", true}, {"[1] \n\t\r", true}, {"{\"a\":1} x", false},
                          {"", false},         {deepest, true},      {too_deep, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body.size() > 40 ? std::to_string(c.body.size()) + " bytes" : std::string(c.body));
        MockRequest r;
        r.body = std::string(c.body);
        EXPECT_EQ(r.json_body() != nullptr, c.json);
        EXPECT_EQ(r.json_body(), r.json_body());
    }
    EXPECT_EQ(parse_query_pairs("a=1&&b=x+y%21&c&=v&a=2"),
              (TextPairs{{"a", "1"}, {"b", "x y!"}, {"c", ""}, {"", "v"}, {"a", "2"}}));
    EXPECT_EQ(percent_decode_text("%41%zz%e2%82%ac%ff%"), "A%zz\u20ac\ufffd%");
    // Each hex digit from 0 to F in either place, in either case; an escape may end the text, one
    // cut short by it is kept as written.
    EXPECT_EQ(percent_decode_text("%09%30%2f%2F%7E"), "\t0//~");
    EXPECT_EQ(percent_decode_text("%7E%7"), "~%7");
}

}  // namespace
}  // namespace tavrel::servers::mock
