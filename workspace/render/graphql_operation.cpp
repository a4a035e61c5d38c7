#include "workspace/render/graphql_operation.hpp"

#include <string>
#include <vector>

#include "core/text/trim.hpp"

namespace tavrel::workspace::render {
namespace {

struct Operation {
    GraphqlOperationKind kind;
    std::string_view name;  // empty for an anonymous operation
};

bool name_start(char c) { return c == '_' || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool name_char(char c) { return name_start(c) || (c >= '0' && c <= '9'); }

// Lexical tokens of a GraphQL document that matter here: names and punctuators. Everything else
// (white space, commas, comments, strings, numbers) is skipped.
class Lexer {
public:
    explicit Lexer(std::string_view s) : s_(s) {}

    // The next name or punctuator; empty at the end.
    std::string_view next() {
        while (i_ < s_.size()) {
            const char c = s_[i_];
            if (c == '#') {
                while (i_ < s_.size() && s_[i_] != '\n' && s_[i_] != '\r') ++i_;
            } else if (c == '"') {
                skip_string();
            } else if (name_start(c)) {
                const auto start = i_;
                while (i_ < s_.size() && name_char(s_[i_])) ++i_;
                return s_.substr(start, i_ - start);
            } else if (c == '{' || c == '}' || c == '(' || c == ')' || c == '[' || c == ']') {
                return s_.substr(i_++, 1);
            } else if (c == '-' || (c >= '0' && c <= '9')) {
                // Numbers, exponents and all: "1e5" must not read as a name "e5".
                ++i_;
                while (i_ < s_.size() && (name_char(s_[i_]) || s_[i_] == '.' || s_[i_] == '+' || s_[i_] == '-')) ++i_;
            } else {
                ++i_;
            }
        }
        return {};
    }

private:
    void skip_string() {
        if (s_.substr(i_, 3) == R"(""")") {
            i_ += 3;
            while (i_ < s_.size()) {
                if (s_.substr(i_, 4) == R"(\""")") i_ += 4;
                else if (s_.substr(i_, 3) == R"(""")") { i_ += 3; return; }
                else ++i_;
            }
            return;
        }
        ++i_;
        while (i_ < s_.size() && s_[i_] != '"' && s_[i_] != '\n' && s_[i_] != '\r') i_ += s_[i_] == '\\' ? 2 : 1;
        if (i_ < s_.size()) ++i_;
    }

    std::string_view s_;
    std::size_t i_ = 0;
};

std::optional<GraphqlOperationKind> keyword_kind(std::string_view t) {
    if (t == "query") return GraphqlOperationKind::query;
    if (t == "mutation") return GraphqlOperationKind::mutation;
    if (t == "subscription") return GraphqlOperationKind::subscription;
    return std::nullopt;
}

std::vector<Operation> operations(std::string_view document) {
    std::vector<Operation> ops;
    Lexer lex(document);
    std::size_t depth = 0;
    bool definition_start = true;
    std::string_view pending;  // a token read ahead
    while (true) {
        std::string_view t = pending.empty() ? lex.next() : pending;
        pending = {};
        if (t.empty()) break;
        if (depth == 0 && definition_start) {
            definition_start = false;
            if (t == "{") {
                ops.push_back({GraphqlOperationKind::query, {}});
            } else if (auto kind = keyword_kind(t)) {
                Operation op{*kind, {}};
                const auto after = lex.next();
                if (!after.empty() && name_start(after.front())) op.name = after;
                else pending = after;
                ops.push_back(op);
                continue;
            }
        }
        if (t == "{" || t == "(" || t == "[") {
            ++depth;
        } else if (t == "}" || t == ")" || t == "]") {
            if (depth > 0) --depth;
            if (depth == 0 && t == "}") definition_start = true;
        }
    }
    return ops;
}

}  // namespace

std::optional<GraphqlOperationKind> graphql_operation_kind(std::string_view document,
                                                           std::optional<std::string_view> operation_name) {
    const auto ops = operations(document);
    const auto wanted = operation_name ? text::trim(*operation_name) : std::string_view{};
    if (wanted.empty()) {
        if (ops.size() != 1) return std::nullopt;
        return ops.front().kind;
    }
    for (const auto& op : ops)
        if (op.name == wanted) return op.kind;
    return std::nullopt;
}

}  // namespace tavrel::workspace::render
