#pragma once
// Writing an imported collection into the workspace: one new folder below a chosen folder of the
// request tree, the collection's folders and requests inside it in document order (positions
// 1, 2, 3... per folder), and, when the collection brings variables, a new environment named
// like the folder. The items are written one after the other, each file whole or not at all: an
// import that fails or is stopped part way leaves what it wrote so far.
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
    std::vector<Variable> workspace_variables;  // for the workspace settings, merged in by the caller
    std::vector<std::string> warnings;
};

// The deepest nesting of folders that the importers build.
inline constexpr int import_max_depth = 32;
// Creates the collection's folder below `parent` and writes its items into it, then the
// environment. The first failure ends the import with its error; the folder and the items written
// before it stay (also when the environment is what failed), and no summary is given.
WsResult<ImportSummary> import_collection(const Workspace& ws, Secrets& secrets, std::string_view parent,
                                          const ImportedCollection& collection);

// The display name a collection's folder gets ("Imported" for a blank one).
std::string imported_folder_name(const ImportedCollection& collection);

}  // namespace tavrel::workspace
