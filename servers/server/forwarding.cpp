#include "servers/server/forwarding.hpp"

#include <algorithm>

#include "core/text/trim.hpp"
#include "core/url/url.hpp"
#include "engine/http/request.hpp"
#include "servers/dns/zone.hpp"
#include "servers/mock/templates.hpp"
#include "servers/socket/rules.hpp"

namespace tavrel::servers {

std::vector<std::string> forwarding_hosts(const workspace::Server& def, const workspace::ResolveContext& variables) {
    using K = workspace::ServerKind;
    std::vector<std::string> hosts;
    auto add = [&](std::string host) {
        while (!host.empty() && host.front() == '[') host.erase(host.begin());
        while (!host.empty() && host.back() == ']') host.pop_back();
        if (!host.empty() && std::find(hosts.begin(), hosts.end(), host) == hosts.end())
            hosts.push_back(std::move(host));
    };
    if (def.kind == K::tcp_proxy)
        if (auto target = socket::parse_target_address(def.proxy)) add(target->host);
    if (def.kind == K::dns) {
        std::vector<std::string> notes;
        const auto up = dns::parse_upstream(def.dns.upstream, core::text::trim(def.host), def.port, notes);
        if (up.kind == dns::Upstream::Kind::address) add(up.ip);
    }
    if (def.kind == K::http && def.http.fallback == workspace::MockFallback::proxy) {
        const std::string base(core::text::trim(mock::render_mock_template(def.http.proxy_url, nullptr, variables)));
        if (auto u = core::url::parse(base); u && u->has_host()) add(u->host);
        else if (auto h = engine::http::parse_http_url(base); h && h->has_host()) add(h->host);
    }
    return hosts;
}

}  // namespace tavrel::servers
