#include "engine/tls_inspect/cert_info.hpp"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>

#include <array>

#include "engine/tls_inspect/cert_openssl.hpp"
#include "engine/tls_inspect/pem.hpp"

namespace tavrel::engine::tls_inspect {

namespace detail {

namespace {

std::string asn1_bytes(const ASN1_STRING* s) {
    if (!s) return {};
    return std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(s)), ASN1_STRING_length(s));
}

std::string hex_joined(std::string_view bytes, bool upper) {
    std::string out;
    out.reserve(bytes.size() * 3);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i) out += ':';
        const auto b = static_cast<unsigned char>(bytes[i]);
        out += upper ? fmt::format("{:02X}", b) : fmt::format("{:02x}", b);
    }
    return out;
}

std::string ip_text(std::string_view b) {
    char buf[INET6_ADDRSTRLEN] = {};
    if (b.size() == 4 && inet_ntop(AF_INET, b.data(), buf, sizeof buf)) return buf;
    if (b.size() == 16 && inet_ntop(AF_INET6, b.data(), buf, sizeof buf)) return buf;
    std::string out = "[";
    for (std::size_t i = 0; i < b.size(); ++i) {
        if (i) out += ", ";
        out += std::to_string(static_cast<unsigned char>(b[i]));
    }
    return out + "]";
}

// The content octets of a DER encoding (tag, length, content).
std::string_view der_content(std::string_view der) {
    if (der.size() < 2) return {};
    const auto first = static_cast<unsigned char>(der[1]);
    std::size_t start = 2;
    if (first & 0x80) start += first & 0x7F;
    return start <= der.size() ? der.substr(start) : std::string_view{};
}

std::time_t epoch_of(const ASN1_TIME* t, std::tm& tm) {
    tm = {};
    if (!t || ASN1_TIME_to_tm(t, &tm) != 1) return 0;
    return timegm(&tm);
}

std::string time_text(const ASN1_TIME* t) {
    std::tm tm{};
    if (t && ASN1_TIME_to_tm(t, &tm) == 1) return rfc3339_utc(tm);
    return t ? asn1_bytes(t) : std::string{};
}

// The last occurrence of an extension, decoded (freed with `free`).
template <class T>
std::unique_ptr<T, void (*)(T*)> last_extension(const STACK_OF(X509_EXTENSION) * exts, int nid, void (*free)(T*)) {
    X509_EXTENSION* last = nullptr;
    for (int i = 0; i < sk_X509_EXTENSION_num(exts); ++i) {
        X509_EXTENSION* e = sk_X509_EXTENSION_value(exts, i);
        if (OBJ_obj2nid(X509_EXTENSION_get_object(e)) == nid) last = e;
    }
    T* v = last ? static_cast<T*>(X509V3_EXT_d2i(last)) : nullptr;
    ERR_clear_error();
    return {v, free};
}

}  // namespace

X509Ptr parse_x509(std::string_view der, std::string& error) {
    ERR_clear_error();
    const auto* p = reinterpret_cast<const unsigned char*>(der.data());
    X509* x = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
    if (!x) error = openssl_error_text();
    ERR_clear_error();
    return X509Ptr(x);
}

std::string openssl_error_text(std::string_view fallback) {
    unsigned long last = 0;
    while (const unsigned long e = ERR_get_error()) last = e;
    const char* r = last ? ERR_reason_error_string(last) : nullptr;
    return r ? std::string(r) : std::string(fallback);
}

std::string dotted(const ASN1_OBJECT* obj) {
    char buf[128] = {};
    const int n = OBJ_obj2txt(buf, sizeof buf, obj, 1);
    return n > 0 ? std::string(buf, std::min<std::size_t>(n, sizeof buf - 1)) : std::string{};
}

std::string one_line_name(const X509_NAME* name) {
    std::string out;
    for (int i = 0; i < X509_NAME_entry_count(name); ++i) {
        const X509_NAME_ENTRY* e = X509_NAME_get_entry(name, i);
        const ASN1_OBJECT* obj = X509_NAME_ENTRY_get_object(e);
        const int nid = OBJ_obj2nid(obj);
        const char* sn = nid != NID_undef ? OBJ_nid2sn(nid) : nullptr;
        unsigned char* utf8 = nullptr;
        const int n = ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(e));
        if (n < 0) {
            ERR_clear_error();
            return "<X509Error: Invalid X.509 name>";
        }
        if (!out.empty()) out += ", ";
        out += sn ? std::string(sn) : dotted(obj);
        out += '=';
        out.append(reinterpret_cast<const char*>(utf8), n);
        OPENSSL_free(utf8);
    }
    return out;
}

