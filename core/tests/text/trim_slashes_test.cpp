#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "core/text/trim.hpp"

namespace tavrel::core::text {
namespace {

std::string utf8(char32_t c) {
    std::string out;
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
    return out;
}

// Every White_Space code point is trimmed at both ends; its neighbours are not.
TEST(Trim, TakesEveryWhiteSpaceCodePointAndNoNeighbour) {
    const char32_t spaces[] = {0x09,   0x0A,   0x0B,   0x0C,   0x0D,   0x20,   0x85,   0xA0,  0x1680,
                               0x2000, 0x2005, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
    const char32_t others[] = {0x08,   0x0E,   0x1F,   0x21,   0x84,   0x86,   0x9F,   0xA1,   0x167F, 0x1681,
                               0x1FFF, 0x200B, 0x2027, 0x202A, 0x202E, 0x2030, 0x205E, 0x2060, 0x2FFF, 0x3001};
    for (char32_t c : spaces) {
        SCOPED_TRACE(static_cast<unsigned>(c));
        const std::string ws = utf8(c);
        EXPECT_EQ(trim(ws + "a" + ws), "a");
        EXPECT_TRUE(is_blank(ws));
    }
    for (char32_t c : others) {
        SCOPED_TRACE(static_cast<unsigned>(c));
        const std::string other = utf8(c);
        EXPECT_EQ(trim(other + "a" + other), other + "a" + other);
        EXPECT_FALSE(is_blank(other));
    }
}

TEST(TrimSlashes, DropsOnlyTheSlashesAtBothEnds) {
    struct Case {
        std::string_view in;
        std::string_view out;
    };
    const Case cases[] = {
        {"", ""},
        {"/", ""},
        {"///", ""},
        {"a", "a"},
        {"/a", "a"},
        {"a/", "a"},
        {"//a/b//", "a/b"},
        {"a//b", "a//b"},
        {" /a/ ", " /a/ "},  // white space is the caller's to trim first
        {"/\xc3\xa9t\xc3\xa9/", "\xc3\xa9t\xc3\xa9"},
    };
    for (const auto& c : cases) EXPECT_EQ(trim_slashes(c.in), c.out) << "input: \"" << c.in << "\"";
}

}  // namespace
}  // namespace tavrel::core::text
