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
#include "engine/mcp/session.hpp"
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

// The shell the probe runs: the value of SHELL, or "/bin/sh" when it is not set or not UTF-8.
std::string login_shell(const char* shell_variable);

// What `engine::mcp::McpClient::connect` opens a session with: the server's address, or the
// command line of the program to start with the environment and folder it starts with.
struct McpTarget {
    std::string command;  // the request's URL, trimmed
    core::http::Headers headers;
    std::vector<std::pair<std::string, std::string>> environment;  // in row order
    std::string folder;                                            // empty: this program's own
    workspace::McpTransport transport = workspace::McpTransport::auto_;
};

// The target of a resolved MCP request. A program start (stdio, or auto with a command that is
// not an http:// or https:// URL) gets ("PATH", the login shell's PATH) appended to its
// environment when `probe_path` is on, unless a pair is already named PATH (any case) or the
// probe found none. The shell runs once per process; later and concurrent callers share its
// answer. Never fails: without a PATH from the shell the program starts with the environment given.
core::Task<McpTarget> launch_stdio_mcp(const workspace::render::RenderedRequest* request, bool probe_path);
// The same with the cache and probe given (tests).
core::Task<McpTarget> launch_stdio_mcp(const workspace::render::RenderedRequest* request, bool probe_path,
                                       LoginPathCache* cache, LoginPathCache::Probe probe);

// The connect request of a target; the caller adds the client options, TLS cache and jar.
engine::mcp::McpConnectRequest connect_request(McpTarget target);

}  // namespace tavrel::api::send
