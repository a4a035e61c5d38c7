// The recursive-descent parser of the practice GraphQL reader. Each rule starts at the cursor,
// moves it past what it reads and gives its node or the first error. Directives are read for their
// syntax and dropped.
#include <cmath>

#include "testkit/graphql/document.hpp"

namespace tavrel::testkit::graphql {

namespace {

template <class T>
using Parsed = std::expected<T, GqlError>;

class Parser {
public:
    explicit Parser(const std::vector<GqlToken>& tokens) : t_(tokens) {}

    Parsed<GqlDocument> document() {
        GqlDocument doc;
        while (true) {
            const auto& tok = peek();
            if (tok.kind == GqlTokenKind::eof) break;
            if (is_punct(tok, '{')) {
                GqlOperation op;
                op.operation_type = "query";
                auto set = gql_parse_selection_set();
                if (!set) return std::unexpected(std::move(set.error()));
                op.selection_set = std::move(*set);
                doc.operations.push_back(std::move(op));
            } else if (is_name(tok, "query") || is_name(tok, "mutation") || is_name(tok, "subscription")) {
                auto op = operation();
                if (!op) return std::unexpected(std::move(op.error()));
                doc.operations.push_back(std::move(*op));
            } else if (is_name(tok, "fragment")) {
                auto fragment = fragment_definition();
                if (!fragment) return std::unexpected(std::move(fragment.error()));
                auto name = fragment->name;
                doc.fragments.insert_or_assign(std::move(name), std::move(*fragment));
            } else {
                return std::unexpected(gql_unexpected(tok));
            }
        }
        if (doc.operations.empty()) return std::unexpected(GqlError{"Must provide an operation.", std::nullopt});
        return doc;
    }

private:
    const GqlToken& peek() const { return t_[std::min(i_, t_.size() - 1)]; }
    const GqlToken& take() {
        const auto& tok = peek();
        if (i_ + 1 < t_.size()) ++i_;
        return tok;
    }
    static bool is_punct(const GqlToken& t, char c) { return t.kind == GqlTokenKind::punctuator && t.punctuator == c; }
    static bool is_name(const GqlToken& t, std::string_view n) { return t.kind == GqlTokenKind::name && t.text == n; }

    Parsed<void> expect_punct(char c) {
        if (!is_punct(peek(), c)) return std::unexpected(gql_unexpected(peek()));
        take();
        return {};
    }
    Parsed<std::string> expect_name() {
        if (peek().kind != GqlTokenKind::name) return std::unexpected(gql_unexpected(peek()));
        return take().text;
    }

    // One more level of nesting, opened by the token at the cursor.
    Parsed<void> enter() {
        if (depth_ >= max_nesting) return std::unexpected(GqlError{std::string(too_deep_message), peek().location});
        ++depth_;
        return {};
    }

    Parsed<GqlOperation> operation() {
        GqlOperation op;
        op.operation_type = take().text;
        if (peek().kind == GqlTokenKind::name) op.name = take().text;
        if (is_punct(peek(), '(')) {
            auto defs = variable_definitions();
            if (!defs) return std::unexpected(std::move(defs.error()));
            op.variable_definitions = std::move(*defs);
        }
        if (auto d = gql_skip_directives(); !d) return std::unexpected(std::move(d.error()));
        auto set = gql_parse_selection_set();
        if (!set) return std::unexpected(std::move(set.error()));
        op.selection_set = std::move(*set);
        return op;
    }

    Parsed<GqlFragmentDef> fragment_definition() {
        take();
        GqlFragmentDef f;
        auto name = expect_name();
        if (!name) return std::unexpected(std::move(name.error()));
        f.name = std::move(*name);
        if (!is_name(peek(), "on")) return std::unexpected(gql_unexpected(peek()));
        take();
        auto type = expect_name();
        if (!type) return std::unexpected(std::move(type.error()));
        f.type_condition = std::move(*type);
        if (auto d = gql_skip_directives(); !d) return std::unexpected(std::move(d.error()));
        auto set = gql_parse_selection_set();
        if (!set) return std::unexpected(std::move(set.error()));
        f.selection_set = std::move(*set);
        return f;
    }

