#include "workspace/store/import_writer.hpp"

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <unordered_map>
#include <unordered_set>

#include "workspace/files/item_file.hpp"
#include "workspace/store/environments.hpp"
#include "workspace/store/fsutil.hpp"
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

// A file of the hidden folder: written plainly, without a flush of its own; the whole folder is
// flushed once before it moves into place.
WsResult<void> write_plain_file(const fs::path& path, std::string_view bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) return ws_error(WorkspaceError::from_errno("Could not write " + display_path(path), errno));
    std::size_t done = 0;
    while (done < bytes.size()) {
        const auto n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            const int err = n < 0 ? errno : EIO;
            ::close(fd);
            return ws_error(WorkspaceError::from_errno("Could not write " + display_path(path), err));
        }
        done += static_cast<std::size_t>(n);
    }
    if (::close(fd) != 0) return ws_error(WorkspaceError::from_errno("Could not write " + display_path(path), errno));
    return {};
}

template <class T>
WsResult<void> write_item(const fs::path& path, const T& record) {
    if (auto c = check_path_bytes(path); !c) return c;
    auto text = files::yaml_file_text(record);
    if (!text) return ws_error(std::move(text.error()));
    return write_plain_file(path, *text);
}

WsResult<void> make_folder(const fs::path& dir, const FolderMeta& meta) {
    if (::mkdir(dir.c_str(), 0777) != 0)
        return ws_error(WorkspaceError::from_errno("Could not create " + display_path(dir), errno));
    return write_item(dir / folder_settings_file, meta);
}

std::uint64_t count_items(const std::vector<ImportedItem>& items) {
    std::uint64_t n = items.size();
    for (const auto& item : items)
        if (item.kind == ImportedItem::Kind::folder) n += count_items(item.children);
    return n;
}

struct TreeWriter {
    const ImportProgress& progress;
    std::uint64_t total = 0;
    std::uint64_t written = 0;
    std::uint32_t folders = 0;
    std::uint32_t requests = 0;

    void wrote_one() {
        ++written;
        if (progress && written % import_progress_step == 0) progress(written, total);
    }

    WsResult<void> write(const fs::path& dir, const std::vector<ImportedItem>& items, int depth) {
        if (depth > import_max_depth)
            return ws_error(WorkspaceError::invalid_input("The collection's folders are nested more than " +
                                                          std::to_string(import_max_depth) + " levels deep"));
        FolderNames names;
        std::uint32_t position = 0;
        for (const auto& item : items) {
            ++position;
            if (item.kind == ImportedItem::Kind::folder) {
                FolderMeta meta = item.folder;
                meta.name = display_name_from_text(meta.name, "Untitled folder");
                if (auto v = validate_item_name(meta.name); !v) return v;
                meta.seq = position;
                const fs::path sub = dir / names.take(slugify_file_name(meta.name), "");
                if (auto made = make_folder(sub, meta); !made) return made;
                ++folders;
                wrote_one();
                if (auto r = write(sub, item.children, depth + 1); !r) return r;
            } else {
                Request r = item.request;
                r.name = display_name_from_text(r.name, "Untitled request");
                if (auto v = validate_item_name(r.name); !v) return v;
                r.seq = position;
                if (auto w = write_item(dir / names.take(slugify_file_name(r.name), ".yaml"), r); !w) return w;
                ++requests;
                wrote_one();
            }
        }
        return {};
    }
};

