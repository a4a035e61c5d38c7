#pragma once
// The operations that change the request tree: create, save, rename, duplicate, move and delete
// requests and folders. File names come from display names (slug, made free without regard to
// case) and are only chosen on create, rename, duplicate and move; saving never renames.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "workspace/model/request.hpp"
#include "workspace/model/workspace_settings.hpp"
#include "workspace/store/request_tree.hpp"

namespace tavrel::workspace {

WsResult<std::filesystem::path> create_request_file(const std::filesystem::path& dir, Request r);
WsResult<std::filesystem::path> create_folder_in(const std::filesystem::path& dir, FolderMeta meta);

WsResult<std::string> create_request(const Workspace& ws, std::string_view parent, Request r);
WsResult<void> save_request(const Workspace& ws, std::string_view path, Request r);
WsResult<std::string> create_folder(const Workspace& ws, std::string_view parent, std::string_view name);
WsResult<void> save_folder_meta(const Workspace& ws, std::string_view path, FolderMeta meta);
WsResult<std::string> rename_item(const Workspace& ws, std::string_view path, std::string_view name);
WsResult<std::string> duplicate_item(const Workspace& ws, std::string_view path);
WsResult<std::string> move_item(const Workspace& ws, std::string_view path, std::string_view target,
                                std::optional<std::size_t> position);
WsResult<void> delete_item(const Workspace& ws, std::string_view path);

}  // namespace tavrel::workspace