    Parsed<std::vector<GqlVariableDef>> variable_definitions() {
        take();  // "("
        std::vector<GqlVariableDef> defs;
        while (!is_punct(peek(), ')')) {
            if (auto d = expect_punct('$'); !d) return std::unexpected(std::move(d.error()));
            GqlVariableDef def;
            auto name = expect_name();
            if (!name) return std::unexpected(std::move(name.error()));
            def.name = std::move(*name);
            if (auto c = expect_punct(':'); !c) return std::unexpected(std::move(c.error()));
            auto type = gql_parse_type();
            if (!type) return std::unexpected(std::move(type.error()));
            def.type_text = std::move(*type);
            if (is_punct(peek(), '=')) {
                take();
                auto value = gql_parse_value();
                if (!value) return std::unexpected(std::move(value.error()));
                def.default_value = std::move(*value);
            }
            if (auto d = gql_skip_directives(); !d) return std::unexpected(std::move(d.error()));
            defs.push_back(std::move(def));
        }
        take();  // ")"
        return defs;
    }

    Parsed<std::string> gql_parse_type() {
        std::string text;
        if (peek().kind == GqlTokenKind::name) {
            text = take().text;
        } else if (is_punct(peek(), '[')) {
            if (auto e = enter(); !e) return std::unexpected(std::move(e.error()));
            take();
            auto inner = gql_parse_type();
            if (!inner) return std::unexpected(std::move(inner.error()));
            if (auto c = expect_punct(']'); !c) return std::unexpected(std::move(c.error()));
            --depth_;
            text = "[" + *inner + "]";
        } else {
            return std::unexpected(gql_unexpected(peek()));
        }
        if (is_punct(peek(), '!')) {
            take();
            text += "!";
        }
        return text;
    }

    Parsed<void> gql_skip_directives() {
        while (is_punct(peek(), '@')) {
            take();
            if (auto n = expect_name(); !n) return std::unexpected(std::move(n.error()));
            if (is_punct(peek(), '(')) {
                auto args = gql_parse_arguments();
                if (!args) return std::unexpected(std::move(args.error()));
            }
        }
        return {};
    }

    Parsed<std::vector<GqlSelection>> gql_parse_selection_set() {
        if (!is_punct(peek(), '{')) return std::unexpected(gql_unexpected(peek()));
        if (auto e = enter(); !e) return std::unexpected(std::move(e.error()));
        take();
        std::vector<GqlSelection> set;
        do {
            auto s = selection();
            if (!s) return std::unexpected(std::move(s.error()));
            set.push_back(std::move(*s));
        } while (!is_punct(peek(), '}'));
        take();
        --depth_;
        return set;
    }

    Parsed<GqlSelection> selection() {
        const auto at = peek().location;
        if (peek().kind == GqlTokenKind::spread) {
            take();
            GqlInlineFragment inline_fragment;
            inline_fragment.location = at;
            if (is_name(peek(), "on")) {
                take();
                auto type = expect_name();
                if (!type) return std::unexpected(std::move(type.error()));
                inline_fragment.type_condition = std::move(*type);
            } else if (peek().kind == GqlTokenKind::name) {
                GqlFragmentSpread spread{take().text, at};
                if (auto d = gql_skip_directives(); !d) return std::unexpected(std::move(d.error()));
                return GqlSelection{std::move(spread)};
            }
            if (auto d = gql_skip_directives(); !d) return std::unexpected(std::move(d.error()));
            auto set = gql_parse_selection_set();
            if (!set) return std::unexpected(std::move(set.error()));
            inline_fragment.selection_set = std::move(*set);
            return GqlSelection{std::move(inline_fragment)};
        }
        if (peek().kind != GqlTokenKind::name) return std::unexpected(gql_unexpected(peek()));
        GqlField field;
        field.location = at;
        field.name = take().text;
        if (is_punct(peek(), ':')) {
            take();
            auto name = expect_name();
            if (!name) return std::unexpected(std::move(name.error()));
            field.alias = std::move(field.name);
            field.name = std::move(*name);
        }
        if (is_punct(peek(), '(')) {
            auto args = gql_parse_arguments();
            if (!args) return std::unexpected(std::move(args.error()));
            field.arguments = std::move(*args);
        }
        if (auto d = gql_skip_directives(); !d) return std::unexpected(std::move(d.error()));
        if (is_punct(peek(), '{')) {
            auto set = gql_parse_selection_set();
            if (!set) return std::unexpected(std::move(set.error()));
            field.selection_set = std::move(*set);
        }
        return GqlSelection{std::move(field)};
    }

