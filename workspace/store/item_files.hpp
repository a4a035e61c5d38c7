#pragma once
// The store's names for the one reader and writer of YAML item files (workspace/files).
#include <filesystem>

#include "workspace/files/item_file.hpp"

namespace tavrel::workspace {

template <class T>
WsResult<T> read_item_file(const std::filesystem::path& path) {
    return files::read_yaml_file<T>(path);
}

template <class T>
WsResult<void> write_item_file(const std::filesystem::path& path, const T& rec) {
    return files::write_yaml_file(path, rec);
}

}  // namespace tavrel::workspace
