#include "workspace/files/item_file.hpp"

#include "core/text/trim.hpp"

namespace tavrel::workspace::files {

std::string_view blank_as_empty_map(std::string_view text) { return text::is_blank(text) ? "{}" : text; }

WorkspaceError invalid_yaml(const std::filesystem::path& path, const json::ReadError& e) {
    return WorkspaceError::parse(display_path(path) + ": Invalid YAML: " + e.text());
}

WorkspaceError could_not_serialize(const yaml::WriteError& e) {
    return WorkspaceError::invalid_input("Could not serialize: " + e.message);
}

}  // namespace tavrel::workspace::files
