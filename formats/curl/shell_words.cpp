#include "formats/curl/shell_words.hpp"

#include <optional>

#include "core/json/describe.hpp"

namespace tavrel::formats::curl {

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_operator(char c) { return c == '|' || c == ';' || c == '&' || c == '<' || c == '>'; }

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The body of $'…' from just after the opening quote; `i` ends after the closing quote.
std::optional<std::string> ansi_c_quoted(std::string_view s, std::size_t& i) {
    std::string out;
    while (i < s.size()) {
        char c = s[i++];
        if (c == '\'') return out;
        if (c != '\\' || i >= s.size()) {
            out += c;
            continue;
        }
        char e = s[i++];
        switch (e) {
            case 'n': out += '\n'; break;
            case 't': out += '\t'; break;
            case 'r': out += '\r'; break;
            case 'a': out += '\a'; break;
            case 'b': out += '\b'; break;
            case 'e':
            case 'E': out += '\x1b'; break;
            case 'f': out += '\f'; break;
            case 'v': out += '\v'; break;
            case '\\': out += '\\'; break;
            case '\'': out += '\''; break;
            case '"': out += '"'; break;
            case '?': out += '?'; break;
            case 'x': {
                int v = 0, n = 0;
                while (n < 2 && i < s.size() && hex_digit(s[i]) >= 0) v = v * 16 + hex_digit(s[i++]), ++n;
                if (n == 0) out += "\\x";
                else out += static_cast<char>(v);
                break;
            }
            case 'u':
            case 'U': {
                const int max = e == 'u' ? 4 : 8;
                unsigned v = 0;
                int n = 0;
                while (n < max && i < s.size() && hex_digit(s[i]) >= 0)
                    v = v * 16 + static_cast<unsigned>(hex_digit(s[i++])), ++n;
                if (n == 0) {
                    out += '\\';
                    out += e;
                } else {
                    json::append_utf8(out, v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF) ? 0xFFFD : v);
                }
                break;
            }
            default:
                if (e >= '0' && e <= '7') {
                    int v = e - '0', n = 1;
                    while (n < 3 && i < s.size() && s[i] >= '0' && s[i] <= '7') v = v * 8 + (s[i++] - '0'), ++n;
                    out += static_cast<char>(v & 0xFF);
                } else {
                    out += '\\';
                    out += e;
                }
        }
    }
    return std::nullopt;
}

}  // namespace

std::expected<ShellWords, std::string> split_shell_words(std::string_view s) {
    ShellWords out;
    std::string word;
    bool in_word = false;
    auto finish = [&] {
        if (in_word) out.words.push_back(std::move(word));
        word.clear();
        in_word = false;
    };
    std::size_t i = 0;
    while (i < s.size()) {
        const char c = s[i];
        if (c == '\\' && i + 1 < s.size() &&
            (s[i + 1] == '\n' || (s[i + 1] == '\r' && i + 2 < s.size() && s[i + 2] == '\n'))) {
            i += s[i + 1] == '\n' ? 2 : 3;  // line continuation
            continue;
        }
        if (is_blank(c)) {
            finish();
            ++i;
            continue;
        }
        if (c == '#' && !in_word) {
            while (i < s.size() && s[i] != '\n') ++i;
            continue;
        }
        if (is_operator(c)) {
            finish();
            out.cut = std::string(1, c);
            if (i + 1 < s.size() && (s[i + 1] == c || (c == '&' && s[i + 1] == '>'))) out.cut += s[i + 1];
            break;
        }
        in_word = true;
        if (c == '\\') {
            if (i + 1 < s.size()) word += s[i + 1];
            i += 2;
            continue;
        }
        if (c == '\'') {
            auto end = s.find('\'', i + 1);
            if (end == std::string_view::npos) return std::unexpected(std::string(unterminated_quote));
            word.append(s.substr(i + 1, end - i - 1));
            i = end + 1;
            continue;
        }
        if (c == '$' && i + 1 < s.size() && s[i + 1] == '\'') {
            i += 2;
            auto text = ansi_c_quoted(s, i);
            if (!text) return std::unexpected(std::string(unterminated_quote));
            word += *text;
            continue;
        }
        if (c == '"') {
            ++i;
            bool closed = false;
            while (i < s.size()) {
                char d = s[i];
                if (d == '"') {
                    closed = true;
                    ++i;
                    break;
                }
                if (d == '\\' && i + 1 < s.size()) {
                    char e = s[i + 1];
                    if (e == '\n') {
                        i += 2;
                        continue;
                    }
                    if (e == '$' || e == '`' || e == '"' || e == '\\') {
                        word += e;
                        i += 2;
                        continue;
                    }
                }
                if (d == '$' || d == '`') out.expansions = true;
                word += d;
                ++i;
            }
            if (!closed) return std::unexpected(std::string(unterminated_quote));
            continue;
        }
        if (c == '$' || c == '`') out.expansions = true;
        // A command substitution is one piece of the word, blanks included, kept as written.
        if (c == '`') {
            auto end = s.find('`', i + 1);
            if (end == std::string_view::npos) return std::unexpected(std::string(unterminated_quote));
            word.append(s.substr(i, end - i + 1));
            i = end + 1;
            continue;
        }
        if (c == '$' && i + 1 < s.size() && (s[i + 1] == '(' || s[i + 1] == '{')) {
            const char open = s[i + 1], close = open == '(' ? ')' : '}';
            int depth = 0;
            std::size_t j = i + 1;
            for (; j < s.size(); ++j) {
                if (s[j] == open) ++depth;
                else if (s[j] == close && --depth == 0) break;
            }
            if (j >= s.size()) return std::unexpected(std::string(unterminated_quote));
            word.append(s.substr(i, j - i + 1));
            i = j + 1;
            continue;
        }
        word += c;
        ++i;
    }
    finish();
    return out;
}

}  // namespace tavrel::formats::curl
