#pragma once
// The store's names for the one reader and writer of YAML item files (workspace/files): a file's
// document is read by its record's own reader, `T::from_yaml`.
#include <filesystem>

#include "workspace/files/item_file.hpp"

namespace tavrel::workspace {

template <class T>
WsResult<T> read_item_file(const std::filesystem::path& path) {
    return files::read_yaml_file_with(path, &T::from_yaml);
}

template <class T>
WsResult<void> write_item_file(const std::filesystem::path& path, const T& rec) {
    return files::write_yaml_file(path, rec);
}

}  // namespace tavrel::workspace
