#include "engine/tls_inspect/cert_decode.hpp"

#include <fmt/format.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <algorithm>

#include "engine/tls_inspect/cert_openssl.hpp"
#include "engine/tls_inspect/pem.hpp"

namespace tavrel::engine::tls_inspect {

namespace {

using namespace detail;
using namespace std::string_view_literals;

constexpr std::string_view kPasteHint =
    "Paste a certificate, a chain, a certificate request or a key in PEM format (-----BEGIN CERTIFICATE----- \u2026), "
    "or open a .pem, .crt, .cer or .der file";
constexpr std::string_view kPkcs12 =
    "This looks like a PKCS#12 file (.p12, .pfx), which can't be read here. Export its certificate as PEM first, "
    "e.g. openssl pkcs12 -in file.p12 -nokeys";

// Length of a Unicode white-space character at `i` of valid UTF-8 text, or 0.
std::size_t white_space_at(std::string_view s, std::size_t i) {
    const auto b = [&](std::size_t k) { return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0u; };
    const auto c = b(0);
    if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
    if (c == 0xC2 && (b(1) == 0x85 || b(1) == 0xA0)) return 2;
    if (c == 0xE1 && b(1) == 0x9A && b(2) == 0x80) return 3;
    if (c == 0xE2 && b(1) == 0x80 && (b(2) <= 0x8A || b(2) == 0xA8 || b(2) == 0xA9 || b(2) == 0xAF)) return 3;
    if (c == 0xE2 && b(1) == 0x81 && b(2) == 0x9F) return 3;
    if (c == 0xE3 && b(1) == 0x80 && b(2) == 0x80) return 3;
    return 0;
}

// Valid UTF-8 without control characters other than the line-breaking ones and tab.
bool is_plain_text(std::string_view s) {
    if (!valid_utf8(s)) return false;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x20 && !(c >= 0x09 && c <= 0x0D)) return false;
        if (c == 0x7F) return false;
        if (c == 0xC2 && i + 1 < s.size()) {
            const auto d = static_cast<unsigned char>(s[i + 1]);
            if (d >= 0x80 && d <= 0x9F && d != 0x85) return false;
        }
    }
    return true;
}

std::string armoured(std::string_view der) {
    const auto b64 = base64_encode(der);
    std::string out = "-----BEGIN CERTIFICATE-----\n";
    for (std::size_t i = 0; i < b64.size(); i += 64) {
        out += b64.substr(i, 64);
        out += '\n';
    }
    return out + "-----END CERTIFICATE-----\n";
}

std::string name_der(const X509_NAME* name) {
    const unsigned char* d = nullptr;
    std::size_t n = 0;
    X509_NAME_get0_der(const_cast<X509_NAME*>(name), &d, &n);
    return std::string(reinterpret_cast<const char*>(d), n);
}

std::vector<std::string> key_usage_names(const STACK_OF(X509_EXTENSION) * exts) {
    static constexpr std::array<std::string_view, 9> kBits{"Digital Signature", "Non Repudiation", "Key Encipherment",
                                                           "Data Encipherment", "Key Agreement",   "Key Cert Sign",
                                                           "CRL Sign",          "Encipher Only",   "Decipher Only"};
    std::vector<std::string> out;
    auto* bits = static_cast<ASN1_BIT_STRING*>(single_extension(exts, NID_key_usage));
    if (!bits) return out;
    for (int i = 0; i < static_cast<int>(kBits.size()); ++i)
        if (ASN1_BIT_STRING_get_bit(bits, i)) out.emplace_back(kBits[i]);
    ASN1_BIT_STRING_free(bits);
    return out;
}

std::vector<std::string> extended_key_usage_names(const STACK_OF(X509_EXTENSION) * exts) {
    static constexpr std::array<std::pair<int, std::string_view>, 7> kKnown{{
        {NID_anyExtendedKeyUsage, "Any purpose"},
        {NID_server_auth, "Server authentication"},
        {NID_client_auth, "Client authentication"},
        {NID_code_sign, "Code signing"},
        {NID_email_protect, "Email protection"},
        {NID_time_stamp, "Time stamping"},
        {NID_OCSP_sign, "OCSP signing"},
    }};
    std::vector<std::string> out;
    auto* eku = static_cast<EXTENDED_KEY_USAGE*>(single_extension(exts, NID_ext_key_usage));
    if (!eku) return out;
    const auto has = [&](int nid) {
        for (int i = 0; i < sk_ASN1_OBJECT_num(eku); ++i)
            if (OBJ_obj2nid(sk_ASN1_OBJECT_value(eku, i)) == nid) return true;
        return false;
    };
    for (const auto& [nid, name] : kKnown)
        if (has(nid)) out.emplace_back(name);
    for (int i = 0; i < sk_ASN1_OBJECT_num(eku); ++i) {
        const int nid = OBJ_obj2nid(sk_ASN1_OBJECT_value(eku, i));
        if (std::none_of(kKnown.begin(), kKnown.end(), [&](const auto& k) { return k.first == nid; }))
            out.push_back(dotted(sk_ASN1_OBJECT_value(eku, i)));
    }
    EXTENDED_KEY_USAGE_free(eku);
    return out;
}

