#include "workspace/store/request_ops.hpp"

#include <unistd.h>

#include "core/text/trim.hpp"
#include "workspace/files/workspace_files.hpp"
#include "workspace/store/item_files.hpp"
#include "workspace/store/trash.hpp"

namespace tavrel::workspace {
namespace {

std::string parent_of(std::string_view item) { return parent_item_path(trim_item_path(item)); }

bool inside(const std::filesystem::path& dir, const std::filesystem::path& p) {
    auto d = dir.lexically_normal(), q = p.lexically_normal();
    auto di = d.begin(), qi = q.begin();
    for (; di != d.end(); ++di, ++qi) {
        if (*di == "") continue;
        if (qi == q.end() || *di != *qi) return false;
    }
    return true;
}

}  // namespace

WsResult<std::filesystem::path> create_request_file(const std::filesystem::path& dir, Request r) {
    if (auto v = validate_item_name(r.name); !v) return ws_error(std::move(v.error()));
    r.name = std::string(text::trim(r.name));
    auto name = free_file_name(dir, slugify_file_name(r.name), ".yaml");
    if (!name) return ws_error(std::move(name.error()));
    const auto path = dir / *name;
    if (auto w = write_request_file(path, r); !w) {
        ::unlink(path.c_str());
        return ws_error(std::move(w.error()));
    }
    return path;
}

WsResult<std::filesystem::path> create_folder_in(const std::filesystem::path& dir, FolderMeta meta) {
    if (auto v = validate_item_name(meta.name); !v) return ws_error(std::move(v.error()));
    meta.name = std::string(text::trim(meta.name));
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) return ws_error(WorkspaceError::from_io("Could not create folder", ec.value()));
    auto name = free_file_name(dir, slugify_file_name(meta.name), "");
    if (!name) return ws_error(std::move(name.error()));
    const auto path = dir / *name;
    if (auto w = write_folder_file(path / folder_settings_file, meta); !w) return ws_error(std::move(w.error()));
    return path;
}

WsResult<std::string> Workspace::create_request(std::string_view parent, Request r) const {
    const Workspace& ws = *this;
    auto dir = resolve_folder(ws, parent);
    if (!dir) return ws_error(std::move(dir.error()));
    if (auto v = validate_item_name(r.name); !v) return ws_error(std::move(v.error()));
    r.seq = next_item_seq(ws, *dir);
    auto path = create_request_file(*dir, std::move(r));
    if (!path) return ws_error(std::move(path.error()));
    return item_path(ws, *path);
}

WsResult<void> Workspace::save_request(std::string_view path, Request r) const {
    const Workspace& ws = *this;
    auto file = resolve_request_file(ws, path);
    if (!file) return ws_error(std::move(file.error()));
    if (auto v = validate_item_name(r.name); !v) return v;
    if (auto stored = read_request_file(*file)) r.seq = stored->seq;
    return write_request_file(*file, r);
}

WsResult<std::string> Workspace::create_folder(std::string_view parent, std::string_view name) const {
    const Workspace& ws = *this;
    if (auto v = validate_item_name(name); !v) return ws_error(std::move(v.error()));
    auto dir = resolve_folder(ws, parent);
    if (!dir) return ws_error(std::move(dir.error()));
    FolderMeta meta;
    meta.name = std::string(name);
    meta.seq = next_item_seq(ws, *dir);
    auto path = create_folder_in(*dir, std::move(meta));
    if (!path) return ws_error(std::move(path.error()));
    return item_path(ws, *path);
}

WsResult<void> Workspace::save_folder_meta(std::string_view path, FolderMeta meta) const {
    const Workspace& ws = *this;
    if (trim_item_path(path).empty())
        return ws_error(WorkspaceError::invalid_input("The root folder has no settings; edit the workspace instead"));
    if (auto v = validate_item_name(meta.name); !v) return v;
    auto dir = resolve_folder(ws, path);
    if (!dir) return ws_error(std::move(dir.error()));
    const auto file = *dir / folder_settings_file;
    if (auto stored = files::read_folder_file(file)) meta.seq = stored->seq;
    return write_folder_file(file, meta);
}

