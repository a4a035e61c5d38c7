#include "api/server/server_domain.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "api/session/blocking.hpp"
#include "api/params/read_params.hpp"
#include "api/params/server.hpp"
#include "api/server/launch.hpp"
#include "api/server/trusted.hpp"
#include "core/runtime/channel.hpp"
#include "servers/records/results.hpp"
#include "workspace/store/servers_store.hpp"

namespace tavrel::api::server {

namespace {

namespace records = servers::records;

constexpr std::string_view not_running = "The server is not running";
constexpr std::string_view not_trusted =
    "not started automatically because it is new or was changed outside Tavrel (e.g. by a Git pull). Start it once "
    "to let it start with the workspace.";

std::unexpected<ApiError> store_error(const workspace::WorkspaceError& e) {
    return std::unexpected(ApiError::from_workspace_error(e));
}

ApiResult list(Api& api) {
    auto ws = api.require_workspace();
    if (!ws) return std::unexpected(ws.error());
    Json out = Json::array();
    for (const auto& node : ws->list_servers()) out.push_back(node.to_json());
    return out;
}

ApiResult read(Api& api, Json params) {
    auto p = read_params<records::ServerIdParam>(std::move(params));
    if (!p) return std::unexpected(p.error());
    auto ws = api.require_workspace();
    if (!ws) return std::unexpected(ws.error());
    auto def = ws->read_server(p->id);
    if (!def) return store_error(def.error());
    return def->to_value();
}

// `trust`: false for an AI agent's work, which leaves no trusted-servers record behind (auto-start
// then asks for the user's trust first).
ApiResult create(Api& api, Json params, bool trust) {
    auto p = read_params<params::ServerCreateParams>(std::move(params));
    if (!p) return std::unexpected(p.error());
    auto ws = api.require_workspace();
    if (!ws) return std::unexpected(ws.error());
    auto id = ws->create_server(p->server);
    if (!id) return store_error(id.error());
    if (trust) trust_server(api, *ws, *id, p->server);
    return *id;
}

ApiResult save(Api& api, Json params, bool trust) {
    auto p = read_params<records::ServerDefinitionParams>(std::move(params));
    if (!p) return std::unexpected(p.error());
    auto ws = api.require_workspace();
    if (!ws) return std::unexpected(ws.error());
    auto id = ws->save_server(p->id, p->server);
    if (!id) return store_error(id.error());
    if (*id != p->id) forget_trusted_server(api, *ws, p->id);
    if (trust) {
        trust_server(api, *ws, *id, p->server);
        api.server_registry().saved(workspace_folder_text(*ws), p->id, *id, p->server, server_variables(api, *ws));
    } else {
        // An agent's save reaches a running server only through "server.update" (see `renamed`).
        api.server_registry().renamed(workspace_folder_text(*ws), p->id, *id, p->server.name);
    }
    return *id;
}

ApiResult duplicate(Api& api, Json params) {
    auto p = read_params<records::ServerIdParam>(std::move(params));
    if (!p) return std::unexpected(p.error());
    auto ws = api.require_workspace();
    if (!ws) return std::unexpected(ws.error());
    auto id = ws->duplicate_server(p->id);
    if (!id) return store_error(id.error());
    return *id;
}

ApiResult reorder(Api& api, Json params) {
    auto p = read_params<records::ServerReorderParams>(std::move(params));
    if (!p) return std::unexpected(p.error());
    auto ws = api.require_workspace();
    if (!ws) return std::unexpected(ws.error());
    if (auto r = ws->reorder_servers(p->ids); !r) return store_error(r.error());
    return nullptr;
}

core::Task<ApiResult> remove(std::shared_ptr<Api> api, Json params) {
    auto p = read_params<records::ServerIdParam>(std::move(params));
    if (!p) co_return std::unexpected(p.error());
    auto ws = api->require_workspace();
    if (!ws) co_return std::unexpected(ws.error());
    api->server_registry().stop_matching(workspace_folder_text(*ws), p->id);
    forget_trusted_server(*api, *ws, p->id);
    auto job = std::make_shared<std::pair<workspace::Workspace, std::string>>(std::move(*ws), std::move(p->id));
    auto work = [job] { return job->first.trash_server(job->second); };
    auto trashed = co_await on_blocking(*api, std::move(work));
    if (!trashed) co_return std::unexpected(trashed.error());
    if (!*trashed) co_return store_error(trashed->error());
    co_return nullptr;
}

core::Task<ApiResult> start(std::shared_ptr<Api> api, Json params, bool trust,
                            std::shared_ptr<const engine::http::HostApproval> host_hook = nullptr) {
    auto p = read_params<records::ServerDefinitionParams>(std::move(params));
    if (!p) co_return std::unexpected(p.error());
    auto ws = api->require_workspace();
    if (!ws) co_return std::unexpected(ws.error());
    auto def = p->server;
    auto started = co_await launch_server(api, *ws, p->id, std::move(def), std::move(host_hook));
    if (!started) co_return std::unexpected(started.error());
    if (trust) trust_server(*api, *ws, p->id, p->server);
    co_return rec::to_value(*started);
}

// A server taken for one auto-start pass, given back however its start ends.
class AutoStartHold {
public:
    AutoStartHold(ServerRegistry& registry, std::string folder, std::string id)
        : registry_(registry), folder_(std::move(folder)), id_(std::move(id)) {}
    AutoStartHold(const AutoStartHold&) = delete;
    AutoStartHold& operator=(const AutoStartHold&) = delete;
    AutoStartHold(AutoStartHold&&) = delete;
    AutoStartHold& operator=(AutoStartHold&&) = delete;
    ~AutoStartHold() { registry_.give_back_auto_start(folder_, id_); }

private:
    ServerRegistry& registry_;
    std::string folder_;
    std::string id_;
};

core::Task<ApiResult> auto_start(std::shared_ptr<Api> api) {
    auto ws = api->require_workspace();
    if (!ws) co_return std::unexpected(ws.error());
    records::AutoStartResult result;
    const auto folder = workspace_folder_text(*ws);
    for (const auto& node : ws->list_servers()) {
        if (node.error || !node.auto_start) continue;
        auto& registry = api->server_registry();
        if (registry.find(folder, node.id)) continue;
        auto def = ws->read_server(node.id);
        if (!def) {
            result.errors.push_back(fmt::format("{}: {}", node.name, def.error().message));
            continue;
        }
        if (!is_server_trusted(*api, *ws, node.id, *def)) {
            result.errors.push_back(fmt::format("{}: {}", node.name, not_trusted));
            continue;
        }
        // Another pass starting it reports it; one that has just started it has registered it.
        if (!registry.take_auto_start(folder, node.id)) continue;
        const AutoStartHold hold(registry, folder, node.id);
        if (registry.find(folder, node.id)) continue;
        auto started = co_await launch_server(api, *ws, node.id, std::move(*def));
        if (!started) {
            result.errors.push_back(fmt::format("{}: {}", node.name, started.error().message));
            continue;
        }
        result.started.push_back(std::move(*started));
    }
    co_return rec::to_value(result);
}

ApiResult stop(Api& api, Json params) {
    auto p = read_params<records::ServerRunParam>(std::move(params));
    if (!p) return std::unexpected(p.error());
    if (!api.server_registry().stop(p->run_id)) return std::unexpected(ApiError::not_found(std::string(not_running)));
    return nullptr;
}

// `host_hook`: an AI agent's update; a host the new definition forwards to that the running
// server does not forward to already must pass it, or nothing changes.
ApiResult update(Api& api, Json params, const engine::http::HostApproval* host_hook = nullptr) {
    auto p = read_params<records::ServerUpdateParams>(std::move(params));
    if (!p) return std::unexpected(p.error());
    auto ws = api.require_workspace();
    if (!ws) return std::unexpected(ws.error());
    auto variables = server_variables(api, *ws);
    if (host_hook) {
        const auto serving = api.server_registry().definition(p->run_id);
        if (!serving) return std::unexpected(ApiError::not_found(std::string(not_running)));
        const auto before = forwarding_hosts(*serving, variables);
        std::vector<std::string> added;
        for (auto& h : forwarding_hosts(p->server, variables))
            if (std::find(before.begin(), before.end(), h) == before.end()) added.push_back(std::move(h));
        if (auto refused = refused_host(*host_hook, added)) return std::unexpected(std::move(*refused));
    }
    auto applied = api.server_registry().update(p->run_id, p->server, std::move(variables));
    if (!applied) return std::unexpected(ApiError::not_found(std::string(not_running)));
    return rec::to_value(records::ServerUpdateResult{*applied});
}

ApiResult log(Api& api, Json params) {
    auto p = read_params<records::ServerRunParam>(std::move(params));
    if (!p) return std::unexpected(p.error());
    auto entries = server_traffic_log(api, p->run_id);
    if (!entries) return std::unexpected(std::move(entries.error()));
    Json out = Json::array();
    for (const auto& entry : *entries) out.push_back(rec::to_value(entry));
    return out;
}

ApiResult clear_log(Api& api, Json params) {
    auto p = read_params<records::ServerRunParam>(std::move(params));
    if (!p) return std::unexpected(p.error());
    auto run_log = api.server_registry().log(p->run_id);
    if (!run_log) return std::unexpected(ApiError::not_found(std::string(not_running)));
    run_log->clear();
    return nullptr;
}

core::Task<ApiResult> send(std::shared_ptr<Api> api, Json params) {
    auto p = read_params<records::ServerSendParams>(std::move(params));
    if (!p) co_return std::unexpected(p.error());
    auto message = workspace::OutgoingMessage::from_value(std::move(p->message));
    if (!message) co_return std::unexpected(invalid_params(message.error().message));
    auto running = api->server_registry().server(p->run_id);
    if (!running) co_return std::unexpected(ApiError::not_found(std::string(not_running)));
    auto answer = core::runtime::make_channel<servers::CommandReply>();
    servers::ServerCommand command;
    command.kind = p->conn ? servers::ServerCommand::Kind::send_to : servers::ServerCommand::Kind::send_all;
    command.conn = p->conn.value_or(0);
    command.message = std::move(*message);
    command.reply = [to = std::move(answer.sender)](servers::CommandReply reply) { to.send(std::move(reply)); };
    running->send(std::move(command));
    running.reset();
    auto reply = co_await answer.receiver.receive();
    if (!reply) co_return std::unexpected(ApiError::invalid_input(std::string(not_running)));
    if (!*reply) co_return std::unexpected(ApiError::invalid_input(std::move(reply->error())));
    co_return Json(**reply);
}

ApiResult disconnect(Api& api, Json params) {
    auto p = read_params<records::ServerDisconnectParams>(std::move(params));
    if (!p) return std::unexpected(p.error());
    auto running = api.server_registry().server(p->run_id);
    if (!running) return std::unexpected(ApiError::not_found(std::string(not_running)));
    servers::ServerCommand command;
    command.kind = servers::ServerCommand::Kind::close;
    command.conn = p->conn;
    running->send(std::move(command));
    return nullptr;
}

ApiResult running(Api& api) {
    Json out = Json::array();
    for (const auto& info : api.server_registry().list()) out.push_back(rec::to_value(info));
    return out;
}

}  // namespace

std::expected<std::vector<servers::TrafficEntry>, ApiError> server_traffic_log(Api& api, const std::string& run_id) {
    auto run_log = api.server_registry().log(run_id);
    if (!run_log) return std::unexpected(ApiError::not_found(std::string(not_running)));
    return run_log->entries();
}

core::Task<ApiResult> dispatch_server(std::shared_ptr<Api> api, std::string method, Json params) {
    // Whole names: a verb of this domain under another domain's name is unknown here too.
    if (method == "server.list") co_return list(*api);
    if (method == "server.read") co_return read(*api, std::move(params));
    if (method == "server.create") co_return create(*api, std::move(params), true);
    if (method == "server.save") co_return save(*api, std::move(params), true);
    if (method == "server.duplicate") co_return duplicate(*api, std::move(params));
    if (method == "server.reorder") co_return reorder(*api, std::move(params));
    if (method == "server.delete") co_return co_await remove(std::move(api), std::move(params));
    if (method == "server.start") co_return co_await start(std::move(api), std::move(params), true);
    if (method == "server.autoStart") co_return co_await auto_start(std::move(api));
    if (method == "server.stop") co_return stop(*api, std::move(params));
    if (method == "server.stopAll") {
        api->stop_all_servers();
        co_return nullptr;
    }
    if (method == "server.running") co_return running(*api);
    if (method == "server.update") co_return update(*api, std::move(params));
    if (method == "server.log") co_return log(*api, std::move(params));
    if (method == "server.clearLog") co_return clear_log(*api, std::move(params));
    if (method == "server.send") co_return co_await send(std::move(api), std::move(params));
    if (method == "server.disconnect") co_return disconnect(*api, std::move(params));
    co_return std::unexpected(ApiError::unknown_method(method));
}

core::Task<ApiResult> agent_server(std::shared_ptr<Api> api, std::string method, Json params,
                                   std::shared_ptr<const engine::http::HostApproval> host_hook) {
    if (method == "server.create") co_return create(*api, std::move(params), false);
    if (method == "server.save") co_return save(*api, std::move(params), false);
    if (method == "server.start")
        co_return co_await start(std::move(api), std::move(params), false, std::move(host_hook));
    if (method == "server.update") co_return update(*api, std::move(params), host_hook.get());
    co_return co_await dispatch_server(std::move(api), std::move(method), std::move(params));
}

}  // namespace tavrel::api::server
