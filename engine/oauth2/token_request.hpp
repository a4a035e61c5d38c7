#pragma once
// OAuth 2.0 tokens over the network: the requests to the token endpoint (client credentials,
// password, authorization code, refresh), the reading of its answer, and `oauth2_get_token`, which
// a sending path calls before it sends a request whose auth is OAuth 2.0.
//
// `oauth2_get_token` reuses a stored token while it is more than 30 seconds from its expiry,
// refreshes a due one with its refresh token, and otherwise asks for a new one with the client
// credentials or password grant. The interactive grants (authorization code, implicit) never
// start a browser here: without a usable token they answer with a message that sends the user
// to the sign-in (sign_in.hpp).
//
// Failures are `Error`s (error.hpp) of code auth, or of code network when the HTTP client got no
// response: then the message is the client's own and its `http::ErrorKind` is kept beside it. No message quotes the client secret, the password, a refresh
// token, an authorization code or a PKCE verifier: where the endpoint's answer echoes one of
// them, it is masked.
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "core/task.hpp"
#include "engine/http/options.hpp"
#include "engine/oauth2/error.hpp"
#include "workspace/auth/token_store.hpp"
#include "workspace/model/auth.hpp"

namespace boost::asio {
class thread_pool;
}

namespace tavrel::engine::http {
class CookieJar;
}

namespace tavrel::engine::oauth2 {

using workspace::OAuth2Config;
using workspace::auth::OAuthTokens;
using workspace::auth::TokenSet;

// Milliseconds since the Unix epoch (UTC). Tests hand in their own clock.
using EpochClock = std::function<std::int64_t()>;
std::int64_t epoch_ms_now();

// What the token requests hand to the HTTP client, untouched, plus the clock expiry is judged by.
// The cache, the pool and the jar must outlive every task that uses the context.
struct TokenClient {
    http::TlsConfigCache* tls_cache = nullptr;
    boost::asio::thread_pool* blocking = nullptr;
    http::ClientOptions options;
    http::CookieJar* cookie_jar = nullptr;  // none: token requests send and keep no cookies
    EpochClock now = epoch_ms_now;
};

// Form parameters in the order they go on the wire.
using FormPairs = std::vector<std::pair<std::string, std::string>>;

// A stored token counts as usable only while the clock is more than this before its expiry.
inline constexpr std::int64_t kExpiryMarginMs = 30'000;
// Characters of the endpoint's answer quoted in a message.
inline constexpr std::size_t kBodyExcerptChars = 300;

inline constexpr std::string_view kNeedsSignInMessage =
    "No valid OAuth 2.0 token. Open the Auth tab and click \"Get token\" to sign in.";

// The token for `config` under `scope` (the caller's workspace scope text, see oauth2_token_key):
// the stored one while usable, else a refreshed or newly granted one, which is stored.
core::Task<Result<TokenSet>> oauth2_get_token(std::string scope, TokenClient client, OAuthTokens& tokens,
                                              OAuth2Config config);

// The grant's own pairs (grant_type, and username and password for the password grant), then
// `extra`, sent with oauth2_token_request. Stores nothing. The implicit grant has no request.
core::Task<Result<TokenSet>> oauth2_grant_request(TokenClient client, OAuth2Config config, FormPairs extra);

// One POST of `pairs`, then scope, audience and the client authentication, to the token URL.
// Stores nothing.
core::Task<Result<TokenSet>> oauth2_token_request(TokenClient client, OAuth2Config config, FormPairs pairs);

// Reads a token endpoint's answer: a JSON object, or form pairs holding access_token or error.
// `now_ms` becomes obtainedAt.
Result<TokenSet> oauth2_parse_token_response(std::uint16_t status, std::string_view body, std::int64_t now_ms);

// The token of an implicit-grant redirect, from its parameters.
Result<TokenSet> oauth2_parse_fragment(const std::map<std::string, std::string>& params, std::int64_t now_ms);

}  // namespace tavrel::engine::oauth2
