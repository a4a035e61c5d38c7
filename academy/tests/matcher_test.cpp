#include "academy/matcher.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

namespace tavrel::academy {
namespace {

Json j(std::string_view text) { return Json::parse(text); }

TEST(AcademyMatcher, FillsPlaceholders) {
    const std::map<std::string, std::string, std::less<>> values = {
        {"port", "8080"}, {"v", "{{port}}"}, {"", "EMPTY"}, {"a {{b", "AB"}};
    const PlaceholderLookup lookup = [&](std::string_view name) -> std::optional<std::string> {
        auto it = values.find(name);
        if (it == values.end()) return std::nullopt;
        return it->second;
    };
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"http://127.0.0.1:{{ port }}/x", "http://127.0.0.1:8080/x"},
        {"{{ nope  }} stays", "{{ nope  }} stays"},
        {"a {{port", "a {{port"},
        {"{{}}", "EMPTY"},
        {"{{a {{b}} c}}", "AB c}}"},
        {"{{v}}", "{{port}}"},  // a value is not filled again
        {"}} {{port}}", "}} 8080"},
        {"{{\xE2\x80\x83port\xC2\xA0}}", "8080"},  // Unicode white space around the name
        {"", ""},
    };
    for (auto [text, want] : cases) EXPECT_EQ(fill_placeholders(text, lookup), want) << text;

    const Json filled =
        fill_placeholders_in_json(j(R"({"{{port}}": ["{{port}}", 1, null, {"k": "x{{port}}"}], "b": true})"), lookup);
    EXPECT_EQ(filled.dump(), R"({"{{port}}":["8080",1,null,{"k":"x8080"}],"b":true})");
}

TEST(AcademyMatcher, TextFormOfValues) {
    EXPECT_EQ(json_value_text(Json()), "");
    EXPECT_EQ(json_value_text(Json("a b")), "a b");
    EXPECT_EQ(json_value_text(j(R"({"status": 200, "x": [true, 1.5]})")), R"({"status":200,"x":[true,1.5]})");
}

TEST(AcademyMatcher, ValueMatchesExpressions) {
    struct Case {
        std::string_view expected;
        std::string_view actual;  // JSON text
        bool match;
    };
    const Case cases[] = {
        {"*", R"("")", true},
        {"*", "0", true},
        {"*", "null", false},
        {"", R"("")", true},
        {"", R"("  \n")", true},
        {"", "null", false},
        {"", "0", false},
        {"2xx", "204", true},
        {"2xx", R"(" 299 ")", true},
        {"2XX", "200", true},
        {"2xx", "300", false},
        {"2xx", R"("2xx")", false},
        {"0xx", "42", true},
        {"2xx", R"("+250")", true},
        {"2xx", "65536", false},
        {"2xx", "-200", false},
        {"2xx", "199", false},
        {"9xx", "999", true},
        {"9xx", "1000", false},
        {">= 3", "3", true},
        {">= 3", R"("3.5")", true},
        {">= 3", R"("abc")", false},
        {">= 3", "null", false},
        {"!=5", "6", true},
        {"!=5", "5.5", true},
        {"!=5", "5.0", false},
        {"<=1e3", "1000", true},
        {"<2", "1", true},
        {"< 2", "2", false},
        {">inf", "1", false},
        {"> -INF", "-5", true},
        {">5", "5", false},
        {">=5", "4.9", false},
        {"<=5", "5.1", false},
        {"> -infinity", "1", true},
        {"!=nan", "1", true},
        {"<1e-2", "0.001", true},
        {">=1E+2", "100", true},
        {"<1", R"(".5")", true},
        {"<5e", "1", false},
        {">1e308", R"("1e309")", true},
        {"<1e-300", R"("1e-400")", true},
        {"<abc", R"("<abc")", true},  // not a number: plain text
        // A number is the whole text: digits with anything after them, also after a point, are none.
        {">=1", R"("1.x")", false},
        {">=1", R"("1x")", false},
        {"<2.5abc", R"("<2.5abc")", true},
        {"<2.5abc", "1", false},
        {"<>5", R"("<>5")", true},
        {"<>5", "4", false},
        {"*error*", R"("An ERROR happened")", true},
        {"a*c", R"("abc")", true},
        {"a*c", R"("ac")", true},
        {"a*c", R"("abcd")", false},
        {"ab*ba", R"("aba")", false},
        {"a*b*c", R"("axxbyyc")", true},
        {"a*b*c", R"("acb")", false},
        {"*ÜBER*", R"("das über")", true},
        {"*status*", R"({"status":200})", true},
        {"OK", R"("ok")", true},
        {"OK", R"(" ok\n")", true},
        {"Ü", R"("ü")", false},
        {"re:^4\\d\\d$", "404", true},
        {"re:^4\\d\\d$", "500", false},
        {"re:(?i)hello", R"("say HELLO")", true},
        {"re:hello", R"("HELLO")", false},
        {"re:(", R"("(")", false},
        {"RE:x", R"("RE:x")", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.expected) + " ~ " + std::string(c.actual));
        EXPECT_EQ(value_matches(c.expected, j(c.actual)), c.match);
    }
}

