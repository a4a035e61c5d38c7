#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "core/text/trim.hpp"
#include "workspace/dynamic/dynamic.hpp"
#include "workspace/dynamic/generator.hpp"

namespace tavrel::workspace::dynamic {
namespace {

// Splits the text between the parentheses. Quoted arguments ('...' or "...") are taken exactly,
// commas and spaces included, and must be followed by a "," or the end; others run to the next
// "," and lose trailing white space. None for an unclosed quote or text after a closing quote.
std::optional<std::vector<std::string>> split_args(std::string_view text) {
    std::vector<std::string> args;
    if (text::is_blank(text)) return args;
    std::size_t i = 0;
    for (;;) {
        while (const auto n = text::space_at(text, i)) i += n;
        if (i < text.size() && (text[i] == '"' || text[i] == '\'')) {
            const auto close = text.find(text[i], i + 1);
            if (close == std::string_view::npos) return std::nullopt;
            args.emplace_back(text.substr(i + 1, close - i - 1));
            i = close + 1;
            while (const auto n = text::space_at(text, i)) i += n;
            if (i == text.size()) return args;
            if (text[i] != ',') return std::nullopt;
            ++i;
            continue;
        }
        const auto comma = text.find(',', i);
        const auto piece = text.substr(i, comma == std::string_view::npos ? std::string_view::npos : comma - i);
        args.emplace_back(text::trim_end(piece));
        if (comma == std::string_view::npos) return args;
        i = comma + 1;
    }
}

// The argument hint sets the most arguments a call may pass.
bool admits(std::string_view hint, std::size_t count) {
    if (hint.empty()) return count == 0;
    if (hint.find("\u2026") != std::string_view::npos) return true;
    return count <= static_cast<std::size_t>(std::count(hint.begin(), hint.end(), ',')) + 1;
}

}  // namespace

std::optional<std::string> evaluate(std::string_view text) {
    text = text::trim(text);
    std::string_view name = text;
    std::vector<std::string> args;
    if (const auto open = text.find('('); open != std::string_view::npos) {
        if (text.back() != ')' || open + 1 == text.size()) return std::nullopt;
        name = text::trim_end(text.substr(0, open));
        auto split = split_args(text.substr(open + 1, text.size() - open - 2));
        if (!split) return std::nullopt;
        args = std::move(*split);
    }
    const auto* entry = lookup(name);
    if (!entry || !admits(entry->args, args.size())) return std::nullopt;
    const auto now = std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
    return entry->generator(Call{args, now, thread_rng()});
}

}  // namespace tavrel::workspace::dynamic
