#pragma once
// A tool's input schema made from its argument record, so the names, types and required keys an
// agent reads in "tools/list" are the ones `read_tool_args` accepts. The record's field table
// gives each property and its "type": "string", "integer" for integers, "number" for floats,
// "boolean", "array" with "items", an "object" with its own properties for a nested record, a
// map as an "object" with "additionalProperties", a unit enumeration as "enum" of its names; an
// optional member is described as its value, a `Json` member has no type. "required" lists the
// required fields in field order. What the agent is told about a property ("description", or a
// whole schema for a `Json` member) comes from a table kept beside the record, merged into the
// generated property after its own keys. A text can also set the order of the keys (`in_order`),
// and one keyed "" applies to the object schema itself (a "required" list the body is more
// lenient about than the schema says, say).
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "api/agents/tools/definition.hpp"
#include "core/record/record.hpp"

namespace tavrel::api::agents::tools {

// The agent's texts of one property, keyed by the field's JSON key ("" for the whole schema);
// `extra` is an object merged into the generated property (objects merge key by key at any depth,
// anything else replaces). With `ordered`, the merged objects take `extra`'s key order (at every
// depth), the generated keys it does not name after them; a null in `extra` keeps the generated
// value at its place.
struct PropertyText {
    std::string_view key;
    Json extra;
    bool ordered = false;
};
using PropertyTexts = std::vector<PropertyText>;

// A property described by `description` alone.
inline PropertyText described(std::string_view key, std::string_view description) {
    return PropertyText{key, schema_description(description)};
}

// A property whose merged keys follow `extra`'s order (see PropertyText).
inline PropertyText in_order(std::string_view key, Json extra) { return PropertyText{key, std::move(extra), true}; }

namespace arg_schema_detail {

template <class T>
struct IsOptional : std::false_type {};
template <class X>
struct IsOptional<std::optional<X>> : std::true_type {};
template <class T>
struct IsList : std::false_type {};
template <class X>
struct IsList<std::vector<X>> : std::true_type {};
template <class T>
struct IsMap : std::false_type {};
template <class X>
struct IsMap<rec::StringMap<X>> : std::true_type {};

// `from` merged into `into`: objects key by key (a new key goes last, or, `ordered`, in `from`'s
// order before the keys `from` does not name; a null keeps the value), anything else replaced.
inline void merge_into(Json& into, const Json& from, bool ordered = false) {
    if (!into.is_object() || !from.is_object()) {
        if (!(ordered && from.is_null())) into = from;
        return;
    }
    if (!ordered) {
        for (auto it = from.begin(); it != from.end(); ++it) {
            auto at = into.find(it.key());
            if (at == into.end()) into[it.key()] = *it;
            else merge_into(*at, *it);
        }
        return;
    }
    Json out = Json::object();
    for (auto it = from.begin(); it != from.end(); ++it) {
        auto at = into.find(it.key());
        if (at == into.end()) {
            if (!it->is_null()) out[it.key()] = *it;
            continue;
        }
        Json merged = std::move(*at);
        merge_into(merged, *it, true);
        out[it.key()] = std::move(merged);
    }
    for (auto it = into.begin(); it != into.end(); ++it)
        if (!from.contains(it.key())) out[it.key()] = std::move(*it);
    into = std::move(out);
}

// The paths of the properties `extra` names under its "properties" (at any depth, through
// "items" and "additionalProperties") that `generated` does not declare. Below a `Json` member
// (no generated schema) the text describes the value on its own.
inline void missing_properties(const Json& generated, const Json& extra, const std::string& path,
                               std::vector<std::string>& out) {
    if (!extra.is_object() || (generated.is_object() && generated.empty())) return;
    if (auto p = extra.find("properties"); p != extra.end() && p->is_object()) {
        const Json* have = nullptr;
        if (generated.is_object())
            if (auto g = generated.find("properties"); g != generated.end()) have = &*g;
        for (auto it = p->begin(); it != p->end(); ++it) {
            const auto inner = path.empty() ? it.key() : path + "." + it.key();
            if (have == nullptr || !have->contains(it.key())) out.push_back(inner);
            else missing_properties((*have)[it.key()], *it, inner, out);
        }
    }
    for (const char* key : {"items", "additionalProperties"}) {
        auto e = extra.find(key);
        if (e == extra.end()) continue;
        const Json none = Json::object();
        const Json* g = &none;
        if (generated.is_object())
            if (auto at = generated.find(key); at != generated.end()) g = &*at;
        missing_properties(*g, *e, path + "[]", out);
    }
}

}  // namespace arg_schema_detail

template <rec::Record A>
Json record_schema();

// The property schema of a member of type `M`.
template <class M>
Json member_schema() {
    using namespace arg_schema_detail;
    if constexpr (IsOptional<M>::value) {
        return member_schema<typename M::value_type>();
    } else if constexpr (std::is_same_v<M, Json>) {
        return Json::object();
    } else if constexpr (std::is_same_v<M, std::string> || std::is_same_v<M, std::string_view>) {
        return schema_typed("string");
    } else if constexpr (std::is_same_v<M, bool>) {
        return schema_typed("boolean");
    } else if constexpr (rec::UnitEnum<M>) {
        Json names = Json::array();
        for (auto n : enum_names(M{})) names.push_back(std::string(n));
        return schema_enum("string", std::move(names));
    } else if constexpr (std::is_integral_v<M>) {
        return schema_typed("integer");
    } else if constexpr (std::is_floating_point_v<M>) {
        return schema_typed("number");
    } else if constexpr (IsList<M>::value) {
        return schema_list(member_schema<typename M::value_type>());
    } else if constexpr (IsMap<M>::value) {
        using Entry = typename decltype(M::entries)::value_type;
        return schema_map(member_schema<typename Entry::second_type>());
    } else if constexpr (rec::Record<M>) {
        return record_schema<M>();
    } else {
        static_assert(rec::Record<M>, "no schema for this member type");
    }
}

// {"type":"object","properties":…,"required":[…]} of the record `A`, with no texts.
template <rec::Record A>
Json record_schema() {
    Json props = Json::object();
    std::vector<std::string> required;
    std::apply(
        [&](const auto&... f) {
            (
                [&] {
                    using F = std::decay_t<decltype(f)>;
                    props[std::string(f.key)] = member_schema<typename F::member_type>();
                    if (f.required) required.emplace_back(f.key);
                }(),
                ...);
        },
        A::fields());
    return schema_object(std::move(props), std::move(required));
}

// The input schema of a tool whose arguments are read as `A`, with `texts` merged in. A text
// for a key the record does not have is left out here; `unknown_text_keys` names it, and the
// tests refuse it.
template <rec::Record A>
Json args_schema(const PropertyTexts& texts) {
    auto out = record_schema<A>();
    auto& props = out["properties"];
    for (const auto& t : texts)
        if (auto p = props.find(std::string(t.key)); p != props.end())
            arg_schema_detail::merge_into(*p, t.extra, t.ordered);
    for (const auto& t : texts)
        if (t.key.empty()) arg_schema_detail::merge_into(out, t.extra, t.ordered);
    return out;
}

// The keys (and nested property paths, "a.b", "a[].b") that `texts` describes and the record
// `A` does not have.
template <rec::Record A>
std::vector<std::string> unknown_text_keys(const PropertyTexts& texts) {
    const auto schema = record_schema<A>();
    const auto& props = schema["properties"];
    std::vector<std::string> out;
    for (const auto& t : texts) {
        const std::string key(t.key);
        if (key.empty()) arg_schema_detail::missing_properties(schema, t.extra, key, out);
        else if (!props.contains(key)) out.push_back(key);
        else arg_schema_detail::missing_properties(props[key], t.extra, key, out);
    }
    return out;
}

}  // namespace tavrel::api::agents::tools
