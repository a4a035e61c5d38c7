#include "workspace/render/graphql_tokens.hpp"

#include "core/text/trim.hpp"
#include "core/text/utf8.hpp"

namespace tavrel::workspace::render {
namespace {

bool name_start(char c) { return c == '_' || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool name_char(char c) { return name_start(c) || (c >= '0' && c <= '9'); }

// White space in the Unicode sense (U+0085 and U+2028 included), the byte-order mark and the comma.
bool is_space(std::string_view ch) {
    if (ch == "," || ch == "\xEF\xBB\xBF") return true;
    return core::text::space_at(ch, 0) == ch.size();
}

std::optional<char> peek(const GraphqlCursor& c) {
    if (c.pos >= c.text.size()) return std::nullopt;
    return c.text[c.pos];
}

void skip_parenthesised(GraphqlCursor& c) {
    int depth = 1;
    while (depth > 0) {
        auto ch = graphql_next_char(c);
        if (!ch) return;
        if (*ch == "(") ++depth;
        else if (*ch == ")") --depth;
        else if (*ch == "\"") graphql_skip_string(c);
        else if (*ch == "#") graphql_skip_comment(c);
    }
}

}  // namespace

std::optional<std::string_view> graphql_next_char(GraphqlCursor& c) {
    if (c.pos >= c.text.size()) return std::nullopt;
    std::size_t n = core::text::utf8_sequence_length(c.text, c.pos);
    if (n == 0) n = 1;
    auto ch = c.text.substr(c.pos, n);
    c.pos += n;
    return ch;
}

void graphql_skip_comment(GraphqlCursor& c) {
    while (auto ch = peek(c)) {
        if (*ch == '\n' || *ch == '\r') return;
        ++c.pos;
    }
}

void graphql_skip_string(GraphqlCursor& c) {
    if (c.text.substr(c.pos, 2) == "\"\"") {
        c.pos += 2;
        for (std::size_t i = c.pos; i + 3 <= c.text.size(); ++i) {
            if (c.text.compare(i, 3, "\"\"\"") == 0 && (i == 0 || c.text[i - 1] != '\\')) {
                c.pos = i + 3;
                return;
            }
        }
        c.pos = c.text.size();
        return;
    }
    while (auto ch = graphql_next_char(c)) {
        if (*ch == "\"" || *ch == "\n" || *ch == "\r") return;
        if (*ch == "\\") graphql_next_char(c);
    }
}

GraphqlToken graphql_next_token(GraphqlCursor& c) {
    using K = GraphqlToken::Kind;
    while (true) {
        std::size_t start = c.pos;
        auto ch = graphql_next_char(c);
        if (!ch) return {K::end, {}};
        if (is_space(*ch)) continue;
        if (*ch == "#") {
            graphql_skip_comment(c);
            continue;
        }
        if (*ch == "{") return {K::open_brace, {}};
        if (*ch == "}") return {K::close_brace, {}};
        if (*ch == "\"") {
            graphql_skip_string(c);
            return {K::other, {}};
        }
        if (*ch == "(") {
            skip_parenthesised(c);
            return {K::other, {}};
        }
        if (ch->size() == 1 && name_start((*ch)[0])) {
            while (c.pos < c.text.size() && name_char(c.text[c.pos])) ++c.pos;
            return {K::name, c.text.substr(start, c.pos - start)};
        }
        return {K::other, {}};
    }
}

}  // namespace tavrel::workspace::render
