#pragma once
// The credentials among the settings of each auth scheme: the fields that hold a password, a
// token, a client or signing secret or a private key. The request history keeps these only in a
// protected form, never in the clear; everything else of an auth (user names, URLs, key names,
// algorithms) is kept as it is.
#include <string>
#include <string_view>
#include <variant>

#include "workspace/model/auth.hpp"

namespace tavrel::workspace::files {

namespace detail {

template <class F>
void secrets_of(InheritAuth&, F&&) {}
template <class F>
void secrets_of(NoAuth&, F&&) {}
template <class F>
void secrets_of(BasicAuth& a, F&& f) {
    f("password", a.password);
}
template <class F>
void secrets_of(BearerAuth& a, F&& f) {
    f("token", a.token);
}
template <class F>
void secrets_of(ApiKeyAuth& a, F&& f) {
    f("value", a.value);
}
template <class F>
void secrets_of(OAuth2Config& a, F&& f) {
    f("clientSecret", a.client_secret);
    f("password", a.password);
}
template <class F>
void secrets_of(DigestAuth& a, F&& f) {
    f("password", a.password);
}
template <class F>
void secrets_of(NtlmAuth& a, F&& f) {
    f("password", a.password);
}
template <class F>
void secrets_of(AwsSigV4Config& a, F&& f) {
    f("secretKey", a.secret_key);
    f("sessionToken", a.session_token);
}
template <class F>
void secrets_of(OAuth1Config& a, F&& f) {
    f("consumerSecret", a.consumer_secret);
    f("token", a.token);
    f("tokenSecret", a.token_secret);
    f("privateKey", a.private_key);
}
template <class F>
void secrets_of(JwtConfig& a, F&& f) {
    f("secret", a.secret);
}
template <class F>
void secrets_of(HawkConfig& a, F&& f) {
    f("key", a.key);
}
template <class F>
void secrets_of(EdgeGridConfig& a, F&& f) {
    f("clientToken", a.client_token);
    f("clientSecret", a.client_secret);
    f("accessToken", a.access_token);
}
template <class F>
void secrets_of(AsapConfig& a, F&& f) {
    f("privateKey", a.private_key);
}

}  // namespace detail

// Calls `f(key, value)` for each credential field of the auth's scheme, in declaration order,
// with the field's key and a reference to its text. Inherit and none have none.
template <class F>
void for_each_auth_secret(Auth& auth, F&& f) {
    std::visit([&](auto& scheme) { detail::secrets_of(scheme, f); }, static_cast<Auth::variant_type&>(auth));
}

}  // namespace tavrel::workspace::files
