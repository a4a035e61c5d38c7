// The word splitter against what a POSIX shell makes of the same text: each case's words are
// also printed by dash, one per line, so the table cannot drift from the shell it imitates.
#include <gtest/gtest.h>

#include "formats/curl/shell_words.hpp"
#include "formats/tests/run_program.hpp"
#include "testsupport/temp_dir.hpp"

namespace tavrel::formats::curl {
namespace {

struct Case {
    std::string_view text;
    std::vector<std::string> words;
    bool expansions = false;
};

TEST(ShellWords, SplitsAsTheShellDoes) {
    const std::vector<Case> cases = {
        {"curl  -X\tPOST\n'http://a/b c'", {"curl", "-X", "POST", "http://a/b c"}},
        {R"(a "b \"c\" \\ \x" 'd\'e)", {"a", R"(b "c" \ \x)", R"(d\e)"}},
        {"a \\\n  b\\ c", {"a", "b c"}},
        {"a''b \"\" ''", {"ab", "", ""}},
        {"a $'x\\ny\\x41\\u00e9\\'' z", {"a", "x\nyA\xC3\xA9'", "z"}},
        // Each one-character escape of $'...' (as bash reads them); an unknown one keeps its backslash.
        {R"($'\a\b\e\E\f\n\r\t\v\\\'\"\?\q\101')", {"\a\b\x1b\x1b\f\n\r\t\v\\'\"?\\qA"}},
        // Each end of the hexadecimal, Unicode and octal escapes' digits and lengths; a code point
        // that UTF-8 cannot carry becomes U+FFFD.
        {R"($'\x414' $'\x4' $'\xg' $'\xfF' $'\x9a' $'\xAG')", {"A4", "\x04", "\\xg", "\xff", "\x9a", "\nG"}},
        {R"($'\u00e9A' $'\uZ' $'\U0001F600A' $'\U0010FFFF' $'\U00110000')",
         {"\xC3\xA9"
          "A",
          "\\uZ",
          "\xF0\x9F\x98\x80"
          "A",
          "\xF4\x8F\xBF\xBF", "\xEF\xBF\xBD"}},
        {R"($'\uD7FF' $'\uD800' $'\uDFFF' $'\uE000')",
         {"\xED\x9F\xBF", "\xEF\xBF\xBD", "\xEF\xBF\xBD", "\xEE\x80\x80"}},
        {R"($'\1011' $'\0' $'\7' $'\8' $'\18' $'\777')",
         {"A1", std::string(1, '\0'), "\a", "\\8",
          "\x01"
          "8",
          "\xff"}},
        {"a\rb\\\r\nc", {"a", "bc"}},
        {"a # comment 'unclosed\nb", {"a", "b"}},
        {"a#b", {"a#b"}},
    };
    testsupport::TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.text));
        auto got = split_shell_words(c.text);
        ASSERT_TRUE(got) << got.error();
        EXPECT_EQ(got->words, c.words);
        EXPECT_EQ(got->expansions, c.expansions);
    }
}

// What dash does with the quoting-only cases, word by word (bash's $'…' is left to the table).
TEST(ShellWords, AgreesWithDash) {
    const std::vector<std::string_view> texts = {"a  'b c'   \"d \\\" e\" f\\ g", "x\\\ny 'multi\nline'",
                                                 R"(p "q\\r" 's\t' \$HOME)", "'' \"\" a''b",
                                                 R"("\$a \`b \c" "x\
y")"};
    testsupport::TempDir dir;
    for (auto text : texts) {
        SCOPED_TRACE(std::string(text));
        auto got = split_shell_words(text);
        ASSERT_TRUE(got);
        const std::string script = "for w in " + std::string(text) + "; do printf '%s\\0' \"$w\"; done";
        auto run = testing::run_program({"dash", "-c", script}, dir.path);
        ASSERT_EQ(run.status, 0);
        std::vector<std::string> shell;
        std::size_t from = 0;
        for (auto at = run.out.find('\0'); at != std::string::npos; at = run.out.find('\0', from)) {
            shell.push_back(run.out.substr(from, at - from));
            from = at + 1;
        }
        EXPECT_EQ(got->words, shell);
    }
}

TEST(ShellWords, KeepsExpansionsAsTextAndCutsAtOperators) {
    auto got = split_shell_words("curl $URL \"$(touch x) `id`\" $(rm -rf ~) `a b` | jq .");
    ASSERT_TRUE(got);
    EXPECT_EQ(got->words, (std::vector<std::string>{"curl", "$URL", "$(touch x) `id`", "$(rm -rf ~)", "`a b`"}));
    EXPECT_TRUE(got->expansions);
    EXPECT_EQ(got->cut, "|");
    EXPECT_EQ(split_shell_words("a '$HOME' b")->expansions, false);
    EXPECT_EQ(split_shell_words("a > out.txt")->cut, ">");
    EXPECT_EQ(split_shell_words("a && b")->cut, "&&");
    for (const auto& [text, cut] : std::vector<std::pair<std::string_view, std::string_view>>{
             {"a; b", ";"}, {"a < in", "<"}, {"a & b", "&"}, {"a &> f", "&>"}, {"a >> f", ">>"}, {"a || b", "||"}})
        EXPECT_EQ(split_shell_words(text)->cut, cut) << text;
    EXPECT_FALSE(split_shell_words(R"(a "\$b \`c")")->expansions);
}

TEST(ShellWords, UnterminatedQuotesFail) {
    for (std::string_view text : {"a 'b", "a \"b", "a $'b", "a `b", "a $(b"}) {
        SCOPED_TRACE(std::string(text));
        auto got = split_shell_words(text);
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error(), unterminated_quote);
    }
}

}  // namespace
}  // namespace tavrel::formats::curl
