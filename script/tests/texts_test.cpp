// The text rules of script failures, on plain text.
#include <gtest/gtest.h>

#include "script/texts.hpp"

namespace tavrel::script {
namespace {

using namespace std::chrono_literals;

TEST(ScriptTexts, DurationsReadAsWholeSecondsOrOneDecimal) {
    const std::pair<std::chrono::nanoseconds, std::string> cases[] = {
        {5s, "5 s"},       {60s, "60 s"},    {2500ms, "2.5 s"}, {1234ms, "1.2 s"},
        {1250ms, "1.2 s"}, {100ms, "0.1 s"}, {1750ms, "1.8 s"}, {1999999us, "2.0 s"}};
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
    };
    for (const auto& [stack, line] : cases) EXPECT_EQ(line_from_stack(stack), line) << stack;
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
        // A run of continuation bytes longer than a character's ends at the fourth byte back: the
        // lone byte there counts as itself (no letter), so the letter before the run does not join.
        {"\xc3\x80\x80\x80\x80"
         "await",
         true},
        {"\xf0\xa0\x80\x80"
         "await",
         false},
    };
    for (const auto& [source, uses] : cases) EXPECT_EQ(script_uses_await(source), uses) << source;
}

}  // namespace
}  // namespace tavrel::script
