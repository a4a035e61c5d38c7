#pragma once
// Writing an imported collection into the workspace: one new folder below a chosen folder of the
// request tree, the collection's folders and requests inside it in document order (positions
// 1, 2, 3... per folder), and, when the collection brings variables, a new environment named
// like the folder. A failure after the folder was made moves it to the trash before the error
// is returned, so nothing of a failed import stays in the request tree.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "workspace/model/auth.hpp"
#include "workspace/model/request.hpp"
#include "workspace/model/variable.hpp"
#include "workspace/model/workspace_settings.hpp"
#include "workspace/store/secrets.hpp"
#include "workspace/store/workspace.hpp"

namespace tavrel::workspace {

// One entry of an imported collection: a folder with its own entries, or a request.
struct ImportedItem {
    enum class Kind : std::uint8_t { folder, request } kind = Kind::request;
    FolderMeta folder;
    std::vector<ImportedItem> children;
    Request request;

    static ImportedItem make_folder(FolderMeta meta, std::vector<ImportedItem> children) {
        return ImportedItem{Kind::folder, std::move(meta), std::move(children), {}};
    }
    static ImportedItem make_request(Request r) { return ImportedItem{Kind::request, {}, {}, std::move(r)}; }
};

// What an importer builds in memory.
struct ImportedCollection {
    std::string name;
    Auth auth;
    std::vector<KeyValue> headers;
    std::string pre_request;
    std::string post_response;
    std::string docs;
    std::vector<ImportedItem> items;
    std::vector<Variable> variables;
    std::vector<std::string> warnings;
};

// Folders nested deeper than the request tree shows are refused rather than followed.
inline constexpr int import_max_depth = 32;

WsResult<ImportSummary> import_collection(const Workspace& ws, Secrets& secrets, std::string_view parent,
                                          const ImportedCollection& collection);
WsResult<void> write_import_items(const std::filesystem::path& dir, const std::vector<ImportedItem>& items,
                                  std::uint32_t& folders, std::uint32_t& requests, int depth = 0);

}  // namespace tavrel::workspace
