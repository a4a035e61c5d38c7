#include "formats/filters/regex_tester.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include <fmt/format.h>

#include "core/json/text_reader.hpp"
#include "formats/tests/command_output.hpp"
#include "testsupport/child.hpp"
#include "testsupport/temp_dir.hpp"

namespace tavrel::formats::filters {
namespace {

// "start-end:text" for the match, then "|" and each group ("-" for none).
std::vector<std::string> spans(const RegexOutcome& r) {
    std::vector<std::string> out;
    for (const auto& m : r.matches) {
        std::string line = fmt::format("{}-{}:{}", m.whole.start, m.whole.end, m.whole.text);
        for (const auto& g : m.groups)
            line += g ? fmt::format("|{}-{}:{}", g->start, g->end, g->text) : std::string("|-");
        out.push_back(line);
    }
    return out;
}

TEST(RegexTester, MatchesGroupsAndCapture) {
    const struct {
        const char* pattern;
        TesterFlags flags;
        std::string text;
        std::vector<std::string> want;
        std::optional<std::string> capture;
    } cases[] = {
        {"", {}, "abc", {"0-0:", "1-1:", "2-2:", "3-3:"}, ""},
        {"a",
         {},
         "\xF0\x9F\x98\x80"
         "a",
         {"2-3:a"},
         "a"},
        {"(a)|(b)", {}, "b", {"0-1:b|-|0-1:b"}, std::nullopt},
        {"\\d+", {}, "é12 x 345", {"1-3:12", "6-9:345"}, "12"},
        {"(?<year>\\d{4})-(\\d\\d)",
         {},
         "on 2024-05 and \xF0\x9F\x98\x80 1999-12",
         {"3-10:2024-05|3-7:2024|8-10:05", "18-25:1999-12|18-22:1999|23-25:12"},
         "2024"},
        {"a*", {}, "baaa", {"0-0:", "1-4:aaa"}, ""},
        {"^x", {.multi_line = true}, "x\nx", {"0-1:x", "2-3:x"}, "x"},
        {"^x", {}, "x\nx", {"0-1:x"}, "x"},
        {"A.B", {.ignore_case = true, .dot_all = true}, "a\nb", {"0-3:a\nb"}, "a\nb"},
        {"A.B", {.ignore_case = true}, "a\nb", {}, std::nullopt},
        {"a b # a comment\n c [ #]",
         {.ignore_whitespace = true},
         "abc abc# abc ",
         {"0-4:abc ", "4-8:abc#", "9-13:abc "},
         "abc "},
        {"a\\ b\\#", {.ignore_whitespace = true}, "a b#", {"0-4:a b#"}, "a b#"},
        {"[[:digit:] ]+", {.ignore_whitespace = true}, "x1 2y", {"1-4:1 2"}, "1 2"},
        {"z", {}, "abc", {}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pattern);
        auto r = test_regex(c.pattern, c.flags, c.text);
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(spans(*r), c.want);
        EXPECT_EQ(r->capture, c.capture);
        EXPECT_EQ(r->count, c.want.size());
        EXPECT_FALSE(r->count_capped);
    }
    auto named = test_regex("(?<year>\\d{4})-(\\d\\d)", {}, "");
    ASSERT_TRUE(named);
    EXPECT_EQ(named->group_names, (std::vector<std::optional<std::string>>{"year", std::nullopt}));
    EXPECT_TRUE(test_regex("x", {}, "")->group_names.empty());
}

TEST(RegexTester, PatternEchoAndRefusals) {
    EXPECT_EQ(test_regex("a+", {}, "")->pattern, "a+");
    EXPECT_EQ(test_regex("a+", {.ignore_case = true, .dot_all = true}, "")->pattern, "(?is)a+");
    EXPECT_EQ(test_regex("a +", {true, true, true, true}, "")->pattern, "(?imsx)a +");

    EXPECT_EQ(test_regex("(a", {}, "").error(), "missing ): (a");
    EXPECT_EQ(test_regex("a{1000}{1000}", {}, "").error(), "bad repetition operator: {1000}{1000}");
    EXPECT_EQ(test_regex("(\\pL{100}){10}", {}, "").error(), "Compiled regex exceeds size limit of 1048576 bytes.");

    EXPECT_EQ(test_regex("a", {}, std::string(10'485'761, 'a')).error(), "The text is larger than 10 MB");
}

TEST(RegexTester, CountsListsAndCutsLongTexts) {
    // 150,000 matches: 100,000 counted, 1,000 listed.
    auto many = test_regex("a", {}, std::string(150'000, 'a'));
    ASSERT_TRUE(many);
    EXPECT_EQ(many->count, 100'000u);
    EXPECT_TRUE(many->count_capped);
    EXPECT_EQ(many->matches.size(), 1000u);
    EXPECT_EQ(many->matches.back().whole.start, 999u);
    auto exact = test_regex("a", {}, std::string(100'000, 'a'));
    EXPECT_TRUE(exact->count_capped);
    auto fewer = test_regex("a", {}, std::string(99'999, 'a'));
    EXPECT_FALSE(fewer->count_capped);
    EXPECT_EQ(fewer->count, 99'999u);

    // A 600-character match shows 500 characters and "…"; the capture keeps all.
    std::string text;
    for (int i = 0; i < 600; ++i) text += "\xC3\xA9";
    auto long_match = test_regex(".+", {}, text);
    ASSERT_TRUE(long_match);
    EXPECT_EQ(long_match->matches[0].whole.text, text.substr(0, 1000) + "\xE2\x80\xA6");
    EXPECT_EQ(long_match->matches[0].whole.end, 600u);
    EXPECT_EQ(long_match->capture, text);
    EXPECT_TRUE(test_regex("a", {}, std::string(10'485'760, 'b')));
}

std::string run_capture(const std::string& command) {
    auto out = testing::command_output(command);
    EXPECT_EQ(out.status, 0) << out.text;
    return out.text;
}

// node's RegExp (u flag, matchAll) on patterns both engines read alike: the same UTF-16 offsets
// and groups, astral characters included. Empty matches are left out: JavaScript keeps one
// right after a match, the tester does not.
TEST(RegexTester, AgreesWithNodeOnUtf16Positions) {
    const std::string node = testsupport::find_program("node");
    if (node.empty()) GTEST_SKIP() << "node is not installed";
    const std::string text =
        "Ab\xF0\x9F\x98\x80 cd 12\nx\xF0\x9F\x8E\x89y 2024-05-06 \xC3\xA9t\xC3\xA9 ab12 \xE2\x82\xAC"
        "99 AB";
    const struct {
        const char* pattern;
        const char* js_flags;
        TesterFlags flags;
    } cases[] = {
        {"\\d+", "", {}},
        {"(\\d{4})-(\\d\\d)(?:-(\\d\\d))?", "", {}},
        {"(?<word>[a-z]+)(\\d+)?", "", {}},
        {"ab", "i", {.ignore_case = true}},
        {"^[a-z]+", "m", {.multi_line = true}},
        {"\\d.x", "s", {.dot_all = true}},
        {"[^ \\n]+", "", {}},
        {"(\xF0\x9F\x98\x80|\xF0\x9F\x8E\x89)(.)", "", {}},
        {"(a)|(b)|(\\d)", "", {}},
    };
    testsupport::TempDir dir;
    Json input = Json::array();
    for (const auto& c : cases) input.push_back({{"pattern", c.pattern}, {"flags", c.js_flags}, {"text", text}});
    std::ofstream(dir.path / "cases.json") << input.dump();
    const std::string script =
        "const cases = JSON.parse(require('fs').readFileSync(process.argv[2], 'utf8'));"
        "console.log(JSON.stringify(cases.map(c => [...c.text.matchAll(new RegExp(c.pattern, 'gu' + c.flags))].map(m "
        "=> {"
        "  const groups = []; let at = m.index;"
        "  for (let g = 1; g < m.length; g++) {"
        "    if (m[g] === undefined) { groups.push(null); continue; }"
        "    const s = m.index + m[0].indexOf(m[g]); groups.push([s, s + m[g].length]); }"
        "  return [m.index, m.index + m[0].length, groups]; }))));";
    std::ofstream(dir.path / "oracle.js") << script;
    auto oracle = json::parse_json(run_capture("'" + node + "' '" + (dir.path / "oracle.js").string() + "' '" +
                                               (dir.path / "cases.json").string() + "'"));
    ASSERT_TRUE(oracle);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].pattern);
        auto r = test_regex(cases[i].pattern, cases[i].flags, text);
        ASSERT_TRUE(r) << r.error();
        Json ours = Json::array();
        for (const auto& m : r->matches) {
            Json groups = Json::array();
            for (const auto& g : m.groups) groups.push_back(g ? Json::array({g->start, g->end}) : Json());
            ours.push_back(Json::array({m.whole.start, m.whole.end, groups}));
        }
        EXPECT_EQ(ours.dump(), (*oracle)[i].dump());
    }
}

// Python's re.X on the extended cases: white space and comments dropped alike.
TEST(RegexTester, ExtendedPatternsAgreeWithPython) {
    const std::string python = testsupport::find_program("python3");
    if (python.empty()) GTEST_SKIP() << "python3 is not installed";
    const std::string text = "abc abc# a b#c 12-34 [x] \t tab";
    const char* patterns[] = {
        "a b c  # the word\n", "a\\ b \\# c", "[ #]c",      "(\\d+) - (\\d+)  # two numbers",
        "\\[ x \\]",           "[]x]",        "\\t \\s+ t", "[^]x ]+",
    };
    testsupport::TempDir dir;
    Json input = Json::array();
    for (const char* p : patterns) input.push_back(p);
    std::ofstream(dir.path / "cases.json") << input.dump();
    std::ofstream(dir.path / "oracle.py")
        << "import json, re, sys\n"
           "cases = json.load(open(sys.argv[1]))\n"
           "text = sys.argv[2]\n"
           "print(json.dumps([[[m.start(), m.end()] for m in re.finditer(p, text, re.X)] for p in cases]))\n";
    auto oracle = json::parse_json(run_capture("'" + python + "' '" + (dir.path / "oracle.py").string() + "' '" +
                                               (dir.path / "cases.json").string() + "' '" + text + "'"));
    ASSERT_TRUE(oracle);
    for (std::size_t i = 0; i < std::size(patterns); ++i) {
        SCOPED_TRACE(patterns[i]);
        auto r = test_regex(patterns[i], {.ignore_whitespace = true}, text);
        ASSERT_TRUE(r) << r.error();
        Json ours = Json::array();
        for (const auto& m : r->matches) ours.push_back(Json::array({m.whole.start, m.whole.end}));
        EXPECT_EQ(ours.dump(), (*oracle)[i].dump());
    }
}

}  // namespace
}  // namespace tavrel::formats::filters