WsResult<std::string> Workspace::rename_item(std::string_view path, std::string_view name) const {
    const Workspace& ws = *this;
    if (auto v = validate_item_name(name); !v) return ws_error(std::move(v.error()));
    const std::string trimmed(text::trim(name));
    auto item = resolve_item(ws, path);
    if (!item) return ws_error(std::move(item.error()));
    const auto parent = item->path.parent_path();
    if (item->kind == ItemKind::folder) {
        auto meta = read_folder_meta(item->path);
        if (!meta) return ws_error(std::move(meta.error()));
        meta->name = trimmed;
        if (auto w = write_folder_file(item->path / folder_settings_file, *meta); !w)
            return ws_error(std::move(w.error()));
    } else {
        auto r = read_request_file(item->path);
        if (!r) return ws_error(std::move(r.error()));
        r->name = trimmed;
        if (auto w = write_request_file(item->path, *r); !w) return ws_error(std::move(w.error()));
    }
    const std::string ext = item->kind == ItemKind::folder ? "" : ".yaml";
    const auto target = parent / unique_file_name(parent, slugify_file_name(trimmed), ext, &item->path);
    if (auto m = rename_path(item->path, target); !m) return ws_error(std::move(m.error()));
    return item_path(ws, target);
}

WsResult<std::string> Workspace::duplicate_item(std::string_view path) const {
    const Workspace& ws = *this;
    auto item = resolve_item(ws, path);
    if (!item) return ws_error(std::move(item.error()));
    const std::string parent = parent_of(path);
    if (item->kind == ItemKind::folder) {
        auto meta = read_folder_meta(item->path);
        if (!meta) return ws_error(std::move(meta.error()));
        meta->name = (meta->name.empty() ? std::string("Folder") : meta->name) + " copy";
        const auto dir = item->path.parent_path();
        const auto copy = dir / unique_file_name(dir, slugify_file_name(meta->name), "");
        if (auto c = copy_dir_recursive(item->path, copy); !c) return ws_error(std::move(c.error()));
        meta->seq = next_item_seq(ws, dir);
        if (auto w = write_folder_file(copy / folder_settings_file, *meta); !w) return ws_error(std::move(w.error()));
        return item_path(ws, copy);
    }
    auto r = read_request_file(item->path);
    if (!r) return ws_error(std::move(r.error()));
    r->name += " copy";
    return create_request(parent, std::move(*r));
}

WsResult<std::string> Workspace::move_item(std::string_view path, std::string_view target,
                                           std::optional<std::size_t> position) const {
    const Workspace& ws = *this;
    auto item = resolve_item(ws, path);
    if (!item) return ws_error(std::move(item.error()));
    auto dir = resolve_folder(ws, target);
    if (!dir) return ws_error(std::move(dir.error()));
    if (item->kind == ItemKind::folder && inside(item->path, *dir))
        return ws_error(WorkspaceError::invalid_input("A folder cannot be moved into itself"));
    std::filesystem::path moved = item->path;
    if (item->path.parent_path().lexically_normal() != dir->lexically_normal()) {
        const std::string file = item->path.filename().string();
        const auto name = item->kind == ItemKind::folder
                              ? unique_file_name(*dir, file, "")
                              : unique_file_name(*dir, file.substr(0, file.size() - 5), ".yaml");
        moved = *dir / name;
        if (auto m = rename_path(item->path, moved); !m) return ws_error(std::move(m.error()));
    }
    const std::string moved_path = item_path(ws, moved);
    auto nodes = walk_request_tree(ws, *dir, 0);
    std::optional<TreeNode> self;
    for (auto it = nodes.begin(); it != nodes.end(); ++it)
        if (it->path == moved_path) {
            self = std::move(*it);
            nodes.erase(it);
            break;
        }
    if (self) {
        const auto at =
            position && *position < nodes.size() ? nodes.begin() + static_cast<std::ptrdiff_t>(*position) : nodes.end();
        nodes.insert(at, std::move(*self));
    }
    std::uint32_t i = 0;
    for (const auto& n : nodes) {
        ++i;
        if (n.seq == i && n.path != moved_path) continue;
        auto p = request_file_path(ws, n.path);
        if (!p) return ws_error(std::move(p.error()));
        if (n.kind == TreeNode::Kind::request) {
            auto r = read_request_file(*p);
            if (!r) continue;
            r->seq = i;
            if (auto w = write_request_file(*p, *r); !w) return ws_error(std::move(w.error()));
        } else {
            auto meta = read_folder_meta(*p);
            if (!meta) continue;
            if (meta->name.empty()) meta->name = display_path(p->filename());
            meta->seq = i;
            if (auto w = write_folder_file(*p / folder_settings_file, *meta); !w) return ws_error(std::move(w.error()));
        }
    }
    return moved_path;
}

WsResult<void> Workspace::delete_item(std::string_view path) const {
    const Workspace& ws = *this;
    auto item = resolve_item(ws, path);
    if (!item) return ws_error(std::move(item.error()));
    if (auto moved = move_to_trash(item->path); !moved)
        return ws_error(
            WorkspaceError::io("Could not move '" + std::string(path) + "' to the trash: " + moved.error()));
    return {};
}

}  // namespace tavrel::workspace
