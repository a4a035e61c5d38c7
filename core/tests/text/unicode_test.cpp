#include "core/text/unicode.hpp"

#include <gtest/gtest.h>

namespace tavrel::core::text {
namespace {

TEST(UnicodeAlphanumeric, LettersNumbersAndAlphabeticMarks) {
    struct Case {
        char32_t c;
        bool alnum;
    };
    constexpr Case cases[] = {
        {U'a', true},    {U'Z', true},     {U'7', true},    {U'_', false},     {U'-', false},
        {U'\0', false},  {U'\x7F', false}, {U'ß', true},    {U'½', true},      {U'Ⅻ', true},
        {U'٣', true},    {U'€', false},    {U'—', false},   {0xFFFD, false},   {0x0301, false},  // acute accent
        {0x093D, true},   // avagraha, a letter just before the vowel signs
        {0x093E, true},   // the first Devanagari vowel sign of its run
        {0x094C, true},   // and the last one
        {0x094D, false},  // the virama after it is not alphabetic
        {0x0BBF, true},  {0x0BCD, false},  {0x064E, true},  {0x24B6, true},    {0x24E9, true},
        {0x24B5, false},  // the parenthesized letter just before the circled ones is a symbol
        {0x1F189, true}, {0x1F18A, false}, {0xD800, false}, {0x110000, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<unsigned>(c.c));
        EXPECT_EQ(is_unicode_alphanumeric(c.c), c.alnum);
    }
}

TEST(UnicodeCase, CasedLettersAndTheOtherCharactersWithACase) {
    struct Case {
        char32_t c;
        bool upper;
        bool lower;
    };
    constexpr Case cases[] = {
        {U'A', true, false},
        {U'z', false, true},
        {U'5', false, false},
        {U'_', false, false},
        {U'Ä', true, false},
        {U'ß', false, true},
        {U'Σ', true, false},
        {U'ǅ', false, false},  // title case
        {0x24B6, true, false},
        {0x24CF, true, false},
        {0x24D0, false, true},
        {0x24E9, false, true},  // Ⓐ Ⓩ ⓐ ⓩ
        {0x24B5, false, false},
        {0x24EA, false, false},  // ⒵ and ⓪ around them have no case
        {0x2160, true, false},
        {0x216F, true, false},
        {0x2170, false, true},
        {0x2180, false, false},  // Ⅰ Ⅿ ⅰ ↀ
        {0x1F130, true, false},
        {0x1F189, true, false},
        {0x1F18A, false, false},
        {U'ª', false, true},
        {0x02B0, false, true},
        {0x02B9, false, false},  // ʰ, and ʹ after the run
        // Modifier letters with the lower-case property, at the ends of their runs and beside them.
        {0xA7F2, false, true},
        {0xA7F4, false, true},
        {0x10780, false, true},
        {0x10781, false, false},
        {0x10786, false, false},
        {0x10787, false, true},
        {0x1E030, false, true},
        {0x1E06D, false, true},
        {0x1E06E, false, false},
        {U'中', false, false},
        {0xD800, false, false},
        {0x110000, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<unsigned>(c.c));
        EXPECT_EQ(is_unicode_uppercase(c.c), c.upper);
        EXPECT_EQ(is_unicode_lowercase(c.c), c.lower);
    }
}

}  // namespace
}  // namespace tavrel::core::text
