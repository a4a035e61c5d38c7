#pragma once
// Starting one server definition: the checks of its address, kind and TLS, the bind, the server
// task, its registration under a new run id and its counters' ticker. The desktop starts servers
// through `launch_server` (the `Api`'s registry, settings and events); `tavrel serve` builds the
// same `LaunchContext` over its own registry and event sink.
#include <memory>
#include <optional>
#include <string>

#include "api/api.hpp"
#include "api/server/registry.hpp"
#include "core/task.hpp"
#include "engine/http/options.hpp"
#include "workspace/model/server.hpp"
#include "workspace/store/workspace.hpp"
#include "workspace/vars/render.hpp"

namespace boost::asio {
class thread_pool;
}
namespace tavrel::engine::http {
class TlsConfigCache;
}
namespace tavrel::workspace {
class LocalValues;
}

namespace tavrel::api::server {

struct LaunchContext {
    std::shared_ptr<ServerRegistry> registry;
    std::weak_ptr<EventSink> events;
    // The program's HTTP client for a mock's fallback proxy and a relay's TLS target.
    engine::http::TlsConfigCache* tls_cache = nullptr;
    boost::asio::thread_pool* blocking = nullptr;
    engine::http::ClientOptions client;
    workspace::ResolveContext variables;
};

// The workspace folder as text (what tells two workspaces apart in the registry).
std::string workspace_folder_text(const workspace::Workspace& ws);

// The template variables a server gets: the enabled variables of the given environment (local
// values applied when a store is given) under the workspace's own, which win. Secret variables
// are left out, so a template naming one keeps its placeholder: a definition pulled with the
// workspace must not be able to hand a secret to whoever calls the server.
workspace::ResolveContext server_variables(const workspace::Workspace& ws, const std::optional<std::string>& environment_id,
                                           const workspace::LocalValues* local_values);
workspace::ResolveContext server_variables(Api& api, const workspace::Workspace& ws);

// Starts `def` saved under `server_id` and registers it. Errors: "invalidInput" "'<name>' is
// already running", "server" with the reason the server could not start.
core::Task<std::expected<RunningServerInfo, ApiError>> start_run(LaunchContext ctx, workspace::Workspace ws,
                                                                 std::string server_id, workspace::Server def);

// `start_run` with the application's registry, settings (request defaults) and variables.
core::Task<std::expected<RunningServerInfo, ApiError>> launch_server(std::shared_ptr<Api> api, workspace::Workspace ws,
                                                                     std::string server_id, workspace::Server def);

}  // namespace tavrel::api::server
