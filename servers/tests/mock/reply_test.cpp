// Reply building: statuses, header rows of routes and steps, the guessed content type.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/text/case.hpp"
#include "servers/core/limits.hpp"
#include "servers/mock/reply.hpp"
#include "servers/mock/routes.hpp"

namespace tavrel::servers::mock {
namespace {

workspace::KeyValue row(std::string k, std::string v, bool enabled = true) {
    return {std::move(k), std::move(v), enabled, ""};
}

TEST(MockReply, GuessesTheContentTypeFromTheBody) {
    struct Case {
        std::string_view body, type;
    };
    constexpr Case cases[] = {
        {R"({"ok":true})", "application/json"},
        {R"({"ok":tru)", "text/plain; charset=utf-8"},
        {"  <?xml version=\"1.0\"?><a/>", "application/xml"},
        {"<!DOCTYPE HTML>\n<HTML><body/>", "text/html; charset=utf-8"},
        {"<p>hi</p>", "text/plain; charset=utf-8"},
        {"  ", "text/plain; charset=utf-8"},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        EXPECT_EQ(guess_content_type(c.body), c.type);
    }
    // A JSON body nests as deep as the mocks' limit; one level more is plain text.
    EXPECT_EQ(guess_content_type(std::string(limits::json_body_depth, '[') + std::string(limits::json_body_depth, ']')),
              "application/json");
    EXPECT_EQ(guess_content_type(std::string(limits::json_body_depth + 1, '[') +
                                 std::string(limits::json_body_depth + 1, ']')),
              "text/plain; charset=utf-8");
}

TEST(MockReply, StatusesFrom100To999AreAnsweredAsSet) {
    struct Case {
        int status, answered;
        bool warned;
    };
    constexpr Case cases[] = {{99, 500, true}, {100, 100, false}, {999, 999, false}, {1000, 500, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        workspace::MockRoute route;
        route.status = static_cast<std::uint16_t>(c.status);
        const auto reply = build_mock_reply(route, nullptr, MockRequest{}, {});
        EXPECT_EQ(reply.status, c.answered);
        EXPECT_EQ(reply.warnings.empty(), !c.warned);
    }
}

TEST(MockReply, StepRowsReplaceRouteRowsByNameAndBadRowsWarn) {
    workspace::MockRoute route;
    route.status = 1000;
    route.body = "{{request.method}}";
    route.headers = {row("X-A", "1"),          row("X-A", "2"),    row("X-B", "b"),
                     row("Bad Name", "x"),     row("X-C", "a\nb"), row("Content-Length", "5"),
                     row("X-Off", "x", false), row(" ", "x"),      row("Content-Type", "text/csv")};
    MockRequest req;
    req.method = "GET";
    const auto own = build_mock_reply(route, nullptr, req, {});
    EXPECT_EQ(own.status, 500);
    EXPECT_EQ(own.body, "GET");
    EXPECT_EQ(own.headers, (http::Headers{{"x-a", "1"}, {"x-a", "2"}, {"x-b", "b"}, {"content-type", "text/csv"}}));
    EXPECT_EQ(own.warnings, (std::vector<std::string>{"status 1000 is not valid, answered 500 instead",
                                                      "header \"Bad Name\" is not valid and was left out",
                                                      "header \"X-C\" is not valid and was left out"}));
    workspace::MockStep step;
    step.status = 201;
    step.headers = {row("x-a", "3"), row("X-A", "4")};
    const auto stepped = build_mock_reply(route, &step, req, {});
    EXPECT_EQ(stepped.status, 201);
    EXPECT_EQ(stepped.body, "");  // the step's own (empty) body
    EXPECT_EQ(stepped.headers, (http::Headers{{"x-b", "b"}, {"content-type", "text/csv"}, {"x-a", "3"}, {"x-a", "4"}}));
}

// A value may hold any byte but the controls other than the tab: the space and "~" are the ends
// of the printable range, the unit separator and DEL the controls next to them.
TEST(MockReply, AHeaderValueRefusesControlsButTheTab) {
    struct Case {
        std::string_view value;
        bool kept;
    };
    constexpr Case cases[] = {{"a b", true},    {"a\tb", true},   {"a~", true},    {"caf\xC3\xA9", true},
                              {"a\x1f", false}, {"a\x7f", false}, {"a\rb", false}, {"a\x08", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(is_header_value(c.value), c.kept);
        workspace::MockRoute route;
        route.status = 200;
        route.headers = {row("x-v", "{{request.body}}")};
        MockRequest req;
        req.method = "POST";
        req.body = std::string(c.value);
        const auto reply = build_mock_reply(route, nullptr, req, {});
        EXPECT_EQ(reply.headers.size(), c.kept ? 1u : 0u);
        EXPECT_EQ(reply.warnings.size(), c.kept ? 0u : 1u);
    }
}

// A name rendered from the request counts only as a non-empty token; an empty one is left out
// with a warning like any other bad name.
TEST(MockReply, AHeaderNameRenderedFromTheRequestMustBeANonEmptyToken) {
    struct Case {
        std::string_view rendered;
        bool kept;
    };
    constexpr Case cases[] = {{"", false}, {"x", true}, {"X-Y", true}, {"a b", false}, {"a:b", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rendered);
        EXPECT_EQ(is_header_name(c.rendered), c.kept);
        workspace::MockRoute route;
        route.status = 200;
        route.headers = {row("{{request.body}}", "v")};
        MockRequest req;
        req.method = "POST";
        req.body = std::string(c.rendered);
        const auto reply = build_mock_reply(route, nullptr, req, {});
        if (c.kept) {
            EXPECT_TRUE(reply.warnings.empty());
            EXPECT_EQ(reply.headers, (http::Headers{{core::text::ascii_lower(c.rendered), "v"}}));
        } else {
            EXPECT_EQ(reply.warnings,
                      std::vector<std::string>{fmt::format("header \"{}\" is not valid and was left out", c.rendered)});
            EXPECT_TRUE(reply.headers.empty());
        }
    }
}

// The type of a placeholder-free body is guessed once per definition; a body with placeholders
// (and a step's body) is still guessed from what each answer renders.
TEST(MockReply, ContentTypeGuessedOnceOnlyForBodiesThatCannotChange) {
    workspace::MockRoute fixed;
    fixed.body = R"({"ok":true})";
    workspace::MockRoute echoing;
    echoing.body = "{{request.body}}";
    workspace::MockRoute stepped = fixed;
    workspace::MockStep step;
    step.body = "plain words";
    stepped.sequence = {step};
    const std::vector routes = {fixed, echoing, stepped};
    const auto compiled = compile_routes(routes, {}, nullptr, nullptr);
    ASSERT_EQ(compiled.body_types.size(), 3u);
    EXPECT_EQ(compiled.body_types[0], std::optional<std::string>("application/json"));
    EXPECT_EQ(compiled.body_types[1], std::nullopt);

    struct Case {
        std::size_t route;
        bool use_step;
        std::string request_body, type;
    };
    const Case cases[] = {
        {0, false, "", "application/json"},
        {1, false, R"({"a":1})", "application/json"},
        {1, false, "<?xml version=\"1.0\"?><a/>", "application/xml"},
        {2, true, "", "text/plain; charset=utf-8"},
        {2, false, "", "application/json"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request_body);
        MockRequest req;
        req.method = "POST";
        req.body = c.request_body;
        const auto reply =
            build_mock_reply(routes[c.route], c.use_step ? &step : nullptr, req, {}, compiled.body_types[c.route]);
        EXPECT_EQ(reply.headers, (http::Headers{{"content-type", c.type}}));
    }
}

}  // namespace
}  // namespace tavrel::servers::mock
