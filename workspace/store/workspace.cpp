#include "workspace/store/workspace.hpp"

#include <openssl/sha.h>
#include <sys/stat.h>

#include "core/text/trim.hpp"
#include "workspace/files/workspace_files.hpp"
#include "workspace/store/fsutil.hpp"
#include "workspace/store/item_files.hpp"

namespace tavrel::workspace {
namespace {

bool exists_following_links(const std::filesystem::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0;
}

bool is_link(const std::filesystem::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

WorkspaceError symlink_error(const std::filesystem::path& p) {
    return WorkspaceError::invalid_input(display_path(p) + " is a symbolic link, which is not followed");
}

bool valid_workspace_id(std::string_view id) {
    if (id.size() > 64) return false;
    for (char c : id)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_'))
            return false;
    return !is_reserved_file_name(id);
}

}  // namespace

WsResult<WorkspaceMeta> read_workspace_meta(const std::filesystem::path& path) {
    if (is_link(path)) return ws_error(symlink_error(path));
    auto meta = files::read_root_file(path);
    if (!meta) return meta;
    if (meta->version > 1)
        return ws_error(WorkspaceError::invalid_input("This workspace was created by a newer Tavrel (format v" +
                                                      std::to_string(meta->version) + "); please update the app"));
    if (text::is_blank(meta->id)) {
        meta->id = random_uuid(true);
        if (auto w = WorkspaceMeta::save_yaml(path, *meta); !w) return ws_error(std::move(w.error()));
        return std::move(*meta);
    }
    if (!valid_workspace_id(meta->id))
        return ws_error(
            WorkspaceError::invalid_input("tavrel.yaml has an invalid id (use up to 64 letters, digits, '-' or '_')"));
    return std::move(*meta);
}

std::string workspace_key(const std::filesystem::path& root) {
    std::error_code ec;
    auto canonical = std::filesystem::canonical(root, ec);
    const std::string text = display_path(ec ? root : canonical);
    // SHA-256 through its own functions (deprecated in OpenSSL 3, not gone) rather than EVP: the
    // first EVP digest sets OpenSSL up (its configuration file, providers, engines), about 6
    // million instructions that a plain HTTP run of the command line would spend on this alone.
    unsigned char digest[SHA256_DIGEST_LENGTH];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    SHA256_CTX ctx;
    SHA256_Init(&ctx);
    SHA256_Update(&ctx, text.data(), text.size());
    SHA256_Final(digest, &ctx);
#pragma GCC diagnostic pop
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    for (int i = 0; i < 6; ++i) {
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 0xF];
    }
    return out;
}

WsResult<Workspace> Workspace::open(const std::filesystem::path& root) {
    if (auto c = check_path_bytes(root); !c) return ws_error(std::move(c.error()));
    const auto file = root / root_settings_file;
    if (!exists_following_links(file))
        return ws_error(
            WorkspaceError::not_a_workspace(display_path(root) + " is not a Tavrel workspace (no tavrel.yaml)"));
    auto meta = read_workspace_meta(file);
    if (!meta) return ws_error(std::move(meta.error()));
    std::error_code ec;
    std::filesystem::create_directories(root / "requests", ec);
    std::filesystem::create_directories(root / "environments", ec);
    return Workspace{root, std::move(*meta), workspace_key(root)};
}

WsResult<Workspace> Workspace::create(const std::filesystem::path& root, std::string_view name) {
    if (auto c = check_path_bytes(root); !c) return ws_error(std::move(c.error()));
    if (exists_following_links(root / root_settings_file))
        return ws_error(WorkspaceError::already_exists(display_path(root) + " is already a Tavrel workspace"));
    WorkspaceMeta meta;
    meta.version = 1;
    meta.id = random_uuid(true);
    const auto trimmed = text::trim(name);
    meta.name = trimmed.empty() ? "My Workspace" : std::string(trimmed);
    meta.auth = Auth(NoAuth{});
    for (const char* sub : {"requests", "environments"}) {
        std::error_code ec;
        std::filesystem::create_directories(root / sub, ec);
        if (ec) return ws_error(WorkspaceError::from_io("Could not create " + display_path(root), ec.value()));
    }
    if (auto w = WorkspaceMeta::save_yaml(root / root_settings_file, meta); !w) return ws_error(std::move(w.error()));
    return Workspace{root, std::move(meta), workspace_key(root)};
}

WsResult<void> Workspace::reload_meta() {
    auto m = read_workspace_meta(root / root_settings_file);
    if (!m) return ws_error(std::move(m.error()));
    meta = std::move(*m);
    return {};
}

WsResult<void> Workspace::save_meta(WorkspaceMeta m) {
    m.version = 1;
    m.id = meta.id;
    if (text::is_blank(m.name)) return ws_error(WorkspaceError::invalid_input("Workspace name cannot be empty"));
    if (auto w = WorkspaceMeta::save_yaml(root / root_settings_file, m); !w) return w;
    meta = std::move(m);
    return {};
}

WsResult<FolderMeta> read_folder_meta(const std::filesystem::path& folder) {
    const auto path = folder / folder_settings_file;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return FolderMeta{};  // none: the folder's defaults
    if (S_ISLNK(st.st_mode)) return ws_error(symlink_error(path));
    return files::read_folder_file(path);
}

WsResult<void> check_file_id(std::string_view kind, std::string_view id) {
    // One name inside its folder: "a..b" is a plain name, ".." alone is refused as a segment. A
    // device name such as "con" is a plain file name here: such a file on disk keeps its id.
    const bool ok = !id.starts_with('.') && id.find('/') == std::string_view::npos && is_plain_path_segment(id);
    if (!ok)
        return ws_error(
            WorkspaceError::invalid_input("Invalid " + std::string(kind) + " id '" + std::string(id) + "'"));
    return {};
}

}  // namespace tavrel::workspace
