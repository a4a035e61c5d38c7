#pragma once
// Small builders of the tool catalogue's property schemas, keys in the catalogue's order.
#include <initializer_list>
#include <string_view>
#include <utility>

#include "api/agents/tools/definition.hpp"

namespace tavrel::api::agents::tools::build {

struct Prop {
    std::string_view name;
    Json schema;
};

// A property map in the given order.
inline Json props(std::initializer_list<Prop> list) {
    Json out = Json::object();
    for (const auto& p : list) out[std::string(p.name)] = p.schema;
    return out;
}

inline Json typed(std::string_view type) { return schema_typed(type); }
inline Json typed(std::string_view type, std::string_view description) { return schema_described(type, description); }
inline Json str() { return typed("string"); }
inline Json str(std::string_view d) { return schema_string(d); }
inline Json integer() { return typed("integer"); }
inline Json integer(std::string_view d) { return typed("integer", d); }
inline Json number(std::string_view d) { return typed("number", d); }
inline Json boolean() { return typed("boolean"); }
inline Json boolean(std::string_view d) { return typed("boolean", d); }

inline Json enum_values(std::initializer_list<std::string_view> values) {
    Json out = Json::array();
    for (auto v : values) out.push_back(std::string(v));
    return out;
}
// {"type":…,"enum":[…]} and then the description when one is given.
inline Json enumerated(std::string_view type, std::initializer_list<std::string_view> values,
                       std::string_view description = {}) {
    return schema_enum(type, enum_values(values), description);
}

// {"type":"array","items":{"type":"string"}[,"description":…]}
inline Json strings(std::string_view description = {}) { return schema_list(typed("string"), description); }
// {"type":"array","items":…}
inline Json list_of(Json items) { return schema_list(std::move(items)); }
// {"type":"array","description":…,"items":…}: the load-test schema's order.
inline Json list_described(std::string_view description, Json items) {
    return schema_described_list(description, std::move(items));
}

inline ToolDefinition tool(std::string_view name, std::string_view title, std::string_view description, Json schema,
                           bool read_only, bool destructive, bool open_world) {
    return ToolDefinition{name, title, description, std::move(schema), read_only, destructive, open_world};
}

}  // namespace tavrel::api::agents::tools::build