std::optional<std::string> common_name_of(const X509_NAME* name) {
    const int i = X509_NAME_get_index_by_NID(name, NID_commonName, -1);
    if (i < 0) return std::nullopt;
    const ASN1_STRING* v = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, i));
    switch (ASN1_STRING_type(v)) {
        case V_ASN1_UTF8STRING:
        case V_ASN1_NUMERICSTRING:
        case V_ASN1_PRINTABLESTRING:
        case V_ASN1_IA5STRING: break;
        default: return std::nullopt;
    }
    auto text = asn1_bytes(v);
    if (!valid_utf8(text)) return std::nullopt;
    return text;
}

std::vector<std::string> general_name_texts(const GENERAL_NAMES* names) {
    std::vector<std::string> out;
    for (int i = 0; i < sk_GENERAL_NAME_num(names); ++i) {
        const GENERAL_NAME* g = sk_GENERAL_NAME_value(names, i);
        switch (g->type) {
            case GEN_DNS: out.push_back(asn1_bytes(g->d.dNSName)); break;
            case GEN_IPADD: out.push_back(ip_text(asn1_bytes(g->d.iPAddress))); break;
            case GEN_EMAIL: out.push_back("RFC822Name(" + asn1_bytes(g->d.rfc822Name) + ")"); break;
            case GEN_URI: out.push_back("URI(" + asn1_bytes(g->d.uniformResourceIdentifier) + ")"); break;
            case GEN_DIRNAME: out.push_back("DirectoryName(" + one_line_name(g->d.directoryName) + ")"); break;
            case GEN_RID: out.push_back("RegisteredID(" + dotted(g->d.registeredID) + ")"); break;
            case GEN_OTHERNAME: out.push_back("OtherName(" + dotted(g->d.otherName->type_id) + ", [...])"); break;
            case GEN_X400: out.push_back("X400Address(<unparsed>)"); break;
            case GEN_EDIPARTY: out.push_back("EDIPartyName(<unparsed>)"); break;
            default: break;
        }
    }
    return out;
}

void* single_extension(const STACK_OF(X509_EXTENSION) * exts, int nid) {
    X509_EXTENSION* found = nullptr;
    int count = 0;
    for (int i = 0; i < sk_X509_EXTENSION_num(exts); ++i) {
        X509_EXTENSION* e = sk_X509_EXTENSION_value(exts, i);
        if (OBJ_obj2nid(X509_EXTENSION_get_object(e)) == nid) {
            found = e;
            ++count;
        }
    }
    if (count != 1) return nullptr;
    void* v = X509V3_EXT_d2i(found);
    ERR_clear_error();
    return v;
}

std::vector<std::string> subject_alt_name_texts(const STACK_OF(X509_EXTENSION) * exts) {
    auto* names = static_cast<GENERAL_NAMES*>(single_extension(exts, NID_subject_alt_name));
    if (!names) return {};
    auto out = general_name_texts(names);
    GENERAL_NAMES_free(names);
    return out;
}

std::string der_of(const X509_PUBKEY* key) {
    unsigned char* der = nullptr;
    const int n = i2d_X509_PUBKEY(key, &der);
    std::string out;
    if (n > 0) out.assign(reinterpret_cast<char*>(der), n);
    OPENSSL_free(der);
    return out;
}

