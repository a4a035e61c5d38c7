#include "api/send/export_render.hpp"

#include <fmt/format.h>

#include "api/send/auth_step.hpp"
#include "api/send/resolve.hpp"
#include "api/send/state.hpp"
#include "workspace/auth/apply.hpp"
#include "workspace/auth/token_store.hpp"
#include "workspace/render/render_request.hpp"
#include "workspace/store/request_tree.hpp"

namespace tavrel::api::send {

namespace {

// The display names of the kinds whose signature is made for one copy and soon expires.
std::optional<std::string_view> signing_name(const workspace::Auth& auth) {
    if (std::holds_alternative<workspace::AwsSigV4Config>(auth)) return "AWS Signature V4";
    if (std::holds_alternative<workspace::OAuth1Config>(auth)) return "OAuth 1.0";
    if (std::holds_alternative<workspace::JwtConfig>(auth)) return "JWT";
    if (std::holds_alternative<workspace::HawkConfig>(auth)) return "Hawk";
    if (std::holds_alternative<workspace::EdgeGridConfig>(auth)) return "Akamai EdgeGrid";
    if (std::holds_alternative<workspace::AsapConfig>(auth)) return "ASAP";
    return std::nullopt;
}

// The request with its references as written: no layers, secret values not filled.
std::expected<workspace::render::RenderedRequest, ApiError> render_as_written(session::Core& api,
                                                                              const workspace::Workspace& ws,
                                                                              const workspace::Request& request,
                                                                              const std::optional<std::string>& path) {
    workspace::render::RenderInputs inputs;
    if (path) inputs.folders = ws.folder_chain(*path);
    inputs.root = ws.root;
    inputs.allow_outside_files = api.settings_snapshot().files_outside_workspace;
    inputs.workspace = ws.meta;
    const workspace::ResolveContext none;
    auto rendered = workspace::render::render_request(request, inputs, none, sending_auth_step());
    if (!rendered) return std::unexpected(ApiError::from_workspace_error(rendered.error()));
    return std::move(*rendered);
}

}  // namespace

std::expected<PreparedExport, ApiError> prepare_export(session::Core& api, const workspace::Request& request,
                                                       const std::optional<std::string>& path, bool resolve) {
    auto ws = api.require_workspace();
    if (!ws) return std::unexpected(ws.error());
    auto rendered = resolve ? resolve_request(api, *ws, request, path) : render_as_written(api, *ws, request, path);
    if (!rendered) return std::unexpected(std::move(rendered.error()));

    PreparedExport out{std::move(*rendered), {}};
    auto& r = out.request;
    if (r.oauth2 && !workspace::render::has_header(r.headers, "Authorization")) {
        // The stored token is used with or without the variables; none is fetched here.
        std::optional<std::string> token;
        if (auto* tokens = api.send_state().oauth_tokens.get()) {
            const auto key = workspace::auth::oauth2_token_key(workspace_key(*ws), *r.oauth2);
            if (auto stored = tokens->get(key)) token = stored->access_token;
        }
        if (!token) {
            out.notes.emplace_back(token_note);
            token = std::string(token_placeholder);
        }
        workspace::auth::push_authorization_header(r.headers, r.oauth2->header_prefix, *token);
    }
    if (r.challenge) {
        out.notes.push_back(std::holds_alternative<workspace::render::DigestCredentials>(*r.challenge)
                                ? "This request uses Digest auth, which Tavrel answers when the server asks: this code "
                                  "sends no credentials."
                                : "This request uses NTLM auth, which Tavrel answers when the server asks: this code "
                                  "sends no credentials.");
    } else if (auto name = signing_name(r.auth)) {
        out.notes.push_back(fmt::format(
            "The {} signature was made for this copy and soon expires: sign each request in your code.", *name));
    }
    return out;
}

}  // namespace tavrel::api::send
