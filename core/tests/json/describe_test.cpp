// How a text is shown in a message: the characters that are invisible, reorder the line or are
// private are written as \u{...} escapes, each range from its first code point to its last.
#include "core/json/describe.hpp"

#include <gtest/gtest.h>

#include <cstdint>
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

}  // namespace
}  // namespace tavrel::core::json
