// The text rules of script failures, on plain text.
#include <gtest/gtest.h>

#include "script/texts.hpp"

namespace tavrel::script {
namespace {

using namespace std::chrono_literals;

TEST(ScriptTexts, DurationsReadAsWholeSecondsOrOneDecimal) {
    const std::pair<std::chrono::nanoseconds, std::string> cases[] = {
        {5s, "5 s"},      {60s, "60 s"},     {2500ms, "2.5 s"},    {1234ms, "1.2 s"}, {1250ms, "1.2 s"},
        {100ms, "0.1 s"}, {1750ms, "1.8 s"}, {1999999us, "2.0 s"}, {1000s, "1000 s"}};
    for (const auto& [d, text] : cases) EXPECT_EQ(duration_text(d), text) << d.count();
}

TEST(ScriptTexts, TheLineComesFromTheFirstStackLineNamingTheScript) {
    const std::pair<std::string, std::optional<std::uint32_t>> cases[] = {
        {"    at f (script:12:5)", 12},
        {"at lib (lodash.js:3:1)\n    at g (script:7:3)", 7},
        {"at lib (lodash.js:3:1)", std::nullopt},
        {"   at script:4:1", 4},
        {"\u00a0at script:4:1", 4},
        {"at x (script:+9:1)", 9},
        {"at x (script:-9:1)\nat script:2", 2},
        {"at x (script:99999999999:1)", std::nullopt},
        {"at x (script:)", std::nullopt},
        {"at x (script:3:1)\r\n", 3},
        {"at x (script:0:1)", 0},
        {"at x (script:4294967295:1)", 4294967295u},
        {"at x (script:4294967296:1)", std::nullopt},
    };
    for (const auto& [stack, line] : cases) EXPECT_EQ(line_from_stack(stack), line) << stack;
}

TEST(ScriptTexts, AStackLineMayStartWithAnyUnicodeWhiteSpace) {
    // Each white space character, and the neighbours of each run of them that are not.
    const std::pair<std::string, bool> cases[] = {
        {"\t", true},        {"\v", true},      {"\f", true},      {"\r", true},      {" ", true},
        {"\u0085", true},    {"\u00a0", true},  {"\u1680", true},  {"\u2000", true},  {"\u200a", true},
        {"\u2028", true},    {"\u2029", true},  {"\u202f", true},  {"\u205f", true},  {"\u3000", true},
        {"\x08", false},     {"\x0e", false},   {"\x1f", false},   {"!", false},      {"\u0084", false},
        {"\u0086", false},   {"\u009f", false}, {"\u00a1", false}, {"\u167f", false}, {"\u1681", false},
        {"\u1fff", false},   {"\u200b", false}, {"\u2027", false}, {"\u202a", false}, {"\u202e", false},
        {"\u2030", false},   {"\u205e", false}, {"\u2060", false}, {"\u2fff", false}, {"\u3001", false},
        {"\u00a0 \t", true},
    };
    for (const auto& [space, counts] : cases) {
        const auto stack = space + "at script:4:1";
        EXPECT_EQ(line_from_stack(stack), counts ? std::optional<std::uint32_t>(4) : std::nullopt) << stack;
    }
}

TEST(ScriptTexts, MemoryFailuresAreNamedWithTheLimit) {
    constexpr std::uint64_t limit = 64ull << 20;
    EXPECT_EQ(limit_error_text("Uncaught out of memory", limit), "The script ran out of memory (limit 64 MB)");
    EXPECT_EQ(limit_error_text("Error: out of memory here", limit), "The script ran out of memory (limit 64 MB)");
    EXPECT_EQ(limit_error_text(uncaught_null_text, limit),
              "Uncaught null: the script threw null or ran out of memory (limit 64 MB)");
    EXPECT_EQ(limit_error_text("InternalError", limit), "The script ran out of memory (limit 64 MB)");
    EXPECT_EQ(limit_error_text("InternalError: too much recursion", limit), "InternalError: too much recursion");
    EXPECT_EQ(load_error_text("SyntaxError: x", false, limit), "The script API failed to load: SyntaxError: x");
    EXPECT_EQ(load_error_text("null", true, limit), "The script ran out of memory (limit 64 MB)");
}

TEST(ScriptTexts, ErrorObjectsAndThrownValues) {
    EXPECT_EQ(error_object_text(std::string("TypeError"), "bad"), "TypeError: bad");
    EXPECT_EQ(error_object_text(std::string("Error"), ""), "Error");
    EXPECT_EQ(error_object_text(std::string(""), "only"), "only");
    EXPECT_EQ(error_object_text(std::nullopt, "only"), "only");
    EXPECT_EQ(uncaught_text("\"boom\""), "Uncaught boom");
    EXPECT_EQ(uncaught_text(R"("ends with \"")"), R"(Uncaught ends with \)");
    EXPECT_EQ(uncaught_text("42"), "Uncaught 42");
}

TEST(ScriptTexts, AwaitCountsOnlyAsAWholeWord) {
    const std::pair<std::string, bool> cases[] = {
        {"await x;", true},
        {"// await later\nx()", true},
        {"'await'", true},
        {"awaitable()", false},
        {"$await()", false},
        {"_await()", false},
        {"my_await_x", false},
        {"x.await", true},
        {"\u00e9await", false},
        {"await\u00e9", false},
        {"(await)", true},
        {"", false},
        // Outside ASCII only letters and digits join the word: a combining accent, an emoji or a
        // sign does not, a digit, a numeral or a letter of any script does.
        {"await\u0301", true},
        {"\U0001F600await", true},
        {"await\u00b7", true},
        {"\u3001await", true},
        {"await\u0660", false},
        {"\u2160await", false},
        {"await\u00b2", false},
        {"\U00020000await", false},
        {"await\u0e01", false},
        {"\u0345await", false},
        // The ends of the ASCII runs that join, and their neighbours that do not.
        {"0await", false},
        {"9await", false},
        {"await0", false},
        {"aawait", false},
        {"zawait", false},
        {"Aawait", false},
        {"Zawait", false},
        {"/await", true},
        {":await", true},
        {"@await", true},
        {"[await", true},
        {"`await", true},
        {"{await", true},
        {"await/", true},
        {"await{", true},
        // The first and last characters of the table beyond ASCII, and their neighbours; a letter
        // of two bytes and one of three at the ends of their lead bytes' runs.
        {"\u00aaawait", false},
        {"\u00a9await", true},
        {"await\u00aa", false},
        {"\U00033479await", false},
        {"\U0003347aawait", true},
        {"\u07caawait", false},
        {"await\u07ca", false},
        {"\uff21await", false},
        {"await\uff21", false},
        // A run of continuation bytes longer than a character's ends at the fourth byte back: the
        // lone byte there counts as itself (no letter), so the letter before the run does not join.
        {"\xc3\x80\x80\x80\x80"
         "await",
         true},
        {"\xf0\xa0\x80\x80"
         "await",
         false},
        // Lone continuation bytes stand for themselves, at the start of the text too.
        {"\x80"
         "await",
         true},
        {"\x81\x81\x81\x81"
         "await",
         true},
        {"\xbf\x81\x81\x81"
         "await",
         true},
        // 0xC0, the first lead byte of a run of two: "\xc0\x80" reads as U+0000, no letter.
        {"\xc0\x80"
         "await",
         true},
        // Signs whose lead bytes start a run of two and of three bytes: they do not join the word.
        {"\u05beawait", true},
        {"\u0e3fawait", true},
        {"await\u0e3f", true},
        // Signs of three and four bytes whose low bits alone would read as a letter.
        {"\u2041await", true},
        {"\U00040041await", true},
    };
    for (const auto& [source, uses] : cases) EXPECT_EQ(script_uses_await(source), uses) << source;
}

}  // namespace
}  // namespace tavrel::script