DecodedItem certificate_item(std::string_view label, std::string_view der, std::time_t now) {
    DecodedItem item{DecodedItemKind::certificate, std::string(label), {}, {}, {}, {}, {}, {}, {}, {}};
    std::string error;
    auto x = parse_x509(der, error);
    if (!x) {
        item.error = "Could not parse the certificate: " + error;
        return item;
    }
    DecodedCertificate c;
    c.details = describe_certificate(der, now);
    c.version = static_cast<std::int32_t>(X509_get_version(x.get())) + 1;
    const auto* exts = X509_get0_extensions(x.get());
    c.key_usage = key_usage_names(exts);
    c.extended_key_usage = extended_key_usage_names(exts);
    // The certificate alone, whatever followed it in the block.
    unsigned char* own = nullptr;
    const int own_len = i2d_X509(x.get(), &own);
    c.pem = armoured(own_len > 0 ? std::string_view(reinterpret_cast<char*>(own), own_len) : der);
    OPENSSL_free(own);
    item.spki_der = der_of(X509_get_X509_PUBKEY(x.get()));
    item.subject_der = name_der(X509_get_subject_name(x.get()));
    item.issuer_der = name_der(X509_get_issuer_name(x.get()));
    item.certificate = std::move(c);
    ERR_clear_error();
    return item;
}

DecodedItem request_item(std::string_view label, std::string_view der) {
    DecodedItem item{DecodedItemKind::request, std::string(label), {}, {}, {}, {}, {}, {}, {}, {}};
    ERR_clear_error();
    const auto* p = reinterpret_cast<const unsigned char*>(der.data());
    X509_REQ* req = d2i_X509_REQ(nullptr, &p, static_cast<long>(der.size()));
    if (!req) {
        item.error = "Could not parse the certificate request: " + openssl_error_text();
        return item;
    }
    DecodedRequest r;
    const X509_NAME* subject = X509_REQ_get_subject_name(req);
    r.subject = one_line_name(subject);
    r.common_name = common_name_of(subject);
    if (STACK_OF(X509_EXTENSION)* exts = X509_REQ_get_extensions(req)) {
        for (int i = 0; i < sk_X509_EXTENSION_num(exts); ++i) {
            X509_EXTENSION* e = sk_X509_EXTENSION_value(exts, i);
            if (OBJ_obj2nid(X509_EXTENSION_get_object(e)) != NID_subject_alt_name) continue;
            if (auto* names = static_cast<GENERAL_NAMES*>(X509V3_EXT_d2i(e))) {
                auto texts = general_name_texts(names);
                r.subject_alt_names.insert(r.subject_alt_names.end(), texts.begin(), texts.end());
                GENERAL_NAMES_free(names);
            }
        }
        sk_X509_EXTENSION_pop_free(exts, X509_EXTENSION_free);
    }
    if (X509_PUBKEY* key = X509_REQ_get_X509_PUBKEY(req)) {
        auto k = describe_public_key(key);
        r.key_type = std::move(k.key_type);
        r.key_bits = k.key_bits;
        r.key_curve = std::move(k.key_curve);
        item.spki_der = der_of(key);
    }
    const X509_ALGOR* sig = nullptr;
    X509_REQ_get0_signature(req, nullptr, &sig);
    const ASN1_OBJECT* sig_obj = nullptr;
    X509_ALGOR_get0(&sig_obj, nullptr, nullptr, sig);
    r.signature_algorithm = signature_algorithm_name(dotted(sig_obj));
    X509_REQ_free(req);
    ERR_clear_error();
    item.request = std::move(r);
    return item;
}

enum class KeyContainer { pkcs1, sec1, pkcs8 };

EVP_PKEY* load_private_key(std::string_view der, KeyContainer kind) {
    const auto* p = reinterpret_cast<const unsigned char*>(der.data());
    const long n = static_cast<long>(der.size());
    switch (kind) {
        case KeyContainer::pkcs1: return d2i_PrivateKey(EVP_PKEY_RSA, nullptr, &p, n);
        case KeyContainer::sec1: return d2i_PrivateKey(EVP_PKEY_EC, nullptr, &p, n);
        case KeyContainer::pkcs8: {
            PKCS8_PRIV_KEY_INFO* p8 = d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, n);
            if (!p8) return nullptr;
            EVP_PKEY* k = EVP_PKCS82PKEY(p8);
            PKCS8_PRIV_KEY_INFO_free(p8);
            return k;
        }
    }
    return nullptr;
}

