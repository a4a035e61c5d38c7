#include "formats/openapi/response_check.hpp"

#include <cmath>

#include <fmt/format.h>

#include "core/json/path.hpp"
#include "core/json/text_reader.hpp"
#include "core/text/case.hpp"
#include "formats/openapi/context.hpp"
#include "formats/openapi/import.hpp"
#include "formats/openapi/text.hpp"

namespace tavrel::formats::openapi {

namespace {

constexpr int max_check_depth = 64;

std::string json_type_name(const Json& v) {
    switch (v.type()) {
        case Json::value_t::null: return "null";
        case Json::value_t::boolean: return "boolean";
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned: return "integer";
        case Json::value_t::number_float: return "number";
        case Json::value_t::string: return "string";
        case Json::value_t::array: return "array";
        default: return "object";
    }
}

bool fits_type(const Json& v, std::string_view type) {
    if (type == "number") return v.is_number();
    if (type == "integer")
        return v.is_number_integer() || (v.is_number_float() && std::trunc(v.get<double>()) == v.get<double>());
    return json_type_name(v) == type;
}

// The steps a body check has left, shared by the checkers of the alternatives.
struct StepBudget {
    std::uint64_t left = max_check_steps;
    bool ran_out = false;  // a step was wanted after the last one
};

struct Checker {
    OpenApiImportContext& ctx;
    StepBudget& steps;
    std::vector<std::string> problems;
    std::size_t more = 0;

    void add(std::string p) {
        if (problems.size() < max_body_problems) problems.push_back(std::move(p));
        else ++more;
    }

