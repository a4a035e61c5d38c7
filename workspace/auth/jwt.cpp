#include "workspace/auth/jwt.hpp"

#include <limits>

#include <fmt/format.h>

#include "core/json/text_reader.hpp"
#include "core/text/base64.hpp"
#include "core/text/trim.hpp"
#include "workspace/auth/crypto.hpp"
#include "workspace/auth/encoding.hpp"
#include "workspace/auth/keys.hpp"

namespace tavrel::workspace::auth {

namespace {

std::optional<std::string> decode_any_base64(std::string_view text) {
    std::string s(text);
    auto padded = [](std::string t) {
        while (t.size() % 4 != 0) t += '=';
        return t;
    };
    auto url_to_std = [](std::string t) {
        for (char& c : t) {
            if (c == '-') c = '+';
            else if (c == '_') c = '/';
            else if (c == '+' || c == '/') return std::string("!");  // not of the URL-safe alphabet
        }
        return t;
    };
    if (auto d = text::base64_decode(s)) return d;
    if (s.find('=') == std::string::npos)
        if (auto d = text::base64_decode(padded(s))) return d;
    auto u = url_to_std(s);
    if (auto d = text::base64_decode(u)) return d;
    if (u.find('=') == std::string::npos)
        if (auto d = text::base64_decode(padded(u))) return d;
    return std::nullopt;
}

bool is_hmac(JwtAlgorithm a) {
    return a == JwtAlgorithm::hs256 || a == JwtAlgorithm::hs384 || a == JwtAlgorithm::hs512;
}

}  // namespace

std::string_view jwt_algorithm_name(JwtAlgorithm a) { return rec::enum_name(a); }

std::string jwt_to_json(const Json& v) {
    std::string out;
    append_compact_json(out, v);
    return out;
}

SchemeResult<Json> jwt_claims_object(std::string_view text, std::string_view label) {
    if (text::is_blank(text)) return Json::object();
    auto parsed = json::parse_json(text);
    if (!parsed) return scheme_error(fmt::format("{} isn't valid JSON: {}", label, parsed.error().text()));
    if (!parsed->is_object()) return scheme_error(fmt::format("{} must be a JSON object ({{ \u2026 }})", label));
    return std::move(*parsed);
}

SchemeResult<std::string> jwt_sign(JwtAlgorithm algorithm, std::string_view secret, bool secret_base64,
                                   const Json& user_header, const Json& claims) {
    if (!claims.is_object()) return scheme_error("The JWT payload must be a JSON object ({ \u2026 }).");
    Json header = Json::object();
    header["alg"] = std::string(jwt_algorithm_name(algorithm));
    header["typ"] = "JWT";
    if (user_header.is_object()) {
        for (const auto& [name, value] : user_header.items()) {
            if (name == "alg") continue;
            if (name == "typ" && value.is_null()) {
                header.erase("typ");
                continue;
            }
            header[name] = value;
        }
    }
    const std::string signing_input =
        base64url_encode(jwt_to_json(header)) + "." + base64url_encode(jwt_to_json(claims));

    std::string signature;
    const auto name = jwt_algorithm_name(algorithm);
    if (is_hmac(algorithm)) {
        std::string key;
        if (secret_base64) {
            auto decoded = decode_any_base64(text::trim(secret));
            if (!decoded)
                return scheme_error("The JWT secret isn't valid base64. Fix it, or turn off the base64 option.");
            key = std::move(*decoded);
        } else {
            key = std::string(secret);
        }
        if (key.empty()) return scheme_error("The JWT secret is empty.");
        const Hash h = algorithm == JwtAlgorithm::hs256   ? Hash::sha256
                       : algorithm == JwtAlgorithm::hs384 ? Hash::sha384
                                                          : Hash::sha512;
        signature = hmac(h, key, signing_input);
    } else {
        if (text::is_blank(secret)) return scheme_error(fmt::format("{} needs a private key (PEM).", name));
        SchemeResult<std::string> sig = scheme_error("");
        switch (algorithm) {
            case JwtAlgorithm::rs256: sig = parse_private_key(secret, RsaScheme::pkcs1_sha256, signing_input); break;
            case JwtAlgorithm::rs384: sig = parse_private_key(secret, RsaScheme::pkcs1_sha384, signing_input); break;
            case JwtAlgorithm::rs512: sig = parse_private_key(secret, RsaScheme::pkcs1_sha512, signing_input); break;
            case JwtAlgorithm::ps256: sig = parse_private_key(secret, RsaScheme::pss_sha256, signing_input); break;
            case JwtAlgorithm::ps384: sig = parse_private_key(secret, RsaScheme::pss_sha384, signing_input); break;
            case JwtAlgorithm::ps512: sig = parse_private_key(secret, RsaScheme::pss_sha512, signing_input); break;
            case JwtAlgorithm::es256: sig = ecdsa_sign_pem(secret, EcCurve::p256, signing_input); break;
            case JwtAlgorithm::es384: sig = ecdsa_sign_pem(secret, EcCurve::p384, signing_input); break;
            default: break;
        }
        if (!sig) return scheme_error(sig.error());
        signature = std::move(*sig);
    }
    return signing_input + "." + base64url_encode(signature);
}

SchemeResult<std::string> asap_token(const AsapInput& in) {
    if (is_hmac(in.algorithm))
        return scheme_error("ASAP tokens are signed with a private key: use an RS, PS or ES algorithm.");
    const auto kid = text::trim(in.key_id), iss = text::trim(in.issuer), jti = text::trim(in.jti);
    if (kid.empty()) return scheme_error("ASAP needs a key id (kid).");
    if (iss.empty()) return scheme_error("ASAP needs an issuer.");
    if (jti.empty()) return scheme_error("ASAP needs a token id (jti).");
    auto audiences = split_trimmed(in.audience, ',');
    if (audiences.empty()) return scheme_error("ASAP needs an audience.");
    if (in.expires_in < 1 || in.expires_in > 3600)
        return scheme_error("An ASAP token must expire after 1 to 3600 seconds.");

    Json claims = Json::object();
    claims["iss"] = std::string(iss);
    if (auto sub = text::trim(in.subject); !sub.empty()) claims["sub"] = std::string(sub);
    if (audiences.size() == 1) claims["aud"] = audiences.front();
    else claims["aud"] = audiences;
    claims["iat"] = in.now;
    constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
    claims["exp"] = in.now > kMax - static_cast<std::int64_t>(in.expires_in) ? kMax : in.now + in.expires_in;
    claims["jti"] = std::string(jti);
    if (in.extra_claims && in.extra_claims->is_object())
        for (const auto& [name, value] : in.extra_claims->items())
            if (!claims.contains(name)) claims[name] = value;
    Json header = Json::object();
    header["kid"] = std::string(kid);
    return jwt_sign(in.algorithm, in.private_key, false, header, claims);
}

}  // namespace tavrel::workspace::auth
