#include "core/json/text_reader.hpp"

#include <gtest/gtest.h>

#include <string>

#include "core/json/describe.hpp"

namespace tavrel::core::json {
namespace {

struct ErrorCase {
    std::string text;
    std::string error;
};

TEST(ParseJson, NamesEverySyntaxErrorWithItsPosition) {
    const ErrorCase cases[] = {
        {"", "EOF while parsing a value at line 1 column 0"},
        {"   ", "EOF while parsing a value at line 1 column 3"},
        {"nul", "EOF while parsing a value at line 1 column 3"},
        {"nx", "expected ident at line 1 column 2"},
        {"tru", "EOF while parsing a value at line 1 column 3"},
        {"falsy", "expected ident at line 1 column 5"},
        {"[1,]", "trailing comma at line 1 column 4"},
        {"[1 2]", "expected `,` or `]` at line 1 column 4"},
        {"{\"a\" 1}", "expected `:` at line 1 column 6"},
        {"{1:2}", "key must be a string at line 1 column 2"},
        {"{\"a\":1,}", "trailing comma at line 1 column 8"},
        {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
        {"[1] x", "trailing characters at line 1 column 5"},
        // A NUL byte is a character like any other, wherever it stands: never the end of the text.
        {std::string("[1]\0", 4), "trailing characters at line 1 column 4"},
        {std::string("\0", 1), "expected value at line 1 column 1"},
        {std::string("1.\0", 3), "invalid number at line 1 column 3"},
        {std::string("[1\0", 3), "expected `,` or `]` at line 1 column 3"},
        {std::string("[1,\0", 4), "expected value at line 1 column 4"},
        {std::string("{\0", 2), "key must be a string at line 1 column 2"},
        {std::string("{\"a\"\0", 5), "expected `:` at line 1 column 5"},
        {std::string("{\"a\":\0", 6), "expected value at line 1 column 6"},
        {std::string("{\"a\":1\0", 7), "expected `,` or `}` at line 1 column 7"},
        {std::string("{\"a\":1,\0", 8), "key must be a string at line 1 column 8"},
        {"\"abc", "EOF while parsing a string at line 1 column 4"},
        {"01", "invalid number at line 1 column 2"},
        {"1.", "EOF while parsing a value at line 1 column 2"},
        {"1.x", "invalid number at line 1 column 3"},
        {"1e", "EOF while parsing a value at line 1 column 2"},
        {"1ex", "invalid number at line 1 column 3"},
        {"-", "EOF while parsing a value at line 1 column 1"},
        {"-a", "invalid number at line 1 column 2"},
        {"1e400", "number out of range at line 1 column 5"},
        {"\"\\x\"", "invalid escape at line 1 column 3"},
        {"\"\\u12\"", "EOF while parsing a string at line 1 column 6"},
        {"\"\\u12x4\"", "invalid escape at line 1 column 6"},
        // The characters beside each range of hex digits.
        {"\"\\u00/0\"", "invalid escape at line 1 column 6"},
        {"\"\\u00:0\"", "invalid escape at line 1 column 6"},
        {"\"\\u00`0\"", "invalid escape at line 1 column 6"},
        {"\"\\u00g0\"", "invalid escape at line 1 column 6"},
        {"\"\\u00@0\"", "invalid escape at line 1 column 6"},
        {"\"\\u00G0\"", "invalid escape at line 1 column 6"},
        {"\"\\udc00\"", "lone leading surrogate in hex escape at line 1 column 7"},
        {"\"\\udfff\"", "lone leading surrogate in hex escape at line 1 column 7"},
        // A high surrogate followed by an escape just outside the low ones.
        {"\"\\ud800\\udbff\"", "lone leading surrogate in hex escape at line 1 column 13"},
        {"\"\\ud800\\ue000\"", "lone leading surrogate in hex escape at line 1 column 13"},
        {"\"\\ud800x\"", "unexpected end of hex escape at line 1 column 8"},
        {"\"a\nb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
        {"\"\xff\"", "invalid unicode code point at line 1 column 2"},
        {"[", "EOF while parsing a list at line 1 column 1"},
        {"{", "EOF while parsing an object at line 1 column 1"},
        {"{\"a\"", "EOF while parsing an object at line 1 column 4"},
        {"\n\n  x", "expected value at line 3 column 3"},
        {std::string(129, '['), "recursion limit exceeded at line 1 column 129"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto v = parse_json(c.text);
        ASSERT_FALSE(v.has_value());
        EXPECT_EQ(v.error().text(), c.error);
    }
}

TEST(ParseJson, AcceptsNestingUpToTheLimit) {
    // 128 levels are read, of arrays and of objects alike.
    const std::string deep = std::string(128, '[') + std::string(128, ']');
    EXPECT_TRUE(parse_json(deep).has_value());
    std::string objects;
    for (int i = 0; i < 127; ++i) objects += "{\"a\":";
    objects += "{}" + std::string(127, '}');
    EXPECT_TRUE(parse_json(objects).has_value());
    std::string too_deep;
    for (int i = 0; i < 128; ++i) too_deep += "{\"a\":";
    too_deep += "{}" + std::string(128, '}');
    EXPECT_EQ(parse_json(too_deep).error().text(), "recursion limit exceeded at line 1 column 641");
    // Far deeper input fails cleanly instead of overflowing the stack.
    EXPECT_FALSE(parse_json(std::string(1'000'000, '[')).has_value());
    EXPECT_FALSE(parse_json(std::string(1'000'000, '{')).has_value());
}

TEST(ParseJson, KeepsTheThreeNumberFormsApart) {
    struct Case {
        std::string text;
        Json::value_t type;
        std::string dumped;
    };
    const Case cases[] = {
        {"0", Json::value_t::number_unsigned, "0"},
        {"18446744073709551615", Json::value_t::number_unsigned, "18446744073709551615"},
        {"18446744073709551616", Json::value_t::number_float, "1.8446744073709552e+19"},
        {"-1", Json::value_t::number_integer, "-1"},
        {"-9223372036854775808", Json::value_t::number_integer, "-9223372036854775808"},
        {"-9223372036854775809", Json::value_t::number_float, "-9.223372036854776e+18"},
        {"-0", Json::value_t::number_float, "-0.0"},
        {"3.0", Json::value_t::number_float, "3.0"},
        {"1E2", Json::value_t::number_float, "100.0"},
        {"1e-400", Json::value_t::number_float, "0.0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto v = parse_json(c.text);
        ASSERT_TRUE(v.has_value()) << v.error().text();
        EXPECT_EQ(v->type(), c.type);
        EXPECT_EQ(v->dump(), c.dumped);
    }
}

TEST(ParseJson, RepeatedKeyTakesLaterValueAtFirstPosition) {
    auto v = parse_json(R"({"a":1,"b":2,"a":{"x":[true,null]}})");
    ASSERT_TRUE(v.has_value());
    EXPECT_EQ(v->dump(), R"({"a":{"x":[true,null]},"b":2})");

    // A large object: keys k0..k39 in order, k3 and k39 repeated at the end.
    std::string text = "{";
    std::string expected = "{";
    for (int i = 0; i < 40; ++i) {
        text += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
        expected += "\"k" + std::to_string(i) + "\":" +
                    (i == 3    ? "\"three\""
                     : i == 39 ? "[39]"
                               : std::to_string(i)) +
                    (i < 39 ? "," : "}");
    }
    text += R"("k3":"x","k39":[39],"k3":"three"})";
    auto big = parse_json(text);
    ASSERT_TRUE(big.has_value()) << big.error().text();
    EXPECT_EQ(big->dump(), expected);
}

TEST(ParseJson, DecodesEscapesAndSurrogatePairs) {
    auto v = parse_json(R"("a\"\\\/\b\f\n\r\t\u00e9\ud83d\ude00")");
    ASSERT_TRUE(v.has_value());
    EXPECT_EQ(v->get<std::string>(), "a\"\\/\b\f\n\r\t\xc3\xa9\xf0\x9f\x98\x80");
    // Each end of the three ranges of hex digits, the code units beside the surrogates, and the
    // first and last pair.
    v = parse_json(R"("\u0009\uFfaA\uD7FF\uE000\uDBFF\uDFFF\uD800\uDC00")");
    ASSERT_TRUE(v.has_value());
    EXPECT_EQ(v->get<std::string>(), "\t\xef\xbe\xaa\xed\x9f\xbf\xee\x80\x80\xf4\x8f\xbf\xbf\xf0\x90\x80\x80");
}

TEST(TextReader, SkipsAnyWellFormedValueWithoutRecursion) {
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    TextReader r(deep);
    EXPECT_TRUE(r.skip_value().has_value());
    EXPECT_TRUE(r.finish().has_value());
    TextReader bad(R"({"a":[1,2,]})");
    auto e = bad.skip_value();
    ASSERT_FALSE(e.has_value());
    EXPECT_EQ(e.error().text(), "trailing comma at line 1 column 11");
    TextReader mismatched(R"({"a":[1,2}})");
    EXPECT_EQ(mismatched.skip_value().error().text(), "expected `,` or `]` at line 1 column 10");
}

TEST(Describe, FoundValues) {
    struct Case {
        Json value;
        std::string text;
    };
    const Case cases[] = {
        {Json(nullptr), "null"},
        {Json(true), "boolean `true`"},
        {Json(5u), "integer `5`"},
        {Json(-5), "integer `-5`"},
        {Json(3.0), "floating point `3.0`"},
        {Json(1.5), "floating point `1.5`"},
        {Json(1e15), "floating point `1000000000000000.0`"},
        {Json(1e20), "floating point `1e20`"},
        {Json(1.25e20), "floating point `1.25e20`"},
        {Json(1.5e-7), "floating point `1.5e-7`"},
        {Json(0.001), "floating point `0.001`"},
        {Json(std::string("a\"b\\c\td\r\n\x01")), "string \"a\\\"b\\\\c\\td\\r\\n\\u{1}\""},
        {Json(std::string("\xc3\xa9")), "string \"\xc3\xa9\""},
        {Json::array(), "sequence"},
        {Json::object(), "map"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(describe(c.value), c.text);
    }
}

}  // namespace
}  // namespace tavrel::core::json
