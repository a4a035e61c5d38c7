#pragma once
// What the user sees of one X.509 certificate: names, validity, key, signature algorithm,
// fingerprint, serial and flags; and the smaller readings the certificate decoder and the TLS
// inspection share (public keys, signature algorithm names, subject alternative names). OpenSSL
// stays in the .cpp files; certificates come in as DER bytes.
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/record/record.hpp"

namespace tavrel::engine::tls_inspect {

struct CertificateFacts {
    std::string subject;  // "CN=example.com, O=Example, C=US"
    std::optional<std::string> common_name;
    std::string issuer;
    std::optional<std::string> issuer_common_name;
    std::string not_before;  // RFC 3339, "2026-03-01T00:00:00Z"
    std::string not_after;
    std::int64_t days_left = 0;  // negative once expired
    bool not_yet_valid = false;
    std::vector<std::string> subject_alt_names;
    std::string key_type;
    std::optional<std::uint32_t> key_bits;
    std::optional<std::string> key_curve;
    std::string signature_algorithm;
    std::string sha256;  // "AB:CD:..." upper case
    std::string serial;  // "00:a1:b2" lower case
    bool is_ca = false;
    bool self_signed = false;
    std::optional<std::string> parse_error;

    static constexpr std::string_view record_name = "CertificateFacts";
    static constexpr auto fields() {
        using C = CertificateFacts;
        return std::tuple{rec::field("subject", &C::subject),
                          rec::field("commonName", &C::common_name),
                          rec::field("issuer", &C::issuer),
                          rec::field("issuerCommonName", &C::issuer_common_name),
                          rec::field("notBefore", &C::not_before),
                          rec::field("notAfter", &C::not_after),
                          rec::field("daysLeft", &C::days_left),
                          rec::field("notYetValid", &C::not_yet_valid),
                          rec::field("subjectAltNames", &C::subject_alt_names),
                          rec::field("keyType", &C::key_type),
                          rec::field("keyBits", &C::key_bits),
                          rec::field("keyCurve", &C::key_curve),
                          rec::field("signatureAlgorithm", &C::signature_algorithm),
                          rec::field("sha256", &C::sha256),
                          rec::field("serial", &C::serial),
                          rec::field("isCa", &C::is_ca),
                          rec::field("selfSigned", &C::self_signed),
                          rec::field("parseError", &C::parse_error)};
    }
    bool operator==(const CertificateFacts&) const = default;
};

struct KeyDescription {
    std::string key_type;  // "RSA", "EC", "DSA", "Ed25519", "Ed448" or the algorithm's dotted OID
    std::optional<std::uint32_t> key_bits;
    std::optional<std::string> key_curve;  // "P-256", "P-384", "P-521", "secp256k1" or a dotted OID
    bool operator==(const KeyDescription&) const = default;
};

// Never fails: bytes that are not a certificate give a record with `parse_error` and `sha256`.
CertificateFacts describe_certificate(std::string_view der, std::time_t now);

// A DER SubjectPublicKeyInfo; a key that does not decode is described by its algorithm OID.
// None when the bytes are not a SubjectPublicKeyInfo at all.
std::optional<KeyDescription> describe_public_key_der(std::string_view spki_der);

// "SHA-256 with RSA", "ECDSA with SHA-384", ... or the dotted text itself.
std::string signature_algorithm_name(std::string_view dotted_oid);

// "2026-03-01T00:00:00Z" from a calendar time in UTC.
std::string rfc3339_utc(const std::tm& t);

// Whole days from `now` until `not_after` (seconds since the epoch), floored: a certificate that
// ended one second ago has -1 days left.
std::int64_t days_until(std::int64_t now, std::int64_t not_after);

// The display name of a certificate in messages: its common name, else its subject.
std::string display_name(const CertificateFacts& c);

// The date part of a validity text: the text before its first "T" (the whole text without one).
std::string_view date_part(std::string_view time_text);

// "an RSA 1024-bit key" style weakness text: EC under 256 bits, RSA or DSA under 2048 bits.
std::optional<std::string> weak_key_text(std::string_view key_type, std::optional<std::uint32_t> bits);

}  // namespace tavrel::engine::tls_inspect

TAVREL_RECORD_EXTERN(tavrel::engine::tls_inspect::CertificateFacts)
