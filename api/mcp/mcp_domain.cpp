#include "api/mcp/mcp_domain.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/this_coro.hpp>
#include <fmt/format.h>
#include <map>
#include <mutex>

#include "api/events/event.hpp"
#include "api/mcp/catalog.hpp"
#include "api/mcp/events.hpp"
#include "api/send/mcp_programs.hpp"
#include "api/send/mcp_send.hpp"
#include "api/domain/route.hpp"
#include "api/params/live.hpp"
#include "api/params/mcp.hpp"
#include "api/results/mcp.hpp"
#include "api/send/client_options.hpp"
#include "api/send/prepare.hpp"
#include "api/send/console.hpp"
#include "api/send/resolve.hpp"
#include "api/send/road.hpp"
#include "api/send/state.hpp"
#include "core/runtime/channel.hpp"
#include "core/text/trim.hpp"
#include "engine/mcp/session.hpp"
#include "workspace/render/render_request.hpp"
#include "workspace/vars/render.hpp"
#include "workspace/store/workspace.hpp"

namespace tavrel::api::mcp {

namespace {

namespace em = engine::mcp;
using namespace boost::asio::experimental::awaitable_operators;

// The parameter records (api/params/mcp.hpp, api/params/live.hpp) under the names this file
// reads them by.
using ConnectParams = params::McpConnectParams;
using ConnParam = params::ConnParam;
using RequestParam = params::McpRequestParam;

// ---- the open connections of every application object in this process

struct Entry {
    std::uint64_t generation = 0;
    // The attempt's cancel signal: the attempt stops once this, its only sender, is dropped.
    std::optional<core::runtime::Sender<bool>> cancel;
    std::optional<em::McpSession> session;  // none while connecting
    std::optional<em::McpServerInfo> info;
    std::string key;  // the server key of the request it was opened for
};

struct Registry {
    std::mutex mutex;
    std::map<std::pair<const Api*, std::string>, Entry> map;
    std::uint64_t next = 0;
};

Registry& registry() {
    static Registry r;
    return r;
}

constexpr std::string_view closed_by_user = "closed by the user";
constexpr std::string_view replaced = "replaced by a new connection";

// Removes the entry (when `generation` is given, only if it is still that one's) and ends its
// session with `reason`.
void drop_entry(const Api* api, const std::string& conn_id, std::optional<std::uint64_t> generation,
                std::string_view reason) {
    std::optional<Entry> gone;
    {
        auto& r = registry();
        std::lock_guard lock(r.mutex);
        auto it = r.map.find({api, conn_id});
        if (it == r.map.end() || (generation && it->second.generation != *generation)) return;
        gone = std::move(it->second);
        r.map.erase(it);
    }
    if (gone->session) gone->session->close(reason);
}

// The resolved request, its MCP part, and the options that identify the program it may start.
struct Prepared {
    workspace::Workspace ws;
    workspace::render::RenderedRequest rendered;
    workspace::McpOptions program;  // transport, env and folder after variables
    send::Redactions redactions;
};

std::expected<Prepared, ApiError> prepare(Api& api, const workspace::Request& request,
                                          const std::optional<std::string>& path) {
    auto ws = api.require_workspace();
    if (!ws) return std::unexpected(ws.error());
    const auto settings = api.settings_snapshot();
    // One read of the layers renders the request and gives its redactions, so no secret it carries
    // is missing from what the answer hides.
    auto scope = send::send_scope(api, *ws);
    ws->meta = scope.meta;
    auto rendered = send::render_saved_request(*ws, settings.files_outside_workspace, scope.context, request, path);
    if (!rendered) return std::unexpected(rendered.error());
    if (!rendered->mcp) return std::unexpected(ApiError::invalid_input("This is not an MCP request"));
    auto program = send::program_options(request.mcp, &*rendered->mcp);
    return Prepared{std::move(*ws), std::move(*rendered), std::move(program), scope.redactions};
}

std::string store_key(const workspace::Workspace& ws) { return ws.scope_prefix(); }

// `url` receives the request's address once it is resolved.
core::Task<std::expected<em::McpConnection, ApiError>> attempt(std::shared_ptr<Api> api, ConnectParams* p,
                                                               std::vector<std::string>* unresolved, std::string* key,
                                                               std::optional<std::string>* url) {
    auto prepared = prepare(*api, p->request, p->path);
    if (!prepared) co_return std::unexpected(prepared.error());
    *unresolved = prepared->rendered.unresolved;
    *url = prepared->rendered.url;
    const auto& rendered = prepared->rendered;
    *key = send::mcp_server_key(rendered.mcp->transport, rendered.url);
    const send::TrustedPolicy policy{api->trusted_programs(), store_key(prepared->ws)};
    if (auto refused = send::check_program_allowed(policy, rendered.url, prepared->program))
        co_return std::unexpected(*refused);
    const auto settings = api->settings_snapshot();
    auto options = send::effective_client_options(settings, p->request.settings);
    if (!options) co_return std::unexpected(options.error());
    auto& st = api->send_state();
    std::shared_ptr<engine::http::CookieJar> jar;
    if (settings.cookie_jar) jar = st.cookie_jars.jar(store_key(prepared->ws));

    // OAuth 2.0: the token goes in as the Authorization header, unless the request sets one.
    auto token = send::app_token_step(*api, prepared->ws, jar.get(), prepared->redactions, p->request.name);
    auto failed = co_await send::add_oauth2_token(std::move(token), &prepared->rendered, p->request.name, *options);
    if (failed) co_return std::unexpected(std::move(*failed));

    auto launching = send::launch_stdio_mcp(&rendered, true);
    auto request = send::connect_request(co_await std::move(launching));
    request.options = std::move(*options);
    request.tls_cache = &st.tls();
    request.jar = jar.get();
    auto connected = co_await em::McpClient::connect(std::move(request));
    if (!connected) co_return std::unexpected(ApiError::network(connected.error()));
    if (jar) st.cookie_jars.save(store_key(prepared->ws), *jar);
    co_return std::move(*connected);
}

core::Task<void> until_cancelled(core::runtime::Receiver<bool> cancel) { co_await cancel.receive(); }

// The attempt's line in the request console: the server it reached, or why not; nothing for an
// attempt that was cancelled (closed or replaced while it connected). It shows the resolved
// address, or, for a request that was never resolved, the saved one rendered with the open
// workspace's variables.
void log_attempt(Api& api, const workspace::Request& request, const std::optional<std::string>& resolved,
                 std::chrono::steady_clock::time_point start,
                 const std::expected<em::McpConnection, ApiError>& outcome) {
    if (!outcome && outcome.error().network_kind == NetworkKind::cancelled) return;
    auto& st = api.send_state();
    std::optional<workspace::Workspace> ws = api.workspace_snapshot();
    const auto redactions = ws ? send::send_scope(api, *ws).redactions : send::Redactions{};
    auto console =
        send::Console{st.console, redactions, send::ConsoleSource::user, std::nullopt}.with_label(request.name);
    std::string address = request.url;
    if (resolved) {
        address = *resolved;
    } else if (ws) {
        workspace::Unresolved left;
        address = workspace::render_template(send::resolve_context(api, *ws), request.url, left);
    }
    const auto text = redactions ? send::redact(address, *redactions) : address;
    send::ExchangeItem item{"MCP",
                            "",
                            text,
                            {},
                            {},
                            {},
                            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count(),
                            {},
                            {}};
    if (outcome) {
        const auto& info = outcome->info;
        item.status_text = fmt::format("Connected \u00b7 {} {} \u00b7 {}", info.name, info.version, info.transport);
    } else {
        item.error = outcome.error().message;
    }
    console.exchange(std::move(item), std::make_shared<send::ExchangeDetails>());
}

// Forwards a session's events until it ends, then forgets the entry if it is still this one. It
// holds the event sink, not the application object, so the application can end meanwhile (and
// its end closes the session).
core::Task<void> forward(const Api* api, std::shared_ptr<EventSink> sink, std::string conn_id, std::uint64_t generation,
                         em::McpEventReceiver events) {
    for (;;) {
        auto event = co_await events.receive();
        if (!event) break;
        bool mine = true;
        {
            auto& r = registry();
            std::lock_guard lock(r.mutex);
            auto it = r.map.find({api, conn_id});
            mine = it == r.map.end() || it->second.generation == generation;
        }
        if (mine && sink) sink->emit(events::McpEvent{conn_id, rec::hold(mcp_event_record(*event))});
        if (std::holds_alternative<em::McpClosed>(*event)) break;
    }
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    if (auto it = r.map.find({api, conn_id}); it != r.map.end() && it->second.generation == generation) r.map.erase(it);
}

core::Task<ApiResult> connect(std::shared_ptr<Api> api, std::string, Json params) {
    auto p = read_params<ConnectParams>(std::move(params));
    if (!p) co_return std::unexpected(p.error());
    if (!api->workspace_snapshot()) co_return std::unexpected(ApiError::no_workspace());
    auto& reg = registry();
    auto cancel = core::runtime::make_channel<bool>();
    std::uint64_t generation = 0;
    std::optional<Entry> older;
    {
        std::lock_guard lock(reg.mutex);
        generation = ++reg.next;
        auto& slot = reg.map[{api.get(), p->conn_id}];
        if (slot.generation != 0) older = std::move(slot);
        slot = Entry{generation, std::move(cancel.sender), std::nullopt, std::nullopt};
    }
    if (older && older->session) older->session->close(replaced);
    older.reset();

    std::vector<std::string> unresolved;
    std::string key;
    std::optional<std::string> url;
    const auto start = std::chrono::steady_clock::now();
    auto outcome = co_await (attempt(api, &*p, &unresolved, &key, &url) || until_cancelled(std::move(cancel.receiver)));
    auto connected = outcome.index() == 1
                         ? std::expected<em::McpConnection, ApiError>(std::unexpected(send::cancelled_error()))
                         : std::move(std::get<0>(outcome));
    log_attempt(*api, p->request, url, start, connected);
    if (!connected) {
        drop_entry(api.get(), p->conn_id, generation, closed_by_user);
        co_return std::unexpected(connected.error());
    }
    {
        std::lock_guard lock(reg.mutex);
        auto it = reg.map.find({api.get(), p->conn_id});
        if (it == reg.map.end() || it->second.generation != generation) {
            connected->session.close(closed_by_user);
            co_return std::unexpected(send::cancelled_error());
        }
        it->second.session = connected->session;
        it->second.info = connected->info;
        it->second.key = std::move(key);
    }
    boost::asio::co_spawn(co_await boost::asio::this_coro::executor,
                          forward(api.get(), api->events_ptr(), p->conn_id, generation, std::move(connected->events)),
                          boost::asio::detached);
    co_return rec::to_value(McpConnectResult{connected->info, std::move(unresolved)});
}

core::Task<ApiResult> catalog(std::shared_ptr<Api> api, std::string, Json params) {
    auto p = read_params<ConnParam>(std::move(params));
    if (!p) co_return std::unexpected(p.error());
    std::optional<em::McpSession> session;
    {
        auto& r = registry();
        std::lock_guard lock(r.mutex);
        auto it = r.map.find({api.get(), p->conn_id});
        if (it != r.map.end()) session = it->second.session;
    }
    if (!session) co_return std::unexpected(ApiError::not_found("Not connected"));
    co_return co_await list_mcp_catalog(std::move(*session));
}

core::Task<ApiResult> close(std::shared_ptr<Api> api, std::string, Json params) {
    auto p = read_params<ConnParam>(std::move(params));
    if (!p) co_return std::unexpected(p.error());
    drop_entry(api.get(), p->conn_id, std::nullopt, closed_by_user);
    co_return nullptr;
}

core::Task<ApiResult> program(std::shared_ptr<Api> api, std::string, Json params) {
    auto p = read_params<RequestParam>(std::move(params));
    if (!p) co_return std::unexpected(p.error());
    auto prepared = prepare(*api, p->request, p->path);
    if (!prepared) co_return std::unexpected(prepared.error());
    const auto& redactions = *prepared->redactions;
    results::McpProgramResult out;
    out.command = send::redact(text::trim(prepared->rendered.url), redactions);
    out.cwd = p->request.mcp.cwd;
    for (const auto& kv : prepared->program.env)
        out.env.push_back(results::McpProgramEnv{kv.key, send::redact(kv.value, redactions), true, ""});
    out.trusted = api->trusted_programs()->is_trusted(
        store_key(prepared->ws), workspace::program_fingerprint(prepared->rendered.url, prepared->program));
    co_return rec::to_value(out);
}

core::Task<ApiResult> trust(std::shared_ptr<Api> api, std::string, Json params) {
    auto p = read_params<RequestParam>(std::move(params));
    if (!p) co_return std::unexpected(p.error());
    auto prepared = prepare(*api, p->request, p->path);
    if (!prepared) co_return std::unexpected(prepared.error());
    api->trusted_programs()->trust(store_key(prepared->ws),
                                   workspace::program_fingerprint(prepared->rendered.url, prepared->program));
    co_return nullptr;
}

constexpr Route verbs[] = {
    {"mcp.connect", connect}, {"mcp.catalog", catalog}, {"mcp.close", close},
    {"mcp.program", program}, {"mcp.trust", trust},
};

}  // namespace

std::optional<send::HeldMcpConnection> registered_mcp_connection(const Api* api, const std::string& conn_id) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    auto it = r.map.find({api, conn_id});
    if (it == r.map.end() || !it->second.session || !it->second.info) return std::nullopt;
    return send::HeldMcpConnection{it->second.key, *it->second.session, *it->second.info};
}

void close_all_mcp_connections(const Api* api) {
    std::vector<Entry> gone;
    {
        auto& r = registry();
        std::lock_guard lock(r.mutex);
        for (auto it = r.map.begin(); it != r.map.end();) {
            if (it->first.first == api) {
                gone.push_back(std::move(it->second));
                it = r.map.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (auto& e : gone)
        if (e.session) e.session->close("the application is closing");
}

core::Task<ApiResult> dispatch_mcp(std::shared_ptr<Api> api, std::string method, Json params) {
    for (const auto& v : verbs)
        if (v.name == method) co_return co_await v.handler(std::move(api), std::move(method), std::move(params));
    co_return std::unexpected(ApiError::unknown_method(method));
}

}  // namespace tavrel::api::mcp

namespace tavrel::api {

std::optional<send::HeldMcpConnection> Api::mcp_connection(const std::string& id) const {
    return mcp::registered_mcp_connection(this, id);
}

}  // namespace tavrel::api
