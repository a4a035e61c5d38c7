#pragma once
// The operations that change the request tree: create, save, rename, duplicate, move and delete
// requests and folders (members of `Workspace`, declared in workspace.hpp), and the two steps that
// write a new request file or folder into a directory. File names come from display names (slug,
// made free without regard to case) and are only chosen on create, rename, duplicate and move;
// saving never renames.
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

}  // namespace tavrel::workspace
