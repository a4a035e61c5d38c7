#include "api/methods/settings_secret.hpp"

#include <map>

namespace tavrel::api {
namespace {

constexpr std::string_view kPasswordKey = "proxy.password";

// Where the user part of the URL lies: [begin, at) with `at` the position of the '@' closing it;
// nothing when the URL has no user part.
struct UserInfo {
    std::size_t begin = 0;
    std::size_t at = 0;
};

std::optional<UserInfo> user_info(std::string_view url) {
    const auto scheme = url.find("://");
    const auto begin = scheme == std::string_view::npos ? 0 : scheme + 3;
    auto end = url.find_first_of("/?#", begin);
    if (end == std::string_view::npos) end = url.size();
    const auto at = url.substr(begin, end - begin).rfind('@');
    if (at == std::string_view::npos) return std::nullopt;
    return UserInfo{begin, begin + at};
}

workspace::ManualProxy* manual(workspace::Settings& s) { return std::get_if<workspace::ManualProxy>(&s.proxy); }

}  // namespace

ProxyUrlParts split_proxy_password(std::string_view url) {
    const auto info = user_info(url);
    if (!info) return {std::string(url), {}};
    const auto colon = url.substr(info->begin, info->at - info->begin).find(':');
    if (colon == std::string_view::npos) return {std::string(url), {}};
    const auto cut = info->begin + colon;
    return {std::string(url.substr(0, cut)) + std::string(url.substr(info->at)),
            std::string(url.substr(cut + 1, info->at - cut - 1))};
}

workspace::WsResult<workspace::Settings> settings_for_file(workspace::Secrets& secrets, workspace::Settings settings) {
    std::string password;
    if (auto* proxy = manual(settings)) {
        auto parts = split_proxy_password(proxy->url);
        proxy->url = std::move(parts.without);
        password = std::move(parts.password);
    }
    const std::string scope(kSettingsSecretScope);
    if (password.empty()) {
        if (secrets.scope_values(scope).empty()) return settings;
        if (auto r = secrets.remove_scope(scope); !r) return std::unexpected(r.error());
        return settings;
    }
    if (auto r = secrets.set_values(scope, {{std::string(kPasswordKey), std::move(password)}}); !r)
        return std::unexpected(r.error());
    return settings;
}

void fill_proxy_password(const workspace::Secrets& secrets, workspace::Settings& settings) {
    auto* proxy = manual(settings);
    if (!proxy) return;
    const auto info = user_info(proxy->url);
    if (!info || !split_proxy_password(proxy->url).password.empty()) return;
    if (proxy->url.find(':', info->begin) < info->at) return;  // "user:@host": an empty password typed
    const auto values = secrets.scope_values(std::string(kSettingsSecretScope));
    const auto it = values.find(std::string(kPasswordKey));
    if (it == values.end() || it->second.empty()) return;
    proxy->url.insert(info->at, ":" + it->second);
}

}  // namespace tavrel::api
