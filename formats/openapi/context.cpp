#include "formats/openapi/context.hpp"

#include <algorithm>
#include <charconv>

#include <fmt/format.h>

#include "core/text/trim.hpp"
#include "formats/openapi/text.hpp"

namespace tavrel::formats::openapi {

void add_import_warning(OpenApiImportContext& ctx, std::string text) {
    if (ctx.warning_set.contains(text)) return;
    if (text.size() >= ctx.budget) {
        ctx.budget = 0;
        return;
    }
    ctx.budget -= text.size();
    ctx.warning_set.insert(text);
    ctx.warnings.push_back(std::move(text));
}

bool charge_bytes(OpenApiImportContext& ctx, std::uint64_t n) {
    if (n < ctx.budget) {
        ctx.budget -= n;
        return true;
    }
    ctx.budget = 0;
    return false;
}

bool charge_visit(OpenApiImportContext& ctx) {
    if (ctx.node_budget == 0) return false;
    --ctx.node_budget;
    if (ctx.budget <= visit_cost) {
        ctx.budget = 0;
        return false;
    }
    ctx.budget -= visit_cost;
    return true;
}

// ---- references

const Json* json_pointer_lookup(const Json& document, std::string_view pointer) {
    const Json* cur = &document;
    if (pointer.empty()) return cur;
    if (pointer.front() != '/') return nullptr;
    std::size_t i = 1;
    while (true) {
        std::size_t end = pointer.find('/', i);
        std::string_view raw = pointer.substr(i, end == std::string_view::npos ? std::string_view::npos : end - i);
        std::string token;
        for (std::size_t k = 0; k < raw.size(); ++k) {
            if (raw[k] == '~' && k + 1 < raw.size() && (raw[k + 1] == '0' || raw[k + 1] == '1')) {
                token += raw[k + 1] == '0' ? '~' : '/';
                ++k;
            } else {
                token += raw[k];
            }
        }
        if (cur->is_object()) {
            auto it = cur->find(token);
            if (it == cur->end()) return nullptr;
            cur = &*it;
        } else if (cur->is_array()) {
            if (token.empty() || (token.size() > 1 && token[0] == '0')) return nullptr;
            std::size_t index = 0;
            auto [p, ec] = std::from_chars(token.data(), token.data() + token.size(), index);
            if (ec != std::errc{} || p != token.data() + token.size() || index >= cur->size()) return nullptr;
            cur = &(*cur)[index];
        } else {
            return nullptr;
        }
        if (end == std::string_view::npos) return cur;
        i = end + 1;
    }
}

const Json* resolve_ref(OpenApiImportContext& ctx, const Json& value) {
    const Json* cur = &value;
    for (int hops = 0;; ++hops) {
        const std::string* ref = string_member(*cur, "$ref");
        if (!ref) return cur;
        if (ref->empty() || ref->front() != '#') {
            add_import_warning(ctx, fmt::format("External $ref \"{}\" is not supported and was skipped", *ref));
            return nullptr;
        }
        std::string_view pointer = std::string_view(*ref).substr(1);
        const Json* next = json_pointer_lookup(*ctx.document, pointer);
        if (!next) {
            if (auto decoded = percent_decode(pointer)) next = json_pointer_lookup(*ctx.document, *decoded);
        }
        if (!next) {
            add_import_warning(ctx, fmt::format("$ref \"{}\" could not be resolved and was skipped", *ref));
            return nullptr;
        }
        if (hops + 1 == max_ref_hops) {
            // The 32nd hop in a row ends the walk whatever it led to.
            add_import_warning(ctx, fmt::format("$ref \"{}\" loops back on itself and was skipped", *ref));
            return nullptr;
        }
        cur = next;
    }
}

// ---- examples and limits

bool charge_json_size(OpenApiImportContext& ctx, const Json& value) {
    const std::uint64_t start = ctx.budget;
    std::uint64_t size = 0;
    std::vector<const Json*> stack{&value};
    while (!stack.empty() && size <= start) {
        const Json* v = stack.back();
        stack.pop_back();
        switch (v->type()) {
            case Json::value_t::string: size += v->get_ref<const std::string&>().size() + 2; break;
            case Json::value_t::array:
                size += v->size() + 2;
                for (const auto& e : *v) stack.push_back(&e);
                break;
            case Json::value_t::object:
                size += 4 * v->size() + 2;
                for (const auto& [k, m] : v->items()) {
                    size += k.size();
                    stack.push_back(&m);
                }
                break;
            default: size += 5; break;
        }
    }
    if (size < start) {
        ctx.budget = start - size;
        return true;
    }
    ctx.budget = 0;
    return false;
}

std::optional<Json> clone_example(OpenApiImportContext& ctx, const Json& value) {
    if (!charge_json_size(ctx, value)) return std::nullopt;
    return value;
}

namespace {

// The "value" of the first entry of an "examples" object that resolves to an object with one.
const Json* first_examples_value(OpenApiImportContext& ctx, const Json& obj) {
    const Json* examples = member(obj, "examples");
    if (!examples || !examples->is_object()) return nullptr;
    for (const auto& [k, e] : examples->items()) {
        const Json* r = resolve_ref(ctx, e);
        if (r && r->is_object())
            if (const Json* v = member(*r, "value")) return v;
    }
    return nullptr;
}

const Json* first_media_type(const Json& obj) {
    const Json* content = member(obj, "content");
    if (!content || !content->is_object() || content->empty()) return nullptr;
    return &content->begin().value();
}

}  // namespace

std::string example_text(OpenApiImportContext& ctx, const Json& object) {
    const Json* v = nullptr;
    if (const Json* e = member(object, "example"); e && !e->is_null()) v = e;
    else v = first_examples_value(ctx, object);
    if (!v || !v->is_string()) return {};
    const auto& s = v->get_ref<const std::string&>();
    if (!charge_bytes(ctx, s.size())) return {};
    return s;
}

const Json* find_example(OpenApiImportContext& ctx, const Json& object) {
    if (!object.is_object()) return nullptr;
    const Json* media = first_media_type(object);
    const Json* schema = resolve_ref(ctx, member(object, "schema"));
    if (!schema && media) schema = resolve_ref(ctx, member(*media, "schema"));
    if (!schema && ctx.swagger2) schema = &object;
    if (const Json* e = member(object, "example")) {
        if (!e->is_null()) return e;
    } else if (const Json* x = member(object, "x-example")) {
        if (!x->is_null()) return x;
    }
    if (const Json* v = first_examples_value(ctx, object)) return v;
    if (media && media->is_object()) {
        if (const Json* e = member(*media, "example"); e && !e->is_null()) return e;
        if (const Json* v = first_examples_value(ctx, *media)) return v;
    }
    return schema ? schema_example(*schema) : nullptr;
}

std::optional<Json> schema_sample(OpenApiImportContext& ctx, const Json& schema, std::string_view name, int depth) {
    if (!charge_visit(ctx)) return std::nullopt;
    if (const Json* e = schema_example(schema)) return clone_example(ctx, *e);
    const Json* resolved = resolve_ref(ctx, schema);
    if (!resolved) return std::nullopt;
    if (const Json* e = schema_example(*resolved)) return clone_example(ctx, *e);
    if (ctx.sample_stack.size() >= max_sample_stack) return std::nullopt;
    for (const Json* s : ctx.sample_stack)
        if (s == resolved) return std::nullopt;
    ctx.sample_stack.push_back(resolved);
    auto out = build_schema_sample(ctx, *resolved, name, depth);
    ctx.sample_stack.pop_back();
    return out;
}

std::optional<Json> build_schema_sample(OpenApiImportContext& ctx, const Json& schema, std::string_view name,
                                        int depth) {
    std::optional<Json> object;  // the object under construction
    std::optional<Json> scalar;
    auto put = [&](Json v) {
        if (v.is_object()) {
            if (!object) object = Json::object();
            for (auto& [k, m] : v.items()) (*object)[k] = std::move(m);
        } else {
            scalar = std::move(v);
        }
    };

    if (const Json* all = member(schema, "allOf"); all && all->is_array()) {
        for (const auto& part : *all)
            if (auto v = schema_sample(ctx, part, name, depth)) put(std::move(*v));
    }
    const Json* choices = member(schema, "oneOf");
    if (!choices) choices = member(schema, "anyOf");
    if (choices && choices->is_array()) {
        for (const auto& choice : *choices) {
            auto v = schema_sample(ctx, choice, name, depth);
            if (v && !v->is_null()) {
                put(std::move(*v));
                break;
            }
        }
    }

    auto type = schema_type(schema);
    if (type == "array") {
        std::optional<Json> item;
        const Json* items = member(schema, "items");
        if (depth < max_sample_depth && items) item = schema_sample(ctx, *items, singular_noun(name), depth + 1);
        auto non_negative = [&](std::string_view key) -> std::optional<std::uint64_t> {
            const Json* v = member(schema, key);
            if (!v || !v->is_number_integer()) return std::nullopt;
            if (v->is_number_unsigned()) return v->get<std::uint64_t>();
            auto i = v->get<std::int64_t>();
            if (i < 0) return std::nullopt;
            return static_cast<std::uint64_t>(i);
        };
        std::uint64_t count = 1;
        if (auto min = non_negative("minItems")) count = std::clamp<std::uint64_t>(*min, 1, 100);
        if (auto max = non_negative("maxItems")) count = std::min(count, *max);
        Json arr = Json::array();
        if (item && count > 0) {
            for (std::uint64_t i = 0; i + 1 < count; ++i) {
                if (!charge_json_size(ctx, *item)) break;
                arr.push_back(*item);
            }
            arr.push_back(std::move(*item));
        }
        scalar = std::move(arr);
    } else if (type == "object") {
        if (!object) object = Json::object();
        const Json* props = member(schema, "properties");
        if (depth < max_sample_depth && props && props->is_object()) {
            Json built = Json::object();
            for (const auto& [pname, pschema] : props->items()) {
                if (ctx.property_budget == 0 || ctx.node_budget == 0) break;
                if (!charge_visit(ctx)) break;
                const Json* target = resolve_ref(ctx, pschema);
                std::string_view flag = ctx.sample_mode == SampleMode::request ? "readOnly" : "writeOnly";
                auto marked = [&](const Json* s) {
                    const Json* f = s ? member(*s, flag) : nullptr;
                    return f && f->is_boolean() && f->get<bool>();
                };
                if (marked(&pschema) || marked(target)) continue;
                --ctx.property_budget;
                if (!charge_bytes(ctx, pname.size())) break;
                if (auto v = schema_sample(ctx, pschema, pname, depth + 1)) built[pname] = std::move(*v);
            }
            for (auto& [k, m] : built.items()) (*object)[k] = std::move(m);
        }
    } else if (type) {
        if (auto v = sample_by_type(*type, &schema, name)) {
            if (charge_json_size(ctx, *v)) put(std::move(*v));
        }
    }

    if (!object) return scalar;
    if (!object->empty() || !scalar) return object;
    return scalar;
}

std::string schema_body_text(OpenApiImportContext& ctx, const Json& schema_in) {
    // A bare reference samples as its target: operations share the targets, not the references.
    const Json* target = schema_example(schema_in) ? &schema_in : resolve_ref(ctx, schema_in);
    if (!target) return {};
    const Json& schema = *target;
    const auto key = std::make_pair(&schema, ctx.sample_mode);
    if (auto it = ctx.body_memo.find(key); it != ctx.body_memo.end() && it->second.charged < ctx.budget) {
        ctx.budget -= it->second.charged;
        return it->second.text;
    }
    const std::uint64_t before = ctx.budget;
    const std::size_t warnings = ctx.warnings.size();
    ctx.reset_sample_limits();
    auto s = schema_sample(ctx, schema, "", 0);
    std::string text = sample_body_text(s ? &*s : nullptr);
    if (ctx.budget == 0) return text;  // cut short: a repeat with more budget would differ
    // Warnings are charged once; a repeat raises none.
    std::uint64_t charged = before - ctx.budget;
    for (std::size_t i = warnings; i < ctx.warnings.size(); ++i) charged -= ctx.warnings[i].size();
    ctx.body_memo.insert_or_assign(key, OpenApiImportContext::SampledBody{text, charged});
    return text;
}

void gather_schema_properties(OpenApiImportContext& ctx, const Json& schema, OrderedMap<const Json*>& properties,
                              std::set<const Json*>& visited, int depth) {
    if (depth >= 7) return;
    const Json* s = resolve_ref(ctx, schema);
    if (!s || visited.contains(s)) return;
    visited.insert(s);
    if (ctx.budget <= visit_cost) {
        ctx.budget = 0;
        return;
    }
    ctx.budget -= visit_cost;
    if (const Json* all = member(*s, "allOf"); all && all->is_array())
        for (const auto& part : *all) gather_schema_properties(ctx, part, properties, visited, depth + 1);
    const Json* choices = member(*s, "oneOf");
    if (!choices) choices = member(*s, "anyOf");
    if (choices && choices->is_array() && !choices->empty())
        gather_schema_properties(ctx, (*choices)[0], properties, visited, depth + 1);
    if (const Json* props = member(*s, "properties"); props && props->is_object())
        for (const auto& [k, v] : props->items()) properties.insert(k, &v, true);
}

std::vector<FormFieldSpec> form_fields(OpenApiImportContext& ctx, const Json& media_type) {
    OrderedMap<const Json*> props;
    if (const Json* schema = member(media_type, "schema")) {
        std::set<const Json*> visited;
        gather_schema_properties(ctx, *schema, props, visited, 0);
    }
    const Json* example = nullptr;
    if (const Json* e = member(media_type, "example"); e && !e->is_null()) example = e;
    else example = first_examples_value(ctx, media_type);
    const Json* encoding = member(media_type, "encoding");

    std::vector<FormFieldSpec> out;
    for (const auto& [name, pschema] : props.items()) {
        const Json* s = resolve_ref(ctx, *pschema);
        if (!s) continue;
        if (const Json* ro = member(*s, "readOnly"); ro && ro->is_boolean() && ro->get<bool>()) continue;
        FormFieldSpec f;
        f.name = name;
        f.is_file = is_file_schema(ctx, s);
        const Json* value = example && example->is_object() ? member(*example, name) : nullptr;
        if (!value) value = schema_example(*s);
        if (!f.is_file && value && charge_json_size(ctx, *value)) f.value = value_text(*value);
        if (const std::string* d = string_member(*s, "description")) {
            std::string t(text::trim(*d));
            if (charge_bytes(ctx, t.size())) f.description = std::move(t);
        }
        if (encoding)
            if (const Json* enc = member(*encoding, name))
                if (const std::string* ct = string_member(*enc, "contentType")) f.content_type = *ct;
        out.push_back(std::move(f));
    }
    return out;
}

bool is_file_schema(OpenApiImportContext& ctx, const Json* schema) {
    const Json* s = resolve_ref(ctx, schema);
    if (!s) return false;
    auto type = schema_type(*s);
    if (type == "array") {
        s = resolve_ref(ctx, member(*s, "items"));
        if (!s) return false;
        type = schema_type(*s);
    }
    if (type == "file") return true;
    if (type != "string") return false;
    if (const std::string* f = string_member(*s, "format"); f && (*f == "binary" || *f == "base64")) return true;
    if (const std::string* m = string_member(*s, "contentMediaType"))
        return is_non_text_media_type(media_type_essence(*m));
    return false;
}

}  // namespace tavrel::formats::openapi
