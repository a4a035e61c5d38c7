#include "api/send/prepare.hpp"

#include <fmt/format.h>

#include "api/session/core.hpp"
#include "api/send/auth_step.hpp"
#include "api/send/client_options.hpp"
#include "api/send/resolve.hpp"
#include "api/send/road.hpp"
#include "api/send/state.hpp"
#include "core/text/trim.hpp"
#include "workspace/render/render_request.hpp"

namespace tavrel::api::send {

namespace {

std::string_view grant_label(workspace::OAuth2GrantType grant) {
    return grant == workspace::OAuth2GrantType::implicit ? "implicit" : "authorization code";
}

}  // namespace

TokenStep token_step(const SendRoad& road) {
    return TokenStep{TokenRoad{road.tokens, road.tls, road.blocking, road.jar.get()}, workspace_key(road.ws),
                     road.browser_sign_in, road.console};
}

TokenStep app_token_step(session::Core& api, const workspace::Workspace& ws, engine::http::CookieJar* jar,
                         Redactions redactions, std::string_view console_label) {
    auto& st = api.send_state();
    TokenStep step{TokenRoad{st.oauth_tokens.get(), &st.tls(), &st.blocking(), jar}, workspace_key(ws), true,
                   std::nullopt};
    step.console =
        Console{st.console, std::move(redactions), ConsoleSource::user, std::nullopt}.with_label(console_label);
    return step;
}

bool carries_oauth2_token(workspace::RequestKind kind) {
    using workspace::RequestKind;
    switch (kind) {
        case RequestKind::tcp:
        case RequestKind::udp:
        case RequestKind::dns:
        case RequestKind::mqtt: return false;
        default: return true;
    }
}

core::Task<std::optional<ApiError>> add_oauth2_token(TokenStep step, workspace::render::RenderedRequest* rendered,
                                                     std::string request_name, engine::http::ClientOptions options) {
    if (!rendered->oauth2 || workspace::render::has_header(rendered->headers, "Authorization")) co_return std::nullopt;
    const auto config = *rendered->oauth2;
    const auto grant = config.grant_type;
    const bool interactive =
        grant == workspace::OAuth2GrantType::authorization_code || grant == workspace::OAuth2GrantType::implicit;
    if (interactive && !step.browser_sign_in)
        co_return ApiError::make(
            ErrorCode::auth,
            fmt::format("'{}' uses the OAuth 2.0 {} grant, which needs a sign-in in the browser; a run from the "
                        "command line cannot sign in. Use the client credentials or password grant, or send a "
                        "token with Bearer auth",
                        text::trim(request_name), grant_label(grant)));
    // The request's own exchange observer (if any) is not the token's: its exchanges are listed
    // apart, under their own origin.
    options.exchange_observer.reset();
    if (step.console) options.exchange_observer = console_observer(*step.console, std::string(token_origin));
    auto header = co_await oauth2_authorization(step.road, std::move(step.scope), std::move(options), config);
    if (!header) co_return std::move(header.error());
    rendered->headers.push_back({"Authorization", std::move(*header)});
    co_return std::nullopt;
}

core::Task<std::expected<PreparedOpen, ApiError>> prepare_open(std::shared_ptr<session::Core> api,
                                                               workspace::Workspace ws, OpenStep step,
                                                               workspace::render::RenderedRequest* rendered) {
    auto options = effective_client_options(step.settings, step.request_settings);
    if (!options) co_return std::unexpected(std::move(options.error()));
    if (rendered->challenge) options->challenge_responder = challenge_responder(*rendered->challenge);
    const bool for_agent = step.host_hook != nullptr;
    if (step.host_hook) options->host_approval = std::move(step.host_hook);
    PreparedOpen out;
    if (step.settings.cookie_jar) out.jar = api->send_state().cookie_jars.jar(workspace_key(ws));
    if (carries_oauth2_token(step.kind)) {
        auto token = app_token_step(*api, ws, out.jar.get(), std::move(step.redactions), step.request_name);
        if (for_agent) token.console->source = ConsoleSource::agent;
        auto failed = co_await add_oauth2_token(std::move(token), rendered, step.request_name, *options);
        if (failed) co_return std::unexpected(std::move(*failed));
    }
    out.options = std::move(*options);
    co_return std::move(out);
}

}  // namespace tavrel::api::send
