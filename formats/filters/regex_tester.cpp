#include "formats/filters/regex_tester.hpp"

#include <memory>

#include <fmt/format.h>
#include <re2/re2.h>

namespace tavrel::formats::filters {

namespace {

bool is_pattern_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// The pattern as RE2 reads it: "(?<name>" as "(?P<name>", and under the x flag white space and
// "#" comments outside classes dropped (an escaped space or "#" stays, as a literal).
std::string engine_pattern(std::string_view p, bool extended) {
    std::string out;
    out.reserve(p.size() + 8);
    bool in_class = false;
    for (std::size_t i = 0; i < p.size(); ++i) {
        const char c = p[i];
        if (c == '\\' && i + 1 < p.size()) {
            const char next = p[i + 1];
            if (extended && !in_class && is_pattern_space(next))
                out += fmt::format("\\x{:02X}", static_cast<unsigned char>(next));
            else out.append(p.substr(i, 2));
            ++i;
            continue;
        }
        if (in_class) {
            if (c == '[' && i + 1 < p.size() && p[i + 1] == ':') {  // [:alpha:] inside a class
                const std::size_t close = p.find(":]", i + 2);
                if (close != std::string_view::npos) {
                    out.append(p.substr(i, close + 2 - i));
                    i = close + 1;
                    continue;
                }
            }
            if (c == ']') in_class = false;
            out += c;
            continue;
        }
        if (c == '[') {
            in_class = true;
            out += c;
            // A "]" first in the class (after an optional "^") is literal.
            if (i + 1 < p.size() && p[i + 1] == '^') out += p[++i];
            if (i + 1 < p.size() && p[i + 1] == ']') out += p[++i];
            continue;
        }
        if (extended && is_pattern_space(c)) continue;
        if (extended && c == '#') {
            const std::size_t nl = p.find('\n', i);
            if (nl == std::string_view::npos) break;
            i = nl;
            continue;
        }
        if (c == '(' && p.substr(i).starts_with("(?<") && i + 3 < p.size() && p[i + 3] != '=' && p[i + 3] != '!') {
            out += "(?P<";
            i += 2;
            continue;
        }
        out += c;
    }
    return out;
}

// UTF-16 code units of valid UTF-8 text: one per character, two above U+FFFF.
std::uint32_t utf16_length(std::string_view s) {
    std::uint32_t n = 0;
    for (unsigned char c : s) {
        if ((c & 0xC0) == 0x80) continue;
        n += c >= 0xF0 ? 2 : 1;
    }
    return n;
}

std::size_t next_character(std::string_view s, std::size_t at) {
    ++at;
    while (at < s.size() && (static_cast<unsigned char>(s[at]) & 0xC0) == 0x80) ++at;
    return at;
}

}  // namespace

std::string regex_flag_prefix(const TesterFlags& flags) {
    std::string letters;
    if (flags.ignore_case) letters += 'i';
    if (flags.multi_line) letters += 'm';
    if (flags.dot_all) letters += 's';
    if (flags.ignore_whitespace) letters += 'x';
    return letters.empty() ? std::string() : "(?" + letters + ")";
}

std::string truncate_match_text(std::string_view text) {
    std::size_t count = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
        if (count == max_match_text) return std::string(text.substr(0, i)) + "\xE2\x80\xA6";
        ++count;
    }
    return std::string(text);
}

std::expected<RegexOutcome, std::string> test_regex(std::string_view pattern, const TesterFlags& flags,
                                                    std::string_view text) {
    if (text.size() > max_regex_text_bytes)
        return std::unexpected(fmt::format("The text is larger than {} MB", max_regex_text_bytes / 1'048'576));
    RegexOutcome out;
    out.pattern = regex_flag_prefix(flags) + std::string(pattern);

    // RE2 has no x flag: its work is done on the pattern, and the other flags go inline.
    TesterFlags engine_flags = flags;
    engine_flags.ignore_whitespace = false;
    const std::string compiled = regex_flag_prefix(engine_flags) + engine_pattern(pattern, flags.ignore_whitespace);
    RE2::Options options;
    options.set_max_mem(regex_program_bytes);
    options.set_log_errors(false);
    RE2 re(compiled, options);
    if (!re.ok()) {
        if (re.error_code() == RE2::ErrorPatternTooLarge)
            return std::unexpected(fmt::format("Compiled regex exceeds size limit of {} bytes.", regex_program_bytes));
        return std::unexpected(re.error());
    }

    const int groups = re.NumberOfCapturingGroups();
    const auto& names = re.CapturingGroupNames();
    for (int g = 1; g <= groups; ++g) {
        auto it = names.find(g);
        out.group_names.push_back(it == names.end() ? std::nullopt : std::optional(it->second));
    }

    std::vector<re2::StringPiece> found(static_cast<std::size_t>(groups) + 1);
    std::size_t pos = 0;
    std::size_t last_end = std::string_view::npos;
    std::size_t counted_from = 0;  // byte offset of the last recorded match start
    std::uint32_t counted_units = 0;
    while (pos <= text.size()) {
        if (!re.Match(text, pos, text.size(), RE2::UNANCHORED, found.data(), static_cast<int>(found.size()))) break;
        const std::size_t start = static_cast<std::size_t>(found[0].data() - text.data());
        const std::size_t end = start + found[0].size();
        if (start == end && end == last_end) {  // an empty match right after the previous one
            if (pos >= text.size()) break;
            pos = next_character(text, pos);
            continue;
        }
        if (out.count == 0) {
            if (groups == 0) out.capture = std::string(found[0]);
            else if (found[1].data()) out.capture = std::string(found[1]);
        }
        if (out.matches.size() < max_detailed_matches) {
            counted_units += utf16_length(text.substr(counted_from, start - counted_from));
            counted_from = start;
            MatchSpan m;
            m.whole = {counted_units, counted_units + utf16_length(found[0]), truncate_match_text(found[0])};
            for (int g = 1; g <= groups; ++g) {
                const auto& piece = found[static_cast<std::size_t>(g)];
                if (!piece.data()) {
                    m.groups.emplace_back();
                    continue;
                }
                const std::size_t gs = static_cast<std::size_t>(piece.data() - text.data());
                const std::uint32_t from = counted_units + utf16_length(text.substr(start, gs - start));
                m.groups.push_back(GroupSpan{from, from + utf16_length(piece), truncate_match_text(piece)});
            }
            out.matches.push_back(std::move(m));
        }
        ++out.count;
        if (out.count == max_counted_regex_matches) {
            out.count_capped = true;
            break;
        }
        last_end = end;
        pos = end;
    }
    return out;
}

}  // namespace tavrel::formats::filters
