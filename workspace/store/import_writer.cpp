#include "workspace/store/import_writer.hpp"

#include "workspace/store/environments.hpp"
#include "workspace/store/fsutil.hpp"
#include "workspace/store/request_ops.hpp"
#include "workspace/store/request_tree.hpp"
#include "workspace/store/trash.hpp"

namespace tavrel::workspace {

WsResult<void> write_import_items(const std::filesystem::path& dir, const std::vector<ImportedItem>& items,
                                  std::uint32_t& folders, std::uint32_t& requests, int depth) {
    if (depth > import_max_depth)
        return ws_error(WorkspaceError::invalid_input("The collection's folders are nested more than " +
                                                      std::to_string(import_max_depth) + " levels deep"));
    std::uint32_t position = 0;
    for (const auto& item : items) {
        ++position;
        if (item.kind == ImportedItem::Kind::folder) {
            FolderMeta meta = item.folder;
            meta.name = display_name_from_text(meta.name, "Untitled folder");
            meta.seq = position;
            auto made = create_folder_in(dir, std::move(meta));
            if (!made) return ws_error(std::move(made.error()));
            ++folders;
            if (auto r = write_import_items(*made, item.children, folders, requests, depth + 1); !r) return r;
        } else {
            Request r = item.request;
            r.name = display_name_from_text(r.name, "Untitled request");
            r.seq = position;
            auto made = create_request_file(dir, std::move(r));
            if (!made) return ws_error(std::move(made.error()));
            ++requests;
        }
    }
    return {};
}

WsResult<ImportSummary> import_collection(const Workspace& ws, Secrets& secrets, std::string_view parent,
                                          const ImportedCollection& collection) {
    const std::string name = display_name_from_text(collection.name, "Imported");
    auto parent_dir = resolve_folder(ws, parent);
    if (!parent_dir) return ws_error(std::move(parent_dir.error()));

    FolderMeta meta;
    meta.name = name;
    meta.seq = next_item_seq(ws, *parent_dir);
    // No auth of its own: the folder inherits from above instead of switching auth off.
    meta.auth = std::holds_alternative<NoAuth>(collection.auth) ? Auth(InheritAuth{}) : collection.auth;
    meta.headers = collection.headers;
    meta.scripts = Scripts{collection.pre_request, collection.post_response};
    meta.docs = collection.docs;
    auto dir = create_folder_in(*parent_dir, std::move(meta));
    if (!dir) return ws_error(std::move(dir.error()));

    ImportSummary summary;
    summary.name = name;
    summary.folder_path = item_path(ws, *dir);
    summary.warnings = collection.warnings;
    summary.folders = 1;
    // A failure from here on takes the new folder to the trash, so a retry finds no half-import.
    auto undo = [&](WorkspaceError e) {
        (void)move_to_trash(*dir);
        return ws_error(std::move(e));
    };
    if (auto w = write_import_items(*dir, collection.items, summary.folders, summary.requests); !w)
        return undo(std::move(w.error()));
    if (!collection.variables.empty()) {
        auto id = create_environment(ws, secrets, Environment{name, collection.variables});
        if (!id) return undo(std::move(id.error()));
        summary.environment_id = std::move(*id);
        summary.environments = 1;
    }
    return summary;
}

}  // namespace tavrel::workspace
