#pragma once
// An open workspace: a folder whose root holds "tavrel.yaml", with "requests/", "environments/",
// "servers/", "loadtests/" and "scenarios/" beside it. Opening reads and checks the root settings
// file; the workspace key (12 hex digits of a hash of the canonical root) names this folder in
// the per-user files of the data folder.
#include <filesystem>
#include <string>
#include <string_view>

#include "workspace/model/workspace_settings.hpp"
#include "workspace/store/error.hpp"

namespace tavrel::workspace {

inline constexpr std::string_view root_settings_file = "tavrel.yaml";
inline constexpr std::string_view folder_settings_file = "_folder.yaml";

struct Workspace {
    std::filesystem::path root;  // as the caller passed it
    WorkspaceMeta meta;
    std::string key;

    // Both take the root exactly as passed (not made absolute) and refuse one holding a NUL byte.
    static WsResult<Workspace> open(const std::filesystem::path& root);
    static WsResult<Workspace> create(const std::filesystem::path& root, std::string_view name);
    WsResult<void> reload_meta();
    WsResult<void> save_meta(WorkspaceMeta meta);

    // "<id>-<key>": the prefix of this workspace's scopes in the data folder.
    std::string scope_prefix() const { return meta.id + "-" + key; }
    std::filesystem::path requests_dir() const { return root / "requests"; }
};

WsResult<WorkspaceMeta> read_workspace_meta(const std::filesystem::path& path);
std::string workspace_key(const std::filesystem::path& root);
WsResult<FolderMeta> read_folder_meta(const std::filesystem::path& folder);

// Ids that become file or folder names (environments, servers, load tests, runs, scenario
// segments): one plain path segment (`is_plain_path_segment`: no separator, not "." or "..", no
// control character, not only dots and blanks), not hidden. Every name `slugify_file_name`
// makes passes. The message names the kind of item ("Invalid
// environment id 'a/b'").
WsResult<void> check_file_id(std::string_view kind, std::string_view id);

}  // namespace tavrel::workspace
