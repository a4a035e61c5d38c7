#include <gtest/gtest.h>

#include "api/agents/request_args.hpp"

namespace tavrel::api::agents {
namespace request_args_tests {

TEST(RequestArgs, PreparesEachPartInPlace) {
    struct Case {
        const char* in;
        const char* key;  // the prepared member to compare
        Json expected;
    };
    const Case cases[] = {
        {R"({"body":"{\"a\": 1}"})", "body", Json{{"type", "json"}, {"text", "{\"a\": 1}"}}},
        {R"({"body":" [1] "})", "body", Json{{"type", "json"}, {"text", " [1] "}}},
        {R"({"body":"hello"})", "body", Json{{"type", "text"}, {"text", "hello"}}},
        {R"({"body":{"a":1}})", "body", Json{{"type", "json"}, {"text", "{\n  \"a\": 1\n}"}}},
        {R"({"body":{"type":"json","text":{"a":1}}})", "body", Json{{"type", "json"}, {"text", "{\n  \"a\": 1\n}"}}},
        // Floats take their shortest digits, the exponent without a plus sign or a padding zero.
        {R"({"body":{"a":1e20,"b":[1e-7,2.5]}})", "body",
         Json{{"type", "json"}, {"text", "{\n  \"a\": 1e20,\n  \"b\": [\n    1e-7,\n    2.5\n  ]\n}"}}},
        {R"({"body":{"type":"graphql","graphql":{"query":"{x}","variables":{"id":2}}}})", "body",
         Json{{"type", "graphql"}, {"graphql", Json{{"query", "{x}"}, {"variables", "{\n  \"id\": 2\n}"}}}}},
        {R"({"body":[1,2]})", "body", Json::array({1, 2})},  // the request reader reports it
        {R"({"headers":{"X-Count":3,"Accept":"text/plain","X-Null":null}})", "headers",
         Json::array({Json{{"key", "X-Count"}, {"value", "3"}}, Json{{"key", "Accept"}, {"value", "text/plain"}},
                      Json{{"key", "X-Null"}, {"value", "null"}}})},
        {R"({"mcp":{"arguments":{"q":1},"env":{"TOKEN":"t"}}})", "mcp",
         Json{{"arguments", "{\n  \"q\": 1\n}"}, {"env", Json::array({Json{{"key", "TOKEN"}, {"value", "t"}}})}}},
        {R"({"mcp":"stdio"})", "mcp", "stdio"},
        // Keys no step names pass as given: a saved message's text too, for the reader to check.
        {R"({"websocket":{"messages":[{"name":"hi","text":{"a":1}}]}})", "websocket",
         Json{{"messages", Json::array({Json{{"name", "hi"}, {"text", Json{{"a", 1}}}}})}}},
        {R"({"pathParams":{"id":"7"}})", "pathParams", Json{{"id", "7"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        auto out = apply_request_args(Json::parse(c.in));
        ASSERT_TRUE(out) << out.error();
        auto got = out->object[c.key];
        // Rows are compared by the members the test names; the writer may add its defaults.
        if (c.expected.is_array() && !c.expected.empty() && c.expected[0].is_object() && got.is_array()) {
            ASSERT_EQ(got.size(), c.expected.size());
            for (std::size_t i = 0; i < got.size(); ++i) {
                EXPECT_EQ(got[i]["key"], c.expected[i]["key"]);
                EXPECT_EQ(got[i]["value"], c.expected[i]["value"]);
                EXPECT_NE(got[i].value("enabled", true), false);
            }
        } else if (std::string_view(c.key) == "mcp" && got.is_object()) {
            EXPECT_EQ(got["arguments"], c.expected["arguments"]);
            ASSERT_EQ(got["env"].size(), 1u);
            EXPECT_EQ(got["env"][0]["key"], "TOKEN");
        } else {
            EXPECT_EQ(got, c.expected);
        }
    }
}

TEST(RequestArgs, QueryRowsTakenOutAndKeysKeepTheirOrder) {
    auto out = apply_request_args(Json::parse(
        R"({"name":"n","query":[{"key":"page","value":"2"}],"url":"u","auth":{"type":"bearer","token":"t"}})"));
    ASSERT_TRUE(out) << out.error();
    ASSERT_TRUE(out->query);
    ASSERT_EQ(out->query->size(), 1u);
    EXPECT_EQ((*out->query)[0].key, "page");
    std::vector<std::string> keys;
    for (auto it = out->object.begin(); it != out->object.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"name", "url", "auth"}));
    // The auth written back in full, defaults filled in.
    EXPECT_EQ(out->object["auth"]["type"], "bearer");
    EXPECT_EQ(out->object["auth"]["prefix"], "Bearer");

    auto null_query = apply_request_args(Json::parse(R"({"query":null})"));
    ASSERT_TRUE(null_query);
    EXPECT_FALSE(null_query->query);
    EXPECT_FALSE(null_query->object.contains("query"));
}

TEST(RequestArgs, BadPartsAreNamed) {
    struct Case {
        const char* in;
        const char* starts;
    };
    const Case cases[] = {
        {"[1]", "expected an object"},
        {R"({"query":"page=2"})", "query: "},
        {R"({"headers":"Accept: x"})", "headers: "},
        {R"({"auth":{"type":"nosuch"}})", "auth: "},
        {R"({"mcp":{"env":"TOKEN=t"}})", "mcp.env: "},
    };
    for (const auto& c : cases) {
        auto out = apply_request_args(Json::parse(c.in));
        ASSERT_FALSE(out) << c.in;
        EXPECT_TRUE(out.error().starts_with(c.starts)) << c.in << " -> " << out.error();
    }
}

}  // namespace request_args_tests
}  // namespace tavrel::api::agents
