#pragma once
// JSON Web Tokens (JWS compact form) for the jwt and asap kinds: the user's claims and header
// members signed with HMAC, RSA (PKCS#1 v1.5 or PSS) or ECDSA; ASAP builds its claims from the
// issuer, audience, key id and lifetime.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/json.hpp"
#include "workspace/auth/request.hpp"
#include "workspace/model/auth.hpp"

namespace tavrel::workspace::auth {

std::string_view jwt_algorithm_name(JwtAlgorithm a);
// Compact JSON (no white space, members in their order).
std::string jwt_to_json(const Json& v);
// A blank text is an empty object; otherwise a JSON object or a message naming `label`.
SchemeResult<Json> jwt_claims_object(std::string_view text, std::string_view label);

SchemeResult<std::string> jwt_sign(JwtAlgorithm algorithm, std::string_view secret, bool secret_base64,
                                   const Json& user_header, const Json& claims);

struct AsapInput {
    std::string key_id, private_key, issuer, subject, audience, jti;
    std::int64_t now = 0;  // seconds since the Unix epoch
    std::uint32_t expires_in = 3600;
    std::optional<Json> extra_claims;
    JwtAlgorithm algorithm = JwtAlgorithm::rs256;
};
SchemeResult<std::string> asap_token(const AsapInput& in);

}  // namespace tavrel::workspace::auth
