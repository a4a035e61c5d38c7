#include "api/send/oauth2_token.hpp"

#include "engine/oauth2/token_request.hpp"
#include "workspace/auth/simple.hpp"
#include "workspace/auth/token_store.hpp"

namespace tavrel::api::send {

core::Task<std::expected<std::string, ApiError>> oauth2_authorization(TokenRoad road, std::string scope,
                                                                      engine::http::ClientOptions options,
                                                                      workspace::OAuth2Config config) {
    if (!road.tokens)
        co_return std::unexpected(ApiError::make(ErrorCode::auth, "The OAuth 2.0 token store is not available"));
    engine::oauth2::TokenClient client;
    client.tls_cache = road.tls;
    client.blocking = road.blocking;
    client.options = std::move(options);
    client.cookie_jar = road.jar;
    const auto prefix = config.header_prefix;
    auto token =
        co_await engine::oauth2::oauth2_get_token(std::move(scope), std::move(client), *road.tokens, std::move(config));
    if (!token) co_return std::unexpected(ApiError::from_oauth2_error(token.error()));
    co_return workspace::auth::prefixed_token(prefix, token->access_token);
}

}  // namespace tavrel::api::send
