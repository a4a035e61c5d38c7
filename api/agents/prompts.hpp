#pragma once
// The MCP prompts offered to agents ("prompts/list", "prompts/get").
#include <optional>
#include <string_view>

#include "core/json/json.hpp"

namespace tavrel::api::agents {

// The array of prompt descriptions.
Json list_prompts();
// The "prompts/get" result of the prompt `name` with `arguments` (any JSON value), or none when
// no prompt has that name.
std::optional<Json> get_prompt(std::string_view name, const Json& arguments);

}  // namespace tavrel::api::agents
