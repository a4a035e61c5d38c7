#pragma once
// The workspace cookie jar as scripts reach it: a script may list, set and remove only the cookies
// of its own request's site (that host, its subdomains and its parent domains), and its input
// carries the cookies the jar holds for the request's URL. The jar's own storage rules stay the
// HTTP client's; this file only decides which cookies a URL shows and which URLs a script may use.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/expected.hpp"
#include "core/url/url.hpp"
#include "engine/http/cookie_jar.hpp"

namespace tavrel::api::script {

// A host as the cookie rules compare it: trailing "." removed, ASCII letters lower-cased.
std::string site_host(std::string_view host);
// The site host of a URL that parses as an absolute URL with a host; empty otherwise.
std::string own_site_of(std::string_view url);

struct CookieSite {
    engine::http::CookieJar* jar = nullptr;
    url::Url url;
};

// The jar and the parsed URL when `url` belongs to `own_site`; else the error text for the script.
std::expected<CookieSite, std::string> check_cookie_site(engine::http::CookieJar* jar, std::string_view own_site,
                                                         std::string_view url);

// The jar's cookies whose domain and path cover the URL, in the jar's order. Expiry, secure and
// host-only play no part.
std::vector<engine::http::CookieInfo> list_site_cookies(engine::http::CookieJar& jar, const url::Url& url);

// The cookies of the request's own URL for a script's input; empty without a jar or a URL.
std::vector<engine::http::CookieInfo> input_cookies(engine::http::CookieJar* jar, std::string_view url);

// The three operations of `pm.cookies.jar()`, each guarded by `check_cookie_site`.
std::expected<std::vector<engine::http::CookieInfo>, std::string> site_cookies(engine::http::CookieJar* jar,
                                                                               std::string_view own_site,
                                                                               std::string_view url);
std::expected<void, std::string> set_site_cookie(engine::http::CookieJar* jar, std::string_view own_site,
                                                 std::string_view url, std::string_view name, std::string_view value);
std::expected<void, std::string> remove_site_cookies(engine::http::CookieJar* jar, std::string_view own_site,
                                                     std::string_view url, const std::optional<std::string>& name);

}  // namespace tavrel::api::script
