#pragma once
// Writing an imported collection into the workspace: one new folder below a chosen folder of the
// request tree, the collection's folders and requests inside it in document order (positions
// 1, 2, 3... per folder), and, when the collection brings variables, a new environment named
// like the folder. Nothing of a stopped or failed import shows in the request tree.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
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

// Folders nested deeper than the request tree shows are refused rather than followed.
inline constexpr int import_max_depth = 32;
// The hidden folder an import is written into before it moves into the request tree: a dot, this
// prefix and 32 hexadecimal digits, beside the folder it becomes. One left by an import that was
// stopped is removed by a later import into the same folder once older than `stale_temp_age`.
inline constexpr std::string_view import_staging_prefix = ".import-";
// How many items are written between two progress reports.
inline constexpr std::uint32_t import_progress_step = 1000;

// Told how many items (folders and requests) are written of how many, every
// `import_progress_step` items and once at the end; called on the writing thread.
using ImportProgress = std::function<void(std::uint64_t written, std::uint64_t total)>;

struct ImportOptions {
    // Linked from the new folder, which is written with it.
    std::optional<OpenApiSource> openapi;
    ImportProgress progress;
};

// All or nothing: the folder is written whole under a hidden name beside where it goes, the
// environment is made, and only then the folder is renamed into place; a failure on the way
// removes what was written (and the environment), so the request tree never shows a part.
WsResult<ImportSummary> import_collection(const Workspace& ws, Secrets& secrets, std::string_view parent,
                                          const ImportedCollection& collection, const ImportOptions& options = {});

// The display name a collection's folder gets ("Imported" for a blank one).
std::string imported_folder_name(const ImportedCollection& collection);

}  // namespace tavrel::workspace
