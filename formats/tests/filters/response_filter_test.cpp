#include "formats/filters/response_filter.hpp"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>

#include <fmt/format.h>

#include "formats/filters/jq_helper.hpp"
#include "formats/tests/command_output.hpp"
#include "testsupport/child.hpp"
#include "testsupport/temp_dir.hpp"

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
    // 10,000 values are shown whole; one more is cut.
    for (const int size : {10'000, 10'001}) {
        auto r = filter_response(numbers.substr(0, numbers.find(fmt::format(",{},", size))) + "]",
                                 FilterLanguage::json_path, "$[*]");
        ASSERT_TRUE(r);
        EXPECT_EQ(r->count, static_cast<std::uint32_t>(size));
        EXPECT_EQ(r->cut, size > 10'000) << size;
    }

    // 128 levels are read; the 129th is refused (the case under Refusals).
    auto deep = filter_response(std::string(128, '[') + std::string(128, ']'), FilterLanguage::json_path, "$");
    ASSERT_TRUE(deep) << deep.error();
    EXPECT_EQ(deep->count, 1u);
}

TEST(ResponseFilter, Refusals) {
    const struct {
        FilterLanguage language;
        std::string text;
        const char* expression;
        std::string message;
    } cases[] = {
        {FilterLanguage::json_path, "{}", "  \t ", "Type an expression"},
        {FilterLanguage::jq, "{}", " \u3000", "Type an expression"},
        {FilterLanguage::json_path, "{}", "$[", "Not a valid JSONPath expression: "},
        {FilterLanguage::json_path, "{", "$.a",
         "The response isn't valid JSON (EOF while parsing an object at line 1 column 1), so it can't be filtered"},
        {FilterLanguage::json_path, std::string(129, '[') + std::string(129, ']'), "$",
         "The response isn't valid JSON (recursion limit exceeded at line 1 column 129), so it can't be filtered"},
    };
    for (const auto& c : cases) {
        auto r = filter_response(c.text, c.language, c.expression);
        ASSERT_FALSE(r) << c.expression;
        EXPECT_TRUE(r.error().starts_with(c.message)) << r.error();
    }
}

}  // namespace
}  // namespace tavrel::formats::filters

