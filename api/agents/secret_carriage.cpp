#include "api/agents/secret_carriage.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include "api/agents/approval.hpp"
#include "api/agents/gather.hpp"
#include "api/agents/hosts.hpp"
#include "api/agents/policy.hpp"
#include "api/agents/saved_files.hpp"
#include "api/send/resolve.hpp"
#include "api/session/agents.hpp"
#include "api/session/core.hpp"
#include "core/text/case.hpp"
#include "core/text/trim.hpp"
#include "core/url/url.hpp"
#include "engine/dns/target.hpp"
#include "engine/http/place_approval.hpp"
#include "engine/http/request.hpp"
#include "workspace/files/auth_secrets.hpp"
#include "workspace/model/request.hpp"
#include "workspace/store/environments.hpp"
#include "workspace/store/fsutil.hpp"
#include "workspace/store/request_tree.hpp"
#include "workspace/store/scoped_values.hpp"
#include "workspace/store/secrets.hpp"

namespace tavrel::api::agents {

namespace {

constexpr std::string_view kSavedCredential = "a saved credential";

std::string render_alone(const workspace::ResolveContext& ctx, std::string_view text) {
    workspace::Unresolved unresolved;
    return workspace::render_template(ctx, text, unresolved);
}

// The URL texts a request names, rendered when it renders (with its folders: `folders`, or read
// now), and as written.
std::vector<std::string> request_urls(const workspace::Workspace& ws, const workspace::ResolveContext& ctx,
                                      const workspace::Request& request, const std::optional<std::string>& path,
                                      const std::vector<workspace::FolderMeta>* folders) {
    std::vector<std::string> urls;
    if (auto rendered = send::render_saved_request(ws, false, ctx, request, path, folders, false)) {
        urls.push_back(rendered->url);
        if (rendered->graphql_subscription) urls.push_back(rendered->graphql_subscription->url);
        if (rendered->oauth2) urls.push_back(rendered->oauth2->token_url);
    } else {
        urls.push_back(render_alone(ctx, text::trim(request.url)));
    }
    return urls;
}

void add_endpoint(std::set<Endpoint>& out, std::string_view url) {
    if (auto e = url_endpoint(url)) out.insert(std::move(*e));
}

// The place a DNS query goes: its server (this computer's own resolvers for none).
std::optional<Endpoint> dns_server_endpoint(std::string_view server) {
    auto target = engine::dns::parse_dns_target(server);
    if (!target) return std::nullopt;
    if (const auto* https = std::get_if<engine::dns::HttpsTarget>(&*target)) return url_endpoint(https->url);
    const engine::dns::DnsHostPort* at = nullptr;
    if (const auto* u = std::get_if<engine::dns::UdpTarget>(&*target)) at = &u->at;
    if (const auto* t = std::get_if<engine::dns::TcpTarget>(&*target)) at = &t->at;
    if (const auto* t = std::get_if<engine::dns::TlsTarget>(&*target)) at = &t->at;
    if (!at) return std::nullopt;
    return Endpoint{at->host, at->port};
}

// The places a request goes to: a DNS request's server, every other request's URLs.
std::vector<Endpoint> request_places(const workspace::Workspace& ws, const workspace::ResolveContext& ctx,
                                     const workspace::Request& request, const std::optional<std::string>& path,
                                     const std::vector<workspace::FolderMeta>* folders = nullptr) {
    std::vector<Endpoint> out;
    auto add = [&out](std::optional<Endpoint> e) {
        if (e && std::find(out.begin(), out.end(), *e) == out.end()) out.push_back(std::move(*e));
    };
    if (request.kind == workspace::RequestKind::dns) {
        add(dns_server_endpoint(render_alone(ctx, text::trim(request.dns.server))));
        return out;
    }
    for (const auto& u : request_urls(ws, ctx, request, path, folders)) add(url_endpoint(u));
    return out;
}

// Every saved request below `folder` that the collection's tree lists (no hidden name, no link,
// `depth` folders further down at most), with the settings of the folders below "requests/"
// that hold it, outermost first: `f(file, request, chain)`.
template <class F>
void for_each_saved_request(const std::filesystem::path& folder, int depth, std::vector<workspace::FolderMeta>& chain,
                            const F& f) {
    using Type = FolderEntry::Type;
    auto entries = listed_folder(folder, false);
    if (!entries) return;
    for (const auto& e : *entries) {
        if (e.name.starts_with('.') || text::iequals(e.name, workspace::folder_settings_file)) continue;
        const auto path = folder / e.name;
        if (e.type == Type::directory) {
            if (depth <= 0) continue;
            // A folder whose settings do not read has none in the chain, as when a request renders.
            auto meta = saved_folder_meta(path);
            if (meta) chain.push_back(**meta);
            for_each_saved_request(path, depth - 1, chain, f);
            if (meta) chain.pop_back();
        } else if (e.type == Type::regular && workspace::is_request_file(path)) {
            if (auto read = saved_request_file(path)) f(path, **read, chain);
        }
    }
}

void add_variable_endpoints(std::set<Endpoint>& out, const workspace::ResolveContext& ctx,
                            const std::vector<workspace::Variable>& vars) {
    for (const auto& v : vars) {
        add_endpoint(out, v.value);
        if (v.value.find("{{") != std::string::npos) add_endpoint(out, render_alone(ctx, v.value));
    }
}

std::string name_of(const session::Redaction& r) {
    if (r.replacement.starts_with("{{")) return r.replacement;
    return std::string(kSavedCredential);
}

// Everything of the request that goes out, as text: what is never sent (its notes, examples,
// scripts and the description it was imported from) left out.
std::string sendable_text(workspace::Request request) {
    request.docs.clear();
    request.examples.clear();
    request.scripts = {};
    request.openapi.reset();
    return rec::to_value(request).dump();
}

std::size_t occurrences(std::string_view text, std::string_view value) {
    std::size_t n = 0;
    for (auto at = text.find(value); at != std::string_view::npos; at = text.find(value, at + value.size())) ++n;
    return n;
}

std::string lines_of(const std::vector<std::string>& items) {
    std::string out;
    for (const auto& i : items) {
        if (!out.empty()) out += ", ";
        out += i;
    }
    return out;
}

// The places the workspace names or the session let secrets go to, and the places just asked
// about; any other is refused, after the context's own hook had its say. A redirect is asked about
// by host and port; what connects by host alone passes at any port of such a place's host.
class SecretHostGuard final : public engine::http::PlaceApproval {
public:
    SecretHostGuard(std::shared_ptr<const engine::http::HostApproval> inner, std::set<Endpoint> places,
                    std::shared_ptr<session::AgentSession> session, session::BlockedHostsPtr blocked)
        : inner_(std::move(inner)),
          places_(std::move(places)),
          session_(std::move(session)),
          blocked_(std::move(blocked)) {}

