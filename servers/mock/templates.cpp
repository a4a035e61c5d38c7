#include "servers/mock/templates.hpp"

#include "core/text/case.hpp"
#include "core/text/trim.hpp"
#include "formats/match/json_selector.hpp"
#include "formats/match/match_text.hpp"
#include "servers/core/limits.hpp"

namespace tavrel::servers::mock {

namespace {

std::string first_of(const TextPairs& pairs, std::string_view name) {
    for (const auto& [n, v] : pairs)
        if (n == name) return v;
    return {};
}

std::string request_value(std::string_view expr, const MockRequest& r) {
    if (expr == "request.url") return r.query.empty() ? r.path : r.path + "?" + r.query;
    if (expr == "request.path") return r.path;
    if (expr == "request.method") return r.method;
    if (expr == "request.body") return r.body;
    if (expr == "request.json" || expr.starts_with("request.json.") || expr.starts_with("request.json[")) {
        const Json* doc = r.json_body();
        if (!doc) return {};
        const auto rest = expr.substr(std::string_view("request.json").size());
        if (rest.empty()) return formats::match::json_value_match_text(*doc).value_or(std::string());
        auto selector = formats::match::JsonSelector::parse(std::string("$") + std::string(rest));
        if (!selector) return {};
        return selector->select(*doc).value_or(std::string());
    }
    if (expr.starts_with("request.params.")) return first_of(r.params, expr.substr(15));
    if (expr.starts_with("request.query.")) return first_of(r.query_pairs, expr.substr(14));
    if (expr.starts_with("request.headers.")) {
        const auto name = expr.substr(16);
        return std::string(r.header(name).value_or(std::string_view()));
    }
    return {};
}

}  // namespace

std::string render_mock_template(std::string_view text, const MockRequest* request,
                                 const workspace::ResolveContext& variables) {
    if (text.find("{{") == std::string_view::npos) return std::string(text);
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        auto open = text.find("{{", pos);
        if (open == std::string_view::npos) {
            out.append(text.substr(pos));
            break;
        }
        out.append(text.substr(pos, open - pos));
        auto close = text.find("}}", open + 2);
        if (close == std::string_view::npos) {
            out.append(text.substr(open));
            break;
        }
        const auto inner_start = open + 2;
        const auto last_open = text.substr(inner_start, close - inner_start).rfind("{{");
        if (last_open != std::string_view::npos) {
            const auto at = inner_start + last_open;
            out.append(text.substr(open, at - open));
            pos = at;
            continue;
        }
        const auto inner = text.substr(inner_start, close - inner_start);
        if (inner.find('\n') != std::string_view::npos) {
            out.append("{{");
            pos = open + 2;
            continue;
        }
        const auto expr = core::text::trim(inner);
        const auto placeholder = text.substr(open, close + 2 - open);
        std::string value;
        if (request && expr.starts_with("request.")) {
            value = request_value(expr, *request);
        } else {
            workspace::Unresolved unresolved;
            std::size_t budget = limits::template_placeholder_budget;
            value = workspace::render_template(variables, placeholder, unresolved, 0, budget);
        }
        if (out.size() + value.size() <= limits::template_output_bytes) out.append(value);
        else out.append(placeholder);
        pos = close + 2;
    }
    return out;
}

}  // namespace tavrel::servers::mock
