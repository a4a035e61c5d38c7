#include "engine/oauth2/token_request.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <limits>

#include "core/json/text_reader.hpp"
#include "core/text/base64.hpp"
#include "core/text/trim.hpp"
#include "core/url/form_params.hpp"
#include "core/url/percent.hpp"
#include "engine/http/proxy.hpp"
#include "engine/http/request.hpp"
#include "engine/http/send.hpp"
#include "engine/http/utf8.hpp"
#include "engine/oauth2/secret_mask.hpp"

namespace tavrel::engine::oauth2 {

namespace {

using workspace::OAuth2ClientAuth;
using workspace::OAuth2GrantType;

constexpr std::string_view kDefaultTokenType = "Bearer";

std::unexpected<Error> auth_error(std::string message) { return std::unexpected(auth_failure(std::move(message))); }

std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
    std::int64_t out;
    if (!__builtin_add_overflow(a, b, &out)) return out;
    return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

std::int64_t saturating_mul(std::int64_t a, std::int64_t b) {
    std::int64_t out;
    if (!__builtin_mul_overflow(a, b, &out)) return out;
    return (a < 0) != (b < 0) ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
}

// A decimal integer with an optional sign, digits only, within the signed 64-bit range.
std::optional<std::int64_t> decimal_int64(std::string_view text) {
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
    }
    std::int64_t v = 0;
    const auto* end = text.data() + text.size();
    auto [p, ec] = std::from_chars(text.data(), end, v);
    if (ec != std::errc() || p != end) return std::nullopt;
    return v;
}

std::optional<std::int64_t> expires_at(const Json& lifetime, std::int64_t obtained_at) {
    std::optional<std::int64_t> seconds;
    if (lifetime.is_number_unsigned()) {
        const auto u = lifetime.get<std::uint64_t>();
        if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            seconds = static_cast<std::int64_t>(u);
    } else if (lifetime.is_number_integer()) {
        seconds = lifetime.get<std::int64_t>();
    } else if (lifetime.is_string()) {
        seconds = decimal_int64(lifetime.get_ref<const std::string&>());
    }
    if (!seconds) return std::nullopt;
    return saturating_add(obtained_at, saturating_mul(*seconds, 1000));
}

// The first 300 characters of the body, and "…" when there is more.
std::string excerpt(std::string_view text) {
    std::size_t chars = 0, i = 0;
    while (i < text.size() && chars < kBodyExcerptChars) {
        ++i;
        while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
        ++chars;
    }
    std::string out(text.substr(0, i));
    if (i < text.size()) out += "\u2026";
    return out;
}

std::string_view grant_type_value(OAuth2GrantType g) {
    switch (g) {
        case OAuth2GrantType::client_credentials: return "client_credentials";
        case OAuth2GrantType::password: return "password";
        case OAuth2GrantType::authorization_code: return "authorization_code";
        case OAuth2GrantType::implicit: return "implicit";
    }
    return "client_credentials";
}

std::string form_body(const FormPairs& pairs) {
    std::string out;
    for (const auto& [name, value] : pairs) {
        if (!out.empty()) out += '&';
        url::form_urlencode_into(out, name);
        out += '=';
        url::form_urlencode_into(out, value);
    }
    return out;
}

// The texts of one token request that a message must never show. A password in the token URL
// reaches the endpoint as Basic credentials (when the request sets none of its own), which an
// answer may echo: as written in the URL, decoded, or inside those credentials.
std::vector<std::string> request_secrets(const OAuth2Config& config, const FormPairs& pairs) {
    std::vector<std::string> out{config.client_secret, config.password};
    for (const auto& [name, value] : pairs)
        if (name == "refresh_token" || name == "code" || name == "code_verifier" || name == "password")
            out.push_back(value);
    if (auto u = http::parse_http_url(config.token_url); u && !u->password.empty()) {
        const auto user = http::utf8::lossy(url::percent_decode(u->username));
        const auto password = http::utf8::lossy(url::percent_decode(u->password));
        out.push_back(u->password);
        out.push_back(password);
        out.push_back(http::basic_auth_value(user, password).substr(std::string_view("Basic ").size()));
    }
    return out;
}

}  // namespace

std::int64_t epoch_ms_now() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

Result<TokenSet> oauth2_parse_token_response(std::uint16_t status, std::string_view body, std::int64_t now_ms) {
    const bool success = status >= 200 && status <= 299;
    Json doc;
    if (auto parsed = json::parse_json(body)) {
        doc = std::move(*parsed);
    } else {
        // Some endpoints answer in the form encoding of the request; read it as string members.
        const auto pairs = url::FormParams::parse(body);
        if (!pairs.has("access_token") && !pairs.has("error"))
            return auth_error(
                fmt::format("Token endpoint returned {} with a non-JSON body: {}", status, excerpt(body)));
        doc = Json::object();
        for (const auto& p : pairs) doc[p.name] = p.value;  // a repeated name: the last counts
    }
    if (!doc.is_object()) {
        if (!success) return auth_error(fmt::format("Token request failed with status {}: {}", status, excerpt(body)));
        return auth_error("Token response has no access_token");
    }
    if (auto e = doc.find("error"); e != doc.end() && e->is_string()) {
        std::string description;
        if (auto d = doc.find("error_description"); d != doc.end() && d->is_string())
            description = d->get<std::string>();
        const auto text =
            fmt::format("Token request failed ({}): {} {}", status, e->get_ref<const std::string&>(), description);
        return auth_error(std::string(text::trim(text)));
    }
    if (!success) return auth_error(fmt::format("Token request failed with status {}: {}", status, excerpt(body)));
    auto access = doc.find("access_token");
    if (access == doc.end() || !access->is_string() || access->get_ref<const std::string&>().empty())
        return auth_error("Token response has no access_token");

    TokenSet token;
    token.access_token = access->get<std::string>();
    token.obtained_at = now_ms;
    if (auto l = doc.find("expires_in"); l != doc.end()) token.expires_at = expires_at(*l, now_ms);
    auto type = doc.find("token_type");
    token.token_type =
        type != doc.end() && type->is_string() ? type->get<std::string>() : std::string(kDefaultTokenType);
    if (auto r = doc.find("refresh_token"); r != doc.end() && r->is_string())
        token.refresh_token = r->get<std::string>();
    if (auto s = doc.find("scope"); s != doc.end() && s->is_string()) token.scope = s->get<std::string>();
    return token;
}

