#include "workspace/store/import_writer.hpp"

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <unordered_map>
#include <unordered_set>

#include "workspace/files/item_file.hpp"
#include "workspace/store/environments.hpp"
#include "workspace/store/fsutil.hpp"
#include "workspace/store/request_ops.hpp"
#include "workspace/store/request_tree.hpp"

namespace tavrel::workspace {

namespace fs = std::filesystem;

namespace {

std::string lower_name(std::string_view s) {
    gchar* low = g_utf8_strdown(s.data(), static_cast<gssize>(s.size()));
    std::string out = low ? low : std::string(s);
    g_free(low);
    return out;
}

// The names taken in one folder that only this import writes: the same free names as
// `unique_file_name` gives ("x", "x 2", "x 3"... compared without case), found without listing
// the folder for every item.
class FolderNames {
public:
    std::string take(std::string_view stem, std::string_view ext) {
        const std::string base = lower_name(stem) + lower_name(ext);
        std::string name = std::string(stem) + std::string(ext);
        if (taken_.insert(lower_name(name)).second) {
            next_.try_emplace(base, 2);
            return name;
        }
        std::uint64_t& n = next_.try_emplace(base, 2).first->second;
        while (true) {
            name = std::string(stem) + " " + std::to_string(n++) + std::string(ext);
            if (taken_.insert(lower_name(name)).second) return name;
        }
    }

private:
    std::unordered_set<std::string> taken_;
    std::unordered_map<std::string, std::uint64_t> next_;
};

// Writes a new request file under the name given, unless something else took the name in the folder
// meanwhile (`taken`: the caller passes over it to the next free one). The name is claimed first
// by creating an empty file exclusively, so two creators never get the same file; the content is
// then written beside under a temporary name and renamed over the claim, so no part of it ever
// stands under its name. A failed write removes the claim. The files are not flushed one by one:
// the import flushes them all once at its end.
WsResult<void> write_new_file(const fs::path& path, std::string_view bytes, bool& taken) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    const int err = fd < 0 ? errno : 0;
    taken = err == EEXIST;
    if (taken) return ws_error(WorkspaceError::already_exists(display_path(path) + " already exists"));
    if (fd < 0) return ws_error(WorkspaceError::from_io("Could not create " + display_path(path), err));
    ::close(fd);
    auto w = write_file_atomic(path, bytes, false, FlushToDisk::no);
    if (!w) ::unlink(path.c_str());
    return w;
}

// A request file under the first free name of `stem` in `dir`.
WsResult<void> write_request(const fs::path& dir, FolderNames& names, const Request& r) {
    auto text = files::yaml_file_text(r);
    if (!text) return ws_error(std::move(text.error()));
    const std::string stem = slugify_file_name(r.name);
    for (std::size_t attempt = 0; attempt < free_name_attempts; ++attempt) {
        const fs::path path = dir / names.take(stem, ".yaml");
        if (auto c = check_path_bytes(path); !c) return c;
        bool taken = false;
        auto w = write_new_file(path, *text, taken);
        if (w || !taken) return w;
    }
    return ws_error(
        WorkspaceError::invalid_input("Could not find a free name for " + stem + " in " + display_path(dir)));
}

// A folder with its settings file under the first free name of its slug in `dir`.
WsResult<fs::path> write_folder(const fs::path& dir, FolderNames& names, const FolderMeta& meta) {
    auto text = files::yaml_file_text(meta);
    if (!text) return ws_error(std::move(text.error()));
    const std::string stem = slugify_file_name(meta.name);
    for (std::size_t attempt = 0; attempt < free_name_attempts; ++attempt) {
        const fs::path sub = dir / names.take(stem, "");
        if (auto c = check_path_bytes(sub); !c) return ws_error(std::move(c.error()));
        if (::mkdir(sub.c_str(), 0777) != 0) {
            if (errno == EEXIST) continue;
            return ws_error(WorkspaceError::from_io("Could not create " + display_path(sub), errno));
        }
        // The new folder is this import's alone: its settings file needs no claim.
        if (auto w = write_file_atomic(sub / folder_settings_file, *text, false, FlushToDisk::no); !w)
            return ws_error(std::move(w.error()));
        return sub;
    }
    return ws_error(
        WorkspaceError::invalid_input("Could not find a free name for " + stem + " in " + display_path(dir)));
}

// Writes `items` into `dir` in their order, each at the next position (1, 2, 3...), folders
// with their own items inside; counts the folders and request files it creates. The first
// failure ends the walk with its error.
WsResult<void> write_import_items(const fs::path& dir, const std::vector<ImportedItem>& items, std::uint32_t& folders,
                                  std::uint32_t& requests) {
    FolderNames names;
    std::uint32_t position = 0;
    for (const auto& item : items) {
        ++position;
        if (item.kind == ImportedItem::Kind::folder) {
            FolderMeta meta = item.folder;
            meta.name = display_name_from_text(meta.name, "Untitled folder");
            if (auto v = validate_item_name(meta.name); !v) return v;
            meta.seq = position;
            auto sub = write_folder(dir, names, meta);
            if (!sub) return ws_error(std::move(sub.error()));
            ++folders;
            if (auto r = write_import_items(*sub, item.children, folders, requests); !r) return r;
        } else {
            Request r = item.request;
            r.name = display_name_from_text(r.name, "Untitled request");
            if (auto v = validate_item_name(r.name); !v) return v;
            r.seq = position;
            if (auto w = write_request(dir, names, r); !w) return w;
            ++requests;
        }
    }
    return {};
}

// Flushes the file system that holds `dir` (one call for every file the import wrote).
void flush_folder(const fs::path& dir) {
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::syncfs(fd);
    ::close(fd);
}

}  // namespace

std::string imported_folder_name(const ImportedCollection& collection) {
    return display_name_from_text(collection.name, "Imported");
}

WsResult<ImportSummary> import_collection(const Workspace& ws, Secrets& secrets, std::string_view parent,
                                          const ImportedCollection& collection) {
    const std::string name = imported_folder_name(collection);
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
    auto top = create_folder_in(*parent_dir, std::move(meta));
    if (!top) return ws_error(std::move(top.error()));

    std::uint32_t folders = 1, requests = 0;  // the new top folder counts
    auto written = write_import_items(*top, collection.items, folders, requests);
    flush_folder(*top);
    if (!written) return ws_error(std::move(written.error()));

    ImportSummary summary;
    summary.name = name;
    summary.warnings = collection.warnings;
    summary.folders = folders;
    summary.requests = requests;
    summary.folder_path = item_path(ws, *top);
    if (!collection.variables.empty()) {
        auto id = ws.create_environment(secrets, Environment{name, collection.variables});
        if (!id) return ws_error(std::move(id.error()));
        summary.environment_id = std::move(*id);
        summary.environments = 1;
    }
    return summary;
}

}  // namespace tavrel::workspace
