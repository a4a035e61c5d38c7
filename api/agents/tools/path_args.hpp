#pragma once
// The arguments that name files, folders and saved items (a path, a folder, a body or data file,
// TLS files, the ids of items to delete) are read as names on disk somewhere below: a control
// character in one is refused for every tool before anything is asked or done. A NUL, for one,
// ends the name where the operating system reads it ("tavrel.yaml\u0000.txt" is "tavrel.yaml"),
// so the name the user is asked about would not be the file written.
#include <optional>

#include "api/agents/tool.hpp"

namespace tavrel::api::agents::tools {

// Invalid "Invalid arguments: `requests.0.body.file` holds a control character (U+0000); names of
// files and folders can't hold one" for the first such argument at any depth, else none.
std::optional<ToolError> path_argument_problem(const Json& arguments);

}  // namespace tavrel::api::agents::tools
