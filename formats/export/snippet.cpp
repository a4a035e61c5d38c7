#include "formats/export/snippet.hpp"

#include <array>

#include <fmt/format.h>

#include "core/text/base64.hpp"
#include "core/text/case.hpp"
#include "core/text/utf8.hpp"

namespace tavrel::formats::exporters {

namespace {

struct TargetInfo {
    std::string_view client;
    std::string_view comment;
    bool drops_accept_encoding;
    bool refuses_get_body;
    std::array<std::string_view, 3> forbidden;  // "" where none
};

// In the order of SnippetTarget.
constexpr std::array<TargetInfo, 17> targets{{
    {"OkHttp", "//", true, true, {}},
    {"URLSession", "//", true, true, {}},
    {"fetch", "//", false, true, {}},
    {"axios", "//", true, false, {}},
    {"requests", "#", false, false, {}},
    {"HTTPX", "#", false, false, {}},
    {"net/http", "//", false, false, {}},
    {"HttpClient", "//", false, false, {"connection", "expect", "upgrade"}},
    {"HttpClient", "//", false, false, {}},
    {"curl", "//", false, false, {}},
    {"Net::HTTP", "#", false, false, {}},
    {"reqwest", "//", false, false, {}},
    {"package:http", "//", true, false, {}},
    {"libcurl", "//", false, false, {}},
    {"Invoke-WebRequest", "#", true, true, {}},
    {"HTTPie", "#", false, false, {}},
    {"Wget", "#", false, false, {}},
}};

const TargetInfo& info(SnippetTarget t) { return targets[static_cast<std::size_t>(t)]; }

// Decodes one scalar value at s[i] (U+FFFD for a byte that starts no valid sequence).
char32_t next_char(std::string_view s, std::size_t& i) {
    const auto len = text::utf8_sequence_length(s, i);
    if (len == 0) {
        ++i;
        return 0xFFFD;
    }
    const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
    char32_t c = 0;
    if (len == 1) c = b(0);
    else if (len == 2) c = ((b(0) & 0x1F) << 6) | (b(1) & 0x3F);
    else if (len == 3) c = ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
    else c = ((b(0) & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F);
    i += len;
    return c;
}

bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

template <class Escape>
std::string literal(std::string_view text, Escape escape) {
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t start = i;
        const char32_t c = next_char(text, i);
        if (!escape(out, c)) out.append(text.substr(start, i - start));
    }
    out += '"';
    return out;
}

bool common_escape(std::string& out, char32_t c, bool backspace_and_feed) {
    switch (c) {
        case '"': out += "\\\""; return true;
        case '\\': out += "\\\\"; return true;
        case '\t': out += "\\t"; return true;
        case '\n': out += "\\n"; return true;
        case '\r': out += "\\r"; return true;
        case '\b':
            if (!backspace_and_feed) return false;
            out += "\\b";
            return true;
        case '\f':
            if (!backspace_and_feed) return false;
            out += "\\f";
            return true;
        default: return false;
    }
}

}  // namespace

std::string json_string_literal(std::string_view text) {
    return literal(text, [](std::string& out, char32_t c) {
        if (common_escape(out, c, true)) return true;
        if (c < 0x20) {
            out += fmt::format("\\u{:04x}", static_cast<unsigned>(c));
            return true;
        }
        return false;
    });
}

std::string kotlin_string_literal(std::string_view text) {
    return literal(text, [](std::string& out, char32_t c) {
        if (common_escape(out, c, false)) return true;
        if (c == '$') {
            out += "\\$";
            return true;
        }
        if (is_control(c)) {
            out += fmt::format("\\u{:04x}", static_cast<unsigned>(c));
            return true;
        }
        return false;
    });
}

std::string swift_string_literal(std::string_view text) {
    return literal(text, [](std::string& out, char32_t c) {
        if (common_escape(out, c, false)) return true;
        if (is_control(c)) {
            out += fmt::format("\\u{{{:x}}}", static_cast<unsigned>(c));
            return true;
        }
        return false;
    });
}

std::string go_string_literal(std::string_view text) {
    return literal(text, [](std::string& out, char32_t c) {
        if (common_escape(out, c, false)) return true;
        if (c < 0x20 || c == 0x7F) {
            out += fmt::format("\\x{:02x}", static_cast<unsigned>(c));
            return true;
        }
        if ((c >= 0x80 && c <= 0x9F) || c == 0xFEFF) {
            out += fmt::format("\\u{:04x}", static_cast<unsigned>(c));
            return true;
        }
        return false;
    });
}

std::string java_string_literal(std::string_view text) {
    return literal(text, [](std::string& out, char32_t c) {
        if (common_escape(out, c, true)) return true;
        if (is_control(c)) {
            out += fmt::format("\\{:03o}", static_cast<unsigned>(c));
            return true;
        }
        return false;
    });
}

std::string csharp_string_literal(std::string_view text) {
    return literal(text, [](std::string& out, char32_t c) {
        if (common_escape(out, c, true)) return true;
        switch (c) {
            case 0: out += "\\0"; return true;
            case '\a': out += "\\a"; return true;
            case '\v': out += "\\v"; return true;
            default: break;
        }
        if (is_control(c) || c == 0x2028 || c == 0x2029) {
            out += fmt::format("\\u{:04x}", static_cast<unsigned>(c));
            return true;
        }
        return false;
    });
}

std::string rust_string_literal(std::string_view text) {
    return literal(text, [](std::string& out, char32_t c) {
        if (common_escape(out, c, false)) return true;
        if (c == 0) {
            out += "\\0";
            return true;
        }
        if (is_control(c) || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069)) {
            out += fmt::format("\\u{{{:x}}}", static_cast<unsigned>(c));
            return true;
        }
        return false;
    });
}