namespace tavrel::formats::filters {
namespace {

std::string jq_program_output(const std::string& jq, const std::string& program, const std::string& input) {
    testsupport::TempDir dir;
    std::ofstream(dir.path / "in.json") << input;
    std::ofstream(dir.path / "program.jq") << program;
    auto out = testing::command_output("'" + jq + "' -f '" + (dir.path / "program.jq").string() + "' '" +
                                       (dir.path / "in.json").string() + "'");
    EXPECT_EQ(out.status, 0) << program;
    if (out.text.ends_with('\n')) out.text.pop_back();
    return out.text;
}

// The jq program (Debian's, on the same libjq) prints what the filter shows.
TEST(ResponseFilterJq, AgreesWithTheJqProgram) {
    const std::string jq = testsupport::find_program("jq");
    if (jq.empty()) GTEST_SKIP() << "jq is not installed";
    const std::string doc =
        R"({"items":[{"id":1,"name":"é","tags":["a","b"]},{"id":2.5,"tags":[]},{"id":null}],"n":-0.5e3,"s":"x\ty"})";
    const char* programs[] = {
        ".",
        ".items[] | .id",
        "[.items[] | select(.tags | length > 0) | .name]",
        ".items | map({(.id | tostring): .tags})",
        ".n, .s, (.s | ascii_upcase), (.items | length)",
        "[paths] | length",
        "to_entries | map(.key) | join(\",\")",
        ".items[0] | keys_unsorted, has(\"id\")",
        "[range(5)] | map(. * 2) | add",
        ".items[0].id = 5 | .items[0], (.items |= map(.id)), del(.s)",
        "(.items[0].name | test(\"^é\")), (\"2024-05-06T00:00:00Z\" | fromdate)",
        "empty",
    };
    for (const char* p : programs) {
        auto r = filter_response(doc, FilterLanguage::jq, p);
        ASSERT_TRUE(r) << p << ": " << r.error();
        EXPECT_EQ(r->text, jq_program_output(jq, p, doc)) << p;
        EXPECT_FALSE(r->cut);
    }
    auto three = filter_response(R"([1,{"a":2},"x"])", FilterLanguage::jq, ".[]");
    ASSERT_TRUE(three);
    EXPECT_EQ(three->text, "1\n{\n  \"a\": 2\n}\n\"x\"");
    EXPECT_EQ(three->count, 3u);
    auto none = filter_response("{}", FilterLanguage::jq, "empty");
    ASSERT_TRUE(none);
    EXPECT_EQ(none->text, "");
    EXPECT_EQ(none->count, 0u);
}

TEST(ResponseFilterJq, MessagesAndLimits) {
    const struct {
        std::string text;
        const char* program;
        std::string message;
    } cases[] = {
        {"{}", "foo(1)", "Unknown in jq: foo/1"},
        {"{}", "foo(1) | bar", "Unknown in jq: foo/1, bar/0"},
        {"{}", "break $out | $y", "Unknown in jq: $out, $y"},
        {"{}", ".a |", "Not a valid jq expression"},
        {"{}", "{a: 1", "Not a valid jq expression: expected a closing brace at the end"},
        {"{}", "\"abc", "Not a valid jq expression: expected a closing quote at the end"},
        {"{}", "1 as x | .", "Not a valid jq expression"},
        {"{}", "import \"x\" as x; .", "Not a valid jq expression"},
        {"{", ".a |", "The response isn't valid JSON ("},
        {"{", "import \"x\" as x; .", "The response isn't valid JSON ("},
        {"{}", "error(\"boom\")", "jq: boom"},
        {"5", ".a", "jq: Cannot index number with string \"a\""},
        {std::string(129, '[') + std::string(129, ']'), ".",
         "The response nests arrays and objects more than 128 levels deep, so it can't be filtered"},
        {"{}", "last(range(1e18))", std::string(jq_steps_message)},
        {"{}", "def f: 1 + f; f", std::string(jq_recursion_message)},
    };
    for (const auto& c : cases) {
        auto r = filter_response(c.text, FilterLanguage::jq, c.program);
        ASSERT_FALSE(r) << c.program;
        EXPECT_TRUE(r.error().starts_with(c.message)) << c.program << ": " << r.error();
    }
    // Brackets in strings and after "#" do not count; 128 levels pass.
    for (const std::string& text : {std::string(128, '[') + std::string(128, ']'),
                                    "[\"" + std::string(200, '[') + "\"]", "# " + std::string(200, '{') + "\n[1]"}) {
        auto r = filter_response(text, FilterLanguage::jq, "length");
        EXPECT_TRUE(r || !r.error().starts_with("The response nests")) << r.error();
    }
}

// The helper takes the whole response, at sizes on both sides of those where its buffer grows; a
// response that does not read is quoted in the message whole and no further.
TEST(ResponseFilterJq, ReadsTheWholeResponseAtAnySize) {
    constexpr std::size_t mib = std::size_t{1} << 20;
    for (const std::size_t size : {std::size_t{2}, mib - 65537, mib - 1, mib, 3 * mib + 1}) {
        SCOPED_TRACE(size);
        const std::string text = "\"" + std::string(size - 2, 'a') + "\"";
        auto r = filter_response(text, FilterLanguage::jq, "length");
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(r->text, std::to_string(size - 2));
        const std::string open = text.substr(0, size - 1);  // without its closing quote
        auto bad = filter_response(open, FilterLanguage::jq, "length");
        ASSERT_FALSE(bad);
        EXPECT_TRUE(bad.error().starts_with("The response isn't valid JSON (Unfinished string"))
            << bad.error().substr(0, 80);
        EXPECT_TRUE(bad.error().ends_with(" (while parsing '" + open + "')), so it can't be filtered"))
            << bad.error().substr(bad.error().size() - std::min<std::size_t>(bad.error().size(), 80));
    }
}

// A syntax error says what was expected (the lexer's expectations with "a") and where: near the
// next 20 characters of the program, or at its end.
TEST(ResponseFilterJq, SyntaxErrorsSayWhatWasExpectedAndWhere) {
    const struct {
        const char* program;
        const char* detail;
    } cases[] = {
        {"\"abc", "expected a closing quote at the end"},
        {"(1 + 2", "expected a closing parenthesis at the end"},
        {"[1,2", "expected a closing bracket at the end"},
        {"foo(1;", "expected a closing parenthesis at the end"},
        {"\"x\\qy\"", "expected a string escape sequence near \"qy\"\""},
        {"\"\\u12zz\"", "expected a 4-digit hexadecimal UTF-8 code point near \"zz\"\""},
        {"` | .", "expected a token near \"` | .\""},
        {"$", "expected a identifier at the end"},
        {"{a:1 b:2}", "expected } near \"b:2}\""},
        {"1 as x | .", "expected pattern near \"x | .\""},
        {"label x | .", "expected variable near \"x | .\""},
        {"[1 2]", "expected comma or right bracket near \"2]\""},
        {"foo(1 2)", "expected semicolon or right parenthesis near \"2)\""},
        {"{,}", "expected key near \",}\""},
        {"def : 1; .", "expected identifier near \": 1; .\""},
        {"if . then 1", "expected else or end at the end"},
        {". .", "expected string at the end"},
        {".a |  ", "expected term at the end"},
        // After a word that wants a term.
        {". and", "expected term at the end"},
        {". or", "expected term at the end"},
        {"try", "expected term at the end"},
        {"1 2", "expected nothing near \"2\""},
        // The place on a later line, and only 20 characters of what follows it.
        {".a | .b |\n  ) and then a long tail", "expected term near \") and then a long ta\""},
        {".a |\n\"é\" ] ééééééééééééééééééé", "expected nothing near \"] éééééééééééééééééé\""},
    };
    for (const auto& c : cases) {
        auto r = filter_response("null", FilterLanguage::jq, c.program);
        ASSERT_FALSE(r) << c.program;
        EXPECT_EQ(r.error(), std::string("Not a valid jq expression: ") + c.detail) << c.program;
    }
    // Errors that are not about the syntax add nothing.
    for (const char* program : {"{(1):2}", "reduce . as [$x] (0; .) | $y"}) {
        auto r = filter_response("null", FilterLanguage::jq, program);
        ASSERT_FALSE(r) << program;
        EXPECT_TRUE(r.error() == "Not a valid jq expression" || r.error().starts_with("Unknown in jq: ")) << r.error();
    }
}

// libjq's list of expected tokens, in the user's words: each list it names alone, single tokens,
// and a list of several without words of its own (the place then tells).
TEST(ResponseFilterJq, ExpectedTokenListsInTheUsersWords) {
    const struct {
        const char* list;
        std::optional<JqExpected> words;
    } cases[] = {
        {"'$' or '[' or '{'", JqExpected{false, "pattern"}},
        {"'$'", JqExpected{false, "variable"}},
        {"',' or ']'", JqExpected{false, "comma or right bracket"}},
        {"',' or '}'", JqExpected{false, "comma or right brace"}},
        {"';' or ')'", JqExpected{false, "semicolon or right parenthesis"}},
        {"FORMAT or QQSTRING_START", JqExpected{false, "string"}},
        {"\"elif\" or \"else\"", JqExpected{false, "else or end"}},
        {"elif or else", JqExpected{false, "else or end"}},
        {"IDENT or __loc__", JqExpected{true, "identifier"}},
        {"'}'", JqExpected{false, "}"}},
        {"IDENT", JqExpected{false, "identifier"}},
        {"$end", JqExpected{false, "nothing"}},
        {"QQSTRING_START", JqExpected{false, "string"}},
        {"then", JqExpected{false, "then"}},
        {"',' or ')'", std::nullopt},
        {"'$' or '['", std::nullopt},
        {"FORMAT", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.list);
        const auto words = jq_expected_words(c.list);
        ASSERT_EQ(words.has_value(), c.words.has_value());
        if (!words) continue;
        EXPECT_EQ(words->description, c.words->description);
        EXPECT_EQ(words->lexical, c.words->lexical);
    }
}

TEST(ResponseFilterJq, ErrorPositionPhrase) {
    const struct {
        std::string rest;
        std::string phrase;
    } cases[] = {
        {"", "at the end"},
        {" \t\n\u3000", "at the end"},
        {std::string(20, ' ') + "x", "at the end"},
        {std::string(19, ' ') + "x", "near \"" + std::string(19, ' ') + "x\""},
        {" )", "near \" )\""},
        {"abcdefghijklmnopqrst", "near \"abcdefghijklmnopqrst\""},
        {"abcdefghijklmnopqrstu", "near \"abcdefghijklmnopqrst\""},
        {"éééééééééééééééééééé!", "near \"éééééééééééééééééééé\""},
    };
    for (const auto& c : cases) EXPECT_EQ(describe_error_position(c.rest), c.phrase) << c.rest;
}

// The files a program's directives name exist and Debian's jq reads them; the filter refuses each
// program before anything opens them (an inotify watch on their folder sees no open).
TEST(ResponseFilterJq, ModuleDirectivesAreRefusedAndNothingIsRead) {
    const testsupport::TempDir dir;
    std::ofstream(dir.path / "lib.jq") << "def answer: 42;\n";
    std::ofstream(dir.path / "data.json") << "{\"secret\": 7}\n";
    const std::string search = dir.path.string();
    const std::string programs[] = {
        fmt::format("import \"lib\" as lib {{search: \"{}\"}}; lib::answer", search),
        fmt::format("include \"lib\" {{search: \"{}\"}}; answer", search),
        fmt::format("import \"data\" as $data {{search: \"{}\"}}; $data", search),
        fmt::format("# a comment first\n  include\n  @text \"lib\" {{search: \"{}\"}}; answer", search),
        fmt::format("module {{a: 1}};\nimport \"lib\" as lib {{search: \"{}\"}}; lib::answer", search),
    };
    const std::string jq = testsupport::find_program("jq");
    if (!jq.empty())  // the directives are real ones: the jq program reads the files
        EXPECT_EQ(jq_program_output(jq, programs[0], "null"), "42");

    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, dir.path.c_str(), IN_OPEN | IN_ACCESS), 0);
    for (const auto& program : programs) {
        auto r = filter_response("null", FilterLanguage::jq, program);
        ASSERT_FALSE(r) << program << " gave " << r->text;
        EXPECT_EQ(r.error(), "Not a valid jq expression") << program;
    }
    char events[4096];
    EXPECT_LT(::read(watch, events, sizeof events), 0) << "a file beside the filter was opened";
    ::close(watch);

