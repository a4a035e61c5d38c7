// The server tools: mocks made from the collection or an OpenAPI document, server definitions
// saved, listed and read, and servers started and stopped. Every change waits for the user's
// answer first; servers an agent makes, saves or starts are never marked as trusted (the gate's
// server methods leave no record), so an agent's auto-start server waits for the user's start.
#include <fmt/format.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "api/agents/tools/arg_records.hpp"
#include "api/agents/agent_file_path.hpp"
#include "api/agents/approval.hpp"
#include "api/agents/collection_change.hpp"
#include "api/agents/confirm.hpp"
#include "api/agents/gate.hpp"
#include "api/agents/hosts.hpp"
#include "api/agents/policy.hpp"
#include "api/agents/server_checks.hpp"
#include "api/agents/show.hpp"
#include "api/agents/text_forms.hpp"
#include "api/agents/tools/bodies.hpp"
#include "api/agents/tools/request_from_args.hpp"
#include "api/agents/tools/send_support.hpp"
#include "api/agents/tools/server_ports.hpp"
#include "api/agents/tools/server_schema.hpp"
#include "api/agents/tools/tool_args.hpp"
#include "api/agents/workspace_lookups.hpp"
#include "api/session/core.hpp"
#include "api/params/mock.hpp"
#include "api/params/server.hpp"
#include "api/session/servers.hpp"
#include "api/session/agents.hpp"
#include "api/session/context.hpp"
#include "core/text/trim.hpp"
#include "servers/records/results.hpp"
#include "servers/server/forwarding.hpp"
#include "workspace/store/servers_store.hpp"

namespace tavrel::api::agents::tools {

namespace {

using workspace::Server;
using workspace::ServerKind;

constexpr std::string_view kRestartHint =
    "The address, port, TLS or kind changed: stop_server and start_server to apply them.";
constexpr std::string_view kRetargetHint =
    "The relay target, the fallback proxy or the DNS upstream changed: stop_server and start_server to apply it (the "
    "user sees the new target when it starts).";
constexpr std::string_view kPortHint = " Call start_server with port: 0 to take any free port.";

// ---- arguments

using CreateMockArgs = args::CreateMock;

using SaveServerArgs = args::SaveServer;

using ServerNameArgs = args::ServerName;

using StartServerArgs = args::StartServer;

// ---- small wordings

std::string_view kind_word(ServerKind kind) {
    switch (kind) {
        case ServerKind::http: return "Http";
        case ServerKind::websocket: return "Websocket";
        case ServerKind::sse: return "Sse";
        case ServerKind::tcp: return "Tcp";
        case ServerKind::udp: return "Udp";
        case ServerKind::dns: return "Dns";
        case ServerKind::tcp_proxy: return "TcpProxy";
        case ServerKind::socketio: return "SocketIo";
        case ServerKind::mcp: return "Mcp";
    }
    return "Http";
}

std::uint16_t default_port(ServerKind kind) {
    switch (kind) {
        case ServerKind::http: return 3000;
        case ServerKind::websocket: return 3001;
        case ServerKind::sse: return 3000;
        case ServerKind::tcp: return 9000;
        case ServerKind::udp: return 9001;
        case ServerKind::dns: return 1053;
        case ServerKind::tcp_proxy: return 9100;
        case ServerKind::socketio: return 3003;
        case ServerKind::mcp: return 3004;
    }
    return 3000;
}

std::string quoted_title(std::string_view verb, std::string_view what, std::string_view name) {
    return fmt::format("{} {}\u201c{}\u201d?", verb, what, name);
}

// Where the server sends what it does not answer itself: shown in every question about it, so the
// user always sees where traffic goes.
std::vector<std::string> forwarding_lines(const Server& s) {
    std::vector<std::string> out;
    if (s.kind == ServerKind::tcp_proxy)
        out.push_back(fmt::format("Relays every connection to {}", core::text::trim(s.proxy.target)));
    if (s.kind == ServerKind::http && s.http.fallback == workspace::MockFallback::proxy)
        out.push_back(fmt::format("Forwards requests no route matches to {}", core::text::trim(s.http.proxy_url)));
    if (s.kind == ServerKind::dns && !core::text::is_blank(s.dns.upstream))
        out.push_back(fmt::format("Asks {} about names it does not hold", core::text::trim(s.dns.upstream)));
    return out;
}

// The relay target, the fallback proxy or the DNS upstream of `now` differs from `before`.
bool retargets(const Server& before, const Server& now) {
    const bool proxied_before = before.http.fallback == workspace::MockFallback::proxy;
    const bool proxied_now = now.http.fallback == workspace::MockFallback::proxy;
    if (core::text::trim(before.proxy.target) != core::text::trim(now.proxy.target)) return true;
    if (core::text::trim(before.dns.upstream) != core::text::trim(now.dns.upstream)) return true;
    if (proxied_now &&
        (!proxied_before || core::text::trim(before.http.proxy_url) != core::text::trim(now.http.proxy_url)))
        return true;
    return false;
}

// ---- results

// Where a saved server runs now, as the server tools show it (null while it is stopped).
struct RunningAt {
    std::string url;
    std::string run_id;