bool contains(std::string_view hay, std::string_view needle) { return hay.find(needle) != std::string_view::npos; }

DecodedItem private_key_item(std::string_view label, std::string_view der, KeyContainer kind) {
    DecodedItem item{DecodedItemKind::private_key, std::string(label), {}, {}, {}, {}, {}, {}, {}, {}};
    DecodedKey key;
    key.is_private = true;
    ERR_clear_error();
    EVP_PKEY* pkey = load_private_key(der, kind);
    X509_PUBKEY* pub = nullptr;
    if (pkey && X509_PUBKEY_set(&pub, pkey) == 1) {
        auto d = describe_public_key(pub);
        key.key_type = std::move(d.key_type);
        key.key_bits = d.key_bits;
        key.key_curve = std::move(d.key_curve);
        item.spki_der = der_of(pub);
    } else {
        // Described from the first bytes alone.
        const auto head = der.substr(0, 48);
        std::optional<std::string> curve;
        static constexpr std::array<std::pair<std::string_view, std::string_view>, 4> kCurves{{
            {"\x2A\x86\x48\xCE\x3D\x03\x01\x07"sv, "P-256"},
            {"\x2B\x81\x04\x00\x22"sv, "P-384"},
            {"\x2B\x81\x04\x00\x23"sv, "P-521"},
            {"\x2B\x81\x04\x00\x0A"sv, "secp256k1"},
        }};
        for (const auto& [bytes, name] : kCurves)
            if (!curve && contains(head, bytes)) curve = std::string(name);
        if (label.starts_with("RSA")) key.key_type = "RSA";
        else if (label.starts_with("EC") || contains(head, "\x2A\x86\x48\xCE\x3D\x02\x01"sv)) {
            key.key_type = "EC";
            key.key_curve = curve;
        } else if (contains(head, "\x2A\x86\x48\x86\xF7\x0D\x01\x01\x01"sv)) key.key_type = "RSA";
        else if (contains(head, "\x06\x03\x2B\x65\x70"sv)) key.key_type = "Ed25519";
        else if (contains(head, "\x06\x03\x2B\x65\x71"sv)) key.key_type = "Ed448";
        item.note = "This kind of key can't be read here, so its size and certificate can't be checked.";
    }
    X509_PUBKEY_free(pub);
    EVP_PKEY_free(pkey);
    ERR_clear_error();
    item.key = std::move(key);
    return item;
}

DecodedItem public_key_item(std::string_view label, std::string_view der) {
    DecodedItem item{DecodedItemKind::public_key, std::string(label), {}, {}, {}, {}, {}, {}, {}, {}};
    ERR_clear_error();
    const auto* p = reinterpret_cast<const unsigned char*>(der.data());
    X509_PUBKEY* pub = d2i_X509_PUBKEY(nullptr, &p, static_cast<long>(der.size()));
    if (!pub) {
        item.error = "Could not parse the public key: " + openssl_error_text();
        return item;
    }
    auto d = describe_public_key(pub);
    item.key = DecodedKey{std::move(d.key_type), d.key_bits, std::move(d.key_curve), false, false, {}};
    item.spki_der = der_of(pub);
    X509_PUBKEY_free(pub);
    ERR_clear_error();
    return item;
}

DecodedItem other_item(std::string_view label, std::string note) {
    return DecodedItem{DecodedItemKind::other, std::string(label), {}, {}, {}, std::move(note), {}, {}, {}, {}};
}

// Whether DER that is neither a certificate nor a request looks like PKCS#12.
bool looks_like_pkcs12(std::string_view b) {
    if (b.empty() || static_cast<unsigned char>(b[0]) != 0x30) return false;
    for (std::size_t off = 0; off <= 7 && off + 3 <= b.size(); ++off)
        if (b.substr(off, 3) == std::string_view("\x02\x01\x03", 3)) return true;
    return false;
}

bool parses_as_request(std::string_view der) {
    const auto* p = reinterpret_cast<const unsigned char*>(der.data());
    X509_REQ* req = d2i_X509_REQ(nullptr, &p, static_cast<long>(der.size()));
    ERR_clear_error();
    X509_REQ_free(req);
    return req != nullptr;
}

