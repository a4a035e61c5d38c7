#pragma once
// Which HTTP proxy, if any, carries a connection: the configuration built from the proxy setting or
// from the process environment, proxy URLs, the bypass list and its matching.
// Only http:// proxies exist here; proxy credentials never appear in a message (the user-info of
// a proxy URL is shown as an ellipsis).
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/http/error.hpp"
#include "workspace/model/proxy_mode.hpp"

namespace tavrel::engine::http {

struct ProxyUrl {
    std::string host;                     // without IPv6 brackets
    std::optional<std::string> username;  // percent-decoded; none when the URL's user name is empty
    std::optional<std::string> password;  // percent-decoded; empty when the user-info ends in ":"
    std::uint16_t port = 80;
    bool operator==(const ProxyUrl&) const = default;
};

// A plain value: copy it whole when handing it to a task.
struct ProxyConfig {
    std::vector<std::string> bypass;  // trimmed, never empty, letter case as written
    std::optional<ProxyUrl> http;     // for plain targets
    std::optional<ProxyUrl> https;    // for targets reached over TLS

    // The configuration of the proxy setting: none, the environment's (`from_env`), or the manual
    // proxy for both kinds of target, bypassed for the hosts of its bypass text
    // (parse_bypass_list); a blank manual URL gives no proxy. Fails only for a manual URL that
    // does not parse.
    static Result<ProxyConfig> from_settings(const workspace::ProxyMode& mode);
    // ALL_PROXY, HTTP_PROXY, HTTPS_PROXY, NO_PROXY and their lower-case forms; values that do not
    // parse are skipped without a message. Never fails.
    static ProxyConfig from_env();
    // The proxy for `host` (brackets allowed): none for loopback hosts and bypassed hosts.
    const ProxyUrl* proxy_for(std::string_view host, bool secure) const;
    bool operator==(const ProxyConfig&) const = default;
};

// Trimmed text, "http://" assumed when it names no scheme; only the http scheme is accepted.
Result<ProxyUrl> parse_proxy_url(std::string_view text);
// Splits at commas, semicolons, blanks and line feeds; pieces trimmed, empty ones dropped.
std::vector<std::string> parse_bypass_list(std::string_view text);
// "*", "<local>", CIDR blocks, globs, ".domain" and "domain" (both match subdomains too).
bool bypass_matches(std::string_view pattern, std::string_view host);
// The upper-case variable when set and not blank, else the lower-case one; none when blank.
std::optional<std::string> env_var_either(const char* upper, const char* lower);
// "Basic " + base64(user ":" password).
std::string basic_auth_value(std::string_view user, std::string_view password);
// The proxy URL as messages may show it: its user-info replaced by an ellipsis.
std::string proxy_display_text(std::string_view trimmed);
// Same rule as the time-out messages: "30s", "1500ms".
inline std::string format_duration_short(std::chrono::nanoseconds d) { return duration_text(d); }

// Every leading "[" and trailing "]" removed.
std::string_view strip_brackets(std::string_view host);

}  // namespace tavrel::engine::http
