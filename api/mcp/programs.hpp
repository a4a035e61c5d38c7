#pragma once
// Starting MCP server programs: the gate every path that may start one passes first
// (`check_program_allowed`), the trust store of each data folder, and the login shell's PATH that
// a started program gets unless the request sets PATH itself.
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "api/error.hpp"
#include "core/task.hpp"
#include "workspace/model/connection_options.hpp"
#include "workspace/store/trusted_programs.hpp"

namespace tavrel::api::mcp {

// How a caller lets the gate decide.
struct TrustedPolicy {
    workspace::TrustedPrograms* store = nullptr;
    std::string workspace_key;
};
struct ApprovedPolicy {
    std::optional<std::string> fingerprint;
};
struct AllowAllPolicy {};
struct DenyPolicy {};
using ProgramPolicy = std::variant<TrustedPolicy, ApprovedPolicy, AllowAllPolicy, DenyPolicy>;

// Whether a request with this transport and URL starts a program.
bool starts_program(workspace::McpTransport transport, std::string_view url);
// Nothing when the request may go ahead; "untrustedProgram" otherwise.
std::optional<ApiError> check_program_allowed(const ProgramPolicy& policy, std::string_view url,
                                              const workspace::McpOptions& options);

// The gate of a send road: `check_program_allowed` under `policy`.
std::function<std::optional<ApiError>(std::string_view, const workspace::McpOptions&)> program_gate(
    ProgramPolicy policy);
// The desktop's gate: the programs trusted for the workspace in the data folder's store.
std::function<std::optional<ApiError>(std::string_view, const workspace::McpOptions&)> trusted_program_gate(
    const std::filesystem::path& data_dir, std::string workspace_key);

// The trust store of a data folder ("trusted-programs.json" there), one per folder per process.
workspace::TrustedPrograms& trusted_programs(const std::filesystem::path& data_dir);

inline constexpr std::chrono::seconds login_path_wait{5};
inline constexpr std::string_view login_path_marker = "__TAVREL_PATH__";

// Runs `shell` as an interactive login shell printing its PATH; none when it cannot start, prints
// no marked line, prints an empty PATH or takes longer than `wait` (its process group is then
// killed, so a shell stuck in its start-up files leaves nothing behind).
core::Task<std::optional<std::string>> probe_login_path(std::string shell, std::chrono::milliseconds wait);

// `env` with ("PATH", the login shell's PATH) appended for a program start, unless a pair is
// already named PATH (any case) or the probe found none. The shell ($SHELL, else /bin/sh) runs
// once per process; later and concurrent callers share its answer.
core::Task<std::vector<std::pair<std::string, std::string>>> with_login_path(
    std::vector<std::pair<std::string, std::string>> env);

}  // namespace tavrel::api::mcp