Result<TokenSet> oauth2_parse_fragment(const std::map<std::string, std::string>& params, std::int64_t now_ms) {
    auto access = params.find("access_token");
    if (access == params.end() || access->second.empty())
        return auth_error("The redirect did not include an access token");
    TokenSet token;
    token.access_token = access->second;
    token.obtained_at = now_ms;
    if (auto l = params.find("expires_in"); l != params.end()) token.expires_at = expires_at(Json(l->second), now_ms);
    auto type = params.find("token_type");
    token.token_type = type != params.end() ? type->second : std::string(kDefaultTokenType);
    if (auto s = params.find("scope"); s != params.end()) token.scope = s->second;
    return token;
}

core::Task<Result<TokenSet>> oauth2_token_request(TokenClient client, OAuth2Config config, FormPairs pairs) {
    if (text::trim(config.token_url).empty()) co_return auth_error("OAuth 2.0 token URL is empty");
    const auto secrets = request_secrets(config, pairs);

    FormPairs form = std::move(pairs);
    if (auto scope = text::trim(config.scope); !scope.empty()) form.emplace_back("scope", std::string(scope));
    if (auto audience = text::trim(config.audience); !audience.empty())
        form.emplace_back("audience", std::string(audience));
    if (config.client_auth == OAuth2ClientAuth::body) {
        form.emplace_back("client_id", config.client_id);
        if (!config.client_secret.empty()) form.emplace_back("client_secret", config.client_secret);
    }
    http::Headers headers{{"Content-Type", "application/x-www-form-urlencoded"}, {"Accept", "application/json"}};
    if (config.client_auth == OAuth2ClientAuth::basic_header) {
        const auto credentials =
            url::form_urlencode(config.client_id) + ":" + url::form_urlencode(config.client_secret);
        headers.emplace_back("Authorization", "Basic " + text::base64_encode(credentials));
    }
    http::EngineRequest request{
        "POST", config.token_url, std::move(headers), std::make_shared<const std::string>(form_body(form)), {}};
    auto sent = co_await http::http_send(std::move(request), *client.tls_cache, *client.blocking, client.options,
                                         client.cookie_jar);
    if (!sent) co_return std::unexpected(network_failure(sent.error()));
    auto token = oauth2_parse_token_response(sent->head.status, http::utf8::lossy(sent->body), client.now());
    if (!token) {
        // What a message quotes of the answer follows its first ": "; only that is masked, so
        // the message's own words stay whole whatever a secret spells.
        auto& message = token.error().message;
        if (const auto quoted = message.find(": "); quoted != std::string::npos)
            message = message.substr(0, quoted + 2) + mask_secrets(message.substr(quoted + 2), secrets);
    }
    co_return token;
}

core::Task<Result<TokenSet>> oauth2_grant_request(TokenClient client, OAuth2Config config, FormPairs extra) {
    if (config.grant_type == OAuth2GrantType::implicit)
        co_return auth_error("The implicit grant gets its token by signing in");
    FormPairs pairs;
    pairs.emplace_back("grant_type", grant_type_value(config.grant_type));
    if (config.grant_type == OAuth2GrantType::password) {
        pairs.emplace_back("username", config.username);
        pairs.emplace_back("password", config.password);
    }
    for (auto& p : extra) pairs.push_back(std::move(p));
    co_return co_await oauth2_token_request(std::move(client), std::move(config), std::move(pairs));
}

core::Task<Result<TokenSet>> oauth2_get_token(std::string scope, TokenClient client, OAuthTokens& tokens,
                                              OAuth2Config config) {
    const auto key = workspace::auth::oauth2_token_key(scope, config);
    if (auto stored = tokens.get(key)) {
        if (!stored->expires_at) co_return *stored;
        if (saturating_add(*stored->expires_at, -kExpiryMarginMs) > client.now()) co_return *stored;
        if (stored->refresh_token) {
            const std::string used = *stored->refresh_token;
            FormPairs pairs;
            pairs.emplace_back("grant_type", "refresh_token");
            pairs.emplace_back("refresh_token", used);
            auto refreshed = co_await oauth2_token_request(client, config, std::move(pairs));
            if (refreshed) {
                if (!refreshed->refresh_token) refreshed->refresh_token = used;
                tokens.put(key, *refreshed);
                co_return std::move(*refreshed);
            }
            // A refused refresh is no error of its own: the token is fetched as if none were stored.
        }
    }
    if (config.grant_type == OAuth2GrantType::authorization_code || config.grant_type == OAuth2GrantType::implicit)
        co_return auth_error(std::string(kNeedsSignInMessage));
    FormPairs none;
    auto granted = co_await oauth2_grant_request(std::move(client), config, std::move(none));
    if (granted) tokens.put(key, *granted);
    co_return granted;
}

}  // namespace tavrel::engine::oauth2
