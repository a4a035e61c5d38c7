#include <glib.h>

#include "core/text/case.hpp"
#include "core/text/trim.hpp"
#include "core/text/unicode.hpp"
#include "core/text/utf8.hpp"
#include "formats/smithy/context.hpp"

namespace tavrel::formats::smithy {

std::pair<std::uint32_t, std::size_t> code_point_at(std::string_view s, std::size_t i) {
    const std::size_t n = text::utf8_sequence_length(s, i);
    if (n == 0) return {0xFFFD, 1};
    return {g_utf8_get_char(s.data() + i), n};
}

namespace {

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

void append_code_point(std::string& out, std::uint32_t c) {
    char buf[8];
    const int n = g_unichar_to_utf8(c, buf);
    out.append(buf, static_cast<std::size_t>(n));
}

std::string full_case(std::uint32_t c, bool upper) {
    // Roman numerals and circled letters are no letters by category, so glib leaves their case
    // alone; Unicode pairs them like letters (Ⅻ and ⅻ, Ⓐ and ⓐ).
    const auto shift = [&](std::uint32_t first_upper, std::uint32_t count, std::uint32_t apart) -> std::uint32_t {
        if (!upper && c >= first_upper && c < first_upper + count) return c + apart;
        if (upper && c >= first_upper + apart && c < first_upper + apart + count) return c - apart;
        return 0;
    };
    if (const auto other = shift(0x2160, 16, 0x10) | shift(0x24B6, 26, 26)) {
        std::string out;
        append_code_point(out, other);
        return out;
    }
    char buf[8];
    const int n = g_unichar_to_utf8(c, buf);
    gchar* mapped = upper ? g_utf8_strup(buf, n) : g_utf8_strdown(buf, n);
    std::string out(mapped);
    g_free(mapped);
    return out;
}

}  // namespace

std::string unicode_lower(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size();) {
        auto [c, n] = code_point_at(s, i);
        if (c < 0x80) out.push_back(text::ascii_lower(static_cast<char>(c)));
        else out += full_case(c, false);
        i += n;
    }
    return out;
}

std::string upper_first(std::string_view s) {
    if (s.empty()) return {};
    auto [c, n] = code_point_at(s, 0);
    return full_case(c, true) + std::string(s.substr(n));
}

std::vector<std::string> split_name_words(std::string_view name) {
    std::vector<std::pair<std::uint32_t, std::size_t>> cps;
    for (std::size_t i = 0; i < name.size();) {
        cps.push_back(code_point_at(name, i));
        i += cps.back().second;
    }
    std::vector<std::string> words;
    std::string cur;
    for (std::size_t k = 0; k < cps.size(); ++k) {
        const std::uint32_t c = cps[k].first;
        if (!text::is_unicode_alphanumeric(c)) {
            if (!cur.empty()) words.push_back(std::move(cur));
            cur.clear();
            continue;
        }
        if (text::is_unicode_uppercase(c) && !cur.empty()) {
            const bool prev_upper = k > 0 && text::is_unicode_uppercase(cps[k - 1].first);
            const bool next_lower = k + 1 < cps.size() && text::is_unicode_lowercase(cps[k + 1].first);
            if (!prev_upper || next_lower) {
                words.push_back(std::move(cur));
                cur.clear();
            }
        }
        cur += full_case(c, false);
    }
    if (!cur.empty()) words.push_back(std::move(cur));
    return words;
}

std::string normalize_spaces(std::string_view s) {
    std::string out;
    bool pending = false;
    for (std::size_t i = 0; i < s.size();) {
        if (std::size_t n = text::space_at(s, i)) {
            pending = true;
            i += n;
            continue;
        }
        if (pending && !out.empty()) out.push_back(' ');
        pending = false;
        auto [c, n] = code_point_at(s, i);
        (void)c;
        out.append(s.substr(i, n));
        i += n;
    }
    return out;
}

std::string cut_at_boundary(std::string_view s, std::size_t max) {
    if (s.size() <= max) return std::string(s);
    return std::string(s.substr(0, text::utf8_boundary_at_most(s, max)));
}

// ---- documentation: an HTML fragment as Markdown or one plain line

