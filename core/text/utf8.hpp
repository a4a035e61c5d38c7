#pragma once
// UTF-8 checks by the Unicode table of well-formed byte sequences (no overlong forms, no
// surrogates, nothing above U+10FFFF). Text that is not valid is repaired, never cut: each maximal
// ill-formed subpart becomes one U+FFFD, as the WHATWG decoder and most runtimes do.
#include <cstddef>
#include <string>
#include <string_view>

namespace tavrel::core::text {

// Length in bytes of the well-formed sequence that starts at s[i] (1 for ASCII), or 0.
std::size_t utf8_sequence_length(std::string_view s, std::size_t i);

// The sequence that starts at s[i] (i < s.size()): its length when well-formed (1 for ASCII), else
// the negated length of its maximal ill-formed subpart (at least 1), the bytes one U+FFFD stands for.
std::ptrdiff_t utf8_sequence_at(std::string_view s, std::size_t i);

// Length of the longest prefix of `bytes` that is well-formed UTF-8.
std::size_t utf8_valid_prefix(std::string_view bytes);

inline bool is_valid_utf8(std::string_view bytes) { return utf8_valid_prefix(bytes) == bytes.size(); }

// True when `bytes` (1 to 3 of them) is the beginning of a well-formed sequence that the end of
// input cut short, e.g. E2 82 of E2 82 AC.
bool is_cut_utf8_sequence(std::string_view bytes);

// `bytes` as text, each maximal ill-formed subpart replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);

// The characters of `s`: its well-formed sequences, each byte of anything else counted alone.
std::size_t utf8_char_count(std::string_view s);

// The largest length <= n that ends on a character boundary of the well-formed text `text`.
std::size_t utf8_boundary_at_most(std::string_view text, std::size_t n);

// Appends the UTF-8 form of the code point `cp` (the caller gives a scalar value: no surrogate,
// nothing above U+10FFFF).
void append_utf8(std::string& out, char32_t cp);

}  // namespace tavrel::core::text

namespace tavrel {
namespace text = core::text;
}
