#pragma once
// Trimming by Unicode White_Space (not only ASCII): names and settings are judged after it.
#include <string_view>

namespace tavrel::core::text {

// Length in bytes of the White_Space character that starts at s[i], or 0.
std::size_t space_at(std::string_view s, std::size_t i);
// Length of the White_Space character that ends just before s[end], or 0.
std::size_t space_before(std::string_view s, std::size_t end);

std::string_view trim_start(std::string_view s);
std::string_view trim_end(std::string_view s);
inline std::string_view trim(std::string_view s) { return trim_end(trim_start(s)); }
inline bool is_blank(std::string_view s) { return trim(s).empty(); }

// `s` without the slashes at its ends ("/a/b/" gives "a/b", "///" gives ""); slashes inside stay.
inline std::string_view trim_slashes(std::string_view s) {
    const auto first = s.find_first_not_of('/');
    if (first == std::string_view::npos) return {};
    return s.substr(first, s.find_last_not_of('/') - first + 1);
}

}  // namespace tavrel::core::text

namespace tavrel {
namespace text = core::text;
}
