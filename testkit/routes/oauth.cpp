// OAuth 2.0 routes: an authorization endpoint that hands out codes at once, a token endpoint with
// four grants (PKCE S256 on codes), and a resource that takes the access tokens minted here.
#include <fmt/format.h>

#include "core/json/json.hpp"
#include "core/text/utf8.hpp"
#include "testkit/crypto.hpp"
#include "testkit/routes/routes.hpp"

namespace tavrel::testkit {

namespace {

ServerResponse oauth_error(std::uint16_t status, std::string_view code) {
    return json_text_response(status, fmt::format(R"({{"error":"{}"}})", code));
}

}  // namespace

core::Task<ServerResponse> oauth_authorize(PracticeCall& call) {
    const auto& q = call.query;
    auto redirect = q.find("redirect_uri");
    if (redirect == q.end()) co_return text_response(400, "missing redirect_uri");
    if (auto type = q.find("response_type"); type == q.end() || type->second != "code")
        co_return text_response(400, "response_type must be code");
    const auto code = fmt::format("code-{}", call.state->next_sequence());
    AuthCode entry;
    if (auto c = q.find("code_challenge"); c != q.end()) entry.code_challenge = c->second;
    entry.redirect_uri = redirect->second;
    call.state->store_code(code, std::move(entry));
    auto target = redirect->second;
    target += target.find('?') == std::string::npos ? "?" : "&";
    target += "code=" + code;
    if (auto state = q.find("state"); state != q.end()) target += "&state=" + percent_encode_unreserved(state->second);
    auto r = empty_response(302);
    add_checked_header(r, "location", std::move(target));
    co_return r;
}

core::Task<ServerResponse> oauth_token(PracticeCall& call) {
    auto body = co_await call.read_body();
    if (!body) co_return std::move(body.error());
    const auto pairs = practice_query_pairs(core::text::lossy_utf8(*body));
    QueryMap form;
    for (const auto& [n, v] : pairs) form[n] = v;
    const auto field = [&form](std::string_view name) -> std::optional<std::string> {
        auto it = form.find(name);
        if (it == form.end()) return std::nullopt;
        return it->second;
    };
    const auto& settings = call.state->settings();
    std::optional<std::string> client_id;
    std::string client_secret;
    if (auto basic = basic_credentials(call.request.headers)) {
        client_id = basic->user;
        client_secret = basic->password;
    } else {
        client_id = field("client_id");
        client_secret = field("client_secret").value_or("");
    }
    if (!client_id || !same_bytes(*client_id, settings.client_id)) co_return oauth_error(401, "invalid_client");
    const auto grant = field("grant_type");
    if (pairs.empty() || !grant) co_return oauth_error(400, "unsupported_grant_type");
    if (*grant == "client_credentials") {
        if (!same_bytes(client_secret, settings.client_secret)) co_return oauth_error(401, "invalid_client");
    } else if (*grant == "password") {
        const auto user = field("username"), password = field("password");
        if (!user || !password || !same_bytes(*user, settings.user) || !same_bytes(*password, settings.password))
            co_return oauth_error(401, "invalid_client");
    } else if (*grant == "refresh_token") {
        const auto refresh = field("refresh_token");
        if (!refresh || !refresh->starts_with("refresh-")) co_return oauth_error(400, "unsupported_grant_type");
    } else if (*grant == "authorization_code") {
        // The code is spent by the first request that names it, whatever that request's outcome.
        const auto code = call.state->take_code(field("code").value_or(""));
        if (!code) co_return oauth_error(400, "invalid_grant");
        const auto redirect = field("redirect_uri");
        if (!redirect || *redirect != code->redirect_uri) co_return oauth_error(400, "invalid_grant");
        if (code->code_challenge && pkce_challenge_s256(field("code_verifier").value_or("")) != *code->code_challenge)
            co_return oauth_error(400, "invalid_grant");
    } else {
        co_return oauth_error(400, "unsupported_grant_type");
    }
    Json answer;
    answer["access_token"] = call.state->mint_token("access");
    answer["token_type"] = "Bearer";
    answer["expires_in"] = 3600;
    // Every grant gets a refresh token, minted after the access token.
    answer["refresh_token"] = call.state->mint_token("refresh");
    answer["scope"] = field("scope").value_or("");
    co_return json_text_response(200, answer.dump(-1, ' ', false, Json::error_handler_t::replace));
}

core::Task<ServerResponse> oauth_protected(PracticeCall& call) {
    auto token = bearer_token(call.request.headers);
    if (token && token->starts_with("access-") && call.state->token_issued(*token))
        co_return json_text_response(200, R"({"ok":true})");
    co_return empty_response(401);
}

}  // namespace tavrel::testkit