KeyDescription describe_public_key(X509_PUBKEY* key) {
    KeyDescription d;
    ASN1_OBJECT* alg_obj = nullptr;
    const unsigned char* pk = nullptr;
    int pk_len = 0;
    X509_ALGOR* alg = nullptr;
    if (!X509_PUBKEY_get0_param(&alg_obj, &pk, &pk_len, &alg, key)) return {"", std::nullopt, std::nullopt};
    const std::string oid = dotted(alg_obj);
    EVP_PKEY* pkey = X509_PUBKEY_get0(key);  // null when the key does not decode
    ERR_clear_error();
    // An RSA key whose modulus and exponent do not decode is known by its OID alone.
    if ((oid == "1.2.840.113549.1.1.1" || oid == "1.2.840.113549.1.1.10") && pkey) {
        d.key_type = "RSA";
        BIGNUM* n = nullptr;
        if (pkey && EVP_PKEY_get_bn_param(pkey, OSSL_PKEY_PARAM_RSA_N, &n) && !BN_is_zero(n))
            d.key_bits = static_cast<std::uint32_t>(BN_num_bits(n));
        BN_free(n);
        ERR_clear_error();
        return d;
    }
    if (oid == "1.2.840.10045.2.1") {
        d.key_type = "EC";
        int ptype = 0;
        const void* pval = nullptr;
        X509_ALGOR_get0(nullptr, &ptype, &pval, alg);
        std::string curve;
        if (ptype == V_ASN1_OBJECT && pval) curve = dotted(static_cast<const ASN1_OBJECT*>(pval));
        static constexpr std::array<std::tuple<std::string_view, std::string_view, std::uint32_t>, 4> kCurves{{
            {"1.2.840.10045.3.1.7", "P-256", 256},
            {"1.3.132.0.34", "P-384", 384},
            {"1.3.132.0.35", "P-521", 521},
            {"1.3.132.0.10", "secp256k1", 0},
        }};
        if (!curve.empty()) d.key_curve = curve;
        for (const auto& [o, name, bits] : kCurves)
            if (curve == o) {
                d.key_curve = std::string(name);
                if (bits) d.key_bits = bits;
            }
        if (!d.key_bits && pk && pk_len > 1) {
            if (pk[0] == 4) d.key_bits = static_cast<std::uint32_t>(4 * (pk_len - 1));
            else if (pk[0] == 2 || pk[0] == 3) d.key_bits = static_cast<std::uint32_t>(8 * (pk_len - 1));
        }
        return d;
    }
    if (oid == "1.2.840.10040.4.1") {
        d.key_type = "DSA";
        // The public key is a DER INTEGER; its value's octets, without the sign octet.
        auto content = der_content(std::string_view(reinterpret_cast<const char*>(pk), pk ? pk_len : 0));
        if (content.size() > 1 && content[0] == 0) content.remove_prefix(1);
        if (!content.empty()) d.key_bits = static_cast<std::uint32_t>(8 * content.size());
        return d;
    }
    if (oid == "1.3.101.112") return {"Ed25519", 256, std::nullopt};
    if (oid == "1.3.101.113") return {"Ed448", 456, std::nullopt};
    d.key_type = oid;
    return d;
}

}  // namespace detail

using namespace detail;

std::string rfc3339_utc(const std::tm& t) {
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour,
                       t.tm_min, t.tm_sec);
}

std::int64_t days_until(std::int64_t now, std::int64_t not_after) {
    const std::int64_t s = not_after - now;
    return s >= 0 ? s / 86400 : -((-s + 86399) / 86400);
}

std::string display_name(const CertificateFacts& c) { return c.common_name ? *c.common_name : c.subject; }

std::string_view date_part(std::string_view t) { return t.substr(0, t.find('T')); }

std::optional<std::string> weak_key_text(std::string_view type, std::optional<std::uint32_t> bits) {
    if (!bits) return std::nullopt;
    if (type == "EC" && *bits < 256) return fmt::format("a {}-bit EC key", *bits);
    if ((type == "RSA" || type == "DSA") && *bits < 2048) return fmt::format("a {}-bit {} key", *bits, type);
    return std::nullopt;
}

std::string signature_algorithm_name(std::string_view oid) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 12> kNames{{
        {"1.2.840.113549.1.1.4", "MD5 with RSA"},
        {"1.2.840.113549.1.1.5", "SHA-1 with RSA"},
        {"1.2.840.113549.1.1.10", "RSA-PSS"},
        {"1.2.840.113549.1.1.11", "SHA-256 with RSA"},
        {"1.2.840.113549.1.1.12", "SHA-384 with RSA"},
        {"1.2.840.113549.1.1.13", "SHA-512 with RSA"},
        {"1.2.840.10045.4.1", "ECDSA with SHA-1"},
        {"1.2.840.10045.4.3.2", "ECDSA with SHA-256"},
        {"1.2.840.10045.4.3.3", "ECDSA with SHA-384"},
        {"1.2.840.10045.4.3.4", "ECDSA with SHA-512"},
        {"1.3.101.112", "Ed25519"},
        {"1.3.101.113", "Ed448"},
    }};
    for (const auto& [o, name] : kNames)
        if (o == oid) return std::string(name);
    return std::string(oid);
}

