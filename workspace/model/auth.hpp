#pragma once
// The authentication setting of a request, a folder or the workspace: one of fourteen schemes
// with that scheme's settings. In JSON it is one object whose key "type" names the scheme and
// whose other keys are the scheme's own (no nesting); the tag may stand anywhere when read, and
// is written first. Every key of every scheme has a default, so {"type": "jwt"} is complete.
// Writers leave a key out only when it holds the reader's default, so a written value reads back
// equal.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>

#include "core/json/buffered.hpp"
#include "core/json/text_reader.hpp"
#include "core/record/record.hpp"
#include "core/record/tagged.hpp"
#include "workspace/model/instances.hpp"

namespace tavrel::workspace {

// ---- value enumerations of the schemes' settings

enum class AuthLocation : std::uint8_t { header, query };
constexpr std::array<std::string_view, 2> enum_names(AuthLocation) { return {"header", "query"}; }

enum class OAuth1SignatureMethod : std::uint8_t {
    hmac_sha1,
    hmac_sha256,
    hmac_sha512,
    rsa_sha1,
    rsa_sha256,
    rsa_sha512,
    plaintext
};
constexpr std::array<std::string_view, 7> enum_names(OAuth1SignatureMethod) {
    return {"HMAC-SHA1", "HMAC-SHA256", "HMAC-SHA512", "RSA-SHA1", "RSA-SHA256", "RSA-SHA512", "PLAINTEXT"};
}

// Eleven algorithms: there is no ES512.
enum class JwtAlgorithm : std::uint8_t { hs256, hs384, hs512, rs256, rs384, rs512, ps256, ps384, ps512, es256, es384 };
constexpr std::array<std::string_view, 11> enum_names(JwtAlgorithm) {
    return {"HS256", "HS384", "HS512", "RS256", "RS384", "RS512", "PS256", "PS384", "PS512", "ES256", "ES384"};
}

enum class HawkAlgorithm : std::uint8_t { sha256, sha1 };
constexpr std::array<std::string_view, 2> enum_names(HawkAlgorithm) { return {"sha256", "sha1"}; }

enum class OAuth2GrantType : std::uint8_t { client_credentials, password, authorization_code, implicit };
constexpr std::array<std::string_view, 4> enum_names(OAuth2GrantType) {
    return {"clientCredentials", "password", "authorizationCode", "implicit"};
}

enum class OAuth2ClientAuth : std::uint8_t { basic_header, body };
constexpr std::array<std::string_view, 2> enum_names(OAuth2ClientAuth) { return {"basicHeader", "body"}; }

// ---- defaults shared by every reader of the family (JSON, JSON text, YAML)

// The word before the token in the Authorization header: `prefix` of bearer and JWT, `headerPrefix`
// of OAuth 2.0.
inline std::string default_bearer_prefix() { return "Bearer"; }
inline std::string default_jwt_payload() { return "{}"; }
inline std::string default_jwt_query_param() { return "token"; }
// Where the sign-in of the authorization code grant comes back to.
inline std::string default_oauth2_redirect_uri() { return "http://127.0.0.1:53682/callback"; }
inline constexpr std::uint64_t kDefaultEdgeGridMaxBody = 131072;
inline constexpr std::uint32_t kDefaultAsapExpiresIn = 3600;

// ---- the schemes

// Use the authentication of the enclosing folder or workspace settings.
struct InheritAuth {
    static constexpr std::string_view record_name = "variant Auth::Inherit";
    static constexpr auto fields() { return std::tuple{}; }
    bool operator==(const InheritAuth&) const = default;
};

// Send no authentication.
struct NoAuth {
    static constexpr std::string_view record_name = "variant Auth::None";
    static constexpr auto fields() { return std::tuple{}; }
    bool operator==(const NoAuth&) const = default;
};

struct BasicAuth {
    std::string username;
    std::string password;
    static constexpr std::string_view record_name = "variant Auth::Basic";
    static constexpr auto fields() {
        return std::tuple{rec::field("username", &BasicAuth::username), rec::field("password", &BasicAuth::password)};
    }
    bool operator==(const BasicAuth&) const = default;
};

struct BearerAuth {
    std::string token;
    std::string prefix{default_bearer_prefix()};  // the word before the token in the Authorization header
    static constexpr std::string_view record_name = "variant Auth::Bearer";
    static constexpr auto fields() {
        return std::tuple{rec::field("token", &BearerAuth::token), rec::field("prefix", &BearerAuth::prefix)};
    }
    bool operator==(const BearerAuth&) const = default;
};

// A named key sent as a header or a query parameter. Its location is always written.
struct ApiKeyAuth {
    std::string key;
    std::string value;
    AuthLocation location = AuthLocation::header;
    static constexpr std::string_view record_name = "variant Auth::ApiKey";
    static constexpr auto fields() {
        return std::tuple{rec::field("key", &ApiKeyAuth::key), rec::field("value", &ApiKeyAuth::value),
                          rec::field("location", &ApiKeyAuth::location)};
    }
    bool operator==(const ApiKeyAuth&) const = default;
};

struct OAuth2Config {
    OAuth2GrantType grant_type = OAuth2GrantType::client_credentials;
    std::string token_url;
    std::string auth_url;
    std::string redirect_uri{default_oauth2_redirect_uri()};
    std::string client_id;
    std::string client_secret;
    std::string scope;
    std::string audience;
    std::string username;  // resource owner (password grant)
    std::string password;
    OAuth2ClientAuth client_auth = OAuth2ClientAuth::basic_header;
    bool pkce = true;  // with the authorization code grant
    std::string header_prefix{default_bearer_prefix()};

