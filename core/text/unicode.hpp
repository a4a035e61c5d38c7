#pragma once
// Unicode character classes that do not depend on the machine's locales: they come from the
// tables this program is built with.
namespace tavrel::core::text {

// Alphanumeric in the Unicode sense: alphabetic (every letter, and the marks that are part of a
// letter such as vowel signs, circled and squared letters) or numeric (the number categories).
// `c` is a scalar value.
bool is_unicode_alphanumeric(char32_t c);
// Upper and lower case in the Unicode sense: the cased letters of their category and the other
// characters with that case property, such as circled letters (Ⓐ, ⓐ), Roman numerals and
// modifier letters (ª, ʰ). `c` is a scalar value.
bool is_unicode_uppercase(char32_t c);
bool is_unicode_lowercase(char32_t c);

}  // namespace tavrel::core::text

namespace tavrel {
namespace text = core::text;
}
