// Mock templates: request expressions, variables, and what stays as written.
#include <gtest/gtest.h>

#include "servers/mock/templates.hpp"

namespace tavrel::servers::mock {
namespace {

TEST(MockTemplates, RenderRequestExpressionsAndVariables) {
    MockRequest r;
    r.method = "GET";
    r.path = "/a/b";
    r.query = "x=1&x=2";
    r.query_pairs = parse_query_pairs(r.query);
    r.params = {{"id", "7"}};
    r.headers = {{"Content-Type", "text/plain"}};
    r.body = R"({"items":[1,2,3],"a":{"b":null},"s":"t"})";
    workspace::ResolveContext vars;
    vars.layers.push_back({{{"name", "Ann"}, {"request.path", "from-vars"}}, false});
    struct Case {
        std::string_view text;
        std::string_view with_request;
        std::string_view without_request;
    };
    constexpr Case cases[] = {
        {"{{ request.method }} {{request.path}}", "GET /a/b", "{{ request.method }} from-vars"},
        {"{{request.url}}", "/a/b?x=1&x=2", "{{request.url}}"},
        {"{{request.query.x}}|{{request.query.y}}", "1|", "{{request.query.x}}|{{request.query.y}}"},
        {"{{request.headers.content-type}}", "text/plain", "{{request.headers.content-type}}"},
        {"{{request.params.id}}", "7", "{{request.params.id}}"},
        {"{{request.json.items[-1]}} {{request.json.s}}", "3 t", "{{request.json.items[-1]}} {{request.json.s}}"},
        {"[{{request.json.a}}][{{request.json.a.b}}]", "[{\"b\":null}][]",
         "[{{request.json.a}}][{{request.json.a.b}}]"},
        {"{{request.nothing}}", "", "{{request.nothing}}"},
        {"hi {{name}} {{nothing}}", "hi Ann {{nothing}}", "hi Ann {{nothing}}"},
        {"{{a\nb}}", "{{a\nb}}", "{{a\nb}}"},
        {"{{open", "{{open", "{{open"},
        {"{{a {{name}}", "{{a Ann", "{{a Ann"},
        {"no braces }}", "no braces }}", "no braces }}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(render_mock_template(c.text, &r, vars), c.with_request);
        EXPECT_EQ(render_mock_template(c.text, nullptr, vars), c.without_request);
    }
    MockRequest not_json;
    not_json.body = "{";
    EXPECT_EQ(render_mock_template("[{{request.json}}]", &not_json, vars), "[]");
}

TEST(MockTemplates, AValueThatWouldPassTheOutputLimitStaysAsWritten) {
    MockRequest r;
    r.body = std::string(20 << 20, 'x');
    const auto out = render_mock_template("{{request.body}}{{request.body}}{{request.method}}.", &r, {});
    EXPECT_EQ(out.size(), (20u << 20) + std::string_view("{{request.body}}.").size());
    EXPECT_TRUE(out.ends_with("{{request.body}}."));
    // The output may reach 32 MiB exactly; one byte more and the value stays as written.
    r.body = std::string(16 << 20, 'x');
    EXPECT_EQ(render_mock_template("{{request.body}}{{request.body}}", &r, {}).size(), 32u << 20);
    const auto over = render_mock_template("-{{request.body}}{{request.body}}", &r, {});
    EXPECT_EQ(over.size(), 1 + (16u << 20) + std::string_view("{{request.body}}").size());
    EXPECT_TRUE(over.ends_with("x{{request.body}}"));
}

}  // namespace
}  // namespace tavrel::servers::mock
