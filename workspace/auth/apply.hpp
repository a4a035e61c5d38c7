#pragma once
// The last stage of rendering a request: running its signing scheme (AWS Signature V4, OAuth 1.0,
// JWT, Hawk, Akamai EdgeGrid, ASAP) over the final method, URL, headers and body, and adding an
// OAuth 2.0 token once the sending path holds one. A failure is a WorkspaceError of kind auth
// carrying the scheme's sentence, and leaves the request untouched.
#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <variant>

#include "workspace/auth/request.hpp"
#include "workspace/model/auth.hpp"
#include "workspace/store/error.hpp"

namespace tavrel::workspace::auth {

// The rendered settings of a signing scheme (texts rendered, other fields copied).
using SigningAuth = std::variant<AwsSigV4Config, OAuth1Config, JwtConfig, HawkConfig, EdgeGridConfig, AsapConfig>;

// What a signing draws from outside: the clock and the random nonces. Tests pass fixed ones.
struct SigningSources {
    std::function<std::chrono::system_clock::time_point()> now = [] { return std::chrono::system_clock::now(); };
    std::function<std::string(std::size_t)> random_hex;  // n bytes as 2n hex digits; random_token when empty
    std::function<std::string()> uuid;                   // random version 4 UUID when empty
};

// The signing settings of an effective auth, or nothing for the other kinds.
std::optional<SigningAuth> signing_auth_of(const Auth& rendered);

// Computes the scheme's change for `request`; nothing is changed on failure.
WsResult<AuthChange> signing_change(const SigningAuth& auth, const SignInput& request,
                                    const SigningSources& sources = {});
// Computes and applies it.
WsResult<void> apply_auth(SignInput& request, const SigningAuth& auth, const SigningSources& sources = {});

// Appends ("Authorization", prefix and token); the prefix is trimmed, and the token stands alone
// when it is blank.
void push_authorization_header(Headers& headers, std::string_view header_prefix, std::string_view token);

}  // namespace tavrel::workspace::auth
