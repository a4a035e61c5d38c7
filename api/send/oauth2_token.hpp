#pragma once
// The OAuth 2.0 token of a request, a load target or an MCP connection as the value of its
// Authorization header: the stored token while it is valid, a refreshed or newly requested one
// otherwise (grants that need no browser; the interactive ones answer with what to do in the app).
#include "core/expected.hpp"
#include <string>

#include "api/error.hpp"
#include "core/task.hpp"
#include "engine/http/options.hpp"
#include "workspace/model/auth.hpp"

namespace boost::asio {
class thread_pool;
}
namespace tavrel::engine::http {
class TlsConfigCache;
class CookieJar;
}  // namespace tavrel::engine::http
namespace tavrel::workspace::auth {
class OAuthTokens;
}

namespace tavrel::api::send {

// Where a token comes from and how its requests are sent; `jar` none: no cookies.
struct TokenRoad {
    workspace::auth::OAuthTokens* tokens = nullptr;
    engine::http::TlsConfigCache* tls = nullptr;
    boost::asio::thread_pool* blocking = nullptr;
    engine::http::CookieJar* jar = nullptr;
};

// Errors: "auth" when there is no token store, else the token request's own failure.
core::Task<std::expected<std::string, ApiError>> oauth2_authorization(TokenRoad road, std::string scope,
                                                                      engine::http::ClientOptions options,
                                                                      workspace::OAuth2Config config);

}  // namespace tavrel::api::send
