#pragma once
// ASCII case folding for protocol names (header names, schemes, attribute keys, file suffixes).
// Only A-Z and a-z fold; every other byte, including UTF-8, compares as it stands.
#include <string>
#include <string_view>

namespace tavrel::core::text {

constexpr char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
constexpr char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

std::string ascii_lower(std::string_view s);
std::string ascii_upper(std::string_view s);

// True when `a` and `b` are the same but for the case of ASCII letters.
constexpr bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    return true;
}

}  // namespace tavrel::core::text

namespace tavrel {
namespace text = core::text;
}
