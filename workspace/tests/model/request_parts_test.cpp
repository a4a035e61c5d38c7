#include "workspace/model/request_parts.hpp"

#include <gtest/gtest.h>

#include "core/json/text_reader.hpp"
#include "testsupport/json.hpp"
#include "workspace/tests/model/read_cases.hpp"

namespace tavrel::workspace {
namespace request_parts_test {

using testsupport::parse;

struct Case {
    std::string input;
    std::string expected;  // the error text, or the JSON written back after reading
};

template <class T>
std::string read_write(std::string_view text) {
    auto r = rec::from_value<T>(parse(text));
    workspace::testing::expect_tracked_same(parse(text), r);
    if (!r) return r.error().text();
    return rec::to_value(*r).dump();
}

TEST(KeyValueRows, ReadAndWriteBack) {
    const Case cases[] = {
        {R"([])", R"([])"},
        {R"([{}])", R"([{"key":"","value":""}])"},
        {R"([["Accept","text/plain"]])", R"([{"key":"Accept","value":"text/plain"}])"},
        {R"([{"key":"a","value":"b","enabled":false}])", R"([{"key":"a","value":"b","enabled":false}])"},
        {R"([{"description":"d","key":"a","value":"b","note":5}])", R"([{"key":"a","value":"b","description":"d"}])"},
        {R"([["a","b",true,"c","x"]])", "invalid length 5, expected fewer elements in array"},
        {R"([{"enabled":"no"}])", "invalid type: string \"no\", expected a boolean"},
        {R"([{"key":null}])", "invalid type: null, expected a string"},
        {R"({})", "invalid type: map, expected a sequence"},
        {R"([5])", "invalid type: integer `5`, expected struct KeyValue"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(read_write<std::vector<KeyValue>>(c.input), c.expected);
    }
}

TEST(KeyValueRows, MatchesItsFourKeysOnly) {
    const std::pair<std::string_view, std::size_t> keys[] = {
        {"key", 0}, {"value", 1}, {"enabled", 2}, {"description", 3},
        {"Key", 4}, {"note", 4},  {"", 4},        {"descriptions", 4},
    };
    for (const auto& [key, index] : keys) EXPECT_EQ(KeyValue::match_field(key), index) << key;
}

TEST(RepeatStreamOpenApi, DefaultsLimitsAndOmissions) {
    const Case repeat[] = {
        {R"({})", R"({"condition":"","intervalMs":1000,"timeoutMs":30000})"},
        {R"(null)", R"(null)"},
        {R"([])", R"({"condition":"","intervalMs":1000,"timeoutMs":30000})"},
        {R"({"intervalMs":1.5})", "invalid type: floating point `1.5`, expected u64"},
        {R"({"timeoutMs":"1000"})", "invalid type: string \"1000\", expected u64"},
        {R"(5)", "invalid type: integer `5`, expected struct RepeatUntil"},
    };
    for (const auto& c : repeat) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(read_write<std::optional<RepeatUntil>>(c.input), c.expected);
    }
    const Case stream[] = {
        {R"({"maxEvents":5})", R"({"maxEvents":5,"timeoutMs":10000})"},
        {R"({"event":"done"})", R"({"event":"done","maxEvents":100,"timeoutMs":10000})"},
        {R"({"maxEvents":4294967296})", "invalid value: integer `4294967296`, expected u32"},
    };
    for (const auto& c : stream) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(read_write<std::optional<StreamUntil>>(c.input), c.expected);
    }
    const Case openapi[] = {
        {R"({"removed":true})", "missing field `operation`"},
        {R"({"operation":"getUser"})", R"({"operation":"getUser"})"},
        {R"({"operation":"getUser","removed":true})", R"({"operation":"getUser","removed":true})"},
        {R"([])", "invalid length 0, expected struct OpenApiOperation with 2 elements"},
        {R"(null)", R"(null)"},
        {R"({"operation":"x","removed":1})", "invalid type: integer `1`, expected a boolean"},
    };
    for (const auto& c : openapi) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(read_write<std::optional<OpenApiOperation>>(c.input), c.expected);
    }
}

TEST(Scripts, PositionalAndOmission) {
    EXPECT_EQ(read_write<Scripts>(R"(["pre"])"), R"({"preRequest":"pre"})");
    EXPECT_EQ(read_write<Scripts>(R"({})"), R"({})");
    EXPECT_EQ(read_write<Scripts>(R"(["a","b","c"])"), "invalid length 3, expected fewer elements in array");
    EXPECT_EQ(read_write<Scripts>(R"(5)"), "invalid type: integer `5`, expected struct Scripts");
    auto dup = rec::from_text<Scripts>(R"({"preRequest":"a","preRequest":"b"})");
    ASSERT_FALSE(dup.has_value());
    EXPECT_EQ(dup.error().text(), "duplicate field `preRequest` at line 1 column 30");
}

TEST(KeyValueRows, TextAndValueReadersAgree) {
    const std::string text =
        R"([{"key":"a","value":"b"},["c","d",false],{"description":"x","extra":{"deep":[1,2,{}]}}])";
    auto t = rec::from_text<std::vector<KeyValue>>(text);
    auto v = KeyValue::from_value(parse(text));
    ASSERT_TRUE(t.has_value()) << t.error().text();
    ASSERT_TRUE(v.has_value());
    EXPECT_EQ(*t, *v);
    EXPECT_FALSE((*t)[1].enabled);
}

}  // namespace request_parts_test
}  // namespace tavrel::workspace
