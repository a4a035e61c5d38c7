#pragma once
// Private keys pasted as PEM text: finding the private-key block, unwrapping PKCS#8, refusing the
// forms that can't be used with a message that says what to do, and making the RSA and ECDSA
// signatures of the JWT, ASAP and OAuth 1.0 schemes. Nothing is cached: every signature reads the
// key text again.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "workspace/auth/request.hpp"

namespace tavrel::workspace::auth {

struct RsaKeyDer {
    std::string der;  // RSAPrivateKey (PKCS#1)
};
struct EcKeyDer {
    std::string der;                       // ECPrivateKey (SEC 1)
    std::optional<std::string> curve_oid;  // content bytes of the PKCS#8 wrapper's curve identifier
};
using PrivateKeyDer = std::variant<RsaKeyDer, EcKeyDer>;

enum class RsaScheme : std::uint8_t {
    pkcs1_sha1,
    pkcs1_sha256,
    pkcs1_sha384,
    pkcs1_sha512,
    pss_sha256,
    pss_sha384,
    pss_sha512
};
enum class EcCurve : std::uint8_t { p256, p384 };

SchemeResult<PrivateKeyDer> read_private_key_pem(std::string_view text);
SchemeResult<PrivateKeyDer> read_pkcs8(std::string_view der);

// The RSA signature of `message` with the key in `text`, exactly as long as the modulus. SHA-1
// accepts moduli of 1024 to 16384 bits and checks its own result; the SHA-2 schemes accept 2048
// to 4096 bits in steps of 512.
SchemeResult<std::string> parse_private_key(std::string_view text, RsaScheme scheme, std::string_view message);

// The JWS form of an ECDSA signature (r and s, fixed length, big-endian) with the curve's hash.
SchemeResult<std::string> ecdsa_sign_pem(std::string_view text, EcCurve curve, std::string_view message);

inline constexpr std::string_view kRsaDamagedMessage = "The RSA private key is damaged or in a form Tavrel can't read.";

}  // namespace tavrel::workspace::auth
