#pragma once
// The failure of the OAuth 2.0 client: a message shown to the user unchanged, and a code that
// says whether the token endpoint or the sign-in refused (auth) or the HTTP client got no
// response at all (network, with the client's own kind beside it).
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "core/expected.hpp"
#include "engine/http/error.hpp"

namespace tavrel::engine::oauth2 {

enum class Errc : std::uint8_t {
    auth,     // the endpoint, the redirect or the sign-in gave no token; or the config cannot give one
    network,  // the token request got no response
};

struct Error {
    Errc code = Errc::auth;
    std::string message;                     // a whole phrase for the user; no secret in it
    std::optional<http::ErrorKind> network;  // set exactly when code is network
    bool operator==(const Error&) const = default;
};

template <class T>
using Result = std::expected<T, Error>;

inline Error auth_failure(std::string message) { return Error{Errc::auth, std::move(message), std::nullopt}; }

// The HTTP client's failure as it stands: its message, and its kind.
inline Error network_failure(const http::EngineError& e) { return Error{Errc::network, e.message, e.kind}; }

}  // namespace tavrel::engine::oauth2
