#include "workspace/store/trash.hpp"

#include <gio/gio.h>

namespace tavrel::workspace {

std::expected<void, std::string> move_to_trash(const std::filesystem::path& path) {
    // The file system would read the path only up to a NUL, and so trash a folder above the item.
    if (path.native().find('\0') != std::string::npos)
        return std::unexpected(std::string("the path holds a NUL character"));
    GFile* file = g_file_new_for_path(path.c_str());
    GError* err = nullptr;
    const bool ok = g_file_trash(file, nullptr, &err);
    g_object_unref(file);
    if (ok) return {};
    std::string text = err && err->message ? err->message : "the trash is not available";
    if (err) g_error_free(err);
    return std::unexpected(std::move(text));
}

std::filesystem::path home_trash_dir() { return std::filesystem::path(g_get_user_data_dir()) / "Trash"; }

}  // namespace tavrel::workspace