    static constexpr std::string_view record_name = "OAuth2Config";
    static constexpr auto fields() {
        using rec::Omit;
        using C = OAuth2Config;
        return std::tuple{rec::field("grantType", &C::grant_type),
                          rec::field("tokenUrl", &C::token_url),
                          rec::field("authUrl", &C::auth_url, Omit::when_default),
                          rec::field("redirectUri", &C::redirect_uri),
                          rec::field("clientId", &C::client_id),
                          rec::field("clientSecret", &C::client_secret, Omit::when_default),
                          rec::field("scope", &C::scope, Omit::when_default),
                          rec::field("audience", &C::audience, Omit::when_default),
                          rec::field("username", &C::username, Omit::when_default),
                          rec::field("password", &C::password, Omit::when_default),
                          rec::field("clientAuth", &C::client_auth),
                          rec::field("pkce", &C::pkce),
                          rec::field("headerPrefix", &C::header_prefix)};
    }
    bool operator==(const OAuth2Config&) const = default;
    // The body of an `Auth` (its entries other than "type", or the values after the tag).
    static json::ReadResult<OAuth2Config> from_content(json::BufferedValue v);
};

struct DigestAuth {
    std::string username;
    std::string password;
    static constexpr std::string_view record_name = "variant Auth::Digest";
    static constexpr auto fields() {
        return std::tuple{rec::field("username", &DigestAuth::username), rec::field("password", &DigestAuth::password)};
    }
    bool operator==(const DigestAuth&) const = default;
};

struct NtlmAuth {
    std::string username;
    std::string password;
    std::string domain;
    std::string workstation;
    static constexpr std::string_view record_name = "variant Auth::Ntlm";
    static constexpr auto fields() {
        using rec::Omit;
        return std::tuple{rec::field("username", &NtlmAuth::username), rec::field("password", &NtlmAuth::password),
                          rec::field("domain", &NtlmAuth::domain, Omit::when_default),
                          rec::field("workstation", &NtlmAuth::workstation, Omit::when_default)};
    }
    bool operator==(const NtlmAuth&) const = default;
};

struct AwsSigV4Config {
    std::string access_key;
    std::string secret_key;
    std::string session_token;  // of temporary credentials
    std::string region;
    std::string service;
    AuthLocation location = AuthLocation::header;  // query: a presigned query string

