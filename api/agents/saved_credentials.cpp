// The credentials of saved requests and folders, gathered for agent redaction.
#include "api/agents/saved_credentials.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string_view>

#include "api/agents/saved_files.hpp"
#include "workspace/files/auth_secrets.hpp"
#include "workspace/store/fsutil.hpp"
#include "workspace/store/request_tree.hpp"

namespace tavrel::api::agents {

namespace {

namespace fs = std::filesystem;

std::unexpected<ToolError> unreadable() {
    return std::unexpected(ToolError::failed(std::string(session::unreadable_message)));
}

// A saved value that holds {{variable}} references is a template: the references name sources of
// their own (a secret variable is listed from there) and stay readable, or every agent answer
// would lose the "{{name}}" that redaction itself writes; the text written around them may be a
// credential, so each of its runs is listed, with the pieces' length at least.
void add_auth(session::RedactionList& list, workspace::Auth auth) {
    workspace::files::for_each_auth_secret(auth, [&](std::string_view, const std::string& value) {
        if (!session::holds_variable_reference(value)) {
            session::add_agent_redaction(list, value, session::bullets);
            return;
        }
        session::for_each_literal_run(value, [&](std::string_view run) {
            session::add_agent_redaction(list, run, session::bullets, session::fragment_min_chars);
        });
    });
}

void add_headers(session::RedactionList& list, const std::vector<workspace::KeyValue>& rows) {
    for (const auto& h : rows) {
        if (!session::holds_variable_reference(h.value)) {
            session::add_header_redactions(list, {{h.key, h.value}});
            continue;
        }
        session::for_each_literal_run(h.value, [&](std::string_view run) {
            session::add_header_redactions(list, {{h.key, std::string(run)}}, session::fragment_min_chars);
        });
    }
}

bool same_name_ignoring_case(std::string_view a, std::string_view b) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

bool gone(const std::error_code& ec) { return ec == std::errc::no_such_file_or_directory; }

// The folder's own settings file, when it lies there and is no link.
std::expected<void, ToolError> add_folder_settings(session::RedactionList& list, const fs::path& folder) {
    if (auto meta = saved_folder_meta(folder)) {
        add_auth(list, (*meta)->auth);
        add_headers(list, (*meta)->headers);
    } else if (!holds_nothing_now(folder / workspace::folder_settings_file)) {
        return unreadable();
    }
    return {};
}

std::expected<void, ToolError> add_folder(session::RedactionList& list, const fs::path& folder, int depth) {
    using Type = FolderEntry::Type;
    if (depth < 0) {
        // Below the tree's depth only the folder's settings count: it is not listed.
        std::error_code ec;
        const auto settings = fs::symlink_status(folder / workspace::folder_settings_file, ec);
        if (fs::is_symlink(settings) || settings.type() == fs::file_type::not_found) return {};
        return add_folder_settings(list, folder);
    }
    auto entries = listed_folder(folder, false);
    // A folder moved or deleted since its parent was listed holds nothing here any more, nor does
    // a link put in its place (no reader follows one). A file put in its place may be a request
    // file the listing did not see: the gathering is withheld, as for any file it cannot read.
    if (!entries) {
        const int e = entries.error();
        if (e == ENOENT || e == ELOOP) return {};
        std::error_code ec;
        if (e == ENOTDIR && fs::is_symlink(fs::symlink_status(folder, ec))) return {};
        return unreadable();
    }
    // A folder without a settings file (most of them) adds nothing: it is not read. Its own
    // spelling is looked for first, then any other letter case: on a folder that ignores case the
    // file opens under any spelling, and elsewhere a misspelt one reads as absent.
    const FolderEntry* settings = nullptr;
    for (const auto& e : *entries) {
        if (e.name == workspace::folder_settings_file) {
            settings = &e;
            break;
        }
        if (!settings && same_name_ignoring_case(e.name, workspace::folder_settings_file)) settings = &e;
    }
    if (settings && settings->type != Type::link)
        if (auto added = add_folder_settings(list, folder); !added) return added;
    for (const auto& e : *entries) {
        if (e.name.starts_with('.')) continue;
        if (e.type == Type::unknown) return unreadable();
        const auto path = folder / e.name;
        if (e.type == Type::directory) {
            if (auto sub = add_folder(list, path, depth - 1); !sub) return sub;
        } else if (e.type == Type::regular && workspace::is_request_file(path)) {
            auto request = saved_request_file(path);
            if (!request) {
                if (holds_nothing_now(path)) continue;
                return unreadable();
            }
            add_auth(list, (*request)->auth);
            add_headers(list, (*request)->headers);
        }
    }
    return {};
}

FolderEntry::Type type_of_mode(mode_t mode) {
    using Type = FolderEntry::Type;
    if (S_ISDIR(mode)) return Type::directory;
    if (S_ISREG(mode)) return Type::regular;
    if (S_ISLNK(mode)) return Type::link;
    return Type::other;
}

FolderEntry::Type type_of_dirent(unsigned char d_type) {
    using Type = FolderEntry::Type;
    switch (d_type) {
        case DT_DIR: return Type::directory;
        case DT_REG: return Type::regular;
        case DT_LNK: return Type::link;
        case DT_UNKNOWN: return Type::unknown;
        default: return Type::other;
    }
}

}  // namespace

bool holds_nothing_now(const fs::path& file) {
    std::error_code ec;
    const auto st = fs::symlink_status(file, ec);
    if (gone(ec) || (!ec && st.type() == fs::file_type::not_found)) return true;
    if (ec || !fs::is_regular_file(st)) return false;
    const auto size = fs::file_size(file, ec);
    return gone(ec) || (!ec && size == 0);
}

std::expected<std::vector<FolderEntry>, int> list_folder(const fs::path& folder, bool follow_link) {
    const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (follow_link ? 0 : O_NOFOLLOW);
    const int fd = ::open(folder.c_str(), flags);
    if (fd < 0) return std::unexpected(errno);
    std::vector<FolderEntry> out;
    alignas(8) char buffer[16384];
    int error = 0;
    for (;;) {
        const auto got = ::getdents64(fd, buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR) continue;
            error = errno;
            break;
        }
        if (got == 0) break;
        for (ssize_t at = 0; at < got;) {
            const auto* d = reinterpret_cast<const struct dirent64*>(buffer + at);
            at += d->d_reclen;
            const std::string_view name(d->d_name);
            if (name == "." || name == "..") continue;
            FolderEntry entry{std::string(name), type_of_dirent(d->d_type)};
            if (entry.type == FolderEntry::Type::unknown) {
                struct stat st {};
                if (::fstatat(fd, d->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) entry.type = type_of_mode(st.st_mode);
                else if (errno == ENOENT) continue;
            }
            out.push_back(std::move(entry));
        }
    }
    ::close(fd);
    if (error != 0) return std::unexpected(error);
    return out;
}

std::expected<void, ToolError> add_saved_credentials(session::RedactionList& list, const workspace::Workspace& ws) {
    add_auth(list, ws.meta.auth);
    add_headers(list, ws.meta.headers);
    // No requests folder, or a link or a file in its place: no saved request.
    return add_folder(list, ws.requests_dir(), workspace::tree_depth);
}

}  // namespace tavrel::api::agents