std::string rust_byte_string_literal(std::string_view bytes) {
    std::string out = "b\"";
    for (unsigned char b : bytes) {
        switch (b) {
            case 0: out += "\\0"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            default:
                if (b < 0x20 || b > 0x7E) out += fmt::format("\\x{:02x}", b);
                else out += static_cast<char>(b);
        }
    }
    out += '"';
    return out;
}

std::string php_string_literal(std::string_view text) {
    return literal(text, [](std::string& out, char32_t c) {
        switch (c) {
            case '"': out += "\\\""; return true;
            case '$': out += "\\$"; return true;
            case '\\': out += "\\\\"; return true;
            case '\t': out += "\\t"; return true;
            case '\n': out += "\\n"; return true;
            case '\v': out += "\\v"; return true;
            case '\f': out += "\\f"; return true;
            case '\r': out += "\\r"; return true;
            case 0x1B: out += "\\e"; return true;
            default: break;
        }
        if (c < 0x20 || c == 0x7F) {
            out += fmt::format("\\x{:02x}", static_cast<unsigned>(c));
            return true;
        }
        if (c >= 0x80 && c <= 0x9F) {
            out += fmt::format("\\u{{{:x}}}", static_cast<unsigned>(c));
            return true;
        }
        return false;
    });
}

std::string c_string_literal(std::string_view text) {
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t start = i;
        const char32_t c = next_char(text, i);
        if (c == '?' && out.back() == '?') {
            out += "\\?";
            continue;
        }
        if (common_escape(out, c, false)) continue;
        if (is_control(c)) {
            for (std::size_t k = start; k < i; ++k) out += fmt::format("\\{:03o}", static_cast<unsigned char>(text[k]));
            continue;
        }
        out.append(text.substr(start, i - start));
    }
    out += '"';
    return out;
}

std::string c_bytes_literal(std::string_view bytes) {
    std::string out = "\"";
    for (unsigned char b : bytes) {
        switch (b) {
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '?': out += out.back() == '?' ? "\\?" : "?"; break;
            default:
                if (b < 0x20 || b >= 0x7F) out += fmt::format("\\{:03o}", b);
                else out += static_cast<char>(b);
        }
    }
    out += '"';
    return out;
}

