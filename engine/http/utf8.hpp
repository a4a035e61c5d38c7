#pragma once
// UTF-8 checks for bytes received from peers. Invalid input is replaced, never rejected: each
// maximal ill-formed subpart becomes one U+FFFD, as the WHATWG decoder and most runtimes do.
#include <cstddef>
#include <string>
#include <string_view>

namespace tavrel::engine::http::utf8 {

// Length of the longest prefix of `bytes` that is well-formed UTF-8.
std::size_t valid_prefix(std::string_view bytes);

inline bool is_valid(std::string_view bytes) { return valid_prefix(bytes) == bytes.size(); }

// True when `bytes` (1 to 3 of them) is the beginning of a well-formed sequence that the end of
// input cut short, e.g. E2 82 of E2 82 AC.
bool is_cut_sequence(std::string_view bytes);

// `bytes` as text, each ill-formed subpart replaced by U+FFFD.
std::string lossy(std::string_view bytes);

// The largest length <= n that ends on a character boundary of the well-formed text `text`.
std::size_t boundary_at_most(std::string_view text, std::size_t n);

}  // namespace tavrel::engine::http::utf8