std::expected<CertDecodeResult, std::string> decode_der(std::string_view der, std::time_t now) {
    std::string error;
    DecodedItem item;
    if (parse_x509(der, error)) item = decode_pem_block("CERTIFICATE", der, now);
    else if (parses_as_request(der)) item = decode_pem_block("CERTIFICATE REQUEST", der, now);
    else if (looks_like_pkcs12(der)) return std::unexpected(std::string(kPkcs12));
    else return std::unexpected(std::string(kPasteHint));
    item.label = "DER";
    CertDecodeResult out;
    out.items.push_back(std::move(item));
    out.warnings = check_certificates(out.items);
    return out;
}

}  // namespace

DecodedItem decode_pem_block(std::string_view label, std::string_view der, std::time_t now) {
    if (label == "CERTIFICATE" || label == "X509 CERTIFICATE" || label == "TRUSTED CERTIFICATE")
        return certificate_item(label, der, now);
    if (label == "CERTIFICATE REQUEST" || label == "NEW CERTIFICATE REQUEST") return request_item(label, der);
    if (label == "PRIVATE KEY") return private_key_item(label, der, KeyContainer::pkcs8);
    if (label == "RSA PRIVATE KEY") return private_key_item(label, der, KeyContainer::pkcs1);
    if (label == "EC PRIVATE KEY") return private_key_item(label, der, KeyContainer::sec1);
    if (label == "ENCRYPTED PRIVATE KEY") {
        DecodedItem item{DecodedItemKind::private_key, std::string(label), {}, {}, {}, {}, {}, {}, {}, {}};
        item.key = DecodedKey{"", std::nullopt, std::nullopt, true, true, {}};
        item.note = "Protected with a password, so its type and certificate can't be checked.";
        return item;
    }
    if (label == "PUBLIC KEY") return public_key_item(label, der);
    if (label == "RSA PUBLIC KEY") {
        DecodedItem item{DecodedItemKind::public_key, std::string(label), {}, {}, {}, {}, {}, {}, {}, {}};
        item.key = DecodedKey{"RSA", std::nullopt, std::nullopt, false, false, {}};
        return item;
    }
    if (label == "X509 CRL") return other_item(label, "A certificate revocation list. Its contents aren't shown here.");
    if (label == "EC PARAMETERS")
        return other_item(label, "The curve of an EC key (written by openssl ecparam); the key follows.");
    return other_item(label, fmt::format("'{}' blocks aren't decoded here.", label));
}

std::expected<CertDecodeResult, std::string> decode_certificates(std::string_view input) {
    return decode_certificates(input, std::time(nullptr));
}

std::expected<CertDecodeResult, std::string> decode_certificates(std::string_view input, std::time_t now) {
    if (input.size() > max_decode_input) return std::unexpected(fmt::format("That is more than {} MB", 1));
    if (input.find("-----BEGIN ") != std::string_view::npos) {
        CertDecodeResult out;
        std::size_t pos = 0;
        while (out.items.size() < max_pem_blocks) {
            auto block = next_pem_block(input, pos);
            if (!block) break;
            if (auto* b = std::get_if<PemBlock>(&*block)) {
                out.items.push_back(decode_pem_block(b->label, b->der, now));
            } else {
                auto item = other_item("", "");
                item.note.reset();
                item.error = "A PEM block could not be read (" + std::get<PemError>(*block).text + ")";
                out.items.push_back(std::move(item));
            }
        }
        if (out.items.empty()) return std::unexpected(std::string(kPasteHint));
        out.warnings = check_certificates(out.items);
        return out;
    }
    if (valid_utf8(input)) {
        std::string compact;
        for (std::size_t i = 0; i < input.size();) {
            if (const auto w = white_space_at(input, i)) {
                i += w;
                continue;
            }
            compact += input[i++];
        }
        const bool alphabet = std::all_of(compact.begin(), compact.end(), [](char c) {
            return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' ||
                   c == '=';
        });
        if (compact.size() > 15 && alphabet)
            if (auto der = base64_decode(compact)) return decode_der(*der, now);
    }
    if (is_plain_text(input)) return std::unexpected(std::string(kPasteHint));
    return decode_der(input, now);
}

}  // namespace tavrel::engine::tls_inspect

TAVREL_RECORD_INSTANTIATE(tavrel::engine::tls_inspect::DecodedCertificate)
TAVREL_RECORD_INSTANTIATE(tavrel::engine::tls_inspect::DecodedRequest)
TAVREL_RECORD_INSTANTIATE(tavrel::engine::tls_inspect::DecodedKey)
TAVREL_RECORD_INSTANTIATE(tavrel::engine::tls_inspect::DecodedItem)
TAVREL_RECORD_INSTANTIATE(tavrel::engine::tls_inspect::CertDecodeResult)
