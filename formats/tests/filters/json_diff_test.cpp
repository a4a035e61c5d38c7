#include "formats/filters/json_diff.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "core/json/text_reader.hpp"

namespace tavrel::formats::filters {
namespace {

// Each difference as "kind path left right" ("-" for an absent side).
std::vector<std::string> lines(const DiffOutcome& d) {
    std::vector<std::string> out;
    for (const auto& x : d.differences) {
        const char* kind = x.kind == DiffKind::added ? "added" : x.kind == DiffKind::removed ? "removed" : "changed";
        out.push_back(fmt::format("{} {} {} {}", kind, x.path, x.left.value_or("-"), x.right.value_or("-")));
    }
    return out;
}

TEST(JsonDiff, DifferencesByPath) {
    const struct {
        const char* left;
        const char* right;
        bool unordered;
        std::vector<std::string> want;
    } cases[] = {
        {R"({"a":1,"b":2})", R"({"b":3,"c":4})", false, {"removed $.a 1 -", "changed $.b 2 3", "added $.c - 4"}},
        {R"({"it's":1,"":2,"a b":3,"x\ty":4,"_k9":5,"9k":6,"é":7})", R"({})", false,
         {"removed $['it\\'s'] 1 -", "removed $[''] 2 -", "removed $['a b'] 3 -", "removed $['x\\ty'] 4 -",
          "removed $._k9 5 -", "removed $['9k'] 6 -", "removed $['é'] 7 -"}},
        {R"({"a\u0001\\":1})", R"({"a\u0001\\":2})", false, {"changed $['a\\u0001\\\\'] 1 2"}},
        {"[1,2,3]", "[1,4,3]", false, {"changed $[1] 2 4"}},
        {"[1,2,3]", "[1,3]", false, {"removed $[1] 2 -"}},
        {"[1,2,3,4,5,6,7,8]", "[0,1,2,3,4,5,6,7,8]", false, {"added $[0] - 0"}},
        {"[1,5,2,3]", "[1,2,3,9]", false, {"removed $[1] 5 -", "added $[3] - 9"}},
        {R"([{"id":1,"v":"a"},{"id":2}])", R"([{"id":1,"v":"b"},{"id":2}])", false, {"changed $[0].v \"a\" \"b\""}},
        {"[1,2]", "[2,1]", true, {}},
        {"[1,1]", "[1]", true, {"removed $[1] 1 -"}},
        {R"([{"a":1,"b":2}])", R"([{"b":2,"a":1}])", true, {}},
        {"[[1,2]]", "[[2,1]]", true, {"removed $[0] [1,2] -", "added $[0] - [2,1]"}},
        {"[1.0,2]", "[2,1]", true, {}},
        {"1", "1.0", false, {}},
        {"\"1\"", "1", false, {"changed $ \"1\" 1"}},
        {R"({"a":{}})", R"({"a":[]})", false, {"changed $.a {} []"}},
        {R"({"a":[1,{"b":null}]})", R"({"a":[1,{"b":false}]})", false, {"changed $.a[1].b null false"}},
        {"\xEF\xBB\xBF{}", "{}", false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(fmt::format("{} vs {}", c.left, c.right));
        auto d = json_diff(c.left, c.right, c.unordered);
        ASSERT_TRUE(d) << d.error();
        EXPECT_EQ(lines(*d), c.want);
        std::uint32_t added = 0, removed = 0, changed = 0;
        for (const auto& x : d->differences)
            ++(x.kind == DiffKind::added ? added : x.kind == DiffKind::removed ? removed : changed);
        EXPECT_EQ(d->added, added);
        EXPECT_EQ(d->removed, removed);
        EXPECT_EQ(d->changed, changed);
        EXPECT_FALSE(d->cut);
    }
}

TEST(JsonDiff, LimitsOfTheListAndTheRenderings) {
    // 1,500 changed members: 1,000 listed, all counted.
    std::string left = "{", right = "{";
    for (int i = 0; i < 1500; ++i) {
        left += fmt::format("{}\"k{}\":{}", i ? "," : "", i, i);
        right += fmt::format("{}\"k{}\":{}", i ? "," : "", i, i + 1);
    }
    auto many = json_diff(left + "}", right + "}", false);
    ASSERT_TRUE(many);
    EXPECT_EQ(many->differences.size(), 1000u);
    EXPECT_EQ(many->changed, 1500u);
    EXPECT_TRUE(many->cut);
    EXPECT_EQ(many->differences.back().path, "$.k999");

    // A rendering of 300 characters keeps 200 (characters, not bytes) and "…".
    std::string accented = "\"";
    for (int i = 0; i < 298; ++i) accented += "\xC3\xA9";
    accented += "\"";
    auto d = json_diff("[" + accented + "]", "[]", false);
    ASSERT_TRUE(d);
    ASSERT_EQ(d->differences.size(), 1u);
    std::string want = "\"";
    for (int i = 0; i < 199; ++i) want += "\xC3\xA9";
    EXPECT_EQ(*d->differences[0].left, want + "\xE2\x80\xA6");
    EXPECT_EQ(display_diff_value(Json(std::string(198, 'x'))), "\"" + std::string(198, 'x') + "\"");

    // Middles too large for the table are paired by position.
    std::string l = "[", r = "[";
    for (int i = 0; i < 2100; ++i) {
        l += fmt::format("{}{}", i ? "," : "", i);
        r += fmt::format("{}{}", i ? "," : "", i + 1000000);
    }
    auto wide = json_diff(l + "]", r + "]", false);
    ASSERT_TRUE(wide);
    EXPECT_EQ(wide->changed, 2100u);
    EXPECT_EQ(wide->differences[5].path, "$[5]");
}

TEST(JsonDiff, DocumentsThatCannotBeCompared) {
    const struct {
        std::string left;
        std::string right;
        std::string message;
    } cases[] = {
        {"\xEF\xBB\xBF  \n", "{}", "The left document is empty"},
        {"", "not json", "The left document is empty"},
        {"{}", "not json", "The right document isn't valid JSON: expected ident at line 1 column 2"},
        {"[1,", "", "The left document isn't valid JSON: EOF while parsing a value at line 1 column 3"},
        {std::string(129, '[') + std::string(129, ']'), "1", ""},
        {std::string(20'971'521, ' '), "1", "The left document is larger than 20 MB"},
    };
    for (const auto& c : cases) {
        auto d = json_diff(c.left, c.right, false);
        ASSERT_FALSE(d) << c.left.substr(0, 20);
        if (c.message.empty()) EXPECT_TRUE(d.error().starts_with("The left document isn't valid JSON: ")) << d.error();
        else EXPECT_EQ(d.error(), c.message);
    }
}

TEST(JsonDiff, CanonicalTexts) {
    const std::pair<const char*, const char*> cases[] = {
        {R"({"b":1,"a":{"d":[1.0,2.5],"c":null},"ab":"x"})", R"({"a":{"c":null,"d":[1,2.5]},"ab":"x","b":1})"},
        {"9007199254740992.0", "9.007199254740992e+15"},  // 2^53: no longer written as an integer
        {"9007199254740991.0", "9007199254740991"},
        {"-3.0", "-3"},
    };
    for (auto [in, want] : cases) EXPECT_EQ(canonical_json_text(*json::parse_json(in)), want) << in;
}

}  // namespace
}  // namespace tavrel::formats::filters