std::string ruby_string_literal(std::string_view text) {
    return literal(text, [](std::string& out, char32_t c) {
        if (common_escape(out, c, false)) return true;
        if (c == '#') {
            out += "\\#";
            return true;
        }
        if (c == 0x1B) {
            out += "\\e";
            return true;
        }
        if (is_control(c)) {
            out += fmt::format("\\u{{{:x}}}", static_cast<unsigned>(c));
            return true;
        }
        return false;
    });
}

std::string dart_string_literal(std::string_view text) {
    std::string out = "'";
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t start = i;
        const char32_t c = next_char(text, i);
        switch (c) {
            case '\'': out += "\\'"; continue;
            case '$': out += "\\$"; continue;
            case '\\': out += "\\\\"; continue;
            case '\t': out += "\\t"; continue;
            case '\n': out += "\\n"; continue;
            case '\r': out += "\\r"; continue;
            default: break;
        }
        if (is_control(c)) out += fmt::format("\\u{{{:x}}}", static_cast<unsigned>(c));
        else out.append(text.substr(start, i - start));
    }
    out += '\'';
    return out;
}

std::string powershell_string_literal(std::string_view text) {
    bool controls = false;
    for (std::size_t i = 0; i < text.size();) {
        const char32_t c = next_char(text, i);
        if (c != '\n' && is_control(c)) controls = true;
    }
    std::string out;
    if (!controls) {
        out += '\'';
        for (std::size_t i = 0; i < text.size();) {
            const std::size_t start = i;
            const char32_t c = next_char(text, i);
            const auto piece = text.substr(start, i - start);
            out.append(piece);
            if (c == '\'' || (c >= 0x2018 && c <= 0x201B)) out.append(piece);
        }
        out += '\'';
        return out;
    }
    out += '"';
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t start = i;
        const char32_t c = next_char(text, i);
        switch (c) {
            case 0: out += "`0"; continue;
            case '\a': out += "`a"; continue;
            case '\b': out += "`b"; continue;
            case '\t': out += "`t"; continue;
            case '\n': out += "`n"; continue;
            case '\v': out += "`v"; continue;
            case '\f': out += "`f"; continue;
            case '\r': out += "`r"; continue;
            case 0x1B: out += "`e"; continue;
            default: break;
        }
        if (c == '"' || c == '$' || c == '`' || (c >= 0x201C && c <= 0x201E)) {
            out += '`';
            out.append(text.substr(start, i - start));
        } else if (is_control(c)) {
            out += fmt::format("`u{{{:x}}}", static_cast<unsigned>(c));
        } else {
            out.append(text.substr(start, i - start));
        }
    }
    out += '"';
    return out;
}

std::string posix_shell_quote(std::string_view text) {
    bool ansi = false;
    for (std::size_t i = 0; i < text.size();) {
        const char32_t c = next_char(text, i);
        if (c != '\n' && is_control(c)) ansi = true;
    }
    if (!ansi) {
        std::string out = "'";
        for (char c : text) {
            if (c == '\'') out += "'\\''";
            else out += c;
        }
        out += '\'';
        return out;
    }
    std::string out = "$'";
    for (unsigned char b : text) {
        switch (b) {
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\'': out += "\\'"; break;
            case '\\': out += "\\\\"; break;
            default:
                if (b < 0x20 || b > 0x7E) out += fmt::format("\\x{:02x}", b);
                else out += static_cast<char>(b);
        }
    }
    out += '\'';
    return out;
}

