#include "workspace/vars/template_check.hpp"

#include <cstddef>
#include <vector>

#include "core/text/trim.hpp"

namespace tavrel::workspace {
namespace {

constexpr std::size_t kReferenceExcerptChars = 40;

// The reference as the message shows it: from its "{{" to the end of its line, at most 40
// characters (then "…").
std::string reference_excerpt(std::string_view text, std::size_t open, std::size_t end) {
    std::string_view s = text.substr(open, end - open);
    if (const auto lf = s.find('\n'); lf != std::string_view::npos) s = s.substr(0, lf);
    std::size_t chars = 0, i = 0;
    while (i < s.size()) {
        if (chars == kReferenceExcerptChars) return std::string(s.substr(0, i)) + "\u2026";
        ++chars;
        ++i;
        while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) ++i;
    }
    return std::string(s);
}

struct OpenBraces {
    std::size_t at;             // position of the "{{"
    bool holds_others = false;  // a reference closed inside it
};

}  // namespace

std::optional<std::string> template_syntax_problem(std::string_view text) {
    if (text.find("{{") == std::string_view::npos) return std::nullopt;
    // Pairs the braces as the renderer does: the innermost "{{" with the next "}}". Kept as a
    // list rather than recursion, so a text of many "{{" cannot run the stack out.
    std::vector<OpenBraces> open;
    std::size_t i = 0;
    while (i + 1 < text.size()) {
        if (text[i] == '{' && text[i + 1] == '{') {
            open.push_back({i});
            i += 2;
        } else if (text[i] == '}' && text[i + 1] == '}' && !open.empty()) {
            const auto ref = open.back();
            open.pop_back();
            if (!open.empty()) open.back().holds_others = true;
            if (!ref.holds_others) {
                const auto raw = text.substr(ref.at + 2, i - ref.at - 2);
                if (raw.find('\n') != std::string_view::npos)
                    return "\"" + reference_excerpt(text, ref.at, i) + "\" has a line break before its }}";
                if (text::is_blank(raw)) return "\"" + reference_excerpt(text, ref.at, i + 2) + "\" names no variable";
            }
            i += 2;
        } else {
            ++i;
        }
    }
    if (!open.empty())
        return "\"" + reference_excerpt(text, open.front().at, text.size()) + "\" is never closed with }}";
    return std::nullopt;
}

}  // namespace tavrel::workspace
