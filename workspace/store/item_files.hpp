#pragma once
// The one way every YAML item file of a workspace is read and written: requests, folder settings,
// servers, load tests and scenarios. A blank file reads as an empty mapping; a parse or field
// error is "<path>: Invalid YAML: <error>" (kind parse); writing goes through write_file_atomic.
#include <filesystem>

#include "core/text/trim.hpp"
#include "workspace/store/fsutil.hpp"
#include "workspace/yaml/read.hpp"
#include "workspace/yaml/record_writer.hpp"

namespace tavrel::workspace {

template <class T>
WsResult<T> read_item_file(const std::filesystem::path& path) {
    auto text = read_text_file(path);
    if (!text) return std::unexpected(std::move(text.error()));
    std::string_view body = *text;
    if (text::is_blank(body)) body = "{}";
    auto rec = yaml::from_yaml_text<T>(body, display_path(path));
    if (!rec) return std::unexpected(WorkspaceError::parse(display_path(path) + ": Invalid YAML: " + rec.error().text()));
    return std::move(*rec);
}

template <class T>
WsResult<void> write_item_file(const std::filesystem::path& path, const T& rec) {
    auto text = yaml::to_yaml_text(rec);
    if (!text) return std::unexpected(WorkspaceError::invalid_input("Could not serialize: " + text.error().message));
    return write_file_atomic(path, *text, false);
}

}  // namespace tavrel::workspace