    bool allows_host(std::string_view host) const override {
        return allows(
            host, [&](const Endpoint& e) { return e.host == host; }, std::string(host));
    }

    bool allows_place(std::string_view host, std::uint16_t port) const override {
        const Endpoint place{std::string(host), port};
        return allows(
            host, [&](const Endpoint& e) { return e == place; }, place.text());
    }

private:
    // `shown`: how the stop names what it refused.
    template <class Matches>
    bool allows(std::string_view host, const Matches& matches, std::string shown) const {
        if (inner_ && !inner_->allows_host(host)) return false;
        if (std::any_of(places_.begin(), places_.end(), matches)) return true;
        if (session_) {
            std::lock_guard lock(session_->grants_mu);
            for (const auto& place : session_->grants.secret_places)
                if (auto e = url_endpoint("http://" + place); e && matches(*e)) return true;
            session_->grants.secret_stopped.insert(std::move(shown));
        }
        if (blocked_) blocked_->note(std::string(host));
        return false;
    }

    std::shared_ptr<const engine::http::HostApproval> inner_;
    std::set<Endpoint> places_;
    std::shared_ptr<session::AgentSession> session_;
    session::BlockedHostsPtr blocked_;
};

}  // namespace

std::string Endpoint::text() const {
    const auto shown = host.find(':') != std::string::npos ? "[" + host + "]" : host;
    if (port == 0) return shown;
    return fmt::format("{}:{}", shown, port);
}

std::optional<Endpoint> url_endpoint(std::string_view text) {
    auto host = url_host(text);
    if (!host) return std::nullopt;
    std::optional<std::uint16_t> port;
    std::string scheme;
    if (auto u = url::parse(text::trim(text)); u && u->has_host()) {
        port = u->port;
        scheme = u->scheme;
    } else if (auto h = engine::http::parse_http_url(text); h && h->has_host()) {
        port = h->port;
        scheme = h->scheme;
    }
    if (!port) port = url::default_port(scheme);
    return Endpoint{std::move(*host), port.value_or(0)};
}

std::set<Endpoint> named_endpoints(session::Core& api, const workspace::Workspace& ws) {
    std::set<Endpoint> out;
    const auto ctx = send::resolve_context(api, ws);
    auto ws_vars = ws.meta.variables;
    const auto prefix = ws.scope_prefix();
    api.secrets().fill_variables(workspace::workspace_scope_key(prefix), ws_vars);
    add_variable_endpoints(out, ctx, ws_vars);
    // The files as they stand now, read again only where they changed since the last call.
    for (auto& listed : saved_environments(ws)) {
        auto vars = listed.environment.variables;
        api.secrets().fill_variables(workspace::env_scope_key(prefix, listed.id), vars);
        add_variable_endpoints(out, ctx, vars);
    }
    std::vector<workspace::FolderMeta> chain;
    for_each_saved_request(ws.requests_dir(), workspace::tree_depth, chain,
                           [&](const std::filesystem::path& file, const workspace::Request& read,
                               const std::vector<workspace::FolderMeta>& folders) {
                               add_endpoint(out, read.url);
                               const auto item = workspace::item_path(ws, file);
                               for (auto& e : request_places(ws, ctx, read, item, &folders)) out.insert(std::move(e));
                           });
    return out;
}

namespace {

// The variables as a data row leads a request: the row's columns come before every other
// variable, as when the row is sent.
workspace::ResolveContext with_row(const workspace::ResolveContext& ctx, const DataRows::value_type& row) {
    workspace::VariableLayer layer;
    for (const auto& [column, value] : row)
        if (const auto key = text::trim(column); !key.empty()) layer.values[std::string(key)] = value;
    auto out = ctx;
    out.layers.insert(out.layers.begin(), std::move(layer));
    return out;
}

}  // namespace

std::vector<Endpoint> request_endpoints(session::Core& api, const workspace::Workspace& ws,
                                        const workspace::Request& request, const std::optional<std::string>& path,
                                        const DataRows& rows) {
    const auto ctx = send::resolve_context(api, ws);
    auto out = request_places(ws, ctx, request, path);
    for (const auto& row : rows)
        for (auto& e : request_places(ws, with_row(ctx, row), request, path))
            if (std::find(out.begin(), out.end(), e) == out.end()) out.push_back(std::move(e));
    return out;
}

void add_carried_secrets(std::vector<std::string>& names, std::string_view text, const session::RedactionList& secrets,
                         std::string_view written) {
    for (const auto& r : secrets) {
        if (r.value.empty()) continue;
        const auto here = occurrences(text, r.value);
        if (here == 0) continue;
        // A short secret value may be an ordinary word ("true") the request holds as written: a
        // variable's value counts only where rendering put it. A saved credential counts wherever
        // it goes: it came from the user's saved request, not from the agent.
        if (r.replacement.starts_with("{{") && here <= occurrences(written, r.value)) continue;
        auto name = name_of(r);
        if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(std::move(name));
    }
}

namespace {

void add_rendered_secrets(const workspace::Workspace& ws, const workspace::ResolveContext& ctx,
                          const workspace::Request& request, const std::optional<std::string>& path,
                          const std::function<void(std::string_view)>& add, const std::string& written) {
    if (auto rendered = send::render_saved_request(ws, false, ctx, request, path, nullptr, false)) {
        add(rendered->url);
        for (const auto& h : rendered->headers) {
            add(h.name);
            add(h.value);
        }
        add(rendered->body);
        if (rendered->graphql_subscription) add(rendered->graphql_subscription->url);
        // The auth it has or inherits, whose texts the auth step renders as it sends.
        auto auth = rendered->auth;
        workspace::files::for_each_auth_secret(
            auth, [&](std::string_view, const std::string& value) { add(render_alone(ctx, value)); });
        if (rendered->oauth2) add(rec::to_value(*rendered->oauth2).dump());
    }
    // Every other field (messages, metadata, the MCP call), its variables filled in.
    add(render_alone(ctx, written));
}

}  // namespace

std::vector<std::string> request_carried_secrets(session::Core& api, const workspace::Workspace& ws,
                                                 const workspace::Request& request,
                                                 const std::optional<std::string>& path,
                                                 const session::RedactionList& secrets, const DataRows& rows) {
    std::vector<std::string> names;
    if (secrets.empty()) return names;
    const auto now = send::resolve_context(api, ws);
    const auto written = sendable_text(request);
    auto add = [&](std::string_view text) { add_carried_secrets(names, text, secrets, written); };
    // As sent with the variables of now, and as each data row leads it (a cell may name a secret).
    add_rendered_secrets(ws, now, request, path, add, written);
    for (const auto& row : rows) add_rendered_secrets(ws, with_row(now, row), request, path, add, written);
    return names;
}

core::Task<std::expected<void, ToolError>> approve_secret_carriage(std::shared_ptr<session::Core> api,
                                                                   const ToolCall& call, std::string action,
                                                                   std::vector<std::string> secrets,
                                                                   std::vector<Endpoint> targets) {
    if (secrets.empty() || targets.empty()) co_return std::expected<void, ToolError>{};
    if (agent_policy(api->settings_snapshot()).traffic == workspace::FileAccessPolicy::allow)
        co_return std::expected<void, ToolError>{};
    auto ws = api->workspace_snapshot();
    if (!ws) co_return std::expected<void, ToolError>{};
    const auto named = named_endpoints(*api, *ws);
    std::vector<std::string> places;
    for (const auto& t : targets) {
        if (named.contains(t)) continue;
        auto place = t.text();
        if (call.session) {
            std::lock_guard lock(call.session->grants_mu);
            if (call.session->grants.secret_places.contains(place)) continue;
        }
        if (std::find(places.begin(), places.end(), place) == places.end()) places.push_back(std::move(place));
    }
    if (places.empty()) co_return std::expected<void, ToolError>{};
    if (api->headless())
        co_return std::unexpected(ToolError::denied(fmt::format(
            "Tavrel did not send: this request carries {} to {}, which no saved request or environment of the "
            "workspace names, and the Tavrel app is not open to ask the user. The setting \"agents.traffic\" "
            "set to \"allow\" (Settings \u2192 AI agents) lets agents send without asking.",
            lines_of(secrets), lines_of(places))));

    ApprovalRequest q;
    q.title = std::move(action) + " with secrets?";
    q.message = fmt::format("{} wants to send {} to a place no saved request or environment names:",
                            call.session ? call.session->client : "An agent", lines_of(secrets));
    q.items = places;
    q.confirm_label = "Send";
    q.session_option = true;
    q.danger = true;
    q.kind = session::ConfirmKind::traffic;
    auto redacted = redact_question(*api, std::move(q));
    if (!redacted) co_return std::unexpected(std::move(redacted.error()));
    auto answer = co_await ask_user_approval(api, std::move(*redacted), call);
    if (!answer) co_return std::unexpected(std::move(answer.error()));
    // Asked once per session and place: the answer holds for the rest of the session.
    if (call.session) {
        std::lock_guard lock(call.session->grants_mu);
        for (auto& p : places) call.session->grants.secret_places.insert(std::move(p));
    }
    co_return std::expected<void, ToolError>{};
}

core::Task<std::expected<SecretCarriage, ToolError>> approve_request_secrets(
    std::shared_ptr<session::Core> api, const ToolCall& call, std::string action, const workspace::Request& request,
    const std::optional<std::string>& path, const std::optional<workspace::Request>& stored, DataRows rows) {
    SecretCarriage carriage;
    auto ws = api->workspace_snapshot();
    if (!ws) co_return carriage;
    // Gathered first, for a saved request sent as it is too: when they cannot be (a store or a
    // workspace file that cannot be read), what comes back could not be hidden, so the request
    // does not go out, whatever the traffic setting.
    auto secrets = gather_agent_redactions(*api);
    if (!secrets) co_return std::unexpected(std::move(secrets.error()));
    // A saved request sent unchanged carries its secrets only to the places it names itself.
    if (stored && *stored == request) co_return carriage;
    carriage.secrets = request_carried_secrets(*api, *ws, request, path, *secrets, rows);
    if (!carriage.carries()) co_return carriage;
    carriage.targets = request_endpoints(*api, *ws, request, path, rows);
    auto asking = approve_secret_carriage(api, call, std::move(action), carriage.secrets, carriage.targets);
    auto approved = co_await std::move(asking);
    if (!approved) co_return std::unexpected(std::move(approved.error()));
    co_return carriage;
}

void guard_secret_hosts(session::AgentContext& ctx, session::Core& api, const workspace::Workspace& ws,
                        const SecretCarriage& carriage) {
    if (!carriage.carries()) return;
    if (agent_policy(api.settings_snapshot()).traffic == workspace::FileAccessPolicy::allow) return;
    auto places = named_endpoints(api, ws);
    places.insert(carriage.targets.begin(), carriage.targets.end());
    ctx.host_hook = std::make_shared<SecretHostGuard>(ctx.host_hook, std::move(places), ctx.session, ctx.blocked);
}

}  // namespace tavrel::api::agents