    static constexpr std::string_view record_name = "AwsSigV4Config";
    static constexpr auto fields() {
        using rec::Omit;
        using C = AwsSigV4Config;
        return std::tuple{rec::field("accessKey", &C::access_key),
                          rec::field("secretKey", &C::secret_key),
                          rec::field("sessionToken", &C::session_token, Omit::when_default),
                          rec::field("region", &C::region),
                          rec::field("service", &C::service),
                          rec::field("location", &C::location, Omit::when_default)};
    }
    bool operator==(const AwsSigV4Config&) const = default;
    // The body of an `Auth` (its entries other than "type", or the values after the tag).
    static json::ReadResult<AwsSigV4Config> from_content(json::BufferedValue v);
};

struct OAuth1Config {
    std::string consumer_key;
    std::string consumer_secret;
    std::string token;
    std::string token_secret;
    OAuth1SignatureMethod signature_method = OAuth1SignatureMethod::hmac_sha1;
    std::string private_key;  // PEM, for the RSA methods
    std::string callback;
    std::string verifier;
    std::string realm;
    bool include_version = true;
    bool include_body_hash = false;
    AuthLocation location = AuthLocation::header;

    static constexpr std::string_view record_name = "OAuth1Config";
    static constexpr auto fields() {
        using rec::Omit;
        using C = OAuth1Config;
        return std::tuple{rec::field("consumerKey", &C::consumer_key),
                          rec::field("consumerSecret", &C::consumer_secret, Omit::when_default),
                          rec::field("token", &C::token, Omit::when_default),
                          rec::field("tokenSecret", &C::token_secret, Omit::when_default),
                          rec::field("signatureMethod", &C::signature_method, Omit::when_default),
                          rec::field("privateKey", &C::private_key, Omit::when_default),
                          rec::field("callback", &C::callback, Omit::when_default),
                          rec::field("verifier", &C::verifier, Omit::when_default),
                          rec::field("realm", &C::realm, Omit::when_default),
                          rec::field("includeVersion", &C::include_version, Omit::when_default),
                          rec::field("includeBodyHash", &C::include_body_hash, Omit::when_default),
                          rec::field("location", &C::location, Omit::when_default)};
    }
    bool operator==(const OAuth1Config&) const = default;
    // An independent copy of every setting.
    OAuth1Config clone() const { return *this; }
    // The body of an `Auth` (its entries other than "type", or the values after the tag).
    static json::ReadResult<OAuth1Config> from_content(json::BufferedValue v);
};

// A JSON Web Token signed on each send.
struct JwtConfig {
    JwtAlgorithm algorithm = JwtAlgorithm::hs256;
    std::string secret;  // HMAC secret, or the PEM private key of the RS, PS and ES algorithms
    bool secret_base64 = false;
    std::string payload{default_jwt_payload()};  // JSON text of the claims
    std::string header;                          // JSON text of extra header fields
    std::string prefix{default_bearer_prefix()};
    AuthLocation location = AuthLocation::header;
    std::string query_param{default_jwt_query_param()};

    static constexpr std::string_view record_name = "JwtConfig";
    static constexpr auto fields() {
        using rec::Omit;
        using C = JwtConfig;
        return std::tuple{rec::field("algorithm", &C::algorithm),
                          rec::field("secret", &C::secret),
                          rec::field("secretBase64", &C::secret_base64, Omit::when_default),
                          rec::field("payload", &C::payload),
                          rec::field("header", &C::header, Omit::when_default),
                          rec::field("prefix", &C::prefix),
                          rec::field("location", &C::location, Omit::when_default),
                          rec::field("queryParam", &C::query_param)};
    }
    bool operator==(const JwtConfig&) const = default;
    // An independent copy of every setting.
    JwtConfig clone() const { return *this; }
    // The body of an `Auth` (its entries other than "type", or the values after the tag).
    static json::ReadResult<JwtConfig> from_content(json::BufferedValue v);
};

struct HawkConfig {
    std::string id;
    std::string key;
    HawkAlgorithm algorithm = HawkAlgorithm::sha256;
    std::string ext;
    std::string app;
    std::string dlg;
    bool include_payload_hash = false;

