#pragma once
// The files of a workspace folder that hold the workspace's own records, by name: the root
// settings "tavrel.yaml" (`WorkspaceMeta`), each folder's "_folder.yaml" (`FolderMeta`), the
// request files under "requests/" (`Request`) and the environment files under "environments/"
// (`Environment`). Each is one YAML document written and read through the record's field table
// (item_file.hpp gives the reading and writing rules and the error texts).
//
// The written form leaves every key out that holds the reader's default, except the keys a file
// always carries: "version", "id" and "name" of the root; "name" and "seq" of a folder; "name",
// "seq", "method" and "url" of a request; "name" and "variables" ("[]" when empty) of an
// environment. The root file writes "auth" only for a scheme other than inherit and none (both
// read back as none); folders and requests leave out inherit only.
//
// Secret variables: the writers write a value as the record holds it; the store blanks the values
// of secret variables before it calls them, so those values never reach a file.
#include <filesystem>

#include "workspace/model/environment.hpp"
#include "workspace/model/request.hpp"
#include "workspace/model/workspace_settings.hpp"
#include "workspace/store/error.hpp"

namespace tavrel::workspace::files {

inline constexpr std::string_view kRootFileName = "tavrel.yaml";
inline constexpr std::string_view kFolderFileName = "_folder.yaml";

// The root file: its text read as every item file's is, its document by `WorkspaceMeta::from_yaml`;
// written by `WorkspaceMeta::save_yaml`.
WsResult<WorkspaceMeta> read_root_file(const std::filesystem::path& path);

// An empty or blank file reads as a folder with every key at its default.
WsResult<FolderMeta> read_folder_file(const std::filesystem::path& path);
WsResult<void> write_folder_file(const std::filesystem::path& path, const FolderMeta& folder);

// An empty or blank file fails with "missing field `name`".
WsResult<Request> read_request_file(const std::filesystem::path& path);
WsResult<void> write_request_file(const std::filesystem::path& path, const Request& request);

// Environment files are read and written by `Environment::load_yaml` and `Environment::save_yaml`.

}  // namespace tavrel::workspace::files