    static constexpr std::string_view record_name = "running server";
    static constexpr auto fields() {
        return std::tuple{rec::field("url", &RunningAt::url), rec::field("runId", &RunningAt::run_id)};
    }
    bool operator==(const RunningAt&) const = default;
};

std::optional<RunningAt> running_value(const std::optional<servers::records::RunningServer>& info) {
    if (!info) return std::nullopt;
    return RunningAt{info->url, info->run_id};
}

// What create_mock answers; "warnings" is what the build reported, as it reported it.
struct CreateMockResult {
    std::string id;
    std::string name;
    std::uint16_t port = 0;
    std::vector<std::string> routes;  // "METHOD /path"
    Json warnings;

    static constexpr std::string_view record_name = "create_mock result";
    static constexpr auto fields() {
        using R = CreateMockResult;
        return std::tuple{rec::field("id", &R::id), rec::field("name", &R::name), rec::field("port", &R::port),
                          rec::field("routes", &R::routes), rec::field("warnings", &R::warnings)};
    }
    bool operator==(const CreateMockResult&) const = default;
};

// A running server after save_server: whether it took the new definition.
struct RunningApplied {
    std::string url;
    bool applied = false;

    static constexpr std::string_view record_name = "running server";
    static constexpr auto fields() {
        return std::tuple{rec::field("url", &RunningApplied::url), rec::field("applied", &RunningApplied::applied)};
    }
    bool operator==(const RunningApplied&) const = default;
};

// What save_server answers; "running" and "hint" only for a server that runs.
struct SaveServerResult {
    std::string id;
    std::string name;
    bool created = false;
    std::optional<RunningApplied> running;
    std::optional<std::string> hint;

    static constexpr std::string_view record_name = "save_server result";
    static constexpr auto fields() {
        using R = SaveServerResult;
        constexpr auto o = rec::Omit::when_default;
        return std::tuple{rec::field("id", &R::id), rec::field("name", &R::name), rec::field("created", &R::created),
                          rec::field("running", &R::running, o), rec::field("hint", &R::hint, o)};
    }
    bool operator==(const SaveServerResult&) const = default;
};

// A saved server as list_servers lists it; "host" and "routes" only when its definition reads.
struct ListedServer {
    std::string name;
    ServerKind kind = ServerKind::http;
    std::uint16_t port = 0;
    std::optional<RunningAt> running;
    std::optional<std::string> host;
    std::optional<std::uint64_t> routes;
    std::optional<std::string> error;

    static constexpr std::string_view record_name = "listed server";
    static constexpr auto fields() {
        using R = ListedServer;
        constexpr auto o = rec::Omit::when_default;
        return std::tuple{rec::field("name", &R::name),     rec::field("kind", &R::kind),
                          rec::field("port", &R::port),     rec::field("running", &R::running),
                          rec::field("host", &R::host, o),  rec::field("routes", &R::routes, o),
                          rec::field("error", &R::error, o)};
    }
    bool operator==(const ListedServer&) const = default;
};

struct ListServersResult {
    std::vector<ListedServer> servers;

