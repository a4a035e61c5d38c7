#pragma once
// The problems of an MCP mock's definition, as sentences for the server's log: an endpoint path
// that does not start with "/" or that the older transport takes, tools, resources or prompts
// without a name (URI) or sharing one, and schema texts that are not JSON objects. A definition
// with problems still runs; the first of several of one name wins.
#include <string>
#include <vector>

#include "workspace/model/server_sections.hpp"

namespace tavrel::servers::mcp {

std::vector<std::string> validate(const workspace::McpServerConfig& config);

}  // namespace tavrel::servers::mcp
