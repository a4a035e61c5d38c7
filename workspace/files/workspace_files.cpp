#include "workspace/files/workspace_files.hpp"

#include "workspace/files/item_file.hpp"

namespace tavrel::workspace::files {

WsResult<FolderMeta> read_folder_file(const std::filesystem::path& path) {
    return read_yaml_file_with(path, &FolderMeta::from_yaml);
}
WsResult<void> write_folder_file(const std::filesystem::path& path, const FolderMeta& folder) {
    return write_yaml_file(path, folder);
}

WsResult<Request> read_request_file(const std::filesystem::path& path) {
    return read_yaml_file_with(path, &Request::from_yaml);
}
WsResult<void> write_request_file(const std::filesystem::path& path, const Request& request) {
    return write_yaml_file(path, request);
}

WsResult<WorkspaceMeta> read_root_file(const std::filesystem::path& path) {
    return read_yaml_file_with(path, &WorkspaceMeta::from_yaml);
}

}  // namespace tavrel::workspace::files

namespace tavrel::workspace {

json::ReadResult<WorkspaceMeta> WorkspaceMeta::from_yaml(const yaml::Document& doc) {
    return yaml::read_document<WorkspaceMeta>(doc);
}
json::ReadResult<FolderMeta> FolderMeta::from_yaml(const yaml::Document& doc) {
    return yaml::read_document<FolderMeta>(doc);
}
json::ReadResult<Request> Request::from_yaml(const yaml::Document& doc) { return yaml::read_document<Request>(doc); }
WsResult<void> WorkspaceMeta::save_yaml(const std::filesystem::path& path, const WorkspaceMeta& meta) {
    return files::write_yaml_file(path, meta);
}

WsResult<Environment> Environment::load_yaml(const std::filesystem::path& path) {
    return files::read_yaml_file<Environment>(path);
}
WsResult<void> Environment::save_yaml(const std::filesystem::path& path, const Environment& env) {
    return files::write_yaml_file(path, env);
}

}  // namespace tavrel::workspace
