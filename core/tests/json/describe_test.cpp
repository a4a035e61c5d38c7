// How a text is shown in a message: the characters that are invisible, reorder the line or are
// private are written as \u{...} escapes, each range from its first code point to its last.
#include "core/json/describe.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "core/text/utf8.hpp"

namespace tavrel::core::json {
namespace {

TEST(DebugEscaped, EachHiddenRangeIsEscapedFromItsFirstToItsLastCodePoint) {
    struct Case {
        std::uint32_t cp;
        bool escaped;
    };
    constexpr Case cases[] = {
        {0x1F, true},    {0x20, false},   {0x7E, false},   {0x7F, true},    {0x80, true},    {0x9F, true},
        {0xA0, false},   {0xAC, false},   {0xAD, true},    {0xAE, false},   {0x200A, false}, {0x200B, true},
        {0x200F, true},  {0x2010, false}, {0x2027, false}, {0x2028, true},  {0x202E, true},  {0x202F, false},
        {0x205F, false}, {0x2060, true},  {0x206F, true},  {0x2070, false}, {0xE000, true},  {0xF8FF, true},
        {0xF900, false}, {0xFEFE, false}, {0xFEFF, true},  {0xFF00, false}, {0xFFF8, false}, {0xFFF9, true},
        {0xFFFB, true},  {0xFFFC, false}, {0xD7FF, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cp);
        std::string text;
        text::append_utf8(text, c.cp);
        std::string out;
        append_debug_escaped(out, text);
        char escape[16];
        std::snprintf(escape, sizeof escape, "\\u{%x}", static_cast<unsigned>(c.cp));
        EXPECT_EQ(out, c.escaped ? std::string(escape) : text);
    }
}

// The characters with a short escape keep it; a byte that starts no well-formed UTF-8 sequence
// (a lone continuation byte, a cut sequence, a lead byte followed by no continuation) is shown as
// the replacement character and the text after it resumes at the next byte.
TEST(DebugEscaped, NamedEscapesAndBadBytes) {
    struct Case {
        std::string_view text;
        std::string_view shown;
    };
    constexpr Case cases[] = {
        {"a\"b", "a\\\"b"},
        {"a\\b", "a\\\\b"},
        {"a\tb", "a\\tb"},
        {"a\rb", "a\\rb"},
        {"a\nb", "a\\nb"},
        {{"a\0b", 3}, "a\\0b"},
        {"a\x80"
         "b",
         "a\\u{fffd}b"},
        {"a\xC3", "a\\u{fffd}"},
        {"a\xE2\x82z", "a\\u{fffd}\\u{fffd}z"},
        {"\xC3(", "\\u{fffd}("},
        {"\xFF", "\\u{fffd}"},
        {"\xC3\xA9", "\xC3\xA9"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.text));
        std::string out;
        append_debug_escaped(out, c.text);
        EXPECT_EQ(out, c.shown);
    }
    EXPECT_EQ(debug_string("a\x80"), "string \"a\\u{fffd}\"");
}

// A float in plain decimal notation takes the fewest digits that read back, padded with zeros on
// either side of them, never the exact binary value; the readers' form adds ".0" to a whole value.
TEST(PlainDecimal, FewestDigitsPaddedWithZeros) {
    struct Case {
        double v;
        const char* plain;
        const char* readers;
    };
    const Case cases[] = {
        {3.0, "3", "3.0"},
        {-1.5, "-1.5", "-1.5"},
        {0.0, "0", "0.0"},
        {1e2, "100", "100.0"},
        {1e-7, "0.0000001", "0.0000001"},
        {0.1, "0.1", "0.1"},
        {123.456, "123.456", "123.456"},
        {1e23, "100000000000000000000000", "100000000000000000000000.0"},
        {18446744073709551616.0, "18446744073709552000", "18446744073709552000.0"},
        {9007199254740993.0, "9007199254740992", "9007199254740992.0"},  // 2^53 + 1 reads as 2^53
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.plain);
        EXPECT_EQ(shortest_plain_decimal(c.v), c.plain);
        EXPECT_EQ(format_float_plain(c.v), c.readers);
    }
    // A float has the fewest digits of a float, not of the double it widens to.
    EXPECT_EQ(shortest_plain_decimal(0.1F), "0.1");
    EXPECT_EQ(shortest_plain_decimal(16777217.0F), "16777216");
    constexpr double inf = std::numeric_limits<double>::infinity();
    EXPECT_EQ(format_float_plain(inf), format_float(inf));
}

}  // namespace
}  // namespace tavrel::core::json
