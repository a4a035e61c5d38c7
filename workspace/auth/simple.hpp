#pragma once
// The schemes applied while a request is rendered, before signing: Basic, Bearer and API key, the
// explicit Authorization header rule, and the inheritance of auth settings through folders.
#include <span>
#include <string>
#include <string_view>

#include "workspace/auth/request.hpp"
#include "workspace/model/auth.hpp"

namespace tavrel::workspace::auth {

// The effective auth: the request's own unless it inherits, else the nearest folder's (the list
// runs from the top folder down to the request's own folder), else the workspace's. An inherit
// that reaches the workspace means no authentication.
const Auth& effective_auth(const Auth& request, std::span<const Auth* const> folders_top_down, const Auth& workspace);

// True when the headers already carry "Authorization" (any letter case): it then wins over every
// auth kind except API key.
bool has_explicit_authorization(const Headers& headers);
// True when the effective auth is set aside because the headers carry their own "Authorization":
// every kind but none and API key is then ignored altogether (nothing rendered, no header, no
// OAuth 2.0 token, no challenge answer, no signature).
bool overridden_by_authorization_header(const Auth& effective, const Headers& headers);

// "Basic " and the base64 of "username:password".
std::string basic_authorization(std::string_view username, std::string_view password);
// The trimmed prefix, one space and the token, or the token alone when the prefix is blank.
std::string prefixed_token(std::string_view prefix, std::string_view token);

// Appends name=value to the URL's query before any fragment, both encoded as
// application/x-www-form-urlencoded; no separator after a trailing "?" or "&".
std::string url_with_query_param(std::string_view url, std::string_view name, std::string_view value);

// What Basic, Bearer or API key (already rendered) add to the request; an empty change for every
// other kind, and for all but API key when the request has its own Authorization header.
AuthChange direct_auth_change(const Auth& rendered, const SignInput& request);

}  // namespace tavrel::workspace::auth
