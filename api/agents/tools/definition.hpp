#pragma once
// One agent tool as "tools/list" describes it, and the builders of every input schema. Schemas
// state defaults and bounds only in their descriptions; keys keep the order they were added.
#include <string>
#include <string_view>
#include <vector>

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
Json schema_object(Json properties, std::vector<std::string> required);
// {"type":"object","description":…,"properties":…,"required":[…]}
Json schema_described_object(std::string_view description, Json properties, std::vector<std::string> required);
// {"type":"string","description":…}
Json schema_string(std::string_view description);
// {"type":…}
Json schema_typed(std::string_view type);
// {"type":…,"description":…}
Json schema_described(std::string_view type, std::string_view description);
// {"description":…}
Json schema_description(std::string_view description);
// {"type":…,"enum":[…]} and then the description when one is given.
Json schema_enum(std::string_view type, Json values, std::string_view description = {});
// {"type":"array","items":…} and then the description when one is given.
Json schema_list(Json items, std::string_view description = {});
// {"type":"array","description":…,"items":…}
Json schema_described_list(std::string_view description, Json items);
// {"type":"object","additionalProperties":…}
Json schema_map(Json values);
// The list of variables that save_environment and save_folder_settings take: an array of
// {"key", "value", "secret", "enabled"} objects, "key" and "value" required.
Json variables_schema();

}  // namespace tavrel::api::agents::tools
