#pragma once
// The OAuth 2.0 browser sign-in for the authorization code grant (with or without PKCE) and the
// implicit grant: a one-shot listener on the loopback address the redirect URI names, the
// authorization URL opened in the user's browser, the browser's return to the redirect URI
// answered with a small page, then the code exchanged for a token (or the token read from the
// redirect). The client credentials and password grants just ask the token endpoint. Either way
// the new token replaces the stored one and is returned.
//
// The listener binds only the loopback address of the redirect URI (127.0.0.1 for "localhost"
// and "127.0.0.1", ::1 for "[::1]"), never a wildcard. It serves one connection at a time and
// looks only at the request line of each, read within `SignInLimits::read` and at most
// `kMaxCallbackBytes`; a request for another path, a callback without the state this sign-in
// sent, bytes that are no HTTP and a connection that stays silent are answered (or dropped) and
// the sign-in keeps waiting until `SignInLimits::wait` has passed. Listener and connections are
// closed when the sign-in ends, however it ends, also when the caller drops the task.
#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "engine/oauth2/token_request.hpp"

namespace tavrel::engine::oauth2 {

// Opens a URL in the user's browser; gives an error text when it could not. Called once per
// sign-in, on the sign-in's task; it must not wait for the browser.
using LinkOpener = std::function<std::optional<std::string>(const std::string& url)>;

struct SignInLimits {
    std::chrono::milliseconds wait{std::chrono::seconds(300)};  // for the browser to come back
    std::chrono::milliseconds read{std::chrono::seconds(3)};    // for one connection's request line
};

// Bytes of one connection that are looked at; the rest of a longer request is ignored.
inline constexpr std::size_t kMaxCallbackBytes = 8192;

// Signs in and stores the token under oauth2_token_key(scope, config). `tokens` must outlive
// the task.
core::Task<Result<TokenSet>> oauth2_sign_in(SignInLimits limits, TokenClient client, OAuth2Config config,
                                            OAuthTokens& tokens, std::string scope, LinkOpener open_link);

// The authorization URL with response_type, client_id, redirect_uri, state, scope and audience
// (when not blank) and, given a challenge, code_challenge and code_challenge_method=S256
// appended to its query.
Result<std::string> oauth2_authorize_url(const OAuth2Config& config, std::string_view state,
                                         std::optional<std::string_view> challenge);

// A fresh PKCE verifier (43 base64url characters from 32 random bytes) and its S256 challenge.
std::pair<std::string, std::string> pkce_pair();
// The S256 challenge of a verifier: base64url without padding of its SHA-256.
std::string pkce_challenge(std::string_view verifier);

// The complete HTTP answers to the browser. The redirect page moves a fragment (implicit grant)
// into the query of a new request to the same path; the result page closes the round trip.
std::string oauth2_redirect_page();
std::string oauth2_result_page(bool signed_in, std::string_view message);

}  // namespace tavrel::engine::oauth2
