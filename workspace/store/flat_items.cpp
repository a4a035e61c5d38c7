#include "core/text/trim.hpp"
#include "workspace//store/flat_items.hpp"

#include <sys/stat.h>

#include "workspace/store/trash.hpp"

namespace tavrel::workspace::flat {
namespace {

bool is_link(const std::filesystem::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

bool stat_ok(const std::filesystem::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0;
}

}  // namespace

WorkspaceError not_found(const FlatFolder& f, std::string_view id) {
    return WorkspaceError::not_found(capitalize_first(f.word) + " '" + std::string(id) + "' not found");
}

WsResult<std::filesystem::path> file_path(const Workspace& ws, const FlatFolder& f, std::string_view id) {
    if (auto c = check_file_id(f.word, id); !c) return ws_error(std::move(c.error()));
    const auto folder = ws.root / f.folder;
    const auto path = folder / (std::string(id) + ".yaml");
    if (is_link(folder) || is_link(path))
        return ws_error(WorkspaceError::invalid_input(capitalize_first(f.word) + " '" + std::string(id) +
                                                      "' is a symbolic link, which is not followed"));
    return path;
}

WsResult<std::filesystem::path> existing_file(const Workspace& ws, const FlatFolder& f, std::string_view id) {
    auto path = file_path(ws, f, id);
    if (!path) return path;
    if (!stat_ok(*path)) return ws_error(not_found(f, id));
    return path;
}

std::vector<ListedFile> list_files(const std::filesystem::path& folder) {
    std::vector<ListedFile> files;
    if (is_link(folder)) return files;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = display_path(it->path().filename());
        if (!name.ends_with(".yaml") || name.starts_with('.')) continue;
        std::error_code sec;
        if (!it->is_regular_file(sec) || it->is_symlink(sec)) continue;
        files.push_back({name.substr(0, name.size() - 5), it->path()});
    }
    return files;
}

WsResult<std::filesystem::path> make_folder(const Workspace& ws, const FlatFolder& f) {
    const auto folder = ws.root / f.folder;
    if (is_link(folder))
        return ws_error(
            WorkspaceError::invalid_input(display_path(folder) + " is a symbolic link, which is not followed"));
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec)
        return ws_error(
            WorkspaceError::from_io("Could not create the " + std::string(f.folder) + " folder", ec.value()));
    return folder;
}

WsResult<void> write_limited(const std::filesystem::path& path, const std::string& text, std::string_view word) {
    if (text.size() > read_limit_bytes)
        return ws_error(WorkspaceError::invalid_input("The " + std::string(word) +
                                                      " is larger than 50 MB: remove routes or shorten their bodies"));
    return write_file_atomic(path, text, false);
}

std::string display_name(std::string_view name, std::string_view id) {
    return std::string(text::is_blank(name) ? id : name);
}

bool same_slug(std::string_view name, std::string_view id) {
    return lowercase(slugify_file_name(name)) == lowercase(id);
}

WsResult<void> trash(const Workspace& ws, const FlatFolder& f, std::string_view id) {
    auto path = existing_file(ws, f, id);
    if (!path) return ws_error(std::move(path.error()));
    if (auto t = move_to_trash(*path); !t)
        return ws_error(
            WorkspaceError::io("Could not move the " + std::string(f.word) + " to the trash: " + t.error()));
    return {};
}

}  // namespace tavrel::workspace::flat
