#include "formats/filters/response_filter.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

namespace tavrel::formats::filters {
namespace {

using workspace::FilterLanguage;

TEST(ResponseFilter, JsonPathResults) {
    const std::string doc = R"({"items":[{"id":1,"name":"é"},{"id":2,"tags":["a"]}],"empty":{}})";
    const struct {
        const char* expression;
        const char* text;
        std::uint32_t count;
    } cases[] = {
        {"$.items[*].id", "[\n  1,\n  2\n]", 2},
        {" \u3000$.items[1]\n", "[\n  {\n    \"id\": 2,\n    \"tags\": [\n      \"a\"\n    ]\n  }\n]", 1},
        {"$.items[?@.name == 'é'].name", "[\n  \"é\"\n]", 1},
        {"$.missing", "[]", 0},
        {"$.empty", "[\n  {}\n]", 1},
    };
    for (const auto& c : cases) {
        auto r = filter_response(doc, FilterLanguage::json_path, c.expression);
        ASSERT_TRUE(r) << c.expression << ": " << r.error();
        EXPECT_EQ(r->text, c.text) << c.expression;
        EXPECT_EQ(r->count, c.count) << c.expression;
        EXPECT_FALSE(r->cut);
    }

    std::string numbers = "[";
    for (int i = 0; i < 12'000; ++i) numbers += fmt::format("{}{}", i ? "," : "", i);
    auto many = filter_response(numbers + "]", FilterLanguage::json_path, "$[*]");
    ASSERT_TRUE(many);
    EXPECT_EQ(many->count, 12'000u);
    EXPECT_TRUE(many->cut);
    EXPECT_TRUE(many->text.ends_with("\n  9999\n]"));
}

TEST(ResponseFilter, Refusals) {
    const struct {
        FilterLanguage language;
        std::string text;
        const char* expression;
        std::string message;
    } cases[] = {
        {FilterLanguage::json_path, "{}", "  \t ", "Type an expression"},
        {FilterLanguage::jq, "{}", " ", "Type an expression"},
        {FilterLanguage::json_path, "{}", "$[", "Not a valid JSONPath expression: "},
        {FilterLanguage::json_path, "{", "$.a", "The response isn't valid JSON (EOF while parsing an object at line 1 column 1), so it can't be filtered"},
        {FilterLanguage::json_path, std::string(129, '[') + std::string(129, ']'), "$", "The response isn't valid JSON ("},
    };
    for (const auto& c : cases) {
        auto r = filter_response(c.text, c.language, c.expression);
        ASSERT_FALSE(r) << c.expression;
        EXPECT_TRUE(r.error().starts_with(c.message)) << r.error();
    }
}

}  // namespace
}  // namespace tavrel::formats::filters
