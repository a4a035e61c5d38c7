#pragma once
// The certificate decoder of the network tools: pasted text or a file's bytes (PEM, bare base64 or
// DER; certificates, chains, requests, public and private keys) become one item per block, and
// the checks over all items add warnings (expiry, weak keys and signatures, chain order, keys
// that belong to no certificate).
#include <array>
#include <cstdint>
#include <ctime>
#include "core/expected.hpp"
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/record/record.hpp"
#include "engine/tls_inspect/cert_info.hpp"
#include "engine/tls_inspect/warning.hpp"

namespace tavrel::engine::tls_inspect {

inline constexpr std::size_t max_decode_input = 1048576;
inline constexpr std::size_t max_pem_blocks = 100;

enum class DecodedItemKind : std::uint8_t { certificate, request, private_key, public_key, other };
constexpr std::array<std::string_view, 5> enum_names(DecodedItemKind) {
    return {"certificate", "request", "privateKey", "publicKey", "other"};
}

struct DecodedCertificate {
    CertificateFacts details;
    std::int32_t version = 0;  // 1 to 3
    std::vector<std::string> key_usage;
    std::vector<std::string> extended_key_usage;
    std::string pem;

    static constexpr std::string_view record_name = "DecodedCertificate";
    static constexpr auto fields() {
        using D = DecodedCertificate;
        return std::tuple{rec::field("details", &D::details), rec::field("version", &D::version),
                          rec::field("keyUsage", &D::key_usage), rec::field("extendedKeyUsage", &D::extended_key_usage),
                          rec::field("pem", &D::pem)};
    }
    bool operator==(const DecodedCertificate&) const = default;
};

struct DecodedRequest {
    std::string subject;
    std::optional<std::string> common_name;
    std::vector<std::string> subject_alt_names;
    std::string key_type;
    std::optional<std::uint32_t> key_bits;
    std::optional<std::string> key_curve;
    std::string signature_algorithm;

    static constexpr std::string_view record_name = "DecodedRequest";
    static constexpr auto fields() {
        using D = DecodedRequest;
        return std::tuple{rec::field("subject", &D::subject),
                          rec::field("commonName", &D::common_name),
                          rec::field("subjectAltNames", &D::subject_alt_names),
                          rec::field("keyType", &D::key_type),
                          rec::field("keyBits", &D::key_bits),
                          rec::field("keyCurve", &D::key_curve),
                          rec::field("signatureAlgorithm", &D::signature_algorithm)};
    }
    bool operator==(const DecodedRequest&) const = default;
};

struct DecodedKey {
    std::string key_type;
    std::optional<std::uint32_t> key_bits;
    std::optional<std::string> key_curve;
    bool is_private = false;
    bool encrypted = false;
    std::vector<std::uint32_t> matches;  // positions of the certificates and requests of this key

    static constexpr std::string_view record_name = "DecodedKey";
    static constexpr auto fields() {
        using D = DecodedKey;
        return std::tuple{rec::field("keyType", &D::key_type),    rec::field("keyBits", &D::key_bits),
                          rec::field("keyCurve", &D::key_curve),  rec::field("private", &D::is_private),
                          rec::field("encrypted", &D::encrypted), rec::field("matches", &D::matches)};
    }
    bool operator==(const DecodedKey&) const = default;
};

struct DecodedItem {
    DecodedItemKind kind = DecodedItemKind::other;
    std::string label;  // the PEM label as written; "DER" for DER or bare base64 input
    std::optional<DecodedCertificate> certificate;
    std::optional<DecodedRequest> request;
    std::optional<DecodedKey> key;
    std::optional<std::string> note;
    std::optional<std::string> error;

    // Kept for the checks, not written: the SubjectPublicKeyInfo DER and, for certificates, the
    // raw subject and issuer names.
    std::string spki_der;
    std::string subject_der;
    std::string issuer_der;

    static constexpr std::string_view record_name = "DecodedItem";
    static constexpr auto fields() {
        using D = DecodedItem;
        return std::tuple{rec::field("kind", &D::kind),
                          rec::field("label", &D::label),
                          rec::field("certificate", &D::certificate),
                          rec::field("request", &D::request),
                          rec::field("key", &D::key),
                          rec::field("note", &D::note),
                          rec::field("error", &D::error)};
    }
    bool operator==(const DecodedItem&) const = default;
};

struct CertDecodeResult {
    std::vector<DecodedItem> items;
    std::vector<ToolWarning> warnings;

    static constexpr std::string_view record_name = "CertDecodeResult";
    static constexpr auto fields() {
        return std::tuple{rec::field("items", &CertDecodeResult::items),
                          rec::field("warnings", &CertDecodeResult::warnings)};
    }
    bool operator==(const CertDecodeResult&) const = default;
};

// The whole input, or one message when nothing in it can be shown.
std::expected<CertDecodeResult, std::string> decode_certificates(std::string_view input);
std::expected<CertDecodeResult, std::string> decode_certificates(std::string_view input, std::time_t now);

// One block by its label.
DecodedItem decode_pem_block(std::string_view label, std::string_view der, std::time_t now);

// The checks over decoded items: fills the keys' `matches` and gives the sorted warnings.
std::vector<ToolWarning> check_certificates(std::vector<DecodedItem>& items);

}  // namespace tavrel::engine::tls_inspect

TAVREL_RECORD_EXTERN(tavrel::engine::tls_inspect::DecodedCertificate)
TAVREL_RECORD_EXTERN(tavrel::engine::tls_inspect::DecodedRequest)
TAVREL_RECORD_EXTERN(tavrel::engine::tls_inspect::DecodedKey)
TAVREL_RECORD_EXTERN(tavrel::engine::tls_inspect::DecodedItem)
TAVREL_RECORD_EXTERN(tavrel::engine::tls_inspect::CertDecodeResult)
