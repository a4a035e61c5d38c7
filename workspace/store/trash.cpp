#include "workspace/store/trash.hpp"

#include <dlfcn.h>
#include <gio/gio.h>

namespace tavrel::workspace {
namespace {

// GIO (and GObject under it) is loaded when an item is first moved to the trash, not when the
// program starts: most runs never delete anything.
struct Gio {
    using NewForPath = GFile* (*)(const char*);
    using Trash = gboolean (*)(GFile*, GCancellable*, GError**);
    using Unref = void (*)(gpointer);
    NewForPath new_for_path = nullptr;
    Trash trash = nullptr;
    Unref unref = nullptr;
};

const Gio* gio() {
    static const Gio lib = [] {
        Gio g;
        // Never closed: GLib's types stay registered for the life of the process.
        void* handle = dlopen("libgio-2.0.so.0", RTLD_NOW | RTLD_LOCAL);
        if (!handle) return g;
        g.new_for_path = reinterpret_cast<Gio::NewForPath>(dlsym(handle, "g_file_new_for_path"));
        g.trash = reinterpret_cast<Gio::Trash>(dlsym(handle, "g_file_trash"));
        g.unref = reinterpret_cast<Gio::Unref>(dlsym(handle, "g_object_unref"));
        if (!g.new_for_path || !g.trash || !g.unref) g = Gio{};
        return g;
    }();
    return lib.trash ? &lib : nullptr;
}

}  // namespace

std::expected<void, std::string> move_to_trash(const std::filesystem::path& path) {
    // The file system would read the path only up to a NUL, and so trash a folder above the item.
    if (path.native().find('\0') != std::string::npos)
        return std::unexpected(std::string("the path holds a NUL character"));
    const Gio* g = gio();
    if (!g) return std::unexpected(std::string("the trash is not available"));
    GFile* file = g->new_for_path(path.c_str());
    GError* err = nullptr;
    const bool ok = g->trash(file, nullptr, &err);
    g->unref(file);
    if (ok) return {};
    std::string text = err && err->message ? err->message : "the trash is not available";
    if (err) g_error_free(err);
    return std::unexpected(std::move(text));
}

std::filesystem::path home_trash_dir() { return std::filesystem::path(g_get_user_data_dir()) / "Trash"; }

}  // namespace tavrel::workspace
