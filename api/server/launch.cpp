#include "api/server/launch.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/this_coro.hpp>
#include <chrono>
#include <cmath>

#include <fmt/format.h>

#include "api/send/client_options.hpp"
#include "api/send/resolve.hpp"
#include "api/send/response_body.hpp"
#include "api/send/road.hpp"
#include "api/send/state.hpp"
#include "core/text/trim.hpp"
#include "engine/http/exchange.hpp"
#include "engine/http/request.hpp"
#include "servers/socket/rules.hpp"
#include "core/runtime/strand.hpp"

namespace tavrel::api::server {

namespace asio = boost::asio;
using K = workspace::ServerKind;

std::optional<ApiError> refused_host(const engine::http::HostApproval& hook, const std::vector<std::string>& hosts) {
    for (const auto& host : hosts)
        if (auto ok = engine::http::check_host_approval(hook, host); !ok) return ApiError::network(ok.error());
    return std::nullopt;
}

namespace {

ApiError start_error(std::string message) { return ApiError::make(ErrorCode::server, std::move(message)); }

// "/" and the MCP path without white space and slashes at its ends.
std::string mcp_suffix(const workspace::Server& def) {
    return "/" + std::string(text::trim_slashes(text::trim(def.mcp.path)));
}

}  // namespace

core::Task<std::expected<RunningServer, ApiError>> start_run(LaunchContext ctx, workspace::Workspace ws,
                                                             std::string server_id, workspace::Server def) {
    const auto folder = workspace_folder_text(ws);
    if (ctx.registry->find(folder, server_id))
        co_return std::unexpected(ApiError::invalid_input(fmt::format("'{}' is already running", def.name)));
    if (text::trim(def.host).empty())
        co_return std::unexpected(start_error("Enter an address to listen on (127.0.0.1 or 0.0.0.0)"));
    // The relay's target is checked before TLS is looked at.
    if (def.kind == K::tcp_proxy)
        if (auto target = servers::socket::parse_target_address(def.proxy); !target)
            co_return std::unexpected(start_error(std::move(target.error())));
    if (def.tls.enabled && (def.kind == K::udp || def.kind == K::dns || def.kind == K::tcp_proxy))
        co_return std::unexpected(start_error("TLS is not available for this kind of server"));
    if (ctx.host_hook) {
        if (auto refused = refused_host(*ctx.host_hook, forwarding_hosts(def, ctx.variables)))
            co_return std::unexpected(std::move(*refused));
        ctx.client.host_approval = ctx.host_hook;
    }

    RunEntry entry;
    entry.info.run_id = send::random_uuid();
    entry.info.workspace_path = folder;
    entry.info.workspace_name = ws.meta.name;
    entry.info.server_id = server_id;
    entry.info.name = def.name;
    entry.info.kind = def.kind;
    entry.info.host = def.host;  // as the definition has it, spaces and all
    entry.info.tls = def.tls.enabled;
    entry.log = std::make_shared<ServerLog>();
    auto end = std::make_shared<EndCell>();
    auto sink = ctx.registry->forward_events(entry.info.run_id, entry.log, end, ctx.events);

    servers::ServerDeps deps;
    deps.base = ws.root;
    if (ctx.tls_cache && ctx.blocking) {
        deps.client = servers::mock::HttpClient{ctx.tls_cache, ctx.blocking, ctx.client, {}};
        if (ctx.current_client)
            deps.client->current = [current = std::move(ctx.current_client),
                                    hook = ctx.host_hook]() -> std::expected<engine::http::ClientOptions, std::string> {
                auto options = current();
                if (!options) return std::unexpected(std::move(options.error().message));
                if (hook) options->host_approval = hook;
                return std::move(*options);
            };
    }
    const auto suffix = def.kind == K::mcp ? mcp_suffix(def) : std::string();

    auto ex = co_await asio::this_coro::executor;
    auto& io = static_cast<asio::io_context&>(ex.context());
    auto started =
        co_await servers::start_server(io, std::move(def), std::move(ctx.variables), std::move(sink), std::move(deps));
    if (!started) co_return std::unexpected(start_error(std::move(started.error())));
    std::shared_ptr<servers::ServerHandle> running(std::move(*started));
    entry.info.port = running->port();
    entry.info.url = running->url() + suffix;
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    entry.info.started_at = static_cast<double>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
    entry.info.stats = running->stats();
    entry.server = running;
    auto info = entry.info;
    const auto stop = entry.stop;
    if (auto added = ctx.registry->add(std::move(entry), *end); !added) co_return std::unexpected(added.error());
    asio::co_spawn(core::runtime::fresh_strand(io), server_stats_ticker(info.run_id, running, stop, ctx.events),
                   asio::detached);
    co_return info;
}

core::Task<std::expected<RunningServer, ApiError>> launch_server(
    std::shared_ptr<Api> api, workspace::Workspace ws, std::string server_id, workspace::Server def,
    std::shared_ptr<const engine::http::HostApproval> host_hook) {
    // A second start of a running server is refused before anything is built.
    if (api->server_registry().find(workspace_folder_text(ws), server_id))
        co_return std::unexpected(ApiError::invalid_input(fmt::format("'{}' is already running", def.name)));
    auto options = send::effective_client_options(api->settings_snapshot(), workspace::RequestSettings{});
    if (!options) co_return std::unexpected(options.error());
    LaunchContext ctx;
    ctx.registry = api->server_registry_ptr();
    ctx.events = api->events_ptr();
    ctx.tls_cache = &api->send_state().tls();
    ctx.blocking = &api->send_state().blocking();
    ctx.client = std::move(*options);
    // Weak: the application holds its running servers, and stops them before it goes.
    ctx.current_client = [weak =
                              std::weak_ptr<const Api>(api)]() -> std::expected<engine::http::ClientOptions, ApiError> {
        const auto app = weak.lock();
        if (!app) return std::unexpected(ApiError::make(ErrorCode::internal, "the application has closed"));
        return send::effective_client_options(app->settings_snapshot(), workspace::RequestSettings{});
    };
    ctx.variables = server_variables(*api, ws);
    ctx.host_hook = std::move(host_hook);
    co_return co_await start_run(std::move(ctx), std::move(ws), std::move(server_id), std::move(def));
}

}  // namespace tavrel::api::server
