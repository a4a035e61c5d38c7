#pragma once
// The file form shared by the data folder's trust stores: one JSON object mapping a text key to a
// list of texts, written whole and atomically, pretty-printed with two-space indents.
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/expected.hpp"
#include "workspace/store/error.hpp"

namespace tavrel::workspace {

using JsonMap = std::map<std::string, std::vector<std::string>>;

// "{\n  \"key\": [\n    \"text\"\n  ]\n}"; "[]" for an empty list, "{}" for an empty map; no
// trailing newline.
std::string format_json_map(const JsonMap& map);
// Written atomically with ordinary permissions.
WsResult<void> write_json_map(const std::filesystem::path& path, const JsonMap& map);
// One object whose values are arrays of strings (a later duplicate key wins); anything else gives
// the reader's error text.
std::expected<JsonMap, std::string> json_map_from_str(std::string_view text);

}  // namespace tavrel::workspace