namespace {

bool is_space_cp(std::uint32_t c) {
    return c == '\t' || c == '\n' || c == 0x0B || c == 0x0C || c == '\r' || c == ' ' ||
           g_unichar_type(c) == G_UNICODE_SPACE_SEPARATOR || c == 0x85 || c == 0x2028 || c == 0x2029 || c == 0x1680;
}

std::optional<std::string> safe_link_url(std::string_view url) {
    if (!url.starts_with("http://") && !url.starts_with("https://")) return std::nullopt;
    for (std::size_t i = 0; i < url.size();) {
        auto [c, n] = code_point_at(url, i);
        if (is_space_cp(c)) return std::nullopt;
        if (c < 0x80 && std::string_view("()<>[]\"'`").find(static_cast<char>(c)) != std::string_view::npos)
            return std::nullopt;
        i += n;
    }
    return std::string(url);
}

std::optional<std::string> tag_href(std::string_view tag) {
    auto at = tag.find("href=");
    if (at == std::string_view::npos || at + 5 >= tag.size()) return std::nullopt;
    const char q = tag[at + 5];
    if (q != '"' && q != '\'') return std::nullopt;
    std::string_view rest = tag.substr(at + 6);
    rest = rest.substr(0, rest.find(q));
    std::string out;
    for (std::size_t i = 0; i < rest.size();) {
        if (rest.substr(i).starts_with("&amp;")) {
            out.push_back('&');
            i += 5;
        } else {
            out.push_back(rest[i++]);
        }
    }
    return out;
}

void remove_trailing_spaces(std::string& out) {
    while (!out.empty() && out.back() == ' ') out.pop_back();
}

bool ends_with_space_or_break(const std::string& out) {
    return !out.empty() && (out.back() == ' ' || out.back() == '\n');
}

void push_separator(std::string& out, bool markdown) {
    if (out.ends_with(":** ")) return;
    while (!out.empty() && (out.back() == ' ' || out.back() == '\n')) out.pop_back();
    if (out.empty()) return;
    out += markdown ? "\n\n" : " ";
}

void push_after_pending_space(std::string& out, std::string_view s, bool& pending) {
    if (pending && !out.empty() && !ends_with_space_or_break(out)) out.push_back(' ');
    pending = false;
    out.append(s);
}

struct DocState {
    std::string out;
    bool markdown = true;
    bool pending = false;
    bool suppress = false;
    int list_depth = 0;
    int code_depth = 0;
    int skip_depth = 0;
    std::vector<std::optional<std::string>> links;
};

bool is_block_tag(std::string_view n) {
    static constexpr std::string_view blocks[] = {"dl", "dt", "dd",  "h1",  "h2",      "h3",       "h4",
                                                  "h5", "h6", "div", "pre", "example", "examples", "codeblock"};
    for (auto b : blocks)
        if (n == b) return true;
    return false;
}

void handle_tag(DocState& st, std::string_view tag) {
    std::size_t i = 0;
    const bool closing = !tag.empty() && tag[0] == '/';
    while (i < tag.size() && tag[i] == '/') ++i;
    std::string name;
    while (i < tag.size() && (is_ascii_letter(tag[i]) || (tag[i] >= '0' && tag[i] <= '9')))
        name.push_back(text::ascii_lower(tag[i++]));
    if (name == "fullname") {
        if (closing) st.skip_depth = st.skip_depth > 0 ? st.skip_depth - 1 : 0;
        else ++st.skip_depth;
        return;
    }
    if (st.skip_depth > 0) return;
    std::string& out = st.out;
    const bool md = st.markdown;
    if (name == "p") {
        if (st.list_depth > 0) st.pending = true;
        else {
            push_separator(out, md);
            st.pending = false;
        }
    } else if (is_block_tag(name)) {
        push_separator(out, md);
        st.pending = false;
    } else if (name == "br") {
        remove_trailing_spaces(out);
        out.push_back(md ? '\n' : ' ');
        st.pending = false;
    } else if (name == "ul" || name == "ol") {
        if (!closing) {
            if (st.list_depth > 0) ++st.list_depth;
            else {
                st.list_depth = 1;
                push_separator(out, md);
            }
        } else if (st.list_depth > 1) {
            --st.list_depth;
        } else {
            st.list_depth = 0;
            push_separator(out, md);
        }
        st.pending = false;
    } else if (name == "li") {
        if (closing) return;
        remove_trailing_spaces(out);
        if (md) {
            if (!out.empty() && out.back() != '\n') out.push_back('\n');
            for (int d = 1; d < st.list_depth; ++d) out += "  ";
            out += "- ";
        } else if (!out.empty()) {
            out.push_back(' ');
        }
        st.pending = false;
    } else if (name == "b" || name == "strong" || name == "i" || name == "em") {
        if (!md || st.code_depth > 0) return;
        const std::string_view marker = (name == "b" || name == "strong") ? "**" : "_";
        if (closing) out.append(marker);
        else {
            push_after_pending_space(out, marker, st.pending);
            st.suppress = true;
        }
    } else if (name == "code" || name == "tt") {
        if (!closing) {
            if (++st.code_depth == 1 && md) {
                push_after_pending_space(out, "`", st.pending);
                st.suppress = true;
            }
        } else if (st.code_depth > 0) {
            if (--st.code_depth == 0 && md) out.push_back('`');
        }
    } else if (name == "a") {
        if (!md || st.code_depth > 0) return;
        if (!closing) {
            std::optional<std::string> url;
            if (auto href = tag_href(tag)) url = safe_link_url(*href);
            if (url) {
                push_after_pending_space(out, "[", st.pending);
                st.suppress = true;
            }
            st.links.push_back(std::move(url));
        } else if (!st.links.empty()) {
            auto top = std::move(st.links.back());
            st.links.pop_back();
            if (top) out += "](" + *top + ")";
        }
    } else if (name == "note" || name == "important") {
        push_separator(out, md);
        if (!closing && md) out += name == "note" ? "**Note:** " : "**Important:** ";
        st.pending = false;
    }
}

std::optional<std::uint32_t> decode_entity(std::string_view name) {
    if (name == "lt") return '<';
    if (name == "gt") return '>';
    if (name == "amp") return '&';
    if (name == "quot") return '"';
    if (name == "apos") return '\'';
    if (name == "nbsp") return ' ';
    if (name.size() < 2 || name[0] != '#') return std::nullopt;
    std::uint64_t v = 0;
    std::string_view digits = name.substr(1);
    int base = 10;
    if (digits[0] == 'x' || digits[0] == 'X') {
        base = 16;
        digits.remove_prefix(1);
    }
    if (digits.empty()) return std::nullopt;
    for (char ch : digits) {
        int d = -1;
        if (ch >= '0' && ch <= '9') d = ch - '0';
        else if (base == 16 && ch >= 'a' && ch <= 'f') d = ch - 'a' + 10;
        else if (base == 16 && ch >= 'A' && ch <= 'F') d = ch - 'A' + 10;
        if (d < 0) return std::nullopt;
        v = v * static_cast<unsigned>(base) + static_cast<unsigned>(d);
        if (v > 0x10FFFF) return std::nullopt;
    }
    if (v >= 0xD800 && v <= 0xDFFF) return std::nullopt;
    if (v < 0x20 && !(v >= 0x09 && v <= 0x0D)) return std::nullopt;
    if (v >= 0x7F && v <= 0x9F && v != 0x85) return std::nullopt;
    return static_cast<std::uint32_t>(v);
}

void handle_char(DocState& st, std::uint32_t c) {
    if (is_space_cp(c)) {
        st.pending = true;
        return;
    }
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return;
    std::string& out = st.out;
    if (st.pending && !st.suppress && !out.empty() && !ends_with_space_or_break(out)) out.push_back(' ');
    if (st.markdown && st.code_depth > 0) {
        if (c == '`') out.push_back('\'');
        else append_code_point(out, c);
    } else if (st.markdown && c < 0x80 &&
               std::string_view("\\`*_[]<>#|").find(static_cast<char>(c)) != std::string_view::npos) {
        out.push_back('\\');
        out.push_back(static_cast<char>(c));
    } else {
        append_code_point(out, c);
    }
    st.pending = false;
    st.suppress = false;
}

void handle_run(DocState& st, std::string_view run) {
    for (std::size_t i = 0; i < run.size();) {
        if (run[i] == '&') {
            auto semi = run.find(';', i + 1);
            if (semi != std::string_view::npos && semi - i - 1 <= 10) {
                if (auto c = decode_entity(run.substr(i + 1, semi - i - 1))) {
                    handle_char(st, *c);
                    i = semi + 1;
                    continue;
                }
            }
        }
        auto [c, n] = code_point_at(run, i);
        handle_char(st, c);
        i += n;
    }
}

}  // namespace