    static constexpr std::string_view record_name = "list_servers result";
    static constexpr auto fields() { return std::tuple{rec::field("servers", &ListServersResult::servers)}; }
    bool operator==(const ListServersResult&) const = default;
};

// What read_server answers.
struct ReadServerResult {
    std::string id;
    Server server;
    std::optional<RunningAt> running;

    static constexpr std::string_view record_name = "read_server result";
    static constexpr auto fields() {
        using R = ReadServerResult;
        return std::tuple{rec::field("id", &R::id), rec::field("server", &R::server),
                          rec::field("running", &R::running)};
    }
    bool operator==(const ReadServerResult&) const = default;
};

// What start_server answers: the port and run id as the start gave them.
struct StartServerResult {
    std::string url;
    Json port;
    Json run_id;

    static constexpr std::string_view record_name = "start_server result";
    static constexpr auto fields() {
        using R = StartServerResult;
        return std::tuple{rec::field("url", &R::url), rec::field("port", &R::port), rec::field("runId", &R::run_id)};
    }
    bool operator==(const StartServerResult&) const = default;
};

struct StopServerResult {
    std::string stopped;

    static constexpr std::string_view record_name = "stop_server result";
    static constexpr auto fields() { return std::tuple{rec::field("stopped", &StopServerResult::stopped)}; }
    bool operator==(const StopServerResult&) const = default;
};

void emit_show(session::Core& api, const std::string& id) {
    show_in_app(api, session::OpenTarget{session::TargetServer{id}}, false);
}

// A present key whose value is JSON null, refused where the tool does not read null as absent.
std::optional<ToolError> refuse_null(const Json& args, std::string_view key, std::string_view expected) {
    if (!args.is_object()) return std::nullopt;
    auto it = args.find(std::string(key));
    if (it == args.end() || !it->is_null()) return std::nullopt;
    return ToolError::invalid(fmt::format("Invalid arguments: invalid type: null, expected {} at {}", expected, key));
}

// ---- approvals

// A hook that lets no host through: work that must not reach the network runs under it.
class NoHosts final : public engine::http::HostApproval {
public:
    bool allows_host(std::string_view) const override { return false; }
};

// The user allows a change of the collection: at once when the settings or this session allow
// changes, else after the question (which may allow them for the rest of the session).
core::Task<std::expected<void, ToolError>> confirm_change(std::shared_ptr<session::Core> api, std::string title,
                                                          std::vector<std::string> lines, const ToolCall& call) {
    auto asking = agents::confirm_change(std::move(api), call, std::move(title), std::move(lines));
    co_return co_await std::move(asking);
}

core::Task<ApiResult> agent_rpc(std::shared_ptr<session::Core> api, std::string method, Json params,
                                session::AgentContext context) {
    co_return co_await rpc(std::move(api), std::move(method), std::move(params), std::move(context));
}

// ---- save_server's steps

// The patch as a definition of what it sets: a null asks the merge to remove a key, so it is no
// value to check (at any depth of the objects).
Json without_nulls(Json patch) {
    if (!patch.is_object()) return patch;
    Json out = Json::object();
    for (auto& [key, value] : patch.items()) {
        if (value.is_null()) continue;
        out[key] = without_nulls(std::move(value));
    }
    return out;
}

// Where the patch's objects hold a null, at any depth (an array is a value that replaces the old
// one whole, so its insides are no keys of the merge).
void null_keys(const Json& patch, const Json::json_pointer& at, std::vector<Json::json_pointer>& out) {
    if (!patch.is_object()) return;
    for (const auto& [key, value] : patch.items()) {
        if (value.is_null()) out.push_back(at / key);
        else null_keys(value, at / key, out);
    }
}

// The nulls of the patch whose keys the definition does not know. `plain` is the patch without
// nulls: a null put back alone into it is unknown exactly when the reader then records one unknown
// key more than it does for `plain`. None when `plain` cannot be read (its fault is the answer).
std::vector<Json::json_pointer> unknown_nulls(const Json& patch, const Json& plain) {
    std::vector<Json::json_pointer> nulls;
    null_keys(patch, Json::json_pointer{}, nulls);
    std::vector<Json::json_pointer> unknown;
    if (nulls.empty()) return unknown;
    rec::Warnings seen;
    if (!Server::from_value_tracked(plain, rec::root_path, seen)) return unknown;
    for (const auto& at : nulls) {
        Json probe = plain;
        probe[at] = nullptr;
        rec::Warnings warnings;
        (void)Server::from_value_tracked(std::move(probe), rec::root_path, warnings);
        if (warnings.total() > seen.total()) unknown.push_back(at);
    }
    return unknown;
}

// The patch less the nulls of known keys, each other key where the agent put it, so the reader
// names every unknown key, null or not, in the agent's order.
Json without_known_nulls(const Json& patch, const std::vector<Json::json_pointer>& unknown,
                         const Json::json_pointer& at = {}) {
    if (!patch.is_object()) return patch;
    Json out = Json::object();
    for (const auto& [key, value] : patch.items()) {
        const auto here = at / key;
        if (value.is_null()) {
            if (std::ranges::find(unknown, here) != unknown.end()) out[key] = nullptr;
            continue;
        }
        out[key] = without_known_nulls(value, unknown, here);
    }
    return out;
}

// A kind named in the agent's definition, or the kind error.
std::expected<ServerKind, ToolError> kind_of(const Json& server) {
    if (!server.is_object() || !server.contains("kind")) return ServerKind::http;
    const auto& v = server["kind"];
    if (v.is_string())
        if (auto k = rec::enum_from_name<ServerKind>(v.get<std::string>())) return *k;
    return std::unexpected(ToolError::invalid(fmt::format(
        "server.kind: unknown kind {} (http, websocket, socketio, sse, tcp, udp, dns, tcpProxy, mcp)", v.dump())));
}

// A new definition of `kind` on the first port from the kind's that no saved server uses.
Json new_definition(const workspace::Workspace& ws, std::string_view name, ServerKind kind) {
    std::set<std::uint32_t> used;
    for (const auto& node : ws.list_servers()) used.insert(node.port);
    Server s;
    s.name = std::string(core::text::trim(name));
    s.kind = kind;
    s.host = "127.0.0.1";
    s.port = first_unused_port(used, default_port(kind));
    return s.to_value();
}

// TLS files an agent names must lie inside the workspace folder, reached without links. A path
// the saved definition already holds (the user's own) is left as it is.
std::optional<ToolError> check_tls_paths(const workspace::Workspace& ws, const Server& def,
                                         const std::optional<Server>& saved) {
    const std::pair<std::string_view, const std::string*> paths[] = {{"tls.certPath", &def.tls.cert_path},
                                                                     {"tls.keyPath", &def.tls.key_path}};
    for (const auto& [field, value] : paths) {
        const auto trimmed = core::text::trim(*value);
        if (trimmed.empty()) continue;
        if (saved) {
            const auto& before = field == "tls.certPath" ? saved->tls.cert_path : saved->tls.key_path;
            if (core::text::trim(before) == trimmed) continue;
        }
        if (auto ok = check_workspace_relative_path(ws.root, trimmed, field); !ok)
            return ToolError::invalid(std::move(ok.error()));
    }
    return std::nullopt;
}

}  // namespace

// ---- create_mock

core::Task<ToolOutcome> create_mock_tool(std::shared_ptr<session::Core> api, ToolCall call) {
    if (auto refused = refuse_null(call.arguments, "name", "a string")) co_return std::unexpected(std::move(*refused));
    auto args = read_tool_args<CreateMockArgs>(call.arguments, "create_mock");
    if (!args) co_return std::unexpected(std::move(args.error()));
    auto ws = require_workspace_for_tool(*api);
    if (!ws) co_return std::unexpected(std::move(ws.error()));
    std::string name(core::text::trim(args->name));
    if (name.empty()) name = "Mock API";
    const int sources = int(args->folder.has_value()) + int(args->openapi_text.has_value()) +
                        int(args->openapi_url.has_value()) + int(args->openapi_file.has_value());
    if (sources != 1)
        co_return std::unexpected(ToolError::invalid("Give folder, or one of openapiText, openapiUrl or openapiFile"));
    const auto title = quoted_title("Create", "mock ", name);

    ApiResult built;
    if (args->folder) {
        std::string_view folder = *args->folder;
        folder = text::trim_slashes(folder);
        const auto place = folder.empty() ? std::string("the collection") : fmt::format("folder {}", folder);
        std::vector<std::string> lines{fmt::format("Routes from {}", place)};
        auto ok = co_await confirm_change(api, title, std::move(lines), call);
        if (!ok) co_return std::unexpected(std::move(ok.error()));
        const params::MockFromFolderParams params{std::string(folder), name};
        built = co_await agent_rpc(api, "mock.fromFolder", rec::to_value(params),
                                   session::AgentContext::for_call(call.session, call.cancel, call.blocked));
    } else if (args->openapi_text) {
        std::vector<std::string> lines{fmt::format("From {} of OpenAPI", format_size(args->openapi_text->size()))};
        auto ok = co_await confirm_change(api, title, std::move(lines), call);
        if (!ok) co_return std::unexpected(std::move(ok.error()));
        // A pasted document reaches no host while it is read (no outside reference is fetched).
        auto context = session::AgentContext::for_call(call.session, call.cancel, call.blocked);
        context.host_hook = std::make_shared<NoHosts>();
        params::MockFromOpenApiParams params;
        params.text = std::move(*args->openapi_text);
        params.name = name;
        built = co_await agent_rpc(api, "mock.fromOpenApi", rec::to_value(params), std::move(context));
    } else if (args->openapi_url) {
        std::vector<std::string> hosts;
        if (auto h = url_host(*args->openapi_url)) hosts.push_back(std::move(*h));
        auto asking = approve_request_hosts(api, std::move(hosts), "Download the OpenAPI document", call);
        auto context = co_await std::move(asking);
        if (!context) co_return std::unexpected(std::move(context.error()));
        std::vector<std::string> lines{fmt::format("From {}", *args->openapi_url)};
        auto ok = co_await confirm_change(api, title, std::move(lines), call);
        if (!ok) co_return std::unexpected(std::move(ok.error()));
        params::MockFromOpenApiParams params;
        params.url = *args->openapi_url;
        params.name = name;
        built = co_await agent_rpc(api, "mock.fromOpenApi", rec::to_value(params), std::move(*context));
        if (!built) co_return std::unexpected(tool_error_from_send_error(call, std::move(built.error())));
    } else {
        const auto& path = *args->openapi_file;
        if (path.empty() || path.front() != '/')
            co_return std::unexpected(ToolError::invalid("openapiFile must be an absolute path"));
        ApprovalRequest q;
        q.title = "Read a file for a mock?";
        q.message = fmt::format("{} wants Tavrel to read this OpenAPI file and build a mock API:",
                                call.session ? call.session->client : "An AI agent");
        q.items = {path};
        q.confirm_label = "Create mock";
        q.kind = session::ConfirmKind::file;
        auto answer = co_await ask_user_approval(api, std::move(q), call);
        if (!answer) co_return std::unexpected(std::move(answer.error()));
        // The gate opens exactly this path, once, without following links (at most 50 MB).
        params::MockFromOpenApiParams params;
        params.path = path;
        params.name = name;
        built = co_await agent_rpc(api, "mock.fromOpenApi", rec::to_value(params),
                                   session::AgentContext::for_call(call.session, call.cancel, call.blocked));
    }
    if (!built) co_return std::unexpected(ToolError::from_api_error(std::move(built.error())));

    std::string id;
    std::uint64_t routes = 0;
    Json warnings = nullptr;
    if (built->is_object()) {
        if (auto it = built->find("id"); it != built->end() && it->is_string()) id = it->get<std::string>();
        if (auto it = built->find("routes"); it != built->end() && it->is_number_unsigned())
            routes = it->get<std::uint64_t>();
        if (auto it = built->find("warnings"); it != built->end()) warnings = *it;
    }
    auto saved = ws->read_server(id);
    if (!saved) co_return tool_error_from_workspace_error(saved.error());
    if (args->port && *args->port != saved->port) {
        saved->port = *args->port;
        const servers::records::ServerDefinitionParams params{id, *saved};
        auto port_saved = co_await agent_rpc(api, "server.save", rec::to_value(params),
                                             session::AgentContext::for_call(call.session, call.cancel, call.blocked));
        if (!port_saved) co_return std::unexpected(ToolError::from_api_error(std::move(port_saved.error())));
    }
    emit_show(*api, id);

    CreateMockResult value{id, saved->name, saved->port, {}, std::move(warnings)};
    for (const auto& r : saved->http.routes) value.routes.push_back(fmt::format("{} {}", r.method, r.path));
    co_return ToolOutput{fmt::format("Created {} with {}", saved->name, plural(routes, "route")), rec::to_value(value),
                         session::OpenTarget{session::TargetServer{id}}};
}

// ---- save_server

core::Task<ToolOutcome> save_server_tool(std::shared_ptr<session::Core> api, ToolCall call) {
    if (auto refused = refuse_null(call.arguments, "replace", "a boolean"))
        co_return std::unexpected(std::move(*refused));
    auto args = read_tool_args<SaveServerArgs>(call.arguments, "save_server");
    if (!args) co_return std::unexpected(std::move(args.error()));
    if (!args->server.is_null() && !args->server.is_object())
        co_return std::unexpected(ToolError::invalid("server must be an object"));
    auto ws = require_workspace_for_tool(*api);
    if (!ws) co_return std::unexpected(std::move(ws.error()));
    const auto found = find_server_id(*ws, args->name);
    const auto schema = server_definition_schema();
    const auto trimmed_name = std::string(core::text::trim(args->name));

    // The saved definition, when there is one: the base of a merge, and what a running server
    // serves now (so a change of where it forwards is never applied in silence).
    std::optional<Server> saved;
    if (found) {
        auto read = ws->read_server(*found);
        if (read) saved = std::move(*read);
        else if (!args->replace) co_return tool_error_from_workspace_error(read.error());
    }
    Json base;
    if (found && !args->replace) {
        base = saved->to_value();
    } else {
        auto kind = kind_of(args->server);
        if (!kind) co_return std::unexpected(std::move(kind.error()));
        base = new_definition(*ws, args->name, *kind);
    }
    if (!args->server.is_null()) {
        // A null removes a known key; an unknown key is refused whatever its value.
        const auto plain = fill_server_name(without_nulls(args->server), args->name);
        const auto unknown = unknown_nulls(args->server, plain);
        auto checked = parse_server_definition(
            unknown.empty() ? plain : fill_server_name(without_known_nulls(args->server, unknown), args->name), schema);
        if (!checked) co_return std::unexpected(ToolError::invalid(std::move(checked.error())));
        json_merge_patch(base, args->server);
    }
    if (!base.is_object()) base = Json::object();
    if (auto it = base.find("name");
        it == base.end() || !it->is_string() || core::text::is_blank(it->get<std::string>()))
        base["name"] = trimmed_name;
    auto def = parse_server_definition(base, schema);
    if (!def) co_return std::unexpected(ToolError::invalid(std::move(def.error())));
    if (auto problem = check_server_definition(*def))
        co_return std::unexpected(ToolError::invalid(std::move(*problem)));
    if (auto refused = check_tls_paths(*ws, *def, saved)) co_return std::unexpected(std::move(*refused));

    std::vector<std::string> lines{fmt::format("{} on {}:{}", kind_word(def->kind), def->host, def->port)};
    if (def->kind == ServerKind::http) lines.push_back(plural(def->http.routes.size(), "route"));
    for (auto& l : forwarding_lines(*def)) lines.push_back(std::move(l));
    auto ok = co_await confirm_change(api, quoted_title(found ? "Update" : "Create", "server ", def->name),
                                      std::move(lines), call);
    if (!ok) co_return std::unexpected(std::move(ok.error()));

    const Json saving = found ? rec::to_value(servers::records::ServerDefinitionParams{*found, *def})
                              : rec::to_value(params::ServerCreateParams{*def});
    auto answer = co_await agent_rpc(api, found ? "server.save" : "server.create", saving,
                                     session::AgentContext::for_call(call.session, call.cancel, call.blocked));
    if (!answer) co_return std::unexpected(ToolError::from_api_error(std::move(answer.error())));
    if (!answer->is_string())
        co_return std::unexpected(
            ToolError::failed(fmt::format("invalid type: {}, expected a string", answer->type_name())));
    const auto id = answer->get<std::string>();

    SaveServerResult result{id, def->name, !found.has_value(), std::nullopt, std::nullopt};
    if (auto running = running_instance(*api, *ws, id)) {
        bool applied = false;
        std::string_view hint = kRestartHint;
        // A new relay target or fallback proxy is shown to the user at the next start, never
        // handed to the running server behind their back: compared with what it serves now.
        const auto serving = running_server_definition(*api, running->run_id);
        if (!serving || retargets(*serving, *def)) {
            hint = kRetargetHint;
        } else {
            const servers::records::ServerUpdateParams update{running->run_id, *def};
            auto took = co_await agent_rpc(api, "server.update", rec::to_value(update),
                                           session::AgentContext::for_call(call.session, call.cancel, call.blocked));
            if (!took) co_return std::unexpected(ToolError::from_api_error(std::move(took.error())));
            if (took->is_object())
                if (auto it = took->find("applied"); it != took->end() && it->is_boolean()) applied = it->get<bool>();
        }
        result.running = RunningApplied{running->url, applied};
        if (!applied) result.hint = std::string(hint);
    }
    emit_show(*api, id);
    co_return ToolOutput{fmt::format("{}d {}", found ? "Update" : "Create", def->name), rec::to_value(result),
                         session::OpenTarget{session::TargetServer{id}}};
}

// ---- list_servers and read_server

core::Task<ToolOutcome> list_servers_tool(std::shared_ptr<session::Core> api, ToolCall call) {
    if (auto args = read_no_tool_args(call.arguments, "list_servers"); !args)
        co_return std::unexpected(std::move(args.error()));
    auto ws = require_workspace_for_tool(*api);
    if (!ws) co_return std::unexpected(std::move(ws.error()));
    ListServersResult value;
    for (const auto& node : ws->list_servers()) {
        ListedServer item{node.name,    node.kind,    node.port, running_value(running_instance(*api, *ws, node.id)),
                          std::nullopt, std::nullopt, node.error};
        if (auto def = ws->read_server(node.id)) {
            item.host = def->host;
            if (def->kind == ServerKind::http) item.routes = def->http.routes.size();
        }
        value.servers.push_back(std::move(item));
    }
    co_return ToolOutput{plural(value.servers.size(), "server"), rec::to_value(value), std::nullopt};
}

core::Task<ToolOutcome> read_server_tool(std::shared_ptr<session::Core> api, ToolCall call) {
    auto args = read_tool_args<ServerNameArgs>(std::move(call.arguments), "read_server");
    if (!args) co_return std::unexpected(std::move(args.error()));
    auto ws = require_workspace_for_tool(*api);
    if (!ws) co_return std::unexpected(std::move(ws.error()));
    auto id = find_server_id(*ws, args->name);
    if (!id)
        co_return std::unexpected(ToolError::invalid(fmt::format("Server '{}' not found (list_servers)", args->name)));
    auto def = ws->read_server(*id);
    if (!def) co_return tool_error_from_workspace_error(def.error());
    const ReadServerResult value{*id, *def, running_value(running_instance(*api, *ws, *id))};
    co_return ToolOutput{def->name, rec::to_value(value), session::OpenTarget{session::TargetServer{*id}}};
}

// ---- start_server and stop_server

core::Task<ToolOutcome> start_server_tool(std::shared_ptr<session::Core> api, ToolCall call) {
    auto args = read_tool_args<StartServerArgs>(call.arguments, "start_server");
    if (!args) co_return std::unexpected(std::move(args.error()));
    auto ws = require_workspace_for_tool(*api);
    if (!ws) co_return std::unexpected(std::move(ws.error()));
    auto id = find_server_id(*ws, args->name);
    if (!id)
        co_return std::unexpected(ToolError::invalid(fmt::format("Server '{}' not found (list_servers)", args->name)));
    auto def = ws->read_server(*id);
    if (!def) co_return tool_error_from_workspace_error(def.error());
    if (args->port) def->port = *args->port;

    const bool exposed = listens_on_every_interface(def->host);
    const auto port_text = def->port == 0 ? std::string("any free port") : fmt::format("port {}", def->port);
    ApprovalRequest q;
    q.title = quoted_title("Start", "", def->name);
    q.message = fmt::format("{} wants to start a server:", call.session ? call.session->client : "An AI agent");
    q.items.push_back(fmt::format("{} on {}, {}", kind_word(def->kind), def->host, port_text));
    for (auto& l : forwarding_lines(*def)) q.items.push_back(std::move(l));
    if (exposed) q.items.push_back("Other devices on the network can reach it.");
    q.confirm_label = "Start";
    q.danger = exposed;
    q.kind = session::ConfirmKind::server;
    auto answer = co_await ask_user_approval(api, std::move(q), call);
    if (!answer) co_return std::unexpected(std::move(answer.error()));
    // Where it forwards traffic is checked as a request the agent sends would be: hosts the
    // traffic setting or the session does not let through are asked about first.
    auto context = session::AgentContext::for_call(call.session, call.cancel, call.blocked);
    if (auto hosts = servers::forwarding_hosts(*def, session::server_variables(*api, *ws)); !hosts.empty()) {
        const auto action = fmt::format("Forward traffic from \u201c{}\u201d", def->name);
        auto approving = approve_request_hosts(api, std::move(hosts), action, call);
        auto approved = co_await std::move(approving);
        if (!approved) co_return std::unexpected(std::move(approved.error()));
        context = std::move(*approved);
    }

    const servers::records::ServerDefinitionParams params{*id, *def};
    auto started = co_await agent_rpc(api, "server.start", rec::to_value(params), std::move(context));
    if (!started) {
        auto e = std::move(started.error());
        if (e.network_kind == NetworkKind::not_allowed)
            co_return std::unexpected(tool_error_from_send_error(call, std::move(e)));
        if (e.code == ErrorCode::server && e.message.find("already in use") != std::string::npos) {
            const bool any_port = args->port && *args->port == 0;
            co_return std::unexpected(ToolError::invalid(e.message + (any_port ? "" : std::string(kPortHint))));
        }
        co_return std::unexpected(ToolError::from_api_error(std::move(e)));
    }
    emit_show(*api, *id);
    std::string url;
    Json port = nullptr, run_id = nullptr;
    if (started->is_object()) {
        if (auto it = started->find("url"); it != started->end() && it->is_string()) url = it->get<std::string>();
        if (auto it = started->find("port"); it != started->end()) port = *it;
        if (auto it = started->find("runId"); it != started->end()) run_id = *it;
    }
    const StartServerResult value{url, std::move(port), std::move(run_id)};
    co_return ToolOutput{fmt::format("Running at {}", url), rec::to_value(value),
                         session::OpenTarget{session::TargetServer{*id}}};
}

core::Task<ToolOutcome> stop_server_tool(std::shared_ptr<session::Core> api, ToolCall call) {
    auto args = read_tool_args<ServerNameArgs>(call.arguments, "stop_server");
    if (!args) co_return std::unexpected(std::move(args.error()));
    auto ws = require_workspace_for_tool(*api);
    if (!ws) co_return std::unexpected(std::move(ws.error()));
    auto running = find_running_server(*api, *ws, args->name);
    if (!running) co_return std::unexpected(ToolError::invalid(fmt::format("'{}' is not running", args->name)));
    const servers::records::ServerRunParam params{running->run_id};
    auto stopped = co_await agent_rpc(api, "server.stop", rec::to_value(params),
                                      session::AgentContext::for_call(call.session, call.cancel, call.blocked));
    if (!stopped) co_return std::unexpected(ToolError::from_api_error(std::move(stopped.error())));
    co_return ToolOutput{"Stopped", rec::to_value(StopServerResult{running->name}), std::nullopt};
}

}  // namespace tavrel::api::agents::tools
