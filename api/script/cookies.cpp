#include "api/script/cookies.hpp"

#include <fmt/format.h>

#include "core/text/case.hpp"
#include "core/text/trim.hpp"

namespace tavrel::api::script {

namespace http = engine::http;

namespace {

bool ends_with_label(std::string_view host, std::string_view suffix) {
    return host.size() > suffix.size() && host.ends_with(suffix) && host[host.size() - suffix.size() - 1] == '.';
}

bool domain_covers(std::string_view cookie_domain, std::string_view host) {
    while (!cookie_domain.empty() && cookie_domain.front() == '.') cookie_domain.remove_prefix(1);
    const auto domain = text::ascii_lower(cookie_domain);
    return host == domain || ends_with_label(host, domain);
}

std::string_view path_of(const url::Url& u) {
    if (u.path.empty() && u.is_special()) return "/";
    return u.path;
}

}  // namespace

std::string site_host(std::string_view host) {
    while (!host.empty() && host.back() == '.') host.remove_suffix(1);
    return text::ascii_lower(host);
}

std::string own_site_of(std::string_view url) {
    auto parsed = url::parse(text::trim(url));
    if (!parsed || !parsed->has_host()) return {};
    return site_host(parsed->host);
}

std::expected<CookieSite, std::string> check_cookie_site(http::CookieJar* jar, std::string_view own_site,
                                                         std::string_view url) {
    if (!jar) return std::unexpected("The cookie jar is off (Settings \u2192 Requests)");
    auto parsed = url::parse(text::trim(url));
    if (!parsed) return std::unexpected(fmt::format("'{}' isn't a URL: {}", url, url::reason(parsed.error().code)));
    const auto host = parsed->has_host() ? site_host(parsed->host) : std::string();
    const bool same =
        !own_site.empty() && (host == own_site || ends_with_label(host, own_site) || ends_with_label(own_site, host));
    if (!same)
        return std::unexpected(
            fmt::format("Scripts can only use the cookies of the request's own site ({})", own_site));
    return CookieSite{jar, std::move(*parsed)};
}

std::vector<http::CookieInfo> list_site_cookies(http::CookieJar& jar, const url::Url& url) {
    const auto host = url.has_host() ? site_host(url.host) : std::string();
    const auto path = path_of(url);
    std::vector<http::CookieInfo> out;
    for (auto& c : jar.list()) {
        const std::string_view cookie_path = c.path.empty() ? std::string_view("/") : std::string_view(c.path);
        if (domain_covers(c.domain, host) && path.starts_with(cookie_path)) out.push_back(std::move(c));
    }
    return out;
}

std::vector<http::CookieInfo> input_cookies(http::CookieJar* jar, std::string_view url) {
    if (!jar) return {};
    auto parsed = url::parse(text::trim(url));
    if (!parsed) return {};
    return list_site_cookies(*jar, *parsed);
}

std::expected<std::vector<http::CookieInfo>, std::string> site_cookies(http::CookieJar* jar, std::string_view own_site,
                                                                       std::string_view url) {
    auto site = check_cookie_site(jar, own_site, url);
    if (!site) return std::unexpected(std::move(site.error()));
    return list_site_cookies(*site->jar, site->url);
}

std::expected<void, std::string> set_site_cookie(http::CookieJar* jar, std::string_view own_site, std::string_view url,
                                                 std::string_view name, std::string_view value) {
    auto site = check_cookie_site(jar, own_site, url);
    if (!site) return std::unexpected(std::move(site.error()));
    const auto trimmed = text::trim(name);
    if (trimmed.empty() || name.find_first_of(";=") != std::string_view::npos)
        return std::unexpected(fmt::format("'{}' isn't a cookie name", name));
    std::string escaped;
    for (const char c : value) {
        if (c == ';') escaped += "%3B";
        else escaped += c;
    }
    const auto& u = site->url;
    site->jar->store_response_cookies({u.scheme, u.host, path_of(u)}, {fmt::format("{}={}; Path=/", trimmed, escaped)});
    return {};
}

std::expected<void, std::string> remove_site_cookies(http::CookieJar* jar, std::string_view own_site,
                                                     std::string_view url, const std::optional<std::string>& name) {
    auto site = check_cookie_site(jar, own_site, url);
    if (!site) return std::unexpected(std::move(site.error()));
    for (const auto& c : list_site_cookies(*site->jar, site->url))
        if (!name || c.name == *name) site->jar->remove(c.domain, c.path, c.name);
    return {};
}

}  // namespace tavrel::api::script
