#pragma once
// Starting MCP server programs: the gate every path that may start one passes first
// (`check_program_allowed`) and the login shell's PATH that
// a started program gets unless the request sets PATH itself.
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "api/error.hpp"
#include "core/runtime/channel.hpp"
#include "core/task.hpp"
#include "workspace/model/connection_options.hpp"
#include "workspace/render/rendered_request.hpp"
#include "workspace/store/trusted_programs.hpp"

namespace tavrel::api::send {

// How a caller lets the gate decide.
struct TrustedPolicy {
    std::shared_ptr<workspace::TrustedPrograms> store;
    std::string workspace_key;
};
struct ApprovedPolicy {
    std::optional<std::string> fingerprint;
};
struct AllowAllPolicy {};
struct DenyPolicy {};
using ProgramPolicy = std::variant<TrustedPolicy, ApprovedPolicy, AllowAllPolicy, DenyPolicy>;

// The options that name the program a request starts, after variables: its rendered environment
// and, for a folder written with a variable reference, the folder it starts in (a folder written
// out stays as written). Without a rendered call the saved options stand.
workspace::McpOptions program_options(const workspace::McpOptions& saved, const workspace::render::McpCall* rendered);

// Whether a request with this transport and URL starts a program.
bool starts_program(workspace::McpTransport transport, std::string_view url);
// Nothing when the request may go ahead; "untrustedProgram" otherwise.
std::optional<ApiError> check_program_allowed(const ProgramPolicy& policy, std::string_view url,
                                              const workspace::McpOptions& options);

// The gate of a send road: `check_program_allowed` under `policy`.
std::function<std::optional<ApiError>(std::string_view, const workspace::McpOptions&)> program_gate(
    ProgramPolicy policy);
// The desktop's gate: the programs trusted for the workspace in the application's store.
std::function<std::optional<ApiError>(std::string_view, const workspace::McpOptions&)> trusted_program_gate(
    std::shared_ptr<workspace::TrustedPrograms> store, std::string workspace_key);

inline constexpr std::chrono::seconds login_path_wait{5};
inline constexpr std::string_view login_path_marker = "__TAVREL_PATH__";

// Runs `shell` as an interactive login shell printing its PATH; none when it cannot start, prints
// no marked line, prints an empty PATH or takes longer than `wait` (its process group is then
// killed, so a shell stuck in its start-up files leaves nothing behind).
core::Task<std::optional<std::string>> probe_login_path(std::string shell, std::chrono::milliseconds wait);

// The login shell's PATH, asked once: the first caller runs `probe` and keeps its answer (none
// included) for every later one; callers that come while it runs wait for it. A caller dropped
// while its probe runs keeps nothing and hands the probe on to the next caller waiting, so no
// caller waits for a probe that is gone and a cancelled probe is not kept as "no PATH".
class LoginPathCache {
public:
    using Probe = std::function<core::Task<std::optional<std::string>>()>;
    core::Task<std::optional<std::string>> get(Probe probe);

private:
    struct Running;
    void finish(bool keep, std::optional<std::string> value);

    std::mutex mutex_;
    bool done_ = false;
    bool running_ = false;
    std::optional<std::string> value_;
    std::vector<core::runtime::Sender<bool>> waiters_;  // true: answered; false: ask again
};

// `env` with ("PATH", the login shell's PATH) appended for a program start, unless a pair is
// already named PATH (any case) or the probe found none. The shell ($SHELL, else /bin/sh) runs
// once per process; later and concurrent callers share its answer.
core::Task<std::vector<std::pair<std::string, std::string>>> with_login_path(
    std::vector<std::pair<std::string, std::string>> env);

}  // namespace tavrel::api::send
