#include "api/send/oauth2_status.hpp"

#include "api/results/app.hpp"
#include "api/send/resolve.hpp"
#include "api/send/state.hpp"
#include "api/session/core.hpp"
#include "core/text/trim.hpp"
#include "workspace/render/render_request.hpp"
#include "workspace/store/request_tree.hpp"

namespace tavrel::api::send {

namespace {

std::expected<std::string, ApiError> token_key(session::Core& api, const workspace::Auth& auth,
                                               const std::optional<std::string>& path) {
    auto config = resolve_oauth2_config(api, auth, path);
    if (!config) return std::unexpected(config.error());
    auto ws = api.require_workspace();
    if (!ws) return std::unexpected(ws.error());
    return workspace::auth::oauth2_token_key(workspace_key(*ws), *config);
}

}  // namespace

std::expected<workspace::OAuth2Config, ApiError> resolve_oauth2_config(session::Core& api, const workspace::Auth& auth,
                                                                       const std::optional<std::string>& path) {
    auto ws = api.require_workspace();
    if (!ws) return std::unexpected(ws.error());
    std::vector<workspace::FolderMeta> chain;
    if (path) chain = ws->folder_chain(*path);
    const auto effective = workspace::render::resolve_auth(auth, chain, ws->meta);
    const auto* o = std::get_if<workspace::OAuth2Config>(&effective);
    if (!o) return std::unexpected(ApiError::invalid_input("This request does not use OAuth 2.0"));
    const auto ctx = resolve_context(api, *ws);
    auto render = [&ctx](const std::string& t) {
        workspace::Unresolved left;
        return workspace::render_template(ctx, t, left);
    };
    auto trimmed = [&render](const std::string& t) { return std::string(text::trim(render(t))); };
    workspace::OAuth2Config out = *o;
    out.token_url = trimmed(o->token_url);
    out.auth_url = trimmed(o->auth_url);
    out.redirect_uri = trimmed(o->redirect_uri);
    out.client_id = trimmed(o->client_id);
    out.client_secret = render(o->client_secret);
    out.scope = render(o->scope);
    out.audience = render(o->audience);
    out.username = render(o->username);
    out.password = render(o->password);
    out.header_prefix = render(o->header_prefix);
    return out;
}

std::string token_preview(std::string_view token) { return results::token_preview(token); }

Json oauth2_status_json(const std::optional<workspace::auth::TokenSet>& token) {
    results::TokenStatus status;
    if (token) {
        status.has_token = true;
        status.token_preview = results::token_preview(token->access_token);
        status.expires_at = token->expires_at;
        status.scope = token->scope;
        status.has_refresh_token = token->refresh_token.has_value();
    }
    return rec::to_value(status);
}

ApiResult oauth2_status(session::Core& api, const workspace::Auth& auth, const std::optional<std::string>& path) {
    auto key = token_key(api, auth, path);
    if (!key) return std::unexpected(key.error());
    auto& tokens = api.send_state().oauth_tokens;
    return oauth2_status_json(tokens ? tokens->get(*key) : std::nullopt);
}

ApiResult oauth2_clear(session::Core& api, const workspace::Auth& auth, const std::optional<std::string>& path) {
    auto key = token_key(api, auth, path);
    if (!key) return std::unexpected(key.error());
    if (auto& tokens = api.send_state().oauth_tokens) tokens->remove(*key);
    return nullptr;
}

}  // namespace tavrel::api::send