bool is_staging_name(std::string_view name) {
    if (!name.starts_with(import_staging_prefix) || name.size() != import_staging_prefix.size() + 32) return false;
    for (char c : name.substr(import_staging_prefix.size()))
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

// Hidden folders of imports that were stopped part way, old enough that no import still writes them.
void remove_stale_staging(const fs::path& parent) {
    std::error_code ec;
    const auto now = fs::file_time_type::clock::now();
    for (fs::directory_iterator it(parent, ec), end; !ec && it != end; it.increment(ec)) {
        if (!is_staging_name(it->path().filename().native())) continue;
        std::error_code e;
        if (!it->is_directory(e) || it->is_symlink(e)) continue;
        const auto when = fs::last_write_time(it->path(), e);
        if (e || now - when < stale_temp_age) continue;
        fs::remove_all(it->path(), e);
    }
}

// Flushes the file system that holds `dir` (one call for every file the import wrote).
void flush_folder(const fs::path& dir) {
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::syncfs(fd);
    ::close(fd);
}

// Renames the written folder to a free name in `parent`, never over an entry that appeared since
// the name was chosen.
WsResult<fs::path> move_into_place(const fs::path& staged, const fs::path& parent, std::string_view stem) {
    for (std::size_t attempt = 0; attempt < free_name_attempts; ++attempt) {
        const fs::path target = parent / unique_file_name(parent, stem, "");
        if (::renameat2(AT_FDCWD, staged.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return target;
        if (errno == EEXIST) continue;
        return ws_error(WorkspaceError::from_errno("Could not create " + display_path(target), errno));
    }
    return ws_error(WorkspaceError::invalid_input("Could not find a free name for " + std::string(stem) + " in " +
                                                  display_path(parent)));
}

}  // namespace

std::string imported_folder_name(const ImportedCollection& collection) {
    return display_name_from_text(collection.name, "Imported");
}

WsResult<ImportSummary> import_collection(const Workspace& ws, Secrets& secrets, std::string_view parent,
                                          const ImportedCollection& collection, const ImportOptions& options) {
    const std::string name = imported_folder_name(collection);
    if (auto v = validate_item_name(name); !v) return ws_error(std::move(v.error()));
    auto parent_dir = resolve_folder(ws, parent);
    if (!parent_dir) return ws_error(std::move(parent_dir.error()));
    remove_stale_staging(*parent_dir);

    FolderMeta meta;
    meta.name = name;
    meta.seq = next_item_seq(ws, *parent_dir);
    // No auth of its own: the folder inherits from above instead of switching auth off.
    meta.auth = std::holds_alternative<NoAuth>(collection.auth) ? Auth(InheritAuth{}) : collection.auth;
    meta.headers = collection.headers;
    meta.scripts = Scripts{collection.pre_request, collection.post_response};
    meta.docs = collection.docs;
    meta.openapi = options.openapi;

    const fs::path staged = *parent_dir / (std::string(import_staging_prefix) + random_uuid(false));
    if (auto made = make_folder(staged, meta); !made) {
        std::error_code ignored;
        fs::remove_all(staged, ignored);
        return ws_error(std::move(made.error()));
    }
    // From here on a failure removes the hidden folder: nothing of it was ever in the tree.
    auto discard = [&](WorkspaceError e) {
        std::error_code ignored;
        fs::remove_all(staged, ignored);
        return ws_error(std::move(e));
    };
    TreeWriter writer{options.progress, count_items(collection.items) + 1};
    writer.wrote_one();
    if (auto w = writer.write(staged, collection.items, 0); !w) return discard(std::move(w.error()));
    flush_folder(staged);

    ImportSummary summary;
    summary.name = name;
    summary.warnings = collection.warnings;
    summary.folders = 1 + writer.folders;
    summary.requests = writer.requests;
    if (!collection.variables.empty()) {
        auto id = create_environment(ws, secrets, Environment{name, collection.variables});
        if (!id) return discard(std::move(id.error()));
        summary.environment_id = std::move(*id);
        summary.environments = 1;
    }
    auto placed = move_into_place(staged, *parent_dir, slugify_file_name(name));
    if (!placed) {
        if (summary.environment_id) (void)delete_environment(ws, secrets, *summary.environment_id);
        return discard(std::move(placed.error()));
    }
    summary.folder_path = item_path(ws, *placed);
    if (options.progress && writer.written % import_progress_step != 0) options.progress(writer.written, writer.total);
    return summary;
}

}  // namespace tavrel::workspace
