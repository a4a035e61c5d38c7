// Reply building: statuses, header rows of routes and steps, the guessed content type.
#include <gtest/gtest.h>

#include "servers/mock/reply.hpp"

namespace tavrel::servers::mock {
namespace {

workspace::KeyValue row(std::string k, std::string v, bool enabled = true) { return {std::move(k), std::move(v), enabled, ""}; }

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
}

TEST(MockReply, StepRowsReplaceRouteRowsByNameAndBadRowsWarn) {
    workspace::MockRoute route;
    route.status = 1000;
    route.body = "{{request.method}}";
    route.headers = {row("X-A", "1"), row("X-A", "2"), row("X-B", "b"), row("Bad Name", "x"), row("X-C", "a\nb"),
                     row("Content-Length", "5"), row("X-Off", "x", false), row(" ", "x"), row("Content-Type", "text/csv")};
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

}  // namespace
}  // namespace tavrel::servers::mock
