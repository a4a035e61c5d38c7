#include "workspace/store/error.hpp"

#include <glib.h>

#include <cerrno>
#include <cstring>

namespace tavrel::workspace {

std::string_view kind_code(WorkspaceErrorKind k) {
    switch (k) {
        case WorkspaceErrorKind::not_found: return "notFound";
        case WorkspaceErrorKind::already_exists: return "alreadyExists";
        case WorkspaceErrorKind::invalid_input: return "invalidInput";
        case WorkspaceErrorKind::not_a_workspace: return "notAWorkspace";
        case WorkspaceErrorKind::parse: return "parse";
        case WorkspaceErrorKind::io: return "io";
        case WorkspaceErrorKind::network: return "network";
        case WorkspaceErrorKind::auth: return "auth";
        case WorkspaceErrorKind::undefined_variable: return "undefinedVariable";
    }
    return "io";
}

WorkspaceError WorkspaceError::from_io(std::string_view context, int err) {
    char buf[256];
    const char* desc = strerror_r(err, buf, sizeof buf);
    std::string msg(context);
    msg += ": ";
    msg += desc;
    msg += " (os error " + std::to_string(err) + ")";
    const auto kind = err == ENOENT   ? WorkspaceErrorKind::not_found
                      : err == EEXIST ? WorkspaceErrorKind::already_exists
                                      : WorkspaceErrorKind::io;
    return make(kind, std::move(msg));
}

WorkspaceError WorkspaceError::from_io(std::string_view context, std::string_view text) {
    std::string msg(context);
    msg += ": ";
    msg += text;
    return make(WorkspaceErrorKind::io, std::move(msg));
}

std::string capitalize_first(std::string_view s) {
    if (s.empty()) return {};
    const char* start = s.data();
    const char* next = g_utf8_find_next_char(start, s.data() + s.size());
    const std::size_t first_len = next ? static_cast<std::size_t>(next - start) : s.size();
    gchar* up = g_utf8_strup(start, static_cast<gssize>(first_len));
    std::string out = up ? up : std::string(s.substr(0, first_len));
    g_free(up);
    out.append(s.substr(first_len));
    return out;
}

}  // namespace tavrel::workspace
