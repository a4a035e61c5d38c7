#include "script/texts.hpp"

#include <fmt/format.h>
#include <fmt/printf.h>

#include <algorithm>
#include <charconv>
#include <iterator>
#include <limits>

namespace tavrel::script {

std::string duration_text(std::chrono::nanoseconds d) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
    if (ms % 1000 == 0) return fmt::format("{} s", ms / 1000);
    // The printf rounding of the double gives the nearer one-decimal neighbour, ties to even.
    return fmt::format("{} s", fmt::sprintf("%.1f", static_cast<double>(ms) / 1000.0));
}

std::string time_out_text(std::chrono::nanoseconds time_limit) {
    return fmt::format("The script took longer than {} and was stopped", duration_text(time_limit));
}

std::string out_of_memory_text(std::uint64_t memory_limit) {
    return fmt::format("The script ran out of memory (limit {} MB)", memory_limit / 1048576);
}

std::string limit_error_text(std::string_view text, std::uint64_t memory_limit) {
    if (text.find("out of memory") != std::string_view::npos) {
        if (text.starts_with("Uncaught null"))
            return fmt::format("Uncaught null: the script threw null or ran out of memory (limit {} MB)",
                               memory_limit / 1048576);
        return out_of_memory_text(memory_limit);
    }
    if (text == "InternalError") return out_of_memory_text(memory_limit);
    return std::string(text);
}

std::string load_error_text(std::string_view description, bool thrown_null, std::uint64_t memory_limit) {
    if (thrown_null || description.find("out of memory") != std::string_view::npos)
        return out_of_memory_text(memory_limit);
    return fmt::format("The script API failed to load: {}", description);
}

std::string error_object_text(const std::optional<std::string>& name, std::string_view message) {
    if (name && !name->empty()) return message.empty() ? *name : *name + ": " + std::string(message);
    return std::string(message);
}

namespace {

// Unicode White_Space at the start of a UTF-8 line: the ASCII ones, U+0085, U+00A0, U+1680,
// U+2000..U+200A, U+2028, U+2029, U+202F, U+205F and U+3000.
std::size_t white_space_prefix(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c == ' ' || (c >= 0x09 && c <= 0x0d)) {
            ++i;
            continue;
        }
        auto at = [&](std::size_t k) { return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0u; };
        if (c == 0xc2 && (at(1) == 0x85 || at(1) == 0xa0)) {
            i += 2;
            continue;
        }
        if (c == 0xe1 && at(1) == 0x9a && at(2) == 0x80) {
            i += 3;
            continue;
        }
        if (c == 0xe2 && at(1) == 0x80 &&
            ((at(2) >= 0x80 && at(2) <= 0x8a) || at(2) == 0xa8 || at(2) == 0xa9 || at(2) == 0xaf)) {
            i += 3;
            continue;
        }
        if (c == 0xe2 && at(1) == 0x81 && at(2) == 0x9f) {
            i += 3;
            continue;
        }
        if (c == 0xe3 && at(1) == 0x80 && at(2) == 0x80) {
            i += 3;
            continue;
        }
        break;
    }
    return i;
}

std::optional<std::uint32_t> line_number(std::string_view candidate) {
    const auto end = candidate.find_first_of("):");
    auto digits = candidate.substr(0, end);
    if (digits.starts_with('+')) digits.remove_prefix(1);
    if (digits.empty()) return std::nullopt;
    for (char c : digits)
        if (c < '0' || c > '9') return std::nullopt;
    std::uint32_t value = 0;
    const auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (ec != std::errc{} || p != digits.data() + digits.size()) return std::nullopt;
    return value;
}

}  // namespace

std::optional<std::uint32_t> line_from_stack(std::string_view stack) {
    while (!stack.empty()) {
        const auto nl = stack.find('\n');
        auto line = stack.substr(0, nl);
        stack = nl == std::string_view::npos ? std::string_view{} : stack.substr(nl + 1);
        if (line.ends_with('\r')) line.remove_suffix(1);
        std::optional<std::string_view> candidate;
        if (const auto at = line.find("(script:"); at != std::string_view::npos) {
            candidate = line.substr(at + 8);
        } else {
            const auto rest = line.substr(white_space_prefix(line));
            if (rest.starts_with("at script:")) candidate = rest.substr(10);
        }
        if (!candidate) continue;
        if (auto n = line_number(*candidate)) return n;
    }
    return std::nullopt;
}

std::string uncaught_text(std::string_view json_text) {
    while (json_text.starts_with('"')) json_text.remove_prefix(1);
    while (json_text.ends_with('"')) json_text.remove_suffix(1);
    return "Uncaught " + std::string(json_text);
}

}  // namespace tavrel::script

namespace tavrel::script {

namespace {

// Decodes the UTF-8 character that starts at `at` (a lone byte counts as itself).
char32_t char_at(std::string_view s, std::size_t at) {
    const auto c = static_cast<unsigned char>(s[at]);
    if (c < 0x80) return c;
    int n = c >= 0xf0 ? 3 : c >= 0xe0 ? 2 : c >= 0xc0 ? 1 : 0;
    char32_t v = n == 3 ? (c & 0x07) : n == 2 ? (c & 0x0f) : (c & 0x1f);
    for (int k = 1; k <= n; ++k) {
        if (at + k >= s.size()) return c;
        v = (v << 6) | (static_cast<unsigned char>(s[at + k]) & 0x3f);
    }
    return n == 0 ? c : v;
}

// The character that ends right before `at`.
char32_t char_before(std::string_view s, std::size_t at) {
    std::size_t i = at - 1;
    while (i > 0 && (static_cast<unsigned char>(s[i]) & 0xc0) == 0x80 && at - i < 4) --i;
    return char_at(s, i);
}

struct CodeRange {
    char32_t first;
    char32_t last;
};

constexpr CodeRange alphanumeric_ranges[] = {
#include "script/alphanumeric.inc"
};

// Letters and digits in the Unicode sense (alphabetic or numeric), "$" and "_".
bool is_word_char(char32_t c) {
    if (c < 0x80)
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '$' || c == '_';
    const auto it = std::upper_bound(std::begin(alphanumeric_ranges), std::end(alphanumeric_ranges), c,
                                     [](char32_t v, const CodeRange& r) { return v < r.first; });
    return it != std::begin(alphanumeric_ranges) && c <= std::prev(it)->last;
}

}  // namespace

bool script_uses_await(std::string_view source) {
    constexpr std::string_view word = "await";
    for (auto at = source.find(word); at != std::string_view::npos; at = source.find(word, at + 1)) {
        const auto end = at + word.size();
        if (at > 0 && is_word_char(char_before(source, at))) continue;
        if (end < source.size() && is_word_char(char_at(source, end))) continue;
        return true;
    }
    return false;
}

}  // namespace tavrel::script
