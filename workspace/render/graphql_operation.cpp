#include "workspace/render/graphql_operation.hpp"

#include <string>
#include <vector>

#include "core/text/trim.hpp"
#include "workspace/render/graphql_tokens.hpp"

namespace tavrel::workspace::render {
namespace {

struct Operation {
    GraphqlOperationKind kind;
    std::string_view name;  // empty for an anonymous operation
};

std::optional<GraphqlOperationKind> keyword_kind(std::string_view t) {
    if (t == "query") return GraphqlOperationKind::query;
    if (t == "mutation") return GraphqlOperationKind::mutation;
    if (t == "subscription") return GraphqlOperationKind::subscription;
    return std::nullopt;
}

// Each operation at the top level: the keyword and the name after it, or "{" for the shorthand
// query; selection sets are skipped by counting braces.
std::vector<Operation> operations(std::string_view document) {
    using K = GraphqlToken::Kind;
    std::vector<Operation> ops;
    GraphqlCursor cur{document};
    std::size_t depth = 0;
    bool definition_start = true;
    std::optional<GraphqlToken> pending;  // a token read ahead
    while (true) {
        GraphqlToken t = pending ? *pending : graphql_next_token(cur);
        pending.reset();
        if (t.kind == K::end) break;
        if (depth == 0 && definition_start) {
            definition_start = false;
            if (t.kind == K::open_brace) {
                ops.push_back({GraphqlOperationKind::query, {}});
            } else if (auto kind = t.kind == K::name ? keyword_kind(t.name) : std::nullopt) {
                Operation op{*kind, {}};
                GraphqlToken after = graphql_next_token(cur);
                if (after.kind == K::name) op.name = after.name;
                else pending = after;
                ops.push_back(op);
                continue;
            }
        }
        if (t.kind == K::open_brace) {
            ++depth;
        } else if (t.kind == K::close_brace) {
            if (depth > 0) --depth;
            if (depth == 0) definition_start = true;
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