    Parsed<std::vector<GqlObjectField>> gql_parse_arguments() {
        if (auto p = expect_punct('('); !p) return std::unexpected(std::move(p.error()));
        std::vector<GqlObjectField> args;
        while (!is_punct(peek(), ')')) {
            auto name = expect_name();
            if (!name) return std::unexpected(std::move(name.error()));
            if (auto c = expect_punct(':'); !c) return std::unexpected(std::move(c.error()));
            auto value = gql_parse_value();
            if (!value) return std::unexpected(std::move(value.error()));
            args.push_back({std::move(*name), std::move(*value)});
        }
        take();
        return args;
    }

    Parsed<GqlInputValue> gql_parse_value() {
        GqlInputValue v;
        const auto& tok = peek();
        if (is_punct(tok, '$')) {
            take();
            auto name = expect_name();
            if (!name) return std::unexpected(std::move(name.error()));
            v.kind = GqlInputValue::Kind::variable;
            v.variable = std::move(*name);
            return v;
        }
        if (is_punct(tok, '[')) {
            if (auto e = enter(); !e) return std::unexpected(std::move(e.error()));
            take();
            v.kind = GqlInputValue::Kind::list;
            while (!is_punct(peek(), ']')) {
                auto item = gql_parse_value();
                if (!item) return std::unexpected(std::move(item.error()));
                v.list.push_back(std::move(*item));
            }
            take();
            --depth_;
            return v;
        }
        if (is_punct(tok, '{')) {
            if (auto e = enter(); !e) return std::unexpected(std::move(e.error()));
            take();
            v.kind = GqlInputValue::Kind::object;
            while (!is_punct(peek(), '}')) {
                auto name = expect_name();
                if (!name) return std::unexpected(std::move(name.error()));
                if (auto c = expect_punct(':'); !c) return std::unexpected(std::move(c.error()));
                auto item = gql_parse_value();
                if (!item) return std::unexpected(std::move(item.error()));
                v.object.push_back({std::move(*name), std::move(*item)});
            }
            take();
            --depth_;
            return v;
        }
        switch (tok.kind) {
            case GqlTokenKind::name:
                if (tok.text == "true") v.constant = true;
                else if (tok.text == "false") v.constant = false;
                else if (tok.text == "null") v.constant = nullptr;
                else v.constant = tok.text;
                break;
            case GqlTokenKind::string: v.constant = tok.text; break;
            case GqlTokenKind::int_value: v.constant = tok.int_value; break;
            case GqlTokenKind::float_value:
                if (std::isfinite(tok.float_value)) v.constant = tok.float_value;
                else v.constant = nullptr;
                break;
            default: return std::unexpected(gql_unexpected(tok));
        }
        take();
        return v;
    }

    const std::vector<GqlToken>& t_;
    std::size_t i_ = 0;
    std::size_t depth_ = 0;
};

}  // namespace

std::expected<GqlDocument, GqlError> gql_parse_document(const std::vector<GqlToken>& tokens) {
    if (tokens.empty()) return std::unexpected(GqlError{"Must provide an operation.", std::nullopt});
    return Parser(tokens).document();
}

}  // namespace tavrel::testkit::graphql