TEST(AcademyMatcher, ABrokenPatternIsCompiledOnceAndTheCacheStaysBounded) {
    EXPECT_FALSE(value_matches("re:([unclosed", Json("x")));
    const auto after_first = regex_cache_size();
    EXPECT_FALSE(value_matches("re:([unclosed", Json("x")));
    EXPECT_EQ(regex_cache_size(), after_first);
    // The cache holds at most 257 patterns: the next new one empties it first.
    std::size_t largest = regex_cache_size();
    for (int i = 0; i < 600; ++i) {
        value_matches("re:^n" + std::to_string(i) + "$", Json("n1"));
        largest = std::max(largest, regex_cache_size());
    }
    EXPECT_EQ(largest, 257u);
    EXPECT_TRUE(value_matches("re:^n1$", Json("n1")));
}

TEST(AcademyMatcher, JsonShapes) {
    struct Case {
        std::string_view expected;
        std::optional<std::string_view> actual;  // none: missing
        bool match;
    };
    const Case cases[] = {
        {R"({"id": "*"})", R"({"ID": 5})", true},
        {R"({"id": "*"})", R"({"Id": null, "id": 1})", true},
        {R"({"error": "!*"})", R"({})", true},
        {R"({"error": "!*"})", R"({"error": null})", true},
        {R"({"error": "!*"})", R"({"error": "boom"})", false},
        {R"("!!*")", R"("x")", true},
        {R"("!=5")", "6", true},
        {R"("!")", R"("!")", true},
        {"[1, 2]", "[2, 3, 1]", true},
        {"[1, 1]", "[1]", true},
        {"[1, 4]", "[1, 2]", false},
        {"[]", "[]", true},
        {"[]", "{}", false},
        {"{}", R"({"a": 1})", true},
        {"{}", "[]", false},
        {"true", R"("true")", true},
        {"true", R"("TRUE")", true},
        {"true", "true", true},
        {"true", R"(" true")", false},
        {"false", "true", false},
        {"5", R"("5.0")", true},
        {"5", R"(" 5 ")", true},
        {"5", "5.0", true},
        {"5", "6", false},
        {"null", std::nullopt, true},
        {"null", "null", true},
        {"null", "0", false},
        {R"("*")", std::nullopt, false},
        {"5", std::nullopt, false},
        {R"({"a": {"b": ["re:^x"]}})", R"({"A": {"b": ["y", "xz"]}})", true},
        {R"({"a": 1, "b": 2})", R"({"a": 1})", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.expected) + " ~ " + std::string(c.actual.value_or("<missing>")));
        const Json actual = c.actual ? j(*c.actual) : Json();
        EXPECT_EQ(json_matches_expected(j(c.expected), c.actual ? &actual : nullptr), c.match);
    }
}

}  // namespace
}  // namespace tavrel::academy