PreparedSnippet prepare_snippet(const SnippetRequest& request, SnippetTarget target) {
    const auto& t = info(target);
    PreparedSnippet out;
    if (!request.body.empty()) {
        if (text::is_valid_utf8(request.body)) {
            out.body = SnippetBodyKind::text;
        } else {
            out.body = SnippetBodyKind::binary;
            out.base64 = text::base64_encode(request.body);
        }
    }
    if (t.refuses_get_body && out.body != SnippetBodyKind::none &&
        (request.method == "GET" || request.method == "HEAD")) {
        out.body = SnippetBodyKind::none;
        out.base64.clear();
        out.notes.push_back(fmt::format("{} cannot send a body with {}, so it is left out.", t.client, request.method));
    }
    bool dropped_encoding = false;
    std::vector<std::string> left_out;
    for (const auto& h : request.headers) {
        if (text::iequals(h.name, "host") || text::iequals(h.name, "content-length")) continue;
        if (t.drops_accept_encoding && text::iequals(h.name, "accept-encoding")) {
            dropped_encoding = true;
            continue;
        }
        bool forbidden = false;
        for (auto name : t.forbidden)
            if (!name.empty() && text::iequals(h.name, name)) forbidden = true;
        if (forbidden) {
            if (std::none_of(left_out.begin(), left_out.end(),
                             [&](const std::string& n) { return text::iequals(n, h.name); }))
                left_out.push_back(h.name);
            continue;
        }
        out.headers.push_back(&h);
    }
    if (dropped_encoding)
        out.notes.push_back(fmt::format(
            "Accept-Encoding is left out: {} adds it and then decompresses the response itself.", t.client));
    if (!left_out.empty())
        out.notes.push_back(fmt::format("{} does not allow setting {}, so {}.", t.client, english_list(left_out),
                                        left_out.size() == 1 ? "it is left out" : "they are left out"));
    return out;
}

std::optional<std::string_view> content_type_values(const std::vector<const core::http::Header*>& headers,
                                                    std::size_t& at) {
    while (at < headers.size()) {
        const auto* h = headers[at++];
        if (text::iequals(h->name, "content-type")) return h->value;
    }
    return std::nullopt;
}

std::vector<HeaderGroup> group_headers_by_name(const std::vector<const core::http::Header*>& headers) {
    std::vector<HeaderGroup> groups;
    for (const auto* h : headers) {
        auto it = std::find_if(groups.begin(), groups.end(),
                               [&](const HeaderGroup& g) { return text::iequals(g.name, h->name); });
        if (it == groups.end()) groups.push_back({h->name, {h->value}});
        else it->values.push_back(h->value);
    }
    return groups;
}

std::string english_list(const std::vector<std::string>& items) {
    if (items.empty()) return {};
    if (items.size() == 1) return items[0];
    std::string out;
    for (std::size_t i = 0; i + 1 < items.size(); ++i) out += (i ? ", " : "") + items[i];
    return out + " and " + items.back();
}

bool is_not_content_type(const core::http::Header* header) { return !text::iequals(header->name, "content-type"); }

JoinedHeaders join_repeated_headers(const std::vector<const core::http::Header*>& headers, std::string_view reason,
                                    LiteralStyle style) {
    JoinedHeaders out;
    std::string repeated;
    for (const auto& g : group_headers_by_name(headers)) {
        if (g.values.size() >= 2) repeated += (repeated.empty() ? "" : ", ") + style(g.name);
        const std::string_view sep = text::iequals(g.name, "cookie") ? "; " : ", ";
        std::string value;
        for (std::size_t i = 0; i < g.values.size(); ++i) {
            if (i) value += sep;
            value += g.values[i];
        }
        out.pairs.emplace_back(g.name, std::move(value));
    }
    if (!repeated.empty()) out.note = fmt::format("{}, so repeated headers are joined: {}.", reason, repeated);
    return out;
}

std::string prepend_snippet_notes(std::string_view code, SnippetTarget target, const std::vector<std::string>& notes) {
    if (notes.empty()) return std::string(code);
    std::string lines;
    for (const auto& n : notes) lines += fmt::format("{} {}\n", info(target).comment, n);
    if (code.starts_with("<?php\n")) return "<?php\n" + lines + std::string(code.substr(6));
    return lines + std::string(code);
}

}  // namespace tavrel::formats::exporters