    // The words themselves stay usable where no module is named.
    const struct {
        const char* program;
        const char* text;
    } allowed[] = {
        {"{import: 1, include: 2}", "{\n  \"import\": 1,\n  \"include\": 2\n}"},
        {".import, .include", "3\n4"},
        {"\"import \\(\"x\") include \\\"y\\\"\" # import \"z\"", "\"import x include \\\"y\\\"\""},
    };
    for (const auto& a : allowed) {
        auto r = filter_response(R"({"import": 3, "include": 4})", FilterLanguage::jq, a.program);
        ASSERT_TRUE(r) << a.program << ": " << r.error();
        EXPECT_EQ(r->text, a.text) << a.program;
    }
    // A ")" inside a string inside an interpolation does not end the interpolation.
    EXPECT_FALSE(names_a_module(R"jq("\(")" + "import \"x\"") import \"y\"" | . as $import | $import)jq"));
    EXPECT_TRUE(names_a_module(R"jq(def f: "\(")")"; include "m"; f)jq"));
}

// The helper counts the steps of the program itself: the same program is stopped under a small
// budget and runs to its end under a large one, on any machine, long before the CPU time (60 s
// here) would matter.
TEST(ResponseFilterJq, TheHelperCountsTheProgramsSteps) {
    std::string helper;
    if (const char* env = std::getenv("TAVREL_JQ_HELPER"); env && *env) helper = env;
    else helper = (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "tavrel-jq").string();
    ASSERT_TRUE(std::filesystem::exists(helper)) << helper;
    const struct {
        const char* budget;
        int status;
    } cases[] = {{"1000", jq_steps_exit_code}, {"100000000", 0}};
    for (const auto& c : cases) {
        const auto out = testing::command_output("printf null | '" + helper + "' '[range(100000)] | length' 60 " +
                                                 "2000000000 " + c.budget + " > /dev/null");
        EXPECT_EQ(out.status, c.status) << c.budget;
    }
    // Through the filter: a loop without end is stopped with the steps message.
    auto r = filter_response("null", FilterLanguage::jq, "def f: f; f");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), jq_steps_message);
}

TEST(ResponseFilterJq, EndlessOutputIsCutAndTheHelperSeesNoEnvironment) {
    auto endless = filter_response("null", FilterLanguage::jq, "repeat(1)");
    ASSERT_TRUE(endless) << endless.error();
    EXPECT_EQ(endless->count, 10'000u);
    EXPECT_TRUE(endless->cut);
    auto twenty = filter_response("null", FilterLanguage::jq, "range(20000)");
    ASSERT_TRUE(twenty);
    EXPECT_TRUE(twenty->text.ends_with("\n9999"));
    EXPECT_EQ(twenty->count, 10'000u);
    auto exact = filter_response("null", FilterLanguage::jq, "range(10000)");
    ASSERT_TRUE(exact);
    EXPECT_EQ(exact->count, 10'000u);
    EXPECT_FALSE(exact->cut);

    ::setenv("TAVREL_SECRET_FOR_JQ", "x", 1);
    auto env = filter_response("null", FilterLanguage::jq, "env, $ENV");
    ASSERT_TRUE(env) << env.error();
    EXPECT_EQ(env->text, "{}\n{}");
    ::unsetenv("TAVREL_SECRET_FOR_JQ");
}

}  // namespace
}  // namespace tavrel::formats::filters
