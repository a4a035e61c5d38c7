#pragma once
// One agent tool as "tools/list" describes it, and the builders of every input schema. Schemas
// state defaults and bounds only in their descriptions; keys keep the order they were added.
#include <initializer_list>
#include <string>
#include <string_view>

#include "core/json/json.hpp"

namespace tavrel::api::agents::tools {

struct ToolDefinition {
    std::string_view name;
    std::string_view title;
    std::string_view description;
    Json input_schema;  // always made by schema_object
    bool read_only = false;
    bool destructive = false;
    bool open_world = false;
};

// {"type":"object","properties":…,"required":[…]}
Json schema_object(Json properties, std::initializer_list<std::string_view> required);
// {"type":"string","description":…}
Json schema_string(std::string_view description);

}  // namespace tavrel::api::agents::tools