std::string truncate_text(std::string_view s, std::size_t max, bool prefer_paragraphs) {
    if (s.size() <= max) return std::string(s);
    std::size_t cut = text::utf8_boundary_at_most(s, max);
    std::size_t at = cut;
    bool found = false;
    if (prefer_paragraphs) {
        // A break counts when it starts before the cut, even if its second line feed is the cut.
        auto p = s.substr(0, cut + 1).rfind("\n\n");
        if (p != std::string_view::npos && p > max / 2) {
            at = p;
            found = true;
        }
    }
    if (!found) {
        auto p = s.substr(0, cut).rfind(' ');
        if (p != std::string_view::npos && p > max / 2) at = p;
    }
    return std::string(text::trim_end(s.substr(0, at))) + " …";
}

std::string documentation_to_text(std::string_view html, std::size_t max, bool markdown) {
    DocState st;
    st.markdown = markdown;
    bool tags_allowed = true;
    std::size_t i = 0;
    while (i < html.size() && st.out.size() < 2 * max) {
        if (html.substr(i).starts_with("<!--")) {
            auto end = html.find("-->", i + 4);
            if (end == std::string_view::npos) break;
            i = end + 3;
            continue;
        }
        if (tags_allowed && html[i] == '<' && i + 1 < html.size() &&
            (is_ascii_letter(html[i + 1]) || html[i + 1] == '/')) {
            auto gt = html.find('>', i + 1);
            if (gt != std::string_view::npos) {
                handle_tag(st, html.substr(i + 1, gt - i - 1));
                i = gt + 1;
                continue;
            }
            tags_allowed = false;
        }
        // A text run: up to the next "<" (a "<" that starts no tag is a character of the run).
        auto next = html.find('<', i + 1);
        if (html[i] != '<') next = html.find('<', i);
        std::string_view run = html.substr(i, next == std::string_view::npos ? std::string_view::npos : next - i);
        if (st.skip_depth == 0) handle_run(st, run);
        i += run.size();
    }
    return truncate_text(text::trim(st.out), max, markdown);
}

}  // namespace tavrel::formats::smithy