    // Problems of `v` against `schema` at `where` (a JSON path for the messages).
    void check(const Json& schema_in, const Json& v, const std::string& where, int depth) {
        if (depth > max_check_depth) return;
        if (steps.left == 0) {
            steps.ran_out = true;
            return;
        }
        --steps.left;
        const Json* schema = resolve_ref(ctx, schema_in);
        if (!schema || !schema->is_object()) return;
        if (const Json* all = member(*schema, "allOf"); all && all->is_array())
            for (const auto& s : *all) check(s, v, where, depth + 1);
        for (std::string_view key : {"oneOf", "anyOf"}) {
            const Json* alts = member(*schema, key);
            if (!alts || !alts->is_array() || alts->empty()) continue;
            bool any = false;
            for (const auto& s : *alts) {
                Checker sub{ctx, steps, {}, 0};
                sub.check(s, v, where, depth + 1);
                if (sub.problems.empty()) any = true;
            }
            if (!any) add(fmt::format("{}: matches none of the {} alternatives", where, key));
        }
        const bool nullable = [&] {
            const Json* n = member(*schema, "nullable");
            if (n && n->is_boolean() && n->get<bool>()) return true;
            const Json* t = member(*schema, "type");
            if (t && t->is_array())
                for (const auto& e : *t)
                    if (e == "null") return true;
            return false;
        }();
        if (v.is_null() && nullable) return;
        if (const Json* t = member(*schema, "type")) {
            std::vector<std::string> types;
            if (t->is_string()) types.push_back(t->get<std::string>());
            else if (t->is_array())
                for (const auto& e : *t)
                    if (e.is_string()) types.push_back(e.get<std::string>());
            if (!types.empty() &&
                std::none_of(types.begin(), types.end(), [&](const std::string& ty) { return fits_type(v, ty); })) {
                std::string want;
                for (const auto& ty : types) want += (want.empty() ? "" : " or ") + ty;
                add(fmt::format("{}: expected {}, got {}", where, want, json_type_name(v)));
                return;
            }
        }
        // Values compare as JSON does: members in any order, 1 as 1.0.
        if (const Json* en = member(*schema, "enum");
            en && en->is_array() &&
            std::none_of(en->begin(), en->end(), [&](const Json& e) { return json::json_values_equal(e, v); }))
            add(fmt::format("{}: {} is not one of the allowed values", where,
                            v.dump(-1, ' ', false, Json::error_handler_t::replace)));
        if (v.is_object()) {
            if (const Json* req = member(*schema, "required"); req && req->is_array())
                for (const auto& r : *req)
                    if (r.is_string() && !v.contains(r.get<std::string>()))
                        add(fmt::format("{}: the required property \"{}\" is missing", where, r.get<std::string>()));
            if (const Json* props = member(*schema, "properties"); props && props->is_object())
                for (const auto& [k, s] : props->items())
                    if (auto it = v.find(k); it != v.end()) check(s, *it, where + "." + k, depth + 1);
        }
        if (v.is_array())
            if (const Json* items = member(*schema, "items"))
                for (std::size_t i = 0; i < v.size(); ++i)
                    check(*items, v[i], fmt::format("{}[{}]", where, i), depth + 1);
    }
};

// The response documented for `status`: the exact code, then "4XX"-like ranges, then "default".
const Json* documented_response(const Json& responses, std::uint16_t status) {
    const std::string code = std::to_string(status);
    for (const auto& [k, v] : responses.items())
        if (k == code) return &v;
    for (const auto& [k, v] : responses.items())
        if (k.size() == 3 && k[0] == code[0] && text::iequals(k.substr(1), "XX")) return &v;
    for (const auto& [k, v] : responses.items())
        if (k == "default") return &v;
    return nullptr;
}

}  // namespace

std::optional<ResponseCheck> spec_check_response(const Json& document, std::string_view operation, std::uint16_t status,
                                                 std::optional<std::string_view> content_type, std::string_view body) {
    const auto space = operation.find(' ');
    if (space == std::string_view::npos) return std::nullopt;
    const std::string method = text::ascii_lower(operation.substr(0, space));
    const std::string path(operation.substr(space + 1));
    auto version = detect_openapi_version(document);
    if (!version) return std::nullopt;
    OpenApiImportContext ctx(document, *version == OpenApiVersion::swagger2);
    const Json* paths = member(document, "paths");
    const Json* item = paths ? resolve_ref(ctx, member(*paths, path)) : nullptr;
    const Json* op = item ? member(*item, method) : nullptr;
    if (!op || !op->is_object()) return std::nullopt;

    ResponseCheck out{fmt::format("{} → {}", operation, status), {}};
    const Json* responses = member(*op, "responses");
    if (!responses || !responses->is_object()) return out;
    const Json* response = resolve_ref(ctx, documented_response(*responses, status));
    if (!response) {
        std::string documented;
        for (const auto& [k, v] : responses->items()) documented += (documented.empty() ? "" : ", ") + k;
        out.problems.push_back(fmt::format("Status {} is not documented (documented: {})", status, documented));
        return out;
    }

    // The schema of the body: the media type of the response's content type, else a JSON one.
    const Json* schema = nullptr;
    bool documents_body = false;
    if (ctx.swagger2) {
        schema = member(*response, "schema");
        documents_body = schema != nullptr;
    } else if (const Json* content = member(*response, "content");
               content && content->is_object() && !content->empty()) {
        documents_body = true;
        const std::string essence = content_type ? media_type_essence(*content_type) : std::string();
        const Json* media = nullptr;
        for (const auto& [k, m] : content->items())
            if (media_type_essence(k) == essence) media = &m;
        if (!media)
            for (const auto& [k, m] : content->items())
                if (is_json_media_type(media_type_essence(k))) {
                    media = &m;
                    break;
                }
        if (media) schema = member(*media, "schema");
    }
    if (body.empty()) {
        if (documents_body && status != 204 && status != 304 && method != "head")
            out.problems.push_back("The body is empty, but the spec documents one");
        return out;
    }
    const std::string essence = content_type ? media_type_essence(*content_type) : std::string();
    if (!schema || (content_type && !is_json_media_type(essence))) return out;
    auto value = json::parse_json(body);
    if (!value) {
        out.problems.push_back(fmt::format("The body is not JSON: {}", value.error().text()));
        return out;
    }
    StepBudget steps;
    Checker checker{ctx, steps, {}, 0};
    checker.check(*schema, *value, "$", 0);
    out.problems = std::move(checker.problems);
    if (checker.more) out.problems.push_back(fmt::format("… and {} more", checker.more));
    if (steps.ran_out)
        out.problems.push_back(fmt::format(
            "The body check stopped after {} schema steps; the rest of the body was not checked", max_check_steps));
    for (const auto& w : ctx.warnings) out.problems.push_back(w);
    return out;
}

}  // namespace tavrel::formats::openapi
