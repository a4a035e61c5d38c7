#include "api/methods/settings_secret.hpp"

#include "core/url/userinfo.hpp"

namespace tavrel::api {
namespace {

constexpr std::string_view kProxyUrlKey = "proxy.url";

workspace::ManualProxy* manual(workspace::Settings& s) { return std::get_if<workspace::ManualProxy>(&s.proxy); }

}  // namespace

std::string without_password(std::string_view url) {
    const auto span = core::url::find_password(url);
    if (!span) return std::string(url);
    return std::string(url.substr(0, span->begin - 1)) + std::string(url.substr(span->end));
}

workspace::WsResult<workspace::Settings> settings_for_file(workspace::Secrets& secrets, workspace::Settings settings) {
    std::string full;
    if (auto* proxy = manual(settings); proxy && core::url::find_password(proxy->url)) {
        full = proxy->url;
        proxy->url = without_password(full);
    }
    const std::string scope(kSettingsSecretScope);
    if (full.empty()) {
        if (secrets.scope_values(scope).empty()) return settings;
        if (auto r = secrets.remove_scope(scope); !r) return std::unexpected(r.error());
        return settings;
    }
    if (auto r = secrets.set_values(scope, {{std::string(kProxyUrlKey), std::move(full)}}); !r)
        return std::unexpected(r.error());
    return settings;
}

void fill_proxy_password(const workspace::Secrets& secrets, workspace::Settings& settings) {
    auto* proxy = manual(settings);
    if (!proxy) return;
    const auto values = secrets.scope_values(std::string(kSettingsSecretScope));
    const auto it = values.find(std::string(kProxyUrlKey));
    if (it == values.end() || without_password(it->second) != proxy->url) return;
    proxy->url = it->second;
}

}  // namespace tavrel::api
