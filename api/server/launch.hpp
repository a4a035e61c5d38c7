#pragma once
// Starting one server definition: the checks of its address, kind and TLS, the bind, the server
// task, its registration under a new run id and its counters' ticker. The desktop starts servers
// through `launch_server` (the `Api`'s registry, settings and events); `tavrel serve` builds the
// same `LaunchContext` over its own registry and event sink.
#include "core/expected.hpp"
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api/api.hpp"
#include "api/server/registry.hpp"
#include "api/session/servers.hpp"
#include "core/task.hpp"
#include "engine/http/options.hpp"
#include "servers/server/forwarding.hpp"
#include "workspace/model/server.hpp"
#include "workspace/store/workspace.hpp"
#include "workspace/vars/render.hpp"

namespace boost::asio {
class thread_pool;
}
namespace tavrel::engine::http {
class TlsConfigCache;
}

namespace tavrel::api::server {

struct LaunchContext {
    std::shared_ptr<ServerRegistry> registry;
    std::weak_ptr<EventSink> events;
    // The program's HTTP client for a mock's fallback proxy and a relay's TLS target.
    engine::http::TlsConfigCache* tls_cache = nullptr;
    boost::asio::thread_pool* blocking = nullptr;
    engine::http::ClientOptions client;
    // The client's options as the settings stand now; a running mock's proxy asks for them at each
    // request it forwards. Without it, the proxy keeps `client`.
    std::function<std::expected<engine::http::ClientOptions, ApiError>()> current_client;
    workspace::ResolveContext variables;
    // Set when an AI agent starts the server: every host it forwards traffic to must pass it before
    // the start, and the fallback proxy puts each request's host to it again.
    std::shared_ptr<const engine::http::HostApproval> host_hook;
};

// The workspace folder as text and the template variables a server gets are the session layer's
// (api/session/servers.hpp), the hosts a definition forwards to the servers' own
// (servers/server/forwarding.hpp).
using servers::forwarding_hosts;
using session::server_variables;
using session::workspace_folder_text;

// The first of `hosts` that `hook` refuses, as the network layer reports a host that needs the
// user's approval ("network", not allowed); none when all pass.
std::optional<ApiError> refused_host(const engine::http::HostApproval& hook, const std::vector<std::string>& hosts);

// Starts `def` saved under `server_id` and registers it. Errors: "invalidInput" "'<name>' is
// already running", "server" with the reason the server could not start.
core::Task<std::expected<RunningServer, ApiError>> start_run(LaunchContext ctx, workspace::Workspace ws,
                                                             std::string server_id, workspace::Server def);

// `start_run` with the application's registry, settings (request defaults) and variables;
// `host_hook` for an AI agent's start (see `LaunchContext`).
core::Task<std::expected<RunningServer, ApiError>> launch_server(
    std::shared_ptr<Api> api, workspace::Workspace ws, std::string server_id, workspace::Server def,
    std::shared_ptr<const engine::http::HostApproval> host_hook = nullptr);

}  // namespace tavrel::api::server