std::optional<KeyDescription> describe_public_key_der(std::string_view spki_der) {
    const auto* p = reinterpret_cast<const unsigned char*>(spki_der.data());
    X509_PUBKEY* key = d2i_X509_PUBKEY(nullptr, &p, static_cast<long>(spki_der.size()));
    ERR_clear_error();
    if (!key) return std::nullopt;
    auto d = describe_public_key(key);
    X509_PUBKEY_free(key);
    return d;
}

CertificateFacts describe_certificate(std::string_view der, std::time_t now) {
    CertificateFacts c;
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned md_len = 0;
    EVP_Digest(der.data(), der.size(), md, &md_len, EVP_sha256(), nullptr);
    c.sha256 = hex_joined(std::string_view(reinterpret_cast<char*>(md), md_len), true);

    std::string error;
    auto x = parse_x509(der, error);
    if (!x) {
        c.parse_error = "Could not parse the certificate: " + error;
        return c;
    }
    const X509_NAME* subject = X509_get_subject_name(x.get());
    const X509_NAME* issuer = X509_get_issuer_name(x.get());
    c.subject = one_line_name(subject);
    c.common_name = common_name_of(subject);
    c.issuer = one_line_name(issuer);
    c.issuer_common_name = common_name_of(issuer);
    c.not_before = time_text(X509_get0_notBefore(x.get()));
    c.not_after = time_text(X509_get0_notAfter(x.get()));
    std::tm tm{};
    const auto not_before = epoch_of(X509_get0_notBefore(x.get()), tm);
    const auto not_after = epoch_of(X509_get0_notAfter(x.get()), tm);
    c.days_left = days_until(now, not_after);
    c.not_yet_valid = now < not_before;

    const auto* exts = X509_get0_extensions(x.get());
    c.subject_alt_names = subject_alt_name_texts(exts);
    auto key = describe_public_key(X509_get_X509_PUBKEY(x.get()));
    c.key_type = std::move(key.key_type);
    c.key_bits = key.key_bits;
    c.key_curve = std::move(key.key_curve);

    const X509_ALGOR* sig = nullptr;
    X509_get0_signature(nullptr, &sig, x.get());
    const ASN1_OBJECT* sig_obj = nullptr;
    X509_ALGOR_get0(&sig_obj, nullptr, nullptr, sig);
    c.signature_algorithm = signature_algorithm_name(dotted(sig_obj));

    unsigned char* serial_der = nullptr;
    const int serial_len = i2d_ASN1_INTEGER(X509_get0_serialNumber(x.get()), &serial_der);
    if (serial_len > 0)
        c.serial = hex_joined(der_content(std::string_view(reinterpret_cast<char*>(serial_der), serial_len)), false);
    OPENSSL_free(serial_der);

    if (auto* bc = static_cast<BASIC_CONSTRAINTS*>(single_extension(exts, NID_basic_constraints))) {
        c.is_ca = bc->ca != 0;
        BASIC_CONSTRAINTS_free(bc);
    }

    const unsigned char* sd = nullptr;
    const unsigned char* id = nullptr;
    std::size_t sl = 0, il = 0;
    X509_NAME_get0_der(const_cast<X509_NAME*>(subject), &sd, &sl);
    X509_NAME_get0_der(const_cast<X509_NAME*>(issuer), &id, &il);
    c.self_signed = sl == il && std::equal(sd, sd + sl, id);
    if (c.self_signed) {
        auto akid = last_extension<AUTHORITY_KEYID>(exts, NID_authority_key_identifier, AUTHORITY_KEYID_free);
        auto skid = last_extension<ASN1_OCTET_STRING>(exts, NID_subject_key_identifier, ASN1_OCTET_STRING_free);
        if (akid && akid->keyid && skid) c.self_signed = asn1_bytes(akid->keyid) == asn1_bytes(skid.get());
    }
    ERR_clear_error();
    return c;
}

}  // namespace tavrel::engine::tls_inspect

TAVREL_RECORD_INSTANTIATE(tavrel::engine::tls_inspect::CertificateFacts)
