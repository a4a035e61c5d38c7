// The credentials of saved requests and folders, gathered for agent redaction.
#include "api/agents/saved_credentials.hpp"

#include <filesystem>
#include <string_view>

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

bool gone(const std::error_code& ec) { return ec == std::errc::no_such_file_or_directory; }

std::expected<void, ToolError> add_folder(session::RedactionList& list, const fs::path& folder, int depth) {
    std::error_code ec;
    const auto settings_file = folder / workspace::folder_settings_file;
    const auto settings = fs::symlink_status(settings_file, ec);
    // A folder without a settings file (most of them) adds nothing: it is not read.
    if (!fs::is_symlink(settings) && settings.type() != fs::file_type::not_found) {
        if (auto meta = workspace::read_folder_meta(folder)) {
            add_auth(list, meta->auth);
            add_headers(list, meta->headers);
        } else if (!holds_nothing_now(settings_file)) {
            return unreadable();
        }
    }
    if (depth < 0) return {};
    fs::directory_iterator it(folder, ec);
    // A folder moved or deleted since its parent was listed holds nothing here any more.
    if (gone(ec)) return {};
    for (fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
        const auto name = it->path().filename().string();
        if (name.starts_with('.')) continue;
        std::error_code sec;
        const auto st = it->symlink_status(sec);
        if (gone(sec)) continue;
        if (sec) return unreadable();
        if (fs::is_directory(st)) {
            if (auto sub = add_folder(list, it->path(), depth - 1); !sub) return sub;
        } else if (fs::is_regular_file(st) && workspace::is_request_file(it->path())) {
            auto request = workspace::read_request_file(it->path());
            if (!request) {
                if (holds_nothing_now(it->path())) continue;
                return unreadable();
            }
            add_auth(list, request->auth);
            add_headers(list, request->headers);
        }
    }
    if (ec) return unreadable();
    return {};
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

std::expected<void, ToolError> add_saved_credentials(session::RedactionList& list, const workspace::Workspace& ws) {
    add_auth(list, ws.meta.auth);
    add_headers(list, ws.meta.headers);
    const auto folder = ws.requests_dir();
    std::error_code ec;
    const auto st = fs::symlink_status(folder, ec);
    if (ec == std::errc::no_such_file_or_directory || (!ec && !fs::exists(st))) return {};
    if (ec) return unreadable();
    if (!fs::is_directory(st)) return {};
    return add_folder(list, folder, workspace::tree_depth);
}

}  // namespace tavrel::api::agents