    static constexpr std::string_view record_name = "HawkConfig";
    static constexpr auto fields() {
        using rec::Omit;
        using C = HawkConfig;
        return std::tuple{rec::field("id", &C::id),
                          rec::field("key", &C::key),
                          rec::field("algorithm", &C::algorithm, Omit::when_default),
                          rec::field("ext", &C::ext, Omit::when_default),
                          rec::field("app", &C::app, Omit::when_default),
                          rec::field("dlg", &C::dlg, Omit::when_default),
                          rec::field("includePayloadHash", &C::include_payload_hash, Omit::when_default)};
    }
    bool operator==(const HawkConfig&) const = default;
    // An independent copy of every setting.
    HawkConfig clone() const { return *this; }
    // The body of an `Auth` (its entries other than "type", or the values after the tag).
    static json::ReadResult<HawkConfig> from_content(json::BufferedValue v);
};

// Akamai EdgeGrid.
struct EdgeGridConfig {
    std::string client_token;
    std::string client_secret;
    std::string access_token;
    std::string headers_to_sign;  // header names separated by commas
    std::uint64_t max_body = kDefaultEdgeGridMaxBody;

    static constexpr std::string_view record_name = "EdgeGridConfig";
    static constexpr auto fields() {
        using C = EdgeGridConfig;
        return std::tuple{rec::field("clientToken", &C::client_token), rec::field("clientSecret", &C::client_secret),
                          rec::field("accessToken", &C::access_token),
                          rec::field("headersToSign", &C::headers_to_sign, rec::Omit::when_default),
                          rec::field("maxBody", &C::max_body)};
    }
    bool operator==(const EdgeGridConfig&) const = default;
    // An independent copy of every setting.
    EdgeGridConfig clone() const { return *this; }
    // The body of an `Auth` (its entries other than "type", or the values after the tag).
    static json::ReadResult<EdgeGridConfig> from_content(json::BufferedValue v);
};

// ASAP: a JSON Web Token with issuer, audience and key id. The lifetime is checked when signing.
struct AsapConfig {
    std::string issuer;
    std::string subject;
    std::string audience;
    std::string key_id;
    std::string private_key;
    JwtAlgorithm algorithm = JwtAlgorithm::rs256;
    std::uint32_t expires_in = kDefaultAsapExpiresIn;  // seconds
    std::string claims;                                // JSON text of extra claims

    static constexpr std::string_view record_name = "AsapConfig";
    static constexpr auto fields() {
        using rec::Omit;
        using C = AsapConfig;
        return std::tuple{
            rec::field("issuer", &C::issuer),          rec::field("subject", &C::subject, Omit::when_default),
            rec::field("audience", &C::audience),      rec::field("keyId", &C::key_id),
            rec::field("privateKey", &C::private_key), rec::field("algorithm", &C::algorithm),
            rec::field("expiresIn", &C::expires_in),   rec::field("claims", &C::claims, Omit::when_default)};
    }
    bool operator==(const AsapConfig&) const = default;
    // An independent copy of every setting.
    AsapConfig clone() const { return *this; }
    // The body of an `Auth` (its entries other than "type", or the values after the tag).
    static json::ReadResult<AsapConfig> from_content(json::BufferedValue v);
};

using AuthVariant =
    std::variant<InheritAuth, NoAuth, BasicAuth, BearerAuth, ApiKeyAuth, OAuth2Config, DigestAuth, NtlmAuth,
                 AwsSigV4Config, OAuth1Config, JwtConfig, HawkConfig, EdgeGridConfig, AsapConfig>;

// Default-constructed: `inherit`. Holds one scheme; `std::get_if<BearerAuth>(&auth)` and
// `std::visit` work on it directly.
struct Auth : AuthVariant {
    using variant_type = AuthVariant;
    using variant_type::variant_type;
    using variant_type::operator=;

