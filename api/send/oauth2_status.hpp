#pragma once
// What the request editor asks of the OAuth 2.0 token store: the effective, variable-resolved
// configuration of the auth being edited ("inherit" followed through the folders to the
// workspace), whether a token is stored for it, and forgetting that token.
#include <optional>
#include <string>

#include "api/error.hpp"
#include "core/json/json.hpp"
#include "workspace/auth/token_store.hpp"
#include "workspace/model/auth.hpp"

namespace tavrel::api {
namespace session {
class Core;
}
}  // namespace tavrel::api

namespace tavrel::api::send {

std::expected<workspace::OAuth2Config, ApiError> resolve_oauth2_config(session::Core& api, const workspace::Auth& auth,
                                                                       const std::optional<std::string>& path);

// More than 12 characters: the first 6, "…" and the last 4; otherwise six bullets
// (`results::token_preview`).
std::string token_preview(std::string_view token);

// The written `results::TokenStatus` of the stored token (none: "no token"), its access token
// shown only as its preview.
Json oauth2_status_json(const std::optional<workspace::auth::TokenSet>& token);

ApiResult oauth2_status(session::Core& api, const workspace::Auth& auth, const std::optional<std::string>& path);
ApiResult oauth2_clear(session::Core& api, const workspace::Auth& auth, const std::optional<std::string>& path);

}  // namespace tavrel::api::send
