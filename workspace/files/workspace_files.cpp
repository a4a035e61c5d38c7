#include "workspace/files/workspace_files.hpp"

#include "workspace/files/item_file.hpp"

namespace tavrel::workspace::files {

WsResult<FolderMeta> read_folder_file(const std::filesystem::path& path) { return read_yaml_file<FolderMeta>(path); }
WsResult<void> write_folder_file(const std::filesystem::path& path, const FolderMeta& folder) {
    return write_yaml_file(path, folder);
}

WsResult<Request> read_request_file(const std::filesystem::path& path) { return read_yaml_file<Request>(path); }
WsResult<void> write_request_file(const std::filesystem::path& path, const Request& request) {
    return write_yaml_file(path, request);
}

WsResult<WorkspaceMeta> read_root_file(const std::filesystem::path& path) {
    auto text = read_text_file(path);
    if (!text) return ws_error(std::move(text.error()));
    auto meta = WorkspaceMeta::from_yaml(yaml::Document::parse(blank_as_empty_map(*text)));
    if (!meta) return ws_error(invalid_yaml(path, meta.error()));
    return std::move(*meta);
}

}  // namespace tavrel::workspace::files

namespace tavrel::workspace {

json::ReadResult<WorkspaceMeta> WorkspaceMeta::from_yaml(const yaml::Document& doc) {
    json::ReadResult<WorkspaceMeta> out{std::in_place};
    if (auto r = yaml::read_document_into<WorkspaceMeta>(doc, *out); !r) out = std::unexpected(std::move(r.error()));
    return out;
}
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
