#pragma once
// Arguments made from a published input schema, for tests of the link between a tool's schema
// and the reader of its arguments.
#include <algorithm>
#include <string>

#include "core/json/json.hpp"

namespace tavrel::api::agents_testing {

// A value of the shape `schema` declares: the first enum value, a value of its type, and for an
// object every property it declares (only the required ones with `required_only`) and one entry
// of its additional properties.
inline Json sample_of(const Json& schema, bool required_only) {
    if (auto e = schema.find("enum"); e != schema.end()) return e->front();
    const auto type = schema.value("type", std::string());
    if (type == "integer") return 1;
    if (type == "number") return 1.5;
    if (type == "boolean") return true;
    if (type == "array") return Json::array({sample_of(schema.value("items", Json::object()), required_only)});
    if (type != "object") return "x";
    Json out = Json::object();
    const auto required = schema.value("required", Json::array());
    const auto properties = schema.value("properties", Json::object());
    for (const auto& [key, property] : properties.items())
        if (!required_only || std::find(required.begin(), required.end(), key) != required.end())
            out[key] = sample_of(property, required_only);
    if (auto more = schema.find("additionalProperties"); more != schema.end() && more->is_object())
        out["k"] = sample_of(*more, required_only);
    return out;
}

}  // namespace tavrel::api::agents_testing
