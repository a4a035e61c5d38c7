#include "api/agents/hosts.hpp"

#include <fmt/format.h>

#include "api/session/core.hpp"
#include "api/error.hpp"
#include "api/send/resolve.hpp"
#include "api/session/agents.hpp"
#include "core/text/trim.hpp"
#include "core/url/url.hpp"
#include "engine/dns/target.hpp"
#include "engine/http/request.hpp"
#include "workspace/model/request.hpp"

namespace tavrel::api::agents {

std::optional<std::string> url_host(std::string_view text) {
    std::string host;
    if (auto u = url::parse(text::trim(text)); u && u->has_host()) host = u->host;
    else if (auto h = engine::http::parse_http_url(text); h && h->has_host()) host = h->host;
    else return std::nullopt;
    std::size_t start = 0;
    while (start < host.size() && host[start] == '[') ++start;
    std::size_t end = host.size();
    while (end > start && host[end - 1] == ']') --end;
    host = host.substr(start, end - start);
    // A reference left unrendered is no host anyone can reach.
    if (host.empty() || host.find('{') != std::string::npos || host.find('}') != std::string::npos) return std::nullopt;
    for (auto& c : host)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return host;
}

namespace {

std::string lower_ascii(std::string s) {
    for (auto& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

std::string render_alone(session::Core& api, const workspace::Workspace& ws, std::string_view text) {
    const auto ctx = send::resolve_context(api, ws);
    workspace::Unresolved unresolved;
    return workspace::render_template(ctx, text::trim(text), unresolved);
}

}  // namespace

std::vector<std::string> request_target_hosts(session::Core& api, const workspace::Workspace& ws,
                                              const workspace::Request& request,
                                              const std::optional<std::string>& path) {
    std::vector<std::string> urls;
    const auto ctx = send::resolve_context(api, ws);
    if (auto rendered = send::render_saved_request(ws, false, ctx, request, path)) {
        urls.push_back(rendered->url);
        if (rendered->graphql_subscription) urls.push_back(rendered->graphql_subscription->url);
        if (rendered->oauth2) urls.push_back(rendered->oauth2->token_url);
    } else {
        urls.push_back(render_alone(api, ws, request.url));
    }
    std::vector<std::string> hosts;
    for (const auto& u : urls)
        if (auto h = url_host(u); h && (hosts.empty() || hosts.back() != *h)) hosts.push_back(std::move(*h));
    return hosts;
}

std::vector<std::string> dns_target_hosts(session::Core& api, const workspace::Workspace& ws,
                                          const workspace::Request& request) {
    std::vector<std::string> hosts;
    if (auto target = engine::dns::parse_dns_target(render_alone(api, ws, request.dns.server))) {
        if (const auto* u = std::get_if<engine::dns::UdpTarget>(&*target)) hosts.push_back(lower_ascii(u->at.host));
        else if (const auto* t = std::get_if<engine::dns::TcpTarget>(&*target))
            hosts.push_back(lower_ascii(t->at.host));
        else if (const auto* s = std::get_if<engine::dns::TlsTarget>(&*target))
            hosts.push_back(lower_ascii(s->at.host));
        else if (const auto* h = std::get_if<engine::dns::HttpsTarget>(&*target))
            if (auto host = url_host(h->url)) hosts.push_back(*host);
    }
    auto name = render_alone(api, ws, request.url);
    while (!name.empty() && name.back() == '.') name.pop_back();
    if (!name.empty()) hosts.push_back(lower_ascii(std::move(name)));
    return hosts;
}

ToolError tool_error_from_send_error(const ToolCall& call, ApiError error) {
    if (error.network_kind != NetworkKind::not_allowed) return ToolError::from_api_error(std::move(error));
    // The session's stopped hosts stay where they are: its next host question takes them.
    std::set<std::string> blocked, with_secrets;
    if (call.session) {
        std::lock_guard lock(call.session->grants_mu);
        blocked = call.session->grants.blocked_hosts;
        with_secrets.swap(call.session->grants.secret_stopped);
    } else if (call.blocked) {
        blocked = call.blocked->hosts();
    }
    auto joined = [](const std::set<std::string>& set) {
        std::string out;
        for (const auto& h : set) {
            if (!out.empty()) out += ", ";
            out += h;
        }
        return out;
    };
    // Stopped because the request carried secrets there: asking again about the host would not
    // help, only a saved request or an environment naming it, or the traffic setting.
    if (!with_secrets.empty())
        return ToolError::denied(
            fmt::format("Tavrel stopped a request to {}: it carried secrets there (a redirect or a data row leads "
                        "there), and no saved request or environment of the workspace names that place.",
                        joined(with_secrets)));
    std::string hosts;
    for (const auto& h : blocked) {
        if (!hosts.empty()) hosts += ", ";
        hosts += h;
    }
    return ToolError::denied(
        fmt::format("Tavrel stopped a request to {} (a script, redirect or token URL leads there, "
                    "and the user hasn't approved it). Send it again to ask the user.",
                    hosts));
}

}  // namespace tavrel::api::agents
