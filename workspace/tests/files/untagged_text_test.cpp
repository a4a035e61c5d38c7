// Scalars kept as text whatever YAML type they were written as, and the data folder's maps of
// scoped values.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "workspace/model/scenario_values.hpp"
#include "workspace/store/scoped_values.hpp"
#include "workspace/yaml/read.hpp"

namespace tavrel::workspace::files {
namespace {

// The text of the value under "v" in a YAML text, buffered as the scenario readers buffer it.
json::ReadResult<std::string> text_of(std::string_view yaml) {
    auto doc = yaml::Document::parse(yaml);
    yaml::ReadState state(doc);
    std::uint32_t pos = 0;
    yaml::YamlSrc src(state, pos);
    auto v = src.buffered();
    if (!v) return std::unexpected(v.error());
    return workspace::Any::from_content(std::move(*v));
}

TEST(UntaggedText, EachScalarGivesItsText) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"abc", "abc"},
        {"'1.50'", "1.50"},
        {"1.50", "1.5"},
        {"0x10", "16"},
        {"007", "007"},
        {"true", "true"},
        {"FALSE", "false"},
        {"~", ""},
        {"", ""},
        {"null", ""},
        {"-12", "-12"},
        {"2.0", "2"},
        {"1.5e3", "1500"},
        {".25", "0.25"},
        {".inf", "inf"},
        {"-.Inf", "-inf"},
        {".nan", "NaN"},
        {"1e-7", "0.0000001"},
        {"18446744073709551615", "18446744073709551615"},
        {"-9223372036854775808", "-9223372036854775808"},
        {"\"a\\tb\"", "a\tb"},
        {"|\n  x\n", "x\n"},
    };
    for (const auto& [yaml, want] : cases) {
        SCOPED_TRACE(yaml);
        auto got = text_of(yaml);
        ASSERT_TRUE(got) << got.error().text();
        EXPECT_EQ(*got, want);
    }
    for (std::string_view yaml : {"[1]", "{a: 1}", "[]"}) {
        SCOPED_TRACE(yaml);
        auto got = text_of(yaml);
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error().message, kAnyMismatch);
    }
    EXPECT_EQ(plain_float_text(std::numeric_limits<double>::max()).size(), 309u);
    EXPECT_EQ(plain_float_text(-0.0), "-0");
}

TEST(ScopedValueMaps, ObjectsOfObjectsOfTexts) {
    auto empty = json_object_map_from_text(" {} ");
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
    auto scopes = json_object_map_from_text(R"({"b": {}, "a": {"k": "1"}, "b": {"x": "y"}})");
    ASSERT_TRUE(scopes);
    EXPECT_EQ(*scopes, (ScopedValueMap{{"a", {{"k", "1"}}}, {"b", {{"x", "y"}}}}));
    auto number = json_object_map_from_text("{\"s\": {\"k\": 5}}");
    ASSERT_FALSE(number);
    EXPECT_EQ(number.error(), "invalid type: integer `5`, expected a string at line 1 column 13");
    auto list = json_object_map_from_text(R"({"s": []})");
    ASSERT_FALSE(list);
    EXPECT_TRUE(list.error().starts_with("invalid type: sequence, expected a map")) << list.error();
}

}  // namespace
}  // namespace tavrel::workspace::files