    static constexpr std::string_view tag_key = "type";
    static constexpr std::string_view tagged_name = "Auth";
    // Stored request text (the history) describes a null as "unit value", as a workspace file
    // does, and judges "type" as it is met.
    static constexpr bool text_as_document = true;
    static constexpr std::array<std::string_view, 14> variant_names = {
        "inherit", "none",     "basic",  "bearer", "apiKey", "oauth2",         "digest",
        "ntlm",    "awsSigV4", "oauth1", "jwt",    "hawk",   "akamaiEdgeGrid", "asap"};

    // From a JSON value: null and every other non-object, non-array value fail; null inside a
    // text field reads "invalid type: null, expected a string".
    static json::ReadResult<Auth> from_value(Json v);
    // From JSON text at the reader's position (the "auth" of a stored request): reads exactly one
    // value and leaves the reader behind it. Errors carry their position; a null, in place of the
    // value or inside it, is described as "unit value" ("invalid type: unit value, expected a
    // string"), and never stands for an absent key.
    static json::ReadResult<Auth> from_json_text(json::TextReader& reader);
    // From a value read ahead by a document reader (the catalog's YAML): variants may also be
    // named by position or raw bytes, and a unit is described as "unit value".
    static json::ReadResult<Auth> from_content(json::BufferedValue v);
    // The `auth` of a catalog source: absent (the caller's std::nullopt), unit or none give no
    // auth; some(v) gives `from_content(v)`, any other value `from_content` of that value.
    static json::ReadResult<std::optional<Auth>> optional_from_content(std::optional<json::BufferedValue> v);

    Json to_value() const;
    // Appends the compact JSON text of `to_value()` (same keys, order and omissions) to `out`,
    // member by member, without building the value first. It cannot fail.
    void to_json_bytes(std::string& out) const;

    std::string_view type_name() const { return rec::variant_name(*this); }
    // An independent copy of the active scheme with every text it holds.
    Auth clone() const { return *this; }
    bool operator==(const Auth& o) const {
        return static_cast<const variant_type&>(*this) == static_cast<const variant_type&>(o);
    }
};

// Appends `s` as a JSON string: \" \\ \b \t \n \f \r escaped, other characters below U+0020 as
// \u00xx (lowercase), everything else (the slash, U+007F, non-ASCII bytes) copied unchanged.
void append_json_string(std::string& out, std::string_view s);

// Appends `v` as compact JSON text (no white space), strings as `append_json_string` writes them.
void append_compact_json(std::string& out, const Json& v);

}  // namespace tavrel::workspace

TAVREL_MODEL_RECORD_EXTERN(tavrel::workspace::InheritAuth)
TAVREL_MODEL_RECORD_EXTERN(tavrel::workspace::NoAuth)
TAVREL_MODEL_RECORD_EXTERN(tavrel::workspace::BasicAuth)
TAVREL_MODEL_RECORD_EXTERN(tavrel::workspace::BearerAuth)
TAVREL_MODEL_RECORD_EXTERN(tavrel::workspace::ApiKeyAuth)
TAVREL_MODEL_RECORD_EXTERN(tavrel::workspace::OAuth2Config)
TAVREL_MODEL_RECORD_EXTERN(tavrel::workspace::DigestAuth)
TAVREL_MODEL_RECORD_EXTERN(tavrel::workspace::NtlmAuth)
TAVREL_MODEL_RECORD_EXTERN(tavrel::workspace::AwsSigV4Config)
TAVREL_MODEL_RECORD_EXTERN(tavrel::workspace::OAuth1Config)
TAVREL_MODEL_RECORD_EXTERN(tavrel::workspace::JwtConfig)
TAVREL_MODEL_RECORD_EXTERN(tavrel::workspace::HawkConfig)
TAVREL_MODEL_RECORD_EXTERN(tavrel::workspace::EdgeGridConfig)
TAVREL_MODEL_RECORD_EXTERN(tavrel::workspace::AsapConfig)
TAVREL_MODEL_RECORD_EXTERN(tavrel::workspace::Auth)
