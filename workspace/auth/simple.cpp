#include "workspace/auth/simple.hpp"

#include "core/text/base64.hpp"
#include "core/text/trim.hpp"
#include "core/url/percent.hpp"

namespace tavrel::workspace::auth {

const Auth& effective_auth(const Auth& request, std::span<const Auth* const> folders_top_down, const Auth& workspace) {
    static const Auth kNone{NoAuth{}};
    auto inherits = [](const Auth& a) { return std::holds_alternative<InheritAuth>(a); };
    if (!inherits(request)) return request;
    for (auto it = folders_top_down.rbegin(); it != folders_top_down.rend(); ++it)
        if (*it != nullptr && !inherits(**it)) return **it;
    return inherits(workspace) ? kNone : workspace;
}

bool has_explicit_authorization(const Headers& headers) { return find_header(headers, "Authorization").has_value(); }

bool overridden_by_authorization_header(const Auth& effective, const Headers& headers) {
    const bool exempt = std::holds_alternative<NoAuth>(effective) || std::holds_alternative<InheritAuth>(effective) ||
                        std::holds_alternative<ApiKeyAuth>(effective);
    return !exempt && has_explicit_authorization(headers);
}

std::string basic_authorization(std::string_view username, std::string_view password) {
    std::string pair(username);
    pair += ':';
    pair += password;
    return "Basic " + text::base64_encode(pair);
}

std::string prefixed_token(std::string_view prefix, std::string_view token) {
    auto p = text::trim(prefix);
    if (p.empty()) return std::string(token);
    std::string out(p);
    out += ' ';
    out += token;
    return out;
}

std::string url_with_query_param(std::string_view url, std::string_view name, std::string_view value) {
    auto hash = url.find('#');
    std::string_view base = url.substr(0, hash);
    std::string_view fragment = hash == std::string_view::npos ? std::string_view{} : url.substr(hash);
    std::string out(base);
    if (base.find('?') == std::string_view::npos) out += '?';
    else if (!base.ends_with('?') && !base.ends_with('&')) out += '&';
    out += url::form_urlencode(name);
    out += '=';
    out += url::form_urlencode(value);
    out += fragment;
    return out;
}

AuthChange direct_auth_change(const Auth& rendered, const SignInput& request) {
    AuthChange change;
    if (const auto* key = std::get_if<ApiKeyAuth>(&rendered)) {
        auto name = text::trim(key->key);
        if (name.empty()) return change;
        if (key->location == AuthLocation::query) {
            change.url = url_with_query_param(request.url, name, key->value);
        } else if (!find_header(request.headers, name)) {
            change.set_headers.push_back({std::string(name), key->value});
        }
        return change;
    }
    if (has_explicit_authorization(request.headers)) return change;
    if (const auto* basic = std::get_if<BasicAuth>(&rendered))
        change.set_headers.push_back({"Authorization", basic_authorization(basic->username, basic->password)});
    else if (const auto* bearer = std::get_if<BearerAuth>(&rendered))
        change.set_headers.push_back({"Authorization", prefixed_token(bearer->prefix, bearer->token)});
    return change;
}

}  // namespace tavrel::workspace::auth
