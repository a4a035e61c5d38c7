#include "workspace/model/scenario_values.hpp"

#include <gtest/gtest.h>

#include <string>

#include "core/json/text_reader.hpp"
#include "testsupport/json.hpp"

namespace tavrel::workspace {
namespace scenario_values_test {

using testsupport::parse;

json::BufferedValue buffered(std::string_view s) { return json::buffer_json(parse(s)); }

std::string condition_error(std::string_view text) {
    auto r = Condition::from_content(buffered(text), true);
    return r ? std::string("<ok>") : r.error().text();
}

struct Case {
    std::string_view input;
    std::string_view expected;
};

TEST(AnyText, TurnsEveryScalarIntoTheSameTextFromEverySource) {
    const std::string smallest = "0." + std::string(323, '0') + "5";  // the least subnormal
    const Case cases[] = {
        {R"("{{token}}")", "{{token}}"},
        {"true", "true"},
        {"false", "false"},
        {"0", "0"},
        {"200", "200"},
        {"-7", "-7"},
        {"3.0", "3"},
        {"2.50", "2.5"},
        {"0.1", "0.1"},
        {"1e2", "100"},
        {"1e21", "1000000000000000000000"},
        {"1e-7", "0.0000001"},
        // Past 2^53 the shortest digits are padded with zeros, not spelled out exactly.
        {"1e23", "100000000000000000000000"},
        {"123456789012345678901234567890.0", "123456789012345680000000000000"},
        {"18446744073709551615.0", "18446744073709552000"},
        {"-1.5e22", "-15000000000000000000000"},
        {"9007199254740993.0", "9007199254740992"},
        {"5e-324", smallest},
        {"-0.5", "-0.5"},
        {"null", ""},
        {"18446744073709551615", "18446744073709551615"},
        {"-9223372036854775808", "-9223372036854775808"},
        {"[1]", "data did not match any variant of untagged enum Any"},
        {"{}", "data did not match any variant of untagged enum Any"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        auto from_value = Any::from_value(parse(c.input));
        auto from_content = Any::from_content(buffered(c.input));
        auto from_text = rec::from_text<std::string, Any>(c.input);
        ASSERT_EQ(from_value.has_value(), from_content.has_value());
        ASSERT_EQ(from_value.has_value(), from_text.has_value());
        if (!from_value) {
            EXPECT_EQ(from_value.error().text(), c.expected);
            EXPECT_EQ(from_content.error().text(), c.expected);
            EXPECT_EQ(from_text.error().message, c.expected);
            continue;
        }
        EXPECT_EQ(*from_value, c.expected);
        EXPECT_EQ(*from_content, c.expected);
        EXPECT_EQ(*from_text, c.expected);
    }
}

TEST(AnyText, ReadsBufferedKindsThatJsonCannotHold) {
    json::BufferedValue ch;
    ch.kind = json::BufferedValue::Kind::character;
    ch.ch = U'é';
    EXPECT_EQ(*Any::from_content(ch), "é");
    json::BufferedValue some;
    some.kind = json::BufferedValue::Kind::some;
    some.items.push_back(json::BufferedValue::make_string("x"));
    EXPECT_EQ(*Any::from_content(some), "x");
    json::BufferedValue utf8;
    utf8.kind = json::BufferedValue::Kind::bytes;
    utf8.str = "caf\xc3\xa9";
    EXPECT_EQ(*Any::from_content(utf8), "café");
    json::BufferedValue bad;
    bad.kind = json::BufferedValue::Kind::bytes;
    bad.str = "\xff";
    EXPECT_FALSE(Any::from_content(bad).has_value());
    json::BufferedValue half;
    half.kind = json::BufferedValue::Kind::f32;
    half.f = 0.1f;
    EXPECT_EQ(*Any::from_content(half), "0.1");
}

TEST(Condition, ReadsEveryOperatorAndWritesItBack) {
    for (auto name : enum_names(CheckOp{})) {
        SCOPED_TRACE(name);
        const std::string in = R"({"rules":[{"value":"a","op":")" + std::string(name) + R"(","to":"b"}]})";
        auto c = Condition::from_content(buffered(in), true);
        ASSERT_TRUE(c.has_value()) << c.error().text();
        ASSERT_EQ(c->rules.size(), 1u);
        EXPECT_EQ(rec::enum_name(c->rules[0].op), name);
        const std::string written = name == "equals" ? R"({"rules":[{"value":"a","to":"b"}]})" : in;
        EXPECT_EQ(Condition::to_value(*c).dump(), written);
        EXPECT_EQ(*Condition::from_value(Condition::to_value(*c)), *c);
    }
}

TEST(Condition, AppliesDefaultsAndWritesOnlyWhatDiffers) {
    const Case cases[] = {
        {R"({"rules":[{"value":"{{token}}","to":200}]})", R"({"rules":[{"value":"{{token}}","to":"200"}]})"},
        {R"({"any":false,"rules":[]})", R"({"rules":[]})"},
        {R"({})", R"({"rules":[]})"},
        {R"([])", R"({"rules":[]})"},
        {R"([true])", R"({"any":true,"rules":[]})"},
        {R"({"any":true,"rule":[{"value":"x"}],"id":7})", R"({"any":true,"rules":[]})"},
        {R"({"rules":[{"value":"a","to":null}]})", R"({"rules":[{"value":"a"}]})"},
        {R"({"rules":[{"value":"a","op":"equals"}]})", R"({"rules":[{"value":"a"}]})"},
        {R"({"rules":[{"op":{"less":null}},{"op":{"exists":{}}}]})",
         R"({"rules":[{"value":"","op":"less"},{"value":"","op":"exists"}]})"},
        {R"({"rules":[{},[],["{{status}}","equals",200],[1,"in"]]})",
         R"({"rules":[{"value":""},{"value":""},{"value":"{{status}}","to":"200"},{"value":"1","op":"in"}]})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        auto r = Condition::from_content(buffered(c.input), true);
        ASSERT_TRUE(r.has_value()) << r.error().text();
        EXPECT_EQ(Condition::to_value(*r).dump(), c.expected);
    }
}

TEST(Condition, FailsWithTheExactMessage) {
    const Case cases[] = {
        {R"("abc")", "invalid type: string \"abc\", expected struct Condition"},
        {R"(null)", "invalid type: null, expected struct Condition"},
        {R"(5)", "invalid type: integer `5`, expected struct Condition"},
        {R"({"any":"yes"})", "invalid type: string \"yes\", expected a boolean"},
        {R"({"rules":{}})", "invalid type: map, expected a sequence"},
        {R"({"rules":null})", "invalid type: null, expected a sequence"},
        {R"({"rules":[5]})", "invalid type: integer `5`, expected struct Rule"},
        {R"({"rules":[{"op":"Equals"}]})",
         "unknown variant `Equals`, expected one of `equals`, `notEquals`, `contains`, `notContains`, `matches`, "
         "`greater`, `greaterOrEqual`, `less`, `lessOrEqual`, `exists`, `notExists`, `in`, `notIn`, `isTrue`, "
         "`isFalse`"},
        {R"({"rules":[{"op":9}]})", "invalid type: integer `9`, expected string or map"},
        {R"({"rules":[{"op":{"less":1}}]})", "invalid type: integer `1`, expected unit"},
        {R"({"rules":[{"op":{}}]})", "invalid value: map, expected map with a single key"},
        {R"({"rules":[{"to":[1]}]})", "data did not match any variant of untagged enum Any"},
        {R"({"rules":[{"value":{}}]})", "data did not match any variant of untagged enum Any"},
        {R"({"rules":[[1,"less",2,3]]})", "invalid length 4, expected 3 elements in sequence"},
        {R"([true,[],1])", "invalid length 3, expected 2 elements in sequence"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(condition_error(c.input), c.expected);
    }
}

TEST(Condition, KeyGivenTwiceInABufferedMapFails) {
    // A JSON object cannot repeat a key; a buffered map can.
    for (std::string_view key : {"any", "rules"}) {
        SCOPED_TRACE(key);
        auto v = buffered(R"({})");
        for (int i = 0; i < 2; ++i) {
            v.items.push_back(json::BufferedValue::make_string(std::string(key)));
            v.items.push_back(key == "any" ? json::buffer_json(Json(true)) : json::buffer_json(Json::array()));
        }
        EXPECT_EQ(Condition::from_content(v).error().text(), "duplicate field `" + std::string(key) + "`");
    }
    auto rule = buffered(R"({"value":"a"})");
    rule.items.push_back(json::BufferedValue::make_string("value"));
    rule.items.push_back(json::BufferedValue::make_string("b"));
    json::BufferedValue rules;
    rules.kind = json::BufferedValue::Kind::seq;
    rules.items.push_back(rule);
    EXPECT_EQ(Rule::list_from_content(rules).error().text(), "duplicate field `value`");
}

TEST(StepValue, ReadsRowsFromValuesAndContent) {
    const Case ok[] = {
        {R"([{"key":"n"}])", R"([{"key":"n","value":""}])"},
        {R"([{"key":"n","enabled":false}])", R"([{"key":"n","value":"","enabled":false}])"},
        {R"([{"value":5}])", R"([{"key":"","value":"5"}])"},
        {R"([["user","ann",false],[],{}])",
         R"([{"key":"user","value":"ann","enabled":false},{"key":"","value":""},{"key":"","value":""}])"},
        {R"([])", R"([])"},
    };
    for (const auto& c : ok) {
        SCOPED_TRACE(c.input);
        auto from_value = StepValue::list_from_value(parse(c.input));
        auto from_content = StepValue::list_from_content(buffered(c.input), true);
        ASSERT_TRUE(from_value.has_value()) << from_value.error().text();
        ASSERT_TRUE(from_content.has_value()) << from_content.error().text();
        EXPECT_EQ(*from_value, *from_content);
        EXPECT_EQ(rec::to_value(*from_value).dump(), c.expected);
    }
    struct Bad {
        std::string_view input, value_error, content_error;
    };
    const Bad bad[] = {
        {R"({})", "invalid type: map, expected a sequence", "invalid type: map, expected a sequence"},
        {R"(null)", "invalid type: null, expected a sequence", "invalid type: null, expected a sequence"},
        {R"([{"key":5}])", "invalid type: integer `5`, expected a string",
         "invalid type: integer `5`, expected a string"},
        {R"([{"enabled":1}])", "invalid type: integer `1`, expected a boolean",
         "invalid type: integer `1`, expected a boolean"},
        {R"([7])", "invalid type: integer `7`, expected struct StepValue",
         "invalid type: integer `7`, expected struct StepValue"},
        {R"([["a","b",true,1]])", "invalid length 4, expected fewer elements in array",
         "invalid length 4, expected 3 elements in sequence"},
        {R"([{"value":[]}])", "data did not match any variant of untagged enum Any",
         "data did not match any variant of untagged enum Any"},
    };
    for (const auto& c : bad) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(StepValue::list_from_value(parse(c.input)).error().text(), c.value_error);
        EXPECT_EQ(StepValue::list_from_content(buffered(c.input), true).error().text(), c.content_error);
    }
}

}  // namespace scenario_values_test
}  // namespace tavrel::workspace
