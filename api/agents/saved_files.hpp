#pragma once
// The workspace files the agents' checks read on every call (the secrets saved requests, folders
// and environments hold, the places they name), read again only when they changed. A reading is
// kept with the file's (or folder's) device, inode, size and change times as one look at it (a
// stat, links not followed) gives them before it is read, and given again while the same look
// finds them as they were: a file written in place, replaced, removed or renamed, or a folder that
// gained or lost a name, is read again. What changed less than `settle_time` before it was read
// is not kept, since a second change within the file system's clock tick could leave its times as
// they were. A reading that failed is not kept either: the next call reads again.
//
// Kept for the whole program, by path: at most `max_kept_files` readings of each kind, all of a
// kind dropped when a new one would pass it.
#include <chrono>
#include <cstddef>
#include "core/expected.hpp"
#include <filesystem>
#include <memory>
#include <string_view>
#include <vector>

#include "api/agents/saved_credentials.hpp"
#include "workspace/model/environment.hpp"
#include "workspace/model/request.hpp"
#include "workspace/model/workspace_settings.hpp"
#include "workspace/store/environments.hpp"
#include "workspace/store/error.hpp"
#include "workspace/store/workspace.hpp"

namespace tavrel::api::agents {

inline constexpr std::chrono::milliseconds settle_time{100};
inline constexpr std::size_t max_kept_files = 20'000;

// `list_folder`, kept while the folder is unchanged.
std::expected<std::vector<FolderEntry>, int> listed_folder(const std::filesystem::path& folder, bool follow_link);

// `workspace::read_request_file`, kept while the file is unchanged.
workspace::WsResult<std::shared_ptr<const workspace::Request>> saved_request_file(const std::filesystem::path& file);

// `workspace::read_folder_meta`, kept while the folder's settings file is unchanged.
workspace::WsResult<std::shared_ptr<const workspace::FolderMeta>> saved_folder_meta(
    const std::filesystem::path& folder);

// `workspace::read_environment`, kept while the environment's file is unchanged.
workspace::WsResult<workspace::Environment> saved_environment(const workspace::Workspace& ws, std::string_view id);

// `workspace::list_environments` (unordered), each file kept while it is unchanged.
std::vector<workspace::ListedEnvironment> saved_environments(const workspace::Workspace& ws);

}  // namespace tavrel::api::agents
