#include "api/agents/request_args.hpp"

#include <string_view>
#include <tuple>

#include "core/json/pretty.hpp"
#include "core/record/record.hpp"
#include "core/record/sources.hpp"
#include "workspace/model/auth.hpp"

namespace tavrel::api::agents {

namespace {

// {"type":"json"|"text","text":…}: a body given as a string or a bare object, as the request
// reader takes it.
struct TypedBodyText {
    std::string type;
    std::string text;

    static constexpr std::string_view record_name = "typed body";
    static constexpr auto fields() {
        return std::tuple{rec::field("type", &TypedBodyText::type), rec::field("text", &TypedBodyText::text)};
    }
    bool operator==(const TypedBodyText&) const = default;
};

std::string pretty(const Json& v) { return json::write_pretty(v); }

bool whole_text_is_json(const std::string& s) { return Json::accept(s); }

// The body as the request reader takes it; values of other shapes are left for it to report.
void rewrite_body(Json& body) {
    if (body.is_string()) {
        auto text = body.get<std::string>();
        std::string type = whole_text_is_json(text) ? "json" : "text";
        body = rec::to_value(TypedBodyText{std::move(type), std::move(text)});
        return;
    }
    if (!body.is_object()) return;
    if (!body.contains("type")) {
        body = rec::to_value(TypedBodyText{"json", pretty(body)});
        return;
    }
    if (auto it = body.find("text"); it != body.end() && !it->is_null() && !it->is_string()) *it = pretty(*it);
    if (auto g = body.find("graphql"); g != body.end() && g->is_object())
        if (auto v = g->find("variables"); v != g->end() && !v->is_null() && !v->is_string()) *v = pretty(*v);
}

std::string replace_all(std::string s, std::string_view from, std::string_view to) {
    for (auto at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
        s.replace(at, from.size(), to);
    return s;
}

// Headers (or MCP environment) in the saved list form, or the reading error. An object of name to
// value becomes rows; a list is checked here and kept as written, so that the request reader
// still meets every key of its rows and refuses one it does not know ("vaule" would otherwise be
// dropped and the header sent empty).
std::optional<std::string> rows_in_saved_shape(Json& value) {
    const bool object = value.is_object();
    auto rows = object ? headers_from_arg(std::move(value)) : headers_from_arg(value);
    if (!rows) return std::move(rows.error());
    if (object) value = rec::to_value(*rows);
    return std::nullopt;
}

}  // namespace

std::expected<std::vector<workspace::KeyValue>, std::string> headers_from_arg(Json value,
                                                                              std::vector<std::string>* unknown) {
    if (value.is_object()) {
        std::vector<workspace::KeyValue> rows;
        for (auto it = value.begin(); it != value.end(); ++it) {
            workspace::KeyValue row;
            row.key = it.key();
            row.value =
                it->is_string() ? it->get<std::string>() : it->dump(-1, ' ', false, Json::error_handler_t::replace);
            rows.push_back(std::move(row));
        }
        return rows;
    }
    if (!unknown) {
        auto rows = workspace::KeyValue::from_value(std::move(value));
        if (!rows) return std::unexpected("headers: " + rows.error().message);
        return std::move(*rows);
    }
    static constexpr rec::ValuePath at{&rec::root_path, rec::ValuePath::Kind::key, "headers"};
    rec::Warnings seen;
    auto rows = workspace::KeyValue::from_value_tracked(std::move(value), at, seen);
    if (!rows) return std::unexpected("headers: " + rows.error().message);
    unknown->insert(unknown->end(), seen.entries().begin(), seen.entries().end());
    return std::move(*rows);
}

std::expected<RequestArgs, std::string> apply_request_args(Json value) {
    if (!value.is_object()) return std::unexpected(std::string("expected an object"));
    RequestArgs out;
    if (auto it = value.find("query"); it != value.end()) {
        Json query = std::move(*it);
        value.erase(it);
        if (!query.is_null()) {
            // Tracked as the header rows are: a misspelt key ("vaule") refuses the request.
            static constexpr rec::ValuePath at{&rec::root_path, rec::ValuePath::Kind::key, "query"};
            rec::Warnings seen;
            auto rows = workspace::KeyValue::from_value_tracked(std::move(query), at, seen);
            if (!rows) return std::unexpected("query: " + rows.error().message);
            out.query = std::move(*rows);
            out.unknown = seen.entries();
        }
    }
    if (auto it = value.find("headers"); it != value.end()) {
        if (auto e = rows_in_saved_shape(*it)) return std::unexpected(std::move(*e));
    }
    if (auto it = value.find("body"); it != value.end()) rewrite_body(*it);
    if (auto it = value.find("auth"); it != value.end()) {
        auto auth = workspace::Auth::from_value(std::move(*it));
        if (!auth) return std::unexpected("auth: " + auth.error().message);
        *it = auth->to_value();
    }
    if (auto it = value.find("mcp"); it != value.end() && it->is_object()) {
        if (auto a = it->find("arguments"); a != it->end() && !a->is_null() && !a->is_string()) *a = pretty(*a);
        if (auto e = it->find("env"); e != it->end())
            if (auto bad = rows_in_saved_shape(*e))
                return std::unexpected(replace_all(std::move(*bad), "headers", "mcp.env"));
    }
    out.object = std::move(value);
    return out;
}

}  // namespace tavrel::api::agents
