#pragma once
// The one error of the workspace layer: a sentence for the user that names the item, and a kind
// that callers branch on and that the rpc layer reports as the error code.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/expected.hpp"

namespace tavrel::workspace {

enum class WorkspaceErrorKind : std::uint8_t {
    not_found,
    already_exists,
    invalid_input,
    not_a_workspace,
    parse,
    io,
    network,
    auth,
    undefined_variable
};
// The codes the rpc layer reports.
std::string_view kind_code(WorkspaceErrorKind k);

struct WorkspaceErrorDetail {
    std::string text;
    std::uint8_t code = 0;
};

struct WorkspaceError {
    std::string message;
    std::optional<WorkspaceErrorDetail> detail;
    WorkspaceErrorKind kind = WorkspaceErrorKind::io;

    static WorkspaceError make(WorkspaceErrorKind k, std::string msg) { return {std::move(msg), std::nullopt, k}; }
    static WorkspaceError not_found(std::string m) { return make(WorkspaceErrorKind::not_found, std::move(m)); }
    static WorkspaceError already_exists(std::string m) {
        return make(WorkspaceErrorKind::already_exists, std::move(m));
    }
    static WorkspaceError invalid_input(std::string m) { return make(WorkspaceErrorKind::invalid_input, std::move(m)); }
    static WorkspaceError not_a_workspace(std::string m) {
        return make(WorkspaceErrorKind::not_a_workspace, std::move(m));
    }
    static WorkspaceError parse(std::string m) { return make(WorkspaceErrorKind::parse, std::move(m)); }
    static WorkspaceError io(std::string m) { return make(WorkspaceErrorKind::io, std::move(m)); }
    static WorkspaceError undefined_variable(std::string m) {
        return make(WorkspaceErrorKind::undefined_variable, std::move(m));
    }

    // "<context>: <system description> (os error N)"; ENOENT is not_found, EEXIST already_exists.
    static WorkspaceError from_io(std::string_view context, int err);
    // An error the program raises itself ("stream did not contain valid UTF-8"): kind io.
    static WorkspaceError from_io(std::string_view context, std::string_view text);
};

template <class T>
using WsResult = std::expected<T, WorkspaceError>;

inline std::unexpected<WorkspaceError> ws_error(WorkspaceError e) { return std::unexpected(std::move(e)); }

// The first character by its full upper-case mapping ("server" -> "Server", "ß" -> "SS").
std::string capitalize_first(std::string_view s);

}  // namespace tavrel::workspace
