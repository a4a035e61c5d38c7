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
        {R"({"it's":1,"":2,"a b":3,"x\ty":4,"_k9":5,"9k":6,"é":7})",
         R"({})",
         false,
         {"removed $['it\\'s'] 1 -", "removed $[''] 2 -", "removed $['a b'] 3 -", "removed $['x\\ty'] 4 -",
          "removed $._k9 5 -", "removed $['9k'] 6 -", "removed $['é'] 7 -"}},
        {R"({"a\u0001\\":1})", R"({"a\u0001\\":2})", false, {"changed $['a\\u0001\\\\'] 1 2"}},
        {R"({"x\ny\rz":1})", "{}", false, {"removed $['x\\ny\\rz'] 1 -"}},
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
    // A middle of 2,000 by 2,000 still fits the table: the value put in front is one addition and
    // the last one a removal. One more each way, and each position is a change.
    for (const int size : {2000, 2001}) {
        std::string before = "[", after = "[-1";
        for (int i = 0; i < size; ++i) {
            before += fmt::format("{}{}", i ? "," : "", i);
            if (i + 1 < size) after += fmt::format(",{}", i);
        }
        auto shifted = json_diff(before + "]", after + "]", false);
        ASSERT_TRUE(shifted);
        EXPECT_EQ(shifted->changed, size == 2000 ? 0u : 2001u) << size;
        EXPECT_EQ(shifted->added + shifted->removed, size == 2000 ? 2u : 0u) << size;
    }
}

TEST(JsonDiff, DocumentsThatCannotBeCompared) {
    const struct {
        std::string left;
        std::string right;
        std::string message;
    } cases[] = {
        {"\xEF\xBB\xBF  \n", "{}", "The left document is empty"},
        {"", "not json", "The left document is empty"},
        // White space beyond ASCII (no-break space, ideographic space, line separator) is empty too;
        // the same with a letter after it is a document the reader judges.
        {"\xC2\xA0\xE3\x80\x80\xE2\x80\xA8\t", "{}", "The left document is empty"},
        {"{}", "\xEF\xBB\xBF\xC2\xA0\r\n", "The right document is empty"},
        {"\xC2\xA0x", "{}", ""},
        {"{}", "not json", "The right document isn't valid JSON: expected ident at line 1 column 2"},
        {"[1,", "", "The left document isn't valid JSON: EOF while parsing a value at line 1 column 3"},
        {std::string(129, '[') + std::string(129, ']'), "1", ""},
        {std::string(20'971'521, ' '), "1", "The left document is larger than 20 MB"},
        {std::string(20'971'520, ' '), "1", "The left document is empty"},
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

#include <cstdlib>
#include <fstream>
#include <random>

#include "formats/tests/command_output.hpp"
#include "testsupport/child.hpp"
#include "testsupport/temp_dir.hpp"

namespace tavrel::formats::filters {
namespace {

// A small random value: few keys and scalars, so that pairs are often equal or close. Arrays
// hold no arrays in the unordered form: there only the outer array is a multiset, while
// deepdiff's ignore_order reaches every level.
Json random_value(std::mt19937& rng, int depth, bool unordered) {
    const int pick = static_cast<int>(rng() % (depth > 2 ? 4 : 6));
    switch (pick) {
        case 0: return static_cast<int>(rng() % 3);
        case 1: return rng() % 2 ? Json(1.0) : Json(2.5);
        case 2: return std::string(1, static_cast<char>('a' + rng() % 3));
        case 3: return rng() % 2 ? Json(nullptr) : Json(true);
        case 4: {
            Json o = Json::object();
            for (std::uint32_t i = 0, n = rng() % 4; i < n; ++i)
                o[std::string(1, static_cast<char>('k' + rng() % 4))] = random_value(rng, depth + 1, unordered);
            return o;
        }
        default: {
            Json a = Json::array();
            for (std::uint32_t i = 0, n = rng() % 5; i < n; ++i) {
                Json v = random_value(rng, depth + 1, unordered);
                if (unordered && v.is_array()) v = Json::object({{"x", 1}});
                a.push_back(std::move(v));
            }
            return a;
        }
    }
}

// A copy with one random change somewhere, or none.
void mutate(std::mt19937& rng, Json& v, bool unordered) {
    if (rng() % 4 == 0) return;
    if (v.is_object() && !v.empty() && rng() % 2) {
        auto it = v.begin();
        std::advance(it, rng() % v.size());
        mutate(rng, it.value(), unordered);
        return;
    }
    if (v.is_array() && !v.empty()) {
        const std::size_t i = rng() % v.size();
        switch (rng() % 4) {
            case 0: v.erase(v.begin() + static_cast<std::ptrdiff_t>(i)); return;
            case 1: std::swap(v[i], v[v.size() - 1]); return;
            case 2: v.push_back(v[i]); return;
            default: mutate(rng, v[i], unordered); return;
        }
    }
    v = random_value(rng, 3, unordered);
}

std::string python_with_deepdiff() {
    for (std::string candidate : {std::string("/usr/bin/python3"), testsupport::find_program("python3")})
        if (!candidate.empty() &&
            testsupport::run_shell("'" + candidate + "' -c 'import deepdiff' 2>/dev/null").status == 0)
            return candidate;
    return {};
}

// python3-deepdiff decides equal or not for generated pairs as the totals do.
TEST(JsonDiff, AgreesWithDeepDiffOnEquality) {
    const std::string python = python_with_deepdiff();
    if (python.empty()) GTEST_SKIP() << "python3-deepdiff is not installed";
    std::mt19937 rng(20261218);
    Json pairs = Json::array();
    for (int i = 0; i < 400; ++i) {
        const bool unordered = i % 2 == 1;
        Json left = random_value(rng, 0, unordered);
        Json right = left;
        mutate(rng, right, unordered);
        pairs.push_back({{"left", left}, {"right", right}, {"unordered", unordered}});
    }
    testsupport::TempDir dir;
    std::ofstream(dir.path / "pairs.json") << pairs.dump();
    std::ofstream(dir.path / "oracle.py")
        << "import json, sys\n"
           "from deepdiff import DeepDiff\n"
           "pairs = json.load(open(sys.argv[1]))\n"
           "print(json.dumps([not DeepDiff(p['left'], p['right'], ignore_order=p['unordered'], "
           "report_repetition=p['unordered'],\n"
           "                               ignore_numeric_type_changes=True) for p in pairs]))\n";
    const auto out = testing::command_output("'" + python + "' '" + (dir.path / "oracle.py").string() + "' '" +
                                             (dir.path / "pairs.json").string() + "'");
    ASSERT_EQ(out.status, 0) << out.text;
    auto verdicts = json::parse_json(out.text);
    ASSERT_TRUE(verdicts) << out.text;
    std::size_t equal = 0;
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        const Json& p = pairs[i];
        auto d = json_diff(p["left"].dump(), p["right"].dump(), p["unordered"].get<bool>());
        ASSERT_TRUE(d) << d.error();
        const bool ours = d->added + d->removed + d->changed == 0;
        equal += ours;
        EXPECT_EQ(ours, (*verdicts)[i].get<bool>()) << p.dump();
    }
    EXPECT_GT(equal, 0u);
    EXPECT_LT(equal, pairs.size());
}

}  // namespace
}  // namespace tavrel::formats::filters
