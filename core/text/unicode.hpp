#pragma once
// Unicode character classes that do not depend on the machine's locales: they come from the
// tables this program is built with.
namespace tavrel::core::text {

// Alphanumeric in the Unicode sense: alphabetic (every letter, and the marks that are part of a
// letter such as vowel signs, circled and squared letters) or numeric (the number categories).
// `c` is a scalar value.
bool is_unicode_alphanumeric(char32_t c);

}  // namespace tavrel::core::text

namespace tavrel {
namespace text = core::text;
}
