#pragma once
// The per-user values filed by scope ("<workspace prefix>/workspace", "<prefix>/env/<id>"): the
// values of secret variables ("secrets.json") and the values scripts set ("local-values.json").
// Both files have one layout: a JSON object of scopes, each an object of string values.
#include <cstddef>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>

#include "workspace/store/error.hpp"

namespace tavrel::workspace {

using ScopedValueMap = std::map<std::string, std::map<std::string, std::string>>;

std::string workspace_scope_key(std::string_view prefix);
std::string env_scope_key(std::string_view prefix, std::string_view env_id);

// Any JSON object of objects of strings (free white space, a later duplicate key wins); anything
// else gives the reader's error text.
std::expected<ScopedValueMap, std::string> json_object_map_from_text(std::string_view text);
// "{\n  \"scope\": {\n    \"key\": \"value\"\n  }\n}", "{}" for an empty map at either level.
std::string format_scoped_value_map(const ScopedValueMap& map);
std::size_t scoped_values_total_bytes(const ScopedValueMap& map);
// Written privately (owner only), atomically.
WsResult<void> write_json_file(const std::filesystem::path& path, const ScopedValueMap& map);
// "secrets.json" -> "secrets.corrupt-<seconds>.json": where an unreadable file is set aside.
std::filesystem::path corrupt_path(const std::filesystem::path& path);
// Sets an unreadable data file aside under its corrupt name, so the next write does not take
// what it held; a failed rename is ignored.
void set_aside(const std::filesystem::path& path);
// The same, logged at error level: "<what> unreadable (<reason>); moved to <path>".
void set_aside_unreadable(const std::filesystem::path& path, std::string_view what, std::string_view reason);

}  // namespace tavrel::workspace
